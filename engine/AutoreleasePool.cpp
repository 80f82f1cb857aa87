/*
 * Keeps each thread's pool stack in thread-local storage. A bottom pool is created on first use
 * and sits under any scoped pools. A scoped pool pushes itself when constructed and drains and
 * pops itself when destroyed. PoolManager's thread registry is the only state shared between
 * threads, and it is guarded by its mutex; each thread touches only its own pools.
 */
#include "engine/AutoreleasePool.h"

#include "engine/Ref.h"

#include <algorithm>
#include <memory>

namespace engine {

namespace {
// Per-thread pool stack. The bottom pool lives as long as the thread.
struct ThreadPools {
    std::vector<AutoreleasePool*> stack;
    std::unique_ptr<AutoreleasePool> bottom;
    // Drains the bottom pool when the thread ends.
    ~ThreadPools() {
        if (bottom) bottom->clear();
    }
};
thread_local ThreadPools tPools;
}  // namespace

AutoreleasePool::AutoreleasePool() { PoolManager::getInstance().push(this); }

// The bottom pool is not pushed here; currentPool() puts it on the stack.
AutoreleasePool::AutoreleasePool(Bottom) {}

AutoreleasePool::~AutoreleasePool() {
    clear();
    // Pops only when this is still the innermost pool; a pool destroyed out of order leaves the
    // stack unchanged.
    if (!tPools.stack.empty() && tPools.stack.back() == this) PoolManager::getInstance().pop(this);
}

void AutoreleasePool::addObject(Ref* object) { objects_.push_back(object); }

void AutoreleasePool::clear() {
    clearing_ = true;
    // Releasing may autorelease more objects into this pool: drain until empty.
    while (!objects_.empty()) {
        std::vector<Ref*> held;
        held.swap(objects_);
        // Each pass takes the current list, so objects added during the releases go into a fresh
        // list that the next pass handles.
        for (Ref* r : held) r->release();
    }
    clearing_ = false;
}

bool AutoreleasePool::contains(const Ref* object) const {
    return std::find(objects_.begin(), objects_.end(), object) != objects_.end();
}

PoolManager& PoolManager::getInstance() {
    static PoolManager manager;
    return manager;
}

AutoreleasePool* PoolManager::currentPool() {
    if (tPools.stack.empty()) {
        // The bottom pool is made once per thread and reused after the stack has emptied.
        if (!tPools.bottom) tPools.bottom.reset(new AutoreleasePool(AutoreleasePool::Bottom{}));
        tPools.stack.push_back(tPools.bottom.get());
    }
    return tPools.stack.back();
}

void PoolManager::drainCurrentThread() {
    // Only the bottom pool is drained; scoped pools above it drain when they are destroyed.
    if (tPools.bottom) tPools.bottom->clear();
}

void PoolManager::push(AutoreleasePool* pool) {
    currentPool();  // make sure the bottom pool exists below it
    tPools.stack.push_back(pool);
}

void PoolManager::pop(AutoreleasePool* pool) {
    if (!tPools.stack.empty() && tPools.stack.back() == pool) tPools.stack.pop_back();
}

void PoolManager::addThread(std::thread::id id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(threads_.begin(), threads_.end(), id) == threads_.end()) threads_.push_back(id);
}

void PoolManager::removeThread(std::thread::id id) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.erase(std::remove(threads_.begin(), threads_.end(), id), threads_.end());
    }
    // Pools belong to their thread, so draining happens only when a thread removes itself.
    if (id == std::this_thread::get_id()) drainCurrentThread();
}

bool PoolManager::isRegistered(std::thread::id id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(threads_.begin(), threads_.end(), id) != threads_.end();
}

}  // namespace engine
