/*
 * Renders phantom volumes through vrRenderView and checks the pictures against geometry worked out
 * apart from the renderer. A ball must become a disc of the size and place expectedDisc predicts
 * from every angle at both qualities. The same ramp stored as different pixel types, with the
 * window shifted by any offset, must give one picture. Volumes or options it cannot render must be
 * refused, with an error string.
 */
#include "imaging/vr/vrRenderView.h"
#include "imaging/data/isGeometry.h"
#include "vrPhantom.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace isImageSDK;
using engine::Vec3;

using vrtest::Disc;
using vrtest::expectedDisc;

TEST(vrRenderView, BallIsADiscOfTheRightSizeAndPlaceFromEveryAngle) {
    // Anisotropic voxels and a volume tilted in the world: only mm count.
    const Vec3 spacing(0.6f, 0.6f, 0.9f);
    // Centre and radius are index-frame mm, so the ball covers fewer voxels along z (0.9 mm) than
    // along x and y (0.6 mm).
    const Vec3 centre(30, 22, 26);
    const float radius = 12.0f;
    engine::Mat4 tilt = matrixFromEuler(Vec3(-40, 15, 100), 20, -10, 35);
    // Voxels hold 1000 inside the ball and -1000 outside, far beyond either edge of the two-unit
    // window at level 0.
    auto volume = vrtest::makeVolume(80, 70, 48, spacing, kPixelS16, vrtest::ball(spacing, centre, radius, 1000, -1000),
                                     kModalityCT, tilt);
    ASSERT_TRUE(volume);
    // No turn, quarter turns about each axis, two mixed turns and a half turn, each rendered at
    // best and at interactive quality.
    const float angles[][3] = {{0, 0, 0}, {90, 0, 0}, {0, 90, 0}, {0, 0, 90}, {30, 45, 60}, {-70, 20, 10}, {180, 0, 0}};
    for (bool best : {true, false}) {
        for (const auto& a : angles) {
            vrViewOptions o;
            o.width = 160;
            o.height = 120;
            o.zoom = 1.5f;
            o.rotate[0] = a[0];
            o.rotate[1] = a[1];
            o.rotate[2] = a[2];
            o.hasWindow = true;
            o.windowWidth = 2;
            o.windowLevel = 0;  // opaque from half-way between ball and background
            o.bestQuality = best;
            o.warmUpPasses = 6;
            vrViewResult res;
            std::string error;
            ASSERT_TRUE(vrRenderView(volume.get(), o, res, error)) << error;
            ASSERT_EQ(res.width, 160);
            ASSERT_EQ(res.height, 120);
            // expectedDisc works the disc out from the camera set-up and the volume matrix alone,
            // without the rendered pixels.
            const Disc d = expectedDisc(volume.get(), o, centre, radius);
            // The ball is made of voxels: its surface is true to half a voxel. Nearest
            // sampling adds half a voxel, a reduced interactive scale the enlargement.
            const float pixel = d.radius > 0 ? radius / d.radius : 1.0f;
            // Allowed error in pixels from the voxels: half the largest 0.9 mm spacing at best
            // quality, a whole one otherwise; at 0.3 mm a pixel that is 1.5 or 3 pixels.
            const float voxelSlack = (best ? 0.5f : 1.0f) * 0.9f / pixel;
            // One pixel more, then enlarged by the reduced scale: at resolutionScale 0.5 a slack
            // of 2.5 becomes 5.
            const float slack = (1.0f + voxelSlack) / res.resolutionScale;
            int wrong = 0;
            for (int y = 0; y < o.height; ++y)
                for (int x = 0; x < o.width; ++x) {
                    const float dist = std::hypot(float(x) - d.cx, float(y) - d.cy);
                    const int grey = res.rgb[(size_t(y) * o.width + x) * 3];
                    // Pixels well inside must be bright (128 or more) and pixels well outside dark
                    // (50 or less); the ring of width 2 slack around the edge is not judged.
                    if ((dist < d.radius - slack && grey < 128) || (dist > d.radius + slack && grey > 50)) {
                        // Only the first wrong pixel is reported with its place, distance and
                        // grey; the total goes into the expectation below.
                        if (wrong++ == 0) ADD_FAILURE() << "pixel " << x << "," << y << " at " << dist << " grey " << grey << " slack " << slack;
                    }
                }
            // The centroid and the equal-area radius of the lit pixels are only used in the
            // failure message.
            double sx = 0, sy = 0, count = 0;
            for (int y = 0; y < o.height; ++y)
                for (int x = 0; x < o.width; ++x)
                    if (res.rgb[(size_t(y) * o.width + x) * 3] > 127) {
                        sx += x;
                        sy += y;
                        ++count;
                    }
            EXPECT_EQ(wrong, 0) << "lit centre " << sx / count << "," << sy / count << " r " << std::sqrt(count / M_PI) << " rotate " << a[0] << "," << a[1] << "," << a[2] << " best " << best
                                << " disc " << d.cx << "," << d.cy << " r " << d.radius;
        }
    }
}

TEST(vrRenderView, StoredTypesConvertWithoutChangingWhatTheWindowMeans) {
    const Vec3 spacing(1, 1, 1);
    // Values 0..200 as a smooth ramp around a ball: every conversion must give one picture.
    auto value = [](int x, int y, int z) {
        // Distance from voxel (20, 20, 20); inside 15 the value falls from 200 at the centre to 50
        // at the rim, and outside it is 0.
        const double d = std::sqrt(double((x - 20) * (x - 20) + (y - 20) * (y - 20) + (z - 20) * (z - 20)));
        return d < 15 ? 200 - d * 10 : 0.0;
    };
    struct Case {
        int32_t type;
        int32_t modality;
        double offset;  // added to every stored value (and to the window level)
    } cases[] = {{kPixelS16, kModalityCT, 0},     {kPixelU8, kModalityCT, 0},  {kPixelU16, kModalityMR, 0},
                 {kPixelU16, kModalityMR, 40000}, {kPixelF32, kModalityMR, 0}, {kPixelF32, kModalityPT, 0.25}};
    std::vector<uint8_t> reference;
    for (const auto& c : cases) {
        const double off = c.offset;
        auto volume = vrtest::makeVolume(41, 41, 41, spacing, c.type,
                                         [&](int x, int y, int z) { return value(x, y, z) + off; }, c.modality);
        ASSERT_TRUE(volume);
        vrViewOptions o;
        o.width = o.height = 64;
        o.hasWindow = true;
        o.windowWidth = 160;
        // The window spans 30..190 around level 110, moved with the offset, so every case should
        // map the same values to the same greys.
        o.windowLevel = 110 + float(off);
        vrViewResult res;
        std::string error;
        ASSERT_TRUE(vrRenderView(volume.get(), o, res, error)) << error;
        // The first case, signed 16-bit CT with no offset, gives the reference picture the others
        // are compared with.
        if (reference.empty()) {
            reference = res.rgb;
            continue;
        }
        int worst = 0;
        // Largest difference of any byte against the reference; up to 6 grey levels are allowed
        // between types.
        for (size_t i = 0; i < res.rgb.size(); ++i) worst = std::max(worst, std::abs(int(res.rgb[i]) - int(reference[i])));
        EXPECT_LE(worst, 6) << "pixel type " << c.type << " offset " << off;
    }
}

TEST(vrRenderView, RefusesWhatItCannotRenderWithAReason) {
    auto rgb = vrtest::makeVolume(8, 8, 8, {1, 1, 1}, kPixelRGB, [](int, int, int) { return 0; });
    auto flat = vrtest::makeVolume(8, 8, 8, {1, 1, 1}, kPixelS16, [](int, int, int) { return 0; });
    // A zero z spacing must be refused with a message naming spacing.
    flat->spacing[2] = 0;
    auto good = vrtest::makeVolume(8, 8, 8, {1, 1, 1}, kPixelS16, [](int, int, int) { return 0; });
    vrViewOptions o;
    vrViewResult res;
    std::string error;
    EXPECT_FALSE(vrRenderView(rgb.get(), o, res, error));
    EXPECT_FALSE(error.empty());
    // Cleared so that the spacing check reads only the second call's message.
    error.clear();
    EXPECT_FALSE(vrRenderView(flat.get(), o, res, error));
    EXPECT_NE(error.find("spacing"), std::string::npos) << error;
    vrViewOptions bad = o;
    // A clut given as a relative path climbing to parent directories is refused.
    bad.clut = "../../etc/passwd";
    EXPECT_FALSE(vrRenderView(good.get(), bad, res, error));
    bad = o;
    // A zoom of 0 is refused.
    bad.zoom = 0;
    EXPECT_FALSE(vrRenderView(good.get(), bad, res, error));
    // The same default options succeed on a valid volume, and the stats JSON carries a
    // resolutionScale key.
    EXPECT_TRUE(vrRenderView(good.get(), o, res, error)) << error;
    EXPECT_NE(res.statsJson().find("\"resolutionScale\":"), std::string::npos);
}
