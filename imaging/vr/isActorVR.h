// The volume rendering of one view: two renderers on two threads and the picture on show.
//
// Every camera change renders a coarse picture on the interactive thread (nearest
// sampling, resolution adapted to a 30 ms budget). As soon as that thread has nothing
// more to do, the best-quality thread renders the same view at full resolution with
// trilinear sampling and replaces the picture; the next camera change cancels that pass
// at its next ray. Pictures arrive on the main thread (engine scheduler), become the
// texture of the actor's sprite and go to `onPicture`; the latest one is kept for snapshots.
//
// Shading is on for volume rendering by default; maximum intensity projection is never
// lit. Windows are given in stored values of the volume.
//
//   auto* actor = isActorVR::create();
//   actor->setVolume(volume);
//   actor->onPicture = [](const vrPicture& p) { ... show p ... };
//   each frame: actor->onCameraChanged(windowCamera);   // acts only when camera.changed
//   ...
//   actor->cleanup(); actor->release();
#pragma once

#include "engine/Ref.h"
#include "engine/Sprite.h"
#include "framework/NSThread.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/isCamera.h"
#include "imaging/vr/isVRThreads.h"
#include "imaging/vr/vrRenderer.h"
#include "imaging/vr/vrVolumePreparer.h"

#include <functional>
#include <mutex>

namespace isImageSDK {

class isActorVR : public engine::Ref, public NSUI::NSThreadSafeDestroy {
public:
    static constexpr float kInteractiveBudgetMs = 30.0f;
    static constexpr float kBestBudgetMs = 5000.0f;
    // The interactive pass samples its rays twice as far apart as the best one (opacity
    // corrected), which halves its work; the picture is coarse anyway.
    static constexpr float kInteractiveStepFactor = 2.0f;

    // A started actor (threads ready), or null.
    static isActorVR* create();
    bool init();
    // Stops both threads and waits for them; no picture arrives afterwards.
    void cleanup();

    // A regular volume in one buffer; anything else is refused (false) and the actor
    // renders nothing. Sets the volume's default window; a float PT volume is shown as a
    // maximum intensity projection.
    bool setVolume(isImageData* volume);
    isImageData* getVolume() const { return volume_.get(); }
    // Prepares the same volume again (its voxels changed: slices arrived while loading),
    // keeping the window and the projection mode. False when it can no longer be rendered.
    bool reloadVolume();

    void setWindow(float width, float level);
    // Adds to width (not below 2) and level, without a step factor.
    void adjustWindow(float dWidth, float dLevel);
    void setDefaultWindow();
    float windowWidth() const { return width_; }
    float windowLevel() const { return level_; }
    void setPalette(const uint8_t rgb[768]);
    void setShading(bool on);
    bool shading() const { return shading_; }
    void setGradientOpacity(bool on);
    // Volume rendering (false) or maximum intensity projection (true).
    bool setMaximumIntensity(bool on);
    bool maximumIntensity() const { return mip_; }

    void setVisible(bool v) { visible_ = v; }
    bool isVisible() const { return visible_; }

    // Once per frame with the window's camera: when its `changed` flag is set, clears it,
    // cancels the best pass and queues an interactive pass for this camera.
    void onCameraChanged(isCamera& windowCamera);

    // The picture on show; false before the first one.
    bool snapshot(vrPicture& out) const;
    // The node that shows the pictures: anchored at the window's bottom-left corner and
    // scaled by the picture's factors, so a small interactive picture fills the viewport.
    // Hidden until the first interactive picture arrives while the actor is visible.
    engine::Sprite* getSprite() const { return sprite_; }

    // Main thread, for every picture shown (interactive, then best).
    std::function<void(const vrPicture&)> onPicture;

    struct Counters {
        int interactiveShown = 0;
        int bestShown = 0;
        int bestDropped = 0;  // cancelled best passes
        int bestStarted = 0;
    };
    const Counters& counters() const { return counters_; }

    vrRenderer rtRenderer;
    vrRenderer bestRenderer;

protected:
    isActorVR() = default;
    ~isActorVR() override;

private:
    void applyWindow();
    void startThreads();
    void showInteractivePicture(NSUI::NSThreadRequest* request);
    void showBestPicture(NSUI::NSThreadRequest* request);
    void show(std::unique_ptr<vrPicture> picture, bool reveal);

    engine::RefPtr<isImageData> volume_;
    vrVolumePreparer prepared_;
    isVRThreadRT* rtThread_ = nullptr;
    isVRThreadBest* bestThread_ = nullptr;
    mutable std::mutex spriteLock_;
    engine::Sprite* sprite_ = nullptr;
    std::unique_ptr<vrPicture> shown_;
    float width_ = 400.0f, level_ = 40.0f;
    bool shading_ = true;
    bool mip_ = false;
    bool visible_ = true;
    Counters counters_;
};

}  // namespace isImageSDK
