// Plain DCMTK reference readers, for benchmarks that compare the toolkit with DCMTK
// used directly on the same files. Not for application use.
#pragma once

#include <cstdint>
#include <vector>

namespace dcmSDK::baseline {

// DCMTK's loadFile (values longer than 4 KiB left on disk, its default) plus the lookup
// of the header attributes a slice reader needs. False when the file does not load.
bool loadHeader(const char* path);

// DCMTK's own decoding: load, decompress with its registered codecs and copy the native
// pixel data. False for syntaxes DCMTK cannot decode (JPEG 2000).
bool decodePixels(const char* path, std::vector<std::uint8_t>& out);

}  // namespace dcmSDK::baseline
