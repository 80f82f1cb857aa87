/*
 * Shows one favourite DICOM image in a single-view layout, with a tool panel on the right, menus
 * in an overlay above it and a centred message panel when there is no image. showFile reads the
 * file through a DICOM reader and hands the image to an app manager, which creates the viewer on
 * first use and reuses it after that; the reader stays alive until the next file replaces it.
 * Panel clicks go through clicked, which first closes any open menu and then opens a menu or sends
 * a tool command to the viewer. Notifications from the viewer and the window editor arrive at
 * onNotification.
 */
#include "screens/favoriteView.h"

#include "engine/Director.h"
#include "engine/Label.h"
#include "engine/Texture2D.h"
#include "framework/NSMenu.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSText.h"
#include "framework/NSTheme.h"
#include "framework/UIJson.h"
#include "imaging/data/isDcmReader.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/appManager.h"
#include "imaging/display/isViewerMulti.h"
#include "screens/aboveViews.h"
#include "screens/dcmInfoList.h"
#include "screens/dcmSend.h"
#include "screens/editWW.h"
#include "screens/panelIcons.h"
#include "screens/screenCapture.h"
#include "screens/screenCommon.h"

#include <algorithm>

namespace screens {

using namespace NSUI;
using engine::Size;
using engine::Vec2;

namespace {

// The layout passed to the app manager both when the viewer is first set up and each time a later
// file is shown.
constexpr int kLayoutSingle = 6;
// setSize stacks the buttons downwards from 12 points below the top edge, one pitch being 34 + 4.
// For a height of 600 the first centre sits at 600 - 12 - 17 = 571, the second at 533 and the
// third at 495.
constexpr float kButtonHeight = 34, kButtonGap = 4;

// name is both the button's node name and the key that clicked() dispatches on; icon is a glyph
// code for iconGlyph; key and tip are the translation key and its fallback text.
struct ToolSpec {
    const char* name;
    char32_t icon;
    const char* key;
    const char* tip;
};

// The tool panel, top to bottom.
const ToolSpec kTools[] = {
    {"btnCmdSelection", 0xE569, "fv_selectionTip", "Select and move measurements"},
    {"btnCmdMove", 0xE89F, "fv_moveTip", "Pan"},
    {"btnCmdZoom", 0xE8FF, "fv_zoomTip", "Zoom"},
    {"btnCmdWL", 0xEB37, "fv_wlTip", "Window presets"},
    {"btnCmdClut", 0xE40A, "fv_clutTip", "Colour tables"},
    {"btnCmdWLOpaticy", 0xE91C, "fv_opacityTip", "Opacity curves"},
    {"btnCmdPoint", 0xE145, "fv_pointTip", "Measure a point"},
    {"btnCmdLine", 0xE41C, "fv_lineTip", "Measure a distance"},
    {"btnCmdAngle", 0xEA3B, "fv_angleTip", "Measure an angle"},
    {"btnCmdPolygon", 0xEBBB, "fv_polygonTip", "Measure a polygon"},
    {"btnCmdCircle", 0xE836, "fv_circleTip", "Measure a circle"},
    {"btnCmdRemoveROI", 0xE872, "fv_removeRoiTip", "Delete the selected measurement"},
    {"btnCmdCapture", 0xE412, "fv_captureTip", "Capture the view"},
    {"btnCmdSend", 0xE163, "fv_sendTip", "Send the image to a DICOM node"},
};

// The menu names that setSize, hideMenus and onMouseDown look up in the overlay; a name with no
// node there is skipped.
const char* const kMenus[] = {"windowLevelMenu", "clutMenu", "opacityMenu", "dcmMenu"};


}  // namespace

// Holds one retain on each object so that both live as long as the view. The destructor drops the
// retains; reader stays null until the first valid file is shown.
struct favoriteView::State {
    isImageSDK::appManager* manager = nullptr;  // retained
    isImageSDK::isDcmReader* reader = nullptr;  // retained: produces the image
};

// Two-step creation: if either init fails, the half-built view is deleted directly instead of
// being autoreleased. The destructor copes with a state_ whose reader or manager is still null.
favoriteView* favoriteView::create(Size size) {
    auto* p = new favoriteView();
    if (!p->initLayout() || !p->initView(size)) {
        delete p;
        return nullptr;
    }
    p->autorelease();
    return p;
}

// Observers go first, so that no notification can reach the view while its state is being torn
// down.
favoriteView::~favoriteView() {
    NSNotificationCenter::getInstance()->removeObservers(this);
    if (state_) {
        if (state_->manager) state_->manager->release();
        if (state_->reader) state_->reader->release();
        delete state_;
    }
}

// state_ is created before anything else. If the manager cannot be made, returning false makes
// create delete the view, and the destructor then frees state_.
bool favoriteView::initView(Size size) {
    setName("favoriteView");
    state_ = new State;
    state_->manager = isImageSDK::appManager::create();
    if (!state_->manager) return false;
    state_->manager->retain();
    toolPanelWidth = 80;
    setTouchEnabled(true);
    setSwallowTouches(false);
    setBackGroundColorType(engine::Layout::BackGroundColorType::Solid);
    setBackGroundColor({0, 0, 0});
    setAnchorPoint({0, 0});

    auto* centre = NSNotificationCenter::getInstance();
    // The handler captures this; both cleanup and the destructor remove every observer registered
    // for this view, so the handler never outlives it.
    auto handler = [this](engine::Ref* sender, uint32_t id, NSNotificationData* d) { onNotification(id, sender, d); };
    // The first two observers only accept this view as sender. The window-typed and quick-info
    // notifications are taken from any sender, which is why onNotification checks the window-typed
    // payload's id itself.
    centre->addObserver(this, this, handler, kNotifySeriesReady);
    centre->addObserver(this, this, handler, kCmdTagList);
    centre->addObserver(this, nullptr, handler, kNotifyWindowTyped);
    centre->addObserver(this, nullptr, handler, kNotifyQuickInfo);

    // Z orders: viewer -100, tool panel 100, menu overlay 200, message panel 1000. With these,
    // menus draw over the panel, and the message draws over everything.
    overlay_ = aboveViews::create();
    overlay_->setName("favoriteMenus");
    addChild(overlay_, 200);
    engine::Node* panel = makePanel(theme::kPanel, static_cast<float>(toolPanelWidth), size.height);
    panel->setName("2DFavoriteTool");
    addChild(panel, 100);
    toolPanel_ = panel;
    for (const ToolSpec& t : kTools) {
        // Each button is 16 points narrower than the panel and gets its glyph centred on it;
        // setSize positions the buttons later.
        NSButton* b = NSButton::create("", "", static_cast<float>(toolPanelWidth) - 16);
        b->setName(t.name);
        b->setTooltip(tr(t.key, t.tip));
        engine::Label* icon = iconGlyph(t.icon, 22, theme::kText);
        icon->setName("icon");
        icon->setPosition((static_cast<float>(toolPanelWidth) - 16) / 2, theme::kControlHeight / 2);
        b->addChild(icon, 2);
        const std::string name = t.name;
        // name is captured by value, so the callback does not depend on the loop's ToolSpec.
        b->setClickCallback([this, name](NSButton*) { clicked(name); });
        panel->addChild(b, 100);
    }
    setSize(size);
    return true;
}

// The panel hugs the right edge, and the viewer gets the rest of the width. Open menus are hidden
// because their positions were worked out for the old size.
void favoriteView::setSize(Size size) {
    setContentSize(size);
    if (toolPanel_) {
        toolPanel_->setContentSize({static_cast<float>(toolPanelWidth), size.height});
        toolPanel_->setPosition(size.width - static_cast<float>(toolPanelWidth), 0);
        float y = size.height - 12 - kButtonHeight / 2;
        for (const ToolSpec& t : kTools) {
            engine::Node* b = toolPanel_->getChildByName(t.name);
            b->setPosition(static_cast<float>(toolPanelWidth) / 2, y);
            y -= kButtonHeight + kButtonGap;
        }
    }
    const float w = size.width - static_cast<float>(toolPanelWidth);
    // The manager has no viewer until the first valid showFile, so until then there is no rect to
    // set.
    if (state_ && state_->manager->getViewer()) state_->manager->setRect(engine::Rect(0, 0, w, size.height));
    if (messagePanel_) {
        const Size ps = messagePanel_->getContentSize();
        // The panel is centred horizontally in the viewer area. Vertically it is centred in the
        // part above the bottom 100 points. For a height of 600 and a 72-point panel, y = (600 -
        // 100 - 72) / 2 + 100 = 314.
        messagePanel_->setPosition(w / 2 - ps.width / 2, (size.height - 100 - ps.height) / 2 + 100);
    }
    for (const char* name : kMenus)
        if (auto* m = dynamic_cast<NSMenu*>(overlay_->getChildByName(name))) m->hide();
}

engine::Node* favoriteView::getViewer() const { return state_ ? state_->manager->getViewer() : nullptr; }

// The panel is created lazily on the first non-empty text. A later "" keeps the panel and only
// hides it.
void favoriteView::showMessage(const std::string& text) {
    message_ = text;
    if (!messagePanel_ && !text.empty()) {
        engine::Node* panel = makePanel(theme::kRaised, 420, 72);
        panel->setName("favoriteMsg");
        engine::Label* intro = engine::Label::create("", "", theme::kFontList + 1);
        intro->setName("intro");
        intro->setTextColor(theme::rgba(theme::kText));
        intro->setHorizontalAlignment(engine::TextHAlignment::Center);
        panel->addChild(intro, 1);
        addChild(panel, 1000);
        messagePanel_ = panel;
    }
    if (messagePanel_) {
        auto* intro = static_cast<engine::Label*>(messagePanel_->getChildByName("intro"));
        // The wrap width follows the viewer area less 80, but is never under 200. The panel is at
        // least 320 wide and at most maxW. For a 1000-wide view, maxW = 840: a 100-wide text gives
        // a 320 panel, and a long text wrapped at 800 gives min(840, 848) = 840.
        const float maxW = std::max(200.0f, getContentSize().width - static_cast<float>(toolPanelWidth) - 80);
        intro->setMaxLineWidth(maxW - 40);
        intro->setString(text);
        const Size ts = intro->getContentSize();
        const Size ps(std::min(maxW, std::max(320.0f, ts.width + 48)), ts.height + 40);
        messagePanel_->setContentSize(ps);
        intro->setPosition(ps.width / 2, ps.height / 2);
        const float w = getContentSize().width - static_cast<float>(toolPanelWidth);
        messagePanel_->setPosition(w / 2 - ps.width / 2, (getContentSize().height - 100 - ps.height) / 2 + 100);
        messagePanel_->setVisible(!text.empty());
    }
    // The viewer is hidden even for "", so showFile makes it visible again after clearing the
    // message.
    if (engine::Node* v = getViewer()) v->setVisible(false);
}

void favoriteView::showFile(const std::string& path) {
    // Cleared first so that after any refusal below getFilePath is empty and the send button does
    // nothing.
    filePath_.clear();
    if (path.empty()) {
        showMessage(tr("fv_selectFile", " Select a file from the list."));
        return;
    }
    auto* reader = isImageSDK::isDcmReader::create();
    isImageSDK::isImageData* image = nullptr;
    isImageSDK::isSliceInfo* first = nullptr;
    if (reader) {
        reader->setFileName(path);
        image = reader->getOutputImage();
        first = image ? image->getSlice(0) : nullptr;
    }
    // Covers a reader that failed to create, a file without an image, and an image without a first
    // slice. The unused reader is released here because State never took it.
    if (!first) {
        if (reader) reader->release();
        showMessage(tr("fv_notValid", "Not Valid File"));
        return;
    }
    filePath_ = path;
    // A maxSize of zero or less is treated as unknown, and then no size check is made.
    const int maxSize = engine::Texture2D::maxSize();
    // An image as large as the largest texture still fits in one; only a larger one does not.
    if (maxSize > 0 && (first->columns > maxSize || first->rows > maxSize)) {
        reader->release();
        showMessage(tr("fv_tooLarge", "The size of image is tool large"));
        return;
    }
    showMessage("");
    const float w = getContentSize().width - static_cast<float>(toolPanelWidth);
    isImageSDK::appManager* manager = state_->manager;
    // A viewer that exists is reused and made visible again. Otherwise setup builds it, and the
    // viewer-sent observers are registered only on this first build.
    if (manager->getViewer()) {
        manager->getViewer()->setVisible(true);
        manager->setVolume(image);
        manager->setLayout(kLayoutSingle);
    } else {
        manager->setup(image, engine::Rect(0, 0, w, getContentSize().height), kLayoutSingle);
        if (isImageSDK::isViewerMulti* viewer = manager->getViewer()) {
            addChild(viewer, -100);
            auto handler = [this](engine::Ref* sender, uint32_t id, NSNotificationData* d) { onNotification(id, sender, d); };
            NSNotificationCenter::getInstance()->addObserver(this, viewer, handler, kCmdOpenWindowEditor);
            NSNotificationCenter::getInstance()->addObserver(this, viewer, handler, kCmdTagList);
        }
    }
    // The previous image goes once the views show the new one.
    if (state_->reader) state_->reader->release();
    state_->reader = reader;
    // The window-level menu lists the presets of the previous image's modality. Removing it makes
    // the next menu() call rebuild it from the presets assigned on the next line.
    overlay_->removeChildByName("windowLevelMenu");
    presets = isImageSDK::buildWindowPresets(first->modality);
}

// Each menu is built on first use and kept in the overlay, so later calls only move and show it.
// Its items are bound to the viewer that exists at build time.
NSMenu* favoriteView::menu(const std::string& name, Vec2 at) {
    auto* m = dynamic_cast<NSMenu*>(overlay_->getChildByName(name));
    engine::Ref* target = getViewer();
    if (!m) {
        m = NSMenu::create();
        m->setName(name);
        std::vector<menuObject> items;
        if (name == "windowLevelMenu") {
            items.push_back({tr("tool_ww_Input", "Type a window"), "edit", "", kCmdOpenWindowEditor, target});
            items.push_back({tr("tool_ww_ByMouse", "Window by mouse"), "", "", kCmdModeWindow, target});
            items.push_back({tr("tool_ww_Default", "Default window"), "", "", kCmdDefaultWindow, target});
            for (const auto& p : presets)
                items.push_back({p.name, "", windowJson(p.width, p.level), kCmdSetWindow, target});
        } else if (name == "clutMenu") {
            m->rowHeight = 60;
            items = {{tr("clut_bwInverse", "Inverted"), "imgs/bwInverse.png", "bwInverse.plist", kCmdColorTable,
                      target},
                     {tr("clut_hotMetal", "Hot metal"), "imgs/hotMetal.png", "HotMetal.plist", kCmdColorTable, target},
                     {tr("clut_geColor", "Spectrum"), "imgs/geColor.png", "GEcolor.plist", kCmdColorTable, target},
                     {tr("clut_perfusion", "Perfusion"), "imgs/perfusion.png", "Perfusion.plist", kCmdColorTable,
                      target},
                     {tr("clut_noClut", "Grey"), "imgs/noClut.png", "noClut.plist", kCmdColorTable, target}};
        } else if (name == "opacityMenu") {
            m->rowHeight = 60;
            items = {{tr("tool_ww_Linear", "Linear"), "", "", kCmdCurveLinear, target},
                     {tr("tool_ww_Log10", "Logarithmic"), "", "", kCmdCurveLog, target},
                     {tr("tool_ww_Log10Inverse", "Inverse logarithmic"), "", "", kCmdCurveLogInverse, target}};
        }
        // The items are handed over as a chain: each one points to the next, and setItems receives
        // the first.
        for (size_t i = 0; i + 1 < items.size(); ++i) items[i].next = &items[i + 1];
        m->fontSize = theme::kFontList + 1;
        if (!items.empty()) m->setItems(&items[0]);
        overlay_->addChild(m, 200);
    }
    // Beside the panel, on its left, the middle of the menu level with the button.
    const Size ms = m->getContentSize();
    // The menu's right edge sits 8 points left of the tool panel.
    const float x = getContentSize().width - static_cast<float>(toolPanelWidth) - 8 - ms.width;
    // The upper bound is kept at 4 or more so that std::clamp gets lo <= hi even when the menu is
    // taller than the view. For a height of 600, a 200-high menu and at.y = 560, y = clamp(460, 4,
    // 396) = 396.
    const float y = std::clamp(at.y - ms.height / 2, 4.0f, std::max(4.0f, getContentSize().height - 4 - ms.height));
    m->showAt({x, y});
    return m;
}

// Hides only the first shown menu it finds and reports that it did. clicked uses this so that a
// click while a menu is open only closes it.
bool favoriteView::hideMenus() {
    for (const char* name : kMenus)
        if (auto* m = dynamic_cast<NSMenu*>(overlay_->getChildByName(name)); m && m->isShown()) {
            m->hide();
            return true;
        }
    return false;
}

// Always returns false, so the touch still reaches the viewer and the panel. A press inside a
// shown menu stops the loop early and leaves any later menus open.
bool favoriteView::onMouseDown(float x, float y) {
    // A touch anywhere but on a menu closes the menus.
    for (const char* name : kMenus)
        if (auto* m = dynamic_cast<NSMenu*>(overlay_->getChildByName(name)); m && m->isShown()) {
            if (m->getBoundingBox().containsPoint({x, y})) return false;
            m->hide();
        }
    return false;
}

void favoriteView::clicked(const std::string& name) {
    if (hideMenus()) return;
    auto* viewer = dynamic_cast<isImageSDK::isViewerMulti*>(getViewer());
    const engine::Node* button = toolPanel_->getChildByName(name);
    // The button's position is carried from panel space through world space into this view's
    // space, which is the space menu() places menus in.
    const Vec2 at = button ? convertToNodeSpace(toolPanel_->convertToWorldSpace(button->getPosition())) : Vec2();
    if (name == "goBack") return;
    if (name == "btnCmdSend") {
        if (!filePath_.empty()) openSendScreen(filePath_, "favoriteDicom");
        return;
    }
    if (name == "btnCmdWL") return (void)menu("windowLevelMenu", at);
    if (name == "btnCmdClut") return (void)menu("clutMenu", at);
    if (name == "btnCmdWLOpaticy") return (void)menu("opacityMenu", at);
    // The menu buttons above work without an image; everything below needs a visible viewer.
    if (!viewer || !viewer->isVisible()) return;
    static const struct {
        const char* name;
        int id;
        bool post;
    } commands[] = {{"btnCmdLine", kCmdMeasureLine, true},       {"btnCmdPoint", kCmdMeasurePoint, true},
                    {"btnCmdAngle", kCmdMeasureAngle, true},     {"btnCmdCircle", kCmdMeasureCircle, true},
                    {"btnCmdPolygon", kCmdMeasurePolygon, true}, {"btnCmdSelection", kCmdModeSelect, false},
                    {"btnCmdMove", kCmdModeMove, false},         {"btnCmdZoom", kCmdModeZoom, false},
                    {"btnCmdRotate", kCmdModeRotate, false},     {"btnCmdRemoveROI", kCmdDeleteMeasurement, false}};
    for (const auto& c : commands) {
        if (name != c.name) continue;
        // Measurement tools are posted through the notification centre with the viewer as object.
        // Mode and delete commands go straight to the viewer.
        if (c.post) NSNotificationCenter::getInstance()->post(nullptr, c.id, nullptr, viewer, false);
        else viewer->sendCommand(c.id, nullptr);
        return;
    }
    if (name == "btnCmdCapture") {
        engine::Rect r;
        // The active view's rect is in this view's space; converting its origin to world space
        // gives the screen area to capture. Without an active rect, the whole window is captured.
        if (viewer->getActiveRect(r)) {
            const Vec2 origin = convertToWorldSpace(r.origin);
            captureScreenArea(origin.x, origin.y, r.size.width, r.size.height);
        } else {
            captureWholeWindow();
        }
    }
}

void favoriteView::onNotification(uint32_t id, engine::Ref*, void* payload) {
    auto* d = static_cast<NSNotificationData*>(payload);
    auto* viewer = dynamic_cast<isImageSDK::isViewerMulti*>(getViewer());
    if (id == kNotifyWindowTyped) {
        // Only the editor opened over this view changes its window; an editor of a screen
        // below it speaks to that screen.
        const bool mine = d && d->intValue2 == static_cast<int32_t>(getObjectId());
        // The window values are read from the payload's JSON keys "ww" and "wl", each 0 when
        // missing. They apply only while an image is visible.
        if (mine && viewer && viewer->isVisible())
            viewer->setWindowForActive(UIJson::getJsonFloat(d->text, "ww", 0), UIJson::getJsonFloat(d->text, "wl", 0));
    } else if (id == kCmdOpenWindowEditor) {
        float width = 0, level = 0;
        // The editor opens only when the active view reports its current window, and it is seeded
        // with that width and level.
        if (viewer && viewer->getActiveWindow(width, level)) openWindowEditor(this, width, level);
    } else if (id == kCmdTagList) {
        if (!viewer) return;
        const std::string file = viewer->getActiveFilePath();
        if (file.size() >= 3) openTagList(file);
    }
}

// Observers are removed before the base cleanup, so that nothing is delivered to a view leaving
// the scene.
void favoriteView::cleanup() {
    NSNotificationCenter::getInstance()->removeObservers(this);
    NSLayout::cleanup();
}

}  // namespace screens
