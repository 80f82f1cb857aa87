// Button: a widget with normal, pressed and disabled pictures and an optional title.
//
//   Button::create(normal, pressed = "", disabled = "")   missing pictures log an error and
//       show the placeholder; an empty pressed picture makes the normal one zoom by
//       setZoomScale (default 0.1 larger) while pressed; an empty disabled one greys it
//   loadTextures(normal, pressed, disabled)   texture swap at any time
//   setScale9Enabled(true) + setContentSize: pictures stretch as nine-slices
//   setTitleText / setTitleFontSize / setTitleFontName / setTitleColor: a centred label
//   setTouchAreaScale(s) (Widget): the hit area scaled independently of the picture
// Touch is enabled from the start; addClickEventListener reacts to a completed press.
#pragma once

#include "engine/Widget.h"

#include <string>

namespace engine {

class Label;
class Sprite;

class Button : public Widget {
public:
    static Button* create(const std::string& normal = "", const std::string& pressed = "",
                          const std::string& disabled = "");
    void loadTextures(const std::string& normal, const std::string& pressed, const std::string& disabled);
    void loadTextureNormal(const std::string& file);
    void loadTexturePressed(const std::string& file);
    void loadTextureDisabled(const std::string& file);

    void setScale9Enabled(bool on);
    bool isScale9Enabled() const { return scale9_; }
    void setZoomScale(float s) { zoomScale_ = s; }
    void setPressedActionEnabled(bool on) { pressedAction_ = on; }

    void setTitleText(const std::string& text);
    std::string getTitleText() const;
    void setTitleFontSize(float size);
    void setTitleFontName(const std::string& font);
    void setTitleColor(const Color3B& c);
    Label* getTitleLabel() const { return title_; }

    Sprite* getRendererNormal() const { return normal_; }
    Sprite* getRendererPressed() const { return pressed_; }
    Sprite* getRendererDisabled() const { return disabled_; }

protected:
    bool initButton();
    void onPressStateChanged() override;
    void onEnabledChanged() override;
    void onContentSizeChanged() override;
    void updateState();
    Sprite* makeRenderer(const std::string& file);

    Sprite* normal_ = nullptr;
    Sprite* pressed_ = nullptr;
    Sprite* disabled_ = nullptr;
    Label* title_ = nullptr;
    bool scale9_ = false;
    bool pressedAction_ = true;
    float zoomScale_ = 0.1f;
};

}  // namespace engine
