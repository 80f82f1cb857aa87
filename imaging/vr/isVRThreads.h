// The two rendering threads of a VR actor and the picture they hand back.
//
// isVRThreadRT runs the interactive renderer: only the newest camera matters, so a request
// queued behind a newer one is skipped without rendering. isVRThreadBest runs the
// best-quality renderer: a new request cancels everything before it, and a pass whose
// renderer was cancelled hands back no picture.
#pragma once

#include "framework/NSThread.h"
#include "imaging/vr/vrRenderer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace isImageSDK {

// One finished picture: RGB rows from the top, and the factors that scale it up to the
// viewport (1 / the renderer's output-to-viewport ratios).
struct vrPicture {
    int32_t width = 0, height = 0;
    float scaleX = 1.0f, scaleY = 1.0f;
    bool best = false;  // trilinear at full resolution
    std::vector<uint8_t> rgb;
};

// A render request: the renderer to run, and after the pass its picture (or none).
class vrRenderRequest : public NSUI::NSThreadRequest {
public:
    explicit vrRenderRequest(vrRenderer* r) : renderer(r) { userData = r; }
    vrRenderer* renderer;
    std::unique_ptr<vrPicture> picture;
};

class isVRThreadRT : public NSUI::NSThread {
public:
    // Queues the request and marks every request still waiting as stale.
    bool addRequest(NSUI::NSThreadRequest* request) override;
    // The id of the newest request queued; a delivered request with this id is the last
    // camera the user asked for.
    int32_t newestId() const { return newest_.load(); }

protected:
    void runRequest(NSUI::NSThreadRequest* request) override;

private:
    std::atomic<int32_t> newest_{0};
};

class isVRThreadBest : public NSUI::NSThread {
public:
    // Cancels the waiting, undelivered and running requests, then queues this one.
    bool addRequest(NSUI::NSThreadRequest* request) override;

protected:
    void runRequest(NSUI::NSThreadRequest* request) override;
};

// Copies the renderer's last picture.
std::unique_ptr<vrPicture> vrTakePicture(const vrRenderer& renderer, bool best);

}  // namespace isImageSDK
