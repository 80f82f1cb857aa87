/*
 * An image tile: a window that shows a series slice by slice, keeps a view frame whose origin is
 * the cross point, and turns touches, mouse buttons, the wheel and keys into commands run by
 * onCommand. When the view has a link target, most commands the tile raises itself are relayed to
 * that target, and only those arriving back from the target (or with no target at all) are carried
 * out here. The view frame follows the slice shown through setFrameFromSlice and
 * moveCrossPointOnto, and each change goes out through postViewFrame as a cursor-position
 * notification. create runs init; onEnter registers the touch listener and onExit removes it.
 * Patient-info visibility is a file-wide flag shared by every view.
 */
#include "imaging/display/isViewerImage.h"

#include "engine/Director.h"
#include "engine/DrawNode.h"
#include "engine/EventDispatcher.h"
#include "engine/EventListener.h"
#include "engine/GLView.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/UIJson.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/isActorCrossLine.h"
#include "imaging/display/isActorImage.h"
#include "imaging/display/isActorOverlay.h"
#include "imaging/display/isActorROI.h"
#include "imaging/display/isClut.h"
#include "imaging/display/isColorTable.h"
#include "imaging/display/isImageCopy.h"
#include "imaging/display/isInteractor.h"
#include "imaging/display/isNodeOverlay.h"
#include "imaging/display/isNodeImage.h"
#include "imaging/display/isOrientation.h"
#include "imaging/display/isWindowPresets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace isImageSDK {

using engine::Vec2;
using engine::Vec3;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;
using NSUI::UIJson;

namespace {

// The key codes that onKeyEvent and onKeyUp compare against to set and clear ctrlHeld, which turns
// the wheel from slice stepping into zooming.
constexpr int kKeyLeftCtrl = 0x400000E0, kKeyRightCtrl = 0x400000E4;

// Hiding the patient's identity holds for the views made after the choice too (a layout
// switch must not bring the name back).
bool gPatientInfo = true;

// The frame of a slice with its origin moved to the slice centre.
engine::Mat4 sliceFrame(const isSliceInfo& s) {
    engine::Mat4 f = s.matrix;
    // The centre in slice coordinates is half the span between the first and last pixel centres:
    // 512 columns at 0.5 mm give (511 × 0.5) / 2 = 127.75 mm along the row axis, which the slice
    // matrix then carries into world space.
    const Vec3 c =
        s.matrix.transformPoint({(s.columns - 1) * s.spacingX / 2, (s.rows - 1) * s.spacingY / 2, 0});
    // Normalising drops the pixel spacing that the slice matrix carries in its axes, so the frame
    // maps millimetres one to one; the centre goes in with w = 1 because it is a point, not a
    // direction.
    f.setColumn(0, s.matrix.column(0).normalized(), 0);
    f.setColumn(1, s.matrix.column(1).normalized(), 0);
    f.setColumn(2, s.matrix.column(2).normalized(), 0);
    f.setColumn(3, c, 1);
    return f;
}

// Indexed by kind: 1 to 3 are the three standard planes, which is why onCommand compares kind with
// the command's offset from kCmdAxial plus one. Any value outside 0..4 gives an empty name.
const char* kindName(int32_t k) {
    switch (k) {
        case 0: return "Slice";
        case 1: return "Axial";
        case 2: return "Sagittal";
        case 3: return "Coronal";
        case 4: return "Oblique";
        default: return "";
    }
}

}  // namespace

// Two-phase construction: a failed init deletes the half-built view and returns null; otherwise
// the view is autoreleased before it is returned.
isViewerImage* isViewerImage::create() {
    auto* v = new isViewerImage();
    if (!v->init()) {
        delete v;
        return nullptr;
    }
    v->autorelease();
    return v;
}

bool isViewerImage::init() {
    if (!isImageWindow::init()) return false;
    // The fraction of the width and height that keepInView treats as a border strip; zoomStep
    // widens it and a finished probe resets it to this value.
    keepInViewMargin = 0.15f;
    interactor = isInteractorImage::create();
    if (!interactor) return false;
    interactor->mode = isInteractorImage::kWindowLevel;
    interactor->doubleTapMaximises = true;
    interactor->ownedByWindow = true;  // this view owns it and outlives it
    interactor->setWindow(this);
    // The container for measurements, handed to the actor set so that it is drawn with the image.
    roiContainer = isActorROI::create();
    if (!roiContainer) return false;
    actors->setRoiActor(roiContainer);
    // Identity until setOrientation or showSlice sets the frame from a real slice.
    viewFrame = engine::Mat4();
    kind = kNone;
    setShowPatientInfo(gPatientInfo);
    annotationsDirty = false;
    // Both patient-info commands are observed from any sender, so a single post reaches every
    // view; the handler passes the notifier's sender through to onCommand.
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    auto handler = [this](engine::Ref* sender, uint32_t id, NSNotificationData* d) {
        onCommand(static_cast<int32_t>(id), d, sender);
    };
    centre->addObserver(this, nullptr, handler, NSUI::kCmdHidePatientInfo);
    centre->addObserver(this, nullptr, handler, NSUI::kCmdShowPatientInfo);
    // The frames of a multi-frame image lie at their own heights: the cross point follows
    // the frame shown as it follows a slice.
    getImageActor()->setFramePlaneListener([this](const engine::Mat4& plane) { moveCrossPointOnto(plane); });
    return true;
}

// Reports the shared choice that init gives to each view made from now on.
bool isViewerImage::patientInfoForNewViews() { return gPatientInfo; }

void isViewerImage::showCrossLinesAgain() {
    // A chosen window is a look at the view: its cross lines come back for their time.
    if (isActorCrossLine* c = actors ? actors->findCrossLineActor() : nullptr) c->linesDirty = true;
}

// The overlay is rebuilt lazily at the first draw after a patient-info toggle set
// annotationsDirty, and only while the view is visible, so a hidden tile defers the work until it
// is shown.
void isViewerImage::visit(engine::Renderer* renderer, const engine::Mat4& parentTransform) {
    if (annotationsDirty && isVisible()) {
        // Cleared before the rebuild so that a redraw requested during the rebuild does not start
        // it over.
        annotationsDirty = false;
        // Built again from scratch with the items the setting allows, then filled.
        buildAnnotations(true);
        // The corner texts must be added again because buildAnnotations starts from an empty
        // overlay.
        addCornerItems();
        if (isActorOverlay* o = actors->findOverlayActor()) {
            o->setOnLight(isWhiteBackground());
            for (const char* n : {"multi_prior", "multi_status", "multi_next"})
                if (engine::Node* b = o->findItem(n)) b->setVisible(keptCineShown);
            // Index 0 is probeValue and 1 is mousePos, the same order onCommand used when it saved
            // keptProbe.
            for (size_t i = 0; i < 2; ++i)
                if (auto* t = dynamic_cast<isNodeOverlayText*>(o->findItem(i ? "mousePos" : "probeValue")))
                    t->setValue(keptProbe[i]);
            o->relayout();
        }
        if (getImageActor()) getImageActor()->refreshAnnotations();
    }
    isImageWindow::visit(renderer, parentTransform);
}

// The frame-plane listener is unhooked first because its lambda captures this. The view then
// removes itself from the link list of each peer, so no peer keeps a pointer to it.
isViewerImage::~isViewerImage() {
    if (isActorImage* actor = getImageActor()) actor->setFramePlaneListener(nullptr);
    for (isViewerImage* v : links)
        if (v != this) v->links.erase(std::remove(v->links.begin(), v->links.end(), this), v->links.end());
    // releaseWindow runs before the release, so the interactor drops its pointer back to this view
    // while the view still exists.
    if (interactor) interactor->releaseWindow();
    engine::safeRelease(interactor);
    engine::safeRelease(roiContainer);
}

// The current selection is dropped before the base cleanup runs.
void isViewerImage::cleanup() {
    if (interactor) interactor->deselect();
    isImageWindow::cleanup();
    // The view is gone: whatever was shown for it (a quick tool) goes too.
    engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
    // The closed view is identified by its object id in intValue3, the same field that
    // copyShownImageTo and maximise use to name a view.
    d->intValue3 = static_cast<int32_t>(getObjectId());
    NSNotificationCenter::getInstance()->post(nullptr, NSUI::kNotifyViewClosed, d.get(), nullptr, false);
}

// The command ids this view registers; onCommand below also handles commands that are not in this
// list.
void isViewerImage::registerCommands() {
    commands = {NSUI::kCmdWindowDrag, NSUI::kCmdWindowDone, NSUI::kCmdProbePoint, NSUI::kCmdProbeDone, NSUI::kCmdPan,
                NSUI::kCmdPanDone, NSUI::kCmdZoomStep, NSUI::kCmdPinchZoom, NSUI::kCmdZoomDone, NSUI::kCmdNextSlice,
                NSUI::kCmdPreviousSlice, NSUI::kCmdModeWindow, NSUI::kCmdModeMove, NSUI::kCmdModeZoom,
                NSUI::kCmdDefaultWindow, NSUI::kCmdCurveLinear, NSUI::kCmdCurveLog, NSUI::kCmdCurveLogInverse,
                NSUI::kCmdSetWindow, NSUI::kCmdActivateView, NSUI::kCmdTurn, NSUI::kCmdFitView, NSUI::kCmdMeasureLine,
                NSUI::kCmdMeasurePoint, NSUI::kCmdMeasureAngle, NSUI::kCmdMeasureCircle, NSUI::kCmdMeasurePolygon,
                NSUI::kCmdOpenWindowEditor};
}

// Replaces any earlier list. The links are the peers whose cross point probe moves; this view is
// skipped so it never updates itself twice.
void isViewerImage::linkViews(const std::vector<isViewerImage*>& views) {
    links.clear();
    for (isViewerImage* v : views)
        if (v != this) links.push_back(v);
}

void isViewerImage::onEnter() {
    isImageWindow::onEnter();
    // Built once per entry and retained, so onExit can remove and release the same listener; the
    // null check keeps a second onEnter from adding a duplicate.
    if (!touchListener) {
        auto* l = engine::EventListenerTouchAllAtOnce::create();
        l->retain();
        // Touch locations become node-space points before they reach the interactor, which works
        // in the view's own coordinates.
        auto convert = [this](const std::vector<engine::Touch*>& list) {
            std::vector<isInteractorBase::TouchPoint> out;
            for (engine::Touch* t : list) out.push_back({t->getId(), convertToNodeSpace(t->getLocation())});
            return out;
        };
        l->onTouchesBegan = [this, convert](const std::vector<engine::Touch*>& list, engine::Event*) {
            // Only the start of a gesture is gated on visibility; the moved, ended and cancelled
            // phases carry on for a gesture that began while the view was shown.
            if (!isVisibleInTree() || !isShown() || !interactor) return;
            // The mouse's emulated touch (id 0) drags; flicks are for fingers.
            if (!isInteractorBase::sequenceOwner()) interactor->swipeEnabled = list.empty() || list.front()->getId() != 0;
            interactor->touchesBegan(convert(list));
        };
        l->onTouchesMoved = [this, convert](const std::vector<engine::Touch*>& list, engine::Event*) {
            if (interactor) interactor->touchesMoved(convert(list));
        };
        l->onTouchesEnded = [this, convert](const std::vector<engine::Touch*>& list, engine::Event*) {
            if (interactor) interactor->touchesEnded(convert(list));
        };
        l->onTouchesCancelled = [this, convert](const std::vector<engine::Touch*>& list, engine::Event*) {
            if (interactor) interactor->touchesCancelled(convert(list));
        };
        // Registered with a fixed priority of 100 rather than tied to the scene graph.
        engine::Director::getInstance()->getEventDispatcher()->addEventListenerWithFixedPriority(l, 100);
        touchListener = l;
    }
}

void isViewerImage::onExit() {
    if (touchListener) {
        auto* l = static_cast<engine::EventListenerTouchAllAtOnce*>(touchListener);
        engine::Director::getInstance()->getEventDispatcher()->removeEventListener(l);
        l->release();
        touchListener = nullptr;
    }
    // A cancel with no points, so a gesture that began before the exit still receives its cancel
    // call.
    if (interactor) {
        std::vector<isInteractorBase::TouchPoint> none;
        interactor->touchesCancelled(none);
    }
    isImageWindow::onExit();
}

void isViewerImage::setSeries(isImageData* v) {
    // Deselected before the series changes, so no selection refers to measurements of the old
    // series.
    if (interactor) interactor->deselect();
    showSeries(v);
    if (roiContainer) {
        roiContainer->setSeries(v ? v->getSeriesLabel() : std::string());
        // The ROI container takes 1-based indices: orientation + 1 and slice index + 1.
        roiContainer->setImage(getImageActor()->getOrientation() + 1, getImageActor()->getSliceIndex() + 1);
    }
    addCornerItems();
    applyDefaultColorTable();
    // Reset so that setOrientation below sets the kind again; a null series leaves the kind at
    // kNone.
    kind = kNone;
    // Orientation 0 is accepted even for a series that is not a regular volume, so every series
    // can start here.
    if (v) setOrientation(0);
}

// The table comes from the first slice's modality and the series' inversion; without a series the
// kClutNone table is used. If the table fails to load, palette and background stay as they were.
void isViewerImage::applyDefaultColorTable() {
    isImageData* v = volume;
    isSliceInfo* first = v ? v->sliceAt(0) : nullptr;
    const bool inverted = v && v->isInverted();
    const char* name = v ? defaultColorTable(first ? first->modality : kModalityOther, inverted) : kClutNone;
    uint8_t rgb[768];
    if (!loadColorTable(name, rgb)) return;
    isActorImage* actor = getImageActor();
    if (!actor) return;
    actor->setPaletteRGB(rgb);
    // PT and NM read dark on white; a MONOCHROME1 image keeps its black surround.
    setWhiteBackground(rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 255 && !inverted);
    if (isActorOverlay* o = actors->findOverlayActor()) o->setOnLight(isWhiteBackground());
}

bool isViewerImage::copyShownImageTo(int32_t viewId) {
    // Id 0 means "the view" and is taken only by a view of its own; the tiles of a layout
    // answer to their id, so one request never gives one copy per tile.
    if (viewId == 0 ? linkTarget != nullptr : static_cast<uint32_t>(viewId) != static_cast<uint32_t>(getObjectId()))
        return false;
    isActorImage* actor = getImageActor();
    isSliceInfo* s = actor && actor->getInput() ? actor->getCurrentSlice() : nullptr;
    if (!s) return false;
    // The frame shown of a multi-frame image, or 0 when there is no image node.
    const int frame = actor->getImageNode() ? actor->getImageNode()->getFrame() : 0;
    isSliceInfo* copy = copyShownImage(*s, frame);
    if (!copy) return false;
    engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
    d->intValue3 = static_cast<int32_t>(getObjectId());
    // The copied slice travels as the notification's pointer, and intValue3 names the source view.
    d->setPointer(copy);
    NSNotificationCenter::getInstance()->post(nullptr, NSUI::kNotifyImageCopied, d.get(), nullptr, false);
    return true;
}

// Two texts in overlay group 9 on separate rows: probeValue, which probe fills, and mousePos,
// bound to kNotifyCursorPosition, which postViewFrame posts. visit and onCommand look both of them
// up by these names.
void isViewerImage::addCornerItems() {
    isActorOverlay* overlay = actors->getOverlayActor();
    if (!overlay) return;
    isNodeOverlayText* value = overlay->addText(9, "");
    value->setName("probeValue");
    value->setup("", " ", " ", NSUI::kNotifyNone, false);
    overlay->newRow(9);
    isNodeOverlayText* pos = overlay->addText(9, "");
    pos->setName("mousePos");
    pos->setup("", " ", "", NSUI::kNotifyCursorPosition, false);
    overlay->relayout();
}

// c is 0-based (0 for axial, as onCommand passes id - kCmdAxial), while orientationForPlaneKind
// takes it 1-based. Without a series the result is 0.
int32_t isViewerImage::findOrientation(int32_t c) const {
    if (!volume) return 0;
    return orientationForPlaneKind(volume->matrix, volume->posture, volume->headFeet, c + 1);
}

void isViewerImage::setOrientation(int32_t i) {
    isActorImage* actor = getImageActor();
    if (!actor || !actor->getInput()) return;
    // A series that is not a regular volume has only its stored plane; any other request just
    // announces the name "Slice" again and changes nothing.
    if (!volume || !volume->isVolume()) {
        if (i != 0) {
            NSNotificationCenter::getInstance()->postText(this, NSUI::kNotifyViewName, "Slice", this, false);
            return;
        }
    }
    if (interactor) interactor->deselect();
    setPlane(i);  // sets the plane, its middle slice (1, 2) and fits the camera
    isSliceInfo* s = actor->getCurrentSlice();
    // The kind follows the geometry of the slice now shown, so a volume stored obliquely may still
    // come out as a standard plane; a series that is not regular is always kSlice.
    kind = s ? classifyPlane(s->matrix, s->posture, s->headFeet) : kSlice;
    if (!volume->isVolume()) kind = kSlice;
    setViewName(kindName(kind));
    NSNotificationCenter::getInstance()->postText(this, NSUI::kNotifyViewName, kindName(kind), this, false);
    // The frame moves to the new slice's centre before anything is posted, so the cross lines and
    // the cursor text both show the new plane.
    setFrameFromSlice();
    if (roiContainer) {
        roiContainer->leaveOblique();
        roiContainer->setImage(actor->getOrientation() + 1, actor->getSliceIndex() + 1);
    }
    if (isActorCrossLine* cross = actors->findCrossLineActor()) cross->setColourIndex(actor->getOrientation());
    postViewFrame();
}

// Maps kinds 0..3 to the plane commands. Passing linkTarget as the sender stops relay from
// bouncing the command, so this view acts on it itself. kind is stored even when k lies outside
// 0..3 and no command runs.
void isViewerImage::setKind(int32_t k) {
    if (k == kind) return;
    const int32_t ids[4] = {NSUI::kCmdStoredPlane, NSUI::kCmdAxial, NSUI::kCmdSagittal, NSUI::kCmdCoronal};
    if (k >= 0 && k <= 3) onCommand(ids[k], nullptr, static_cast<engine::Ref*>(linkTarget));
    kind = k;
}

void isViewerImage::setFrameFromSlice() {
    // The cross point jumps to the centre of the slice shown.
    if (isSliceInfo* s = getImageActor()->getCurrentSlice()) viewFrame = sliceFrame(*s);
}

void isViewerImage::postViewFrame() {
    isActorCrossLine* cross = actors->findCrossLineActor();
    // The cross-line actor follows only while its lines are shown; setCursorMode calls this again
    // when it shows them.
    if (cross && cross->linesShown) {
        cross->setFrame(viewFrame.column(0), viewFrame.column(1), viewFrame.column(2), viewFrame.column(3));
    }
    std::string json;
    const Vec3 c = viewFrame.column(3);
    char b[128];
    std::snprintf(b, sizeof b, "{\"x\":\"%.2f\",\"y\":\"%.2f\",\"z\":\"%.2f\"}", c.x, c.y, c.z);
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    // A cursor-position post this view queued earlier in the same frame is cancelled first.
    // Several moves in one frame therefore give one next-frame notification with the last point,
    // for example {"x":"12.30","y":"-4.00","z":"88.50"}.
    centre->cancelPostsThisFrame(nullptr, NSUI::kNotifyCursorPosition, this);
    centre->postText(nullptr, NSUI::kNotifyCursorPosition, b, this, true);
}

// The vector between neighbouring slices along the normal. Orientation 1 uses the x spacing, 2
// uses y, and any other uses z: with spacing (0.7, 0.7, 2.5) and orientation 3 the result is the
// unit normal times 2.5. It is zero without a slice or for a series that is not regular.
Vec3 isViewerImage::getSliceStep() {
    isSliceInfo* s = getImageActor()->getCurrentSlice();
    if (!s || !volume || !volume->isVolume()) return {};
    const Vec3 sp = volume->getSpacing();
    const int o = getImageActor()->getOrientation();
    const float step = o == 1 ? sp.x : o == 2 ? sp.y : sp.z;
    return s->matrix.column(2).normalized() * step;
}

// After a slice change the cross point is projected onto the new plane and keeps its place within
// it.
void isViewerImage::afterPlaneChange() {
    if (isSliceInfo* s = getImageActor()->getCurrentSlice()) moveCrossPointOnto(s->matrix);
}

// Projects the cross point c onto the plane through o with normal n, c − n(n·(c − o)): for the
// plane z = 10 with normal (0, 0, 1), c = (5, 5, 12) becomes (5, 5, 10).
void isViewerImage::moveCrossPointOnto(const engine::Mat4& plane) {
    const Vec3 n = plane.column(2).normalized();
    const Vec3 o = plane.column(3), c = viewFrame.column(3);
    viewFrame.setColumn(3, c - n * n.dot(c - o), 1);
    postViewFrame();
}

// Gives the screen shift that brings p back inside the band left free by the margin, and zero when
// p is already inside. With a width of 400 and a margin of 0.15 the band is 60..340, so x = 20
// gives dx = −40 and x = 370 gives dx = 30. The y test returns the opposite sign: y = 20 with a
// height of 400 gives dy = 40.
void isViewerImage::keepInView(Vec3 p, float& dx, float& dy) {
    const Vec3 s = worldCam.worldToScreen(p);
    const float w = getContentSize().width, h = getContentSize().height, m = keepInViewMargin;
    dx = s.x < m * w ? s.x - m * w : s.x > w - m * w ? s.x - (w - m * w) : 0;
    dy = s.y < m * h ? m * h - s.y : s.y > h - m * h ? (h - m * h) - s.y : 0;
}

void isViewerImage::setCrossPoint(Vec3 p) {
    // Only a regular volume takes a point from a peer; other views ignore it.
    if (!volume || !volume->isVolume()) return;
    isActorImage* actor = getImageActor();
    viewFrame.setColumn(3, p, 1);
    if (actor->isPlaneMode()) actor->goToPoint(p.x, p.y, p.z);
    // A point outside the stack still moves the frame, but no lines are shown and nothing is
    // posted.
    if (actor->isSliceInRange()) {
        if (isActorCrossLine* cross = actors->findCrossLineActor()) cross->showLines(true);
        postViewFrame();
    }
}

// moveSlice is false for a probe this tile started itself, so the slice under the finger stays
// put, and true when the point comes back from the link target.
void isViewerImage::probe(Vec3 p, bool moveSlice) {
    isActorImage* actor = getImageActor();
    if (moveSlice) actor->goToPoint(p.x, p.y, p.z);
    viewFrame.setColumn(3, p, 1);
    postViewFrame();
    double value = 0;
    std::string text;
    // The text reads like "Value:37.2". It stays empty when no pixel value is found, which clears
    // the display.
    if (actor->getPixelValue(p, value)) {
        char b[64];
        std::snprintf(b, sizeof b, "Value:%.1f", value);
        text = b;
    }
    if (isActorOverlay* o = actors->findOverlayActor())
        for (engine::Node* n : o->getItems())
            if (n->getName() == "probeValue") static_cast<isNodeOverlayText*>(n)->setValue(text);
    // Each peer goes through setCrossPoint, which ignores any peer that does not show a regular
    // volume.
    for (isViewerImage* v : links) v->setCrossPoint(p);
}

void isViewerImage::zoomStep(float f, bool fromMouse) {
    zoomBy(f);
    if (f > 0 && volume) {
        float dx = 0, dy = 0;
        const Vec3 s = worldCam.worldToScreen(viewFrame.column(3));
        const bool inside = s.x >= 0 && s.y >= 0 && s.x <= getContentSize().width && s.y <= getContentSize().height;
        // The pan that keeps the cross point in the band is applied only when the point is on
        // screen and the zoom did not come from the mouse, so wheel and right-drag zooms never
        // shift the image.
        if (inside && !fromMouse) keepInView(viewFrame.column(3), dx, dy);
        if (dx != 0 || dy != 0) pan(dx, dy);
    }
    // The margin grows with each enlarging step: five steps of 1.05 take it from 0.15 to about
    // 0.191. The cap below 0.5 keeps the left bound of keepInView under the right one. Any other
    // step resets the margin to 0.15.
    if (f > 1) {
        keepInViewMargin *= f;
        if (keepInViewMargin > 0.5f) keepInViewMargin = 0.4999f;
    } else {
        keepInViewMargin = 0.15f;
    }
}

// Turns the view frame about its own second axis by degrees. The camera is first expressed in the
// old frame (L), and the same relation is then applied to the turned frame, so the image does not
// jump on screen. This needs a regular volume and either cross lines shown or a standard or
// oblique kind.
void isViewerImage::turnPlane(float degrees) {
    isActorImage* actor = getImageActor();
    if (!actor || !actor->getInput() || !volume || !volume->isVolume()) return;
    isActorCrossLine* cross = actors->findCrossLineActor();
    const bool linesShown = cross && cross->linesShown;
    if (!linesShown && !(kind >= kAxial && kind <= kCoronal) && kind != kOblique) return;
    const engine::Mat4 F = viewFrame;
    const Vec3 n = F.column(2).normalized(), o = F.column(3);
    const Vec3 focal = worldCam.getFocalPoint(), up = worldCam.getViewUp().normalized();
    const Vec3 d = worldCam.getDirectionOfProjection().normalized(), r = worldCam.getRightAxis().normalized();
    const float distance = worldCam.getDistance();
    // The focal point projected onto the current plane becomes the origin of the camera frame C,
    // whose columns are right, −up, the viewing direction and that point.
    const Vec3 q = focal - n * n.dot(focal - o);
    engine::Mat4 C;
    C.setColumn(0, r, 0);
    C.setColumn(1, -up, 0);
    C.setColumn(2, d, 0);
    C.setColumn(3, q, 1);
    const engine::Mat4 L = F.inverted() * C;
    const engine::Mat4 F2 = F * engine::Mat4::rotation({0, 1, 0}, degrees * static_cast<float>(M_PI) / 180.0f);
    viewFrame = F2;
    actor->setResliceMatrix(F2);
    const engine::Mat4 C2 = F2 * L;
    // The camera is put back at its old distance along the new viewing direction, with its up
    // vector taken from the turned frame.
    setCameraPosition(C2.column(3) - C2.column(2).normalized() * distance);
    lookAt(C2.column(3), -C2.column(1).normalized());
    // The view becomes oblique only when no cross lines are shown.
    if (kind != kOblique && !linesShown) {
        kind = kOblique;
        setViewName(kindName(kind));
        NSNotificationCenter::getInstance()->postText(this, NSUI::kNotifyViewName, kindName(kind), this, false);
    }
    if (roiContainer) roiContainer->setObliquePlane(F2);
    if (interactor) interactor->deselect();
    updateOrientationLetters();
    postViewFrame();
}

// intValue3 names the target view by object id. The target toggles between its saved rectangle and
// a size read from "w" and "h" in the text. Every other view is parked at (10000, 10000) at 128 ×
// 128 and returns to its saved rectangle on the next maximise. The camera is captured first and
// restored afterwards, so resizing keeps the target's view.
void isViewerImage::maximise(NSNotificationData* d) {
    const bool target = d && static_cast<uint32_t>(d->intValue3) == static_cast<uint32_t>(getObjectId());
    const Vec3 position = worldCam.getPosition(), focal = worldCam.getFocalPoint(), up = worldCam.getViewUp();
    const float zoom = worldCam.getZoom();
    auto restoreCamera = [&] {
        setCameraPosition(position);
        lookAt(focal, up);
        setCameraZoom(zoom);
    };
    if (target) {
        if (displaced) {
            displaced = false;
            setPosition(savedPosition);
            setContentSize(savedSize);
        } else {
            savedPosition = getPosition();
            savedSize = getContentSize();
            displaced = true;
            const Vec2 parentPos = getParent() ? getParent()->getPosition() : Vec2();
            // Negating the parent's position puts the tile's corner at the origin of the parent's
            // own parent when the parent is neither scaled nor rotated.
            setPosition(-parentPos.x, -parentPos.y);
            setContentSize({UIJson::getJsonFloat(d->text, "w", 0), UIJson::getJsonFloat(d->text, "h", 0)});
        }
        restoreCamera();
        if (isActorOverlay* o = actors->findOverlayActor()) o->relayout();
        // Posts 1 when the target has just been enlarged and 0 when it has been restored.
        NSNotificationCenter::getInstance()->postInt(this, NSUI::kNotifyMaximised, displaced ? 1 : 0, nullptr, false);
    } else if (displaced) {
        displaced = false;
        setPosition(savedPosition);
        setContentSize(savedSize);
        if (isActorOverlay* o = actors->findOverlayActor()) o->relayout();
    } else {
        savedPosition = getPosition();
        savedSize = getContentSize();
        displaced = true;
        setPosition(10000, 10000);
        setContentSize({128, 128});
    }
}

// Returns false without a target, or when the command came from the target, so the target's echo
// is carried out here instead of being sent back. Otherwise the command goes to the target with
// this view as the sender, on the next frame when nextFrame is set.
bool isViewerImage::relay(int32_t id, NSNotificationData* d, engine::Ref* sender, bool nextFrame) {
    if (!linkTarget || sender == static_cast<engine::Ref*>(linkTarget)) return false;
    NSNotificationCenter::getInstance()->post(this, id, d, linkTarget, nextFrame);
    return true;
}

void isViewerImage::onCommand(int32_t id, NSNotificationData* d, engine::Ref* sender) {
    isActorImage* actor = getImageActor();
    const std::string text = d ? d->text : std::string();
    const bool regular = volume && volume->isVolume();
    switch (id) {
        case NSUI::kCmdNextSlice:
        case NSUI::kCmdPreviousSlice:
            if (relay(id, d, sender, true)) return;
            // stepSlice moves the slice, and afterPlaneChange then brings the cross point onto the
            // new plane.
            stepSlice(id == NSUI::kCmdNextSlice ? 1 : -1);
            afterPlaneChange();
            return;
        case NSUI::kCmdResetView:
            if (relay(id, d, sender, false)) return;
            // Reset goes to the middle slice: 41 slices give index 20.
            if (actor->isPlaneMode() && actor->getInput()) actor->setSliceIndex(actor->getSliceCount() / 2);
            resetView();
            setFrameFromSlice();
            postViewFrame();
            return;
        case NSUI::kCmdTurn:
            if (relay(id, d, sender, false)) return;
            if (d) turnPlane(d->floatValue);
            return;
        case NSUI::kCmdAxial:
        case NSUI::kCmdSagittal:
        case NSUI::kCmdCoronal:
            if (relay(id, d, sender, false)) return;
            // Example: for kCmdSagittal the offset is 1, so a view whose kind is already 2 does
            // nothing; otherwise it goes to the orientation that findOrientation(1) returns.
            if (kind != id - NSUI::kCmdAxial + 1) setOrientation(findOrientation(id - NSUI::kCmdAxial));
            return;
        case NSUI::kCmdStoredPlane:
            if (relay(id, d, sender, false)) return;
            if (kind != kSlice) setOrientation(0);
            return;
        case NSUI::kCmdFitView:
            if (relay(id, d, sender, false)) return;
            fitImage();
            return;
        case NSUI::kCmdDefaultWindow:
            if (relay(id, d, sender, false)) return;
            if (volume) {
                float w = 0, c = 0;
                volume->getDefaultWindow(w, c);
                actor->setWindow(w, c);
                showCrossLinesAgain();
            }
            return;
        case NSUI::kCmdCurveLinear:
        case NSUI::kCmdCurveLog:
        case NSUI::kCmdCurveLogInverse:
            if (relay(id, d, sender, false)) return;
            // The curve index is the command's offset from kCmdCurveLinear.
            actor->setCurve(id - NSUI::kCmdCurveLinear);
            return;
        case NSUI::kCmdSetWindow:
            if (relay(id, d, sender, false)) return;
            if (volume) {
                // The window width and level are read from "ww" and "wl" in the JSON text, with 0
                // for a missing key.
                actor->setWindow(UIJson::getJsonFloat(text, "ww", 0), UIJson::getJsonFloat(text, "wl", 0));
                showCrossLinesAgain();
            }
            return;
        case NSUI::kCmdModeSelect: case NSUI::kCmdModeWindow: case NSUI::kCmdModeZoom: case NSUI::kCmdModeMove:
        case NSUI::kCmdModeProbe: {
            if (relay(id, d, sender, false)) return;
            // The command's offset from kCmdModeSelect picks the interactor mode from this table.
            const int32_t modes[6] = {0, 4, 6, 5, 0, 7};
            setToolMode(modes[id - NSUI::kCmdModeSelect]);
            return;
        }
        case NSUI::kCmdMeasureLine: case NSUI::kCmdMeasurePoint: case NSUI::kCmdMeasureAngle:
        case NSUI::kCmdMeasureCircle: case NSUI::kCmdMeasurePolygon:
            if (relay(id, d, sender, false)) return;
            // The measurement modes follow on from 9, in the order of the measurement command ids.
            setToolMode(9 + id - NSUI::kCmdMeasureLine);
            return;
        case NSUI::kCmdDeleteMeasurement:
            // Not relayed: the measurement with the id in intValue3 is removed from this view
            // only, after the selection is dropped.
            if (d && roiContainer) {
                if (interactor) interactor->deselect();
                roiContainer->removeMeasurementById(d->intValue3);
            }
            return;
        case NSUI::kCmdPan:
            // Pan and zoom are relayed only for a regular volume; other series pan and zoom this
            // tile alone.
            if (regular && relay(id, d, sender, true)) return;
            pan(UIJson::getJsonFloat(text, "x", 0), UIJson::getJsonFloat(text, "y", 0));
            return;
        case NSUI::kCmdZoomStep:
            if (regular && relay(id, d, sender, true)) return;
            // intValue 1 marks a zoom from the wheel or the mouse, which zoomStep does not follow
            // with a keep-in-view pan.
            if (d) zoomStep(d->floatValue, d->intValue == 1);
            return;
        case NSUI::kCmdPinchZoom:
            if (regular && relay(id, d, sender, true)) return;
            if (d) zoomBy(d->floatValue);
            return;
        case NSUI::kCmdWindowDrag:
            if (relay(id, d, sender, true)) return;
            actor->adjustWindow(UIJson::getJsonFloat(text, "ww", 0), UIJson::getJsonFloat(text, "wl", 0));
            return;
        case NSUI::kCmdPanDone:
        case NSUI::kCmdZoomDone:
        case NSUI::kCmdWindowDone:
            // The finished gesture reaches the base class only when there is a link target; a view
            // without one drops it.
            if (linkTarget) isImageWindow::onCommand(id, d, sender);
            return;
        case NSUI::kCmdProbeDone: {
            // A tile's own finished probe is only forwarded, and only for a regular volume. Coming
            // back from the target, or without a target, it resets the margin and recentres when
            // the cross point lies within 15% of the smaller side from an edge: in a 400 × 300
            // view that is 45.
            if (linkTarget && sender != static_cast<engine::Ref*>(linkTarget)) {
                if (regular) NSNotificationCenter::getInstance()->post(this, id, d, linkTarget, true);
                return;
            }
            keepInViewMargin = 0.15f;
            const float m = std::min(0.15f * getContentSize().width, 0.15f * getContentSize().height);
            const Vec3 s = worldCam.worldToScreen(viewFrame.column(3));
            if (s.x < m || s.x > getContentSize().width - m || s.y < m || s.y > getContentSize().height - m)
                centreOn(viewFrame.column(3));
            return;
        }
        case NSUI::kCmdProbePoint: {
            const Vec3 p(UIJson::getJsonFloat(text, "x", 0), UIJson::getJsonFloat(text, "y", 0),
                         UIJson::getJsonFloat(text, "z", 0));
            // A tile's own probe moves its cross point without changing its slice and is forwarded
            // for a regular volume; a probe coming back from the target also moves the slice.
            if (linkTarget && sender != static_cast<engine::Ref*>(linkTarget)) {
                if (regular) NSNotificationCenter::getInstance()->post(this, id, d, linkTarget, true);
                probe(p, false);
            } else {
                probe(p, true);
            }
            return;
        }
        case NSUI::kCmdCrossPoint: {
            const Vec3 p(UIJson::getJsonFloat(text, "x", 0), UIJson::getJsonFloat(text, "y", 0),
                         UIJson::getJsonFloat(text, "z", 0));
            const Vec3 n = viewFrame.column(2).normalized(), c = viewFrame.column(3);
            // The point is projected onto the current plane, so the slice stays as it is and only
            // the cross point moves within it.
            viewFrame.setColumn(3, p - n * n.dot(p - c), 1);
            postViewFrame();
            return;
        }
        case NSUI::kCmdActivateView:
            // Only a tile with a link target reports activation: to the target on the next frame,
            // and at once to all observers with this view as the object.
            if (linkTarget) {
                NSNotificationCenter::getInstance()->post(this, id, d, linkTarget, true);
                engine::RefPtr<NSNotificationData> a(NSNotificationData::create(), true);
                a->setObject(this);
                NSNotificationCenter::getInstance()->post(this, NSUI::kNotifyViewActivated, a.get(), nullptr, false);
            }
            return;
        case NSUI::kCmdHidePatientInfo:
        case NSUI::kCmdShowPatientInfo: {
            const bool show = id == NSUI::kCmdShowPatientInfo;
            // The shared flag is set even when this view already matches, so views made later
            // follow the latest command.
            gPatientInfo = show;
            if (show == getShowPatientInfo()) return;
            setShowPatientInfo(show);
            if (!volume) return;
            // What the rebuilt overlay keeps: the cine buttons' state and the probe's texts.
            if (isActorOverlay* o = actors->findOverlayActor()) {
                engine::Node* cine = o->findItem("multi_status");
                keptCineShown = cine && cine->isVisible();
                for (size_t i = 0; i < 2; ++i) {
                    auto* t = dynamic_cast<isNodeOverlayText*>(o->findItem(i ? "mousePos" : "probeValue"));
                    keptProbe[i] = t ? t->getValue() : std::string();
                }
            }
            // Removing the overlay and marking it dirty lets visit rebuild it at the next draw
            // while visible.
            actors->removeOverlayActor();
            annotationsDirty = true;
            setNeedsRedraw();
            return;
        }
        case NSUI::kCmdMaximise:
            maximise(d);
            return;
        case NSUI::kCmdCopyImage:
            copyShownImageTo(d ? d->intValue3 : 0);
            return;
        default: isImageWindow::onCommand(id, d, sender); return;
    }
}

// The cursor shape is updated after every mode change.
void isViewerImage::setToolMode(int32_t mode) {
    if (!interactor) return;
    interactor->setMode(mode);
    updateCursor();
}

// The interactor's active measurement is deselected and then removed; returns false when nothing
// is selected.
bool isViewerImage::deleteSelected() {
    if (!interactor || !roiContainer) return false;
    isActorROIBase* a = interactor->getActive();
    if (!a) return false;
    interactor->deselect();
    roiContainer->removeMeasurement(a);
    return true;
}

// Removes the newest measurement, which is what Ctrl+Z calls.
bool isViewerImage::deleteLast() {
    if (!interactor || !roiContainer) return false;
    isActorROIBase* a = roiContainer->lastMeasurement();
    if (!a) return false;
    interactor->deselect();
    roiContainer->removeMeasurement(a);
    return true;
}

bool isViewerImage::onMouseScroll(float, float, float scrollY) {
    if (scrollY == 0) return false;
    // With Ctrl held the wheel zooms by 1.05 or 0.95 per notch, marked as a mouse zoom; without
    // it, a negative scroll steps to the next slice. Both go through onCommand with this view as
    // the sender, so a linked tile relays them.
    if (ctrlHeld) {
        const float f = scrollY > 0 ? 1.05f : 0.95f;
        engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
        d->floatValue = f;
        d->intValue = 1;
        onCommand(NSUI::kCmdZoomStep, d.get(), this);
        return true;
    }
    onCommand(scrollY < 0 ? NSUI::kCmdNextSlice : NSUI::kCmdPreviousSlice, nullptr, this);
    return true;
}

bool isViewerImage::onMouseDown(float x, float y, int button) {
    // The left button is left to the touch listener; any other button starts a drag, and the
    // interactor's zoom and pan totals start again from neutral.
    if (button == engine::EventMouse::kLeft) return false;  // the primary touch
    mouseButton = button;
    mouseStart = mouseLast = {x, y};
    if (interactor) {
        interactor->zoomProduct = 1.0f;
        interactor->panTotal = {0, 0};
    }
    return true;
}

bool isViewerImage::onMouseUp(float, float, int button) {
    if (mouseButton < 0 || button != mouseButton) return false;
    if (interactor) {
        NSNotificationCenter* centre = NSNotificationCenter::getInstance();
        // When the button is released, the gesture's total goes out: the zoom product if it moved
        // more than 0.1% from 1 for the right button, and the pan total for the middle button,
        // each posted to this view itself.
        if (mouseButton == engine::EventMouse::kRight && std::fabs(interactor->zoomProduct - 1) > 0.001f)
            centre->postFloat(this, NSUI::kCmdZoomDone, interactor->zoomProduct, this, false);
        const Vec2 t = interactor->panTotal;
        if (mouseButton == engine::EventMouse::kMiddle && (std::fabs(t.x) > 0.001f || std::fabs(t.y) > 0.001f)) {
            char b[96];
            std::snprintf(b, sizeof b, "{\"x\":\"%.4f\",\"y\":\"%.4f\"}", t.x, t.y);
            centre->postText(this, NSUI::kCmdPanDone, b, this, false);
        }
        interactor->zoomProduct = 1.0f;
        interactor->panTotal = {0, 0};
    }
    mouseButton = -1;
    return true;
}

bool isViewerImage::onMouseMove(float x, float y) {
    if (mouseButton < 0 || !interactor) return false;
    const Vec2 delta(x - mouseLast.x, y - mouseLast.y);
    mouseLast = {x, y};
    if (mouseButton == engine::EventMouse::kRight) {
        // Only mostly vertical motion zooms, and each move is a single 1.05 or 0.95 step whatever
        // its length.
        if (std::fabs(delta.y) <= std::fabs(delta.x)) return true;
        const float step = delta.y > 0 ? 1.05f : 0.95f;
        const float z = worldCam.getZoom() > 0 ? baseScale / worldCam.getZoom() : 1;
        // Using the ratio baseScale / zoom, steps of 0.95 stop once the ratio is under 0.1 and
        // steps of 1.05 once it is over 10.
        if ((z < 0.1f && step < 1) || (z > 10 && step > 1)) return true;
        interactor->zoomProduct *= step;
        engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
        d->floatValue = step;
        d->intValue = 1;
        onCommand(NSUI::kCmdZoomStep, d.get(), this);
    } else if (mouseButton == engine::EventMouse::kMiddle) {
        char b[96];
        // x is negated and y kept; panTotal adds up the same values, so the kCmdPanDone total
        // equals the sum of the pans sent.
        std::snprintf(b, sizeof b, "{\"x\":\"%.4f\",\"y\":\"%.4f\"}", -delta.x, delta.y);
        engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
        d->text = b;
        interactor->panTotal = interactor->panTotal + Vec2(-delta.x, delta.y);
        onCommand(NSUI::kCmdPan, d.get(), this);
    }
    return true;
}

bool isViewerImage::onKeyEvent(int key, bool ctrl) {
    // The Ctrl keys return false so that other handlers still see them.
    if (key == kKeyLeftCtrl || key == kKeyRightCtrl) {
        ctrlHeld = true;
        return false;
    }
    // Ctrl+Z is the only Ctrl combination handled.
    if (ctrl) {
        if (key == 'z' || key == 'Z') return deleteLast();
        return false;
    }
    switch (key) {
        case engine::kKeyUp:
        case engine::kKeyPageUp: onCommand(NSUI::kCmdPreviousSlice, nullptr, this); return true;
        case engine::kKeyDown:
        case engine::kKeyPageDown: onCommand(NSUI::kCmdNextSlice, nullptr, this); return true;
        case engine::kKeyHome:
        case engine::kKeyEnd: {
            // One image of many frames: its first or last frame.
            isNodeImage* node = getImageActor()->getImageNode();
            isSliceInfo* shown = node ? node->getImage() : nullptr;
            // getSliceCount is 1 only in plane mode with a single slice.
            if (getSliceCount() == 1 && shown && shown->frames > 1) {
                node->setFrame(key == engine::kKeyHome ? 0 : shown->frames - 1);
                return true;
            }
            // A step of the whole slice count in either direction covers the distance from any
            // index to the first or last slice.
            stepSlice(key == engine::kKeyHome ? -getImageActor()->getSliceCount() : getImageActor()->getSliceCount());
            afterPlaneChange();
            return true;
        }
        case 'r':
        case 'R':
            // An oblique view returns to its actor's orientation before the camera reset.
            if (kind == kOblique) setOrientation(getImageActor()->getOrientation());
            resetView();
            return true;
        case engine::kKeyDelete: deleteSelected(); return true;
        case engine::kKeyEscape: setToolMode(isInteractorImage::kWindowLevel); return true;
        // The three function keys after kKeyF1 select the three standard planes.
        case engine::kKeyF1 + 1: onCommand(NSUI::kCmdAxial, nullptr, this); return true;
        case engine::kKeyF1 + 2: onCommand(NSUI::kCmdSagittal, nullptr, this); return true;
        case engine::kKeyF1 + 3: onCommand(NSUI::kCmdCoronal, nullptr, this); return true;
        default: break;
    }
    int32_t mode = -1;
    switch (key) {
        // Only lowercase letters pick tool modes, so uppercase Z does nothing without Ctrl.
        case 'w': mode = isInteractorImage::kWindowLevel; break;
        case 'z': mode = isInteractorImage::kZoom; break;
        case 'p': mode = isInteractorImage::kPan; break;
        case 't': mode = isInteractorImage::kTurnPlane; break;
        case 'x': mode = isInteractorImage::kProbeCursor; break;
        case 'm': mode = isInteractorImage::kLine; break;
        case 'o': mode = isInteractorImage::kPoint; break;
        case 'a': mode = isInteractorImage::kAngle; break;
        case 'c': mode = isInteractorImage::kCircle; break;
        case 'g': mode = isInteractorImage::kPolygon; break;
        default: return false;
    }
    setToolMode(mode);
    return true;
}

void isViewerImage::onKeyUp(int key) {
    if (key == kKeyLeftCtrl || key == kKeyRightCtrl) ctrlHeld = false;
}

void isViewerImage::updateCursor() {
    if (!interactor) return;
    const int32_t m = interactor->getMode();
    // Measurement tools aim with a crosshair, the pan tool grabs, the others point.
    const int shape = isInteractorImage::isMeasurementMode(m) || m == isInteractorImage::kProbe ||
                              m == isInteractorImage::kProbeCursor
                          ? 1
                      : m == isInteractorImage::kPan ? 2
                      : m == isInteractorImage::kZoom ? 3
                      : m == isInteractorImage::kWindowLevel || m == isInteractorImage::kTurnPlane ? 4
                                                                                                  : 0;
    // cursorShown caches the shape set last, so the cursor is set only when the shape changes and
    // a GL view exists.
    if (shape == cursorShown) return;
    cursorShown = shape;
    if (engine::Director::getInstance()->getOpenGLView())
        engine::GLView::setCursorShape(static_cast<engine::GLView::CursorShape>(shape));
}

void isViewerImage::showSlice(int32_t index, bool refit) {
    isActorImage* actor = getImageActor();
    // With no input, or with an index outside the stack in plane mode, the tile is hidden instead
    // of showing a stale slice.
    if (!actor || !actor->getInput()) {
        setVisible(false);
        return;
    }
    isSliceInfo* before = actor->getCurrentSlice();
    const Vec3 oldNormal = before ? before->matrix.column(2).normalized() : Vec3();
    actor->setSliceIndex(index);
    if (!actor->isPlaneMode() || (index >= 0 && index < actor->getSliceCount())) {
        setVisible(true);
        isSliceInfo* s = actor->getCurrentSlice();
        const bool regular = volume && volume->isVolume();
        bool turned = false;
        if (s && !regular) {
            // The dot product is clamped into −1..1 because acos is undefined outside that range.
            // For a series that is not regular, a turn of the normal by at least 1e-4 radians
            // refits the view as if refit had been asked.
            const float c = std::max(-1.0f, std::min(1.0f, oldNormal.dot(s->matrix.column(2).normalized())));
            turned = std::acos(c) >= 1e-4f;
        }
        if (refit || turned) {
            fitImage();
            setFrameFromSlice();
            postViewFrame();
        } else {
            afterPlaneChange();
        }
        if (roiContainer) roiContainer->setImage(actor->getOrientation() + 1, actor->getSliceIndex() + 1);
    } else {
        setVisible(false);
    }
    // A view of a stored slice never shows cross lines.
    if (kind == kSlice) setCursorMode(false);
}

// Returns 0 without an actor and −1 when the actor is not in plane mode or has no input, so
// callers can tell these cases apart from a real count.
int32_t isViewerImage::getSliceCount() const {
    isActorImage* actor = getImageActor();
    if (!actor) return 0;
    if (!actor->isPlaneMode() || !actor->getInput()) return -1;
    return actor->getSliceCount();
}

int32_t isViewerImage::getSliceIndex() const {
    isActorImage* actor = getImageActor();
    return actor ? actor->getSliceIndex() : 0;
}

void isViewerImage::setCursorMode(bool on) {
    isActorImage* actor = getImageActor();
    const bool measuring = interactor && isInteractorImage::isMeasurementMode(interactor->getMode());
    // Cross lines are shown only outside the measurement modes and only for the three standard
    // planes; a request to show them is otherwise ignored, and a request to hide them always hides
    // them.
    if (on && !measuring) {
        if (!actor || !actor->getInput() || kind < kAxial || kind > kCoronal) return;
        isActorCrossLine* cross = actors->getCrossLineActor();
        if (!cross) return;
        cross->setColourIndex(actor->getOrientation());
        if (!cross->linesShown) cross->showLines(true);
        cross->showTag();
        postViewFrame();
        return;
    }
    if (isActorCrossLine* cross = actors->findCrossLineActor()) cross->showLines(false);
}

void isViewerImage::setActiveFrame(bool on) {
    activeFrame = on;
    // The frame node is created at the first activation and added to the screen nodes at order 95.
    if (on && !activeFrameNode) {
        activeFrameNode = engine::DrawNode::create();
        activeFrameNode->setName("activeFrame");
        activeFrameNode->setLineWidth(2);
        addScreenNode(activeFrameNode, 95);
    }
    if (activeFrameNode) activeFrameNode->setVisible(on);
    drawActiveFrame();
}

void isViewerImage::drawActiveFrame() {
    if (!activeFrameNode) return;
    activeFrameNode->clear();
    if (!activeFrame) return;
    const engine::Size s = getContentSize();
    // The accent colour of the workstation: the active view.
    activeFrameNode->drawRect({1, 1}, {s.width - 1, s.height - 1}, engine::Color4F(0x3d / 255.0f, 0x8b / 255.0f, 0xfd / 255.0f, 1));
}

void isViewerImage::onContentSizeChanged() {
    // A resize redraws the frame at the new size.
    isImageWindow::onContentSizeChanged();
    drawActiveFrame();
}

// Returns an empty path when no slice is shown.
std::string isViewerImage::getFilePath() {
    isActorImage* actor = getImageActor();
    isSliceInfo* s = actor ? actor->getCurrentSlice() : nullptr;
    return s ? s->filePath : std::string();
}

void isViewerImage::setPaletteRGB(const uint8_t rgb[768]) {
    isActorImage* actor = getImageActor();
    if (!actor) return;
    actor->setPaletteRGB(rgb);
    // Here a white entry 0 always gives a white background, with no check for inversion as in
    // applyDefaultColorTable.
    setWhiteBackground(rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 255);
    if (isActorOverlay* o = actors->findOverlayActor()) o->setOnLight(isWhiteBackground());
}

// Returns false without an actor or a colour lookup table; on success it fills all 768 bytes.
bool isViewerImage::getPaletteRGB(uint8_t rgb[768]) const {
    isActorImage* actor = getImageActor();
    if (!actor || !actor->getClut()) return false;
    actor->getClut()->getPaletteRGB(rgb);
    return true;
}

}  // namespace isImageSDK
