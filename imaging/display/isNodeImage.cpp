/*
 * Converts one frame of a slice into an RGB texture on the CPU and runs cine playback over the
 * frames. setImage, refreshTexture, setFrame and the cine steps all go through buildTexture, then
 * buildRGBTexture (windowToRGB), then putTexture. visit pulls new images from a source filter or
 * rebuilds after a window or palette change. Cine commands arrive through observers registered by
 * setNotificationTarget, and the scheduled callback feeds elapsed time to cineFrame. A step sets
 * framePending, which blocks further steps until visit clears it, so each frame is drawn at least
 * once.
 */
#include "imaging/display/isNodeImage.h"
#include "imaging/display/isFrameTicks.h"

#include "engine/Director.h"
#include "engine/Scheduler.h"
#include "engine/Texture2D.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "imaging/display/isWindowing.h"

#include <algorithm>

namespace isImageSDK {

namespace {
// Counts every putTexture call by every node, including a call whose texture creation then fails;
// it is a plain counter, read through textureUploads.
uint64_t gTextureUploads = 0;
}

uint64_t isNodeImage::textureUploads() { return gTextureUploads; }

isNodeImage* isNodeImage::create() {
    auto* n = new isNodeImage();
    n->setFlippedY(true);  // texture row 0 at the slice's row 0
    n->autorelease();
    return n;
}

// Removing the observers keeps the cine lambdas, which capture this, from running after deletion;
// the clut and filter were retained by their setters.
isNodeImage::~isNodeImage() {
    NSUI::NSNotificationCenter::getInstance()->removeObservers(this);
    engine::safeRelease(clut);
    engine::safeRelease(sourceFilter);
}

void isNodeImage::setClut(isClut* c) {
    if (c == clut) return;
    if (c) {
        c->retain();
        c->autoUpdate = false;
    }
    engine::safeRelease(clut);
    clut = c;
    // Marks the texture dirty so the next visit converts the frame again with the new palette.
    onClutChanged();
}

// Unlike setClut, setting the same filter again still sets sourceDirty, which forces a pull at the
// next visit.
void isNodeImage::setSourceFilter(isImageFilter* filter) {
    if (filter != sourceFilter) {
        if (filter) filter->retain();
        engine::safeRelease(sourceFilter);
        sourceFilter = filter;
    }
    sourceDirty = true;
    setNeedsRedraw();
}

void isNodeImage::onWindowChanged() {
    dirty = true;
    setNeedsRedraw();
}

void isNodeImage::onClutChanged() {
    dirty = true;
    setNeedsRedraw();
}

void isNodeImage::setImage(isSliceInfo* slice) {
    image = slice;
    frame = 0;
    if (!slice || !slice->loaded.load()) {
        // Set before any texture work, so an unloaded slice is drawn at almost zero size; its
        // texture and model matrix are left unchanged.
        setPlaneScale(0.0001f, 0.0001f);
    } else if (buildTexture()) {
        setPlaneScale(slice->spacingX, slice->spacingY);
        setModelMatrix(slice->matrix);
    }
    stopCine();
    if (slice && notifyTarget) {
        // Uses the frame count even when the slice is not loaded; posts 1 or 0 to all three
        // visibility ids, so a single-frame slice hides the buttons.
        const int multi = slice->frames > 1 ? 1 : 0;
        auto* centre = NSUI::NSNotificationCenter::getInstance();
        for (int id : {NSUI::kNotifyCinePlayVisible, NSUI::kNotifyCinePreviousVisible, NSUI::kNotifyCineNextVisible})
            centre->postInt(nullptr, id, multi, notifyTarget, true);
    }
    frameChanged();
}

void isNodeImage::frameChanged() {
    if (frameListener) frameListener(frame);
}

void isNodeImage::setNotificationTarget(void* target) {
    // The same target keeps its observers; any other target first drops every observer of this
    // node.
    if (target == notifyTarget) return;
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    centre->removeObservers(this);
    notifyTarget = target;
    if (!target) return;
    for (int id : {NSUI::kCmdCinePlay, NSUI::kCmdCinePrevious, NSUI::kCmdCineNext})
        centre->addObserver(this, target,
                            [this](engine::Ref*, uint32_t nid, NSUI::NSNotificationData*) {
                                onCineCommand(static_cast<int32_t>(nid));
                            },
                            id);
}

void isNodeImage::stopCine() {
    const bool moved = frame != 0;
    frame = 0;
    if (moved) frameChanged();
    if (!playing) return;
    playing = false;
    unschedule("_is_cine");
    if (notifyTarget)
        NSUI::NSNotificationCenter::getInstance()->postInt(nullptr, NSUI::kNotifyCineState, 0, notifyTarget, false);
}

// Stops the cine without posting kNotifyCineState, unlike stopCine, and drops the frame listener
// so no frame report follows.
void isNodeImage::cleanup() {
    NSUI::NSNotificationCenter::getInstance()->removeObservers(this);
    frameListener = nullptr;
    unschedule("_is_cine");
    playing = false;
    isNodeSprite::cleanup();
}

void isNodeImage::onCineCommand(int32_t id) {
    const bool multi = image && image->loaded.load() && image->frames > 1;
    const int frames = image ? std::max<int>(1, image->frames) : 1;
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    switch (id) {
        case NSUI::kCmdCinePlay:
            // Stopping keeps the current frame; only stopCine returns to frame 0.
            if (playing) {
                playing = false;
                unschedule("_is_cine");
            } else if (multi) {
                playing = true;
                // With tick at 0, the first cineTick steps at once (0 % framePeriod == 0).
                tick = 0;
                cineTime = 0;
                // The scheduler runs the callback at most once a frame: the frame's time says
                // how many ticks it holds.
                schedule([this](float) { cineFrame(engine::Director::getInstance()->getDeltaTime()); }, kCineTick,
                         engine::Scheduler::kRepeatForever, 0.1f, "_is_cine");
            }
            centre->postInt(nullptr, NSUI::kNotifyCineState, playing ? 1 : 0, notifyTarget, false);
            break;
        case NSUI::kCmdCinePrevious:
            if (playing) {
                // While playing, "previous" slows the cine: 60 becomes 80, and 110 is capped at
                // 120. Resetting tick makes the next tick step.
                framePeriod = std::min(framePeriod + 20, 120);
                tick = 0;
            } else if (image && image->loaded.load()) {
                // Wraps backwards: from frame 0 of 5 frames it goes to frame 4.
                frame = frame - 1 < 0 ? frames - 1 : frame - 1;
                refreshTexture();
                framePending = true;
                frameChanged();
            }
            break;
        case NSUI::kCmdCineNext:
            if (playing) {
                // "Next" speeds up: 60 becomes 40, and 15 stops at 5.
                framePeriod = std::max(framePeriod - 20, 5);
                tick = 0;
            } else if (image && image->loaded.load()) {
                frame = frame + 1 >= frames ? 0 : frame + 1;
                refreshTexture();
                framePending = true;
                frameChanged();
            }
            break;
        default: break;
    }
}

void isNodeImage::cineTick() {
    // While a step waits to be drawn, the tick is neither run nor counted here.
    if (!playing || !image || !image->loaded.load() || image->frames <= 1 || framePending) return;
    // With framePeriod 60 the frame advances at ticks 0, 60, 120 and so on, which is every 0.3 s
    // at 5 ms a tick.
    if (tick % framePeriod == 0) {
        frame = frame + 1 >= image->frames ? 0 : frame + 1;
        refreshTexture();
        framePending = true;
        frameChanged();
    }
    ++tick;
}

void isNodeImage::cineFrame(float seconds) {
    // The last step is not drawn yet: this frame's time is not counted.
    if (!playing || framePending) return;
    // The lambdas tell runFrameTicks whether playing goes on, whether the next tick would step,
    // and run one tick, returning true once a step is pending.
    runFrameTicks(
        cineTime, seconds, kCineTick, [this] { return playing; }, [this] { return tick % framePeriod == 0; },
        [this] {
            if (framePending) {
                ++tick;  // a tick without a step: only counted
                return false;
            }
            // cineTick counts the tick itself, so it is not counted again here.
            cineTick();
            return framePending;
        });
}

bool isNodeImage::setFrame(int f) {
    // A slice with 0 frames counts as 1, so only frame 0 is valid. With 3 frames, f = 3 returns
    // false.
    if (!image || f < 0 || f >= std::max<int>(1, image->frames)) return false;
    frame = f;
    refreshTexture();
    framePending = true;
    frameChanged();
    return true;
}

void isNodeImage::refreshTexture() {
    // An unloaded slice keeps its current texture; the new frame index shows once it is loaded and
    // rebuilt.
    if (image && image->loaded.load()) buildTexture();
}

bool isNodeImage::buildTexture() { return buildRGBTexture(); }

bool isNodeImage::buildRGBTexture() {
    // Without a clut nothing is built, so a slice set before its clut stays hidden or placed as
    // before.
    if (!image || !clut || image->columns <= 0 || image->rows <= 0) return false;
    // Three bytes a pixel, so 512 x 512 needs 786432 bytes; the buffer is reused between frames.
    rgb.resize(static_cast<size_t>(image->columns) * image->rows * 3);
    if (!windowToRGB(*image, frame, *clut, rgb.data())) return false;
    putTexture(static_cast<int>(engine::Texture2D::PixelFormat::RGB888), image->columns, image->rows, rgb.data());
    return true;
}

void isNodeImage::putTexture(int format, int width, int height, const void* pixels) {
    const auto fmt = static_cast<engine::Texture2D::PixelFormat>(format);
    ++gTextureUploads;
    engine::Texture2D* t = texture_;
    // Refilling in place avoids a new texture for each frame or window change of the same slice
    // size.
    if (t && t->getPixelFormat() == fmt && t->getPixelsWide() == width && t->getPixelsHigh() == height) {
        t->updateData(pixels);
    } else {
        t = engine::Texture2D::createWithData(fmt, width, height, pixels);
        // On a failed creation the previous texture and its rect stay on show.
        if (!t) return;
        setTexture(t);
    }
    setTextureRect(engine::Rect(0, 0, static_cast<float>(width), static_cast<float>(height)));
    setNeedsRedraw();
}

void isNodeImage::visit(engine::Renderer* renderer, const engine::Mat4& parentTransform) {
    if (!isVisible()) return;
    // The filter branch takes priority and also clears dirty, because setImage has just rebuilt
    // the texture.
    if (sourceFilter && (sourceDirty || sourceFilter->isStale() || sourceFilter->isContentStale())) {
        isImageData* out = sourceFilter->getOutputImage();
        setImage(out ? out->getSlice(0) : nullptr);
        sourceDirty = false;
        dirty = false;
    } else if (dirty) {
        // A window or palette change: the same frame again, placed as before.
        if (image && image->loaded.load() && buildTexture()) {
            setPlaneScale(image->spacingX, image->spacingY);
            setModelMatrix(image->matrix);
        }
        dirty = false;
    }
    // Cleared on every visit before the sprite draws, so the cine may step again at its next tick.
    framePending = false;
    isNodeSprite::visit(renderer, parentTransform);
}

}  // namespace isImageSDK
