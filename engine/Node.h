// Node: the element of the scene graph.
//
// A node has children (kept ordered by local z-order, then by insertion), a name, a tag and
// a unique id (getObjectId, never reused in a run). It is placed in its parent by position
// (2D or 3D), anchor point (a fraction of the content size, the point the node turns and
// scales about), rotation (degrees; 2D counter-clockwise about z, or 3D Euler angles applied
// x, then y, then z), scale and an optional override of the whole node-to-parent transform.
// Screen coordinates have their origin at the bottom left; y grows upwards.
//
// Lifecycle: onEnter() when the node joins a running scene, onExit() when it leaves,
// cleanup() when it is removed for good (stops its actions and scheduled callbacks).
// Subclasses that override them call the base.
//
// Drawing: each frame the director renders the running scene once for every camera
// (Camera.h). visit() walks the tree; a node draws itself only when the visiting camera may
// see it (isVisitableByVisitingCamera, by default: the node's camera mask equals the
// camera's flag); its children are visited in any case and decide for themselves, so a
// window's world nodes can sit below ordinary layouts. draw() queues render commands
// (Renderer.h) and is what a custom node overrides; onBeforeVisit / onAfterVisit run just
// before and after the children are visited.
//
// Every setter that changes what is drawn asks the director for a redraw, so an unchanged
// scene costs no drawing. Nodes are used on the main thread only.
#pragma once

#include "engine/Math.h"
#include "engine/Ref.h"
#include "engine/Types.h"

#include <functional>
#include <string>
#include <vector>

namespace engine {

class Action;
class Renderer;
class Scene;

class Node : public Ref {
public:
    static Node* create();  // autoreleased; null when init fails
    Node();
    ~Node() override;
    virtual bool init() { return true; }

    // --- Tree -------------------------------------------------------------------------
    virtual void addChild(Node* child);
    virtual void addChild(Node* child, int localZOrder);
    virtual void addChild(Node* child, int localZOrder, int tag);
    virtual void addChild(Node* child, int localZOrder, const std::string& name);
    // Removes the child; cleanup stops its actions and callbacks (and its children's).
    virtual void removeChild(Node* child, bool cleanup = true);
    void removeChildByTag(int tag, bool cleanup = true);
    void removeChildByName(const std::string& name, bool cleanup = true);
    virtual void removeAllChildren(bool cleanup = true);
    void removeFromParent(bool cleanup = true);
    Node* getParent() const { return parent_; }
    const std::vector<Node*>& getChildren() const { return children_; }
    size_t getChildrenCount() const { return children_.size(); }
    Node* getChildByTag(int tag) const;
    Node* getChildByName(const std::string& name) const;  // direct children only
    // Depth-first search of the whole subtree (this node excluded); null when absent.
    Node* findChildByName(const std::string& name) const;
    template <class T> T* findChild(const std::string& name) const { return dynamic_cast<T*>(findChildByName(name)); }
    // The scene this node is in (null when not attached to one).
    Scene* getScene() const;

    void setLocalZOrder(int z);
    int getLocalZOrder() const { return localZOrder_; }
    // Orders rendering across the whole scene: commands of a higher global z-order are drawn
    // later; equal values keep the tree order. Touch dispatch follows the same order.
    void setGlobalZOrder(float z);
    float getGlobalZOrder() const { return globalZOrder_; }

    void setName(const std::string& name) { name_ = name; }
    const std::string& getName() const { return name_; }
    void setTag(int tag) { tag_ = tag; }
    int getTag() const { return tag_; }
    void setUserData(void* data) { userData_ = data; }
    void* getUserData() const { return userData_; }

    // --- Placement --------------------------------------------------------------------
    void setPosition(Vec2 p) { setPosition3D({p.x, p.y, position_.z}); }
    void setPosition(float x, float y) { setPosition(Vec2(x, y)); }
    void setPositionX(float x) { setPosition(x, position_.y); }
    void setPositionY(float y) { setPosition(position_.x, y); }
    void setPositionZ(float z) { setPosition3D({position_.x, position_.y, z}); }
    virtual void setPosition3D(Vec3 p);
    Vec2 getPosition() const { return {position_.x, position_.y}; }
    float getPositionX() const { return position_.x; }
    float getPositionY() const { return position_.y; }
    Vec3 getPosition3D() const { return position_; }

    virtual void setAnchorPoint(Vec2 anchor);
    Vec2 getAnchorPoint() const { return anchor_; }
    Vec2 getAnchorPointInPoints() const { return {anchor_.x * size_.width, anchor_.y * size_.height}; }
    // When true the anchor does not move the node: position places the bottom-left corner.
    void setIgnoreAnchorPointForPosition(bool ignore);
    virtual void setContentSize(const Size& size);
    const Size& getContentSize() const { return size_; }

    void setRotation(float degrees) { setRotation3D({0, 0, degrees}); }
    float getRotation() const { return rotation_.z; }
    virtual void setRotation3D(Vec3 degrees);
    Vec3 getRotation3D() const { return rotation_; }
    void setScale(float s) { setScale3D({s, s, s}); }
    void setScale(float sx, float sy) { setScale3D({sx, sy, scale_.z}); }
    void setScaleX(float s) { setScale3D({s, scale_.y, scale_.z}); }
    void setScaleY(float s) { setScale3D({scale_.x, s, scale_.z}); }
    virtual void setScale3D(Vec3 s);
    float getScale() const { return scale_.x; }
    float getScaleX() const { return scale_.x; }
    float getScaleY() const { return scale_.y; }
    Vec3 getScale3D() const { return scale_; }

    // Node-to-parent transform. Subclasses may override to place themselves by a matrix.
    virtual Mat4 getNodeToParentTransform() const;
    Mat4 getNodeToWorldTransform() const;
    Mat4 getWorldToNodeTransform() const { return getNodeToWorldTransform().inverted(); }
    Vec2 convertToNodeSpace(Vec2 world) const;
    Vec2 convertToWorldSpace(Vec2 local) const;
    // Same, relative to the anchor point instead of the bottom-left corner.
    Vec2 convertToNodeSpaceAR(Vec2 world) const { return convertToNodeSpace(world) - getAnchorPointInPoints(); }
    Vec2 convertToWorldSpaceAR(Vec2 local) const { return convertToWorldSpace(local + getAnchorPointInPoints()); }
    // The content rectangle in the parent's space (axis-aligned bounds).
    Rect getBoundingBox() const;

    // --- Appearance -------------------------------------------------------------------
    virtual void setVisible(bool visible);
    bool isVisible() const { return visible_; }
    // True when this node and all its ancestors are visible.
    bool isVisibleInTree() const;
    // Opacity and colour multiply down the tree (a child shows parent × own).
    virtual void setOpacity(std::uint8_t opacity);
    std::uint8_t getOpacity() const { return opacity_; }
    std::uint8_t getDisplayedOpacity() const;
    virtual void setColor(const Color3B& color);
    const Color3B& getColor() const { return color_; }
    Color3B getDisplayedColor() const;

    // --- Lifecycle --------------------------------------------------------------------
    virtual void onEnter();
    virtual void onExit();
    virtual void cleanup();
    bool isRunning() const { return running_; }

    // --- Scheduling (keyed callbacks on the director's scheduler, paused while the node is
    // not running) and actions ------------------------------------------------------------
    void schedule(std::function<void(float)> fn, const std::string& key);  // every frame
    void schedule(std::function<void(float)> fn, float interval, const std::string& key);
    void schedule(std::function<void(float)> fn, float interval, unsigned repeat, float delay, const std::string& key);
    void scheduleOnce(std::function<void(float)> fn, float delay, const std::string& key);
    void unschedule(const std::string& key);
    bool isScheduled(const std::string& key) const;
    void unscheduleAllCallbacks();
    // Calls update(dt) every frame.
    void scheduleUpdate();
    void unscheduleUpdate();
    virtual void update(float /*dt*/) {}

    Action* runAction(Action* action);  // retains it until it is done; returns it
    void stopAllActions();
    void stopAction(Action* action);
    void stopActionByTag(int tag);
    size_t getNumberOfRunningActions() const;

    // --- Cameras ----------------------------------------------------------------------
    // The node is drawn by the camera whose flag equals its mask (1 = the default camera).
    void setCameraMask(unsigned mask, bool applyChildren = true);
    unsigned getCameraMask() const { return cameraMask_; }
    virtual bool isVisitableByVisitingCamera() const;

    // --- Rendering --------------------------------------------------------------------
    // parentTransform: the parent's node-to-world transform.
    virtual void visit(Renderer* renderer, const Mat4& parentTransform);
    // Queues this node's own drawing; transform is its node-to-world transform.
    virtual void draw(Renderer* /*renderer*/, const Mat4& /*transform*/) {}
    virtual void onBeforeVisit(Renderer* /*renderer*/) {}
    virtual void onAfterVisit(Renderer* /*renderer*/) {}

    // Sorts children by local z-order (stable); visit() calls it when needed.
    void sortAllChildren();

protected:
    // Called when something drawn changed: the director redraws at the next frame.
    static void setNeedsRedraw();
    virtual void onContentSizeChanged() {}
    virtual void onDisplayedColorChanged() {}

    Node* parent_ = nullptr;
    std::vector<Node*> children_;
    bool childrenDirty_ = false;
    int localZOrder_ = 0;
    float globalZOrder_ = 0;
    std::uint64_t orderOfArrival_ = 0;
    std::string name_;
    int tag_ = -1;
    void* userData_ = nullptr;

    Vec3 position_;
    Vec2 anchor_;
    Size size_;
    Vec3 rotation_;
    Vec3 scale_{1, 1, 1};
    bool ignoreAnchor_ = false;

    bool visible_ = true;
    std::uint8_t opacity_ = 255;
    Color3B color_;
    bool running_ = false;
    unsigned cameraMask_ = 1;
    bool updateScheduled_ = false;

private:
    void insertChild(Node* child, int z);
};

}  // namespace engine
