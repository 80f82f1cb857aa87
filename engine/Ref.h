// Reference-counted base object.
//
// Every long-lived engine and application object derives from Ref. The count starts at 1
// when the object is constructed; retain() adds one, release() drops one and deletes the
// object when it reaches zero. autorelease() hands one reference to the current thread's
// autorelease pool, which releases it when the pool is drained (the main thread's pool at
// the end of every frame; a worker's pool when the worker drains it or ends).
//
// Counts are atomic: objects may be retained on one thread and released on another.
#pragma once

#include <atomic>
#include <cstdint>

namespace engine {

class Ref {
public:
    Ref();
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    virtual ~Ref();

    void retain();
    // Drops one reference; deletes the object when none is left.
    void release();
    // Hands one reference to the calling thread's current autorelease pool.
    Ref* autorelease();
    int getReferenceCount() const { return refCount_.load(std::memory_order_acquire); }

    // Unique id for the whole run (never reused).
    std::uint64_t getObjectId() const { return objectId_; }

    // Weak tracking: a registry that keeps plain pointers to objects it does not own (the
    // notification bus keeps senders this way) marks them, and is told through the
    // destruction hook when a marked object dies, so it can forget the pointer.
    using DestructionHook = void (*)(Ref*);
    static void setDestructionHook(DestructionHook hook);
    void markTracked() { tracked_.store(true, std::memory_order_release); }

private:
    std::atomic<int> refCount_{1};
    std::atomic<bool> tracked_{false};
    std::uint64_t objectId_;
};

// Retains on construction and releases on destruction: a scope guard for a reference.
template <class T>
class RefPtr {
public:
    RefPtr() = default;
    explicit RefPtr(T* p, bool adopt = false) : p_(p) { if (p_ && !adopt) p_->retain(); }
    RefPtr(const RefPtr& o) : p_(o.p_) { if (p_) p_->retain(); }
    RefPtr(RefPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~RefPtr() { if (p_) p_->release(); }
    RefPtr& operator=(RefPtr o) noexcept { std::swap(p_, o.p_); return *this; }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() { if (p_) p_->release(); p_ = nullptr; }
    // Gives up ownership without releasing.
    T* detach() { T* p = p_; p_ = nullptr; return p; }

private:
    T* p_ = nullptr;
};

template <class T>
inline void safeRelease(T*& p) { if (p) { p->release(); p = nullptr; } }

}  // namespace engine
