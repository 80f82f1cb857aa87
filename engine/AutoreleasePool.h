// Autorelease pools.
//
// Each thread has a stack of pools; autorelease() puts a reference into the innermost
// pool of the calling thread, and draining the pool releases every reference it holds.
// The main thread's bottom pool is drained by the director at the end of each frame.
// A worker thread that autoreleases registers with addThread() and drains with
// drainCurrentThread() (or removeThread(), which drains and forgets its pools).
// Use AutoreleasePool as a scope object for an inner pool on any thread.
#pragma once

#include <mutex>
#include <thread>
#include <vector>

namespace engine {

class Ref;

class AutoreleasePool {
public:
    AutoreleasePool();   // pushes itself as the calling thread's innermost pool
    ~AutoreleasePool();  // drains and pops
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

    void addObject(Ref* object);
    void clear();  // releases every held reference
    bool contains(const Ref* object) const;
    size_t size() const { return objects_.size(); }

private:
    friend class PoolManager;
    struct Bottom {};
    explicit AutoreleasePool(Bottom);
    std::vector<Ref*> objects_;
    bool clearing_ = false;
};

class PoolManager {
public:
    static PoolManager& getInstance();

    // The calling thread's innermost pool (creates the thread's bottom pool on first use).
    AutoreleasePool* currentPool();
    // Drains the calling thread's bottom pool (the director calls it on the main thread).
    void drainCurrentThread();

    // Worker registration: a registered thread may autorelease; removeThread drains
    // and discards that thread's pools when called from that thread.
    void addThread(std::thread::id id);
    void removeThread(std::thread::id id);
    bool isRegistered(std::thread::id id) const;

private:
    friend class AutoreleasePool;
    void push(AutoreleasePool* pool);
    void pop(AutoreleasePool* pool);
    mutable std::mutex mutex_;
    std::vector<std::thread::id> threads_;
};

}  // namespace engine
