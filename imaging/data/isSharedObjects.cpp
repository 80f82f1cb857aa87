/*
 * Implements the registry singleton. The instance is created lazily under a global mutex. The
 * object list is guarded by a recursive mutex, and add takes one reference per distinct object.
 * remove, removeByName and releaseAll first unlink entries under the lock and then release them
 * after unlocking. destroyInstance detaches the global pointer before tearing down, so later
 * getInstance calls build a fresh registry.
 */
#include "imaging/data/isSharedObjects.h"

#include <algorithm>

namespace isImageSDK {

namespace {
std::mutex gInstanceMutex;
isSharedObjects* gInstance = nullptr;
}  // namespace

isSharedObjects* isSharedObjects::getInstance() {
    std::lock_guard<std::mutex> guard(gInstanceMutex);
    if (!gInstance) {
        gInstance = new isSharedObjects();
        // The result of init is not checked.
        gInstance->init();
    }
    return gInstance;
}

void isSharedObjects::destroyInstance() {
    isSharedObjects* instance;
    {
        std::lock_guard<std::mutex> guard(gInstanceMutex);
        // The pointer is cleared under the lock, so a concurrent getInstance creates a new
        // registry instead of returning the one being torn down.
        instance = gInstance;
        gInstance = nullptr;
    }
    if (instance) {
        instance->releaseAll();
        instance->release();
    }
}

// After destroyInstance the list is already empty, so this second releaseAll releases nothing
// twice.
isSharedObjects::~isSharedObjects() { releaseAll(); }

void isSharedObjects::releaseAll() {
    std::vector<isObject*> old;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        old.swap(objects);
    }
    // Released outside the lock: a destructor may stop a loader and wait for it.
    for (isObject* o : old) o->release();
}

void isSharedObjects::add(isObject* object) {
    if (!object) return;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // A duplicate add is ignored, which keeps the registry at one reference per object.
    if (std::find(objects.begin(), objects.end(), object) != objects.end()) return;
    object->retain();
    objects.push_back(object);
}

void isSharedObjects::remove(isObject* object) {
    isObject* found = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        auto it = std::find(objects.begin(), objects.end(), object);
        if (it == objects.end()) return;
        found = *it;
        objects.erase(it);
    }
    // The release happens outside the lock for the same reason as in releaseAll.
    found->release();
}

void isSharedObjects::removeByName(const std::string& name) {
    isObject* found = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        auto it = std::find_if(objects.begin(), objects.end(), [&](isObject* o) { return o->name == name; });
        if (it == objects.end()) return;
        found = *it;
        objects.erase(it);
    }
    found->release();
}

isObject* isSharedObjects::findByName(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    auto it = std::find_if(objects.begin(), objects.end(), [&](isObject* o) { return o->name == name; });
    return it == objects.end() ? nullptr : *it;
}

isObject* isSharedObjects::retainByName(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    auto it = std::find_if(objects.begin(), objects.end(), [&](isObject* o) { return o->name == name; });
    if (it == objects.end()) return nullptr;
    (*it)->retain();
    return *it;
}

std::size_t isSharedObjects::count() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return objects.size();
}

}  // namespace isImageSDK
