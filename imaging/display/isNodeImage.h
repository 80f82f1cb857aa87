// Shows one frame of a slice record, windowed on the CPU: the frame goes through the clut's
// value table and palette into an RGB texture (isWindowing.h), placed in the world by the
// slice's matrix and scaled by its pixel spacing (isNodeSprite.h). Row 0 of the slice is
// texture row 0.
//
// The slice is not owned; with a source filter set, the node pulls the filter's first
// output image at every visit where the filter is stale (or sourceDirty is set) and shows
// it. A slice that is not loaded yet is hidden (scaled to almost nothing) until it is set
// again. A slice without pixels shows a uniform picture (white for PT and NM).
//
// Cine: with a notification target (the render window), the node plays the frames of a
// multi-frame slice. kCmdCinePlay starts or stops playing (kNotifyCineState reports the
// state), kCmdCinePrevious and kCmdCineNext step back and forth when stopped or slow down
// and speed up while playing (framePeriod ticks of 5 ms per frame, 5 .. 120). The ticks
// follow the time that passed, whatever the frame rate; a new frame is set only after the
// previous one was drawn, so a slow engine frame shows the next frame rather than skip one. Every setImage stops playing, goes to
// frame 0 and posts kNotifyCinePlayVisible .. kNotifyCineNextVisible (next frame) with 1
// when the slice has more than one frame, so the cine buttons show or hide.
#pragma once

#include "engine/Ref.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/isClut.h"
#include "imaging/display/isNodeSprite.h"

#include <functional>
#include <vector>

namespace isImageSDK {

class isNodeImage : public isNodeSprite {
public:
    static isNodeImage* create();
    ~isNodeImage() override;

    virtual void setImage(isSliceInfo* slice);
    // Retains the clut and clears its automatic rebuild: the table is rebuilt only when a
    // frame is converted.
    virtual void setClut(isClut* c);
    virtual void onWindowChanged();
    virtual void onClutChanged();
    // Rebuilds the texture of the current frame.
    virtual void refreshTexture();
    void setSourceFilter(isImageFilter* filter);
    // Observes kCmdCinePlay, kCmdCinePrevious and kCmdCineNext with this target as object and
    // posts the cine state to it.
    virtual void setNotificationTarget(void* target);
    void* getNotificationTarget() const { return notifyTarget; }
    // Frame 0; stops playing (posting kNotifyCineState with 0) when it was.
    void stopCine();
    bool isPlaying() const { return playing; }
    int32_t getFramePeriod() const { return framePeriod; }
    static constexpr float kCineTick = 0.005f;  // seconds
    // The cine commands and one tick of the cine timer (public for tests).
    void onCineCommand(int32_t id);
    void cineTick();
    // An engine frame of the playing cine that took `seconds`: its ticks, at most one step
    // of the frame.
    void cineFrame(float seconds);
    void cleanup() override;
    // Shows frame f (0 .. frames-1) of a multi-frame slice; false when out of range.
    bool setFrame(int f);
    // Called with the frame each time another frame of the slice is to be shown (a cine
    // step, a frame step, setFrame) and after every setImage (frame 0).
    void setFrameListener(std::function<void(int32_t)> listener) { frameListener = std::move(listener); }

    isSliceInfo* getImage() const { return image; }
    // Slice textures created or refilled so far by every image node (main thread).
    static uint64_t textureUploads();
    isClut* getClut() const { return clut; }
    int getFrame() const { return frame; }

    void visit(engine::Renderer* renderer, const engine::Mat4& parentTransform) override;

    isSliceInfo* image = nullptr;
    isClut* clut = nullptr;
    isImageFilter* sourceFilter = nullptr;
    bool dirty = false;
    bool sourceDirty = false;
    bool framePending = false;
    int32_t frame = 0;
    bool playing = false;
    int32_t tick = 0;
    int32_t framePeriod = 60;
    float cineTime = 0;  // seconds not yet run as ticks
    void* notifyTarget = nullptr;

protected:
    void frameChanged();
    // Builds and sets the texture of the current frame; false when there is none.
    virtual bool buildTexture();
    // The CPU conversion into an RGB texture (shared by the GPU node in CPU mode).
    bool buildRGBTexture();
    // Sets a texture of the given format and size from pixels, reusing the current one when
    // format and size match.
    void putTexture(int format, int width, int height, const void* pixels);

    std::vector<uint8_t> rgb;
    std::function<void(int32_t)> frameListener;
};

}  // namespace isImageSDK
