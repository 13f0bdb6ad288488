#pragma once
// Numbers in messages: the %g form with `digits` significant digits (6 by default, as printf's),
// so that 40, 0.15 and 1.5e-05 read as people write them.

#include <cstdio>
#include <string>

namespace vortiq {

inline std::string number_text(double value, int digits = 6) {
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

} // namespace vortiq
