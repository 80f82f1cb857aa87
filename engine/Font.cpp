/*
 * Loads FreeType faces by file path or fontconfig family, shares one Font per file and
 * quarter-pixel size, and renders glyphs into cached 8-bit bitmaps. get resolves a name to a file
 * once, then finds or builds the Font for that file and size; the FreeType library starts with the
 * first face opened. glyph tries the main face, then for non-ASCII a fallback face opened once per
 * Font, then draws a hollow box. purgeAll tears everything down in the order faces, library,
 * fontconfig.
 */
#include "engine/Font.h"

#include "engine/FileUtils.h"
#include "engine/Log.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>

namespace engine {

namespace {
// Started by the first call to library(); it stays null after a failed start, so each later call
// tries again.
FT_Library gLibrary = nullptr;
// Fonts by (file, pixel size × 4 rounded); an entry can hold null when the face failed to open, so
// that failure is returned again without another attempt.
std::map<std::pair<std::string, int>, std::unique_ptr<Font>> gFonts;
// Maps the name as asked for to the file it resolved to; an empty result is stored too, so a name
// that found nothing is not searched again.
std::map<std::string, std::string> gResolved;

FT_Library library() {
    if (!gLibrary && FT_Init_FreeType(&gLibrary) != 0) {
        logError("cannot start FreeType");
        gLibrary = nullptr;
    }
    return gLibrary;
}

FT_Face openFace(const std::string& file, float px) {
    FT_Face face = nullptr;
    if (!library() || FT_New_Face(gLibrary, file.c_str(), 0, &face) != 0) return nullptr;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::lround(px))) != 0) {
        FT_Done_Face(face);
        return nullptr;
    }
    return face;
}
}  // namespace

std::string Font::findFontFile(const std::string& family) {
    if (!FcInit()) return "";
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    if (!pat) return "";
    // Fontconfig fills in the missing pattern fields and returns its closest font, so an unknown
    // family can still yield a file of another family.
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res;
    FcPattern* match = FcFontMatch(nullptr, pat, &res);
    std::string out;
    if (match) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) out = reinterpret_cast<char*>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return out;
}

void Font::purgeAll() {
    // Fonts go first: their destructors call FT_Done_Face, which needs the library still alive.
    gFonts.clear();
    gResolved.clear();
    if (gLibrary) FT_Done_FreeType(gLibrary);
    gLibrary = nullptr;
    FcFini();
}

Font* Font::get(const std::string& nameOrFile, float px) {
    if (px < 1) px = 1;
    if (px > 512) px = 512;
    std::string key = nameOrFile.empty() ? "DejaVu Sans" : nameOrFile;
    auto r = gResolved.find(key);
    std::string file;
    if (r != gResolved.end()) {
        file = r->second;
    } else {
        // A dot or slash marks a file: "fonts/Title.ttf" goes through the search paths, "DejaVu
        // Sans" straight to fontconfig.
        bool looksLikeFile = key.find('.') != std::string::npos || key.find('/') != std::string::npos;
        if (looksLikeFile) file = FileUtils::getInstance()->fullPathForFilename(key);
        if (file.empty()) {
            // A font file that is not there falls back to the default family, as the label
            // must still show its text.
            if (looksLikeFile) logError("font not found: %s; using DejaVu Sans", key.c_str());
            file = findFontFile(looksLikeFile ? "DejaVu Sans" : key);
        }
        gResolved[key] = file;
    }
    if (file.empty()) {
        logError("no font available for '%s'", key.c_str());
        return nullptr;
    }
    // Sizes share a Font when they round to the same quarter pixel: 12.0 and 12.1 both give 48 and
    // return whichever was built first, while 12.2 gives 49.
    auto id = std::make_pair(file, static_cast<int>(std::lround(px * 4)));
    auto it = gFonts.find(id);
    if (it != gFonts.end()) return it->second.get();
    std::unique_ptr<Font> f(new Font());
    if (!f->init(file, px)) {
        logError("cannot open font %s", file.c_str());
        gFonts[id] = nullptr;
        return nullptr;
    }
    Font* raw = f.get();
    gFonts[id] = std::move(f);
    return raw;
}

bool Font::init(const std::string& file, float px) {
    FT_Face face = openFace(file, px);
    if (!face) return false;
    face_ = face;
    file_ = file;
    pixelSize_ = px;
    // Metrics are 26.6 fixed point: an ascender of 1152 is 18 pixels.
    ascender_ = static_cast<float>(face->size->metrics.ascender) / 64.0f;
    descender_ = static_cast<float>(face->size->metrics.descender) / 64.0f;
    lineHeight_ = static_cast<float>(face->size->metrics.height) / 64.0f;
    return true;
}

Font::~Font() {
    if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
    if (fallback_) FT_Done_Face(static_cast<FT_Face>(fallback_));
}

bool Font::renderInto(void* facePtr, char32_t cp, Glyph& g) {
    auto face = static_cast<FT_Face>(facePtr);
    FT_UInt index = FT_Get_Char_Index(face, cp);
    if (index == 0) return false;
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0 || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return false;
    FT_GlyphSlot s = face->glyph;
    g.width = static_cast<int>(s->bitmap.width);
    g.height = static_cast<int>(s->bitmap.rows);
    g.left = s->bitmap_left;
    g.top = s->bitmap_top;
    g.advance = static_cast<float>(s->advance.x) / 64.0f;
    // Copied row by row because a FreeType row can be padded out to pitch bytes; the copy also
    // outlives the glyph slot, which the next load overwrites.
    g.bitmap.resize(static_cast<size_t>(g.width) * g.height);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) g.bitmap[y * g.width + x] = s->bitmap.buffer[y * s->bitmap.pitch + x];
    return true;
}

bool Font::hasGlyph(char32_t cp) const {
    return face_ && FT_Get_Char_Index(static_cast<FT_Face>(face_), cp) != 0;
}

const Font::Glyph& Font::glyph(char32_t cp) {
    // Glyphs stay cached for the Font's life; returned references stay valid because std::map
    // never moves its elements.
    auto it = glyphs_.find(cp);
    if (it != glyphs_.end()) return it->second;
    Glyph g;
    bool ok = renderInto(face_, cp, g);
    // ASCII never goes to the fallback, and the fallback file is looked up at most once per Font,
    // even when none is found.
    if (!ok && cp > 0x7f) {
        if (!fallbackTried_) {
            fallbackTried_ = true;
            std::string fb = findFontFile("Droid Sans Fallback");
            if (!fb.empty()) fallback_ = openFace(fb, pixelSize_);
        }
        if (fallback_) ok = renderInto(fallback_, cp, g);
    }
    if (!ok && cp != U' ' && cp != U'\t') {
        // A hollow box for characters no face has.
        int w = std::max(2, static_cast<int>(pixelSize_ * 0.5f)), h = std::max(2, static_cast<int>(ascender_ * 0.8f));
        // At 20 px with an 18 px ascender the box is 10 wide and 14 high, one pixel right of the
        // pen, its top 14 above the baseline, advancing 12.
        g = Glyph{w, h, 1, h, static_cast<float>(w + 2), std::vector<std::uint8_t>(static_cast<size_t>(w) * h, 0)};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (x == 0 || y == 0 || x == w - 1 || y == h - 1) g.bitmap[y * w + x] = 255;
    } else if (!ok) {
        // A missing space or tab gets no bitmap, only an advance: at 20 pixels per em a space
        // moves 6 and a tab 24.
        g.advance = static_cast<float>(static_cast<FT_Face>(face_)->size->metrics.x_ppem) * (cp == U'\t' ? 1.2f : 0.3f);
    }
    return glyphs_.emplace(cp, std::move(g)).first->second;
}

std::u32string utf8ToUtf32(const std::string& s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // n counts continuation bytes from the lead byte: 0xxxxxxx gives 0, 110xxxxx 1, 1110xxxx
        // 2, 11110xxx 3; anything else, such as a lone 10xxxxxx, is -1.
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // For n > 0 the sequence must end inside s: a three-byte lead at position 4 of a 6-byte
        // string fails, since 4 + 2 is not below 6.
        if (n < 0 || i + static_cast<size_t>(n) >= s.size() + (n == 0 ? 1 : 0)) {
            out.push_back(0xFFFD);  // stray continuation byte or a sequence cut short
            ++i;
            continue;
        }
        char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1f) : n == 2 ? (c & 0x0f) : (c & 0x07);
        bool bad = false;
        for (int k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            cp = (cp << 6) | (cc & 0x3f);
        }
        if (bad) {
            out.push_back(0xFFFD);
            // Only the lead byte is skipped, so the bytes after it are decoded again on their own.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<size_t>(n) + 1;
    }
    return out;
}

std::string utf32ToUtf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

size_t utf8Length(const std::string& s) { return utf8ToUtf32(s).size(); }

}  // namespace engine
