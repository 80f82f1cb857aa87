// ScrollView: a clipping panel whose inner container scrolls by dragging and the mouse wheel.
//
//   setDirection(Vertical|Horizontal|Both); setInnerContainerSize(size) (at least the view's
//   size); getInnerContainer(); addChild puts children into the container.
//   Dragging moves the content; releasing keeps it moving with the release speed, slowing
//   down (inertia, setInertiaScrollEnabled). Past an edge the content follows the finger at
//   half speed and springs back when released (bounce, setBounceEnabled); without bounce it
//   stops at the edges.
//   jumpToTop / jumpToBottom / jumpToLeft / jumpToPercentVertical(0..100, 0 = top)
//   setInnerContainerPosition / getInnerContainerPosition (bottom-left of the container)
//   getScrolledPercentVertical()  0 at the top, 100 at the bottom
//   addEventListener(fn(view, Scrolling | ScrollEnded))
// A drag that starts on a child widget scrolls once it moves more than a few points, and the
// child's touch is cancelled (no click).
#pragma once

#include "engine/Layout.h"

#include <functional>

namespace engine {

class EventListenerMouse;

class ScrollView : public Layout {
public:
    enum class Direction { Vertical, Horizontal, Both };
    enum class EventType { Scrolling, ScrollEnded };
    static ScrollView* create();
    ~ScrollView() override;

    void setDirection(Direction d) { direction_ = d; }
    Direction getDirection() const { return direction_; }
    void setInnerContainerSize(const Size& s);
    Size getInnerContainerSize() const;
    Layout* getInnerContainer() const { return container_; }
    void setBounceEnabled(bool on) { bounce_ = on; }
    bool isBounceEnabled() const { return bounce_; }
    void setInertiaScrollEnabled(bool on) { inertia_ = on; }
    void jumpToTop();
    void jumpToBottom();
    void jumpToLeft();
    void jumpToPercentVertical(float percent);
    void setInnerContainerPosition(Vec2 p);
    Vec2 getInnerContainerPosition() const;
    float getScrolledPercentVertical() const;
    bool isScrolling() const { return dragging_ || moving_; }
    void addEventListener(std::function<void(ScrollView*, EventType)> fn) { callback_ = std::move(fn); }

    void addChild(Node* child, int localZOrder) override;
    using Layout::addChild;
    void removeChild(Node* child, bool cleanup = true) override;
    void removeAllChildren(bool cleanup = true) override;

    void interceptTouchEvent(TouchEventType type, Widget* sender, Touch* touch) override;
    void update(float dt) override;
    void onEnter() override;

protected:
    // Makes the container, clipping, touch and the wheel listener (create() calls it;
    // subclasses call it from their own create()).
    void initScrollView();
    bool onTouchBegan(Touch* touch) override;
    void onTouchMoved(Touch* touch) override;
    void onTouchEnded(Touch* touch) override;
    void onTouchCancelled(Touch* touch) override;
    void onContentSizeChanged() override;

    void handlePress(Vec2 world);
    void handleMove(Vec2 world, Widget* child);
    void handleRelease();
    Vec2 minPosition() const;  // lowest allowed container position (both axes)
    Vec2 clampPosition(Vec2 p) const;
    void moveContainer(Vec2 delta, bool userDrag);
    void scrollBy(Vec2 delta);

    Layout* container_ = nullptr;
    Direction direction_ = Direction::Vertical;
    bool bounce_ = true, inertia_ = true;
    bool dragging_ = false, moving_ = false, pressed_ = false;
    Vec2 pressPoint_, lastPoint_;
    Vec2 velocity_;
    std::int64_t lastMoveMicros_ = 0;
    EventListenerMouse* mouse_ = nullptr;
    std::function<void(ScrollView*, EventType)> callback_;
};

}  // namespace engine
