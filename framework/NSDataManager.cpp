/*
 * Holds one lazily created manager, the list of services it retains, and a repeating scheduler
 * entry whose lambda captures the manager, so stop(), which the destructor and destroyInstance
 * both run, removes that entry before the instance goes. The tick only forwards to the services.
 */
#include "framework/NSDataManager.h"

#include "engine/Director.h"
#include "framework/NSDatas.h"

namespace NSUI {

namespace {
// The scheduler key, used to add and remove the tick for this target.
constexpr const char* kTickKey = "_nsDataManager";
NSDataManager* gManager = nullptr;
}  // namespace

NSDataManager* NSDataManager::getInstance() {
    if (!gManager) gManager = new NSDataManager;
    return gManager;
}

void NSDataManager::destroyInstance() {
    if (!gManager) return;
    gManager->stop();
    gManager->release();
    gManager = nullptr;
}

NSDataManager::~NSDataManager() {
    stop();
}

void NSDataManager::setScheduled(bool scheduled) {
    // An unchanged flag returns at once, so a second setScheduled(true) never adds a second tick.
    if (scheduled == scheduled_) return;
    scheduled_ = scheduled;
    engine::Scheduler* s = engine::Director::getInstance()->getScheduler();
    if (scheduled) {
        s->schedule([this](float dt) { tick(dt); }, this, 1.0f, engine::Scheduler::kRepeatForever, 0.5f, false, kTickKey);
    } else {
        s->unschedule(kTickKey, this);
    }
}

void NSDataManager::addData(NSDatas* data) {
    if (!data) return;
    data->retain();
    datas_.push_back(data);
}

void NSDataManager::stop() {
    std::vector<NSDatas*> old;
    // The list is emptied before any service's stop runs, so a stop that calls back into the
    // manager sees no services, and a second stop() has nothing to release.
    old.swap(datas_);
    for (auto* d : old) d->stop();
    for (auto* d : old) d->release();
    setScheduled(false);
}

void NSDataManager::tick(float dt) {
    // A service may register another or stop the manager from its update: work on a
    // snapshot, each entry kept alive for its call.
    std::vector<NSDatas*> snapshot = datas_;
    for (auto* d : snapshot) d->retain();
    for (auto* d : snapshot) d->update(dt);
    for (auto* d : snapshot) d->release();
}

}  // namespace NSUI
