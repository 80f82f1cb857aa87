/*
 * Draws a horizontal slider from up to three optional sprites, using DrawNode shapes in place of
 * any part that has no picture. updateVisuals recomputes the positions of all parts from percent_,
 * maxPercent_ and the content size, and each change calls it. Touches map their x position to a
 * percent through setPercentFromTouch, which is the only place that sends PercentChanged. The
 * z-orders stack the fallback (-3), bar (-2), progress (-1) and ball (1).
 */
#include "engine/Slider.h"

#include "engine/DrawNode.h"
#include "engine/EventListener.h"
#include "engine/Sprite.h"
#include "engine/Texture2D.h"

#include <algorithm>
#include <cmath>

namespace engine {

Slider* Slider::create(const std::string& bar, const std::string& progress, const std::string& ball) {
    auto* s = new Slider();
    s->anchor_ = {0.5f, 0.5f};
    // The fallback is made before the size and texture calls, because updateVisuals, which those
    // calls reach, uses it without a null check.
    s->fallback_ = DrawNode::create();
    s->Node::addChild(s->fallback_, -3);
    s->setContentSize({200, 20});
    if (!bar.empty()) s->loadBarTexture(bar);
    if (!progress.empty()) s->loadProgressBarTexture(progress);
    if (!ball.empty()) s->loadSlidBallTexture(ball);
    s->setTouchEnabled(true);
    s->updateVisuals();
    s->autorelease();
    return s;
}

void Slider::loadBarTexture(const std::string& file) {
    if (bar_) bar_->removeFromParent();
    bar_ = Sprite::create(file);
    // The anchor is at the left middle, so x 0 is the slider's left edge.
    bar_->setAnchorPoint({0, 0.5f});
    Node::addChild(bar_, -2);
    // Loading a bar picture makes the slider the picture's size.
    setContentSize(bar_->getContentSize());
    updateVisuals();
}

void Slider::loadProgressBarTexture(const std::string& file) {
    if (progress_) progress_->removeFromParent();
    progress_ = Sprite::create(file);
    progress_->setAnchorPoint({0, 0.5f});
    Node::addChild(progress_, -1);
    updateVisuals();
}

void Slider::loadSlidBallTexture(const std::string& file) {
    if (ball_) ball_->removeFromParent();
    ball_ = Sprite::create(file);
    Node::addChild(ball_, 1);
    updateVisuals();
}

void Slider::setMaxPercent(int max) {
    // A minimum of 1 keeps updateVisuals and setPercentFromTouch from dividing by zero. The
    // current percent is then clamped to the new range.
    maxPercent_ = std::max(1, max);
    setPercent(percent_);
}

void Slider::setPercent(int p) {
    p = std::clamp(p, 0, maxPercent_);
    if (p == percent_) return;
    percent_ = p;
    updateVisuals();
}

void Slider::onContentSizeChanged() { updateVisuals(); }

void Slider::updateVisuals() {
    float w = size_.width, h = size_.height;
    // Example: width 200 at 25 of 100 gives f 0.25. The ball sits at x 50, and the progress
    // picture is cropped to its left quarter and scaled by 200 / texture width, so it covers 50
    // points.
    float f = static_cast<float>(percent_) / static_cast<float>(maxPercent_);
    float midY = h / 2;
    if (bar_) {
        bar_->setPosition(0, midY);
        Size t = bar_->getTextureRect().size;
        if (t.width > 0) bar_->setScaleX(w / t.width);
    }
    if (progress_) {
        progress_->setPosition(0, midY);
        Texture2D* tex = progress_->getTexture();
        if (tex) {
            Size ts = tex->getContentSize();
            progress_->setTextureRect(Rect(0, 0, ts.width * f, ts.height));
            if (ts.width > 0) progress_->setScaleX(w / ts.width);
        }
    }
    if (ball_) ball_->setPosition(w * f, midY);
    // The shapes are cleared and redrawn on each call, only for the parts that have no sprite. The
    // strips span 30% to 70% of the height, and the ball's radius is half the height.
    fallback_->clear();
    if (!bar_) fallback_->drawSolidRect({0, h * 0.3f}, {w, h * 0.7f}, Color4F(0.45f, 0.45f, 0.45f, 1));
    if (!progress_) fallback_->drawSolidRect({0, h * 0.3f}, {w * f, h * 0.7f}, Color4F(0.0f, 0.73f, 0.99f, 1));
    if (!ball_) fallback_->drawSolidCircle({w * f, midY}, h / 2, 24, Color4F(1, 1, 1, 1));
}

void Slider::setPercentFromTouch(Vec2 world) {
    Vec2 p = convertToNodeSpace(world);
    // Example: width 200, touch at local x 123, gives 0.615 × 100, rounded to 62. A width floor of
    // 1 avoids dividing by zero.
    int np = static_cast<int>(std::lround(std::clamp(p.x / std::max(size_.width, 1.0f), 0.0f, 1.0f) * maxPercent_));
    if (np != percent_) {
        percent_ = np;
        updateVisuals();
        if (callback_) callback_(this, EventType::PercentChanged);
    }
}

bool Slider::onTouchBegan(Touch* t) {
    if (!Widget::onTouchBegan(t)) return false;
    // SlideBallDown is sent before the percent changes, so the listener sees the old value.
    if (callback_) callback_(this, EventType::SlideBallDown);
    setPercentFromTouch(t->getLocation());
    return true;
}

void Slider::onTouchMoved(Touch* t) {
    Widget::onTouchMoved(t);
    if (touchActive_) setPercentFromTouch(t->getLocation());
}

void Slider::onTouchEnded(Touch* t) {
    // Read before Widget::onTouchEnded, so SlideBallUp follows the state the touch had when it
    // ended.
    bool active = touchActive_;
    Widget::onTouchEnded(t);
    if (active && callback_) callback_(this, EventType::SlideBallUp);
}

}  // namespace engine
