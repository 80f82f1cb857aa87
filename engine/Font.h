// Font: a FreeType face at one pixel size, with its glyphs cached.
//
//   Font::get(nameOrFile, pixelSize)   a font file (through the search paths, or absolute) or a
//       family name looked up with fontconfig ("" = "DejaVu Sans"); null with a logged error
//       when nothing usable is found. Shared and kept for the whole run.
//   glyph(codepoint)   metrics and 8-bit coverage bitmap; characters the face lacks come from
//       the fallback face ("Droid Sans Fallback", for Chinese and Japanese), else a box.
//   getAscender(), getDescender() (negative), getLineHeight()   in pixels
//   findFontFile(family)   fontconfig's best file for a family ("" when none)
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Font {
public:
    struct Glyph {
        int width = 0, height = 0;  // bitmap size
        int left = 0, top = 0;      // bitmap offset from the pen (top: above the baseline)
        float advance = 0;
        std::vector<std::uint8_t> bitmap;  // rows top-down
    };

    static Font* get(const std::string& nameOrFile, float pixelSize);
    static std::string findFontFile(const std::string& family);
    // Closes every face and releases FreeType and fontconfig (at exit; fonts are reopened on
    // the next get()). Labels must not draw text in between.
    static void purgeAll();

    const Glyph& glyph(char32_t codepoint);
    // True when the face itself (not the fallback) has a glyph for the code point.
    bool hasGlyph(char32_t codepoint) const;
    float getAscender() const { return ascender_; }
    float getDescender() const { return descender_; }
    float getLineHeight() const { return lineHeight_; }
    float getPixelSize() const { return pixelSize_; }
    const std::string& getFile() const { return file_; }
    ~Font();

private:
    Font() = default;
    bool init(const std::string& file, float pixelSize);
    bool renderInto(void* face, char32_t cp, Glyph& g);
    void* face_ = nullptr;      // FT_Face
    void* fallback_ = nullptr;  // FT_Face (may stay null)
    bool fallbackTried_ = false;
    float pixelSize_ = 0, ascender_ = 0, descender_ = 0, lineHeight_ = 0;
    std::string file_;
    std::map<char32_t, Glyph> glyphs_;
};

// Decodes UTF-8 into code points; invalid bytes become U+FFFD.
std::u32string utf8ToUtf32(const std::string& s);
std::string utf32ToUtf8(const std::u32string& s);
// Number of code points in a UTF-8 text.
size_t utf8Length(const std::string& s);

}  // namespace engine
