// Worker threads.
//
// NSThread is a long-lived worker with a first-in first-out queue of NSThreadRequest.
// A subclass overrides runRequest(), which runs on the worker; every finished request is
// handed back on the main thread, one per frame-queued call, to onRequestDone.
//
//   auto* t = new MyThread;            // not started yet
//   t->onRequestDone = [](NSThreadRequest* r) { ... main thread ... };
//   t->addRequest(req); req->release();  // the thread keeps its own reference
//   ...
//   t->stop();                          // asynchronous; the worker deletes t
//
// An owner that must not outlive its worker embeds NSThreadSafeDestroy and calls
// stopThreadAndWait(t) from its teardown: it returns once the worker object is gone.
//
// NSRunableThread runs one function once on a new thread, optionally schedules a
// completion on the main thread, and deletes itself.
//
// Locks are always taken in the order queue, done, state; the worker never holds two.
// Results that finish while or after stop() runs are dropped without delivery, and no
// delivery ever reaches a stopped thread: deliveries share the queue state by reference
// count, not the thread object.
#pragma once

#include "framework/NSObject.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace NSUI {

// One unit of work. Subclasses append their own fields.
class NSThreadRequest : public NSObject {
public:
    NSThreadRequest();
    ~NSThreadRequest() override = default;

    void* userData = nullptr;      // the object the request works on (not owned)
    int32_t param = 0;             // small parameter chosen by the submitter
    std::string name;              // text parameter (an SQL condition, a path, ...)
    std::atomic<bool> cancelled{false};  // set by cancelAll while running; poll it
    int32_t requestId;             // key for promoteRequest; defaults to the time in seconds
};

class NSThreadSafeDestroy;

class NSThread {
public:
    NSThread();
    NSThread(const NSThread&) = delete;
    NSThread& operator=(const NSThread&) = delete;

    // Queues a request (starting the worker on first use). False, and nothing queued, when
    // request is null or the thread is stopping. The thread takes its own reference.
    virtual bool addRequest(NSThreadRequest* request);

    // Ends the worker asynchronously: waiting and undelivered requests are dropped, the
    // running one completes undelivered, then the worker deletes this object. Do not use
    // the object after calling stop().
    void stop();

    // Drops every waiting and undelivered request and marks the running one cancelled.
    void cancelAll();

    // Moves the first waiting request with this requestId to the head of the queue.
    void promoteRequest(int32_t requestId);

    // No request running, waiting or waiting for delivery.
    bool isIdle();

    // Main-thread completion, called once per finished request. Set before the first request.
    std::function<void(NSThreadRequest*)> onRequestDone;

protected:
    // Runs one request on the worker thread. Must not touch scene objects.
    virtual void runRequest(NSThreadRequest* request);
    // Lets a subclass reorder its waiting requests, under the queue lock. The function may
    // only permute the list (no request added or removed).
    void reorderWaiting(const std::function<void(std::deque<NSThreadRequest*>&)>& reorder);
    virtual ~NSThread();

private:
    friend class NSThreadSafeDestroy;
    struct Core;

    void startThread();
    void threadLoop();
    static void deliver(const std::shared_ptr<Core>& core);

    std::shared_ptr<Core> core_;
    NSThreadRequest* quitRequest_;
    NSThreadRequest* current_ = nullptr;
    // Set by NSThreadSafeDestroy::stopThreadAndWait; signalled by the destructor.
    std::recursive_mutex* waiterMutex_ = nullptr;
    std::condition_variable_any* waiterCondition_ = nullptr;
    std::atomic<bool>* waiterFlag_ = nullptr;
    std::thread::id threadId_;
};

// Mixin for owners of a worker: stopThreadAndWait blocks until the worker object is gone.
class NSThreadSafeDestroy {
public:
    NSThreadSafeDestroy() = default;
    void stopThreadAndWait(NSThread* worker);

    std::recursive_mutex destroyMutex;
    std::condition_variable_any destroyCondition;
    // False while a worker given this waiter is alive; one-shot owners poll it.
    std::atomic<bool> done{true};
};

// One-shot worker: runs task(userData) once on a new thread and deletes itself.
class NSRunableThread {
public:
    using Task = std::function<void(void*)>;

    // Starts at once; no waiter, no completion.
    NSRunableThread(Task task, void* userData);
    // Starts at once. waiter (may be null): its done flag is false until the thread is
    // gone (owners poll it, sleeping 1 ms). completion (may be empty) runs on the main
    // thread after the task returns.
    static NSRunableThread* create(Task task, void* userData, NSThreadSafeDestroy* waiter,
                                   std::function<void()> completion);

    virtual void start(Task task, void* userData, NSThreadSafeDestroy* waiter);

protected:
    NSRunableThread() = default;
    virtual ~NSRunableThread();

private:
    void threadMain();

    Task task_;
    void* userData_ = nullptr;
    std::atomic<bool> started_{false};
    std::atomic<bool>* doneFlag_ = nullptr;
    std::function<void()> completion_;
    bool hasCompletion_ = false;
    std::thread::id threadId_;
};

// Sleeps seconds * 1000 + nanoseconds / 1,000,000 milliseconds.
void sleepFor(long seconds, long nanoseconds);

}  // namespace NSUI
