// Pixel statistics of a measurement over one slice: the value under a point probe, and the
// area, size, mean, sample standard deviation, total, minimum and maximum inside a circle
// or polygon, with the texts shown next to the measurement.
//
// Points are world millimetres; they are brought into the slice plane through the inverse
// slice `matrix`, where pixel (c, r) has its centre at (c * spacingX, r * spacingY). A point
// probe reads the pixel whose centre is nearest (half a pixel around each centre, on every
// edge alike). A circle selects the pixels whose centres lie within the radius; a polygon
// those whose (column, row) lies inside the polygon by the even-odd rule. Only frame 0 and
// only pixels inside the slice count. Numbers are printed with two decimals, trailing zeros
// and a trailing point removed ("12.5", "3").
#pragma once

#include "engine/Math.h"
#include "imaging/data/isImageData.h"
#include "imaging/roi/ROIData.h"

#include <string>

namespace isImageSDK {

struct isRegionStatistics {
    bool answered = false;  // false: no reply (no pixels, RGB, or a kind without statistics)
    int32_t kind = 0;
    // Point probe.
    bool found = false;
    double value = 0;
    engine::Vec3 world;
    int32_t column = -1, row = -1;
    // Circle and polygon.
    double areaCm2 = 0, widthCm = 0, heightCm = 0;
    double mean = 0, stdDev = 0, total = 0, minimum = 0, maximum = 0;
    int64_t count = 0;
    // The reply text.
    std::string text;
};

// The value of frame 0 at a world point: false outside the slice, without pixels or for RGB.
bool getPixelValue(const isSliceInfo& slice, engine::Vec3 world, double& value, int32_t* column = nullptr,
                   int32_t* row = nullptr);

isRegionStatistics computeRegionStatistics(const isSliceInfo& slice, const ROIData& roi);

// "%.2f" without trailing zeros or a trailing point; never "-0".
std::string formatStatNumber(double v);

}  // namespace isImageSDK
