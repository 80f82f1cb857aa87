// Headless volume rendering of a whole view: the entry point of `tarnwick render --view
// vr|mip`, and what the tests and benchmarks drive.
//
// The view starts from the anterior view of the volume (camera in front of the patient,
// head up, patient's right on the left of the picture), turned by `rotate` (degrees about
// the volume centre: x, then y, then z, world axes), and by default fits the volume's
// bounding sphere into the picture; `zoom` magnifies that.
#pragma once

#include "imaging/display/isCamera.h"
#include "imaging/vr/vrVolumeInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace isImageSDK {

class isImageData;

struct vrViewOptions {
    bool maximumIntensity = false;  // --view mip
    float rotate[3] = {0, 0, 0};    // degrees
    float zoom = 1.0f;
    int width = 512;
    int height = 512;
    bool hasWindow = false;  // otherwise the volume's default window
    float windowWidth = 0.0f;
    float windowLevel = 0.0f;
    std::string clut;      // colour-table name; empty for the grey ramp (or `palette`)
    bool hasPalette = false;  // use `palette` (R, G, B of 256 grey indices) instead of a name
    uint8_t palette[768] = {};
    bool bestQuality = true;  // trilinear at full resolution; else nearest with the adaptive scale
    int warmUpPasses = 8;     // interactive quality: passes before the one that is kept
    uint8_t background[3] = {0, 0, 0};
    bool shade = false;            // head-light shading (compositing only; ignored for mip)
    bool gradientOpacity = false;  // opacity modulated by gradient magnitude (compositing only)
};

struct vrViewResult {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, rows top to bottom
    double milliseconds = 0;  // last pass
    float resolutionScale = 1.0f;
    int64_t rays = 0;
    int64_t samples = 0;
    // {"ms":..,"resolutionScale":..,"rays":..,"samples":..}
    std::string statsJson() const;
};

// Places `camera` for a view of a volume (world coordinates): viewport, projection, look-at.
void vrSetUpViewCamera(const vrVolumeInfo& volume, const vrViewOptions& options, isCamera& camera);

// Renders one view. False with a one-line reason in `error` when the volume cannot be
// rendered or the options are out of range.
bool vrRenderView(isImageData* volume, const vrViewOptions& options, vrViewResult& result, std::string& error);
bool vrRenderView(const vrVolumeInfo& volume, const vrViewOptions& options, vrViewResult& result,
                  std::string& error);

}  // namespace isImageSDK
