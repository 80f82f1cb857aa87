// ScriptPlayer: runs a play script (PlayScript.h) against the running window, between
// frames, the way a person would use it.
//
// Input steps push real window-system events (mouse motion, buttons, wheel, keys, text,
// dropped files) into the window's event queue, so they travel the same road as a
// person's input: GLView turns them into touches, mouse, keyboard and text events for the
// EventDispatcher. Each step takes one or more frames (a click is press in one frame,
// release in the next; a drag moves once per frame), so the scene reacts between them as it
// does for a person.
//
//   ScriptPlayer player(steps);
//   player.start();                        // runs from the next frame on, last in each frame
//   Application::getInstance()->run(...);  // the player quits the loop when it is done
//   player.passed() / player.failure()     // "line 7: 'importImage' is not visible"
//
// The first step runs once two frames have passed (the window is up). The player stops at
// the first failing step. Paths of shot, tree and drop are relative to the current folder.
#pragma once

#include "engine/PlayScript.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace engine {

class ScriptPlayer {
public:
    explicit ScriptPlayer(std::vector<PlayStep> steps);
    ~ScriptPlayer();
    ScriptPlayer(const ScriptPlayer&) = delete;
    ScriptPlayer& operator=(const ScriptPlayer&) = delete;

    void start();
    bool finished() const { return finished_; }
    bool passed() const { return finished_ && failure_.empty(); }
    // "line N: reason" of the failing step; empty while running or after a pass.
    const std::string& failure() const { return failure_; }
    // The line of the step being run (0 before the first).
    int currentLine() const { return line_; }

private:
    enum class Phase { Again, Yield, Continue };
    using PhaseFn = std::function<Phase()>;

    void update();
    void plan(const PlayStep& step);
    void fail(const std::string& why);
    void finish();
    bool resolve(const PlayTarget& target, Vec2& point);

    std::vector<PlayStep> steps_;
    size_t next_ = 0;
    int line_ = 0;
    std::deque<PhaseFn> phases_;
    bool started_ = false;
    bool finished_ = false;
    unsigned startFrame_ = 0;
    std::string failure_;
};

}  // namespace engine
