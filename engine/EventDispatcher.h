// EventDispatcher: delivers touches, mouse, keyboard and text input to listeners.
//
// Registration:
//   addEventListenerWithSceneGraphPriority(listener, node)  ordered by the node's place in
//       the scene: the node drawn on top (higher global z-order, then later in the tree)
//       hears first. Such a listener is silent while its node is not running, and is removed
//       when the node is destroyed.
//   addEventListenerWithFixedPriority(listener, priority)   negative priorities hear before
//       all scene-graph listeners, zero and positive ones after them; lower first.
//   removeEventListener, removeEventListenersForTarget(node), removeAllEventListeners
// The dispatcher retains listeners while registered. Listeners may be added or removed from
// inside a callback; a removed listener hears nothing more.
//
// Input (the window layer calls these; tests may too), in design coordinates:
//   handleTouchBegan/Moved/Ended/Cancelled(id, location)
//   dispatchMouseEvent(event), dispatchKeyboardEvent(event)
// Text input goes to the one attached TextInputDelegate (a focused text field):
//   attachTextInput(delegate) starts the platform's text input, detachTextInput stops it;
//   dispatchTextInput(utf8) calls insertText; Backspace calls deleteBackward; Ctrl+V pastes
//   the clipboard through insertText.
#pragma once

#include "engine/EventListener.h"

#include <map>
#include <string>
#include <vector>

namespace engine {

class TextInputDelegate {
public:
    virtual ~TextInputDelegate() = default;
    virtual void insertText(const std::string& utf8) = 0;
    virtual void deleteBackward() = 0;
    // Called when another delegate takes the input or the input is detached.
    virtual void didDetachTextInput() {}
};

class EventDispatcher {
public:
    EventDispatcher() = default;

    void addEventListenerWithSceneGraphPriority(EventListener* listener, Node* node);
    void addEventListenerWithFixedPriority(EventListener* listener, int priority);
    void removeEventListener(EventListener* listener);
    void removeEventListenersForTarget(Node* node);
    void removeAllEventListeners();
    size_t listenerCount() const { return listeners_.size(); }

    void handleTouchBegan(int id, Vec2 location);
    void handleTouchMoved(int id, Vec2 location);
    void handleTouchEnded(int id, Vec2 location);
    void handleTouchCancelled(int id);
    bool isTouchActive(int id) const { return touches_.count(id) != 0; }

    void dispatchMouseEvent(EventMouse& event);
    void dispatchKeyboardEvent(EventKeyboard& event);

    void attachTextInput(TextInputDelegate* delegate);
    void detachTextInput(TextInputDelegate* delegate);
    TextInputDelegate* getTextInputDelegate() const { return textInput_; }
    void dispatchTextInput(const std::string& utf8);

private:
    void add(EventListener* listener);
    std::vector<EventListener*> sortedListeners(EventListener::Type type);
    void dispatchTouch(EventTouch::Code code, Touch* touch);

    std::vector<EventListener*> listeners_;
    std::uint64_t nextOrder_ = 0;
    std::map<int, Touch*> touches_;
    TextInputDelegate* textInput_ = nullptr;
};

}  // namespace engine
