// The radiological orientation of a plane, as the image viewer shows it, for pictures that
// are written rather than shown through a camera (the `render` and `roi` commands).
//
// Whatever the patient position and whichever way the plane was cut, the picture is laid
// out by anatomy: axial planes seen from the feet with anterior up and the patient's left
// on the right; coronal planes seen from the front with superior up and the patient's left
// on the right; sagittal planes seen from the patient's left with superior up and anterior
// on the left. The plane class is the patient axis closest to the plane normal.
#pragma once

#include "imaging/data/isImageData.h"

namespace isImageSDK {

// How picture pixels map onto the pixels of a slice: picture x runs along slice axis
// `xAxis` (0 columns, 1 rows), picture y along the other; a negative sign runs it backwards.
struct isDisplayLayout {
    int xAxis = 0;
    int xSign = 1;
    int ySign = 1;
    bool identity() const { return xAxis == 0 && xSign > 0 && ySign > 0; }
};

// The layout of a slice record; the identity for a record without valid geometry.
isDisplayLayout displayLayout(const isSliceInfo& slice);

// Appends to `out` a copy of `slice` laid out as the viewer shows it: pixels of every frame
// moved, size and spacing swapped when the axes swap, and the matrix placing picture pixel
// (x, y) where the slice had it. False when the copy cannot be allocated.
bool appendDisplayCopy(const isSliceInfo& slice, isImageData& out);

}  // namespace isImageSDK
