/*
 * Builds a button from up to three sprites (normal, pressed and disabled) placed behind an
 * optional title label and centred in the button. Loading a picture re-places the sprites and then
 * reapplies the state. updateState() picks the visible sprite from the enabled and highlighted
 * flags. When the pressed or disabled picture is missing, it zooms or greys the normal one
 * instead. With scale9 the sprites are resized to the button; otherwise they are scaled to fill
 * it.
 */
#include "engine/Button.h"

#include "engine/Label.h"
#include "engine/Sprite.h"

namespace engine {

Button* Button::create(const std::string& normal, const std::string& pressed, const std::string& disabled) {
    auto* b = new Button();
    b->initButton();
    b->loadTextures(normal, pressed, disabled);
    // Returned autoreleased, so the current pool holds the creation reference.
    b->autorelease();
    return b;
}

bool Button::initButton() {
    anchor_ = {0.5f, 0.5f};
    setTouchEnabled(true);
    return true;
}

Sprite* Button::makeRenderer(const std::string& file) {
    Sprite* s = Sprite::create(file);
    s->setAnchorPoint({0.5f, 0.5f});
    s->setScale9Enabled(scale9_);
    // Pictures sit at z -2, below the title label at z 1.
    Node::addChild(s, -2);
    return s;
}

void Button::loadTextureNormal(const std::string& file) {
    if (normal_) normal_->removeFromParent();
    // An empty name removes the picture without replacing it.
    normal_ = file.empty() ? nullptr : makeRenderer(file);
    // The button takes the normal picture's size unless scale9 is on, in which case it keeps its
    // current size.
    if (normal_ && !scale9_) setContentSize(normal_->getContentSize());
    // Sizing comes first and the state second, so the zoom and grey are applied on top of the base
    // scale.
    onContentSizeChanged();
    updateState();
}

void Button::loadTexturePressed(const std::string& file) {
    if (pressed_) pressed_->removeFromParent();
    pressed_ = file.empty() ? nullptr : makeRenderer(file);
    onContentSizeChanged();
    updateState();
}

void Button::loadTextureDisabled(const std::string& file) {
    if (disabled_) disabled_->removeFromParent();
    disabled_ = file.empty() ? nullptr : makeRenderer(file);
    onContentSizeChanged();
    updateState();
}

void Button::loadTextures(const std::string& n, const std::string& p, const std::string& d) {
    loadTextureNormal(n);
    loadTexturePressed(p);
    loadTextureDisabled(d);
}

void Button::setScale9Enabled(bool on) {
    scale9_ = on;
    for (Sprite* s : {normal_, pressed_, disabled_})
        if (s) s->setScale9Enabled(on);
    onContentSizeChanged();
}

void Button::onContentSizeChanged() {
    Vec2 centre(size_.width / 2, size_.height / 2);
    for (Sprite* s : {normal_, pressed_, disabled_}) {
        if (!s) continue;
        s->setPosition(centre);
        // With scale9 the sprite is resized to the button at scale 1. Otherwise a 50 × 20 picture
        // in a 100 × 40 button is scaled by 2 on both axes. A texture with a zero side is left
        // unscaled.
        if (scale9_) {
            s->setScale(1);
            s->setContentSize(size_);
        } else {
            Size t = s->getTextureRect().size;
            if (t.width > 0 && t.height > 0) s->setScale(size_.width / t.width, size_.height / t.height);
        }
    }
    if (title_) title_->setPosition(centre);
}

void Button::setTitleText(const std::string& text) {
    if (!title_) {
        title_ = Label::create(text, "", 20);
        // Centred here as well, because onContentSizeChanged only moves a title that already
        // exists.
        title_->setPosition(size_.width / 2, size_.height / 2);
        Node::addChild(title_, 1);
    } else {
        title_->setString(text);
    }
}

std::string Button::getTitleText() const { return title_ ? title_->getString() : std::string(); }

void Button::setTitleFontSize(float size) {
    // Creates an empty title first so the style can be set before any text.
    if (!title_) setTitleText("");
    title_->setFontSize(size);
}

void Button::setTitleFontName(const std::string& font) {
    if (!title_) setTitleText("");
    title_->setFontName(font);
}

void Button::setTitleColor(const Color3B& c) {
    if (!title_) setTitleText("");
    title_->setTextColor(Color4B(c, 255));
}

void Button::onPressStateChanged() { updateState(); }
void Button::onEnabledChanged() { updateState(); }

void Button::updateState() {
    // The pressed picture shows only while enabled and highlighted, and the disabled one only
    // while disabled. The normal picture shows otherwise, including when the chosen picture is
    // missing.
    bool pressedShown = enabled_ && highlighted_ && pressed_;
    bool disabledShown = !enabled_ && disabled_;
    if (normal_) normal_->setVisible(!pressedShown && !disabledShown);
    if (pressed_) pressed_->setVisible(pressedShown);
    if (disabled_) disabled_->setVisible(disabledShown);
    if (normal_) {
        // Without dedicated pictures the normal one zooms while pressed and greys when disabled.
        float zoom = (enabled_ && highlighted_ && !pressed_ && pressedAction_) ? 1.0f + zoomScale_ : 1.0f;
        Size t = normal_->getTextureRect().size;
        if (!scale9_ && t.width > 0 && t.height > 0)
            normal_->setScale(size_.width / t.width * zoom, size_.height / t.height * zoom);
        else
            normal_->setScale(zoom);
        // Greyed to 128 only when the button is disabled and has no disabled picture.
        normal_->setColor(!enabled_ && !disabled_ ? Color3B(128, 128, 128) : Color3B(255, 255, 255));
    }
}

}  // namespace engine
