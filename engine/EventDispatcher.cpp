/*
 * Delivers window input to registered listeners in a computed order. Every dispatch first builds
 * an ordered, retained snapshot of the enabled listeners of one type through sortedListeners:
 * negative fixed priorities first, then scene-graph listeners on top-drawn nodes first, then the
 * remaining fixed priorities. The snapshot is walked while checking registered_, so listeners
 * removed inside a callback stay silent, and each entry is released afterwards. Touches live in
 * touches_ from Began until Ended or Cancelled, and each one-by-one listener keeps the set of
 * touches it claimed. A single attached text delegate receives typed text, Backspace and Ctrl+V
 * pastes.
 */
#include "engine/EventDispatcher.h"

#include "engine/Director.h"
#include "engine/GLView.h"
#include "engine/Node.h"
#include "engine/Scene.h"

#include <algorithm>
#include <unordered_map>

namespace engine {

namespace {
// Shared by the create() functions: the caller gets an autoreleased listener, which the dispatcher
// retains only once it is registered.
template <class T>
T* makeListener() {
    auto* l = new T();
    l->autorelease();
    return l;
}

// Rank of every node in drawing order: children below zero, the node, the rest.
void rankNodes(Node* n, std::unordered_map<Node*, std::pair<float, std::uint64_t>>& ranks, std::uint64_t& counter) {
    // Children are sorted first so that the ones with local z below zero come first. For a node A
    // with children B (z -1) and C (z 1), the counter ranks B 0, A 1 and C 2, which is drawing
    // order, so a higher counter means drawn later.
    n->sortAllChildren();
    const auto& kids = n->getChildren();
    size_t i = 0;
    for (; i < kids.size() && kids[i]->getLocalZOrder() < 0; ++i) rankNodes(kids[i], ranks, counter);
    ranks[n] = {n->getGlobalZOrder(), counter++};
    for (; i < kids.size(); ++i) rankNodes(kids[i], ranks, counter);
}
}  // namespace

// Start, previous and current location all become the same point, so the first getDelta is zero.
void Touch::setTouchInfo(int id, Vec2 location) {
    id_ = id;
    location_ = previous_ = start_ = location;
}

EventListenerTouchOneByOne* EventListenerTouchOneByOne::create() { return makeListener<EventListenerTouchOneByOne>(); }
EventListenerTouchAllAtOnce* EventListenerTouchAllAtOnce::create() {
    return makeListener<EventListenerTouchAllAtOnce>();
}
EventListenerMouse* EventListenerMouse::create() { return makeListener<EventListenerMouse>(); }
EventListenerKeyboard* EventListenerKeyboard::create() { return makeListener<EventListenerKeyboard>(); }

// order_ only grows, so it breaks ties between equal priorities and between listeners on one node
// by registration age.
void EventDispatcher::add(EventListener* l) {
    l->retain();
    l->registered_ = true;
    l->order_ = nextOrder_++;
    listeners_.push_back(l);
}

void EventDispatcher::addEventListenerWithSceneGraphPriority(EventListener* l, Node* node) {
    // A listener that is already registered is ignored rather than added a second time;
    // scene-graph listeners sit at fixed priority 0, but their node_ decides their group in
    // sortedListeners.
    if (!l || !node || l->registered_) return;
    l->node_ = node;
    l->fixedPriority_ = 0;
    add(l);
}

void EventDispatcher::addEventListenerWithFixedPriority(EventListener* l, int priority) {
    if (!l || l->registered_) return;
    l->node_ = nullptr;
    l->fixedPriority_ = priority;
    add(l);
}

// Only a registered listener is released, so calling this twice or with an unknown listener does
// nothing.
void EventDispatcher::removeEventListener(EventListener* l) {
    auto it = std::find(listeners_.begin(), listeners_.end(), l);
    if (it == listeners_.end()) return;
    listeners_.erase(it);
    l->registered_ = false;
    l->release();
}

void EventDispatcher::removeEventListenersForTarget(Node* node) {
    // Matches are collected and released only after the erase, so no pointer that has been
    // released remains in listeners_.
    std::vector<EventListener*> gone;
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                    [&](EventListener* l) {
                                        if (l->node_ != node) return false;
                                        gone.push_back(l);
                                        return true;
                                    }),
                     listeners_.end());
    for (auto* l : gone) {
        l->registered_ = false;
        l->node_ = nullptr;
        l->release();
    }
}

void EventDispatcher::removeAllEventListeners() {
    // listeners_ is emptied before any release runs.
    auto all = std::move(listeners_);
    listeners_.clear();
    for (auto* l : all) {
        l->registered_ = false;
        l->release();
    }
}

// Listeners on nodes that are not running are left out, so a hidden screen hears nothing. A node
// outside the running scene gets rank -1e30 and goes after every ranked node. Within the
// scene-graph group the sort puts higher global z first, then the higher drawing-order counter,
// then the newer listener.
std::vector<EventListener*> EventDispatcher::sortedListeners(EventListener::Type type) {
    std::vector<EventListener*> before, graph, after;
    for (auto* l : listeners_) {
        if (l->getType() != type || !l->isEnabled()) continue;
        if (l->node_) {
            if (l->node_->isRunning()) graph.push_back(l);
        } else if (l->fixedPriority_ < 0) {
            before.push_back(l);
        } else {
            after.push_back(l);
        }
    }
    auto byPriority = [](EventListener* a, EventListener* b) {
        return a->fixedPriority_ != b->fixedPriority_ ? a->fixedPriority_ < b->fixedPriority_ : a->order_ < b->order_;
    };
    std::sort(before.begin(), before.end(), byPriority);
    std::sort(after.begin(), after.end(), byPriority);
    if (!graph.empty()) {
        std::unordered_map<Node*, std::pair<float, std::uint64_t>> ranks;
        std::uint64_t counter = 0;
        if (Scene* s = Director::getInstance()->getRunningScene()) rankNodes(s, ranks, counter);
        auto rank = [&](EventListener* l) {
            auto it = ranks.find(l->node_);
            return it == ranks.end() ? std::pair<float, std::uint64_t>{-1e30f, 0} : it->second;
        };
        std::stable_sort(graph.begin(), graph.end(), [&](EventListener* a, EventListener* b) {
            auto ra = rank(a), rb = rank(b);
            if (ra.first != rb.first) return ra.first > rb.first;
            if (ra.second != rb.second) return ra.second > rb.second;
            return a->order_ > b->order_;  // several listeners on one node: the newest first
        });
    }
    std::vector<EventListener*> out = std::move(before);
    out.insert(out.end(), graph.begin(), graph.end());
    out.insert(out.end(), after.begin(), after.end());
    for (auto* l : out) l->retain();  // kept alive through the dispatch; released by the caller
    return out;
}

void EventDispatcher::dispatchTouch(EventTouch::Code code, Touch* touch) {
    // Every touch asks for a redraw, whether or not a listener reacts.
    Director::getInstance()->setNeedsRedraw();
    EventTouch event;
    event.code = code;
    bool swallowed = false;
    auto oneByOne = sortedListeners(EventListener::Type::TouchOneByOne);
    for (auto* base : oneByOne) {
        auto* l = static_cast<EventListenerTouchOneByOne*>(base);
        // After a swallow or stop, the remaining listeners are still walked but are not called.
        if (swallowed || !l->registered_) continue;
        event.setCurrentTarget(l->node_);
        // On Began a listener claims the touch only if onTouchBegan returns true, and it swallows
        // only when it has claimed. Later codes reach only the claimants, and a claimant with
        // swallow set swallows every later phase too.
        if (code == EventTouch::Code::Began) {
            if (l->onTouchBegan && l->onTouchBegan(touch, &event)) {
                l->claimed_.insert(touch);
                if (l->swallow_) swallowed = true;
            }
        } else if (l->claimed_.count(touch)) {
            if (code == EventTouch::Code::Moved) {
                if (l->onTouchMoved) l->onTouchMoved(touch, &event);
            } else {
                // The claim is dropped before the callback, so a touch that has ended or been
                // cancelled is not seen as claimed even if the callback dispatches again.
                l->claimed_.erase(touch);
                auto& fn = code == EventTouch::Code::Ended ? l->onTouchEnded : l->onTouchCancelled;
                if (fn) fn(touch, &event);
            }
            if (l->swallow_) swallowed = true;
        }
        if (event.isStopped()) swallowed = true;
    }
    for (auto* l : oneByOne) l->release();
    // A swallow or a stopPropagation in the one-by-one stage keeps the touch from every
    // all-at-once listener.
    if (swallowed) return;
    auto all = sortedListeners(EventListener::Type::TouchAllAtOnce);
    // All-at-once listeners get a one-element vector holding just this touch, not every active
    // touch.
    std::vector<Touch*> touches{touch};
    event.touches = touches;
    for (auto* base : all) {
        auto* l = static_cast<EventListenerTouchAllAtOnce*>(base);
        if (event.isStopped() || !l->registered_) continue;
        event.setCurrentTarget(l->node_);
        auto& fn = code == EventTouch::Code::Began   ? l->onTouchesBegan
                   : code == EventTouch::Code::Moved ? l->onTouchesMoved
                   : code == EventTouch::Code::Ended ? l->onTouchesEnded
                                                     : l->onTouchesCancelled;
        if (fn) fn(touches, &event);
    }
    for (auto* l : all) l->release();
}

void EventDispatcher::handleTouchBegan(int id, Vec2 p) {
    // A second Began for an id that is still down cancels the old touch first, so its claimants
    // get Cancelled before the new touch starts.
    if (touches_.count(id)) handleTouchCancelled(id);
    auto* t = new Touch();
    t->setTouchInfo(id, p);
    touches_[id] = t;
    dispatchTouch(EventTouch::Code::Began, t);
}

void EventDispatcher::handleTouchMoved(int id, Vec2 p) {
    auto it = touches_.find(id);
    if (it == touches_.end()) return;
    // The touch stays in touches_ during this dispatch, so the extra reference keeps it alive if a
    // callback ends or cancels the same id.
    RefPtr<Touch> t(it->second);
    t->moveTo(p);
    dispatchTouch(EventTouch::Code::Moved, t.get());
}

void EventDispatcher::handleTouchEnded(int id, Vec2 p) {
    auto it = touches_.find(id);
    if (it == touches_.end()) return;
    Touch* t = it->second;
    // Erased before dispatch, so a callback that reports this id again finds nothing and returns.
    touches_.erase(it);
    t->moveTo(p);
    dispatchTouch(EventTouch::Code::Ended, t);
    // Claims are also cleared on listeners that were skipped, being disabled or having a node that
    // was not running, so no claimed_ set keeps the pointer after the release below.
    for (auto* l : listeners_)
        if (l->getType() == EventListener::Type::TouchOneByOne)
            static_cast<EventListenerTouchOneByOne*>(l)->claimed_.erase(t);
    t->release();
}

void EventDispatcher::handleTouchCancelled(int id) {
    auto it = touches_.find(id);
    if (it == touches_.end()) return;
    Touch* t = it->second;
    touches_.erase(it);
    dispatchTouch(EventTouch::Code::Cancelled, t);
    for (auto* l : listeners_)
        if (l->getType() == EventListener::Type::TouchOneByOne)
            static_cast<EventListenerTouchOneByOne*>(l)->claimed_.erase(t);
    t->release();
}

void EventDispatcher::dispatchMouseEvent(EventMouse& event) {
    auto list = sortedListeners(EventListener::Type::Mouse);
    for (auto* base : list) {
        auto* l = static_cast<EventListenerMouse*>(base);
        if (event.isStopped() || !l->registered_) continue;
        event.setCurrentTarget(l->node_);
        switch (event.kind) {
            case EventMouse::Kind::Down: if (l->onMouseDown) l->onMouseDown(&event); break;
            case EventMouse::Kind::Up: if (l->onMouseUp) l->onMouseUp(&event); break;
            case EventMouse::Kind::Move: if (l->onMouseMove) l->onMouseMove(&event); break;
            case EventMouse::Kind::Scroll: if (l->onMouseScroll) l->onMouseScroll(&event); break;
        }
    }
    for (auto* l : list) l->release();
}

void EventDispatcher::dispatchKeyboardEvent(EventKeyboard& event) {
    Director::getInstance()->setNeedsRedraw();
    // Text editing comes before the listeners, and only on press. The listeners still receive
    // Backspace and Ctrl+V afterwards; an empty clipboard pastes nothing.
    if (event.isPressed && textInput_) {
        if (event.keyCode == kKeyBackspace) {
            textInput_->deleteBackward();
        } else if (event.ctrl && (event.keyCode == 'v' || event.keyCode == 'V')) {
            std::string clip = GLView::getClipboardText();
            if (!clip.empty()) textInput_->insertText(clip);
        }
    }
    auto list = sortedListeners(EventListener::Type::Keyboard);
    for (auto* base : list) {
        auto* l = static_cast<EventListenerKeyboard*>(base);
        if (event.isStopped() || !l->registered_) continue;
        event.setCurrentTarget(l->node_);
        auto& fn = event.isPressed ? l->onKeyPressed : l->onKeyReleased;
        if (fn) fn(event.keyCode, &event);
    }
    for (auto* l : list) l->release();
}

void EventDispatcher::attachTextInput(TextInputDelegate* d) {
    // textInput_ is replaced before the old delegate is told, so a didDetachTextInput that calls
    // detachTextInput on itself finds a mismatch and does nothing.
    if (textInput_ == d) return;
    TextInputDelegate* old = textInput_;
    textInput_ = d;
    if (old) old->didDetachTextInput();
    GLView::setTextInputActive(d != nullptr);
}

void EventDispatcher::detachTextInput(TextInputDelegate* d) {
    // Only the delegate that is attached now can detach, and null is ignored, so a field losing
    // focus late cannot stop another field's input.
    if (textInput_ != d || !d) return;
    textInput_ = nullptr;
    d->didDetachTextInput();
    GLView::setTextInputActive(false);
}

void EventDispatcher::dispatchTextInput(const std::string& utf8) {
    // Redraw is requested even when no delegate is attached and the text is dropped.
    Director::getInstance()->setNeedsRedraw();
    if (textInput_) textInput_->insertText(utf8);
}

}  // namespace engine
