/*
 * Provides a canonical series folder path and a load report. The report opens the folder through
 * the series opener and asks for the middle slice as a view would. It pumps main-thread frames
 * until the reader completes or stops loading, timing the first shown slice and the full load. It
 * then prints dimensions, spacing, matrix, window, cache facts and each slice's load state, as
 * JSON or as aligned text.
 */
#include "cli/SeriesInfo.h"

#include "cli/Command.h"
#include "engine/Director.h"
#include "engine/Log.h"
#include "engine/Ref.h"
#include "framework/NSText.h"
#include "imaging/data/isBinReader.h"
#include "imaging/data/isSeriesOpener.h"
#include "toolkit/dcmSDK.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Runs main-thread work (deliveries of the loading thread) while waiting.
void pump() {
    // One engine frame lets work posted by the loading thread run here; the short sleep keeps the
    // wait from spinning.
    engine::Director::getInstance()->stepFrame(0.016f);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
}

}  // namespace

// Makes the path absolute, collapses . and .., uses forward slashes and ends it with a slash. If
// that yields nothing, the input is used as it stands.
std::string seriesFolderPath(const std::string& folder) {
    std::error_code ec;
    std::string path = std::filesystem::absolute(folder, ec).lexically_normal().generic_string();
    if (path.empty()) path = folder;
    if (path.back() != '/') path += '/';
    return path;
}

// Returns 0 once the report is printed, or the fail code when the folder has no usable image.
int runSeriesFolderInfo(const std::string& folderIn, bool json, bool stats) {
    dcmSDK::setLogCallback([](const char* text) { engine::log("%s", text); });
    const std::string folder = seriesFolderPath(folderIn);
    const Clock::time_point start = Clock::now();
    isImageSDK::isSeriesOpenInfo openInfo;
    engine::RefPtr<isImageSDK::isBinReader> reader(isImageSDK::openSeries(folder, &openInfo), true);
    if (!reader) return fail("no usable DICOM image in %s", folder.c_str());
    isImageSDK::isImageData* image = reader->getOutputImage();

    // Pull the pixels, then ask for the slice a viewer shows first (the middle one) as a
    // view on screen would.
    image->getSlice(0);
    const int count = image->sliceCount();
    // The middle index, for example 3 of 7 slices. The request is only made when there are slices.
    const int onScreen = count / 2;
    int view = 0;
    if (count > 0) reader->requestSlice(&view, image->sliceAt(onScreen)->filePath);
    double firstMs = -1, allMs = -1;
    Progress progress("loading");
    for (;;) {
        // firstMs is taken once, the first time the middle slice is seen loaded.
        if (firstMs < 0 && image->sliceAt(onScreen) && image->sliceAt(onScreen)->loaded) firstMs = msSince(start);
        if (reader->isComplete()) {
            allMs = msSince(start);
            break;
        }
        // If loading stops without completing, allMs stays -1 in the stats.
        if (!reader->isLoading()) break;
        progress.update(count ? static_cast<double>(reader->getLoadedCount()) / count : 1.0);
        pump();
    }
    progress.finish();
    // A few extra frames deliver posts that arrived after the loop ended.
    for (int i = 0; i < 3; ++i) pump();

    int dims[3];
    image->getDimensions(dims);
    const engine::Vec3 spacing = image->getSpacing();
    float width = 0, center = 0;
    image->getDefaultWindow(width, center);
    nlohmann::ordered_json j;
    j["folder"] = folder;
    j["cache"] = reader->getCachePath();
    j["kind"] = reader->isVolumeCache() ? "volume" : "series";
    j["dimensions"] = {dims[0], dims[1], dims[2]};
    j["spacing"] = {spacing.x, spacing.y, spacing.z};
    j["matrix"] = std::vector<float>(image->matrix.m, image->matrix.m + 16);
    j["isVolume"] = image->volume;
    j["contiguous"] = image->contiguous;
    j["pixelType"] = image->pixelType;
    j["window"] = {{"width", width}, {"center", center}};
    j["fromPixelCache"] = reader->loadedFromPixelCache();
    j["pixelCache"] = reader->hasPixelCache();
    nlohmann::ordered_json slices = nlohmann::ordered_json::array();
    int loaded = 0;
    for (int i = 0; i < count; ++i) {
        const isImageSDK::isSliceInfo* s = image->sliceAt(i);
        slices.push_back({{"file", s->filePath}, {"loaded", s->loaded.load()}});
        loaded += s->loaded ? 1 : 0;
    }
    j["loadedSlices"] = loaded;
    j["slices"] = slices;
    if (stats) {
        j["stats"] = {{"scanMs", openInfo.scanMs},
                      {"firstSliceMs", firstMs},
                      {"allSlicesMs", allMs},
                      {"pixelCacheWriteMs", reader->pixelCacheWriteMs()}};
    }
    if (json) {
        std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
        // Text mode prints every top-level field on its own line, except the slice list, which
        // follows with one slice per line.
        for (auto& [key, value] : j.items()) {
            if (key == "slices") continue;
            std::printf("%-16s %s\n", key.c_str(), value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        }
        for (int i = 0; i < count; ++i)
            std::printf("%5d %s %s\n", i, image->sliceAt(i)->loaded ? "loaded  " : "unloaded", image->sliceAt(i)->filePath.c_str());
    }
    return 0;
}

}  // namespace cli
