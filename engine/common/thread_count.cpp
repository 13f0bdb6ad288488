#include "common/thread_count.hpp"

#include <omp.h>

#include <algorithm>
#include <charconv>
#include <system_error>

namespace vortiq {

int thread_count(int requested) {
  return requested > 0 ? requested : std::max(1, omp_get_max_threads());
}

int thread_count_argument(std::string_view word) {
  int count = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), count);
  return error == std::errc() && end == word.data() + word.size() && count > 0 ? count : 0;
}

} // namespace vortiq
