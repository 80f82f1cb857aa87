// The small controls every screen uses, in the house look (NSTheme.h).
//
// NSButton        a flat button: raised colour, lighter while the mouse is over it, accent
//                 while pressed, dimmed when disabled, an accent frame while it has the
//                 keyboard focus (Enter or Space clicks it). Optional icon (NSTheme icon name)
//                 before the title. A tooltip (setTooltip: name and shortcut) appears after
//                 half a second of hover, as the scene child "tooltip".
//                   NSButton::create(title, icon = "", width = 0 (fits the title))
//                   setClickCallback(fn(button)); click() runs it as a tap would
//                   setPrimary(true): the accent colour at rest, for the one action of a
//                   form or dialog
// UIControlBase   mix-in: messageBox(text, seconds), setRelativeLayout(widget, align 1..9,
//                 relative name, margin), screenPoint(fx, fy)
// showMessage(text, seconds)  the transient message box of the running scene: a node named
//                 "messageBox" holding "messageBox.text", reused by every message; hidden
//                 again after the given seconds (the scene's message timer)
// NSLayout        the base layout of screens and render windows, with mouse hooks. Mouse
//                 events reach onMouseScroll/Down/Up/Move(x, y) (layout coordinates) only
//                 while the layout and its ancestors are visible, it is touch-enabled and the
//                 point lies strictly inside it; the pressed button is in leftDown / rightDown
//                 / middleDown, the previous location in previousMouse; returning true stops
//                 the event. It also runs the picture loader (UIControlGenerater) every
//                 0.05 s while it is in a running scene.
// UIControlGenerater  queues picture loads and runs one at a time through the texture
//                 cache's asynchronous loader, so many thumbnails never stall a frame:
//                   loadImageFit(imageView, path, size)  scaled to fit, aspect kept
//                   loadSpriteFit(sprite, path, size, scaleX)
//                   loadImage(imageView, path)           as is
//                 A picture already in the cache is applied at once. Targets are retained
//                 while queued; a missing file leaves the target unchanged.
// NSActivity      the full-window activity indicator, one at a time:
//                   showActivity(parent) / hideActivity() / currentActivity()
//                   addActivityButton(activity, title, colour) a cancel button; a click (or
//                   Esc) posts kNotifyActivityCancel (sender the activity, next frame)
//                 kNotifyActivityCount (intValue) shows a count, kNotifyActivityText
//                 (text) a message.
// NSResponseWindow  a modal cover of the window: swallows every touch that begins on it and
//                 keeps Tab inside itself; the owner adds the content as children;
//                 setDimmed(true) darkens what lies below.
//
// The activity's ids come with this header (NSNotificationIds.h) for the screens that
// watch the cancel button.
#pragma once

#include "engine/LayerColor.h"
#include "engine/Layout.h"
#include "framework/NSFocus.h"
#include "framework/NSNotificationIds.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace engine {
class EventListenerMouse;
class ImageView;
class Label;
class Sprite;
class Scene;
class Texture2D;
}  // namespace engine

namespace NSUI {

class NSButton : public engine::Widget, public NSFocusable {
public:
    static NSButton* create(const std::string& title, const std::string& icon = "", float width = 0);
    ~NSButton() override;
    void setTitle(const std::string& title);
    const std::string& getTitle() const { return title_; }
    void setTooltip(const std::string& text) { tooltip_ = text; }
    const std::string& getTooltip() const { return tooltip_; }
    void setClickCallback(std::function<void(NSButton*)> fn) { onClick_ = std::move(fn); }
    void click();
    // The look: 0 normal, 1 hover, 2 pressed, 3 disabled (and focus on top).
    int visualState() const;
    bool isHovered() const { return hovered_; }
    bool isFocused() const { return focused_; }
    // Forces the hover look (the gallery shows every state side by side).
    void setHoverForced(bool on);
    void setPressedForced(bool on);
    void setPrimary(bool on);
    bool isPrimary() const { return primary_; }
    bool isTooltipShown() const;

    engine::Node* focusNode() override { return this; }
    bool focusKey(int key, const engine::EventKeyboard& event) override;
    void focusChanged(bool focused) override;
    void onEnter() override;
    void onExit() override;

protected:
    bool onTouchBegan(engine::Touch* touch) override;
    void onTouchEnded(engine::Touch* touch) override;
    void onPressStateChanged() override { refreshLook(); }
    void onEnabledChanged() override { refreshLook(); }
    void onContentSizeChanged() override;
    void refreshLook();
    void setHovered(bool on, engine::Vec2 where);
    void showTooltip(engine::Vec2 where);
    void hideTooltip();

    std::string title_, tooltip_;
    engine::LayerColor* back_ = nullptr;
    engine::Label* label_ = nullptr;
    engine::Label* icon_ = nullptr;
    engine::Node* frame_ = nullptr;
    engine::EventListenerMouse* mouse_ = nullptr;
    bool hovered_ = false, hoverForced_ = false, pressedForced_ = false, focused_ = false, primary_ = false;
    engine::Vec2 hoverPoint_;
    std::function<void(NSButton*)> onClick_;
};

class UIControlBase {
public:
    virtual ~UIControlBase() = default;
    static void messageBox(const std::string& text, float seconds);
    static void setRelativeLayout(engine::Widget* widget, int align, const std::string& relativeName, float margin);
    static engine::Vec2 screenPoint(float fx, float fy);
};

void showMessage(const std::string& text, float seconds);

class UIControlGenerater {
public:
    virtual ~UIControlGenerater();
    void loadImageFit(engine::ImageView* view, const std::string& path, engine::Size size);
    void loadSpriteFit(engine::Sprite* sprite, const std::string& path, engine::Size size, float scaleX = 1);
    void loadImage(engine::ImageView* view, const std::string& path);
    // Starts the next queued load when none is in flight (the owner calls it periodically).
    void controlTick();
    size_t queuedLoads() const { return queue_.size() + (inFlight_ ? 1 : 0); }
    void cancelLoads();

private:
    struct Request {
        std::string file;
        engine::Node* target = nullptr;  // retained
        bool local = false;              // an ImageView rather than a sprite
        int mode = 0;                    // 0 as is, 1 fit into size
        engine::Size size;
        float scaleX = 1;
    };
    static void apply(const Request& r, engine::Texture2D* texture);
    std::deque<Request> queue_;
    bool inFlight_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class NSLayout : public engine::Layout, public UIControlGenerater, public UIControlBase {
public:
    static NSLayout* create();
    bool initLayout();
    ~NSLayout() override;

    virtual bool onMouseScroll(float x, float y, float scrollY);
    virtual bool onMouseDown(float x, float y);
    virtual bool onMouseUp(float x, float y);
    virtual bool onMouseMove(float x, float y);

    bool leftDown = false, rightDown = false, middleDown = false;
    engine::Vec2 previousMouse;

    void onEnter() override;
    void onExit() override;
    void cleanup() override;

protected:
    // The mouse location in layout coordinates when the event is for this layout.
    bool mouseInside(engine::EventMouse* e, engine::Vec2& local) const;
    engine::EventListenerMouse* mouse_ = nullptr;
};

class NSActivity : public engine::Layout, public NSFocusScope {
public:
    static NSActivity* create();
    ~NSActivity() override;
    void setCount(int n);
    void setText(const std::string& text);
    NSButton* getButton() const { return button_; }
    // Esc clicks the cancel button.
    bool scopeKey(int key) override;

private:
    friend NSButton* addActivityButton(NSActivity*, const std::string&, const engine::Color3B&);
    bool initActivity();
    engine::Label* countLabel_ = nullptr;
    engine::Label* textLabel_ = nullptr;
    NSButton* button_ = nullptr;
    engine::Color3B textColour_{0x3d, 0x8b, 0xfd};
};

NSActivity* showActivity(engine::Node* parent);
void hideActivity();
NSActivity* currentActivity();
NSButton* addActivityButton(NSActivity* activity, const std::string& title, const engine::Color3B& colour);

class NSResponseWindow : public engine::Layout, public NSFocusScope {
public:
    static NSResponseWindow* create();
    void setDimmed(bool on);
    // Esc calls onCancel, Enter onConfirm, when the focused control did not use the key.
    void setKeyActions(std::function<void()> onConfirm, std::function<void()> onCancel);
    bool scopeKey(int key) override;

private:
    std::function<void()> onConfirm_, onCancel_;
};

}  // namespace NSUI
