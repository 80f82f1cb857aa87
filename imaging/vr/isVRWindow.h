// A render window that shows a volume rendering of one series: the picture of an
// isViewerVR (coarse while the hand moves, the best one once it stops), its trackball on
// the mouse and its keys, and a line of text in the top-left corner naming what is shown.
//
//   left drag     by the interaction mode: turn (start), window, move or zoom
//   right drag    zoom (up: larger)          middle drag   move
//   wheel         zoom                       arrows        turn by 5 degrees
//   1..6          look from the head, feet, front, back, right, left
//   R             front view again           L             shading on/off
//   M             volume rendering / maximum intensity projection
//   C             next colour table          Space         rotation movie on/off
//   W             left drag windows / turns (back and forth)
//
// Node names: the window is named by its owner; the picture is "vrPicture", the corner
// text "vrStatus".
#pragma once

#include "imaging/display/isRenderWindow.h"
#include "imaging/vr/isViewerVR.h"

#include <string>

namespace engine {
class EventListenerMouse;
class EventListenerKeyboard;
class Label;
}  // namespace engine

namespace isImageSDK {

class isVRWindow : public isRenderWindow {
public:
    static isVRWindow* create();
    bool init() override;
    ~isVRWindow() override;

    // Shows a volume; false when it is not a regular volume in one buffer (the window then
    // stays empty and says so).
    bool showVolume(isImageData* volume);
    isViewerVR* getViewer() const { return viewer; }
    // A volume shown while its series is still loading is rendered again as its slices
    // arrive: at most once a second while the window is on show, and once more when the
    // loading completes (kNotifyAllSlicesLoaded). `now` skips the wait. True when it
    // rendered again.
    bool refreshIfSlicesArrived(bool now);

    bool onMouseScroll(float x, float y, float scrollY) override;
    bool onMouseDown(float x, float y, int button) override;
    bool onMouseUp(float x, float y, int button) override;
    bool onMouseMove(float x, float y) override;
    bool onKey(int keyCode);
    bool onKeyEvent(int keyCode, bool) override { return onKey(keyCode); }

    void visit(engine::Renderer* renderer, const engine::Mat4& parentTransform) override;
    void onEnter() override;
    void onExit() override;
    void cleanup() override;

    // The colour tables the C key steps through, the first being plain grey.
    static const char* const kColourTables[];
    static const int kColourTableCount;

protected:
    void onContentSizeChanged() override;

private:
    void updateStatus();
    int loadedSlices() const;

    isViewerVR* viewer = nullptr;
    engine::Label* status = nullptr;
    int colourTable = 0;
    int dragButton = -1;
    bool leftWindows = false;
    engine::Vec2 lastMouse;
    int loadedAtInput = 0;       // slices in memory when the volume was last prepared
    double lastLoadCheck = 0.0;  // seconds, steady clock
};

}  // namespace isImageSDK
