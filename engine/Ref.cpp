/*
 * Implements Ref's counting, run-wide ids and the weak-tracking hook. Ids come from one
 * process-wide atomic counter starting at 1, and the hook is a single global function pointer that
 * destructors consult only for objects marked tracked.
 */
#include "engine/Ref.h"

#include "engine/AutoreleasePool.h"

#include <cstdio>
#include <cstdlib>

namespace engine {

namespace {
std::atomic<std::uint64_t> nextObjectId{1};
std::atomic<Ref::DestructionHook> destructionHook{nullptr};
}  // namespace

void Ref::setDestructionHook(DestructionHook hook) { destructionHook.store(hook); }

Ref::Ref() : objectId_(nextObjectId.fetch_add(1, std::memory_order_relaxed)) {}

Ref::~Ref() {
    if (tracked_.load(std::memory_order_acquire)) {
        if (DestructionHook hook = destructionHook.load()) hook(this);
    }
}

void Ref::retain() { refCount_.fetch_add(1, std::memory_order_relaxed); }

void Ref::release() {
    // fetch_sub returns the count before the drop, so a value of 1 means this call removed the
    // last reference.
    int before = refCount_.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1) {
        delete this;
    } else if (before <= 0) {
        std::fprintf(stderr, "engine: release of an object whose count is already %d\n", before);
        std::abort();
    }
}

Ref* Ref::autorelease() {
    PoolManager::getInstance().currentPool()->addObject(this);
    return this;
}

}  // namespace engine
