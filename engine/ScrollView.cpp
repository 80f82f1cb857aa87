/*
 * Scrolls a clipped inner container that holds the children added through addChild, driven by
 * touches on the view, touches forwarded from child widgets through interceptTouchEvent, and the
 * mouse wheel. handlePress, handleMove and handleRelease record the drag, its speed and whether it
 * passed the threshold. After release, update() runs each frame and either springs an out-of-range
 * container back, coasts it with decaying speed, or stops and reports ScrollEnded. The container's
 * bottom-left position stays between minPosition() and zero on each axis, except while bounce lets
 * it overshoot.
 */
#include "engine/ScrollView.h"

#include "engine/Clock.h"
#include "engine/Director.h"
#include "engine/EventDispatcher.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {
constexpr float kDragThreshold = 8.0f;     // points before a press becomes a scroll
// Applied as pow(kDeceleration, dt), so after half a second about 22% of the speed is left.
constexpr float kDeceleration = 0.05f;     // velocity left after one second
constexpr float kSpring = 12.0f;           // bounce-back rate (1/s)
}  // namespace

// initScrollView must run on the finished object because the wheel lambda captures it and the
// listener is tied to it.
ScrollView* ScrollView::create() {
    auto* s = new ScrollView();
    s->initScrollView();
    s->autorelease();
    return s;
}

void ScrollView::initScrollView() {
    ScrollView* s = this;
    s->container_ = Layout::create();
    // Node::addChild is used here because this class's addChild puts nodes into the container
    // itself.
    s->Node::addChild(s->container_, 0);
    s->setClippingEnabled(true);
    s->setTouchEnabled(true);
    s->mouse_ = EventListenerMouse::create();
    // Retained so the destructor can unregister and release it.
    s->mouse_->retain();
    s->mouse_->onMouseScroll = [s](EventMouse* e) {
        if (!s->isVisibleInTree() || !s->hitTest(e->location)) return;
        // Each wheel unit scrolls 40 points. Direction Both takes the vertical branch, and
        // scrollBy clamps the step, so the wheel never bounces.
        float step = 40.0f * e->scrollY;
        // Wheel up shows what is above: the content moves down.
        if (s->direction_ == Direction::Horizontal) s->scrollBy({step, 0});
        else s->scrollBy({0, -step});
        // Keeps listeners further along the dispatch from also acting on this wheel event.
        e->stopPropagation();
    };
    Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(s->mouse_, s);
}

// The listener is removed from the dispatcher before the reference taken in initScrollView is
// dropped.
ScrollView::~ScrollView() {
    Director::getInstance()->getEventDispatcher()->removeEventListener(mouse_);
    safeRelease(mouse_);
}

void ScrollView::onEnter() {
    Layout::onEnter();
    // update() must run every frame to coast and spring back after a release.
    scheduleUpdate();
}

void ScrollView::addChild(Node* child, int z) { container_->addChild(child, z); }
void ScrollView::removeChild(Node* child, bool cleanup) { container_->removeChild(child, cleanup); }
void ScrollView::removeAllChildren(bool cleanup) { container_->removeAllChildren(cleanup); }

// The size is raised to at least the view's size. Example: view 300 high, container 300 at y 0,
// new height 500: p.y becomes -200, which is inside [-200, 0] and keeps the top edge aligned.
void ScrollView::setInnerContainerSize(const Size& s) {
    Size old = container_->getContentSize();
    Size n(std::max(s.width, size_.width), std::max(s.height, size_.height));
    container_->setContentSize(n);
    // Keep the top edge where it was so growing a list does not jump it.
    Vec2 p = container_->getPosition();
    p.y -= n.height - old.height;
    container_->setPosition(clampPosition(p));
}

Size ScrollView::getInnerContainerSize() const { return container_->getContentSize(); }

void ScrollView::onContentSizeChanged() {
    Layout::onContentSizeChanged();
    // Returns early when this runs before initScrollView has made the container. The container
    // only grows here, and the view then shows the top.
    if (!container_) return;
    Size c = container_->getContentSize();
    container_->setContentSize({std::max(c.width, size_.width), std::max(c.height, size_.height)});
    jumpToTop();
}

Vec2 ScrollView::minPosition() const {
    Size c = container_->getContentSize();
    // Example: view 300 high, content 500, so y may go down to -200. Content no taller than the
    // view gives 0, so there is no scroll room.
    return {std::min(0.0f, size_.width - c.width), std::min(0.0f, size_.height - c.height)};
}

Vec2 ScrollView::clampPosition(Vec2 p) const {
    Vec2 lo = minPosition();
    return {std::clamp(p.x, lo.x, 0.0f), std::clamp(p.y, lo.y, 0.0f)};
}

void ScrollView::setInnerContainerPosition(Vec2 p) { container_->setPosition(p); }
Vec2 ScrollView::getInnerContainerPosition() const { return container_->getPosition(); }

// Lower y shows the top, because the container is shifted down until its top meets the view's top.
void ScrollView::jumpToTop() { container_->setPosition(container_->getPositionX(), minPosition().y); }
void ScrollView::jumpToBottom() { container_->setPosition(container_->getPositionX(), 0); }
void ScrollView::jumpToLeft() { container_->setPosition(0, container_->getPositionY()); }
void ScrollView::jumpToPercentVertical(float percent) {
    float lo = minPosition().y;
    // 0 gives lo (top) and 100 gives 0 (bottom). Example: lo -200 at 25% gives -150.
    container_->setPosition(container_->getPositionX(), lo - lo * std::clamp(percent, 0.0f, 100.0f) / 100.0f);
}

float ScrollView::getScrolledPercentVertical() const {
    float lo = minPosition().y;
    // With no scroll room this returns 0, which also avoids dividing by zero.
    if (lo >= 0) return 0;
    // Example: y -150 with lo -200 gives (1 - 0.75) × 100 = 25.
    return (1.0f - container_->getPositionY() / lo) * 100.0f;
}

void ScrollView::moveContainer(Vec2 d, bool userDrag) {
    if (direction_ == Direction::Vertical) d.x = 0;
    if (direction_ == Direction::Horizontal) d.y = 0;
    Vec2 p = container_->getPosition();
    Vec2 c = clampPosition(p);
    // The whole step is halved when the container is already outside, or when this step would
    // cross the edge. Example: at y 0, a drag of +10 moves it by 5.
    if (userDrag && bounce_) {
        // Past an edge the content follows at half speed.
        if (p.x != c.x || clampPosition(p + Vec2(d.x, 0)).x != p.x + d.x) d.x *= 0.5f;
        if (p.y != c.y || clampPosition(p + Vec2(0, d.y)).y != p.y + d.y) d.y *= 0.5f;
    }
    Vec2 n = p + d;
    if (!bounce_) n = clampPosition(n);
    container_->setPosition(n);
    if (callback_) callback_(this, EventType::Scrolling);
}

void ScrollView::scrollBy(Vec2 d) {
    // This always clamps and does not mask axes by direction, unlike moveContainer.
    container_->setPosition(clampPosition(container_->getPosition() + d));
    if (callback_) callback_(this, EventType::Scrolling);
}

void ScrollView::handlePress(Vec2 world) {
    // A new press ends any coasting, because moving_ is cleared.
    pressed_ = true;
    dragging_ = false;
    moving_ = false;
    velocity_ = {0, 0};
    pressPoint_ = lastPoint_ = world;
    lastMoveMicros_ = nowMicros();
}

void ScrollView::handleMove(Vec2 world, Widget* child) {
    if (!pressed_) return;
    if (!dragging_) {
        Vec2 d = world - pressPoint_;
        // The threshold is measured along the scroll axis, or over the full distance for Both.
        // Example: vertical, a move of (3, -7) is not a scroll yet.
        float along = direction_ == Direction::Vertical ? std::fabs(d.y) : direction_ == Direction::Horizontal ? std::fabs(d.x) : d.length();
        if (along < kDragThreshold) return;
        dragging_ = true;
        // Cancelling the child's touch keeps the drag from ending as a click on it.
        if (child) child->cancelTouch();
    }
    // On the first dragging move lastPoint_ is still the press point, so the content catches up
    // the whole distance covered so far.
    Vec2 delta = world - lastPoint_;
    std::int64_t now = nowMicros();
    // A floor of 1 ms keeps two moves at the same time from dividing by zero. Velocity reflects
    // only the latest move.
    float dt = std::max(1e-3f, static_cast<float>(now - lastMoveMicros_) / 1e6f);
    velocity_ = delta * (1.0f / dt);
    lastMoveMicros_ = now;
    lastPoint_ = world;
    moveContainer(delta, true);
}

void ScrollView::handleRelease() {
    if (!pressed_) return;
    pressed_ = false;
    // A pause before the release means the finger stopped: no inertia.
    if (static_cast<float>(nowMicros() - lastMoveMicros_) / 1e6f > 0.1f || !inertia_ || !dragging_) velocity_ = {0, 0};
    dragging_ = false;
    // moving_ is set even with zero velocity so update() still springs back or ends the scroll and
    // sends ScrollEnded.
    moving_ = true;
}

void ScrollView::update(float dt) {
    if (!moving_ || dragging_) return;
    if (dt <= 0) return;
    Vec2 p = container_->getPosition();
    Vec2 target = clampPosition(p);
    bool outside = !(target == p);
    if (outside && bounce_) {
        velocity_ = {0, 0};
        // At 60 frames per second k is about 0.2, so each frame closes a fifth of the gap. The
        // last half point snaps to the target.
        float k = std::min(1.0f, dt * kSpring);
        Vec2 n = p + (target - p) * k;
        if ((target - n).length() < 0.5f) n = target;
        container_->setPosition(n);
    } else if (velocity_.length() > 5.0f) {
        moveContainer(velocity_ * dt, false);
        velocity_ = velocity_ * std::pow(kDeceleration, dt);
        Vec2 q = container_->getPosition();
        if (!bounce_ && !(clampPosition(q) == q)) container_->setPosition(clampPosition(q));
    } else {
        if (outside) container_->setPosition(target);
        moving_ = false;
        velocity_ = {0, 0};
        if (callback_) callback_(this, EventType::ScrollEnded);
    }
}

bool ScrollView::onTouchBegan(Touch* t) {
    // A scroll starts only for touches that the Widget base accepts.
    if (!Widget::onTouchBegan(t)) return false;
    handlePress(t->getLocation());
    return true;
}

void ScrollView::onTouchMoved(Touch* t) {
    Widget::onTouchMoved(t);
    handleMove(t->getLocation(), nullptr);
}

void ScrollView::onTouchEnded(Touch* t) {
    Widget::onTouchEnded(t);
    handleRelease();
}

void ScrollView::onTouchCancelled(Touch* t) {
    Widget::onTouchCancelled(t);
    // A cancelled touch is handled like a release, so the content still coasts or springs back.
    handleRelease();
}

// Touches on child widgets arrive here too. Only a move passes the sender, because only a move can
// turn into a drag that cancels the child's touch.
void ScrollView::interceptTouchEvent(TouchEventType type, Widget* sender, Touch* t) {
    switch (type) {
        case TouchEventType::Began: handlePress(t->getLocation()); break;
        case TouchEventType::Moved: handleMove(t->getLocation(), sender); break;
        case TouchEventType::Ended:
        case TouchEventType::Canceled: handleRelease(); break;
    }
}

}  // namespace engine
