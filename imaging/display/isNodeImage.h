// Shows one frame of a slice record, windowed on the CPU: the frame goes through the clut's
// value table and palette into an RGB texture (isWindowing.h), placed in the world by the
// slice's matrix and scaled by its pixel spacing (isNodeSprite.h). Row 0 of the slice is
// texture row 0.
//
// The slice is not owned; with a source filter set, the node pulls the filter's first
// output image at every visit where the filter is stale (or sourceDirty is set) and shows
// it. A slice that is not loaded yet is hidden (scaled to almost nothing) until it is set
// again. A slice without pixels shows a uniform picture (white for PT and NM).
#pragma once

#include "engine/Ref.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/isClut.h"
#include "imaging/display/isNodeSprite.h"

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
    // Shows frame f (0 .. frames-1) of a multi-frame slice; false when out of range.
    bool setFrame(int f);

    isSliceInfo* getImage() const { return image; }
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

protected:
    // Builds and sets the texture of the current frame; false when there is none.
    virtual bool buildTexture();
    // The CPU conversion into an RGB texture (shared by the GPU node in CPU mode).
    bool buildRGBTexture();
    // Sets a texture of the given format and size from pixels, reusing the current one when
    // format and size match.
    void putTexture(int format, int width, int height, const void* pixels);

    std::vector<uint8_t> rgb;
};

}  // namespace isImageSDK
