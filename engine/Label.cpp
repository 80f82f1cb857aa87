/*
 * Lays out and rasterises text for a Node. Each text, font or width setter calls layout(), which
 * splits the UTF-32 code points into lines, records each character's pen position in raster
 * pixels, and sets the content size in design units. Style setters only request a redraw. draw()
 * calls updateTexture(), which renders glyph coverage into a two-channel texture once per change,
 * then queues an optional background rectangle and the shadow and text quads. characterIndexAt and
 * cursorPositionFor map between points and indices through the same lines_ and penX_ data.
 */
#include "engine/Label.h"

#include "engine/Director.h"
#include "engine/Font.h"
#include "engine/GL.h"
#include "engine/GLProgram.h"
#include "engine/Renderer.h"
#include "engine/Texture2D.h"

#include <algorithm>
#include <cmath>

namespace engine {

Label* Label::create(const std::string& text, const std::string& font, float size) {
    auto* l = new Label();
    l->anchor_ = {0.5f, 0.5f};
    l->fontName_ = font;
    // A non-positive size falls back to 20.
    l->fontSize_ = size > 0 ? size : 20;
    l->text_ = text;
    l->chars_ = utf8ToUtf32(text);
    l->layout();
    l->autorelease();
    return l;
}

Label::~Label() { safeRelease(texture_); }

// Raster pixels per design unit, never below 1. A pixel scale of 2 lays the font out at twice its
// size, while a scale under 1 still rasters at design size.
float Label::scale() const { return std::max(1.0f, Director::getInstance()->getPixelScale()); }

void Label::setString(const std::string& t) {
    if (t == text_) return;
    text_ = t;
    chars_ = utf8ToUtf32(t);
    layout();
}
void Label::setFontSize(float s) {
    // Non-positive sizes are ignored and the previous size is kept.
    if (s <= 0 || s == fontSize_) return;
    fontSize_ = s;
    layout();
}
void Label::setFontName(const std::string& f) {
    if (f == fontName_) return;
    fontName_ = f;
    layout();
}
void Label::setTextColor(const Color4B& c) {
    textColor_ = c;
    setNeedsRedraw();
}
void Label::enableShadow(const Color4B& c, Vec2 o) {
    shadow_ = true;
    shadowColor_ = c;
    shadowOffset_ = o;
    setNeedsRedraw();
}
void Label::disableShadow() {
    shadow_ = false;
    setNeedsRedraw();
}
void Label::setHorizontalAlignment(TextHAlignment a) {
    hAlign_ = a;
    // Alignment changes neither the lines nor the content size, only where lines land in the
    // raster, so the texture is marked dirty without a new layout.
    textureDirty_ = true;
    setNeedsRedraw();
}
void Label::setVerticalAlignment(TextVAlignment a) {
    vAlign_ = a;
    textureDirty_ = true;
    setNeedsRedraw();
}
void Label::setMaxLineWidth(float w) {
    maxLineWidth_ = std::max(0.0f, w);
    layout();
}
void Label::setDimensions(float w, float h) {
    dimWidth_ = std::max(0.0f, w);
    dimHeight_ = std::max(0.0f, h);
    layout();
}
void Label::setBackground(const Color4B& c, float padding) {
    background_ = c;
    padding_ = padding;
    setNeedsRedraw();
}

// With a font, the pixel line height is divided back to design units (48 px at scale 2 gives 24).
// Without a font, the height is estimated as 1.2 times the font size.
float Label::getLineHeight() const { return font_ ? font_->getLineHeight() / layoutScale_ : fontSize_ * 1.2f; }

void Label::layout() {
    layoutScale_ = scale();
    font_ = Font::get(fontName_, fontSize_ * layoutScale_);
    lines_.clear();
    // One extra slot gives the end of the text a pen position, which the last line's width and the
    // cursor code read.
    penX_.assign(chars_.size() + 1, 0);
    textWidth_ = 0;
    // maxLineWidth_ takes priority over the dimension width as the wrap limit and is converted to
    // pixels; 0 means no wrapping.
    float wrap = (maxLineWidth_ > 0 ? maxLineWidth_ : dimWidth_) * layoutScale_;
    if (font_) {
        Line line;
        float x = 0;
        size_t lastSpace = std::string::npos;
        for (size_t i = 0; i < chars_.size(); ++i) {
            char32_t c = chars_[i];
            // A newline closes the current line without belonging to either line; its penX_ slot
            // stays 0.
            if (c == U'\n') {
                line.end = i;
                line.width = x;
                lines_.push_back(line);
                line = Line{i + 1, i + 1, 0};
                x = 0;
                lastSpace = std::string::npos;
                continue;
            }
            const Font::Glyph& g = font_->glyph(c);
            // A break happens only when the glyph would overflow, the line already holds a
            // character (so one wide glyph still fits alone) and the glyph is not a space (spaces
            // may hang past the limit and are trimmed below).
            if (wrap > 0 && x + g.advance > wrap && i > line.begin && c != U' ') {
                // The line breaks after the last space past the line's start, or else right before
                // this glyph. With "aaa bbb" overflowing at the second b, lastSpace is 3 and
                // breakAt is 4; the line "aaa " gets width penX_[3], which excludes the space, and
                // "b" moves down.
                size_t breakAt = lastSpace != std::string::npos && lastSpace > line.begin ? lastSpace + 1 : i;
                line.end = breakAt;
                line.width = breakAt == i ? x : penX_[lastSpace];
                lines_.push_back(line);
                line = Line{breakAt, breakAt, 0};
                x = 0;
                // The carried characters get new pen positions from 0, and x ends at their total
                // width, so the current glyph follows them.
                for (size_t k = breakAt; k < i; ++k) {  // re-place the carried-over word
                    penX_[k] = x;
                    x += font_->glyph(chars_[k]).advance;
                }
                lastSpace = std::string::npos;
            }
            penX_[i] = x;
            if (c == U' ') lastSpace = i;
            x += g.advance;
        }
        // The final line is pushed even for empty text, so lines_ has at least one entry whenever
        // a font exists.
        line.end = chars_.size();
        line.width = x;
        penX_[chars_.size()] = x;
        lines_.push_back(line);
        for (auto& l : lines_) {
            // Trailing spaces of a wrapped line do not count towards its width.
            while (l.end > l.begin && chars_[l.end - 1] == U' ' && l.end < chars_.size()) {
                --l.end;
                l.width = penX_[l.end];
            }
            textWidth_ = std::max(textWidth_, l.width);
        }
    } else {
        // Without a font, the text is one zero-width line whose height comes from the 1.2
        // estimate.
        lines_.push_back(Line{0, chars_.size(), 0});
    }
    textWidth_ /= layoutScale_;
    float lineH = getLineHeight();
    float w = dimWidth_ > 0 ? dimWidth_ : std::ceil(textWidth_);
    float h = dimHeight_ > 0 ? dimHeight_ : std::ceil(lineH * static_cast<float>(lines_.size()));
    // Empty text gets width 0 unless a dimension width is set, but it keeps one line of height.
    if (chars_.empty() && dimWidth_ <= 0) w = 0;
    textureDirty_ = true;
    setContentSize({w, h});
    setNeedsRedraw();
}

size_t Label::characterIndexAt(Vec2 p) const {
    if (lines_.empty()) return 0;
    float lineH = getLineHeight();
    float fromTop = size_.height - p.y;
    size_t li = static_cast<size_t>(std::clamp(fromTop / std::max(lineH, 1.0f), 0.0f,
                                                static_cast<float>(lines_.size() - 1)));
    const Line& l = lines_[li];
    // This applies the same alignment offset that drawing uses, so the point is compared in the
    // line's own pixel space.
    float offset = hAlign_ == TextHAlignment::Left     ? 0
                   : hAlign_ == TextHAlignment::Center ? (size_.width - l.width / layoutScale_) / 2
                                                       : size_.width - l.width / layoutScale_;
    float px = (p.x - offset) * layoutScale_;
    for (size_t i = l.begin; i < l.end; ++i) {
        float mid = (penX_[i] + penX_[i + 1 <= l.end ? i + 1 : i]) / 2;
        // Returns the first character whose midpoint lies right of the point, or the line end if
        // none does.
        if (px < mid) return i;
    }
    return l.end;
}

Vec2 Label::cursorPositionFor(size_t index) const {
    index = std::min(index, chars_.size());
    float lineH = getLineHeight();
    for (size_t li = 0; li < lines_.size(); ++li) {
        const Line& l = lines_[li];
        // An index on a line boundary belongs to the earlier line, and the last line takes
        // everything beyond it.
        if (index <= l.end || li + 1 == lines_.size()) {
            float offset = hAlign_ == TextHAlignment::Left     ? 0
                           : hAlign_ == TextHAlignment::Center ? (size_.width - l.width / layoutScale_) / 2
                                                               : size_.width - l.width / layoutScale_;
            // Indices inside trimmed trailing spaces fall to the next line and are clamped to its
            // start. The y value is the bottom of the line.
            return {offset + penX_[std::max(index, l.begin)] / layoutScale_,
                    size_.height - lineH * static_cast<float>(li + 1)};
        }
    }
    return {0, 0};
}

void Label::updateTexture() {
    if (!textureDirty_) return;
    textureDirty_ = false;
    // Lays the text out again when the pixel density changed since the last layout, so the raster
    // matches the screen.
    if (scale() != layoutScale_) layout();
    safeRelease(texture_);
    // Empty text or a zero-size label leaves no texture, and draw then queues at most the
    // background.
    if (!font_ || chars_.empty() || size_.width <= 0 || size_.height <= 0) return;
    // The texture size is the content size times the layout scale, rounded up: 100.3x24 at scale 2
    // gives 201x48.
    int W = static_cast<int>(std::ceil(size_.width * layoutScale_));
    int H = static_cast<int>(std::ceil(size_.height * layoutScale_));
    if (W <= 0 || H <= 0 || W > 16384 || H > 16384) return;
    // Two channels: white luminance and the glyph coverage as alpha, so colour tints it.
    std::vector<std::uint8_t> px(static_cast<size_t>(W) * H * 2, 0);
    // Every luminance byte is white and every alpha starts at 0.
    for (size_t i = 0; i < px.size(); i += 2) px[i] = 255;
    float lineH = font_->getLineHeight();
    float blockH = lineH * static_cast<float>(lines_.size());
    // Vertical alignment places the block of lines inside the raster, which is taller than the
    // block when a dimension height is set. Rows count downward from the top.
    float top = vAlign_ == TextVAlignment::Top      ? 0
                : vAlign_ == TextVAlignment::Center ? (static_cast<float>(H) - blockH) / 2
                                                    : static_cast<float>(H) - blockH;
    for (size_t li = 0; li < lines_.size(); ++li) {
        const Line& l = lines_[li];
        float offset = hAlign_ == TextHAlignment::Left     ? 0
                       : hAlign_ == TextHAlignment::Center ? (static_cast<float>(W) - l.width) / 2
                                                           : static_cast<float>(W) - l.width;
        int baseline = static_cast<int>(std::lround(top + lineH * static_cast<float>(li) + font_->getAscender()));
        for (size_t i = l.begin; i < l.end; ++i) {
            const Font::Glyph& g = font_->glyph(chars_[i]);
            // Each glyph bitmap is placed at its pen position plus the glyph's bearing; pixels
            // outside the raster are skipped.
            int gx = static_cast<int>(std::lround(offset + penX_[i])) + g.left;
            int gy = baseline - g.top;
            for (int y = 0; y < g.height; ++y) {
                int ty = gy + y;
                if (ty < 0 || ty >= H) continue;
                for (int x = 0; x < g.width; ++x) {
                    int tx = gx + x;
                    if (tx < 0 || tx >= W) continue;
                    std::uint8_t& a = px[(static_cast<size_t>(ty) * W + tx) * 2 + 1];
                    // Overlapping glyph pixels keep the larger coverage instead of summing.
                    a = std::max(a, g.bitmap[y * g.width + x]);
                }
            }
        }
    }
    texture_ = new Texture2D();
    // If the upload fails, texture_ is released so draw skips the text.
    if (!texture_->initWithData(Texture2D::PixelFormat::LuminanceAlpha88, W, H, px.data())) safeRelease(texture_);
}

void Label::draw(Renderer* renderer, const Mat4& transform) {
    updateTexture();
    GLProgramCache* cache = GLProgramCache::getInstance();
    std::uint8_t opacity = getDisplayedOpacity();
    if (background_.a > 0) {
        GLProgram* p = cache->getProgram(GLProgramCache::kPositionColor);
        if (p) {
            Color4B bg = background_;
            // The alpha is scaled by the displayed opacity: alpha 200 at opacity 128 gives 100.
            bg.a = static_cast<std::uint8_t>(bg.a * opacity / 255);
            float x0 = -padding_, y0 = -padding_, x1 = size_.width + padding_, y1 = size_.height + padding_;
            std::vector<V3F_C4B_T2F> v(6);
            const Vec2 c[6] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
            for (int i = 0; i < 6; ++i) {
                v[i].pos = {c[i].x, c[i].y, 0};
                v[i].color = bg;
            }
            Mat4 mvp = renderer->getViewProjection() * transform;
            // The vertices and matrix are copied into the command so it stays valid after draw
            // returns. It flushes batched work before changing the blend, which keeps draw order.
            renderer->addCommand(globalZOrder_, [renderer, p, v, mvp] {
                renderer->flush();
                renderer->setBlend(kAlphaNonPremultiplied);
                renderer->drawArrays(GL_TRIANGLES, p, v.data(), v.size(), mvp);
            });
        }
    }
    if (!texture_) return;
    GLProgram* p = cache->getProgram(GLProgramCache::kPositionTextureColor);
    if (!p) return;
    Color3B nc = getDisplayedColor();
    // The quad corners are transformed to world space on the CPU. v runs 1 at the bottom because
    // raster row 0 is the top of the text.
    auto quad = [&](Vec2 off, Color4B col) {
        std::vector<V3F_C4B_T2F> q(4);
        const float xs[4] = {0, size_.width, 0, size_.width}, ys[4] = {0, 0, size_.height, size_.height};
        const float us[4] = {0, 1, 0, 1}, vs[4] = {1, 1, 0, 0};
        for (int k = 0; k < 4; ++k) {
            q[k].pos = transform.transformPoint({xs[k] + off.x, ys[k] + off.y, 0});
            q[k].color = col;
            q[k].u = us[k];
            q[k].v = vs[k];
        }
        return q;
    };
    std::vector<V3F_C4B_T2F> quads;
    // The shadow quad is added first, so it lies under the text in the same drawQuads call.
    if (shadow_) {
        auto s = quad(shadowOffset_, Color4B(shadowColor_.r, shadowColor_.g, shadowColor_.b,
                                             static_cast<std::uint8_t>(shadowColor_.a * opacity / 255)));
        quads.insert(quads.end(), s.begin(), s.end());
    }
    // The text colour is multiplied by the node's displayed colour: red 255 with a node red of 128
    // gives 128.
    auto t = quad({0, 0}, Color4B(static_cast<std::uint8_t>(textColor_.r * nc.r / 255),
                                  static_cast<std::uint8_t>(textColor_.g * nc.g / 255),
                                  static_cast<std::uint8_t>(textColor_.b * nc.b / 255),
                                  static_cast<std::uint8_t>(textColor_.a * opacity / 255)));
    quads.insert(quads.end(), t.begin(), t.end());
    Texture2D* tex = texture_;
    renderer->addCommand(globalZOrder_, [renderer, tex, p, q = std::move(quads)] {
        renderer->drawQuads(tex, p, kAlphaNonPremultiplied, q.data(), q.size() / 4);
    });
}

}  // namespace engine
