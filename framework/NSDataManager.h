// NSDataManager: the once-a-second tick that drives the background data services.
//
// One instance (getInstance). setScheduled(true) schedules the tick on the director's
// scheduler under the key "_nsDataManager": every 1 s, forever, first after 0.5 s;
// setScheduled(false) unschedules it. The tick calls update(dt) on every registered
// NSDatas in registration order. stop() stops and releases every service and unschedules
// the tick; calling it twice is harmless. Main thread only.
#pragma once

#include "framework/NSObject.h"

#include <vector>

namespace NSUI {

class NSDatas;

class NSDataManager : public NSObject {
public:
    static NSDataManager* getInstance();
    // Stops the manager and releases the single instance (at shutdown).
    static void destroyInstance();

    void setScheduled(bool scheduled);
    bool isScheduled() const { return scheduled_; }
    // Registers a service; the manager retains it until stop().
    void addData(NSDatas* data);
    void stop();
    size_t count() const { return datas_.size(); }

    // The tick; public so tests can drive it directly.
    void tick(float dt);

private:
    NSDataManager() = default;
    ~NSDataManager() override;

    std::vector<NSDatas*> datas_;
    bool scheduled_ = false;
};

}  // namespace NSUI
