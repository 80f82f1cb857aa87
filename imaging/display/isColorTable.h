// Colour tables: the 256-entry palettes a viewer applies by name.
//
// A colour-table file is an XML property list whose root dictionary holds the arrays
// "Red", "Green" and "Blue" of exactly 256 decimal entries (the low 8 bits of each entry's
// integer value are used). For "Perfusion.plist" the channels are assigned crosswise: red
// from "Blue", blue from "Red". "bwInverse.plist" (descending grey) and "noClut.plist"
// (ascending grey) are built in. Files are found by bare name in the resources folder;
// names with a path in them are refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace isImageSDK {

constexpr const char* kClutBwInverse = "bwInverse.plist";
constexpr const char* kClutNone = "noClut.plist";
constexpr const char* kClutHotMetal = "HotMetal.plist";
constexpr const char* kClutGEColor = "GEcolor.plist";
constexpr const char* kClutPerfusion = "Perfusion.plist";

// An entry of the colour-table menu: the file name and its menu picture.
struct isColorTableEntry {
    const char* name;
    const char* icon;
};
// The five menu entries, in menu order.
const std::vector<isColorTableEntry>& colorTableMenu();

// Fills rgb (R, G, B for each of 256 entries) from a colour table by name. False (rgb
// untouched) when the name is shorter than two characters, names a path, the file is
// missing or unreadable, or an array lacks entries.
bool loadColorTable(const std::string& name, uint8_t rgb[768]);
// The same from a file path (the crosswise rule applies when the file is named
// "Perfusion.plist").
bool loadColorTableFile(const std::string& path, uint8_t rgb[768]);
// Parses property-list text; crosswise selects the Perfusion channel assignment.
bool parseColorTable(const std::string& xml, bool crosswise, uint8_t rgb[768]);

// Where colour tables and other read-only resources are looked for: the engine's resource
// root (engine/FileUtils.h: $TARNWICK_RESOURCES, the installed folder, or a build tree's
// source resources).
std::string resourceRoot();
// The full path of a bare resource name ("" when absent).
std::string resourcePath(const std::string& name);

void greyRamp(uint8_t rgb[768], bool descending);

}  // namespace isImageSDK
