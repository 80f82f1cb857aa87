// Input events and their listeners.
//
// Touch: one finger or the left mouse button (always id 0). Locations are in design
// coordinates (origin bottom left): getLocation (now), getPreviousLocation (at the last
// event), getStartLocation (where it began), getDelta.
//
// Listeners (register them with the EventDispatcher, see EventDispatcher.h):
//   EventListenerTouchOneByOne   onTouchBegan(touch, event) -> bool claims the touch; only a
//                                claimed touch reaches onTouchMoved/Ended/Cancelled.
//                                setSwallowTouches(true): a claimed touch reaches no listener
//                                after this one
//   EventListenerTouchAllAtOnce  onTouchesBegan/Moved/Ended/Cancelled(touches, event) with
//                                every touch no one-by-one listener swallowed
//   EventListenerMouse           onMouseDown/Up/Move/Scroll(EventMouse*); event->stopPropagation()
//                                keeps it from later listeners
//   EventListenerKeyboard        onKeyPressed/onKeyReleased(keyCode, event)
// Key codes are the window system's key symbols: printable keys are their ASCII code; see
// the kKey constants for the others.
#pragma once

#include "engine/Math.h"
#include "engine/Ref.h"

#include <functional>
#include <set>
#include <vector>

namespace engine {

class Node;

class Touch : public Ref {
public:
    int getId() const { return id_; }
    Vec2 getLocation() const { return location_; }
    Vec2 getPreviousLocation() const { return previous_; }
    Vec2 getStartLocation() const { return start_; }
    Vec2 getDelta() const { return location_ - previous_; }
    void setTouchInfo(int id, Vec2 location);  // begins a touch (start = previous = location)
    void moveTo(Vec2 location) { previous_ = location_; location_ = location; }

private:
    int id_ = 0;
    Vec2 location_, previous_, start_;
};

class Event {
public:
    enum class Type { Touch, Mouse, Keyboard };
    explicit Event(Type t) : type_(t) {}
    virtual ~Event() = default;
    Type getType() const { return type_; }
    void stopPropagation() { stopped_ = true; }
    bool isStopped() const { return stopped_; }
    // The node of the listener being called (null for fixed-priority listeners).
    Node* getCurrentTarget() const { return currentTarget_; }
    void setCurrentTarget(Node* n) { currentTarget_ = n; }

private:
    Type type_;
    bool stopped_ = false;
    Node* currentTarget_ = nullptr;
};

class EventTouch : public Event {
public:
    enum class Code { Began, Moved, Ended, Cancelled };
    EventTouch() : Event(Type::Touch) {}
    Code code = Code::Began;
    std::vector<Touch*> touches;
};

class EventMouse : public Event {
public:
    enum class Kind { Down, Up, Move, Scroll };
    enum Button { kLeft = 0, kRight = 1, kMiddle = 2, kNone = -1 };
    explicit EventMouse(Kind k) : Event(Type::Mouse), kind(k) {}
    Kind kind;
    int button = kNone;
    Vec2 location;     // design coordinates
    float scrollX = 0, scrollY = 0;
    Vec2 getLocation() const { return location; }
    int getMouseButton() const { return button; }
};

class EventKeyboard : public Event {
public:
    EventKeyboard(int key, bool pressed) : Event(Type::Keyboard), keyCode(key), isPressed(pressed) {}
    int keyCode;
    bool isPressed;
    bool ctrl = false, shift = false, alt = false;
};

// Key codes of non-printable keys (printable keys are their ASCII code).
inline constexpr int kKeyBackspace = 8, kKeyTab = 9, kKeyEnter = 13, kKeyEscape = 27, kKeyDelete = 127;
inline constexpr int kKeyRight = 0x4000004F, kKeyLeft = 0x40000050, kKeyDown = 0x40000051, kKeyUp = 0x40000052;
inline constexpr int kKeyHome = 0x4000004A, kKeyEnd = 0x4000004D, kKeyPageUp = 0x4000004B, kKeyPageDown = 0x4000004E;
inline constexpr int kKeyF1 = 0x4000003A;

class EventListener : public Ref {
public:
    enum class Type { TouchOneByOne, TouchAllAtOnce, Mouse, Keyboard };
    Type getType() const { return type_; }
    void setEnabled(bool e) { enabled_ = e; }
    bool isEnabled() const { return enabled_; }
    Node* getSceneGraphNode() const { return node_; }
    int getFixedPriority() const { return fixedPriority_; }
    bool isRegistered() const { return registered_; }

protected:
    explicit EventListener(Type t) : type_(t) {}

private:
    friend class EventDispatcher;
    Type type_;
    bool enabled_ = true;
    bool registered_ = false;
    Node* node_ = nullptr;
    int fixedPriority_ = 0;
    std::uint64_t order_ = 0;
};

class EventListenerTouchOneByOne : public EventListener {
public:
    static EventListenerTouchOneByOne* create();
    std::function<bool(Touch*, Event*)> onTouchBegan;
    std::function<void(Touch*, Event*)> onTouchMoved, onTouchEnded, onTouchCancelled;
    void setSwallowTouches(bool s) { swallow_ = s; }
    bool isSwallowTouches() const { return swallow_; }

    EventListenerTouchOneByOne() : EventListener(Type::TouchOneByOne) {}

private:
    friend class EventDispatcher;
    bool swallow_ = false;
    std::set<Touch*> claimed_;
};

class EventListenerTouchAllAtOnce : public EventListener {
public:
    static EventListenerTouchAllAtOnce* create();
    std::function<void(const std::vector<Touch*>&, Event*)> onTouchesBegan, onTouchesMoved, onTouchesEnded,
        onTouchesCancelled;

    EventListenerTouchAllAtOnce() : EventListener(Type::TouchAllAtOnce) {}
};

class EventListenerMouse : public EventListener {
public:
    static EventListenerMouse* create();
    std::function<void(EventMouse*)> onMouseDown, onMouseUp, onMouseMove, onMouseScroll;

    EventListenerMouse() : EventListener(Type::Mouse) {}
};

class EventListenerKeyboard : public EventListener {
public:
    static EventListenerKeyboard* create();
    std::function<void(int keyCode, Event*)> onKeyPressed, onKeyReleased;

    EventListenerKeyboard() : EventListener(Type::Keyboard) {}
};

}  // namespace engine
