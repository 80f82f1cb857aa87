/*
 * Steers the volume-rendering camera and dispatches input to it. Every change edits the isCamera
 * and raises its changed flag, and onFrame hands the camera to the actor. setOrientation builds an
 * absolute view from the patient axes of the first slice and the volume geometry, and fits the
 * zoom to it. turn, rotateByDrag, pan and zoomBy then change that view relative to where it is.
 * zoomLevel measures magnification against the fitted zoom, and the zoom limits apply to it. The
 * rotation movie runs through the scheduler in 5 ms ticks, and its fields are shared with the
 * movie commands.
 */
#include "imaging/vr/isViewerVR.h"

#include "engine/Director.h"
#include "engine/EventListener.h"
#include "engine/Scheduler.h"
#include "framework/NSNotificationIds.h"
#include "framework/UIJson.h"
#include "imaging/data/isGeometry.h"
#include "imaging/data/isTypes.h"
#include "imaging/display/isColorTable.h"
#include "imaging/display/isFrameTicks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace isImageSDK {

using engine::Mat4;
using engine::Vec3;

isViewerVR* isViewerVR::create(float w, float h) {
    auto* v = new isViewerVR();
    if (!v->init(w, h)) {
        // The reference from new is the only one, so release frees the failed viewer; on success
        // the caller keeps that reference.
        v->release();
        return nullptr;
    }
    return v;
}

// cleanup can run twice: the actor pointer is cleared and the movie is already stopped after the
// first call.
isViewerVR::~isViewerVR() { cleanup(); }

bool isViewerVR::init(float w, float h) {
    // Written as !(w >= 2) so NaN sizes are rejected too.
    if (!(w >= 2.0f) || !(h >= 2.0f)) return false;
    camera.init();
    camera.perspective = false;
    // Orthographic view; the 30-degree field of view is kept only so later setProjection calls can
    // pass it on. The far plane of 1000 holds until setOrientation sizes it to the volume.
    camera.setProjection(30.0f, w, h, 1.0f, 1000.0f);
    movieSteps = 36;
    movieIndex = 0;
    moviePlaying = false;
    movieTick = 0;
    moviePeriod = 60;
    vrActor = isActorVR::create();
    return vrActor != nullptr;
}

void isViewerVR::cleanup() {
    // Unscheduling matters because the scheduled callback captures this.
    if (moviePlaying) toggleMovie();
    if (vrActor) {
        vrActor->cleanup();
        vrActor->release();
        vrActor = nullptr;
    }
}

bool isViewerVR::setInput(isImageData* volume) {
    if (!vrActor) return false;
    // Re-showing the current volume keeps the view, window and palette untouched.
    if (volume && volume == vrActor->getVolume()) return true;
    if (!vrActor->setVolume(volume)) return false;
    const isSliceInfo* first = volume->sliceAt(0);
    if (first->pixelType == kPixelF32 && first->modality == kModalityPT) {
        uint8_t palette[768];
        greyRamp(palette, true);
        vrActor->setPalette(palette);
    }
    // Each new volume starts from the front view, which also fits the zoom.
    setOrientation(kFromFront);
    vrActor->setVisible(true);
    return true;
}

bool isViewerVR::refreshInput() {
    if (!vrActor || !vrActor->getVolume()) return false;
    if (!vrActor->reloadVolume()) return false;
    // Raising forces a new picture on the next onFrame even though the camera did not move.
    raise();
    return true;
}

void isViewerVR::onFrame() {
    if (vrActor) vrActor->onCameraChanged(camera);
}

void isViewerVR::setViewSize(float w, float h) {
    if (!(w >= 2.0f) || !(h >= 2.0f)) return;
    camera.setProjection(camera.getFieldOfView(), w, h, camera.getNearPlane(), camera.getFarPlane());
    raise();
}

void isViewerVR::setOrientation(int code) {
    isImageData* volume = getInput();
    // Codes outside 1..6 are ignored.
    if (!volume || code < kFromHead || code > kFromLeft) return;
    vrVolumeInfo v;
    if (!v.fromImageData(volume)) return;
    const isSliceInfo* s = volume->sliceAt(0);
    // The patient's axes in the world.
    const Vec3 left = patientToWorld(s->posture, s->headFeet, Vec3(1, 0, 0)).normalized();
    // The patient y axis is negated to point to the front.
    const Vec3 front = (patientToWorld(s->posture, s->headFeet, Vec3(0, 1, 0)) * -1.0f).normalized();
    const Vec3 head = patientToWorld(s->posture, s->headFeet, Vec3(0, 0, 1)).normalized();
    Vec3 from, up;
    switch (code) {
        // from is the direction from the volume centre towards the camera; for kFromHead the
        // camera sits on the head side with the front pointing up the screen.
        case kFromHead: from = head, up = front; break;
        case kFromFeet: from = head * -1.0f, up = front; break;
        case kFromFront: from = front, up = head; break;
        case kFromBack: from = front * -1.0f, up = head; break;
        case kFromRight: from = left * -1.0f, up = head; break;
        default: from = left, up = head; break;
    }
    // Extent of the voxel centres along each index axis. For 512x512x100 voxels spaced 0.5, 0.5, 2
    // this is 255.5, 255.5, 198; the volume matrix then maps index-space points into the world.
    const Vec3 extent(static_cast<float>((v.dims[0] - 1) * v.spacing[0]), static_cast<float>((v.dims[1] - 1) * v.spacing[1]),
                      static_cast<float>((v.dims[2] - 1) * v.spacing[2]));
    const Vec3 centreIndex = extent * 0.5f;
    const Vec3 centre = v.matrix.transformPoint(centreIndex);
    // The mid-plane across the volume axis closest to the viewing direction.
    int normalAxis = 0;
    float best = -1.0f;
    for (int a = 0; a < 3; ++a) {
        // The absolute cosine picks the volume axis most nearly parallel to the view, whichever
        // way it points.
        const float along = std::fabs(v.matrix.column(a).normalized().dot(from));
        if (along > best) best = along, normalAxis = a;
    }
    const int i = (normalAxis + 1) % 3, j = (normalAxis + 2) % 3;
    Vec3 corners[4];
    for (int c = 0; c < 4; ++c) {
        float p[3] = {centreIndex.x, centreIndex.y, centreIndex.z};
        const float* e = &extent.x;
        // Bits 0 and 1 of c pick the low or high end of the two other axes. For normalAxis 2 the
        // corners are (0,0), (ex,0), (0,ey), (ex,ey) on the mid z plane.
        p[i] = (c & 1) ? e[i] : 0.0f;
        p[j] = (c & 2) ? e[j] : 0.0f;
        corners[c] = v.matrix.transformPoint(Vec3(p[0], p[1], p[2]));
    }
    const float diagonal = std::max(extent.length(), 1.0f);
    // The camera sits diagonal+10 from the centre, so the whole volume lies in front of the near
    // plane of 1. The far plane of 2*distance+diagonal reaches past the back: a diagonal of 406
    // gives distance 416 and far 1238.
    const float distance = std::max(diagonal + 10.0f, 10.0f);
    camera.setProjection(camera.getFieldOfView(), camera.getViewWidth(), camera.getViewHeight(), 1.0f,
                         2.0f * distance + diagonal);
    camera.position = centre + from * distance;
    camera.lookAt(centre, up);
    fittedZoom = camera.zoomToFit(corners);
    // zoomLevel restarts at 1 because it counts magnification relative to the newly fitted zoom.
    zoomLevel = 1.0f;
    camera.setZoom(fittedZoom);
    orientation = code;
    raise();
}

void isViewerVR::turn(float radians) {
    const Vec3 focal = camera.getFocalPoint(), up = camera.getViewUp();
    const Mat4 r = Mat4::rotation(up, radians);
    // Only the position rotates about the up axis through the focal point; the up vector stays the
    // same.
    camera.position = focal + r.transformVector(camera.getPosition() - focal);
    camera.lookAt(focal, up);
    raise();
}

void isViewerVR::rotateByDrag(float dx, float dy) {
    // (pi/2)/122 radians per pixel, so 122 pixels of drag turn 90 degrees.
    const float perPixel = 1.5707964f / kDragPixelsPerQuarterTurn;
    if (dx != 0.0f) turn(-dx * perPixel);
    if (dy != 0.0f) {
        const Vec3 focal = camera.getFocalPoint();
        const Mat4 r = Mat4::rotation(camera.getRightAxis(), dy * perPixel);
        // Up is rotated together with the position about the right axis, so the view stays square
        // to the new direction.
        const Vec3 up = r.transformVector(camera.getViewUp());
        camera.position = focal + r.transformVector(camera.getPosition() - focal);
        camera.lookAt(focal, up);
        raise();
    }
}

void isViewerVR::pan(float dx, float dy) {
    const float mm = camera.getZoom();
    // Pixel deltas are scaled by the camera zoom value, which zoomBy divides as the view enlarges,
    // so the world shift shrinks when zoomed in. With y up, a positive dy moves the camera down
    // along the view-up axis.
    const Vec3 t = camera.getRightAxis() * (dx * mm) - camera.getViewUp() * (dy * mm);
    const Vec3 up = camera.getViewUp();
    camera.position = camera.getPosition() + t;
    // Position and focal point move by the same t, so the viewing direction does not change.
    camera.lookAt(camera.getFocalPoint() + t, up);
    raise();
}

bool isViewerVR::zoomBy(float factor) {
    // Written as !(factor > 0) so zero, negative and NaN factors are refused.
    if (!(factor > 0.0f)) return false;
    const float next = zoomLevel * factor;
    // The check is on the product: at zoomLevel 9.5 a factor of 1.1 gives 10.45, which is refused
    // and leaves the view as it is.
    if (next < kMinZoom || next > kMaxZoom) return false;
    zoomLevel = next;
    // A larger factor shrinks the camera zoom value, which enlarges the picture.
    camera.setZoom(camera.getZoom() / factor);
    raise();
    return true;
}

void isViewerVR::drag(float dx, float dy) {
    switch (interactionMode) {
        case kRotate: rotateByDrag(dx, dy); break;
        case kMove: pan(-dx, dy); break;
        case kZoom:
            // Zoom mode reacts only when vertical motion dominates, and moves a fixed 5% per event
            // whatever the distance.
            if (dy != 0.0f && std::fabs(dy) >= std::fabs(dx)) zoomBy(dy > 0 ? 1.05f : 0.95f);
            break;
        case kWindow:
            if (vrActor) {
                vrActor->adjustWindow(dx, dy);
                raise();
            }
            break;
        default: break;
    }
}

void isViewerVR::setKind(int kind) {
    if (!vrActor || !getInput()) return;
    // A new picture is requested only when the actor reports a change of kind.
    if (vrActor->setMaximumIntensity(kind == kMaximumIntensity)) raise();
}

void isViewerVR::setShading(bool on) {
    if (!vrActor) return;
    vrActor->setShading(on);
    raise();
}

bool isViewerVR::onKey(int key) {
    switch (key) {
        case engine::kKeyLeft: turn(kStepRadians); return true;
        case engine::kKeyRight: turn(-kStepRadians); return true;
        // 122/18 pixels is 5 degrees (90/18), matching the left and right arrow steps.
        case engine::kKeyUp: rotateByDrag(0.0f, kDragPixelsPerQuarterTurn / 18.0f); return true;
        case engine::kKeyDown: rotateByDrag(0.0f, -kDragPixelsPerQuarterTurn / 18.0f); return true;
        case 'r': case 'R': setOrientation(kFromFront); return true;
        case 'l': case 'L': setShading(!shading()); return true;
        default: return false;
    }
}

void isViewerVR::onWheel(float steps) {
    // Each call is one 10% step, whatever the size of steps.
    if (steps != 0.0f) zoomBy(steps > 0 ? 1.1f : 1.0f / 1.1f);
}

std::string isViewerVR::movieKey() const {
    char key[48];
    // The viewer's address makes the key unique per viewer, so schedule and unschedule act only on
    // this viewer's callback.
    std::snprintf(key, sizeof key, "vrmip:%p", static_cast<const void*>(this));
    return key;
}

void isViewerVR::toggleMovie() {
    engine::Scheduler* scheduler = engine::Director::getInstance()->getScheduler();
    if (moviePlaying) {
        moviePlaying = false;
        scheduler->unschedule(movieKey(), this);
    } else if (getInput() && getInput()->sliceCount() > 1) {
        moviePlaying = true;
        movieIndex = 0;
        movieTick = 0;
        movieTime = 0;
        // The scheduler runs the callback at most once a frame: the frame's time says how
        // many ticks it holds.
        scheduler->schedule([this](float) { movieFrame(engine::Director::getInstance()->getDeltaTime()); }, this,
                            kMovieTick, engine::Scheduler::kRepeatForever, 0.1f, false, movieKey());
    }
}

void isViewerVR::movieTickNow() {
    if (!moviePlaying) return;
    // movieTick starts at 0, so the first tick steps. With moviePeriod 60, a 5-degree step follows
    // every 60 ticks of 5 ms, i.e. every 0.3 s.
    if (movieSteps > 1 && movieTick % moviePeriod == 0) {
        movieIndex = (movieIndex + 1) % movieSteps;
        turn(-kStepRadians);
    }
    ++movieTick;
}

void isViewerVR::movieFrame(float seconds) {
    if (!moviePlaying) return;
    // The callbacks tell runFrameTicks whether the movie still plays and whether the next tick
    // will step. The third runs one tick and reports whether it stepped, which lets a frame stop
    // after one step.
    runFrameTicks(
        movieTime, seconds, kMovieTick, [this] { return moviePlaying; },
        [this] { return movieTick % moviePeriod == 0; },
        [this] {
            const int32_t at = movieIndex;
            movieTickNow();
            return movieIndex != at;
        });
}

bool isViewerVR::onCommand(int id, NSUI::NSNotificationData* data) {
    // Commands without data read an empty JSON string, so the getJsonFloat defaults apply.
    const std::string json = data ? data->text : std::string();
    // Every known id returns true even when nothing could be done; only unknown ids return false.
    switch (id) {
        case NSUI::kCmdTurn:
            // Ignored while the movie plays, so the two rotations do not mix.
            if (!moviePlaying && data) turn(data->floatValue);
            return true;
        case NSUI::kCmdDefaultWindow:
            if (vrActor && getInput()) {
                vrActor->setDefaultWindow();
                raise();
            }
            return true;
        case NSUI::kCmdSetWindow:
            if (vrActor && getInput()) {
                // A missing ww or wl keeps the current value.
                vrActor->setWindow(NSUI::UIJson::getJsonFloat(json, "ww", vrActor->windowWidth()),
                                   NSUI::UIJson::getJsonFloat(json, "wl", vrActor->windowLevel()));
                raise();
            }
            return true;
        case NSUI::kCmdColorTable: {
            uint8_t palette[768];
            // A table name that fails to load leaves the palette unchanged.
            if (vrActor && data && loadColorTable(data->text, palette)) {
                vrActor->setPalette(palette);
                raise();
            }
            return true;
        }
        case NSUI::kCmdModeWindow: setMode(kWindow); return true;
        case NSUI::kCmdModeZoom: setMode(kZoom); return true;
        case NSUI::kCmdModeMove: setMode(kMove); return true;
        case NSUI::kCmdModeRotate: setMode(kRotate); return true;
        case NSUI::kCmdMovie: toggleMovie(); return true;
        case NSUI::kCmdMovieSlower:
            if (moviePlaying) {
                // The period grows by 20 ticks, capped at 120 (0.6 s per step). Resetting
                // movieTick makes the next tick step at once. While paused the command steps back
                // one position instead: adding movieSteps-1 keeps the index non-negative, so 0
                // becomes 35.
                moviePeriod = std::min(moviePeriod + 20, 120);
                movieTick = 0;
            } else {
                movieIndex = (movieIndex + movieSteps - 1) % std::max(1, movieSteps);
                turn(kStepRadians);
            }
            return true;
        case NSUI::kCmdMovieFaster:
            if (moviePlaying) {
                // The floor of 5 ticks means at most one step every 25 ms.
                moviePeriod = std::max(moviePeriod - 20, 5);
                movieTick = 0;
            } else {
                movieIndex = (movieIndex + 1) % std::max(1, movieSteps);
                turn(-kStepRadians);
            }
            return true;
        case NSUI::kCmdOrientationPreset:
            // setOrientation range-checks the code itself.
            if (data) setOrientation(data->intValue);
            return true;
        case NSUI::kCmdPan:
            pan(NSUI::UIJson::getJsonFloat(json, "x", 0.0f), NSUI::UIJson::getJsonFloat(json, "y", 0.0f));
            return true;
        case NSUI::kCmdZoomStep:
            if (data) zoomBy(data->floatValue);
            return true;
        case NSUI::kCmdWindowDrag:
            if (vrActor && getInput()) {
                vrActor->adjustWindow(NSUI::UIJson::getJsonFloat(json, "ww", 0.0f),
                                      NSUI::UIJson::getJsonFloat(json, "wl", 0.0f));
                raise();
            }
            return true;
        default: return false;
    }
}

}  // namespace isImageSDK
