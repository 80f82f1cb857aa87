// Axis-aligned planes of a volume: axial, sagittal and coronal, with optional slabs.
//
// The output holds one image whose `matrix` places the plane in world space, so consumers
// need no knowledge of how it was cut. Axial plane k is slice k; sagittal plane k is the
// column (columns - 1 - k) of every slice (x = slice, y = row); coronal plane k is row k of
// every slice (x = slice, y = column). Pixels are copied by strides, never interpolated.
// Every orientation and slab works alike on a volume held in one block and on one stored
// slice by slice (too large for one block); a slice without pixels reads as zeros.
// An axial output keeps the source slice's `filePath` and `loaded` flag, so a view can ask
// the loader for that file first. A non-volume input (one image, or an image stack) is
// served in the axial orientation only, as a copy of the chosen image.
#pragma once

#include "engine/Math.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isObject.h"
#include "imaging/reslice/isSlab.h"

namespace isImageSDK {

enum isPlaneOrientation : int32_t { kPlaneAxial = 0, kPlaneSagittal = 1, kPlaneCoronal = 2 };

class isImagePlane : public isImageFilter {
public:
    static isImagePlane* create();  // count 1; null when init fails
    bool init() override;

    void setInputImage(isImageData* image) override;
    void setOrientation(int32_t code);
    void setSliceIndex(int32_t index);
    void setSlabMode(int32_t mode);
    // k = trunc(mm / (2 * spacing along the orientation's axis)); slabCount = 2k + 1.
    void setSlabThickness(float mm);

    int32_t getOrientation() const { return orientation; }
    int32_t getSliceIndex() const { return sliceIndex; }
    int32_t getSlabCount() const { return slabCount; }
    int32_t getSlabMode() const { return slabMode; }
    // Planes in the current orientation: slices, columns or rows; -1 without input.
    int32_t getSliceCount();
    // The plane index through a world point in the current orientation; -1 without input.
    int32_t sliceIndexAt(engine::Vec3 world);

    void produceContent(isImageData* in, isImageData* out) override;

    int32_t slabCount = 1;
    int32_t slabMode = kSlabMax;
    int32_t orientation = kPlaneAxial;
    int32_t sliceIndex = -1;

protected:
    void executeStructure() override;
};

}  // namespace isImageSDK
