// The script language of the scripted driver (`tarnwick --play SCRIPT`, ScriptPlayer.h).
//
// One step per line; blank lines and lines starting with '#' are skipped. Steps:
//   size W H                        resize the window to W × H pixels
//   wait N                          let N frames pass
//   wait-ms N                       let N milliseconds pass on the scene's clock (the frame
//                                   times its timers count), so a timer of N ms or less that
//                                   an earlier step started has fired, however slow the frames
//   wait-idle [SECONDS]             wait until no idle probe reports work (IdleProbes.h);
//                                   fails after SECONDS (default 10)
//   click TARGET [left|right|middle]
//   double-click TARGET
//   hover TARGET                    move the mouse over TARGET with no button pressed (hover
//                                   looks, tooltips); hovering elsewhere leaves it
//   drag TARGET TARGET [left|right|middle] [STEPS]   press, move in STEPS moves (default 10), release
//   wheel N TARGET                  N wheel notches over TARGET (positive: away from the user)
//   key NAME                        press and release a key: a character ("a", "7", "/") or
//                                   a name (Return, Escape, Tab, Backspace, Delete, Insert,
//                                   Space, Up, Down, Left, Right, Home, End, PageUp,
//                                   PageDown, F1..F12), with ctrl+, shift+, alt+ prefixes
//   type TEXT                       text input (the rest of the line; "..." keeps spaces at
//                                   the ends, with \" \\ \n \t escapes)
//   drop PATH                       a file or folder dropped on the window
//   shot FILE                       save a screenshot (.png or .jpg)
//   tree FILE                       save the node tree as JSON (NodeTree.h)
//   expect TARGET visible|hidden|text=TEXT
// TARGET is "X,Y" in window pixels from the top left, or a node name or name path
// ("patientList/importImage", NodeTree.h findNodeByPath), meaning the centre of that
// visible node.
//
// parsePlayScript checks the whole script before anything runs; an error names the line
// ("line 3: wait needs a number of frames").
#pragma once

#include "engine/Types.h"

#include <string>
#include <vector>

namespace engine {

struct PlayTarget {
    bool isPoint = false;
    Vec2 point;        // window pixels, origin top left
    std::string path;  // node name path when !isPoint
    std::string describe() const;
};

struct PlayStep {
    enum class Kind { Size, Wait, WaitMs, WaitIdle, Click, Hover, DoubleClick, Drag, Wheel, Key, Type, Drop, Shot, Tree, Expect };
    enum class Button { Left = 1, Middle = 2, Right = 3 };
    enum class Expectation { Visible, Hidden, Text };
    static constexpr unsigned kCtrl = 1, kShift = 2, kAlt = 4;

    Kind kind = Kind::Wait;
    int line = 0;
    PlayTarget target, to;   // to: the end of a drag
    Button button = Button::Left;
    int count = 0;           // wait: frames; wait-ms: milliseconds; wheel: notches; drag: moves
    int width = 0, height = 0;
    double seconds = 0;      // wait-idle bound
    int keyCode = 0;         // window-system key symbol (EventListener.h kKey constants)
    unsigned modifiers = 0;  // kCtrl | kShift | kAlt
    std::string text;        // type: text; drop/shot/tree: path; expect: text=
    Expectation expectation = Expectation::Visible;
};

bool parsePlayScript(const std::string& script, std::vector<PlayStep>& steps, std::string& error);
// Reads and parses a script file; a file that cannot be read is an error too.
bool loadPlayScript(const std::string& path, std::vector<PlayStep>& steps, std::string& error);

// Key symbol for a key name ("a", "Return", "F5", ...); 0 when unknown. Case does not
// matter for names; a single character stands for its own key (letters in lower case).
int keyCodeForName(const std::string& name);

}  // namespace engine
