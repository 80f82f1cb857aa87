/*
 * Builds the corner annotation panels and edge letters of a render window and keeps them placed as
 * the window changes size. attach subscribes to the window's edge-letter and annotation-value
 * notifications, which feed setEdgeLetters and fillInfo. corner() creates a panel on first use,
 * newRow appends rows to it, and addText and addCineButton put items into the last row of a
 * corner. Each row is an isOverlayRow that lines up its visible items, or hides all of them when
 * they do not fit. placePanels sets each row's width and position, leaving room for the cross-line
 * tag and the edge letter, and then places panels and letters. relayout derives panelWidth,
 * fontSize and rowHeight from the window width and DPI before calling placePanels. items keeps
 * every text and cine button so font size, colour and annotation values can be updated in one
 * pass.
 */
#include "imaging/display/isActorOverlay.h"

#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/UIJson.h"
#include "imaging/display/isActorCrossLine.h"
#include "imaging/display/isRenderWindow.h"

#include <algorithm>
#include <cmath>

namespace isImageSDK {

using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;
using NSUI::UIJson;

namespace {

// Shared by every overlay actor; 0 makes relayout fall back to 96 DPI.
float gScreenDpi = 0.0f;
constexpr float kMargin = 4.0f;  // from the window's edges

// One row of a corner: its visible items side by side, from the left edge or flush right.
class isOverlayRow : public engine::Layout {
public:
    // Returned autoreleased; newRow adds it to its panel at once, so the panel keeps it.
    static isOverlayRow* create(bool right) {
        auto* r = new isOverlayRow();
        r->rightAligned = right;
        r->autorelease();
        return r;
    }
    bool rightAligned = false;
    // Result of the last doLayout: whether the visible items' total width fit the row width,
    // within half a pixel.
    bool fits = true;
    std::vector<engine::Node*> hiddenToFit;  // children of the row, so alive while it is

protected:
    // Restores the items this row hid last time before measuring, so they count again. Example:
    // row 200 wide with visible items 120 and 90 wide gives 210 > 200.5, so both are hidden; once
    // the row is 220 wide they are shown and placed again.
    void doLayout() override {
        layoutDirty_ = false;
        // A row too long for a narrow view is left out (its items hidden) rather than drawn
        // over the edge letter or the other corner; it comes back when the view is wide
        // enough. Items hidden for their own reasons stay hidden.
        for (engine::Node* c : hiddenToFit) c->setVisible(true);
        hiddenToFit.clear();
        float total = 0;
        for (engine::Node* c : children_)
            if (c->isVisible()) total += c->getContentSize().width;
        // The 0.5 px slack keeps fractional widths from hiding a row that fits exactly.
        fits = total <= size_.width + 0.5f;
        if (!fits) {
            for (engine::Node* c : children_)
                if (c->isVisible()) {
                    c->setVisible(false);
                    hiddenToFit.push_back(c);
                }
            return;
        }
        // Right-aligned rows start at width minus total so the last item ends at the right edge:
        // width 200 and total 150 start at x = 50.
        float x = rightAligned ? size_.width - total : 0.0f;
        for (engine::Node* c : children_) {
            if (!c->isVisible()) continue;
            const engine::Size s = c->getContentSize();
            // Adding anchor × size puts each item's left edge at x whatever its anchor point;
            // vertically the item is centred in the row.
            c->setPosition(x + c->getAnchorPoint().x * s.width, (size_.height - s.height) * 0.5f + c->getAnchorPoint().y * s.height);
            x += s.width;
        }
    }
};

}  // namespace

// Affects only later relayout calls.
void isActorOverlay::setScreenDpi(float dpi) { gScreenDpi = dpi; }

// Returns nullptr when init fails; otherwise autoreleased.
isActorOverlay* isActorOverlay::create() {
    auto* a = new isActorOverlay();
    if (!a->init()) {
        delete a;
        return nullptr;
    }
    a->autorelease();
    return a;
}

bool isActorOverlay::init() {
    if (!isActorObject::init()) return false;
    // 100 until attach or relayout learns the window width.
    panelWidth = 100;
    return true;
}

void isActorOverlay::attach(isRenderWindowBase* window) {
    // Attaches once; later calls and a null window are ignored.
    if (renderWindow || !window) return;
    isActorObject::attach(window);
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    // Clears any observers this actor already has so each handler is registered once.
    centre->removeObservers(this);
    centre->addObserver(this, window,
                        [this](engine::Ref*, uint32_t, NSNotificationData* d) {
                            // The notification's JSON text carries the top, bottom, left and right
                            // letters as "t", "b", "l" and "r".
                            if (!d) return;
                            setEdgeLetters(UIJson::getJsonString(d->text, "t"), UIJson::getJsonString(d->text, "b"),
                                           UIJson::getJsonString(d->text, "l"), UIJson::getJsonString(d->text, "r"));
                        },
                        NSUI::kNotifyEdgeLetters);
    centre->addObserver(this, window,
                        [this](engine::Ref*, uint32_t, NSNotificationData* d) {
                            if (d) fillInfo(d->text);
                        },
                        NSUI::kNotifyAnnotationValues);
    const float w = window->getContentSize().width;
    // An unsized window (width under 1) gets 100. Otherwise half the width; relayout also
    // subtracts kMargin.
    panelWidth = w < 1 ? 100 : static_cast<int32_t>(w / 2);
}

// Maps keypad corners 1, 3, 7, 9 to slots 0–3. Any other value lands in slot 3, so cornerIndex(5)
// is bottom-right.
int isActorOverlay::cornerIndex(int c) const { return c == 1 ? 0 : c == 3 ? 1 : c == 7 ? 2 : 3; }

// Creates the corner's panel on first use, names it by slot and adds it as a screen node at 100,
// so asking for a corner is enough to create its panel.
isActorOverlay::Corner& isActorOverlay::corner(int c) {
    Corner& k = corners[cornerIndex(c)];
    if (!k.panel) {
        k.panel = engine::Layout::create();
        static const char* names[4] = {"overlayTopLeft", "overlayTopRight", "overlayBottomLeft", "overlayBottomRight"};
        k.panel->setName(names[cornerIndex(c)]);
        k.panel->setAnchorPoint({0, 0});
        addScreenNode(k.panel, 100);
    }
    return k;
}

engine::Layout* isActorOverlay::getPanel(int c) const { return corners[cornerIndex(c)].panel; }

// Items are added to the corner's last row; the first row is created on demand.
engine::Layout* isActorOverlay::currentRow(int c) {
    Corner& k = corner(c);
    if (k.rows.empty()) newRow(c);
    return k.rows.back();
}

void isActorOverlay::newRow(int c) {
    Corner& k = corner(c);
    // Only corners 3 and 9 get right-aligned rows.
    isOverlayRow* row = isOverlayRow::create(c == 3 || c == 9);
    row->setAnchorPoint({0, 0});
    // Provisional size; placePanels at the end of this method replaces it with the inset width.
    row->setContentSize(engine::Size(static_cast<float>(panelWidth), static_cast<float>(rowHeight)));
    k.panel->addChild(row);
    k.rows.push_back(row);
    // The panel has grown by one row, so every panel is placed again.
    placePanels();
}

// Returns nullptr if the text cannot be created. It takes the current fontSize and, once, the
// window's background; later background changes need setOnLight.
isNodeOverlayText* isActorOverlay::addText(int c, const std::string& value) {
    isNodeOverlayText* t = isNodeOverlayText::create();
    if (!t) return nullptr;
    t->setTarget(renderWindow);
    t->setOverlayFontSize(static_cast<float>(fontSize));
    t->setup(value, "", "", NSUI::kNotifyNone, false);
    if (renderWindow && renderWindow->isWhiteBackground()) t->setOnLight(true);
    currentRow(c)->addChild(t);
    items.push_back(t);
    return t;
}

// The cine button always goes into the last row of the top-right corner, at row height.
isNodeOverlaySprite* isActorOverlay::addCineButton() {
    isNodeOverlaySprite* b = isNodeOverlaySprite::create();
    if (!b) return nullptr;
    b->setTarget(renderWindow);
    b->setHeight(rowHeight);
    currentRow(3)->addChild(b);
    items.push_back(b);
    return b;
}

// Touches only texts and edge letters; cine buttons keep their look.
void isActorOverlay::setOnLight(bool light) {
    for (engine::Node* n : items)
        if (auto* t = dynamic_cast<isNodeOverlayText*>(n)) t->setOnLight(light);
    for (isNodeOverlayText* e : edges)
        if (e) e->setOnLight(light);
}

// On the first call this creates the four edge texts. Each anchor points inward from its edge
// point, and visibility follows the actor's visible flag at that moment. Later calls only change
// the text. placePanels runs because letter widths set the row insets.
void isActorOverlay::setEdgeLetters(const std::string& top, const std::string& bottom, const std::string& left,
                                    const std::string& right) {
    static const char* names[4] = {"edgeTop", "edgeBottom", "edgeLeft", "edgeRight"};
    static const engine::Vec2 anchors[4] = {{0.5f, 1}, {0.5f, 0}, {0, 0.5f}, {1, 0.5f}};
    const std::string* texts[4] = {&top, &bottom, &left, &right};
    for (int i = 0; i < 4; ++i) {
        if (!edges[i]) {
            edges[i] = isNodeOverlayText::create();
            edges[i]->setName(names[i]);
            edges[i]->setTarget(renderWindow);
            edges[i]->setOverlayFontSize(static_cast<float>(fontSize));
            edges[i]->setup("", "", "", NSUI::kNotifyNone, false);
            edges[i]->setAnchorPoint(anchors[i]);
            edges[i]->setVisible(visible != 0);
            if (renderWindow && renderWindow->isWhiteBackground()) edges[i]->setOnLight(true);
            addScreenNode(edges[i], 100);
        }
        edges[i]->setValue(*texts[i]);
    }
    placePanels();
}

// Each text whose notification id is one of the listed overlay ids gets the JSON value under the
// matching key; texts with other ids keep their value.
void isActorOverlay::fillInfo(const std::string& json) {
    for (engine::Node* n : items) {
        auto* t = dynamic_cast<isNodeOverlayText*>(n);
        if (!t) continue;
        const char* key = nullptr;
        switch (t->getNotificationId()) {
            case NSUI::kOverlayStudyId: key = "studyID"; break;
            case NSUI::kOverlaySeriesId: key = "seriesID"; break;
            case NSUI::kOverlayHospital: key = "hospital"; break;
            case NSUI::kOverlaySeriesTime: key = "seriesTime"; break;
            case NSUI::kOverlayPatient: key = "patient"; break;
            case NSUI::kOverlayPatientInfo: key = "patientInfo"; break;
            case NSUI::kOverlayImageDesc: key = "imageDesc"; break;
            default: break;
        }
        if (key) t->setValue(UIJson::getJsonString(json, key));
    }
}

namespace {
constexpr float kLetterGap = 4;  // between the edge letter and the rows beside it
}  // namespace

void isActorOverlay::placePanels() {
    // Does nothing until the actor is attached.
    if (!renderWindow) return;
    const engine::Size win = renderWindow->getContentSize();
    // The cross-line actor's colour tag sits in the top-right corner: the rows of that
    // corner beside it end kMargin left of it.
    float tagInset = 0;
    // The inset applies only when the window is an isRenderWindow whose cross-line actor is
    // showing its tag.
    if (auto* w = dynamic_cast<isRenderWindow*>(renderWindow))
        if (isActorCrossLine* c = w->getActors() ? w->getActors()->findCrossLineActor() : nullptr; c && c->tagShown)
            tagInset = isActorCrossLine::kTagFar;
    for (int i = 0; i < 4; ++i) {
        Corner& k = corners[i];
        if (!k.panel) continue;
        // Panel height is rows × rowHeight: 3 rows at 16 px give 48.
        const float h = static_cast<float>(k.rows.size()) * static_cast<float>(rowHeight);
        k.panel->setContentSize(engine::Size(static_cast<float>(panelWidth), h));
        for (size_t r = 0; r < k.rows.size(); ++r) {
            // Distance of the row's lower edge from the window's top edge.
            const float below = kMargin + static_cast<float>(r + 1) * static_cast<float>(rowHeight);
            // Only top-right rows whose upper edge (kMargin + r × rowHeight below the window top)
            // is closer to the top than kTagFar lose room to the tag.
            const bool besideTag = i == 1 && tagInset > 0 && below - static_cast<float>(rowHeight) < isActorCrossLine::kTagFar;
            // The top row of the upper corners and the bottom row of the lower ones end
            // before the edge letter in the middle of that edge.
            const bool top = i == 0 || i == 1;
            // The top row of an upper corner or the bottom row of a lower corner sits on the same
            // edge as the top or bottom letter.
            const bool besideLetter = top ? r == 0 : r + 1 == k.rows.size();
            const isNodeOverlayText* letter = edges[top ? 0 : 1];
            // A small gap keeps them apart: in a narrow view every pixel decides whether
            // the row fits.
            const float letterInset = besideLetter && letter ? letter->getContentSize().width / 2 + kLetterGap : 0.0f;
            // The tag takes from the outer end of its rows, the letter from the inner end.
            const bool rightCorner = i == 1 || i == 3;
            const float outer = besideTag ? tagInset : 0.0f;
            // Clamped at 0. In a narrow window the row's doLayout then hides its items instead of
            // drawing them outside.
            const float width = std::max(0.0f, static_cast<float>(panelWidth) - outer - letterInset);
            k.rows[r]->setContentSize(engine::Size(width, static_cast<float>(rowHeight)));
            // Right-corner rows move right by letterInset, so the letter's space comes off their
            // inner (left) end. The tag's shorter width comes off the outer end because the
            // position stays. Row 0 is the top row of its panel.
            k.rows[r]->setPosition(rightCorner ? letterInset : 0.0f, h - static_cast<float>(r + 1) * static_cast<float>(rowHeight));
            // The row must recheck whether its items fit the new width.
            k.rows[r]->requestDoLayout();
        }
        const bool right = i == 1 || i == 3, top = i == 0 || i == 1;
        // Panels stay kMargin inside the window; right panels end kMargin from the right edge.
        k.panel->setPosition(right ? win.width - kMargin - static_cast<float>(panelWidth) : kMargin,
                             top ? win.height - kMargin - h : kMargin);
    }
    // Letter points are the middles of the edges, kMargin inside. The anchors set in
    // setEdgeLetters make each text extend inward from its point.
    const engine::Vec2 edgePos[4] = {{win.width / 2, win.height - kMargin},
                                     {win.width / 2, kMargin},
                                     {kMargin, win.height / 2},
                                     {win.width - kMargin, win.height / 2}};
    for (int i = 0; i < 4; ++i)
        if (edges[i]) edges[i]->setPosition(edgePos[i]);
}

void isActorOverlay::relayout() {
    if (!renderWindow) return;
    const float w = renderWindow->getContentSize().width;
    // Half the window minus the margin, so the two panels on one edge with their outer margins
    // span the full width.
    panelWidth = w < 1 ? 100 : static_cast<int32_t>(w / 2 - kMargin);
    const float dpi = gScreenDpi > 0 ? gScreenDpi : 96.0f;
    // About 3.4 mm of screen height in pixels, clamped to 12–30. At 96 DPI: 96 × 3.4 / 25.4 =
    // 12.85, rounded to 13. At 300 DPI, 40.2 is clamped to 30.
    fontSize = std::clamp(static_cast<int32_t>(std::lround(dpi * 3.4f / 25.4f)), 12, 30);
    // Rows are 4 px taller than the font: 17 px at 96 DPI.
    rowHeight = fontSize + 4;
    for (engine::Node* n : items) {
        if (auto* t = dynamic_cast<isNodeOverlayText*>(n)) t->setOverlayFontSize(static_cast<float>(fontSize));
        if (auto* b = dynamic_cast<isNodeOverlaySprite*>(n)) b->setHeight(rowHeight);
    }
    for (isNodeOverlayText* e : edges)
        if (e) e->setOverlayFontSize(static_cast<float>(fontSize));
    placePanels();
}

// Only panels already created are touched, and the actor's own visible flag is left unchanged.
void isActorOverlay::setAllVisible(bool v) {
    for (isNodeOverlayText* e : edges)
        if (e) e->setVisible(v);
    for (Corner& k : corners)
        if (k.panel) k.panel->setVisible(v);
}

engine::Node* isActorOverlay::findItem(const std::string& name) {
    // Searches top-left, bottom-left, top-right, bottom-right (slots 0, 2, 1, 3); when names
    // repeat, the first match in that order wins.
    for (int c : {0, 2, 1, 3})
        if (corners[c].panel)
            if (engine::Node* n = corners[c].panel->findChildByName(name)) return n;
    return nullptr;
}

void isActorOverlay::setItemVisible(const std::string& name, bool v) {
    engine::Node* n = findItem(name);
    if (!n) return;
    n->setVisible(v);
    // The parent row lays itself out again so the other items close the gap or take the space.
    if (auto* row = dynamic_cast<engine::Layout*>(n->getParent())) row->requestDoLayout();
}

}  // namespace isImageSDK
