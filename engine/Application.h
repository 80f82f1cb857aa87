// Application: the process's window loop, and the delegate interface the workstation
// implements.
//
// Start-up (Application::run):
//   1. delegate->launch(): the delegate creates the window (createWindow, or GLView::create
//      + Director::setOpenGLView), sets the search paths and design resolution, and runs the
//      first scene (Director::runWithScene). Returning false ends the run with exit code 1.
//      A delegate that creates no window gets a default 960 × 640 one after launch.
//   2. The loop: window events are handled as they come (input goes to the director's
//      EventDispatcher); a frame runs every animation interval, and draws only when the
//      scene changed, so an idle window costs almost nothing. Between frames the loop
//      sleeps in the window system's event wait (no busy loop, with or without vsync).
//      Minimising the window calls enterBackground() (the delegate normally stops the
//      animation); restoring it calls enterForeground().
//   3. Quit (window closed, Director::end(), or Application::quit()): delegate->shutdown(),
//      then the director releases the scene, textures and window.
// Headless capture: RunOptions{screenshot, frames} renders `frames` frames as fast as
// possible with a fixed time step of one animation interval, saves the last one (PNG or
// JPEG by extension) and quits; run() returns 1 when the file could not be written.
//
// openURL(url) opens an http(s) address in the desktop's browser (xdg-open, started without
// a shell); other schemes are refused.
#pragma once

#include "engine/GLView.h"

#include <functional>
#include <string>

namespace engine {

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // Colour, depth and stencil bits of the window's GL context.
    virtual ContextAttributes contextAttributes() { return {}; }
    virtual bool launch() = 0;
    virtual void enterBackground() {}
    virtual void enterForeground() {}
    // Called once before the window closes.
    virtual void shutdown() {}
    // A request to open something (a file given on the command line or by the desktop).
    virtual void openRequest(const std::string& /*what*/) {}
};

class Application {
public:
    struct RunOptions {
        std::string title = "Tarnwick";
        std::string screenshot;  // capture the last frame to this file and exit
        int frames = 0;          // frames to render before the capture (at least 1)
    };

    static Application* getInstance();
    int run(ApplicationDelegate* delegate, const RunOptions& options);
    int run(ApplicationDelegate* delegate) { return run(delegate, RunOptions()); }
    void quit() { quit_ = true; }
    ApplicationDelegate* getDelegate() const { return delegate_; }

    // Creates the window with the delegate's context attributes and gives it to the director.
    GLView* createWindow(const std::string& title, const Rect& frame);

    static bool openURL(const std::string& url);
    // Replaces the browser launcher (tests); null restores xdg-open.
    static void setURLOpener(std::function<bool(const std::string&)> opener);

private:
    ApplicationDelegate* delegate_ = nullptr;
    bool quit_ = false;
};

}  // namespace engine
