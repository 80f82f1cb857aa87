/*
 * Runs per-frame update callbacks and keyed timers, then drains a mutex-guarded queue of functions
 * posted from any thread, all inside update(dt). Timers and updates live in std::list, so
 * callbacks can add entries without moving the ones being walked. While updating_ is set, removals
 * only flag entries, and update() erases them once the pass ends. Main-thread functions carry
 * increasing sequence numbers, which let one frame run only those queued before it started
 * draining.
 */
#include "engine/Scheduler.h"

#include <algorithm>

namespace engine {

Scheduler::Scheduler() = default;
Scheduler::~Scheduler() = default;

void Scheduler::schedule(Callback fn, void* target, float interval, unsigned repeat, float delay, bool paused,
                         const std::string& key) {
    for (Timer& t : timers_) {
        // A live timer with the same target and key keeps its callback, count, delay and repeat;
        // only its interval changes.
        if (!t.removed && t.target == target && t.key == key) {
            t.interval = interval;
            return;
        }
    }
    Timer t;
    t.fn = std::move(fn);
    t.target = target;
    t.key = key;
    t.interval = interval;
    t.repeat = repeat;
    t.delay = delay;
    t.paused = paused;
    // A delay of zero or less skips the delay phase entirely.
    t.useDelay = delay > 0.0f;
    timers_.push_back(std::move(t));
}

void Scheduler::unschedule(const std::string& key, void* target) {
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (!it->removed && it->target == target && it->key == key) {
            // update() may be walking this list, so the entry is flagged here and erased after the
            // pass.
            if (updating_) {
                it->removed = true;
                ++it;
            } else {
                it = timers_.erase(it);
            }
        } else {
            ++it;
        }
    }
}

void Scheduler::unscheduleAllForTarget(void* target) {
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->target == target) {
            if (updating_) {
                it->removed = true;
                ++it;
            } else {
                it = timers_.erase(it);
            }
        } else {
            ++it;
        }
    }
    // The target's every-frame callback goes too.
    unscheduleUpdate(target);
}

void Scheduler::unscheduleAll() {
    if (updating_) {
        for (Timer& t : timers_) t.removed = true;
        for (Update& u : updates_) u.removed = true;
    } else {
        timers_.clear();
        updates_.clear();
    }
}

bool Scheduler::isScheduled(const std::string& key, void* target) const {
    return std::any_of(timers_.begin(), timers_.end(),
                       [&](const Timer& t) { return !t.removed && t.target == target && t.key == key; });
}

void Scheduler::pauseTarget(void* target) {
    for (Timer& t : timers_)
        if (t.target == target) t.paused = true;
    for (Update& u : updates_)
        if (u.target == target) u.paused = true;
}

void Scheduler::resumeTarget(void* target) {
    for (Timer& t : timers_)
        if (t.target == target) t.paused = false;
    for (Update& u : updates_)
        if (u.target == target) u.paused = false;
}

void Scheduler::scheduleUpdate(Callback fn, void* target, int priority) {
    for (Update& u : updates_) {
        // An existing entry gets the new callback and priority but keeps its place in the list.
        if (!u.removed && u.target == target) {
            u.fn = std::move(fn);
            u.priority = priority;
            return;
        }
    }
    // Inserted before the first entry with a greater priority, so equal priorities run in
    // insertion order: adding 5 to [0, 5, 10] lands between the 5 and the 10.
    auto pos = std::find_if(updates_.begin(), updates_.end(), [&](const Update& u) { return u.priority > priority; });
    updates_.insert(pos, Update{std::move(fn), target, priority});
}

void Scheduler::unscheduleUpdate(void* target) {
    for (auto it = updates_.begin(); it != updates_.end();) {
        if (it->target == target) {
            if (updating_) {
                it->removed = true;
                ++it;
            } else {
                it = updates_.erase(it);
            }
        } else {
            ++it;
        }
    }
}

void Scheduler::performFunctionInMainThread(void* target, std::function<void()> fn) {
    // Any thread may post, so every access to functions_ takes fnMutex_.
    std::lock_guard<std::mutex> lock(fnMutex_);
    functions_.push_back(MainFn{target, std::move(fn), nextFunction_++});
}

void Scheduler::removeFunctionsInMainThread(void* target) {
    std::lock_guard<std::mutex> lock(fnMutex_);
    functions_.erase(std::remove_if(functions_.begin(), functions_.end(),
                                    [&](const MainFn& f) { return f.target == target; }),
                     functions_.end());
}

size_t Scheduler::pendingMainThreadFunctions() const {
    std::lock_guard<std::mutex> lock(fnMutex_);
    return functions_.size();
}

bool Scheduler::tick(Timer& t, float dt) {
    // The first tick only starts the clock and ignores this frame's dt, so counting begins on the
    // timer's next tick.
    if (t.elapsed < 0.0f) {
        t.elapsed = 0.0f;
        t.timesExecuted = 0;
        return true;
    }
    t.elapsed += dt;
    if (t.useDelay) {
        if (t.elapsed < t.delay) return true;
        // The delayed first call gets the whole elapsed time: a delay of 1.0 at dt 0.3 fires on
        // the fourth counting tick with 1.2, and 0.2 carries over.
        t.fn(t.elapsed);
        t.elapsed -= t.delay;
        t.timesExecuted++;
        t.useDelay = false;
    } else if (t.elapsed >= t.interval) {
        // With an interval, the callback gets the elapsed time and the overshoot carries over:
        // interval 0.5 at dt 0.3 fires at 0.6 and keeps 0.1. An interval of 0 fires on each tick
        // with dt and resets to 0.
        t.fn(t.interval > 0.0f ? t.elapsed : dt);
        t.elapsed = t.interval > 0.0f ? t.elapsed - t.interval : 0.0f;
        t.timesExecuted++;
    } else {
        return true;
    }
    // timesExecuted is raised before this test, so repeat r gives r + 1 calls, and repeat 0 ends
    // after the first.
    return t.repeat == kRepeatForever || t.timesExecuted <= t.repeat;
}

void Scheduler::update(float dt) {
    // The scaled dt reaches the update callbacks as well as the timers.
    dt *= timeScale_;
    updating_ = true;
    for (Update& u : updates_)
        if (!u.removed && !u.paused) u.fn(dt);

    // Timers added by callbacks during this pass start with the next frame.
    if (!timers_.empty()) {
        // The last element is fixed before the walk. Timers that callbacks push land after it and
        // wait for the next frame, and list iterators stay valid across those pushes.
        auto last = std::prev(timers_.end());
        for (auto it = timers_.begin();; ++it) {
            if (!it->removed && !it->paused) {
                if (!tick(*it, dt)) it->removed = true;
            }
            if (it == last) break;
        }
    }
    updating_ = false;
    // Erasing happens only after updating_ is cleared, so nothing still holds an iterator into the
    // lists.
    timers_.remove_if([](const Timer& t) { return t.removed; });
    updates_.remove_if([](const Update& u) { return u.removed; });

    // Main-thread functions queued before this point run now; ones they queue run next frame.
    // Taken one at a time, so a function that removes later ones of its target is obeyed.
    std::uint64_t cutoff;
    {
        std::lock_guard<std::mutex> lock(fnMutex_);
        // Functions posted from here on get sequence numbers >= cutoff.
        cutoff = nextFunction_;
    }
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(fnMutex_);
            // functions_ is in sequence order, so the first entry at or past the cutoff ends this
            // frame's share.
            if (functions_.empty() || functions_.front().sequence >= cutoff) break;
            fn = std::move(functions_.front().fn);
            functions_.pop_front();
        }
        // Run outside the lock, so fn can post or remove functions without deadlocking on
        // fnMutex_.
        fn();
    }
}

}  // namespace engine
