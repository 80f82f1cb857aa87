// Monotonic clock in microseconds, for frame timing and measurements.
#pragma once

#include <cstdint>

namespace engine {

std::int64_t nowMicros();
inline double nowMillis() { return static_cast<double>(nowMicros()) / 1000.0; }

}  // namespace engine
