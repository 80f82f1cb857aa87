// LayerColor: a rectangle of one colour (by default the size of the window).
//
//   LayerColor::create(colour)                    window-sized
//   LayerColor::create(colour, width, height)
// The anchor is the bottom-left corner and ignored for placement (position = corner).
// Opacity comes from the colour's alpha and multiplies with the parents' opacity.
#pragma once

#include "engine/Node.h"

namespace engine {

class LayerColor : public Node {
public:
    static LayerColor* create(const Color4B& color);
    static LayerColor* create(const Color4B& color, float width, float height);
    bool initWithColor(const Color4B& color, float width, float height);
    void draw(Renderer* renderer, const Mat4& transform) override;
    void setBlendFunc(BlendFunc b) { blend_ = b; }

private:
    BlendFunc blend_ = kAlphaNonPremultiplied;
};

}  // namespace engine
