// Camera: a node that renders the scene through its projection.
//
// Each camera in the running scene gives one render pass per frame, in ascending depth
// (setDepth; equal depths keep the order the cameras entered the scene). A pass draws the
// nodes whose camera mask equals the camera's flag (setCameraFlag; 1 is the scene's default
// camera, any other unsigned value works, so there is no limit on the number of cameras).
//
// Matrices:
//   projection     perspective (createPerspective), orthographic (createOrthographic: 0..w,
//                  0..h) or off-centre orthographic (createOrthographicOffCenter), or any
//                  matrix (setProjectionMatrix)
//   additional     an extra matrix applied after the projection (setAdditionalProjection),
//                  e.g. to map the clip space into a sub-rectangle of the window
//   view           the inverse of the camera's node-to-world transform, or a custom matrix
//                  (setCustomViewMatrix; clearCustomViewMatrix goes back). Subclasses may
//                  override getViewMatrix().
// getViewProjectionMatrix() = additional × projection × view.
//
// During a pass, Camera::getVisitingCamera() is the camera being rendered.
// project()/unproject() convert between world space and window coordinates (design units,
// origin bottom left, depth 0..1).
#pragma once

#include "engine/Node.h"

namespace engine {

class Camera : public Node {
public:
    enum class Type { Perspective, Orthographic, Custom };

    static Camera* createPerspective(float fovYDegrees, float aspect, float nearZ, float farZ);
    static Camera* createOrthographic(float width, float height, float nearZ, float farZ);
    static Camera* createOrthographicOffCenter(float left, float right, float bottom, float top, float nearZ,
                                               float farZ);
    bool initPerspective(float fovYDegrees, float aspect, float nearZ, float farZ);
    bool initOrthographicOffCenter(float left, float right, float bottom, float top, float nearZ, float farZ);
    ~Camera() override;

    Type getType() const { return type_; }
    void setProjectionMatrix(const Mat4& projection);
    const Mat4& getProjectionMatrix() const { return projection_; }
    void setAdditionalProjection(const Mat4& m);
    const Mat4& getAdditionalProjection() const { return additional_; }
    virtual Mat4 getViewMatrix() const;
    void setCustomViewMatrix(const Mat4& view);
    void clearCustomViewMatrix();
    bool hasCustomViewMatrix() const { return hasCustomView_; }
    Mat4 getViewProjectionMatrix() const { return additional_ * projection_ * getViewMatrix(); }

    // Turns the camera to look at target (world space) with the given up direction.
    void lookAt(Vec3 target, Vec3 up = {0, 1, 0});
    Mat4 getNodeToParentTransform() const override;

    void setCameraFlag(unsigned flag);
    unsigned getCameraFlag() const { return flag_; }
    void setDepth(int depth);
    int getDepth() const { return depth_; }
    float getNearPlane() const { return near_; }
    float getFarPlane() const { return far_; }

    Vec3 project(Vec3 world) const;
    Vec3 unproject(Vec3 screen) const;

    static Camera* getVisitingCamera();
    static void setVisitingCamera(Camera* camera);  // the director's render loop sets it

    void onEnter() override;
    void onExit() override;

private:
    Type type_ = Type::Orthographic;
    Mat4 projection_;
    Mat4 additional_;
    Mat4 customView_;
    bool hasCustomView_ = false;
    bool hasLookAt_ = false;
    Mat4 lookAtRotation_;
    unsigned flag_ = 1;
    int depth_ = 0;
    float near_ = -1024, far_ = 1024;
    Scene* registeredScene_ = nullptr;
};

}  // namespace engine
