// Slider: a horizontal bar with a progress part and a draggable ball.
//
//   Slider::create(bar = "", progress = "", ball = "")   without pictures the slider draws
//       itself (grey bar, blue progress, white ball) at setContentSize's size (default 200×20)
//   setPercent(0..max) / getPercent(); setMaxPercent (default 100)
//   addEventListener(fn(slider, PercentChanged | SlideBallDown | SlideBallUp))
// Touching the bar moves the ball there; dragging follows the touch. setPercent does not
// call the listener (only the user's changes do).
#pragma once

#include "engine/Widget.h"

#include <functional>
#include <string>

namespace engine {

class DrawNode;
class Sprite;

class Slider : public Widget {
public:
    enum class EventType { PercentChanged, SlideBallDown, SlideBallUp };
    static Slider* create(const std::string& bar = "", const std::string& progress = "", const std::string& ball = "");

    void loadBarTexture(const std::string& file);
    void loadProgressBarTexture(const std::string& file);
    void loadSlidBallTexture(const std::string& file);
    void setPercent(int percent);
    int getPercent() const { return percent_; }
    void setMaxPercent(int max);
    int getMaxPercent() const { return maxPercent_; }
    void addEventListener(std::function<void(Slider*, EventType)> fn) { callback_ = std::move(fn); }

protected:
    bool onTouchBegan(Touch* touch) override;
    void onTouchMoved(Touch* touch) override;
    void onTouchEnded(Touch* touch) override;
    void onContentSizeChanged() override;
    void updateVisuals();
    void setPercentFromTouch(Vec2 world);

    Sprite* bar_ = nullptr;
    Sprite* progress_ = nullptr;
    Sprite* ball_ = nullptr;
    DrawNode* fallback_ = nullptr;
    int percent_ = 0, maxPercent_ = 100;
    std::function<void(Slider*, EventType)> callback_;
};

}  // namespace engine
