/*
 * Checks the engine's reference counting: concurrent retain and release on one object, autorelease
 * pools that drain at scope end, at frame end and when a worker thread is removed, and RefPtr's
 * retain and release. Counted bumps a shared atomic when it is deleted, so each test reads how
 * many objects have gone.
 */
#include "engine/AutoreleasePool.h"
#include "engine/Director.h"
#include "engine/Ref.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {
// Records its own deletion in the shared counter, so a test sees whether and how often an object
// was freed.
struct Counted : engine::Ref {
    explicit Counted(std::atomic<int>* d) : destroyed(d) {}
    ~Counted() override { ++*destroyed; }
    std::atomic<int>* destroyed;
};
}  // namespace

TEST(Ref, CountsAcrossThreadsAndDeletesOnce) {
    std::atomic<int> destroyed{0};
    auto* obj = new Counted(&destroyed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([obj] {
            for (int i = 0; i < 10000; ++i) {
                obj->retain();
                obj->release();
            }
        });
    for (auto& t : threads) t.join();
    // Every retain was paired with a release, so only the count from new remains.
    EXPECT_EQ(obj->getReferenceCount(), 1);
    obj->release();
    EXPECT_EQ(destroyed, 1);
}

TEST(Ref, AutoreleaseDrainsAtFrameEndAndInInnerPools) {
    std::atomic<int> destroyed{0};
    auto* frameObj = new Counted(&destroyed);
    frameObj->autorelease();
    {
        engine::AutoreleasePool inner;
        (new Counted(&destroyed))->autorelease();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);  // the inner pool drained at scope end
    // Stepping a frame drains the frame's pool, deleting frameObj.
    engine::Director::getInstance()->stepFrame(0.0f);
    EXPECT_EQ(destroyed, 2);
}

TEST(Ref, WorkerThreadPoolsAreDrainedByRemoveThread) {
    std::atomic<int> destroyed{0};
    std::thread worker([&] {
        auto& pm = engine::PoolManager::getInstance();
        // Registers a pool for this thread that catches the autorelease below; removeThread drains
        // it before the thread ends.
        pm.addThread(std::this_thread::get_id());
        EXPECT_TRUE(pm.isRegistered(std::this_thread::get_id()));
        (new Counted(&destroyed))->autorelease();
        pm.removeThread(std::this_thread::get_id());
        EXPECT_EQ(destroyed, 1);
    });
    worker.join();
    EXPECT_EQ(destroyed, 1);
}

TEST(Ref, RefPtrRetainsAndReleases) {
    std::atomic<int> destroyed{0};
    auto* obj = new Counted(&destroyed);
    {
        // Taking the raw pointer retains it and the copy retains again; both release at scope end.
        engine::RefPtr<Counted> p(obj);
        EXPECT_EQ(obj->getReferenceCount(), 2);
        engine::RefPtr<Counted> q = p;
        EXPECT_EQ(obj->getReferenceCount(), 3);
    }
    EXPECT_EQ(obj->getReferenceCount(), 1);
    obj->release();
    EXPECT_EQ(destroyed, 1);
}
