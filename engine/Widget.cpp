/*
 * Turns a touch listener's callbacks into the widget's press state and its touch and click
 * callbacks. setTouchEnabled builds a listener whose lambdas call the protected onTouch methods.
 * Each of these updates touchActive_, highlighted_ and the stored positions, forwards the event to
 * every Widget ancestor through interceptTouchEvent, then calls touchCallback_. An ancestor may
 * call cancelTouch during that forwarding, which sets takenOver_ so that later moves and the
 * release reach only the ancestors. hitTest decides both whether a touch is claimed and whether it
 * still counts as inside.
 */
#include "engine/Widget.h"

#include "engine/Director.h"
#include "engine/EventDispatcher.h"
#include "engine/Layout.h"

namespace engine {

Widget* Widget::create() {
    auto* w = new Widget();
    w->autorelease();
    return w;
}

Widget::~Widget() {
    if (listener_) {
        Director::getInstance()->getEventDispatcher()->removeEventListener(listener_);
        safeRelease(listener_);
    }
}

void Widget::setTouchEnabled(bool on) {
    if (on == touchEnabled_) return;
    touchEnabled_ = on;
    EventDispatcher* d = Director::getInstance()->getEventDispatcher();
    if (on) {
        listener_ = EventListenerTouchOneByOne::create();
        // The lambdas capture this as a raw pointer, so the listener is taken out of the
        // dispatcher on disable and in the destructor.
        listener_->retain();
        listener_->setSwallowTouches(swallow_);
        listener_->onTouchBegan = [this](Touch* t, Event*) { return onTouchBegan(t); };
        listener_->onTouchMoved = [this](Touch* t, Event*) { onTouchMoved(t); };
        listener_->onTouchEnded = [this](Touch* t, Event*) { onTouchEnded(t); };
        listener_->onTouchCancelled = [this](Touch* t, Event*) { onTouchCancelled(t); };
        d->addEventListenerWithSceneGraphPriority(listener_, this);
    } else if (listener_) {
        d->removeEventListener(listener_);
        safeRelease(listener_);
        // With the listener gone no Ended or Cancelled will arrive, so the press state is cleared
        // here.
        touchActive_ = highlighted_ = false;
    }
}

void Widget::setSwallowTouches(bool s) {
    // Kept so that a listener created later by setTouchEnabled gets the same setting.
    swallow_ = s;
    if (listener_) listener_->setSwallowTouches(s);
}

void Widget::setEnabled(bool e) {
    if (e == enabled_) return;
    enabled_ = e;
    // Dropping the highlight means a touch in progress ends without a click, since onTouchEnded
    // needs both flags.
    if (!e) highlighted_ = false;
    onEnabledChanged();
    setNeedsRedraw();
}

bool Widget::hitTest(Vec2 world) const {
    Vec2 p = convertToNodeSpace(world);
    // Example: a 100 by 40 widget with scale 1.2 has a 120 by 48 area with its corner at (-10,
    // -4), so it spans x -10..110 and y -4..44 in node space.
    float w = size_.width * touchAreaScale_, h = size_.height * touchAreaScale_;
    float x0 = (size_.width - w) / 2, y0 = (size_.height - h) / 2;
    if (!(p.x >= x0 && p.x <= x0 + w && p.y >= y0 && p.y <= y0 + h)) return false;
    for (Node* a = parent_; a; a = a->getParent()) {
        auto* l = dynamic_cast<Layout*>(a);
        if (l && l->isClippingEnabled()) {
            Vec2 q = l->convertToNodeSpace(world);
            if (!(q.x >= 0 && q.y >= 0 && q.x <= l->getContentSize().width && q.y <= l->getContentSize().height))
                return false;
        }
    }
    return true;
}

void Widget::propagateToScrollParents(TouchEventType type, Touch* touch) {
    for (Node* a = parent_; a; a = a->getParent())
        if (auto* w = dynamic_cast<Widget*>(a)) w->interceptTouchEvent(type, this, touch);
}

bool Widget::onTouchBegan(Touch* t) {
    if (!enabled_ || !isVisibleInTree() || !isRunning() || !hitTest(t->getLocation())) return false;
    touchActive_ = true;
    takenOver_ = false;
    touchBegan_ = touchMoved_ = t->getLocation();
    highlighted_ = true;
    onPressStateChanged();
    setNeedsRedraw();
    // Holds a reference so the widget outlives callbacks that remove or release it.
    RefPtr<Widget> keep(this);
    propagateToScrollParents(TouchEventType::Began, t);
    // touchActive_ is checked again because an ancestor may have called cancelTouch while
    // intercepting; the touch stays claimed, so its later events still arrive here and are
    // forwarded.
    if (touchCallback_ && touchActive_) touchCallback_(this, TouchEventType::Began);
    return true;
}

void Widget::onTouchMoved(Touch* t) {
    if (!touchActive_) {
        if (takenOver_) propagateToScrollParents(TouchEventType::Moved, t);
        return;
    }
    touchMoved_ = t->getLocation();
    bool inside = hitTest(touchMoved_);
    if (inside != highlighted_) {
        highlighted_ = inside;
        onPressStateChanged();
        setNeedsRedraw();
    }
    RefPtr<Widget> keep(this);
    propagateToScrollParents(TouchEventType::Moved, t);
    if (touchCallback_ && touchActive_) touchCallback_(this, TouchEventType::Moved);
}

void Widget::onTouchEnded(Touch* t) {
    if (!touchActive_) {
        // A scroll view took the touch over: it still needs to see the release.
        if (takenOver_) propagateToScrollParents(TouchEventType::Ended, t);
        takenOver_ = false;
        return;
    }
    touchActive_ = false;
    touchEnded_ = t->getLocation();
    // A click needs the release inside the hit area (highlighted_) and the widget still enabled.
    bool click = highlighted_ && enabled_;
    highlighted_ = false;
    onPressStateChanged();
    setNeedsRedraw();
    RefPtr<Widget> keep(this);
    propagateToScrollParents(TouchEventType::Ended, t);
    if (touchCallback_) touchCallback_(this, TouchEventType::Ended);
    if (click && clickCallback_) clickCallback_(this);
}

void Widget::onTouchCancelled(Touch* t) {
    if (!touchActive_) {
        if (takenOver_) propagateToScrollParents(TouchEventType::Canceled, t);
        takenOver_ = false;
        return;
    }
    touchActive_ = false;
    highlighted_ = false;
    onPressStateChanged();
    RefPtr<Widget> keep(this);
    propagateToScrollParents(TouchEventType::Canceled, t);
    if (touchCallback_) touchCallback_(this, TouchEventType::Canceled);
}

void Widget::cancelTouch() {
    if (!touchActive_) return;
    touchActive_ = false;
    // Later moves and the release of this touch now go only to the ancestors, through the inactive
    // branches of the handlers.
    takenOver_ = true;
    highlighted_ = false;
    onPressStateChanged();
    setNeedsRedraw();
    if (touchCallback_) touchCallback_(this, TouchEventType::Canceled);
}

void Widget::onEnter() { Node::onEnter(); }

void Widget::onExit() {
    // Leaving the scene mid-touch would otherwise leave the widget highlighted.
    touchActive_ = highlighted_ = false;
    Node::onExit();
}

}  // namespace engine
