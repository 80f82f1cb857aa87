// Worker threads: throughput, promotion, wake-up latency, one-shot start-up.
#include "engine/Director.h"
#include "framework/NSThread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using NSUI::NSRunableThread;
using NSUI::NSThread;
using NSUI::NSThreadRequest;
using NSUI::NSThreadSafeDestroy;

namespace {

class CountingThread : public NSThread {
public:
    std::atomic<int> ran{0};
    std::mutex m;
    std::condition_variable cv;

protected:
    void runRequest(NSThreadRequest*) override {
        ran.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard<std::mutex> l(m);
        cv.notify_all();
    }
};

void pumpUntil(CountingThread* t, int target) {
    auto* d = engine::Director::getInstance();
    while (t->ran.load() < target || !t->isIdle()) d->stepFrame(0.0f);
}

// 100,000 small requests through one worker, delivered back on the main thread.
void BM_ThreadThroughput(benchmark::State& state) {
    for (auto _ : state) {
        auto* t = new CountingThread();
        for (int i = 0; i < 100000; ++i) {
            auto* r = new NSThreadRequest();
            t->addRequest(r);
            r->release();
        }
        pumpUntil(t, 100000);
        NSThreadSafeDestroy w;
        w.stopThreadAndWait(t);
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ThreadThroughput)->Unit(benchmark::kMillisecond);

// Promoting the last request of a 2,000-deep queue to its head.
class BlockedThread : public NSThread {
public:
    std::mutex m;
    std::condition_variable cv;
    bool open = false;

protected:
    void runRequest(NSThreadRequest*) override {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return open; });
    }
};

void BM_Promote2000Deep(benchmark::State& state) {
    auto* t = new BlockedThread();
    for (int i = 0; i < 2001; ++i) {
        auto* r = new NSThreadRequest();
        r->requestId = i;
        t->addRequest(r);
        r->release();
    }
    int key = 2000;
    for (auto _ : state) {
        t->promoteRequest(key);
        key = key == 2000 ? 1 : 2000;  // alternate between the tail and one place behind the head
    }
    {
        std::lock_guard<std::mutex> l(t->m);
        t->open = true;
    }
    t->cv.notify_all();
    t->cancelAll();
    NSThreadSafeDestroy w;
    w.stopThreadAndWait(t);
}
BENCHMARK(BM_Promote2000Deep)->Unit(benchmark::kMicrosecond);

// From addRequest on an idle worker to the moment runRequest starts.
void BM_IdleWakeUpLatency(benchmark::State& state) {
    auto* t = new CountingThread();
    int expected = 0;
    for (auto _ : state) {
        auto* r = new NSThreadRequest();
        std::unique_lock<std::mutex> l(t->m);
        t->addRequest(r);
        r->release();
        ++expected;
        t->cv.wait(l, [&] { return t->ran.load() >= expected; });
    }
    pumpUntil(t, expected);
    NSThreadSafeDestroy w;
    w.stopThreadAndWait(t);
}
BENCHMARK(BM_IdleWakeUpLatency)->Unit(benchmark::kMicrosecond);

// Start-up of a one-shot worker until its task has run and it is gone.
void BM_RunableThreadStartup(benchmark::State& state) {
    for (auto _ : state) {
        NSThreadSafeDestroy waiter;
        std::atomic<bool> ran{false};
        NSRunableThread::create([&](void*) { ran = true; }, nullptr, &waiter, {});
        while (!waiter.done.load()) std::this_thread::yield();
    }
}
BENCHMARK(BM_RunableThreadStartup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
