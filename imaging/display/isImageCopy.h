// The picture a 2D view shows, copied out of the series so that it outlives the view: the
// record behind "copy the shown image".
//
// A view asked with kCmdCopyImage (intValue3 = its object id, or 0 for any view) posts
// kNotifyImageCopied, queued, with `pointer` = an isSliceInfo* made by copyShownImage. The
// record is complete in itself: its own pixels (ownsPixels), rows, columns, pixel type and
// spacing, the slice-to-world matrix with posture and head/feet (patient position and
// direction cosines follow from them), the default window, rescale, modality and the source
// file path. The receiver owns it and deletes it
// (`delete static_cast<isImageSDK::isSliceInfo*>(pointer)`); a kNotifyImageCopied that
// nobody takes leaks one image, so a screen that asks with kCmdCopyImage must also observe
// kNotifyImageCopied.
//
// Samples stay in their pixel type (8, 16 signed or unsigned, float, RGB); writers that
// need 16 bits convert them.
#pragma once

#include "imaging/data/isImageData.h"

namespace isImageSDK {

// A deep copy of `slice` with the pixels of all its frames; when `frame` > 0 is a frame of
// the record, that frame's samples are also copied over the first frame (the copy then
// shows what the view shows). Null for a record without pixels or when memory is short.
// The caller owns the result.
isSliceInfo* copyShownImage(const isSliceInfo& slice, int frame = 0);

}  // namespace isImageSDK
