// Decoding of DICOM texts to UTF-8 with the system's iconv, for files whose character set
// DCMTK's own conversion cannot handle (ISO 2022 code extensions with Japanese and Korean
// multi-byte sets, in particular). Escape sequences switch the G0 and G1 sets; the initial
// sets come back at every value, line and (for person names) component boundary.
#pragma once

#include <string>
#include <vector>

namespace dcmSDK::detail {

// Decodes `raw` written with the defined terms of a Specific Character Set (its values in
// order; empty first value = ASCII). `personName` resets the sets at '^' and '=' too.
// False (and `out` holding what could be decoded, with U+FFFD for the rest) when a term is
// unknown or a byte sequence is invalid.
bool decodeDicomText(const std::string& raw, const std::vector<std::string>& charset, bool personName, std::string& out);

}  // namespace dcmSDK::detail
