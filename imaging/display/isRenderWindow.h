// A render window: a rectangle of the screen layout in which the imaging core draws its 3D
// world (millimetres) through its own cameras.
//
// Cameras. Each window owns three engine cameras, each with its own flag (a free flag of
// the running scene, given when the window enters it; flags are matched by equality, so
// any number of windows can share a scene):
//   world camera   the image plane, cross lines and world-space measurement graphics
//   view camera    view nodes (attached as children only while the window is visited)
//   screen camera  the window's overlay (corner texts, edge letters, frame), drawn last,
//                  over the image, in the same design units as the rest of the screen
// The world and view cameras follow an isCamera each (look-at placement and orthographic
// zoom); an extra projection maps their clip space into the window's rectangle, and the
// window clips everything it draws to that rectangle. Screen coordinates of the window
// (screenToWorld and friends) are window-local design units, origin bottom left.
//
// Actors. The window owns an isActorManager (overlay, cross-line, measurement and VR
// actors); the image actor belongs to whoever shows the series and is attached here.
//
// Notifications: kNotifyViewMoved (queued, object the window) after a size change;
// kNotifyCameraChanged (queued) when the camera changed; kNotifyDrawRequest (next frame)
// once per drawn engine frame, the draw request of the cross lines; kNotifyEdgeLetters (next
// frame) with the orientation letters of the edges. Commands are observed with the window as
// object: kCmdFitView, kCmdPan, kCmdZoomStep, kCmdPinchZoom, kCmdPanDone, kCmdZoomDone,
// kCmdActivateView (see onCommand), plus whatever registerCommands adds in a subclass.
#pragma once

#include "engine/Camera.h"
#include "engine/Layout.h"
#include "imaging/display/isCamera.h"

#include <string>
#include <vector>

namespace engine {
class EventListenerKeyboard;
class EventListenerMouse;
}  // namespace engine

namespace NSUI {
class NSNotificationData;
}

namespace isImageSDK {

class isActorManager;
class isFilterObject;
class isImageData;

class isRenderWindowBase : public engine::Layout {
public:
    static isRenderWindowBase* create();
    bool init() override;
    ~isRenderWindowBase() override;

    // Mouse mapping (nothing in the base).
    virtual bool onMouseScroll(float x, float y, float scrollY) { return false; }
    virtual bool onMouseDown(float x, float y, int button) { return false; }
    virtual bool onMouseUp(float x, float y, int button) { return false; }
    virtual bool onMouseMove(float x, float y) { return false; }
    // A key pressed or released while the window is on show (ctrl: a Control key is held).
    virtual bool onKeyEvent(int keyCode, bool ctrl) { return false; }
    virtual void onKeyUp(int keyCode) {}

    virtual void addWorldNode(engine::Node* node);
    virtual void removeWorldNode(engine::Node* node);
    virtual void addViewNode(engine::Node* node);
    virtual void clearViewNodes();
    virtual void removeViewNode(engine::Node* node);
    // A plain child drawn over the image by the screen camera.
    virtual void addScreenNode(engine::Node* node, int z = 0);
    virtual void removeScreenNode(engine::Node* node);

    virtual void setCameraPosition(engine::Vec3 p);
    virtual void lookAt(engine::Vec3 focal, engine::Vec3 viewUp);
    void setFocalPoint(engine::Vec3 p);
    virtual bool touchToImagePoint(engine::Vec2 screen, engine::Vec3& world) { return false; }
    virtual void touchToRay(engine::Vec2 screen, engine::Vec3& origin, engine::Vec3& direction);
    virtual bool isCentreVisible() { return true; }
    virtual void updateOrientationLetters() {}

    void setZoomRatio(float r);
    void setCameraZoom(float z);
    float getZoomRatio() const;
    void setWhiteBackground(bool white);
    bool isWhiteBackground() const { return whiteBackground; }
    void setVisible(bool v) override;
    bool isShown() const { return shown; }

    isCamera* getWorldCamera() { return &worldCam; }
    isCamera* getViewCamera() { return &viewCam; }
    unsigned getWorldCameraFlag() const;
    unsigned getViewCameraFlag() const;
    unsigned getScreenCameraFlag() const;
    // Engine frame of the last visit; draw requests (kNotifyDrawRequest) posted so far.
    unsigned getLastVisitFrame() const { return lastVisitFrame; }
    unsigned getDrawRequests() const { return drawRequests; }

    bool isVisitableByVisitingCamera() const override;
    void onEnter() override;
    void onExit() override;
    void setPosition3D(engine::Vec3 p) override;
    void visit(engine::Renderer* renderer, const engine::Mat4& parentTransform) override;
    void draw(engine::Renderer* renderer, const engine::Mat4& transform) override;
    void onBeforeVisit(engine::Renderer* renderer) override;
    void onAfterVisit(engine::Renderer* renderer) override;

    float baseScale = 1.0f;

protected:
    // Mouse and key listeners handing window-local points and keys to the hooks above: a window
    // that takes input attaches them on entering the scene and detaches them on leaving it.
    void attachInputListeners();
    void detachInputListeners();
    // True when a point in design units lies inside the window.
    bool contains(engine::Vec2 designPoint) const;

    void onContentSizeChanged() override;
    // Re-derives the engine cameras from the isCameras and the window's place.
    void applyCameras();
    virtual void onCameraMoved() {}
    void assignCameraFlags();
    void addRootNode(std::vector<engine::Node*>& list, unsigned cameraFlag, engine::Node* node);
    void removeRootNode(std::vector<engine::Node*>& list, engine::Node* node);

    isCamera worldCam;
    isCamera viewCam;
    engine::Camera* worldCamera = nullptr;
    engine::Camera* viewCamera = nullptr;
    engine::Camera* screenCamera = nullptr;
    // Parent of the world and view nodes: undoes the window's own placement, so they stay in
    // world millimetres wherever the window sits on the screen.
    engine::Node* worldRoot = nullptr;
    std::vector<engine::Node*> worldChildren;
    std::vector<engine::Node*> viewNodes;
    std::vector<engine::Node*> screenNodes;
    unsigned lastVisitFrame = 0;
    unsigned drawRequests = 0;
    bool whiteBackground = false;
    bool shown = true;
    engine::Size appliedScreen;
    bool ownClip = false;  // a clipping pushed in screen space during a world or view pass

private:
    engine::EventListenerMouse* mouseListener = nullptr;
    engine::EventListenerKeyboard* keyListener = nullptr;
};

class isRenderWindow : public isRenderWindowBase {
public:
    static isRenderWindow* create();
    bool init() override;
    ~isRenderWindow() override;

    isActorManager* getActors() const { return actors; }
    void setVolume(isImageData* volume);
    isImageData* getVolume() const { return volume; }
    void setLinkTarget(void* target) { linkTarget = target; }
    void* getLinkTarget() const { return linkTarget; }

    void pan(float dx, float dy);
    void zoomBy(float factor);
    void centreOn(engine::Vec3 point);
    void notifyCameraChanged();
    void updateOrientationLetters() override;
    // Places the camera on an image plane: screen right and screen down along the given
    // in-plane directions, the whole image fitted into the window (aspect kept).
    void fitToSlice(engine::Vec3 right, engine::Vec3 down, engine::Vec3 centre, const engine::Vec3 corners[4]);

    virtual void onCommand(int32_t id, NSUI::NSNotificationData* data, engine::Ref* sender);
    virtual void registerCommands();
    void setVisible(bool v) override;
    void cleanup() override;

    std::vector<int32_t> commands;

protected:
    void onContentSizeChanged() override;
    void onCameraMoved() override;

    isActorManager* actors = nullptr;
    isImageData* volume = nullptr;
    void* linkTarget = nullptr;
    engine::Vec2 mousePanTotal;
    float mouseZoomProduct = 1.0f;
};

}  // namespace isImageSDK
