/*
 * Tests for the volume renderer. Each test builds a synthetic volume with vrtest::makeVolume and
 * hands it to a vrRenderer through setVolume. It then points a camera at it, sets palette, window,
 * mode and interpolation, and calls render. Results are checked against values worked out by hand:
 * the image, the transfer or weight table, or the lastPass statistics. Several tests place the
 * camera so output pixels land on voxel centres, which lets a pixel be compared with the voxels of
 * its column. Others run render on a second thread to check cancellation, and that window changes
 * made during a pass never mix within one picture.
 */
#include "imaging/vr/vrRayCaster.h"
#include "imaging/vr/vrRenderView.h"
#include "imaging/vr/vrRenderer.h"
#include "vrPhantom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

using namespace isImageSDK;
using engine::Vec3;

namespace {

// A camera in the volume's index frame whose output pixel centres fall on voxel centres:
// column c sees x = c, row r sees y = ny - 1 - r, rays run along -z.
void alignCamera(vrRenderer& r, int nx, int ny, int nz, float s, float sz) {
    isCamera cam;
    cam.init();
    // For nx = 8 and s = 1 the zoom factor is 1 * 7 / 8 = 0.875, and the projection is nx pixels
    // wide.
    cam.zoomFactor = s * float(nx - 1) / float(nx);
    cam.setProjection(30, float(nx), float(ny), 1, 10000);
    // The target is the middle of the voxel-centre extent: for 8 voxels of spacing 1 that is (3.5,
    // 3.5, 3.5).
    const Vec3 c((nx - 1) * s * 0.5f, (ny - 1) * s * 0.5f, (nz - 1) * sz * 0.5f);
    // Placed 1000 units along +z from the centre; with up as +y the rays run along -z and output
    // rows count down in y.
    cam.position = c + Vec3(0, 0, 1000);
    cam.lookAt(c, Vec3(0, 1, 0));
    r.syncCamera(cam, false);
}

// Entry i is (i, i, i) over 256 RGB triples, so a pixel's red byte equals its grey index.
void greyPalette(uint8_t p[768]) {
    for (int i = 0; i < 256; ++i) p[i * 3] = p[i * 3 + 1] = p[i * 3 + 2] = static_cast<uint8_t>(i);
}

// Bundles a renderer, initialised on construction, with the volume it renders; the RefPtr keeps
// the volume referenced for the fixture's lifetime.
struct Rendered {
    vrRenderer r;
    engine::RefPtr<isImageData> volume;
    Rendered() { r.init(); }
    // Pixels are stored row by row, outWidth to a row, three bytes each: pixel (2, 1) of an 8-wide
    // image starts at byte (1 * 8 + 2) * 3 = 30.
    const uint8_t* pixel(int col, int row) const { return r.image.data() + (size_t(row) * r.outWidth + col) * 3; }
};

}  // namespace

// Below 100 rays the work stays in one range. From 100 on it splits into four ranges of rays / 4
// each, and the last takes the remainder: 103 gives 25, 25, 25 and 25 + 3 = 28. Zero rays give no
// range at all.
TEST(vrRenderer, RaySplitGivesFourRangesFromOneHundredRays) {
    struct Case {
        int64_t rays;
        int ranges;
        int64_t counts[4];
    } cases[] = {{0, 0, {0, 0, 0, 0}},
                 {1, 1, {1, 0, 0, 0}},
                 {99, 1, {99, 0, 0, 0}},
                 {100, 4, {25, 25, 25, 25}},
                 {103, 4, {25, 25, 25, 28}}};
    for (const auto& c : cases) {
        int64_t counts[4];
        EXPECT_EQ(vrRenderer::splitRays(c.rays, counts), c.ranges) << c.rays;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(counts[i], c.counts[i]) << c.rays << " range " << i;
    }
}

// The table is indexed by three quantised fractions and a corner number; the eight corner weights
// of any entry must sum to one.
TEST(vrRenderer, WeightsTableHoldsQuantisedTrilinearWeights) {
    vrRenderer r;
    r.init();
    float sum = 0;
    for (int w = 0; w < 8; ++w) sum += r.weightAt(7, 20, 49, w);
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
    // Index 0 on every axis gives corner 0 a weight of 0.99 per axis rather than 1, and index 49
    // does the same for corner 7, so neither end of the quantisation reaches a full weight.
    EXPECT_FLOAT_EQ(r.weightAt(0, 0, 0, 0), 0.99f * 0.99f * 0.99f);
    EXPECT_FLOAT_EQ(r.weightAt(49, 49, 49, 7), 0.99f * 0.99f * 0.99f);
    EXPECT_FLOAT_EQ(r.weightAt(49, 0, 0, 1), 0.99f * 0.99f * 0.99f);  // corner (1,0,0) near fx = 1
}

// A transfer entry holds four floats: the opacity as grey / 255, then the palette's red, green and
// blue for that grey.
TEST(vrRenderer, TransferTableFollowsWindowAndPalette) {
    Rendered t;
    t.volume = vrtest::makeVolume(8, 8, 8, {1, 1, 1}, kPixelS16, [](int, int, int) { return 0; });
    ASSERT_TRUE(t.r.setVolume(t.volume.get()));
    alignCamera(t.r, 8, 8, 8, 1, 1);
    uint8_t pal[768];
    for (int i = 0; i < 256; ++i) {
        pal[i * 3] = static_cast<uint8_t>(i);
        pal[i * 3 + 1] = static_cast<uint8_t>(255 - i);
        pal[i * 3 + 2] = 7;
    }
    t.r.setPalette(pal);
    t.r.setWindow(2, 100);  // lower bound 99
    ASSERT_TRUE(t.r.render());
    struct Case {
        int value;
        int grey;
    } cases[] = {{-32768, 0}, {98, 0}, {99, 0}, {100, 128}, {101, 255}, {30000, 255}, {32767, 255}};
    for (const auto& c : cases) {
        const float* e = t.r.transferEntry(c.value);
        EXPECT_FLOAT_EQ(e[0], c.grey / 255.0f) << c.value;
        EXPECT_FLOAT_EQ(e[1], c.grey) << c.value;
        EXPECT_FLOAT_EQ(e[2], 255 - c.grey) << c.value;
        EXPECT_FLOAT_EQ(e[3], 7) << c.value;
    }

    // A width of 0 (an unclamped preset) is raised to the smallest width, never divided by.
    t.r.setWindow(0, 100);
    ASSERT_TRUE(t.r.render());
    // The width is raised to kMinWindowWidth and the derived scale stays finite, yet 99 still maps
    // to transparent and 101 to fully opaque.
    EXPECT_FLOAT_EQ(t.r.windowWidth, vrRenderer::kMinWindowWidth);
    EXPECT_TRUE(std::isfinite(t.r.windowScale));
    EXPECT_FLOAT_EQ(t.r.transferEntry(99)[0], 0.0f);
    EXPECT_FLOAT_EQ(t.r.transferEntry(101)[0], 1.0f);
    // Non-finite windows are ignored.
    t.r.setWindow(NAN, 5);
    ASSERT_TRUE(t.r.render());
    // The level of 100 from the previous call survives, so the whole call was dropped, not just
    // its width.
    EXPECT_FLOAT_EQ(t.r.windowLevel, 100.0f);
}

// A window 200 wide at level 400 spans 300 to 500. At 500 the first sample is opaque. At 300
// nothing is added and the pixel stays black. At 400 every sample is half opaque, so the composite
// converges on the colour of grey 128 within 2.
TEST(vrRenderer, UniformVolumeTakesThePaletteColourAtTheWindowBounds) {
    // value, window width, level -> expected pixel inside the volume (tolerance)
    struct Case {
        int value;
        float width, level;
        int grey;
        int tolerance;
    } cases[] = {{500, 200, 400, 255, 0},  // upper bound: opaque at the first sample
                 {300, 200, 400, 0, 0},    // lower bound: transparent all the way
                 {400, 200, 400, 128, 2}}; // middle: half opaque, converges on the colour
    for (const auto& c : cases) {
        Rendered t;
        const int v = c.value;
        t.volume = vrtest::makeVolume(24, 24, 24, {1, 1, 1}, kPixelS16, [v](int, int, int) { return v; });
        ASSERT_TRUE(t.r.setVolume(t.volume.get()));
        alignCamera(t.r, 24, 24, 24, 1, 1);
        uint8_t pal[768];
        for (int i = 0; i < 256; ++i) {
            pal[i * 3] = static_cast<uint8_t>(i);
            pal[i * 3 + 1] = static_cast<uint8_t>(i / 2);
            pal[i * 3 + 2] = static_cast<uint8_t>(255 - i);
        }
        t.r.setPalette(pal);
        t.r.setWindow(c.width, c.level);
        // Trilinear and nearest sampling must both reach the same expected colour at the centre
        // pixel.
        for (bool tri : {true, false}) {
            t.r.setInterpolate(tri);
            ASSERT_TRUE(t.r.render());
            const uint8_t* p = t.pixel(12, 12);
            // The palette maps grey g to (g, g / 2, 255 - g); a fully transparent ray adds no
            // colour, so blue is expected as 0 rather than 255 when the grey is 0.
            const int expected[3] = {c.grey, c.grey / 2, c.grey == 0 ? 0 : 255 - c.grey};
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(p[ch], expected[ch], c.tolerance) << "value " << v << " trilinear " << tri << " ch " << ch;
        }
    }
}

// The 20-voxel cube fills the middle 20 x 20 of a 40 x 40 view. The window 100 wide at 1000 starts
// at 950, far above the voxels' 100, so no sample is taken. The cube's pixels stay black and
// pixels beyond it show the blue background.
TEST(vrRenderer, BelowTheWindowTheVolumeBoxIsBlackAndTheRestBackground) {
    Rendered t;
    t.volume = vrtest::makeVolume(20, 20, 20, {1, 1, 1}, kPixelS16, [](int, int, int) { return 100; });
    ASSERT_TRUE(t.r.setVolume(t.volume.get()));
    // A view of 40 x 40 pixels whose middle 20 x 20 sees the volume.
    isCamera cam;
    cam.init();
    cam.zoomFactor = 1.0f;
    cam.setProjection(30, 40, 40, 1, 10000);
    cam.position = Vec3(9.5f, 9.5f, 1000);
    cam.lookAt(Vec3(9.5f, 9.5f, 9.5f), Vec3(0, 1, 0));
    t.r.syncCamera(cam, false);
    t.r.background[0] = 0;
    t.r.background[1] = 0;
    t.r.background[2] = 255;
    t.r.setWindow(100, 1000);
    for (bool tri : {true, false}) {
        t.r.setInterpolate(tri);
        ASSERT_TRUE(t.r.render());
        EXPECT_EQ(t.r.lastPass.samples, 0) << "every block lies below the window";
        const uint8_t* inside = t.pixel(20, 20);
        EXPECT_EQ(inside[0], 0);
        EXPECT_EQ(inside[2], 0);
        // Corners and points near the edges, each clear of the middle 20 x 20 that sees the
        // volume.
        for (auto [x, y] : {std::pair{0, 0}, {39, 39}, {5, 20}, {20, 35}}) {
            const uint8_t* outside = t.pixel(x, y);
            EXPECT_EQ(outside[2], 255) << x << "," << y;
        }
    }
}

// Maximum intensity with nearest sampling and a window that maps each value to its own grey index.
// Each interior pixel's red byte must equal the largest voxel in its column, for both a float PT
// and a signed 16-bit CT volume.
TEST(vrRenderer, MaximumIntensityEqualsTheMaximumAlongTheRay) {
    struct Case {
        int32_t type;
        int32_t modality;
    } cases[] = {{kPixelF32, kModalityPT}, {kPixelS16, kModalityCT}};
    const int nx = 21, ny = 21, nz = 17;
    auto value = [](int x, int y, int z) {
        // Values 0..250 with a different maximum depth in every column.
        return double((x * 37 + y * 91 + z * 53 + x * y * z) % 251);
    };
    for (const auto& c : cases) {
        Rendered t;
        t.volume = vrtest::makeVolume(nx, ny, nz, {0.7f, 0.7f, 1.3f}, c.type, value, c.modality);
        ASSERT_TRUE(t.r.setVolume(t.volume.get()));
        t.r.setMode(vrRenderer::kMaximumIntensity);
        t.r.setInterpolate(false);
        uint8_t pal[768];
        greyPalette(pal);
        t.r.setPalette(pal);
        t.r.setWindow(255, 127.5f);  // grey index = value
        alignCamera(t.r, nx, ny, nz, 0.7f, 1.3f);
        ASSERT_TRUE(t.r.render());
        // A full-width image gives one pixel per voxel column, so pixel (col, row) pairs with
        // voxel x = col, y = ny - 1 - row.
        ASSERT_EQ(t.r.outWidth, nx);
        int mismatches = 0;
        // The one-pixel border is skipped; only interior pixels are compared.
        for (int row = 1; row < ny - 1; ++row)
            for (int col = 1; col < nx - 1; ++col) {
                double m = -1;
                // Example: col 1, row 1 in the 21-row grid reads the column x = 1, y = 19.
                for (int z = 0; z < nz; ++z) m = std::max(m, value(col, ny - 1 - row, z));
                if (t.pixel(col, row)[0] != static_cast<int>(m)) ++mismatches;
            }
        EXPECT_EQ(mismatches, 0) << "pixel type " << c.type;
    }
}

// Zero, NaN and infinite spacings are refused by setVolume, as are unsigned 8-bit and RGB voxels;
// a render after the refusal must return false.
TEST(vrRenderer, RefusesVolumesItCannotWalk) {
    struct Case {
        Vec3 spacing;
        int32_t type;
    } cases[] = {{{0, 1, 1}, kPixelS16}, {{1, 1, NAN}, kPixelS16}, {{1, INFINITY, 1}, kPixelS16},
                 {{1, 1, 1}, kPixelU8}, {{1, 1, 1}, kPixelRGB}};
    for (const auto& c : cases) {
        vrRenderer r;
        r.init();
        auto v = vrtest::makeVolume(8, 8, 8, {1, 1, 1}, c.type, [](int, int, int) { return 1; });
        ASSERT_TRUE(v);
        // The spacing is overwritten after creation, so a volume with an invalid spacing still
        // exists to be offered.
        v->spacing[0] = c.spacing.x;
        v->spacing[1] = c.spacing.y;
        v->spacing[2] = c.spacing.z;
        EXPECT_FALSE(r.setVolume(v.get()));
        alignCamera(r, 8, 8, 8, 1, 1);
        EXPECT_FALSE(r.render());  // nothing to walk: returns at once, never hangs
    }
}

// A pass over a budget of 1e-6 ms lowers the scale, which stops at 0.05; a 30 ms budget then lets
// it rise, back to 1.0 within five passes.
TEST(vrRenderer, ResolutionScaleAdaptsWithinItsBounds) {
    Rendered t;
    t.volume = vrtest::makeVolume(16, 16, 16, {1, 1, 1}, kPixelS16, [](int, int, int) { return 1000; });
    ASSERT_TRUE(t.r.setVolume(t.volume.get()));
    alignCamera(t.r, 16, 16, 16, 1, 1);
    t.r.setWindow(100, 500);
    // A tiny budget drives the scale to its floor, never below.
    t.r.targetMs = 1e-6f;
    t.r.resolutionScale = 1.0f;
    ASSERT_TRUE(t.r.render());
    EXPECT_FLOAT_EQ(t.r.resolutionScale, 0.05f);
    // A pass far under its budget (under 1 ms included) climbs back to full resolution.
    t.r.targetMs = 30.0f;
    ASSERT_TRUE(t.r.render());
    EXPECT_GT(t.r.resolutionScale, 0.05f);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(t.r.render());
    EXPECT_FLOAT_EQ(t.r.resolutionScale, 1.0f);
}

// 32 x 32 output pixels give 1024 rays, enough for four ranges; the per-range counts must add up
// to the total, so the ranges together account for every ray.
TEST(vrRenderer, FourRangesCoverEveryRayOfTheRegion) {
    Rendered t;
    t.volume = vrtest::makeVolume(32, 32, 32, {1, 1, 1}, kPixelS16, [](int, int, int) { return 1000; });
    ASSERT_TRUE(t.r.setVolume(t.volume.get()));
    alignCamera(t.r, 32, 32, 32, 1, 1);
    // Every voxel, at 1000, lies above the window's upper bound of 550.
    t.r.setWindow(100, 500);
    t.r.setInterpolate(false);
    ASSERT_TRUE(t.r.render());
    EXPECT_EQ(t.r.lastPass.ranges, 4);
    int64_t sum = 0;
    for (int64_t c : t.r.lastPass.rangeRays) sum += c;
    EXPECT_EQ(sum, t.r.lastPass.rays);
    EXPECT_EQ(t.r.lastPass.rays, 32 * 32);
    // Every pixel, whichever worker cast it, is opaque white.
    for (int row = 1; row < 31; ++row)
        for (int col = 1; col < 31; ++col) ASSERT_EQ(t.pixel(col, row)[0], 255) << col << "," << row;
}

// A cancelled pass must return false and set lastPass.cancelled. It must also leave
// resolutionScale at 0.7, although its 0.001 ms budget would drive the scale down after a finished
// pass.
TEST(vrRenderer, CancelledPassKeepsTheResolutionScale) {
    Rendered t;
    t.volume = vrtest::makeVolume(96, 96, 96, {1, 1, 1}, kPixelS16,
                                  [](int x, int y, int z) { return (x + y + z) % 7 * 10; });
    ASSERT_TRUE(t.r.setVolume(t.volume.get()));
    isCamera cam;
    cam.init();
    // A 2000 x 2000 view over a 96-voxel cube keeps the pass running long enough to be cancelled.
    cam.zoomFactor = 0.05f;
    cam.setProjection(30, 2000, 2000, 1, 10000);
    cam.position = Vec3(48, 48, 1000);
    cam.lookAt(Vec3(48, 48, 48), Vec3(0, 1, 0));
    t.r.syncCamera(cam, false);
    t.r.setWindow(2000, 1000);  // nearly transparent: long rays
    t.r.targetMs = 0.001f;
    t.r.resolutionScale = 0.7f;
    std::atomic<bool> finished{false};
    bool ok = true;
    std::thread pass([&] {
        ok = t.r.render();
        finished = true;
    });
    // Cancels are requested over and over until the pass ends rather than once, so the request
    // does not hinge on when the thread starts.
    while (!finished) {
        t.r.requestCancel();
        std::this_thread::yield();
    }
    pass.join();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(t.r.lastPass.cancelled);
    EXPECT_FLOAT_EQ(t.r.resolutionScale, 0.7f);
}

// render runs on one thread while the main thread keeps switching between two windows. The
// finished picture must match one of the two reference pictures exactly, so a pass never mixes
// windows across its rays.
TEST(vrRenderer, ChangesDuringAPassApplyToTheNextPass) {
    Rendered t;
    const int n = 64;
    t.volume = vrtest::makeVolume(n, n, n, {1, 1, 1}, kPixelS16,
                                  vrtest::ball({1, 1, 1}, {31.5f, 31.5f, 31.5f}, 25, 800, 0));
    ASSERT_TRUE(t.r.setVolume(t.volume.get()));
    alignCamera(t.r, n, n, n, 1, 1);
    t.r.targetMs = 1e9f;  // keep the full resolution whatever the pass takes
    uint8_t grey[768];
    greyPalette(grey);
    t.r.setPalette(grey);
    // Reference pictures for the two windows the pass may start from.
    t.r.setWindow(400, 600);
    ASSERT_TRUE(t.r.render());
    const std::vector<uint8_t> refA = t.r.image;
    t.r.setWindow(1000, 300);
    ASSERT_TRUE(t.r.render());
    const std::vector<uint8_t> refB = t.r.image;
    // The references must differ, or the check below could not tell the windows apart.
    ASSERT_NE(refA, refB);

    // Each round ends by restoring window A, so every pass starts from a known window.
    for (int round = 0; round < 6; ++round) {
        std::atomic<bool> finished{false};
        std::thread pass([&] {
            t.r.render();
            finished = true;
        });
        int flips = 0;
        while (!finished) {
            // Even flips set window A (400, 600) and odd flips window B (1000, 300).
            const bool a = (flips++ % 2) == 0;
            t.r.setWindow(a ? 400.0f : 1000.0f, a ? 600.0f : 300.0f);
        }
        pass.join();
        EXPECT_TRUE(t.r.image == refA || t.r.image == refB) << "round " << round << " tore the picture";
        t.r.setWindow(400, 600);
    }
}

// The eight-ray caster and the one-ray caster render the same phantom from several angles and
// windows, with nearest and trilinear sampling. No byte may differ by more than one between the
// two pictures.
TEST(vrRenderer, EightRayAndOneRayCastersDrawTheSamePicture) {
    if (!vrWideCastingActive()) GTEST_SKIP() << "no AVX2: only the one-ray caster runs here";
    // A body of soft tissue with noise, an air hole, a contrast ball and a bone ball, in a
    // grid whose sizes are not multiples of the block or of the eight rays; composited as a
    // signed 16-bit CT, and as a float PT (values scaled by 20) through maximum intensity.
    const int nx = 61, ny = 53, nz = 47;
    const Vec3 sp(0.8f, 0.9f, 1.3f);
    // Positions are in millimetres from near the grid middle. Outside the ellipse px² / 400 + py²
    // / 300 ≤ 1 lies air at -1000. Inside lies tissue of 30 to 50, taken from a hash of the
    // indices. Then come an air hole at -800, contrast at 350 and bone at 1100, each later sphere
    // overriding the earlier ones.
    auto value = [&](int x, int y, int z) {
        const float px = x * sp.x - 24, py = y * sp.y - 23, pz = z * sp.z - 30;
        if (px * px / 400 + py * py / 300 > 1.0f) return -1000.0;
        const uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(z) * 83492791u;
        double v = 40 + double(h % 21) - 10;
        if ((px + 8) * (px + 8) + py * py + pz * pz < 60) v = -800;
        if ((px - 6) * (px - 6) + (py - 4) * (py - 4) + (pz - 5) * (pz - 5) < 40) v = 350;
        if (px * px + (py + 9) * (py + 9) + (pz + 8) * (pz + 8) < 20) v = 1100;
        return v;
    };
    engine::RefPtr<isImageData> ct = vrtest::makeVolume(nx, ny, nz, sp, kPixelS16, value);
    // The PT copy maps air at -1000 to 0.37, and tissue at 40 to 20 * 1040 + 0.37 = 20800.37.
    engine::RefPtr<isImageData> pt = vrtest::makeVolume(
        nx, ny, nz, sp, kPixelF32, [&](int x, int y, int z) { return 20.0 * (value(x, y, z) + 1000.0) + 0.37; },
        kModalityPT);
    ASSERT_TRUE(ct && pt);
    vrVolumeInfo infos[2];
    // The volume descriptions are made once and shared by every renderer in the loops.
    ASSERT_TRUE(infos[0].fromImageData(ct.get()) && infos[1].fromImageData(pt.get()));
    uint8_t pal[768];
    for (int i = 0; i < 256; ++i) {
        pal[i * 3] = static_cast<uint8_t>(i);
        pal[i * 3 + 1] = static_cast<uint8_t>(i * i / 255);
        pal[i * 3 + 2] = static_cast<uint8_t>(255 - i / 2);
    }
    struct Case {
        int volume;  // 0 CT composited, 1 PT maximum intensity
        float rotate[3];
        float width, level;
    } cases[] = {{0, {0, 0, 0}, 600, 300},       {0, {30, 45, 0}, 600, 300},  {0, {90, 0, 0}, 300, 200},
                 {0, {-60, 10, 130}, 1500, 400}, {0, {0, 90, 20}, 100, 60},   {1, {0, 0, 0}, 30000, 20000},
                 {1, {30, 45, 0}, 8000, 25000},  {1, {-60, 10, 130}, 42000, 21000}};
    for (const auto& c : cases)
        for (bool tri : {true, false}) {
            const vrVolumeInfo& info = infos[c.volume];
            std::vector<uint8_t> pictures[2];
            // A fresh renderer for each caster, so nothing of one pass carries into the other.
            for (int wide = 0; wide < 2; ++wide) {
                vrAllowWideCasting(wide == 1);
                vrRenderer r;
                r.init();
                ASSERT_TRUE(r.setVolume(info));
                if (c.volume == 1) r.setMode(vrRenderer::kMaximumIntensity);
                r.setInterpolate(tri);
                r.setPalette(pal);
                r.setWindow(c.width, c.level);
                r.background[2] = 90;
                vrViewOptions o;
                o.width = 97;  // rays of the region: not a multiple of eight
                o.height = 83;
                for (int a = 0; a < 3; ++a) o.rotate[a] = c.rotate[a];
                isCamera cam;
                cam.init();
                vrSetUpViewCamera(info, o, cam);
                r.syncCamera(cam, true);
                r.targetMs = 1e9f;
                ASSERT_TRUE(r.render());
                EXPECT_GT(r.lastPass.samples, 0);
                pictures[wide] = r.image;
            }
            // Wide casting is switched back on after each pair, so later tests start with it
            // allowed.
            vrAllowWideCasting(true);
            ASSERT_EQ(pictures[0].size(), pictures[1].size());
            int worst = 0, lit = 0;
            for (size_t i = 0; i < pictures[0].size(); ++i) {
                worst = std::max(worst, std::abs(int(pictures[0][i]) - int(pictures[1][i])));
                // Bytes above 8 count as lit, showing the view holds the body rather than two
                // matching empty pictures.
                lit += pictures[0][i] > 8 ? 1 : 0;
            }
            EXPECT_LE(worst, 1) << "volume " << c.volume << " rotate " << c.rotate[0] << "," << c.rotate[1] << "," << c.rotate[2] << " trilinear "
                                << tri;
            EXPECT_GT(lit, 500) << "the view shows the body";
        }
}
