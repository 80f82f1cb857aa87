// Shaded rendering: lighting from central-difference gradients and one head light, and
// opacity modulation by gradient magnitude. Pictures are checked against values worked out
// independently of the caster (the composite of a ray through a uniform ball, the lighting
// of a known surface normal), and the unshaded picture against its recorded checksums.
#include "imaging/data/isGeometry.h"
#include "imaging/vr/vrRayCaster.h"
#include "imaging/vr/vrRenderView.h"
#include "imaging/vr/vrRenderer.h"
#include "vrPhantom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace isImageSDK;
using engine::Vec3;

namespace {

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// A lumpy phantom: two balls of different density, a bright rod and soft noise.
double lumpy(int x, int y, int z) {
    const auto in = [&](float cx, float cy, float cz, float r) {
        const float dx = x - cx, dy = y - cy, dz = z - cz;
        return dx * dx + dy * dy + dz * dz <= r * r;
    };
    double v = -1000;
    if (in(24, 30, 20, 15)) v = 300;
    if (in(40, 24, 30, 9)) v = 900;
    if (x > 10 && x < 14 && z > 8 && z < 40) v = 1500;
    return v + ((x * 7 + y * 13 + z * 29) % 17) - 8;
}

}  // namespace

TEST(vrShading, UnshadedPicturesKeepTheirRecordedChecksums) {
    auto volume = vrtest::makeVolume(52, 48, 44, {0.8f, 0.8f, 1.1f}, kPixelS16, lumpy);
    ASSERT_TRUE(volume);
    struct Case {
        bool best, wide, mip;
        uint64_t checksum;
    } cases[] = {{true, true, false, 0x3158d03a0064d811ull},  {true, false, false, 0x3158d03a0064d811ull},
                 {false, true, false, 0x4ee4ee4789fa0707ull}, {false, false, false, 0x4ee4ee4789fa0707ull},
                 {true, true, true, 0xfacd1cf81e1b50a9ull}};
    for (const auto& c : cases) {
        vrAllowWideCasting(c.wide);
        vrViewOptions o;
        o.width = 120;
        o.height = 100;
        o.rotate[0] = 20;
        o.rotate[1] = -35;
        o.hasWindow = true;
        o.windowWidth = 900;
        o.windowLevel = 500;
        o.bestQuality = c.best;
        o.maximumIntensity = c.mip;
        o.warmUpPasses = 0;
        vrViewResult res;
        std::string error;
        ASSERT_TRUE(vrRenderView(volume.get(), o, res, error)) << error;
        EXPECT_EQ(fnv1a(res.rgb), c.checksum) << "best " << c.best << " wide " << c.wide << " mip " << c.mip;
    }
    vrAllowWideCasting(true);
}

namespace {

constexpr float kBallRadius = 22.0f;
const Vec3 kBallCentre(32, 32, 32);

// A ball of 1000 in 0 whose surface voxels hold the share of the voxel inside it (as a
// scanner's partial volume does), so that its surface is smooth rather than terraced.
engine::RefPtr<isImageData> uniformBall() {
    return vrtest::makeVolume(65, 65, 65, {1, 1, 1}, kPixelS16, [](int x, int y, int z) {
        const float d = (Vec3(float(x), float(y), float(z)) - kBallCentre).length();
        return std::round(1000.0 * std::clamp(kBallRadius - d + 0.5f, 0.0f, 1.0f));
    });
}

vrViewOptions ballView(float windowWidth, uint8_t grey) {
    vrViewOptions o;
    o.width = o.height = 128;
    o.zoom = 2.0f;
    o.hasWindow = true;
    o.windowWidth = windowWidth;
    o.windowLevel = windowWidth / 2;  // lower bound 0: the outside is transparent
    o.hasPalette = true;
    std::memset(o.palette, grey, sizeof o.palette);
    return o;
}

vrViewResult renderBall(isImageData* volume, const vrViewOptions& o) {
    vrViewResult res;
    std::string error;
    EXPECT_TRUE(vrRenderView(volume, o, res, error)) << error;
    return res;
}

// Visits the pixels of the ball's disc with their distance from its centre over its radius.
template <class F>
void forDisc(isImageData* volume, const vrViewOptions& o, const vrViewResult& res, float upTo, F f) {
    const vrtest::Disc d = vrtest::expectedDisc(volume, o, kBallCentre, kBallRadius);
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x) {
            const float rho = std::hypot(float(x) - d.cx, float(y) - d.cy) / d.radius;
            if (rho <= upTo) f(rho, int(res.rgb[(size_t(y) * o.width + x) * 3]), x, y);
        }
}

}  // namespace

TEST(vrShading, TranslucentBallComposesAsComputedAlongEachChord) {
    // Inside the ball the grey index is 8: opacity 8/255 per 1 mm sample, white. A ray at
    // distance d from the centre crosses 2 sqrt(r^2 - d^2) samples, so its pixel is
    // 255 (1 - (1 - a)^n); the ball's voxel surface is true to about a sample.
    auto volume = uniformBall();
    ASSERT_TRUE(volume);
    const float a = 8.0f / 255.0f;
    for (bool wide : {true, false}) {
        vrAllowWideCasting(wide);
        const vrViewOptions o = ballView(1000.0f * 255.0f / 8.0f, 255);
        const vrViewResult res = renderBall(volume.get(), o);
        int checked = 0, wrong = 0;
        forDisc(volume.get(), o, res, 0.85f, [&](float rho, int grey, int x, int y) {
            const double n = 2.0 * kBallRadius * std::sqrt(1.0 - rho * rho);
            const double expected = 255.0 * (1.0 - std::pow(1.0 - a, n));
            const double perSample = 255.0 * a * std::pow(1.0 - a, n - 1.5);
            ++checked;
            if (std::fabs(grey - expected) > 1.5 * perSample + 1.0 && wrong++ < 3)
                ADD_FAILURE() << "pixel " << x << "," << y << " rho " << rho << " grey " << grey << " expected "
                              << expected << " wide " << wide;
        });
        EXPECT_GT(checked, 5000);
        EXPECT_EQ(wrong, 0);
    }
    vrAllowWideCasting(true);
}

TEST(vrShading, LitBallFollowsTheHeadLightAndUnlitBallIsFlat) {
    // An opaque ball of grey 100. Lit by the head light, a point whose normal makes the angle
    // t with the view gives 100 (0.2 + 0.7 cos t) + 0.3 * 255 cos^16 t; at a distance rho
    // (in radii) from the disc centre cos t = sqrt(1 - rho^2). Samples meet the surface at
    // varying depths (rings, steepest in the highlight), so single pixels get a wide
    // tolerance and rings of pixels a narrower one.
    auto volume = uniformBall();
    ASSERT_TRUE(volume);
    for (bool wide : {true, false}) {
        vrAllowWideCasting(wide);
        vrViewOptions o = ballView(1000.0f, 100);
        const vrViewResult flat = renderBall(volume.get(), o);
        forDisc(volume.get(), o, flat, 0.9f, [&](float, int grey, int x, int y) {
            EXPECT_NEAR(grey, 100, 1) << x << "," << y;
        });
        o.shade = true;
        const vrViewResult lit = renderBall(volume.get(), o);
        const auto expectedAt = [](double rho) {
            const double c = std::sqrt(std::max(0.0, 1.0 - rho * rho));
            return 100.0 * (0.2 + 0.7 * c) + 0.3 * 255.0 * std::pow(c, 16);
        };
        int wrong = 0;
        double centre = 0, rim = 0, centreCount = 0, rimCount = 0;
        double ringSum[10] = {}, ringExpected[10] = {}, ringCount[10] = {};
        forDisc(volume.get(), o, lit, 0.97f, [&](float rho, int grey, int x, int y) {
            const double expected = expectedAt(rho);
            if (rho <= 0.9f) {
                if (std::fabs(grey - expected) > 0.15 * expected + 8 && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " rho " << rho << " grey " << grey << " expected "
                                  << expected;
                const int ring = std::min(9, int(rho * 10));
                ringSum[ring] += grey;
                ringExpected[ring] += expected;
                ringCount[ring] += 1;
            }
            if (rho < 0.1f) centre += grey, ++centreCount;
            if (rho > 0.9f) rim += grey, ++rimCount;
        });
        EXPECT_EQ(wrong, 0) << "wide " << wide;
        for (int ring = 0; ring < 9; ++ring) {
            ASSERT_GT(ringCount[ring], 0);
            const double mean = ringSum[ring] / ringCount[ring], expected = ringExpected[ring] / ringCount[ring];
            EXPECT_NEAR(mean, expected, 0.1 * expected + 2) << "ring " << ring << " wide " << wide;
        }
        ASSERT_GT(centreCount, 0);
        ASSERT_GT(rimCount, 0);
        EXPECT_GT(centre / centreCount, 150.0);       // facing the light, with the highlight
        EXPECT_LT(rim / rimCount, 0.5 * centre / centreCount);
        // The interactive renderer lights its samples too.
        o.bestQuality = false;
        const vrViewResult quick = renderBall(volume.get(), o);
        double quickCentre = 0, quickCount = 0;
        forDisc(volume.get(), o, quick, 0.1f, [&](float, int grey, int, int) { quickCentre += grey, ++quickCount; });
        ASSERT_GT(quickCount, 0);
        EXPECT_NEAR(quickCentre / quickCount, centre / centreCount, 20.0);
    }
    vrAllowWideCasting(true);
}

TEST(vrShading, GradientOpacityKeepsTheShellAndMaximumIntensityIgnoresLighting) {
    auto volume = uniformBall();
    ASSERT_TRUE(volume);
    vrViewOptions o = ballView(1000.0f * 255.0f / 8.0f, 255);
    const vrViewResult plain = renderBall(volume.get(), o);
    o.gradientOpacity = true;
    const vrViewResult shell = renderBall(volume.get(), o);
    double plainCentre = 0, shellCentre = 0, shellRing = 0, n = 0, m = 0;
    forDisc(volume.get(), o, plain, 0.05f, [&](float, int grey, int, int) { plainCentre += grey, ++n; });
    forDisc(volume.get(), o, shell, 0.05f, [&](float, int grey, int, int) { shellCentre += grey; });
    forDisc(volume.get(), o, shell, 0.99f, [&](float rho, int grey, int, int) {
        if (rho > 0.9f) shellRing += grey, ++m;
    });
    ASSERT_GT(n, 0);
    ASSERT_GT(m, 0);
    // The uniform inside no longer adds: the centre ray keeps only its two shell crossings,
    // and grazing rays, which run along the shell, outshine it.
    EXPECT_LT(shellCentre / n, 0.3 * plainCentre / n);
    EXPECT_GT(shellRing / m, shellCentre / n);

    o.gradientOpacity = false;
    o.maximumIntensity = true;
    const vrViewResult mip = renderBall(volume.get(), o);
    o.shade = true;
    o.gradientOpacity = true;
    EXPECT_EQ(renderBall(volume.get(), o).rgb, mip.rgb);
}

TEST(vrShading, DoubleStepHalvesTheSamplesAndKeepsTheBrightness) {
    // The translucent ball at the base step and at twice the step, nearest and trilinear,
    // lit and not: the corrected opacity gathers along each chord what the base step does.
    auto volume = uniformBall();
    ASSERT_TRUE(volume);
    vrVolumeInfo info;
    ASSERT_TRUE(info.fromImageData(volume.get()));
    const vrViewOptions o = ballView(1000.0f * 255.0f / 8.0f, 255);
    isCamera cam;
    cam.init();
    vrSetUpViewCamera(info, o, cam);
    for (bool wide : {true, false})
        for (bool trilinear : {false, true})
            for (bool lit : {false, true}) {
                SCOPED_TRACE(testing::Message() << "wide " << wide << " trilinear " << trilinear << " lit " << lit);
                vrAllowWideCasting(wide);
                const auto pass = [&](float factor, int64_t& samples) {
                    vrRenderer r;
                    r.init();
                    EXPECT_TRUE(r.setVolume(info));
                    r.setInterpolate(trilinear);
                    r.setShading(lit);
                    r.setPalette(o.palette);
                    r.setWindow(o.windowWidth, o.windowLevel);
                    r.setSampleStepFactor(factor);
                    r.syncCamera(cam, true);
                    r.targetMs = 1e9f;
                    r.resolutionScale = 1.0f;
                    EXPECT_TRUE(r.render());
                    samples = r.lastPass.samples;
                    return r.image;
                };
                int64_t baseSamples = 0, doubleSamples = 0;
                const std::vector<uint8_t> base = pass(1.0f, baseSamples), twice = pass(2.0f, doubleSamples);
                ASSERT_EQ(base.size(), twice.size());
                EXPECT_NEAR(double(doubleSamples) / double(baseSamples), 0.5, 0.05);
                double diff = 0, sum = 0;
                int shown = 0;
                for (size_t i = 0; i < base.size(); ++i) {
                    diff += std::abs(int(base[i]) - int(twice[i]));
                    sum += base[i];
                    shown += base[i] > 0;
                }
                ASSERT_GT(shown, 1000);
                // Within a few grey levels on average of pixels around 100 to 200.
                EXPECT_LT(diff / shown, 4.0) << "mean " << sum / shown;
            }
    vrAllowWideCasting(true);
}
