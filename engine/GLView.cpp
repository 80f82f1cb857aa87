/*
 * Opens the single SDL window with an OpenGL 2.1 compatibility context, loads the GL entry points
 * through GLEW, and turns SDL events into calls on the Director and its EventDispatcher. SDL video
 * starts on first need in initVideo and is shared by the window, the work-area query, the
 * clipboard and text input. pollEvents drains the queue through handleEvent and returns the OR of
 * the flags produced. The left mouse button is reported both as a mouse event and as touch 0,
 * fingers as touches from 1 up.
 */
#include "engine/GLView.h"

#include "engine/Application.h"
#include "engine/Director.h"
#include "engine/EventDispatcher.h"
#include "engine/GL.h"
#include "engine/Log.h"

#include <SDL2/SDL.h>
#if defined(TW_HAVE_XLIB)
#include <SDL2/SDL_syswm.h>
// Xlib's shape class of the same name (XQueryBestSize) would hide GLView::CursorShape.
#undef CursorShape
#endif

#include <algorithm>

namespace engine {

namespace {
// Set once SDL video is up; the clipboard and text input calls do nothing before that.
bool gVideoInit = false;
// The live view: init refuses a second window while it is set, and the destructor clears it.
GLView* gView = nullptr;

bool initVideo() {
    if (gVideoInit) return true;
    // Hints count only when set before the subsystem starts; touch-to-mouse and mouse-to-touch
    // emulation are both off so each press arrives once, and the compositor is not asked to step
    // aside.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        logError("cannot open the display: %s", SDL_GetError());
        return false;
    }
    gVideoInit = true;
    return true;
}
// A bare X server (a kiosk display, a virtual frame buffer) has no window manager to carry
// out a full-screen request: there the window is laid over the display itself. With a
// window manager (it announces itself on the root window) nothing is done.
void coverDisplayWithoutWindowManager(SDL_Window* win) {
#if defined(TW_HAVE_XLIB) && defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // Only an X11 window is handled; under other video drivers the window stays as SDL left it.
    if (!SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    const Window window = info.info.x11.window;
    // With only_if_exists set, XInternAtom gives None when no client ever made the atom, so no
    // window manager has announced itself.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        // Reads one window ID from the root window, where an announcing window manager keeps its
        // check window.
        const int rc = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &items, &left, &data);
        if (data) XFree(data);
        if (rc == Success && items > 0) return;
    }
    SDL_Rect bounds;
    // A negative display index, meaning an error, falls back to display 0.
    if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(win)), &bounds) != 0) return;
    XMoveResizeWindow(display, window, bounds.x, bounds.y, static_cast<unsigned>(bounds.w),
                      static_cast<unsigned>(bounds.h));
    XRaiseWindow(display, window);
    // XSync makes the server carry out the move and raise before returning.
    XSync(display, False);
#else
    (void)win;
#endif
}

}  // namespace

GLView* GLView::create(const std::string& title, int w, int h, const Options& o) {
    auto* v = new GLView();
    if (!v->init(title, w, h, o)) {
        delete v;
        return nullptr;
    }
    v->autorelease();
    return v;
}

bool GLView::init(const std::string& title, int w, int h, const Options& o) {
    if (gView) {
        logError("a window already exists");
        return false;
    }
    if (!initVideo()) return false;
    // GL attributes must be set before SDL_CreateWindow, which picks the visual from them; 2.1
    // compatibility matches the GLSL 1.20 shaders.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, o.context.red);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, o.context.green);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, o.context.blue);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, o.context.alpha);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, o.context.depth);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, o.context.stencil);
    Uint32 flags = SDL_WINDOW_OPENGL;
    if (o.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (o.hidden) flags |= SDL_WINDOW_HIDDEN;
    if (o.highDensity) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    // kCentered becomes SDL's centring value; any other number is a screen position in pixels.
    int x = o.x == kCentered ? static_cast<int>(SDL_WINDOWPOS_CENTERED) : o.x;
    int y = o.y == kCentered ? static_cast<int>(SDL_WINDOWPOS_CENTERED) : o.y;
    SDL_Window* win = SDL_CreateWindow(title.c_str(), x, y, w, h, flags);
    if (!win && o.context.alpha) {
        // Some X visuals have no alpha channel; the window does not need one.
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
        win = SDL_CreateWindow(title.c_str(), x, y, w, h, flags);
    }
    if (!win) {
        logError("cannot create the window: %s", SDL_GetError());
        return false;
    }
    SDL_GLContext ctx = SDL_GL_CreateContext(win);
    if (!ctx) {
        logError("cannot create an OpenGL context: %s", SDL_GetError());
        SDL_DestroyWindow(win);
        return false;
    }
    SDL_GL_MakeCurrent(win, ctx);
    // Lets GLEW load every entry point the driver exports, not only those its extension list
    // names.
    glewExperimental = GL_TRUE;
    GLenum err = glewInit();
    // GLEW_ERROR_NO_GLX_DISPLAY comes when the context is not made through GLX; the entry points
    // are then checked directly below.
    if (err != GLEW_OK && err != GLEW_ERROR_NO_GLX_DISPLAY) {
        logError("cannot load OpenGL entry points: %s", reinterpret_cast<const char*>(glewGetErrorString(err)));
        SDL_GL_DeleteContext(ctx);
        SDL_DestroyWindow(win);
        return false;
    }
    // glCreateShader and glGenBuffers are OpenGL 2.0 entry points; either missing means the
    // context is too old for the programs and buffers used.
    if (!glCreateShader || !glGenBuffers) {
        logError("OpenGL 2.0 or later is required");
        SDL_GL_DeleteContext(ctx);
        SDL_DestroyWindow(win);
        return false;
    }
    // 1 waits for the vertical blank on each swap; 0 swaps at once.
    SDL_GL_SetSwapInterval(o.vsync ? 1 : 0);
    window_ = win;
    context_ = ctx;
    gView = this;
    log("window %dx%d, OpenGL %s on %s", w, h, reinterpret_cast<const char*>(glGetString(GL_VERSION)),
        reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    return true;
}

void GLView::setCursorShape(CursorShape shape) {
    // Each system cursor is made on first use and kept for the process; shape i uses ids[i], and
    // values outside 0 to 4 are ignored.
    static SDL_Cursor* cursors[5] = {};
    static const SDL_SystemCursor ids[5] = {SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_HAND,
                                            SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZEALL};
    const int i = static_cast<int>(shape);
    if (i < 0 || i > 4) return;
    if (!cursors[i]) cursors[i] = SDL_CreateSystemCursor(ids[i]);
    if (cursors[i]) SDL_SetCursor(cursors[i]);
}

GLView::~GLView() {
    if (gView == this) gView = nullptr;
    // The context is deleted before the window it was made on.
    if (context_) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
    if (window_) SDL_DestroyWindow(static_cast<SDL_Window*>(window_));
}

Size GLView::getFrameSize() const {
    int w = 0, h = 0;
    SDL_GetWindowSize(static_cast<SDL_Window*>(window_), &w, &h);
    return {static_cast<float>(w), static_cast<float>(h)};
}

// Pixels of the GL surface; with highDensity on a scaled display it exceeds the frame size, as an
// 800x600 window drawn at 1600x1200.
Size GLView::getDrawableSize() const {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(window_), &w, &h);
    return {static_cast<float>(w), static_cast<float>(h)};
}

void GLView::setFrameSize(int w, int h) {
    SDL_SetWindowSize(static_cast<SDL_Window*>(window_), w, h);
    // Tells the Director at once rather than waiting for the size-change event.
    Director::getInstance()->updateWindowSize();
}

bool GLView::setFullScreen(bool on) {
    auto* win = static_cast<SDL_Window*>(window_);
    if (!win) return false;
    // Asking for the current state succeeds without touching the window.
    if (on == isFullScreen()) return true;
    // The windowed size is saved before leaving it, and restored when full screen ends.
    if (on) SDL_GetWindowSize(win, &windowedW_, &windowedH_);
    if (SDL_SetWindowFullscreen(win, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        logError("cannot %s full screen: %s", on ? "enter" : "leave", SDL_GetError());
        return false;
    }
    if (on) coverDisplayWithoutWindowManager(win);
    // Some window managers give the window back at the size it had on the full screen.
    if (!on && windowedW_ > 0 && windowedH_ > 0) SDL_SetWindowSize(win, windowedW_, windowedH_);
    Director::getInstance()->updateWindowSize();
    Director::getInstance()->setNeedsRedraw();
    return true;
}

bool GLView::isFullScreen() const {
    const Uint32 flags = SDL_GetWindowFlags(static_cast<SDL_Window*>(window_));
    // SDL_WINDOW_FULLSCREEN_DESKTOP includes the SDL_WINDOW_FULLSCREEN bit, so both bits must be
    // set; a window in exclusive full screen, with only that bit, counts as windowed.
    return (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
}

void GLView::setTitle(const std::string& t) { SDL_SetWindowTitle(static_cast<SDL_Window*>(window_), t.c_str()); }

bool GLView::isMinimized() const {
    return (SDL_GetWindowFlags(static_cast<SDL_Window*>(window_)) & SDL_WINDOW_MINIMIZED) != 0;
}

void GLView::swapBuffers() { SDL_GL_SwapWindow(static_cast<SDL_Window*>(window_)); }

unsigned GLView::getWindowId() const { return SDL_GetWindowID(static_cast<SDL_Window*>(window_)); }

std::string GLView::getRendererName() const {
    const auto* s = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return s ? s : "";
}

unsigned GLView::pollEvents(int timeoutMs) {
    unsigned result = kNone;
    SDL_Event e;
    // A positive timeout blocks up to that many milliseconds for the first event and returns kNone
    // if none comes; zero or less only drains what is queued. A quit and a resize in one batch
    // give kQuit | kResized.
    if (timeoutMs > 0) {
        if (!SDL_WaitEventTimeout(&e, timeoutMs)) return kNone;
        result |= handleEvent(&e);
    }
    while (SDL_PollEvent(&e)) result |= handleEvent(&e);
    return result;
}

unsigned GLView::handleEvent(const void* ev) {
    const SDL_Event& e = *static_cast<const SDL_Event*>(ev);
    Director* d = Director::getInstance();
    EventDispatcher* disp = d->getEventDispatcher();
    auto mousePoint = [&](int x, int y) { return d->convertToGL({static_cast<float>(x), static_cast<float>(y)}); };
    auto sdlButton = [](Uint8 b) {
        // Any button but left and right, including side buttons, is reported as middle.
        return b == SDL_BUTTON_LEFT ? EventMouse::kLeft : b == SDL_BUTTON_RIGHT ? EventMouse::kRight : EventMouse::kMiddle;
    };
    // Touch screens also send emulated mouse events; the finger events handle those touches.
    auto acceptMouse = [this](Uint32 which) {
        // While scripted input is on, only events carrying kScriptMouseId pass, so the real mouse
        // cannot disturb a script.
        if (which == SDL_TOUCH_MOUSEID) return false;
        return !scriptedInput_ || which == kScriptMouseId;
    };
    switch (e.type) {
        case SDL_QUIT: return kQuit;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_MINIMIZED: return kMinimized;
                case SDL_WINDOWEVENT_RESTORED: d->setNeedsRedraw(); return kRestored;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    d->updateWindowSize();
                    return kResized;
                case SDL_WINDOWEVENT_EXPOSED: d->setNeedsRedraw(); return kExposed;
                case SDL_WINDOWEVENT_CLOSE: return kQuit;
                default: return kNone;
            }
        case SDL_MOUSEBUTTONDOWN: {
            if (!acceptMouse(e.button.which)) return kNone;
            mouseX_ = e.button.x;
            mouseY_ = e.button.y;
            EventMouse m(EventMouse::Kind::Down);
            m.button = sdlButton(e.button.button);
            m.location = mousePoint(e.button.x, e.button.y);
            disp->dispatchMouseEvent(m);
            // The left button also acts as touch 0, so touch listeners work with a mouse.
            if (e.button.button == SDL_BUTTON_LEFT) {
                leftDown_ = true;
                disp->handleTouchBegan(0, m.location);
            }
            return kNone;
        }
        case SDL_MOUSEBUTTONUP: {
            if (!acceptMouse(e.button.which)) return kNone;
            mouseX_ = e.button.x;
            mouseY_ = e.button.y;
            EventMouse m(EventMouse::Kind::Up);
            m.button = sdlButton(e.button.button);
            m.location = mousePoint(e.button.x, e.button.y);
            disp->dispatchMouseEvent(m);
            // leftDown_ makes touch 0 end only after it began, so a release whose press was
            // refused above ends nothing.
            if (e.button.button == SDL_BUTTON_LEFT && leftDown_) {
                leftDown_ = false;
                disp->handleTouchEnded(0, m.location);
            }
            return kNone;
        }
        case SDL_MOUSEMOTION: {
            if (!acceptMouse(e.motion.which)) return kNone;
            mouseX_ = e.motion.x;
            mouseY_ = e.motion.y;
            EventMouse m(EventMouse::Kind::Move);
            Uint32 s = e.motion.state;
            m.button = (s & SDL_BUTTON_LMASK) ? EventMouse::kLeft
                       : (s & SDL_BUTTON_RMASK) ? EventMouse::kRight
                       : (s & SDL_BUTTON_MMASK) ? EventMouse::kMiddle
                                                : EventMouse::kNone;
            m.location = mousePoint(e.motion.x, e.motion.y);
            disp->dispatchMouseEvent(m);
            // Motion becomes touch movement only while the left button is held.
            if (leftDown_) disp->handleTouchMoved(0, m.location);
            return kNone;
        }
        case SDL_MOUSEWHEEL: {
            if (!acceptMouse(e.wheel.which)) return kNone;
            EventMouse m(EventMouse::Kind::Scroll);
            // Wheel events are placed at the pointer position saved by the last button or motion
            // event.
            m.location = mousePoint(mouseX_, mouseY_);
            m.scrollX = e.wheel.preciseX;
            m.scrollY = e.wheel.preciseY;
            disp->dispatchMouseEvent(m);
            d->setNeedsRedraw();
            return kNone;
        }
        // SDL hands over the dropped text's memory; it is freed and the text ignored.
        case SDL_DROPTEXT: SDL_free(e.drop.file); return kNone;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            Size frame = getFrameSize();
            // Finger positions are fractions of the window: x 0.5 on an 800-wide frame is 400
            // before conversion.
            Vec2 p = d->convertToGL({e.tfinger.x * frame.width, e.tfinger.y * frame.height});
            // Touch ids start at 1 so they never meet the mouse's touch 0: finger id 3 becomes 4.
            int id = 1 + static_cast<int>(e.tfinger.fingerId & 0xffff);
            if (e.type == SDL_FINGERDOWN) disp->handleTouchBegan(id, p);
            else if (e.type == SDL_FINGERMOTION) disp->handleTouchMoved(id, p);
            else disp->handleTouchEnded(id, p);
            return kNone;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // The SDL key code is passed as it is; each modifier flag is set by either the left or
            // the right key.
            EventKeyboard k(static_cast<int>(e.key.keysym.sym), e.type == SDL_KEYDOWN);
            k.ctrl = (e.key.keysym.mod & KMOD_CTRL) != 0;
            k.shift = (e.key.keysym.mod & KMOD_SHIFT) != 0;
            k.alt = (e.key.keysym.mod & KMOD_ALT) != 0;
            disp->dispatchKeyboardEvent(k);
            return kNone;
        }
        case SDL_TEXTINPUT: disp->dispatchTextInput(e.text.text); return kNone;
        case SDL_DROPFILE: {
            // The path is copied before SDL's memory is freed; an empty or null path is not passed
            // on.
            std::string path = e.drop.file ? e.drop.file : "";
            SDL_free(e.drop.file);
            ApplicationDelegate* delegate = Application::getInstance()->getDelegate();
            if (delegate && !path.empty()) delegate->openRequest(path);
            d->setNeedsRedraw();
            return kNone;
        }
        default: return kNone;
    }
}

Rect GLView::getDesktopWorkArea() {
    if (!initVideo()) return {};
    SDL_Rect r;
    // Usable area of display 0; an empty Rect on failure. It starts video itself, so it works
    // before any window exists.
    if (SDL_GetDisplayUsableBounds(0, &r) != 0) return {};
    return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.w), static_cast<float>(r.h)};
}

std::string GLView::getClipboardText() {
    // Empty before video starts or when the clipboard holds no text.
    if (!gVideoInit || !SDL_HasClipboardText()) return "";
    char* t = SDL_GetClipboardText();
    std::string s = t ? t : "";
    SDL_free(t);
    return s;
}

void GLView::setClipboardText(const std::string& text) {
    if (gVideoInit) SDL_SetClipboardText(text.c_str());
}

void GLView::setTextInputActive(bool active) {
    if (!gVideoInit) return;
    // SDL sends SDL_TEXTINPUT events only while text input is started.
    if (active) SDL_StartTextInput();
    else SDL_StopTextInput();
}

}  // namespace engine
