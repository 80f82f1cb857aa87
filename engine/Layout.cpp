/*
 * Panel widget whose background and child arrangement follow its size and children. Changes to
 * children, size or layout type mark the layout dirty, and onBeforeVisit arranges the children
 * once before the next visit. When clipping is on, onBeforeVisit also queues a scissor push, and
 * onAfterVisit queues the matching pop. draw queues a solid colour rectangle and then draws the
 * retained background sprite with the panel's transform.
 */
#include "engine/Layout.h"

#include "engine/GL.h"
#include "engine/GLProgram.h"
#include "engine/Renderer.h"
#include "engine/Sprite.h"

namespace engine {

Layout* Layout::create() {
    auto* l = new Layout();
    l->autorelease();
    return l;
}

Layout::~Layout() { safeRelease(bgImage_); }

void Layout::setBackGroundImage(const std::string& file, bool scale9) {
    safeRelease(bgImage_);
    bgImage_ = Sprite::create(file);
    // The image is retained rather than added as a child, so doLayout never arranges it; removal
    // and the destructor release it.
    bgImage_->retain();
    bgImage_->setAnchorPoint({0, 0});
    bgImage_->setScale9Enabled(scale9);
    // Sizes the new image to the panel at once.
    onContentSizeChanged();
    setNeedsRedraw();
}

void Layout::removeBackGroundImage() {
    safeRelease(bgImage_);
    setNeedsRedraw();
}

void Layout::onContentSizeChanged() {
    if (bgImage_) {
        // Nine-slice images are resized at scale 1, while others are scaled to fill the panel.
        if (bgImage_->isScale9Enabled()) {
            bgImage_->setScale(1);
            bgImage_->setContentSize(size_);
        } else {
            Size t = bgImage_->getTextureRect().size;
            if (t.width > 0 && t.height > 0) bgImage_->setScale(size_.width / t.width, size_.height / t.height);
        }
    }
    requestDoLayout();
}

void Layout::addChild(Node* child, int z) {
    Widget::addChild(child, z);
    requestDoLayout();
}

void Layout::removeChild(Node* child, bool cleanup) {
    Widget::removeChild(child, cleanup);
    requestDoLayout();
}

void Layout::forceDoLayout() {
    // The flag is cleared before arranging, so a request made while arranging keeps the layout
    // dirty.
    layoutDirty_ = false;
    doLayout();
}

void Layout::doLayout() {
    if (type_ == Type::Absolute) return;
    // Children are sorted by z order first, so stacking follows that order.
    sortAllChildren();
    float W = size_.width, H = size_.height;
    // The vertical cursor starts at the top edge and moves down; the horizontal cursor starts at
    // the left and moves right.
    float cursor = type_ == Type::Vertical ? H : 0;
    for (Node* c : children_) {
        auto* w = dynamic_cast<Widget*>(c);
        LayoutParameter p = w ? w->getLayoutParameter() : LayoutParameter();
        const Margin& m = p.margin;
        Size s = c->getContentSize();
        float cw = s.width * c->getScaleX(), ch = s.height * c->getScaleY();
        Vec2 a = c->getAnchorPoint();
        float left = 0, bottom = 0;  // desired bottom-left corner
        if (type_ == Type::Vertical) {
            // With H 300, a child 50 high, top margin 10 and bottom margin 5, the bottom is 240
            // and the cursor moves to 235.
            cursor -= m.top;
            bottom = cursor - ch;
            cursor = bottom - m.bottom;
            switch (p.gravity) {
                case LayoutParameter::Gravity::Right: left = W - m.right - cw; break;
                case LayoutParameter::Gravity::CenterHorizontal: left = (W - cw) / 2 + m.left - m.right; break;
                default: left = m.left;
            }
        } else if (type_ == Type::Horizontal) {
            cursor += m.left;
            left = cursor;
            cursor = left + cw + m.right;
            switch (p.gravity) {
                case LayoutParameter::Gravity::Bottom: bottom = m.bottom; break;
                case LayoutParameter::Gravity::CenterVertical: bottom = (H - ch) / 2 + m.bottom - m.top; break;
                default: bottom = H - m.top - ch;
            }
        } else {  // Relative
            using A = LayoutParameter::Align;
            // Relative children with no alignment keep their position.
            if (p.align == A::None) continue;
            // Align values 1 to 9 form a 3x3 grid read row by row from the top. Value 5 gives
            // column 1, row 1 (the centre), and value 9 gives the bottom-right corner.
            int col = (static_cast<int>(p.align) - 1) % 3, row = (static_cast<int>(p.align) - 1) / 3;
            left = col == 0 ? m.left : col == 1 ? (W - cw) / 2 + m.left - m.right : W - m.right - cw;
            bottom = row == 0 ? H - m.top - ch : row == 1 ? (H - ch) / 2 + m.bottom - m.top : m.bottom;
        }
        // Converts the corner to a position through the anchor: anchor 0.5, width 40 and left 10
        // give x 30.
        c->setPosition(left + a.x * cw, bottom + a.y * ch);
    }
}

void Layout::onBeforeVisit(Renderer* renderer) {
    if (layoutDirty_) forceDoLayout();
    clipPushed_ = false;
    if (clipping_ && isVisitableByVisitingCamera()) {
        Mat4 world = getNodeToWorldTransform();
        Rect r(0, 0, size_.width, size_.height);
        // The scissor commands share the panel's global z order, so they can bracket the
        // children's commands.
        renderer->addCommand(globalZOrder_, [renderer, r, world] { renderer->pushScissor(r, world); });
        clipPushed_ = true;
    }
}

void Layout::onAfterVisit(Renderer* renderer) {
    if (clipPushed_) renderer->addCommand(globalZOrder_, [renderer] { renderer->popScissor(); });
    clipPushed_ = false;
}

void Layout::draw(Renderer* renderer, const Mat4& transform) {
    std::uint8_t opacity = getDisplayedOpacity();
    if (bgType_ == BackGroundColorType::Solid && size_.width > 0 && size_.height > 0) {
        GLProgram* p = GLProgramCache::getInstance()->getProgram(GLProgramCache::kPositionColor);
        if (p) {
            Color3B dc = getDisplayedColor();
            // The colour is multiplied by the displayed colour, and the alpha is bgOpacity_ scaled
            // by the displayed opacity.
            Color4B col(static_cast<std::uint8_t>(bgColor_.r * dc.r / 255), static_cast<std::uint8_t>(bgColor_.g * dc.g / 255),
                        static_cast<std::uint8_t>(bgColor_.b * dc.b / 255),
                        static_cast<std::uint8_t>(bgOpacity_ * opacity / 255));
            std::vector<V3F_C4B_T2F> v(6);
            const Vec2 c[6] = {{0, 0}, {size_.width, 0}, {size_.width, size_.height},
                               {0, 0}, {size_.width, size_.height}, {0, size_.height}};
            for (int i = 0; i < 6; ++i) {
                v[i].pos = {c[i].x, c[i].y, 0};
                v[i].color = col;
            }
            Mat4 mvp = renderer->getViewProjection() * transform;
            renderer->addCommand(globalZOrder_, [renderer, p, v, mvp] {
                renderer->flush();
                renderer->setBlend(kAlphaNonPremultiplied);
                renderer->drawArrays(GL_TRIANGLES, p, v.data(), v.size(), mvp);
            });
        }
    }
    if (bgImage_) {
        // Opacity and global z are copied to the image each frame, because it is not a child and
        // inherits nothing.
        bgImage_->setOpacity(opacity);
        bgImage_->setGlobalZOrder(globalZOrder_);
        bgImage_->draw(renderer, transform * bgImage_->getNodeToParentTransform());
    }
}

}  // namespace engine
