// Person names (value representation PN) as a reading workstation shows them.
//
// A PN value holds up to three component groups separated by '=' (alphabetic,
// ideographic, phonetic); each group holds up to five components separated by '^'
// (family, given, middle, prefix, suffix). displayPersonName shows the first group that is
// not empty: "Family, Given Middle Prefix Suffix", components trimmed, empty ones dropped
// (no comma without both a family name and something after it). A value without '^' is
// shown as it is, trimmed; the values of a multi-valued text ('\') are joined by "; ".
// No DICOM toolkit is involved.
#pragma once

#include <string>

namespace dcmSDK {

std::string displayPersonName(const std::string& value);

}  // namespace dcmSDK
