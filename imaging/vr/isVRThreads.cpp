#include "imaging/vr/isVRThreads.h"

namespace isImageSDK {

std::unique_ptr<vrPicture> vrTakePicture(const vrRenderer& r, bool best) {
    const vrRenderResult result = r.getResult();
    auto p = std::make_unique<vrPicture>();
    if (!result.image || result.outWidth < 1 || result.outHeight < 1) return p;
    p->width = result.outWidth;
    p->height = result.outHeight;
    p->scaleX = static_cast<float>(result.scaleX);
    p->scaleY = static_cast<float>(result.scaleY);
    p->best = best;
    p->rgb.assign(result.image, result.image + size_t(p->width) * size_t(p->height) * 3);
    return p;
}

bool isVRThreadRT::addRequest(NSUI::NSThreadRequest* request) {
    if (!request) return false;
    request->param = 1;
    request->requestId = newest_.fetch_add(1) + 1;
    return NSThread::addRequest(request);
}

void isVRThreadRT::runRequest(NSUI::NSThreadRequest* request) {
    auto* rq = static_cast<vrRenderRequest*>(request);
    // A newer camera is queued: this one would only delay it.
    if (rq->requestId != newest_.load() || !rq->renderer) return;
    if (rq->param > 0) rq->renderer->cancel.store(0);
    rq->renderer->render(false);
    rq->picture = vrTakePicture(*rq->renderer, false);
}

bool isVRThreadBest::addRequest(NSUI::NSThreadRequest* request) {
    if (!request) return false;
    cancelAll();
    request->param = 1;
    return NSThread::addRequest(request);
}

void isVRThreadBest::runRequest(NSUI::NSThreadRequest* request) {
    auto* rq = static_cast<vrRenderRequest*>(request);
    if (!rq->renderer) return;
    // The owner cancels the request first and the renderer second; clearing in the other
    // order here means a cancel that comes in now either stops us below or reaches the pass.
    if (rq->param > 0) rq->renderer->cancel.store(0);
    if (rq->cancelled.load()) return;
    // render() is false for a cancelled pass: its half-drawn picture is not handed back.
    if (rq->renderer->render(false) && !rq->cancelled.load()) rq->picture = vrTakePicture(*rq->renderer, true);
}

}  // namespace isImageSDK
