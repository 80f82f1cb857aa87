// How decoded toolkit samples become the stored values of an image record: the choice of
// the record's pixel type and the conversion of a decoded buffer into the record's pixels.
//
// Toolkit kinds: 0 one byte a sample, 1 two bytes a sample (host order), 2 RGB triplets.
#pragma once

#include "imaging/data/isImageData.h"

#include <cstddef>
#include <cstdint>

namespace isImageSDK {

// The record's pixel type for a file, or -1 when the combination is not accepted:
// 8 bits with kind 0 → unsigned 8-bit, with kind 2 → RGB; 24 bits → RGB; 16 bits with
// kind 1 → float for PT or a fractional/greater-than-one slope or fractional intercept,
// else signed 16-bit when signed, negatively offset or negatively scaled, else unsigned.
int32_t choosePixelType(int bitsAllocated, int toolkitKind, int32_t modality, float rescaleSlope,
                        float rescaleIntercept, int32_t signMode);

// Bytes a sample of a toolkit kind (1, 2, 3; 0 for an unknown kind).
int toolkitSampleBytes(int toolkitKind);

// Converts `count` decoded samples of a toolkit kind into the slice's pixels (which must
// hold count samples of the slice's pixel type), using the slice's rescale and sign mode.
// False, and the pixels untouched, when the kind does not fit the slice's pixel type or
// the count does not match the slice.
bool convertToSlice(const uint8_t* samples, int toolkitKind, std::size_t count, isSliceInfo& slice);

}  // namespace isImageSDK
