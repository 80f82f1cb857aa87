// Value codes shared by the imaging core, and the memory limit on pixel buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace isImageSDK {

// Pixel type codes.
enum isPixelType : int32_t {
    kPixelU8 = 0,
    kPixelS16 = 1,
    kPixelF32 = 2,
    kPixelU16 = 3,
    kPixelRGB = 4,  // three bytes a pixel
};

// Bytes a sample for a pixel type code: 1, 2, 4, 2, 3 (0 for an unknown code).
constexpr int bytesPerSample(int32_t pixelType) {
    switch (pixelType) {
        case kPixelU8: return 1;
        case kPixelS16: return 2;
        case kPixelF32: return 4;
        case kPixelU16: return 2;
        case kPixelRGB: return 3;
        default: return 0;
    }
}

// Modality codes, from (0008,0060).
enum isModality : int32_t {
    kModalityCT = 0,
    kModalityPT = 1,
    kModalityUS = 2,
    kModalityMR = 3,
    kModalityDR = 4,  // "DR" and "DX"
    kModalityNM = 5,
    kModalityXA = 6,
    kModalityOther = 7,
};

// Modality code of a (0008,0060) text, compared on its first characters.
int32_t modalityFromText(std::string_view text);

// Patient position codes.
enum isPosture : int32_t { kSupine = 0, kProne = 1, kDecubitusRight = 2, kDecubitusLeft = 3 };
enum isHeadFeet : int32_t { kHeadFirst = 0, kFeetFirst = 1, kHeadFeetUnknown = 2 };

// No single pixel allocation may exceed this many bytes.
constexpr std::size_t kMemoryLimit = 607376095;

// Zeroed pixel storage within the memory limit; null when refused or when the system has
// no memory. Free with freePixels. Posting the out-of-memory notice is the caller's job.
// Large blocks (volumes) are mapped in 2 MB pages, and freed ones are kept for the next
// volume of a similar size (a few hundred megabytes at most).
std::uint8_t* allocatePixels(std::size_t bytes);
void freePixels(std::uint8_t* pixels);
// Returns the freed blocks kept for reuse to the system.
void releaseKeptPixelMemory();

// Posts notification kNotifyOutOfMemory (queued, no sender, no data): a pixel allocation
// was refused.
void postMemoryNotEnough();

}  // namespace isImageSDK
