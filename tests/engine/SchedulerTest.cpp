/*
 * Drives the scheduler by hand with fixed time steps and counts how often callbacks run, covering
 * intervals, repeat limits, delays, unscheduling by key and target from inside a callback, update
 * priority and the main-thread queue filled from worker threads. Each Scheduler here is a local
 * object; the last test uses the director's shared scheduler, so it compares frame counts with
 * their value on entry.
 */
#include "engine/Director.h"
#include "engine/Scheduler.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using engine::Scheduler;

TEST(Scheduler, IntervalRepeatAndDelay) {
    Scheduler s;
    int target = 0;
    int everyFrame = 0, delayed = 0, limited = 0;
    // Arguments run callback, target, interval, repeat, delay, paused, key.
    s.schedule([&](float) { ++everyFrame; }, &target, 0.0f, Scheduler::kRepeatForever, 0.0f, false, "frame");
    s.schedule([&](float) { ++delayed; }, &target, 0.0f, Scheduler::kRepeatForever, 0.5f, false, "delayed");
    s.schedule([&](float) { ++limited; }, &target, 0.1f, 2, 0.0f, false, "limited");  // three calls in all
    for (int i = 0; i < 20; ++i) s.update(0.1f);
    EXPECT_EQ(everyFrame, 19);  // the first update only starts the timer
    // The delay is reached on the sixth update, 0.5 s after the first, so updates 6 to 20 fire.
    EXPECT_EQ(delayed, 15);     // fires when 0.5 s have passed, then every frame
    EXPECT_EQ(limited, 3);
    EXPECT_FALSE(s.isScheduled("limited", &target));
    EXPECT_TRUE(s.isScheduled("frame", &target));
}

TEST(Scheduler, UnscheduleByKeyAndTargetFromInsideCallbacks) {
    Scheduler s;
    int a = 0, b = 0;
    int calls = 0, other = 0;
    // Keys are scoped by target, so removing "self" for a leaves b's "self" running.
    s.schedule([&](float) { ++calls; s.unschedule("self", &a); }, &a, 0.0f, false, "self");
    s.schedule([&](float) { ++other; }, &b, 0.0f, false, "self");
    for (int i = 0; i < 5; ++i) s.update(0.016f);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(other, 4);
    s.unscheduleAllForTarget(&b);
    s.update(0.016f);
    EXPECT_EQ(other, 4);
}

TEST(Scheduler, UpdatesRunByPriority) {
    Scheduler s;
    std::vector<int> order;
    int t1, t2, t3;
    s.scheduleUpdate([&](float) { order.push_back(2); }, &t2, 5);
    s.scheduleUpdate([&](float) { order.push_back(1); }, &t1, -1);
    s.scheduleUpdate([&](float) { order.push_back(3); }, &t3, 10);
    // One zero-time update is enough; callbacks run from priority -1 up to 10, not in registration
    // order.
    s.update(0.0f);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Scheduler, MainThreadQueueFromWorkersKeyedByTarget) {
    Scheduler s;
    int keep = 0, drop = 0;
    int ran = 0, dropped = 0;
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                s.performFunctionInMainThread(&keep, [&] { ++ran; });
                s.performFunctionInMainThread(&drop, [&] { ++dropped; });
            }
        });
    // The workers are joined before the update, so all 800 entries are queued: 400 per target.
    for (auto& t : workers) t.join();
    s.removeFunctionsInMainThread(&drop);
    s.update(0.0f);
    EXPECT_EQ(ran, 400);
    EXPECT_EQ(dropped, 0);
}

TEST(Scheduler, FunctionQueuedWhileRunningWaitsForNextFrameAndRemovalIsObeyed) {
    Scheduler s;
    int a = 0, b = 0;
    int secondRan = 0, laterRan = 0;
    s.performFunctionInMainThread(&a, [&] {
        s.removeFunctionsInMainThread(&b);
        s.performFunctionInMainThread(&a, [&] { ++laterRan; });
    });
    s.performFunctionInMainThread(&b, [&] { ++secondRan; });
    s.update(0.0f);
    // b's entry was dropped by a's callback during the same update, and a's new entry waits a
    // frame.
    EXPECT_EQ(secondRan, 0);
    EXPECT_EQ(laterRan, 0);
    s.update(0.0f);
    EXPECT_EQ(laterRan, 1);
}

TEST(Director, StepFrameCountsFramesAndRunsTheScheduler) {
    auto* d = engine::Director::getInstance();
    unsigned before = d->getTotalFrames();
    int ticks = 0;
    int key;
    d->getScheduler()->schedule([&](float) { ++ticks; }, &key, 0.0f, false, "t");
    for (int i = 0; i < 3; ++i) d->stepFrame(0.016f);
    d->getScheduler()->unscheduleAllForTarget(&key);
    EXPECT_EQ(d->getTotalFrames(), before + 3);
    // Three frames give two ticks, by the same first-update rule as the interval test;
    // unscheduling before the checks leaves no callback on the shared director holding these
    // locals.
    EXPECT_EQ(ticks, 2);
}
