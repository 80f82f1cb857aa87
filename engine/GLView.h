// GLView: the window and its OpenGL context.
//
//   GLView::create(title, width, height, options)   an SDL window with an OpenGL
//       compatibility-profile context (fixed-function extras such as luminance-alpha textures
//       and line stipple stay available), GL entry points loaded through GLEW. Null, with a
//       logged reason, when there is no display or no suitable GL.
//   Options: x, y (kCentered by default), resizable, hidden, high density (a framebuffer at
//       the screen's pixel density), vsync, and the context attributes (colour, depth and
//       stencil bits).
//   getFrameSize()      window size in screen points
//   getDrawableSize()   framebuffer size in pixels (larger than the frame on HiDPI screens)
//   pollEvents(timeoutMs)   waits up to timeoutMs for window events and turns them into
//       touches, mouse, keyboard and text input for the director's EventDispatcher; returns
//       the window events the application acts on (quit, minimised, restored, resized).
//       A file or folder dropped on the window goes to the application delegate's
//       openRequest.
//   swapBuffers()
//   setFullScreen(on)   the window covers its display (the desktop's resolution, no mode
//       change) and back to the size it had before; the director follows the new size.
//       False, with a logged reason, when the window system refuses.
//   getDesktopWorkArea()   the usable area of the primary display (screen points)
// One window per process. Statics (clipboard, text input) are harmless without a window.
#pragma once

#include "engine/Ref.h"
#include "engine/Types.h"

#include <string>

namespace engine {

struct ContextAttributes {
    int red = 8, green = 8, blue = 8, alpha = 8, depth = 24, stencil = 8;
};

class GLView : public Ref {
public:
    static constexpr int kCentered = -1;
    struct Options {
        int x = kCentered, y = kCentered;
        bool resizable = true;
        bool hidden = false;
        bool highDensity = true;
        bool vsync = true;
        ContextAttributes context;
    };
    // Window events pollEvents reports (flags).
    enum WindowEvents : unsigned { kNone = 0, kQuit = 1, kMinimized = 2, kRestored = 4, kResized = 8, kExposed = 16 };

    static GLView* create(const std::string& title, int width, int height, const Options& options);
    static GLView* create(const std::string& title, int width, int height) { return create(title, width, height, Options()); }
    ~GLView() override;

    Size getFrameSize() const;
    Size getDrawableSize() const;
    void setFrameSize(int width, int height);
    bool setFullScreen(bool on);
    bool isFullScreen() const;
    void setTitle(const std::string& title);
    bool isMinimized() const;
    unsigned pollEvents(int timeoutMs);
    void swapBuffers();
    // The GL renderer string (e.g. "llvmpipe (LLVM 15.0.6, 256 bits)").
    std::string getRendererName() const;
    // The window system's id of the window (what its events carry).
    unsigned getWindowId() const;

    static Rect getDesktopWorkArea();
    static std::string getClipboardText();
    static void setClipboardText(const std::string& text);
    static void setTextInputActive(bool active);
    // The pointer's shape over the window (the window system's own cursors).
    enum class CursorShape { Arrow = 0, Crosshair = 1, Hand = 2, SizeVertical = 3, SizeAll = 4 };
    static void setCursorShape(CursorShape shape);

    // While a script drives the window, mouse events from the real pointer are dropped: the
    // pointer of a virtual display sits where it likes and the window system sends its motion
    // (on mapping, entering, resizing) at any time, which would move a scripted press off its
    // target. Scripted events carry kScriptMouseId as their mouse id.
    static constexpr unsigned kScriptMouseId = 0x5C21;
    void setScriptedInput(bool on) { scriptedInput_ = on; }
    bool isScriptedInput() const { return scriptedInput_; }

private:
    GLView() = default;
    bool init(const std::string& title, int width, int height, const Options& options);
    unsigned handleEvent(const void* sdlEvent);
    void* window_ = nullptr;   // SDL_Window*
    void* context_ = nullptr;  // SDL_GLContext
    bool leftDown_ = false;
    bool scriptedInput_ = false;
    int mouseX_ = 0, mouseY_ = 0;  // the pointer's last place in the window (wheel events use it)
    int windowedW_ = 0, windowedH_ = 0;  // the size to return to from full screen
};

}  // namespace engine
