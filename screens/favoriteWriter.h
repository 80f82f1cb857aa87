// Favourite images: the picture a view shows, kept as a single-image DICOM file (Secondary
// Capture) in the favourites folder, so that it can be read, windowed and sent again later.
//
//   isSliceInfo* copy = copyShownSlice(slice, frame);     // main thread: a deep copy
//   std::string path, reason;
//   writeFavoriteImage(*copy, favoriteFolder(), path, reason);   // any thread
//
// The file is named by the time in seconds; a second favourite of the same second gets
// "-1", "-2", ... (the name is taken by creating the file exclusively). Samples:
//   signed or unsigned 16 bits   written as stored (the values the view windows)
//   8 bits                       widened to 16 bits
//   RGB                          the luminance (0.299 R + 0.587 G + 0.114 B), widened
//   float                        scaled to signed 16 bits by 32000 / max|v| (by 1 when
//                                max|v| < 0.01), rescale slope the inverse of the factor
// The record carries the image's size, pixel spacing, default window, position and
// direction cosines (patient space) and its source file, from which the toolkit copies the
// patient and study attributes.
#pragma once

#include "toolkit/dcmSDK.h"

#include <cstdint>
#include <string>
#include <vector>

namespace isImageSDK {
struct isSliceInfo;
}

namespace screens {

// UIDs of the favourites' own study and series (fixed, under our root).
extern const char* const kFavoriteStudyUID;
extern const char* const kFavoriteSeriesUID;

// A deep copy of a slice record with its pixels; `frame` > 0 puts that frame's samples in
// the first frame of the copy. Null when the record has no pixels. The caller owns it.
isImageSDK::isSliceInfo* copyShownSlice(const isImageSDK::isSliceInfo& slice, int frame = 0);

// The 16-bit samples and the convertor record for an image (output path filled in).
// False, with a reason, for an image without pixels or of an unknown pixel type.
bool buildFavoriteRecord(const isImageSDK::isSliceInfo& slice, const std::string& outputPath,
                         std::vector<int16_t>& samples, dcmSDK::PIXEL_Mem_ConvertorData& record, std::string& reason);

// Writes the image into `folder` under a new name; `path` gets the file. False, with a
// reason a user can act on, when nothing was written (no partial file is left).
bool writeFavoriteImage(const isImageSDK::isSliceInfo& slice, const std::string& folder, std::string& path,
                        std::string& reason);

}  // namespace screens
