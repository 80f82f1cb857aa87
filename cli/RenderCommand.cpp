// `tarnwick render INPUT -o OUT.png`: one view of a DICOM file or a series folder, windowed
// and coloured through the CPU display path, written as an RGB PNG (row 0 at the top),
// laid out as the viewer shows it: axial from the feet, coronal from the front, sagittal
// from the patient's left.
//
// Plane views (slice, axial, sagittal, coronal, oblique) are cut here; other view names
// (vr, mip) go to the renderer their subsystem registers (imaging/display/isRenderViews.h).
#include "cli/Command.h"
#include "cli/PlaneSource.h"
#include "cli/VolumeRenderView.h"
#include "engine/Image.h"
#include "imaging/display/isClut.h"
#include "imaging/display/isColorTable.h"
#include "imaging/display/isRenderViews.h"
#include "imaging/display/isWindowPresets.h"
#include "imaging/display/isWindowing.h"
#include "imaging/reslice/isImageReslice2D.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// Raw command-line values. runRender checks and converts the text fields, so a bad curve, slab
// mode, window, rotation or size fails there with a one-line reason.
struct RenderOptions {
    std::string input;
    std::string output;
    std::string view;
    int index = -1;
    int frame = 0;
    std::string window;
    std::string curve = "linear";
    std::string clut;
    int slab = 1;
    std::string slabMode = "max";
    std::string interp = "linear";
    std::string rotate;
    std::string size;
    bool stats = false;
};

using Clock = std::chrono::steady_clock;
// Milliseconds elapsed since t on the steady clock, used for the --stats timings.
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The natural picture size of a slice: square pixels at the finer of its two spacings.
void naturalSize(const isImageSDK::isSliceInfo& s, int& w, int& h) {
    // A non-positive spacing counts as 1. Example: 512 columns at 0.5 mm and 100 rows at 2 mm give
    // unit 0.5, so the picture is 512 x 400.
    const double sx = s.spacingX > 0 ? s.spacingX : 1.0, sy = s.spacingY > 0 ? s.spacingY : 1.0;
    const double unit = std::min(sx, sy);
    w = std::max(1, static_cast<int>(std::lround(s.columns * sx / unit)));
    h = std::max(1, static_cast<int>(std::lround(s.rows * sy / unit)));
}

// Nearest-pixel resampling of an RGB picture (keeps the palette's exact colours).
std::vector<uint8_t> resample(const std::vector<uint8_t>& src, int sw, int sh, int w, int h) {
    // Equal sizes return the source unchanged, with no sampling.
    if (sw == w && sh == h) return src;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        // Samples the source pixel under the centre of each output pixel. Halving 512 columns to
        // 256 maps x 0 to source 1 and x 255 to source 511, and the min clamp keeps the last index
        // inside.
        const int sy = std::min(sh - 1, static_cast<int>((y + 0.5) * sh / h));
        for (int x = 0; x < w; ++x) {
            const int sx = std::min(sw - 1, static_cast<int>((x + 0.5) * sw / w));
            const uint8_t* p = &src[(static_cast<size_t>(sy) * sw + sx) * 3];
            uint8_t* q = &out[(static_cast<size_t>(y) * w + x) * 3];
            q[0] = p[0], q[1] = p[1], q[2] = p[2];
        }
    }
    return out;
}

// Validates every option before touching the input, then loads it and picks the colour table. It
// then hands the request to a registered renderer, or cuts a plane and windows it here. Both paths
// leave an RGB picture, which is saved to --output. Returns 0, or the fail code.
int runRender(const RenderOptions& o) {
    isImageSDK::isRenderRequest rq;
    rq.view = o.view;
    rq.index = o.index;
    rq.frame = o.frame;
    if (o.curve == "linear") rq.curve = isImageSDK::kCurveLinear;
    else if (o.curve == "log10") rq.curve = isImageSDK::kCurveLog10;
    else if (o.curve == "log10inverse") rq.curve = isImageSDK::kCurveLog10Inverse;
    else return cli::fail("unknown curve: %s (linear, log10 or log10inverse)", o.curve.c_str());
    // A mode's position in this list is the value passed on, so min is 0 and the default max is 1.
    // -1 remains when no name matches.
    static const char* kModes[] = {"min", "max", "mean", "sum"};
    rq.slabMode = -1;
    for (int m = 0; m < 4; ++m)
        if (o.slabMode == kModes[m]) rq.slabMode = m;
    if (rq.slabMode < 0) return cli::fail("unknown slab mode: %s (min, max, mean or sum)", o.slabMode.c_str());
    if (o.slab < 1) return cli::fail("--slab needs at least 1 layer");
    rq.slab = o.slab;
    if (o.interp == "linear") rq.interpolation = isImageSDK::kInterpLinear;
    else if (o.interp == "cubic") rq.interpolation = isImageSDK::kInterpCubic;
    else return cli::fail("unknown interpolation: %s (linear or cubic)", o.interp.c_str());
    // Reused by each parse below; the window and rotation values are read right after their own
    // parse.
    std::vector<double> v;
    if (!o.window.empty()) {
        if (!cli::parseNumbers(o.window, 2, v)) return cli::fail("--window takes W,L: %s", o.window.c_str());
        rq.hasWindow = true;
        rq.windowWidth = static_cast<float>(v[0]);
        rq.windowLevel = static_cast<float>(v[1]);
    }
    if (!o.rotate.empty()) {
        if (!cli::parseNumbers(o.rotate, 3, v)) return cli::fail("--rotate takes RX,RY,RZ in degrees: %s", o.rotate.c_str());
        for (int i = 0; i < 3; ++i) rq.rotate[i] = static_cast<float>(v[static_cast<size_t>(i)]);
    }
    if (!o.size.empty()) {
        int w = 0, h = 0;
        char extra = 0;
        // The trailing %c makes sscanf return 3 when anything follows the height, so 512x512px is
        // refused. Only exactly two numbers pass, each from 1 to 16384.
        if (std::sscanf(o.size.c_str(), "%dx%d%c", &w, &h, &extra) != 2 || w < 1 || h < 1 || w > 16384 || h > 16384)
            return cli::fail("--size takes WxH (1..16384): %s", o.size.c_str());
        rq.width = w;
        rq.height = h;
    }
    if (!o.clut.empty()) {
        bool known = false;
        // The name must equal one entry of the colour table menu exactly.
        for (const auto& e : isImageSDK::colorTableMenu()) known = known || o.clut == e.name;
        if (!known) return cli::fail("unknown colour table: %s (bwInverse.plist, HotMetal.plist, GEcolor.plist, Perfusion.plist, noClut.plist)", o.clut.c_str());
    }
    // An empty view is left for defaultView after loading. Any other name must be a plane view or
    // a registered renderer, and this is checked before the load.
    if (!o.view.empty() && !cli::isPlaneView(o.view) && !isImageSDK::findRenderView(o.view))
        return cli::fail("view %s is not available", o.view.c_str());

    cli::PlaneInput in;
    std::string error;
    if (!cli::loadPlaneInput(o.input, in, error)) return cli::fail("%s", error.c_str());
    // Slice 0 stands for the whole input when the default colour table is chosen from its modality
    // and sign mode.
    const isImageSDK::isSliceInfo* first = in.image->sliceAt(0);
    const std::string clutName = !o.clut.empty() ? o.clut
                                                 : isImageSDK::defaultColorTable(first->modality, first->signMode > 1);
    if (!isImageSDK::loadColorTable(clutName, rq.palette))
        return cli::fail("cannot read the colour table %s", clutName.c_str());

    isImageSDK::isRenderPicture picture;
    double resliceMs = 0, windowMs = 0;
    const std::string view = o.view.empty() ? cli::defaultView(in) : o.view;
    if (!cli::isPlaneView(view)) {
        const Clock::time_point t = Clock::now();
        // A non-plane name here passed the check above, so findRenderView yields a renderer. That
        // renderer fills picture itself, size included, and its whole time is recorded as
        // resliceMs.
        if (!isImageSDK::findRenderView(view)(in.image, rq, picture, error)) return cli::fail("%s", error.c_str());
        resliceMs = msSince(t);
    } else {
        // The plane path copies the validated settings; --window, --curve, the palette and --size
        // are applied after the cut.
        cli::PlaneRequest prq;
        prq.view = view;
        prq.index = o.index;
        prq.frame = o.frame;
        prq.slab = o.slab;
        prq.slabMode = rq.slabMode;
        prq.interpolation = rq.interpolation;
        for (int i = 0; i < 3; ++i) prq.rotate[i] = rq.rotate[i];
        cli::PlaneOutput plane;
        if (!cli::cutPlane(in, prq, plane, error)) return cli::fail("%s", error.c_str());
        resliceMs = plane.ms;
        const isImageSDK::isSliceInfo& s = *plane.slice;

        const Clock::time_point t = Clock::now();
        // The table is set up for the plane's pixel type, the chosen curve and palette, and either
        // --window or the plane's own stored window.
        engine::RefPtr<isImageSDK::isClut> clut(new isImageSDK::isClut(), true);
        clut->init();
        clut->setDataKind(s.pixelType);
        clut->setCurve(rq.curve);
        clut->setPaletteRGB(rq.palette);
        if (rq.hasWindow) clut->setWindow(rq.windowWidth, rq.windowLevel);
        else clut->setWindow(s.windowWidth, s.windowCenter);
        // One RGB triple per stored pixel, rows x columns x 3 bytes, before any resizing.
        std::vector<uint8_t> rgb(static_cast<size_t>(s.columns) * s.rows * 3);
        // A false return from windowToRGB is reported as a missing frame of the cut plane.
        if (!isImageSDK::windowToRGB(s, plane.frame, *clut, rgb.data())) return cli::fail("the plane has no frame %d", plane.frame);
        int w, h;
        naturalSize(s, w, h);
        // --size replaces both dimensions, so the picture may be stretched away from the plane's
        // aspect ratio.
        if (rq.width > 0) w = rq.width, h = rq.height;
        picture.rgb = resample(rgb, s.columns, s.rows, w, h);
        picture.width = w;
        picture.height = h;
        windowMs = msSince(t);
    }

    // Wraps the RGB bytes as a three-channel image and writes it to --output; a failure in either
    // step gives the same error.
    engine::RefPtr<engine::Image> img(new engine::Image(), true);
    if (!img->initWithRaw(picture.rgb.data(), picture.width, picture.height, 3) || !img->saveToFile(o.output))
        return cli::fail("cannot write %s", o.output.c_str());
    // Timings go to stderr as one JSON line. windowMs stays 0 for registered views.
    if (o.stats)
        std::fprintf(stderr, "{\"loadMs\":%.3f,\"resliceMs\":%.3f,\"windowMs\":%.3f}\n", in.loadMs, resliceMs, windowMs);
    return 0;
}

// Registers the render command. The builder declares the options and returns the runner that does
// the work.
cli::Registration reg("render", "Render one view of a DICOM file or a series folder to a PNG",
                      [](CLI::App& cmd) -> cli::Runner {
                          // Shared ownership lets the runner lambda keep the option storage alive
                          // after this builder returns, because the parser writes into it.
                          auto o = std::make_shared<RenderOptions>();
                          cmd.add_option("INPUT", o->input, "DICOM file or series folder")->required();
                          cmd.add_option("-o,--output", o->output, "PNG file to write")->required();
                          cmd.add_option("--view", o->view,
                                         "slice|axial|sagittal|coronal|oblique, or a registered view such as vr|mip "
                                         "(default: slice for a file, axial for a folder)");
                          // NonNegativeNumber keeps -1 out of reach from the command line, so -1
                          // appears only as the default that means the middle.
                          cmd.add_option("--index", o->index, "Slice or plane index (default: the middle)")
                              ->check(CLI::NonNegativeNumber);
                          cmd.add_option("--frame", o->frame, "Frame of a multi-frame image")->check(CLI::NonNegativeNumber);
                          cmd.add_option("--window", o->window, "Window as W,L (default: the series default)");
                          cmd.add_option("--curve", o->curve, "linear|log10|log10inverse");
                          cmd.add_option("--clut", o->clut, "Colour table: bwInverse.plist, HotMetal.plist, "
                                                            "GEcolor.plist, Perfusion.plist or noClut.plist");
                          cmd.add_option("--slab", o->slab, "Layers combined into the plane");
                          cmd.add_option("--slab-mode", o->slabMode, "min|max|mean|sum");
                          cmd.add_option("--interp", o->interp, "Oblique interpolation: linear|cubic");
                          cmd.add_option("--rotate", o->rotate, "Oblique orientation RX,RY,RZ in degrees "
                                                                "(write --rotate=-30,0,0 for a negative first angle)");
                          cmd.add_option("--size", o->size, "Picture size WxH (default: the plane's natural size)");
                          cmd.add_flag("--stats", o->stats, "Print load, reslice and window milliseconds as JSON on stderr");
                          // Adds the volume renderer's options to this command as well.
                          cli::addVolumeRenderOptions(cmd);
                          return [o]() { return runRender(*o); };
                      });

}  // namespace
