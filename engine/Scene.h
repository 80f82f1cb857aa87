// Scene: the root of a node tree that the director runs.
//
// A scene is created with the director's window size and owns a default camera (flag 1,
// orthographic over 0..width × 0..height in design units, depth 0). Cameras added anywhere
// below the scene register themselves here when they enter it (getCameras, sorted by depth).
// findCameraByFlag helps when assigning free flags (nextFreeCameraFlag).
//
// setMessageNode(node, seconds) shows a transient message node and hides it after the
// given time; a second call restarts the timer (the message box of the controls uses it).
#pragma once

#include "engine/Node.h"

#include <vector>

namespace engine {

class Camera;

class Scene : public Node {
public:
    static Scene* create();
    bool init() override;
    ~Scene() override;

    Camera* getDefaultCamera() const { return defaultCamera_; }
    const std::vector<Camera*>& getCameras() const { return cameras_; }
    Camera* findCameraByFlag(unsigned flag) const;
    // The smallest flag >= 2 that no camera of this scene uses.
    unsigned nextFreeCameraFlag() const;

    void setMessageNode(Node* node, float seconds);

    // The director calls it when the window's design size changes.
    void onWindowResized(const Size& size);

    // Camera registration (Camera::onEnter/onExit).
    void addCamera(Camera* camera);
    void removeCamera(Camera* camera);
    void sortCameras();

private:
    Camera* defaultCamera_ = nullptr;
    std::vector<Camera*> cameras_;
    Node* messageNode_ = nullptr;
};

}  // namespace engine
