#include "recon/nufft/adjoint.hpp"

#include "recon/accumulation.hpp"
#include "recon/kaiser_bessel.hpp"
#include "recon/nufft/fft.hpp"
#include "recon/parallel.hpp"
#include "recon/spreading/spread_plan.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace recon {

namespace {

bool smooth(int n) {
  for (int p : {2, 3, 5, 7})
    while (n % p == 0)
      n /= p;
  return n == 1;
}

// The continuous Fourier transform of the tabulated kernel K(d) = I0(beta sqrt(1 - (2d/W)^2)) /
// (W I0(beta)) at nu cycles per cell: sinh(r) / (r I0(beta)), r = sqrt(beta^2 - (pi W nu)^2),
// sin past beta.
double kernel_transform(int width, double nu) {
  const double beta = kaiser_bessel_beta[width];
  const double z = beta * beta - std::pow(3.141592653589793 * width * nu, 2);
  const double r = std::sqrt(std::abs(z));
  const double shape = r < 1e-8 ? 1.0 : z > 0 ? std::sinh(r) / r : std::sin(r) / r;
  return shape / std::cyl_bessel_i(0.0, beta);
}

// Per pixel of an image axis of n pixels on a grid axis of g cells: (-1)^p / K^(p / g) for
// p = pixel - n/2, which both centres the transform (the grid's origin is cell g/2, g even)
// and divides out the kernel's apodisation.
std::vector<float> deapodisation(int n, int g, int width) {
  if (g == 1)
    return {1.0f}; // the plane axis of a 2D image
  std::vector<float> factor(n);
  for (int i = 0; i < n; ++i) {
    const int p = i - n / 2;
    const double sign = p % 2 == 0 ? 1.0 : -1.0;
    factor[i] = static_cast<float>(sign / kernel_transform(width, double(p) / g));
  }
  return factor;
}

// The grid indices an image axis keeps: pixel p sits at p mod g.
detail::AxisRanges kept(int n, int g) {
  if (n == g)
    return {{0, g}};
  detail::AxisRanges ranges = {{0, n - n / 2}};
  if (n / 2 > 0)
    ranges.push_back({g - n / 2, g});
  return ranges;
}

// Cells past each edge of the oversampled grid that a sample's kernel can reach: the grid is
// spread with this margin and folded, as the transform is periodic.
int margin(int width) { return width / 2 + 1; }

// What follows the spreading of one row, as phases of one thread team: the grid with margins e
// wrapped into its interior, the periodic grid (g cells per axis, starting at the margin); that
// grid transformed, the last axis first over the whole grid, then each further axis only over
// the lines the crop keeps; and the crop into the image, deapodised.
class PeriodicImage {
public:
  PeriodicImage(std::complex<float> *wide, const std::array<int, 3> &e, const std::array<int, 3> &g,
                const std::array<int, 3> &n, int width)
      : wide_(wide), e_(e), g_(g), n_(n) {
    for (int a = 0; a < 3; ++a) {
      h_[a] = (e[a] - g[a]) / 2;
      for (int c = 0; c < e[a]; ++c)
        if (c < h_[a] || c >= h_[a] + g[a])
          margins_[a].push_back(c);
      factor_[a] = deapodisation(n[a], g[a], width);
    }
    const std::int64_t plane = std::int64_t{e[1]} * e[2];
    grid_ = {wide + h_[0] * plane + h_[1] * e[2] + h_[2], g, {plane, e[2]}};
    std::array<detail::AxisRanges, 3> select;
    for (int a = 0; a < 3; ++a)
      select[a] = {{0, g[a]}};
    for (int axis = 2; axis >= 0; --axis) {
      lines_.emplace_back(grid_, axis, -1, select);
      select[axis] = kept(n[axis], g[axis]);
    }
  }

  std::size_t buffer_size() const {
    std::size_t size = 0;
    for (const auto &l : lines_)
      size = std::max(size, l.buffer_size());
    return size;
  }

  void run(std::complex<float> *image, int team, detail::LineBuffers &buffers) const {
    detail::LineBuffers *per_thread = &buffers;
    auto transform = [&](int axis) {
      const detail::LineTransform *l = &lines_[2 - axis];
      return detail::Phase{l->parts(),
                           [l, per_thread](int p) { l->run(p, per_thread->of_this_thread()); }};
    };
    detail::for_each_part_in_phases(team, {{e_[0] * e_[1], [&](int r) { wrap_row(r); }},
                                           {e_[0], [&](int i) { wrap_plane_rows(i); }},
                                           {g_[1], [&](int j) { wrap_planes(j); }},
                                           transform(2),
                                           transform(1),
                                           transform(0),
                                           {n_[0] * n_[1], [&](int r) { crop(r, image); }}});
  }

private:
  // Margin cell q of axis a wraps onto this interior cell; margin cells are added in ascending
  // order, axis by axis: the last first over all cells, each earlier one over the interior of
  // the later ones.
  int target(int a, int q) const { return h_[a] + ((q - h_[a]) % g_[a] + g_[a]) % g_[a]; }

  void wrap_row(int r) const {
    std::complex<float> *row = wide_ + std::int64_t{r} * e_[2];
    for (int q : margins_[2])
      row[target(2, q)] += row[q];
  }
  void wrap_plane_rows(int i) const {
    std::complex<float> *p = wide_ + i * grid_.stride[0] + h_[2];
    for (int q : margins_[1])
      add_run(p + q * grid_.stride[1], p + target(1, q) * grid_.stride[1]);
  }
  void wrap_planes(int j) const {
    std::complex<float> *p = wide_ + (h_[1] + j) * grid_.stride[1] + h_[2];
    for (int q : margins_[0])
      add_run(p + q * grid_.stride[0], p + target(0, q) * grid_.stride[0]);
  }
  void add_run(const std::complex<float> *from, std::complex<float> *to) const {
    for (int k = 0; k < g_[2]; ++k)
      to[k] += from[k];
  }

  // Image row r = (i, j): pixel p (index - n/2) sits at grid index p mod g on every axis.
  void crop(int r, std::complex<float> *image) const {
    const int i = r / n_[1], j = r % n_[1];
    const std::complex<float> *line =
        grid_.data + wrapped(i, 0) * grid_.stride[0] + wrapped(j, 1) * grid_.stride[1];
    const float dij = factor_[0][i] * factor_[1][j];
    std::complex<float> *out = image + std::int64_t{r} * n_[2];
    for (int k = 0; k < n_[2]; ++k)
      out[k] = line[wrapped(k, 2)] * (dij * factor_[2][k]);
  }
  std::int64_t wrapped(int pixel, int a) const {
    return ((pixel - n_[a] / 2) % g_[a] + g_[a]) % g_[a];
  }

  std::complex<float> *wide_;
  std::array<int, 3> e_, g_, n_, h_;
  std::array<std::vector<int>, 3> margins_;
  std::array<std::vector<float>, 3> factor_;
  detail::GridView grid_;
  std::vector<detail::LineTransform> lines_;
};

} // namespace

std::vector<int> nufft_grid_shape(std::span<const int> shape, double oversampling) {
  std::vector<int> grid;
  for (int n : shape) {
    int g = static_cast<int>(std::ceil(oversampling * n - 1e-9));
    g = std::max(g, n);
    g += g % 2;
    while (!smooth(g))
      g += 2;
    grid.push_back(g);
  }
  return grid;
}

void check_nufft_adjoint(std::int64_t rows, std::int64_t n, std::span<const int> shape,
                         const NufftOptions &options, double available) {
  if (shape.size() != 2 && shape.size() != 3)
    throw std::invalid_argument("shape must have 2 or 3 entries, got " +
                                std::to_string(shape.size()));
  check_grid_shape(shape, "shape");
  check_kernel_width(options.kernel_width);
  check_table_size(options.table_size);
  if (!(options.oversampling >= 1.0 && options.oversampling <= 4.0))
    throw std::invalid_argument("oversampling must lie between 1 and 4, got " +
                                std::to_string(options.oversampling));
  const std::vector<int> grid = nufft_grid_shape(shape, options.oversampling);
  check_grid_shape(grid, "the oversampled grid");
  double pixels = 1;
  for (int n : shape)
    pixels *= n;
  const double samples = static_cast<double>(n);
  std::vector<int> wide = grid;
  double wide_cells = 1;
  for (int &w : wide) {
    w += 2 * margin(options.kernel_width);
    wide_cells *= w;
  }
  check_grid_shape(wide, "the oversampled grid");
  const double bytes =
      (static_cast<double>(rows) * pixels + wide_cells) * sizeof(std::complex<float>) +
      samples * (shape.size() * sizeof(float) + sizeof(std::complex<float>)) +
      detail::SpreadPlan::working_bytes(n, wide, options.kernel_width);
  check_memory(bytes,
               counted(rows, "image") + " of shape " + format_ints(shape) + ", the grid " +
                   format_ints(grid) + " and the sorted samples",
               available);
}

void nufft_adjoint(std::complex<float> *images, const std::complex<float> *kspace,
                   std::int64_t rows, const float *trajectory, const float *weights, std::int64_t n,
                   std::span<const int> shape, const NufftOptions &options) {
  check_nufft_adjoint(rows, n, shape, options);
  const int dims = static_cast<int>(shape.size());
  const std::vector<int> grid = nufft_grid_shape(shape, options.oversampling);
  const std::array<int, 3> g = detail::volume_of(grid), image = detail::volume_of(shape);

  // The grid with margins that the samples are spread onto.
  std::vector<int> wide_shape = grid;
  for (int &w : wide_shape)
    w += 2 * margin(options.kernel_width);
  const std::array<int, 3> e = detail::volume_of(wide_shape);

  // Coordinates in cells of the oversampled grid, moved by whole periods into [-g/2, g/2) (the
  // image cannot tell them apart); component c runs along grid axis 2 - c.
  std::array<detail::Buffer<float>, 3> k;
  for (int c = 0; c < dims; ++c)
    k[c] = detail::Buffer<float>(static_cast<std::size_t>(n));
  constexpr std::int64_t part_samples = 1 << 14;
  const int parts = static_cast<int>((n + part_samples - 1) / part_samples);
  detail::for_each_part(parts, detail::team_size(n, part_samples), [&](int p) {
    const std::int64_t end = std::min(n, (p + 1) * part_samples);
    for (int c = 0; c < dims; ++c) {
      const double period = g[2 - c], scale = period / image[2 - c];
      for (std::int64_t s = p * part_samples; s < end; ++s) {
        const double x = trajectory[s * dims + c] * scale;
        k[c][s] = static_cast<float>(x - period * std::floor(x / period + 0.5));
      }
    }
  });
  const auto table = shared_table(options.kernel_width, options.table_size, n * rows, dims);
  const detail::SpreadPlan plan(wide_shape, k[0].data(), k[1].data(),
                                dims == 3 ? k[2].data() : nullptr, n, *table);
  detail::Buffer<std::complex<float>> wide(std::size_t(e[0]) * e[1] * e[2]);
  const PeriodicImage periodic(wide.data(), e, g, image, options.kernel_width);
  const int team = detail::team_size(std::int64_t{e[0]} * e[1] * e[2], 1 << 15);
  detail::LineBuffers buffers(team, periodic.buffer_size());
  detail::Buffer<std::complex<float>> weighted(weights ? static_cast<std::size_t>(n) : 0);
  const std::int64_t pixels = std::int64_t{image[0]} * image[1] * image[2];
  for (std::int64_t r = 0; r < rows; ++r) {
    const std::complex<float> *signals = kspace + r * n;
    if (weights) {
      detail::for_each_part(parts, detail::team_size(n, part_samples), [&](int p) {
        const std::int64_t end = std::min(n, (p + 1) * part_samples);
        for (std::int64_t s = p * part_samples; s < end; ++s)
          weighted[s] = signals[s] * weights[s];
      });
      signals = weighted.data();
    }
    plan.spread(signals, wide.data());
    periodic.run(images + r * pixels, team, buffers);
  }
}

} // namespace recon
