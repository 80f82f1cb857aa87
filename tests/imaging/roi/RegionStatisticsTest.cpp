/*
 * Checks computeRegionStatistics and getPixelValue against figures the test works out for itself.
 * RandomSlice builds one seeded random slice of a chosen pixel type at a fixed world position.
 * expectedOver walks its pixel centres through a shape predicate and gathers the count, sum,
 * extremes, mean and sample deviation, and expectMatches compares those with the computed
 * isRegionStatistics. Further cases read a slice resliced from the phantom volume, probe every
 * slice edge, and cover the shapes and slices that get no answer, along with the text
 * formatStatNumber writes.
 */
#include "../reslice/PhantomVolume.h"
#include "imaging/reslice/isImagePlane.h"
#include "imaging/roi/ROIShapes.h"
#include "imaging/roi/isRegionStatistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace isImageSDK;
using engine::Mat4;
using engine::Vec3;

namespace {

// A float slice of random values placed at (10, 20, 30) with spacing 0.5 x 0.8 mm.
struct RandomSlice {
    engine::RefPtr<isImageData> data{new isImageData(), true};
    isSliceInfo* s = nullptr;
    // Builds a columns × rows slice with one frame, spacing 0.5 by 0.8 mm, translated to (10, 20,
    // 30). It fills it from a generator seeded with 4, so every run and every pixel type sees the
    // same sequence of raw values 0 to 200.
    RandomSlice(int32_t type, int columns, int rows) {
        data->init();
        s = data->appendSlice(columns, rows, 1, 0.5f, 0.8f, type, 0, 0, Mat4::translation(10, 20, 30));
        std::mt19937 rng(4);
        std::uniform_int_distribution<int> d(0, 200);
        for (int i = 0; i < columns * rows; ++i) set(i, d(rng));
    }
    // Stores a raw value in the slice's own type and gives each type its own range: U8 keeps
    // 0..200, S16 shifts to -100..100 so negatives occur, U16 scales by 7 to 0..1400, float scales
    // by 0.25 to 0..50 in quarter steps, and RGB writes the value to all three bytes.
    void set(int i, double v) {
        switch (s->pixelType) {
            case kPixelU8: s->pixels[i] = static_cast<uint8_t>(v); break;
            case kPixelS16: reinterpret_cast<int16_t*>(s->pixels)[i] = static_cast<int16_t>(v - 100); break;
            case kPixelU16: reinterpret_cast<uint16_t*>(s->pixels)[i] = static_cast<uint16_t>(v * 7); break;
            case kPixelRGB:  // three bytes a pixel
                for (int k = 0; k < 3; ++k) s->pixels[3 * i + k] = static_cast<uint8_t>(v);
                break;
            default: reinterpret_cast<float*>(s->pixels)[i] = static_cast<float>(v) * 0.25f; break;
        }
    }
    // Reads back the stored value at column c, row r as a double. Pixels are row-major, so (3, 2)
    // in a 40-column slice is element 83.
    double get(int c, int r) const {
        const int i = r * s->columns + c;
        switch (s->pixelType) {
            case kPixelU8: return s->pixels[i];
            case kPixelS16: return reinterpret_cast<int16_t*>(s->pixels)[i];
            case kPixelU16: return reinterpret_cast<uint16_t*>(s->pixels)[i];
            default: return reinterpret_cast<float*>(s->pixels)[i];
        }
    }
    // Turns an offset in millimetres from the slice origin into a world point; pixel (c, r) has
    // its centre at offset (c × 0.5, r × 0.8).
    Vec3 world(double x, double y) const { return Vec3(static_cast<float>(10 + x), static_cast<float>(20 + y), 30); }
};

struct Expected {
    int n = 0;
    double sum = 0, mn = 0, mx = 0, mean = 0, sd = 0;
};

// Reference statistics over the pixels whose centre offset satisfies inside(x, y). An empty
// selection returns all zeros. The deviation divides by n − 1, or by n when n < 2, so one pixel
// gives 0 instead of a division by zero; for values 2, 4, 6 the mean is 4 and the deviation is
// sqrt(8 / 2) = 2.
template <class Inside>
Expected expectedOver(const RandomSlice& rs, Inside inside) {
    Expected e;
    std::vector<double> v;
    for (int r = 0; r < rs.s->rows; ++r)
        for (int c = 0; c < rs.s->columns; ++c)
            if (inside(c * 0.5, r * 0.8)) v.push_back(rs.get(c, r));
    e.n = static_cast<int>(v.size());
    if (v.empty()) return e;
    e.mn = e.mx = v[0];
    for (double x : v) e.sum += x, e.mn = std::min(e.mn, x), e.mx = std::max(e.mx, x);
    e.mean = e.sum / e.n;
    double ss = 0;
    for (double x : v) ss += (x - e.mean) * (x - e.mean);
    e.sd = std::sqrt(ss / (e.n < 2 ? e.n : e.n - 1));
    return e;
}

// Count, minimum and maximum must match exactly, since the extremes are stored values. Total, mean
// and deviation allow a relative error whose floor of 1 makes values near zero compare absolutely.
void expectMatches(const isRegionStatistics& st, const Expected& e) {
    EXPECT_EQ(st.count, e.n);
    EXPECT_NEAR(st.total, e.sum, 1e-6 * std::max(1.0, std::fabs(e.sum)));
    EXPECT_NEAR(st.mean, e.mean, 1e-9 * std::max(1.0, std::fabs(e.mean)));
    EXPECT_NEAR(st.stdDev, e.sd, 1e-6 * std::max(1.0, e.sd));
    EXPECT_EQ(st.minimum, e.mn);
    EXPECT_EQ(st.maximum, e.mx);
}

}  // namespace

// At most two decimals and no trailing zeros: 1234.567 prints as 1234.57 and 3.0 as 3, and ±0.004,
// which round to zero, print as 0 with no sign.
TEST(RegionStatistics, NumberFormatting) {
    struct { double v; const char* text; } cases[] = {
        {12.5, "12.5"}, {3.0, "3"}, {0.004, "0"}, {-0.004, "0"}, {-2.25, "-2.25"}, {1234.567, "1234.57"}, {100, "100"}, {0.1, "0.1"}};
    for (auto c : cases) EXPECT_EQ(formatStatNumber(c.v), c.text) << c.v;
}

// Circles and polygons over every pixel type agree with a direct count of the pixels
// whose centres lie inside.
TEST(RegionStatistics, CircleAndPolygonAgreeWithADirectCount) {
    // Each pixel type runs the same shapes on its own 40 × 30 slice, whose pixel centres span
    // 0..19.5 mm in x and 0..23.2 mm in y.
    for (int32_t type : {kPixelU8, kPixelS16, kPixelU16, kPixelF32}) {
        RandomSlice rs(type, 40, 30);
        auto circle = engine::RefPtr<ROICircle>(ROICircle::create(), true);
        circle->centre = rs.world(9.3, 11.1);
        circle->rim = rs.world(9.3 + 4.2, 11.1 + 3.0);
        // The rim is offset by (4.2, 3.0) mm, so the radius is 5.161 mm; a pixel counts when its
        // centre lies on or inside the circle.
        const double rho = std::hypot(4.2, 3.0);
        isRegionStatistics st = computeRegionStatistics(*rs.s, *circle);
        ASSERT_TRUE(st.answered);
        SCOPED_TRACE(testing::Message() << "type " << type);
        expectMatches(st, expectedOver(rs, [&](double x, double y) {
                          return (x - 9.3) * (x - 9.3) + (y - 11.1) * (y - 11.1) <= rho * rho;
                      }));
        // Area and width come from the shape, not from the pixels: π × 26.64 mm² = 83.69 mm² =
        // 0.8369 cm², and the width is the diameter, 10.32 mm = 1.032 cm.
        EXPECT_NEAR(st.areaCm2, 3.1415926 * rho * rho * 0.01, 1e-5);
        EXPECT_NEAR(st.widthCm, 2 * rho * 0.1, 1e-6);

        // A right triangle with legs along x and y: inside when x/a + y/b < 1 (pixel units).
        auto poly = engine::RefPtr<ROIPolygon>(ROIPolygon::create(), true);
        // The legs run 12 mm along x and 16 mm along y from (2.2, 3.3). The reference leaves out
        // centres on the left leg and on the hypotenuse and keeps those on the lower leg.
        poly->addVertex(rs.world(2.2, 3.3));
        poly->addVertex(rs.world(2.2 + 12.0, 3.3));
        poly->addVertex(rs.world(2.2, 3.3 + 16.0));
        st = computeRegionStatistics(*rs.s, *poly);
        ASSERT_TRUE(st.answered);
        expectMatches(st, expectedOver(rs, [](double x, double y) {
                          const double u = x - 2.2, v = y - 3.3;
                          return u > 0 && v >= 0 && u / 12.0 + v / 16.0 < 1;
                      }));
        // Half of 12 × 16 mm is 96 mm² = 0.96 cm²; width and height are the bounding box, 1.2 and
        // 1.6 cm.
        EXPECT_NEAR(st.areaCm2, 12.0 * 16.0 / 2 * 0.01, 1e-4);
        EXPECT_NEAR(st.widthCm, 1.2, 1e-4);
        EXPECT_NEAR(st.heightCm, 1.6, 1e-4);

        // A concave star that crosses the slice's left and top edges, and a circle cut by
        // the right edge: only the pixels inside both count.
        std::vector<std::pair<double, double>> star;
        // Fourteen vertices alternate between radius 13 and radius 5 about (3, 17), so the outer
        // points reach x = −10 and y = 30, beyond the span of pixel centres.
        for (int k = 0; k < 14; ++k) {
            const double a = 2 * M_PI * k / 14, r = k % 2 ? 5.0 : 13.0;
            // The vertices as the measurement stores them (single precision).
            const Vec3 w = rs.world(3.0 + r * std::cos(a), 17.0 + r * std::sin(a));
            star.push_back({double(w.x) - 10, double(w.y) - 20});
        }
        auto starPoly = engine::RefPtr<ROIPolygon>(ROIPolygon::create(), true);
        for (auto [x, y] : star) starPoly->addVertex(rs.world(x, y));
        st = computeRegionStatistics(*rs.s, *starPoly);
        SCOPED_TRACE("star");
        // Even-odd crossing test on the same float-rounded vertices, so a centre near an edge is
        // judged the same way by the reference and by the shape.
        expectMatches(st, expectedOver(rs, [&](double x, double y) {
                          bool in = false;
                          for (size_t i = 0, j = star.size() - 1; i < star.size(); j = i++) {
                              const auto [xi, yi] = star[i];
                              const auto [xj, yj] = star[j];
                              if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
                          }
                          return in;
                      }));
        // Centre 18.25 and radius 6.375 are exact in binary, so storing them as floats does not
        // move the boundary; the circle reaches x = 24.625, past the last column centre at 19.5.
        circle->centre = rs.world(18.25, 12.5);
        circle->rim = rs.world(18.25 + 6.375, 12.5);
        st = computeRegionStatistics(*rs.s, *circle);
        SCOPED_TRACE("cut circle");
        expectMatches(st, expectedOver(rs, [&](double x, double y) {
                          return (x - 18.25) * (x - 18.25) + (y - 12.5) * (y - 12.5) <= 6.375 * 6.375;
                      }));
    }
}

// A circle inside a uniform sphere of the phantom, on an axial plane, reads the sphere's
// value with zero deviation; a point probe reads it too.
TEST(RegionStatistics, CircleInsideAUniformSphere) {
    // A 65 × 65 × 41 phantom, so slice index 20 is the middle of the 41 axial slices.
    testvol::Spec spec;
    spec.nx = spec.ny = 65;
    spec.nz = 41;
    engine::RefPtr<isImageData> vol(testvol::makeVolume(spec), true);
    engine::RefPtr<isImagePlane> plane(isImagePlane::create(), true);
    plane->setInputImage(vol.get());
    plane->setSliceIndex(20);  // patient z = 0 through the bone sphere at (30, 0, 0), r 20
    isSliceInfo* s = plane->getOutputImage()->getSlice(0);
    ASSERT_NE(s, nullptr);
    // Centre and rim are given in phantom coordinates and turned into world points by
    // testvol::worldOf; the radius of 12 keeps the circle inside the sphere's radius of 20.
    const Vec3 centre = testvol::worldOf(spec, Vec3(30, 0, 0));
    auto circle = engine::RefPtr<ROICircle>(ROICircle::create(), true);
    circle->centre = centre;
    circle->rim = testvol::worldOf(spec, Vec3(30, 12, 0));
    isRegionStatistics st = computeRegionStatistics(*s, *circle);
    ASSERT_TRUE(st.answered);
    EXPECT_GT(st.count, 100);
    EXPECT_EQ(st.mean, 1000);
    EXPECT_EQ(st.stdDev, 0);
    EXPECT_EQ(st.minimum, 1000);
    EXPECT_EQ(st.maximum, 1000);
    EXPECT_EQ(st.total, 1000.0 * st.count);
    // π × 12² = 452.4 mm² prints as 4.52 cm², and the 24 mm diameter prints as 2.4 for both width
    // and height.
    EXPECT_EQ(st.text, "Area:4.52,W:2.4 H:2.4 Unit:cm\nAvg:1000,StdDev:0,Total:" + formatStatNumber(st.total) +
                           "\nMin:1000,Max:1000");

    auto point = engine::RefPtr<ROIPoint>(ROIPoint::create(), true);
    point->position = centre;
    st = computeRegionStatistics(*s, *point);
    ASSERT_TRUE(st.found);
    EXPECT_EQ(st.text, "Value:1000\nx=" + formatStatNumber(centre.x) + ",y=" + formatStatNumber(centre.y) +
                           ",z=" + formatStatNumber(centre.z));
}

// Probes more than half a pixel outside any edge find nothing, the left and bottom edges too.
TEST(RegionStatistics, ProbesOutsideEveryEdgeFindNothing) {
    RandomSlice rs(kPixelS16, 10, 8);  // pixel centres x 0 .. 4.5, y 0 .. 5.6
    // Half a pixel is 0.25 mm in x and 0.4 mm in y. Offsets just within it still hit the edge
    // pixel and those just beyond miss, on each of the four edges and past a corner.
    struct { double x, y; bool found; int c, r; } cases[] = {
        {0, 0, true, 0, 0},          {-0.24, -0.39, true, 0, 0}, {4.5 + 0.24, 5.6 + 0.39, true, 9, 7},
        {-0.26, 2, false, 0, 0},     {2, -0.41, false, 0, 0},    {4.5 + 0.26, 2, false, 0, 0},
        {2, 5.6 + 0.41, false, 0, 0}, {-0.45, -0.7, false, 0, 0},
    };
    for (auto c : cases) {
        double v = 0;
        int32_t col = -1, row = -1;
        EXPECT_EQ(getPixelValue(*rs.s, rs.world(c.x, c.y), v, &col, &row), c.found) << c.x << "," << c.y;
        if (c.found) {
            EXPECT_EQ(col, c.c);
            EXPECT_EQ(row, c.r);
            EXPECT_EQ(v, rs.get(c.c, c.r));
        }
    }
    auto point = engine::RefPtr<ROIPoint>(ROIPoint::create(), true);
    point->position = rs.world(-0.3, 1);
    // A point off the slice still gets an answer, whose text is Unknown.
    isRegionStatistics st = computeRegionStatistics(*rs.s, *point);
    EXPECT_TRUE(st.answered);
    EXPECT_EQ(st.text, "Unknown");
}

TEST(RegionStatistics, NoSelectionAndNoAnswer) {
    RandomSlice rs(kPixelU8, 10, 8);
    auto circle = engine::RefPtr<ROICircle>(ROICircle::create(), true);
    circle->centre = rs.world(-50, -50);  // wholly outside the slice
    circle->rim = rs.world(-49, -50);
    isRegionStatistics st = computeRegionStatistics(*rs.s, *circle);
    ASSERT_TRUE(st.answered);
    EXPECT_EQ(st.count, 0);
    // A 1 mm radius gives π mm² = 0.0314 cm², printed as 0.03, and a width of 2 mm = 0.2 cm; with
    // no pixels selected every statistic reads 0.
    EXPECT_EQ(st.text, "Area:0.03,W:0.2 H:0.2 Unit:cm\nAvg:0,StdDev:0,Total:0\nMin:0,Max:0");

    // Lines and angles get no statistics; RGB slices and slices without pixels none either.
    auto line = engine::RefPtr<ROILine>(ROILine::create(), true);
    EXPECT_FALSE(computeRegionStatistics(*rs.s, *line).answered);
    RandomSlice rgb(kPixelRGB, 4, 4);
    EXPECT_FALSE(computeRegionStatistics(*rgb.s, *circle).answered);
    isSliceInfo empty;
    EXPECT_FALSE(computeRegionStatistics(empty, *circle).answered);

    // A single selected pixel has deviation 0 (divisor n when n < 2).
    circle->centre = rs.world(1.0, 1.6);
    circle->rim = rs.world(1.1, 1.6);
    st = computeRegionStatistics(*rs.s, *circle);
    EXPECT_EQ(st.count, 1);
    EXPECT_EQ(st.stdDev, 0);
    EXPECT_EQ(st.mean, rs.get(2, 2));
}
