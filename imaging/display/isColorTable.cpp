/*
 * Turns a colour-table name into 256 RGB triples. Two built-in names produce grey ramps directly.
 * Any other bare name is resolved under the engine's resource root, read whole and parsed as a
 * property list with the Red, Green and Blue arrays. The menu list is a fixed static table.
 */
#include "imaging/display/isColorTable.h"

#include "engine/FileUtils.h"
#include "engine/Plist.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>


namespace isImageSDK {

// Built once on the first call; every caller gets the same vector.
const std::vector<isColorTableEntry>& colorTableMenu() {
    static const std::vector<isColorTableEntry> menu = {
        {kClutBwInverse, "imgs/bwInverse.png"}, {kClutHotMetal, "imgs/hotMetal.png"},
        {kClutGEColor, "imgs/geColor.png"},     {kClutPerfusion, "imgs/perfusion.png"},
        {kClutNone, "imgs/noClut.png"},
    };
    return menu;
}

// Descending puts 255 at entry 0 and 0 at entry 255.
void greyRamp(uint8_t rgb[768], bool descending) {
    for (int i = 0; i < 256; ++i) {
        const uint8_t v = static_cast<uint8_t>(descending ? 255 - i : i);
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = v;
    }
}

std::string resourceRoot() { return engine::FileUtils::getInstance()->getDefaultResourceRootPath(); }

// The error_code overload makes a missing file or a filesystem error return "" instead of
// throwing.
std::string resourcePath(const std::string& name) {
    if (name.empty()) return "";
    std::filesystem::path p = std::filesystem::path(resourceRoot()) / name;
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) ? p.string() : "";
}

// Values are gathered into a local array first, so rgb is written only after all 768 entries
// parse. Text strtol cannot read gives 0, and the mask keeps the low byte: 300 becomes 44 and -1
// becomes 255.
bool parseColorTable(const std::string& xml, bool crosswise, uint8_t rgb[768]) {
    engine::PlistValue root;
    if (!engine::readPlistText(xml, root) || root.type != engine::PlistValue::Type::Dictionary) return false;
    uint8_t channels[3][256];
    static const char* kKeys[3] = {"Red", "Green", "Blue"};
    for (int c = 0; c < 3; ++c) {
        const engine::PlistValue* array = root.find(kKeys[c]);
        if (!array || array->type != engine::PlistValue::Type::Array || array->array.size() != 256) return false;
        for (size_t i = 0; i < 256; ++i) {
            const engine::PlistValue& e = array->array[i];
            if (!e.isScalar()) return false;
            channels[c][i] = static_cast<uint8_t>(std::strtol(e.text.c_str(), nullptr, 10) & 0xFF);
        }
    }
    const int red = crosswise ? 2 : 0, blue = crosswise ? 0 : 2;
    for (int i = 0; i < 256; ++i) {
        rgb[3 * i] = channels[red][i];
        rgb[3 * i + 1] = channels[1][i];
        rgb[3 * i + 2] = channels[blue][i];
    }
    return true;
}

bool loadColorTableFile(const std::string& path, uint8_t rgb[768]) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    // The crosswise rule depends only on an exact match of the file name, not on the folder.
    const bool crosswise = std::filesystem::path(path).filename() == kClutPerfusion;
    return parseColorTable(ss.str(), crosswise, rgb);
}

bool loadColorTable(const std::string& name, uint8_t rgb[768]) {
    // Rejects "" and one-character names such as ".". The built-in names are matched before any
    // file lookup.
    if (name.size() < 2) return false;
    if (name == kClutBwInverse) {
        greyRamp(rgb, true);
        return true;
    }
    if (name == kClutNone) {
        greyRamp(rgb, false);
        return true;
    }
    // Bare names only: a colour-table name never reaches outside the resources.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "..") return false;
    const std::string path = resourcePath(name);
    if (path.empty()) return false;
    return loadColorTableFile(path, rgb);
}

}  // namespace isImageSDK
