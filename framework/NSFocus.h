// Keyboard focus for the controls.
//
// A control that takes the keyboard derives from NSFocusable and registers itself while it
// is in a running scene (NSFocusManager::add in onEnter, remove in onExit). The manager
// listens to the keyboard before every scene listener:
//   Tab / Shift+Tab   moves the focus to the next / previous focusable control, in the order
//                     of the scene tree, among the visible and enabled ones. While a modal
//                     cover (NSResponseWindow) or a shown menu is up, only the controls below
//                     the topmost one take part.
//   any other key     goes to the focused control's focusKey(); a key it handles reaches no
//                     other listener. A key it leaves goes to the topmost shown scope
//                     (NSFocusScope::scopeKey: a cover's Esc and Enter).
// A click on a focusable control gives it the focus (the controls call setFocus). The
// focused control draws its own accent frame (focusChanged).
#pragma once

#include "engine/EventListener.h"

#include <vector>

namespace engine {
class Node;
}

namespace NSUI {

class NSFocusable {
public:
    virtual ~NSFocusable();
    virtual engine::Node* focusNode() = 0;
    virtual bool acceptsFocus() const { return true; }
    virtual void focusChanged(bool /*focused*/) {}
    // Returns true when the key was used.
    virtual bool focusKey(int /*key*/, const engine::EventKeyboard& /*event*/) { return false; }
};

class NSFocusManager {
public:
    static NSFocusManager* getInstance();

    void add(NSFocusable* f);
    void remove(NSFocusable* f);
    void setFocus(NSFocusable* f);
    NSFocusable* focused() const { return focused_; }
    // Moves to the next (or previous) control; returns the new focus (null when none).
    NSFocusable* moveFocus(bool backwards);
    // The focusable controls of the running scene in Tab order.
    std::vector<NSFocusable*> chain() const;
    // Handles one key press as the keyboard listener does; true when it was used.
    bool handleKey(int key, const engine::EventKeyboard& event);

private:
    NSFocusManager() = default;
    void ensureListener();
    std::vector<NSFocusable*> registered_;
    NSFocusable* focused_ = nullptr;
    engine::EventListenerKeyboard* listener_ = nullptr;
};

}  // namespace NSUI

namespace NSUI {

// Marks a node that keeps the Tab chain inside itself while it is visible (modal covers,
// shown menus).
class NSFocusScope {
public:
    virtual ~NSFocusScope() = default;
    // A key the focused control did not use (Esc, Enter); true when the scope used it.
    virtual bool scopeKey(int /*key*/) { return false; }
    // False for a scope that lets Tab pass (a menu left open as part of a page).
    virtual bool holdsFocus() const { return true; }
};

}  // namespace NSUI
