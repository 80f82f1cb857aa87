/*
 * Checks isCamera's defaults, its screen/world conversions and its fitting helpers against numbers
 * worked out by hand. Each case calls init first, then sets the projection, the position and
 * lookAt, in that order, before asking the camera anything.
 */
#include "imaging/display/isCamera.h"

#include <gtest/gtest.h>

using namespace isImageSDK;
using engine::Vec3;

namespace {
void expectNear(Vec3 a, Vec3 b, float tol = 1e-3f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}
}  // namespace

TEST(isCamera, DefaultLooksAlongZWithRowsDown) {
    isCamera c;
    ASSERT_TRUE(c.init());
    expectNear(c.getDirectionOfProjection(), {0, 0, 1});
    expectNear(c.getRightAxis(), {1, 0, 0});
    expectNear(c.getUpAxis(), {0, -1, 0});
    EXPECT_FLOAT_EQ(c.getDistance(), 1.0f);
    EXPECT_FALSE(c.changed);
    // lookAt sets changed, which init leaves false.
    c.lookAt({0, 0, 5}, {0, -1, 0});
    EXPECT_TRUE(c.changed);
    EXPECT_FLOAT_EQ(c.getDistance(), 6.0f);
}

TEST(isCamera, ScreenAndWorldConvertBothWays) {
    for (bool perspective : {false, true}) {
        isCamera c;
        c.init();
        c.setPerspective(perspective);
        c.setZoom(0.5f);
        c.setProjection(40, 300, 200, 1, 500);
        c.position = Vec3(10, 20, 200);
        c.lookAt({10, 20, 0}, {0, 1, 0});
        // The focal point is the middle of the window.
        Vec3 s = c.worldToScreen({10, 20, 0});
        // A 300 by 200 window puts its middle at (150, 100), in both projections.
        EXPECT_NEAR(s.x, 150, 1e-2);
        EXPECT_NEAR(s.y, 100, 1e-2);
        for (Vec3 p : {Vec3(0, 0, 0), Vec3(-30, 40, 50), Vec3(25, -5, -100)}) {
            Vec3 back = c.screenToWorld(c.worldToScreen(p));
            // Round trips must land within 0.5 world units, including points off the focal plane
            // at z 50 and -100.
            expectNear(back, p, 0.5f);
        }
        Vec3 o, d;
        c.pickRay({150, 100}, o, d);
        // A pick ray through the window middle runs along the direction of projection in both
        // modes.
        expectNear(d, c.getDirectionOfProjection());
    }
    // Orthographic: zoom is world units per window pixel, +x of the screen is the right axis.
    isCamera c;
    c.init();
    c.setZoom(2.0f);
    c.setProjection(30, 100, 100, 1, 1000);
    c.position = Vec3(0, 0, 50);
    c.lookAt({0, 0, 0}, {0, 1, 0});
    // With the window middle at (50, 50) and 2 units a pixel, (20, 10) maps to 50 + 20/2 = 60 and
    // 50 + 10/2 = 55, so screen y grows with the view-up axis here.
    Vec3 s = c.worldToScreen({20, 10, 0});
    EXPECT_NEAR(s.x, 60, 1e-3);
    EXPECT_NEAR(s.y, 55, 1e-3);
    // Screen (0, 100) is 50 pixels left of and above the middle, so -100 and 100 in world units;
    // screen depth 0 gives z 49, the camera's 50 less the near distance 1.
    expectNear(c.screenToWorld({0, 100, 0}), {-100, 100, 49});
}

TEST(isCamera, FitsAQuadAndProjectsOnTheFocalPlane) {
    isCamera c;
    c.init();
    c.setProjection(30, 200, 100, 1, 1000);
    c.position = Vec3(0, 0, 100);
    c.lookAt({0, 0, 0}, {0, 1, 0});
    const Vec3 wide[4] = {{-200, -50, 0}, {200, -50, 0}, {200, 50, 0}, {-200, 50, 0}};
    EXPECT_FLOAT_EQ(c.zoomToFit(wide), 2.0f);  // 400 mm over 200 pixels
    const Vec3 tall[4] = {{-10, -150, 0}, {10, -150, 0}, {10, 150, 0}, {-10, 150, 0}};
    EXPECT_FLOAT_EQ(c.zoomToFit(tall), 3.0f);  // 300 mm over 100 pixels
    const Vec3 flat[4] = {{0, 0, 0}, {0.1f, 0, 0}, {0.1f, 0.1f, 0}, {0, 0.1f, 0}};
    // A quad 0.1 units across gives 1, not its 0.0005 units per pixel.
    EXPECT_FLOAT_EQ(c.zoomToFit(flat), 1.0f);
    // The fitting distance is the middle of the near to far range: (1000 - 1)/2 + 1 = 500.5.
    EXPECT_FLOAT_EQ(c.distanceToFit(wide), (1000.0f - 1.0f) / 2.0f + 1.0f);
    // Looking down -z at the origin, the point keeps its x and y and takes the focal plane's z of
    // 0.
    expectNear(c.projectOnFocalPlane({3, 4, 77}), {3, 4, 0});
}
