// Prints what the engine reads from a Pulseq file (or compiles from a sequence script), for the
// tests that compare it with an independent reading or with the file the kit writes: the
// duration, the event counts, and the gradient moment from time 0 as the solver's timeline walker
// integrates it, at every acquisition sample and then at 257 evenly spaced times over the whole
// sequence (files without acquisitions have moments too). With --summary only the duration and
// the counts. With --events it prints instead one line per RF pulse (time, pitch, samples, the
// sums of the samples' real and imaginary parts and of their squared magnitudes times the pitch,
// and the time k-space counts from) and per acquisition window (time, points, pitch, phase,
// frequency, factor); with --labels one line per window: its label values in the order of
// vortiq::Label, then the mask of the labels named.
#include "pulseq/pulseq_sequence.hpp"
#include "scripting/script_sequence.hpp"
#include "solver/timeline_walker.hpp"
#include "timeline/kspace.hpp"

#include <algorithm>
#include <complex>
#include <cstdio>
#include <exception>
#include <numeric>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  const std::string option = argc == 3 ? argv[1] : "";
  const bool events = option == "--events", labels = option == "--labels",
             summary = option == "--summary";
  if (argc != 2 && !events && !labels && !summary) {
    std::fprintf(stderr,
                 "usage: pulseq_timeline_dump [--events|--labels|--summary] FILE.seq|SCRIPT.py\n");
    return 2;
  }
  try {
    const std::string path = argv[argc - 1];
    const vortiq::CompiledSequence s = path.ends_with(".py")
                                           ? vortiq::compile_script_sequence(path)
                                           : vortiq::compile_pulseq_sequence(path);
    if (labels) {
      std::size_t k = 0;
      for (const vortiq::Event &e : s.events)
        if (std::holds_alternative<vortiq::ADEvent>(e)) {
          const vortiq::AcquisitionLabels &l = s.label_state(k++);
          for (std::int32_t v : l.values)
            std::printf("%d ", v);
          std::printf("%u\n", l.named);
        }
      return 0;
    }
    if (events) {
      for (const vortiq::Event &e : s.events)
        if (const auto *r = std::get_if<vortiq::RFEvent>(&e)) {
          std::complex<double> sum = 0;
          double energy = 0;
          for (const auto &w : r->samples) {
            sum += w * r->pitch;
            energy += std::norm(w) * r->pitch;
          }
          std::printf("rf %.17g %.17g %zu %.17g %.17g %.17g %.17g\n", r->time, r->pitch,
                      r->samples.size(), sum.real(), sum.imag(), energy,
                      vortiq::pulse_reference_time(*r));
        } else if (const auto *a = std::get_if<vortiq::ADEvent>(&e)) {
          std::printf("adc %.17g %d %.17g %.17g %.17g %.17g\n", a->time, a->points, a->pitch,
                      a->phase, a->frequency, a->factor);
        }
      return 0;
    }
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
    if (summary)
      return 0;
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
