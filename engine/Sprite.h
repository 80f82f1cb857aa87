// Sprite: a textured rectangle.
//
//   Sprite::create(file)                 picture through the search paths; a missing or
//                                        broken picture logs an error and shows the
//                                        placeholder checker instead (never null for that)
//   Sprite::createWithTexture(texture)   or with a sub-rectangle in texture pixels (origin
//                                        top left)
//   setTexture(file or texture), setTextureRect(rect)   texture swap; the content size follows
//                                        the rectangle unless nine-slice is on
//   setFlippedX / setFlippedY            mirror the picture
//   setBlendFunc                         default: source alpha, one minus source alpha
//   setCapInsets(rect) / setScale9Enabled(true)   nine-slice: the corners keep their size,
//                                        the edges and centre stretch to the content size
// Colour and opacity tint the texture (displayed colour × texel).
#pragma once

#include "engine/Node.h"

#include <string>

namespace engine {

class GLProgram;
class Texture2D;

class Sprite : public Node {
public:
    static Sprite* create();
    static Sprite* create(const std::string& file);
    static Sprite* createWithTexture(Texture2D* texture);
    static Sprite* createWithTexture(Texture2D* texture, const Rect& rect);
    ~Sprite() override;

    bool initWithFile(const std::string& file);
    bool initWithTexture(Texture2D* texture, const Rect& rect);

    // Loads a picture; false (and the placeholder shown) when it cannot be loaded.
    bool setTexture(const std::string& file);
    void setTexture(Texture2D* texture);
    Texture2D* getTexture() const { return texture_; }
    void setTextureRect(const Rect& rect);
    const Rect& getTextureRect() const { return rect_; }
    bool isPlaceholder() const { return placeholder_; }

    void setFlippedX(bool f);
    void setFlippedY(bool f);
    bool isFlippedX() const { return flipX_; }
    bool isFlippedY() const { return flipY_; }
    void setBlendFunc(BlendFunc b) { blend_ = b; setNeedsRedraw(); }
    BlendFunc getBlendFunc() const { return blend_; }
    // A program other than the built-in textured one (it must take the same attributes).
    void setGLProgram(GLProgram* program);

    void setScale9Enabled(bool on);
    bool isScale9Enabled() const { return scale9_; }
    // Insets in texture pixels from the rectangle's left, top, right... as (x, y, width, height)
    // of the centre piece inside the texture rectangle.
    void setCapInsets(const Rect& centre);
    const Rect& getCapInsets() const { return capInsets_; }

    void draw(Renderer* renderer, const Mat4& transform) override;

protected:
    Texture2D* texture_ = nullptr;
    GLProgram* program_ = nullptr;
    Rect rect_;
    bool flipX_ = false, flipY_ = false;
    bool scale9_ = false;
    Rect capInsets_;
    BlendFunc blend_ = kAlphaNonPremultiplied;
    bool placeholder_ = false;
};

}  // namespace engine
