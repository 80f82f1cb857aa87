// The volume-rendering view of a layout: a VR window (picture, trackball, colour tables)
// that takes the layout's commands through the view interface and tells its layout when
// the user touches it (kCmdActivateView to the link target), so that it becomes the
// active view.
#pragma once

#include "imaging/display/isViewer.h"
#include "imaging/vr/isVRWindow.h"

namespace isImageSDK {

class isVRView : public isVRWindow, public isViewer {
public:
    static isVRView* create();

    // isViewer: 5 volume rendering, 6 maximum intensity projection.
    void setKind(int32_t k) override;
    int32_t getKind() const override;
    void setVolume(isImageData* volume) override;
    isImageData* getVolume() const override { return isRenderWindow::getVolume(); }
    engine::Node* getViewNode() override { return this; }
    void onCommand(int32_t id, NSUI::NSNotificationData* data, engine::Ref* sender) override;
    void registerCommands() override;

    bool onMouseDown(float x, float y, int button) override;
    // The coloured frame of the active view.
    void setActiveView(bool active);
    bool isActiveView() const { return activeView; }
    bool displaced = false;

protected:
    void onContentSizeChanged() override;

private:
    bool activeView = false;
    engine::Vec2 savedPosition;
    engine::Size savedSize;
};

}  // namespace isImageSDK
