// ActionManager: steps the running actions of every node, once per frame.
//
// The director owns one and updates it from its scheduler before any other every-frame
// callback. Actions of a node that is not running are paused. An action that finishes is
// stopped and released; actions may be added or removed from inside another action's step.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

namespace engine {

class Action;
class Node;

class ActionManager {
public:
    void addAction(Action* action, Node* target, bool paused);
    void removeAction(Action* action);
    void removeActionByTag(int tag, Node* target);
    void removeAllActionsFromTarget(Node* target);
    size_t getNumberOfRunningActionsInTarget(Node* target) const;
    void pauseTarget(Node* target);
    void resumeTarget(Node* target);
    void update(float dt);

private:
    struct Entry {
        Action* action;
        Node* target;
        bool removed = false;
    };
    std::vector<Entry> entries_;
    std::map<Node*, bool> paused_;
    bool updating_ = false;
};

}  // namespace engine
