/*
 * Checks a decoded buffer against a slice before convertSamples writes into it. The sample count
 * must equal frames × rows × columns, and the toolkit kind must suit the slice's pixel type.
 */
#include "imaging/data/isSliceConversion.h"

#include "imaging/data/isDcmReader.h"

namespace isImageSDK {

int toolkitSampleBytes(int kind) {
    switch (kind) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 3;
        case 3: return 4;
        default: return 0;
    }
}

bool convertToSlice(const uint8_t* src, int kind, std::size_t n, isSliceInfo& slice) {
    if (!src || !slice.pixels) return false;
    // Frames below 1 count as 1. For example, 0 frames at 512 × 512 expects 262,144 samples.
    const std::size_t expected = static_cast<std::size_t>(slice.frames < 1 ? 1 : slice.frames) *
                                 static_cast<std::size_t>(slice.rows) * static_cast<std::size_t>(slice.columns);
    // An empty buffer is refused even when the slice has zero rows or columns.
    if (n == 0 || n != expected) return false;
    bool fits;
    switch (slice.pixelType) {
        case kPixelU8: fits = kind == 0; break;
        case kPixelRGB: fits = kind == 2; break;
        case kPixelS16:
        case kPixelU16: fits = kind == 1; break;
        // Float slices accept both 2-byte and 4-byte samples.
        case kPixelF32: fits = kind == 1 || kind == 3; break;
        default: return false;
    }
    if (!fits) return false;
    convertSamples(reinterpret_cast<const char*>(src), static_cast<int64_t>(n), kind, slice);
    return true;
}

}  // namespace isImageSDK
