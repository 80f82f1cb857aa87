// The notification bus.
//
// Components post small notifications identified by an integer; the centre fans each post
// out to the observers registered for that identifier at posting time and delivers the
// copies later, on the main thread, from its per-frame tick ("_NSNotificationCenter").
// Posting is allowed from any thread.
//
// Delivery modes:
//   nextFrame = false (queued): one queued post is delivered per frame, in posting order;
//   nextFrame = true: every such post is delivered at the next tick, together.
// Within a tick, deliveries follow posting order.
//
// Matching: an observer receives a post when its target is not the sender, its id equals
// the posted id, its sender filter (if any) equals the sender, and its object equals the
// posted object exactly (null matches only null).
//
// Senders are not retained. A sender destroyed while its posts wait is forgotten: those
// posts are delivered with a null sender, never with a dangling one.
//
// Ids are named in framework/NSNotificationIds.h, with each one's payload and mode.
//
// Observer lifetime (the rule every observer follows):
//  - The centre does not own or retain observer targets, and the callback usually holds a
//    raw `this`. An observer must therefore be removed - removeObservers(target), or
//    removeObserver(id, target) for one id - before its target is freed: in the teardown
//    (cleanup, shutdown or destructor) of whatever registered it, on the main thread.
//  - Removal purges the posts still waiting for that target: they are dropped undelivered
//    and release their payload (a payload nobody else holds is freed, and an
//    OwningNotificationData frees what its `pointer` holds). An owner that must not lose
//    them takes them first with deliverPendingNow(target, id).
//    A removal made by a callback during a tick also stops the deliveries of that tick
//    not yet made to the removed observers.
//  - Callbacks run on the main thread, from tick() or deliverPendingNow(), outside the
//    centre's lock: a callback may post, add or remove observers (its own included) and
//    even drop the last reference to the centre.
//  - A worker thread may post (post, postInt, postFloat, postText, postValue,
//    postProgress) and nothing else: the payload it builds must not be touched after the
//    post, and whatever it names by pointer must stay valid until delivered or be owned
//    by the payload. Adding, removing, cancelling and delivering belong to the main thread,
//    and so does the first getInstance() (it schedules the tick), made at start-up.
//  - The match object of a post is only compared, at posting time, never dereferenced;
//    the payload's `object` is retained by the payload until the last delivery.
#pragma once

#include "framework/NSObject.h"

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace NSUI {

// The payload of a notification, shared by every receiver of one post.
class NSNotificationData : public NSObject {
public:
    NSNotificationData() = default;
    ~NSNotificationData() override;
    static NSNotificationData* create();  // count 1, every field at its starting value

    virtual bool init();        // resets every field
    virtual void clearObject();  // releases `object`
    void setObject(engine::Ref* o);
    void setPointer(void* p) { pointer = p; }

    std::string text;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    int32_t intValue2 = 0;
    int32_t intValue3 = 0;
    engine::Ref* object = nullptr;  // retained
    void* pointer = nullptr;        // not owned
};

using NSNotificationCallback = std::function<void(engine::Ref* sender, uint32_t id, NSNotificationData* data)>;

class NSNotificationObserver : public NSObject {
public:
    NSNotificationCallback callback;
    int32_t id = 0;
    engine::Ref* senderFilter = nullptr;
    void* object = nullptr;
    void* target = nullptr;
};

class NSNotificationCenter : public NSObject {
public:
    static NSNotificationCenter* getInstance();
    // Releases the process-wide centre (at shutdown).
    static void destroyInstance();

    void addObserver(void* target, void* object, NSNotificationCallback callback, int32_t id);
    bool hasObserver(int32_t id, void* object, void* target);
    void removeObserver(int32_t id, void* target);
    void removeObservers(void* target);

    void post(engine::Ref* sender, int32_t id, NSNotificationData* data, void* object, bool nextFrame);
    void postInt(engine::Ref* sender, int32_t id, int32_t value, void* object, bool nextFrame);
    void postFloat(engine::Ref* sender, int32_t id, float value, void* object, bool nextFrame);
    void postText(engine::Ref* sender, int32_t id, const std::string& text, void* object, bool nextFrame);
    void postValue(int32_t id, int32_t value, bool nextFrame);
    // kNotifySliceLoaded, next frame, with `intValue2` = value.
    void postProgress(engine::Ref* sender, int32_t value, void* object);

    // Delivers now, on the calling thread (the main thread), every post with this id still
    // waiting for the observers of `target`, in posting order: an owner that is about to
    // stop observing takes what was already sent to it (a database closing files the
    // stored-file posts of the last frames instead of letting them be freed).
    void deliverPendingNow(void* target, int32_t id);

    void cancelPosts(engine::Ref* sender, int32_t id, void* object);
    void cancelPostsThisFrame(engine::Ref* sender, int32_t id, void* object);
    void cancelPostsForTarget(void* target);

    // Deliveries still to be made (both lists; cancelled posts do not count), for tests,
    // diagnostics and the idle probe.
    size_t pendingCount();

    // The delivery tick; scheduled every frame. Public so tests can drive it directly.
    void tick(float dt);

private:
    NSNotificationCenter();
    ~NSNotificationCenter() override;

    struct Entry {
        NSNotificationObserver* observer;
        engine::Ref* sender;
        NSNotificationData* data;
        uint16_t id;
        unsigned frame;
        bool valid;
        int32_t sequence;
    };

    static void senderDestroyed(engine::Ref* sender);
    void forgetSender(engine::Ref* sender);
    template <class Pred>
    void cancelWhere(Pred pred);
    void removeMatching(const std::function<bool(NSNotificationObserver*)>& pred);

    std::recursive_mutex lock_;
    std::vector<NSNotificationObserver*> observers_;
    std::list<Entry*> queuedPosts_;
    std::list<Entry*> framePosts_;
    std::vector<Entry*> batch_;
    int32_t nextSequence_ = 0;
};

}  // namespace NSUI
