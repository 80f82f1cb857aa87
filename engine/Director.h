// The director: owner of the scheduler, the running scene and the frame loop.
//
// One per process (getInstance). A frame (stepFrame) is: apply a pending scene change, run
// the scheduler with the frame's delta time (timers, actions, main-thread functions), draw,
// drain the main thread's autorelease pool, count the frame. Drawing happens only when
// something changed since the last drawn frame (setNeedsRedraw; node setters, actions and
// input call it) or when a draw hook is set; an unchanged scene costs no GL work.
// Tests and headless commands drive frames by hand with stepFrame(); the windowed loop
// (Application) calls the same function at its animation interval and sleeps in between.
//
// Sizes:
//   frame size      the window in screen points (GLView)
//   design size     setDesignResolutionSize(w, h, FixedHeight): the height stays h design
//                   units and the width follows the window's aspect ratio
//   getWinSize()    the visible size in design units (what scenes and cameras use)
//   getPixelScale() framebuffer pixels per design unit (above 1 on high-density screens and
//                   when the window is taller than the design); text and pictures are
//                   rasterised at this scale so they stay crisp
//   content scale factor: an application-chosen factor kept for callers (default 1)
//
// The thread that first calls getInstance() is the main thread.
#pragma once

#include "engine/Scheduler.h"
#include "engine/Types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace engine {

class ActionManager;
class EventDispatcher;
class GLView;
class Image;
class Renderer;
class Scene;

enum class ResolutionPolicy { FixedHeight, ExactFit };

class Director {
public:
    static Director* getInstance();

    Scheduler* getScheduler() { return &scheduler_; }
    ActionManager* getActionManager() { return actionManager_; }
    EventDispatcher* getEventDispatcher() { return eventDispatcher_; }
    Renderer* getRenderer() { return renderer_; }

    // Frames run since start (read from any thread).
    unsigned getTotalFrames() const { return totalFrames_.load(std::memory_order_relaxed); }
    // Frames that were actually drawn.
    unsigned getDrawnFrames() const { return drawnFrames_; }
    float getDeltaTime() const { return deltaTime_; }
    // Seconds the last drawn frame took to draw and present (0 before the first one); the
    // display falls back to cheaper paths when this grows too large.
    double getLastDrawSeconds() const { return lastDrawSeconds_; }

    void setAnimationInterval(double seconds) { animationInterval_ = seconds; }
    double getAnimationInterval() const { return animationInterval_; }
    // Stopped animation: the loop keeps handling events but runs no frames (minimised window).
    void stopAnimation() { animating_ = false; }
    void startAnimation() { animating_ = true; setNeedsRedraw(); }
    bool isAnimating() const { return animating_; }

    // Runs one frame. dt < 0 measures the time since the previous frame.
    void stepFrame(float dt = -1.0f);

    // Replaces the built-in drawing; the hook is called on every frame.
    void setDrawHook(std::function<void()> hook) { drawHook_ = std::move(hook); }

    bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }
    std::thread::id mainThreadId() const { return mainThread_; }

    // --- Window and sizes -------------------------------------------------------------
    void setOpenGLView(GLView* view);  // retained; null detaches
    GLView* getOpenGLView() const { return view_; }
    void setDesignResolutionSize(float width, float height, ResolutionPolicy policy = ResolutionPolicy::FixedHeight);
    Size getDesignResolutionSize() const { return designSize_; }
    Size getWinSize() const { return winSize_; }
    Size getVisibleSize() const { return winSize_; }
    Vec2 getVisibleOrigin() const { return {0, 0}; }
    Size getWinSizeInPixels() const;
    float getPixelScale() const;
    void setContentScaleFactor(float f) { contentScale_ = f; }
    float getContentScaleFactor() const { return contentScale_; }
    // Re-reads the view's frame size (the window was resized).
    void updateWindowSize();
    // Window coordinates (points, origin top left, as the window system reports them) to
    // design coordinates (origin bottom left).
    Vec2 convertToGL(Vec2 windowPoint) const;

    // --- Scenes -----------------------------------------------------------------------
    // The first scene starts at once; later ones replace the running scene at the start of
    // the next frame.
    void runWithScene(Scene* scene);
    void replaceScene(Scene* scene);
    Scene* getRunningScene() const { return runningScene_; }
    // Ends the running scene and asks the application loop to quit.
    void end();
    bool isEnding() const { return ending_; }

    // --- Drawing ----------------------------------------------------------------------
    void setNeedsRedraw() { needsRedraw_ = true; }
    bool getNeedsRedraw() const { return needsRedraw_; }
    void setClearColor(const Color4F& c) { clearColor_ = c; needsRedraw_ = true; }
    // Clears and renders the running scene into the back buffer (no swap).
    void drawScene();
    // Renders the current scene and reads it back: an RGB image, rows top-down, in
    // framebuffer pixels. Null without a GL view.
    Image* captureFrame();
    // Saves the current frame to a PNG or JPEG file (by extension). False on failure.
    bool saveScreenshot(const std::string& path);

    // Releases the scene and GL resources (called by the application at exit).
    void reset();

private:
    Director();
    void setNextScene();
    void applyViewport();

    Scheduler scheduler_;
    ActionManager* actionManager_ = nullptr;
    EventDispatcher* eventDispatcher_ = nullptr;
    Renderer* renderer_ = nullptr;
    std::atomic<unsigned> totalFrames_{0};
    unsigned drawnFrames_ = 0;
    float deltaTime_ = 0.0f;
    double lastDrawSeconds_ = 0.0;
    std::int64_t lastFrameMicros_ = 0;
    double animationInterval_ = 1.0 / 60.0;
    bool animating_ = true;
    std::function<void()> drawHook_;
    std::thread::id mainThread_;

    GLView* view_ = nullptr;
    Size designSize_{960, 640};
    Size winSize_{960, 640};
    ResolutionPolicy policy_ = ResolutionPolicy::FixedHeight;
    float contentScale_ = 1.0f;
    Scene* runningScene_ = nullptr;
    Scene* nextScene_ = nullptr;
    bool ending_ = false;
    bool needsRedraw_ = true;
    Color4F clearColor_{0, 0, 0, 1};
};

}  // namespace engine
