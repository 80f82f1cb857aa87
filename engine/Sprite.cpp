/*
 * Draws a textured rectangle. The sprite holds a retained texture and an optional program, and a
 * texture rectangle in texture pixels. draw() cuts that rectangle into one quad, or into up to
 * nine nine-slice quads, and queues them as a render command. setTexture and setTextureRect keep
 * the content size equal to the rectangle unless nine-slice is on, and the setters mark the sprite
 * for redraw.
 */
#include "engine/Sprite.h"

#include "engine/GLProgram.h"
#include "engine/Renderer.h"
#include "engine/Texture2D.h"
#include "engine/TextureCache.h"

#include <algorithm>
#include <vector>

namespace engine {

// Has no texture, so draw() does nothing until one is set.
Sprite* Sprite::create() {
    auto* s = new Sprite();
    s->autorelease();
    return s;
}

Sprite* Sprite::create(const std::string& file) {
    auto* s = new Sprite();
    s->initWithFile(file);  // a missing picture still gives a sprite showing the placeholder
    s->autorelease();
    return s;
}

Sprite* Sprite::createWithTexture(Texture2D* t) {
    if (!t) return nullptr;
    return createWithTexture(t, Rect(0, 0, t->getContentSize().width, t->getContentSize().height));
}

// initWithTexture fails only for a null texture. The object is deleted directly because it was
// never autoreleased.
Sprite* Sprite::createWithTexture(Texture2D* t, const Rect& r) {
    auto* s = new Sprite();
    if (!s->initWithTexture(t, r)) {
        delete s;
        return nullptr;
    }
    s->autorelease();
    return s;
}

Sprite::~Sprite() {
    safeRelease(texture_);
    safeRelease(program_);
}

bool Sprite::initWithFile(const std::string& file) {
    anchor_ = {0.5f, 0.5f};
    return setTexture(file);
}

bool Sprite::initWithTexture(Texture2D* t, const Rect& r) {
    if (!t) return false;
    anchor_ = {0.5f, 0.5f};
    setTexture(t);
    setTextureRect(r);
    return true;
}

// The rectangle is reset to the whole picture, or to the placeholder, even when the texture is
// already the same one.
bool Sprite::setTexture(const std::string& file) {
    Texture2D* t = TextureCache::getInstance()->addImage(file);
    placeholder_ = t == nullptr;
    if (!t) t = TextureCache::getInstance()->getPlaceholderTexture();
    setTexture(t);
    setTextureRect(Rect(0, 0, t->getContentSize().width, t->getContentSize().height));
    return !placeholder_;
}

void Sprite::setTexture(Texture2D* t) {
    if (t == texture_) return;
    if (t) t->retain();
    safeRelease(texture_);
    texture_ = t;
    // Only an empty rectangle is filled in here. A non-empty one is kept across texture swaps.
    if (t && rect_.size.width == 0 && rect_.size.height == 0)
        setTextureRect(Rect(0, 0, t->getContentSize().width, t->getContentSize().height));
    setNeedsRedraw();
}

void Sprite::setTextureRect(const Rect& r) {
    rect_ = r;
    // With nine-slice on, the content size is the stretch target, so it is left alone.
    if (!scale9_) setContentSize(r.size);
    setNeedsRedraw();
}

void Sprite::setFlippedX(bool f) { flipX_ = f; setNeedsRedraw(); }
void Sprite::setFlippedY(bool f) { flipY_ = f; setNeedsRedraw(); }

void Sprite::setGLProgram(GLProgram* p) {
    // Retaining before releasing keeps the program alive when the same one is passed again.
    if (p) p->retain();
    safeRelease(program_);
    program_ = p;
    setNeedsRedraw();
}

void Sprite::setScale9Enabled(bool on) {
    scale9_ = on;
    if (on && capInsets_.size.width == 0 && capInsets_.size.height == 0)
        capInsets_ = Rect(rect_.size.width / 3, rect_.size.height / 3, rect_.size.width / 3, rect_.size.height / 3);
    setNeedsRedraw();
}

void Sprite::setCapInsets(const Rect& c) {
    capInsets_ = c;
    setNeedsRedraw();
}

void Sprite::draw(Renderer* renderer, const Mat4& transform) {
    if (!texture_ || size_.width <= 0 || size_.height <= 0) return;
    GLProgram* program = program_ ? program_ : GLProgramCache::getInstance()->getProgram(GLProgramCache::kPositionTextureColor);
    if (!program) return;
    Color3B c = getDisplayedColor();
    Color4B color(c, getDisplayedOpacity());
    float tw = texture_->getContentSize().width, th = texture_->getContentSize().height;

    // Cuts of the quad (local x / y) and of the texture (u / v), one to three pieces a side.
    std::vector<float> xs, ys, us, vs;
    auto tu = [&](float px) { return px / tw; };
    auto tv = [&](float py) { return py / th; };
    if (scale9_) {
        // l, r, t and b are the margins around the centre piece. Example: insets (30, 20, 30, 20)
        // in 90×60 give l 30, r 30, t 20, b 20.
        float l = capInsets_.origin.x, r = rect_.size.width - capInsets_.getMaxX();
        float t = capInsets_.origin.y, b = rect_.size.height - capInsets_.getMaxY();
        float w = size_.width, h = size_.height;
        // When the corners are wider than the sprite they shrink together. Example: width 40 with
        // l + r = 60 gives sx 2/3 and xs {0, 20, 20, 40}.
        float sx = (l + r) > w ? w / (l + r) : 1.0f, sy = (t + b) > h ? h / (t + b) : 1.0f;
        xs = {0, l * sx, w - r * sx, w};
        ys = {0, b * sy, h - t * sy, h};
        us = {tu(rect_.getMinX()), tu(rect_.getMinX() + l), tu(rect_.getMaxX() - r), tu(rect_.getMaxX())};
        // Texture rows grow downwards: the sprite's bottom edge is the rectangle's last row.
        vs = {tv(rect_.getMaxY()), tv(rect_.getMaxY() - b), tv(rect_.getMinY() + t), tv(rect_.getMinY())};
    } else {
        xs = {0, size_.width};
        ys = {0, size_.height};
        us = {tu(rect_.getMinX()), tu(rect_.getMaxX())};
        vs = {tv(rect_.getMaxY()), tv(rect_.getMinY())};
    }
    // Reversing the cuts mirrors the nine-slice corners as well as the plain quad.
    if (flipX_) std::reverse(us.begin(), us.end());
    if (flipY_) std::reverse(vs.begin(), vs.end());

    std::vector<V3F_C4B_T2F> quads;
    // Each piece has four vertices.
    quads.reserve((xs.size() - 1) * (ys.size() - 1) * 4);
    for (size_t j = 0; j + 1 < ys.size(); ++j)
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            // Skips pieces of zero width or height, such as the centre column in the example
            // above.
            if (xs[i + 1] <= xs[i] || ys[j + 1] <= ys[j]) continue;
            // Order: bottom-left, bottom-right, top-left, top-right.
            const float px[4] = {xs[i], xs[i + 1], xs[i], xs[i + 1]};
            const float py[4] = {ys[j], ys[j], ys[j + 1], ys[j + 1]};
            const float pu[4] = {us[i], us[i + 1], us[i], us[i + 1]};
            const float pv[4] = {vs[j], vs[j], vs[j + 1], vs[j + 1]};
            for (int k = 0; k < 4; ++k) {
                V3F_C4B_T2F v;
                // Vertices are put into world space here, before the command runs.
                v.pos = transform.transformPoint({px[k], py[k], 0});
                v.color = color;
                v.u = pu[k];
                v.v = pv[k];
                quads.push_back(v);
            }
        }
    Texture2D* tex = texture_;
    BlendFunc blend = blend_;
    // The command captures the texture pointer, the program and the blend as they were at draw
    // time, and takes the vertices by move. q.size() / 4 is the number of quads.
    renderer->addCommand(globalZOrder_, [renderer, tex, program, blend, q = std::move(quads)] {
        renderer->drawQuads(tex, program, blend, q.data(), q.size() / 4);
    });
}

}  // namespace engine
