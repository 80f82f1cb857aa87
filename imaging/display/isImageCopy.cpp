/*
 * Deep-copies a slice record into its own pixel buffer, optionally moving one frame's samples to
 * the front.
 */
#include "imaging/display/isImageCopy.h"

#include "imaging/data/isTypes.h"

#include <cstring>

namespace isImageSDK {

isSliceInfo* copyShownImage(const isSliceInfo& slice, int frame) {
    const size_t sampleBytes = static_cast<size_t>(bytesPerSample(slice.pixelType));
    if (!slice.pixels || slice.rows <= 0 || slice.columns <= 0 || slice.frames <= 0 || sampleBytes == 0)
        return nullptr;
    const size_t bytes = slice.pixelBytes();
    uint8_t* pixels = allocatePixels(bytes);
    if (!pixels) return nullptr;
    auto* copy = new isSliceInfo();
    copy->copyValuesFrom(slice);
    copy->pixels = pixels;
    copy->ownsPixels = true;
    copy->loaded = true;
    std::memcpy(pixels, slice.pixels, bytes);
    const size_t frameBytes = static_cast<size_t>(slice.rows) * static_cast<size_t>(slice.columns) * sampleBytes;
    // Frame k starts at k·frameBytes: a 512×512 frame of two-byte samples is 524288 bytes, so
    // frame 2 is copied from offset 1048576 onto frame 0. A frame of 0, or one out of range,
    // leaves the copy as read.
    if (frame > 0 && frame < slice.frames) std::memmove(pixels, pixels + frameBytes * static_cast<size_t>(frame), frameBytes);
    return copy;
}

}  // namespace isImageSDK
