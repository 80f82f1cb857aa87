/*
 * Shows text overlays and cine buttons over a view, driven by notification-center posts addressed
 * to the node's target. isNodeOverlayText observes one notification id, formats the data of each
 * post into value, and shows prefix + value + suffix. When touchable, a tap on the window text
 * asks for the window editor. isNodeOverlaySprite draws a glyph in a child label, follows the cine
 * state and visibility posts that isNodeImage sends, and sends the cine command back to the same
 * target when tapped. Both register their observers with the target at setup time, so the target
 * must be set before setup. Size and visibility changes ask a Layout parent to lay out again.
 */
#include "imaging/display/isNodeOverlay.h"

#include "engine/Director.h"
#include "engine/EventDispatcher.h"
#include "engine/Layout.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSText.h"
#include "framework/UIJson.h"

namespace isImageSDK {

using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;
using NSUI::UIJson;

namespace {

// Only a Layout parent is asked to lay out again; under any other parent the call does nothing.
void relayoutParent(engine::Node* n) {
    if (auto* layout = dynamic_cast<engine::Layout*>(n->getParent())) layout->requestDoLayout();
}

}  // namespace

isNodeOverlayText* isNodeOverlayText::create() {
    auto* n = new isNodeOverlayText();
    if (!n->initOverlay()) {
        delete n;
        return nullptr;
    }
    n->autorelease();
    return n;
}

// 13-point text anchored at its bottom-left corner, with a black shadow offset (2, -2);
// initOverlay returns true, so create never takes its null path.
bool isNodeOverlayText::initOverlay() {
    setFontSize(13);
    setAnchorPoint({0, 0});
    enableShadow(engine::Color4B(0, 0, 0, 255), {2, -2});
    setVerticalAlignment(engine::TextVAlignment::Top);
    return true;
}

// Also removes the touch listener here, in case onExit never ran.
isNodeOverlayText::~isNodeOverlayText() {
    NSNotificationCenter::getInstance()->removeObservers(this);
    if (touchListener) {
        engine::Director::getInstance()->getEventDispatcher()->removeEventListener(touchListener);
        engine::safeRelease(touchListener);
    }
}

void isNodeOverlayText::cleanup() {
    NSNotificationCenter::getInstance()->removeObservers(this);
    engine::Label::cleanup();
}

void isNodeOverlayText::onEnter() {
    engine::Label::onEnter();
    updateTouch();
}

// Paired with onEnter: the listener lives only while the node is running and is created again on
// re-entry.
void isNodeOverlayText::onExit() {
    if (touchListener) {
        engine::Director::getInstance()->getEventDispatcher()->removeEventListener(touchListener);
        engine::safeRelease(touchListener);
    }
    engine::Label::onExit();
}

void isNodeOverlayText::updateTouch() {
    // The isRunning check defers creation to onEnter when setup runs before the node is in a
    // scene.
    if (!touchable || !isRunning() || touchListener) return;
    touchListener = engine::EventListenerTouchOneByOne::create();
    touchListener->retain();
    touchListener->setSwallowTouches(true);
    touchListener->onTouchBegan = [this](engine::Touch* touch, engine::Event*) {
        // Returning false for hidden nodes and for points outside the content box (half-open
        // bounds) lets the touch reach other listeners.
        if (!touchable || !isVisibleInTree()) return false;
        const engine::Vec2 p = convertToNodeSpace(touch->getLocation());
        if (p.x < 0 || p.y < 0 || p.x >= getContentSize().width || p.y >= getContentSize().height) return false;
        // Texts other than the window text still claim the touch, which the listener swallows,
        // without posting anything.
        if (notificationId == NSUI::kNotifyWindowChanged)
            NSNotificationCenter::getInstance()->post(nullptr, NSUI::kCmdOpenWindowEditor, nullptr, target, false);
        return true;
    };
    engine::Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(touchListener, this);
}

void isNodeOverlayText::setup(const std::string& v, const std::string& p, const std::string& s, int32_t id, bool touch) {
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    // Re-running setup replaces the observed id; ids outside this list get no observer and keep
    // the value given here.
    centre->removeObservers(this);
    value = v;
    prefix = p;
    suffix = s;
    notificationId = id;
    switch (id) {
        case NSUI::kNotifyCursorPosition: case NSUI::kNotifyWindowChanged: case NSUI::kNotifySliceNumber:
        case NSUI::kNotifyViewName: case NSUI::kNotifySlicePosition: case NSUI::kNotifySlabThickness:
        case NSUI::kNotifyLoadText:
            centre->addObserver(this, target,
                                [this](engine::Ref*, uint32_t nid, NSNotificationData* d) {
                                    // Null data is treated as empty text and 0.
                                    onNotification(static_cast<int32_t>(nid), d ? d->text : std::string(),
                                                   d ? d->floatValue : 0.0f);
                                },
                                id);
            break;
        default: break;
    }
    touchable = touch;
    updateTouch();
    refresh();
}

void isNodeOverlayText::setValue(const std::string& text) {
    value = text;
    refresh();
}

void isNodeOverlayText::setOverlayFontSize(float size) {
    // Skips the relayout when the size is unchanged.
    if (getFontSize() == size) return;
    setFontSize(size);
    relayoutParent(this);
}

void isNodeOverlayText::setOverlayColour(const engine::Color3B& c) {
    baseColour = c;
    applyColour();
}

void isNodeOverlayText::setOnLight(bool light) {
    if (light == onLight) return;
    onLight = light;
    applyColour();
}

void isNodeOverlayText::applyColour() {
    const engine::Color3B& c = baseColour;
    if (!onLight) {
        setTextColor(engine::Color4B(c.r, c.g, c.b, 255));
        enableShadow(engine::Color4B(0, 0, 0, 255), {2, -2});
        return;
    }
    // Darkens each channel to 35 % in int arithmetic, so 200 becomes 70 and 255 × 35 cannot
    // overflow. A white shadow at (1, -1) replaces the black one.
    auto dark = [](uint8_t v) { return static_cast<uint8_t>(v * 35 / 100); };
    setTextColor(engine::Color4B(dark(c.r), dark(c.g), dark(c.b), 255));
    enableShadow(engine::Color4B(255, 255, 255, 255), {1, -1});
}

void isNodeOverlayText::refresh() {
    setString(prefix + value + suffix);
    relayoutParent(this);
}

void isNodeOverlayText::cleanupOverlay() {
    // A listener that is already registered stays until onExit but refuses touches from now on.
    touchable = false;
    NSNotificationCenter::getInstance()->removeObservers(this);
    prefix.clear();
    suffix.clear();
    value.clear();
    refresh();
}

void isNodeOverlayText::onNotification(int32_t id, const std::string& text, float f) {
    switch (id) {
        case NSUI::kNotifyCursorPosition:
            // Cursor JSON {x, y, z} becomes "x:12.3,y:…" with one decimal and a trailing space; a
            // missing key reads as 0.
            value = NSUI::formatText("x:%.1f,y:%.1f,z:%.1f ", UIJson::getJsonFloat(text, "x", 0),
                                     UIJson::getJsonFloat(text, "y", 0), UIJson::getJsonFloat(text, "z", 0));
            break;
        case NSUI::kNotifyWindowChanged:
            // ww and wl are used as given, for example "400 40 ".
            value = UIJson::getJsonString(text, "ww") + " " + UIJson::getJsonString(text, "wl") + " ";
            break;
        case NSUI::kNotifySliceNumber: {
            // Hidden only when index < 0 and count < 1 at once; index 4 of 120 shows "4/120 ".
            const int index = UIJson::getJsonInt(text, "index", -1), count = UIJson::getJsonInt(text, "count", 0);
            if (index < 0 && count < 1) {
                setVisible(false);
                relayoutParent(this);
                return;
            }
            setVisible(true);
            value = NSUI::formatText("%d/%d ", index, count);
            break;
        }
        case NSUI::kNotifyViewName:
        case NSUI::kNotifySlicePosition:
            value = text;
            suffix.clear();
            break;
        case NSUI::kNotifySlabThickness:
            // A slab of 2.5 shows "2.50" with no suffix.
            value = NSUI::formatText("%.2f", f);
            suffix.clear();
            break;
        case NSUI::kNotifyLoadText:
            prefix.clear();
            suffix.clear();
            // Progress 0.42 shows "(42%) "; anything above 0.999 counts as done and hides the
            // text.
            if (f > 0.999f) {
                value.clear();
                setVisible(false);
                relayoutParent(this);
            } else {
                value = NSUI::formatText("(%.0f%%) ", f * 100.0f);
                setVisible(true);
            }
            break;
        // Unknown ids leave the text and layout untouched.
        default: return;
    }
    refresh();
}

isNodeOverlaySprite* isNodeOverlaySprite::create() {
    auto* n = new isNodeOverlaySprite();
    if (!n->init()) {
        delete n;
        return nullptr;
    }
    n->autorelease();
    return n;
}

bool isNodeOverlaySprite::init() {
    // The child label carries the glyph and its shadow; the node's content size follows it in
    // showGlyph.
    label = engine::Label::create("", "", 13);
    if (!label) return false;
    label->setAnchorPoint({0, 0});
    label->enableShadow(engine::Color4B(0, 0, 0, 255), {2, -2});
    addChild(label);
    setAnchorPoint({0, 0});
    return true;
}

isNodeOverlaySprite::~isNodeOverlaySprite() { NSNotificationCenter::getInstance()->removeObservers(this); }

void isNodeOverlaySprite::cleanup() {
    NSNotificationCenter::getInstance()->removeObservers(this);
    engine::Widget::cleanup();
}

void isNodeOverlaySprite::showGlyph() {
    // U+25C0, U+25B6 and two U+2759 bars: glyphs every interface font has.
    const char* glyph = role == NSUI::kCmdCinePrevious ? "\u25C0"
                        : role == NSUI::kCmdCineNext   ? "\u25B6"
                        : playing                      ? "\u2759\u2759"
                                                       : "\u25B6";
    // Padding on both sides widens the tap area, and the content size tracks the label so touches
    // match the glyph.
    label->setString(std::string(" ") + glyph + " ");
    setContentSize(label->getContentSize());
    relayoutParent(this);
}

// The play button uses role kNotifyCineState; the previous and next buttons use their command ids
// as roles.
void isNodeOverlaySprite::setup(int32_t r) {
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    centre->removeObservers(this);
    role = r;
    auto visibility = [this](engine::Ref*, uint32_t, NSNotificationData* d) {
        // Null data hides the button, so only a positive value shows it.
        setVisible(d && d->intValue > 0);
        relayoutParent(this);
    };
    if (role == NSUI::kNotifyCineState) {
        centre->addObserver(this, target,
                            [this](engine::Ref*, uint32_t, NSNotificationData* d) {
                                playing = d && d->intValue > 0;
                                showGlyph();
                            },
                            NSUI::kNotifyCineState);
        centre->addObserver(this, target, visibility, NSUI::kNotifyCinePlayVisible);
    } else if (role == NSUI::kCmdCinePrevious) {
        centre->addObserver(this, target, visibility, NSUI::kNotifyCinePreviousVisible);
    } else if (role == NSUI::kCmdCineNext) {
        centre->addObserver(this, target, visibility, NSUI::kNotifyCineNextVisible);
    }
    setTouchEnabled(true);
    addTouchEventListener([this](engine::Widget*, TouchEventType type) {
        if (type != TouchEventType::Began) return;
        // Only the play button maps its role to a command; the step buttons send their role, which
        // isNodeImage observes.
        const int32_t command = role == NSUI::kNotifyCineState ? NSUI::kCmdCinePlay : role;
        NSNotificationCenter::getInstance()->post(nullptr, command, nullptr, target, false);
    });
    showGlyph();
}

void isNodeOverlaySprite::setHeight(int32_t h) {
    height = h;
    // The glyph is 80 % of the height: a height of 20 gives a 16-point font.
    label->setFontSize(static_cast<float>(h) * 0.8f);
    showGlyph();
}

// Touch and observers are removed, while the last glyph stays shown.
void isNodeOverlaySprite::cleanupOverlay() {
    setTouchEnabled(false);
    NSNotificationCenter::getInstance()->removeObservers(this);
}

}  // namespace isImageSDK
