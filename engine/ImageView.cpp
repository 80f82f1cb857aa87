/*
 * Shows one picture through a single centred Sprite child, added at z -1 and sized from the
 * widget's content size. Loading a picture copies the picture's size to the widget unless
 * nine-slice is on. onContentSizeChanged then either scales the sprite to fill the widget, or, in
 * nine-slice mode, keeps scale 1 and resizes the sprite itself.
 */
#include "engine/ImageView.h"

#include "engine/Sprite.h"
#include "engine/Texture2D.h"

namespace engine {

ImageView* ImageView::create(const std::string& file) {
    auto* v = new ImageView();
    v->anchor_ = {0.5f, 0.5f};
    v->sprite_ = Sprite::create();
    v->sprite_->setAnchorPoint({0.5f, 0.5f});
    v->Node::addChild(v->sprite_, -1);
    if (!file.empty()) v->loadTexture(file);
    v->autorelease();
    return v;
}

bool ImageView::loadTexture(const std::string& file) {
    bool ok = sprite_->setTexture(file);
    if (!scale9_) setContentSize(sprite_->getContentSize());
    onContentSizeChanged();
    return ok;
}

void ImageView::loadTexture(Texture2D* t) {
    if (!t) return;
    sprite_->setTexture(t);
    sprite_->setTextureRect(Rect(0, 0, t->getContentSize().width, t->getContentSize().height));
    if (!scale9_) setContentSize(sprite_->getContentSize());
    onContentSizeChanged();
}

void ImageView::setScale9Enabled(bool on) {
    scale9_ = on;
    sprite_->setScale9Enabled(on);
    onContentSizeChanged();
}

void ImageView::setCapInsets(const Rect& r) { sprite_->setCapInsets(r); }

void ImageView::onContentSizeChanged() {
    sprite_->setPosition(size_.width / 2, size_.height / 2);
    if (scale9_) {
        sprite_->setScale(1);
        sprite_->setContentSize(size_);
    } else {
        Size t = sprite_->getTextureRect().size;
        // A zero-size texture rect keeps the previous scale instead of dividing by zero. For
        // example, a 200x100 widget over a 100x50 rect gets scale 2,2.
        if (t.width > 0 && t.height > 0) sprite_->setScale(size_.width / t.width, size_.height / t.height);
    }
}

}  // namespace engine
