// Notification bus: cost of posting and of delivering.
#include "engine/Director.h"
#include "framework/NSNotificationCenter.h"

#include <benchmark/benchmark.h>

#include <vector>

using NSUI::NSNotificationCenter;

namespace {

// Times the notification bus: posting with 1, 10 or 100 observers, delivering 10,000 posts either
// as next-frame posts or as queued posts, and cancelling in a queue 2,000 deep. Observers
// registers a no-op callback on message 2001 for each element of its vector, using that element's
// address as the target, and removes them on destruction, so each benchmark's observers last only
// as long as its function. Delivery happens only while the director steps frames, which drain
// repeats until pendingCount is zero.
struct Observers {
    explicit Observers(int n) : targets(static_cast<size_t>(n)) {
        auto* bus = NSNotificationCenter::getInstance();
        for (auto& t : targets) bus->addObserver(&t, nullptr, [](engine::Ref*, uint32_t, NSUI::NSNotificationData*) {}, 2001);
    }
    ~Observers() {
        auto* bus = NSNotificationCenter::getInstance();
        for (auto& t : targets) bus->removeObservers(&t);
    }
    std::vector<int> targets;
};

void drain() {
    auto* d = engine::Director::getInstance();
    auto* bus = NSNotificationCenter::getInstance();
    while (bus->pendingCount()) d->stepFrame(0.6f);
}

void BM_PostWithObservers(benchmark::State& state) {
    Observers obs(static_cast<int>(state.range(0)));
    auto* bus = NSNotificationCenter::getInstance();
    int n = 0;
    for (auto _ : state) {
        bus->postInt(nullptr, 2001, 1, nullptr, true);
        // Every 1,000 posts the queue is drained with timing paused, so it stays bounded over a
        // long run.
        if (++n == 1000) {
            state.PauseTiming();
            drain();
            n = 0;
            state.ResumeTiming();
        }
    }
    drain();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostWithObservers)->Arg(1)->Arg(10)->Arg(100);

// Delivering 10,000 posts: next-frame posts arrive in one tick, queued posts one per tick.
void BM_Deliver10000(benchmark::State& state) {
    Observers obs(1);
    auto* bus = NSNotificationCenter::getInstance();
    auto* d = engine::Director::getInstance();
    const bool nextFrame = state.range(0) == 1;
    d->stepFrame(0.6f);
    for (auto _ : state) {
        state.PauseTiming();
        // Posting is kept out of the timing, so only delivery through frame steps is measured.
        for (int i = 0; i < 10000; ++i) bus->postInt(nullptr, 2001, i, nullptr, nextFrame);
        state.ResumeTiming();
        while (bus->pendingCount()) d->stepFrame(0.016f);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    // Range 1 posts for the next frame, and range 0 queues them.
    state.SetLabel(nextFrame ? "next-frame" : "queued");
}
BENCHMARK(BM_Deliver10000)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_CancelPostsIn2000DeepQueue(benchmark::State& state) {
    Observers obs(1);
    auto* bus = NSNotificationCenter::getInstance();
    for (int i = 0; i < 2000; ++i) bus->postInt(nullptr, 2001, i, nullptr, false);
    for (auto _ : state) bus->cancelPosts(nullptr, 2001, nullptr);
    drain();
}
BENCHMARK(BM_CancelPostsIn2000DeepQueue)->Unit(benchmark::kMicrosecond);

}  // namespace
