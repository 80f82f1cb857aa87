/*
 * Builds the framework's controls on engine widgets: a themed button with hover, tooltip and
 * keyboard focus, a shared message box and layout helpers, and a picture loader that fetches
 * textures asynchronously one request at a time. It also holds an NSLayout that turns mouse events
 * into overridable handlers and drives the loader on a timer, a single global activity overlay,
 * and a modal cover. Objects handed to queued loads or to the global activity pointer are
 * retained, and they are released when that work or overlay ends. Key handling goes through
 * focusKey and scopeKey, which return true when they use the key.
 */
#include "framework/NSControls.h"

#include "engine/Action.h"
#include "engine/Director.h"
#include "engine/DrawNode.h"
#include "engine/EventDispatcher.h"
#include "engine/ImageView.h"
#include "engine/Label.h"
#include "engine/Scene.h"
#include "engine/Sprite.h"
#include "engine/Texture2D.h"
#include "engine/TextureCache.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSTheme.h"

#include <algorithm>

namespace NSUI {

using engine::Size;
using engine::Vec2;

namespace {
// Tooltips live on the scene and are found and removed by this name.
const char* const kTooltipName = "tooltip";
constexpr float kButtonPadding = 12;  // 3 grid steps each side of the title
}  // namespace

// --- NSButton -------------------------------------------------------------------------------

NSButton* NSButton::create(const std::string& title, const std::string& icon, float width) {
    auto* b = new NSButton();
    b->setAnchorPoint({0.5f, 0.5f});
    b->back_ = engine::LayerColor::create(theme::rgba(theme::kRaised), 0, 0);
    // The background sits at z -1, under the icon and title at z 1.
    b->engine::Node::addChild(b->back_, -1);
    if (!icon.empty()) {
        b->icon_ = createIcon(icon, 18);
        b->icon_->setAnchorPoint({0, 0.5f});
        b->engine::Node::addChild(b->icon_, 1);
    }
    b->label_ = engine::Label::create(title, "", theme::kFontList);
    b->label_->setAnchorPoint({0, 0.5f});
    b->engine::Node::addChild(b->label_, 1);
    b->title_ = title;
    b->setName(title.empty() ? "button_" + icon : "button_" + title);
    b->setTouchEnabled(true);
    // A click on the widget goes through click(), which checks enabled and moves focus before
    // onClick_ runs.
    b->addClickEventListener([b](engine::Widget*) { b->click(); });
    float iconW = b->icon_ ? 18 + (title.empty() ? 0 : 6) : 0;
    // Example: a 60-wide title with an icon gives iconW 18 + 6 = 24 and width 60 + 24 + 2 * 12 =
    // 108, unless that is below kControlHeight; a positive width argument replaces the measure.
    float w = width > 0 ? width : std::max(theme::kControlHeight, b->label_->getContentSize().width + iconW + 2 * kButtonPadding);
    b->setContentSize({w, theme::kControlHeight});
    b->mouse_ = engine::EventListenerMouse::create();
    b->mouse_->retain();
    // Hover is recomputed on each mouse move with the same visibility, running and hit-area rules
    // as touches.
    b->mouse_->onMouseMove = [b](engine::EventMouse* e) {
        b->setHovered(b->isVisibleInTree() && b->isRunning() && b->hitTest(e->location), e->location);
    };
    engine::Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(b->mouse_, b);
    b->refreshLook();
    b->autorelease();
    return b;
}

NSButton::~NSButton() {
    // The mouse listener's lambda holds a raw pointer to the button, so the listener is removed
    // before the button goes.
    if (mouse_) {
        engine::Director::getInstance()->getEventDispatcher()->removeEventListener(mouse_);
        engine::safeRelease(mouse_);
    }
}

void NSButton::onEnter() {
    engine::Widget::onEnter();
    // The focus manager holds the button only between onEnter and onExit.
    NSFocusManager::getInstance()->add(this);
}

void NSButton::onExit() {
    // A pending or shown tooltip is removed and the hover cleared, so the button comes back
    // unhovered.
    hideTooltip();
    hovered_ = false;
    NSFocusManager::getInstance()->remove(this);
    engine::Widget::onExit();
}

void NSButton::onContentSizeChanged() {
    engine::Widget::onContentSizeChanged();
    // Guards calls made before create has built the children.
    if (!back_) return;
    back_->setContentSize(size_);
    float iconW = icon_ ? 18 + (title_.empty() ? 0 : 6) : 0;
    float contentW = label_->getContentSize().width + iconW;
    // Centres icon plus title, never closer than 4 to the left edge; example: width 108 and
    // content 84 put the icon at x 12 and the label at 36.
    float x = std::max(4.0f, (size_.width - contentW) / 2);
    if (icon_) icon_->setPosition(x, size_.height / 2);
    label_->setPosition(x + iconW, size_.height / 2);
    // Rebuilds the focus frame at the new size.
    if (frame_) focusChanged(focused_);
}

void NSButton::setTitle(const std::string& title) {
    title_ = title;
    label_->setString(title);
    onContentSizeChanged();
}

// Returns 3 for disabled, 2 for pressed, 1 for hovered and 0 for normal. The checks run in that
// order, so a disabled button never looks pressed and pressing outranks hover. The forced flags
// show a state without pointer input.
int NSButton::visualState() const {
    if (!enabled_) return 3;
    if (highlighted_ || pressedForced_) return 2;
    if (hovered_ || hoverForced_) return 1;
    return 0;
}

void NSButton::refreshLook() {
    if (!back_) return;
    switch (visualState()) {
        // Primary buttons use the accent colours at rest and on hover; pressed and disabled look
        // the same for both kinds.
        case 0: back_->setColor(primary_ ? theme::kAccent : theme::kRaised); break;
        case 1: back_->setColor(primary_ ? theme::kAccentHover : theme::kHover); break;
        case 2: back_->setColor(theme::kPressed); break;
        default: back_->setColor(theme::kPanel); break;
    }
    engine::Color3B text = enabled_ ? theme::kText : theme::kTextDisabled;
    label_->setTextColor(theme::rgba(text));
    if (icon_) icon_->setTextColor(theme::rgba(text));
}

void NSButton::setHoverForced(bool on) {
    hoverForced_ = on;
    refreshLook();
}

void NSButton::setPrimary(bool on) {
    primary_ = on;
    refreshLook();
}

void NSButton::setPressedForced(bool on) {
    pressedForced_ = on;
    refreshLook();
}

void NSButton::setHovered(bool on, Vec2 where) {
    // The point is stored even when hover does not change, so the delayed tooltip appears at the
    // latest pointer position.
    hoverPoint_ = where;
    if (on == hovered_) return;
    hovered_ = on;
    refreshLook();
    if (on && !tooltip_.empty() && enabled_)
        scheduleOnce([this](float) { showTooltip(hoverPoint_); }, theme::kTooltipDelay, "_tooltip");
    if (!on) hideTooltip();
}

void NSButton::showTooltip(Vec2 where) {
    engine::Scene* scene = getScene();
    // hovered_ is checked again because the pointer may have left during the delay.
    if (!scene || !hovered_) return;
    hideTooltip();
    engine::Label* tip = engine::Label::create(tooltip_, "", theme::kFontSmall);
    tip->setBackground(theme::rgba(theme::kPanel, 240), 6);
    tip->setTextColor(theme::rgba(theme::kText));
    tip->setAnchorPoint({0, 1});
    Size win = engine::Director::getInstance()->getWinSize();
    Size ts = tip->getContentSize();
    // Keeps the tip 8 from the right window edge, and the max below keeps it at least 4 from the
    // left.
    float x = std::min(where.x + 12, win.width - ts.width - 8);
    float y = where.y - 20;
    // The tip hangs down from y (anchor top-left). If its bottom would come within 4 of the window
    // bottom, it moves above the pointer. Example: pointer y 30 and tip height 20 give y 10 and
    // bottom -10, so y becomes 74 and the tip spans 54..74.
    if (y - ts.height < 4) y = where.y + ts.height + 24;
    tip->setPosition(std::max(4.0f, x), y);
    tip->setGlobalZOrder(200000);
    // Added to the scene at a high z rather than to the button, so it draws above other content
    // and outside the button's bounds.
    scene->addChild(tip, 200000, kTooltipName);
}

bool NSButton::isTooltipShown() const {
    engine::Scene* scene = getScene();
    return scene && scene->getChildByName(kTooltipName);
}

void NSButton::hideTooltip() {
    unschedule("_tooltip");
    if (engine::Scene* scene = getScene()) scene->removeChildByName(kTooltipName);
}

bool NSButton::onTouchBegan(engine::Touch* t) {
    if (!engine::Widget::onTouchBegan(t)) return false;
    // A press hides any tooltip and cancels a pending one.
    hideTooltip();
    return true;
}

void NSButton::onTouchEnded(engine::Touch* t) { engine::Widget::onTouchEnded(t); }

void NSButton::click() {
    if (!enabled_) return;
    // onClick_ may remove or release the button; the reference keeps it alive until click returns.
    engine::RefPtr<NSButton> keep(this);
    // Focus moves to the button before the callback, so the callback can still move it elsewhere.
    NSFocusManager::getInstance()->setFocus(this);
    if (onClick_) onClick_(this);
}

bool NSButton::focusKey(int key, const engine::EventKeyboard&) {
    // Enter or space triggers the focused button the same way a click does.
    if (key == engine::kKeyEnter || key == ' ') {
        click();
        return true;
    }
    return false;
}

void NSButton::focusChanged(bool focused) {
    focused_ = focused;
    // The old frame is always dropped first, so losing focus or a resize leaves at most one frame.
    if (frame_) {
        frame_->removeFromParent();
        frame_ = nullptr;
    }
    if (!focused) return;
    auto* f = engine::DrawNode::create();
    engine::Color4F accent(theme::kAccent.r / 255.0f, theme::kAccent.g / 255.0f, theme::kAccent.b / 255.0f, 1);
    // Two one-pixel outlines, inset by 0.5 and 1.5, form a two-pixel accent frame just inside the
    // edge, drawn at z 5 above the title.
    f->drawRect({0.5f, 0.5f}, {size_.width - 0.5f, size_.height - 0.5f}, accent);
    f->drawRect({1.5f, 1.5f}, {size_.width - 1.5f, size_.height - 1.5f}, accent);
    f->setName("focusFrame");
    engine::Node::addChild(f, 5);
    frame_ = f;
}

// --- Message box and helpers ----------------------------------------------------------------

void UIControlBase::messageBox(const std::string& text, float seconds) {
    engine::Director* d = engine::Director::getInstance();
    engine::Scene* scene = d->getRunningScene();
    if (!scene) return;
    Size win = d->getWinSize();
    // Reuses the box from an earlier call, found by name on the running scene, so repeated
    // messages replace the text rather than stack.
    auto* box = dynamic_cast<engine::Layout*>(scene->getChildByName("messageBox"));
    if (!box) {
        box = engine::Layout::create();
        if (!box) return;
        box->setName("messageBox");
        box->setBackGroundColorType(engine::Layout::BackGroundColorType::Solid);
        box->setBackGroundColor({88, 88, 88});
        box->setBackGroundColorOpacity(233);
        box->setAnchorPoint({0.5f, 0.5f});
        // Example: a 1000-wide window gives an 800 by 80 box centred at x 500, 15% up the screen.
        // The label at x 400, y 40 is the box's own centre.
        box->setContentSize({win.width * 0.8f, 80});
        box->setPosition(win.width * 0.5f, win.height * 0.15f);
        engine::Label* label = engine::Label::create("", "", 23);
        label->setName("messageBox.text");
        label->setTextColor({255, 255, 255, 255});
        label->enableShadow(engine::Color4B(0, 0, 0, 255), {2, -2});
        label->setAnchorPoint({0.5f, 0.5f});
        label->setHorizontalAlignment(engine::TextHAlignment::Center);
        label->setPosition(win.width * 0.4f, 40);
        box->addChild(label, 300010);
        scene->addChild(box, 300000);
        box->setGlobalZOrder(300000);
    }
    auto* label = dynamic_cast<engine::Label*>(box->getChildByName("messageBox.text"));
    if (label) {
        // Leaves 12 on each side so long text wraps inside the box.
        label->setMaxLineWidth(box->getContentSize().width - 24);
        label->setString(text);
    }
    box->setVisible(true);
    scene->setMessageNode(box, seconds);
}

void showMessage(const std::string& text, float seconds) { UIControlBase::messageBox(text, seconds); }

void UIControlBase::setRelativeLayout(engine::Widget* widget, int align, const std::string& relativeName, float margin) {
    // Only 1..9 are accepted. The number maps straight onto Align because None is 0, so 5 becomes
    // Center and 9 BottomRight.
    if (!widget || align < 1 || align > 9) return;
    engine::LayoutParameter p;
    p.type = engine::LayoutParameter::Type::Relative;
    p.align = static_cast<engine::LayoutParameter::Align>(align);
    p.margin = {margin, margin, margin, margin};
    (void)relativeName;  // alignment is to the parent; the name is kept for the layouts' records
    widget->setLayoutParameter(p);
}

Vec2 UIControlBase::screenPoint(float fx, float fy) {
    Size win = engine::Director::getInstance()->getWinSize();
    // Takes fractions of the window size; (0.5, 0.25) on 800 by 600 gives (400, 150).
    return {win.width * fx, win.height * fy};
}

// --- Picture loader -------------------------------------------------------------------------

UIControlGenerater::~UIControlGenerater() {
    *alive_ = false;
    // The flag set above tells a load still in flight that the generator is gone; cancelLoads then
    // releases the queued targets.
    cancelLoads();
}

void UIControlGenerater::cancelLoads() {
    // Each queued request holds one reference on its target, taken when it was queued. The request
    // in flight has left the queue, and its callback releases its own.
    for (Request& r : queue_)
        if (r.target) r.target->release();
    queue_.clear();
}

void UIControlGenerater::apply(const Request& r, engine::Texture2D* tex) {
    if (!tex || !r.target) return;
    Size ts = tex->getContentSize();
    float fit = 1;
    // Mode 1 scales to fit inside size while keeping the aspect; a 400 by 100 texture in a 200 by
    // 100 box gives min(0.5, 1) = 0.5. Textures with an empty size keep scale 1.
    if (r.mode == 1 && ts.width > 0 && ts.height > 0) fit = std::min(r.size.width / ts.width, r.size.height / ts.height);
    // local selects the target type the request was made with: ImageView from the loadImage calls,
    // Sprite from loadSpriteFit.
    if (r.local) {
        auto* v = static_cast<engine::ImageView*>(r.target);
        v->loadTexture(tex);
        if (r.mode == 1) v->setScale(fit);
    } else {
        auto* s = static_cast<engine::Sprite*>(r.target);
        s->setTexture(tex);
        // For sprites, scaleX stretches the fitted width only.
        if (r.mode == 1) s->setScale(fit * r.scaleX, fit);
    }
}

void UIControlGenerater::loadImageFit(engine::ImageView* view, const std::string& path, Size size) {
    if (!view) return;
    Request r{path, view, true, 1, size, 1};
    // A texture already in the cache is applied at once, with no retain and nothing queued.
    if (engine::Texture2D* t = engine::TextureCache::getInstance()->getTextureForKey(path)) return apply(r, t);
    // The retain keeps the view alive while queued; the release comes in controlTick's callback or
    // in cancelLoads.
    view->retain();
    queue_.push_back(r);
}

void UIControlGenerater::loadSpriteFit(engine::Sprite* sprite, const std::string& path, Size size, float scaleX) {
    if (!sprite) return;
    Request r{path, sprite, false, 1, size, scaleX};
    if (engine::Texture2D* t = engine::TextureCache::getInstance()->getTextureForKey(path)) return apply(r, t);
    sprite->retain();
    queue_.push_back(r);
}

void UIControlGenerater::loadImage(engine::ImageView* view, const std::string& path) {
    if (!view) return;
    Request r{path, view, true, 0, {}, 1};
    if (engine::Texture2D* t = engine::TextureCache::getInstance()->getTextureForKey(path)) return apply(r, t);
    view->retain();
    queue_.push_back(r);
}

void UIControlGenerater::controlTick() {
    // inFlight_ allows one asynchronous load at a time, and further requests wait in the queue in
    // order.
    if (inFlight_ || queue_.empty()) return;
    Request r = queue_.front();
    queue_.pop_front();
    inFlight_ = true;
    // The callback keeps its own copy of the shared flag, so it can tell whether the generator was
    // destroyed before the texture arrived.
    std::shared_ptr<bool> alive = alive_;
    engine::TextureCache::getInstance()->addImageAsync(r.file, [this, r, alive](engine::Texture2D* tex) {
        apply(r, tex);
        if (r.target) r.target->release();
        // The target has been handled either way; from here on the generator's members are used.
        if (!*alive) return;
        inFlight_ = false;
        controlTick();  // the next picture right away, still one at a time
    });
}

// --- NSLayout -------------------------------------------------------------------------------

NSLayout* NSLayout::create() {
    auto* l = new NSLayout();
    if (!l->initLayout()) {
        delete l;
        return nullptr;
    }
    l->autorelease();
    return l;
}

bool NSLayout::initLayout() {
    // Touch starts disabled, and mouseInside requires touch enabled, so the mouse handlers stay
    // silent until a caller enables touch.
    setTouchEnabled(false);
    setColor({255, 255, 255});
    mouse_ = engine::EventListenerMouse::create();
    mouse_->retain();
    mouse_->onMouseScroll = [this](engine::EventMouse* e) {
        Vec2 p;
        // A handler returning true stops the event from reaching listeners below.
        if (mouseInside(e, p) && onMouseScroll(p.x, p.y, e->scrollY)) e->stopPropagation();
    };
    mouse_->onMouseDown = [this](engine::EventMouse* e) {
        Vec2 p;
        if (!mouseInside(e, p)) return;
        // All three flags are reset first, so only the button of this press is marked.
        leftDown = rightDown = middleDown = false;
        if (e->button == engine::EventMouse::kLeft) leftDown = true;
        if (e->button == engine::EventMouse::kRight) rightDown = true;
        if (e->button == engine::EventMouse::kMiddle) middleDown = true;
        if (onMouseDown(p.x, p.y)) e->stopPropagation();
    };
    mouse_->onMouseUp = [this](engine::EventMouse* e) {
        Vec2 p;
        if (!mouseInside(e, p)) return;
        // onMouseUp runs before the flags are cleared, so it can still read which button was down.
        bool stop = onMouseUp(p.x, p.y);
        leftDown = rightDown = middleDown = false;
        if (stop) e->stopPropagation();
    };
    mouse_->onMouseMove = [this](engine::EventMouse* e) {
        Vec2 p;
        if (mouseInside(e, p) && onMouseMove(p.x, p.y)) e->stopPropagation();
    };
    engine::Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(mouse_, this);
    return true;
}

NSLayout::~NSLayout() {
    if (mouse_) {
        engine::Director::getInstance()->getEventDispatcher()->removeEventListener(mouse_);
        engine::safeRelease(mouse_);
    }
}

bool NSLayout::mouseInside(engine::EventMouse* e, Vec2& local) const {
    if (!isVisibleInTree() || !isTouchEnabled() || !isRunning()) return false;
    Vec2 p = convertToNodeSpace(e->location);
    // The bounds are strict, so a point exactly on an edge counts as outside; an inside point is
    // also kept in previousMouse.
    if (!(p.x > 0 && p.x < size_.width && p.y > 0 && p.y < size_.height)) return false;
    const_cast<NSLayout*>(this)->previousMouse = p;
    local = p;
    return true;
}

// The default handlers use nothing, so events pass on unless a subclass overrides them.
bool NSLayout::onMouseScroll(float, float, float) { return false; }
bool NSLayout::onMouseDown(float, float) { return false; }
bool NSLayout::onMouseUp(float, float) { return false; }
bool NSLayout::onMouseMove(float, float) { return false; }

void NSLayout::onEnter() {
    engine::Layout::onEnter();
    // Drives the picture loader every 0.05 seconds while the layout is in the scene.
    schedule([this](float) { controlTick(); }, 0.05f, "_controlTick");
}

void NSLayout::onExit() {
    unschedule("_controlTick");
    engine::Layout::onExit();
}

void NSLayout::cleanup() {
    engine::Layout::cleanup();
    // The listener is removed here as well as in the destructor, and queued pictures are dropped
    // along with their references.
    if (mouse_) {
        engine::Director::getInstance()->getEventDispatcher()->removeEventListener(mouse_);
        engine::safeRelease(mouse_);
    }
    cancelLoads();
}

// --- Activity indicator ---------------------------------------------------------------------

namespace {
// The one overlay currently shown. It holds its own reference, taken in showActivity.
NSActivity* gActivity = nullptr;
}

NSActivity* NSActivity::create() {
    auto* a = new NSActivity();
    if (!a->initActivity()) {
        delete a;
        return nullptr;
    }
    a->autorelease();
    return a;
}

bool NSActivity::initActivity() {
    Size win = engine::Director::getInstance()->getWinSize();
    setContentSize(win);
    setAnchorPoint({0, 0});
    setPosition(0, 0);
    setBackGroundColorType(BackGroundColorType::Solid);
    setBackGroundColor({255, 255, 255});
    // 255 * 0.7 = 178.5, which truncates to 178.
    setBackGroundColorOpacity(static_cast<std::uint8_t>(255 * 0.7f));
    setName("activity");
    setLocalZOrder(10500);
    // The overlay fills the window and claims touches, so the controls below do not get them.
    setTouchEnabled(true);  // blocks the screen below
    engine::Label* spinner = createIcon("refresh", 64, textColour_);
    spinner->setAnchorPoint({0.5f, 0.5f});
    spinner->setPosition(win.width / 2, win.height / 2);
    spinner->setTag(1001);
    addChild(spinner, 1);
    // The spinner turns 360 degrees every 2 seconds until hideActivity stops its actions.
    spinner->runAction(engine::RepeatForever::create(engine::RotateBy::create(2, 360)));
    auto* centre = NSNotificationCenter::getInstance();
    // Notifications update the count and text from elsewhere, and a null payload is ignored. The
    // observers are removed in hideActivity and in the destructor.
    centre->addObserver(this, nullptr, [this](engine::Ref*, uint32_t, NSNotificationData* d) { if (d) setCount(d->intValue); },
                        kNotifyActivityCount);
    centre->addObserver(this, nullptr, [this](engine::Ref*, uint32_t, NSNotificationData* d) { if (d) setText(d->text); },
                        kNotifyActivityText);
    return true;
}

NSActivity::~NSActivity() { NSNotificationCenter::getInstance()->removeObservers(this); }

void NSActivity::setCount(int n) {
    Size win = engine::Director::getInstance()->getWinSize();
    // The label is made on first use and then reused, centred over the spinner with tag 100.
    if (!countLabel_) {
        countLabel_ = engine::Label::create("", "", 30);
        countLabel_->setTextColor(theme::rgba(textColour_));
        countLabel_->setPosition(win.width / 2, win.height / 2);
        addChild(countLabel_, 2, 100);
    }
    char text[16];
    // Sixteen bytes hold the longest 32-bit value, -2147483648, with its terminator.
    std::snprintf(text, sizeof text, "%i", n);
    countLabel_->setString(text);
}

void NSActivity::setText(const std::string& t) {
    Size win = engine::Director::getInstance()->getWinSize();
    if (!textLabel_) {
        textLabel_ = engine::Label::create("", "", 40);
        textLabel_->setTextColor(theme::rgba(textColour_));
        // Drawn 100 above the centre, over the spinner.
        textLabel_->setPosition(win.width / 2, win.height / 2 + 100);
        textLabel_->setName("activity.text");
        addChild(textLabel_, 2, 101);
    }
    textLabel_->setString(t);
}

bool NSActivity::scopeKey(int key) {
    // Escape acts as the cancel button, but only once addActivityButton has set one.
    if (key != engine::kKeyEscape || !button_) return false;
    button_->click();
    return true;
}

NSActivity* showActivity(engine::Node* parent) {
    // Repeated calls return the overlay already shown, and parent is then ignored.
    if (gActivity) return gActivity;
    // With no parent the overlay goes on the running scene; with neither, nothing is shown.
    if (!parent) parent = engine::Director::getInstance()->getRunningScene();
    if (!parent) return nullptr;
    gActivity = NSActivity::create();
    if (!gActivity) return nullptr;
    gActivity->retain();
    parent->addChild(gActivity, 10500);
    return gActivity;
}

NSActivity* currentActivity() { return gActivity; }

void hideActivity() {
    if (!gActivity) return;
    NSActivity* a = gActivity;
    // The global is cleared before teardown, so currentActivity returns null from here on.
    gActivity = nullptr;
    NSNotificationCenter::getInstance()->removeObservers(a);
    a->stopAllActions();
    for (engine::Node* c : a->getChildren()) c->stopAllActions();
    a->removeAllChildren();
    a->removeFromParent();
    // Drops the reference taken in showActivity.
    a->release();
}

NSButton* addActivityButton(NSActivity* activity, const std::string& title, const engine::Color3B& colour) {
    if (!activity) return nullptr;
    Size s = activity->getContentSize();
    NSButton* b = NSButton::create(title, "close", 160);
    // 160 wide and placed 150 below the overlay's centre.
    b->setPosition(s.width / 2, s.height / 2 - 150);
    b->setName("activity.cancel");
    // When the button has more than one child, each Label child is recoloured.
    if (b->getChildren().size() > 1)
        for (engine::Node* c : b->getChildren())
            if (auto* l = dynamic_cast<engine::Label*>(c)) l->setTextColor(theme::rgba(colour));
    b->setClickCallback([activity](NSButton*) {
        // The cancel is posted with the activity as sender; what follows is up to the observers of
        // kNotifyActivityCancel.
        NSNotificationCenter::getInstance()->post(activity, kNotifyActivityCancel, nullptr, nullptr, true);
    });
    activity->addChild(b, 3);
    activity->button_ = b;
    // With focus on the button, Enter or space also triggers the cancel, alongside Escape.
    NSFocusManager::getInstance()->setFocus(b);
    return b;
}

// --- Modal cover ----------------------------------------------------------------------------

NSResponseWindow* NSResponseWindow::create() {
    auto* w = new NSResponseWindow();
    Size win = engine::Director::getInstance()->getWinSize();
    w->setContentSize(win);
    w->setAnchorPoint({0, 0});
    w->setLocalZOrder(10000);
    w->setName("responseWindow");
    // A full-window, swallowing cover at z 10000 keeps touches from the content behind it.
    w->setSwallowTouches(true);
    w->setTouchEnabled(true);
    w->autorelease();
    return w;
}

void NSResponseWindow::setKeyActions(std::function<void()> onConfirm, std::function<void()> onCancel) {
    onConfirm_ = std::move(onConfirm);
    onCancel_ = std::move(onCancel);
}

bool NSResponseWindow::scopeKey(int key) {
    // A key action may remove the window; the reference keeps it alive until scopeKey returns.
    engine::RefPtr<NSResponseWindow> keep(this);
    if (key == engine::kKeyEscape && onCancel_) {
        onCancel_();
        return true;
    }
    if (key == engine::kKeyEnter && onConfirm_) {
        onConfirm_();
        return true;
    }
    // Other keys, or a key with no action set, are left to other handlers.
    return false;
}

void NSResponseWindow::setDimmed(bool on) {
    // On gives black at opacity 140, and off removes the background colour.
    setBackGroundColorType(on ? BackGroundColorType::Solid : BackGroundColorType::None);
    setBackGroundColor({0, 0, 0});
    setBackGroundColorOpacity(140);
}

}  // namespace NSUI
