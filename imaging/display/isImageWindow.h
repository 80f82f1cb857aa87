// A render window that shows one series through an image actor, with the corner
// annotations and orientation letters of a reading workstation, and the plain mouse and
// key mapping of a single view:
//   wheel            one slice per step (up: towards the previous slice)
//   left drag        window width (x) and level (y)
//   right drag       zoom (up: larger)
//   Up/Down, PageUp/PageDown   previous/next slice; Home/End first/last; R resets the view
// The image always keeps its pixel aspect and is fitted into the window (times the user's
// zoom) whenever the window changes size.
//
// Node names: the window is named by its owner; the corner texts are "viewName",
// "progress", "studyID", "seriesID", "slicePosition", "thicknessLabel", "thickness",
// "windowLabel", "window", "hospital", "seriesTime", "patient", "patientInfo",
// "imageDesc"; the cine buttons "multi_prior", "multi_status", "multi_next".
#pragma once

#include "imaging/display/isRenderWindow.h"

#include <string>

namespace engine {
class EventListenerMouse;
class EventListenerKeyboard;
}  // namespace engine

namespace isImageSDK {

class isActorImage;

class isImageWindow : public isRenderWindow {
public:
    static isImageWindow* create();
    bool init() override;
    ~isImageWindow() override;

    // Shows a volume (axial, middle slice, default window) and builds the annotations.
    void showSeries(isImageData* volume);
    isActorImage* getImageActor() const { return imageActor; }
    void setShowPatientInfo(bool on) { showPatientInfo = on; }
    bool getShowPatientInfo() const { return showPatientInfo; }
    // View name in the top-left corner ("Slice", "Axial", ...).
    void setViewName(const std::string& name) { viewName = name; }
    void buildAnnotations(bool showCine);
    // Fits the current slice into the window, times the user's zoom.
    void fitImage();
    void stepSlice(int delta);
    // 0 axial, 1 sagittal, 2 coronal: the plane through the middle of the volume, fitted.
    void setPlane(int orientation);
    // Marks where the other two planes of the frame cut this one: cross lines through the
    // point (world mm), in the colours of the other planes, and this plane's frame and tag.
    void showCrossLines(engine::Vec3 centre);
    void resetView();

    bool touchToImagePoint(engine::Vec2 screen, engine::Vec3& world) override;
    bool onMouseScroll(float x, float y, float scrollY) override;
    bool onMouseDown(float x, float y, int button) override;
    bool onMouseUp(float x, float y, int button) override;
    bool onMouseMove(float x, float y) override;
    bool onKey(int keyCode);
    bool onKeyEvent(int keyCode, bool ctrl) override { return onKey(keyCode); }

    void onEnter() override;
    void onExit() override;

protected:
    void onContentSizeChanged() override;

private:
    isActorImage* imageActor = nullptr;
    bool showPatientInfo = true;
    std::string viewName = "Axial";
    float userZoom = 1.0f;
    float fittedZoom = 0.0f;  // the camera zoom of the last fit, before the user's zoom
    int dragButton = -1;
    engine::Vec2 lastMouse;
};

}  // namespace isImageSDK
