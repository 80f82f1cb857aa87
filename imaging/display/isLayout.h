// The arrangements of views over a series, by layout mode, as the layout manager builds
// them in a multi-view viewer.
//
// Modes (the viewer screen's view mode): 1 "compare2d" one view, 2 "browser2d" one view as
// a 2 x 2 tile browser, 3 "mpr3d" axial, coronal, volume rendering and sagittal in four
// quarters, 4 "mpr" axial and sagittal on the left with a tall coronal view on the right,
// 5 "mpr2" three columns (the first a 2 x 1 browser), 6 the single image of a favourite.
// Any other mode has no views.
//
// A plan is the ordered list of what to do in the viewer: add a view of a kind at a
// rectangle, or send a command to the viewer's active view (the first view added). Kinds
// are the viewer kinds: 0 the plane of the stored images, 1 axial, 2 sagittal, 3 coronal,
// 5 volume rendering. Rectangles are in the viewer's own coordinates, origin bottom left.
//
//   for (const isLayoutStep& s : layoutSteps(3, 1000, 800, kPlaneKindAxial))
//       s.command ? viewer->sendToActive(s.command) : viewer->addView(s.kind, s.rect, volume);
#pragma once

#include "engine/Types.h"

#include <cstdint>
#include <vector>

namespace isImageSDK {

class isImageData;

enum isLayoutMode : int32_t {
    kLayoutCompare2D = 1,
    kLayoutBrowser2D = 2,
    kLayoutMpr3D = 3,
    kLayoutMpr = 4,
    kLayoutMpr2 = 5,
    kLayoutSingleImage = 6
};

// Viewer kinds a layout places.
enum isLayoutKind : int32_t { kViewStored = 0, kViewAxial = 1, kViewSagittal = 2, kViewCoronal = 3, kViewVolume = 5 };

struct isLayoutStep {
    int32_t command = 0;  // non-zero: send this command (kCmdTiles2x1 or kCmdTiles2x2) instead of adding a view
    int32_t kind = kViewStored;
    engine::Rect rect;
};

// The name of a mode ("compare2d", ...); "" for 6 and unknown modes.
const char* layoutModeName(int32_t mode);

// The views of a layout mode over an area of width x height, for a regular volume whose
// first slice has the given plane kind (0 oblique, 1 axial, 2 sagittal, 3 coronal).
std::vector<isLayoutStep> layoutSteps(int32_t mode, float width, float height, int32_t firstPlaneKind);

// What a newly loaded image gets: mode 6, or an image that is not a regular volume, one
// view of kind 0 over the whole area; mode 1 one view of the first slice's plane kind;
// any other mode its layout.
std::vector<isLayoutStep> setupSteps(int32_t mode, float width, float height, bool regularVolume,
                                     int32_t firstPlaneKind);

// Tiles of a browser grid over an area of width x height, in grid order (row 0 at the
// top, left to right): 2-point gaps, the last column flush with the right edge and the
// last row with the bottom; origin bottom left. Empty below 1 x 1 points. Rows and columns
// below 1 count as 1.
std::vector<engine::Rect> tileRects(int32_t rows, int32_t columns, float width, float height);

// The first slice of a run of `tiles` consecutive slices centred in a series of `slices`:
// 0 unless the run is shorter than half the series.
int32_t centredFirstSlice(int32_t slices, int32_t tiles);

// The slice movie's period (scheduler calls per step) after a "slower" (+20, at most 120)
// or "faster" (-20, at least 5) step.
int32_t slowerMoviePeriod(int32_t period);
int32_t fasterMoviePeriod(int32_t period);

// The plane kind of a volume's first slice (0 when it has none or it is oblique).
int32_t firstPlaneKind(isImageData* volume);

}  // namespace isImageSDK
