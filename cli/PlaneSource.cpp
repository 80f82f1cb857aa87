/*
 * Loads a DICOM file or series folder into a PlaneInput, then cuts a 2D plane from it into a
 * PlaneOutput. The plane can be the file's own slice, an anatomical axial, sagittal or coronal
 * plane, or an oblique plane. loadPlaneInput must run first. in.source keeps the reader that owns
 * in.image alive. cutPlane stores its plane filter in out.filter, and out.slice points into that
 * filter's output, or into out.shown once showAsViewer has made a copy in the viewer's layout.
 * Load and cut times are recorded in milliseconds.
 */
#include "cli/PlaneSource.h"

#include "engine/Director.h"
#include "engine/Log.h"
#include "imaging/data/isBinReader.h"
#include "imaging/data/isDcmReader.h"
#include "imaging/data/isGeometry.h"
#include "imaging/data/isSeriesOpener.h"
#include "imaging/display/isDisplayOrientation.h"
#include "imaging/display/isOrientation.h"
#include "imaging/reslice/isImagePlane.h"
#include "imaging/reslice/isImageReslice2D.h"
#include "toolkit/dcmSDK.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;
// Milliseconds elapsed on the steady clock, so wall-clock changes cannot make it negative.
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The absolute, normalised folder path ending with "/", the form the series caches key on.
std::string folderPath(const std::string& folder) {
    std::error_code ec;
    std::string path = std::filesystem::absolute(folder, ec).lexically_normal().generic_string();
    if (path.empty()) path = folder;
    if (path.back() != '/') path += '/';
    return path;
}

// Replaces the cut plane by its copy in the viewer's layout, unless it is laid out so already.
bool showAsViewer(PlaneOutput& out, std::string& error) {
    if (isImageSDK::displayLayout(*out.slice).identity()) return true;
    out.shown = engine::RefPtr<isImageSDK::isImageData>(new isImageSDK::isImageData(), true);
    out.shown->init();
    if (!isImageSDK::appendDisplayCopy(*out.slice, *out.shown)) {
        error = "out of memory for the plane";
        return false;
    }
    out.slice = out.shown->sliceAt(0);
    return true;
}

}  // namespace

// Splits on commas and needs each piece to be a finite number with no trailing text. "1,2.5,3"
// with count 3 succeeds, while "1,,3", "1,2x" and "inf" fail. A count of 0 accepts any non-empty
// list. values holds what was parsed up to a failure.
bool parseNumbers(const std::string& text, size_t count, std::vector<double>& values) {
    values.clear();
    std::stringstream ss(text);
    std::string piece;
    while (std::getline(ss, piece, ',')) {
        char* end = nullptr;
        const double v = std::strtod(piece.c_str(), &end);
        if (piece.empty() || !end || *end != '\0' || !std::isfinite(v)) return false;
        values.push_back(v);
    }
    return !values.empty() && (count == 0 || values.size() == count);
}

// A folder is opened as a series and loaded fully. A regular file is read as one DICOM file.
// Anything else fails. On success, in.source holds the reader, and in.loadMs includes any waiting
// for slices.
bool loadPlaneInput(const std::string& path, PlaneInput& in, std::string& error) {
    dcmSDK::setLogCallback([](const char* text) { engine::log("%s", text); });
    const Clock::time_point start = Clock::now();
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        in.isFolder = true;
        const std::string folder = folderPath(path);
        isImageSDK::isBinReader* reader = isImageSDK::openSeries(folder);
        if (!reader) {
            error = "no usable DICOM image in " + folder;
            return false;
        }
        in.source = engine::RefPtr<isImageSDK::isImageFilter>(reader, true);
        in.image = reader->getOutputImage();
        in.image->getSlice(0);  // pulls the pixels: from the pixel cache, or file by file
        // Wait for the loading thread; give up when no slice arrives for 20 seconds.
        int lastCount = -1;
        Clock::time_point lastProgress = Clock::now();
        // Each pass steps the director by one 16 ms frame and sleeps 0.5 ms. The 20-second timer
        // restarts whenever the loaded count changes, so a slow load that keeps progressing is not
        // cut off.
        while (!reader->isComplete()) {
            const int loaded = reader->getLoadedCount();
            if (loaded != lastCount) {
                lastCount = loaded;
                lastProgress = Clock::now();
            } else if (msSince(lastProgress) > 20000) {
                break;
            }
            engine::Director::getInstance()->stepFrame(0.016f);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        // A load that stalls or is incomplete fails as a whole. A partial series is never
        // returned.
        if (!reader->isComplete()) {
            error = "some slices of " + folder + " could not be read";
            return false;
        }
    } else if (std::filesystem::is_regular_file(path, ec)) {
        isImageSDK::isDcmReader* reader = isImageSDK::isDcmReader::create();
        if (!reader) {
            error = "out of memory";
            return false;
        }
        in.source = engine::RefPtr<isImageSDK::isImageFilter>(reader, true);
        reader->setFileName(path);
        in.image = reader->getOutputImage();
        // A file counts as readable only when its first slice can be produced.
        if (!in.image->getSlice(0)) {
            error = "not a readable DICOM image: " + path;
            return false;
        }
    } else {
        error = "no such file or folder: " + path;
        return false;
    }
    in.loadMs = msSince(start);
    return true;
}

bool isPlaneView(const std::string& view) {
    return view == "slice" || view == "axial" || view == "sagittal" || view == "coronal" || view == "oblique";
}

// A folder shows as an axial plane and a single file as its own slice.
std::string defaultView(const PlaneInput& in) { return in.isFolder ? "axial" : "slice"; }

// Chooses among three paths: a single file's own slice with a frame check, an oblique reslice of a
// volume, or an isImagePlane in an anatomical orientation. A negative rq.index picks the middle
// plane. The frame is checked against the resulting slice.
bool cutPlane(PlaneInput& in, const PlaneRequest& rq, PlaneOutput& out, std::string& error) {
    using namespace isImageSDK;
    const Clock::time_point start = Clock::now();
    const std::string view = rq.view.empty() ? defaultView(in) : rq.view;
    isImageData* image = in.image;
    const int count = image->sliceCount();
    // out.frame starts as the requested frame. The slice path may replace it with the index.
    out.frame = rq.frame;

    if (view == "slice" && !in.isFolder) {
        isSliceInfo* s = image->getSlice(0);
        if (!s) {
            error = "the file holds no image";
            return false;
        }
        // A multi-frame image takes --index as the frame when no frame is given.
        if (rq.frame == 0 && rq.index >= 0) out.frame = rq.index;
        if (out.frame < 0 || out.frame >= s->frames) {
            error = "frame " + std::to_string(out.frame) + " outside 0.." + std::to_string(s->frames - 1);
            return false;
        }
        out.slice = s;
        if (!showAsViewer(out, error)) return false;
        out.ms = msSince(start);
        return true;
    }

    if (view == "oblique") {
        // Oblique planes need a volume whose slices are contiguous, so a single file or a loose
        // set of slices is refused.
        if (!image->volume || !image->contiguous) {
            error = "an oblique plane needs a series folder that forms one volume";
            return false;
        }
        isImageReslice2D* r = isImageReslice2D::create();
        out.filter = engine::RefPtr<isImageFilter>(r, true);
        r->setInputImage(image);
        r->setInterpolation(rq.interpolation);
        const float* sp = image->spacing;
        const int* d = image->dimensions;
        // The centre of the volume in millimetres. For example, 512×512×100 voxels with spacing
        // 0.5, 0.5, 2 gives a centre of (127.75, 127.75, 99).
        const engine::Vec3 centre((d[0] - 1) * sp[0] * 0.5f, (d[1] - 1) * sp[1] * 0.5f, (d[2] - 1) * sp[2] * 0.5f);
        // The reslice axes are built from the centre and the three rotate values. Column 2 is
        // later used as the plane normal.
        engine::Mat4 axes = matrixFromEuler(centre, rq.rotate[0], rq.rotate[1], rq.rotate[2]);
        r->setResliceAxes(axes);
        // Planes along the normal, one base step apart, across the volume box.
        const engine::Vec3 n = axes.column(2).normalized();
        float tmin = 1e30f, tmax = -1e30f;
        // The bits of c pick each of the 8 corners of the box. Projecting each corner onto the
        // normal gives the range tmin to tmax that the planes must cover.
        for (int c = 0; c < 8; ++c) {
            engine::Vec3 p((c & 1) ? (d[0] - 1) * sp[0] : 0.0f, (c & 2) ? (d[1] - 1) * sp[1] : 0.0f,
                           (c & 4) ? (d[2] - 1) * sp[2] : 0.0f);
            const float t = (p - centre).dot(n);
            tmin = std::min(tmin, t);
            tmax = std::max(tmax, t);
        }
        const float step = r->baseStep > 0 ? r->baseStep : 1.0f;
        // For example, tmin -99, tmax 99 and step 2 give 100 planes, and lround(49.5) makes the
        // middle plane 50, the one nearest the centre.
        const int planes = static_cast<int>((tmax - tmin) / step) + 1;
        const int middle = static_cast<int>(std::lround(-tmin / step));
        const int index = rq.index < 0 ? middle : rq.index;
        if (index < 0 || index >= planes) {
            error = "index " + std::to_string(index) + " outside 0.." + std::to_string(planes - 1);
            return false;
        }
        // Column 3 is the plane origin, moved along the normal to plane number index.
        axes.setColumn(3, centre + n * (tmin + index * step), 1);
        r->setResliceAxes(axes);
        // Slab settings change only for a slab above 1, where the slab step is the base step. The
        // slab mode is always applied.
        if (rq.slab > 1) {
            r->slabCount = rq.slab;
            r->slabStep = r->baseStep;
        }
        r->setSlabMode(rq.slabMode);
        // The filter is marked modified after the axes and slab change, and only then is its
        // output slice read.
        r->markContentModified();
        out.slice = r->getOutputImage()->getSlice(0);
        if (!out.slice) {
            error = "the volume gives no oblique plane";
            return false;
        }
        out.ms = msSince(start);
        return true;
    }

    // Views are anatomical: the axial view of a sagittally acquired series is a plane
    // across its stored slices, as in the workstation's window.
    int orientation = kPlaneAxial;
    // The "slice" view of a folder keeps kPlaneAxial unconverted. A folder that forms no volume
    // allows only the axial view.
    if (view != "slice") {
        if (!image->volume) {
            if (view != "axial") {
                error = "a " + view + " plane needs a series folder that forms one volume";
                return false;
            }
        } else {
            const int32_t kind = view == "sagittal" ? kPlaneKindSagittal : view == "coronal" ? kPlaneKindCoronal : kPlaneKindAxial;
            // Turns the anatomical plane kind into a stored orientation from the volume's matrix,
            // posture and head-feet values.
            orientation = orientationForPlaneKind(image->matrix, image->posture, image->headFeet, kind);
        }
    }
    isImagePlane* plane = isImagePlane::create();
    out.filter = engine::RefPtr<isImageFilter>(plane, true);
    plane->setInputImage(image);
    plane->setOrientation(orientation);
    const int planes = plane->getSliceCount();
    // Without an index the middle plane is used. For example, 100 planes gives index 50.
    const int index = rq.index < 0 ? planes / 2 : rq.index;
    // An image with no slices fails here even when the index itself is in range.
    if (index < 0 || index >= planes || count == 0) {
        error = "index " + std::to_string(index) + " outside 0.." + std::to_string(planes - 1);
        return false;
    }
    plane->setSliceIndex(index);
    // The slab is at least 1 plane, so a request of 0 or below gives a single plane.
    plane->slabCount = std::max(1, rq.slab);
    plane->setSlabMode(rq.slabMode);
    plane->markContentModified();
    out.slice = plane->getOutputImage()->getSlice(0);
    if (!out.slice) {
        error = "the input gives no " + view + " plane";
        return false;
    }
    // The frame is checked after cutting, against the frames of the plane that was produced.
    if (out.frame < 0 || out.frame >= out.slice->frames) {
        error = "frame " + std::to_string(out.frame) + " outside 0.." + std::to_string(out.slice->frames - 1);
        return false;
    }
    if (!showAsViewer(out, error)) return false;
    out.ms = msSince(start);
    return true;
}

}  // namespace cli
