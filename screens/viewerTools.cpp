/*
 * Describes the viewer's tool panel as data and builds its buttons. toolGroups picks the button
 * groups for a tool mode and toolLayoutHeight sizes the panel for them. makeToolButton turns each
 * toolButtonSpec into a square button, and the icon name is resolved through kIcons into a font
 * glyph or, failing that, a short text. Lookups by button name tie the pieces together:
 * findToolCommand gives a button's kCommands entry, layoutModeForButton its layout number, and
 * isToolModeButton with toolButtonForMode map between the nine mode buttons and their mode
 * numbers. The tables are static and searched in order, and an unknown name yields 0, null or an
 * empty string.
 */
#include "screens/viewerTools.h"

#include "engine/Font.h"
#include "engine/Label.h"
#include "engine/Types.h"
#include "framework/NSControls.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSString.h"
#include "framework/NSTheme.h"
#include "screens/screenCommon.h"

#include <cstring>

namespace screens {

using NSUI::NSButton;

namespace {

// Pairs an icon name used in the button specs with its code point in the icon font.
struct iconEntry {
    const char* name;
    char32_t codepoint;
};

// Material Design icon font code points of the glyphs the panel draws.
constexpr iconEntry kIcons[] = {
    {"arrow_back", 0xe5c4},   {"collections_bookmark", 0xe431}, {"apps", 0xe5c3},       {"near_me", 0xe569},
    {"contrast", 0xeb37},     {"zoom_in", 0xe8ff},              {"open_with", 0xe89f},  {"3d_rotation", 0xe84d},
    {"straighten", 0xe41c},   {"gps_fixed", 0xe1b3},            {"angle", 0xea3b},      {"circle", 0xe40c},
    {"polygon", 0xebbb},      {"delete", 0xe872},               {"tune", 0xe429},       {"palette", 0xe40a},
    {"show_chart", 0xe6e1},   {"skip_previous", 0xe045},        {"play_arrow", 0xe037}, {"pause", 0xe034},
    {"skip_next", 0xe044},    {"photo_camera", 0xe412},         {"star", 0xe838},       {"description", 0xe873},
    {"save_alt", 0xe171},     {"fullscreen", 0xe5d0},           {"crop_square", 0xe3c6}, {"grid_view", 0xe9b0},
    {"view_quilt", 0xe8f1},   {"dashboard", 0xe871},            {"view_column", 0xe8ec}, {"image", 0xe3f4},
};

// findToolCommand reads this table by button name; several entries carry a command id of 0, and
// names not listed here, such as the layout buttons, "btnCmdWL" or "btnCmdInfo", find no entry.
constexpr toolCommand kCommands[] = {
    {"btnCmdSelection", NSUI::kCmdModeSelect, true},        {"btnCmdWindow", NSUI::kCmdModeWindow, false},
    {"btnCmdMove", NSUI::kCmdModeMove, false},              {"btnCmdZoom", NSUI::kCmdModeZoom, false},
    {"btnCmdRotate", NSUI::kCmdModeRotate, false},          {"btnTile1x1", NSUI::kCmdTiles1x1, true},
    {"btnTile1x2", NSUI::kCmdTiles1x2, true},               {"btnTile2x1", NSUI::kCmdTiles2x1, true},
    {"btnTile2x2", NSUI::kCmdTiles2x2, true},               {"btnViewAxial", NSUI::kCmdAxial, true},
    {"btnViewSagittal", NSUI::kCmdSagittal, true},          {"btnViewCoronal", NSUI::kCmdCoronal, true},
    {"btnViewVR", 0, true},                                 {"btnCmdLine", NSUI::kCmdMeasureLine, true},
    {"btnCmdPoint", NSUI::kCmdMeasurePoint, true},          {"btnCmdAngle", NSUI::kCmdMeasureAngle, true},
    {"btnCmdCircle", NSUI::kCmdMeasureCircle, true},        {"btnCmdPolygon", NSUI::kCmdMeasurePolygon, true},
    {"btnCmdRemoveROI", NSUI::kCmdDeleteMeasurement, true}, {"btnCmdPlay", NSUI::kCmdMovie, false},
    {"btnCmdPrior", NSUI::kCmdMovieSlower, false},          {"btnCmdNext", NSUI::kCmdMovieFaster, false},
    {"btnCmdOriS", 0, true},                                {"btnCmdOriI", 0, true},
    {"btnCmdOriA", 0, true},                                {"btnCmdOriP", 0, true},
    {"btnCmdOriR", 0, true},                                {"btnCmdOriL", 0, true},
    {"btnCmdCapture", 0, true},                             {"btnAddFavorite", 0, true},
};

// The key defaults to empty, and makeToolButton then adds no key suffix to the tooltip.
toolButtonSpec spec(const char* name, const char* icon, const std::string& tip, const char* key = "") {
    return {name, icon, tip, key};
}

}  // namespace

// Names not in the table, such as "Ax", "S" or "1×1", return 0, and setToolButtonIcon then shows
// them as text.
char32_t toolIconCodepoint(const std::string& name) {
    for (const iconEntry& e : kIcons)
        if (name == e.name) return e.codepoint;
    return 0;
}

// Builds each shared group once, then arranges the groups by toolMode; regular adds the layout
// group in both arrangements.
std::vector<toolGroup> toolGroups(int32_t toolMode, bool regular) {
    std::vector<toolGroup> groups;
    const toolGroup measure{"measure",
                            tr("iv.gMeasure", "Measure"),
                            {spec("btnCmdLine", "straighten", tr("iv.line", "Line"), "M"),
                             spec("btnCmdPoint", "gps_fixed", tr("iv.point", "Point"), "O"),
                             spec("btnCmdAngle", "angle", tr("iv.angle", "Angle"), "A"),
                             spec("btnCmdCircle", "circle", tr("iv.circle", "Circle"), "C"),
                             spec("btnCmdPolygon", "polygon", tr("iv.polygon", "Polygon"), "G"),
                             spec("btnCmdRemoveROI", "delete", tr("iv.removeRoi", "Delete the selected measurement"),
                                  "Delete")}};
    const toolGroup window{"window",
                           tr("iv.gWindow", "Window"),
                           {spec("btnCmdWL", "tune", tr("iv.presets", "Window presets"), "1-9"),
                            spec("btnCmdClut", "palette", tr("iv.clut", "Colour table")),
                            spec("btnCmdWLOpaticy", "show_chart", tr("iv.opacity", "Opacity curve"))}};
    const toolGroup cine{"cine",
                         tr("iv.gCine", "Cine"),
                         {spec("btnCmdPrior", "skip_previous", tr("iv.prior", "Previous image / slower")),
                          spec("btnCmdPlay", "play_arrow", tr("iv.play", "Play the movie"), "Space"),
                          spec("btnCmdNext", "skip_next", tr("iv.next", "Next image / faster"))}};
    const toolGroup views{"view",
                          tr("iv.gView", "View"),
                          {spec("btnViewAxial", "Ax", tr("iv.axial", "Axial"), "F2"),
                           spec("btnViewSagittal", "Sag", tr("iv.sagittal", "Sagittal"), "F3"),
                           spec("btnViewCoronal", "Cor", tr("iv.coronal", "Coronal"), "F4"),
                           spec("btnViewVR", "3D", tr("iv.vr", "Volume rendering"))}};
    const toolGroup layouts{"layout",
                            tr("iv.gLayout", "Layout"),
                            {spec("btnLayoutCompare", "crop_square", tr("iv.compare2d", "One view")),
                             spec("btnLayoutBrowser", "grid_view", tr("iv.browser2d", "Four images")),
                             spec("btnLayoutMpr", "view_quilt", tr("iv.mpr", "MPR: axial, sagittal, coronal")),
                             spec("btnLayoutMpr3d", "dashboard", tr("iv.mpr3d", "MPR with volume rendering")),
                             spec("btnLayoutMpr2", "view_column", tr("iv.mpr2", "MPR in three columns"))}};
    const toolGroup tiles{"tiles",
                          tr("iv.gTiles", "Images"),
                          {spec("btnTile1x1", "1\u00d71", tr("iv.tile1x1", "One image")),
                           spec("btnTile1x2", "1\u00d72", tr("iv.tile1x2", "Two images side by side")),
                           spec("btnTile2x1", "2\u00d71", tr("iv.tile2x1", "Two images one above the other")),
                           spec("btnTile2x2", "2\u00d72", tr("iv.tile2x2", "Four images"))}};
    // Mode 2 has rotation, orientation and views but no tiles or measure group, its tools carry no
    // shortcut keys, and its image group has no favourite button.
    if (toolMode == 2) {
        groups.push_back({"tools",
                          tr("iv.gTools", "Tools"),
                          {spec("btnCmdRotate", "3d_rotation", tr("iv.rotate", "Rotate")),
                           spec("btnCmdZoom", "zoom_in", tr("iv.zoom", "Zoom")),
                           spec("btnCmdMove", "open_with", tr("iv.pan", "Pan")),
                           spec("btnCmdWindow", "contrast", tr("iv.wl", "Window / level"))}});
        groups.push_back({"orientation",
                          tr("iv.gOrientation", "Orientation"),
                          {spec("btnCmdOriS", "S", tr("iv.oriS", "From above")),
                           spec("btnCmdOriI", "I", tr("iv.oriI", "From below")),
                           spec("btnCmdOriA", "A", tr("iv.oriA", "From the front")),
                           spec("btnCmdOriP", "P", tr("iv.oriP", "From behind")),
                           spec("btnCmdOriR", "R", tr("iv.oriR", "From the right")),
                           spec("btnCmdOriL", "L", tr("iv.oriL", "From the left"))}});
        groups.push_back(views);
        if (regular) groups.push_back(layouts);
        groups.push_back(window);
        groups.push_back(cine);
        groups.push_back({"image",
                          tr("iv.gImage", "Image"),
                          {spec("btnCmdCapture", "photo_camera", tr("iv.capture", "Capture")),
                           spec("btnCmdInfo", "description", tr("iv.info", "DICOM information")),
                           spec("btnCmdExport", "save_alt", tr("iv.export", "Save as picture")),
                           spec("btnCmdFullView", "fullscreen", tr("iv.fullView", "Full screen, views only"), "F11")}});
        // Returns early, so the arrangement below applies to every other mode.
        return groups;
    }
    groups.push_back({"tools",
                      tr("iv.gTools", "Tools"),
                      {spec("btnCmdWindow", "contrast", tr("iv.wl", "Window / level"), "W"),
                       spec("btnCmdZoom", "zoom_in", tr("iv.zoom", "Zoom"), "Z"),
                       spec("btnCmdMove", "open_with", tr("iv.pan", "Pan"), "P"),
                       spec("btnCmdSelection", "near_me", tr("iv.probe", "Probe"), "X")}});
    groups.push_back(tiles);
    // Outside mode 2, the view group appears only in mode 1.
    if (toolMode == 1) groups.push_back(views);
    if (regular) groups.push_back(layouts);
    groups.push_back(window);
    groups.push_back(measure);
    groups.push_back(cine);
    groups.push_back({"image",
                      tr("iv.gImage", "Image"),
                      {spec("btnCmdCapture", "photo_camera", tr("iv.capture", "Capture")),
                       spec("btnAddFavorite", "star", tr("iv.addFavorite", "Keep as a favourite")),
                       spec("btnCmdInfo", "description", tr("iv.info", "DICOM information")),
                       spec("btnCmdExport", "save_alt", tr("iv.export", "Save as picture")),
                       spec("btnCmdFullView", "fullscreen", tr("iv.fullView", "Full screen, views only"), "F11")}});
    return groups;
}

// Starts with one gap and adds, for each group, its title, its rows of buttons with gaps between
// rows, and a group gap.
float toolLayoutHeight(const std::vector<toolGroup>& groups) {
    float h = kToolGap;
    for (const toolGroup& g : groups) {
        // Rows are rounded up: 6 buttons in rows of 4 give (6 + 3) / 4 = 2 rows.
        const size_t rows = (g.buttons.size() + kToolColumns - 1) / kToolColumns;
        // The rows guard keeps an empty group from subtracting from size_t 0, which would wrap to
        // a huge row-gap count.
        h += kGroupTitle + static_cast<float>(rows) * kToolButton + static_cast<float>(rows ? rows - 1 : 0) * kToolGap +
             kGroupGap;
    }
    return h;
}

// Returns a pointer into the static table, valid for the program's life, or null for an unlisted
// name.
const toolCommand* findToolCommand(const std::string& name) {
    for (const toolCommand& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// The numbers do not follow the group order: "btnLayoutMpr3d" is 3 and "btnLayoutMpr" is 4; any
// non-layout name gives 0.
int32_t layoutModeForButton(const std::string& name) {
    if (name == "btnLayoutCompare") return 1;
    if (name == "btnLayoutBrowser") return 2;
    if (name == "btnLayoutMpr3d") return 3;
    if (name == "btnLayoutMpr") return 4;
    if (name == "btnLayoutMpr2") return 5;
    return 0;
}

bool isToolModeButton(const std::string& name) {
    // These are the same nine buttons that toolButtonForMode returns, so a mode button's name and
    // its mode number map both ways.
    return name == "btnCmdSelection" || name == "btnCmdWindow" || name == "btnCmdMove" || name == "btnCmdZoom" ||
           name == "btnCmdLine" || name == "btnCmdPoint" || name == "btnCmdAngle" || name == "btnCmdCircle" ||
           name == "btnCmdPolygon";
}

std::string toolButtonForMode(int32_t mode) {
    // Modes not listed, including those of buttons outside the nine such as rotate, give an empty
    // name.
    switch (mode) {
        case 0: return "btnCmdSelection";
        case 4: return "btnCmdWindow";
        case 5: return "btnCmdMove";
        case 6: return "btnCmdZoom";
        case 9: return "btnCmdLine";
        case 10: return "btnCmdPoint";
        case 11: return "btnCmdAngle";
        case 12: return "btnCmdCircle";
        case 13: return "btnCmdPolygon";
        default: return "";
    }
}

void setToolButtonIcon(NSButton* b, const std::string& icon) {
    // Both possible children are removed first, so calling again replaces the icon rather than
    // stacking a second one.
    b->removeChildByName("toolIcon");
    const char32_t cp = toolIconCodepoint(icon);
    b->removeChildByName("toolText");
    if (!cp || NSUI::iconFontFile().empty()) {
        // A short text (or an icon the font lacks), a little smaller than a title so that
        // "2x2" or "Sag" keeps a margin in the square.
        engine::Label* text = engine::Label::create(cp ? std::string() : icon, "", NSUI::theme::kFontSmall);
        text->setName("toolText");
        text->setTextColor(NSUI::theme::rgba(NSUI::theme::kText));
        text->setAnchorPoint({0.5f, 0.5f});
        text->setPosition(b->getContentSize().width / 2, b->getContentSize().height / 2);
        b->addChild(text, 2);
        return;
    }
    engine::Label* glyph =
        engine::Label::create(engine::utf32ToUtf8(std::u32string(1, cp)), NSUI::iconFontFile(), 20);
    glyph->setName("toolIcon");
    glyph->setTextColor(NSUI::theme::rgba(NSUI::theme::kText));
    glyph->setAnchorPoint({0.5f, 0.5f});
    glyph->setPosition(b->getContentSize().width / 2, b->getContentSize().height / 2);
    b->addChild(glyph, 2);
}

NSButton* makeToolButton(const toolButtonSpec& s) {
    NSButton* b = NSButton::create("", "", kToolButton);
    // The size is set before the icon because setToolButtonIcon centres the icon on the button's
    // content size.
    b->setContentSize({kToolButton, kToolButton});
    b->setName(s.name);
    // A key is shown in parentheses after the tip, for example "Line (M)".
    b->setTooltip(s.key.empty() ? s.tip : s.tip + " (" + s.key + ")");
    setToolButtonIcon(b, s.icon);
    return b;
}

}  // namespace screens
