/*
 * Tests the notification center singleton. Observers are keyed by target, object and id. Each post
 * is either queued, delivered one per frame, or next-frame, all delivered together on the next
 * frame. Delivery happens only inside `engine::Director::stepFrame`, so every test posts, steps
 * frames and then compares what the fixture collected. The fixture uses its own address and the
 * address of `other` as two observer targets, and records each delivery in `got`.
 */
#include "engine/Director.h"
#include "framework/NSNotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace {

// A bare reference-counted object, so a post can carry a sender whose lifetime the test controls
// with `release`.
struct Sender : engine::Ref {};

// Records deliveries as "id:text" in order.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus = NSNotificationCenter::getInstance();
        // Let the start-up delay pass and flush anything left by other tests.
        for (int i = 0; i < 3; ++i) frame(0.6f);
    }
    void TearDown() override {
        // Both fixture targets are removed and the pending posts drained, so nothing left by one
        // test reaches the `got` of the next; the 200-frame cap stops an endless loop if something
        // keeps posting.
        bus->removeObservers(this);
        bus->removeObservers(&other);
        for (int i = 0; i < 200 && bus->pendingCount(); ++i) frame();
    }
    void frame(float dt = 0.016f) { engine::Director::getInstance()->stepFrame(dt); }
    // `target` defaults to the fixture itself; passing `&other` registers a second, independent
    // target whose deliveries land in the same `got`, so order across targets can be checked.
    void observe(int id, void* object = nullptr, void* target = nullptr) {
        bus->addObserver(target ? target : this, object,
                         [this](engine::Ref*, uint32_t gotId, NSNotificationData* d) {
                             // Null data is recorded as "-" so that a delivery without a payload
                             // still shows up in `got`.
                             got.push_back(std::to_string(gotId) + ":" + (d ? d->text : std::string("-")));
                         },
                         id);
    }
    NSNotificationCenter* bus = nullptr;
    std::vector<std::string> got;
    int other = 0;
};

TEST_F(BusTest, QueuedPostsOnePerFrameNextFramePostsTogetherInPostingOrder) {
    observe(2001);
    observe(2002);
    // The last argument picks the mode: false queues the post, true sends it next frame.
    bus->postText(nullptr, 2001, "q1", nullptr, false);
    bus->postText(nullptr, 2002, "n1", nullptr, true);
    bus->postText(nullptr, 2001, "q2", nullptr, false);
    bus->postText(nullptr, 2002, "n2", nullptr, true);
    bus->postText(nullptr, 2002, "n3", nullptr, true);
    frame();
    // One queued post, all next-frame posts, sorted by posting order.
    EXPECT_EQ(got, (std::vector<std::string>{"2001:q1", "2002:n1", "2002:n2", "2002:n3"}));
    got.clear();
    frame();
    EXPECT_EQ(got, (std::vector<std::string>{"2001:q2"}));
    got.clear();
    frame();
    EXPECT_TRUE(got.empty());
}

// An observer registered with `&key` hears only posts carrying `&key`, and the one registered with
// null hears only posts carrying null; neither matches the other's.
TEST_F(BusTest, ObjectMatchingIsExactAndNullMatchesOnlyNull) {
    int key = 0;
    observe(2003, &key);
    observe(2004, nullptr);
    bus->postText(nullptr, 2003, "no-object", nullptr, true);
    bus->postText(nullptr, 2003, "with-object", &key, true);
    bus->postText(nullptr, 2004, "other-object", &key, true);
    bus->postText(nullptr, 2004, "null", nullptr, true);
    frame();
    EXPECT_EQ(got, (std::vector<std::string>{"2003:with-object", "2004:null"}));
}

TEST_F(BusTest, SenderThatIsTheObserversTargetDoesNotReceiveItsOwnPost) {
    auto* s = new Sender;
    bus->addObserver(s, nullptr, [this](engine::Ref*, uint32_t, NSNotificationData*) { got.push_back("self"); },
                     2005);
    observe(2005);
    bus->postText(s, 2005, "x", nullptr, true);
    frame();
    // Only the fixture's observer fires, because the observer whose target is `s` is skipped when
    // `s` itself posts.
    EXPECT_EQ(got, (std::vector<std::string>{"2005:x"}));
    bus->removeObservers(s);
    s->release();
}

TEST_F(BusTest, DuplicateRegistrationKeepsOneObserverAndRemovalDropsPendingEntries) {
    observe(2006);
    // A second registration with the same target, object and id is ignored; the first callback
    // stays, which is why "dup" never appears.
    bus->addObserver(this, nullptr, [this](engine::Ref*, uint32_t, NSNotificationData*) { got.push_back("dup"); },
                     2006);
    EXPECT_TRUE(bus->hasObserver(2006, nullptr, this));
    bus->postText(nullptr, 2006, "a", nullptr, false);
    bus->postText(nullptr, 2006, "b", nullptr, false);
    frame();
    // Removing the observer also discards queued "b", which is still waiting, so `pendingCount`
    // drops to zero and the next frame delivers nothing.
    bus->removeObserver(2006, this);
    EXPECT_EQ(bus->pendingCount(), 0u);
    frame();
    EXPECT_EQ(got, (std::vector<std::string>{"2006:a"}));
}

// deliverPendingNow hands one target the posts of one id still waiting (queued and
// next-frame alike) in posting order, at once; other ids and other targets keep theirs.
TEST_F(BusTest, DeliverPendingNowTakesOnlyThatTargetsPostsOfThatId) {
    observe(2017);
    observe(2002);
    observe(2017, nullptr, &other);
    bus->postText(nullptr, 2017, "a", nullptr, false);
    bus->postText(nullptr, 2002, "b", nullptr, true);
    bus->postText(nullptr, 2017, "c", nullptr, true);
    bus->postText(nullptr, 2017, "d", nullptr, false);
    bus->deliverPendingNow(this, 2017);
    // Queued and next-frame posts of 2017 come out together in posting order; 2002 and the other
    // target's posts stay pending.
    EXPECT_EQ(got, (std::vector<std::string>{"2017:a", "2017:c", "2017:d"}));
    got.clear();
    for (int i = 0; i < 5; ++i) frame();
    // What stays: this target's 2002 and the other target's three 2017 posts.
    EXPECT_EQ(got, (std::vector<std::string>{"2017:a", "2002:b", "2017:c", "2017:d"}));
}

// The matching observers are fixed when the post is made, so an observer added later does not
// receive the earlier post.
TEST_F(BusTest, ObserverRegisteredAfterPostDoesNotReceiveIt) {
    bus->postText(nullptr, 2007, "early", nullptr, true);
    observe(2007);
    frame();
    EXPECT_TRUE(got.empty());
}

TEST_F(BusTest, CancelPostsThisFrameLeavesOnlyTheLatestPost) {
    auto* s = new Sender;
    observe(9023);
    for (int i = 0; i < 5; ++i) {
        // Each round cancels this sender's pending 9023 posts before posting again, so after five
        // rounds only "v4" is left.
        bus->cancelPostsThisFrame(s, 9023, nullptr);
        bus->postText(s, 9023, "v" + std::to_string(i), nullptr, true);
    }
    frame();
    EXPECT_EQ(got, (std::vector<std::string>{"9023:v4"}));
    got.clear();
    bus->postText(s, 9023, "old", nullptr, false);
    frame();  // delivered
    bus->postText(s, 9023, "a", nullptr, false);
    bus->postText(s, 9023, "b", nullptr, false);
    // `cancelPosts` drops the queued "a" and "b"; "old" was already delivered on the previous
    // frame, so it stays in `got`.
    bus->cancelPosts(s, 9023, nullptr);
    frame();
    frame();
    EXPECT_EQ(got, (std::vector<std::string>{"9023:old"}));
    s->release();
}

TEST_F(BusTest, CallbackRemovingAnotherObserverStopsItsDeliveryInTheSameTick) {
    bus->addObserver(this, nullptr,
                     [this](engine::Ref*, uint32_t, NSNotificationData*) {
                         got.push_back("first");
                         // Removing `other` from inside a callback takes effect within the same
                         // delivery pass, so its pending entry is skipped.
                         bus->removeObservers(&other);
                     },
                     2009);
    observe(2009, nullptr, &other);
    bus->postText(nullptr, 2009, "x", nullptr, true);
    frame();
    EXPECT_EQ(got, (std::vector<std::string>{"first"}));
}

TEST_F(BusTest, DestroyedSenderIsDeliveredAsNull) {
    // The value starts as a non-null marker, so seeing null proves the callback ran and was handed
    // null, rather than never running.
    engine::Ref* seen = reinterpret_cast<engine::Ref*>(1);
    bus->addObserver(this, nullptr, [&](engine::Ref* sender, uint32_t, NSNotificationData*) { seen = sender; },
                     2010);
    auto* s = new Sender;
    bus->postText(s, 2010, "x", nullptr, false);
    s->release();  // gone before delivery
    frame();
    EXPECT_EQ(seen, nullptr);
}

TEST_F(BusTest, PayloadIsSharedAndReleasedAfterDelivery) {
    std::vector<NSNotificationData*> seen;
    bus->addObserver(this, nullptr, [&](engine::Ref*, uint32_t, NSNotificationData* d) { seen.push_back(d); }, 2011);
    bus->addObserver(&other, nullptr, [&](engine::Ref*, uint32_t, NSNotificationData* d) { seen.push_back(d); },
                     2011);
    auto* data = NSNotificationData::create();
    data->retain();  // keep it to look at the count
    bus->post(nullptr, 2011, data, nullptr, true);
    // The count is 4: one for the creator, one for the test's `retain`, and one for each of the
    // two entries.
    EXPECT_EQ(data->getReferenceCount(), 4);  // creator, test, two entries
    frame();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], data);
    EXPECT_EQ(seen[1], data);
    // After delivery both entries have let go of the data, and one shared object reached both
    // callbacks; the two `release` calls then balance the creator and the test.
    EXPECT_EQ(data->getReferenceCount(), 2);
    data->release();
    data->release();
}

TEST_F(BusTest, PostsFromWorkerThreadsAllArriveOnTheMainThread) {
    std::atomic<int> count{0};
    bool offMain = false;
    bus->addObserver(this, nullptr,
                     [&](engine::Ref*, uint32_t, NSNotificationData*) {
                         if (!engine::Director::getInstance()->isMainThread()) offMain = true;
                         ++count;
                     },
                     2013);
    std::vector<std::thread> workers;
    // Four workers post 250 values each, 1000 next-frame posts in all, so a single frame must
    // deliver every one and do so on the main thread.
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < 250; ++i) bus->postInt(nullptr, 2013, i, nullptr, true);
        });
    for (auto& t : workers) t.join();
    frame();
    EXPECT_EQ(count, 1000);
    EXPECT_FALSE(offMain);
}

TEST(BusStartup, PostsMadeBeforeTheTickStartsAreDeliveredWhenItStarts) {
    // Destroying the instance makes `getInstance` build a fresh center, so the start-up delay
    // applies again.
    NSNotificationCenter::destroyInstance();
    auto* bus = NSNotificationCenter::getInstance();
    int got = 0;
    // Only the address of `target` is used, as an observer key; its value is never read.
    int target;
    bus->addObserver(&target, nullptr, [&](engine::Ref*, uint32_t, NSNotificationData*) { ++got; }, 2014);
    bus->postInt(nullptr, 2014, 1, nullptr, true);
    auto* d = engine::Director::getInstance();
    d->stepFrame(0.1f);  // starts the timer
    d->stepFrame(0.1f);
    EXPECT_EQ(got, 0);   // still inside the 0.5 s start-up delay
    // The timer started at the first step, so 0.1 s had passed at the check above and 0.6 s now,
    // which is past the 0.5 s delay.
    d->stepFrame(0.5f);
    EXPECT_EQ(got, 1);
    bus->removeObservers(&target);
}

}  // namespace
