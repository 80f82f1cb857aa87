/*
 * Builds the view arrangements of the layout modes as ordered lists of steps: each step places a
 * view kind in a rectangle or carries a command id. setupSteps chooses between a single stored
 * view and layoutSteps, depending on the volume. The other functions compute grid tile rectangles
 * with 2-unit gaps, the first slice that centres a run of tiles, clamped movie periods, and the
 * plane kind of a volume's first slice.
 */
#include "imaging/display/isLayout.h"

#include "framework/NSNotificationIds.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/isOrientation.h"

namespace isImageSDK {

namespace {

// A view step; its command field keeps its default.
isLayoutStep view(int32_t kind, float x, float y, float w, float h) {
    isLayoutStep s;
    s.kind = kind;
    s.rect = engine::Rect(x, y, w, h);
    return s;
}

isLayoutStep command(int32_t id) {
    isLayoutStep s;
    s.command = id;
    return s;
}

}  // namespace

// Other modes, single image included, get an empty name.
const char* layoutModeName(int32_t mode) {
    switch (mode) {
        case kLayoutCompare2D: return "compare2d";
        case kLayoutBrowser2D: return "browser2d";
        case kLayoutMpr3D: return "mpr3d";
        case kLayoutMpr: return "mpr";
        case kLayoutMpr2: return "mpr2";
        default: return "";
    }
}

std::vector<isLayoutStep> layoutSteps(int32_t mode, float W, float H, int32_t planeKind) {
    // Quarters of modes 3 and 4 leave a 4-point gap between neighbours.
    const float w = W * 0.5f - 2.0f, h = H * 0.5f - 2.0f;
    switch (mode) {
        case kLayoutCompare2D: return {view(planeKind, 0, 0, W, H)};
        case kLayoutBrowser2D: return {view(planeKind, 0, 0, W, H), command(NSUI::kCmdTiles2x2)};
        case kLayoutMpr3D:
            return {view(kViewAxial, 0, H - h, w, h), view(kViewCoronal, W - w, H - h, w, h),
                    view(kViewVolume, W - w, 0, w, h), view(kViewSagittal, 0, 0, w, h)};
        case kLayoutMpr:
            return {view(kViewAxial, 0, H - h, w, h), view(kViewSagittal, 0, 0, w, h), view(kViewCoronal, W - w, 0, w, H)};
        case kLayoutMpr2: {
            // Three columns: a 2-point gap after the first, 6 points after the second.
            const float c = (W - 8.0f) / 3.0f;
            // E.g. W 908 gives c 300: axial at 0, sagittal at 302, coronal at 608.
            return {view(kViewAxial, 0, 0, c, H), command(NSUI::kCmdTiles2x1), view(kViewSagittal, c + 2.0f, 0, c, H),
                    view(kViewCoronal, W - c, 0, c, H)};
        }
        case kLayoutSingleImage: return {view(kViewStored, 0, 0, W, H)};
        default: return {};
    }
}

std::vector<isLayoutStep> setupSteps(int32_t mode, float W, float H, bool regularVolume, int32_t planeKind) {
    // An irregular volume gets one stored view whatever the mode.
    if (mode == kLayoutSingleImage || !regularVolume) return {view(kViewStored, 0, 0, W, H)};
    if (mode == kLayoutCompare2D) return {view(planeKind, 0, 0, W, H)};
    return layoutSteps(mode, W, H, planeKind);
}

std::vector<engine::Rect> tileRects(int32_t rows, int32_t columns, float W, float H) {
    std::vector<engine::Rect> out;
    // Rows and columns below 1 count as 1; the last column sits flush right and the last row at y
    // 0, so row 0 is at the top. E.g. 2 x 2 in 1000 x 800 gives 499 x 399 tiles, the first at (0,
    // 401).
    if (W < 1.0f || H < 1.0f) return out;
    rows = rows < 1 ? 1 : rows;
    columns = columns < 1 ? 1 : columns;
    const float a = columns > 1 ? (W - 2.0f * float(columns - 1)) / float(columns) : W;
    const float b = rows > 1 ? (H - 2.0f * float(rows - 1)) / float(rows) : H;
    for (int32_t i = 0; i < rows * columns; ++i) {
        const int32_t row = i / columns, column = i % columns;
        const float x = column == columns - 1 ? W - a : float(column) * (a + 2.0f);
        const float y = row == rows - 1 ? 0.0f : float(rows - row - 1) * (b + 2.0f);
        out.emplace_back(x, y, a, b);
    }
    return out;
}

int32_t centredFirstSlice(int32_t slices, int32_t tiles) {
    // E.g. 100 slices and 10 tiles start at 45; when the tiles cover half the slices or more, e.g.
    // 10 slices and 5 tiles, the start is 0.
    if (slices <= 0 || 2 * tiles >= slices) return 0;
    return static_cast<int32_t>((slices - tiles) * 0.5);
}

// E.g. 110 slows to 120; 20 speeds to 5, since 0 is not above 5.
int32_t slowerMoviePeriod(int32_t period) { return period + 20 < 120 ? period + 20 : 120; }
int32_t fasterMoviePeriod(int32_t period) { return period - 20 > 5 ? period - 20 : 5; }

int32_t firstPlaneKind(isImageData* volume) {
    // A null volume or one without slices gives kPlaneOther.
    const isSliceInfo* s = volume && volume->sliceCount() > 0 ? volume->sliceAt(0) : nullptr;
    return s ? classifyPlane(s->matrix, s->posture, s->headFeet) : kPlaneOther;
}

}  // namespace isImageSDK
