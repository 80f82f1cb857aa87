#include "imaging/vr/vrVolumePreparer.h"

#include "imaging/data/isImageData.h"
#include "imaging/data/isTypes.h"

#include <algorithm>
#include <cmath>

namespace isImageSDK {

vrVolumePreparer::~vrVolumePreparer() { release(); }

void vrVolumePreparer::release() {
    if (owned) freePixels(owned);
    owned = nullptr;
    rendered = vrVolumeInfo();
    scale = 1.0f;
    offset = 0.0f;
    renderMode = 0;
}

bool vrVolumePreparer::prepare(isImageData* volume, bool mip) {
    vrVolumeInfo v;
    if (!v.fromImageData(volume)) {
        release();
        error = "the series is not a regular volume held in memory";
        return false;
    }
    return prepare(v, mip);
}

bool vrVolumePreparer::prepare(const vrVolumeInfo& v, bool mip) {
    release();
    error.clear();
    if (!v.voxels || v.dims[0] < 2 || v.dims[1] < 2 || v.dims[2] < 2) {
        error = "the volume needs at least two voxels along every axis";
        return false;
    }
    if (!v.usable()) {
        error = "the volume has a zero or invalid voxel spacing";
        return false;
    }
    const int64_t n = v.voxelCount();
    renderMode = mip ? 3 : 0;
    rendered = v;
    auto allocate16 = [&]() -> int16_t* {
        owned = allocatePixels(size_t(n) * 2);
        if (!owned) {
            postMemoryNotEnough();
            error = "Memory is not enough.";
        }
        return reinterpret_cast<int16_t*>(owned);
    };
    switch (v.pixelType) {
        case kPixelS16:
            return true;
        case kPixelU8: {
            const uint8_t* src = static_cast<const uint8_t*>(v.voxels);
            int16_t* dst = allocate16();
            if (!dst) return false;
            for (int64_t i = 0; i < n; ++i) dst[i] = src[i];
            break;
        }
        case kPixelU16: {
            const uint16_t* src = static_cast<const uint16_t*>(v.voxels);
            uint16_t top = 0;
            for (int64_t i = 0; i < n; ++i) top = std::max(top, src[i]);
            if (top <= 32767) return true;  // reads the same as signed 16-bit
            int16_t* dst = allocate16();
            if (!dst) return false;
            for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<int16_t>(int32_t(src[i]) - 32768);
            offset = -32768.0f;
            break;
        }
        case kPixelF32: {
            if (mip && v.modality == kModalityPT) return true;  // the float projection path
            const float* src = static_cast<const float*>(v.voxels);
            float lo = 1e30f, hi = -1e30f;
            for (int64_t i = 0; i < n; ++i) {
                const float x = src[i];
                if (!std::isfinite(x)) continue;
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
            if (lo > hi) lo = hi = 0.0f;  // no finite value at all
            // Whole numbers that already fit keep their values; anything else is spread
            // over the signed 16-bit range.
            scale = hi > lo ? 65535.0f / (hi - lo) : 1.0f;
            offset = hi > lo ? -32768.0f - lo * scale : -lo;
            if (lo >= -32768.0f && hi <= 32767.0f && hi - lo >= 255.0f) {
                scale = 1.0f;
                offset = 0.0f;
            }
            int16_t* dst = allocate16();
            if (!dst) return false;
            for (int64_t i = 0; i < n; ++i) {
                const float x = std::isfinite(src[i]) ? src[i] : lo;
                dst[i] = static_cast<int16_t>(std::clamp(std::lround(x * scale + offset), -32768L, 32767L));
            }
            break;
        }
        default:
            error = "colour volumes cannot be volume rendered";
            rendered = vrVolumeInfo();
            return false;
    }
    rendered.voxels = owned;
    rendered.pixelType = kPixelS16;
    return true;
}

void vrVolumePreparer::mapWindow(float width, float level, float& w, float& l) const {
    w = width * scale;
    l = level * scale + offset;
}

}  // namespace isImageSDK
