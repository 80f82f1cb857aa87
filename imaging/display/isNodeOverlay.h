// Screen-space overlay widgets of a render window: the corner-annotation texts that keep
// themselves up to date from notifications, and the cine buttons.
//
// isNodeOverlayText shows prefix + value + suffix in white (or its colour) with a black
// shadow offset (2, -2). setup() subscribes it to one notification id with `target` (the
// render window) as object; the ids it understands:
//   kNotifyCursorPosition  "x:%.1f,y:%.1f,z:%.1f " of the JSON members x, y, z
//   kNotifyWindowChanged  ww + " " + wl + " " of the JSON members "ww" and "wl"
//   kNotifySliceNumber  index + "/" + count + " "; hidden while index < 0 and count < 1
//   kNotifyViewName, kNotifySlicePosition  the text as it is, no suffix
//   kNotifySlabThickness  the float "%.2f", no suffix
//   kNotifyLoadText  progress "(%.0f%%) "; hidden and emptied above 0.999
// Any other id (kNotifyNone = none) only stores it: the text then changes only through
// setValue or the overlay actor's fillInfo. A touchable kNotifyWindowChanged text posts
// kCmdOpenWindowEditor (queued, object target) when a touch begins on it. After each change
// the parent layout is laid out again.
//
// isNodeOverlaySprite is a cine button: role kNotifyCineState play/pause (observes
// kNotifyCineState for its state and kNotifyCinePlayVisible for its visibility),
// kCmdCinePrevious previous (visible by kNotifyCinePreviousVisible), kCmdCineNext next
// (by kNotifyCineNextVisible). A touch posts its command (kCmdCinePlay for play/pause,
// else its role) with object target. The buttons draw glyphs of the interface font rather
// than pictures.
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
    // role: kNotifyCineState play/pause, kCmdCinePrevious previous, kCmdCineNext next.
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
