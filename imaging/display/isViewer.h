// The view interface of a layout: what the multi-view viewer (isViewerMulti) needs from
// each of its views, whether a browser of image tiles (isViewerBrowser) or a volume
// rendering (isVRView).
//
// Kinds: 0 the plane of the stored images, 1 axial, 2 sagittal, 3 coronal, 4 oblique,
// 5 volume rendering, 6 maximum intensity projection, 7 none yet.
#pragma once

#include <cstdint>

namespace engine {
class Node;
class Ref;
}  // namespace engine

namespace NSUI {
class NSNotificationData;
}

namespace isImageSDK {

class isImageData;

class isViewer {
public:
    enum ViewKind : int32_t {
        kViewSlice = 0,
        kViewAxial = 1,
        kViewSagittal = 2,
        kViewCoronal = 3,
        kViewOblique = 4,
        kViewVR = 5,
        kViewMIP = 6,
        kViewNone = 7
    };

    virtual ~isViewer() = default;
    virtual void setKind(int32_t kind) = 0;
    virtual int32_t getKind() const = 0;
    virtual void setVolume(isImageData* volume) = 0;
    virtual isImageData* getVolume() const = 0;
    // A second image of the view; no view of the workstation shows one yet.
    virtual void setSecondVolume(isImageData*) {}
    virtual isImageData* getSecondVolume() const { return nullptr; }
    // The node that holds the view in its layout (the same object).
    virtual engine::Node* getViewNode() = 0;
    virtual void onCommand(int32_t id, NSUI::NSNotificationData* data, engine::Ref* sender) = 0;

    static bool is2D(int32_t kind) { return kind >= kViewSlice && kind <= kViewOblique; }
    static bool isVR(int32_t kind) { return kind == kViewVR || kind == kViewMIP; }
};

}  // namespace isImageSDK
