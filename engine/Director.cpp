/*
 * Implements the per-process director, which creates the action manager, event dispatcher and
 * renderer. It runs each frame, switches scenes, tracks window sizes, draws through each of the
 * scene's cameras and reads frames back. A scene change is deferred: replaceScene only stores a
 * retained scene, and setNextScene installs it at the start of stepFrame after exiting, cleaning
 * up and releasing the old one. The built-in draw runs only while needsRedraw_ is set, and
 * drawScene clears it; a draw hook bypasses that check. reset tears down both scenes, drains the
 * autorelease pool, empties the texture and program caches and detaches the view.
 */
#include "engine/Director.h"

#include "engine/ActionManager.h"
#include "engine/AutoreleasePool.h"
#include "engine/Camera.h"
#include "engine/Clock.h"
#include "engine/EventDispatcher.h"
#include "engine/GL.h"
#include "engine/GLProgram.h"
#include "engine/GLView.h"
#include "engine/Image.h"
#include "engine/Log.h"
#include "engine/Renderer.h"
#include "engine/Scene.h"
#include "engine/Texture2D.h"
#include "engine/TextureCache.h"

#include <climits>
#include <vector>

namespace engine {

Director* Director::getInstance() {
    // Built once on first call and never deleted. The constructor records the calling thread as
    // mainThread_.
    static Director* director = new Director();
    return director;
}

Director::Director() : mainThread_(std::this_thread::get_id()) {
    actionManager_ = new ActionManager();
    eventDispatcher_ = new EventDispatcher();
    renderer_ = new Renderer();
    // Action updates are scheduled with priority INT_MIN, the smallest int, keyed by the action
    // manager pointer.
    scheduler_.scheduleUpdate([this](float dt) { actionManager_->update(dt); }, actionManager_, INT_MIN);
}

void Director::setNextScene() {
    if (!nextScene_) return;
    Scene* next = nextScene_;
    // nextScene_ is cleared before the old scene exits, so a replaceScene issued from onExit or
    // onEnter is queued for the next frame instead of being lost.
    nextScene_ = nullptr;
    if (runningScene_) {
        runningScene_->onExit();
        runningScene_->cleanup();
        runningScene_->release();
    }
    runningScene_ = next;  // keeps the reference taken by replaceScene
    runningScene_->onEnter();
    needsRedraw_ = true;
}

void Director::stepFrame(float dt) {
    std::int64_t now = nowMicros();
    // A negative dt means "measure". The first frame gets 0, and later ones get the elapsed time:
    // 16667 µs gives about 0.0167 s.
    if (dt < 0.0f) dt = lastFrameMicros_ == 0 ? 0.0f : static_cast<float>(now - lastFrameMicros_) / 1e6f;
    lastFrameMicros_ = now;
    deltaTime_ = dt;
    // The pending scene is installed before the scheduler runs, so this frame's updates already
    // see the new scene.
    setNextScene();
    scheduler_.update(dt);
    // A hook runs on every frame regardless of needsRedraw_. The built-in path needs a view, a
    // scene and a pending redraw, and lastDrawSeconds_ times only the draw plus the swap.
    if (drawHook_) {
        drawHook_();
    } else if (view_ && runningScene_ && needsRedraw_) {
        const std::int64_t drawStart = nowMicros();
        drawScene();
        view_->swapBuffers();
        lastDrawSeconds_ = static_cast<double>(nowMicros() - drawStart) / 1e6;
    }
    // Objects autoreleased during this frame are released here, after drawing. Anything returned
    // by a create() must be retained by now to survive.
    PoolManager::getInstance().drainCurrentThread();
    totalFrames_.fetch_add(1, std::memory_order_relaxed);
    // end() takes effect only after a full frame has run. The scene is released but the view is
    // kept.
    if (ending_ && runningScene_) {
        runningScene_->onExit();
        runningScene_->cleanup();
        safeRelease(runningScene_);
    }
}

void Director::setOpenGLView(GLView* view) {
    if (view == view_) return;
    // The director holds one reference to the view. A non-null view warms up texture draws, and
    // the window size is recomputed in both cases.
    if (view) view->retain();
    safeRelease(view_);
    view_ = view;
    if (view_) renderer_->warmUpTextureDraws();
    updateWindowSize();
}

void Director::setDesignResolutionSize(float w, float h, ResolutionPolicy policy) {
    // Non-positive sizes are ignored, keeping the previous design size and policy.
    if (w <= 0 || h <= 0) return;
    designSize_ = {w, h};
    policy_ = policy;
    updateWindowSize();
}

void Director::updateWindowSize() {
    Size old = winSize_;
    winSize_ = designSize_;
    if (view_ && policy_ == ResolutionPolicy::FixedHeight) {
        Size frame = view_->getFrameSize();
        // FixedHeight keeps the design height and scales the width by the frame's aspect. For
        // example, design 960x640 in a 1920x800 frame gives width 1920 × 640 / 800 = 1536.
        if (frame.width > 0 && frame.height > 0) winSize_.width = frame.width * designSize_.height / frame.height;
    }
    // Only a real change notifies the scene, but a redraw is requested either way.
    if (!(old == winSize_) && runningScene_) runningScene_->onWindowResized(winSize_);
    needsRedraw_ = true;
}

Size Director::getWinSizeInPixels() const {
    if (!view_) return winSize_;
    return view_->getDrawableSize();
}

float Director::getPixelScale() const {
    if (!view_ || winSize_.height <= 0) return 1.0f;
    // Vertical drawable pixels per design unit: a 1280-pixel-tall drawable over 640 design units
    // gives 2.
    return view_->getDrawableSize().height / winSize_.height;
}

Vec2 Director::convertToGL(Vec2 p) const {
    if (!view_) return p;
    Size frame = view_->getFrameSize();
    if (frame.width <= 0 || frame.height <= 0) return p;
    // Scales window points to design units and flips y. With a 960x640 frame and win size, (100,
    // 40) maps to (100, 600).
    float sx = winSize_.width / frame.width, sy = winSize_.height / frame.height;
    return {p.x * sx, (frame.height - p.y) * sy};
}

void Director::runWithScene(Scene* scene) {
    if (!scene) return;
    // The first scene is retained and entered immediately. Once a scene is running, a new one
    // waits for the next frame, just as with replaceScene.
    if (!runningScene_) {
        scene->retain();
        nextScene_ = scene;
        setNextScene();
    } else {
        replaceScene(scene);
    }
}

void Director::replaceScene(Scene* scene) {
    if (!scene) return;
    // Retaining before releasing the earlier pending scene means only the last of several
    // replacements in one frame survives. It also means passing the already pending scene again
    // does not free it.
    scene->retain();
    if (nextScene_) nextScene_->release();
    nextScene_ = scene;
}

void Director::end() { ending_ = true; }

void Director::applyViewport() {
    Size px = getWinSizeInPixels();
    glViewport(0, 0, static_cast<GLsizei>(px.width), static_cast<GLsizei>(px.height));
}

void Director::drawScene() {
    // Skips the whole draw without a running scene or usable GL.
    if (!runningScene_ || !Texture2D::isGLAvailable()) return;
    applyViewport();
    // The whole framebuffer is cleared once, before any camera pass, with depth and scissor tests
    // off and blending on.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    glClearColor(clearColor_.r, clearColor_.g, clearColor_.b, clearColor_.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    renderer_->resetStatistics();
    Size px = getWinSizeInPixels();
    // The passes iterate this copy, not the scene's list, so that list can change while a pass
    // runs.
    std::vector<RefPtr<Camera>> cameras;
    for (Camera* c : runningScene_->getCameras()) cameras.emplace_back(c);
    for (auto& c : cameras) {
        // A camera that is no longer running is skipped.
        if (!c->isRunning()) continue;
        Camera::setVisitingCamera(c.get());
        renderer_->beginPass(c.get(), c->getViewProjectionMatrix(), static_cast<int>(px.width),
                             static_cast<int>(px.height));
        runningScene_->visit(renderer_, Mat4());
        renderer_->endPass();
    }
    // Cleared after all passes so getVisitingCamera is null outside rendering.
    Camera::setVisitingCamera(nullptr);
    ++drawnFrames_;
    needsRedraw_ = false;
}

Image* Director::captureFrame() {
    if (!view_ || !Texture2D::isGLAvailable()) return nullptr;
    // Renders into the back buffer without swapping, and glFinish waits for the GPU before the
    // read.
    drawScene();
    glFinish();
    Size px = getWinSizeInPixels();
    int w = static_cast<int>(px.width), h = static_cast<int>(px.height);
    if (w <= 0 || h <= 0) return nullptr;
    // Uses three bytes per pixel, with pack alignment 1 so rows are tightly packed for any width.
    // GL returns rows bottom-up, hence the vertical flip.
    std::vector<std::uint8_t> pixels(static_cast<size_t>(w) * h * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    auto* img = new Image();
    img->initWithRaw(pixels.data(), w, h, 3);
    img->flipVertical();
    img->autorelease();
    return img;
}

bool Director::saveScreenshot(const std::string& path) {
    Image* img = captureFrame();
    if (!img) {
        logError("screenshot: no window to capture");
        return false;
    }
    return img->saveToFile(path);
}

void Director::reset() {
    // The pending scene was retained but never entered, so it is only released. The running scene
    // is exited and cleaned up before its release.
    if (nextScene_) safeRelease(nextScene_);
    if (runningScene_) {
        runningScene_->onExit();
        runningScene_->cleanup();
        safeRelease(runningScene_);
    }
    // Autoreleased objects are released before the caches are emptied and the view is detached.
    // ending_ is reset so the director can run again.
    PoolManager::getInstance().drainCurrentThread();
    TextureCache::getInstance()->removeAllTextures();
    GLProgramCache::getInstance()->clear();
    setOpenGLView(nullptr);
    ending_ = false;
}

}  // namespace engine
