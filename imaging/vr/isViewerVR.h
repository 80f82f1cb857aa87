// The volume-rendering view: a camera looking at the volume, the trackball that turns it,
// and the VR actor that draws it.
//
// Every change that needs a new picture raises the camera's `changed` flag; onFrame (once
// per engine frame) hands the camera to the actor, which renders the interactive picture
// and then the best one. Orientation presets are absolute: they look at the volume centre
// from the patient's front, back, left, right, head or feet, whatever the view was.
//
// Mouse and keys: a drag turns (122 pixels turn 90 degrees), pans, zooms or windows
// according to the interaction mode; the arrows turn by 5 degrees, R resets to the front
// view, the wheel zooms, L switches shading.
//
// Commands (onCommand) use the viewer command ids of the workstation: kCmdTurn turn,
// kCmdDefaultWindow default window, kCmdSetWindow window (JSON ww, wl), kCmdColorTable
// colour table, kCmdModeWindow/kCmdModeZoom/kCmdModeMove/kCmdModeRotate interaction modes
// window/zoom/move/rotate, kCmdMovie movie on/off, kCmdMovieSlower slower or a step back,
// kCmdMovieFaster faster or a step on, kCmdOrientationPreset orientation preset, kCmdPan
// pan (JSON x, y), kCmdZoomStep zoom factor, kCmdWindowDrag window drag (JSON ww, wl
// deltas).
#pragma once

#include "engine/Ref.h"
#include "framework/NSNotificationCenter.h"
#include "imaging/display/isCamera.h"
#include "imaging/vr/isActorVR.h"

#include <string>

namespace isImageSDK {

class isViewerVR : public engine::Ref {
public:
    // Orientation codes: where the camera looks from.
    enum Orientation { kFromHead = 1, kFromFeet = 2, kFromFront = 3, kFromBack = 4, kFromRight = 5, kFromLeft = 6 };
    enum Mode { kRotate = 1, kWindow = 4, kMove = 5, kZoom = 6 };
    enum Kind { kVolumeRendering = 5, kMaximumIntensity = 6 };
    static constexpr float kDragPixelsPerQuarterTurn = 122.0f;
    static constexpr float kStepRadians = 0.08726646f;  // 5 degrees
    static constexpr float kMinZoom = 0.1f, kMaxZoom = 10.0f;

    static isViewerVR* create(float viewWidth, float viewHeight);
    bool init(float viewWidth, float viewHeight);
    // Stops the movie and the actor's threads.
    void cleanup();

    // Shows a volume (ignored when it is the current one): default window, descending grey
    // for float PT, the front view. False when the actor refuses the volume.
    bool setInput(isImageData* volume);
    isImageData* getInput() const { return vrActor ? vrActor->getVolume() : nullptr; }
    // Renders the input again from its voxels as they are now (slices arrived since it was
    // set), keeping the view, window and mode. False without an input.
    bool refreshInput();

    // The engine frame: the actor renders when the camera changed.
    void onFrame();
    void setViewSize(float width, float height);

    // Trackball maths. Screen pixels, y up.
    void drag(float dx, float dy);  // by the interaction mode
    void rotateByDrag(float dx, float dy);
    void turn(float radians);  // about the view-up axis through the focal point
    void pan(float dx, float dy);
    bool zoomBy(float factor);  // false beyond 0.1..10 of the fitted view
    void setOrientation(int code);
    void setMode(int mode) { interactionMode = mode; }
    int getMode() const { return interactionMode; }

    void setKind(int kind);  // 5 volume rendering, 6 maximum intensity projection
    int getKind() const { return vrActor && vrActor->maximumIntensity() ? kMaximumIntensity : kVolumeRendering; }
    void setShading(bool on);
    bool shading() const { return vrActor && vrActor->shading(); }

    bool onKey(int keyCode);
    void onWheel(float steps);  // positive: towards the screen (enlarge)
    bool onCommand(int id, NSUI::NSNotificationData* data);

    // The rotation movie: 36 positions, one step of -5 degrees every `moviePeriod` ticks
    // of 5 ms. The ticks follow the time that passed, whatever the frame rate; an engine
    // frame turns at most one step.
    static constexpr float kMovieTick = 0.005f;  // seconds
    void toggleMovie();
    void movieTickNow();  // one 5 ms tick
    // An engine frame of the playing movie that took `seconds` (what the scheduler
    // callback runs): its ticks, at most one step.
    void movieFrame(float seconds);
    std::string movieKey() const;

    isCamera& getCamera() { return camera; }
    isActorVR* getActor() { return vrActor; }

    isActorVR* vrActor = nullptr;
    int32_t movieSteps = 36;
    int32_t movieIndex = 0;
    bool moviePlaying = false;
    int32_t movieTick = 0;
    int32_t moviePeriod = 60;
    float movieTime = 0;  // seconds not yet run as ticks
    int interactionMode = kRotate;
    float zoomLevel = 1.0f;  // magnification of the fitted view
    int orientation = kFromFront;

protected:
    isViewerVR() = default;
    ~isViewerVR() override;

private:
    void raise() { camera.changed = true; }
    void refit();

    isCamera camera;
    float fittedZoom = 1.0f;
};

}  // namespace isImageSDK
