/*
 * Rebuilds the output with a copy of the input's first slice record, then copies that slice's
 * first frame of pixels into it.
 */
#include "imaging/reslice/isImageSlice.h"

#include <algorithm>
#include <cstring>

namespace isImageSDK {

isImageSlice* isImageSlice::create() {
    auto* p = new isImageSlice();
    if (!p->init()) {
        p->release();
        return nullptr;
    }
    return p;
}

void isImageSlice::executeStructure() {
    isImageData* out = getOutputImage();
    out->clearSlices();
    // The output is emptied before the input check, so with no input it keeps no slices and
    // produceContent later stops at the missing destination slice.
    out->resetGeometry();
    if (!inputImage) return;
    if (const isSliceInfo* s = inputImage->sliceAt(0)) out->addSliceCopy(*s);
}

void isImageSlice::produceContent(isImageData* in, isImageData* out) {
    if (!in || !out) return;
    const isSliceInfo* src = in->sliceAt(0);
    isSliceInfo* dst = out->sliceAt(0);
    if (!src || !dst || !src->pixels || !dst->pixels) return;
    // One frame is columns x rows x bytes per sample, and the copy is capped at the destination's
    // size.
    const size_t frameBytes = static_cast<size_t>(src->columns) * src->rows * bytesPerSample(src->pixelType);
    std::memcpy(dst->pixels, src->pixels, std::min(frameBytes, dst->pixelBytes()));
}

}  // namespace isImageSDK
