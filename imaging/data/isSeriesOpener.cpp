/*
 * Turns a series folder into a reader with its structure read. The existing cache is tried first.
 * If no usable cache exists, the bad cache is deleted, the folder is scanned, and the cache is
 * looked up once more. A cache that fails after the scan is deleted as well, and null is returned.
 */
#include "imaging/data/isSeriesOpener.h"

#include "engine/Log.h"
#include "imaging/data/isDcmScan.h"

#include <chrono>

namespace isImageSDK {

namespace {

// A reader over the cache of a folder with its structure read, or null when the cache is
// missing or unusable.
isBinReader* readerOver(const std::string& folder, const std::string& cachePath) {
    // Every failure path releases the created reader, so returning null leaks nothing.
    isBinReader* reader = isBinReader::create();
    if (!reader) return nullptr;
    if (reader->setPaths(folder, cachePath) && reader->isHeaderOk()) {
        isImageData* out = reader->getOutputImage();
        out->update();
        // A cache that reads but holds zero slices counts as unusable.
        if (out->valid && out->sliceCount() > 0) return reader;
    }
    reader->release();
    return nullptr;
}

}  // namespace

isBinReader* openSeries(const std::string& folderIn, isSeriesOpenInfo* info) {
    std::string folder = folderIn;
    // With the slash added, "a/b" and "a/b/" give the same folder string to findCache and
    // setPaths.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    isSeriesOpenInfo local;
    // When the caller passes null, results are written to a local and discarded.
    isSeriesOpenInfo& result = info ? *info : local;
    result = isSeriesOpenInfo();

    std::string cache = isDcmScan::findCache(folder);
    if (!cache.empty()) {
        if (isBinReader* reader = readerOver(folder, cache)) {
            result.cachePath = cache;
            return reader;
        }
        // Unusable: rebuild it from the files.
        isDcmScan::deleteCache(folder);
    }
    const auto start = std::chrono::steady_clock::now();
    {
        isDcmScan scan;
        scan.scanFolder(folder);
    }
    result.scanned = true;
    // Only the scan is timed, not the cache lookups.
    result.scanMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cache = isDcmScan::findCache(folder);
    if (!cache.empty()) {
        if (isBinReader* reader = readerOver(folder, cache)) {
            result.cachePath = cache;
            return reader;
        }
        // The bad cache is removed so that the next open scans again rather than failing on it.
        isDcmScan::deleteCache(folder);
    }
    engine::logError("failed to scan dicom:%s", folder.c_str());
    return nullptr;
}

}  // namespace isImageSDK
