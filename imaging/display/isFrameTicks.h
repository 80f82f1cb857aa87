// Movies and cines count fixed ticks and step their picture every so many ticks. The engine
// runs their callback at most once a frame, so each call runs the ticks the frame's elapsed
// time holds rather than one: the speed then follows the clock, not the frame rate.
#pragma once

#include <algorithm>

namespace isImageSDK {

// Adds `seconds` to `time` (the seconds not yet run as ticks) and runs `tickNow` once per
// whole `tick` of it while `running()` holds. `tickNow` runs one tick and returns whether
// the picture stepped. A second step in the same frame would skip a picture: when one has
// stepped and `nextTickSteps()` says the next tick would step again, the rest of the
// frame's time is dropped instead.
template <class Running, class NextTickSteps, class TickNow>
void runFrameTicks(float& time, float seconds, float tick, Running running, NextTickSteps nextTickSteps,
                   TickNow tickNow) {
    time += std::max(0.0f, seconds);
    bool stepped = false;
    while (running() && time >= tick) {
        if (stepped && nextTickSteps()) {
            time = 0;
            return;
        }
        time -= tick;
        stepped = tickNow() || stepped;
    }
}

}  // namespace isImageSDK
