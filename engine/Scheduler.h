// Scheduler: timed callbacks and the main-thread function queue.
//
//   schedule(fn, target, interval, repeat, delay, paused, key)
//       Calls fn(dt) on the main thread every `interval` seconds (0 = every frame) after
//       an initial `delay`, `repeat` + 1 times in all (kRepeatForever for no end). A second
//       schedule with the same target and key only updates the interval.
//   unschedule(key, target), unscheduleAllForTarget(target), isScheduled(key, target)
//   scheduleUpdate(fn, target, priority) / unscheduleUpdate(target)
//       Every-frame callbacks, lower priority first.
//   performFunctionInMainThread(target, fn) / removeFunctionsInMainThread(target)
//       Thread-safe: queue fn to run once on the main thread at the next frame, tagged
//       with target; remove discards every queued, not yet run function of that target.
//
// update(dt) runs one frame of all of this; the director calls it. Callbacks may
// schedule and unschedule freely, including themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

class Scheduler {
public:
    using Callback = std::function<void(float)>;
    static constexpr unsigned kRepeatForever = 0xfffffffeu;

    Scheduler();
    ~Scheduler();

    void schedule(Callback fn, void* target, float interval, unsigned repeat, float delay, bool paused,
                  const std::string& key);
    void schedule(Callback fn, void* target, float interval, bool paused, const std::string& key) {
        schedule(std::move(fn), target, interval, kRepeatForever, 0.0f, paused, key);
    }
    void unschedule(const std::string& key, void* target);
    void unscheduleAllForTarget(void* target);
    void unscheduleAll();
    bool isScheduled(const std::string& key, void* target) const;
    void pauseTarget(void* target);
    void resumeTarget(void* target);

    void scheduleUpdate(Callback fn, void* target, int priority);
    void unscheduleUpdate(void* target);

    void performFunctionInMainThread(void* target, std::function<void()> fn);
    void removeFunctionsInMainThread(void* target);
    size_t pendingMainThreadFunctions() const;

    // Scales the dt handed to timers (1 = real time).
    void setTimeScale(float s) { timeScale_ = s; }

    void update(float dt);

private:
    struct Timer {
        Callback fn;
        void* target;
        std::string key;
        float interval;
        unsigned repeat;
        float delay;
        bool paused;
        float elapsed = -1.0f;  // -1: not started
        unsigned timesExecuted = 0;
        bool useDelay;
        bool removed = false;
    };
    struct Update {
        Callback fn;
        void* target;
        int priority;
        bool paused = false;
        bool removed = false;
    };
    struct MainFn {
        void* target;
        std::function<void()> fn;
        std::uint64_t sequence;
    };

    static bool tick(Timer& t, float dt);  // returns false when the timer is finished

    std::list<Timer> timers_;
    std::list<Update> updates_;
    bool updating_ = false;
    float timeScale_ = 1.0f;

    mutable std::mutex fnMutex_;
    std::deque<MainFn> functions_;
    std::uint64_t nextFunction_ = 0;
};

}  // namespace engine
