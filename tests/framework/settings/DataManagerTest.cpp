/*
 * Drives NSDataManager through the engine scheduler. Two CountingService objects register
 * themselves when they init, the manager is scheduled, and frames are stepped. The test then
 * checks how often each service is updated and does work. It also checks that unscheduling stops
 * updates, and that stop() stops the registered services, releases them and empties the manager.
 */
#include "engine/Director.h"
#include "framework/NSDataManager.h"
#include "framework/NSDatas.h"

#include <gtest/gtest.h>

using NSUI::NSDataManager;
using NSUI::NSDatas;

namespace {

// A service that works every `period` ticks, as the account's periodic check does.
class CountingService : public NSDatas {
public:
    // Registering here gives the manager a reference of its own, so a freshly made service counts
    // two.
    bool init() override {
        if (!NSDatas::init()) return false;
        NSDataManager::getInstance()->addData(this);
        return true;
    }
    void update(float dt) override {
        ++updates;
        seconds += dt;
        // period and ticks come from NSDatas. Work happens on every period-th update, so with
        // period 3 it happens on updates 3, 6, 9.
        if (++ticks < period) return;
        ticks = 0;
        ++work;
    }
    void stop() override {
        ++stops;
        NSDatas::stop();
    }
    int updates = 0, work = 0, stops = 0;
    float seconds = 0;
};

}  // namespace

TEST(NSDataManager, TicksOnceASecondAndRunsWorkEveryPeriod) {
    auto* director = engine::Director::getInstance();
    NSDataManager* m = NSDataManager::getInstance();
    m->tick(1.0f);  // nothing registered: nothing happens

    auto* fast = new CountingService;
    auto* slow = new CountingService;
    ASSERT_TRUE(fast->init());
    ASSERT_TRUE(slow->init());
    slow->period = 3;
    // One reference comes from new and one from the manager.
    EXPECT_EQ(fast->getReferenceCount(), 2);

    m->setScheduled(true);
    m->setScheduled(true);  // no second schedule
    EXPECT_TRUE(director->getScheduler()->isScheduled("_nsDataManager", m));
    for (int i = 0; i < 26; ++i) director->stepFrame(0.25f);  // 6.5 s
    // First tick after 0.5 s, then one a second.
    EXPECT_GE(fast->updates, 5);
    EXPECT_LE(fast->updates, 7);
    EXPECT_NEAR(fast->seconds / fast->updates, 1.0f, 0.3f);
    EXPECT_EQ(fast->work, fast->updates);
    EXPECT_EQ(slow->updates, fast->updates);
    // With period 3 and, say, 6 updates, work is 6 / 3 = 2.
    EXPECT_EQ(slow->work, slow->updates / 3);

    m->setScheduled(false);
    int before = fast->updates;
    for (int i = 0; i < 8; ++i) director->stepFrame(0.25f);
    EXPECT_EQ(fast->updates, before);
    EXPECT_FALSE(director->getScheduler()->isScheduled("_nsDataManager", m));

    m->setScheduled(true);
    m->stop();
    m->stop();  // harmless
    EXPECT_FALSE(m->isScheduled());
    EXPECT_EQ(m->count(), 0u);
    EXPECT_EQ(fast->stops, 1);
    // The manager dropped its reference on stop, leaving only the one from new, which the test
    // releases itself.
    EXPECT_EQ(fast->getReferenceCount(), 1);
    fast->release();
    slow->release();
    NSDataManager::destroyInstance();
}
