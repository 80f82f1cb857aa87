// The background slice loader of a series.
//
// One worker per isBinReader takes the series' files one request at a time. A request is
// loaded in place: its slice is claimed from the reader (isBinReader::claimSlice), the
// file's samples are read or decoded straight into the slice's pixels, converted there, and
// the slice is stored (isBinReader::finishClaim), which writes its part of the pixel cache.
// promote(key) reorders the waiting requests so that the file with that key comes first and
// its neighbours follow, alternately below and above it; a key that is no longer waiting
// leaves the queue in descending slice order.
//
// On a machine with more than one core a helper thread loads ahead: it takes the first
// waiting request that nobody has started, and on finishing it the next one, so two slices
// are loaded at once and neither thread waits for the other between files. The worker skips
// requests the helper has started or finished; when nothing is left to start it waits for
// the helper's last file, so the worker is idle only once every request is done.
#pragma once

#include "framework/NSThread.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace dcmSDK {
class dcmReader;
}

namespace isImageSDK {

class isBinReader;

// One slice to decode. `param` is the slice index, `name` the file path, `requestId` the
// file key of the path. A request handed to isBinReader::onSliceLoaded carries a decoded
// buffer in `userData` (malloc'ed, owned by the request until the reader takes it).
class loadingRequest : public NSUI::NSThreadRequest {
public:
    static loadingRequest* create(int index, const std::string& path, int32_t expectedCount, isBinReader* owner,
                                  uint32_t generation);
    ~loadingRequest() override;

    // Takes the decoded buffer away from the request (the caller frees it with std::free).
    void* takeBuffer();

    int32_t expectedCount = 0;  // frames × rows × columns
    int32_t pixelKind = 0;      // toolkit kind of the buffer
    // Who loads it: 0 nobody yet, 1 the helper, 2 the helper has finished it. Set to 1 only
    // under the queue's lock while the request is waiting, so one thread starts it.
    std::atomic<int> aheadState{0};
    isBinReader* owner = nullptr;
    uint32_t generation = 0;  // the reader's structure generation it was queued for
};

class dcmLoadingThread : public NSUI::NSThread {
public:
    dcmLoadingThread();

    // Moves the request with this key to the front and its neighbours after it; a helper
    // that is not decoding starts on that file at once.
    void promote(int32_t key);
    // The reordering itself, on a list of loadingRequests (exposed for tests).
    static void promoteOrder(std::deque<NSUI::NSThreadRequest*>& queue, int32_t key);

    // The application's language code handed to the toolkit reader.
    void setLanguage(int32_t code) { language_ = code; }

    // Threads that decode files for new loaders: 1 (the worker alone) or 2 (with the
    // helper). The default is 2 on a machine with two or more cores.
    static void setDecoderCount(int count);
    static int decoderCount();

protected:
    ~dcmLoadingThread() override;
    void runRequest(NSUI::NSThreadRequest* request) override;

private:
    struct Ahead;
    // The first waiting request nobody has started, marked as the helper's and retained;
    // null when there is none.
    loadingRequest* nextForHelper();
    // Hands an idle helper the next waiting request.
    void startAhead();
    // With no request left to start, waits until the helper has finished its file.
    void waitForHelperIfLast();

    std::unique_ptr<dcmSDK::dcmReader> reader_;
    std::atomic<int32_t> language_{0};
    std::unique_ptr<Ahead> ahead_;
};

}  // namespace isImageSDK
