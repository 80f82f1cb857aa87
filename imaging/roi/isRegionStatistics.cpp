/*
 * Computes pixel statistics of a measurement on one slice, working in the slice plane that world
 * points reach through the inverse slice matrix, where pixel (c, r) is centred at (c * spacingX, r
 * * spacingY). A point probe reads one sample through getPixelValue. A circle or polygon is
 * turned, row by row, into column spans. accumulate() clips those spans to the slice and feeds
 * them to an Accumulator, and finish() turns its sums into mean, sample deviation and the reply
 * text. Zero or negative spacings count as 1, and missing pixels, RGB or a singular matrix give an
 * unanswered result.
 */
#include "imaging/roi/isRegionStatistics.h"

#include "framework/NSText.h"
#include "imaging/roi/ROIShapes.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

namespace isImageSDK {

namespace {

constexpr double kPiStat = 3.1415926;

// Reads a sample of frame 0 as a double for the four scalar pixel types; any other type reads as
// 0. The index is row * columns + column and is not checked here.
double sampleAt(const isSliceInfo& s, int64_t index) {
    switch (s.pixelType) {
        case kPixelU8: return s.pixels[index];
        case kPixelS16: return reinterpret_cast<const int16_t*>(s.pixels)[index];
        case kPixelU16: return reinterpret_cast<const uint16_t*>(s.pixels)[index];
        case kPixelF32: return reinterpret_cast<const float*>(s.pixels)[index];
        default: return 0;
    }
}

// Min, max, sum and spread of the selected pixels, added a row span at a time. Integer
// samples are summed exactly (sum and sum of squares in 64 bits, the spread in 128), so a
// uniform region has a deviation of exactly 0; float samples are summed in double around
// the first value seen, which keeps the cancellation small.
struct Accumulator {
    // Number of pixels added; mn and mx mean something only once n > 0.
    int64_t n = 0;
    double mn = 0, mx = 0;
    // Integer samples.
    int64_t isum = 0;
    // Squares are never negative, so the sum is unsigned; a u16 square is at most 65535^2, about
    // 4.3e9.
    uint64_t isq = 0;
    // Float samples: sums of (v - shift).
    bool shifted = false;
    // shift is the first float value added and stays fixed for every later span; fsum and fsq sum
    // v - shift and its square.
    double shift = 0, fsum = 0, fsq = 0;
    // Set by any float span; sum() and m2() then read the shifted float sums instead of the
    // integer ones.
    bool floats = false;

    // Adds row[c0..c1] inclusive; a span that clipping left empty (c0 > c1) adds nothing. lo and
    // hi are the span's extremes, merged into mn and mx afterwards.
    template <class T>
    void addSpan(const T* row, int c0, int c1) {
        if (c0 > c1) return;
        T lo = row[c0], hi = row[c0];
        if constexpr (std::is_floating_point_v<T>) {
            floats = true;
            if (!shifted) {
                shifted = true;
                shift = row[c0];
            }
            double s = 0, q = 0;
            for (int c = c0; c <= c1; ++c) {
                const T v = row[c];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                const double d = static_cast<double>(v) - shift;
                s += d;
                q += d * d;
            }
            fsum += s;
            fsq += q;
        } else {
            int64_t s = 0;
            uint64_t q = 0;
            for (int c = c0; c <= c1; ++c) {
                const T v = row[c];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                s += v;
                // Widening to int64 before multiplying keeps an s16 or u16 square from overflowing
                // int.
                q += static_cast<uint64_t>(static_cast<int64_t>(v) * v);
            }
            isum += s;
            isq += q;
        }
        // The first span sets mn and mx outright, so their starting 0 never leaks into a region
        // whose values are all positive or all negative.
        if (n == 0) {
            mn = static_cast<double>(lo);
            mx = static_cast<double>(hi);
        } else {
            mn = std::min(mn, static_cast<double>(lo));
            mx = std::max(mx, static_cast<double>(hi));
        }
        n += c1 - c0 + 1;
    }
    // The float sums are of v - shift, so adding shift once per pixel restores the plain sum.
    double sum() const { return floats ? fsum + shift * static_cast<double>(n) : static_cast<double>(isum); }
    // The sum of squared deviations from the mean.
    double m2() const {
        if (n == 0) return 0;
        // Shifting does not change the spread, so the one-pass formula applies to the shifted
        // sums; rounding can leave it slightly below 0, hence the clamp.
        if (floats) return std::max(0.0, fsq - fsum * fsum / static_cast<double>(n));
        const __int128 nn = n;
        // n * sum(v^2) - (sum v)^2, computed exactly in 128 bits; divided by n it is the sum of
        // squared deviations. Example: samples 1, 2, 3 give n = 3, isum = 6, isq = 14, spread = 42
        // - 36 = 6 and m2 = 2.
        const __int128 spread = nn * static_cast<__int128>(isq) - static_cast<__int128>(isum) * isum;
        return static_cast<double>(spread) / static_cast<double>(n);
    }
};

// Adds the pixels of rows r0..r1 (clipped to the slice) whose columns spans(r, add) passes
// to add(c0, c1), each span within the clipped columns c0..c1.
template <class Spans>
void accumulate(const isSliceInfo& s, int c0, int c1, int r0, int r1, Spans spans, Accumulator& acc) {
    // Clips the box to the slice; a box wholly outside returns before any pixel is read.
    c0 = std::max(c0, 0);
    r0 = std::max(r0, 0);
    c1 = std::min(c1, s.columns - 1);
    r1 = std::min(r1, s.rows - 1);
    if (c0 > c1 || r0 > r1) return;
    // Called once with the typed pixel pointer, so addSpan is instantiated per pixel type and the
    // row loops need no per-pixel switch.
    auto run = [&](auto* pixels) {
        for (int r = r0; r <= r1; ++r) {
            const auto* row = pixels + static_cast<int64_t>(r) * s.columns;
            // The spans callback may report columns outside the box; each span is cut to c0..c1
            // here, and one left empty is dropped by addSpan.
            spans(r, [&](int a, int b) { acc.addSpan(row, std::max(a, c0), std::min(b, c1)); });
        }
    };
    switch (s.pixelType) {
        case kPixelU8: run(reinterpret_cast<const uint8_t*>(s.pixels)); break;
        case kPixelS16: run(reinterpret_cast<const int16_t*>(s.pixels)); break;
        case kPixelU16: run(reinterpret_cast<const uint16_t*>(s.pixels)); break;
        case kPixelF32: run(reinterpret_cast<const float*>(s.pixels)); break;
        default: break;
    }
}

// Nearest pixel index of a plane coordinate: floor(v / spacing + 0.5). Flooring (not
// truncating) keeps points just left of or below the first pixel outside, as on the far edges.
int nearestIndex(double v, double spacing) {
    // Example with spacing 1: v = -0.4 gives floor(0.1) = 0, pixel 0; v = -0.6 gives floor(-0.1) =
    // -1, outside, where truncation would have given 0.
    const double f = std::floor(v / spacing + 0.5);
    // Clamped so that a far-off coordinate converts to int without overflow and still lands
    // outside the slice.
    if (f < -2147483647.0) return -2147483647;
    if (f > 2147483647.0) return 2147483647;
    return static_cast<int>(f);
}

// Copies the accumulated figures into st when any pixel was selected, then builds the text; with
// no pixels count is 0 and the statistics print as 0.
void finish(isRegionStatistics& st, const Accumulator& acc) {
    st.count = acc.n;
    if (acc.n > 0) {
        st.total = acc.sum();
        st.mean = st.total / static_cast<double>(acc.n);
        st.minimum = acc.mn;
        st.maximum = acc.mx;
        // Sample deviation, dividing by n - 1; a single pixel divides by 1 and, with m2 = 0, gives
        // 0. Example: samples 1, 2, 3 give sqrt(2 / 2) = 1.
        st.stdDev = std::sqrt(acc.m2() / static_cast<double>(acc.n < 2 ? acc.n : acc.n - 1));
    }
    const auto f = [](double v) { return formatStatNumber(v); };
    st.text = NSUI::formatText("Area:%s,W:%s H:%s Unit:cm\nAvg:%s,StdDev:%s,Total:%s\nMin:%s,Max:%s",
                               f(st.areaCm2).c_str(), f(st.widthCm).c_str(), f(st.heightCm).c_str(),
                               f(st.mean).c_str(), f(st.stdDev).c_str(), f(st.total).c_str(), f(st.minimum).c_str(),
                               f(st.maximum).c_str());
}

}  // namespace

// Trims trailing zeros and a bare point only when the text has a point; non-finite values print as
// 0. Example: -0.001 prints as -0.00, is trimmed to -0 and becomes 0.
std::string formatStatNumber(double v) {
    if (!std::isfinite(v)) return "0";
    std::string s = NSUI::formatText("%.2f", v);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

// Maps world into the plane through the inverse slice matrix and picks the nearest pixel centre;
// column and row are written only on success and only when given.
bool getPixelValue(const isSliceInfo& slice, engine::Vec3 world, double& value, int32_t* column, int32_t* row) {
    if (!slice.pixels || slice.pixelType == kPixelRGB || slice.columns <= 0 || slice.rows <= 0) return false;
    engine::Mat4 inv;
    if (!slice.matrix.inverse(inv)) return false;
    const engine::Vec3 p = inv.transformPoint(world);
    const int c = nearestIndex(p.x, slice.spacingX > 0 ? slice.spacingX : 1.0);
    const int r = nearestIndex(p.y, slice.spacingY > 0 ? slice.spacingY : 1.0);
    // Indexes outside the slice fail rather than clamp to the edge pixel.
    if (c < 0 || c > slice.columns - 1 || r < 0 || r > slice.rows - 1) return false;
    value = sampleAt(slice, static_cast<int64_t>(r) * slice.columns + c);
    if (column) *column = c;
    if (row) *row = r;
    return true;
}

// answered stays false for the early refusals and for kinds other than point, circle and polygon;
// kind is copied in every case.
isRegionStatistics computeRegionStatistics(const isSliceInfo& slice, const ROIData& roi) {
    isRegionStatistics st;
    st.kind = roi.kind;
    if (!slice.pixels || slice.pixelType == kPixelRGB || slice.columns <= 0 || slice.rows <= 0) return st;
    engine::Mat4 inv;
    if (!slice.matrix.inverse(inv)) return st;
    const double sx = slice.spacingX > 0 ? slice.spacingX : 1.0;
    const double sy = slice.spacingY > 0 ? slice.spacingY : 1.0;

    if (roi.kind == kROIPoint) {
        st.answered = true;
        st.world = roi.getPoint(0);
        // found is false when the point falls outside the slice, and the text then reads Unknown.
        st.found = getPixelValue(slice, st.world, st.value, &st.column, &st.row);
        st.text = st.found ? NSUI::formatText("Value:%s\nx=%s,y=%s,z=%s", formatStatNumber(st.value).c_str(),
                                              formatStatNumber(st.world.x).c_str(), formatStatNumber(st.world.y).c_str(),
                                              formatStatNumber(st.world.z).c_str())
                           : "Unknown";
        return st;
    }

    Accumulator acc;
    if (roi.kind == kROICircle) {
        st.answered = true;
        const engine::Vec3 c = inv.transformPoint(roi.getPoint(0));
        const engine::Vec3 rim = inv.transformPoint(roi.getPoint(1));
        const double cx = c.x, cy = c.y;
        // The radius is measured in the plane, after the inverse matrix, from the centre to the
        // second point.
        const double rho = (rim - c).length();
        const double rho2 = rho * rho;
        // Plane units are taken as millimetres: mm^2 * 0.01 gives cm^2 and mm * 0.1 gives cm.
        st.areaCm2 = kPiStat * rho * rho * 0.01;
        st.widthCm = st.heightCm = 2.0 * rho * 0.1;
        const int cFirst = nearestIndex(cx - rho, sx), cLast = nearestIndex(cx + rho, sx);
        const auto inside = [&](int col, double dy2) {
            const double dx = col * sx - cx;
            return dx * dx + dy2 <= rho2;
        };
        accumulate(
            slice, cFirst, cLast, nearestIndex(cy - rho, sy), nearestIndex(cy + rho, sy),
            [&](int r, auto add) {
                // The row's chord, found by the square root and settled on the exact test at
                // both ends, so that the pixels are those whose centres lie within the radius.
                const double dy = r * sy - cy, dy2 = dy * dy;
                if (dy2 > rho2) return;
                const double half = std::sqrt(rho2 - dy2);
                // Example with sx = 1, centre at 5 and radius 2 on the centre row: half = 2, a =
                // ceil(3) = 3 and b = floor(7) = 7. The while loops below then move a and b by the
                // exact distance test, correcting square-root rounding in either direction.
                int a = std::max(cFirst, static_cast<int>(std::ceil((cx - half) / sx)));
                int b = std::min(cLast, static_cast<int>(std::floor((cx + half) / sx)));
                while (a <= b && !inside(a, dy2)) ++a;
                while (a - 1 >= cFirst && inside(a - 1, dy2)) --a;
                while (b >= a && !inside(b, dy2)) --b;
                while (b + 1 <= cLast && inside(b + 1, dy2)) ++b;
                // A row where no column passes the test adds nothing.
                if (a <= b) add(a, b);
            },
            acc);
        finish(st, acc);
        return st;
    }

    if (roi.kind == kROIPolygon) {
        st.answered = true;
        const int n = roi.pointCount();
        // mx and my keep plane coordinates for area and size; px and py are the same divided by
        // spacing, in pixel units, for the inside test.
        std::vector<double> mx(static_cast<size_t>(n)), my(static_cast<size_t>(n));
        std::vector<double> px(static_cast<size_t>(n)), py(static_cast<size_t>(n));
        double minX = 0, maxX = 0, minY = 0, maxY = 0;
        for (int i = 0; i < n; ++i) {
            const engine::Vec3 p = inv.transformPoint(roi.getPoint(i));
            const size_t k = static_cast<size_t>(i);
            mx[k] = p.x;
            my[k] = p.y;
            px[k] = p.x / sx;
            py[k] = p.y / sy;
            if (i == 0 || p.x < minX) minX = p.x;
            if (i == 0 || p.x > maxX) maxX = p.x;
            if (i == 0 || p.y < minY) minY = p.y;
            if (i == 0 || p.y > maxY) maxY = p.y;
        }
        double area2 = 0;
        for (int i = 0; i < n; ++i) {
            const size_t a = static_cast<size_t>(i), b = static_cast<size_t>((i + 1) % n);
            // Shoelace sum over the closed outline (the last vertex joins the first); its absolute
            // half is the area whatever the winding.
            area2 += mx[a] * my[b] - mx[b] * my[a];
        }
        st.areaCm2 = std::fabs(area2) / 2.0 * 0.01;
        st.widthCm = (maxX - minX) * 0.1;
        st.heightCm = (maxY - minY) * 0.1;
        // Fewer than three vertices still report area and size, but select no pixels, so count is
        // 0.
        if (n >= 3) {
            std::vector<double> crossings;
            accumulate(
                slice, nearestIndex(minX, sx), nearestIndex(maxX, sx), nearestIndex(minY, sy), nearestIndex(maxY, sy),
                [&](int r, auto add) {
                    // Even-odd rule: a pixel is inside when an odd number of the row's edge
                    // crossings lie to its right. Between two neighbouring crossings that
                    // number is constant, so the row is added span by span.
                    crossings.clear();
                    // Row r is tested at y = r in pixel units, the height of its pixel centres.
                    const double y = r;
                    for (int i = 0, j = n - 1; i < n; j = i++) {
                        const size_t a = static_cast<size_t>(i), b = static_cast<size_t>(j);
                        // An edge counts only when exactly one end lies above y, so a vertex on
                        // the row counts once and a horizontal edge never counts.
                        if ((py[a] > y) != (py[b] > y))
                            crossings.push_back((px[b] - px[a]) * (y - py[a]) / (py[b] - py[a]) + px[a]);
                    }
                    std::sort(crossings.begin(), crossings.end());
                    const size_t m = crossings.size();
                    // Columns x with crossings[i-1] <= x < crossings[i] have m - i crossings
                    // to their right.
                    for (size_t i = 0; i <= m; ++i) {
                        if (((m - i) & 1) == 0) continue;
                        // The open ends reach beyond any column; accumulate then clips them to the
                        // box.
                        const double from = i > 0 ? crossings[i - 1] : -2147483647.0;
                        const double to = i < m ? crossings[i] : 2147483647.0;
                        // Integer columns x with from <= x < to. Example: crossings 2.3 and 5.0
                        // with m = 2 give, for i = 1, first = 3 and last = 4; column 5 is left out
                        // because it is not below 5.0.
                        const double first = std::ceil(from), last = std::ceil(to) - 1;
                        // Intervals wholly outside the int range are skipped; the rest are clamped
                        // before the int conversion.
                        if (first > 2147483647.0 || last < -2147483647.0) continue;
                        add(static_cast<int>(std::max(first, -2147483647.0)), static_cast<int>(std::min(last, 2147483647.0)));
                    }
                },
                acc);
        }
        finish(st, acc);
        return st;
    }
    return st;
}

}  // namespace isImageSDK
