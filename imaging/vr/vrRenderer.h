// The CPU volume renderer: one orthographic ray per output pixel through the voxel grid,
// composited front to back (mode 0) or reduced to its maximum (mode 3, maximum intensity
// projection).
//
// What it promises:
// - Window, palette and camera are set through setWindow, setPalette and syncCamera from
//   any thread; a pass takes a snapshot of them when it starts, so a change made while a
//   pass runs applies to the next pass and never tears the running one.
// - A pass splits the rays of the visible region into four contiguous ranges (one range
//   below 100 rays) and runs them on the calling thread and three helpers.
// - Empty space costs one table read per 4x4x4 block: rays are clipped to the box of
//   blocks that reach the lower window bound and leave every block below it in one jump,
//   anywhere along the ray; compositing stops once the accumulated opacity can no longer
//   change the pixel. On processors with AVX2 each range casts its rays eight at a time
//   (vrRayCaster.h); the picture is the same to one grey level.
// - Voxels are read as signed 16-bit (pixel types 1 and 3) or float (type 2); other types
//   are refused (vrVolumePreparer converts them). A volume with a zero or non-finite
//   spacing is refused: render() then draws nothing and returns false.
// - `cancel`, set from any thread, stops the pass at the next ray; a cancelled pass keeps
//   `resolutionScale`.
#pragma once

#include "imaging/display/isCamera.h"
#include "imaging/vr/vrRayCaster.h"
#include "imaging/vr/vrSpaceLeapingBase.h"
#include "imaging/vr/vrVolumeInfo.h"

#include "framework/NSThread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace isImageSDK {

class isImageData;

// The picture handed to the display: output size, the factors that scale it back up to
// the viewport, and the RGB rows top to bottom.
struct vrRenderResult {
    int32_t outWidth = 0;
    int32_t outHeight = 0;
    double scaleX = 1.0;  // 1 / ratioX
    double scaleY = 1.0;  // 1 / ratioY
    const uint8_t* image = nullptr;
};

class vrRenderer {
public:
    enum Mode : int32_t { kComposite = 0, kMaximumIntensity = 3 };
    static constexpr int kWeightSteps = vrWeightSteps;
    static constexpr int kMinRaysForThreads = 100;
    static constexpr float kMinWindowWidth = 1e-3f;

    vrRenderer();
    ~vrRenderer();
    vrRenderer(const vrRenderer&) = delete;
    vrRenderer& operator=(const vrRenderer&) = delete;

    // Builds the weights table and the default camera. Always true.
    bool init();

    // Takes the geometry and voxels of a volume (ignored when it is the current one). False,
    // and the renderer left without a volume, for an unusable grid or spacing or a pixel
    // type the renderer does not read.
    bool setVolume(const vrVolumeInfo& volume);
    bool setVolume(isImageData* volume);
    const vrVolumeInfo& getVolume() const { return volumeInfo; }

    // Copies viewport, field of view, clipping range, zoom and placement from a camera. With
    // toIndexFrame the placement is taken into the volume's own axes (volumeToIndex).
    void syncCamera(const isCamera& source, bool toIndexFrame);
    // Window for the next pass. A width below kMinWindowWidth (0 included) is raised to it;
    // a non-finite width or level is ignored.
    void setWindow(float width, float level);
    // R, G, B of 256 grey indices for the next pass.
    void setPalette(const uint8_t rgb[768]);
    void setMode(int32_t m);
    void setInterpolate(bool on);
    // Lighting of composited samples from central-difference gradients and one head light
    // (ambient + diffuse + specular), off by default; never applied to maximum intensity.
    // Off, the picture is exactly the unshaded one.
    void setShading(bool on);
    // Opacity times min(1, |gradient| / (gradientOpacityFull * window width per mm)):
    // uniform regions fade, boundaries stay. Off by default; compositing only.
    void setGradientOpacity(bool on);
    bool shadingOn() const { return shade; }
    // Samples of composited passes lie `factor` (at least 1) times the base step apart; each
    // sample's opacity is corrected to 1 - (1 - alpha)^factor so that a ray through a
    // uniform region gathers the same opacity as at the base step. The interactive picture
    // uses a larger step: it halves the samples while the picture keeps its brightness.
    void setSampleStepFactor(float factor);
    float sampleStepFactorOn() const { return stepFactor; }
    bool gradientOpacityOn() const { return gradientOpacity; }

    // One pass; false when nothing could be rendered (no volume, no viewport) or the pass was
    // cancelled. The picture is in `image` / getResult(). A pass clears `cancel` when it
    // starts unless told not to: a caller that cleared it itself keeps a cancel that came
    // in since.
    bool render(bool clearCancel = true);
    void requestCancel() { cancel.store(1, std::memory_order_relaxed); }

    vrRenderResult getResult() const;

    // Ray counts of the worker ranges for a number of rays: one range below 100 rays, else
    // four with the remainder on the last. Returns the number of ranges.
    static int splitRays(int64_t rays, int64_t counts[4]);

    // Trilinear weight w (0..7) of quantised cell (i, j, k).
    float weightAt(int i, int j, int k, int w) const {
        return weights[size_t((((k * kWeightSteps) + j) * kWeightSteps + i) * 8 + w)];
    }
    // Transfer-table entry of a stored signed 16-bit value: alpha 0..1, R, G, B 0..255.
    const float* transferEntry(int value) const { return transferTable.data() + size_t(value + 32768) * 4; }

    // Figures of the last pass.
    struct PassStats {
        double milliseconds = 0;
        double cpuMilliseconds = 0;  // processor time of all workers together
        float resolutionScale = 1.0f;
        int64_t rays = 0;
        int64_t samples = 0;
        int64_t rangeRays[4] = {0, 0, 0, 0};
        double rangeCpuMilliseconds[4] = {0, 0, 0, 0};  // processor time of each range
        int ranges = 0;
        bool cancelled = false;
    };
    PassStats lastPass;

    // Fields, in the order of the renderer record.
    bool tfDirty = true;
    std::vector<float> tf1D;  // 256 x (opacity source, R, G, B), 0..255
    uint8_t background[3] = {0, 0, 0};
    float windowLow = 0.5f;
    float windowScale = 1.0f;
    std::vector<float> transferTable;  // 65536 x (alpha, R, G, B)
    float windowWidth = 255.0f;
    float windowLevel = 128.0f;
    int32_t mode = kComposite;
    engine::Mat4 volumeToIndex;
    int32_t dims[3] = {0, 0, 0};
    int32_t sliceSize = 0;
    double inverseSpacing[3] = {1, 1, 1};
    double spacing[3] = {1, 1, 1};
    const void* voxels = nullptr;
    int32_t dataKind = 1;
    bool interpolate = true;
    int32_t weightSteps = kWeightSteps;
    std::vector<float> weights;
    std::unique_ptr<vrSpaceLeapingBase> leaping;
    // Change through syncCamera (or under stateLock): passes read a snapshot of it.
    isCamera camera;
    int32_t maxSteps = -1;
    float sampleStep = 1.0f;
    std::vector<uint8_t> image;
    int32_t outWidth = 0, outHeight = 0;
    double pixelSpacingX = 1.0, pixelSpacingY = 1.0;
    double ratioX = 1.0, ratioY = 1.0;
    int32_t region[4] = {99999, 99999, -99999, -99999};
    float resolutionScale = 1.0f;
    std::atomic<uint8_t> cancel{0};
    float targetMs = 30.0f;
    uint8_t palette[768] = {};
    float pendingWidth = 255.0f, pendingLevel = 128.0f;
    bool tablesValid = false;
    bool windowChanged = false;
    bool paletteChanged = false;
    // Lighting, read when a pass starts (change under stateLock or through the setters).
    bool shade = false;
    bool gradientOpacity = false;
    float ambient = 0.2f;
    float diffuse = 0.7f;
    float specular = 0.3f;
    float gradientOpacityFull = 0.1f;
    float stepFactor = 1.0f;  // composited samples: base step times this

    // Guards the pending window, the palette, the camera and the mode/interpolation flags.
    std::mutex stateLock;

private:
    // Applies pending window and palette and rebuilds the transfer table when needed.
    void prepareTables();
    void computeRegion(const isCamera& cam);
    void runRange(vrRayPass& pass, int range);

    vrVolumeInfo volumeInfo;
    // The transfer table with colours weighted by their opacity: (alpha, alpha R, alpha G,
    // alpha B) per stored value, what compositing adds per sample.
    std::vector<float> shadedTable;
    isCamera passCamera;
    bool pendingInterpolate = true;
    int32_t pendingMode = kComposite;
    NSUI::NSThreadSafeDestroy helpers[3];
};

}  // namespace isImageSDK
