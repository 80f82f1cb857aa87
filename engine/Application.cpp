/*
 * Runs the process's event and frame loop. run() launches the delegate and makes sure the director
 * has a window. It then alternates between waiting in the window's event poll and stepping the
 * director once per animation interval. A fixed-step capture mode saves a screenshot and stops
 * instead. Minimise and restore events drive the background and foreground calls, and every exit
 * after launch calls shutdown() and resets the director. openURL() passes only http(s) addresses
 * on, either to a replaceable opener or to xdg-open.
 */
#include "engine/Application.h"

#include "engine/Clock.h"
#include "engine/Director.h"
#include "engine/Log.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>

extern char** environ;

namespace engine {

namespace {
std::function<bool(const std::string&)> gOpener;
}

Application* Application::getInstance() {
    static Application app;
    return &app;
}

GLView* Application::createWindow(const std::string& title, const Rect& frame) {
    GLView::Options o;
    // A zero origin leaves the window position to the defaults in Options.
    if (frame.origin.x != 0 || frame.origin.y != 0) {
        o.x = static_cast<int>(frame.origin.x);
        o.y = static_cast<int>(frame.origin.y);
    }
    if (delegate_) o.context = delegate_->contextAttributes();
    GLView* v = GLView::create(title, static_cast<int>(frame.size.width), static_cast<int>(frame.size.height), o);
    if (v) Director::getInstance()->setOpenGLView(v);
    return v;
}

int Application::run(ApplicationDelegate* delegate, const RunOptions& options) {
    delegate_ = delegate;
    quit_ = false;
    Director* d = Director::getInstance();
    // shutdown() is called even after a failed launch.
    if (!delegate || !delegate->launch()) {
        logError("the application did not start");
        if (delegate) delegate->shutdown();
        d->reset();
        return 1;
    }
    if (!d->getOpenGLView() && !createWindow(options.title, Rect(0, 0, 960, 640))) {
        delegate->shutdown();
        d->reset();
        return 1;
    }
    GLView* view = d->getOpenGLView();
    int exitCode = 0;
    bool capture = !options.screenshot.empty();
    // A frames value of 0 still renders one frame before saving.
    int framesLeft = std::max(1, options.frames);
    std::int64_t nextFrame = nowMicros();
    bool background = false;
    while (!quit_ && !d->isEnding()) {
        // Converts seconds to microseconds, so an interval of 1/60 s gives 16666.
        std::int64_t interval = static_cast<std::int64_t>(d->getAnimationInterval() * 1e6);
        int waitMs = 0;
        if (!capture) {
            std::int64_t now = nowMicros();
            // The poll doubles as the frame wait: with nextFrame 5 ms away it blocks for 5 ms, and
            // a stopped animation only wakes every 100 ms for events. Capture mode never waits.
            waitMs = d->isAnimating() ? static_cast<int>(std::max<std::int64_t>(0, nextFrame - now) / 1000) : 100;
        }
        unsigned ev = view->pollEvents(waitMs);
        if (ev & GLView::kQuit) break;
        if ((ev & GLView::kMinimized) && !background) {
            background = true;
            delegate->enterBackground();
        }
        if ((ev & GLView::kRestored) && background) {
            background = false;
            delegate->enterForeground();
        }
        if (capture) {
            d->stepFrame(static_cast<float>(d->getAnimationInterval()));
            if (--framesLeft == 0) {
                exitCode = d->saveScreenshot(options.screenshot) ? 0 : 1;
                break;
            }
            continue;
        }
        if (!d->isAnimating()) continue;
        std::int64_t now = nowMicros();
        if (now >= nextFrame) {
            d->stepFrame();
            // At 16666 µs, a 50 ms stall runs one frame and schedules the next one interval from
            // now, rather than three frames back to back.
            nextFrame += interval;
            if (nextFrame < now) nextFrame = now + interval;  // fell behind: do not try to catch up
        }
    }
    delegate->shutdown();
    d->reset();
    delegate_ = nullptr;
    return exitCode;
}

void Application::setURLOpener(std::function<bool(const std::string&)> opener) { gOpener = std::move(opener); }

bool Application::openURL(const std::string& url) {
    // Only web addresses: a file: or custom scheme could make the desktop run something.
    auto starts = [&](const char* p) { return url.rfind(p, 0) == 0; };
    // Also rejects NUL, CR and LF characters, and any address of 4096 characters or more.
    bool ok = (starts("https://") || starts("http://")) && url.size() < 4096 &&
              url.find_first_of(std::string("\0\r\n", 3)) == std::string::npos;
    if (!ok) {
        logError("refused to open '%s': not an http(s) address", url.c_str());
        return false;
    }
    // A replacement opener receives the address only after the same checks.
    if (gOpener) return gOpener(url);
    pid_t pid = 0;
    // The address reaches xdg-open as a single argument; posix_spawnp searches PATH and no shell
    // parses the text.
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
        logError("cannot start xdg-open");
        return false;
    }
    // A detached thread waits for the child so that it is reaped without blocking the caller.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace engine
