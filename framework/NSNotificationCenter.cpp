/*
 * Fans each post out into one Entry per matching observer, holding the observer, the sender, its
 * own reference to the payload, the posting frame and a sequence number, and keeps it in
 * queuedPosts_ or framePosts_. Each tick first frees cancelled queued entries, then moves one
 * queued entry and every frame entry into batch_ and runs the callbacks in sequence order outside
 * the lock. batch_ stays visible during delivery so that removal, cancellation and sender
 * forgetting can mark entries mid-tick. Cancelling only clears `valid`, and removal deletes
 * waiting entries at once. One process-wide centre lives in an atomic pointer, created on first
 * use.
 */
#include "framework/NSNotificationCenter.h"

#include "engine/Director.h"
#include "engine/IdleProbes.h"
#include "framework/NSNotificationIds.h"

#include <algorithm>
#include <atomic>

namespace NSUI {

namespace {
// Atomic so the idle probe and the destruction hook can read it without the mutex; gCenterCreation
// only serialises creation and destroyInstance.
std::atomic<NSNotificationCenter*> gCenter{nullptr};
std::mutex gCenterCreation;
const char* const kTickKey = "_NSNotificationCenter";
// Posts waiting for their delivery tick keep the process from being idle.
[[maybe_unused]] const int kIdleProbe = engine::addIdleProbe("notification queue", [] {
    NSNotificationCenter* c = gCenter.load(std::memory_order_acquire);
    return c && c->pendingCount() > 0;
});
}  // namespace

NSNotificationData::~NSNotificationData() { clearObject(); }

NSNotificationData* NSNotificationData::create() {
    auto* d = new NSNotificationData();
    d->init();
    return d;
}

bool NSNotificationData::init() {
    text.clear();
    intValue = 0;
    floatValue = 0.0f;
    intValue2 = 0;
    intValue3 = 0;
    clearObject();
    pointer = nullptr;
    return true;
}

void NSNotificationData::clearObject() {
    if (object) object->release();
    object = nullptr;
}

// Retains the new object before releasing the old one, so setting the object it already holds
// cannot free it in between.
void NSNotificationData::setObject(engine::Ref* o) {
    if (o) o->retain();
    if (object) object->release();
    object = o;
}

// Double-checked creation: the fast path needs no lock, and the second load under the mutex keeps
// two racing callers from making two centres.
NSNotificationCenter* NSNotificationCenter::getInstance() {
    NSNotificationCenter* c = gCenter.load(std::memory_order_acquire);
    if (c) return c;
    std::lock_guard<std::mutex> lock(gCenterCreation);
    c = gCenter.load();
    if (!c) {
        c = new NSNotificationCenter();
        gCenter.store(c, std::memory_order_release);
    }
    return c;
}

void NSNotificationCenter::destroyInstance() {
    std::lock_guard<std::mutex> lock(gCenterCreation);
    // The pointer is cleared before the release, so getInstance afterwards makes a new centre, and
    // the hook and idle probe stop using this one.
    NSNotificationCenter* c = gCenter.exchange(nullptr);
    if (c) c->release();
}

NSNotificationCenter::NSNotificationCenter() {
    engine::Ref::setDestructionHook(&NSNotificationCenter::senderDestroyed);
    engine::Director::getInstance()->getScheduler()->schedule([this](float dt) { tick(dt); }, this, 0.0f,
                                                              engine::Scheduler::kRepeatForever, 0.5f, false, kTickKey);
}

NSNotificationCenter::~NSNotificationCenter() {
    // Unscheduled first, so no tick is called on a centre being torn down.
    engine::Director::getInstance()->getScheduler()->unschedule(kTickKey, this);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto drop = [](Entry* e) {
        if (e->data) e->data->release();
        delete e;
    };
    for (Entry* e : queuedPosts_) drop(e);
    for (Entry* e : framePosts_) drop(e);
    for (Entry* e : batch_) e->valid = false;  // freed by the running tick
    queuedPosts_.clear();
    framePosts_.clear();
    for (NSNotificationObserver* o : observers_) o->release();
    observers_.clear();
}

void NSNotificationCenter::addObserver(void* target, void* object, NSNotificationCallback callback, int32_t id) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A second registration with the same id, object and target is ignored and keeps the first
    // callback; hasObserver only considers observers without a sender filter.
    if (hasObserver(id, object, target)) return;
    auto* o = new NSNotificationObserver();
    o->callback = std::move(callback);
    o->id = id;
    o->object = object;
    o->target = target;
    observers_.push_back(o);
}

bool NSNotificationCenter::hasObserver(int32_t id, void* object, void* target) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return std::any_of(observers_.begin(), observers_.end(), [&](NSNotificationObserver* o) {
        return o->id == id && o->object == object && o->target == target && o->senderFilter == nullptr;
    });
}

void NSNotificationCenter::removeMatching(const std::function<bool(NSNotificationObserver*)>& pred) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<NSNotificationObserver*> removed;
    // stable_partition keeps the survivors in registration order, which is the order later posts
    // fan out to them.
    auto it = std::stable_partition(observers_.begin(), observers_.end(),
                                    [&](NSNotificationObserver* o) { return !pred(o); });
    removed.assign(it, observers_.end());
    observers_.erase(it, observers_.end());
    if (removed.empty()) return;
    auto isRemoved = [&](Entry* e) {
        return std::find(removed.begin(), removed.end(), e->observer) != removed.end();
    };
    for (auto* list : {&queuedPosts_, &framePosts_}) {
        for (auto e = list->begin(); e != list->end();) {
            if (isRemoved(*e)) {
                if ((*e)->data) (*e)->data->release();
                delete *e;
                e = list->erase(e);
            } else {
                ++e;
            }
        }
    }
    // Entries of a running tick are also held in its local list, which frees them, so they are
    // only marked invalid here; the null observer is what the tick checks before calling.
    for (Entry* e : batch_) {
        if (isRemoved(e)) {
            e->valid = false;
            e->observer = nullptr;
        }
    }
    // Observers are released last, once no waiting entry points to them any more.
    for (NSNotificationObserver* o : removed) o->release();
}

void NSNotificationCenter::removeObserver(int32_t id, void* target) {
    removeMatching([&](NSNotificationObserver* o) { return o->id == id && o->target == target; });
}

void NSNotificationCenter::removeObservers(void* target) {
    removeMatching([&](NSNotificationObserver* o) { return o->target == target; });
}

void NSNotificationCenter::post(engine::Ref* sender, int32_t id, NSNotificationData* data, void* object,
                                bool nextFrame) {
    engine::RefPtr<NSNotificationData> guard(data);
    unsigned frame = engine::Director::getInstance()->getTotalFrames();
    std::lock_guard<std::recursive_mutex> lock(lock_);
    bool any = false;
    for (NSNotificationObserver* o : observers_) {
        // A null sender skips every observer whose target is null, so such observers never receive
        // postValue or other sender-less posts.
        if (o->target == sender) continue;
        if (o->id != id) continue;
        if (o->senderFilter && o->senderFilter != sender) continue;
        if (o->object != object) continue;
        if (data) data->retain();
        // The id is cut to 16 bits, and the frame is recorded for cancelPostsThisFrame. Example:
        // three matching observers give three entries with consecutive sequences and three retains
        // on data, each released when its entry is delivered or freed.
        auto* e = new Entry{o, sender, data, static_cast<uint16_t>(id), frame, true, nextSequence_++};
        (nextFrame ? framePosts_ : queuedPosts_).push_back(e);
        any = true;
    }
    if (any && sender) sender->markTracked();
}

void NSNotificationCenter::postInt(engine::Ref* sender, int32_t id, int32_t value, void* object, bool nextFrame) {
    engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
    d->intValue = value;
    post(sender, id, d.get(), object, nextFrame);
}

void NSNotificationCenter::postFloat(engine::Ref* sender, int32_t id, float value, void* object, bool nextFrame) {
    engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
    d->floatValue = value;
    post(sender, id, d.get(), object, nextFrame);
}

void NSNotificationCenter::postText(engine::Ref* sender, int32_t id, const std::string& text, void* object,
                                    bool nextFrame) {
    engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
    d->text = text;
    post(sender, id, d.get(), object, nextFrame);
}

void NSNotificationCenter::postValue(int32_t id, int32_t value, bool nextFrame) {
    engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
    d->intValue3 = value;
    post(nullptr, id, d.get(), nullptr, nextFrame);
}

void NSNotificationCenter::postProgress(engine::Ref* sender, int32_t value, void* object) {
    engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
    d->intValue2 = value;
    post(sender, kNotifySliceLoaded, d.get(), object, true);
}

// The centre is held for the call because a callback may drop the last reference to it. Matching
// entries are taken out under the lock with a copy of their callback, then run unlocked. Cancelled
// entries stay in the lists for the next tick to free.
void NSNotificationCenter::deliverPendingNow(void* target, int32_t id) {
    engine::RefPtr<NSNotificationCenter> self(this);
    struct Taken {
        Entry* entry;
        NSNotificationCallback callback;  // copied: a callback may remove its observer
    };
    std::vector<Taken> taken;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        for (auto* list : {&queuedPosts_, &framePosts_}) {
            for (auto e = list->begin(); e != list->end();) {
                Entry* entry = *e;
                if (entry->valid && entry->observer && entry->observer->target == target &&
                    entry->id == static_cast<uint16_t>(id)) {
                    taken.push_back({entry, entry->observer->callback});
                    e = list->erase(e);
                } else {
                    ++e;
                }
            }
        }
    }
    // Entries come from both lists, so they are sorted again. Example: a queued entry with
    // sequence 5 and a frame entry with sequence 3 give 3 first.
    std::sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) { return a.entry->sequence < b.entry->sequence; });
    for (Taken& t : taken) {
        // Uses the requested id, which equals the entry's id after the 16-bit comparison.
        if (t.callback) t.callback(t.entry->sender, static_cast<uint32_t>(id), t.entry->data);
        if (t.entry->data) t.entry->data->release();
        delete t.entry;
    }
}

template <class Pred>
void NSNotificationCenter::cancelWhere(Pred pred) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (Entry* e : queuedPosts_)
        if (pred(e)) e->valid = false;
    for (Entry* e : framePosts_)
        if (pred(e)) e->valid = false;
    for (Entry* e : batch_)
        if (pred(e)) e->valid = false;
}

void NSNotificationCenter::cancelPosts(engine::Ref* sender, int32_t id, void* object) {
    cancelWhere([&](Entry* e) {
        // Entries whose observer was removed mid-tick have a null observer and never match.
        return e->sender == sender && e->id == static_cast<uint16_t>(id) && e->observer && e->observer->object == object;
    });
}

void NSNotificationCenter::cancelPostsThisFrame(engine::Ref* sender, int32_t id, void* object) {
    unsigned frame = engine::Director::getInstance()->getTotalFrames();
    // Only posts made during the current engine frame are cancelled; earlier ones with the same
    // sender, id and object still arrive.
    cancelWhere([&](Entry* e) {
        return e->frame == frame && e->sender == sender && e->id == static_cast<uint16_t>(id) && e->observer &&
               e->observer->object == object;
    });
}

void NSNotificationCenter::cancelPostsForTarget(void* target) {
    cancelWhere([&](Entry* e) { return e->observer && e->observer->target == target; });
}

size_t NSNotificationCenter::pendingCount() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Cancelled entries wait only for the next tick to free them: they are no work.
    size_t n = 0;
    for (const auto* list : {&queuedPosts_, &framePosts_})
        for (const Entry* e : *list)
            if (e->valid) ++n;
    return n;
}

void NSNotificationCenter::senderDestroyed(engine::Ref* sender) {
    // The centre is itself a Ref, so its own destruction also reaches this hook; that case is
    // skipped rather than taking the lock of a dying centre.
    if (NSNotificationCenter* c = gCenter.load(std::memory_order_acquire); c && c != sender) c->forgetSender(sender);
}

void NSNotificationCenter::forgetSender(engine::Ref* sender) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Senders are cleared in batch_ as well, because the tick reads e->sender under the lock just
    // before each call.
    for (auto* list : {&queuedPosts_, &framePosts_})
        for (Entry* e : *list)
            if (e->sender == sender) e->sender = nullptr;
    for (Entry* e : batch_)
        if (e->sender == sender) e->sender = nullptr;
}

void NSNotificationCenter::tick(float) {
    engine::RefPtr<NSNotificationCenter> self(this);  // a callback may destroy the centre
    std::vector<Entry*> batch;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        batch_.clear();
        // Cancelled queued entries are freed first, so the single queued delivery of this tick
        // goes to a live post. Example: queued A (cancelled), B, C gives A freed, B delivered, C
        // waiting.
        for (auto e = queuedPosts_.begin(); e != queuedPosts_.end();) {
            if (!(*e)->valid) {
                if ((*e)->data) (*e)->data->release();
                delete *e;
                e = queuedPosts_.erase(e);
            } else {
                ++e;
            }
        }
        if (!queuedPosts_.empty()) {
            batch_.push_back(queuedPosts_.front());
            queuedPosts_.pop_front();
        }
        for (Entry* e : framePosts_) batch_.push_back(e);
        framePosts_.clear();
        std::sort(batch_.begin(), batch_.end(), [](Entry* a, Entry* b) { return a->sequence < b->sequence; });
        // The loop walks a local copy, while batch_ stays in place for removals, cancels and
        // forgetSender to mark.
        batch = batch_;
    }
    for (Entry* e : batch) {
        NSNotificationCallback callback;
        engine::Ref* sender;
        uint32_t id;
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            // Checked per entry because an earlier callback of this batch may have removed this
            // observer or cancelled the post. Clearing `valid` before the call keeps
            // deliverPendingNow and later cancels from touching an entry that is already being
            // delivered.
            if (!e->observer || !e->valid) continue;
            e->valid = false;
            // The callback is copied, so a callback that removes its own observer does not destroy
            // the function it is running.
            callback = e->observer->callback;
            sender = e->sender;
            id = static_cast<uint32_t>(e->observer->id);
        }
        if (callback) callback(sender, id, e->data);
    }
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Every batch entry is freed here, delivered or skipped, and its payload reference released.
    for (Entry* e : batch) {
        if (e->data) e->data->release();
        delete e;
    }
    batch_.clear();
}

}  // namespace NSUI
