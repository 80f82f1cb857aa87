// Opens a series folder the way the viewer does: finds its ".prebin" or scans the folder to
// write one, and returns a series reader with its structure read (every slice unloaded
// until its pixels are pulled). A cache the reader cannot use is deleted and the folder
// scanned again, once, so a damaged or hostile cache never blocks a series.
#pragma once

#include "imaging/data/isBinReader.h"

#include <string>

namespace isImageSDK {

struct isSeriesOpenInfo {
    bool scanned = false;   // the folder was scanned (no usable cache existed)
    double scanMs = 0.0;    // time spent scanning
    std::string cachePath;  // the ".prebin" in use
};

// Null, with a log line "failed to scan dicom:%s", when the folder holds no usable image.
// The caller owns the returned reader (count 1).
isBinReader* openSeries(const std::string& folder, isSeriesOpenInfo* info = nullptr);

}  // namespace isImageSDK
