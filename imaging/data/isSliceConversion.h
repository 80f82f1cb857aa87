// Storing a decoded buffer in a series slice: the checks the loading thread needs before it
// hands the samples to the slice reader's conversion (convertSamples).
//
// Toolkit kinds: 0 one byte a sample, 1 two bytes a sample (host order), 2 RGB triplets,
// 3 four bytes a sample (32-bit values, host order).
#pragma once

#include "imaging/data/isImageData.h"

#include <cstddef>
#include <cstdint>

namespace isImageSDK {

// Bytes a sample of a toolkit kind (1, 2, 3, 4; 0 for an unknown kind).
int toolkitSampleBytes(int toolkitKind);

// Converts `count` decoded samples into the slice's pixels with the slice's rescale and
// sign mode. False, and the pixels untouched, when the kind does not fit the slice's pixel
// type (the file changed since the scan) or the count does not match the slice.
bool convertToSlice(const uint8_t* samples, int toolkitKind, std::size_t count, isSliceInfo& slice);

}  // namespace isImageSDK
