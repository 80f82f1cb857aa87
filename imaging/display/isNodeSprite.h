// A sprite placed in the 3D world (millimetres) by a model matrix.
//
// The node-to-parent transform is modelMatrix × diag(scaleX, scaleY, 1) × a half-pixel
// shift: texel (i, j) is centred on the plane point (i × scaleX, j × scaleY), which the
// model matrix carries into the world. With the slice matrix as model matrix and the pixel
// spacing as scale, one texel covers one pixel's physical size and the centre of pixel
// (0, 0) lands on the slice's position. The node's own position, rotation, scale and
// anchor are not used.
#pragma once

#include "engine/Math.h"
#include "engine/Sprite.h"

namespace isImageSDK {

class isNodeSprite : public engine::Sprite {
public:
    static isNodeSprite* create();

    void setModelMatrix(const engine::Mat4& m);
    const engine::Mat4& getModelMatrix() const { return modelMatrix; }
    // Size of one texel in the plane (the pixel spacing in mm).
    void setPlaneScale(float sx, float sy);
    float getPlaneScaleX() const { return planeScaleX; }
    float getPlaneScaleY() const { return planeScaleY; }

    engine::Mat4 getNodeToParentTransform() const override;

protected:
    engine::Mat4 modelMatrix;
    float planeScaleX = 1.0f;
    float planeScaleY = 1.0f;
};

}  // namespace isImageSDK
