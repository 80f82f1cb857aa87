// The archive's folder scheme: where the files of one series live below the archive root.
//
// getDicomFolder gives "<patient>/<study>/<series>/" (no leading '/'), three
// levels below the root. Each level is built from the identifiers by keeping only safe
// characters (letters, digits, '.', '-', '_'; no separators, no "..", no control
// characters), cut to a bounded length, and followed by a short hash of the exact
// identifiers, so the same identifiers always give the same folder and different ones
// never share it, however much sanitising changed them. No DICOM toolkit is involved.
#pragma once

#include <string>

namespace dcmSDK {

// Maximum length of one folder name.
constexpr size_t kDicomFolderLevelMax = 48;

std::string getDicomFolder(const std::string& patientName, const std::string& patientID,
                           const std::string& studyUID, const std::string& seriesUID);

// The same into a caller's buffer of `size` bytes (1024 in the toolkit interface); false
// when it does not fit.
bool getDicomFolder(const char* patientName, const char* patientID, const char* studyUID,
                    const char* seriesUID, char* out, size_t size);

}  // namespace dcmSDK
