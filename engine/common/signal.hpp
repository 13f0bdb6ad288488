#pragma once
#include "common/aligned_allocator.hpp"

#include <complex>

namespace vortiq {

// One receive channel's simulated signal: complex samples in acquisition order.
using Signal = AlignedVector<std::complex<double>>;

} // namespace vortiq
