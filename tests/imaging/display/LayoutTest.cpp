// Layout modes: the kinds, rectangles and commands each mode places, at the 1000 x 800 area
// of the figures, and the choice a newly loaded image gets; the tile grid of a browser, the
// centred run of slices and the movie speed steps.
#include "framework/NSNotificationIds.h"
#include "imaging/display/isLayout.h"

#include <gtest/gtest.h>

#include <vector>

using namespace isImageSDK;

namespace {

struct Expected {
    int32_t command;
    int32_t kind;
    float x, y, w, h;
};

void expectSteps(const std::vector<isLayoutStep>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].command, want[i].command);
        if (want[i].command) continue;
        EXPECT_EQ(got[i].kind, want[i].kind);
        EXPECT_NEAR(got[i].rect.origin.x, want[i].x, 0.01f);
        EXPECT_NEAR(got[i].rect.origin.y, want[i].y, 0.01f);
        EXPECT_NEAR(got[i].rect.size.width, want[i].w, 0.01f);
        EXPECT_NEAR(got[i].rect.size.height, want[i].h, 0.01f);
    }
}

}  // namespace

TEST(isLayout, ModesPlaceTheirViewsAt1000x800) {
    const float c = (1000.0f - 8.0f) / 3.0f;  // 330.67
    const struct {
        int32_t mode;
        std::vector<Expected> steps;
    } cases[] = {
        {1, {{0, kViewAxial, 0, 0, 1000, 800}}},
        {2, {{0, kViewAxial, 0, 0, 1000, 800}, {NSUI::kCmdTiles2x2, 0, 0, 0, 0, 0}}},
        // Four 498 x 398 quarters with a 4-point gap.
        {3,
         {{0, kViewAxial, 0, 402, 498, 398},
          {0, kViewCoronal, 502, 402, 498, 398},
          {0, kViewVolume, 502, 0, 498, 398},
          {0, kViewSagittal, 0, 0, 498, 398}}},
        {4, {{0, kViewAxial, 0, 402, 498, 398}, {0, kViewSagittal, 0, 0, 498, 398}, {0, kViewCoronal, 502, 0, 498, 800}}},
        // Columns at 0, 332.67 and 669.33: 2 points after the first, 6 after the second.
        {5,
         {{0, kViewAxial, 0, 0, c, 800},
          {NSUI::kCmdTiles2x1, 0, 0, 0, 0, 0},
          {0, kViewSagittal, 332.67f, 0, c, 800},
          {0, kViewCoronal, 669.33f, 0, c, 800}}},
        {6, {{0, kViewStored, 0, 0, 1000, 800}}},
        {0, {}},
        {7, {}},
        {-1, {}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.mode);
        expectSteps(layoutSteps(t.mode, 1000, 800, kViewAxial), t.steps);
    }
    EXPECT_STREQ(layoutModeName(3), "mpr3d");
    EXPECT_STREQ(layoutModeName(5), "mpr2");
    EXPECT_STREQ(layoutModeName(6), "");
}

TEST(isLayout, NewImagesGetOnePlainViewUnlessTheyAreRegularVolumes) {
    // A single image in the "mpr" mode: one view of the stored plane over the whole area.
    expectSteps(setupSteps(kLayoutMpr, 1000, 800, false, kViewAxial), {{0, kViewStored, 0, 0, 1000, 800}});
    // The favourite's single image, whatever the image.
    expectSteps(setupSteps(kLayoutSingleImage, 1000, 800, true, kViewCoronal), {{0, kViewStored, 0, 0, 1000, 800}});
    // Mode 1 shows the plane of the first slice; an oblique one is the stored plane.
    expectSteps(setupSteps(kLayoutCompare2D, 640, 480, true, kViewSagittal), {{0, kViewSagittal, 0, 0, 640, 480}});
    expectSteps(setupSteps(kLayoutCompare2D, 640, 480, true, kViewStored), {{0, kViewStored, 0, 0, 640, 480}});
    // Other modes of a regular volume: their layout.
    EXPECT_EQ(setupSteps(kLayoutMpr3D, 1000, 800, true, kViewAxial).size(), 4u);
    EXPECT_EQ(firstPlaneKind(nullptr), 0);
}

TEST(isLayout, BrowserTilesSlicesAndMovieSteps) {
    // A 2 x 2 grid on 500 x 300: 249 x 149 tiles, 2-point gaps, row 0 at the top.
    const std::vector<engine::Rect> grid = tileRects(2, 2, 500, 300);
    const float want[4][2] = {{0, 151}, {251, 151}, {0, 0}, {251, 0}};
    ASSERT_EQ(grid.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(grid[i].origin.x, want[i][0]);
        EXPECT_FLOAT_EQ(grid[i].origin.y, want[i][1]);
        EXPECT_FLOAT_EQ(grid[i].size.width, 249);
        EXPECT_FLOAT_EQ(grid[i].size.height, 149);
    }
    // One tile fills the area; a 1 x 3 row ends flush with the right edge; no area, no tiles.
    ASSERT_EQ(tileRects(0, 1, 500, 300).size(), 1u);
    EXPECT_FLOAT_EQ(tileRects(1, 1, 500, 300)[0].size.width, 500);
    const std::vector<engine::Rect> row = tileRects(1, 3, 500, 300);
    ASSERT_EQ(row.size(), 3u);
    EXPECT_FLOAT_EQ(row[2].getMaxX(), 500);
    EXPECT_FLOAT_EQ(row[1].origin.x, row[0].getMaxX() + 2);
    EXPECT_TRUE(tileRects(2, 2, 0.5f, 300).empty());

    EXPECT_EQ(centredFirstSlice(100, 4), 48);
    EXPECT_EQ(centredFirstSlice(6, 4), 0);
    EXPECT_EQ(centredFirstSlice(0, 4), 0);

    int period = 60;
    for (int want : {80, 100, 120, 120}) EXPECT_EQ(period = slowerMoviePeriod(period), want);
    EXPECT_EQ(slowerMoviePeriod(110), 120);
    period = 60;
    for (int want : {40, 20, 5, 5}) EXPECT_EQ(period = fasterMoviePeriod(period), want);
    EXPECT_EQ(fasterMoviePeriod(15), 5);
}
