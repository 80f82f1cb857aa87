// NSDatas: a background data service driven by the data manager's once-a-second tick.
//
// A subclass calls NSDatas::init() from its own init, then registers itself with
// NSDataManager::getInstance()->addData(this) (which retains it), and may set a longer
// period. Its update(dt) counts ticks and does its work when `ticks` reaches `period`:
//
//   void update(float dt) override {
//       if (++ticks < period) return;
//       ticks = 0;
//       ... work, e.g. get(serviceUrl, "check") ...
//   }
//
// Its HTTP requests are routed to itself; stop() (called by the manager's stop) cancels
// them. Main thread only.
#pragma once

#include "framework/NSObject.h"
#include "framework/UIHttpPhisical.h"
#include "framework/UIJson.h"

#include <cstdint>
#include <string>

namespace NSUI {

class NSDatas : public NSObject, public UIJson, public UIHttpPhisical {
public:
    NSDatas() = default;
    ~NSDatas() override = default;

    // Routes HTTP answers to this object, empties text, period 1, ticks 0; true.
    virtual bool init();
    // Cancels this service's waiting HTTP requests and undelivered answers.
    virtual void stop();
    // Called on every manager tick with the seconds since the last one; nothing here.
    virtual void update(float dt);

    int32_t period = 1;
    int32_t ticks = 0;
    std::string text;
};

}  // namespace NSUI
