/*
 * Draws one solid rectangle over the node's content size with its bottom-left corner at the
 * origin. The colour and alpha are stored as the node's colour and opacity, so drawing uses the
 * displayed, inherited values. Without a size, the window size is used.
 */
#include "engine/LayerColor.h"

#include "engine/Director.h"
#include "engine/GL.h"
#include "engine/GLProgram.h"
#include "engine/Renderer.h"

namespace engine {

LayerColor* LayerColor::create(const Color4B& c) {
    Size win = Director::getInstance()->getWinSize();
    return create(c, win.width, win.height);
}

LayerColor* LayerColor::create(const Color4B& c, float w, float h) {
    auto* l = new LayerColor();
    if (!l->initWithColor(c, w, h)) {
        delete l;
        return nullptr;
    }
    l->autorelease();
    return l;
}

bool LayerColor::initWithColor(const Color4B& c, float w, float h) {
    setColor({c.r, c.g, c.b});
    setOpacity(c.a);
    setContentSize({w, h});
    // The anchor point is ignored for placement, so the position is the bottom-left corner.
    setIgnoreAnchorPointForPosition(true);
    return true;
}

void LayerColor::draw(Renderer* renderer, const Mat4& transform) {
    // Nothing is queued for an empty size.
    if (size_.width <= 0 || size_.height <= 0) return;
    GLProgram* p = GLProgramCache::getInstance()->getProgram(GLProgramCache::kPositionColor);
    if (!p) return;
    Color4B col(getDisplayedColor(), getDisplayedOpacity());
    V3F_C4B_T2F v[6];
    const Vec2 corners[6] = {{0, 0}, {size_.width, 0}, {size_.width, size_.height},
                             {0, 0}, {size_.width, size_.height}, {0, size_.height}};
    for (int i = 0; i < 6; ++i) {
        v[i].pos = {corners[i].x, corners[i].y, 0};
        v[i].color = col;
    }
    Mat4 mvp = renderer->getViewProjection() * transform;
    BlendFunc blend = blend_;
    std::vector<V3F_C4B_T2F> verts(v, v + 6);
    // Flushing first keeps batched draws ahead of this rectangle before the blend changes. The
    // vertices are copied because the array lives on the stack.
    renderer->addCommand(globalZOrder_, [renderer, p, mvp, blend, verts] {
        renderer->flush();
        renderer->setBlend(blend);
        renderer->drawArrays(GL_TRIANGLES, p, verts.data(), verts.size(), mvp);
    });
}

}  // namespace engine
