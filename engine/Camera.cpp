/*
 * Implements how a camera is built, its projection and view matrices, conversion between world and
 * window coordinates, and its registration with a scene. Each factory allocates with new and runs
 * an init that validates the planes. On failure it deletes the camera and returns null; on success
 * it returns the camera autoreleased. Setters that change a matrix, the flag or the depth call
 * setNeedsRedraw, and setDepth also re-sorts the registered scene's cameras. onEnter and onExit
 * add and remove the camera from its scene, and a file-level pointer tracks the camera being
 * rendered.
 */
#include "engine/Camera.h"

#include "engine/Director.h"
#include "engine/Scene.h"

namespace engine {

namespace {
// Shared by all cameras. setVisitingCamera sets it, and the destructor or onExit of the camera it
// points at resets it to null, so it does not outlive that camera.
Camera* gVisiting = nullptr;
}

Camera* Camera::getVisitingCamera() { return gVisiting; }
void Camera::setVisitingCamera(Camera* c) { gVisiting = c; }

Camera* Camera::createPerspective(float fov, float aspect, float n, float f) {
    auto* c = new Camera();
    if (!c->initPerspective(fov, aspect, n, f)) {
        delete c;
        return nullptr;
    }
    c->autorelease();
    return c;
}

Camera* Camera::createOrthographic(float w, float h, float n, float f) {
    // Plain orthographic is the off-centre case with left and bottom at 0. For example, width 960
    // and height 640 cover x 0..960 and y 0..640.
    return createOrthographicOffCenter(0, w, 0, h, n, f);
}

Camera* Camera::createOrthographicOffCenter(float l, float r, float b, float t, float n, float f) {
    auto* c = new Camera();
    if (!c->initOrthographicOffCenter(l, r, b, t, n, f)) {
        delete c;
        return nullptr;
    }
    c->autorelease();
    return c;
}

Camera::~Camera() {
    if (gVisiting == this) gVisiting = nullptr;
}

bool Camera::initPerspective(float fov, float aspect, float n, float f) {
    // Rejects a non-positive aspect or near plane, and a far plane not beyond near. The factory
    // then deletes the camera and returns null. The field of view is not checked.
    if (aspect <= 0 || n <= 0 || f <= n) return false;
    type_ = Type::Perspective;
    near_ = n;
    far_ = f;
    projection_ = Mat4::perspective(fov, aspect, n, f);
    setNeedsRedraw();
    return true;
}

bool Camera::initOrthographicOffCenter(float l, float r, float b, float t, float n, float f) {
    // Only zero-width ranges are rejected. Reversed or negative ranges are accepted.
    if (r == l || t == b || f == n) return false;
    type_ = Type::Orthographic;
    near_ = n;
    far_ = f;
    projection_ = Mat4::ortho(l, r, b, t, n, f);
    setNeedsRedraw();
    return true;
}

void Camera::setProjectionMatrix(const Mat4& p) {
    // Marks the projection as Custom. near_ and far_ keep the values from the last successful
    // init.
    type_ = Type::Custom;
    projection_ = p;
    setNeedsRedraw();
}

void Camera::setAdditionalProjection(const Mat4& m) {
    additional_ = m;
    setNeedsRedraw();
}

Mat4 Camera::getViewMatrix() const {
    // A custom view takes precedence. Otherwise the view is the inverse of the node's world
    // transform.
    if (hasCustomView_) return customView_;
    return getNodeToWorldTransform().inverted();
}

void Camera::setCustomViewMatrix(const Mat4& v) {
    customView_ = v;
    hasCustomView_ = true;
    setNeedsRedraw();
}

void Camera::clearCustomViewMatrix() {
    hasCustomView_ = false;
    setNeedsRedraw();
}

void Camera::lookAt(Vec3 target, Vec3 up) {
    // The eye is the camera's local position carried into world space by the parent's transform,
    // or by identity when there is no parent.
    Mat4 parentToWorld = parent_ ? parent_->getNodeToWorldTransform() : Mat4();
    Vec3 eye = parentToWorld.transformPoint(position_);
    Mat4 view = Mat4::lookAt(eye, target, up);
    // The camera's world rotation is the inverse of the view's rotation part.
    Mat4 rot = view;
    // Zeroing the translation leaves only the view's rotation. Its transpose is its inverse, which
    // gives the camera's world orientation.
    rot.m[12] = rot.m[13] = rot.m[14] = 0;
    Mat4 worldRot = rot.transposed();
    Mat4 parentRot = parentToWorld;
    // The parent's rotation, stripped of translation, is undone so the stored rotation is relative
    // to the parent, as getNodeToParentTransform expects.
    parentRot.m[12] = parentRot.m[13] = parentRot.m[14] = 0;
    lookAtRotation_ = parentRot.inverted() * worldRot;
    hasLookAt_ = true;
    setNeedsRedraw();
}

Mat4 Camera::getNodeToParentTransform() const {
    // After lookAt, the local transform is rebuilt as translation × stored rotation × scale, so
    // the node's own rotation setting is not used on this path.
    if (!hasLookAt_) return Node::getNodeToParentTransform();
    return Mat4::translation(position_.x, position_.y, position_.z) * lookAtRotation_ *
           Mat4::scale(scale_.x, scale_.y, scale_.z);
}

void Camera::setCameraFlag(unsigned flag) {
    flag_ = flag;
    setNeedsRedraw();
}

void Camera::setDepth(int depth) {
    depth_ = depth;
    // Re-sorts only while registered with a scene, so the pass order follows the new depth.
    if (registeredScene_) registeredScene_->sortCameras();
    setNeedsRedraw();
}

Vec3 Camera::project(Vec3 world) const {
    Size win = Director::getInstance()->getWinSize();
    // Clip coordinates are divided by w to reach normalised device coordinates, then mapped to
    // window units. For a 960x640 window, NDC (0, 0, 0) becomes (480, 320, 0.5). A w of 0 skips
    // the divide.
    Vec4 clip = getViewProjectionMatrix() * Vec4(world.x, world.y, world.z, 1);
    if (clip.w != 0) {
        clip.x /= clip.w;
        clip.y /= clip.w;
        clip.z /= clip.w;
    }
    return {(clip.x + 1) * 0.5f * win.width, (clip.y + 1) * 0.5f * win.height, (clip.z + 1) * 0.5f};
}

Vec3 Camera::unproject(Vec3 screen) const {
    Size win = Director::getInstance()->getWinSize();
    // Reverses project: window (480, 320, 0.5) in a 960x640 window becomes NDC (0, 0, 0), then
    // goes through the inverse view-projection and the divide by w.
    Vec4 ndc(2 * screen.x / win.width - 1, 2 * screen.y / win.height - 1, 2 * screen.z - 1, 1);
    Vec4 w = getViewProjectionMatrix().inverted() * ndc;
    if (w.w != 0) return {w.x / w.w, w.y / w.w, w.z / w.w};
    return {w.x, w.y, w.z};
}

void Camera::onEnter() {
    Node::onEnter();
    // Registers only when the node is inside a scene at enter time. registeredScene_ remembers
    // that scene so onExit removes the camera from the same one.
    if (Scene* s = getScene()) {
        registeredScene_ = s;
        s->addCamera(this);
    }
}

void Camera::onExit() {
    // Deregisters before Node::onExit runs, and drops the visiting pointer if this camera is the
    // one being rendered.
    if (registeredScene_) registeredScene_->removeCamera(this);
    registeredScene_ = nullptr;
    if (gVisiting == this) gVisiting = nullptr;
    Node::onExit();
}

}  // namespace engine
