// Named picture renderers for views the 2D reslicers do not make (volume rendering,
// maximum-intensity projection), so the `render` command can hand them over.
//
// A subsystem registers its views once at start-up, for example from a file of its own in
// cli/ (files there are linked into the binary, so their static registrations run):
//
//   static bool reg = isImageSDK::registerRenderView("vr", &renderVolumeView);
//
// The renderer gets the loaded volume and the command's settings and returns an 8-bit RGB
// picture, row 0 at the top. It returns false with a one-line reason in `error` on failure.
#pragma once

#include "imaging/data/isImageData.h"

#include <cstdint>
#include <string>
#include <vector>

namespace isImageSDK {

struct isRenderRequest {
    std::string view;          // the view name given to --view
    int index = -1;            // --index (-1: the default)
    int frame = 0;             // --frame
    bool hasWindow = false;    // --window given
    float windowWidth = 0;     // otherwise the series default is used
    float windowLevel = 0;
    int32_t curve = 0;         // 0 linear, 1 log10, 2 log10 inverse
    uint8_t palette[768];      // R, G, B of the chosen colour table
    int width = 0, height = 0; // --size (0: the renderer's natural size)
    float rotate[3] = {0, 0, 0};  // --rotate, degrees
    int slab = 1;              // --slab
    int32_t slabMode = 1;      // 0 min, 1 max, 2 mean, 3 sum
    int32_t interpolation = 1; // 1 linear, 2 cubic
};

struct isRenderPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width x height x 3, row 0 at the top
};

using isRenderViewFunction = bool (*)(isImageData* volume, const isRenderRequest& request, isRenderPicture& out,
                                      std::string& error);

// Registers (or replaces) the renderer of a view name. Returns true, for static initialisers.
bool registerRenderView(const std::string& view, isRenderViewFunction fn);
// The renderer of a view name, or null.
isRenderViewFunction findRenderView(const std::string& view);
// Names of the registered views, sorted.
std::vector<std::string> registeredRenderViews();

}  // namespace isImageSDK
