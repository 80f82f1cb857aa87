#include "imaging/data/dcmLoadingThread.h"

#include "framework/NSText.h"
#include "imaging/data/isBinReader.h"
#include "imaging/data/isSliceConversion.h"
#include "toolkit/dcmSDK.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace isImageSDK {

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

dcmLoadingThread::dcmLoadingThread() : reader_(std::make_unique<dcmSDK::dcmReader>()) {}

dcmLoadingThread::~dcmLoadingThread() = default;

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
}

void dcmLoadingThread::runRequest(NSUI::NSThreadRequest* base) {
    auto* request = static_cast<loadingRequest*>(base);
    if (request->cancelled || !request->owner) return;
    reader_->setLanguage(static_cast<dcmSDK::LanguageType>(language_.load()));
    if (!reader_->setFile(request->name.c_str())) return;
    dcmSDK::PixelType kind = dcmSDK::PIXEL_8BIT;
    int count = 0;
    const char* pixels = reader_->readDicomPixelPointer(kind, count);
    const int sampleBytes = toolkitSampleBytes(kind);
    if (pixels && count > 0 && count == request->expectedCount && sampleBytes > 0) {
        const std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(sampleBytes);
        void* buffer = std::malloc(bytes);
        if (buffer) {
            std::memcpy(buffer, pixels, bytes);
            request->userData = buffer;
            request->pixelKind = kind;
            request->owner->onSliceLoaded(request);
        }
    }
}

}  // namespace isImageSDK
