// The series reader: builds the isImageData of a series from its ".prebin" cache at once
// (geometry and display values, every slice unloaded), then fills the pixels from the
// ".raw" pixel cache in one read or, without a usable one, file by file on its loading
// thread, which writes the ".raw" once every slice is in memory.
//
// Promises:
// - A cache that is damaged, inconsistent or hostile is deleted (with its ".raw") and the
//   output stays empty; a ".raw" whose size does not match the series, or that cannot be
//   read whole, is deleted and the slices are decoded again.
// - A slice counts as stored only when its `loaded` flag turns true, so the ".raw" is
//   complete exactly once, only when every slice is in memory, and kNotifyAllSlicesLoaded follows it. It is
//   written slice by slice to a temporary file, renamed into place when complete; an
//   interrupted load leaves no ".raw".
// - Results queued for an earlier structure (after setPaths or a re-read) are dropped.
//
// Notifications: kNotifySliceLoaded to each view waiting for a file (intValue2 = file
// key, object = the view, next frame); kNotifyLoadProgress progress (intValue2 = file key
// of the series label, floatValue = stored ÷ count, next frame, posted in increasing
// order); kNotifyAllSlicesLoaded when all slices are stored and the cache written
// (queued, no data).
#pragma once

#include "framework/NSThread.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isObject.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace isImageSDK {

class dcmLoadingThread;
class loadingRequest;

class isBinReader : public isImageFilter, public NSUI::NSThreadSafeDestroy {
public:
    static isBinReader* create();
    bool init() override;
    ~isBinReader() override;

    bool isReader() const override { return true; }
    virtual bool isHeaderOk() const { return headerOk; }

    // Points the reader at a series folder and its cache. False when the cache cannot be
    // opened (or both paths are empty); headerOk tells whether it carries the signature.
    bool setPaths(const std::string& folder, const std::string& cachePath);

    void produceContent(isImageData* in, isImageData* out) override;
    void requestSlice(void* view, const std::string& filePath) override;

    // Output present, paths set, header ok and every slice loaded.
    bool isComplete();
    // The ".raw" file exists.
    bool hasPixelCache() const;
    int getLoadedCount() const { return loadedCount.load(); }
    const std::string& getCachePath() const { return cachePath; }
    const std::string& getFolder() const { return folder; }
    bool isVolumeCache() const { return isVolumeFile; }
    const std::vector<std::string>& getFileNames() const { return fileNames; }
    std::string pixelCachePath() const;
    // True when the last content update filled the pixels from the ".raw".
    bool loadedFromPixelCache() const { return fromPixelCache; }

    // Decoding requests still waiting, running or undelivered.
    bool isLoading() const;
    // Milliseconds the last ".raw" write took (0 before one was written).
    double pixelCacheWriteMs() const { return writeMs.load(); }

    // Removes ".raw" caches older than 7 days below the cache folder.
    static void clearOldCaches();

    // Loader side. A decoding thread claims a request's slice under the lock, writes the
    // samples into the slice's pixels without it, and ends the claim, which converts the
    // samples in place, writes the slice to the pixel cache and stores it. A claim keeps the
    // pixels, the slice record and the partial pixel cache alive: a new structure or a new
    // load waits for every claim to end before it frees or closes them.
    struct SliceClaim {
        isSliceInfo* slice = nullptr;
        uint8_t* pixels = nullptr;  // the slice's pixels
        std::size_t bytes = 0;      // their size
        int index = -1;
        uint32_t generation = 0;
        int cacheFd = -1;  // the partial pixel cache (-1: none)
        uint64_t cacheOffset = 0;
    };
    // False when the request is stale or its slice is stored or claimed already.
    bool claimSlice(loadingRequest* request, SliceClaim& claim);
    // Ends a claim. `samples` (inside the slice's pixels, of the toolkit kind `kind`) null:
    // the file could not be decoded, and the slice stays unloaded, cleared if `touched`.
    void finishClaim(loadingRequest* request, SliceClaim& claim, const uint8_t* samples, int kind, bool touched);
    // Stores a decoded buffer carried by the request (userData, pixelKind), as a claim would.
    void onSliceLoaded(loadingRequest* request);
    // The structure generation a result must carry to be stored.
    uint32_t structureGeneration() const { return generation.load(); }

    // The lock guarding the output's slice list and the waiting views.
    std::recursive_mutex& getLock() { return lock; }

protected:
    // Reads the ".prebin" into the output.
    void executeStructure() override;

private:
    void cancelLoading();
    void clearOutput();
    bool readPixelCache(isImageData* out, uint64_t expected);
    // A volume in one buffer takes the ".raw" as a private mapping of the file instead of a
    // copy: reading 128 MB into fresh memory costs the kernel a cleared page for every page
    // (half a second of processor time on a virtual machine), the mapping shares the pages
    // of the file cache and copies only a page that is written. A ".raw" is only ever
    // replaced by a rename or removed, never rewritten in place, so a mapped one never
    // shrinks under the volume.
    bool mapPixelCache(isImageData* out, uint64_t expected);
    void queueSlices(isImageData* out);
    bool writePixelCache(isImageData* out);
    // The ".raw" is written as the slices arrive: each stored slice goes to its place in a
    // temporary file while its pixels are still in the processor's cache, and the file is
    // renamed into place when the last one is stored. Opened under the lock at the first
    // claim; each claim writes its slice without the lock.
    void openPartialPixelCache();
    static bool writeSliceToPixelCache(const SliceClaim& claim);
    // Waits until no claim is left (the generation has moved, so no new claim begins).
    void waitForClaims();
    bool finishPixelCache();
    void discardPartialPixelCache();
    void rejectCache(const char* reason);

    bool headerOk = false;
    std::string cachePath;
    std::string folder;
    bool isVolumeFile = false;
    std::vector<std::string> fileNames;
    dcmLoadingThread* loader = nullptr;
    std::vector<std::pair<void*, uint32_t>> waiting;
    std::atomic<int32_t> loadedCount{0};
    std::recursive_mutex lock;
    std::atomic<uint32_t> generation{0};
    std::atomic<bool> fromPixelCache{false};
    std::atomic<double> writeMs{0.0};
    // The ".raw" being written slice by slice (guarded by the lock).
    std::mutex progressLock;          // orders the progress posts
    uint32_t progressGeneration = 0;  // under progressLock
    float postedProgress = -1.0f;
    std::vector<uint8_t> claimed;     // per slice, under the lock
    std::atomic<int> claims{0};       // claims not yet ended
    int partialFd = -1;
    std::string partialPath;
    bool partialFailed = false;
    double partialMs = 0;
};

}  // namespace isImageSDK
