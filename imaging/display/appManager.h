// The layout manager of a viewer screen or favourite view: owns the multi-view viewer and
// fills it with the views of a layout mode over one image (isLayout.h gives the modes and
// their rectangles):
//   1 "compare2d", 2 "browser2d", 3 "mpr3d", 4 "mpr", 5 "mpr2", 6 one image (favourites).
// Views of a kind other than 0 need a regular volume; any other image gets one 2D view.
//
//   appManager* m = appManager::create();   // autoreleased: retain it
//   m->setup(volume, area, kLayoutMpr);      // creates the viewer on first use
//   screen->addChild(m->getViewer());
//   ...
//   m->setRect(newArea);                     // the screen was resized: views keep state
//   m->setLayout(kLayoutMpr3D);              // another arrangement
#pragma once

#include "engine/Ref.h"
#include "engine/Types.h"

#include <cstdint>
#include <vector>

namespace isImageSDK {

class isImageData;
class isViewerMulti;
class KeyViewProperty;
struct isLayoutStep;

class appManager : public engine::Ref {
public:
    static appManager* create();
    ~appManager() override;
    virtual bool init();
    // Releases the viewer (the caller removes it from its screen first).
    virtual void releaseViewer();

    // Builds the views for a newly loaded image over a rectangle of the caller's screen
    // (the viewer is placed at the rectangle's origin, size the rectangle's).
    void setup(isImageData* volume, const engine::Rect& rect, int32_t mode);
    // Replaces the views by the arrangement of a mode (nothing without viewer or volume;
    // an unknown mode leaves no views).
    void setLayout(int32_t mode);
    // The area changed (the window was resized): the viewer and every view of the current
    // arrangement move to their new rectangles and keep slices, zoom, window and kind.
    void setRect(const engine::Rect& rect);

    isViewerMulti* getViewer() const { return viewer; }
    isImageData* getVolume() const { return volume; }
    void setVolume(isImageData* v) { volume = v; }
    const engine::Rect& getViewRect() const { return viewRect; }
    // The mode of the last setup or setLayout (0 before).
    int32_t getMode() const { return mode; }

    engine::Rect viewRect;
    isImageData* volume = nullptr;  // not retained
    isViewerMulti* viewer = nullptr;

private:
    void apply(const std::vector<isLayoutStep>& steps);

    int32_t mode = 0;
    std::vector<KeyViewProperty*> placed;  // the views of the arrangement, in its order; owned by viewer
};

}  // namespace isImageSDK
