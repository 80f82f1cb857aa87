// Oblique planes through a volume, sampled with trilinear or tricubic interpolation and
// optional slabs.
//
// `resliceAxes` places the plane in volume-local millimetres: column 0 the output x
// direction, column 1 the output y direction, column 2 the plane normal, column 3 the
// position of output pixel (0, 0). setResliceAxes runs computeExtent, which moves pixel
// (0, 0) to the corner of the volume box seen in the plane and chooses the pixel steps
// (one voxel along the dominant axis of each direction) and the output size, so the output
// covers the whole box. The output image's `matrix` is volume matrix x resliceAxes.
//
// Sampling walks the plane incrementally in voxel-index space. Each row is cut into the run
// that lies inside the volume, sampled without checks (16-bit trilinear runs eight samples
// at a time where the processor has AVX2, with the same arithmetic and results), and the
// ends that need edge checks; slab layers of a row are combined while it is in cache. Large
// outputs share their rows out to two threads in small bands. Points outside the volume get
// `background` (-1024 for signed 16-bit volumes, 0 otherwise).
#pragma once

#include "engine/Math.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isObject.h"
#include "imaging/reslice/isSlab.h"

namespace isImageSDK {

enum isInterpolation : int32_t { kInterpLinear = 1, kInterpCubic = 2 };

class isImageReslice2D : public isImageFilter {
public:
    static isImageReslice2D* create();  // count 1; null when init fails
    bool init() override;

    void setInputImage(isImageData* image) override;
    void setResliceAxes(const engine::Mat4& axes);
    void setSlabMode(int32_t mode);
    // k = trunc(mm / (2 * baseStep)); slabCount = 2k + 1; slabStep = mm / 2k when k > 0.
    void setSlabThickness(float mm);
    void setInterpolation(int32_t mode);
    // Threads used for one pass (1 or more); 0 picks by output size (default).
    void setThreadCount(int n) { threadCount = n; }

    const engine::Mat4& getResliceAxes() const { return resliceAxes; }
    // Brings the axes to the volume box and chooses steps and output size.
    void computeExtent();

    void produceContent(isImageData* in, isImageData* out) override;

    int32_t outputWidth = 1;
    int32_t outputHeight = 1;
    float stepX = 1;
    float stepY = 1;
    float slabStep = 1;
    int32_t interpolation = kInterpLinear;
    engine::Mat4 resliceAxes;
    float background = 0;
    int32_t slabMode = kSlabMax;
    int32_t slabCount = 1;
    float baseStep = 1;
    float slabThickness = 0.01f;
    int threadCount = 0;

protected:
    void executeStructure() override;
};

}  // namespace isImageSDK
