// Interactors: the touches of one render window turned into gestures, and the gestures
// turned into commands for the window's viewer.
//
// isInteractorBase recognises the gestures of one touch sequence (from the first touch
// inside a window to the release of the last finger; at most one window owns a sequence):
//   drag          one finger moving (delta since the last report, speed in px/ms)
//   swipe         a flick: 26..129 ms and 150..400 px
//   tap           under 100 ms and under 50 px; a touch moving more than 2 px is no tap
//   double tap    a touch beginning within 180 ms and 20 px of the previous one
//   pinch / two-finger pan   two fingers: distance ratio steps and mean displacement
// Locations are window-local design units (origin bottom left).
//
// isInteractorImage posts commands by tool mode (object the window; the viewer observes
// them): 4 window/level kCmdWindowDrag (end kCmdWindowDone), 5 pan kCmdPan (end
// kCmdPanDone), 6 zoom kCmdZoomStep (end kCmdZoomDone), 0 and 7 probe kCmdProbePoint +
// kNotifyCursorPosition (end kCmdProbeDone), 2 cursor text kNotifyCursorPosition, 1
// rotates the camera itself, 3 turns the oblique plane (kCmdTurn, degrees: 122 px of
// horizontal drag turn 90 degrees), 9..13 the measurement tools line, point, angle,
// circle, polygon (isActorROI). A pinch posts kCmdPinchZoom and a two-finger pan kCmdPan
// in every mode; a horizontal swipe steps a slice (kCmdNextSlice / kCmdPreviousSlice).
// kCmdActivateView announces a new touch sequence in the window.
//
// The measurement being edited (`active`) is held weakly: it is used only while the
// window's measurement container still holds it, so a measurement deleted or dropped
// (slice change, new series) is never touched again.
#pragma once

#include "engine/Math.h"
#include "imaging/data/isObject.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace isImageSDK {

class isRenderWindow;
class isActorROI;
class isActorROIBase;

class isInteractorBase : public isObject {
public:
    struct TouchPoint {
        int id = 0;
        engine::Vec2 location;
    };

    static isInteractorBase* create();  // count 1
    ~isInteractorBase() override;
    bool init() override;
    // Lets go of the window and removes the interactor's observers.
    virtual void releaseWindow();
    virtual void setWindow(isRenderWindow* window);
    // True when the window owns this interactor: then the interactor does not retain it (the
    // two would keep each other alive, and the window with its actors and volumes).
    bool ownedByWindow = false;
    isRenderWindow* getWindow() const { return window; }

    // The window's touch events (locations in window-local units).
    void touchesBegan(const std::vector<TouchPoint>& touches);
    void touchesMoved(const std::vector<TouchPoint>& touches);
    void touchesEnded(const std::vector<TouchPoint>& touches);
    void touchesCancelled(const std::vector<TouchPoint>& touches);

    virtual void onTouchesBegan(const std::vector<TouchPoint>& touches) {}
    virtual void onTouchesMoved(const std::vector<TouchPoint>& touches);
    virtual void onTouchesEnded(const std::vector<TouchPoint>& touches);
    virtual void onTouchesCancelled(const std::vector<TouchPoint>& touches);
    virtual void onTouchBegan(const TouchPoint& touch) {}
    virtual void onTouchMoved(const TouchPoint& touch);
    virtual void onTouchEnded(const TouchPoint& touch);
    virtual void onTouchCancelled(const TouchPoint& touch) {}
    virtual void onDoubleTap(engine::Vec2 location) {}
    virtual void onTwoFingerPan(engine::Vec2 delta) {}
    virtual void onPinch(float step) {}
    virtual void onSwipe(engine::Vec2 location, engine::Vec2 v) {}
    virtual void onTap(engine::Vec2 location) {}
    virtual void onDrag(engine::Vec2 delta, float speed) {}

    bool isTracking() const { return tracking; }
    // The process-wide owner of the running sequence (null when none runs).
    static isInteractorBase* sequenceOwner();
    // Milliseconds of a monotonic clock; tests may replace it.
    static std::function<double()> clock;

    bool singleTouch = true;
    bool tracking = false;
    bool pinchEnabled = true;
    bool dragEnabled = true;
    // Flicks step slices; off for the mouse's emulated touch on a desktop.
    bool swipeEnabled = true;
    float pinchRatio = 1.0f;
    float pinchStart = 0.0f;
    engine::Vec2 startLocation;
    engine::Vec2 moved;
    bool isTap = false;
    double beginTime = -1e9, previousBeginTime = -1e9;

protected:
    std::map<int, engine::Vec2> touches;
    isRenderWindow* window = nullptr;
    double lastMoveTime = 0;
    int firstTouch = -1;
};

class isInteractorImage : public isInteractorBase {
public:
    enum Mode : int32_t {
        kProbeCursor = 0,
        kRotate = 1,
        kCursorText = 2,
        kTurnPlane = 3,
        kWindowLevel = 4,
        kPan = 5,
        kZoom = 6,
        kProbe = 7,
        kLine = 9,
        kPoint = 10,
        kAngle = 11,
        kCircle = 12,
        kPolygon = 13
    };

    static isInteractorImage* create();  // count 1
    void releaseWindow() override;
    void setWindow(isRenderWindow* window) override;
    void setMode(int32_t m);
    int32_t getMode() const { return mode; }
    static bool isMeasurementMode(int32_t m) { return m >= kLine && m <= kPolygon; }
    // Clears the active measurement's selection and forgets it.
    void deselect();
    // The measurement being edited, when the window still holds it.
    isActorROIBase* getActive();

    void onTouchBegan(const TouchPoint& touch) override;
    void onTouchMoved(const TouchPoint& touch) override;
    void onTouchEnded(const TouchPoint& touch) override;
    void onTouchCancelled(const TouchPoint& touch) override;
    void onTouchesEnded(const std::vector<TouchPoint>& touches) override;
    void onTouchesCancelled(const std::vector<TouchPoint>& touches) override;
    void onDoubleTap(engine::Vec2 location) override;
    void onTwoFingerPan(engine::Vec2 delta) override;
    void onPinch(float step) override;
    void onSwipe(engine::Vec2 location, engine::Vec2 v) override;
    void onDrag(engine::Vec2 delta, float speed) override;

    int32_t mode = kPan;
    // A double tap that finishes no polygon asks to maximise the window (kCmdMaximise,
    // queued, no object; intValue3 = the window's object id, {"w","h"} = its parent's
    // size).
    bool doubleTapMaximises = false;
    bool picked = false;
    float zoomProduct = 1.0f;
    engine::Vec2 panTotal;
    bool windowDragged = false;

private:
    isActorROI* roiContainer() const;
    void postPoint(int32_t id, engine::Vec3 p);
    void probe(engine::Vec2 location, bool point, bool cursor);
    bool zoomAllowed(float step) const;
    void gestureEnd();
    void measureBegan(engine::Vec2 location);
    void measureEnded(engine::Vec2 location);

    // Weak references by object id (never reused), found again in the container.
    isActorROIBase* find(uint64_t objectId) const;
    void setActive(isActorROIBase* a);
    isActorROIBase* active = nullptr;
    uint64_t activeId = 0;
    isActorROIBase* labelDragged = nullptr;  // the label being dragged
    uint64_t labelId = 0;
};

}  // namespace isImageSDK
