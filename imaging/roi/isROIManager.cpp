/*
 * Keeps one lazily created list of retained measurements. add retains, remove and clear release,
 * and destroyInstance clears the list before releasing the manager itself.
 */
#include "imaging/roi/isROIManager.h"

#include <algorithm>

namespace isImageSDK {

namespace {
isROIManager* gInstance = nullptr;
}

isROIManager* isROIManager::getInstance() {
    if (!gInstance) {
        gInstance = new isROIManager();
        // The result of init is not checked.
        gInstance->init();
    }
    return gInstance;
}

void isROIManager::destroyInstance() {
    if (!gInstance) return;
    gInstance->clear();
    gInstance->release();
    gInstance = nullptr;
}

isROIManager::~isROIManager() { clear(); }

void isROIManager::clear() {
    std::vector<ROIData*> old;
    // list_ is already empty while the old entries are released.
    old.swap(list_);
    for (ROIData* d : old) d->release();
}

void isROIManager::add(ROIData* data) {
    // Duplicates are refused, so each listed object holds exactly one retain from the list.
    if (!data || std::find(list_.begin(), list_.end(), data) != list_.end()) return;
    data->retain();
    list_.push_back(data);
}

void isROIManager::remove(ROIData* data) {
    auto it = std::find(list_.begin(), list_.end(), data);
    if (it == list_.end()) return;
    list_.erase(it);
    data->release();
}

std::vector<ROIData*> isROIManager::find(int32_t key) const {
    std::vector<ROIData*> out;
    for (ROIData* d : list_)
        if (d->viewKey == key) out.push_back(d);
    // The returned pointers are not retained here.
    return out;
}

}  // namespace isImageSDK
