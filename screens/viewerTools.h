// The tool panel of the image viewer screen: its groups of icon buttons for each tool mode
// (0 2D, 1 3D, 2 volume rendering), the commands the buttons send and the icons they show.
//
// A button is named as the screen's layouts name it ("btnCmdZoom", "btnTile2x2", ...); its
// icon is a Material icon-font name or, for the few choices a glyph says badly, a short
// text ("1x1", "Ax", "S"); its tooltip is its name with its key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace NSUI {
class NSButton;
}

namespace screens {

// Panel geometry (pixels): four columns of buttons, so that the tools of every mode fit a
// 640-pixel-high window without scrolling; the series strip beside them.
constexpr float kToolButton = 30;
constexpr float kToolGap = 4;
constexpr float kToolMargin = 6;
constexpr int kToolColumns = 4;
constexpr float kToolColumn = 2 * kToolMargin + kToolColumns * kToolButton + (kToolColumns - 1) * kToolGap;
constexpr float kStripColumn = 112;
constexpr float kGroupTitle = 18;
constexpr float kGroupGap = 8;

struct toolButtonSpec {
    std::string name;
    std::string icon;  // icon-font name, or a short text when it is not one
    std::string tip;
    std::string key;  // shown in the tooltip ("" for none)
};

struct toolGroup {
    std::string name, title;
    std::vector<toolButtonSpec> buttons;
};

// The groups of a tool mode; `regular`: the series is a regular volume (layouts and view
// kinds apply).
std::vector<toolGroup> toolGroups(int32_t toolMode, bool regular);
// Height of the groups laid out in the panel.
float toolLayoutHeight(const std::vector<toolGroup>& groups);

// What a button sends: a viewer command (0: the screen handles it itself), and whether it
// is ignored while the movie plays.
struct toolCommand {
    const char* name;
    int32_t command;
    bool blockedWhilePlaying;
};
const toolCommand* findToolCommand(const std::string& name);

// Layout buttons ("btnLayoutCompare" ...): the layout mode, 0 for other names.
int32_t layoutModeForButton(const std::string& name);

// The tool buttons that show the mouse tool in use, and the one for an interactor mode.
bool isToolModeButton(const std::string& name);
std::string toolButtonForMode(int32_t interactorMode);

// The Material code point of an icon name this panel uses (0 when unknown).
char32_t toolIconCodepoint(const std::string& name);

// A square tool button with its icon (or text) and tooltip.
NSUI::NSButton* makeToolButton(const toolButtonSpec& spec);
void setToolButtonIcon(NSUI::NSButton* button, const std::string& icon);

}  // namespace screens
