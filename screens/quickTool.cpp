/*
 * A small toolbar of four icon buttons, laid as a column at the right edge of an image view.
 * showFor sizes and places it over a view and remembers that view's object ID; refresh and hideFor
 * act only when given that same view or ID. Clicks become notifications: maximise and favourite
 * carry the remembered ID, while capture and information carry none. The toolbar follows
 * kNotifyMaximised to swap the maximise icon and tip. It shows its own delayed tooltips from a
 * scheduled update, and it draws among the above-views through prepareAboveViews and
 * aboveViewsScope.
 */
#include "screens/quickTool.h"

#include "engine/Label.h"
#include "framework/NSControls.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSText.h"
#include "framework/NSTheme.h"
#include "framework/UIJson.h"
#include "screens/aboveViews.h"
#include "screens/panelIcons.h"
#include "screens/screenCommon.h"

#include <algorithm>

namespace screens {

using namespace NSUI;

namespace {

// Side of each square button; the buttons are 30 points apart, leaving a 2-point gap.
constexpr float kButton = 28;
// Room left under the bar for the lines of the view's bottom-right corner text.
constexpr float kBottomText = 60;
constexpr char32_t kFullscreen = 0xE5D0, kFullscreenExit = 0xE5D1, kStar = 0xE838, kCamera = 0xE412, kInfo = 0xE88E;


}  // namespace

quickTool* quickTool::create() {
    auto* p = new quickTool();
    if (!p->init()) {
        delete p;
        return nullptr;
    }
    p->autorelease();
    return p;
}

// The observer lambda captures this, so it must be removed before the object goes.
quickTool::~quickTool() { NSNotificationCenter::getInstance()->removeObservers(this); }

bool quickTool::init() {
    setName("quickTool");
    setAnchorPoint({0, 0});
    mode = 0;
    viewId_ = 0;
    // An intValue above 0 means maximised; missing data counts as not maximised.
    NSNotificationCenter::getInstance()->addObserver(
        this, nullptr, [this](engine::Ref*, uint32_t, NSNotificationData* d) { setRestore(d && d->intValue > 0); },
        kNotifyMaximised);
    struct Spec {
        const char* name;
        char32_t icon;
        const char* key;
        const char* tip;
    };
    // Placed from the left in this order: maximise, capture, favourite, information.
    const Spec specs[] = {{"max", kFullscreen, "qt_maxTip", "Maximise the view / back (double click)"},
                          {"capture", kCamera, "qt_captureTip", "Capture the view"},
                          {"favorite", kStar, "qt_favoriteTip", "Add the image to the favourites"},
                          {"info", kInfo, "qt_infoTip", "DICOM information"}};
    // tips_ runs parallel to buttons_, and setRestore relies on the maximise tip being tips_[0],
    // so this order matters.
    for (const Spec& s : specs) {
        NSButton* b = NSButton::create("", "", kButton);
        b->setName(s.name);
        b->setAnchorPoint({0, 0});
        // The bar shows its own tip: the scene's tooltip would lie below the view.
        tips_.push_back(tr(s.key, s.tip));
        engine::Label* icon = iconGlyph(s.icon, 20, theme::kText);
        icon->setName("icon");
        icon->setPosition(kButton / 2, kButton / 2);
        b->addChild(icon, 2);
        const std::string name = s.name;
        // The name is copied because s does not outlive the loop.
        b->setClickCallback([this, name](NSButton*) { clicked(name); });
        addChild(b, 500);
        buttons_.push_back(b);
    }
    tip_ = engine::Label::create("", "", theme::kFontSmall);
    tip_->setName("quickToolTip");
    tip_->setTextColor(theme::rgba(theme::kText));
    tip_->setBackground(theme::rgba(theme::kRaised, 240), 5);
    tip_->setAnchorPoint({1, 0.5f});
    tip_->setVisible(false);
    addChild(tip_, 600);
    // The tip of the button under the mouse, after half a second.
    schedule(
        [this](float dt) {
            // If more than one button reports hover, the last one wins.
            int hovered = -1;
            for (size_t i = 0; i < buttons_.size(); ++i)
                if (buttons_[i]->isHovered()) hovered = static_cast<int>(i);
            // Moving to another button, or off all of them, restarts the delay and hides the tip,
            // so each button waits its full delay.
            if (hovered != hovered_) {
                hovered_ = hovered;
                hoverTime_ = 0;
                if (tip_->isVisible()) tip_->setVisible(false);
            } else if (hovered >= 0 && !tip_->isVisible()) {
                hoverTime_ += dt;
                if (hoverTime_ >= theme::kTooltipDelay) {
                    NSButton* b = buttons_[static_cast<size_t>(hovered)];
                    tip_->setString(tips_[static_cast<size_t>(hovered)]);
                    // With the anchor at the right middle, the tip ends 8 points left of the
                    // button, centred on it.
                    tip_->setPosition(b->getPositionX() - 8, b->getPositionY() + kButton / 2);
                    tip_->setVisible(true);
                }
            }
        },
        "_quickToolTip");
    // Stays hidden until showFor places it over a view.
    setVisible(false);
    return true;
}

void quickTool::onEnter() {
    engine::Node::onEnter();
    prepareAboveViews(this);
}

void quickTool::visit(engine::Renderer* renderer, const engine::Mat4& parentTransform) {
    aboveViewsScope above(this);
    // The children are drawn only when the scope allows it; the scope lasts for the whole visit.
    if (above.draw) engine::Node::visit(renderer, parentTransform);
}

NSButton* quickTool::button(const std::string& name) const {
    for (NSButton* b : buttons_)
        if (b->getName() == name) return b;
    return nullptr;
}

void quickTool::setRestore(bool on) {
    restore_ = on;
    if (NSButton* b = button("max")) {
        setIconGlyph(dynamic_cast<engine::Label*>(b->getChildByName("icon")), on ? kFullscreenExit : kFullscreen);
        tips_[0] = on ? tr("qt_restoreTip", "Back to the normal size (double click)")
                      : tr("qt_maxTip", "Maximise the view / back (double click)");
    }
}

void quickTool::showFor(engine::Node* view) {
    if (!view) return;
    const engine::Size size = view->getContentSize();
    setContentSize(size);
    // The view's origin goes through world space into the parent's space, so the bar covers the
    // view wherever it sits in the tree.
    engine::Vec2 at = view->convertToWorldSpace({0, 0});
    if (getParent()) at = getParent()->convertToNodeSpace(at);
    setPosition(at.x, at.y + 5);
    // A column at the right edge, above the view's bottom-right corner text and below the
    // middle of the edge, where the orientation letter sits.
    const char* order[] = {"max", "capture", "favorite", "info"};
    const float x = size.width - kButton - 4;
    // The bottom button rests at least 4 points up and at most kBottomText. Height 600:
    // 300−16−120=164, clamped to 60, so "max" sits at 150 and "info" at 60. Height 200: −36 rises
    // to 4.
    const float y0 = std::max(4.0f, std::min(kBottomText, size.height / 2 - 16 - 4 * 30.0f));
    for (int i = 0; i < 4; ++i)
        if (NSButton* b = button(order[i])) b->setPosition(x, y0 + 30.0f * static_cast<float>(3 - i));
    // Later refresh and hideFor calls compare against this ID.
    viewId_ = static_cast<int>(view->getObjectId());
    setVisible(true);
}

void quickTool::refresh(engine::Node* view) {
    // Other views are ignored, so a stale view cannot move the bar.
    if (view && static_cast<int>(view->getObjectId()) == viewId_) showFor(view);
}

void quickTool::hideFor(int viewId) {
    if (viewId == viewId_) setVisible(false);
}

void quickTool::clicked(const std::string& name) {
    auto* centre = NSNotificationCenter::getInstance();
    if (name == "max") {
        auto* d = NSNotificationData::create();
        // The view ID travels in intValue3, and the maximise area travels as JSON strings with six
        // decimals.
        d->intValue3 = viewId_;
        std::string json;
        UIJson::setJsonString(json, "x", formatText("%.6f", maxArea_.origin.x));
        UIJson::setJsonString(json, "y", formatText("%.6f", maxArea_.origin.y));
        UIJson::setJsonString(json, "w", formatText("%.6f", maxArea_.size.width));
        UIJson::setJsonString(json, "h", formatText("%.6f", maxArea_.size.height));
        d->text = json;
        centre->post(nullptr, kCmdMaximise, d, nullptr, false);
        d->release();
    } else if (name == "favorite") {
        // The favourite click sends the view ID so the receiver knows which image to copy.
        centre->postValue(kCmdCopyImage, viewId_, false);
    } else if (name == "capture") {
        centre->postInt(nullptr, kNotifyQuickCapture, 0, nullptr, false);
    } else if (name == "info") {
        centre->postInt(nullptr, kNotifyQuickInfo, 0, nullptr, false);
    }
}

}  // namespace screens
