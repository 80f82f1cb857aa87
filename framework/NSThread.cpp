#include "framework/NSThread.h"

#include "engine/AutoreleasePool.h"
#include "engine/Director.h"
#include "engine/IdleProbes.h"

#include <ctime>

namespace NSUI {

NSThreadRequest::NSThreadRequest() : requestId(static_cast<int32_t>(static_cast<int64_t>(std::time(nullptr)))) {}

// State shared by the thread object, its worker and the main-thread deliveries. Deliveries
// hold it by reference count, so a delivery queued just as the owner stops the thread
// finds `stopping` set and returns without touching the (possibly deleted) thread.
struct NSThread::Core {
    std::recursive_mutex queueLock;
    std::recursive_mutex doneLock;
    std::recursive_mutex stateLock;
    std::condition_variable_any wakeUp;
    std::mutex wakeUpMutex;
    std::unique_ptr<std::deque<NSThreadRequest*>> pending;
    std::unique_ptr<std::deque<NSThreadRequest*>> done;
    bool stopping = false;  // written with all three locks held
    bool busy = false;
    NSThread* owner = nullptr;
    int idleProbe = 0;  // engine::addIdleProbe id, once started

    // A request running, waiting or waiting for delivery (checked twice, so a request
    // moving from one list to the next between two looks is not missed).
    bool hasWork() {
        for (int pass = 0; pass < 2; ++pass) {
            {
                std::lock_guard<std::recursive_mutex> lock(stateLock);
                if (busy) return true;
            }
            {
                std::lock_guard<std::recursive_mutex> lock(queueLock);
                if (pending && !pending->empty()) return true;
            }
            {
                std::lock_guard<std::recursive_mutex> lock(doneLock);
                if (done && !done->empty()) return true;
            }
        }
        return false;
    }
};

namespace {
// One-shot workers between their start and the queueing of their completion.
std::atomic<int> gRunningOneShots{0};
[[maybe_unused]] const int kOneShotProbe = engine::addIdleProbe("one-shot workers", [] { return gRunningOneShots.load() > 0; });
}  // namespace

NSThread::NSThread() : core_(std::make_shared<Core>()), quitRequest_(new NSThreadRequest) { core_->owner = this; }

NSThread::~NSThread() {
    if (core_->idleProbe) engine::removeIdleProbe(core_->idleProbe);
    if (quitRequest_) quitRequest_->release();
    if (waiterMutex_ && waiterCondition_ && waiterFlag_) {
        std::lock_guard<std::recursive_mutex> lock(*waiterMutex_);
        waiterFlag_->store(true);
        waiterCondition_->notify_one();
    }
}

void NSThread::runRequest(NSThreadRequest*) {}

bool NSThread::addRequest(NSThreadRequest* request) {
    engine::RefPtr<NSThreadRequest> guard(request);
    {
        std::lock_guard<std::recursive_mutex> lock(core_->queueLock);
        if (core_->stopping) return false;
        if (!core_->pending) startThread();
        if (!request) return false;
        request->retain();  // the thread's reference
        request->retain();  // the list's reference
        core_->pending->push_back(request);
    }
    {
        std::lock_guard<std::mutex> lock(core_->wakeUpMutex);
    }
    core_->wakeUp.notify_one();
    return true;
}

void NSThread::startThread() {
    // Binds the director's main thread before the worker can be the first to ask.
    engine::Director::getInstance();
    core_->pending = std::make_unique<std::deque<NSThreadRequest*>>();
    {
        std::lock_guard<std::recursive_mutex> lock(core_->doneLock);
        core_->done = std::make_unique<std::deque<NSThreadRequest*>>();
    }
    std::weak_ptr<Core> weak = core_;
    core_->idleProbe = engine::addIdleProbe("worker threads", [weak] {
        std::shared_ptr<Core> core = weak.lock();
        return core && core->hasWork();
    });
    std::thread t([this] { threadLoop(); });
    threadId_ = t.get_id();
    engine::PoolManager::getInstance().addThread(threadId_);
    t.detach();
}

void NSThread::threadLoop() {
    std::shared_ptr<Core> core = core_;
    engine::Scheduler* scheduler = engine::Director::getInstance()->getScheduler();
    for (;;) {
        NSThreadRequest* request = nullptr;
        {
            std::unique_lock<std::recursive_mutex> lock(core->queueLock);
            while (core->pending->empty()) {
                // Wait through the condition's own mutex so the recursive lock is released.
                std::unique_lock<std::mutex> wl(core->wakeUpMutex);
                lock.unlock();
                core->wakeUp.wait(wl);
                wl.unlock();
                lock.lock();
            }
            request = core->pending->front();
            core->pending->pop_front();
            request->release();  // the list's reference
            current_ = request;
        }
        if (request == quitRequest_) break;
        {
            std::lock_guard<std::recursive_mutex> lock(core->stateLock);
            core->busy = true;
        }
        runRequest(request);
        bool keep = false;
        {
            std::lock_guard<std::recursive_mutex> lock(core->stateLock);
            if (core->stopping) {
                core->busy = false;
            } else {
                keep = true;
            }
        }
        if (!keep) {
            {
                std::lock_guard<std::recursive_mutex> lock(core->queueLock);
                current_ = nullptr;
            }
            request->release();
            continue;
        }
        {
            std::lock_guard<std::recursive_mutex> lock(core->doneLock);
            if (core->stopping) {
                // stop() ran since the check above: drop the result here.
                request->release();
            } else {
                request->retain();  // the list's reference; the thread's reference stays
                core->done->push_back(request);
                // Queued while the done lock is held, so stop() (which takes the done lock
                // before discarding queued calls) either sees this call or prevents it.
                scheduler->performFunctionInMainThread(core.get(), [core] { deliver(core); });
            }
        }
        {
            std::lock_guard<std::recursive_mutex> lock(core->queueLock);
            current_ = nullptr;
        }
        {
            std::lock_guard<std::recursive_mutex> lock(core->stateLock);
            core->busy = false;
        }
    }
    // Leaving: drop what is still queued and delete the object.
    {
        std::lock_guard<std::recursive_mutex> lock(core->queueLock);
        for (NSThreadRequest* r : *core->pending) {
            if (r == quitRequest_) continue;
            r->release();
            r->release();
        }
        core->pending->clear();
        current_ = nullptr;
    }
    engine::PoolManager::getInstance().removeThread(std::this_thread::get_id());
    delete this;
}

void NSThread::deliver(const std::shared_ptr<Core>& core) {
    NSThreadRequest* request = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(core->doneLock);
        if (core->stopping || !core->done || core->done->empty()) return;
        request = core->done->front();
        core->done->pop_front();
        request->release();  // the list's reference
    }
    NSThread* owner = core->owner;
    if (owner->onRequestDone) owner->onRequestDone(request);
    request->release();  // the thread's reference
}

void NSThread::stop() {
    engine::Scheduler* scheduler = engine::Director::getInstance()->getScheduler();
    // Once the quit request is queued the worker may delete this object at any moment:
    // everything after that point goes through this local reference to the shared state.
    std::shared_ptr<Core> core = core_;
    bool started;
    {
        std::lock_guard<std::recursive_mutex> lock(core->queueLock);
        started = core->pending != nullptr;
    }
    if (!started) {
        scheduler->removeFunctionsInMainThread(core.get());
        delete this;
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> q(core->queueLock);
        std::lock_guard<std::recursive_mutex> d(core->doneLock);
        std::lock_guard<std::recursive_mutex> s(core->stateLock);
        for (NSThreadRequest* r : *core->pending) {
            r->release();
            r->release();
        }
        core->pending->clear();
        for (NSThreadRequest* r : *core->done) {
            r->release();
            r->release();
        }
        core->done->clear();
        core->stopping = true;
        scheduler->removeFunctionsInMainThread(core.get());
        quitRequest_->retain();
        core->pending->push_back(quitRequest_);
    }
    {
        std::lock_guard<std::mutex> lock(core->wakeUpMutex);
    }
    core->wakeUp.notify_one();
}

void NSThread::cancelAll() {
    std::lock_guard<std::recursive_mutex> q(core_->queueLock);
    if (!core_->pending) return;
    std::lock_guard<std::recursive_mutex> d(core_->doneLock);
    std::lock_guard<std::recursive_mutex> s(core_->stateLock);
    for (NSThreadRequest* r : *core_->pending) {
        r->release();
        r->release();
    }
    core_->pending->clear();
    for (NSThreadRequest* r : *core_->done) {
        r->release();
        r->release();
    }
    core_->done->clear();
    if (current_) current_->cancelled = true;
}

void NSThread::promoteRequest(int32_t requestId) {
    std::lock_guard<std::recursive_mutex> lock(core_->queueLock);
    if (!core_->pending) return;
    auto& p = *core_->pending;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i]->requestId == requestId) {
            if (i > 0) {
                NSThreadRequest* r = p[i];
                p.erase(p.begin() + static_cast<long>(i));
                p.push_front(r);
            }
            return;
        }
    }
}

void NSThread::reorderWaiting(const std::function<void(std::deque<NSThreadRequest*>&)>& reorder) {
    std::lock_guard<std::recursive_mutex> lock(core_->queueLock);
    if (!core_->pending || !reorder) return;
    reorder(*core_->pending);
}

bool NSThread::isIdle() { return !core_->hasWork(); }

void NSThreadSafeDestroy::stopThreadAndWait(NSThread* worker) {
    if (!worker) return;
    done = false;
    worker->waiterMutex_ = &destroyMutex;
    worker->waiterCondition_ = &destroyCondition;
    worker->waiterFlag_ = &done;
    worker->stop();
    std::unique_lock<std::recursive_mutex> lock(destroyMutex);
    destroyCondition.wait(lock, [this] { return done.load(); });
}

NSRunableThread::NSRunableThread(Task task, void* userData) { start(std::move(task), userData, nullptr); }

NSRunableThread* NSRunableThread::create(Task task, void* userData, NSThreadSafeDestroy* waiter,
                                         std::function<void()> completion) {
    auto* t = new NSRunableThread();
    t->completion_ = std::move(completion);
    t->hasCompletion_ = static_cast<bool>(t->completion_);
    t->start(std::move(task), userData, waiter);
    return t;
}

void NSRunableThread::start(Task task, void* userData, NSThreadSafeDestroy* waiter) {
    started_ = false;
    task_ = std::move(task);
    userData_ = userData;
    if (waiter) {
        doneFlag_ = &waiter->done;
        doneFlag_->store(false);
    }
    engine::Director::getInstance();  // as in NSThread::startThread
    gRunningOneShots.fetch_add(1);
    std::thread t([this] { threadMain(); });
    threadId_ = t.get_id();
    engine::PoolManager::getInstance().addThread(threadId_);
    started_ = true;
    t.detach();
}

void NSRunableThread::threadMain() {
    while (!started_.load()) sleepFor(0, 5000000);
    if (task_) task_(userData_);
    engine::PoolManager::getInstance().removeThread(std::this_thread::get_id());
    if (hasCompletion_) {
        engine::Director::getInstance()->getScheduler()->performFunctionInMainThread(this, completion_);
    }
    gRunningOneShots.fetch_sub(1);
    delete this;
}

NSRunableThread::~NSRunableThread() {
    if (doneFlag_) doneFlag_->store(true);
}

void sleepFor(long seconds, long nanoseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 + nanoseconds / 1000000));
}

}  // namespace NSUI
