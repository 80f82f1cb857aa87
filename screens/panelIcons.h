// Icons of the Material icon font by code point, for the panels whose pictures the theme's
// icon table does not name (the font has them all).
#pragma once

#include "engine/Types.h"

namespace engine {
class Label;
}

namespace screens {

// A label drawing the icon; without the font an empty label of the icon's size.
engine::Label* iconGlyph(char32_t code, float size, const engine::Color3B& colour);
// Shows another icon in such a label.
void setIconGlyph(engine::Label* label, char32_t code);

}  // namespace screens
