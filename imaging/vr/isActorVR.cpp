/*
 * Drives the volume rendering of one view through two vrRenderer instances, each served by its own
 * request thread. A camera change queues an interactive pass. When its picture arrives and no
 * newer camera is queued, the same view is queued on the best thread. Finished pictures come back
 * through the threads' onRequestDone callbacks and become the sprite's texture under spriteLock_,
 * and the latest is kept for snapshot(). Anything that replaces the prepared voxels first stops
 * both threads with cleanup() and starts them again.
 */
#include "imaging/vr/isActorVR.h"

#include "engine/Texture2D.h"
#include "imaging/data/isTypes.h"

#include <algorithm>
#include <cmath>

namespace isImageSDK {

isActorVR* isActorVR::create() {
    auto* a = new isActorVR();
    if (!a->init()) {
        a->release();
        return nullptr;
    }
    return a;
}

// Threads are stopped first, because their callbacks capture this and would otherwise reach a
// destroyed actor.
isActorVR::~isActorVR() {
    cleanup();
    if (sprite_) sprite_->release();
}

bool isActorVR::init() {
    rtRenderer.init();
    bestRenderer.init();
    rtRenderer.setInterpolate(false);
    rtRenderer.resolutionScale = 0.1f;
    rtRenderer.targetMs = kInteractiveBudgetMs;
    rtRenderer.setSampleStepFactor(kInteractiveStepFactor);
    bestRenderer.setInterpolate(true);
    bestRenderer.resolutionScale = 1.0f;
    bestRenderer.targetMs = kBestBudgetMs;
    rtRenderer.setShading(shading_);
    bestRenderer.setShading(shading_);
    sprite_ = engine::Sprite::create();
    // Retained here and released in the destructor.
    sprite_->retain();
    sprite_->setAnchorPoint(engine::Vec2(0.0f, 0.0f));
    sprite_->setPosition(0.0f, 0.0f);
    sprite_->setVisible(false);
    startThreads();
    return true;
}

void isActorVR::startThreads() {
    bestThread_ = new isVRThreadBest();
    rtThread_ = new isVRThreadRT();
    // Both callbacks capture this, so cleanup() must stop the threads before the actor goes.
    rtThread_->onRequestDone = [this](NSUI::NSThreadRequest* r) { showInteractivePicture(r); };
    bestThread_->onRequestDone = [this](NSUI::NSThreadRequest* r) { showBestPicture(r); };
}

void isActorVR::cleanup() {
    if (rtThread_) {
        // The renderer is told to cancel before the wait, so a running pass can stop early instead
        // of finishing. Clearing the pointer makes a second cleanup() do nothing.
        rtRenderer.requestCancel();
        stopThreadAndWait(rtThread_);
        rtThread_ = nullptr;
    }
    if (bestThread_) {
        bestRenderer.requestCancel();
        stopThreadAndWait(bestThread_);
        bestThread_ = nullptr;
    }
}

bool isActorVR::setVolume(isImageData* volume) {
    // The same volume is kept as it is; reloadVolume() clears volume_ first to get past this test.
    if (volume && volume == volume_.get()) return true;
    // Passes of the old volume may still run: stop them before its voxels go.
    cleanup();
    startThreads();
    volume_ = engine::RefPtr<isImageData>();
    const isSliceInfo* first = volume ? volume->sliceAt(0) : nullptr;
    // Only a float PT volume is prepared in the maximum intensity form; the flag is passed to
    // prepare().
    const bool pt = first && first->pixelType == kPixelF32 && first->modality == kModalityPT;
    // On failure both renderers get an empty volume info and volume_ stays null, so the actor
    // renders nothing.
    if (!volume || !first || !prepared_.prepare(volume, pt)) {
        rtRenderer.setVolume(vrVolumeInfo());
        bestRenderer.setVolume(vrVolumeInfo());
        return false;
    }
    if (!rtRenderer.setVolume(prepared_.info()) || !bestRenderer.setVolume(prepared_.info())) {
        rtRenderer.setVolume(vrVolumeInfo());
        bestRenderer.setVolume(vrVolumeInfo());
        return false;
    }
    volume_ = engine::RefPtr<isImageData>(volume);
    mip_ = prepared_.mode() == vrRenderer::kMaximumIntensity;
    rtRenderer.setMode(prepared_.mode());
    bestRenderer.setMode(prepared_.mode());
    // The default window replaces any earlier one; reloadVolume() restores its saved window
    // afterwards.
    setDefaultWindow();
    return true;
}

bool isActorVR::reloadVolume() {
    engine::RefPtr<isImageData> volume = volume_;
    if (!volume) return false;
    // Saved before setVolume(), which resets the window to the default and the mode to what
    // prepare() chooses.
    const float width = width_, level = level_;
    const bool mip = mip_;
    // The passes read the prepared voxels and the empty-space tables: stop them first, then
    // forget the volume so that both are built again from the voxels as they are now.
    cleanup();
    rtRenderer.setVolume(vrVolumeInfo());
    bestRenderer.setVolume(vrVolumeInfo());
    volume_ = engine::RefPtr<isImageData>();
    if (!setVolume(volume.get())) return false;
    if (mip != mip_) setMaximumIntensity(mip);
    setWindow(width, level);
    return true;
}

void isActorVR::setDefaultWindow() {
    if (!volume_) return;
    volume_->getDefaultWindow(width_, level_);
    applyWindow();
}

void isActorVR::setWindow(float width, float level) {
    if (!std::isfinite(width) || !std::isfinite(level)) return;
    width_ = width;
    level_ = level;
    applyWindow();
}

void isActorVR::adjustWindow(float dWidth, float dLevel) {
    // Width never drops below 2: a width of 3 with dWidth -5 gives 2.
    setWindow(std::max(width_ + dWidth, 2.0f), level_ + dLevel);
}

void isActorVR::applyWindow() {
    float w = width_, l = level_;
    // mapWindow() turns the stored-value window into the prepared voxels' values; w and l start as
    // the given window.
    prepared_.mapWindow(width_, level_, w, l);
    rtRenderer.setWindow(w, l);
    bestRenderer.setWindow(w, l);
}

void isActorVR::setPalette(const uint8_t rgb[768]) {
    rtRenderer.setPalette(rgb);
    bestRenderer.setPalette(rgb);
}

void isActorVR::setShading(bool on) {
    shading_ = on;
    rtRenderer.setShading(on);
    bestRenderer.setShading(on);
}

void isActorVR::setGradientOpacity(bool on) {
    rtRenderer.setGradientOpacity(on);
    bestRenderer.setGradientOpacity(on);
}

bool isActorVR::setMaximumIntensity(bool on) {
    if (!volume_) return false;
    if (on == mip_) return true;
    const isSliceInfo* first = volume_->sliceAt(0);
    // Only float voxels are prepared differently per mode; other types just switch the renderer
    // mode below.
    if (first && first->pixelType == kPixelF32) {
        // Float voxels composite as 16-bit values and project as floats. Running passes
        // read the voxels of the old form: stop both threads before it is replaced.
        cleanup();
        const bool ok = prepared_.prepare(volume_.get(), on) && rtRenderer.setVolume(prepared_.info()) &&
                        bestRenderer.setVolume(prepared_.info());
        // Threads are started again whether or not the new form was prepared.
        startThreads();
        if (!ok) {
            rtRenderer.setVolume(vrVolumeInfo());
            bestRenderer.setVolume(vrVolumeInfo());
            volume_ = engine::RefPtr<isImageData>();
            return false;
        }
        // The mapping from stored values changes with the prepared form, so the window is applied
        // again.
        applyWindow();
    }
    mip_ = on;
    const int32_t mode = on ? vrRenderer::kMaximumIntensity : vrRenderer::kComposite;
    rtRenderer.setMode(mode);
    bestRenderer.setMode(mode);
    return true;
}

void isActorVR::onCameraChanged(isCamera& windowCamera) {
    // While hidden or without threads, this does nothing and leaves changed set.
    if (!visible_ || !windowCamera.changed || !rtThread_ || !bestThread_) return;
    windowCamera.changed = false;
    // Request first, renderer second (the best thread clears them in the other order).
    bestThread_->cancelAll();
    bestRenderer.requestCancel();
    rtRenderer.syncCamera(windowCamera, true);
    auto* rq = new vrRenderRequest(&rtRenderer);
    rtThread_->addRequest(rq);
    rq->release();
}

void isActorVR::show(std::unique_ptr<vrPicture> picture, bool reveal) {
    {
        std::lock_guard<std::mutex> lock(spriteLock_);
        // shown_ is replaced under spriteLock_ because snapshot() copies it under the same lock.
        shown_ = std::move(picture);
        const vrPicture& p = *shown_;
        engine::Texture2D* texture = sprite_->getTexture();
        // A texture of the same size is updated in place; a new size needs a new texture.
        if (texture && texture->getPixelsWide() == p.width && texture->getPixelsHigh() == p.height) {
            texture->updateData(p.rgb.data());
        } else {
            sprite_->setTexture(
                engine::Texture2D::createWithData(engine::Texture2D::PixelFormat::RGB888, p.width, p.height, p.rgb.data()));
        }
        sprite_->setTextureRect(engine::Rect(0.0f, 0.0f, static_cast<float>(p.width), static_cast<float>(p.height)));
        sprite_->setScale(p.scaleX, p.scaleY);
        // Only interactive pictures reveal a hidden sprite, and only while the actor is visible.
        if (reveal && visible_ && !sprite_->isVisible()) sprite_->setVisible(true);
    }
    // Called after the lock is released, so a callback that calls snapshot() does not block on the
    // same mutex.
    if (onPicture) onPicture(*shown_);
}

void isActorVR::showInteractivePicture(NSUI::NSThreadRequest* request) {
    auto* rq = static_cast<vrRenderRequest*>(request);
    if (!rq->picture || rq->cancelled.load()) return;
    // An empty picture (width 0) is not shown but can still start the best pass.
    if (rq->picture->width > 0) {
        ++counters_.interactiveShown;
        show(std::move(rq->picture), true);
    }
    // The hand has stopped when no newer camera was queued after this one. (The worker may
    // still be finishing its bookkeeping for this very request, so its idle state is no test.)
    if (rtThread_ && bestThread_ && rq->requestId == rtThread_->newestId()) {
        // Render the same view at full quality.
        bestRenderer.syncCamera(rtRenderer.camera, false);
        auto* best = new vrRenderRequest(&bestRenderer);
        ++counters_.bestStarted;
        bestThread_->addRequest(best);
        best->release();
    }
}

void isActorVR::showBestPicture(NSUI::NSThreadRequest* request) {
    auto* rq = static_cast<vrRenderRequest*>(request);
    // Cancelled, empty or missing pictures are counted as dropped and never shown.
    if (!rq->picture || rq->cancelled.load() || rq->picture->width < 1) {
        ++counters_.bestDropped;
        return;
    }
    ++counters_.bestShown;
    show(std::move(rq->picture), false);
}

bool isActorVR::snapshot(vrPicture& out) const {
    std::lock_guard<std::mutex> lock(spriteLock_);
    if (!shown_) return false;
    // Copies under the lock, so the copy is never taken while show() is replacing the picture.
    out = *shown_;
    return true;
}

}  // namespace isImageSDK
