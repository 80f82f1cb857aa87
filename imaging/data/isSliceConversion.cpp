#include "imaging/data/isSliceConversion.h"

#include <cmath>
#include <cstring>

namespace isImageSDK {

namespace {

bool hasFraction(float v) { return v != std::trunc(v); }

int16_t truncateToI16(float v) {
    // Values beyond the 32-bit range cannot come from 16-bit samples with a sane rescale;
    // clamp them so the conversion stays defined.
    if (!(v > -2147483648.0f)) v = -2147483648.0f;
    if (v >= 2147483647.0f) v = 2147483520.0f;
    return static_cast<int16_t>(static_cast<int32_t>(v));
}

template <class Sample>
void rescaleTo16(const uint8_t* src, std::size_t n, float slope, float intercept, int16_t* dst) {
    for (std::size_t i = 0; i < n; ++i) {
        Sample s;
        std::memcpy(&s, src + i * 2, 2);
        dst[i] = truncateToI16(static_cast<float>(s) * slope + intercept);
    }
}

template <class Sample>
void rescaleToFloat(const uint8_t* src, std::size_t n, float slope, float intercept, float* dst) {
    for (std::size_t i = 0; i < n; ++i) {
        Sample s;
        std::memcpy(&s, src + i * 2, 2);
        dst[i] = static_cast<float>(s) * slope + intercept;
    }
}

}  // namespace

int toolkitSampleBytes(int kind) {
    switch (kind) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 3;
        default: return 0;
    }
}

int32_t choosePixelType(int bitsAllocated, int kind, int32_t modality, float slope, float intercept,
                        int32_t signMode) {
    if (bitsAllocated == 8) {
        if (kind == 0) return kPixelU8;
        if (kind == 2) return kPixelRGB;
        return -1;
    }
    if (bitsAllocated == 24) return kPixelRGB;
    if (bitsAllocated == 16 && kind == 1) {
        if (modality == kModalityPT || hasFraction(slope) || hasFraction(intercept) || slope > 1.0f) return kPixelF32;
        if (signMode == 1 || signMode == 3 || intercept < 0.0f || slope < 0.0f) return kPixelS16;
        return kPixelU16;
    }
    return -1;
}

bool convertToSlice(const uint8_t* src, int kind, std::size_t n, isSliceInfo& slice) {
    if (!src || !slice.pixels) return false;
    const std::size_t expected = static_cast<std::size_t>(slice.frames < 1 ? 1 : slice.frames) *
                                 static_cast<std::size_t>(slice.rows) * static_cast<std::size_t>(slice.columns);
    if (n == 0 || n != expected) return false;
    const bool unsignedSamples = slice.signMode == 0 || slice.signMode == 2;
    switch (slice.pixelType) {
        case kPixelU8:
            if (kind != 0) return false;
            std::memcpy(slice.pixels, src, n);
            return true;
        case kPixelRGB:
            if (kind != 2) return false;
            std::memcpy(slice.pixels, src, n * 3);
            return true;
        case kPixelS16:
        case kPixelU16: {
            if (kind != 1) return false;
            if (std::trunc(slice.rescaleSlope) == 1.0f && std::trunc(slice.rescaleIntercept) == 0.0f) {
                std::memcpy(slice.pixels, src, n * 2);
            } else {
                auto* dst = reinterpret_cast<int16_t*>(slice.pixels);
                if (unsignedSamples)
                    rescaleTo16<uint16_t>(src, n, slice.rescaleSlope, slice.rescaleIntercept, dst);
                else
                    rescaleTo16<int16_t>(src, n, slice.rescaleSlope, slice.rescaleIntercept, dst);
            }
            return true;
        }
        case kPixelF32: {
            if (kind != 1) return false;
            auto* dst = reinterpret_cast<float*>(slice.pixels);
            if (unsignedSamples)
                rescaleToFloat<uint16_t>(src, n, slice.rescaleSlope, slice.rescaleIntercept, dst);
            else
                rescaleToFloat<int16_t>(src, n, slice.rescaleSlope, slice.rescaleIntercept, dst);
            return true;
        }
        default: return false;
    }
}

}  // namespace isImageSDK
