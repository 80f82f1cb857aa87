/*
 * Default service behaviour: answers routed to itself, one-tick period, requests cancelled on
 * stop.
 */
#include "framework/NSDatas.h"

namespace NSUI {

bool NSDatas::init() {
    setHttpOwner(this);
    text.clear();
    period = 1;
    ticks = 0;
    return true;
}

void NSDatas::stop() {
    cancelHttpRequests();
}

void NSDatas::update(float) {}

}  // namespace NSUI
