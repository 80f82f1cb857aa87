// The camera of every imaging view: look-at placement, orthographic or perspective
// projection, and the conversions between window pixels and world millimetres.
//
// isCamera needs no window: it is plain math on engine/Math.h, so the volume renderer owns
// one for its ray set-up and tests use it headless. Screen coordinates are window pixels
// with the origin at the bottom left; depth 0 is the near plane and 1 the far plane.
//
// The default camera sits at (0, 0, -1) looking along +z at the origin with view-up -y,
// so image rows run down the screen as in DICOM patient space. Every setProjection and
// lookAt sets `changed`; only the consumer that re-renders on camera change clears it.
#pragma once

#include "engine/Math.h"
#include "engine/Ref.h"

namespace isImageSDK {

class isCamera : public engine::Ref {
public:
    isCamera() = default;

    // Construct + init, autoreleased; null when init fails.
    static isCamera* create();
    bool init();

    // Copies every field (placement, projection, flags) from another camera.
    void copyFrom(const isCamera& other);

    // Projection parameters. extraMatrix (may be null) is kept as additionalProjection.
    void setProjection(float fieldOfView, float viewWidth, float viewHeight, float nearPlane, float farPlane,
                       const engine::Mat4* extraMatrix = nullptr);
    // Orthographic half-extent multiplier: world units per viewport pixel. Re-applies the projection.
    void setZoom(float zoomFactor);
    void setPerspective(bool on);

    void lookAt(engine::Vec3 focal, engine::Vec3 viewUp);
    void setPosition3D(engine::Vec3 position);

    // (x, y) window pixels, z depth 0..1 -> world.
    engine::Vec3 screenToWorld(engine::Vec3 screenPoint) const;
    // World -> (x, y) window pixels and depth 0..1.
    engine::Vec3 worldToScreen(engine::Vec3 worldPoint) const;
    // Ray through a window pixel: from the near plane towards the far plane.
    void pickRay(engine::Vec2 screenPoint, engine::Vec3& origin, engine::Vec3& direction) const;
    engine::Vec3 worldToView(engine::Vec3 worldPoint) const;
    // Zoom factor that makes the quad fill the view (1 for a degenerate quad or a perspective camera).
    float zoomToFit(const engine::Vec3 corners[4]) const;
    // Camera distance that makes the quad fill a perspective view; the middle depth when orthographic.
    float distanceToFit(const engine::Vec3 corners[4]) const;
    engine::Vec3 projectOnFocalPlane(engine::Vec3 point) const;

    engine::Vec3 getPosition() const { return position; }
    engine::Vec3 getFocalPoint() const { return focalPoint; }
    engine::Vec3 getViewUp() const { return viewUp; }
    engine::Vec3 getDirectionOfProjection() const { return directionOfProjection; }
    // Unit right axis of the view (x of the screen) and the orthogonalised view-up (y of the screen).
    engine::Vec3 getRightAxis() const { return cameraToWorld.column(0); }
    engine::Vec3 getUpAxis() const { return cameraToWorld.column(1); }
    float getDistance() const { return distance; }
    float getZoom() const { return zoomFactor; }
    float getFieldOfView() const { return fieldOfView; }
    float getNearPlane() const { return nearPlane; }
    float getFarPlane() const { return farPlane; }
    float getViewWidth() const { return viewWidth; }
    float getViewHeight() const { return viewHeight; }
    bool isPerspective() const { return perspective; }

    const engine::Mat4& getProjectionMatrix() const { return projection; }
    // World -> camera space (the inverse of the look-at frame).
    const engine::Mat4& getViewMatrix() const { return view; }
    // Camera space -> world: columns right, up, backwards, position.
    const engine::Mat4& getCameraToWorld() const { return cameraToWorld; }

    engine::Vec3 focalPoint{0, 0, 0};
    engine::Vec3 position{0, 0, -1};
    engine::Vec3 viewUp{0, -1, 0};
    engine::Vec3 directionOfProjection{0, 0, 1};
    float distance = 1.0f;
    float fieldOfView = 60.0f;
    float nearPlane = 1.0f;
    float farPlane = 1000.0f;
    float viewWidth = 1.0f;
    float viewHeight = 1.0f;
    float zoomFactor = 1.0f;
    bool perspective = false;
    bool customView = false;
    bool viewDirty = true;
    bool changed = false;
    engine::Mat4 additionalProjection;

private:
    void updateProjection();
    void updateView();

    engine::Mat4 projection;
    engine::Mat4 view;
    engine::Mat4 cameraToWorld;
};

}  // namespace isImageSDK
