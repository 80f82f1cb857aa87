// The image actor: turns a volume into the slice shown in a render window.
//
// Plane mode: volume -> isImagePlane (axial, sagittal, coronal; slabs) -> the image node.
// Reslice mode: volume -> isImageReslice2D (an oblique plane in world coordinates) -> the
// image node. The node pulls its filter when it is drawn; operations here only change
// filter parameters. The node is the GPU-windowed isNodeImageByShader, or the CPU
// isNodeImage when the GL program cannot be built.
//
// Notifications to the window (object = the attached window; none while notificationsOn
// is false): kNotifyWindowChanged window, kNotifySliceNumber {"index","count"},
// kNotifySlicePosition slice position label ("I:12.5mm"; for a multi-frame image the
// position of the frame shown, when its file gives one a frame), kNotifySlabThickness slab
// thickness, kNotifySliceChanged {"index"} slice changed, kNotifyOrientationChanged
// {"orient"} orientation changed. kNotifySliceNumber, kNotifySliceChanged and
// kNotifyOrientationChanged replace their undelivered predecessors.
//
// Loading: a slice whose pixels are not in memory yet is requested from the series reader
// at the root of the pipeline (slice-first); the reader's kNotifySliceLoaded (object =
// this actor) for that file makes the node pull the slice again at the next frame.
// kNotifyLoadProgress progress of the input's series is re-posted to the window as
// kNotifyLoadText.
//
// Region statistics: a kNotifyRegionStatistics request to the window (object = a ROIData
// measurement, intValue/intValue2 echoed) is answered with kNotifyRegionStatistics (text
// = the statistics) from the current slice (computeRegionStatistics).
#pragma once

#include "engine/Math.h"
#include "imaging/display/isActor.h"

#include <functional>
#include <string>

namespace NSUI {
class NSNotificationData;
}

namespace isImageSDK {

class isClut;
class isImageData;
class isImagePlane;
class isImageReslice2D;
class isImageFilter;
class isNodeImage;
struct isSliceInfo;

class isActorImage : public isActorObject {
public:
    static isActorImage* create();
    bool init() override;
    ~isActorImage() override;
    void release_() override;
    void attach(isRenderWindowBase* window) override;
    void setVisible(int v) override;
    virtual void onNotification(int32_t id, NSUI::NSNotificationData* data);

    void setInput(isImageData* volume);
    isImageData* getInput() const { return input; }
    void setSliceIndex(int index);
    int getSliceIndex() const { return sliceIndex; }
    int getSliceCount() const;
    bool isSliceInRange() const;
    void setAxial();
    void setSagittal();
    void setCoronal();
    int getOrientation() const { return orientation; }
    bool isPlaneMode() const { return planeMode; }
    void setResliceMatrix(const engine::Mat4& worldMatrix);
    void setThickness(float mm);
    float getThickness() const { return thickness; }
    void setSlabMode(int32_t mode);
    void goToPoint(float x, float y, float z);
    void resetView();

    void setWindow(float width, float level);
    void adjustWindow(float dx, float dy);
    void setCurve(int32_t curve);
    void setPaletteRGB(const uint8_t rgb[768]);

    isSliceInfo* getCurrentSlice();
    bool getPixelValue(engine::Vec3 world, double& value);
    engine::Vec3 getImageCenter();
    // Pixel-centre corners (0,0), (last,0), (last,last), (0,last) in world mm; false without a slice.
    bool getImageCorners(engine::Vec3 corners[4]);
    void refreshAnnotations();

    isClut* getClut() const { return clut; }
    isNodeImage* getImageNode() const { return imageNode; }
    const std::string& getPositionLabel() const { return positionLabel; }
    // The position label of frame `frame` of the shown multi-frame image (the image node
    // calls it when it shows another frame), and the frame's plane to the frame-plane
    // listener; nothing without per-frame positions.
    void showFramePosition(int32_t frame);
    // Called with the plane (slice-to-world matrix) of each frame shown whose position the
    // file gives.
    void setFramePlaneListener(std::function<void(const engine::Mat4&)> listener) {
        framePlaneListener = std::move(listener);
    }

    float thickness = 1.0f;
    int32_t slabMode = 1;
    int32_t orientation = 0;
    int32_t sliceIndex = 0;
    bool notificationsOn = true;

private:
    void applyOrientation(int32_t o);
    void switchToPlaneMode();
    isImageFilter* activeFilter() const;
    void post(int32_t id, const std::string& text, bool replace);
    void answerStatistics(NSUI::NSNotificationData* data);

    isImageData* input = nullptr;
    bool planeMode = true;
    isClut* clut = nullptr;
    isNodeImage* imageNode = nullptr;
    isImagePlane* planeFilter = nullptr;
    isImageReslice2D* resliceFilter = nullptr;
    std::string positionLabel;
    std::function<void(const engine::Mat4&)> framePlaneListener;
};

}  // namespace isImageSDK
