/*
 * Draws one window's cross-lines, frame and colour tag and keeps them current from notifications.
 * attach registers observers with the window as object: view-frame JSON goes through setFrame,
 * camera and edge-letter changes only mark the lines dirty, and the draw request runs
 * onDrawRequest, which rebuilds them only when dirty. The line, frame and tag nodes are made on
 * the first show call and added as world or screen nodes of the actor, so release_ removes them
 * with it. Each rebuild clips four arms to the window and around the overlay's edge letters, then
 * schedules the lines to hide.
 */
#include "imaging/display/isActorCrossLine.h"

#include "engine/Director.h"
#include "engine/Scheduler.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/UIJson.h"
#include "imaging/display/isActorOverlay.h"
#include "imaging/display/isRenderWindow.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace isImageSDK {

using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;
using NSUI::UIJson;

namespace {
// Key of the scheduled hide, letting a rebuild cancel the pending one and release_ cancel it for
// good.
const char* const kHideKey = "_is_actor_crossline";
}

isActorCrossLine* isActorCrossLine::create() {
    auto* a = new isActorCrossLine();
    if (!a->init()) {
        delete a;
        return nullptr;
    }
    a->autorelease();
    return a;
}

bool isActorCrossLine::init() { return isActorObject::init(); }

isActorCrossLine::~isActorCrossLine() { release_(); }

// The hide is unscheduled before the base release; the node pointers are then nulled because the
// base has released the retains behind them.
void isActorCrossLine::release_() {
    if (released) return;
    engine::Director::getInstance()->getScheduler()->unschedule(kHideKey, this);
    isActorObject::release_();
    lineNode = nullptr;
    tagNode = nullptr;
    frameNode = nullptr;
}

void isActorCrossLine::attach(isRenderWindowBase* window) {
    if (renderWindow || !window) return;
    isActorObject::attach(window);
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    // Clears any observers this actor already had before the four registrations.
    centre->removeObservers(this);
    centre->addObserver(this, window,
                        [this](engine::Ref*, uint32_t, NSNotificationData* d) {
                            if (!d) return;
                            const std::string& j = d->text;
                            // A key missing from the JSON reads as 0.
                            auto f = [&j](const char* k) { return UIJson::getJsonFloat(j, k, 0); };
                            setFrame({f("nx1"), f("nx2"), f("nx3")}, {f("ny1"), f("ny2"), f("ny3")},
                                     {f("nz1"), f("nz2"), f("nz3")}, {f("x"), f("y"), f("z")});
                        },
                        NSUI::kNotifyViewFrame);
    centre->addObserver(
        this, window, [this](engine::Ref*, uint32_t, NSNotificationData*) { onDrawRequest(); },
        NSUI::kNotifyDrawRequest);
    centre->addObserver(
        this, window, [this](engine::Ref*, uint32_t, NSNotificationData*) { linesDirty = true; },
        NSUI::kNotifyCameraChanged);
    // New letters may be wider or narrower: the lines make room for them again.
    centre->addObserver(
        this, window, [this](engine::Ref*, uint32_t, NSNotificationData*) { linesDirty = true; },
        NSUI::kNotifyEdgeLetters);
}

void isActorCrossLine::setFrame(engine::Vec3 u, engine::Vec3 v, engine::Vec3 n, engine::Vec3 c) {
    axisU = u;
    axisV = v;
    normal = n;
    centre = c;
    linesDirty = true;
}

// The node is made hidden on the first call even with on false; later, visibility changes only
// when on differs from linesShown.
void isActorCrossLine::showLines(bool on) {
    if (!lineNode) {
        lineNode = isNodeLine::create();
        lineNode->setName("crossLines");
        lineNode->lineWidth = 4;
        lineNode->setVisible(false);
        addWorldNode(lineNode);
    }
    if (on == linesShown) return;
    linesShown = on;
    lineNode->setVisible(on);
}

void isActorCrossLine::drawFrame() {
    if (!frameNode || !renderWindow) return;
    const engine::Size s = renderWindow->getContentSize();
    frameNode->clear();
    // The outline runs from (1,1) to one pixel inside the far corner, e.g. (511,511) in a 512 by
    // 512 window.
    frameNode->drawRect({1, 1}, {s.width - 1, s.height - 1}, colours[colourIndex]);
}

// Made once, hidden, at screen z 90; it is redrawn only when its visibility changes or through
// setColourIndex.
void isActorCrossLine::showFrame(bool on) {
    if (!frameNode) {
        frameNode = engine::DrawNode::create();
        frameNode->setName("crossFrame");
        frameNode->setLineWidth(4);
        frameNode->setVisible(false);
        addScreenNode(frameNode, 90);
    }
    if (on == frameShown) return;
    frameShown = on;
    frameNode->setVisible(on);
    drawFrame();
}

// Drawn only once: later calls do nothing, and the tag keeps the colour chosen here.
void isActorCrossLine::showTag() {
    if (!tagNode) {
        tagNode = engine::DrawNode::create();
        tagNode->setName("crossTag");
        addScreenNode(tagNode, 90);
    }
    if (tagDrawn || !renderWindow) return;
    tagDrawn = true;
    tagShown = true;
    tagColour = colours[colourIndex];
    tagNode->setVisible(true);
    placeTag();
}

void isActorCrossLine::placeTag() {
    if (!tagDrawn || !tagNode || !renderWindow) return;
    const engine::Size s = renderWindow->getContentSize();
    tagNode->clear();
    // In a window 512 wide the tag spans x 487 to 507, and the same distances from the top.
    tagNode->drawSolidRect({s.width - kTagFar, s.height - kTagFar}, {s.width - kTagNear, s.height - kTagNear}, tagColour);
    // The corner texts beside the tag make room for it.
    if (auto* w = dynamic_cast<isRenderWindow*>(renderWindow))
        if (isActorOverlay* o = w->getActors() ? w->getActors()->findOverlayActor() : nullptr) o->relayout();
}

void isActorCrossLine::setColourIndex(int i) {
    // Only 0, 1 and 2 are accepted; a shown frame is redrawn at once, while the tag keeps its
    // colour.
    if (i == colourIndex || i < 0 || i > 2) return;
    colourIndex = i;
    if (frameShown) drawFrame();
}

void isActorCrossLine::hideLines() {
    if (lineNode) lineNode->setVisible(false);
}

std::vector<engine::Rect> isActorCrossLine::letterBoxes() const {
    std::vector<engine::Rect> boxes;
    auto* w = dynamic_cast<isRenderWindow*>(renderWindow);
    isActorOverlay* o = w && w->getActors() ? w->getActors()->findOverlayActor() : nullptr;
    if (!o) return boxes;
    for (int i = 0; i < 4; ++i) {
        const isNodeOverlayText* e = o->getEdge(i);
        // Hidden texts and texts of zero width block nothing.
        if (!e || !e->isVisible() || e->getContentSize().width <= 0) continue;
        const engine::Rect r = e->getBoundingBox();
        // A 20 by 14 box becomes 32 by 26, shifted 6 pixels left and down.
        boxes.emplace_back(r.getMinX() - kLetterClearance, r.getMinY() - kLetterClearance,
                           r.size.width + 2 * kLetterClearance, r.size.height + 2 * kLetterClearance);
    }
    return boxes;
}

void isActorCrossLine::onDrawRequest() {
    // The dirty flag is cleared even when lines are hidden or absent, so a later showLines(true)
    // shows old lines until the next change.
    if (!linesDirty || !renderWindow) return;
    linesDirty = false;
    if (!lineNode || !linesShown) return;
    lineNode->clearLines();
    lineNode->setVisible(true);
    isCamera* cam = renderWindow->getWorldCamera();
    // The gap is the world distance of 30 screen pixels, at least 2; at 0.5 mm a pixel that is 15
    // mm.
    const engine::Vec3 a = cam->screenToWorld({0, 0, 1}), b = cam->screenToWorld({0, 30, 1});
    const float g = std::max((a - b).length(), 2.0f);
    lastGap = g;
    // For colourIndex i each row names the other two colours: 0 gives U in colour 2 and V in
    // colour 1.
    static const int pairs[3][2] = {{2, 1}, {2, 0}, {1, 0}};
    const engine::Color4F& ca = colours[pairs[colourIndex][0]];
    const engine::Color4F& cb = colours[pairs[colourIndex][1]];
    const engine::Vec3 c = centre;
    // Each arm runs from the gap to where it leaves the window, with the stretch that
    // would cross an edge letter left out (in window pixels; the arm's parameter is in mm
    // along its axis). Only a letter the arm really meets cuts it, so a line near an edge
    // still shows.
    const std::vector<engine::Rect> boxes = letterBoxes();
    const engine::Size win = renderWindow->getContentSize();
    const engine::Vec3 sc = cam->worldToScreen(c);
    // The stretch [t0, t1] of the ray start + t·p inside the box lo..hi (empty: t0 > t1).
    auto inside = [](const float start[2], const float p[2], const float lo[2], const float hi[2]) {
        float t0 = -1e30f, t1 = 1e30f;
        for (int k = 0; k < 2; ++k) {
            if (std::fabs(p[k]) < 1e-6f) {
                if (start[k] < lo[k] || start[k] > hi[k]) return std::make_pair(1.0f, 0.0f);
                continue;
            }
            // Start 100, step 2, box 0..512 gives ta -50 and tb 206.
            float ta = (lo[k] - start[k]) / p[k], tb = (hi[k] - start[k]) / p[k];
            if (ta > tb) std::swap(ta, tb);
            t0 = std::max(t0, ta);
            t1 = std::min(t1, tb);
        }
        return std::make_pair(t0, t1);
    };
    auto arm = [&](engine::Vec3 dir, const engine::Color4F& colour) {
        // t in the arm's parameter therefore moves t units along dir, and the pixel step p follows
        // the camera's zoom.
        const engine::Vec3 step = cam->worldToScreen(c + dir) - sc;  // pixels a mm along dir
        const float p[2] = {step.x, step.y}, start[2] = {sc.x, sc.y};
        const float winLo[2] = {0, 0}, winHi[2] = {win.width, win.height};
        const float leaves = inside(start, p, winLo, winHi).second;  // where the arm leaves the window
        // The arm starts at the gap and ends where it leaves the window, capped at 10000.
        std::vector<std::pair<float, float>> parts = {{g, std::min(10000.0f, leaves)}};
        for (const engine::Rect& r : boxes) {
            const float lo[2] = {r.getMinX(), r.getMinY()}, hi[2] = {r.getMaxX(), r.getMaxY()};
            const auto [b0, b1] = inside(start, p, lo, hi);
            // A box the ray never enters cuts nothing.
            if (b0 > b1) continue;
            std::vector<std::pair<float, float>> kept;
            for (const auto& [a0, a1] : parts) {
                if (b1 <= a0 || b0 >= a1) {
                    kept.emplace_back(a0, a1);
                    continue;
                }
                // A piece that meets the box keeps what lies before and after it: [15, 200] cut by
                // [80, 120] leaves [15, 80] and [120, 200].
                if (b0 > a0) kept.emplace_back(a0, b0);
                if (b1 < a1) kept.emplace_back(b1, a1);
            }
            parts = std::move(kept);
        }
        for (const auto& [a0, a1] : parts)
            if (a1 > a0) lineNode->addLine(c + dir * a0, c + dir * a1, colour);
    };
    // U is drawn both ways from the centre in one colour, V both ways in the other.
    arm(axisU, ca);
    arm(-axisU, ca);
    arm(axisV, cb);
    arm(-axisV, cb);
    engine::Scheduler* s = engine::Director::getInstance()->getScheduler();
    // Any pending hide is cancelled and a new one scheduled, so the lines hide a set time after
    // the last rebuild.
    s->unschedule(kHideKey, this);
    s->schedule([this](float) { hideLines(); }, this, 1.0f, 0, 5.0f, false, kHideKey);
}

}  // namespace isImageSDK
