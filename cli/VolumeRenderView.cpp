// `tarnwick render FOLDER --view vr|mip`: the volume renderer behind the render command.
//
// --rotate RX,RY,RZ turns the default anterior view about the volume centre (degrees),
// --zoom F magnifies the fitted view, --quality best|interactive picks trilinear sampling at
// full resolution or nearest sampling at the adaptive scale after warm-up passes, and
// --shade lights the picture (ignored by mip), --gradient-opacity fades uniform regions, and
// --stats prints the last pass as JSON on stderr: {"ms","resolutionScale","rays","samples"}.
#include "cli/VolumeRenderView.h"

#include "imaging/display/isRenderViews.h"
#include "imaging/vr/vrRenderView.h"

#include <cstdio>
#include <cstring>

namespace {

struct VolumeOptions {
    float zoom = 1.0f;
    std::string quality = "best";
    bool shade = false;
    bool gradientOpacity = false;
    CLI::App* command = nullptr;
};

VolumeOptions& options() {
    static VolumeOptions o;
    return o;
}

bool renderVolume(isImageSDK::isImageData* volume, const isImageSDK::isRenderRequest& rq, bool mip,
                  isImageSDK::isRenderPicture& out, std::string& error) {
    isImageSDK::vrViewOptions o;
    o.maximumIntensity = mip;
    for (int i = 0; i < 3; ++i) o.rotate[i] = rq.rotate[i];
    o.zoom = options().zoom;
    o.width = rq.width > 0 ? rq.width : 512;
    o.height = rq.height > 0 ? rq.height : 512;
    o.hasWindow = rq.hasWindow;
    o.windowWidth = rq.windowWidth;
    o.windowLevel = rq.windowLevel;
    o.hasPalette = true;
    std::memcpy(o.palette, rq.palette, sizeof o.palette);
    o.bestQuality = options().quality != "interactive";
    o.shade = options().shade && !mip;
    o.gradientOpacity = options().gradientOpacity && !mip;
    isImageSDK::vrViewResult result;
    if (!isImageSDK::vrRenderView(volume, o, result, error)) return false;
    out.width = result.width;
    out.height = result.height;
    out.rgb = std::move(result.rgb);
    if (options().command && options().command->count("--stats") > 0)
        std::fprintf(stderr, "%s\n", result.statsJson().c_str());
    return true;
}

bool renderVr(isImageSDK::isImageData* v, const isImageSDK::isRenderRequest& rq, isImageSDK::isRenderPicture& out,
              std::string& error) {
    return renderVolume(v, rq, false, out, error);
}

bool renderMip(isImageSDK::isImageData* v, const isImageSDK::isRenderRequest& rq, isImageSDK::isRenderPicture& out,
               std::string& error) {
    return renderVolume(v, rq, true, out, error);
}

const bool registered = isImageSDK::registerRenderView("vr", &renderVr) && isImageSDK::registerRenderView("mip", &renderMip);

}  // namespace

namespace cli {

void addVolumeRenderOptions(CLI::App& cmd) {
    options().command = &cmd;
    cmd.add_option("--zoom", options().zoom, "vr/mip: magnification of the fitted view (default 1)")
        ->check(CLI::PositiveNumber);
    cmd.add_option("--quality", options().quality,
                   "vr/mip: best (trilinear, full resolution) or interactive (nearest, adaptive scale)")
        ->check(CLI::IsMember({"best", "interactive"}));
    cmd.add_flag("--shade", options().shade, "vr: light the volume (gradient normals, one head light)");
    cmd.add_flag("--gradient-opacity", options().gradientOpacity,
                 "vr: fade uniform regions, keep boundaries (opacity times gradient magnitude)");
}

}  // namespace cli
