// Small value types of the engine: sizes, rectangles, colours and blend functions.
//
//   Size {width, height}            Rect {origin, size} with containsPoint / intersects
//   Color3B, Color4B (bytes)        Color4F (floats 0..1), conversions between them
//   BlendFunc {src, dst}            GL blend factors; kAlphaPremultiplied, kAlphaNonPremultiplied
#pragma once

#include "engine/Math.h"

#include <algorithm>
#include <cstdint>

namespace engine {

// A width and height pair; operator* scales both, for example {10, 4} * 2 gives {20, 8}.
struct Size {
    float width = 0, height = 0;
    Size() = default;
    Size(float w, float h) : width(w), height(h) {}
    bool operator==(const Size&) const = default;
    Size operator*(float s) const { return {width * s, height * s}; }
};

// An axis-aligned rectangle given by its minimum corner and size; the max getters add the size to
// the origin.
struct Rect {
    Vec2 origin;
    Size size;
    Rect() = default;
    Rect(float x, float y, float w, float h) : origin(x, y), size(w, h) {}
    float getMinX() const { return origin.x; }
    float getMaxX() const { return origin.x + size.width; }
    float getMinY() const { return origin.y; }
    float getMaxY() const { return origin.y + size.height; }
    bool containsPoint(Vec2 p) const {
        // Points on the border count as inside: (10, 5) lies in Rect(0, 0, 10, 10).
        return p.x >= getMinX() && p.x <= getMaxX() && p.y >= getMinY() && p.y <= getMaxY();
    }
    bool intersects(const Rect& o) const {
        // Only strict gaps separate two rectangles, so Rect(0,0,10,10) and Rect(10,0,5,5), which
        // share only an edge, intersect.
        return !(getMaxX() < o.getMinX() || o.getMaxX() < getMinX() || getMaxY() < o.getMinY() ||
                 o.getMaxY() < getMinY());
    }
    // The overlap of two rectangles (zero size when they do not overlap).
    Rect intersection(const Rect& o) const {
        float x0 = std::max(getMinX(), o.getMinX()), y0 = std::max(getMinY(), o.getMinY());
        float x1 = std::min(getMaxX(), o.getMaxX()), y1 = std::min(getMaxY(), o.getMaxY());
        // Rect(0,0,10,10) and Rect(5,5,10,10) give (5,5,5,5); rectangles that do not overlap give
        // a width or height clamped to 0.
        return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
    }
    bool operator==(const Rect&) const = default;
};

struct Color3B {
    // Channels default to 255, so a default Color3B is white.
    std::uint8_t r = 255, g = 255, b = 255;
    constexpr Color3B() = default;
    constexpr Color3B(std::uint8_t r_, std::uint8_t g_, std::uint8_t b_) : r(r_), g(g_), b(b_) {}
    bool operator==(const Color3B&) const = default;
    static constexpr Color3B white() { return {255, 255, 255}; }
    static constexpr Color3B black() { return {0, 0, 0}; }
};

struct Color4B {
    std::uint8_t r = 255, g = 255, b = 255, a = 255;
    constexpr Color4B() = default;
    constexpr Color4B(std::uint8_t r_, std::uint8_t g_, std::uint8_t b_, std::uint8_t a_) : r(r_), g(g_), b(b_), a(a_) {}
    // Builds an opaque colour from an RGB colour unless an alpha is given.
    constexpr Color4B(Color3B c, std::uint8_t a_ = 255) : r(c.r), g(c.g), b(c.b), a(a_) {}
    bool operator==(const Color4B&) const = default;
};

struct Color4F {
    float r = 1, g = 1, b = 1, a = 1;
    constexpr Color4F() = default;
    constexpr Color4F(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}
    // Each byte is divided by 255, so 255 maps to 1.0 and 128 to about 0.502.
    Color4F(Color4B c) : r(c.r / 255.0f), g(c.g / 255.0f), b(c.b / 255.0f), a(c.a / 255.0f) {}
    Color4F(Color3B c, float a_ = 1) : r(c.r / 255.0f), g(c.g / 255.0f), b(c.b / 255.0f), a(a_) {}
    Color4B toBytes() const {
        // Each channel is clamped to 0..1, scaled and rounded by adding 0.5: 0.5 becomes 127.5 +
        // 0.5, which is 128.
        auto q = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
        return {q(r), q(g), q(b), q(a)};
    }
    bool operator==(const Color4F&) const = default;
};

// GL blend factors (GL_ONE = 1, GL_SRC_ALPHA = 0x0302, GL_ONE_MINUS_SRC_ALPHA = 0x0303).
struct BlendFunc {
    // The defaults blend colours that are not premultiplied, the same as kAlphaNonPremultiplied.
    unsigned src = 0x0302, dst = 0x0303;
    bool operator==(const BlendFunc&) const = default;
};
// Premultiplied colours already carry alpha, so the source factor is one.
inline constexpr BlendFunc kAlphaPremultiplied{1, 0x0303};
inline constexpr BlendFunc kAlphaNonPremultiplied{0x0302, 0x0303};
// One and zero write the source over the destination without blending.
inline constexpr BlendFunc kBlendDisable{1, 0};

}  // namespace engine
