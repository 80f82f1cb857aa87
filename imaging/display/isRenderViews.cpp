/*
 * Keeps one process-wide map from view name to renderer behind a single mutex, shared by
 * registrations and lookups.
 */
#include "imaging/display/isRenderViews.h"

#include <map>
#include <mutex>

namespace isImageSDK {

namespace {
// Both are function-local statics built on first use, so registrations run from static
// initialisers in other files find them ready.
std::mutex& registryLock() {
    static std::mutex m;
    return m;
}
std::map<std::string, isRenderViewFunction>& registry() {
    static std::map<std::string, isRenderViewFunction> r;
    return r;
}
}  // namespace

bool registerRenderView(const std::string& view, isRenderViewFunction fn) {
    std::lock_guard<std::mutex> g(registryLock());
    registry()[view] = fn;
    return true;
}

isRenderViewFunction findRenderView(const std::string& view) {
    std::lock_guard<std::mutex> g(registryLock());
    auto it = registry().find(view);
    return it == registry().end() ? nullptr : it->second;
}

std::vector<std::string> registeredRenderViews() {
    std::lock_guard<std::mutex> g(registryLock());
    std::vector<std::string> names;
    // std::map keeps its keys ordered, so the names come out sorted.
    for (auto& [name, fn] : registry()) names.push_back(name);
    return names;
}

}  // namespace isImageSDK
