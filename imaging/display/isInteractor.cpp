/*
 * Turns the raw touch events of one render window into gestures, and the gestures into viewer
 * commands posted through the notification centre. isInteractorBase's touchesBegan, touchesMoved,
 * touchesEnded and touchesCancelled keep the touch map and the process-wide sequence owner, choose
 * the single-touch or multi-touch path, and dispatch to the virtual on* hooks. The single-touch
 * hooks classify drag, tap, swipe and double tap by time and distance. isInteractorImage overrides
 * those hooks to post commands by tool mode, orbit the camera, and create or edit measurements in
 * the window's ROI container, holding the edited one by object id. Pan, zoom and window totals
 * build up during a sequence and are reported and reset in gestureEnd.
 */
#include "imaging/display/isInteractor.h"

#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/UIJson.h"
#include "imaging/display/isActor.h"
#include "imaging/display/isActorROI.h"
#include "imaging/display/isRenderWindow.h"
#include "imaging/display/isViewerBrowser.h"
#include "imaging/roi/ROIShapes.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace isImageSDK {

using engine::Vec2;
using engine::Vec3;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace {

// Shared by every interactor: while a sequence runs, touchesBegan of any other interactor returns
// at once, until the owner's last finger lifts.
bool gSequenceActive = false;
isInteractorBase* gSequenceOwner = nullptr;

// The gap between two touch-begin times in ms, the distance in px past which a moving touch stops
// being a tap, and the largest distance between two starts that still counts as a double tap.
constexpr double kDoubleTapMs = 180;
constexpr float kTapSlop = 2.0f;
constexpr float kDoubleTapSlop = 20.0f;

// Four decimals, e.g. 1.5f gives "1.5000"; used as the string values of the pan JSON.
std::string fmt4(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.4f", v);
    return b;
}

// Each coordinate goes as a quoted string with two decimals, e.g.
// {"x":"1.00","y":"2.50","z":"0.00"}.
std::string pointJson(Vec3 p) {
    char b[128];
    std::snprintf(b, sizeof b, "{\"x\":\"%.2f\",\"y\":\"%.2f\",\"z\":\"%.2f\"}", p.x, p.y, p.z);
    return b;
}

// Rotates v about a unit axis by an angle (radians).
Vec3 rotateAbout(Vec3 v, Vec3 axis, float angle) {
    // Rodrigues' formula; the axis must be unit length for the result to keep v's length.
    const float c = std::cos(angle), s = std::sin(angle);
    return v * c + axis.cross(v) * s + axis * (axis.dot(v) * (1 - c));
}

}  // namespace

// steady_clock never jumps with wall-clock changes, so differences of these values are never
// negative.
std::function<double()> isInteractorBase::clock = [] {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
};

// The flag is checked so null comes back between sequences.
isInteractorBase* isInteractorBase::sequenceOwner() { return gSequenceActive ? gSequenceOwner : nullptr; }

// A failed init releases the new object and returns null; otherwise the caller receives the
// object's reference.
isInteractorBase* isInteractorBase::create() {
    auto* i = new isInteractorBase();
    if (!i->init()) {
        i->release();
        return nullptr;
    }
    return i;
}

isInteractorBase::~isInteractorBase() {
    // Ends a sequence this interactor owns, so other windows can start new ones after it is
    // destroyed.
    if (gSequenceOwner == this) {
        gSequenceOwner = nullptr;
        gSequenceActive = false;
    }
    NSNotificationCenter::getInstance()->removeObservers(this);
    engine::safeRelease(window);
}

// pinchRatio 1 means no scaling since the pinch started.
bool isInteractorBase::init() {
    touches.clear();
    singleTouch = true;
    tracking = false;
    pinchRatio = 1.0f;
    moved = {0, 0};
    return true;
}

void isInteractorBase::releaseWindow() {
    NSNotificationCenter::getInstance()->removeObservers(this);
    // An owned interactor never retained its window, so the pointer is only cleared; otherwise the
    // reference taken in setWindow is dropped.
    if (ownedByWindow) window = nullptr;
    else engine::safeRelease(window);
}

void isInteractorBase::setWindow(isRenderWindow* w) {
    // Held without a reference when the window owns the interactor, so the two do not keep each
    // other alive.
    if (ownedByWindow) {
        window = w;
        return;
    }
    // Retaining before releasing keeps a window passed again for the same interactor from dropping
    // to zero references in between.
    if (w) w->retain();
    engine::safeRelease(window);
    window = w;
}

void isInteractorBase::touchesBegan(const std::vector<TouchPoint>& list) {
    // Ignored when another interactor owns the running sequence or the window is not running.
    if (list.empty()) return;
    if (gSequenceActive && gSequenceOwner != this) return;
    if (!window || !window->isRunning()) return;
    if (gSequenceActive) {
        // Fingers joining this interactor's own sequence are added to the map without resetting
        // it.
        for (const TouchPoint& t : list) touches[t.id] = t.location;
    } else {
        // A new sequence rebuilds the map from this event and is claimed only if some touch lies
        // strictly inside (0, width) x (0, height); a touch exactly at x = 0 does not count.
        touches.clear();
        bool inside = false;
        const engine::Size size = window->getContentSize();
        for (const TouchPoint& t : list) {
            touches[t.id] = t.location;
            if (t.location.x > 0 && t.location.y > 0 && t.location.x < size.width && t.location.y < size.height)
                inside = true;
        }
        if (!inside) {
            tracking = false;
            return;
        }
        gSequenceActive = true;
        gSequenceOwner = this;
        tracking = true;
        singleTouch = true;
        // The single-touch path follows only this id, the front of the first event.
        firstTouch = list.front().id;
        NSNotificationCenter::getInstance()->post(nullptr, NSUI::kCmdActivateView, nullptr, window, true);
    }
    // With exactly two fingers their current distance becomes the pinch baseline and the ratio
    // restarts, so onTouchesMoved measures steps from here.
    if (touches.size() == 2) {
        auto it = touches.begin();
        const Vec2 a = it->second, b = (++it)->second;
        pinchStart = (a - b).length();
        pinchRatio = 1.0f;
    }
    // Going from one finger to two ends the single-touch gesture once: onTouchEnded classifies it
    // at the first finger's last known place, or at the first new touch if that id is gone.
    // singleTouch then stays false until the sequence ends.
    if (singleTouch && touches.size() >= 2) {
        singleTouch = false;
        TouchPoint first{firstTouch, touches.count(firstTouch) ? touches[firstTouch] : list.front().location};
        onTouchEnded(first);
    }
    // onTouchMoved clears this once the touch strays more than kTapSlop.
    isTap = true;
    if (singleTouch) {
        const TouchPoint& t = list.front();
        moved = {0, 0};
        // A second touch far from the first is a new touch however soon it comes (a quick
        // click elsewhere with the mouse).
        const bool near = (t.location - startLocation).length() <= kDoubleTapSlop;
        // near was measured against the previous start before it is overwritten here.
        startLocation = t.location;
        // beginTime starts at -1e9, so the first touch's gap is huge and never a double tap. E.g.
        // a previous begin at 1000 ms and this one at 1150 ms, 10 px apart: gap 150 <= 180 gives
        // onDoubleTap; at 1200 ms the gap is 200 and gives onTouchBegan.
        previousBeginTime = beginTime;
        beginTime = clock();
        // The first drag report measures its speed from the touch start.
        lastMoveTime = beginTime;
        if (beginTime - previousBeginTime > kDoubleTapMs || !near) onTouchBegan(t);
        else onDoubleTap(t.location);
    } else {
        onTouchesBegan(list);
    }
}

void isInteractorBase::touchesMoved(const std::vector<TouchPoint>& list) {
    // Nothing is followed before a sequence is claimed.
    if (!tracking) return;
    if (singleTouch) {
        // Only the first finger is followed; other ids in the event are ignored.
        for (const TouchPoint& t : list)
            if (t.id == firstTouch) {
                touches[t.id] = t.location;
                onTouchMoved(t);
            }
        return;
    }
    onTouchesMoved(list);
}

void isInteractorBase::touchesEnded(const std::vector<TouchPoint>& list) {
    // Touches that never claimed a sequence are dropped, unless another interactor's sequence
    // runs.
    if (!tracking) {
        if (!gSequenceActive || gSequenceOwner == this) touches.clear();
        return;
    }
    if (singleTouch) {
        for (const TouchPoint& t : list)
            if (t.id == firstTouch) {
                onTouchEnded(t);
                break;
            }
        touches.clear();
    } else {
        // Overrides must let the base erase the ended ids, as isInteractorImage does: the sequence
        // ends only when the map is empty.
        onTouchesEnded(list);
    }
    // Releases the process-wide sequence and resets the path, so the next touchesBegan starts
    // afresh.
    if (touches.empty()) {
        gSequenceActive = false;
        gSequenceOwner = nullptr;
        singleTouch = true;
        tracking = false;
    }
}

// Mirrors touchesEnded but goes to the cancel hooks.
void isInteractorBase::touchesCancelled(const std::vector<TouchPoint>& list) {
    if (!tracking) {
        if (!gSequenceActive || gSequenceOwner == this) touches.clear();
        return;
    }
    if (singleTouch) {
        for (const TouchPoint& t : list)
            if (t.id == firstTouch) {
                onTouchCancelled(t);
                break;
            }
        touches.clear();
    } else {
        onTouchesCancelled(list);
    }
    if (touches.empty()) {
        gSequenceActive = false;
        gSequenceOwner = nullptr;
        singleTouch = true;
        tracking = false;
    }
}

void isInteractorBase::onTouchesMoved(const std::vector<TouchPoint>& list) {
    // The copy keeps the previous places for the pan delta; only ids already in the map are
    // updated, and none are added.
    std::map<int, Vec2> before = touches;
    for (const TouchPoint& t : list)
        if (touches.count(t.id)) touches[t.id] = t.location;
    if (touches.size() != 2) return;
    auto it = touches.begin();
    const int ia = it->first;
    const Vec2 a = it->second;
    ++it;
    const int ib = it->first;
    const Vec2 b = it->second;
    // The step is the distance now over the distance at the last report. E.g. start 100 px, last
    // ratio 1.2 (120 px), now 132 px: step 1.1 and the ratio becomes 1.32, so the product of the
    // steps equals the total ratio. isfinite guards the division when the last distance was zero.
    if (pinchEnabled && pinchStart > 0) {
        const float d = (a - b).length();
        const float step = d / (pinchStart * pinchRatio);
        pinchRatio = d / pinchStart;
        if (std::isfinite(step) && step > 0) onPinch(step);
    }
    if (dragEnabled) {
        // The mean displacement of both fingers, e.g. x moves of +4 and +2 give +3.
        const Vec2 delta = ((a - before[ia]) + (b - before[ib])) * 0.5f;
        onTwoFingerPan(delta);
    }
}

void isInteractorBase::onTouchesEnded(const std::vector<TouchPoint>& list) {
    // Erasing ends the sequence in touchesEnded once the last finger is gone.
    for (const TouchPoint& t : list) touches.erase(t.id);
}

void isInteractorBase::onTouchesCancelled(const std::vector<TouchPoint>& list) {
    for (const TouchPoint& t : list) touches.erase(t.id);
}

void isInteractorBase::onTouchMoved(const TouchPoint& t) {
    if (dragEnabled) {
        // The delta is the total offset from the start minus what was already reported, so
        // rounding does not add up. E.g. start (100,100), moved (5,0), now (108,103): delta (3,3),
        // moved (8,3).
        const Vec2 delta = (t.location - startLocation) - moved;
        moved = moved + delta;
        const double now = clock();
        const double ms = now - lastMoveTime;
        lastMoveTime = now;
        // px per ms; reports under 1 ms apart give 0 rather than a huge speed.
        const float speed = ms < 1 ? 0.0f : static_cast<float>(delta.length() / ms);
        onDrag(delta, speed);
    }
    // Once past 2 px from the start the touch stays no tap, even if it returns.
    if ((t.location - startLocation).length() > kTapSlop) isTap = false;
}

void isInteractorBase::onTouchEnded(const TouchPoint& t) {
    const Vec2 v = t.location - startLocation;
    const double ms = clock() - beginTime;
    const float len = v.length();
    // The swipe window is tested first. E.g. 80 ms and 200 px swipes, while 80 ms and 30 px taps.
    // With swipes off, 200 px is neither. This tap depends only on time and distance, not on
    // isTap.
    if (swipeEnabled && ms >= 26 && ms <= 129 && len > 150 && len < 400) onSwipe(t.location, v);
    else if (ms < 100 && len < 50) onTap(t.location);
}

// isInteractorImage

isInteractorImage* isInteractorImage::create() {
    auto* i = new isInteractorImage();
    if (!i->init()) {
        i->release();
        return nullptr;
    }
    return i;
}

void isInteractorImage::releaseWindow() {
    // The weak references point into this window's container, so they are dropped before the
    // window goes.
    setActive(nullptr);
    labelDragged = nullptr;
    labelId = 0;
    isInteractorBase::releaseWindow();
}

void isInteractorImage::setWindow(isRenderWindow* w) {
    isInteractorBase::setWindow(w);
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    // Removes the previous window's observers before subscribing to w.
    centre->removeObservers(this);
    // Measurements of the old window no longer apply.
    setActive(nullptr);
    labelDragged = nullptr;
    labelId = 0;
    if (!w) return;
    // A new slice or orientation drops the measurement actors: forget the edited one.
    auto forget = [this](engine::Ref*, uint32_t, NSNotificationData*) { deselect(); };
    // Only notifications whose object is w reach these observers.
    centre->addObserver(this, w, forget, NSUI::kNotifySliceChanged);
    centre->addObserver(this, w, forget, NSUI::kNotifyOrientationChanged);
}

isActorROI* isInteractorImage::roiContainer() const {
    // Null when there is no window, no actor collection, or the ROI actor is not an isActorROI.
    if (!window || !window->getActors()) return nullptr;
    return dynamic_cast<isActorROI*>(window->getActors()->getRoiActor());
}

isActorROIBase* isInteractorImage::find(uint64_t objectId) const {
    isActorROI* c = roiContainer();
    // Id 0 means none; the container's measurements are searched in order.
    if (!c || objectId == 0) return nullptr;
    for (isActorROIBase* a : c->getMeasurements())
        if (a->getObjectId() == objectId) return a;
    return nullptr;
}

void isInteractorImage::setActive(isActorROIBase* a) {
    active = a;
    // The id, not the pointer, is what later lookups trust.
    activeId = a ? a->getObjectId() : 0;
}

isActorROIBase* isInteractorImage::getActive() {
    // Both weak references are checked again on each call, and the ids reset to 0 when their
    // measurements are gone, so callers use this rather than reading active.
    active = find(activeId);
    if (!active) activeId = 0;
    labelDragged = find(labelId);
    if (!labelDragged) labelId = 0;
    return active;
}

void isInteractorImage::deselect() {
    // Handle -1 clears the measurement's handle selection before it is forgotten.
    if (isActorROIBase* a = getActive()) a->setActiveHandle(-1);
    setActive(nullptr);
    labelDragged = nullptr;
    labelId = 0;
}

void isInteractorImage::setMode(int32_t m) {
    isActorROIBase* a = getActive();
    auto* polygon = dynamic_cast<isActorROIPolygon*>(a);
    // Choosing the current mode again closes an open valid polygon.
    if (m == mode && polygon && !polygon->closed && polygon->isValid()) {
        polygon->closed = true;
        polygon->dirty = true;
    } else {
        mode = m;
        if (a) {
            // On a mode change, an open valid polygon is closed, and any other invalid or
            // incomplete measurement is removed from the container.
            if (polygon && !polygon->closed && polygon->isValid()) {
                polygon->closed = true;
                polygon->dirty = true;
            } else if (!a->isValid() || !a->isComplete()) {
                if (isActorROI* c = roiContainer()) c->removeMeasurement(a);
                a = nullptr;
                setActive(nullptr);
            }
        }
    }
    // In every branch no measurement stays selected after the call.
    deselect();
}

void isInteractorImage::postPoint(int32_t id, Vec3 p) {
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    centre->cancelPostsThisFrame(this, id, window);
    centre->postText(this, id, pointJson(p), window, true);
}

void isInteractorImage::probe(Vec2 location, bool point, bool cursor) {
    Vec3 p;
    // A touch that maps to no image point posts nothing.
    if (!window || !window->touchToImagePoint(location, p)) return;
    if (point) postPoint(NSUI::kCmdProbePoint, p);
    if (cursor) postPoint(NSUI::kNotifyCursorPosition, p);
}

bool isInteractorImage::zoomAllowed(float step) const {
    if (!window) return false;
    const isCamera* cam = window->getWorldCamera();
    const float base = window->baseScale;
    // z = baseScale / (distance or zoom). A step below 1 is refused under z = 0.1 and one above 1
    // over z = 10, while the opposite step passes; e.g. base 1 and zoom 12 give z ~ 0.083, so 0.95
    // is refused and 1.05 allowed.
    const float denom = cam->isPerspective() ? cam->getDistance() : cam->getZoom();
    if (denom <= 0) return false;
    const float z = base / denom;
    if (z < 0.1f && step < 1) return false;
    if (z > 10.0f && step > 1) return false;
    return true;
}

void isInteractorImage::onTouchBegan(const TouchPoint& t) {
    // Probe modes report at once; measurement modes pick or start a measurement.
    if (mode == kProbeCursor || mode == kProbe) probe(t.location, true, true);
    else if (isMeasurementMode(mode)) measureBegan(t.location);
}

void isInteractorImage::onTouchMoved(const TouchPoint& t) {
    // The base call reports the drag to onDrag and updates the tap flag.
    isInteractorBase::onTouchMoved(t);
    switch (mode) {
        case kProbeCursor: probe(t.location, true, true); break;
        case kCursorText: probe(t.location, false, true); break;
        case kProbe: probe(t.location, true, false); break;
        default:
            if (isMeasurementMode(mode)) {
                if (labelDragged && getActive() == labelDragged) break;  // moved by onDrag
                isActorROIBase* a = getActive();
                Vec3 p;
                // The active measurement's handle follows the image point under the finger.
                if (a && window && window->touchToImagePoint(t.location, p)) a->moveHandle(p);
            }
            break;
    }
}

void isInteractorImage::onDrag(Vec2 delta, float) {
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    if (isMeasurementMode(mode)) {
        // In measurement modes a drag only moves a picked label; handles move in onTouchMoved.
        if (labelDragged && getActive() == labelDragged) labelDragged->dragLabel(delta);
        return;
    }
    switch (mode) {
        case kPan: {
            std::string json;
            // Screen x is negated and y kept; panTotal builds the total that gestureEnd reports.
            NSUI::UIJson::setJsonString(json, "x", fmt4(-delta.x));
            NSUI::UIJson::setJsonString(json, "y", fmt4(delta.y));
            centre->postText(this, NSUI::kCmdPan, json, window, true);
            panTotal = panTotal + Vec2(-delta.x, delta.y);
            break;
        }
        case kZoom: {
            // Only drags mostly vertical count, each report one fixed 5% step whatever its length:
            // delta (1,3) gives 1.05, while (3,1) is ignored.
            if (std::fabs(delta.y) <= std::fabs(delta.x)) break;
            const float step = delta.y > 0 ? 1.05f : 0.95f;
            if (!zoomAllowed(step)) break;
            zoomProduct *= step;
            centre->postFloat(this, NSUI::kCmdZoomStep, step, window, true);
            break;
        }
        case kWindowLevel: {
            char b[96];
            // The raw drag delta goes as ww and wl.
            std::snprintf(b, sizeof b, "{\"ww\":\"%.2f\",\"wl\":\"%.2f\"}", delta.x, delta.y);
            centre->postText(this, NSUI::kCmdWindowDrag, b, window, true);
            windowDragged = true;
            break;
        }
        case kTurnPlane: {
            if (delta.x == 0) break;
            // 122 px turn 90 degrees, e.g. 61 px give 45.
            centre->postFloat(this, NSUI::kCmdTurn, delta.x * 90.0f / 122.0f, window, true);
            break;
        }
        case kRotate: {
            if (!window) break;
            isCamera* cam = window->getWorldCamera();
            const Vec3 focal = cam->getFocalPoint();
            const float distance = cam->getDistance();
            Vec3 right = cam->getRightAxis().normalized(), up = cam->getUpAxis().normalized();
            Vec3 back = -cam->getDirectionOfProjection().normalized();
            // Orbits the focal point: a yaw about the up axis from dx, then a pitch about the
            // yawed right axis from dy, 122 px being a quarter turn; the position keeps the
            // camera's distance.
            const float ay = -delta.x * static_cast<float>(M_PI / 2) / 122.0f;
            right = rotateAbout(right, up, ay);
            back = rotateAbout(back, up, ay);
            const float ax = delta.y * static_cast<float>(M_PI / 2) / 122.0f;
            up = rotateAbout(up, right, ax);
            back = rotateAbout(back, right, ax);
            window->setCameraPosition(focal + back * distance);
            window->lookAt(focal, up);
            window->notifyCameraChanged();
            break;
        }
        default: break;
    }
}

void isInteractorImage::onTwoFingerPan(Vec2 delta) {
    std::string json;
    // The same payload and sum as a one-finger pan, in every mode; the total is only reported at
    // the end in kPan mode.
    NSUI::UIJson::setJsonString(json, "x", fmt4(-delta.x));
    NSUI::UIJson::setJsonString(json, "y", fmt4(delta.y));
    NSNotificationCenter::getInstance()->postText(this, NSUI::kCmdPan, json, window, true);
    panTotal = panTotal + Vec2(-delta.x, delta.y);
}

void isInteractorImage::onPinch(float step) {
    // zoomProduct is only reported at the end in kZoom mode.
    if (!zoomAllowed(step)) return;
    zoomProduct *= step;
    NSNotificationCenter::getInstance()->postFloat(this, NSUI::kCmdPinchZoom, step, window, true);
}

void isInteractorImage::onSwipe(Vec2, Vec2 v) {
    // Only mostly horizontal swipes step; a leftward one goes back.
    if (std::fabs(v.x) <= std::fabs(v.y)) return;
    const int32_t step = v.x < 0 ? NSUI::kCmdPreviousSlice : NSUI::kCmdNextSlice;
    NSNotificationCenter::getInstance()->post(this, step, nullptr, window, true);
}

void isInteractorImage::onDoubleTap(Vec2) {
    auto* p = dynamic_cast<isActorROIPolygon*>(getActive());
    // With no polygon active, maximising is enabled, the window has a parent and the mode measures
    // nothing, the double tap asks to maximise.
    if (!p && doubleTapMaximises && window && window->getParent() && !isMeasurementMode(mode)) {
        engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
        d->intValue3 = static_cast<int32_t>(window->getObjectId());
        // A tile of a browser fills the whole layout the browser sits in.
        engine::Node* area = window->getParent();
        if (dynamic_cast<isViewerBrowser*>(area) && area->getParent()) area = area->getParent();
        const engine::Size size = area->getContentSize();
        std::string json;
        NSUI::UIJson::setJsonFloat(json, "w", size.width);
        NSUI::UIJson::setJsonFloat(json, "h", size.height);
        d->text = json;
        NSNotificationCenter::getInstance()->post(this, NSUI::kCmdMaximise, d.get(), nullptr, false);
        return;
    }
    // An open valid polygon of at least 5 points closes with its two last vertices dropped, e.g. 5
    // points close as a triangle, and the last remaining vertex becomes the active handle.
    if (!p || p->closed || !p->isValid() || p->roi->pointCount() < 5) return;
    auto* data = static_cast<ROIPolygon*>(p->roi);
    data->vertices.pop_back();
    data->vertices.pop_back();
    p->activeHandle = static_cast<int32_t>(data->vertices.size()) - 1;
    p->closed = true;
    p->dirty = true;
    deselect();
}

void isInteractorImage::onTouchEnded(const TouchPoint& t) {
    // The base classifies tap or swipe first; then the measurement step, then the final reports.
    isInteractorBase::onTouchEnded(t);
    if (isMeasurementMode(mode)) measureEnded(t.location);
    gestureEnd();
}

// A cancelled touch finishes no measurement, only the reports.
void isInteractorImage::onTouchCancelled(const TouchPoint&) { gestureEnd(); }
void isInteractorImage::onTouchesEnded(const std::vector<TouchPoint>& list) {
    isInteractorBase::onTouchesEnded(list);
    gestureEnd();
}
void isInteractorImage::onTouchesCancelled(const std::vector<TouchPoint>& list) {
    isInteractorBase::onTouchesCancelled(list);
    gestureEnd();
}

// Final reports go only for the current mode and skip gestures that changed nothing: a pan back to
// its start sends no kCmdPanDone. All totals then reset.
void isInteractorImage::gestureEnd() {
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    if (mode == kPan && (std::fabs(panTotal.x) > 0.001f || std::fabs(panTotal.y) > 0.001f)) {
        std::string json;
        NSUI::UIJson::setJsonString(json, "x", fmt4(panTotal.x));
        NSUI::UIJson::setJsonString(json, "y", fmt4(panTotal.y));
        centre->postText(this, NSUI::kCmdPanDone, json, window, false);
    }
    if (mode == kZoom && std::fabs(zoomProduct - 1) > 0.001f)
        centre->postFloat(this, NSUI::kCmdZoomDone, zoomProduct, window, false);
    if (mode == kWindowLevel && windowDragged) centre->post(this, NSUI::kCmdWindowDone, nullptr, window, false);
    if (mode == kProbeCursor || mode == kProbe) centre->post(this, NSUI::kCmdProbeDone, nullptr, window, false);
    zoomProduct = 1.0f;
    panTotal = {0, 0};
    windowDragged = false;
    picked = false;
    labelDragged = nullptr;
    labelId = 0;
}

void isInteractorImage::measureBegan(Vec2 location) {
    isActorROI* c = roiContainer();
    if (!c || !window) return;
    isActorROIBase* a = getActive();
    // A label under the pointer is dragged.
    if (!a || a->isComplete()) {
        if (isActorROIBase* l = c->pickLabel(location)) {
            if (a && a != l) a->setActiveHandle(-1);
            setActive(l);
            labelDragged = l;
            labelId = l->getObjectId();
            picked = true;
            return;
        }
    }
    if (!a || a->isComplete()) {
        Vec3 origin, direction;
        window->touchToRay(location, origin, direction);
        isActorROIBase* hit = c->pickHandle(origin, direction);
        if (hit) {
            if (a && a != hit) a->setActiveHandle(-1);
            setActive(hit);
            picked = true;
            return;
        }
        // The previous measurement loses its handle selection before a new one starts.
        deselect();
        Vec3 p;
        if (!window->touchToImagePoint(location, p)) return;
        // Indexed by mode - kLine: 9 line, 10 point, 11 angle, 12 circle, 13 polygon.
        const int32_t kinds[5] = {kROILine, kROIPoint, kROIAngle, kROICircle, kROIPolygon};
        setActive(c->addMeasurement(kinds[mode - kLine], p));
    }
}

void isInteractorImage::measureEnded(Vec2 location) {
    isActorROI* c = roiContainer();
    isActorROIBase* a = getActive();
    if (!c || !a) return;
    // A label drag ends on release.
    if (labelDragged == a) {
        labelDragged = nullptr;
        labelId = 0;
        return;
    }
    auto* angle = dynamic_cast<isActorROIAngle*>(a);
    auto* polygon = dynamic_cast<isActorROIPolygon*>(a);
    if ((angle && !angle->complete) || (polygon && !polygon->closed)) {
        Vec3 p;
        if (window && window->touchToImagePoint(location, p)) a->moveHandle(p);
        if (angle) {
            auto* d = static_cast<ROIAngle*>(a->roi);
            // Releasing the third handle completes the angle; releasing the second, with an arm
            // over kROIMinSize, starts the third at the second's place.
            if (a->activeHandle == 2) {
                angle->complete = true;
            } else if (a->activeHandle == 1 && (d->points[1] - d->points[0]).length() > kROIMinSize) {
                a->setActiveHandle(2);
                d->points[2] = d->points[1];
            }
        } else {
            auto* d = static_cast<ROIPolygon*>(a->roi);
            const size_t n = d->vertices.size();
            // A long enough last edge appends a copy of the last vertex as the active handle, so
            // the next move drags a new vertex.
            if (n >= 2 && (d->vertices[n - 1] - d->vertices[n - 2]).length() > kROIMinSize) {
                d->addVertex(d->vertices[n - 1]);
                a->setActiveHandle(static_cast<int32_t>(n));
            }
        }
        a->dirty = true;
        // Measurements still collecting points stay active.
        if (!(angle && angle->complete)) return;
    }
    // A measurement invalid on release is removed.
    if (!a->isValid()) {
        c->removeMeasurement(a);
        setActive(nullptr);
        return;
    }
    // A plain tap that picked nothing deselects; a picked measurement stays selected.
    if (isTap && !picked) deselect();
}

}  // namespace isImageSDK
