/*
 * Turns a line-based play script into PlayStep records. parsePlayScript splits the text into
 * lines, skips blank and '#' lines, and passes each trimmed line to parseLine. parseLine
 * dispatches on the first word, checks the argument count through its args helper, and validates
 * targets, buttons, keys, numbers and quoted text. The first bad line aborts the whole parse with
 * its line number and leaves the step list empty. loadPlayScript reads a file whole and parses it,
 * and keyCodeForName maps key names to SDL key codes.
 */
#include "engine/PlayScript.h"

#include <SDL2/SDL_keycode.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace engine {

namespace {

// Casting to unsigned char keeps tolower defined for bytes above 0x7f.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The whole string must be a decimal int: "12x", "+3", " 3" and out-of-range values fail. "-3"
// parses and is left to the callers' range checks.
bool parseInt(const std::string& s, int& out) {
    const char* end = s.data() + s.size();
    auto r = std::from_chars(s.data(), end, out);
    return r.ec == std::errc() && r.ptr == end;
}

// strtod must consume the whole string and give a finite value, so "1e3" passes but "inf", "nan"
// and overflows fail.
bool parseNumber(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size() && std::isfinite(out);
}

// A comma makes a point: "10,20" gives (10, 20), while "1,2,3" fails because "2,3" is not a
// number. Anything else is a node path. Leading, trailing or doubled slashes are refused, since
// they would give empty names.
bool parseTarget(const std::string& s, PlayTarget& t) {
    if (s.empty()) return false;
    size_t comma = s.find(',');
    if (comma != std::string::npos) {
        double x = 0, y = 0;
        if (!parseNumber(s.substr(0, comma), x) || !parseNumber(s.substr(comma + 1), y)) return false;
        t.isPoint = true;
        t.point = {static_cast<float>(x), static_cast<float>(y)};
        return true;
    }
    if (s.front() == '/' || s.back() == '/' || s.find("//") != std::string::npos) return false;
    t.isPoint = false;
    t.path = s;
    return true;
}

bool parseButton(const std::string& s, PlayStep::Button& b) {
    if (s == "left") b = PlayStep::Button::Left;
    else if (s == "right") b = PlayStep::Button::Right;
    else if (s == "middle") b = PlayStep::Button::Middle;
    else return false;
    return true;
}

// The text of a `type` or `text=` argument: as it stands, or a "..." form with escapes.
bool parseText(const std::string& raw, std::string& out) {
    // Text not wrapped in quotes is taken literally, including a lone quote character.
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') {
        out = raw;
        return true;
    }
    out.clear();
    for (size_t i = 1; i + 1 < raw.size(); ++i) {
        char c = raw[i];
        if (c != '\\') {
            // Inside the quotes, an unescaped quote character is an error.
            if (c == '"') return false;
            out += c;
            continue;
        }
        // A backslash right before the closing quote has nothing to escape. In the four characters
        // "a\" it sits at index 2, so i + 2 reaches the size and parsing fails.
        if (i + 2 >= raw.size()) return false;
        char e = raw[++i];
        if (e == 'n') out += '\n';
        else if (e == 't') out += '\t';
        else if (e == '"' || e == '\\') out += e;
        else return false;
    }
    return true;
}

// Splits off the first `n` words; `rest` is what follows them, leading blanks removed.
std::vector<std::string> words(const std::string& line, size_t n, std::string* rest) {
    // When the line runs out, fewer than n words come back and rest is empty.
    std::vector<std::string> out;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (out.size() < n) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i >= line.size()) break;
        size_t j = i;
        while (j < line.size() && !blank(line[j])) ++j;
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    if (rest) {
        while (i < line.size() && blank(line[i])) ++i;
        *rest = line.substr(i);
    }
    return out;
}

bool parseKey(std::string spec, PlayStep& step, std::string& why) {
    step.modifiers = 0;
    for (;;) {
        std::string l = lower(spec);
        // Prefixes match case-insensitively, in any order, and may repeat. Each needs something
        // after it, so "ctrl+" stays whole and fails as an unknown key, while "ctrl++" leaves "+".
        // Example: "Ctrl+Shift+S" sets ctrl and shift, then looks up "S".
        if (l.size() > 5 && l.rfind("ctrl+", 0) == 0) {
            step.modifiers |= PlayStep::kCtrl;
            spec = spec.substr(5);
        } else if (l.size() > 6 && l.rfind("shift+", 0) == 0) {
            step.modifiers |= PlayStep::kShift;
            spec = spec.substr(6);
        } else if (l.size() > 4 && l.rfind("alt+", 0) == 0) {
            step.modifiers |= PlayStep::kAlt;
            spec = spec.substr(4);
        } else {
            break;
        }
    }
    step.keyCode = keyCodeForName(spec);
    if (step.keyCode == 0) {
        why = "unknown key '" + spec + "'";
        return false;
    }
    return true;
}

// Parses one non-empty, non-comment line; false with a reason.
bool parseLine(const std::string& line, PlayStep& step, std::string& why) {
    std::string rest;
    // w[0] exists only because parsePlayScript never passes a blank line.
    std::vector<std::string> w = words(line, 1, &rest);
    const std::string cmd = w[0];
    // Asks for max + 1 words so that one extra word is caught, and a non-empty tail catches more:
    // "size 800 600 1" yields three words and the usage message. Failure returns a marker vector
    // instead of an empty one, because zero words is a valid result for wait-idle.
    auto args = [&](size_t min, size_t max, const char* usage) -> std::vector<std::string> {
        std::string tail;
        std::vector<std::string> a = words(rest, max + 1, &tail);
        if (a.size() < min || a.size() > max || !tail.empty()) {
            why = std::string("usage: ") + usage;
            return {"\x01"};
        }
        return a;
    };
    auto failed = [](const std::vector<std::string>& a) { return a.size() == 1 && a[0] == "\x01"; };
    auto target = [&](const std::string& s, PlayTarget& t) {
        if (parseTarget(s, t)) return true;
        why = "'" + s + "' is not a target (X,Y or a node name path)";
        return false;
    };

    if (cmd == "size") {
        auto a = args(2, 2, "size WIDTH HEIGHT");
        if (failed(a)) return false;
        step.kind = PlayStep::Kind::Size;
        // A non-number, or either side outside 64 to 16384, fails with one message.
        if (!parseInt(a[0], step.width) || !parseInt(a[1], step.height) || step.width < 64 || step.height < 64 ||
            step.width > 16384 || step.height > 16384) {
            why = "size needs a width and height between 64 and 16384 pixels";
            return false;
        }
        return true;
    }
    if (cmd == "wait") {
        auto a = args(1, 1, "wait FRAMES");
        if (failed(a)) return false;
        step.kind = PlayStep::Kind::Wait;
        if (!parseInt(a[0], step.count) || step.count < 0) {
            why = "wait needs a number of frames (0 or more)";
            return false;
        }
        return true;
    }
    if (cmd == "wait-ms") {
        auto a = args(1, 1, "wait-ms MILLISECONDS");
        if (failed(a)) return false;
        step.kind = PlayStep::Kind::WaitMs;
        if (!parseInt(a[0], step.count) || step.count < 0 || step.count > 3'600'000) {
            why = "wait-ms needs a number of milliseconds (0 to 3600000)";
            return false;
        }
        return true;
    }
    if (cmd == "hover") {
        auto a = args(1, 1, "hover TARGET");
        if (failed(a)) return false;
        step.kind = PlayStep::Kind::Hover;
        return target(a[0], step.target);
    }
    if (cmd == "wait-idle") {
        auto a = args(0, 1, "wait-idle [SECONDS]");
        if (failed(a)) return false;
        step.kind = PlayStep::Kind::WaitIdle;
        // Ten seconds when no time is given.
        step.seconds = 10;
        if (!a.empty() && (!parseNumber(a[0], step.seconds) || step.seconds <= 0 || step.seconds > 3600)) {
            why = "wait-idle needs a time in seconds above 0 (at most 3600)";
            return false;
        }
        return true;
    }
    if (cmd == "click") {
        auto a = args(1, 2, "click TARGET [left|right|middle]");
        if (failed(a)) return false;
        step.kind = PlayStep::Kind::Click;
        if (!target(a[0], step.target)) return false;
        if (a.size() == 2 && !parseButton(a[1], step.button)) {
            why = "the button is left, right or middle, not '" + a[1] + "'";
            return false;
        }
        return true;
    }
    if (cmd == "double-click") {
        auto a = args(1, 1, "double-click TARGET");
        if (failed(a)) return false;
        step.kind = PlayStep::Kind::DoubleClick;
        return target(a[0], step.target);
    }
    if (cmd == "drag") {
        auto a = args(2, 4, "drag FROM TO [left|right|middle] [STEPS]");
        if (failed(a)) return false;
        step.kind = PlayStep::Kind::Drag;
        // Ten moves by default. The optional words may come in either order, and a later button or
        // count overrides an earlier one.
        step.count = 10;
        if (!target(a[0], step.target) || !target(a[1], step.to)) return false;
        for (size_t i = 2; i < a.size(); ++i) {
            if (parseButton(a[i], step.button)) continue;
            if (!parseInt(a[i], step.count) || step.count < 1 || step.count > 1000) {
                why = "'" + a[i] + "' is neither a button nor a number of moves (1 to 1000)";
                return false;
            }
        }
        return true;
    }
    if (cmd == "wheel") {
        auto a = args(2, 2, "wheel N TARGET");
        if (failed(a)) return false;
        step.kind = PlayStep::Kind::Wheel;
        // Zero notches is refused; the count may be negative, down to -1000.
        if (!parseInt(a[0], step.count) || step.count == 0 || std::abs(step.count) > 1000) {
            why = "wheel needs a number of notches (not 0, at most 1000 either way)";
            return false;
        }
        return target(a[1], step.target);
    }
    if (cmd == "key") {
        auto a = args(1, 1, "key [ctrl+][shift+][alt+]NAME");
        if (failed(a)) return false;
        step.kind = PlayStep::Kind::Key;
        return parseKey(a[0], step, why);
    }
    if (cmd == "type") {
        // Takes the whole rest of the line, so inner and trailing spaces survive. Leading blanks
        // were already stripped, so text starting with spaces must be quoted.
        step.kind = PlayStep::Kind::Type;
        if (!parseText(rest, step.text)) {
            why = "bad quoted text (escapes are \\\" \\\\ \\n \\t)";
            return false;
        }
        if (step.text.empty()) {
            why = "type needs a text";
            return false;
        }
        return true;
    }
    if (cmd == "drop" || cmd == "shot" || cmd == "tree") {
        step.kind = cmd == "drop" ? PlayStep::Kind::Drop : cmd == "shot" ? PlayStep::Kind::Shot : PlayStep::Kind::Tree;
        // The file name is the rest of the line, so it may contain spaces or be quoted.
        if (!parseText(rest, step.text) || step.text.empty()) {
            why = cmd + " needs a file name";
            return false;
        }
        if (step.kind == PlayStep::Kind::Shot) {
            std::string l = lower(step.text);
            auto ends = [&](const char* e) {
                std::string x(e);
                // The name must be longer than the extension, compared case-insensitively, so
                // ".png" alone fails.
                return l.size() > x.size() && l.compare(l.size() - x.size(), x.size(), x) == 0;
            };
            if (!ends(".png") && !ends(".jpg") && !ends(".jpeg")) {
                why = "shot writes .png or .jpg files";
                return false;
            }
        }
        return true;
    }
    if (cmd == "expect") {
        std::string tail;
        // Only the target is split off, and the rest is the check. So text=TEXT may contain
        // spaces, and a bare "text=" expects empty text.
        std::vector<std::string> a = words(rest, 1, &tail);
        step.kind = PlayStep::Kind::Expect;
        if (a.empty() || tail.empty()) {
            why = "usage: expect TARGET visible|hidden|text=TEXT";
            return false;
        }
        if (!target(a[0], step.target)) return false;
        if (tail == "visible") {
            step.expectation = PlayStep::Expectation::Visible;
        } else if (tail == "hidden") {
            step.expectation = PlayStep::Expectation::Hidden;
        } else if (tail.rfind("text=", 0) == 0) {
            step.expectation = PlayStep::Expectation::Text;
            if (!parseText(tail.substr(5), step.text)) {
                why = "bad quoted text (escapes are \\\" \\\\ \\n \\t)";
                return false;
            }
        } else {
            why = "expect checks visible, hidden or text=TEXT, not '" + tail + "'";
            return false;
        }
        return true;
    }
    why = "unknown step '" + cmd + "'";
    return false;
}

}  // namespace

std::string PlayTarget::describe() const {
    // Paths print quoted; points print with %g, as in 10,20.
    if (!isPoint) return "'" + path + "'";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g,%g", point.x, point.y);
    return buf;
}

int keyCodeForName(const std::string& name) {
    static const std::pair<const char*, int> kNames[] = {
        {"return", SDLK_RETURN},     {"enter", SDLK_RETURN},       {"escape", SDLK_ESCAPE},
        {"esc", SDLK_ESCAPE},        {"tab", SDLK_TAB},            {"backspace", SDLK_BACKSPACE},
        {"delete", SDLK_DELETE},     {"del", SDLK_DELETE},         {"insert", SDLK_INSERT},
        {"space", SDLK_SPACE},       {"up", SDLK_UP},              {"down", SDLK_DOWN},
        {"left", SDLK_LEFT},         {"right", SDLK_RIGHT},        {"home", SDLK_HOME},
        {"end", SDLK_END},           {"pageup", SDLK_PAGEUP},      {"pagedown", SDLK_PAGEDOWN},
        {"f1", SDLK_F1},             {"f2", SDLK_F2},              {"f3", SDLK_F3},
        {"f4", SDLK_F4},             {"f5", SDLK_F5},              {"f6", SDLK_F6},
        {"f7", SDLK_F7},             {"f8", SDLK_F8},              {"f9", SDLK_F9},
        {"f10", SDLK_F10},           {"f11", SDLK_F11},            {"f12", SDLK_F12},
    };
    // A single printable character other than space maps to its lowercase code, which is how SDL
    // numbers those keys, so "A" gives 'a'. Other names go through the table case-insensitively.
    // Anything unknown gives 0, which parseKey treats as failure.
    if (name.size() == 1) {
        unsigned char c = static_cast<unsigned char>(name[0]);
        if (c > 0x20 && c < 0x7f) return std::tolower(c);
        return 0;
    }
    std::string l = lower(name);
    for (const auto& [n, code] : kNames)
        if (l == n) return code;
    return 0;
}

bool parsePlayScript(const std::string& script, std::vector<PlayStep>& steps, std::string& error) {
    steps.clear();
    std::istringstream in(script);
    std::string line;
    // Every line is counted, blank and comment lines included, so errors name the file's real
    // line.
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Drops the carriage return of CRLF files. '#' starts a comment only as the first
        // non-blank character.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        PlayStep step;
        step.line = number;
        std::string why;
        if (!parseLine(line.substr(first), step, why)) {
            error = "line " + std::to_string(number) + ": " + why;
            // Clearing on failure means a caller never receives part of a script.
            steps.clear();
            return false;
        }
        steps.push_back(std::move(step));
    }
    return true;
}

bool loadPlayScript(const std::string& path, std::vector<PlayStep>& steps, std::string& error) {
    // Binary mode keeps CR bytes, which parsePlayScript strips line by line.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parsePlayScript(text.str(), steps, error);
}

}  // namespace engine
