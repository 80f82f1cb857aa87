/*
 * Shows one series in a render window through a retained image actor, builds the corner
 * annotations, and fits the current slice to the window. showSeries sets the volume and the
 * actor's input, resets the user's zoom, builds the annotations and then fits. fitImage and
 * onContentSizeChanged share fittedZoom and userZoom so the user's zoom survives a resize or
 * refit. The mouse and key handlers map the wheel, drags and keys to slice stepping, window/level
 * and zoom, while displayAxes decides which way the slice is turned on screen.
 */
#include "imaging/display/isImageWindow.h"

#include "engine/Director.h"
#include "engine/EventDispatcher.h"
#include "engine/EventListener.h"
#include "imaging/data/isGeometry.h"
#include "imaging/data/isImageData.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "imaging/display/isActorCrossLine.h"
#include "imaging/display/isActorImage.h"
#include "imaging/display/isActorOverlay.h"
#include "imaging/display/isAnnotation.h"
#include "imaging/display/isClut.h"
#include "imaging/display/isNodeImage.h"
#include "imaging/display/isOrientation.h"

#include <cmath>

namespace isImageSDK {

using engine::Vec2;
using engine::Vec3;

namespace {

const engine::Color3B kYellow(255, 230, 0), kOrange(255, 160, 40);

// How a plane is shown, by anatomy whichever way the slices were cut and whatever the
// patient position: axial planes seen from the feet with anterior up and the patient's left
// on the right; sagittal planes seen from the patient's left with superior up and anterior
// on the left; coronal planes seen from the front with superior up and the patient's left on
// the right. Planes of no class (oblique) are shown as stored, rows running down the screen.
void displayAxes(const isSliceInfo& s, Vec3& right, Vec3& down) {
    // The stored axes are the result for oblique planes. For a classified plane, whichever slice
    // axis is more parallel to the world direction of screen up becomes up, and each axis is
    // flipped to agree with its world target. For example, if v points against upWorld, up = -v
    // and down = v.
    const Vec3 u = s.matrix.column(0).normalized(), v = s.matrix.column(1).normalized();
    right = u;
    down = v;
    const int32_t kind = classifyPlane(s.matrix, s.posture, s.headFeet);
    // Patient directions (x to the patient's left, y posterior, z superior) of screen up
    // and screen right.
    Vec3 upPatient, rightPatient;
    switch (kind) {
        case kPlaneKindAxial: upPatient = {0, -1, 0}, rightPatient = {1, 0, 0}; break;
        case kPlaneKindSagittal: upPatient = {0, 0, 1}, rightPatient = {0, 1, 0}; break;
        case kPlaneKindCoronal: upPatient = {0, 0, 1}, rightPatient = {1, 0, 0}; break;
        default: return;
    }
    const Vec3 upWorld = patientToWorld(s.posture, s.headFeet, upPatient);
    const Vec3 rightWorld = patientToWorld(s.posture, s.headFeet, rightPatient);
    // When both axes align equally, v is chosen as up.
    const bool upIsU = std::fabs(u.dot(upWorld)) > std::fabs(v.dot(upWorld));
    Vec3 up = upIsU ? u : v, across = upIsU ? v : u;
    if (up.dot(upWorld) < 0) up = -up;
    if (across.dot(rightWorld) < 0) across = -across;
    right = across;
    down = -up;
}

}  // namespace

isImageWindow* isImageWindow::create() {
    auto* w = new isImageWindow();
    if (!w->init()) {
        delete w;
        return nullptr;
    }
    w->autorelease();
    return w;
}

bool isImageWindow::init() {
    if (!isRenderWindow::init()) return false;
    imageActor = isActorImage::create();
    if (!imageActor) return false;
    // The actor is retained here and released in the destructor, so it lives as long as the
    // window; actors only receives a pointer to it.
    imageActor->retain();
    imageActor->attach(this);
    actors->setImageActor(imageActor);
    return true;
}

isImageWindow::~isImageWindow() {
    // Pending annotation requests that target this window are cancelled before the actor is
    // released.
    isAnnotationWorkers::cancelTarget(this);
    engine::safeRelease(imageActor);
}

void isImageWindow::onEnter() {
    isRenderWindow::onEnter();
    // Input listeners exist only while the window is in the scene: they are attached after the
    // base onEnter and detached before the base onExit.
    attachInputListeners();
}

void isImageWindow::onExit() {
    detachInputListeners();
    isRenderWindow::onExit();
}

void isImageWindow::showSeries(isImageData* v) {
    setVolume(v);
    imageActor->setInput(v);
    // The user's zoom is reset before fitting, so a new series appears fitted, and annotation
    // values are refreshed once the slice is placed.
    userZoom = 1.0f;
    buildAnnotations(true);
    fitImage();
    imageActor->refreshAnnotations();
}

void isImageWindow::buildAnnotations(bool showCine) {
    if (!volume) return;
    // Rebuilt from scratch: drop the old overlay first.
    actors->removeOverlayActor();
    isActorOverlay* overlay = actors->getOverlayActor();
    if (!overlay) return;
    overlay->relayout();
    const bool info = showPatientInfo;
    isSliceInfo* first = volume->sliceAt(0);
    auto text = [&](int corner, const char* name, const std::string& value, int32_t id, bool touch = false,
                    const engine::Color3B* colour = nullptr) {
        isNodeOverlayText* t = overlay->addText(corner, value);
        t->setName(name);
        if (colour) t->setOverlayColour(*colour);
        const bool detail = id >= NSUI::kOverlayHospital && id <= NSUI::kOverlayImageDesc;
        t->setup(value, id == NSUI::kNotifyViewName ? " " : "", detail ? " " : "", id, touch);
        return t;
    };
    // Top left: view name and progress, study and series numbers, slice position.
    text(1, "viewName", viewName, NSUI::kNotifyViewName, false, &kYellow)->prefix = " ";
    text(1, "progress", "", NSUI::kNotifyLoadText);
    if (info) {
        overlay->newRow(1);
        text(1, "studyID", "", NSUI::kOverlayStudyId)->prefix = " Ex:";
        overlay->newRow(1);
        text(1, "seriesID", "", NSUI::kOverlaySeriesId)->prefix = " Se:";
    }
    // The slice position is shown only for CT, PT and MR.
    if (first && (first->modality == kModalityCT || first->modality == kModalityPT || first->modality == kModalityMR)) {
        overlay->newRow(1);
        text(1, "slicePosition", "", NSUI::kNotifySlicePosition, false, &kOrange)->prefix = " ";
    }
    // Bottom left: slab thickness, window.
    if (volume->isVolume()) {
        text(7, "thicknessLabel", " Thk:", NSUI::kNotifyNone);
        text(7, "thickness", "", NSUI::kNotifySlabThickness, false, &kYellow);
        overlay->newRow(7);
    }
    text(7, "windowLabel", " ww/wl:", NSUI::kNotifyNone);
    text(7, "window", " ", NSUI::kNotifyWindowChanged, true, &kYellow);
    // Top right: hospital, series time, patient, patient details, description, cine.
    if (info) {
        text(3, "hospital", "", NSUI::kOverlayHospital);
        overlay->newRow(3);
    }
    text(3, "seriesTime", "", NSUI::kOverlaySeriesTime);
    if (info) {
        overlay->newRow(3);
        text(3, "patient", "", NSUI::kOverlayPatient);
    }
    overlay->newRow(3);
    text(3, "patientInfo", "", NSUI::kOverlayPatientInfo);
    if (info) {
        overlay->newRow(3);
        text(3, "imageDesc", "", NSUI::kOverlayImageDesc);
    }
    overlay->newRow(3);
    const char* names[3] = {"multi_prior", "multi_status", "multi_next"};
    const int32_t roles[3] = {NSUI::kCmdCinePrevious, NSUI::kNotifyCineState, NSUI::kCmdCineNext};
    for (int i = 0; i < 3; ++i) {
        isNodeOverlaySprite* b = overlay->addCineButton();
        b->setName(names[i]);
        b->setup(roles[i]);
    }
    // Refresh prefixes set after setup.
    for (engine::Node* n : overlay->getItems())
        if (auto* t = dynamic_cast<isNodeOverlayText*>(n)) t->setValue(t->getValue());
    overlay->relayout();
    isSliceInfo* current = imageActor->getCurrentSlice();
    // The cine buttons are always built, but they are shown only when showCine is set and the
    // current slice has more than one frame.
    const bool multi = showCine && current && current->frames > 1;
    for (const char* n : names) overlay->setItemVisible(n, multi);
    updateOrientationLetters();
    // Text already kept on the volume fills the overlay at once; otherwise a request is queued
    // with this window as its target, and the destructor's cancelTarget withdraws it.
    if (!volume->getAnnotationText().empty()) {
        overlay->fillInfo(volume->getAnnotationText());
    } else {
        // The text is kept with the volume for every view of it: it holds every item, and
        // each view shows those its own setting allows (the items it built above).
        isAnnotationWorkers::request(volume, this, true);
    }
}

void isImageWindow::fitImage() {
    isSliceInfo* s = imageActor->getCurrentSlice();
    Vec3 corners[4];
    if (!s || !imageActor->getImageCorners(corners)) return;
    // The whole pixel area: half a pixel beyond the outer pixel centres.
    const Vec3 dx = s->matrix.column(0).normalized() * (s->spacingX * 0.5f);
    const Vec3 dy = s->matrix.column(1).normalized() * (s->spacingY * 0.5f);
    corners[0] = corners[0] - dx - dy;
    corners[1] = corners[1] + dx - dy;
    corners[2] = corners[2] + dx + dy;
    corners[3] = corners[3] - dx + dy;
    Vec3 right, down;
    displayAxes(*s, right, down);
    fitToSlice(right, down, imageActor->getImageCenter(), corners);
    // fittedZoom holds the camera zoom of the plain fit, which the user's zoom then divides: a fit
    // of 2.0 with userZoom 1.25 gives 1.6. onContentSizeChanged recovers userZoom as fittedZoom
    // divided by the current zoom.
    fittedZoom = worldCam.getZoom();
    if (userZoom != 1.0f) {
        worldCam.setZoom(worldCam.getZoom() / userZoom);
        viewCam.setZoom(viewCam.getZoom() / userZoom);
        applyCameras();
    }
}

void isImageWindow::onContentSizeChanged() {
    isRenderWindow::onContentSizeChanged();
    const engine::Size s = getContentSize();
    if (s.width > 1 && s.height > 1 && imageActor && imageActor->getInput()) {
        // The zoom the user chose, whichever command made it, is kept relative to the new fit.
        if (fittedZoom > 0 && worldCam.getZoom() > 0) userZoom = fittedZoom / worldCam.getZoom();
        fitImage();
    }
}

void isImageWindow::stepSlice(int delta) {
    if (!imageActor->getInput() || !imageActor->isPlaneMode()) return;
    const int count = imageActor->getSliceCount();
    // The target is clamped to 0..count-1, so Home's -count always reaches the first slice and
    // End's count the last. Nothing happens outside plane mode or when the index would not change.
    const int next = std::max(0, std::min(count - 1, imageActor->getSliceIndex() + delta));
    if (next != imageActor->getSliceIndex()) imageActor->setSliceIndex(next);
}

void isImageWindow::setPlane(int o) {
    static const char* names[3] = {"Axial", "Sagittal", "Coronal"};
    if (o < 0 || o > 2) return;
    if (o == 0) imageActor->setAxial();
    if (o == 1) imageActor->setSagittal();
    if (o == 2) imageActor->setCoronal();
    // names is indexed by o (0 Axial, 1 Sagittal, 2 Coronal). The view-name text was set up with
    // kNotifyViewName, which this post carries, and the zoom is reset before the fit.
    viewName = names[o];
    NSUI::NSNotificationCenter::getInstance()->postText(nullptr, NSUI::kNotifyViewName, viewName, this, false);
    userZoom = 1.0f;
    fitImage();
}

void isImageWindow::showCrossLines(Vec3 centre) {
    isSliceInfo* s = imageActor->getCurrentSlice();
    isActorCrossLine* cross = actors->getCrossLineActor();
    if (!s || !cross) return;
    // The lines take the colour of this actor's orientation, and the frame is the slice's three
    // normalised axes around centre.
    cross->setColourIndex(imageActor->getOrientation());
    cross->showLines(true);
    cross->showFrame(true);
    cross->showTag();
    cross->setFrame(s->matrix.column(0).normalized(), s->matrix.column(1).normalized(),
                    s->matrix.column(2).normalized(), centre);
}

void isImageWindow::resetView() {
    userZoom = 1.0f;
    fitImage();
}

bool isImageWindow::touchToImagePoint(Vec2 screen, Vec3& world) {
    isSliceInfo* s = imageActor ? imageActor->getCurrentSlice() : nullptr;
    if (!s) return false;
    Vec3 origin, direction;
    worldCam.pickRay(screen, origin, direction);
    // The pick ray is cut with the slice plane n·x = n·(fourth matrix column), where n is the
    // normalised third column; a ray within 1e-6 of parallel to the plane gives false.
    const Vec3 n = s->matrix.column(2).normalized();
    const float denom = direction.dot(n);
    if (std::fabs(denom) < 1e-6f) return false;
    world = intersectLinePlane(origin, direction, n, n.dot(s->matrix.column(3)));
    return true;
}

bool isImageWindow::onMouseScroll(float, float, float scrollY) {
    if (scrollY == 0) return false;
    // Wheel up (positive scrollY) steps back one slice.
    stepSlice(scrollY > 0 ? -1 : 1);
    return true;
}

bool isImageWindow::onMouseDown(float x, float y, int button) {
    // Every button starts a drag and is consumed, but only left and right drags act in
    // onMouseMove.
    dragButton = button;
    lastMouse = {x, y};
    return true;
}

bool isImageWindow::onMouseUp(float, float, int) {
    const bool was = dragButton >= 0;
    dragButton = -1;
    return was;
}

bool isImageWindow::onMouseMove(float x, float y) {
    if (dragButton < 0) return false;
    const float dx = x - lastMouse.x, dy = y - lastMouse.y;
    lastMouse = {x, y};
    if (dragButton == engine::EventMouse::kLeft) {
        imageActor->adjustWindow(dx, dy);
    } else if (dragButton == engine::EventMouse::kRight) {
        // The zoom factor is 1.01 per pixel of vertical motion: dy 10 gives about 1.105 and dy -10
        // about 0.905. userZoom takes the same factor so the next refit keeps it.
        const float f = std::pow(1.01f, dy);
        userZoom *= f;
        zoomBy(f);
    }
    return true;
}

bool isImageWindow::onKey(int key) {
    switch (key) {
        case engine::kKeyUp:
        case engine::kKeyPageUp: stepSlice(-1); return true;
        case engine::kKeyDown:
        case engine::kKeyPageDown: stepSlice(1); return true;
        case engine::kKeyHome: stepSlice(-imageActor->getSliceCount()); return true;
        case engine::kKeyEnd: stepSlice(imageActor->getSliceCount()); return true;
        case 'r':
        case 'R': resetView(); return true;
        default: return false;
    }
}

}  // namespace isImageSDK
