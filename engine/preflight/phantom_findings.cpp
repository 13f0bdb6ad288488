// The phantom's sections of the preflight report: the grid, every map read as a run would read
// it (so a map that would fail the run fails here, with the run's message), and the isochromats
// and memory the run would need.
#include "preflight/sections.hpp"

#include "common/machine_memory.hpp"
#include "common/signal.hpp"
#include "phantom/raw_reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <type_traits>

namespace vortiq::preflight {
namespace {

std::string triple(double x, double y, double z, int digits) {
  return number_text(x, digits) + " x " + number_text(y, digits) + " x " + number_text(z, digits);
}

// Sub-voxels (or points of a point set) per voxel.
std::uint64_t points_per_voxel(const Phantom &p) {
  const Int3 &s = p.subvoxel_dim;
  return p.subvoxel_points.empty() ? std::uint64_t(s.x) * s.y * s.z : p.subvoxel_points.size();
}

void check_grid(const Phantom &p, Findings &findings) {
  const Int3 &d = p.dim, &s = p.subvoxel_dim;
  const Double3 &f = p.actual_dim;
  const std::string inside =
      p.subvoxel_points.empty()
          ? triple(s.x, s.y, s.z, 10) + " sub-voxels per voxel, "
          : std::to_string(p.subvoxel_points.size()) + " sub-voxel points per voxel, ";
  findings.fact("grid", triple(d.x, d.y, d.z, 10) + " voxels of " +
                            triple(f.x / d.x, f.y / d.y, f.z / d.z, 3) + " mm (field of view " +
                            triple(f.x, f.y, f.z, 6) + " mm); " + inside +
                            std::to_string(p.isochromats_per_voxel) +
                            (p.isochromats_per_voxel == 1 ? " isochromat" : " isochromats") +
                            " per sub-voxel");
}

// One map as the report names it, and its file when the maps are the phantom's files.
struct MapEntry {
  std::string key;
  const MapFile *file;
};

// The maps the three tissue quantities need and the real maps with defaults, in the order a run
// reads them.
constexpr RealQuantity real_quantities[] = {
    RealQuantity::pd, RealQuantity::t1, RealQuantity::t2, RealQuantity::t2star,
    RealQuantity::b0, RealQuantity::gx, RealQuantity::gy, RealQuantity::gz,
    RealQuantity::vx, RealQuantity::vy, RealQuantity::vz};

class MapChecks {
public:
  MapChecks(const PreflightInput &input, Findings &findings)
      : input_(input), findings_(findings), grid_(input.phantom.dim) {}

  // Reads every map; returns the proton density when it reads. The largest speed of each
  // velocity map that reads goes to `speeds`.
  std::optional<RealMap> run(std::array<std::optional<double>, 3> &speeds) {
    const Phantom &p = input_.phantom;
    const MapFile *files[] = {&p.pd, &p.t1, &p.t2, &p.t2star, &p.b0, &p.gx,
                              &p.gy, &p.gz, &p.vx, &p.vy,     &p.vz};
    const char *keys[] = {"pd", "t1", "t2", "t2star", "b0", "gx", "gy", "gz", "vx", "vy", "vz"};
    static_assert(std::size(files) == std::size(real_quantities));
    std::optional<RealMap> pd;
    for (std::size_t q = 0; q < std::size(real_quantities); ++q) {
      const RealQuantity quantity = real_quantities[q];
      const MapEntry entry{keys[q], files[q]};
      const bool required = q < 3;
      if (!input_.maps.has_map(quantity)) {
        if (required)
          findings_.problem("map " + entry.key,
                            std::string("no map is set; start needs one: set ") + keys[q] +
                                " \"file\"");
        continue;
      }
      auto map = read(entry, [&] {
        return input_.maps.real_map(quantity, grid_.voxels, [] { return RealMap(); });
      });
      if (quantity == RealQuantity::pd)
        pd = std::move(map);
      const int axis = static_cast<int>(quantity) - static_cast<int>(RealQuantity::vx);
      if (axis >= 0 && map) {
        double fastest = 0;
        for (const float v : *map)
          fastest = std::max(fastest, std::abs(static_cast<double>(v)));
        speeds[static_cast<std::size_t>(axis)] = fastest;
      }
    }
    const MapEntry transmit{"b1+", &p.b1_plus};
    if (!defaulted(transmit))
      read(transmit, [&] { return input_.maps.transmit_map(grid_.voxels, MapPair{1.0f, 0.0f}); });
    for (std::size_t c = 0; c < input_.maps.receive_channels(); ++c) {
      const MapEntry receive{"b1- " + std::to_string(c),
                             c < p.b1_minus.size() ? &p.b1_minus[c] : nullptr};
      if (!defaulted(receive))
        read(receive, [&] {
          return input_.maps.receive_map(c, grid_.voxels, MapPair{1.0f, 0.0f});
        });
    }
    return pd;
  }

private:
  // A field map file that is not given: the run fills it in, there is nothing to read.
  bool defaulted(const MapEntry &entry) const {
    return input_.maps_are_files && entry.file != nullptr && entry.file->fileName.empty();
  }

  // The map as `read_map` gives it, or none with the reader's message as a problem; a raw file
  // longer than the grid reads is noted (the rest of it is not read, on purpose).
  template <class Read>
  std::optional<std::invoke_result_t<Read>> read(const MapEntry &entry, Read read_map) {
    std::optional<std::invoke_result_t<Read>> map;
    try {
      map = read_map();
    } catch (const std::exception &e) {
      findings_.problem("map " + entry.key, one_line(e.what()));
      return map;
    }
    if (input_.maps_are_files && entry.file != nullptr && !entry.file->fileName.empty())
      if (const auto fit = raw_file_fit(*entry.file, grid_); fit && fit->held > fit->needed)
        findings_.note("map " + entry.key, entry.file->fileName + " " + fit->text());
    return map;
  }

  const PreflightInput &input_;
  Findings &findings_;
  const MapGrid grid_;
};

} // namespace

PhantomFacts check_phantom(const PreflightInput &input, Findings &findings) {
  check_grid(input.phantom, findings);
  PhantomFacts facts;
  facts.channels = input.maps.receive_channels();
  std::optional<RealMap> pd = MapChecks(input, findings).run(facts.speeds);
  facts.flows = facts.speeds[0] || facts.speeds[1] || facts.speeds[2];
  if (!pd) {
    findings.fact("isochromats", "not known: the proton density map does not read");
    return facts;
  }
  const Int3 &d = input.phantom.dim;
  const std::uint64_t points = std::uint64_t(d.x) * d.y * d.z * points_per_voxel(input.phantom) *
                               std::uint64_t(input.phantom.isochromats_per_voxel);
  facts.count = count_isochromats(input.phantom, std::move(*pd));
  findings.fact("isochromats",
                count_text(facts.count->isochromats) + " of the " + count_text(points) +
                    " grid points hold proton density (" + count_text(facts.count->padded) +
                    " with the padding to blocks of 256); " + std::to_string(facts.channels) +
                    (facts.channels == 1 ? " receive channel" : " receive channels"));
  return facts;
}

void check_memory(const PhantomFacts &phantom, const CompiledSequence *sequence,
                  Findings &findings) {
  if (!phantom.count)
    return;
  const double arrays =
      isochromat_set_bytes(phantom.count->padded, phantom.channels, phantom.flows);
  const double samples = sequence ? static_cast<double>(sequence->acquisition_samples()) : 0.0;
  const double signals =
      samples * static_cast<double>(phantom.channels) * sizeof(Signal::value_type);
  const double machine = static_cast<double>(physical_memory_bytes());
  const std::string text = bytes_text(arrays + signals) + ": isochromat arrays " +
                           bytes_text(arrays) + ", signals " + bytes_text(signals) +
                           "; the machine has " + bytes_text(machine);
  if (arrays + signals > machine)
    findings.problem("memory", text + ": start would refuse the run");
  else
    findings.fact("memory", text);
}

void check_channels(const PhantomFacts &phantom, const CompiledSequence &sequence,
                    Findings &findings) {
  if (phantom.channels == 0 && sequence.acquisition_samples() > 0)
    findings.problem("receive channels",
                     "none: the run would acquire nothing; add b1- \"file\" gives one (clear "
                     "removes the default channel)");
}

} // namespace vortiq::preflight
