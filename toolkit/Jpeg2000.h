// JPEG 2000 frames decoded with OpenJPEG (Debian's DCMTK has no JPEG 2000 codec).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dcmSDK::detail {

// One decoded frame: `components` planes of width × height values, each at full
// resolution (subsampled components are expanded).
struct J2kFrame {
    int width = 0;
    int height = 0;
    int components = 0;
    int precision = 0;
    bool isSigned = false;
    std::vector<std::vector<std::int32_t>> planes;
};

// Decodes a J2K codestream or a JP2 file held in memory. False with a reason on failure.
bool decodeJpeg2000(const std::uint8_t* data, size_t length, J2kFrame& frame, std::string& error);

// Encodes one frame losslessly as a J2K codestream (used by the series generator).
bool encodeJpeg2000Lossless(const void* samples, int width, int height, int components, int bitsAllocated,
                            int precision, bool isSigned, std::vector<std::uint8_t>& out, std::string& error);

}  // namespace dcmSDK::detail
