#include "imaging/data/dcmLoadingThread.h"

#include "framework/NSText.h"
#include "imaging/data/isBinReader.h"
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

// Decoded buffers come back once stored and serve the next slices: a fresh block of a
// slice's size is returned to the system when freed, so that each new one would cost a
// page fault for every 4 KB of it.
constexpr std::size_t kPoolBytes = std::size_t{16} << 20;
std::mutex gPoolLock;
std::vector<std::pair<void*, std::size_t>> gPool;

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

void* takeBuffer(std::size_t bytes) {
    {
        std::lock_guard<std::mutex> guard(gPoolLock);
        for (auto it = gPool.begin(); it != gPool.end(); ++it)
            if (it->second == bytes) {
                void* b = it->first;
                gPool.erase(it);
                return b;
            }
    }
    return std::malloc(bytes);
}

// Decodes one file into a new buffer of `expected` samples: the samples go from the file
// (or the codec) straight into that buffer. False, nothing allocated, when the file cannot
// be read or does not hold that many samples of a known kind.
bool decodeFile(dcmSDK::dcmReader& reader, int32_t language, const std::string& path, int32_t expected,
                void*& buffer, int32_t& kind) {
    buffer = nullptr;
    reader.setLanguage(static_cast<dcmSDK::LanguageType>(language));
    if (expected <= 0 || !reader.setFileHeader(path.c_str())) return false;
    dcmSDK::PixelType type = dcmSDK::PIXEL_8BIT;
    if (!reader.readDicomPixelType(type)) return false;
    const int sampleBytes = toolkitSampleBytes(type);
    if (sampleBytes <= 0) return false;
    const std::size_t bytes = static_cast<std::size_t>(expected) * static_cast<std::size_t>(sampleBytes);
    void* b = takeBuffer(bytes);
    if (!b) return false;
    dcmSDK::PixelType got = type;
    int count = 0;
    if (!reader.readDicomPixels(b, bytes, got, count) || got != type || count != expected) {
        dcmLoadingThread::recycleBuffer(b, bytes);
        return false;
    }
    buffer = b;
    kind = type;
    return true;
}

}  // namespace

// The helper thread and the one request it decodes ahead.
struct dcmLoadingThread::Ahead {
    std::mutex m;
    std::condition_variable cv;
    dcmSDK::dcmReader reader;
    loadingRequest* job = nullptr;  // retained while handed over
    bool busy = false;              // the helper has not finished `job` yet
    bool quit = false;
    void* buffer = nullptr;         // its result (null: it could not be decoded)
    int32_t kind = 0;
    int32_t language = 0;
    std::thread thread;

    void run() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [this] { return quit || busy; });
            if (quit) return;
            loadingRequest* r = job;
            const int32_t lang = language;
            lock.unlock();
            void* b = nullptr;
            int32_t k = 0;
            if (!r->cancelled) decodeFile(reader, lang, r->name, r->expectedCount, b, k);
            lock.lock();
            buffer = b;
            kind = k;
            busy = false;
            cv.notify_all();
        }
    }

    // Under the lock, with the helper idle: forgets the job and its result.
    void dropJob() {
        std::free(buffer);
        buffer = nullptr;
        if (job) job->release();
        job = nullptr;
    }
};

void dcmLoadingThread::recycleBuffer(void* buffer, std::size_t bytes) {
    if (!buffer) return;
    {
        std::lock_guard<std::mutex> guard(gPoolLock);
        std::size_t held = 0;
        for (const auto& e : gPool) held += e.second;
        if (held + bytes <= kPoolBytes) {
            gPool.emplace_back(buffer, bytes);
            return;
        }
    }
    std::free(buffer);
}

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
    ahead_->dropJob();
}

bool dcmLoadingThread::takeAhead(loadingRequest* request) {
    std::unique_lock<std::mutex> lock(ahead_->m);
    if (ahead_->job == request) {
        ahead_->cv.wait(lock, [this] { return !ahead_->busy; });
        request->userData = ahead_->buffer;
        request->pixelKind = ahead_->kind;
        ahead_->buffer = nullptr;
        ahead_->dropJob();
        return true;
    }
    // A request moved back by promote, or dropped by cancelAll: its result is not kept.
    if (ahead_->job && !ahead_->busy) ahead_->dropJob();
    return false;
}

void dcmLoadingThread::startAhead(bool skipNext) {
    std::lock_guard<std::mutex> lock(ahead_->m);
    if (ahead_->job) return;  // still busy with an earlier one
    loadingRequest* next = nullptr;
    reorderWaiting([&](std::deque<NSUI::NSThreadRequest*>& queue) {
        const std::size_t at = skipNext ? 1 : 0;
        if (queue.size() > at) {
            next = static_cast<loadingRequest*>(queue[at]);
            next->retain();
        }
    });
    if (!next) return;
    ahead_->job = next;
    ahead_->language = language_.load();
    ahead_->busy = true;
    ahead_->cv.notify_all();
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
    if (!ahead_) return;
    // A helper with nothing to decode starts on the promoted file at once, rather than when
    // the worker has finished the file in its hands: the file on screen is then decoded
    // while that one is, not after it.
    std::lock_guard<std::mutex> lock(ahead_->m);
    if (ahead_->busy || (ahead_->job && ahead_->job->requestId == key)) return;
    loadingRequest* front = nullptr;
    reorderWaiting([&](std::deque<NSUI::NSThreadRequest*>& queue) {
        if (!queue.empty() && queue.front()->requestId == key) {
            front = static_cast<loadingRequest*>(queue.front());
            front->retain();
        }
    });
    if (!front) return;
    // A finished result of another file is given up: that file is decoded again in its turn.
    ahead_->dropJob();
    ahead_->job = front;
    ahead_->language = language_.load();
    ahead_->busy = true;
    ahead_->cv.notify_all();
}

void dcmLoadingThread::runRequest(NSUI::NSThreadRequest* base) {
    auto* request = static_cast<loadingRequest*>(base);
    if (request->cancelled || !request->owner) return;
    const bool decodedAhead = ahead_ && takeAhead(request);
    // The helper starts on the next file before this one is decoded or stored, unless the
    // files hold plain stored values: reading those costs less than handing a file over
    // and its samples from one core's cache to the other's.
    if (ahead_ && !plainFiles_) startAhead(decodedAhead);
    if (!decodedAhead) {
        void* buffer = nullptr;
        int32_t kind = 0;
        if (decodeFile(*reader_, language_.load(), request->name, request->expectedCount, buffer, kind)) {
            request->userData = buffer;
            request->pixelKind = kind;
        }
        plainFiles_ = reader_->readPlainValues();
    }
    if (request->userData && !request->cancelled) request->owner->onSliceLoaded(request);
}

}  // namespace isImageSDK
