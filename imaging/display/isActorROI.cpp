/*
 * Draws measurements (line, point, angle, circle, polygon) with their labels and keeps the set
 * shown matched to the view. Each isActorROIBase retains one ROIData. On kNotifyDrawRequest, when
 * dirty, it redraws the shape into a world-space draw node and places a screen-space label and
 * number. Point, circle and polygon actors send region-statistics requests to the window and take
 * the answer's text as their label. isActorROI follows the window's slice and orientation notices,
 * or an oblique plane, and turns series, orientation and slice into a view key. On each view
 * change it rebuilds its child actors from the isROIManager entries for that key. It also creates
 * new measurements, registers them with the manager and numbers them from 1.
 */
#include "imaging/display/isActorROI.h"

#include "engine/Label.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/UIJson.h"
#include "imaging/display/isDrawNode.h"
#include "imaging/display/isRenderWindow.h"
#include "imaging/roi/ROIShapes.h"
#include "imaging/roi/isROIManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace isImageSDK {

using engine::Vec2;
using engine::Vec3;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace {

// 2 mm on a screen of about 96 dots per inch.
constexpr float kLabelGap = 8.0f;
const engine::Color4F kRed(1, 0, 0, 1), kYellow(1, 1, 0, 1);

// Copies the ROI's four colour components in their stored order.
engine::Color4F colourOf(const ROIData* d) { return {d->colour[0], d->colour[1], d->colour[2], d->colour[3]}; }

// Output longer than 63 characters is cut short by snprintf.
std::string formatFloat(const char* format, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

}  // namespace

// isActorROIBase

isActorROIBase* isActorROIBase::createForKind(int32_t kind) {
    // Unknown kinds give nullptr, and an actor whose init fails is released. The returned actor
    // carries the creation reference, which isActorROI drops in dropActors or removeMeasurement.
    isActorROIBase* a = nullptr;
    switch (kind) {
        case kROILine: a = new isActorROILine(); break;
        case kROIPoint: a = new isActorROIPoint(); break;
        case kROIAngle: a = new isActorROIAngle(); break;
        case kROICircle: a = new isActorROICircle(); break;
        case kROIPolygon: a = new isActorROIPolygon(); break;
        default: return nullptr;
    }
    if (!a->init()) {
        a->release();
        return nullptr;
    }
    return a;
}

bool isActorROIBase::init() {
    if (!isActorObject::init()) return false;
    drawNode = isDrawNode::create();
    if (!drawNode) return false;
    addWorldNode(drawNode);
    return true;
}

isActorROIBase::~isActorROIBase() {
    // release_ runs first, and then the reference to the ROI taken in setROI is dropped.
    release_();
    engine::safeRelease(roi);
}

void isActorROIBase::release_() {
    // The guard makes release_ run once. Nulling the node pointers afterwards makes redraw,
    // labelContains and the text getters see no nodes.
    if (released) return;
    isActorObject::release_();
    labelNode = nullptr;
    numberNode = nullptr;
    drawNode = nullptr;
}

void isActorROIBase::attach(isRenderWindowBase* window) {
    // Attaches once; later calls and a null window are ignored.
    if (renderWindow || !window) return;
    isActorObject::attach(window);
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    centre->removeObservers(this);
    // One handler sends every notification to the virtual onNotification, so subclasses can take
    // some ids first.
    auto handler = [this](engine::Ref* sender, uint32_t id, NSNotificationData* d) {
        onNotification(sender, static_cast<int32_t>(id), d);
    };
    centre->addObserver(this, window, handler, NSUI::kNotifyDrawRequest);
    centre->addObserver(this, window, handler, NSUI::kNotifyMeasurementMoved);
    // Catches this actor's own posts from dragLabel, whose object is the actor.
    centre->addObserver(this, this, handler, NSUI::kNotifyMeasurementMoved);
    centre->addObserver(this, window, handler, NSUI::kNotifyCameraChanged);
    // Only kinds that show statistics listen for answers. The ROI must be set before attach, which
    // rebuild and addMeasurement both do.
    if (roi && (roi->kind == kROIPoint || roi->kind == kROICircle || roi->kind == kROIPolygon))
        centre->addObserver(this, window, handler, NSUI::kNotifyRegionStatistics);
    // Dirty so the first draw request after attaching draws the shape.
    dirty = true;
}

bool isActorROIBase::setROI(ROIData* data) {
    // Retaining before releasing keeps the ROI alive when the same pointer is set again.
    if (data) data->retain();
    engine::safeRelease(roi);
    roi = data;
    dirty = true;
    return true;
}

void isActorROIBase::moveHandle(Vec3 p) {
    // Without an active handle the ROI is left unchanged, but the actor is still marked dirty.
    if (roi && activeHandle >= 0) roi->setPoint(activeHandle, p);
    dirty = true;
}

bool isActorROIBase::isValid() const { return roi && roi->isValid(); }

// Only a real change marks the actor dirty.
void isActorROIBase::setActiveHandle(int32_t h) {
    if (h == activeHandle) return;
    activeHandle = h;
    dirty = true;
}

void isActorROIBase::onNotification(engine::Ref* sender, int32_t id, NSNotificationData* d) {
    switch (id) {
        case NSUI::kNotifyDrawRequest: redraw(); break;
        case NSUI::kNotifyCameraChanged: dirty = true; break;
        case NSUI::kNotifyMeasurementMoved:
            // d carries the moved ROI when another part moved it. A post whose sender is this
            // label comes from dragLabel (with no data). labelDragged then keeps the next redraw
            // from requesting statistics again.
            if (d && d->object == roi) dirty = true;
            if (sender && sender == labelNode) {
                dirty = true;
                labelDragged = true;
            }
            break;
        default: break;
    }
}

Vec3 isActorROIBase::toScreen(Vec3 world) const {
    auto* w = renderWindow;
    return w ? w->getWorldCamera()->worldToScreen(world) : Vec3();
}

// Outputs the camera's unit right and up axes and returns the world length of one screen pixel.
// For a perspective camera the length is fixed at 1. Needs an attached window; redraw checks for
// one.
float isActorROIBase::pixelSize(Vec3& axisX, Vec3& axisY) const {
    isCamera* cam = renderWindow->getWorldCamera();
    axisX = cam->getRightAxis().normalized();
    axisY = cam->getUpAxis().normalized();
    if (cam->isPerspective()) return 1.0f;
    const Vec3 a = cam->screenToWorld({0, 0, 0}), b = cam->screenToWorld({1, 0, 0});
    return (b - a).length();
}

void isActorROIBase::redraw() {
    // Skipped unless dirty, attached and holding an ROI and draw node; the node's old geometry is
    // cleared before drawing.
    if (!dirty || !renderWindow || !roi || !drawNode) return;
    drawNode->clear();
    drawNode->lineWidth = 4;
    drawShape();
    dirty = false;
    // labelDragged lasts one draw, so later redraws request statistics again.
    labelDragged = false;
}

void isActorROIBase::drawHandles() {
    // Handles appear only while a valid handle is active; all of them are drawn, the active one in
    // red.
    if (activeHandle < 0 || activeHandle >= roi->pointCount()) return;
    for (int32_t i = 0; i < roi->pointCount(); ++i)
        drawNode->drawPoint(roi->getPoint(i), handleSize, i == activeHandle ? kRed : kYellow);
}

void isActorROIBase::setLabelText(const std::string& textIn) {
    if (!labelNode) {
        labelNode = engine::Label::create("", "", fontSize);
        labelNode->setAnchorPoint({0, 0});
        labelNode->setTextColor(engine::Color4B(255, 255, 255, 255));
        labelNode->enableShadow(engine::Color4B(0, 0, 0, 255), {1, -1});
        labelNode->setName("roiLabel");
        addScreenNode(labelNode, 1000);
    }
    std::string text = textIn;
    // Once the label has been moved, its text is prefixed with the number so it can be matched to
    // the number shown at the shape: number 2 and "12.3mm" give "2. 12.3mm".
    if (!text.empty() && number > 0 && labelMoved) text = std::to_string(number) + ". " + text;
    // The label is updated only when its text changes.
    if (labelNode->getString() != text) labelNode->setString(text);
}

void isActorROIBase::placeLabel(float x, float y) {
    // A label the user has moved stays where it was dragged. Otherwise it sits kLabelGap above y,
    // on whole pixels.
    if (!labelNode || labelMoved) return;
    labelNode->setPosition(std::round(x), std::round(y + kLabelGap));
}

void isActorROIBase::placeNumber(float x, float y) {
    // The number appears only after the label has moved. It is anchored right-middle, kLabelGap
    // left of the point, hidden for negative numbers, and followed by a space.
    if (!labelMoved) return;
    if (!numberNode) {
        numberNode = engine::Label::create("", "", fontSize);
        numberNode->setAnchorPoint({1, 0.5f});
        numberNode->setTextColor(engine::Color4B(255, 255, 255, 255));
        numberNode->enableShadow(engine::Color4B(0, 0, 0, 255), {1, -1});
        numberNode->setName("roiNumber");
        addScreenNode(numberNode, 1000);
    }
    numberNode->setPosition(std::round(x - kLabelGap), std::round(y));
    numberNode->setVisible(number >= 0);
    if (number >= 0) numberNode->setString(std::to_string(number) + " ");
}

// Hit test in screen pixels against the label's rectangle; its (0,0) anchor makes the position its
// lower-left corner. Empty or hidden labels never hit.
bool isActorROIBase::labelContains(Vec2 p) const {
    if (!labelNode || labelNode->getString().empty() || !labelNode->isVisible()) return false;
    const Vec2 o = labelNode->getPosition();
    const engine::Size s = labelNode->getContentSize();
    return p.x >= o.x && p.y >= o.y && p.x <= o.x + s.width && p.y <= o.y + s.height;
}

// Moving a label marks it as moved for good, so placeLabel no longer repositions it. The post has
// the label as sender and this actor as object, so this actor's own observer sets labelDragged.
void isActorROIBase::dragLabel(Vec2 delta) {
    if (!labelNode) return;
    labelMoved = true;
    labelNode->setPosition(labelNode->getPosition() + delta);
    NSNotificationCenter::getInstance()->post(labelNode, NSUI::kNotifyMeasurementMoved, nullptr, this, false);
    dirty = true;
}

std::string isActorROIBase::getLabelText() const { return labelNode ? labelNode->getString() : std::string(); }

std::string isActorROIBase::getNumberText() const {
    return numberNode && numberNode->isVisible() ? numberNode->getString() : std::string();
}

// The label goes above the leftmost point at the highest point's height, and the number goes
// beside the leftmost point. Screen points (100,50) and (40,80) put the label at (40,88) and the
// number's right edge at (32,80).
void isActorROIBase::placeAtPoints(const std::vector<Vec3>& points) {
    if (points.empty()) return;
    float minX = 1e30f, maxY = -1e30f;
    Vec3 left;
    for (const Vec3& p : points) {
        const Vec3 s = toScreen(p);
        if (s.x < minX) {
            minX = s.x;
            left = s;
        }
        maxY = std::max(maxY, s.y);
    }
    placeLabel(minX, maxY);
    placeNumber(left.x, left.y);
}

// The request carries a clone of the ROI, with the number and view key echoed so the answer can be
// matched. Any undelivered earlier request of this actor to the window is cancelled first, so only
// the latest is pending.
void isActorROIBase::requestStatistics() {
    if (!renderWindow || !roi) return;
    ROIData* copy = roi->clone();
    if (!copy) return;
    engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
    d->setObject(copy);
    copy->release();
    d->intValue = number;
    d->intValue2 = roi->viewKey;
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    centre->cancelPosts(this, NSUI::kNotifyRegionStatistics, renderWindow);
    centre->post(this, NSUI::kNotifyRegionStatistics, d.get(), renderWindow, false);
}

// Answers of the image actor: the statistics text of this measurement.
static bool takeStatistics(isActorROIBase* a, engine::Ref* sender, int32_t id, NSNotificationData* d) {
    // Returns false, leaving the notification to the base handler, for other ids and for this
    // actor's own request, which it also receives from the window. Every measurement on the window
    // sees every answer, so the number and view key pick the one it belongs to. Answers for
    // another measurement, or with empty text, are consumed without effect.
    if (id != NSUI::kNotifyRegionStatistics || !d || sender == a || !a->roi) return false;
    if (d->intValue2 != a->roi->viewKey || d->intValue != a->number || d->text.empty()) return true;
    if (a->roi->label != d->text) {
        a->roi->label = d->text;
        a->setLabelText(d->text);
    }
    return true;
}

// Line

bool isActorROILine::setROI(ROIData* data) { return data && data->kind == kROILine && isActorROIBase::setROI(data); }

void isActorROILine::drawShape() {
    auto* l = static_cast<ROILine*>(roi);
    drawNode->drawLine(l->start, l->end, colourOf(roi));
    drawHandles();
    // One decimal: a length of 23.456 reads "23.5mm".
    setLabelText(formatFloat("%.1fmm", l->length()));
    placeAtPoints({l->start, l->end});
}

// Point

bool isActorROIPoint::setROI(ROIData* data) { return data && data->kind == kROIPoint && isActorROIBase::setROI(data); }

void isActorROIPoint::onNotification(engine::Ref* sender, int32_t id, NSNotificationData* d) {
    // Statistics answers are handled here before the base handler sees anything.
    if (!takeStatistics(this, sender, id, d)) isActorROIBase::onNotification(sender, id, d);
}

void isActorROIPoint::drawShape() {
    auto* pt = static_cast<ROIPoint*>(roi);
    Vec3 X, Y;
    // s converts screen pixels to world units, so the cross keeps its pixel size when zooming an
    // orthographic view.
    const float s = pixelSize(X, Y);
    const engine::Color4F c = activeHandle >= 0 ? kRed : colourOf(roi);
    const Vec3 p = pt->position;
    // Four arms run from 5 to 15 pixels out, leaving the point itself uncovered; they turn red
    // while a handle is active.
    drawNode->drawLine(p + X * (5 * s), p + X * (15 * s), c);
    drawNode->drawLine(p - X * (5 * s), p - X * (15 * s), c);
    drawNode->drawLine(p + Y * (5 * s), p + Y * (15 * s), c);
    drawNode->drawLine(p - Y * (5 * s), p - Y * (15 * s), c);
    setLabelText(roi->label);
    const Vec3 sp = toScreen(p);
    // The label sits 15 px up and left of the point.
    placeLabel(sp.x - 15, sp.y + 15);
    placeNumber(sp.x - 15, sp.y);
    // No request on the redraw caused by dragging this actor's own label.
    if (!labelDragged) requestStatistics();
}

// Angle

bool isActorROIAngle::setROI(ROIData* data) {
    if (!data || data->kind != kROIAngle || !isActorROIBase::setROI(data)) return false;
    // Taken from the ROI's validity when it is set.
    complete = data->isValid();
    return true;
}

void isActorROIAngle::drawShape() {
    auto* a = static_cast<ROIAngle*>(roi);
    // Point 0 is the vertex; both arms start there.
    drawNode->drawLine(a->points[0], a->points[1], colourOf(roi));
    drawNode->drawLine(a->points[0], a->points[2], colourOf(roi));
    drawHandles();
    // The angle label appears only once the ROI is valid; until then it is cleared.
    if (a->isValid()) {
        setLabelText(formatFloat("%.1fdeg", a->degrees()));
        placeAtPoints({a->points[0], a->points[1], a->points[2]});
    } else {
        setLabelText("");
    }
}

// Circle

bool isActorROICircle::setROI(ROIData* data) { return data && data->kind == kROICircle && isActorROIBase::setROI(data); }

void isActorROICircle::onNotification(engine::Ref* sender, int32_t id, NSNotificationData* d) {
    if (!takeStatistics(this, sender, id, d)) isActorROIBase::onNotification(sender, id, d);
}

void isActorROICircle::drawShape() {
    auto* c = static_cast<ROICircle*>(roi);
    Vec3 X, Y;
    pixelSize(X, Y);
    if (activeHandle >= 0) {
        const bool centreActive = activeHandle == 0;
        // While any handle is active, the centre is drawn as two concentric dots whose colours
        // swap depending on whether the centre (handle 0) is active.
        drawNode->drawPoint(c->centre, handleSize + 4, centreActive ? kYellow : kRed);
        drawNode->drawPoint(c->centre, handleSize, centreActive ? kRed : kYellow);
    }
    // Both axes come from the camera, so the circle is drawn facing the viewer with the ROI's
    // radius.
    drawNode->drawEllipse(c->centre, X, Y, c->radius(), 0, 1, 1, colourOf(roi));
    if (c->isValid()) {
        const Vec3 sc = toScreen(c->centre), sr = toScreen(c->rim);
        // Screen radius from centre to rim: centre (100,100) and rim (130,140) give 50.
        const float rs = Vec2(sr.x - sc.x, sr.y - sc.y).length();
        setLabelText(roi->label);
        // The label is placed at the upper-left of the circle's screen bounding box, and the
        // number to the left of the centre.
        placeLabel(sc.x - rs, sc.y + rs);
        placeNumber(sc.x - rs, sc.y);
        if (!labelDragged) requestStatistics();
    }
}

// Polygon

bool isActorROIPolygon::init() {
    if (!isActorROIBase::init()) return false;
    fixedLabelScale = true;
    openEdgeNode = isDrawNode::create();
    if (!openEdgeNode) return false;
    openEdgeNode->dashed = true;
    // Retained here and released in the destructor.
    openEdgeNode->retain();
    addWorldNode(openEdgeNode);
    return true;
}

isActorROIPolygon::~isActorROIPolygon() { engine::safeRelease(openEdgeNode); }

bool isActorROIPolygon::setROI(ROIData* data) {
    if (!data || data->kind != kROIPolygon || !isActorROIBase::setROI(data)) return false;
    // Whether the polygon is drawn closed is taken from validity when the ROI is set.
    closed = data->isValid();
    return true;
}

void isActorROIPolygon::onNotification(engine::Ref* sender, int32_t id, NSNotificationData* d) {
    if (!takeStatistics(this, sender, id, d)) isActorROIBase::onNotification(sender, id, d);
}

void isActorROIPolygon::drawShape() {
    auto* p = static_cast<ROIPolygon*>(roi);
    if (openEdgeNode) openEdgeNode->clear();
    const size_t n = p->vertices.size();
    // n vertices give n − 1 consecutive edges.
    for (size_t i = 0; i + 1 < n; ++i) drawNode->drawLine(p->vertices[i], p->vertices[i + 1], colourOf(roi));
    if (n >= 2) {
        // The closing edge is solid on the main node once the polygon is closed, and dashed on
        // openEdgeNode while it is still open.
        if (closed) drawNode->drawLine(p->vertices[n - 1], p->vertices[0], colourOf(roi));
        else if (openEdgeNode) openEdgeNode->drawLine(p->vertices[n - 1], p->vertices[0], colourOf(roi));
    }
    drawHandles();
    if (closed) {
        setLabelText(roi->label);
        placeAtPoints(p->vertices);
        if (!labelDragged) requestStatistics();
    } else {
        setLabelText("");
    }
}

// isActorROI

isActorROI* isActorROI::create() {
    // Returned carrying its creation reference, not autoreleased.
    auto* a = new isActorROI();
    if (!a->init()) {
        a->release();
        return nullptr;
    }
    return a;
}

bool isActorROI::init() {
    if (!isActorObject::init()) return false;
    viewSeries.clear();
    // -1 makes the first setImage count as a change. cachedKey 0 means no key has been computed
    // yet.
    orientation = -1;
    sliceIndex = 0;
    cachedKey = 0;
    nextNumber = 1;
    return true;
}

isActorROI::~isActorROI() { release_(); }

void isActorROI::release_() {
    if (released) return;
    // Child measurement actors are released before the base release.
    dropActors();
    isActorObject::release_();
}

void isActorROI::attach(isRenderWindowBase* window) {
    if (renderWindow || !window) return;
    isActorObject::attach(window);
    // Only slice and orientation notices of the window are followed.
    auto handler = [this](engine::Ref*, uint32_t id, NSNotificationData* d) {
        onImageNotification(static_cast<int32_t>(id), d);
    };
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    centre->addObserver(this, window, handler, NSUI::kNotifySliceChanged);
    centre->addObserver(this, window, handler, NSUI::kNotifyOrientationChanged);
}

void isActorROI::onImageNotification(int32_t id, NSNotificationData* d) {
    // An orientation notice reads "orient" and keeps the slice; a slice notice reads "index" and
    // keeps the orientation; missing data gives 0.
    const char* member = id == NSUI::kNotifyOrientationChanged ? "orient" : "index";
    const int32_t v = d ? NSUI::UIJson::getJsonInt(d->text, member, 0) : 0;
    if (id == NSUI::kNotifyOrientationChanged) setImage(v, sliceIndex);
    else setImage(orientation, v);
}

void isActorROI::dropActors() {
    // Swapping first leaves measurements empty while the old actors are being released.
    std::vector<isActorROIBase*> old;
    old.swap(measurements);
    for (isActorROIBase* a : old) {
        // release_ detaches the actor's nodes; release drops the reference from createForKind or
        // create.
        a->release_();
        a->release();
    }
}

void isActorROI::setSeries(const std::string& label) {
    // The same series changes nothing. A new one only empties the view; the next setImage or
    // setObliquePlane rebuilds it.
    if (label == viewSeries) return;
    cachedKey = 0;
    viewSeries = label;
    obliqueKey.clear();
    dropActors();
}

// Drops the oblique view without rebuilding; the next setImage or setObliquePlane brings
// measurements back.
void isActorROI::leaveOblique() {
    if (obliqueKey.empty()) return;
    obliqueKey.clear();
    cachedKey = 0;
    dropActors();
}

void isActorROI::setImage(int32_t o, int32_t index) {
    // A late notice of the plane the oblique one started from keeps the oblique plane.
    if (!obliqueKey.empty() && o == orientation && index == sliceIndex) return;
    // Leaving an oblique plane counts as a change even when orientation and slice are the same.
    const bool changed = o != orientation || index != sliceIndex || !obliqueKey.empty();
    orientation = o;
    sliceIndex = index;
    if (changed) {
        obliqueKey.clear();
        cachedKey = 0;
        dropActors();
    }
    // Rebuilt even when nothing changed, so measurements are reloaded from the manager.
    rebuild();
}

void isActorROI::setObliquePlane(const engine::Mat4& f) {
    // Rounded to a hundredth of a millimetre (and of the unit axes), so that the same plane
    // gives the same key again.
    std::string key;
    // All four columns, the three axes and the origin, go into the key: column (1,0,0) adds
    // "1.00,0.00,0.00;".
    for (int c = 0; c < 4; ++c) {
        const Vec3 v = f.column(c);
        key += formatFloat("%.2f,", v.x) + formatFloat("%.2f,", v.y) + formatFloat("%.2f;", v.z);
    }
    // The same plane again changes nothing.
    if (key == obliqueKey) return;
    obliqueKey = key;
    cachedKey = 0;
    dropActors();
    rebuild();
}

// Cached until the view changes. An oblique view keys on the series plus the plane string, with
// orientation 4 and slice 0.
int32_t isActorROI::viewKey() {
    if (cachedKey != 0) return cachedKey;
    cachedKey = obliqueKey.empty() ? roiViewKey(viewSeries, orientation, sliceIndex)
                                   : roiViewKey(viewSeries + "|oblique|" + obliqueKey, 4, 0);
    // 0 means "not computed", so a computed 0 is stored as 1.
    if (cachedKey == 0) cachedKey = 1;
    return cachedKey;
}

// Numbers restart at 1 in the manager's order, and invalid ROIs are skipped. setROI comes before
// attach so attach sees the kind when subscribing to statistics.
void isActorROI::rebuild() {
    dropActors();
    nextNumber = 1;
    if (!renderWindow) return;
    for (ROIData* d : isROIManager::getInstance()->find(viewKey())) {
        if (!d->isValid()) continue;
        isActorROIBase* a = isActorROIBase::createForKind(d->kind);
        if (!a) continue;
        a->setROI(d);
        a->attach(renderWindow);
        a->number = nextNumber++;
        measurements.push_back(a);
    }
}

isActorROIBase* isActorROI::addMeasurement(int32_t kind, Vec3 p) {
    if (!renderWindow) return nullptr;
    ROIData* d = createROI(kind);
    if (!d) return nullptr;
    // A polygon starts with two vertices at p. The other kinds put every point at p, and a circle
    // also sets its rim there. Handle 1, the second point, then follows the pointer; a point uses
    // its only handle, 0.
    if (kind == kROIPolygon) {
        static_cast<ROIPolygon*>(d)->addVertex(p);
        static_cast<ROIPolygon*>(d)->addVertex(p);
    } else {
        for (int32_t i = 0; i < d->pointCount(); ++i) d->setPoint(i, p);
        if (kind == kROICircle) static_cast<ROICircle*>(d)->rim = p;
    }
    // Stamped with the current view so rebuild finds it again for this view.
    d->viewKey = viewKey();
    isActorROIBase* a = isActorROIBase::createForKind(kind);
    if (!a) {
        d->release();
        return nullptr;
    }
    a->setROI(d);
    a->attach(renderWindow);
    a->number = nextNumber++;
    a->setActiveHandle(kind == kROIPoint ? 0 : 1);
    measurements.push_back(a);
    isROIManager::getInstance()->add(d);
    // setROI retained d, so the actor keeps it after this release.
    d->release();
    return a;
}

isActorROIBase* isActorROI::addLine(Vec3 p) { return addMeasurement(kROILine, p); }
isActorROIBase* isActorROI::addPoint(Vec3 p) { return addMeasurement(kROIPoint, p); }
isActorROIBase* isActorROI::addAngle(Vec3 p) { return addMeasurement(kROIAngle, p); }
isActorROIBase* isActorROI::addCircle(Vec3 p) { return addMeasurement(kROICircle, p); }
isActorROIBase* isActorROI::addPolygon(Vec3 p) { return addMeasurement(kROIPolygon, p); }

// Finds the measurement whose hit handle is nearest the ray. The hit is accepted within 15 screen
// pixels, converted to world units for an orthographic camera and taken as 15 world units for a
// perspective one. At 0.5 mm per pixel the limit is 7.5 mm.
isActorROIBase* isActorROI::pickHandle(Vec3 origin, Vec3 direction) {
    if (!renderWindow) return nullptr;
    isActorROIBase* best = nullptr;
    isROIHit bestHit;
    for (isActorROIBase* a : measurements) {
        if (!a->roi) continue;
        const isROIHit h = a->roi->hitTest(origin, direction);
        if (h.handle >= 0 && (!best || h.distance < bestHit.distance)) {
            best = a;
            bestHit = h;
        }
    }
    if (!best) return nullptr;
    isCamera* cam = renderWindow->getWorldCamera();
    float limit = 15.0f;
    if (!cam->isPerspective()) {
        const float pixel = (cam->screenToWorld({1, 0, 0}) - cam->screenToWorld({0, 0, 0})).length();
        limit *= pixel;
    }
    if (bestHit.distance > limit) return nullptr;
    best->setActiveHandle(bestHit.handle);
    best->dirty = true;  // picking a circle turns its rim
    return best;
}

isActorROIBase* isActorROI::pickLabel(Vec2 p) {
    // Searched newest first, so the most recently added label wins where labels overlap.
    for (auto it = measurements.rbegin(); it != measurements.rend(); ++it)
        if ((*it)->labelContains(p)) return *it;
    return nullptr;
}

bool isActorROI::contains(const isActorROIBase* actor) const {
    return actor && std::find(measurements.begin(), measurements.end(), actor) != measurements.end();
}

void isActorROI::removeMeasurement(isActorROIBase* actor) {
    auto it = std::find(measurements.begin(), measurements.end(), actor);
    if (it == measurements.end()) return;
    measurements.erase(it);
    // A number is reused only when the highest one is removed. With 1, 2, 3, removing 3 gives the
    // next measurement 3 again; removing 2 leaves a gap and the next is 4.
    if (actor->number == nextNumber - 1) --nextNumber;
    // Also removed from the manager, so a later rebuild does not bring it back.
    if (actor->roi) isROIManager::getInstance()->remove(actor->roi);
    actor->release_();
    actor->release();
}

bool isActorROI::removeMeasurementById(int32_t id) {
    for (isActorROIBase* a : measurements) {
        // Matches the ROI's object id; only the first match is removed.
        if (a->roi && static_cast<int32_t>(a->roi->getObjectId()) == id) {
            removeMeasurement(a);
            return true;
        }
    }
    return false;
}

// Returns the highest-numbered measurement, not the last in the list; nullptr when there are none.
isActorROIBase* isActorROI::lastMeasurement() const {
    isActorROIBase* last = nullptr;
    for (isActorROIBase* a : measurements)
        if (!last || a->number > last->number) last = a;
    return last;
}

}  // namespace isImageSDK
