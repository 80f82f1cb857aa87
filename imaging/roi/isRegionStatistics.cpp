#include "imaging/roi/isRegionStatistics.h"

#include "framework/NSText.h"
#include "imaging/roi/ROIShapes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace isImageSDK {

namespace {

constexpr double kPiStat = 3.1415926;

double sampleAt(const isSliceInfo& s, int64_t index) {
    switch (s.pixelType) {
        case kPixelU8: return s.pixels[index];
        case kPixelS16: return reinterpret_cast<const int16_t*>(s.pixels)[index];
        case kPixelU16: return reinterpret_cast<const uint16_t*>(s.pixels)[index];
        case kPixelF32: return reinterpret_cast<const float*>(s.pixels)[index];
        default: return 0;
    }
}

// Running min, max, sum and variance (Welford) of the selected pixels.
struct Accumulator {
    int64_t n = 0;
    double sum = 0, mean = 0, m2 = 0, mn = 0, mx = 0;
    void add(double v) {
        if (n == 0) mn = mx = v;
        mn = std::min(mn, v);
        mx = std::max(mx, v);
        ++n;
        sum += v;
        const double d = v - mean;
        mean += d / static_cast<double>(n);
        m2 += d * (v - mean);
    }
};

// Rows over a span of pixels with typed access, calling select(c, r) for each pixel in the
// clipped box and adding it when true.
template <class T, class Select>
void accumulateTyped(const isSliceInfo& s, int c0, int c1, int r0, int r1, Select select, Accumulator& acc) {
    const T* p = reinterpret_cast<const T*>(s.pixels);
    for (int r = r0; r <= r1; ++r) {
        const T* row = p + static_cast<int64_t>(r) * s.columns;
        for (int c = c0; c <= c1; ++c)
            if (select(c, r)) acc.add(static_cast<double>(row[c]));
    }
}

template <class Select>
void accumulate(const isSliceInfo& s, int c0, int c1, int r0, int r1, Select select, Accumulator& acc) {
    c0 = std::max(c0, 0);
    r0 = std::max(r0, 0);
    c1 = std::min(c1, s.columns - 1);
    r1 = std::min(r1, s.rows - 1);
    if (c0 > c1 || r0 > r1) return;
    switch (s.pixelType) {
        case kPixelU8: accumulateTyped<uint8_t>(s, c0, c1, r0, r1, select, acc); break;
        case kPixelS16: accumulateTyped<int16_t>(s, c0, c1, r0, r1, select, acc); break;
        case kPixelU16: accumulateTyped<uint16_t>(s, c0, c1, r0, r1, select, acc); break;
        case kPixelF32: accumulateTyped<float>(s, c0, c1, r0, r1, select, acc); break;
        default: break;
    }
}

// Nearest pixel index of a plane coordinate: floor(v / spacing + 0.5). Flooring (not
// truncating) keeps points just left of or below the first pixel outside, as on the far edges.
int nearestIndex(double v, double spacing) {
    const double f = std::floor(v / spacing + 0.5);
    if (f < -2147483647.0) return -2147483647;
    if (f > 2147483647.0) return 2147483647;
    return static_cast<int>(f);
}

void finish(isRegionStatistics& st, const Accumulator& acc) {
    st.count = acc.n;
    if (acc.n > 0) {
        st.total = acc.sum;
        st.mean = acc.sum / static_cast<double>(acc.n);
        st.minimum = acc.mn;
        st.maximum = acc.mx;
        st.stdDev = std::sqrt(acc.m2 / static_cast<double>(acc.n < 2 ? acc.n : acc.n - 1));
    }
    const auto f = [](double v) { return formatStatNumber(v); };
    st.text = NSUI::formatText("Area:%s,W:%s H:%s Unit:cm\nAvg:%s,StdDev:%s,Total:%s\nMin:%s,Max:%s",
                               f(st.areaCm2).c_str(), f(st.widthCm).c_str(), f(st.heightCm).c_str(),
                               f(st.mean).c_str(), f(st.stdDev).c_str(), f(st.total).c_str(), f(st.minimum).c_str(),
                               f(st.maximum).c_str());
}

}  // namespace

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

bool getPixelValue(const isSliceInfo& slice, engine::Vec3 world, double& value, int32_t* column, int32_t* row) {
    if (!slice.pixels || slice.pixelType == kPixelRGB || slice.columns <= 0 || slice.rows <= 0) return false;
    engine::Mat4 inv;
    if (!slice.matrix.inverse(inv)) return false;
    const engine::Vec3 p = inv.transformPoint(world);
    const int c = nearestIndex(p.x, slice.spacingX > 0 ? slice.spacingX : 1.0);
    const int r = nearestIndex(p.y, slice.spacingY > 0 ? slice.spacingY : 1.0);
    if (c < 0 || c > slice.columns - 1 || r < 0 || r > slice.rows - 1) return false;
    value = sampleAt(slice, static_cast<int64_t>(r) * slice.columns + c);
    if (column) *column = c;
    if (row) *row = r;
    return true;
}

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
        const double rho = (rim - c).length();
        const double rho2 = rho * rho;
        st.areaCm2 = kPiStat * rho * rho * 0.01;
        st.widthCm = st.heightCm = 2.0 * rho * 0.1;
        accumulate(
            slice, nearestIndex(cx - rho, sx), nearestIndex(cx + rho, sx), nearestIndex(cy - rho, sy),
            nearestIndex(cy + rho, sy),
            [&](int col, int r) {
                const double dx = col * sx - cx, dy = r * sy - cy;
                return dx * dx + dy * dy <= rho2;
            },
            acc);
        finish(st, acc);
        return st;
    }

    if (roi.kind == kROIPolygon) {
        st.answered = true;
        const int n = roi.pointCount();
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
            area2 += mx[a] * my[b] - mx[b] * my[a];
        }
        st.areaCm2 = std::fabs(area2) / 2.0 * 0.01;
        st.widthCm = (maxX - minX) * 0.1;
        st.heightCm = (maxY - minY) * 0.1;
        if (n >= 3) {
            accumulate(
                slice, nearestIndex(minX, sx), nearestIndex(maxX, sx), nearestIndex(minY, sy), nearestIndex(maxY, sy),
                [&, row = -1, next = size_t(0), crossings = std::vector<double>()](int col, int r) mutable {
                    // Even-odd rule: the edges a row crosses, found once per row; a pixel is
                    // inside when an odd number of crossings lie to its right.
                    if (r != row) {
                        row = r;
                        crossings.clear();
                        const double y = r;
                        for (int i = 0, j = n - 1; i < n; j = i++) {
                            const size_t a = static_cast<size_t>(i), b = static_cast<size_t>(j);
                            if ((py[a] > y) != (py[b] > y))
                                crossings.push_back((px[b] - px[a]) * (y - py[a]) / (py[b] - py[a]) + px[a]);
                        }
                        std::sort(crossings.begin(), crossings.end());
                        next = 0;
                    }
                    // Columns come in increasing order within a row.
                    const double x = col;
                    while (next < crossings.size() && crossings[next] <= x) ++next;
                    return ((crossings.size() - next) & 1) != 0;
                },
                acc);
        }
        finish(st, acc);
        return st;
    }
    return st;
}

}  // namespace isImageSDK
