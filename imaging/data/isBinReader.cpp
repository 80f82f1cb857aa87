/*
 * Builds a series' image from its cache files and fills in the pixels. executeStructure reads the
 * ".prebin" into the output as unloaded slices. produceContent then either takes the whole ".raw"
 * pixel cache, by mapping or reading it, or queues one loadingRequest per slice on the
 * dcmLoadingThread. A decoding thread calls claimSlice under the recursive lock and writes pixels
 * without it; finishClaim then converts them, pwrites the slice into a temporary ".raw" at its
 * offset, marks it loaded and notifies waiting views and progress, and the last slice renames the
 * temporary into place. The atomic generation and the claims counter tie this together:
 * cancelLoading bumps the generation so stale requests and claims are refused, then waits for
 * running claims to end before slices are freed or the partial file is closed.
 */
#include "imaging/data/isBinReader.h"

#include "engine/Log.h"
#include "engine/Paths.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSText.h"
#include "imaging/data/dcmLoadingThread.h"
#include "imaging/data/isDcmScan.h"
#include "imaging/data/isPrebinFile.h"
#include "imaging/data/isSliceConversion.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace isImageSDK {

namespace {

// The PET values both cache kinds store per slice.
template <class Record>
void copyPetValues(isSliceInfo* s, const Record& r) {
    // isScanRecord and isSliceRecord both carry these members under the same names, so one
    // template serves per-file records and the per-slice entries of a volume cache.
    s->acquisitionTime = r.acquisitionTime;
    s->injectionTime = r.injectionTime;
    s->timesValid = r.timesValid;
    s->halfLife = r.halfLife;
    s->decayCorrection = r.decayCorrection;
    s->decayFactor = r.decayFactor;
    s->totalDose = r.totalDose;
    s->units = r.units;
    s->suvFactor = r.suvFactor;
}

// Adds a slash only when one is missing, so "a/b" and "a/b/" compare equal in setPaths and cached
// names can be appended directly; an empty folder stays empty.
std::string withSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

#ifdef MADV_POPULATE_READ
constexpr int kPopulateRead = MADV_POPULATE_READ;
#else
constexpr int kPopulateRead = 22;  // Linux 5.14 and later
#endif

// The cache's one-character sex field: 'M' gives 1, 'F' gives 2, and anything else, lowercase or
// blank included, gives 3.
int16_t sexCode(char c) { return c == 'M' ? 1 : c == 'F' ? 2 : 3; }

// The exact size the ".raw" must have. For one volume buffer it is the product of the three
// dimensions and the bytes per sample, e.g. 512 × 512 × 300 with 2-byte samples gives 157,286,400;
// otherwise it is the sum of each slice's own size. Zero makes produceContent return early.
uint64_t expectedPixelBytes(isImageData* out) {
    uint64_t total = 0;
    if (out->contiguous && out->volumeBuffer) {
        total = static_cast<uint64_t>(out->dimensions[0]) * static_cast<uint64_t>(out->dimensions[1]) *
                static_cast<uint64_t>(out->dimensions[2]) * static_cast<uint64_t>(bytesPerSample(out->pixelType));
    } else {
        for (int i = 0; i < out->sliceCount(); ++i) total += out->sliceAt(i)->pixelBytes();
    }
    return total;
}

}  // namespace

// A failed init releases the new object, so the caller gets either a ready reader or null.
isBinReader* isBinReader::create() {
    auto* r = new isBinReader();
    if (!r->init()) {
        r->release();
        return nullptr;
    }
    return r;
}

// Only the cache description is reset here; the loader, the generation and the partial cache keep
// the values they were constructed with.
bool isBinReader::init() {
    if (!isImageFilter::init()) return false;
    headerOk = false;
    cachePath.clear();
    folder.clear();
    isVolumeFile = false;
    fileNames.clear();
    loadedCount = 0;
    return true;
}

// The loader is cancelled and its thread stopped before the lock is taken and the partial file is
// closed and removed.
isBinReader::~isBinReader() {
    if (loader) {
        loader->cancelAll();
        stopThreadAndWait(loader);
        loader = nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    discardPartialPixelCache();
}

// Each ".prebin" path gives one ".raw" name through isDcmScan; an empty cache path gives an empty
// name.
std::string isBinReader::pixelCachePath() const {
    return cachePath.empty() ? std::string() : isDcmScan::pixelCachePathOf(cachePath);
}

// The error_code form turns a missing folder or an access error into "no cache" instead of an
// exception.
bool isBinReader::hasPixelCache() const {
    std::error_code ec;
    return !cachePath.empty() && fs::is_regular_file(pixelCachePath(), ec);
}

void isBinReader::cancelLoading() {
    // Bump the generation first: no claim begins after it, and a slice claimed before it
    // is dropped under the lock when it ends.
    generation.fetch_add(1);
    // Requests still queued are dropped; one already running meets the new generation in
    // claimSlice and is refused.
    if (loader) loader->cancelAll();
    // The claims still running write into the slices and the partial cache that the caller
    // is about to free or close.
    waitForClaims();
}

// Callers cancel loading first, because this frees slices that a running claim could still be
// writing. Views still waiting for the old series are forgotten without a notice.
void isBinReader::clearOutput() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (outputImage) {
        outputImage->clearSlices();
        outputImage->resetGeometry();
    }
    waiting.clear();
    loadedCount = 0;
    discardPartialPixelCache();
}

// A new cache path restarts everything and checks that the file opens and carries the signature;
// the result is whether it opened. With the same path only a changed folder is stored. For
// example, an empty path while cachePath is empty stores the folder and returns false.
bool isBinReader::setPaths(const std::string& folderIn, const std::string& path) {
    const std::string newFolder = withSlash(folderIn);
    if (path != cachePath) {
        cancelLoading();
        clearOutput();
        modified = true;
        contentModified = true;
        isVolumeFile = false;
        fileNames.clear();
        const bool signature = isPrebinFile::hasSignature(path);
        FILE* f = std::fopen(path.c_str(), "rb");
        const bool opened = f != nullptr;
        if (f) std::fclose(f);
        std::lock_guard<std::recursive_mutex> guard(lock);  // the worker reads the paths
        folder = newFolder;
        cachePath = path;
        headerOk = opened && signature;
        return opened;
    }
    if (newFolder != folder) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        folder = newFolder;
        modified = true;
        contentModified = true;
    }
    return !path.empty();
}

// Both caches are deleted so the next open rebuilds them instead of rereading the same bad file;
// headerOk false stops produceContent and claimSlice for this path. Removal errors are ignored,
// since a file already gone is fine.
void isBinReader::rejectCache(const char* reason) {
    engine::logError("%s", reason);
    std::error_code ec;
    fs::remove(cachePath, ec);
    fs::remove(pixelCachePath(), ec);
    std::lock_guard<std::recursive_mutex> guard(lock);
    headerOk = false;
}

// Rebuilds the slice list from the ".prebin". A badKind result returns quietly and leaves the
// files; any other failure deletes them. Per-file records each append a slice of its own size. A
// volume record allocates one buffer whose slices share window and patient values, while rescale
// and PET values stay per slice.
void isBinReader::executeStructure() {
    isImageData* out = outputImage;
    if (!out || !headerOk) return;
    cancelLoading();
    clearOutput();
    fromPixelCache = false;

    isPrebinContents cache;
    std::string reason;
    isPrebinStatus status = isPrebinFile::read(cachePath, cache, &reason);
    if (status == isPrebinStatus::badKind) return;
    if (status != isPrebinStatus::ok) {
        rejectCache(NSUI::formatText("bad series cache %s: %s", cachePath.c_str(), reason.c_str()).c_str());
        return;
    }
    isVolumeFile = cache.isVolume;
    fileNames = cache.names;

    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!cache.isVolume) {
        for (std::size_t i = 0; i < cache.records.size(); ++i) {
            const isScanRecord& r = cache.records[i];
            isSliceInfo* s = out->appendSlice(r.columns, r.rows, r.frames, r.spacingX, r.spacingY, r.pixelType,
                                              r.posture, r.headFeet, r.matrix);
            // A failed append removes every slice added so far, so the output holds the whole
            // series or nothing.
            if (!s) {
                out->clearSlices();
                out->resetGeometry();
                return;
            }
            s->geometryValid = r.geometryValid;
            s->modality = r.modality;
            s->windowWidth = r.windowWidth;
            s->windowCenter = r.windowCenter;
            s->rescaleSlope = r.rescaleSlope;
            s->rescaleIntercept = r.rescaleIntercept;
            s->signMode = r.signMode;
            s->patientSex = sexCode(r.sex);
            s->patientWeight = r.patientWeight;
            s->patientSize = r.patientSize;
            copyPetValues(s, r);
            s->scanOptions = fixedText(r.scanOptions, sizeof(r.scanOptions));
            s->triggerTime = r.triggerTime;
            // Slice paths are the folder plus the cached name, which is why a folder change in
            // setPaths marks the reader modified.
            s->filePath = folder + cache.names[i];
            s->loaded = false;
            // The series label comes from the first record only; its fixed-size fields are read
            // with their array size as the limit.
            if (i == 0)
                out->setSeriesLabel(fixedText(r.studyID, sizeof(r.studyID)) + "," +
                                    fixedText(r.seriesNumber, sizeof(r.seriesNumber)));
        }
        return;
    }
    const isVolumeRecord& v = cache.volume;
    if (!out->allocateVolume(v.columns, v.rows, v.slices, v.spacingX, v.spacingY, v.spacingZ, v.pixelType, v.posture,
                             v.headFeet, v.matrix)) {
        out->clearSlices();
        out->resetGeometry();
        return;
    }
    out->setSeriesLabel(v.studyID + "," + v.seriesNumber);
    for (int j = 0; j < out->sliceCount(); ++j) {
        isSliceInfo* s = out->sliceAt(j);
        const isSliceRecord& r = cache.slices[static_cast<std::size_t>(j)];
        s->windowWidth = v.windowWidth;
        s->windowCenter = v.windowCenter;
        s->modality = v.modality;
        s->patientWeight = v.patientWeight;
        s->patientSize = v.patientSize;
        s->patientSex = sexCode(v.sex);
        s->rescaleIntercept = r.rescaleIntercept;
        s->rescaleSlope = r.rescaleSlope;
        s->signMode = r.signMode;
        copyPetValues(s, r);
        s->filePath = folder + cache.names[static_cast<std::size_t>(j)];
        s->loaded = false;
    }
}

bool isBinReader::mapPixelCache(isImageData* out, uint64_t expected) {
    // Only a single volume buffer can take a mapping; a size above SIZE_MAX cannot be a mapping
    // length.
    if (!out->contiguous || !out->volumeBuffer || expected == 0 || expected > SIZE_MAX) return false;
    const int fd = ::open(pixelCachePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The file opened must be the one measured: a mapping beyond its end would fault.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != expected) {
        ::close(fd);
        return false;
    }
    const auto length = static_cast<std::size_t>(expected);
    // The private mapping is writable: a page changed in memory becomes a private copy, and the
    // file itself is never modified.
    void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED) return false;
    // Page tables filled in one call, without copying: the planes and the renderer read
    // the whole volume at once. Advice only (older kernels fault the pages in as read).
    ::madvise(mapping, length, kPopulateRead);
    // When the image does not take the mapping, it is unmapped here and the caller falls back to
    // reading.
    if (out->adoptMappedPixels(static_cast<uint8_t*>(mapping), length)) return true;
    ::munmap(mapping, length);
    return false;
}

// The fallback reads a volume in one fread, or else slice by slice in list order, the same order
// writePixelCache and the claim offsets use. A short read returns false with earlier parts already
// filled, and produceContent clears them.
bool isBinReader::readPixelCache(isImageData* out, uint64_t expected) {
    if (mapPixelCache(out, expected)) return true;
    FILE* f = std::fopen(pixelCachePath().c_str(), "rb");
    if (!f) return false;
    bool ok = true;
    if (out->contiguous && out->volumeBuffer) {
        ok = std::fread(out->volumeBuffer, 1, expected, f) == expected;
    } else {
        for (int i = 0; i < out->sliceCount() && ok; ++i) {
            isSliceInfo* s = out->sliceAt(i);
            const std::size_t bytes = s->pixelBytes();
            ok = std::fread(s->pixels, 1, bytes, f) == bytes;
        }
    }
    std::fclose(f);
    return ok;
}

void isBinReader::produceContent(isImageData*, isImageData* out) {
    // Runs only after a structure exists: the cache path is set, the header is good and the output
    // is valid with slices.
    if (cachePath.empty() || !headerOk || !out || !out->valid || out->sliceCount() == 0) return;
    const uint64_t expected = expectedPixelBytes(out);
    if (expected == 0) return;
    cancelLoading();
    fromPixelCache = false;

    const std::string raw = pixelCachePath();
    std::error_code ec;
    const bool exists = fs::is_regular_file(raw, ec);
    // A size mismatch skips straight to removal and decoding, e.g. a ".raw" written for 300 slices
    // when the series now has 299; a failed file_size also cannot match.
    if (exists && fs::file_size(raw, ec) == expected && !ec) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (readPixelCache(out, expected)) {
            // The loaded flags are set only after the whole read has succeeded.
            for (int i = 0; i < out->sliceCount(); ++i) out->sliceAt(i)->loaded = true;
            loadedCount = out->sliceCount();
            fromPixelCache = true;
            return;
        }
        // A pixel cache that cannot be read whole is no cache: decode the files instead.
        engine::logError("failed to read pixel cache:%s", raw.c_str());
        for (int i = 0; i < out->sliceCount(); ++i) {
            isSliceInfo* s = out->sliceAt(i);
            std::memset(s->pixels, 0, s->pixelBytes());
            s->loaded = false;
        }
    }
    // Removing a stale or unreadable ".raw" matters: finishClaim writes a new one only when
    // hasPixelCache is false.
    fs::remove(raw, ec);
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        loadedCount = 0;
        for (int i = 0; i < out->sliceCount(); ++i) out->sliceAt(i)->loaded = false;
    }
    // One loading thread is created on first use and reused for later loads; it is stopped only in
    // the destructor.
    if (!loader) {
        loader = new dcmLoadingThread();
    }
    queueSlices(out);
}

// Starts a fresh temporary file and one claimed flag per slice. Every request carries the
// generation read once here and min(frames × rows × columns, INT32_MAX), with frames below 1
// counted as 1; one frame of 512 × 512 gives 262,144.
void isBinReader::queueSlices(isImageData* out) {
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        discardPartialPixelCache();
    }
    const uint32_t gen = generation.load();
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        claimed.assign(static_cast<std::size_t>(out->sliceCount()), 0);
    }
    for (int i = 0; i < out->sliceCount(); ++i) {
        const isSliceInfo* s = out->sliceAt(i);
        const int64_t count = static_cast<int64_t>(s->frames < 1 ? 1 : s->frames) * s->rows * s->columns;
        loadingRequest* r =
            loadingRequest::create(i, s->filePath, static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)), this, gen);
        loader->addRequest(r);
        // The reference from create is released once the request is queued.
        r->release();
    }
}

// Moves the file to the front of the loader's queue. A slice already loaded is answered at once;
// otherwise the pair (view, key) is recorded once in waiting, so a view that asks twice gets one
// notice from finishClaim. The first slice whose path has the key decides.
void isBinReader::requestSlice(void* view, const std::string& filePath) {
    const uint32_t key = NSUI::fileKey(filePath);
    if (loader) loader->promote(static_cast<int32_t>(key));
    bool alreadyLoaded = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (outputImage) {
            for (int i = 0; i < outputImage->sliceCount(); ++i) {
                const isSliceInfo* s = outputImage->sliceAt(i);
                if (NSUI::fileKey(s->filePath) == key) {
                    alreadyLoaded = s->loaded.load();
                    break;
                }
            }
        }
        if (!alreadyLoaded) {
            std::pair<void*, uint32_t> entry{view, key};
            if (std::find(waiting.begin(), waiting.end(), entry) == waiting.end()) waiting.push_back(entry);
        }
    }
    // A slice that is already in memory is answered at once rather than never.
    if (alreadyLoaded) NSUI::NSNotificationCenter::getInstance()->postProgress(this, static_cast<int32_t>(key), view);
}

// Complete means at least as many stored slices as the output has.
bool isBinReader::isComplete() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return outputImage && !cachePath.empty() && headerOk && outputImage->sliceCount() > 0 &&
           loadedCount.load() >= outputImage->sliceCount();
}

// Refuses a stale or cancelled request, a reader without a cache or good header, and a slice
// already loaded or already claimed. The claimed flag keeps the worker and the helper from
// decoding one file twice.
bool isBinReader::claimSlice(loadingRequest* request, SliceClaim& claim) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    isImageData* out = outputImage;
    if (!out || cachePath.empty() || !headerOk || request->generation != generation.load() || request->cancelled)
        return false;
    const auto key = static_cast<uint32_t>(request->requestId);
    // The slice at the request's index normally has the key; look further only if not.
    int index = request->param;
    isSliceInfo* slice = out->sliceAt(index);
    if (!slice || NSUI::fileKey(slice->filePath) != key) {
        slice = nullptr;
        for (int i = 0; i < out->sliceCount() && !slice; ++i)
            if (NSUI::fileKey(out->sliceAt(i)->filePath) == key) {
                slice = out->sliceAt(i);
                index = i;
            }
    }
    if (!slice || !slice->pixels || slice->loaded.load()) return false;
    // If the slice count changed since queueSlices, the flags are rebuilt and earlier ones are
    // lost.
    if (claimed.size() != static_cast<std::size_t>(out->sliceCount())) claimed.assign(static_cast<std::size_t>(out->sliceCount()), 0);
    if (claimed[static_cast<std::size_t>(index)]) return false;
    claimed[static_cast<std::size_t>(index)] = 1;
    ++claims;
    claim.slice = slice;
    claim.pixels = slice->pixels;
    claim.bytes = slice->pixelBytes();
    claim.index = index;
    claim.generation = request->generation;
    // The partial file is opened at the first claim. Once opening or a write has failed, each
    // claim gets -1 and writes nothing, and the whole ".raw" is written from memory at the end.
    openPartialPixelCache();
    claim.cacheFd = partialFailed ? -1 : partialFd;
    // Slices lie in list order, each of its own size.
    claim.cacheOffset = 0;
    // A volume uses index × the first slice's size, e.g. slice 3 of 524,288-byte slices starts at
    // 1,572,864; separate slices sum the sizes before it.
    if (out->contiguous && out->volumeBuffer) {
        claim.cacheOffset = static_cast<uint64_t>(index) * out->sliceAt(0)->pixelBytes();
    } else {
        for (int i = 0; i < index; ++i) claim.cacheOffset += out->sliceAt(i)->pixelBytes();
    }
    return true;
}

void isBinReader::finishClaim(loadingRequest* request, SliceClaim& claim, const uint8_t* samples, int kind,
                              bool touched) {
    // Still without the lock: the claim keeps the slice and the partial cache alive.
    bool stored = samples && convertToSlice(samples, kind, static_cast<std::size_t>(request->expectedCount),
                                            *claim.slice);
    if (!stored && touched) std::memset(claim.pixels, 0, claim.bytes);  // no half-decoded slice
    bool wrote = false;
    double ms = 0;
    // Per-slice write time adds up in partialMs, which becomes writeMs when the file is renamed.
    if (stored && claim.cacheFd >= 0) {
        const auto start = std::chrono::steady_clock::now();
        wrote = writeSliceToPixelCache(claim);
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    const auto key = static_cast<uint32_t>(request->requestId);
    std::vector<void*> views;
    float progress = 0.0f;
    uint32_t labelKey = 0;
    bool wroteCache = false;
    // The claim ends after its last write and before the lock, which the thread waiting for
    // it may hold. From here the slice is touched only if the generation has not moved.
    --claims;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        isImageData* out = outputImage;
        // A claim of an older generation ends here without touching claimed or the slice, which
        // may belong to a newer structure.
        if (!out || claim.generation != generation.load()) return;
        // The flag is cleared even when nothing was stored, so a file that failed to decode can be
        // claimed again by a later request.
        if (static_cast<std::size_t>(claim.index) < claimed.size()) claimed[static_cast<std::size_t>(claim.index)] = 0;
        if (!stored) return;
        // One failed slice write spoils the temporary file: finishPixelCache then refuses it and
        // writePixelCache writes the ".raw" from memory.
        if (claim.cacheFd >= 0 && !wrote) partialFailed = true;  // the whole file is written at the end
        partialMs += ms;
        claim.slice->loaded = true;
        ++loadedCount;
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->second == key) {
                views.push_back(it->first);
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
        const int count = out->sliceCount();
        // For example, 150 of 300 stored gives 0.5.
        progress = count > 0 ? static_cast<float>(loadedCount.load()) / static_cast<float>(count) : 0.0f;
        labelKey = NSUI::fileKey(out->getSeriesLabel());
        // The increment happens under the lock, so exactly one caller sees the count reached. The
        // incremental file is tried first and the full write second; with a ".raw" already present
        // neither runs, and kNotifyAllSlicesLoaded is not posted.
        if (loadedCount.load() == count) {
            if (!hasPixelCache()) wroteCache = finishPixelCache() || writePixelCache(out);
            discardPartialPixelCache();
        }
    }
    NSUI::NSNotificationCenter* bus = NSUI::NSNotificationCenter::getInstance();
    {
        // Two threads store slices: the one that counted first may post last. Posts go out
        // in increasing order, a smaller value that comes late is left out, so the last
        // one a load posts is its end.
        std::lock_guard<std::mutex> order(progressLock);
        // A new generation resets the high-water mark so the new load posts again from its start.
        if (claim.generation != progressGeneration) {
            progressGeneration = claim.generation;
            postedProgress = -1.0f;
        }
        if (progress > postedProgress) {
            postedProgress = progress;
            NSUI::NSNotificationData* d = NSUI::NSNotificationData::create();
            d->intValue2 = static_cast<int32_t>(labelKey);
            d->floatValue = progress;
            bus->post(this, NSUI::kNotifyLoadProgress, d, nullptr, true);
            d->release();
        }
    }
    // The views were collected under the lock and are notified after it is released.
    for (void* view : views) bus->postProgress(this, static_cast<int32_t>(key), view);
    if (wroteCache) bus->post(this, NSUI::kNotifyAllSlicesLoaded, nullptr, nullptr, false);
}

// Handles a request that decoded into its own buffer. The claim comes after decoding, so a refused
// claim only frees the buffer; touched is false because the slice's pixels were never written.
void isBinReader::onSliceLoaded(loadingRequest* request) {
    void* buffer = request->takeBuffer();
    SliceClaim claim;
    if (buffer && claimSlice(request, claim))
        finishClaim(request, claim, static_cast<const uint8_t*>(buffer), request->pixelKind, false);
    std::free(buffer);
}

void isBinReader::waitForClaims() {
    // A claim is made under the lock after a look at the generation: once the lock has been
    // taken here, every claim of an older generation is counted. Each ends by itself, with
    // no lock held.
    { std::lock_guard<std::recursive_mutex> guard(lock); }
    while (claims.load() > 0) std::this_thread::yield();
}

// A reader that has never queued a load has no loader and reports false.
bool isBinReader::isLoading() const { return loader && !loader->isIdle(); }

// Writes the whole ".raw" under a per-process temporary name and renames it, so the ".raw" appears
// complete or not at all. fclose is checked because buffered writes can fail there; on any failure
// the temporary file is removed.
bool isBinReader::writePixelCache(isImageData* out) {
    const auto start = std::chrono::steady_clock::now();
    const std::string raw = pixelCachePath();
    const std::string tmp = raw + ".tmp" + std::to_string(static_cast<long>(::getpid()));
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    if (out->contiguous && out->volumeBuffer) {
        const std::size_t bytes = static_cast<std::size_t>(expectedPixelBytes(out));
        ok = std::fwrite(out->volumeBuffer, 1, bytes, f) == bytes;
    } else {
        for (int i = 0; i < out->sliceCount() && ok; ++i) {
            const isSliceInfo* s = out->sliceAt(i);
            ok = std::fwrite(s->pixels, 1, s->pixelBytes(), f) == s->pixelBytes();
        }
    }
    ok = (std::fclose(f) == 0) && ok;
    std::error_code ec;
    if (ok) fs::rename(tmp, raw, ec);
    if (!ok || ec) {
        fs::remove(tmp, ec);
        engine::logError("failed to write pixel cache:%s", raw.c_str());
        return false;
    }
    writeMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return true;
}

// The pid and a process-wide counter give each partial file its own name; the ".raw.tmp" form is
// what clearOldCaches matches.
void isBinReader::openPartialPixelCache() {
    if (partialFailed || partialFd >= 0) return;
    static std::atomic<unsigned> serial{0};
    partialPath = pixelCachePath() + ".tmp" + std::to_string(static_cast<long>(::getpid())) + "-" +
                  std::to_string(serial.fetch_add(1));
    partialFd = ::open(partialPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (partialFd < 0) {
        partialPath.clear();
        partialFailed = true;  // the whole file is tried again at the end
    }
}

// pwrite may write less than asked, so the loop resumes at the advanced offset. EINTR is retried;
// an error or zero bytes returns false. Slices lie at distinct offsets, so two threads can write
// through one descriptor without the lock.
bool isBinReader::writeSliceToPixelCache(const SliceClaim& claim) {
    const uint8_t* p = claim.pixels;
    std::size_t left = claim.bytes;
    uint64_t offset = claim.cacheOffset;
    while (left > 0) {
        const ssize_t n = ::pwrite(claim.cacheFd, p, left, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Returns false with no side effects when there is no usable partial file, leaving the full write
// to the caller. A failed close or rename discards the temporary file.
bool isBinReader::finishPixelCache() {
    if (partialFd < 0 || partialFailed) return false;
    const auto start = std::chrono::steady_clock::now();
    const bool closed = ::close(partialFd) == 0;
    partialFd = -1;
    std::error_code ec;
    if (closed) fs::rename(partialPath, pixelCachePath(), ec);
    if (!closed || ec) {
        discardPartialPixelCache();
        return false;
    }
    partialPath.clear();
    writeMs = partialMs + std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    partialMs = 0;
    return true;
}

// Can be called any number of times: it closes and removes whatever partial file exists and resets
// the failure flag and timing, so the next load tries again.
void isBinReader::discardPartialPixelCache() {
    if (partialFd >= 0) ::close(partialFd);
    partialFd = -1;
    if (!partialPath.empty()) {
        std::error_code ec;
        fs::remove(partialPath, ec);
    }
    partialPath.clear();
    partialFailed = false;
    partialMs = 0;
}

// Sweeps the cache folder below the writable path: ".raw" files older than seven days and leftover
// partial files older than one day. Paths are collected during the walk and removed after it.
// Per-file errors are skipped, and a missing folder ends the walk at once.
void isBinReader::clearOldCaches() {
    const std::string dir = engine::getWritablePath() + "zv/tmp/dcmbuf/";
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    const auto maxAge = std::chrono::hours(24 * 7);
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
    std::vector<fs::path> old;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        const bool raw = it->path().extension() == ".raw";
        // A pixel cache being written is named "<cache>.raw.tmp<pid>-<n>"; one left by a
        // process that ended mid-load goes after a day.
        const bool partial = !raw && it->path().filename().string().find(".raw.tmp") != std::string::npos;
        if (!raw && !partial) continue;
        // A pixel cache is written once and never updated, so its last write is its creation.
        auto written = it->last_write_time(fe);
        if (!fe && written + (raw ? maxAge : std::chrono::hours(24)) <= now) old.push_back(it->path());
    }
    for (const fs::path& p : old) {
        std::error_code re;
        if (fs::remove(p, re)) engine::log("Clear Buffer:%s", p.c_str());
    }
}

}  // namespace isImageSDK
