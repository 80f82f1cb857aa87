/*
 * Builds and runs the circular pop-up menu. init draws the disk background and builds page 1. show
 * and close animate the disk in and out under the single schedule key "_toolDiskAnimation".
 * showPage rebuilds the child "toolDiskDetail" with one item node per choice, placed on a circle
 * by diskItemPositions, and records each in items_. A touch end or chooseItem finds an item by
 * name, and run turns it into another page or a notification to target_, then closes the disk.
 * closing_ marks a running close animation, and touches, Esc and the resize follower ignore the
 * disk while it is set.
 */
#include "screens/toolDisk.h"

#include "engine/Action.h"
#include "engine/Director.h"
#include "engine/DrawNode.h"
#include "engine/EventDispatcher.h"
#include "engine/EventListener.h"
#include "engine/Label.h"
#include "engine/Sprite.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSText.h"
#include "framework/NSTheme.h"
#include "screens/aboveViews.h"
#include "screens/editWW.h"
#include "screens/panelIcons.h"
#include "screens/screenCommon.h"

#include <cmath>
#include <memory>

namespace screens {

using namespace NSUI;
using engine::Vec2;

namespace {

// kPageSize is the side of the square page node, kDiskRadius the drawn disk, and kRadius the
// circle the item centres sit on inside that disk.
constexpr float kPi = 3.14159265358979f;
constexpr float kPageSize = 360;
constexpr float kDiskRadius = 176;
constexpr float kRadius = 110;


// A tile-grid picture: rows × columns cells in a 30 × 24 frame.
engine::Node* gridPicture(int rows, int columns) {
    // Each cell is inset by 1 on every side, which leaves 2-point gaps between cells: for 2 × 2,
    // cw is 15 and ch is 12, so the first cell runs from (1,1) to (14,11).
    auto* d = engine::DrawNode::create();
    const float w = 30, h = 24;
    const engine::Color4F c(0.9f, 0.9f, 0.9f, 1);
    d->setContentSize({w, h});
    const float cw = w / columns, ch = h / rows;
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < columns; ++k)
            d->drawRect({k * cw + 1, r * ch + 1}, {(k + 1) * cw - 1, (r + 1) * ch - 1}, c);
    return d;
}

// Turns every space into a line break, so "Type window" shows as two lines; text without spaces is
// returned unchanged.
std::string lineBroken(std::string text) {
    for (char& ch : text)
        if (ch == ' ') ch = '\n';
    return text;
}

// An item shows, top to bottom, an icon glyph if icon is nonzero, a picture if picture is not
// empty, a grid if gridRows is nonzero, always the text, and then the detail if it is not empty.
struct ItemSpec {
    ItemSpec(std::string n, std::string t, char32_t i = 0, std::string p = "", int r = 0, int c = 0, std::string d = "")
        : name(std::move(n)), text(std::move(t)), icon(i), picture(std::move(p)), gridRows(r), gridColumns(c),
          detail(std::move(d)) {}
    std::string name, text;
    char32_t icon = 0;
    std::string picture;  // a picture file instead of an icon
    int gridRows = 0, gridColumns = 0;
    std::string detail;   // a second, smaller line
};

}  // namespace

// Angles grow from start by step: for n = 4, r = 110 and c = (180,180), the centres are (180,290),
// (70,180), (180,70) and (290,180).
std::vector<Vec2> diskItemPositions(int n, Vec2 c, float r) {
    std::vector<Vec2> out;
    if (n <= 0) return out;
    // With one item the step is 0, so that item sits at angle 0, right of c by r, not at c itself.
    const float step = n == 1 ? 0 : 2 * kPi / static_cast<float>(n);
    const float start = (n >= 3 && n <= 5) ? kPi / 2 : 0;
    for (int k = 0; k < n; ++k) {
        const float a = start + static_cast<float>(k) * step;
        out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    return out;
}

// On a failed init the object is deleted and null is returned; otherwise it is autoreleased, so
// the caller must add it to a parent to keep it.
toolDisk* toolDisk::create() {
    auto* p = new toolDisk();
    if (!p->init()) {
        delete p;
        return nullptr;
    }
    p->autorelease();
    return p;
}

toolDisk::~toolDisk() = default;

// The disk is as large as the window and centred on it, so its local centre (win/2) is where the
// background and the page are placed.
bool toolDisk::init() {
    setName("toolDisk");
    const engine::Size win = engine::Director::getInstance()->getWinSize();
    setContentSize(win);
    setAnchorPoint({0.5f, 0.5f});
    setPosition(win.width / 2, win.height / 2);
    auto* back = engine::DrawNode::create();
    // fitWindow finds the background by this name when the window size changes.
    back->setName("toolDisk.csb");
    // The accent circle is 4 larger than the disk drawn over it, which leaves a 4-wide ring; the
    // small inner circle is the hub where the return arrow or the title sits.
    back->drawSolidCircle({0, 0}, kDiskRadius + 4, 96, engine::Color4F(0.24f, 0.55f, 0.99f, 0.9f));
    back->drawSolidCircle({0, 0}, kDiskRadius, 96, engine::Color4F(0.145f, 0.157f, 0.176f, 0.96f));
    back->drawSolidCircle({0, 0}, 46, 64, engine::Color4F(0.188f, 0.204f, 0.227f, 1));
    back->setPosition(win.width / 2, win.height / 2);
    addChild(back, -100);
    setVisible(false);
    setTouchEnabled(true);
    setSwallowTouches(true);
    setGlobalZOrder(1000);
    // Builds page 1 now, so page() and hitTest have a page before the first show.
    showPage(Window);
    return true;
}

void toolDisk::visit(engine::Renderer* renderer, const engine::Mat4& parentTransform) {
    aboveViewsScope above(this);
    // aboveViewsScope decides whether the disk draws in this pass; when it declines, neither the
    // disk nor its children are drawn.
    if (above.draw) engine::Widget::visit(renderer, parentTransform);
}

void toolDisk::onEnter() {
    engine::Widget::onEnter();
    prepareAboveViews(this);
    // An open disk stays in the middle of a window that changes size.
    schedule(
        [this](float) {
            // The follower waits while either animation runs under "_toolDiskAnimation", so
            // resizing cannot snap the position mid-animation.
            if (isVisible() && !closing_ && !isScheduled("_toolDiskAnimation")) {
                const engine::Size win = engine::Director::getInstance()->getWinSize();
                if (getContentSize().width != win.width || getContentSize().height != win.height) fitWindow();
            }
        },
        "_toolDiskFollow");
    // onEnter can run again after the disk is re-added; keys_ keeps it to one keyboard listener,
    // tied to the disk's scene-graph priority.
    if (keys_) return;
    auto* keys = engine::EventListenerKeyboard::create();
    keys->onKeyPressed = [this](int key, engine::Event* event) {
        // Esc acts only on an open disk that is not already closing, and stops propagation so
        // other listeners do not see that key.
        if (key != engine::kKeyEscape || !isVisible() || closing_) return;
        close();
        event->stopPropagation();
    };
    engine::Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(keys, this);
    keys_ = keys;
}

void toolDisk::onExit() { engine::Widget::onExit(); }

engine::Node* toolDisk::page() const { return getChildByName("toolDiskDetail"); }

// Opens with a 0.3 s scale from 0.1 to 1; calling it during a close cancels the close animation
// and reopens from scale 0.1.
void toolDisk::show() {
    if (isVisible() && !closing_) return;
    closing_ = false;
    unschedule("_toolDiskAnimation");
    fitWindow();
    setRotation(0);
    setScale(0.1f);
    setVisible(true);
    // The lambda is not mutable, so progress lives in a shared float that survives between ticks.
    auto t = std::make_shared<float>(0.0f);
    schedule(
        [this, t](float dt) {
            *t = std::min(1.0f, *t + dt / 0.3f);
            const float u = 1 - *t;
            // At half time, t = 0.5 gives u = 0.5 and a scale of 0.1 + 0.9 × 0.875 = 0.8875.
            setScale(0.1f + 0.9f * (1 - u * u * u));  // cubic ease-out
            if (*t >= 1) unschedule("_toolDiskAnimation");
        },
        "_toolDiskAnimation");
}

// The background and page are moved only when the size differs; the disk itself is always
// recentred.
void toolDisk::fitWindow() {
    const engine::Size win = engine::Director::getInstance()->getWinSize();
    if (getContentSize().width != win.width || getContentSize().height != win.height) {
        setContentSize(win);
        if (engine::Node* back = getChildByName("toolDisk.csb")) back->setPosition(win.width / 2, win.height / 2);
        if (engine::Node* p = page()) p->setPosition(win.width / 2, win.height / 2);
    }
    // This recentring is needed because close leaves the disk below the window.
    setPosition(win.width / 2, win.height / 2);
}

void toolDisk::close() {
    if (!isVisible() || closing_) return;
    closing_ = true;
    unschedule("_toolDiskAnimation");
    const engine::Size win = engine::Director::getInstance()->getWinSize();
    // The target is the window centre lowered by a full window height, so the centred disk ends
    // below the bottom edge.
    const Vec2 from = getPosition(), to(win.width / 2, -win.height / 2);
    setScale(1);
    auto t = std::make_shared<float>(0.0f);
    schedule(
        [this, t, from, to](float dt) {
            *t = std::min(1.0f, *t + dt / 0.5f);
            const float e = *t * *t * *t;  // cubic ease-in
            // At half time, e = 0.125, which gives a scale of about 0.876 and a rotation of 45
            // degrees; at the end the scale is 0.01 and the rotation 360.
            setScale(1 + (0.01f - 1) * e);
            setRotation(360 * e);
            setPosition(from.x + (to.x - from.x) * e, from.y + (to.y - from.y) * e);
            // The end resets scale and rotation and hides the disk, but the position stays
            // off-screen until show calls fitWindow.
            if (*t >= 1) {
                unschedule("_toolDiskAnimation");
                closing_ = false;
                setVisible(false);
                setScale(1);
                setRotation(0);
            }
        },
        "_toolDiskAnimation");
}

void toolDisk::showPage(int number) {
    // Asking for the shown page does nothing; setPresets sets page_ to 0 to get past this check
    // and force a rebuild.
    if (number == page_ && page()) return;
    removeChildByName("toolDiskDetail");
    items_.clear();
    page_ = number;
    // The disk's own size is used, which fitWindow keeps equal to the window.
    const engine::Size win = getContentSize();
    engine::Node* node = engine::Node::create();
    node->setName("toolDiskDetail");
    node->setContentSize({kPageSize, kPageSize});
    node->setAnchorPoint({0.5f, 0.5f});
    node->setPosition(win.width / 2, win.height / 2);
    addChild(node, 1);

    std::vector<ItemSpec> specs;
    std::string title;
    // Looks up the key "tool_ww_" + name, with the English text as fallback, and breaks the result
    // into lines.
    auto ww = [](const char* name, const char* english) {
        return lineBroken(tr(std::string("tool_ww_") + name, english));
    };
    switch (number) {
        case Window:
            title = tr("tool_title_window", "Window");
            specs = {{"Input", ww("Input", "Type window"), 0xE3C9},
                     {"Default", ww("Default", "Default window"), 0xE8BA},
                     {"WL_WW", ww("WL_WW", "Window presets"), 0xE429},
                     {"ByTouch", ww("ByTouch", "Window by mouse"), 0xE913},
                     {"Opacity", ww("Opacity", "Opacity curve"), 0xE91C},
                     {"ClutList", ww("ClutList", "Colour table"), 0xE40A}};
            break;
        case Presets:
            for (const auto& p : presets_)
                specs.push_back({p.name, p.name, 0, "", 0, 0, formatText("%.0f / %.0f", p.width, p.level)});
            break;
        case Opacity:
            specs = {{"Linear", lineBroken(tr("tool_ww_Linear", "Linear")), 0xE8E5},
                     {"Log10", lineBroken(tr("tool_ww_Log10", "Logarithmic")), 0xE6E1},
                     {"Log10Inverse", lineBroken(tr("tool_ww_Log10Inverse", "Inverse logarithmic")), 0xE922}};
            break;
        case Cluts:
            specs = {{"bwInverse", tr("clut_bwInverse", "Inverted"), 0, "imgs/bwInverse.png"},
                     {"hotMetal", tr("clut_hotMetal", "Hot metal"), 0, "imgs/hotMetal.png"},
                     {"geColor", tr("clut_geColor", "Spectrum"), 0, "imgs/geColor.png"},
                     {"perfusion", tr("clut_perfusion", "Perfusion"), 0, "imgs/perfusion.png"},
                     {"noClut", tr("clut_noClut", "Grey"), 0, "imgs/noClut.png"}};
            break;
        case Tiles:
            title = tr("tool_title_tiles", "Tiles");
            specs = {{"win1x1", "1 × 1", 0, "", 1, 1}, {"win1x2", "1 × 2", 0, "", 1, 2},
                     {"win2x1", "2 × 1", 0, "", 2, 1}, {"win2x2", "2 × 2", 0, "", 2, 2}};
            break;
        case Measure:
            title = tr("tool_title_measure", "Measure");
            specs = {{"angle", tr("tool_roi_angle", "Angle"), 0xEA3B},
                     {"cross", tr("tool_roi_cross", "Point"), 0xE145},
                     {"polygon", tr("tool_roi_polygon", "Polygon"), 0xEBBB},
                     {"circle", tr("tool_roi_circle", "Circle"), 0xE836},
                     {"line", tr("tool_roi_line", "Line"), 0xE41C}};
            break;
        case ViewKinds:
            title = tr("tool_title_views", "View");
            specs = {{"axial", tr("tool_view_axial", "Axial"), 0xE3C6},
                     {"cor", tr("tool_view_cor", "Coronal"), 0xE3C6},
                     {"sag", tr("tool_view_sag", "Sagittal"), 0xE3C6},
                     {"vr", tr("tool_view_vr", "3D"), 0xE84D}};
            break;
        // Any other page number gives an empty page with no items and no centre label.
        default: break;
    }
    const std::vector<Vec2> at = diskItemPositions(static_cast<int>(specs.size()), {kPageSize / 2, kPageSize / 2}, kRadius);
    // Many presets: a smaller type keeps neighbours apart on the circle.
    const float textSize = specs.size() > 6 ? fontSize - 4 : fontSize - 2;
    for (size_t i = 0; i < specs.size(); ++i) {
        const ItemSpec& s = specs[i];
        engine::Node* item = engine::Node::create();
        item->setName(s.name);
        std::vector<engine::Node*> parts;
        if (s.icon) parts.push_back(iconGlyph(s.icon, 26, theme::kText));
        if (!s.picture.empty()) {
            auto* sp = engine::Sprite::create(s.picture);
            const engine::Size ps = sp->getContentSize();
            // The sprite is scaled to fit a 56 × 22 box: a 256 × 20 image gets min(0.219, 1.1) =
            // 0.219.
            if (ps.width > 0 && ps.height > 0) sp->setScale(std::min(56 / ps.width, 22 / ps.height));
            sp->setContentSize(ps);
            parts.push_back(sp);
        }
        if (s.gridRows) parts.push_back(gridPicture(s.gridRows, s.gridColumns));
        engine::Label* text = engine::Label::create(s.text, "", textSize);
        text->setTextColor(theme::rgba(theme::kText));
        text->setHorizontalAlignment(engine::TextHAlignment::Center);
        text->setName("text");
        parts.push_back(text);
        if (!s.detail.empty()) {
            engine::Label* d = engine::Label::create(s.detail, "", theme::kFontSmall);
            d->setTextColor(theme::rgba(theme::kTextSecondary));
            d->setName("detail");
            parts.push_back(d);
        }
        // Stack the parts, centred, top to bottom.
        float w = 0, h = 0;
        // The width is the widest part and the height is the sum of heights with 2-point gaps;
        // parts of heights 30 and 40 give 72.
        for (engine::Node* p : parts) {
            const engine::Rect b = p->getBoundingBox();
            w = std::max(w, b.size.width);
            h += b.size.height + 2;
        }
        h -= 2;
        // Padding of 12 and 8 with a 44 × 44 minimum: a width of 50 and height of 72 become 62 ×
        // 80.
        w = std::max(w + 12, 44.0f);
        h = std::max(h + 8, 44.0f);
        item->setContentSize({w, h});
        item->setAnchorPoint({0.5f, 0.5f});
        // y is the top of the content block centred in the item: for 72 of content in 80, y = 80 −
        // 4 = 76.
        float y = h - (h - [&] {
            float sum = 0;
            for (engine::Node* p : parts) sum += p->getBoundingBox().size.height + 2;
            return sum - 2;
        }()) / 2;
        for (engine::Node* p : parts) {
            const engine::Rect b = p->getBoundingBox();
            const Vec2 a = p->getAnchorPoint();
            // The anchor terms place each part's box with its top at y and its middle at w/2,
            // whatever the part's anchor point.
            p->setPosition(w / 2 + (a.x - 0.5f) * b.size.width, y - b.size.height + a.y * b.size.height);
            y -= b.size.height + 2;
            item->addChild(p, 1);
        }
        item->setPosition(at[i]);
        node->addChild(item, 1);
        // items_ keeps the page order, and onTouchEnded tests items in that order.
        items_.push_back({s.name, item});
    }
    // The sub-pages get a pulsing return arrow in the hub, scaling between 0.8 and 1.1 every half
    // second; other pages show their title there when it is not empty.
    if (number == Presets || number == Opacity || number == Cluts) {
        engine::Label* arrow = iconGlyph(0xE5C4, 30, theme::kAccentHover);
        arrow->setName("toolDiskReturn");
        arrow->setPosition(kPageSize / 2, kPageSize / 2);
        arrow->setScale(0.8f);
        arrow->runAction(engine::RepeatForever::create(
            engine::Sequence::create({engine::ScaleTo::create(0.5f, 1.1f), engine::ScaleTo::create(0.5f, 0.8f)})));
        node->addChild(arrow, 2);
    } else if (!title.empty()) {
        engine::Label* t = engine::Label::create(title, "", theme::kFontList);
        t->setTextColor(theme::rgba(theme::kTextSecondary));
        t->setName("toolDiskTitle");
        t->setPosition(kPageSize / 2, kPageSize / 2);
        node->addChild(t, 2);
    }
}

// Copies the list; if the presets page is shown, it is rebuilt at once with the new entries.
void toolDisk::setPresets(const std::vector<isImageSDK::isWindowPreset>& presets) {
    presets_ = presets;
    if (page_ == Presets) {
        page_ = 0;
        showPage(Presets);
    }
}

bool toolDisk::hitTest(Vec2 world) const {
    engine::Node* p = page();
    if (!p) return false;
    const Vec2 local = p->convertToNodeSpace(world);
    const engine::Size s = p->getContentSize();
    // Only the page's square counts as a hit, so touches outside it pass on to the screen.
    return local.x > 0 && local.y > 0 && local.x < s.width && local.y < s.height;
}

bool toolDisk::onTouchBegan(engine::Touch* touch) {
    // A hidden or closing disk refuses the touch, so it does not swallow touches meant for the
    // screen.
    if (!isVisible() || closing_) return false;
    return engine::Widget::onTouchBegan(touch);
}

void toolDisk::onTouchEnded(engine::Touch* touch) {
    // touchActive_ is read before the base handler runs, so the check uses the state the touch had
    // when it ended.
    const bool active = touchActive_;
    engine::Widget::onTouchEnded(touch);
    if (!active || closing_) return;
    const Vec2 world = touch->getLocation();
    for (const Item& item : items_) {
        const Vec2 local = item.node->convertToNodeSpace(world);
        const engine::Size s = item.node->getContentSize();
        if (local.x > 0 && local.y > 0 && local.x < s.width && local.y < s.height) {
            run(item.name);
            return;
        }
    }
    // On a sub-page, a touch within 60 points of the page centre on each axis (the hub and arrow)
    // returns to page 1.
    if (page_ == Presets || page_ == Opacity || page_ == Cluts) {
        engine::Node* p = page();
        const Vec2 c = p->convertToWorldSpace({kPageSize / 2, kPageSize / 2});
        if (std::fabs(world.x - c.x) < 60 && std::fabs(world.y - c.y) < 60) showPage(Window);
    }
}

// Only names on the current page match; any other name returns false and runs nothing.
bool toolDisk::chooseItem(const std::string& name) {
    for (const Item& item : items_)
        if (item.name == name) {
            run(name);
            return true;
        }
    return false;
}

void toolDisk::run(const std::string& name) {
    // Holds a reference to the disk until run returns, so it stays alive through the posts and the
    // close.
    engine::RefPtr<toolDisk> keep(this);
    auto* centre = NSNotificationCenter::getInstance();
    auto post = [&](int id, bool nextFrame, const std::string& text = "") {
        auto* d = NSNotificationData::create();
        d->text = text;
        // The disk is the sender and target_ the object; nextFrame chooses between delivery now
        // and on the next frame.
        centre->post(this, id, d, target_, nextFrame);
        d->release();
    };
    switch (page_) {
        case Window:
            // These choices return before close, so the disk stays open on the new page.
            if (name == "WL_WW") return showPage(Presets);
            if (name == "Opacity") return showPage(Opacity);
            if (name == "ClutList") return showPage(Cluts);
            if (name == "Input") {
                // The disk is hidden at once, with no close animation, because the return skips
                // close.
                setVisible(false);
                post(kCmdOpenWindowEditor, false);
                return;
            }
            if (name == "Default") post(kCmdDefaultWindow, false);
            else if (name == "ByTouch") post(kCmdModeWindow, true);
            break;
        case Presets:
            // The first preset with a matching name is posted as JSON of width and level; an
            // unknown name posts nothing but still closes the disk.
            for (const auto& p : presets_)
                if (p.name == name) {
                    post(kCmdSetWindow, true, windowJson(p.width, p.level));
                    break;
                }
            break;
        case Opacity:
            // Any name other than "Linear" or "Log10" selects the inverse logarithmic curve.
            post(name == "Linear" ? kCmdCurveLinear : name == "Log10" ? kCmdCurveLog : kCmdCurveLogInverse, true);
            break;
        case Cluts: {
            // Any name not listed falls back to "noClut.plist"; the Tiles, Measure and ViewKinds
            // choices below likewise fall back to 2 × 2, line and volume rendering.
            const char* file = name == "bwInverse"   ? "bwInverse.plist"
                               : name == "hotMetal"  ? "HotMetal.plist"
                               : name == "geColor"   ? "GEcolor.plist"
                               : name == "perfusion" ? "Perfusion.plist"
                                                     : "noClut.plist";
            post(kCmdColorTable, true, file);
            break;
        }
        case Tiles:
            post(name == "win1x1"   ? kCmdTiles1x1
                 : name == "win1x2" ? kCmdTiles1x2
                 : name == "win2x1" ? kCmdTiles2x1
                                    : kCmdTiles2x2,
                 false);
            break;
        case Measure:
            post(name == "angle"     ? kCmdMeasureAngle
                 : name == "cross"   ? kCmdMeasurePoint
                 : name == "polygon" ? kCmdMeasurePolygon
                 : name == "circle"  ? kCmdMeasureCircle
                                     : kCmdMeasureLine,
                 true);
            break;
        case ViewKinds:
            post(name == "axial" ? kCmdAxial
                 : name == "cor" ? kCmdCoronal
                 : name == "sag" ? kCmdSagittal
                                 : kCmdVolumeRendering,
                 false);
            break;
        default: break;
    }
    close();
}

toolDisk* getToolDisk(engine::Node* screen, engine::Ref* viewer, const std::vector<isImageSDK::isWindowPreset>& presets) {
    // A null screen gives null; an existing child named "toolDisk" (the name init sets) is reused,
    // and a new one is added at z 1000.
    if (!screen) return nullptr;
    auto* disk = dynamic_cast<toolDisk*>(screen->getChildByName("toolDisk"));
    if (!disk) {
        disk = toolDisk::create();
        if (!disk) return nullptr;
        screen->addChild(disk, 1000);
    }
    disk->setTarget(viewer);
    // Presets are copied only while the disk has none, so an empty argument leaves it empty and a
    // later call can still fill it.
    if (disk->getPresets().empty()) disk->setPresets(presets);
    return disk;
}

}  // namespace screens
