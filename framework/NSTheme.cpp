/*
 * Maps icon names to codepoints of an icon font and builds labels that show them. Lookups scan
 * kIcons in order by name, so unknown names give codepoint 0, which iconText turns into an empty
 * string. iconFontFile finds the font once and caches the path. createIcon uses that path and
 * falls back to an empty square label when the font or the name is missing.
 */
#include "framework/NSTheme.h"

#include "engine/Font.h"
#include "engine/Label.h"

#include <sys/stat.h>

namespace NSUI {

namespace {

// One row of the name table; two names may share a codepoint.
struct IconEntry {
    const char* name;
    char32_t codepoint;
};

// Names of the Material Design icon font (its own names), with a few of ours for tools whose
// picture has another name there ("angle", "window_level").
constexpr IconEntry kIcons[] = {
    {"contrast", 0xeb37},       {"window_level", 0xeb37},     {"zoom_in", 0xe8ff},
    {"zoom_out", 0xe900},       {"open_with", 0xe89f},        {"3d_rotation", 0xe84d},
    {"straighten", 0xe41c},     {"angle", 0xea3b},            {"circle", 0xe836},
    {"polygon", 0xebbb},        {"grid_view", 0xe9b0},        {"view_quilt", 0xe8f1},
    {"play_arrow", 0xe037},     {"pause", 0xe034},            {"photo_camera", 0xe412},
    {"star", 0xe838},           {"send", 0xe163},             {"cloud_download", 0xe2c0},
    {"file_upload", 0xe2c6},    {"folder_open", 0xe2c8},      {"delete", 0xe872},
    {"settings", 0xe8b8},       {"search", 0xe8b6},           {"close", 0xe5cd},
    {"check", 0xe5ca},          {"add", 0xe145},              {"remove", 0xe15b},
    {"refresh", 0xe5d5},        {"info", 0xe88e},             {"warning", 0xe002},
    {"error", 0xe000},          {"menu", 0xe5d2},             {"more_vert", 0xe5d4},
    {"arrow_drop_down", 0xe5c5}, {"visibility", 0xe8f4},      {"visibility_off", 0xe8f5},
    {"lock", 0xe897},           {"keyboard_arrow_right", 0xe315},
    {"account_circle", 0xe853}, {"share", 0xe80d},            {"fiber_manual_record", 0xe061},
    {"arrow_back", 0xe5c4},     {"arrow_upward", 0xe5d8},     {"open_in_new", 0xe89e},
    {"folder", 0xe2c7},         {"insert_drive_file", 0xe24d}, {"label", 0xe892},
    {"wifi", 0xe63e},           {"wifi_off", 0xe648},
};

// True only for an existing regular file; an empty path is refused before stat is called.
bool exists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

char32_t iconCodepoint(const std::string& name) {
    for (const IconEntry& e : kIcons)
        if (name == e.name) return e.codepoint;
    return 0;
}

std::string iconText(const std::string& name) {
    char32_t cp = iconCodepoint(name);
    if (!cp) return "";
    // The single codepoint is encoded to UTF-8 through a one-character UTF-32 string.
    return engine::utf32ToUtf8(std::u32string(1, cp));
}

std::vector<std::string> iconNames() {
    std::vector<std::string> out;
    for (const IconEntry& e : kIcons) out.emplace_back(e.name);
    return out;
}

const std::string& iconFontFile() {
    // The lambda runs once, on the first call, and its result is kept for the rest of the run,
    // including an empty string when no font was found.
    static std::string file = [] {
        const char* known = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";
        if (exists(known)) return std::string(known);
        std::string found = engine::Font::findFontFile("Material Icons");
        // The search result is used only if its name contains MaterialIcons and the file exists,
        // so another font returned for that family is not used.
        if (found.find("MaterialIcons") != std::string::npos && exists(found)) return found;
        return std::string();
    }();
    return file;
}

engine::Label* createIcon(const std::string& name, float size, const engine::Color3B& colour) {
    std::string text = iconFontFile().empty() ? std::string() : iconText(name);
    engine::Label* label = engine::Label::create(text, iconFontFile(), size);
    label->setTextColor(theme::rgba(colour));
    // An empty label gets a size-by-size box, so it still takes up an icon's space.
    if (text.empty()) label->setDimensions(size, size);
    label->setName("icon_" + name);
    return label;
}

}  // namespace NSUI
