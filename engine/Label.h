// Label: a line or block of text drawn with FreeType.
//
//   Label::create(text, font, size)   font: a font file (search paths) or a family name found
//       through fontconfig; "" is DejaVu Sans. Chinese and other characters DejaVu lacks come
//       from Droid Sans Fallback. A font that cannot be found logs an error and falls back to
//       DejaVu Sans; with no font at all the label shows an empty box of its size.
//   setString, setFontSize, setFontName, setTextColor (multiplies with the node colour)
//   enableShadow(colour, offset), disableShadow()
//   setHorizontalAlignment / setVerticalAlignment   inside the label's dimensions
//   setMaxLineWidth(w)   wraps at spaces (or anywhere in a word longer than w); 0 = no wrap
//   setDimensions(w, h)  fixed box (0 = follow the text in that direction)
//   setBackground(colour, padding)   an optional panel behind the text (alpha 0 = none)
// The content size is known right after every setter (the text is laid out at once); the
// picture is made at the next draw, at the screen's pixel density, so text stays crisp on
// high-density displays. Lines are '\n'-separated. Anchor defaults to the centre.
#pragma once

#include "engine/Node.h"

#include <string>
#include <vector>

namespace engine {

class Font;
class Texture2D;

enum class TextHAlignment { Left, Center, Right };
enum class TextVAlignment { Top, Center, Bottom };

class Label : public Node {
public:
    static Label* create(const std::string& text = "", const std::string& font = "", float size = 20);
    ~Label() override;

    void setString(const std::string& text);
    const std::string& getString() const { return text_; }
    void setFontSize(float size);
    float getFontSize() const { return fontSize_; }
    void setFontName(const std::string& font);
    const std::string& getFontName() const { return fontName_; }
    void setTextColor(const Color4B& c);
    const Color4B& getTextColor() const { return textColor_; }
    void enableShadow(const Color4B& color = Color4B(0, 0, 0, 255), Vec2 offset = {2, -2});
    void disableShadow();
    bool isShadowEnabled() const { return shadow_; }
    void setHorizontalAlignment(TextHAlignment a);
    void setVerticalAlignment(TextVAlignment a);
    TextHAlignment getHorizontalAlignment() const { return hAlign_; }
    void setMaxLineWidth(float width);
    float getMaxLineWidth() const { return maxLineWidth_; }
    void setDimensions(float width, float height);
    void setBackground(const Color4B& color, float padding = 0);

    int getStringNumLines() const { return static_cast<int>(lines_.size()); }
    float getLineHeight() const;
    // Width of the text's widest line, in design units.
    float getTextWidth() const { return textWidth_; }
    // Index of the character nearest to a point in the label's space (for cursors).
    size_t characterIndexAt(Vec2 local) const;
    // Where the cursor before character `index` sits, in the label's space (bottom of line).
    Vec2 cursorPositionFor(size_t index) const;

    void draw(Renderer* renderer, const Mat4& transform) override;
    // Rasterises now (done by draw; benchmarks and tests may call it).
    void updateTexture();
    Texture2D* getTexture() const { return texture_; }

private:
    struct Line {
        size_t begin = 0, end = 0;  // code point range
        float width = 0;            // pixels
    };
    void layout();
    float scale() const;  // pixels per design unit used for the raster

    std::string text_;
    std::u32string chars_;
    std::string fontName_;
    float fontSize_ = 20;
    Color4B textColor_{255, 255, 255, 255};
    bool shadow_ = false;
    Color4B shadowColor_{0, 0, 0, 255};
    Vec2 shadowOffset_{2, -2};
    TextHAlignment hAlign_ = TextHAlignment::Left;
    TextVAlignment vAlign_ = TextVAlignment::Top;
    float maxLineWidth_ = 0, dimWidth_ = 0, dimHeight_ = 0;
    Color4B background_{0, 0, 0, 0};
    float padding_ = 0;

    Font* font_ = nullptr;
    float layoutScale_ = 1;
    std::vector<Line> lines_;
    std::vector<float> penX_;  // pixel x of each character within its line
    float textWidth_ = 0;
    Texture2D* texture_ = nullptr;
    bool textureDirty_ = true;
};

}  // namespace engine
