// The rigid-motion table reader on arbitrary text: it either returns a motion or throws an
// error with a message. A motion it returns is then walked as the solver walks it: poses at
// times across its span and the body-frame integrals over it under a fixed gradient train.
// The first byte chooses the period (none, or one of a few); the rest is the file.
#include "motion/motion_file.hpp"
#include "motion/moving_frame.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace {
vortiq::CompiledSequence gradient_train() {
  vortiq::CompiledSequence s;
  s.gradients["g"] = {1.0, 0.5, -0.25};
  for (int k = 0; k < 8; ++k)
    s.events.push_back(vortiq::GradEvent{"g", 1000.0 * k, k % 2 ? -5.0 : 5.0, 100.0});
  return s;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1)
    return 0;
  static const vortiq::CompiledSequence sequence = gradient_train();
  const double periods[] = {0, 1, 250, 1e4, 1e7};
  const double period = periods[data[0] % 5];
  const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
  try {
    auto motion = std::make_shared<const vortiq::RigidMotion>(vortiq::parse_motion_text(
        text, "fuzz.txt", period > 0 ? std::optional<double>(period) : std::nullopt));
    const double first = motion->rows().front().time, last = motion->rows().back().time;
    const double span = std::max(last - first, motion->period().value_or(0.0));
    for (const double f : {-0.5, 0.0, 0.25, 1.0, 1.5})
      (void)motion->at(first + f * span);
    // Over two spans: every row, and every period's end, is a piece of its own.
    if (motion->rows().size() < 256) {
      const vortiq::MovingFrame frame(sequence, motion);
      (void)frame.integrate(first - 1.0, first + 2.0 * span + 1.0, first);
    }
  } catch (const std::runtime_error &) {
    // A clear refusal is a valid answer to malformed input.
  }
  return 0;
}
