/*
 * Keeps a process-wide list of named busy-check functions behind one mutex. addIdleProbe appends
 * an entry with a fresh id, and removeIdleProbe drops every entry with that id. busyIdleSources
 * copies the list of shared pointers under the lock, then calls each probe after releasing it.
 */
#include "engine/IdleProbes.h"

#include "engine/Director.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace engine {

namespace {

struct Probe {
    int id;
    std::string name;
    std::function<bool()> busy;
};

std::mutex gMutex;
int gNextId = 1;
std::vector<std::shared_ptr<Probe>>& probes() {
    static std::vector<std::shared_ptr<Probe>> list;
    return list;
}

// Functions queued for the main thread are work in flight too (worker completions).
[[maybe_unused]] const int gSchedulerProbe = addIdleProbe("main-thread queue", [] {
    return Director::getInstance()->getScheduler()->pendingMainThreadFunctions() > 0;
});

}  // namespace

int addIdleProbe(const std::string& name, std::function<bool()> busy) {
    std::lock_guard<std::mutex> lock(gMutex);
    int id = gNextId++;
    probes().push_back(std::make_shared<Probe>(Probe{id, name, std::move(busy)}));
    return id;
}

void removeIdleProbe(int id) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto& list = probes();
    list.erase(std::remove_if(list.begin(), list.end(), [id](const auto& p) { return p->id == id; }), list.end());
}

std::vector<std::string> busyIdleSources() {
    std::vector<std::shared_ptr<Probe>> copy;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // Copying the shared pointers keeps each Probe alive while it runs, even if another thread
        // removes it meanwhile.
        copy = probes();
    }
    std::vector<std::string> busy;
    for (const auto& p : copy) {
        if (!p->busy || !p->busy()) continue;
        if (std::find(busy.begin(), busy.end(), p->name) == busy.end()) busy.push_back(p->name);
    }
    return busy;
}

}  // namespace engine
