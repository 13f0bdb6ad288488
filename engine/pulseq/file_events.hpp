#pragma once
// One Pulseq event record turned into timeline events in the engine's units: the corner points
// of a gradient, the samples of an RF pulse, the windows of an ADC. Every error names the record.

#include "pulseq/pulseq_file.hpp"
#include "timeline/compiled_sequence.hpp"

#include <string>
#include <vector>

namespace vortiq::pulseq {

struct Point {
  double time;  // us on the timeline
  double value; // mT/m
};

class EventMaker {
public:
  // `system_mhz`: the system frequency that weighs offsets in ppm.
  EventMaker(const File &file, const Rasters &rasters, double system_mhz)
      : file_(file), rasters_(rasters), system_mhz_(system_mhz) {}

  [[noreturn]] void fail(const Origin &origin, const std::string &what) const;
  const Shape &shape(std::int32_t id, const Origin &user, const char *role) const;

  // The corner points of one gradient, from the block start t0.
  std::vector<Point> gradient_points(const Gradient &g, double t0) const;

  // The pulse in microtesla, one sample per RF raster interval, from the block start t0;
  // `longest` is the block's duration where the file gives it (1.4 on), else infinite: a time
  // shape reaching beyond it is refused before it is resampled. `end`: where the pulse ends,
  // from t0.
  RFEvent rf_event(const RF &rf, double t0, double longest, const Block &block, double &end) const;

  // The windows of one ADC from t0 (one per sample under a per-sample phase), each naming the
  // label entry `labels`. `end`: where the last sample ends, from t0.
  std::vector<ADEvent> adc_windows(const ADC &adc, double t0, std::uint32_t labels,
                                   double &end) const;

private:
  const File &file_;
  Rasters rasters_;
  double system_mhz_;
};

} // namespace vortiq::pulseq
