#include "imaging/reslice/isInterpolator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace isImageSDK;

namespace {

template <class T>
struct Grid {
    int32_t dims[3];
    float spacing[3];
    std::vector<T> data;
    Grid(int nx, int ny, int nz, float sx = 1, float sy = 1, float sz = 1)
        : dims{nx, ny, nz}, spacing{sx, sy, sz}, data(static_cast<size_t>(nx) * ny * nz) {}
    T& at(int x, int y, int z) { return data[(static_cast<size_t>(z) * dims[1] + y) * dims[0] + x]; }
};

// A ramp along x: value 10 * x, the same on every row and slice.
template <class T>
Grid<T> rampX(int n, float sx) {
    Grid<T> g(n, 3, 3, sx, 0.5f, 2.0f);
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < n; ++x) g.at(x, y, z) = static_cast<T>(10 * x);
    return g;
}

}  // namespace

TEST(Interpolator, TrilinearEdgesAndBackground) {
    Grid<int16_t> g(4, 3, 2, 0.7f, 1.3f, 2.5f);
    for (size_t i = 0; i < g.data.size(); ++i) g.data[i] = static_cast<int16_t>(i * 7 - 50);
    CTriLinear<int16_t> s;
    s.setVolume(g.dims, g.spacing, g.data.data(), -1024);
    const float xm = 3 * 0.7f, ym = 2 * 1.3f, zm = 1 * 2.5f;
    // The last voxel centre of every axis returns that voxel.
    EXPECT_EQ(s.sample(xm, ym, zm), g.at(3, 2, 1));
    EXPECT_EQ(s.sample(0, 0, 0), g.at(0, 0, 0));
    // Beyond the last centre by any amount, or below 0, is background.
    struct { float x, y, z; } outside[] = {{xm + 1e-3f, 0, 0}, {0, ym + 1e-3f, 0}, {0, 0, zm + 1e-3f},
                                          {-1e-4f, 0, 0},     {0, -1e-4f, 0},     {0, 0, -1e-4f}};
    for (auto p : outside) EXPECT_EQ(s.sample(p.x, p.y, p.z), -1024) << p.x << "," << p.y << "," << p.z;
    // Halfway between two voxels along x: their mean, truncated toward zero.
    const int expected = static_cast<int>((g.at(1, 1, 0) + g.at(2, 1, 0)) / 2.0f);
    EXPECT_EQ(s.sample(1.5f * 0.7f, 1.3f, 0), expected);
}

TEST(Interpolator, TrilinearSingleSliceAcceptsOnlyZeroDepth) {
    Grid<float> g(3, 3, 1);
    g.at(1, 1, 0) = 4.5f;
    CTriLinear<float> s;
    s.setVolume(g.dims, g.spacing, g.data.data(), -7.0f);
    EXPECT_FLOAT_EQ(s.sample(1, 1, 0), 4.5f);
    EXPECT_FLOAT_EQ(s.sample(1, 1, 0.01f), -7.0f);
}

TEST(Interpolator, TrilinearRampIsExactForEveryType) {
    auto check = [](auto zero) {
        using T = decltype(zero);
        Grid<T> g = rampX<T>(6, 1.5f);
        CTriLinear<T> s;
        s.setVolume(g.dims, g.spacing, g.data.data(), 0);
        for (float x : {0.0f, 0.75f, 3.0f, 5.25f, 7.5f})
            EXPECT_NEAR(static_cast<double>(s.sample(x, 0.3f, 1.0f)), 10.0 * x / 1.5, 1.0) << x;
    };
    check(uint8_t{});
    check(int16_t{});
    check(uint16_t{});
    check(float{});
}

TEST(Interpolator, CatmullRomWeightsAndOvershootIsClamped) {
    // Values along x: a, b, c, d at columns 0..3, sampled halfway between columns 1 and 2.
    struct Case {
        float a, b, c, d, expected;
    } cases[] = {{0, 0, 100, 100, 50.0f}, {100, 0, 0, 0, -6.25f}};
    for (const Case& cs : cases) {
        Grid<float> g(4, 1, 1);
        g.at(0, 0, 0) = cs.a;
        g.at(1, 0, 0) = cs.b;
        g.at(2, 0, 0) = cs.c;
        g.at(3, 0, 0) = cs.d;
        CTriCubic<float> s;
        s.setVolume(g.dims, g.spacing, g.data.data(), 0);
        EXPECT_FLOAT_EQ(s.sample(0, 0, 1.5f, 1), cs.expected);
    }
    // Integer types truncate, and overshoot beyond the type's range is clamped, not wrapped.
    Grid<uint8_t> u(4, 1, 1);
    u.at(0, 0, 0) = 100;
    CTriCubic<uint8_t> su;
    su.setVolume(u.dims, u.spacing, u.data.data(), 0);
    EXPECT_EQ(su.sample(0, 0, 1.5f, 1), 0);  // -6.25 would wrap to 250
    Grid<int16_t> w(4, 1, 1);
    w.at(0, 0, 0) = 100;
    CTriCubic<int16_t> sw;
    sw.setVolume(w.dims, w.spacing, w.data.data(), 0);
    EXPECT_EQ(sw.sample(0, 0, 1.5f, 1), -6);
    Grid<uint16_t> h(4, 1, 1);
    h.at(1, 0, 0) = 65535;
    h.at(2, 0, 0) = 65535;
    CTriCubic<uint16_t> sh;
    sh.setVolume(h.dims, h.spacing, h.data.data(), 0);
    EXPECT_EQ(sh.sample(0, 0, 1.5f, 1), 65535);  // overshoot above 65535 stays at the top
}

TEST(Interpolator, TricubicBoundsTruncateTowardZero) {
    Grid<int16_t> g(4, 4, 4);
    for (auto& v : g.data) v = 300;
    CTriCubic<int16_t> s;
    s.setVolume(g.dims, g.spacing, g.data.data(), -1024);
    EXPECT_EQ(s.sampleIndex(1.5f, 1.5f, 1.5f), 300);
    EXPECT_EQ(s.sampleIndex(3.0f, 3.0f, 3.0f), 300);
    // Less than one voxel below 0 truncates to index 0: inside.
    EXPECT_EQ(s.sampleIndex(1.0f, -0.5f, 1.0f), 300);
    EXPECT_EQ(s.sampleIndex(1.0f, -1.0f, 1.0f), -1024);
    EXPECT_EQ(s.sampleIndex(4.0f, 1.0f, 1.0f), -1024);
    EXPECT_EQ(s.sampleIndex(1.0f, 1.0f, 4.0f), -1024);
}

// The unchecked interior path gives exactly what the checked path gives.
TEST(Interpolator, InteriorPathMatchesTheCheckedPath) {
    Grid<int16_t> g(9, 8, 7);
    for (size_t i = 0; i < g.data.size(); ++i) g.data[i] = static_cast<int16_t>((i * 7919) % 4000 - 1500);
    CTriLinear<int16_t> lin;
    lin.setVolume(g.dims, g.spacing, g.data.data(), -1024);
    CTriCubic<int16_t> cub;
    cub.setVolume(g.dims, g.spacing, g.data.data(), -1024);
    for (int n = 0; n < 500; ++n) {
        const float u = 1.0f + (n * 37 % 500) / 100.0f, v = 1.0f + (n * 53 % 490) / 100.0f, w = 1.0f + (n * 71 % 390) / 100.0f;
        ASSERT_EQ(lin.sampleInterior(u, v, w), lin.sampleIndex(u, v, w)) << u << "," << v << "," << w;
        ASSERT_EQ(cub.sampleInterior(u, v, w), cub.sampleIndex(u, v, w)) << u << "," << v << "," << w;
    }
}
