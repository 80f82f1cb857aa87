// Decodes the pixel data of a dataset, whatever its transfer syntax, into the samples the
// toolkit hands out: 8-bit or 16-bit stored values (masked to Bits Stored and sign-extended
// for signed data; one-bit samples unpacked to bytes of 0 or 1), 32-bit stored values, or
// 8-bit RGB triplets for every colour model.
#pragma once

#include "toolkit/dcmSDK.h"

#include <cstdint>
#include <string>
#include <vector>

class DcmDataset;

namespace dcmSDK::detail {

// No single pixel buffer may exceed this (the workstation's allocation limit).
constexpr std::uint64_t kMaxPixelBytes = 607376095ull;

struct DecodedPixels {
    ByteBuffer data;
    // When set, the samples are written here instead of into `data` (if they fit).
    std::uint8_t* target = nullptr;
    std::uint64_t targetCapacity = 0;
    bool wroteTarget = false;
    PixelType type = PIXEL_8BIT;
    int rows = 0;
    int columns = 0;
    int frames = 0;

    // Room for the decoded samples: the caller's target, or `data` resized.
    std::uint8_t* allocate(std::uint64_t bytes) {
        if (target && bytes <= targetCapacity) {
            wroteTarget = true;
            return target;
        }
        data.resize(bytes);
        return data.data();
    }
    // Forgets the previous result, keeping the target.
    void reset() {
        data.clear();
        wroteTarget = false;
        type = PIXEL_8BIT;
        rows = columns = frames = 0;
    }
};

// Image Pixel attributes needed before decoding.
struct PixelLayout {
    int rows = 0, columns = 0, frames = 1;
    int samplesPerPixel = 1;
    int bitsAllocated = 0, bitsStored = 0, highBit = 0;
    int pixelRepresentation = 0;
    int planarConfiguration = 0;
    std::string photometric;
};

// Reads and checks the layout (sizes in 64 bits, within kMaxPixelBytes). False with a reason.
bool readPixelLayout(DcmDataset* dataset, PixelLayout& layout, std::string& error);

// The kind of samples the layout decodes to.
PixelType layoutKind(const PixelLayout& layout);

// The kind of samples decodePixels would deliver, from the header alone (nothing decoded).
// False when there is no pixel data or its layout is not supported.
bool pixelKind(DcmDataset* dataset, PixelType& kind, std::string& error);

// The kind of samples uncompressed pixel data of `length` bytes decodes to; false when it is
// shorter than the layout needs.
bool nativeKind(const PixelLayout& layout, std::uint64_t length, PixelType& kind, std::string& error);

// Decodes every frame. The dataset may be changed (decompressed in place).
bool decodePixels(DcmDataset* dataset, DecodedPixels& out, std::string& error);

// True for layouts whose uncompressed little endian samples are already the toolkit's
// output once masked: one grey sample a pixel of 8, 16 or 32 bits (no palette).
bool isPlainGrey(const PixelLayout& layout);
// Masks `count` such samples to Bits Stored below High Bit and sign-extends signed data,
// in place (the step decodePixels applies to them).
void maskStoredValues(std::uint8_t* samples, std::uint64_t count, const PixelLayout& layout);

// Reads `bytes` bytes of an open file from `offset` into `target`, however many reads it
// takes; the file stays open. False with a reason.
bool readOpenFileRange(int fd, std::uint64_t offset, std::uint8_t* target, std::uint64_t bytes, std::string& error);

// Reads `bytes` bytes of a file from `offset` into `target`. False with a reason.
bool readFileRange(const std::string& path, std::uint64_t offset, std::uint8_t* target, std::uint64_t bytes,
                   std::string& error);

}  // namespace dcmSDK::detail
