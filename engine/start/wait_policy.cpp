#include "start/wait_policy.hpp"

#include <cstdlib>

namespace vortiq {

bool choose_default_wait_policy() {
  for (const char *name : wait_policy_variables)
    if (std::getenv(name) != nullptr)
      return false;
  return setenv("OMP_WAIT_POLICY", "passive", 0) == 0;
}

} // namespace vortiq
