// Passes the first image of its input through unchanged (first frame of pixels), for views
// of single images that need no reslicing.
#pragma once

#include "imaging/data/isImageData.h"
#include "imaging/data/isObject.h"

namespace isImageSDK {

class isImageSlice : public isImageFilter {
public:
    static isImageSlice* create();  // count 1; null when init fails
    void produceContent(isImageData* in, isImageData* out) override;

protected:
    void executeStructure() override;
};

}  // namespace isImageSDK
