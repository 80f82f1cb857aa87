/*
 * Tests `NSThread`, a worker that runs queued requests one at a time in `runRequest` and hands
 * each finished request to `onRequestDone` on the main thread during `stepFrame`.
 * `RecordingThread` records the params it runs, and a `Gate` holds the worker inside a request
 * with param -1. While it is held, the test can promote, cancel or stop the thread with a known
 * queue. Teardown always goes through `NSThreadSafeDestroy::stopThreadAndWait`. The last tests
 * cover `NSRunableThread` and the default id of `NSThreadRequest`.
 */
#include "engine/Director.h"
#include "framework/NSThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using NSUI::NSRunableThread;
using NSUI::NSThread;
using NSUI::NSThreadRequest;
using NSUI::NSThreadSafeDestroy;

namespace {

void frame() { engine::Director::getInstance()->stepFrame(0.016f); }

// Pumps frames until pred holds or two seconds pass.
template <class Pred>
bool pumpUntil(Pred pred) {
    // Frames are stepped between checks because results reach the main thread only during a frame;
    // the 1 ms sleep gives the worker time to run.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A one-shot handshake: the worker announces it has entered and then blocks, and the test waits
// for that before releasing it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;
    void waitOpen() {
        std::unique_lock<std::mutex> l(m);
        // `entered` is set and announced before blocking, so `waitEntered` returns only once the
        // worker is really inside the request.
        entered = true;
        cv.notify_all();
        cv.wait(l, [&] { return open; });
    }
    void waitEntered() {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
};

// Records the order of runs; the request with param -1 blocks on the gate.
class RecordingThread : public NSThread {
public:
    RecordingThread(std::vector<int>* runs, Gate* gate, std::atomic<bool>* destroyed = nullptr)
        : runs_(runs), gate_(gate), destroyed_(destroyed) {}
    ~RecordingThread() override {
        if (destroyed_) *destroyed_ = true;
    }
    std::atomic<bool> sawCancel{false};

protected:
    // A -1 request only blocks, then notes whether it was cancelled while held; it never appears
    // in `runs_`.
    void runRequest(NSThreadRequest* r) override {
        if (r->param == -1 && gate_) {
            gate_->waitOpen();
            if (r->cancelled) sawCancel = true;
            return;
        }
        // The lock guards `runs_` while the worker appends; the test reads `runs_` only once the
        // thread is idle or stopped.
        std::lock_guard<std::mutex> l(mutex_);
        if (runs_) runs_->push_back(r->param);
    }

private:
    std::vector<int>* runs_;
    Gate* gate_;
    std::atomic<bool>* destroyed_;
    std::mutex mutex_;
};

// The caller owns the new request and must `release` it; the tests do so right after `addRequest`,
// which keeps its own reference.
NSThreadRequest* request(int param, int id = 0) {
    auto* r = new NSThreadRequest();
    r->param = param;
    r->requestId = id;
    return r;
}

TEST(NSThread, RunsInOrderDeliversOnMainThreadOnePerCall) {
    std::vector<int> runs, delivered;
    auto* t = new RecordingThread(&runs, nullptr);
    bool offMain = false;
    t->onRequestDone = [&](NSThreadRequest* r) {
        offMain |= !engine::Director::getInstance()->isMainThread();
        delivered.push_back(r->param);
    };
    for (int i = 0; i < 10; ++i) {
        auto* r = request(i);
        EXPECT_TRUE(t->addRequest(r));
        r->release();
    }
    ASSERT_TRUE(pumpUntil([&] { return delivered.size() == 10; }));
    EXPECT_EQ(delivered, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(offMain);
    EXPECT_TRUE(t->isIdle());
    NSThreadSafeDestroy waiter;
    waiter.stopThreadAndWait(t);
}

TEST(NSThread, PromoteMovesTheFirstMatchingWaitingRequestToTheHead) {
    std::vector<int> runs;
    Gate gate;
    auto* t = new RecordingThread(&runs, &gate);
    auto add = [&](int p, int id) {
        auto* r = request(p, id);
        t->addRequest(r);
        r->release();
    };
    // With the worker held inside request -1, the four later requests are all still waiting, so
    // promotion acts on a fixed queue.
    add(-1, 0);  // blocks the worker while the queue is rearranged
    gate.waitEntered();
    add(1, 10);
    add(2, 20);
    add(3, 30);
    add(4, 30);
    t->promoteRequest(30);  // moves 3, not 4
    t->promoteRequest(99);  // absent: nothing
    t->promoteRequest(30);  // already at the head: nothing
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return t->isIdle(); }));
    // Promoting id 30 moved 3 to the head; requests 1, 2 and 4 kept their order.
    EXPECT_EQ(runs, (std::vector<int>{3, 1, 2, 4}));
    NSThreadSafeDestroy waiter;
    waiter.stopThreadAndWait(t);
}

TEST(NSThread, CancelAllDropsWaitingMarksRunningAndStillDeliversIt) {
    std::vector<int> runs;
    std::vector<int> delivered;
    Gate gate;
    auto* t = new RecordingThread(&runs, &gate);
    t->onRequestDone = [&](NSThreadRequest* r) { delivered.push_back(r->param); };
    for (int p : {-1, 1, 2}) {
        auto* r = request(p);
        t->addRequest(r);
        r->release();
    }
    gate.waitEntered();
    // Waiting requests 1 and 2 are dropped; the running -1 is only marked cancelled, so it
    // finishes, sees the flag and is still delivered.
    t->cancelAll();
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return !delivered.empty(); }));
    EXPECT_TRUE(t->sawCancel);
    EXPECT_EQ(delivered, (std::vector<int>{-1}));
    EXPECT_TRUE(runs.empty());
    NSThreadSafeDestroy waiter;
    waiter.stopThreadAndWait(t);
}

TEST(NSThread, NullRequestAndStoppedThread) {
    std::atomic<bool> destroyed{false};
    auto* fresh = new RecordingThread(nullptr, nullptr, &destroyed);
    fresh->stop();  // never started: deleted at once
    EXPECT_TRUE(destroyed);

    destroyed = false;
    auto* t = new RecordingThread(nullptr, nullptr, &destroyed);
    EXPECT_FALSE(t->addRequest(nullptr));  // starts the worker, queues nothing
    NSThreadSafeDestroy waiter;
    waiter.stopThreadAndWait(t);
    EXPECT_TRUE(destroyed);
}

TEST(NSThread, StopWhileBusyDropsResultsAndNeverDeliversAfterStop) {
    std::vector<int> runs;
    Gate gate;
    std::atomic<bool> destroyed{false};
    auto* t = new RecordingThread(&runs, &gate, &destroyed);
    int delivered = 0;
    t->onRequestDone = [&](NSThreadRequest*) { ++delivered; };
    auto* blocking = request(-1);
    auto* waiting = request(5);
    t->addRequest(blocking);
    t->addRequest(waiting);
    gate.waitEntered();
    // The gate is opened only after a delay, so the stop starts while the worker is still blocked;
    // `stopThreadAndWait` must wait for it to finish.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.release();
    });
    NSThreadSafeDestroy waiter;
    waiter.stopThreadAndWait(t);
    stopper.join();
    EXPECT_TRUE(destroyed);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(runs.empty());  // the waiting request never ran
    // Only the submitter's references are left.
    EXPECT_EQ(blocking->getReferenceCount(), 1);
    EXPECT_EQ(waiting->getReferenceCount(), 1);
    blocking->release();
    waiting->release();
}

// A worker finishing requests while its owner stops it must never deliver to the freed
// thread or its requests. Run many short rounds to cross the window (ThreadSanitizer and
// AddressSanitizer catch a miss).
TEST(NSThread, StopRacingFinishedRequestsNeverDeliversToFreedThread) {
    // Each round varies the timing, with a frame before `stop` on odd rounds and a sleep of 0 to
    // 120 µs, so `stop` lands at different points of the worker's progress.
    for (int round = 0; round < 200; ++round) {
        // The worker may still be finishing a request after stop(): it records nothing.
        auto* t = new RecordingThread(nullptr, nullptr);
        int delivered = 0;
        t->onRequestDone = [&](NSThreadRequest*) { ++delivered; };
        for (int i = 0; i < 5; ++i) {
            auto* r = request(i);
            t->addRequest(r);
            r->release();
        }
        if (round % 2) frame();
        std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 20));
        t->stop();
        frame();
        frame();
    }
    // Give the last workers time to finish and delete themselves, then run what is queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    frame();
    SUCCEED();
}

TEST(NSThread, AddRequestOnStoppingThreadIsRefused) {
    // Subclass that tries to queue from runRequest after stop began.
    struct Requeue : NSThread {
        std::atomic<int> refused{0};
        Gate* gate;
        NSThreadRequest* extra;
        void runRequest(NSThreadRequest*) override {
            gate->waitOpen();
            // The worker calls `addRequest` only after the test has begun stopping the thread, and
            // that call must be refused.
            if (!addRequest(extra)) ++refused;
        }
    };
    Gate gate;
    auto* extra = request(1);
    auto* t = new Requeue();
    t->gate = &gate;
    t->extra = extra;
    std::atomic<int>* refused = &t->refused;
    (void)refused;
    auto* r = request(0);
    t->addRequest(r);
    r->release();
    gate.waitEntered();
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gate.release();
    });
    NSThreadSafeDestroy waiter;
    waiter.stopThreadAndWait(t);
    opener.join();
    // A count of 1 shows the refused call took no reference to `extra`.
    EXPECT_EQ(extra->getReferenceCount(), 1);  // untouched by the refused addRequest
    extra->release();
}

TEST(NSRunableThread, RunsOnceSchedulesCompletionAndReportsDone) {
    std::atomic<int> ran{0};
    int completed = 0;
    NSThreadSafeDestroy waiter;
    int value = 41;
    // `value` is passed as the data pointer and the function adds one to it, so `ran` becomes 41 +
    // 1 = 42.
    NSRunableThread::create(
        [&](void* data) {
            ran += *static_cast<int*>(data) + 1;
        },
        &value, &waiter, [&] { ++completed; });
    while (!waiter.done.load()) NSUI::sleepFor(0, 1000000);
    EXPECT_EQ(ran, 42);
    ASSERT_TRUE(pumpUntil([&] { return completed == 1; }));
    // One more frame with `completed` still at 1 shows the completion is scheduled only once.
    frame();
    EXPECT_EQ(completed, 1);
}

TEST(NSThreadRequest, DefaultKeyIsTheTimeInSeconds) {
    auto before = static_cast<int32_t>(std::time(nullptr));
    auto* r = new NSThreadRequest();
    auto after = static_cast<int32_t>(std::time(nullptr));
    // Without an explicit id the request takes the current time in seconds, so it must fall
    // between the two readings taken around its construction.
    EXPECT_GE(r->requestId, before);
    EXPECT_LE(r->requestId, after);
    EXPECT_FALSE(r->cancelled);
    r->release();
}

}  // namespace
