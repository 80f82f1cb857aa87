/*
 * Arranges several image views inside one layout and keeps them in step. Each view is wrapped in a
 * KeyViewProperty record that retains the view's node and its volumes. Records are filed in a map
 * from a key built from the volume ids to lists of records. Commands arrive from the notification
 * centre for the ids in kMultiCommands, or directly through sendCommand; onCommand picks the
 * record of the sending view, or else the active one, and forwards the command to a chosen set of
 * linked views. 2D views are isViewerBrowser objects and rendering views are isVRView objects;
 * changeKind and switchToVR swap one for the other in place, carrying window, palette and plane
 * state across.
 */
#include "imaging/display/isViewerMulti.h"

#include "framework/NSControls.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/UIJson.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/isActorImage.h"
#include "imaging/display/isActorROI.h"
#include "imaging/roi/ROIData.h"
#include "imaging/display/isInteractor.h"
#include "imaging/display/isVRView.h"
#include "imaging/display/isViewerBrowser.h"
#include "imaging/display/isViewerImage.h"
#include "imaging/vr/isActorVR.h"

#include <algorithm>
#include <cstdio>

namespace isImageSDK {

using engine::Vec3;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace {

// Every command id this layout observes in the notification centre; registerCommands adds one
// observer per entry. Ids handled by onCommand but absent here, such as kCmdGoToSlice, kCmdMovie
// or kCmdDeleteMeasurement, reach it only through sendCommand or a direct onCommand call.
const int32_t kMultiCommands[] = {NSUI::kCmdPanDone, NSUI::kCmdZoomDone, NSUI::kCmdWindowDone, NSUI::kCmdDefaultWindow,
                                  NSUI::kCmdSetWindow, NSUI::kCmdCurveLinear, NSUI::kCmdCurveLog,
                                  NSUI::kCmdCurveLogInverse, NSUI::kCmdModeWindow, NSUI::kCmdModeMove,
                                  NSUI::kCmdModeZoom, NSUI::kCmdModeRotate, NSUI::kCmdAxial, NSUI::kCmdSagittal,
                                  NSUI::kCmdCoronal, NSUI::kCmdVolumeRendering, NSUI::kCmdMaximumIntensity,
                                  NSUI::kCmdActivateView, NSUI::kCmdTurn, NSUI::kCmdOblique, NSUI::kCmdFitView,
                                  NSUI::kCmdModeProbe, NSUI::kCmdProbePoint, NSUI::kCmdColorTable,
                                  NSUI::kCmdMeasureLine, NSUI::kCmdMeasurePoint, NSUI::kCmdMeasureAngle,
                                  NSUI::kCmdMeasureCircle, NSUI::kCmdMeasurePolygon, NSUI::kCmdNextSlice,
                                  NSUI::kCmdPreviousSlice, NSUI::kCmdTiles1x1, NSUI::kCmdTiles1x2, NSUI::kCmdTiles2x1,
                                  NSUI::kCmdTiles2x2};

// Shown when a kind change is refused because the view, or one of its tiles, is maximised.
const char* const kMaximisedMessage = "Go back to the normal size firstly";

// Kinds 1 to 3 are the orthogonal planes; onCommand maps the plane commands onto them by id -
// kCmdAxial + 1, so kCmdAxial gives kind 1.
bool isPlaneKind(int32_t k) { return k >= 1 && k <= 3; }

// Packs a point as float fields x, y and z in the JSON text of a new notification data object, the
// form stepSlice sends with kCmdProbePoint.
engine::RefPtr<NSNotificationData> pointData(Vec3 p) {
    engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
    NSUI::UIJson::setJsonFloat(d->text, "x", p.x);
    NSUI::UIJson::setJsonFloat(d->text, "y", p.y);
    NSUI::UIJson::setJsonFloat(d->text, "z", p.z);
    return d;
}

}  // namespace

// ---- KeyViewProperty ----------------------------------------------------------------

KeyViewProperty* KeyViewProperty::create() {
    // The record comes back autoreleased, so a caller that keeps it must retain it, as addView
    // does.
    auto* p = new KeyViewProperty();
    p->autorelease();
    return p;
}

// Going through the setters releases the view node and both volumes once each.
KeyViewProperty::~KeyViewProperty() { releaseAll(); }

void KeyViewProperty::releaseAll() {
    setViewer(nullptr);
    setVolume(nullptr);
    setSecondVolume(nullptr);
}

// Retains the viewer's node rather than the viewer itself, and retains the new node before
// releasing the old one. Passing the same viewer returns at once, so the retain counts stay
// balanced.
void KeyViewProperty::setViewer(isViewer* v) {
    if (v == viewer) return;
    if (v) v->getViewNode()->retain();
    if (viewer) viewer->getViewNode()->release();
    viewer = v;
}

void KeyViewProperty::setVolume(isImageData* v) {
    if (v == volume) return;
    if (v) v->retain();
    engine::safeRelease(volume);
    volume = v;
}

void KeyViewProperty::setSecondVolume(isImageData* v) {
    if (v == secondVolume) return;
    if (v) v->retain();
    engine::safeRelease(secondVolume);
    secondVolume = v;
}

int32_t KeyViewProperty::getKind() const { return viewer ? viewer->getKind() : isViewer::kViewNone; }

// Folds both volume ids into the map key. With volume id 7 and second volume id 3 the key is 7 +
// 1000000 * 3 = 3000007; with no second volume it is the volume id alone, and with neither it is
// 0. The key moves whenever a volume setter changes the ids, so setVolumeForView re-files the
// record afterwards.
int64_t KeyViewProperty::getKey() const {
    const int64_t a = volume ? static_cast<int64_t>(volume->getObjectId()) : 0;
    const int64_t b = secondVolume ? static_cast<int64_t>(secondVolume->getObjectId()) : 0;
    return a + 1000000 * b;
}

// Null when the record holds a rendering view or no viewer; the code tests this to tell the two
// view types apart.
isViewerBrowser* KeyViewProperty::getBrowser() const { return dynamic_cast<isViewerBrowser*>(viewer); }

isVRView* KeyViewProperty::getVRView() const { return dynamic_cast<isVRView*>(viewer); }

// ---- isViewerMulti ------------------------------------------------------------------

isViewerMulti* isViewerMulti::create() {
    // A failed init deletes the object directly, because it has not been autoreleased yet.
    auto* v = new isViewerMulti();
    if (!v->init()) {
        delete v;
        return nullptr;
    }
    v->autorelease();
    return v;
}

// The layout observes commands from creation on. The opaque black background stays until addView
// makes it transparent.
bool isViewerMulti::init() {
    if (!engine::Layout::init()) return false;
    activeView = nullptr;
    setAnchorPoint({0, 0});
    registerCommands();
    setBackGroundColor({0, 0, 0});
    setBackGroundColorOpacity(255);
    setBackGroundColorType(BackGroundColorType::Solid);
    return true;
}

isViewerMulti::~isViewerMulti() { releaseRecords(); }

// Both cleanup and the destructor call releaseRecords. It clears the map, so a second call finds
// nothing left to release.
void isViewerMulti::cleanup() {
    engine::Layout::cleanup();
    releaseRecords();
}

// Stops hearing commands, drops the posts still due to the viewer and releases every record.
void isViewerMulti::releaseRecords() {
    NSNotificationCenter::getInstance()->removeObservers(this);
    NSNotificationCenter::getInstance()->cancelPostsForTarget(this);
    // Each record holds one retain taken in addView. Releasing it here leaves the record's own
    // viewer and volume references to its destructor.
    for (auto& [key, list] : views)
        for (KeyViewProperty* r : list) r->release();
    views.clear();
    activeView = nullptr;
}

// Each lambda captures this; releaseRecords removes every observer registered for this layout.
void isViewerMulti::registerCommands() {
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    for (int32_t id : kMultiCommands)
        centre->addObserver(this, this,
                            [this](engine::Ref* sender, uint32_t id, NSNotificationData* d) {
                                onCommandNotification(sender, static_cast<int32_t>(id), d);
                            },
                            id);
}

// Keeps the notification sender, so onCommand can find the view that sent the command.
void isViewerMulti::onCommandNotification(engine::Ref* sender, int32_t id, NSNotificationData* d) {
    onCommand(id, d, sender);
}

// With no sender, onCommand acts on the active view.
void isViewerMulti::sendCommand(int32_t id, NSNotificationData* d) { onCommand(id, d, nullptr); }

// The integer travels in intValue, the field kCmdGoToSlice reads.
void isViewerMulti::sendInt(int32_t id, int32_t value) {
    engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
    d->intValue = value;
    sendCommand(id, d.get());
}

void isViewerMulti::sendFloat(int32_t id, float value) {
    engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
    d->floatValue = value;
    sendCommand(id, d.get());
}

// Places the browser by its bottom-left corner at rect.origin, adds it as a child and sets this
// layout as its link target. No record holds it yet.
isViewerBrowser* isViewerMulti::newBrowser(const engine::Rect& rect) {
    isViewerBrowser* b = isViewerBrowser::create();
    if (!b) return nullptr;
    b->setAnchorPoint({0, 0});
    b->setPosition(rect.origin);
    b->setContentSize(rect.size);
    addChild(b, 0);
    b->setLinkTarget(this);
    return b;
}

isVRView* isViewerMulti::newVRView(const engine::Rect& rect) {
    isVRView* w = isVRView::create();
    if (!w) return nullptr;
    w->setAnchorPoint({0, 0});
    w->setPosition(rect.origin);
    w->setContentSize(rect.size);
    addChild(w, 0);
    w->setLinkTarget(this);
    return w;
}

// Counts records across all key lists; addView uses the count to number new view names.
size_t isViewerMulti::viewCount() const {
    size_t n = 0;
    for (const auto& [key, list] : views) n += list.size();
    return n;
}

// Flattens the map in key order, and in insertion order within each key. viewAt, addView and
// maximisedWindow take the first match in this order.
std::vector<KeyViewProperty*> isViewerMulti::allViews() const {
    std::vector<KeyViewProperty*> out;
    for (const auto& [key, list] : views) out.insert(out.end(), list.begin(), list.end());
    return out;
}

KeyViewProperty* isViewerMulti::addView(int32_t kind, const engine::Rect& rect, isImageData* volume) {
    // Kinds outside 0 to 6 are refused. Any kind except 0 also needs the updated data to be a
    // regular volume, while kind 0 accepts any image data.
    if (!volume || kind < 0 || kind > 6) return nullptr;
    if (kind != 0) {
        volume->update();
        if (!volume->isVolume()) return nullptr;
    }
    // The record stays autoreleased until the retain near the end; if view creation fails first,
    // it is never retained.
    KeyViewProperty* r = KeyViewProperty::create();
    isViewerBrowser* browser = nullptr;
    // 2D kinds get a tiled browser; every other kind gets a rendering view.
    if (isViewer::is2D(kind)) {
        browser = newBrowser(rect);
        if (!browser) return nullptr;
        r->setViewer(browser);
        browser->setVolume(volume);
        browser->setKind(kind);
        browser->layoutTiles();
    } else {
        isVRView* vr = newVRView(rect);
        if (!vr) return nullptr;
        r->setViewer(vr);
        vr->setVolume(volume);
        vr->setKind(kind);
    }
    // New views start linked, so they take part in every selection.
    r->linked = true;
    r->setVolume(volume);
    char name[24];
    // The new record is not filed yet, so with two views already present it is named view3.
    std::snprintf(name, sizeof name, "view%zu", viewCount() + 1);
    r->getViewer()->getViewNode()->setName(name);
    // A new 2D view takes its slice position from the first linked 2D browser already filed; the
    // new record cannot be that one, since it is filed further down. With none, a browser of kind
    // 3 or lower resets its slices.
    if (browser) {
        KeyViewProperty* first2D = nullptr;
        for (KeyViewProperty* o : allViews())
            if (o->linked && isViewer::is2D(o->getKind()) && o->getBrowser()) {
                first2D = o;
                break;
            }
        if (first2D) syncView(r, first2D, true, false, false);
        else if (browser->getKind() <= 3) browser->resetSlices();
    }
    // The map owns this retain; releaseRecords or removeAllViews drops it.
    r->retain();
    const bool first = views.empty();
    views[r->getKey()].push_back(r);
    // The first view becomes active. Adding any view makes the layout's own background
    // transparent.
    if (first) activate(r);
    setBackGroundColorOpacity(0);
    return r;
}

// Only the view node leaves the layout; the record still holds its retain on that node.
void isViewerMulti::detachView(KeyViewProperty* r) {
    if (!r || !r->getViewer()) return;
    engine::Node* node = r->getViewer()->getViewNode();
    if (node->getParent() == this) removeChild(node, true);
}

// Unlike releaseRecords, this keeps the command observers, so the layout stays usable for new
// views, and it restores the opaque background.
void isViewerMulti::removeAllViews() {
    NSNotificationCenter::getInstance()->cancelPostsForTarget(this);
    for (auto& [key, list] : views)
        for (KeyViewProperty* r : list) {
            detachView(r);
            r->releaseAll();
            r->release();
        }
    views.clear();
    activeView = nullptr;
    setBackGroundColorOpacity(255);
}

// Matches the sender either to a record's view node or to any tile of its browser, since tiles
// send commands themselves.
KeyViewProperty* isViewerMulti::findRecord(const engine::Ref* view) const {
    if (!view) return nullptr;
    for (const auto& [key, list] : views)
        for (KeyViewProperty* r : list) {
            if (!r->getViewer()) continue;
            engine::Node* node = r->getViewer()->getViewNode();
            if (node == view) return r;
            if (isViewerBrowser* b = r->getBrowser())
                for (isViewerImage* t : b->getTiles())
                    if (t == view) return r;
        }
    return nullptr;
}

KeyViewProperty* isViewerMulti::viewAt(engine::Vec2 parentPoint) const {
    // Moves the point from parent coordinates into the layout's own by subtracting the layout
    // position. Each view's box is then built from its position and content size; where views
    // overlap, the first in allViews order wins.
    const engine::Vec2 p = parentPoint - getPosition();
    for (KeyViewProperty* r : allViews()) {
        if (!r->getViewer()) continue;
        engine::Node* n = r->getViewer()->getViewNode();
        const engine::Rect box(n->getPosition().x, n->getPosition().y, n->getContentSize().width,
                               n->getContentSize().height);
        if (box.containsPoint(p)) return r;
    }
    return nullptr;
}

void isViewerMulti::placeView(KeyViewProperty* r, const engine::Rect& rect) {
    if (!r || !r->getViewer()) return;
    engine::Node* n = r->getViewer()->getViewNode();
    n->setPosition(rect.origin);
    n->setContentSize(rect.size);
}

// A tile or rendering view counts only when it is marked displaced and its x position is below
// 5000.
engine::Node* isViewerMulti::maximisedWindow() const {
    for (KeyViewProperty* r : allViews()) {
        if (isViewerBrowser* b = r->getBrowser()) {
            for (isViewerImage* t : b->getTiles())
                if (t->displaced && t->getPosition().x < 5000) return t;
        } else if (isVRView* v = r->getVRView()) {
            if (v->displaced && v->getPosition().x < 5000) return v;
        }
    }
    return nullptr;
}

// Sends kCmdMaximise to every tile and every rendering view, each with the same data: the window's
// object id in intValue3 and the layout size as w and h. The layout itself moves nothing here.
void isViewerMulti::toggleMaximised(engine::Node* window) {
    if (!window) return;
    engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
    d->intValue3 = static_cast<int32_t>(window->getObjectId());
    NSUI::UIJson::setJsonFloat(d->text, "w", getContentSize().width);
    NSUI::UIJson::setJsonFloat(d->text, "h", getContentSize().height);
    for (KeyViewProperty* r : allViews()) {
        if (isViewerBrowser* b = r->getBrowser()) {
            for (isViewerImage* t : b->getTiles()) t->onCommand(NSUI::kCmdMaximise, d.get(), nullptr);
        } else if (isVRView* v = r->getVRView()) {
            v->onCommand(NSUI::kCmdMaximise, d.get(), nullptr);
        }
    }
}

bool isViewerMulti::setVolumeForView(KeyViewProperty* r, isImageData* volume) {
    // Refuses a record that is not filed in this layout: findRecord must map the record's own view
    // node back to it.
    if (!r || !volume || r != findRecord(r->getViewer() ? r->getViewer()->getViewNode() : nullptr)) return false;
    volume->update();
    // Data with no slices is refused before anything changes.
    if (volume->sliceCount() < 1) return false;
    const int32_t kind = r->getKind();
    const int64_t oldKey = r->getKey();
    if (isViewer::isVR(kind) && !volume->isVolume()) {
        // A rendering needs a regular volume: the view shows the stored images instead.
        isVRView* vr = r->getVRView();
        const engine::Rect rect(vr->getPosition().x, vr->getPosition().y, vr->getContentSize().width,
                                vr->getContentSize().height);
        // The old rendering view leaves the layout but stays retained by the record until
        // setViewer swaps in the browser.
        detachView(r);
        isViewerBrowser* b = newBrowser(rect);
        if (!b) return false;
        b->setName(vr->getName());
        r->setViewer(b);
    }
    r->setVolume(volume);
    if (isViewerBrowser* b = r->getBrowser()) {
        b->stopMovie();
        b->setVolume(volume);
        // The plane kind is applied again only for a regular volume with a plane kind; otherwise
        // setKind is not called.
        if (volume->isVolume() && isPlaneKind(kind)) b->setKind(kind);
        b->layoutTiles();
        b->resetSlices();
        // A replaced or reloaded browser needs its active frame set again.
        if (r == activeView) b->setActiveView(true);
    } else if (isVRView* vr = r->getVRView()) {
        vr->setVolume(volume);
    }
    // Re-files the record when its key changed. For example, a volume id change from 7 to 9 moves
    // it from list 7 to list 9, and the emptied list 7 is erased, so no empty key stays in the
    // map.
    if (r->getKey() != oldKey) {
        auto& list = views[oldKey];
        list.erase(std::remove(list.begin(), list.end(), r), list.end());
        if (list.empty()) views.erase(oldKey);
        views[r->getKey()].push_back(r);
    }
    return true;
}

// ---- selections ---------------------------------------------------------------------

namespace {

// Every selection starts from the anchor p. A null p gives an empty list and an unlinked p gives
// only itself. Otherwise p is kept at its place in allViews order, and other records join only
// when they are linked and match pred.
template <class Pred>
std::vector<KeyViewProperty*> select(const std::vector<KeyViewProperty*>& all, KeyViewProperty* p, Pred pred) {
    std::vector<KeyViewProperty*> out;
    if (!p) return out;
    if (!p->linked) return {p};
    for (KeyViewProperty* r : all)
        if (r == p || (r->linked && pred(r))) out.push_back(r);
    return out;
}

}  // namespace

std::vector<KeyViewProperty*> isViewerMulti::linkedViews(KeyViewProperty* p) const {
    return select(allViews(), p, [](KeyViewProperty*) { return true; });
}

std::vector<KeyViewProperty*> isViewerMulti::mprViews(KeyViewProperty* p) const {
    // Kinds 1 to 4 count here, one more kind than the three planes.
    return select(allViews(), p, [](KeyViewProperty* r) { return r->getKind() >= 1 && r->getKind() <= 4; });
}

std::vector<KeyViewProperty*> isViewerMulti::orthogonalViews(KeyViewProperty* p) const {
    return select(allViews(), p, [](KeyViewProperty* r) { return isPlaneKind(r->getKind()); });
}

std::vector<KeyViewProperty*> isViewerMulti::viewsOfSameKind(KeyViewProperty* p) const {
    const int32_t k = p ? p->getKind() : isViewer::kViewNone;
    return select(allViews(), p, [k](KeyViewProperty* r) { return r->getKind() == k; });
}

std::vector<KeyViewProperty*> isViewerMulti::viewsOfVolume(KeyViewProperty* p, isImageData* v) const {
    return select(allViews(), p, [v](KeyViewProperty* r) { return r->getVolume() == v; });
}

std::vector<KeyViewProperty*> isViewerMulti::viewsOfSecondVolume(KeyViewProperty* p, isImageData* v) const {
    // A null second volume matches no other record, so records without a second volume are not
    // pulled in.
    return select(allViews(), p, [v](KeyViewProperty* r) { return v && r->getSecondVolume() == v; });
}

// There is no anchor here, and only linked records are taken, so an unlinked record of kind k is
// left out.
std::vector<KeyViewProperty*> isViewerMulti::viewsOfKind(int32_t k) const {
    std::vector<KeyViewProperty*> out;
    for (KeyViewProperty* r : allViews())
        if (r->linked && r->getKind() == k) out.push_back(r);
    return out;
}

// ---- synchronisation ----------------------------------------------------------------

void isViewerMulti::syncView(KeyViewProperty* d, KeyViewProperty* s, bool position, bool zoom, bool centre) {
    // Copies state from s onto d. Only browsers take part, and d must be linked, though s need not
    // be.
    if (!d || !s || !d->linked) return;
    isViewerBrowser* db = d->getBrowser();
    isViewerBrowser* sb = s->getBrowser();
    if (!db || !sb) return;
    const int32_t k = db->getKind();
    if (position) {
        // Kind 0 copies the source's first-tile slice index. Plane kinds move to the source cross
        // point, stepping by the source's slice step only when both show the same plane.
        if (k == 0) {
            if (isViewerImage* first = sb->getFirstTile()) db->setFirstSlice(first->getSliceIndex(), true);
        } else if (isPlaneKind(k)) {
            if (sb->getKind() == k && sb->getFirstTile())
                db->goToPointStepped(sb->getCrossPoint(), sb->getFirstTile()->getSliceStep());
            else
                db->goToPoint(sb->getCrossPoint());
        }
    }
    if (k >= 0 && k <= 3) {
        // Zoom first: a zoom about the focal point keeps the centre.
        if (zoom) db->setZoomRatioAll(sb->getZoomRatio());
        if (centre) db->centreAllOn(sb->getFocalPoint());
    }
}

// ---- commands -----------------------------------------------------------------------

void isViewerMulti::passTo(KeyViewProperty* r, int32_t id, NSNotificationData* d) {
    // Records without a viewer are skipped; the layout is passed as the sender.
    if (r && r->getViewer()) r->getViewer()->onCommand(id, d, this);
}

void isViewerMulti::postToParent(int32_t id) {
    // With no parent nothing is posted.
    if (getParent()) NSNotificationCenter::getInstance()->post(this, id, nullptr, getParent(), true);
}

void isViewerMulti::postToolMode(int32_t value) {
    // onCommand posts 0 after a plane change or on activating a 2D view, and 1 after a switch to
    // rendering or on activating a rendering view.
    NSNotificationCenter::getInstance()->postInt(this, NSUI::kNotifyToolMode, value, nullptr, false);
}

void isViewerMulti::activate(KeyViewProperty* r) {
    activeView = r;
    showFrames();
}

void isViewerMulti::showFrames() {
    for (KeyViewProperty* o : allViews()) {
        // Only the active view shows its active frame; with activeView null, none does.
        if (isViewerBrowser* b = o->getBrowser()) b->setActiveView(o == activeView);
        else if (isVRView* v = o->getVRView()) v->setActiveView(o == activeView);
    }
}

void isViewerMulti::stepSlice(KeyViewProperty* r, int32_t id, NSNotificationData* d) {
    // The parent hears of the step before any check, so it is told even when the step is then
    // refused.
    postToParent(id);
    isViewerBrowser* b = r->getBrowser();
    const int32_t kind = r->getKind();
    // Only browsers of kind 0 to 3 step slices.
    if (!b || kind < 0 || kind > 3) return;
    isViewerImage* first = b->getFirstTile();
    isActorImage* actor = first ? first->getImageActor() : nullptr;
    if (!actor || !actor->getInput() || !actor->isPlaneMode()) return;
    // A step beyond either end is dropped before any view moves, so linked views stay in step.
    const int32_t n = actor->getSliceCount();
    // With n = 40 slices, kCmdNextSlice at index 39 is dropped, and so is kCmdPreviousSlice at
    // index 0.
    if ((id == NSUI::kCmdNextSlice && actor->getSliceIndex() >= n - 1) ||
        (id == NSUI::kCmdPreviousSlice && actor->getSliceIndex() <= 0))
        return;
    // An unlinked view steps alone.
    if (!r->linked) return passTo(r, id, d);
    passTo(r, id, d);
    // Views of the same kind follow by position only; zoom and centre stay as they are.
    for (KeyViewProperty* o : viewsOfSameKind(r))
        if (o != r) syncView(o, r, true, false, false);
    // For a plane, the new cross point goes as kCmdProbePoint to the linked views of the other
    // plane kinds.
    if (isPlaneKind(kind)) {
        engine::RefPtr<NSNotificationData> p = pointData(b->getCrossPoint());
        for (KeyViewProperty* o : orthogonalViews(r))
            if (o->getKind() != kind) passTo(o, NSUI::kCmdProbePoint, p.get());
    }
}

bool isViewerMulti::changeKind(KeyViewProperty* r, int32_t t) {
    // Returns true only when the kind really changes. Asking for the current kind returns false at
    // once.
    const int32_t kind = r->getKind();
    if (kind == t) return false;
    if (isViewer::isVR(kind)) {
        isVRView* vr = r->getVRView();
        if (!vr) return false;
        if (vr->displaced) {
            NSUI::showMessage(kMaximisedMessage, 2);
            return false;
        }
        // Focal point, window width and window level are read before the rendering view is
        // detached. The window is read only when the rendering has an actor and input.
        isViewerVR* viewer = vr->getViewer();
        const Vec3 focal = viewer ? viewer->getCamera().getFocalPoint() : Vec3();
        float width = 0, level = 0;
        const bool window = viewer && viewer->getActor() && viewer->getInput();
        if (window) {
            width = viewer->getActor()->windowWidth();
            level = viewer->getActor()->windowLevel();
        }
        const engine::Rect rect(vr->getPosition().x, vr->getPosition().y, vr->getContentSize().width,
                                vr->getContentSize().height);
        const std::string name = vr->getName();
        detachView(r);
        isViewerBrowser* b = newBrowser(rect);
        if (!b) return false;
        b->setName(name);
        r->setViewer(b);
        b->setVolume(r->getVolume());
        if (window) b->setWindowAll(width, level);
        // The saved plane is used once: it is cleared here after being copied.
        const KeyViewProperty::SavedPlane saved = r->savedPlane;
        r->savedPlane = {};
        // Without a saved plane the browser gets a 1 by 1 grid.
        b->setGrid(saved.valid ? saved.rows : 1, saved.valid ? saved.columns : 1);
        b->layoutTiles();
        // Other linked views that already show the target kind take precedence: the browser copies
        // slice, zoom and centre from the first of them.
        std::vector<KeyViewProperty*> same = viewsOfKind(t);
        same.erase(std::remove(same.begin(), same.end(), r), same.end());
        b->setKind(t);
        if (same.empty()) {
            // Back to the plane it left: the same slice, zoom and centre; another plane goes
            // through the rendering's focal point.
            const bool back = saved.valid && saved.kind == t;
            // For example, a view that left kind 1 and now returns to kind 1 regains its cross
            // point, zoom and focal point; sent to kind 2 instead, it goes to the rendering's
            // focal point at zoom 1.
            b->goToPoint(back ? saved.crossPoint : focal);
            b->setZoomRatioAll(back ? saved.zoomRatio : 1.0f);
            b->centreAllOn(back ? saved.focalPoint : focal);
        } else {
            syncView(r, same.front(), true, true, true);
        }
        showFrames();
        return true;
    }
    isViewerBrowser* b = r->getBrowser();
    // From here only plane browsers change kind; kind 0 returns false.
    if (!b || !isPlaneKind(kind)) return false;
    if (b->isMaximised()) {
        NSUI::showMessage(kMaximisedMessage, 2);
        return false;
    }
    std::vector<KeyViewProperty*> same = viewsOfKind(t);
    same.erase(std::remove(same.begin(), same.end(), r), same.end());
    if (same.empty()) {
        // With no other view of the target kind, the browser keeps its cross point and zoom across
        // the change and centres on the cross point.
        const Vec3 cross = b->getCrossPoint();
        const float zoom = b->getZoomRatio();
        b->setKind(t);
        b->goToPoint(cross);
        b->setZoomRatioAll(zoom);
        b->centreAllOn(cross);
    } else {
        b->setKind(t);
        syncView(r, same.front(), true, true, true);
    }
    // Reports whether the browser accepted the new kind.
    return b->getKind() == t;
}

bool isViewerMulti::switchToVR(KeyViewProperty* r, int32_t vrKind) {
    const int32_t kind = r->getKind();
    // A view that is already a rendering only changes its rendering kind.
    if (isViewer::isVR(kind)) {
        if (kind == vrKind) return false;
        r->getVRView()->setKind(vrKind);
        return true;
    }
    isViewerBrowser* b = r->getBrowser();
    // Only browsers of kind 1 to 4 holding a regular volume can switch.
    if (!b || kind < 1 || kind > 4) return false;
    if (b->isMaximised()) {
        NSUI::showMessage(kMaximisedMessage, 2);
        return false;
    }
    isImageData* volume = r->getVolume();
    if (!volume || !volume->isVolume()) return false;
    float width = 0, level = 0;
    const bool window = b->getWindow(width, level);
    uint8_t palette[768];
    const bool havePalette = b->getPalette(palette);
    // The plane state is stored on the record, so changeKind can restore it if the view returns to
    // the same plane.
    KeyViewProperty::SavedPlane saved;
    saved.valid = true;
    saved.kind = kind;
    saved.rows = b->getRows();
    saved.columns = b->getColumns();
    saved.crossPoint = b->getCrossPoint();
    saved.focalPoint = b->getFocalPoint();
    saved.zoomRatio = b->getZoomRatio();
    b->stopMovie();
    const engine::Rect rect(b->getPosition().x, b->getPosition().y, b->getContentSize().width,
                            b->getContentSize().height);
    const std::string name = b->getName();
    detachView(r);
    isVRView* vr = newVRView(rect);
    if (!vr) return false;
    vr->setName(name);
    r->setViewer(vr);
    r->savedPlane = saved;
    vr->setVolume(volume);
    vr->setKind(vrKind);
    // Window and palette carry over only when the browser reported them and the rendering has an
    // actor. The camera is marked changed in any case.
    if (isViewerVR* viewer = vr->getViewer()) {
        if (window && viewer->getActor()) {
            engine::RefPtr<NSNotificationData> w(NSNotificationData::create(), true);
            // The window travels as ww and wl fields, the same form setWindowForActive uses.
            NSUI::UIJson::setJsonFloat(w->text, "ww", width);
            NSUI::UIJson::setJsonFloat(w->text, "wl", level);
            viewer->onCommand(NSUI::kCmdSetWindow, w.get());
        }
        if (havePalette && viewer->getActor()) viewer->getActor()->setPalette(palette);
        viewer->getCamera().changed = true;
    }
    showFrames();
    return true;
}

void isViewerMulti::onCommand(int32_t id, NSNotificationData* d, engine::Ref* sender) {
    KeyViewProperty* r = nullptr;
    // A sender that is a viewer or a tile selects its own record; anything else, including no
    // sender, falls back to activeView.
    const bool fromView = dynamic_cast<isViewer*>(sender) || dynamic_cast<isViewerImage*>(sender);
    if (fromView) {
        r = findRecord(sender);
        if (!r) return;  // a view of another layout
    } else {
        r = activeView;
    }
    if (!r || !r->getViewer()) return;
    const int32_t kind = r->getKind();
    // Each flag needs both the kind and the matching viewer type, so a record whose kind and
    // viewer type disagree counts as neither.
    const bool is2D = isViewer::is2D(kind) && r->getBrowser();
    const bool isVR = isViewer::isVR(kind) && r->getVRView();
    // others removes r from a selection; only2D removes every record whose kind is not 2D.
    auto others = [r](std::vector<KeyViewProperty*> list) {
        list.erase(std::remove(list.begin(), list.end(), r), list.end());
        return list;
    };
    auto only2D = [](std::vector<KeyViewProperty*> list) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [](KeyViewProperty* o) { return !isViewer::is2D(o->getKind()); }),
                   list.end());
        return list;
    };
    switch (id) {
        case NSUI::kCmdNextSlice:
        case NSUI::kCmdPreviousSlice: stepSlice(r, id, d); return;
        case NSUI::kCmdGoToSlice:
            if (is2D && d) r->getBrowser()->setFirstSlice(d->intValue, true);
            return;
        case NSUI::kCmdTurn:
            if ((kind >= 1 && kind <= 4) || isVR) passTo(r, id, d);
            return;
        case NSUI::kCmdAxial:
        case NSUI::kCmdSagittal:
        case NSUI::kCmdCoronal:
            // The plane commands map onto kinds in order, starting with kind 1 for kCmdAxial.
            if (changeKind(r, id - NSUI::kCmdAxial + 1)) postToolMode(0);
            return;
        case NSUI::kCmdVolumeRendering:
        case NSUI::kCmdMaximumIntensity:
            if (switchToVR(r, id == NSUI::kCmdVolumeRendering ? isViewer::kViewVR : isViewer::kViewMIP))
                postToolMode(1);
            return;
        // Observed but deliberately ignored.
        case NSUI::kCmdOblique: return;
        case NSUI::kCmdFitView:
            if (is2D)
                for (KeyViewProperty* o : only2D(linkedViews(r))) passTo(o, id, d);
            else if (isVR) passTo(r, id, d);
            return;
        case NSUI::kCmdTiles1x1: case NSUI::kCmdTiles1x2: case NSUI::kCmdTiles2x1: case NSUI::kCmdTiles2x2:
        case NSUI::kCmdCurveLinear: case NSUI::kCmdCurveLog: case NSUI::kCmdCurveLogInverse:
            if (is2D) passTo(r, id, d);
            return;
        case NSUI::kCmdDefaultWindow:
        case NSUI::kCmdSetWindow:
        case NSUI::kCmdColorTable:
            if (isVR) passTo(r, id, d);
            else
                for (KeyViewProperty* o : only2D(viewsOfVolume(r, r->getVolume()))) passTo(o, id, d);
            return;
        case NSUI::kCmdModeSelect:
            if (is2D)
                for (KeyViewProperty* o : linkedViews(r))
                    if (!isViewer::isVR(o->getKind())) passTo(o, id, d);
            return;
        case NSUI::kCmdModeWindow:
            if (isVR) passTo(r, id, d);
            else
                for (KeyViewProperty* o : only2D(linkedViews(r))) passTo(o, id, d);
            return;
        case NSUI::kCmdModeZoom:
        case NSUI::kCmdModeMove:
            for (KeyViewProperty* o : linkedViews(r)) passTo(o, id, d);
            return;
        case NSUI::kCmdModeRotate:
            if (isVR) passTo(r, id, nullptr);
            return;
        case NSUI::kCmdModeProbe:
            // Probe mode spreads only from kinds 1 to 4, to the linked views of those kinds.
            if (kind >= 1 && kind <= 4)
                for (KeyViewProperty* o : mprViews(r)) passTo(o, id, d);
            return;
        case NSUI::kCmdMeasureLine: case NSUI::kCmdMeasurePoint: case NSUI::kCmdMeasureAngle:
        case NSUI::kCmdMeasureCircle: case NSUI::kCmdMeasurePolygon:
            if (!is2D) return;
            passTo(r, id, d);
            postToParent(id);
            return;
        case NSUI::kCmdDeleteMeasurement: {
            if (!is2D) return;
            isViewerImage* tile = r->getBrowser()->getActiveTile();
            isInteractorImage* interactor = tile ? tile->getInteractor() : nullptr;
            isActorROIBase* active = interactor ? interactor->getActive() : nullptr;
            if (!active || !active->roi) return;
            engine::RefPtr<NSNotificationData> m(NSNotificationData::create(), true);
            m->intValue3 = static_cast<int32_t>(active->roi->getObjectId());
            // The measurement is named by its ROI object id in intValue3, so each view of the same
            // volume can drop its own copy.
            for (KeyViewProperty* o : only2D(viewsOfVolume(r, r->getVolume()))) passTo(o, id, m.get());
            return;
        }
        case NSUI::kCmdMovie:
        case NSUI::kCmdMovieSlower:
        case NSUI::kCmdMovieFaster:
            if (is2D || isVR) passTo(r, id, d);
            return;
        case NSUI::kCmdOrientationPreset:
            if (isVR) passTo(r, id, d);
            return;
        case NSUI::kCmdPanDone:
            // Pan results spread only among views of the same plane kind; zoom results below
            // spread to all three planes.
            if (isPlaneKind(kind))
                for (KeyViewProperty* o : others(viewsOfSameKind(r))) passTo(o, id, d);
            return;
        case NSUI::kCmdZoomDone:
            if (isPlaneKind(kind))
                for (KeyViewProperty* o : others(orthogonalViews(r))) passTo(o, id, d);
            return;
        case NSUI::kCmdWindowDone:
            // Window results reach views of the same volume and views that use that volume as
            // their second volume, never r itself.
            for (KeyViewProperty* o : others(only2D(viewsOfVolume(r, r->getVolume())))) passTo(o, id, d);
            for (KeyViewProperty* o : others(only2D(viewsOfSecondVolume(r, r->getVolume())))) passTo(o, id, d);
            return;
        case NSUI::kCmdProbePoint:
            if (kind >= 1 && kind <= 4)
                for (KeyViewProperty* o : others(linkedViews(r)))
                    if (!isViewer::isVR(o->getKind())) passTo(o, id, d);
            return;
        case NSUI::kCmdActivateView:
            // The record becomes active even when it is not linked. Other linked views get the
            // command without data.
            activeView = r;
            for (KeyViewProperty* o : others(linkedViews(r))) passTo(o, id, nullptr);
            showFrames();
            postToolMode(isVR ? 1 : 0);
            return;
        case NSUI::kCmdHideStackControls:
            if (is2D) r->getBrowser()->hideStackControls();
            return;
        default: return;
    }
}

// ---- queries ------------------------------------------------------------------------

int32_t isViewerMulti::getActiveKind() const { return activeView ? activeView->getKind() : 0; }

bool isViewerMulti::getActiveRect(engine::Rect& rect) const {
    if (!activeView) return false;
    // A browser reports the rect of its active tile, and a rendering view reports its whole box.
    // Either is then moved into parent coordinates by adding the layout position.
    if (isViewerBrowser* b = activeView->getBrowser()) {
        if (!b->getActiveRect(rect)) return false;
    } else if (isVRView* v = activeView->getVRView()) {
        rect = engine::Rect(v->getPosition().x, v->getPosition().y, v->getContentSize().width, v->getContentSize().height);
    } else {
        return false;
    }
    rect.origin = rect.origin + getPosition();
    return true;
}

bool isViewerMulti::getActiveSlice(int32_t& index, int32_t& count) const {
    if (!activeView) return false;
    isViewerBrowser* b = activeView->getBrowser();
    const int32_t kind = activeView->getKind();
    if (!b || kind < 0 || kind > 3) return false;
    isViewerImage* first = b->getFirstTile();
    isActorImage* actor = first ? first->getImageActor() : nullptr;
    if (!actor) return false;
    index = actor->getSliceIndex();
    // index is always reported, but count is -1 when the actor is not in plane mode or has no
    // input.
    count = actor->isPlaneMode() && actor->getInput() ? actor->getSliceCount() : -1;
    return true;
}

bool isViewerMulti::getActiveWindow(float& width, float& level) const {
    if (!activeView) return false;
    if (isViewerBrowser* b = activeView->getBrowser()) return b->getWindow(width, level);
    if (isVRView* v = activeView->getVRView()) {
        isViewerVR* viewer = v->getViewer();
        if (!viewer || !viewer->getActor() || !viewer->getInput()) return false;
        width = viewer->getActor()->windowWidth();
        level = viewer->getActor()->windowLevel();
        return true;
    }
    return false;
}

std::string isViewerMulti::getActiveFilePath() const {
    if (!activeView) return {};
    if (isViewerBrowser* b = activeView->getBrowser()) return b->getFilePath();
    // A rendering view reports the file path of slice 0 of its volume.
    if (activeView->getVRView() && activeView->getVolume()) {
        isSliceInfo* s = activeView->getVolume()->sliceAt(0);
        return s ? s->filePath : std::string();
    }
    return {};
}

void isViewerMulti::setWindowForActive(float width, float level) {
    if (!activeView) return;
    // For a 2D view, every linked browser of the same volume gets the window; rendering views of
    // that volume are skipped. A rendering view gets kCmdSetWindow with ww and wl instead.
    if (activeView->getBrowser()) {
        for (KeyViewProperty* o : viewsOfVolume(activeView, activeView->getVolume()))
            if (isViewerBrowser* b = o->getBrowser()) b->setWindowAll(width, level);
    } else if (isVRView* v = activeView->getVRView()) {
        engine::RefPtr<NSNotificationData> w(NSNotificationData::create(), true);
        NSUI::UIJson::setJsonFloat(w->text, "ww", width);
        NSUI::UIJson::setJsonFloat(w->text, "wl", level);
        v->onCommand(NSUI::kCmdSetWindow, w.get(), this);
    }
}

}  // namespace isImageSDK
