/*
 * Returns steady_clock time in whole microseconds; only differences between readings are
 * meaningful.
 */
#include "engine/Clock.h"

#include <chrono>

namespace engine {

std::int64_t nowMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace engine
