#include "screens/panelIcons.h"

#include "engine/Font.h"
#include "engine/Label.h"
#include "framework/NSTheme.h"

namespace screens {

namespace {

std::string glyphText(char32_t code) {
    return NSUI::iconFontFile().empty() ? std::string() : engine::utf32ToUtf8(std::u32string(1, code));
}

}  // namespace

engine::Label* iconGlyph(char32_t code, float size, const engine::Color3B& colour) {
    engine::Label* l = engine::Label::create(glyphText(code), NSUI::iconFontFile(), size);
    l->setTextColor(NSUI::theme::rgba(colour));
    if (NSUI::iconFontFile().empty()) l->setDimensions(size, size);
    return l;
}

void setIconGlyph(engine::Label* label, char32_t code) {
    if (label && !NSUI::iconFontFile().empty()) label->setString(glyphText(code));
}

}  // namespace screens
