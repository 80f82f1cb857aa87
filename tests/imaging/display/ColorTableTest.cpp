/*
 * Tests reading RGB color tables from plist XML with Red, Green and Blue integer arrays into a
 * 768-byte palette of interleaved triples. The tests check channel placement, the crosswise swap
 * of Red and Blue chosen by flag or by the Perfusion.plist file name, and malformed tables and
 * names that leave the palette untouched. They also cover the colors of the shipped tables and the
 * resources named by the menu.
 */
#include "imaging/display/isColorTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace isImageSDK;

namespace {

// Only the Red array's length is a parameter, while Green and Blue always have 256 entries, so a
// test can build a table that is one entry short or one too long. Each entry is the given function
// applied to its index.
std::string plistText(int redCount, int (*red)(int), int (*green)(int), int (*blue)(int)) {
    std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
    auto array = [&s](const char* key, int n, int (*f)(int)) {
        s += std::string("<key>") + key + "</key><array>";
        for (int i = 0; i < n; ++i) s += "<integer>" + std::to_string(f(i)) + "</integer>";
        s += "</array>";
    };
    array("Red", redCount, red);
    array("Green", 256, green);
    array("Blue", 256, blue);
    return s + "</dict></plist>";
}

int rampUp(int i) { return i; }
int constant(int) { return 7; }
// Values run from 256 to 511; the parser keeps the low byte, so index 10 becomes 266 & 0xFF = 10.
int wide(int i) { return 256 + i; }  // low 8 bits are used

}  // namespace

TEST(ColorTable, ParsesChannelsAndTheCrosswiseRule) {
    const std::string xml = plistText(256, rampUp, constant, wide);
    uint8_t rgb[768];
    // With false, each channel reads its own array: red 10, green 7, blue 10 at index 10.
    ASSERT_TRUE(parseColorTable(xml, false, rgb));
    EXPECT_EQ(rgb[3 * 10], 10);
    EXPECT_EQ(rgb[3 * 10 + 1], 7);
    EXPECT_EQ(rgb[3 * 10 + 2], 10);  // 266 & 0xFF
    // With true, the red byte comes from the Blue array (7) and the blue byte from the Red array
    // (200).
    ASSERT_TRUE(parseColorTable(plistText(256, rampUp, constant, constant), true, rgb));
    EXPECT_EQ(rgb[3 * 200], 7);       // red from "Blue"
    EXPECT_EQ(rgb[3 * 200 + 2], 200); // blue from "Red"

    // Through a file named Perfusion.plist the crosswise rule applies by name.
    auto dir = std::filesystem::temp_directory_path() / "tw_clut_test";
    std::filesystem::create_directories(dir);
    // Both files hold the same XML, so only the name decides whether the swap applies.
    std::ofstream(dir / "Perfusion.plist") << plistText(256, rampUp, constant, constant);
    std::ofstream(dir / "Other.plist") << plistText(256, rampUp, constant, constant);
    ASSERT_TRUE(loadColorTableFile((dir / "Perfusion.plist").string(), rgb));
    EXPECT_EQ(rgb[3 * 200], 7);
    EXPECT_EQ(rgb[3 * 200 + 2], 200);
    ASSERT_TRUE(loadColorTableFile((dir / "Other.plist").string(), rgb));
    // Other.plist is read straight, so red at 200 is the ramp value.
    EXPECT_EQ(rgb[3 * 200], 200);
    std::filesystem::remove_all(dir);
}

TEST(ColorTable, BadTablesLeaveThePaletteUnchanged) {
    uint8_t rgb[768], before[768];
    // The palette is filled with 42 so any partial write by a failing parse shows up in the
    // memcmp.
    std::memset(rgb, 42, sizeof rgb);
    std::memcpy(before, rgb, sizeof rgb);
    const std::string bad[] = {
        plistText(255, rampUp, constant, constant),  // one array short
        plistText(257, rampUp, constant, constant),  // one too many
        "<plist><dict><key>Red</key><array></array></dict></plist>",
        "not xml at all",
        "",
    };
    for (const std::string& xml : bad) {
        EXPECT_FALSE(parseColorTable(xml, false, rgb));
        EXPECT_EQ(std::memcmp(rgb, before, sizeof rgb), 0);
    }
    // Only a bare shipped table name loads. Unknown names, relative paths and absolute paths all
    // return false without touching the palette.
    EXPECT_FALSE(loadColorTable("x", rgb));
    EXPECT_FALSE(loadColorTable("missing.plist", rgb));
    EXPECT_FALSE(loadColorTable("../resources/HotMetal.plist", rgb));
    EXPECT_FALSE(loadColorTable("/etc/passwd", rgb));
    EXPECT_EQ(std::memcmp(rgb, before, sizeof rgb), 0);
}

TEST(ColorTable, ShippedTablesLoadByName) {
    uint8_t rgb[768];
    ASSERT_TRUE(loadColorTable("bwInverse.plist", rgb));
    // Byte 765 is the red of entry 255: bwInverse runs from white at 0 to black at 255.
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[765], 0);
    ASSERT_TRUE(loadColorTable("noClut.plist", rgb));
    EXPECT_EQ(rgb[3 * 9 + 1], 9);

    // Hot metal: black, then red rises first, then green, then blue, ending white.
    ASSERT_TRUE(loadColorTable("HotMetal.plist", rgb));
    // The sum of the three channels checks black at entry 0 and, at 765, full white at entry 255.
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0);
    EXPECT_EQ(rgb[765] + rgb[766] + rgb[767], 765);
    EXPECT_GT(rgb[3 * 80], rgb[3 * 80 + 1]);
    EXPECT_GT(rgb[3 * 160 + 1], rgb[3 * 160 + 2]);
    // The clinical ramp is blue low and red high.
    ASSERT_TRUE(loadColorTable("GEcolor.plist", rgb));
    EXPECT_GT(rgb[3 * 51 + 2], rgb[3 * 51]);
    EXPECT_GT(rgb[3 * 204], rgb[3 * 204 + 2]);
    // Perfusion reads crosswise into a rainbow: blue in the low half, red at the top.
    ASSERT_TRUE(loadColorTable("Perfusion.plist", rgb));
    EXPECT_GT(rgb[3 * 80 + 2], rgb[3 * 80]);
    EXPECT_EQ(rgb[765], 255);
    EXPECT_EQ(rgb[767], 0);

    for (const isColorTableEntry& e : colorTableMenu()) {
        // bwInverse and noClut are exempt from the path check on the table name; every other
        // entry's table, and every entry's icon, must resolve to a resource path.
        if (std::strcmp(e.name, "bwInverse.plist") && std::strcmp(e.name, "noClut.plist")) {
            EXPECT_FALSE(resourcePath(e.name).empty()) << e.name;
        }
        EXPECT_FALSE(resourcePath(e.icon).empty()) << e.icon;
    }
}
