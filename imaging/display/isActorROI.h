// Measurements drawn in a 2D render window.
//
// isActorROI is the window's container: it holds the measurement actors of the image shown
// (series label, plane orientation, slice index -> view key) and rebuilds them from
// isROIManager whenever that image changes (kNotifySliceChanged slice,
// kNotifyOrientationChanged orientation, object the window). An oblique plane (reslice
// mode) has a key of its own, made from the plane's frame, so its measurements are never
// filed under an orthogonal slice.
//
// Each measurement actor draws its shape and handles into a world draw node and its result
// text into a screen label placed 2 mm above the shape. Points, circles and polygons ask the
// image actor for their statistics with kNotifyRegionStatistics (queued, object the window;
// the data copy as `object`, intValue = number, intValue2 = view key) and show the answer.
// Redraws happen on the window's draw request (kNotifyDrawRequest) when something changed; a
// camera change (kNotifyCameraChanged) re-places the labels.
//
// The label can be dragged away from the shape; it then carries the number ("2. 12.5mm")
// and a small number tag ("2 ") is shown beside the shape.
#pragma once

#include "engine/Math.h"
#include "imaging/display/isActor.h"

#include <string>
#include <vector>

namespace engine {
class Label;
}
namespace NSUI {
class NSNotificationData;
}

namespace isImageSDK {

class ROIData;
class isDrawNode;

class isActorROIBase : public isActorObject {
public:
    // A new actor for a measurement kind (count 1), or null for an unknown kind.
    static isActorROIBase* createForKind(int32_t kind);
    bool init() override;
    ~isActorROIBase() override;
    void attach(isRenderWindowBase* window) override;
    void release_() override;

    virtual bool setROI(ROIData* data);
    virtual void moveHandle(engine::Vec3 p);
    virtual bool isValid() const;
    virtual bool isComplete() const { return true; }
    virtual void onNotification(engine::Ref* sender, int32_t id, NSUI::NSNotificationData* data);
    // Draws when dirty and attached.
    virtual void redraw();

    void setActiveHandle(int32_t h);
    void setLabelText(const std::string& text);
    void placeLabel(float x, float y);
    void placeNumber(float x, float y);
    // The label lies under a window point (window design units).
    bool labelContains(engine::Vec2 p) const;
    // Moves the label by a window offset (the user drags it).
    void dragLabel(engine::Vec2 delta);
    std::string getLabelText() const;
    std::string getNumberText() const;
    bool isLabelMoved() const { return labelMoved; }

    ROIData* roi = nullptr;
    bool dirty = false;
    bool labelDragged = false;
    int32_t activeHandle = -1;
    engine::Label* labelNode = nullptr;
    engine::Label* numberNode = nullptr;
    int32_t number = 0;
    float fontSize = 15;
    bool fixedLabelScale = false;
    float handleSize = 10;
    isDrawNode* drawNode = nullptr;

protected:
    // The shape of the kind; called by redraw with the draw node cleared.
    virtual void drawShape() {}
    void drawHandles();
    void requestStatistics();
    engine::Vec3 toScreen(engine::Vec3 world) const;
    // World length of one screen pixel and the screen axes in world space.
    float pixelSize(engine::Vec3& axisX, engine::Vec3& axisY) const;
    // Label at (least x, largest y) of the points, number at the point of least x.
    void placeAtPoints(const std::vector<engine::Vec3>& points);

    bool labelMoved = false;
};

class isActorROILine : public isActorROIBase {
public:
    bool setROI(ROIData* data) override;

protected:
    void drawShape() override;
};

class isActorROIPoint : public isActorROIBase {
public:
    bool setROI(ROIData* data) override;
    bool isValid() const override { return true; }
    void onNotification(engine::Ref* sender, int32_t id, NSUI::NSNotificationData* data) override;

protected:
    void drawShape() override;
};

class isActorROIAngle : public isActorROIBase {
public:
    bool setROI(ROIData* data) override;
    bool isComplete() const override { return complete; }
    bool complete = false;

protected:
    void drawShape() override;
};

class isActorROICircle : public isActorROIBase {
public:
    bool setROI(ROIData* data) override;
    void onNotification(engine::Ref* sender, int32_t id, NSUI::NSNotificationData* data) override;

protected:
    void drawShape() override;
};

class isActorROIPolygon : public isActorROIBase {
public:
    bool init() override;
    ~isActorROIPolygon() override;
    bool setROI(ROIData* data) override;
    bool isComplete() const override { return closed; }
    void onNotification(engine::Ref* sender, int32_t id, NSUI::NSNotificationData* data) override;

    isDrawNode* openEdgeNode = nullptr;
    bool closed = false;

protected:
    void drawShape() override;
};

class isActorROI : public isActorObject {
public:
    static isActorROI* create();  // count 1
    bool init() override;
    ~isActorROI() override;
    void attach(isRenderWindowBase* window) override;
    void release_() override;

    // A new series label drops every measurement actor.
    void setSeries(const std::string& label);
    // The image shown changed (orientation code, slice index).
    void setImage(int32_t orientation, int32_t sliceIndex);
    // An oblique plane: its own key from the plane's frame; leaving it (setImage) drops it.
    void setObliquePlane(const engine::Mat4& frame);
    // Back to a stored plane (setImage follows).
    void leaveOblique();
    int32_t viewKey();
    void rebuild();

    isActorROIBase* addLine(engine::Vec3 p);
    isActorROIBase* addPoint(engine::Vec3 p);
    isActorROIBase* addAngle(engine::Vec3 p);
    isActorROIBase* addCircle(engine::Vec3 p);
    isActorROIBase* addPolygon(engine::Vec3 p);
    isActorROIBase* addMeasurement(int32_t kind, engine::Vec3 p);
    isActorROIBase* pickHandle(engine::Vec3 origin, engine::Vec3 direction);
    // The measurement whose label lies under a window point, or null.
    isActorROIBase* pickLabel(engine::Vec2 p);
    void removeMeasurement(isActorROIBase* actor);
    bool removeMeasurementById(int32_t id);
    // The measurement added last on this image (for undo), or null.
    isActorROIBase* lastMeasurement() const;
    bool contains(const isActorROIBase* actor) const;

    const std::vector<isActorROIBase*>& getMeasurements() const { return measurements; }
    const std::string& getSeries() const { return viewSeries; }

    std::string viewSeries;
    int32_t orientation = -1;
    int32_t sliceIndex = 0;
    int32_t cachedKey = 0;
    int32_t nextNumber = 1;
    std::string obliqueKey;  // frame text of the oblique plane shown, empty for a stored plane

private:
    void dropActors();
    void onImageNotification(int32_t id, NSUI::NSNotificationData* data);

    std::vector<isActorROIBase*> measurements;
};

}  // namespace isImageSDK
