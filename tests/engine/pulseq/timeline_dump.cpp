// Prints what the engine reads from a Pulseq file, for the tests that compare it with an
// independent reading: the duration, the event counts, and the gradient moment from time 0 as
// the solver's timeline walker integrates it, at every acquisition sample and then at 257 evenly
// spaced times over the whole sequence (files without acquisitions have moments too).
#include "pulseq/pulseq_sequence.hpp"
#include "solver/timeline_walker.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <numeric>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pulseq_timeline_dump FILE.seq\n");
    return 2;
  }
  try {
    const vortiq::CompiledSequence s = vortiq::compile_pulseq_sequence(argv[1]);
    std::size_t rf = 0, rf_samples = 0, adc = 0;
    std::vector<double> times;
    for (const vortiq::Event &e : s.events) {
      if (const auto *r = std::get_if<vortiq::RFEvent>(&e)) {
        ++rf;
        rf_samples += r->samples.size();
      } else if (const auto *a = std::get_if<vortiq::ADEvent>(&e)) {
        ++adc;
        for (int k = 0; k < a->points; ++k)
          times.push_back(a->time + k * a->pitch);
      }
    }
    std::printf("duration %.17g\nrf %zu\nrf_samples %zu\nadc %zu\nsamples %zu\nname %s\n", s.clock,
                rf, rf_samples, adc, times.size(), s.name.c_str());
    for (int i = 0; i <= 256; ++i)
      times.push_back(s.clock * i / 256);
    std::vector<std::size_t> order(times.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return times[a] < times[b]; });
    std::vector<vortiq::Moment> moments(times.size());
    vortiq::TimelineWalker walker(s);
    for (std::size_t i : order) {
      walker.consume_events_before(times[i]);
      walker.advance_to(times[i]);
      moments[i] = walker.take_moment();
    }
    for (std::size_t i = 0; i < times.size(); ++i)
      std::printf("%.17g %.17g %.17g %.17g\n", times[i], moments[i][0], moments[i][1],
                  moments[i][2]);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
