// Brings a volume into a form the renderer reads and says how windows map onto it.
//
// The renderer reads signed 16-bit or float voxels and nothing else. This class:
// - passes signed 16-bit volumes through, and unsigned 16-bit ones whose values all fit;
// - widens 8-bit volumes to signed 16-bit (same values);
// - shifts unsigned 16-bit volumes with values above 32767 down by 32768 (exact);
// - scales float volumes onto the signed 16-bit range, except PT floats shown as a maximum
//   intensity projection, which stay float;
// - refuses RGB and anything without one contiguous voxel buffer.
// A window given in stored values goes through mapWindow before it reaches the renderer,
// so it still means what it says. Converted voxels are owned here (within the pixel
// memory limit) and live as long as the preparer.
#pragma once

#include "imaging/vr/vrVolumeInfo.h"

#include <cstdint>
#include <string>

namespace isImageSDK {

class isImageData;

class vrVolumePreparer {
public:
    vrVolumePreparer() = default;
    ~vrVolumePreparer();
    vrVolumePreparer(const vrVolumePreparer&) = delete;
    vrVolumePreparer& operator=(const vrVolumePreparer&) = delete;

    // False (with a reason in `error`) when the volume cannot be rendered.
    bool prepare(isImageData* volume, bool maximumIntensity);
    bool prepare(const vrVolumeInfo& volume, bool maximumIntensity);

    // Stored-value window -> the window of the rendered values.
    void mapWindow(float width, float level, float& outWidth, float& outLevel) const;

    const vrVolumeInfo& info() const { return rendered; }
    // 3 (maximum intensity projection) or 0 (compositing).
    int32_t mode() const { return renderMode; }
    bool converted() const { return owned != nullptr; }
    float valueScale() const { return scale; }
    float valueOffset() const { return offset; }
    const std::string& lastError() const { return error; }

private:
    void release();

    vrVolumeInfo rendered;
    uint8_t* owned = nullptr;
    float scale = 1.0f;   // rendered = stored * scale + offset
    float offset = 0.0f;
    int32_t renderMode = 0;
    std::string error;
};

}  // namespace isImageSDK
