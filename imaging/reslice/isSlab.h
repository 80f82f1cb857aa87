// Slab modes shared by the plane and oblique reslicers, and the per-type combination rules.
//
// A slab combines several parallel planes into one image: minimum, maximum (MIP), mean or
// sum. Means and sums are accumulated in double precision; a mean is the sum times
// 1 / count truncated toward zero; a sum is limited to the type's range (largest value
// 255, 32767, 65535, 3.35e38; smallest value 0, -32768, 0, -3.35e38).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace isImageSDK {

enum isSlabMode : int32_t {
    kSlabMin = 0,
    kSlabMax = 1,
    kSlabMean = 2,
    kSlabSum = 3,
};

template <class T>
constexpr double slabTypeMax() {
    if constexpr (std::is_floating_point_v<T>) return 3.35e38;
    else return static_cast<double>(std::numeric_limits<T>::max());
}

template <class T>
constexpr double slabTypeMin() {
    if constexpr (std::is_floating_point_v<T>) return -3.35e38;
    else return static_cast<double>(std::numeric_limits<T>::min());
}

// The stored value of a mean or sum over `count` planes.
template <class T>
inline T slabFinish(double sum, int count, int32_t mode) {
    double v = mode == kSlabMean ? sum * (1.0 / count) : sum;
    if (v > slabTypeMax<T>()) v = slabTypeMax<T>();
    if (v < slabTypeMin<T>()) v = slabTypeMin<T>();
    if constexpr (std::is_floating_point_v<T>) return static_cast<T>(v);
    else return static_cast<T>(std::trunc(v));
}

}  // namespace isImageSDK
