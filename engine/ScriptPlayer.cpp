/*
 * Plays a list of PlayStep records against the running program by pushing synthetic SDL input
 * events and checking the node tree, one frame at a time. start() hooks update() into the
 * scheduler as the last every-frame callback. update() turns each step, through plan(), into a
 * queue of phases, which are small functions returning Continue (done, go on this frame), Yield
 * (done, end the frame) or Again (repeat it next frame). The phases of one step share state
 * through captured shared_ptr values, such as the mouse position resolved by the first. Any
 * failure records a message tagged with the step's line and quits the application.
 */
#include "engine/ScriptPlayer.h"

#include "engine/Application.h"
#include "engine/Clock.h"
#include "engine/Director.h"
#include "engine/GLView.h"
#include "engine/IdleProbes.h"
#include "engine/Log.h"
#include "engine/Node.h"
#include "engine/NodeTree.h"
#include "engine/Scene.h"

#include <SDL2/SDL.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

namespace engine {

namespace {

GLView* view() { return Director::getInstance()->getOpenGLView(); }

// Zero when there is no view, so events still get pushed but name no window.
Uint32 windowId() { return view() ? view()->getWindowId() : 0; }

Uint8 sdlButton(PlayStep::Button b) {
    // Any button other than Right or Middle maps to the left button.
    return b == PlayStep::Button::Right ? SDL_BUTTON_RIGHT : b == PlayStep::Button::Middle ? SDL_BUTTON_MIDDLE
                                                                                           : SDL_BUTTON_LEFT;
}

void push(SDL_Event& e) {
    // Stamped with SDL's tick count as the event is pushed, like real input.
    e.common.timestamp = SDL_GetTicks();
    SDL_PushEvent(&e);
}

void pushMotion(Vec2 p, Uint32 buttons, Vec2 from) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = windowId();
    e.motion.which = GLView::kScriptMouseId;
    e.motion.state = buttons;
    e.motion.x = static_cast<Sint32>(std::lround(p.x));
    e.motion.y = static_cast<Sint32>(std::lround(p.y));
    // Relative motion is measured from `from`; passing the same point gives 0,0, as the hover and
    // click phases do.
    e.motion.xrel = e.motion.x - static_cast<Sint32>(std::lround(from.x));
    e.motion.yrel = e.motion.y - static_cast<Sint32>(std::lround(from.y));
    push(e);
}

void pushButton(Vec2 p, PlayStep::Button button, bool down, Uint8 clicks) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = windowId();
    e.button.which = GLView::kScriptMouseId;
    e.button.button = sdlButton(button);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = clicks;
    e.button.x = static_cast<Sint32>(std::lround(p.x));
    e.button.y = static_cast<Sint32>(std::lround(p.y));
    push(e);
}

void pushWheel(Vec2 p, int notch) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = windowId();
    e.wheel.which = GLView::kScriptMouseId;
    e.wheel.y = notch;
    e.wheel.preciseY = static_cast<float>(notch);
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
#if SDL_VERSION_ATLEAST(2, 26, 0)
    e.wheel.mouseX = static_cast<Sint32>(std::lround(p.x));
    e.wheel.mouseY = static_cast<Sint32>(std::lround(p.y));
#endif
    push(e);
}

void pushKey(int keyCode, unsigned modifiers, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = windowId();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = keyCode;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(keyCode);
    Uint16 mod = KMOD_NONE;
    // Each modifier flag maps to its left-hand SDL modifier bit only.
    if (modifiers & PlayStep::kCtrl) mod |= KMOD_LCTRL;
    if (modifiers & PlayStep::kShift) mod |= KMOD_LSHIFT;
    if (modifiers & PlayStep::kAlt) mod |= KMOD_LALT;
    e.key.keysym.mod = mod;
    push(e);
}

// Text input events carry at most 31 bytes; longer texts are cut between characters.
void pushText(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        // SDL_TEXTINPUTEVENT_TEXT_SIZE includes the terminator, and the zero-initialised event
        // keeps the byte after the copy at 0.
        size_t n = std::min<size_t>(SDL_TEXTINPUTEVENT_TEXT_SIZE - 1, text.size() - i);
        while (n > 0 && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) --n;
        // Only a run of continuation bytes longer than the chunk gets here, and the rest of the
        // text is then dropped.
        if (n == 0) break;
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = windowId();
        SDL_memcpy(e.text.text, text.data() + i, n);
        push(e);
        i += n;
    }
}

// The character a key types (with shift), or 0 when it types none.
char typedChar(int keyCode, unsigned modifiers) {
    if (modifiers & (PlayStep::kCtrl | PlayStep::kAlt)) return 0;
    if (keyCode == SDLK_SPACE) return ' ';
    // Codes above space and below DEL are printable ASCII; space was handled above.
    if (keyCode <= 0x20 || keyCode >= 0x7f) return 0;
    char c = static_cast<char>(keyCode);
    // Shift changes only letters, so shift with '1' still types '1'.
    if ((modifiers & PlayStep::kShift) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return c;
}

// With no view the size is zero, so resolve() rejects every point.
Size windowSize() { return view() ? view()->getFrameSize() : Size(); }

}  // namespace

ScriptPlayer::ScriptPlayer(std::vector<PlayStep> steps) : steps_(std::move(steps)) {}

ScriptPlayer::~ScriptPlayer() {
    // Only a started player registered an update callback to remove.
    if (started_) Director::getInstance()->getScheduler()->unscheduleUpdate(this);
}

void ScriptPlayer::start() {
    if (started_) return;
    started_ = true;
    startFrame_ = Director::getInstance()->getTotalFrames();
    // Last in every frame: the scene has taken the frame's input and timers before a step looks at it.
    Director::getInstance()->getScheduler()->scheduleUpdate([this](float) { update(); }, this, INT_MAX);
}

void ScriptPlayer::fail(const std::string& why) {
    // line_ is the line of the step being run, set by update() when it takes the step.
    failure_ = "line " + std::to_string(line_) + ": " + why;
    finish();  // update() drops the remaining phases once the running one has returned
}

void ScriptPlayer::finish() {
    finished_ = true;
    // Sets finished_ first, so update() stops on its next check.
    Application::getInstance()->quit();
}

bool ScriptPlayer::resolve(const PlayTarget& target, Vec2& point) {
    Size win = windowSize();
    // Window points are used as given; a path is looked up among visible nodes and aimed at the
    // centre of its window rectangle.
    if (target.isPoint) {
        point = target.point;
    } else {
        Scene* scene = Director::getInstance()->getRunningScene();
        Node* node = scene ? findNodeByPath(scene, target.path, true) : nullptr;
        if (!node) {
            // A second lookup, not restricted to visible nodes, tells a hidden node from a missing
            // one in the message.
            bool exists = scene && findNodeByPath(scene, target.path, false);
            fail(exists ? "'" + target.path + "' is hidden" : "there is no node '" + target.path + "'");
            return false;
        }
        Rect r = nodeWindowRect(node);
        point = {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
    }
    // The valid range is 0 <= x < width and 0 <= y < height, so a point on the right or bottom
    // edge fails.
    if (point.x < 0 || point.y < 0 || point.x >= win.width || point.y >= win.height) {
        char at[64], size[64];
        std::snprintf(at, sizeof at, " is at %.0f,%.0f,", point.x, point.y);
        std::snprintf(size, sizeof size, " outside the %.0fx%.0f window", win.width, win.height);
        fail(target.describe() + (target.isPoint ? std::string(" is") : std::string(at)) + size);
        return false;
    }
    return true;
}

void ScriptPlayer::update() {
    if (finished_) return;
    Director* d = Director::getInstance();
    // Two frames must pass after start() before any step runs.
    if (d->getTotalFrames() < startFrame_ + 2) return;
    // A window that goes away mid-script fails the step that is running.
    if (!view()) {
        fail("there is no window");
        return;
    }
    // Set on every frame that plays steps.
    view()->setScriptedInput(true);
    for (;;) {
        if (phases_.empty()) {
            if (next_ >= steps_.size()) {
                finish();
                return;
            }
            const PlayStep& step = steps_[next_++];
            line_ = step.line;
            // plan() only queues phases; the loop runs the first one in the same frame.
            plan(step);
            continue;
        }
        Phase p = phases_.front()();
        // A phase that failed stops the script, and its step's remaining phases are discarded.
        if (finished_) {
            phases_.clear();
            return;
        }
        // Again leaves the phase at the front, so it runs again next frame.
        if (p == Phase::Again) return;
        phases_.pop_front();
        if (p == Phase::Yield) return;
    }
}

void ScriptPlayer::plan(const PlayStep& step) {
    log("play: line %d", step.line);
    using K = PlayStep::Kind;
    // Shared by the phases of one step: the first phase resolves the point, and later ones press,
    // release or drag from it.
    auto mouse = std::make_shared<Vec2>();
    switch (step.kind) {
        case K::Size: {
            int w = step.width, h = step.height;
            auto deadline = std::make_shared<std::int64_t>(0);
            phases_.push_back([w, h, deadline] {
                view()->setFrameSize(w, h);
                *deadline = nowMicros() + 3'000'000;
                return Phase::Yield;
            });
            phases_.push_back([this, w, h, deadline] {
                Size s = windowSize();
                // Compared as whole pixels; only a match makes the director take up the new size.
                if (static_cast<int>(s.width) == w && static_cast<int>(s.height) == h) {
                    Director::getInstance()->updateWindowSize();
                    return Phase::Yield;
                }
                // After a failure the phase returns Again, but update() sees finished_ and clears
                // the queue.
                if (nowMicros() > *deadline) {
                    fail("the window stayed " + std::to_string(static_cast<int>(s.width)) + "x" +
                         std::to_string(static_cast<int>(s.height)) + " instead of " + std::to_string(w) + "x" +
                         std::to_string(h));
                }
                return Phase::Again;
            });
            break;
        }
        case K::Wait: {
            auto left = std::make_shared<int>(step.count);
            // Returns Again count times before Continue, so a count of 2 holds the script for two
            // frames and goes on in the third.
            phases_.push_back([left] { return (*left)-- > 0 ? Phase::Again : Phase::Continue; });
            break;
        }
        case K::WaitMs: {
            // Counts the frame times the scheduler's timers count, from the frame after this
            // one on (a timer started by the input of this frame starts counting then too).
            auto left = std::make_shared<double>(step.count / 1000.0);
            auto started = std::make_shared<bool>(false);
            phases_.push_back([left, started] {
                if (!*started) {
                    *started = true;
                    // The first call does not subtract this frame's time, so with 16 ms frames a
                    // wait of 100 ms ends on the seventh frame after it; a wait of 0 ends at once.
                    return *left > 0 ? Phase::Again : Phase::Continue;
                }
                *left -= Director::getInstance()->getDeltaTime();
                return *left > 0 ? Phase::Again : Phase::Continue;
            });
            break;
        }
        case K::Hover: {
            PlayTarget target = step.target;
            phases_.push_back([this, target, mouse] {
                if (!resolve(target, *mouse)) return Phase::Continue;
                pushMotion(*mouse, 0, *mouse);
                return Phase::Yield;
            });
            break;
        }
        case K::WaitIdle: {
            // The deadline runs from when the step is planned, not from its first check.
            auto deadline = std::make_shared<std::int64_t>(nowMicros() + static_cast<std::int64_t>(step.seconds * 1e6));
            auto quietFrames = std::make_shared<int>(0);
            double seconds = step.seconds;
            phases_.push_back([this, deadline, quietFrames, seconds] {
                std::vector<std::string> busy = busyIdleSources();
                if (busy.empty()) {
                    // Idle in two frames running, so work handed on between sources is not missed.
                    if (++*quietFrames >= 2) return Phase::Continue;
                    return Phase::Again;
                }
                *quietFrames = 0;
                if (nowMicros() > *deadline) {
                    std::string names;
                    for (const auto& b : busy) names += (names.empty() ? "" : ", ") + b;
                    char buf[64];
                    std::snprintf(buf, sizeof buf, "still busy after %g s: ", seconds);
                    // fail() sets finished_; the Again returned after it is dropped by update().
                    fail(buf + names);
                }
                return Phase::Again;
            });
            break;
        }
        case K::Click:
        case K::DoubleClick: {
            PlayTarget target = step.target;
            // A double click always uses the left button, whatever the step names.
            PlayStep::Button button = step.kind == K::Click ? step.button : PlayStep::Button::Left;
            int clicks = step.kind == K::Click ? 1 : 2;
            phases_.push_back([this, target, mouse, button] {
                if (!resolve(target, *mouse)) return Phase::Continue;
                pushMotion(*mouse, 0, *mouse);
                // Press and release go out in separate frames, and the first pair of a double
                // click reports 1 click, like real input.
                pushButton(*mouse, button, true, 1);
                return Phase::Yield;
            });
            phases_.push_back([mouse, button] {
                pushButton(*mouse, button, false, 1);
                return Phase::Yield;
            });
            if (clicks == 2) {
                phases_.push_back([mouse, button] {
                    // The second press reports 2 clicks, which marks the double click.
                    pushButton(*mouse, button, true, 2);
                    return Phase::Yield;
                });
                phases_.push_back([mouse, button] {
                    pushButton(*mouse, button, false, 2);
                    return Phase::Yield;
                });
            }
            break;
        }
        case K::Drag: {
            PlayTarget from = step.target, to = step.to;
            PlayStep::Button button = step.button;
            Uint32 mask = SDL_BUTTON(sdlButton(button));
            auto end = std::make_shared<Vec2>();
            int moves = step.count;
            phases_.push_back([this, from, to, mouse, end, button] {
                // Both ends are resolved before anything is pressed, so an unreachable end point
                // fails without a stray press.
                if (!resolve(from, *mouse) || !resolve(to, *end)) return Phase::Continue;
                pushMotion(*mouse, 0, *mouse);
                pushButton(*mouse, button, true, 1);
                return Phase::Yield;
            });
            auto start = std::make_shared<Vec2>();
            for (int i = 1; i <= moves; ++i) {
                phases_.push_back([mouse, end, start, mask, i, moves] {
                    // The start point is read when the first move runs, after the first phase has
                    // resolved it.
                    if (i == 1) *start = *mouse;
                    float t = static_cast<float>(i) / static_cast<float>(moves);
                    // Linear steps with the button held: 4 moves from 0,0 to 100,40 visit 25,10,
                    // 50,20, 75,30 and 100,40, one per frame. With 0 moves the button is released
                    // where it was pressed.
                    Vec2 p = *start + (*end - *start) * t;
                    pushMotion(p, mask, *mouse);
                    *mouse = p;
                    return Phase::Yield;
                });
            }
            phases_.push_back([mouse, button] {
                pushButton(*mouse, button, false, 1);
                return Phase::Yield;
            });
            break;
        }
        case K::Wheel: {
            PlayTarget target = step.target;
            int notches = step.count;
            phases_.push_back([this, target, mouse, notches] {
                if (!resolve(target, *mouse)) return Phase::Continue;
                pushMotion(*mouse, 0, *mouse);
                // One event per notch, each of plus or minus 1: a count of -3 sends three events
                // of -1.
                for (int i = 0; i < std::abs(notches); ++i) pushWheel(*mouse, notches > 0 ? 1 : -1);
                return Phase::Yield;
            });
            break;
        }
        case K::Key: {
            int code = step.keyCode;
            unsigned mods = step.modifiers;
            phases_.push_back([code, mods] {
                pushKey(code, mods, true);
                // A key that types a character also gives its text, as a keyboard does.
                if (char c = typedChar(code, mods); c && SDL_IsTextInputActive()) pushText(std::string(1, c));
                return Phase::Yield;
            });
            phases_.push_back([code, mods] {
                pushKey(code, mods, false);
                return Phase::Yield;
            });
            break;
        }
        case K::Type: {
            std::string text = step.text;
            phases_.push_back([text] {
                pushText(text);
                return Phase::Yield;
            });
            break;
        }
        case K::Drop: {
            std::string path = step.text;
            phases_.push_back([this, path] {
                std::error_code ec;
                std::filesystem::path p = std::filesystem::absolute(path, ec);
                // The path is made absolute first, so a relative path names a file relative to the
                // working directory.
                if (ec || !std::filesystem::exists(p, ec)) {
                    fail("cannot drop " + path + ": no such file or folder");
                    return Phase::Continue;
                }
                SDL_Event e{};
                e.type = SDL_DROPFILE;
                e.drop.windowID = windowId();
                // SDL_strdup, because the receiver of an SDL_DROPFILE event frees the name with
                // SDL_free.
                e.drop.file = SDL_strdup(p.string().c_str());
                push(e);
                return Phase::Yield;
            });
            break;
        }
        case K::Shot: {
            std::string path = step.text;
            phases_.push_back([this, path] {
                if (!Director::getInstance()->saveScreenshot(path)) fail("cannot save the screenshot " + path);
                // Continue takes no frame of its own, so the next step runs in the same frame.
                return Phase::Continue;
            });
            break;
        }
        case K::Tree: {
            std::string path = step.text;
            phases_.push_back([this, path] {
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                out << nodeTreeJson(Director::getInstance()->getRunningScene());
                out.close();
                // Checked after close(), so an error from the final write is also caught.
                if (!out) fail("cannot write the node tree to " + path);
                return Phase::Continue;
            });
            break;
        }
        case K::Expect: {
            PlayStep s = step;
            phases_.push_back([this, s] {
                Scene* scene = Director::getInstance()->getRunningScene();
                using E = PlayStep::Expectation;
                Node* node = nullptr;
                if (!scene) {
                    fail("there is no scene");
                    return Phase::Continue;
                }
                if (s.target.isPoint) {
                    // A window point finds the topmost node there; the last argument is true only
                    // for a Text expectation.
                    node = topNodeAt(scene, s.target.point, s.expectation == E::Text);
                } else {
                    node = findNodeByPath(scene, s.target.path, true);
                }
                const std::string what = s.target.describe();
                if (s.expectation == E::Hidden) {
                    // A Hidden expectation passes when no visible node is found, and for a point
                    // the message names the node that was found.
                    if (node) fail(what + " is visible" + (s.target.isPoint ? " (" + nodeTypeName(node) + " '" + node->getName() + "')" : ""));
                    return Phase::Continue;
                }
                if (!node) {
                    bool exists = !s.target.isPoint && findNodeByPath(scene, s.target.path, false);
                    fail(s.target.isPoint ? "nothing " + std::string(s.expectation == E::Text ? "with text " : "") +
                                                "is shown at " + what
                                          : exists ? what + " is hidden" : "there is no node " + what);
                    return Phase::Continue;
                }
                // The shown text must match exactly; both texts are quoted in the message.
                if (s.expectation == E::Text && nodeDisplayText(node) != s.text)
                    fail(what + " shows " + jsonQuote(nodeDisplayText(node)) + ", expected " + jsonQuote(s.text));
                return Phase::Continue;
            });
            break;
        }
    }
}

}  // namespace engine
