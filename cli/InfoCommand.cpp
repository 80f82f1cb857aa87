// `tarnwick info FILE --json`: the image record the slice reader makes of a DICOM file.
#include "cli/Command.h"
#include "cli/SeriesInfo.h"
#include "engine/Log.h"
#include "imaging/data/isDcmReader.h"
#include "imaging/data/isTypes.h"
#include "toolkit/dcmSDK.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Parsed values for `info`. stats only affects the series-folder path.
struct InfoOptions {
    std::string path;
    bool json = false;
    bool stats = false;
};

// Zero-pads the year to four digits and every other field to two. snprintf truncates to the buffer
// rather than writing past it.
std::string dateTimeText(const isImageSDK::isDateTime& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

// Minimum and maximum stored value over every frame (every channel for RGB).
void storedRange(const isImageSDK::isSliceInfo& s, double& lo, double& hi) {
    // Starting at +infinity and -infinity lets the first sample replace both bounds.
    lo = std::numeric_limits<double>::infinity();
    hi = -lo;
    // n counts samples per channel over all frames. RGB triples this count, so a 512×512
    // single-frame RGB image scans 786432 bytes.
    const size_t n = static_cast<size_t>(s.columns) * s.rows * s.frames;
    auto scan = [&](auto tag) {
        using T = decltype(tag);
        const size_t count = n * (s.pixelType == isImageSDK::kPixelRGB ? 3 : 1);
        for (size_t i = 0; i < count; ++i) {
            T v;
            // memcpy reads each sample from the byte buffer without assuming the pixels are
            // aligned for T.
            std::memcpy(&v, s.pixels + i * sizeof(T), sizeof(T));
            lo = std::min(lo, static_cast<double>(v));
            hi = std::max(hi, static_cast<double>(v));
        }
    };
    // RGB is scanned as 8-bit channels, like U8. The generic lambda is instantiated once per
    // sample type.
    switch (s.pixelType) {
        case isImageSDK::kPixelU8:
        case isImageSDK::kPixelRGB: scan(std::uint8_t{}); break;
        case isImageSDK::kPixelS16: scan(std::int16_t{}); break;
        case isImageSDK::kPixelU16: scan(std::uint16_t{}); break;
        case isImageSDK::kPixelF32: scan(float{}); break;
        default: break;
    }
    // An image with no pixels reports 0 for both bounds rather than the starting infinities.
    if (n == 0) lo = hi = 0;
}

// Copies the slice record field by field and adds the stored minimum and maximum. nlohmann::json
// keeps object keys in a sorted map, so both the JSON and the text output list the keys
// alphabetically, not in this order.
nlohmann::json recordJson(const isImageSDK::isSliceInfo& s) {
    nlohmann::json j;
    j["file"] = s.filePath;
    j["columns"] = s.columns;
    j["rows"] = s.rows;
    j["frames"] = s.frames;
    j["pixelType"] = s.pixelType;
    j["spacingX"] = s.spacingX;
    j["spacingY"] = s.spacingY;
    j["spacingKnown"] = s.spacingKnown;
    // The 4×4 matrix becomes a flat array of 16 floats, in the order of its m array.
    j["matrix"] = std::vector<float>(s.matrix.m, s.matrix.m + 16);
    j["geometryValid"] = s.geometryValid;
    j["posture"] = s.posture;
    j["headFeet"] = s.headFeet;
    j["modality"] = s.modality;
    j["rescaleSlope"] = s.rescaleSlope;
    j["rescaleIntercept"] = s.rescaleIntercept;
    j["windowWidth"] = s.windowWidth;
    j["windowCenter"] = s.windowCenter;
    j["signMode"] = s.signMode;
    j["patientSex"] = s.patientSex;
    j["patientWeight"] = s.patientWeight;
    j["patientSize"] = s.patientSize;
    j["scanOptions"] = s.scanOptions;
    j["triggerTime"] = s.triggerTime;
    // Times are written as formatted text, so fields that were never set still print as a
    // zero-padded string. timesValid tells a reader whether these times can be used.
    j["acquisitionTime"] = dateTimeText(s.acquisitionTime);
    j["injectionTime"] = dateTimeText(s.injectionTime);
    j["timesValid"] = s.timesValid;
    j["halfLife"] = s.halfLife;
    j["decayCorrection"] = s.decayCorrection;
    j["decayFactor"] = s.decayFactor;
    j["units"] = s.units;
    j["totalDose"] = s.totalDose;
    j["suvFactor"] = s.suvFactor;
    double lo = 0, hi = 0;
    storedRange(s, lo, hi);
    j["minimum"] = lo;
    j["maximum"] = hi;
    return j;
}

// A folder holds a series: print the volume it opens as.
int runSeriesInfo(const InfoOptions& o) { return cli::runSeriesFolderInfo(o.path, o.json, o.stats); }

// Routes toolkit log text to the engine log, then uses stat to decide between a series folder and
// a single file. A file is read through isDcmReader, and only its first slice is reported.
int runInfo(const InfoOptions& o) {
    dcmSDK::setLogCallback([](const char* text) { engine::log("%s", text); });
    struct stat st;
    if (::stat(o.path.c_str(), &st) != 0) return cli::fail("no such file: %s", o.path.c_str());
    if (S_ISDIR(st.st_mode)) return runSeriesInfo(o);

    engine::RefPtr<isImageSDK::isDcmReader> reader(isImageSDK::isDcmReader::create(), true);
    if (!reader) return cli::fail("cannot create the reader");
    reader->setFileName(o.path);
    isImageSDK::isImageData* image = reader->getOutputImage();
    isImageSDK::isSliceInfo* slice = image ? image->getSlice(0) : nullptr;
    // Fails when there is no output image, no first slice, or a slice without a pixel buffer.
    // recordJson's range scan reads that buffer.
    if (!slice || !slice->pixels) return cli::fail("no image could be read from %s", o.path.c_str());
    nlohmann::json j = recordJson(*slice);
    if (o.json) {
        std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
        // In text mode each key is padded to 18 columns, followed by its value as compact JSON, so
        // strings keep their quotes.
        for (auto& [key, value] : j.items())
            std::printf("%-18s %s\n", key.c_str(), value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    return 0;
}

// Registers `info`. The runner reads the options captured by the shared_ptr after parsing.
cli::Registration reg("info", "Print the image record read from a DICOM file", [](CLI::App& cmd) -> cli::Runner {
    auto opts = std::make_shared<InfoOptions>();
    cmd.add_option("FILE", opts->path, "DICOM file or series folder")->required();
    cmd.add_flag("--json", opts->json, "Print the record as JSON");
    cmd.add_flag("--stats", opts->stats, "For a series folder: also print the loading times");
    return [opts]() { return runInfo(*opts); };
});

}  // namespace
