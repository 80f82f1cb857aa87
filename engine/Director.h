// The director: owner of the scheduler and of the frame loop.
//
// One per process (getInstance). A frame is: run the scheduler with the frame's delta
// time, draw (the draw hook, set by the windowed application), drain the main thread's
// autorelease pool, count the frame. Tests and headless commands drive frames by hand
// with stepFrame(); the windowed loop calls the same function at its animation interval.
//
// The thread that first calls getInstance() is the main thread.
#pragma once

#include "engine/Scheduler.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace engine {

class Director {
public:
    static Director* getInstance();

    Scheduler* getScheduler() { return &scheduler_; }

    // Frames drawn since start (read from any thread).
    unsigned getTotalFrames() const { return totalFrames_.load(std::memory_order_relaxed); }
    float getDeltaTime() const { return deltaTime_; }

    void setAnimationInterval(double seconds) { animationInterval_ = seconds; }
    double getAnimationInterval() const { return animationInterval_; }
    void stopAnimation() { animating_ = false; }
    void startAnimation() { animating_ = true; }
    bool isAnimating() const { return animating_; }

    // Runs one frame. dt < 0 measures the time since the previous frame.
    void stepFrame(float dt = -1.0f);

    // Called inside stepFrame after the scheduler; the window layer draws the scene here.
    void setDrawHook(std::function<void()> hook) { drawHook_ = std::move(hook); }

    bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }
    std::thread::id mainThreadId() const { return mainThread_; }

private:
    Director();
    Scheduler scheduler_;
    std::atomic<unsigned> totalFrames_{0};
    float deltaTime_ = 0.0f;
    std::int64_t lastFrameMicros_ = 0;
    double animationInterval_ = 1.0 / 60.0;
    bool animating_ = true;
    std::function<void()> drawHook_;
    std::thread::id mainThread_;
};

}  // namespace engine
