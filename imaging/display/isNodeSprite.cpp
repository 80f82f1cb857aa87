/*
 * Stores the model matrix and texel scale, each setter asking for a redraw;
 * getNodeToParentTransform composes them in place of the node's own position and scale.
 */
#include "imaging/display/isNodeSprite.h"

namespace isImageSDK {

isNodeSprite* isNodeSprite::create() {
    auto* s = new isNodeSprite();
    s->autorelease();
    return s;
}

void isNodeSprite::setModelMatrix(const engine::Mat4& m) {
    modelMatrix = m;
    setNeedsRedraw();
}

void isNodeSprite::setPlaneScale(float sx, float sy) {
    planeScaleX = sx;
    planeScaleY = sy;
    setNeedsRedraw();
}

engine::Mat4 isNodeSprite::getNodeToParentTransform() const {
    return modelMatrix * engine::Mat4::scale(planeScaleX, planeScaleY, 1.0f) *
           engine::Mat4::translation(-0.5f, -0.5f, 0.0f);
}

}  // namespace isImageSDK
