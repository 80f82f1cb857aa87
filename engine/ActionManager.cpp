/*
 * Keeps a flat list of action–target entries and a per-target pause map. update() steps every
 * live, unpaused entry and then sweeps out the ones marked removed. The remove calls and finishing
 * actions only mark an entry and stop its action, so the list stays intact while update() walks
 * it. The sweep then releases the reference that addAction took.
 */
#include "engine/ActionManager.h"

#include "engine/Action.h"

#include <algorithm>

namespace engine {

void ActionManager::addAction(Action* action, Node* target, bool paused) {
    if (!action || !target) return;
    // Balanced by the release in update()'s sweep once the entry has been marked removed.
    action->retain();
    entries_.push_back(Entry{action, target});
    // A false flag does not clear a pause that is already set for the target.
    if (paused) paused_[target] = true;
    action->startWithTarget(target);
}

void ActionManager::removeAction(Action* action) {
    for (auto& e : entries_)
        if (e.action == action && !e.removed) {
            e.removed = true;
            e.action->stop();
        }
}

void ActionManager::removeActionByTag(int tag, Node* target) {
    for (auto& e : entries_)
        if (e.target == target && !e.removed && e.action->getTag() == tag) {
            e.removed = true;
            e.action->stop();
            // Only the first live entry with this tag is removed.
            return;
        }
}

void ActionManager::removeAllActionsFromTarget(Node* target) {
    for (auto& e : entries_)
        if (e.target == target && !e.removed) {
            e.removed = true;
            e.action->stop();
        }
    paused_.erase(target);
    // A negative time skips stepping and only sweeps. When this runs from inside update(), the
    // sweep is left to the end of that update.
    if (!updating_) update(-1.0f);  // sweep now so nothing outlives its node
}

size_t ActionManager::getNumberOfRunningActionsInTarget(Node* target) const {
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                             [&](const Entry& e) { return e.target == target && !e.removed; }));
}

void ActionManager::pauseTarget(Node* target) {
    // A target with no entries, live or removed, is not recorded as paused.
    if (std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.target == target; }))
        paused_[target] = true;
}

void ActionManager::resumeTarget(Node* target) { paused_.erase(target); }

void ActionManager::update(float dt) {
    if (dt >= 0) {
        updating_ = true;
        for (size_t i = 0; i < entries_.size(); ++i) {  // entries_ may grow while stepping
            if (entries_[i].removed) continue;
            if (auto it = paused_.find(entries_[i].target); it != paused_.end() && it->second) continue;
            // The pointer is copied because a step that adds actions can reallocate entries_, so
            // the entry is read again by index after the step.
            Action* a = entries_[i].action;
            a->step(dt);
            // Checked again because the step itself may have removed this action.
            if (!entries_[i].removed && a->isDone()) {
                entries_[i].removed = true;
                a->stop();
            }
        }
        updating_ = false;
    }
    // Releases wait until the erase has finished, so entries_ is not being rearranged while any
    // action is released.
    std::vector<Action*> dead;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) {
                                      if (e.removed) dead.push_back(e.action);
                                      return e.removed;
                                  }),
                   entries_.end());
    for (Action* a : dead) a->release();
}

}  // namespace engine
