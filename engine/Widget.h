// Widget: the base of the touchable controls (Button, Slider, Layout, ScrollView,
// TextField, ImageView).
//
// Touch: setTouchEnabled(true) registers a one-by-one listener in scene-graph order; a
// touch that begins inside the widget (hitTest) is claimed and, with setSwallowTouches
// (default true), reaches nothing below. The hit area is the content rectangle scaled about
// its centre by setTouchAreaScale (buttons use it to be easier to hit); ancestors that clip
// (Layout::setClippingEnabled) also clip the hit area. Only visible, enabled widgets react.
//   addTouchEventListener(fn(widget, Began|Moved|Ended|Canceled))
//   addClickEventListener(fn(widget))   a touch that ends inside the widget
// isHighlighted() is true while a touch that began inside is inside.
//
// Layout parameters (used by the parent Layout when it arranges children):
//   setLayoutParameter(LayoutParameter) with margins, a gravity for linear layouts and an
//   alignment to the parent's corners/edges/centre for relative layouts.
//
// A scroll view ancestor sees the touches of its children first (interceptTouchEvent), so a
// drag that starts on a button inside a list scrolls the list and cancels the button.
#pragma once

#include "engine/Node.h"

#include <functional>

namespace engine {

class EventListenerTouchOneByOne;
class Touch;

struct Margin {
    float left = 0, top = 0, right = 0, bottom = 0;
};

struct LayoutParameter {
    enum class Type { None, Linear, Relative };
    // Linear layouts: where the child sits across the layout direction.
    enum class Gravity { None, Left, Top, Right, Bottom, CenterVertical, CenterHorizontal };
    // Relative layouts: 1 top-left, 2 top-centre, 3 top-right, 4 centre-left, 5 centre,
    // 6 centre-right, 7 bottom-left, 8 bottom-centre, 9 bottom-right (keypad order).
    enum class Align { None = 0, TopLeft, TopCenter, TopRight, CenterLeft, Center, CenterRight, BottomLeft, BottomCenter, BottomRight };
    Type type = Type::None;
    Gravity gravity = Gravity::None;
    Align align = Align::None;
    Margin margin;
};

class Widget : public Node {
public:
    enum class TouchEventType { Began, Moved, Ended, Canceled };
    using TouchCallback = std::function<void(Widget*, TouchEventType)>;
    using ClickCallback = std::function<void(Widget*)>;

    static Widget* create();
    ~Widget() override;

    virtual void setTouchEnabled(bool enabled);
    bool isTouchEnabled() const { return touchEnabled_; }
    void setSwallowTouches(bool swallow);
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }
    bool isHighlighted() const { return highlighted_; }
    void setTouchAreaScale(float scale) { touchAreaScale_ = scale; }
    float getTouchAreaScale() const { return touchAreaScale_; }
    void addTouchEventListener(TouchCallback fn) { touchCallback_ = std::move(fn); }
    void addClickEventListener(ClickCallback fn) { clickCallback_ = std::move(fn); }

    // True when the world point lies in the (scaled) hit area and inside every clipping ancestor.
    virtual bool hitTest(Vec2 worldPoint) const;
    // The touch being handled (its start location in getTouchBeganPosition).
    Vec2 getTouchBeganPosition() const { return touchBegan_; }
    Vec2 getTouchMovePosition() const { return touchMoved_; }
    Vec2 getTouchEndPosition() const { return touchEnded_; }

    void setLayoutParameter(const LayoutParameter& p) { layoutParameter_ = p; }
    const LayoutParameter& getLayoutParameter() const { return layoutParameter_; }

    // Called on scroll-view ancestors with each touch event of a descendant.
    virtual void interceptTouchEvent(TouchEventType /*type*/, Widget* /*sender*/, Touch* /*touch*/) {}
    // Ends the current touch as cancelled (a scroll view took it over).
    void cancelTouch();

    void onEnter() override;
    void onExit() override;

protected:
    virtual bool onTouchBegan(Touch* touch);
    virtual void onTouchMoved(Touch* touch);
    virtual void onTouchEnded(Touch* touch);
    virtual void onTouchCancelled(Touch* touch);
    virtual void onPressStateChanged() {}
    virtual void onEnabledChanged() {}
    void propagateToScrollParents(TouchEventType type, Touch* touch);

    bool touchEnabled_ = false;
    bool swallow_ = true;
    bool enabled_ = true;
    bool highlighted_ = false;
    bool touchActive_ = false;
    bool takenOver_ = false;  // cancelled by a scroll view that now follows the touch
    float touchAreaScale_ = 1;
    Vec2 touchBegan_, touchMoved_, touchEnded_;
    TouchCallback touchCallback_;
    ClickCallback clickCallback_;
    LayoutParameter layoutParameter_;
    EventListenerTouchOneByOne* listener_ = nullptr;
};

}  // namespace engine
