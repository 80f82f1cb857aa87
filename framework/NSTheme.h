// NSTheme: the house look shared by every control and screen.
//
// Colours (dark, for dim reading rooms):
//   kWindow #1b1d21  kPanel #25282d  kRaised #30343a  kSeparator #3a3f46
//   kText #e6e6e6    kTextSecondary #9aa0a6  kAccent #3d8bfd (selection, focus, active view)
//   kWarning amber   kError red      kHover / kPressed: raised controls under the mouse / pressed
// Type sizes (pixels): kFontSmall 12 (corner annotations), kFontList 14 (lists and panels),
//   kFontTitle 17 (titles). Fonts: "" (DejaVu Sans; CJK from Droid Sans Fallback).
// Spacing on a 4-pixel grid (kGrid); controls at least kControlHeight (28) high; a tooltip
//   shows after kTooltipDelay (0.5 s) of hover.
//
// Icons come from the Material Design icon font (Debian fonts-material-design-icons-iconfont)
// drawn by the engine's FreeType text renderer, looked up by code point:
//   iconCodepoint("zoom_in") -> U+E8FF (0 for a name the table does not hold)
//   iconText("zoom_in")      -> the UTF-8 text of that code point ("" when unknown)
//   iconFontFile()           -> the font file ("" when the package is missing)
//   createIcon(name, size, colour)  a Label drawing the icon; an unknown name or a missing
//       font gives an empty label of the icon's size, so layouts keep their shape
//   iconNames()              the names of the table, in order
#pragma once

#include "engine/Types.h"

#include <string>
#include <vector>

namespace engine {
class Label;
}

namespace NSUI {

namespace theme {

inline const engine::Color3B kWindow{0x1b, 0x1d, 0x21};
inline const engine::Color3B kPanel{0x25, 0x28, 0x2d};
inline const engine::Color3B kRaised{0x30, 0x34, 0x3a};
inline const engine::Color3B kHover{0x3a, 0x3f, 0x46};
inline const engine::Color3B kPressed{0x24, 0x4f, 0x8f};
inline const engine::Color3B kSeparator{0x3a, 0x3f, 0x46};
inline const engine::Color3B kText{0xe6, 0xe6, 0xe6};
inline const engine::Color3B kTextSecondary{0x9a, 0xa0, 0xa6};
inline const engine::Color3B kTextDisabled{0x5f, 0x64, 0x6b};
inline const engine::Color3B kAccent{0x3d, 0x8b, 0xfd};
inline const engine::Color3B kAccentHover{0x5a, 0x9d, 0xfd};
inline const engine::Color3B kWarning{0xf0, 0xa0, 0x20};
inline const engine::Color3B kError{0xe5, 0x48, 0x4d};

constexpr float kFontSmall = 12;
constexpr float kFontList = 14;
constexpr float kFontTitle = 17;
constexpr float kGrid = 4;
constexpr float kControlHeight = 28;
constexpr float kRowHeight = 32;
constexpr float kTooltipDelay = 0.5f;

inline engine::Color4B rgba(const engine::Color3B& c, std::uint8_t a = 255) { return {c.r, c.g, c.b, a}; }

}  // namespace theme

char32_t iconCodepoint(const std::string& name);
std::string iconText(const std::string& name);
const std::string& iconFontFile();
std::vector<std::string> iconNames();
engine::Label* createIcon(const std::string& name, float size, const engine::Color3B& colour = theme::kText);

}  // namespace NSUI
