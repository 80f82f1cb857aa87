// The 2D image viewer: a series window (isImageWindow) that is fully usable with the mouse,
// the keyboard and touch gestures.
//
// Input. Touches (the left mouse button is the primary touch) go to the image interactor,
// which posts commands by tool mode (isInteractor.h); the other mouse buttons and the keys
// are mapped here onto the same commands:
//   left drag          the current tool (window/level by default)
//   right drag         zoom (up: larger); middle drag pans; Ctrl+wheel zooms
//   wheel              one slice per notch (away from the user: the previous slice)
//   double click       maximise the view in its layout and back (polygon tool: finish)
//   Up/Down, PageUp/PageDown, Home/End   slices; R resets the view
//   (one image of many frames: the wheel and these keys step or go to its frames, through
//   the browser for the steps)
//   W window/level, Z zoom, P pan, T turn the plane (oblique), X probe,
//   M line, O point, A angle, C circle, G polygon (again: close it),
//   Delete removes the selected measurement, Ctrl+Z the last one, Esc back to window/level
//   F2/F3/F4 axial, sagittal, coronal
// The cursor shape follows the tool.
//
// Commands (onCommand; the interactor posts them with the viewer as object, a layout or
// browser calls them directly): kCmdNextSlice/kCmdPreviousSlice next/previous slice,
// kCmdResetView reset, kCmdTurn turn the plane (degrees), kCmdAxial/kCmdSagittal/kCmdCoronal
// axial/sagittal/coronal (found by plane class, so that sagittally or coronally acquired
// volumes answer correctly), kCmdStoredPlane stored plane, kCmdFitView re-fit,
// kCmdDefaultWindow default window, kCmdCurveLinear..kCmdCurveLogInverse curve, kCmdSetWindow
// window {"ww","wl"}, kCmdModeSelect..kCmdModeProbe tool modes,
// kCmdMeasureLine..kCmdMeasurePolygon measurement tools, kCmdDeleteMeasurement delete a
// measurement by id (intValue3), kCmdPan pan, kCmdZoomStep/kCmdPinchZoom zoom steps,
// kCmdWindowDrag window drag, kCmdProbeDone re-centre, kCmdProbePoint probe point,
// kCmdCrossPoint cross point, kCmdMaximise maximise protocol ({"w","h"} and intValue3 = the
// view's object id), kCmdCopyImage copy the shown image (answered with kNotifyImageCopied,
// isImageCopy.h). cleanup posts kNotifyViewClosed with intValue3 = the view's object id.
// kCmdHidePatientInfo/kCmdShowPatientInfo (from anyone: the DICOM menu) hide / show the
// patient's identity in the corner texts (name, hospital, study and series numbers,
// description); the overlay is rebuilt at the next drawn frame, and views made later follow
// the last choice. With a link target (a browser), commands from others are relayed to it
// unchanged and carried out when they come back from it.
//
// The view frame (in-plane axes, normal, cross point) is posted as kNotifyViewFrame to the
// cross-line actor; the view name as kNotifyViewName; probing shows the position
// (kNotifyCursorPosition, "mousePos") and the pixel value ("probeValue") in the
// bottom-right corner.
#pragma once

#include "imaging/display/isImageWindow.h"

#include <string>
#include <vector>

namespace engine {
class DrawNode;
}

namespace isImageSDK {

class isInteractorImage;
class isActorROI;
class isActorROIBase;

class isViewerImage : public isImageWindow {
public:
    enum Kind : int32_t { kSlice = 0, kAxial = 1, kSagittal = 2, kCoronal = 3, kOblique = 4, kNone = 7 };

    static isViewerImage* create();
    bool init() override;
    ~isViewerImage() override;

    // Shows a series (axial of the stored planes, default window); measurements follow it.
    void setSeries(isImageData* volume);
    void setKind(int32_t k);
    int32_t getKind() const { return kind; }
    // 0 stored plane, 1 constant column, 2 constant row; the view name follows the plane class.
    void setOrientation(int32_t index);
    // The orientation index whose plane class is c (0 axial, 1 sagittal, 2 coronal); 0 when none.
    int32_t findOrientation(int32_t planeClass) const;
    void setCrossPoint(engine::Vec3 p);
    engine::Vec3 getCrossPoint() const { return viewFrame.column(3); }
    const engine::Mat4& getViewFrame() const { return viewFrame; }
    void postViewFrame();
    engine::Vec3 getSliceStep();
    // Shows slice `index` of the plane; outside the plane's slices the window is blanked.
    // refit: the camera fits the new slice and the cross point moves to its centre;
    // otherwise the cross point is projected onto the new plane.
    void showSlice(int32_t index, bool refit);
    // Slices of the plane: -1 outside plane mode or without an image, 0 without an actor.
    int32_t getSliceCount() const;
    int32_t getSliceIndex() const;
    // The cursor (cross lines of a plane view) of the active tile on or off.
    void setCursorMode(bool on);
    // The accent frame round the window (the active tile of the active view).
    void setActiveFrame(bool on);
    bool hasActiveFrame() const { return activeFrame; }
    // The file of the slice on show ("" without one).
    std::string getFilePath();
    // The palette of the image (768 bytes R, G, B); a white first entry turns the
    // background white.
    void setPaletteRGB(const uint8_t rgb[768]);
    bool getPaletteRGB(uint8_t rgb[768]) const;
    // The colour table a series opens with: descending grey for PT, NM and MONOCHROME1,
    // ascending grey otherwise (isWindowPresets.h).
    void applyDefaultColorTable();
    // kCmdCopyImage: when viewId is this view's object id (or 0 for a view without link
    // target), posts kNotifyImageCopied (queued) with `pointer` = a copy of the shown image
    // (isImageCopy.h) that the receiver owns. False when the id names another view or there
    // is no image to copy.
    bool copyShownImageTo(int32_t viewId);
    // Views that show the same cross point (the three planes of one series).
    void linkViews(const std::vector<isViewerImage*>& views);

    isInteractorImage* getInteractor() const { return interactor; }
    isActorROI* getRoiContainer() const { return roiContainer; }
    void setToolMode(int32_t mode);
    // Removes the selected measurement (Delete) / the one made last (Ctrl+Z).
    bool deleteSelected();
    bool deleteLast();

    void onCommand(int32_t id, NSUI::NSNotificationData* data, engine::Ref* sender) override;
    void registerCommands() override;
    bool onMouseScroll(float x, float y, float scrollY) override;
    bool onMouseDown(float x, float y, int button) override;
    bool onMouseUp(float x, float y, int button) override;
    bool onMouseMove(float x, float y) override;
    bool onKeyEvent(int keyCode, bool ctrl) override;
    void onKeyUp(int keyCode) override;
    void onEnter() override;
    void onExit() override;
    void cleanup() override;
    void visit(engine::Renderer* renderer, const engine::Mat4& parentTransform) override;

    // What new views start with: the last 9058 (false) or 9059 (true) any view carried out.
    static bool patientInfoForNewViews();

    float keepInViewMargin = 0.15f;
    bool displaced = false;

protected:
    void onContentSizeChanged() override;

private:
    void drawActiveFrame();
    void updateCursor();
    void zoomStep(float f, bool fromMouse);
    void turnPlane(float degrees);
    void probe(engine::Vec3 p, bool moveSlice);
    void keepInView(engine::Vec3 p, float& dx, float& dy);
    void setFrameFromSlice();
    void afterPlaneChange();
    // The cross point moves onto a plane (a new slice, another frame) and is posted.
    void moveCrossPointOnto(const engine::Mat4& plane);
    void addCornerItems();
    void showCrossLinesAgain();
    void maximise(NSUI::NSNotificationData* d);
    bool relay(int32_t id, NSUI::NSNotificationData* d, engine::Ref* sender, bool nextFrame);

    isInteractorImage* interactor = nullptr;
    isActorROI* roiContainer = nullptr;
    engine::Mat4 viewFrame;
    int32_t kind = kNone;
    int mouseButton = -1;
    engine::Vec2 mouseStart, mouseLast;
    bool ctrlHeld = false;
    engine::Vec2 savedPosition;
    engine::Size savedSize;
    std::vector<isViewerImage*> links;  // not retained; cleared by linkViews / cleanup
    void* touchListener = nullptr;
    int cursorShown = -1;
    bool activeFrame = false;
    bool annotationsDirty = false;  // the corner texts are rebuilt at the next visit
    bool keptCineShown = false;      // carried over the rebuild
    std::string keptProbe[2];
    engine::DrawNode* activeFrameNode = nullptr;
};

}  // namespace isImageSDK
