// The folder scan: reads the header of every file of a series folder, decides whether the
// files form a regular volume or a stack of separate images, orders them and writes the
// series cache (".prebin") that later openings read instead of the DICOM headers.
//
// A volume needs every file single-frame, numbered, with a valid position and
// orientation, of one size, pixel type, modality and patient position, with spacing and
// direction cosines within tolerance, positions on one line along the first slice's normal
// and evenly spaced at least 0.01 mm apart, advancing one way. Anything else is a stack.
// A volume's slices always advance along the slice normal.
//
// Caches live in <writable>/zv/tmp/dcmbuf/, named by the file key of the folder path below
// the writable path (the whole path for folders elsewhere). Progress goes out as
// kNotifyActivityCount (intValue, next frame): 2…12 while listing, 12…92 while reading
// headers, then 94, 97, 99.
#pragma once

#include "imaging/data/isScanRecord.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dcmSDK {
class dcmReader;
struct PlainPixels;
}

namespace isImageSDK {

// Where the assembly puts the records.
struct isSeriesLayout {
    bool volume = false;
    std::vector<std::size_t> order;  // record indices in cache order
    float spacingZ = 0.0f;           // volume only: mean neighbour distance
};

class isDcmScan {
public:
    isDcmScan();
    virtual ~isDcmScan();
    isDcmScan(const isDcmScan&) = delete;
    isDcmScan& operator=(const isDcmScan&) = delete;

    // The ".prebin" path of a series folder (the ".raw" has the same name).
    static std::string cachePathOf(const std::string& folder);
    // Creates the cache folder when missing; the cache path when that file exists, else "".
    static std::string findCache(const std::string& folder);
    // Removes the folder's ".prebin" and ".raw" when they exist.
    static void deleteCache(const std::string& folder);
    // The ".raw" path belonging to a ".prebin" path.
    static std::string pixelCachePathOf(const std::string& prebinPath);

    // Builds the cache of a folder; true unless the folder cannot be listed (an empty or
    // unusable folder leaves no cache: ask findCache).
    bool scanFolder(const std::string& folder);
    // The header pass and the assembly over these relative names; true when a cache was
    // written.
    bool scanFiles(const std::string& folder, const std::vector<std::string>& relativeNames);

    // Reads the header of one file into a fresh record. False for files to skip (not
    // DICOM, no rows or columns, no usable pixel layout). `seriesMark` is set when the
    // file alone rules out a volume (geometry missing, several frames, no instance number).
    bool readRecord(const std::string& path, isScanRecord& record, bool& seriesMark);

    // The classification and the order; `progress` (may be empty) receives 94, 97, 99.
    static isSeriesLayout assemble(const std::vector<isScanRecord>& records, bool seriesMark,
                                   const std::function<void(int)>& progress = {});

    // Where the scans of this process found plain samples, by file path: the loader reads
    // them from there without parsing the header a second time (the toolkit checks that
    // the file is unchanged). recall takes the entry out.
    static void rememberPlainPixels(const std::string& path, const dcmSDK::PlainPixels& where);
    static bool recallPlainPixels(const std::string& path, dcmSDK::PlainPixels& where);

    // Files below a folder, relative to it, in natural name order ("2" before "10").
    static std::vector<std::string> listFolder(const std::string& folder);

    // The object the progress posts carry (null by default).
    void setProgressObject(void* object) { progressObject_ = object; }

private:
    void postProgress(int value);
    const char* tag(unsigned short group, unsigned short element);

    char buffer_[1024];
    std::unique_ptr<dcmSDK::dcmReader> reader_;  // reused for every file
    void* progressObject_ = nullptr;
};

}  // namespace isImageSDK
