// Screen-space overlay widgets of a render window: the corner-annotation texts that keep
// themselves up to date from notifications, and the cine buttons.
//
// isNodeOverlayText shows prefix + value + suffix in white (or its colour) with a black
// shadow offset (2, -2). setup() subscribes it to one notification id with `target` (the
// render window) as object; the ids it understands:
//   9071  "x:%.1f,y:%.1f,z:%.1f " of the JSON members x, y, z
//   9072  ww + " " + wl + " " of the JSON members "ww" and "wl"
//   9073  index + "/" + count + " "; hidden while index < 0 and count < 1
//   9074, 9077  the text as it is, no suffix
//   9078  the float "%.2f", no suffix
//   9110  progress "(%.0f%%) "; hidden and emptied above 0.999
// Any other id (9113 = none) only stores it: the text then changes only through setValue or
// the overlay actor's fillInfo. A touchable 9072 text posts 9023 (queued, object target)
// when a touch begins on it. After each change the parent layout is laid out again.
//
// isNodeOverlaySprite is a cine button: role 9047 play/pause (observes 9047 for its state
// and 9050 for its visibility), 9048 previous (visible by 9051), 9049 next (by 9052). A
// touch posts its command (9046 for play/pause, else its role) with object target. The
// buttons draw glyphs of the interface font rather than pictures.
#pragma once

#include "engine/EventListener.h"
#include "engine/Label.h"
#include "engine/Widget.h"
#include "framework/NSNotificationIds.h"

#include <string>

namespace isImageSDK {

class isNodeOverlayText : public engine::Label {
public:
    static isNodeOverlayText* create();
    bool initOverlay();
    ~isNodeOverlayText() override;

    void setTarget(void* t) { target = t; }
    void setup(const std::string& value, const std::string& prefix, const std::string& suffix, int32_t notificationId,
               bool touchable);
    void setValue(const std::string& text);
    void setOverlayFontSize(float size);
    void setOverlayColour(const engine::Color3B& c);
    // On a light background (an inverted palette) the text is drawn dark with a light
    // shadow, in a darker shade of its colour; back to the colour on a dark one.
    void setOnLight(bool light);
    // Unsubscribes, disables touch and empties the texts.
    void cleanupOverlay();
    void onNotification(int32_t id, const std::string& text, float floatValue);

    const std::string& getValue() const { return value; }
    std::string getShownText() const { return getString(); }
    int32_t getNotificationId() const { return notificationId; }

    void cleanup() override;
    void onEnter() override;
    void onExit() override;

    std::string prefix, suffix, value;
    int32_t notificationId = NSUI::kNotifyNone;
    void* target = nullptr;
    bool touchable = false;

private:
    void refresh();
    void updateTouch();
    void applyColour();
    engine::Color3B baseColour{255, 255, 255};
    bool onLight = false;
    engine::EventListenerTouchOneByOne* touchListener = nullptr;
};

class isNodeOverlaySprite : public engine::Widget {
public:
    static isNodeOverlaySprite* create();
    bool init() override;
    ~isNodeOverlaySprite() override;

    void setTarget(void* t) { target = t; }
    // role: 9047 play/pause, 9048 previous, 9049 next.
    void setup(int32_t role);
    void setHeight(int32_t pixels);
    void cleanupOverlay();
    bool isPlaying() const { return playing; }
    void cleanup() override;

    int32_t role = NSUI::kNotifyNone;
    void* target = nullptr;
    int32_t height = 10;

private:
    void showGlyph();
    engine::Label* label = nullptr;
    bool playing = false;
};

}  // namespace isImageSDK
