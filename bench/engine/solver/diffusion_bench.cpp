// Diffusion, measured (run by hand): the pulsed-gradient spin echo of a uniform phantom against
// exp(-b D) over ensembles of N isochromats, its error (RMS over seeds) beside the ensemble's
// expected 1/sqrt(N) noise; and the cost of a step: the same run with diffusion, with diffusion
// of D = 0 (the same cells and kernels, no random numbers) and without diffusion (no cells), per
// isochromat and cell.
//     build/bench/solver_diffusion_bench [--quick]
#include "diffusion_cases.hpp"
#include "engine_run.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vortiq::testing {
namespace {

// The plateau amplitude of the bench's spin echo for b along x (b is proportional to g^2).
double amplitude_for(double b) {
  Pgse unit;
  unit.g = 1;
  return std::sqrt(b / unit.b_value());
}

void ensemble_errors(bool quick) {
  const double d = 1e-3;
  std::printf("PGSE on one point, D = 1e-3 mm^2/s along x: RMS of S/S(b=0)/exp(-bD) - 1 over "
              "%d seeds (expected: the ensemble's noise)\n",
              quick ? 4 : 8);
  std::printf("%8s %8s %12s %12s\n", "b", "N", "RMS error", "expected");
  const Pgse still;
  for (double b : {500.0, 1000.0, 2000.0, 3000.0}) {
    Pgse p;
    p.g = amplitude_for(b);
    const double exact = std::exp(-p.b_value() * d);
    for (int log_n = 10; log_n <= (quick ? 16 : 20); log_n += 2) {
      const std::size_t n = std::size_t{1} << log_n;
      double sum = 0;
      const int seeds = quick ? 4 : 8;
      for (int seed = 1; seed <= seeds; ++seed) {
        const IsochromatSet set = diffusing_set(n, {d, d, d}, static_cast<std::uint64_t>(seed));
        const double ratio = echo(set, p) / echo(set, still) / exact - 1;
        sum += ratio * ratio;
      }
      std::printf("%8.0f %8zu %12.4f %12.4f\n", b, n, std::sqrt(sum / seeds),
                  relative_noise(exact, n));
    }
  }
}

struct Timed {
  double seconds;
  std::size_t kernels;
};
Timed timed(const IsochromatSet &set, const Pgse &p, int repeats) {
  double best = 1e300;
  std::size_t kernels = 0;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const EngineRun run = run_engine(set, p.sequence());
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    kernels = run.solver->statistics.kernels;
  }
  return {best, kernels};
}

void step_cost(bool quick) {
  const std::size_t n = quick ? std::size_t{1} << 18 : std::size_t{1} << 21;
  Pgse p;
  p.g = amplitude_for(1000);
  IsochromatSet still = diffusing_set(n, {0, 0, 0});
  const IsochromatSet walking = diffusing_set(n, {1e-3, 1e-3, 1e-3});
  const IsochromatSet zero = still; // diffusion of D = 0: the cells, no random numbers
  still.motion.diffusion.clear();
  still.motion.x.clear();
  still.motion.y.clear();
  still.motion.z.clear();
  const int repeats = quick ? 2 : 3;
  const Timed a = timed(walking, p, repeats), z = timed(zero, p, repeats),
              s = timed(still, p, repeats);
  const double cells = static_cast<double>(a.kernels - s.kernels) / 2;
  const double per = cells * static_cast<double>(n);
  std::printf("\nPGSE at b = 1000 s/mm^2 on %zu isochromats: %.0f cells (a free-precession and "
              "a move kernel each)\n",
              n, cells);
  std::printf("  diffusion D = 1e-3: %.3f s, %.2f ns per isochromat and cell\n", a.seconds,
              1e9 * a.seconds / per);
  std::printf("  diffusion D = 0:    %.3f s, %.2f ns per isochromat and cell (no random numbers)\n",
              z.seconds, 1e9 * z.seconds / per);
  std::printf("  no diffusion:       %.3f s (%zu kernels: no cells)\n", s.seconds, s.kernels);
  std::printf("  a step with its random numbers costs %.2fx the same step without them\n",
              a.seconds / z.seconds);
}

} // namespace
} // namespace vortiq::testing

int main(int argc, char **argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  vortiq::testing::step_cost(quick);
  vortiq::testing::ensemble_errors(quick);
  return 0;
}
