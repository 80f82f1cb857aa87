#include "imaging/data/dcmLoadingThread.h"

#include "framework/NSText.h"
#include "imaging/data/isBinReader.h"
#include "imaging/data/isDcmScan.h"
#include "imaging/data/isSliceConversion.h"
#include "toolkit/dcmSDK.h"

#include <algorithm>
#include <condition_variable>
#include <malloc.h>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace isImageSDK {

namespace {

std::atomic<int> gDecoders{std::thread::hardware_concurrency() >= 2 ? 2 : 1};

// The C library hands memory back to the system as soon as a few hundred kilobytes lie
// free at the top of a thread's heap, and below a threshold that it only raises for the
// first thread: every file a decoding thread reads (the compressed bytes, the codec's
// frame, the parsed header) then comes from fresh pages, faulted in and cleared one by
// one, which cost more than the decoding itself and made two decoders slower than one.
// Keeping up to a few tens of megabytes of free memory per heap ends that.
void keepDecoderMemory() {
#ifdef M_TRIM_THRESHOLD
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    });
#endif
}

// Loads one request: claims its slice, decodes the file's samples straight into the slice's
// own pixels (at their end, so that a conversion to wider values runs forwards in place),
// and stores the slice, its part of the pixel cache written from there. Nothing is read
// when the slice is stored already or being loaded by the other thread.
void loadRequest(dcmSDK::dcmReader& reader, int32_t language, loadingRequest* request) {
    if (request->cancelled || !request->owner || request->expectedCount <= 0) return;
    isBinReader::SliceClaim claim;
    if (!request->owner->claimSlice(request, claim)) return;
    const uint8_t* samples = nullptr;
    bool touched = false;
    // Plain samples the scan found are read from where it found them: no second parse.
    dcmSDK::PlainPixels where;
    if (isDcmScan::recallPlainPixels(request->name, where)) {
        const int sampleBytes = toolkitSampleBytes(where.kind);
        const std::size_t bytes =
            static_cast<std::size_t>(request->expectedCount) * static_cast<std::size_t>(sampleBytes);
        if (sampleBytes > 0 && bytes <= claim.bytes) {
            uint8_t* target = claim.pixels + (claim.bytes - bytes);
            int count = 0;
            std::string error;
            touched = true;
            if (dcmSDK::dcmReader::readPlainPixels(request->name.c_str(), where, target, bytes, count, error) &&
                count == request->expectedCount) {
                request->owner->finishClaim(request, claim, target, where.kind, touched);
                return;
            }
        }
    }
    dcmSDK::PixelType type = dcmSDK::PIXEL_8BIT;
    reader.setLanguage(static_cast<dcmSDK::LanguageType>(language));
    if (reader.setFileHeader(request->name.c_str()) && reader.readDicomPixelType(type)) {
        const int sampleBytes = toolkitSampleBytes(type);
        const std::size_t bytes =
            static_cast<std::size_t>(request->expectedCount) * static_cast<std::size_t>(sampleBytes);
        if (sampleBytes > 0 && bytes <= claim.bytes) {
            uint8_t* target = claim.pixels + (claim.bytes - bytes);
            dcmSDK::PixelType got = type;
            int count = 0;
            touched = true;
            if (reader.readDicomPixels(target, bytes, got, count) && got == type && count == request->expectedCount)
                samples = target;
        }
    }
    request->owner->finishClaim(request, claim, samples, type, touched);
}

}  // namespace

// The helper thread and the request it is loading.
struct dcmLoadingThread::Ahead {
    std::mutex m;
    std::condition_variable cv;
    dcmSDK::dcmReader reader;
    dcmLoadingThread* owner = nullptr;
    loadingRequest* job = nullptr;  // retained while the helper loads it; null when idle
    bool quit = false;
    int32_t language = 0;
    std::thread thread;

    void run() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [this] { return quit || job; });
            if (quit) return;
            loadingRequest* r = job;
            const int32_t lang = language;
            lock.unlock();
            loadRequest(reader, lang, r);
            r->aheadState = 2;
            lock.lock();
            r->release();
            job = quit ? nullptr : owner->nextForHelper();
            if (job) language = owner->language_.load();
            cv.notify_all();
        }
    }
};

void dcmLoadingThread::setDecoderCount(int count) { gDecoders = std::clamp(count, 1, 2); }

int dcmLoadingThread::decoderCount() { return gDecoders.load(); }

loadingRequest* loadingRequest::create(int index, const std::string& path, int32_t expectedCount, isBinReader* owner,
                                       uint32_t generation) {
    auto* r = new loadingRequest();
    r->param = index;
    r->name = path;
    r->requestId = static_cast<int32_t>(NSUI::fileKey(path));
    r->expectedCount = expectedCount;
    r->owner = owner;
    r->generation = generation;
    return r;
}

loadingRequest::~loadingRequest() { std::free(userData); }

void* loadingRequest::takeBuffer() {
    void* b = userData;
    userData = nullptr;
    return b;
}

dcmLoadingThread::dcmLoadingThread() : reader_(std::make_unique<dcmSDK::dcmReader>()) {
    keepDecoderMemory();
    if (gDecoders.load() > 1) {
        ahead_ = std::make_unique<Ahead>();
        ahead_->owner = this;
        ahead_->thread = std::thread([a = ahead_.get()] { a->run(); });
    }
}

dcmLoadingThread::~dcmLoadingThread() {
    if (!ahead_) return;
    {
        std::lock_guard<std::mutex> lock(ahead_->m);
        ahead_->quit = true;
    }
    ahead_->cv.notify_all();
    ahead_->thread.join();
    if (ahead_->job) ahead_->job->release();
}

loadingRequest* dcmLoadingThread::nextForHelper() {
    loadingRequest* next = nullptr;
    reorderWaiting([&](std::deque<NSUI::NSThreadRequest*>& queue) {
        for (NSUI::NSThreadRequest* base : queue) {
            auto* r = static_cast<loadingRequest*>(base);
            if (r->aheadState.load() != 0 || r->cancelled) continue;
            r->aheadState = 1;
            r->retain();
            next = r;
            return;
        }
    });
    return next;
}

void dcmLoadingThread::startAhead() {
    std::lock_guard<std::mutex> lock(ahead_->m);
    if (ahead_->job || ahead_->quit) return;  // busy: it takes the next one itself
    ahead_->job = nextForHelper();
    if (!ahead_->job) return;
    ahead_->language = language_.load();
    ahead_->cv.notify_all();
}

void dcmLoadingThread::waitForHelperIfLast() {
    std::unique_lock<std::mutex> lock(ahead_->m);
    // The worker stays busy while the helper loads a file that is no longer waiting in the
    // queue and nothing waiting is left for the worker to start.
    ahead_->cv.wait(lock, [this] {
        if (!ahead_->job) return true;
        bool more = false;
        reorderWaiting([&](std::deque<NSUI::NSThreadRequest*>& queue) {
            more = std::any_of(queue.begin(), queue.end(), [this](NSUI::NSThreadRequest* r) {
                return r == ahead_->job || static_cast<loadingRequest*>(r)->aheadState.load() == 0;
            });
        });
        return more;
    });
}

void dcmLoadingThread::promoteOrder(std::deque<NSUI::NSThreadRequest*>& queue, int32_t key) {
    std::vector<NSUI::NSThreadRequest*> sorted(queue.begin(), queue.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const NSUI::NSThreadRequest* a, const NSUI::NSThreadRequest* b) { return a->param < b->param; });
    auto match = std::find_if(sorted.begin(), sorted.end(),
                              [key](const NSUI::NSThreadRequest* r) { return r->requestId == key; });
    std::vector<NSUI::NSThreadRequest*> below(sorted.begin(), match);
    std::vector<NSUI::NSThreadRequest*> above;
    if (match != sorted.end()) above.assign(match + 1, sorted.end());
    std::reverse(below.begin(), below.end());  // nearest lower index first
    queue.clear();
    if (match != sorted.end()) queue.push_back(*match);
    std::size_t a = 0, b = 0;
    while (a < below.size() || b < above.size()) {
        if (a < below.size()) queue.push_back(below[a++]);
        if (b < above.size()) queue.push_back(above[b++]);
    }
}

void dcmLoadingThread::promote(int32_t key) {
    reorderWaiting([key](std::deque<NSUI::NSThreadRequest*>& q) { promoteOrder(q, key); });
    // An idle helper starts on the promoted file at once, rather than when the worker has
    // finished the file in its hands: the file on screen is then decoded while that one is.
    if (ahead_) startAhead();
}

void dcmLoadingThread::runRequest(NSUI::NSThreadRequest* base) {
    auto* request = static_cast<loadingRequest*>(base);
    if (request->cancelled || !request->owner) return;
    if (!ahead_) {
        loadRequest(*reader_, language_.load(), request);
        return;
    }
    // Started or finished by the helper: its slice is, or will be, stored from there.
    if (request->aheadState.load() == 0) {
        startAhead();
        loadRequest(*reader_, language_.load(), request);
    }
    waitForHelperIfLast();
}

}  // namespace isImageSDK
