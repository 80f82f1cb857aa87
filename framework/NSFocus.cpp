/*
 * Keeps the registered controls, the focused one and a keyboard listener that feeds handleKey. For
 * each key, handleKey tries Tab navigation first, then the focused control, then the topmost focus
 * scope. The Tab order is rebuilt from the running scene on every move: scopeOf picks the subtree
 * to search and chain collects the usable registered controls in it.
 */
#include "framework/NSFocus.h"

#include "engine/Director.h"
#include "engine/EventDispatcher.h"
#include "engine/Scene.h"
#include "engine/Widget.h"

#include <algorithm>
#include <functional>

namespace NSUI {

// Every focusable unregisters on destruction, so neither the list nor the focus pointer keeps a
// destroyed control.
NSFocusable::~NSFocusable() { NSFocusManager::getInstance()->remove(this); }

NSFocusManager* NSFocusManager::getInstance() {
    // A function-local static: created on first use and never deleted.
    static NSFocusManager manager;
    return &manager;
}

void NSFocusManager::ensureListener() {
    // The listener is created again when it is missing or no longer registered with the
    // dispatcher.
    if (listener_ && listener_->isRegistered()) return;
    if (listener_) listener_->release();
    listener_ = engine::EventListenerKeyboard::create();
    listener_->retain();
    listener_->onKeyPressed = [this](int key, engine::Event* e) {
        if (handleKey(key, *static_cast<engine::EventKeyboard*>(e))) e->stopPropagation();
    };
    // A negative fixed priority puts this listener ahead of the scene listeners.
    engine::Director::getInstance()->getEventDispatcher()->addEventListenerWithFixedPriority(listener_, -10);
}

void NSFocusManager::add(NSFocusable* f) {
    // Null and already registered controls are ignored.
    if (!f || std::find(registered_.begin(), registered_.end(), f) != registered_.end()) return;
    registered_.push_back(f);
    ensureListener();
}

void NSFocusManager::remove(NSFocusable* f) {
    registered_.erase(std::remove(registered_.begin(), registered_.end(), f), registered_.end());
    // Clearing the focus here calls no focusChanged.
    if (focused_ == f) focused_ = nullptr;
}

void NSFocusManager::setFocus(NSFocusable* f) {
    if (f == focused_) return;
    NSFocusable* old = focused_;
    focused_ = f;
    // focused_ already holds the new control when the old one hears focusChanged(false), and the
    // old one is told before the new one.
    if (old) old->focusChanged(false);
    if (f) f->focusChanged(true);
}

namespace {

bool usable(engine::Node* n) {
    // A node counts only while running, visible up its tree and, when it is a widget, enabled.
    if (!n || !n->isRunning() || !n->isVisibleInTree()) return false;
    auto* w = dynamic_cast<engine::Widget*>(n);
    return !w || w->isEnabled();
}

// The topmost visible focus scope below root (the last one in drawing order), or root.
engine::Node* scopeOf(engine::Node* root) {
    // With no scope found the whole tree is searched.
    engine::Node* found = root;
    std::function<void(engine::Node*)> walk = [&](engine::Node* n) {
        for (engine::Node* c : n->getChildren()) {
            // An invisible node hides its whole subtree from the search.
            if (!c->isVisible()) continue;
            // Later nodes in depth-first order overwrite earlier ones, so a cover added after a
            // menu, or a scope nested inside another, wins.
            if (auto* scope = dynamic_cast<NSFocusScope*>(c); scope && scope->holdsFocus()) found = c;
            walk(c);
        }
    };
    walk(root);
    return found;
}

}  // namespace

std::vector<NSFocusable*> NSFocusManager::chain() const {
    std::vector<NSFocusable*> out;
    engine::Scene* scene = engine::Director::getInstance()->getRunningScene();
    if (!scene) return out;
    engine::Node* root = scopeOf(scene);
    std::function<void(engine::Node*)> walk = [&](engine::Node* n) {
        for (engine::Node* c : n->getChildren()) {
            if (!c->isVisible()) continue;
            // Each visible node is matched against every registered control; the chain follows
            // depth-first pre-order of the tree.
            for (NSFocusable* f : registered_)
                if (f->focusNode() == c && f->acceptsFocus() && usable(c)) out.push_back(f);
            walk(c);
        }
    };
    walk(root);
    return out;
}

NSFocusable* NSFocusManager::moveFocus(bool backwards) {
    std::vector<NSFocusable*> list = chain();
    if (list.empty()) {
        setFocus(nullptr);
        return nullptr;
    }
    // A focus outside the chain, or none, starts at the first control (Tab) or the last
    // (Shift+Tab).
    auto it = std::find(list.begin(), list.end(), focused_);
    size_t n = list.size();
    size_t next;
    if (it == list.end()) next = backwards ? n - 1 : 0;
    else {
        size_t i = static_cast<size_t>(it - list.begin());
        // Wraps around: with three controls and the first focused, Shift+Tab gives (0 + 3 - 1) % 3
        // = 2, the last.
        next = backwards ? (i + n - 1) % n : (i + 1) % n;
    }
    setFocus(list[next]);
    return list[next];
}

bool NSFocusManager::handleKey(int key, const engine::EventKeyboard& event) {
    // Ctrl+Tab and Alt+Tab are left to other listeners.
    if (key == engine::kKeyTab && !event.ctrl && !event.alt) {
        moveFocus(event.shift);
        // Tab is consumed even when the chain is empty and the focus is cleared.
        return true;
    }
    if (focused_) {
        engine::Node* n = focused_->focusNode();
        // A focused control that became hidden, disabled or detached no longer receives keys.
        if (usable(n) && focused_->focusKey(key, event)) return true;
    }
    // With no scope shown, scopeOf returns the scene itself and the key goes to scopeKey only if
    // the scene is also a focus scope.
    if (engine::Scene* scene = engine::Director::getInstance()->getRunningScene())
        if (auto* scope = dynamic_cast<NSFocusScope*>(scopeOf(scene))) return scope->scopeKey(key);
    return false;
}

}  // namespace NSUI
