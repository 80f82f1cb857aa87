/*
 * Implements the scene-graph node: a reference-counted tree in which each parent retains its
 * children. Each node has a local transform built from position, anchor, rotation and scale, and
 * its color and opacity are combined with those of its ancestors. Callbacks, actions and listeners
 * are kept in the Director's shared managers, keyed by this node: onEnter resumes them, onExit
 * pauses them, and cleanup and the destructor remove them. Every visual change calls
 * setNeedsRedraw. visit() sorts the children by local z and arrival order, then renders the
 * negative-z children, the node itself and the remaining children, composing transforms down the
 * tree.
 */
#include "engine/Node.h"

#include "engine/Action.h"
#include "engine/ActionManager.h"
#include "engine/Camera.h"
#include "engine/Director.h"
#include "engine/EventDispatcher.h"
#include "engine/Log.h"
#include "engine/Renderer.h"
#include "engine/Scene.h"

#include <algorithm>

namespace engine {

namespace {
// A global counter stamped on each inserted child, so that children with the same local z keep
// their insertion order when sorted.
std::uint64_t gArrival = 0;
constexpr float kDegToRad = 3.14159265358979f / 180.0f;
}  // namespace

Node* Node::create() {
    auto* n = new Node();
    // A node whose init fails is deleted at once. A node that succeeds is handed to autorelease
    // before it is returned.
    if (!n->init()) {
        delete n;
        return nullptr;
    }
    n->autorelease();
    return n;
}

Node::Node() = default;

Node::~Node() {
    // Drops this node's schedules, actions and listeners from the shared managers. It then
    // detaches and releases each child without calling onExit.
    Director* d = Director::getInstance();
    d->getScheduler()->unscheduleAllForTarget(this);
    d->getActionManager()->removeAllActionsFromTarget(this);
    d->getEventDispatcher()->removeEventListenersForTarget(this);
    for (Node* c : children_) {
        c->parent_ = nullptr;
        c->release();
    }
}

void Node::setNeedsRedraw() { Director::getInstance()->setNeedsRedraw(); }

// --- Tree ---------------------------------------------------------------------------------

void Node::insertChild(Node* child, int z) {
    // The child stays retained for as long as it is in children_, and the list is marked for
    // re-sorting. If this node is already running, the child enters at once.
    child->retain();
    child->parent_ = this;
    child->localZOrder_ = z;
    child->orderOfArrival_ = ++gArrival;
    children_.push_back(child);
    childrenDirty_ = true;
    setNeedsRedraw();
    if (running_) child->onEnter();
}

void Node::addChild(Node* child) { addChild(child, child ? child->localZOrder_ : 0); }
void Node::addChild(Node* child, int z, int tag) {
    if (child) child->tag_ = tag;
    addChild(child, z);
}
void Node::addChild(Node* child, int z, const std::string& name) {
    if (child) child->name_ = name;
    addChild(child, z);
}
void Node::addChild(Node* child, int z) {
    // A null child, this node itself, or a child that already has a parent is rejected; only the
    // last case is logged.
    if (!child || child == this) return;
    if (child->parent_) {
        logError("addChild: node already has a parent");
        return;
    }
    insertChild(child, z);
}

void Node::removeChild(Node* child, bool cleanupChild) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return;
    // The order matters: onExit runs while the child still has its parent, then cleanup, then the
    // detach, and release comes last because it may free the child.
    if (running_) child->onExit();
    if (cleanupChild) child->cleanup();
    child->parent_ = nullptr;
    children_.erase(it);
    setNeedsRedraw();
    child->release();
}

void Node::removeChildByTag(int tag, bool c) {
    if (Node* n = getChildByTag(tag)) removeChild(n, c);
}
void Node::removeChildByName(const std::string& name, bool c) {
    if (Node* n = getChildByName(name)) removeChild(n, c);
}

void Node::removeAllChildren(bool cleanupChildren) {
    std::vector<Node*> old;
    // Swapping first leaves children_ empty while each former child exits, is cleaned up and is
    // released.
    old.swap(children_);
    for (Node* c : old) {
        if (running_) c->onExit();
        if (cleanupChildren) c->cleanup();
        c->parent_ = nullptr;
        c->release();
    }
    setNeedsRedraw();
}

void Node::removeFromParent(bool c) {
    if (parent_) parent_->removeChild(this, c);
}

Node* Node::getChildByTag(int tag) const {
    for (Node* c : children_)
        if (c->tag_ == tag) return c;
    return nullptr;
}

Node* Node::getChildByName(const std::string& name) const {
    for (Node* c : children_)
        if (c->name_ == name) return c;
    return nullptr;
}

Node* Node::findChildByName(const std::string& name) const {
    // All direct children are checked before any subtree is searched, so a direct child wins over
    // a deeper node with the same name. Deeper levels are then searched depth-first in child
    // order.
    for (Node* c : children_)
        if (c->name_ == name) return c;
    for (Node* c : children_)
        if (Node* n = c->findChildByName(name)) return n;
    return nullptr;
}

Scene* Node::getScene() const {
    const Node* n = this;
    while (n->parent_) n = n->parent_;
    // Returns null when the root of the tree is not a Scene.
    return dynamic_cast<Scene*>(const_cast<Node*>(n));
}

void Node::setLocalZOrder(int z) {
    if (z == localZOrder_) return;
    localZOrder_ = z;
    // Only the parent's flag is set here; the sort itself waits for the parent's next
    // sortAllChildren.
    if (parent_) parent_->childrenDirty_ = true;
    setNeedsRedraw();
}

void Node::setGlobalZOrder(float z) {
    if (z == globalZOrder_) return;
    globalZOrder_ = z;
    setNeedsRedraw();
}

void Node::sortAllChildren() {
    if (!childrenDirty_) return;
    // Lower local z comes first, and equal z falls back to arrival order, which setLocalZOrder
    // leaves unchanged.
    std::stable_sort(children_.begin(), children_.end(), [](Node* a, Node* b) {
        if (a->localZOrder_ != b->localZOrder_) return a->localZOrder_ < b->localZOrder_;
        return a->orderOfArrival_ < b->orderOfArrival_;
    });
    childrenDirty_ = false;
}

// --- Placement ------------------------------------------------------------------------

void Node::setPosition3D(Vec3 p) {
    if (p == position_) return;
    position_ = p;
    setNeedsRedraw();
}

void Node::setAnchorPoint(Vec2 a) {
    if (a == anchor_) return;
    anchor_ = a;
    setNeedsRedraw();
}

void Node::setIgnoreAnchorPointForPosition(bool ignore) {
    ignoreAnchor_ = ignore;
    setNeedsRedraw();
}

void Node::setContentSize(const Size& s) {
    if (s == size_) return;
    size_ = s;
    setNeedsRedraw();
    onContentSizeChanged();
}

void Node::setRotation3D(Vec3 r) {
    if (r == rotation_) return;
    rotation_ = r;
    setNeedsRedraw();
}

void Node::setScale3D(Vec3 s) {
    if (s == scale_) return;
    scale_ = s;
    setNeedsRedraw();
}

Mat4 Node::getNodeToParentTransform() const {
    Vec2 ap = getAnchorPointInPoints();
    // Read right to left as applied to a point: shift by minus the anchor, scale, rotate about x,
    // then y, then z, then translate by position. With an anchor in points of (50,25) and position
    // (200,100), corner (0,0) lands at (150,75). With ignoreAnchor, the extra +anchor shift puts
    // that corner at (200,100).
    Mat4 m = Mat4::translation(position_.x, position_.y, position_.z);
    if (ignoreAnchor_) m = m * Mat4::translation(ap.x, ap.y, 0);
    if (rotation_.z != 0) m = m * Mat4::rotation({0, 0, 1}, rotation_.z * kDegToRad);
    if (rotation_.y != 0) m = m * Mat4::rotation({0, 1, 0}, rotation_.y * kDegToRad);
    if (rotation_.x != 0) m = m * Mat4::rotation({1, 0, 0}, rotation_.x * kDegToRad);
    if (scale_.x != 1 || scale_.y != 1 || scale_.z != 1) m = m * Mat4::scale(scale_.x, scale_.y, scale_.z);
    if (ap.x != 0 || ap.y != 0) m = m * Mat4::translation(-ap.x, -ap.y, 0);
    return m;
}

Mat4 Node::getNodeToWorldTransform() const {
    Mat4 m = getNodeToParentTransform();
    // Each ancestor's transform is multiplied on the left, so the root's transform is applied
    // last.
    for (const Node* p = parent_; p; p = p->parent_) m = p->getNodeToParentTransform() * m;
    return m;
}

Vec2 Node::convertToNodeSpace(Vec2 world) const {
    Vec3 p = getWorldToNodeTransform().transformPoint({world.x, world.y, 0});
    return {p.x, p.y};
}

Vec2 Node::convertToWorldSpace(Vec2 local) const {
    Vec3 p = getNodeToWorldTransform().transformPoint({local.x, local.y, 0});
    return {p.x, p.y};
}

Rect Node::getBoundingBox() const {
    Mat4 m = getNodeToParentTransform();
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    // All four corners are transformed, so the result is the axis-aligned box around the node in
    // parent space, even when the node is rotated. With the anchor at (0,0), position (10,20) and
    // scale 2, a 100x50 node gives {10, 20, 200, 100}.
    for (Vec2 c : {Vec2(0, 0), Vec2(size_.width, 0), Vec2(0, size_.height), Vec2(size_.width, size_.height)}) {
        Vec3 p = m.transformPoint({c.x, c.y, 0});
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// --- Appearance -----------------------------------------------------------------------

void Node::setVisible(bool v) {
    if (v == visible_) return;
    visible_ = v;
    setNeedsRedraw();
}

bool Node::isVisibleInTree() const {
    // A node counts as visible only if it and every one of its ancestors are visible.
    for (const Node* n = this; n; n = n->parent_)
        if (!n->visible_) return false;
    return true;
}

void Node::setOpacity(std::uint8_t o) {
    if (o == opacity_) return;
    opacity_ = o;
    setNeedsRedraw();
    onDisplayedColorChanged();
}

std::uint8_t Node::getDisplayedOpacity() const {
    unsigned o = opacity_;
    // Each ancestor scales the value by its own opacity/255, with integer truncation. For example,
    // 200 under a parent of 128 gives 25600 / 255 = 100.
    for (const Node* p = parent_; p; p = p->parent_) o = o * p->opacity_ / 255;
    return static_cast<std::uint8_t>(o);
}

void Node::setColor(const Color3B& c) {
    if (c == color_) return;
    color_ = c;
    setNeedsRedraw();
    onDisplayedColorChanged();
}

Color3B Node::getDisplayedColor() const {
    unsigned r = color_.r, g = color_.g, b = color_.b;
    for (const Node* p = parent_; p; p = p->parent_) {
        r = r * p->color_.r / 255;
        g = g * p->color_.g / 255;
        b = b * p->color_.b / 255;
    }
    return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
}

// --- Lifecycle ------------------------------------------------------------------------

void Node::onEnter() {
    // running_ is set before the children enter and cleared only after they exit, so a child sees
    // its parent as running throughout its own onEnter and onExit.
    running_ = true;
    Director* d = Director::getInstance();
    d->getScheduler()->resumeTarget(this);
    d->getActionManager()->resumeTarget(this);
    // A child may remove a sibling on the way (a button its tooltip): the walk holds every
    // child and skips those no longer here.
    std::vector<Node*> kids = children_;
    for (Node* c : kids) c->retain();
    for (Node* c : kids)
        if (c->parent_ == this) c->onEnter();
    for (Node* c : kids) c->release();
}

void Node::onExit() {
    Director* d = Director::getInstance();
    d->getScheduler()->pauseTarget(this);
    d->getActionManager()->pauseTarget(this);
    std::vector<Node*> kids = children_;
    for (Node* c : kids) c->retain();
    for (Node* c : kids)
        if (c->parent_ == this) c->onExit();
    for (Node* c : kids) c->release();
    running_ = false;
}

void Node::cleanup() {
    Director* d = Director::getInstance();
    d->getActionManager()->removeAllActionsFromTarget(this);
    d->getScheduler()->unscheduleAllForTarget(this);
    // Clearing the flag lets a later scheduleUpdate register the update again. Unlike onExit,
    // cleanup pauses nothing.
    updateScheduled_ = false;
    std::vector<Node*> kids = children_;
    for (Node* c : kids) c->retain();
    for (Node* c : kids)
        if (c->parent_ == this) c->cleanup();
    for (Node* c : kids) c->release();
}

// --- Scheduling -----------------------------------------------------------------------

void Node::schedule(std::function<void(float)> fn, const std::string& key) { schedule(std::move(fn), 0.0f, key); }

void Node::schedule(std::function<void(float)> fn, float interval, const std::string& key) {
    schedule(std::move(fn), interval, Scheduler::kRepeatForever, 0.0f, key);
}

void Node::schedule(std::function<void(float)> fn, float interval, unsigned repeat, float delay,
                    const std::string& key) {
    // A node that is not running schedules its callback paused, and the resumeTarget call in
    // onEnter starts it.
    Director::getInstance()->getScheduler()->schedule(std::move(fn), this, interval, repeat, delay, !running_, key);
}

void Node::scheduleOnce(std::function<void(float)> fn, float delay, const std::string& key) {
    schedule(std::move(fn), 0.0f, 0, delay, key);
}

void Node::unschedule(const std::string& key) { Director::getInstance()->getScheduler()->unschedule(key, this); }

bool Node::isScheduled(const std::string& key) const {
    return Director::getInstance()->getScheduler()->isScheduled(key, const_cast<Node*>(this));
}

void Node::unscheduleAllCallbacks() { Director::getInstance()->getScheduler()->unscheduleAllForTarget(this); }

void Node::scheduleUpdate() {
    if (updateScheduled_) return;
    updateScheduled_ = true;
    Director::getInstance()->getScheduler()->scheduleUpdate([this](float dt) { update(dt); }, this, 0);
    // The update registration takes no paused flag, so a node that is not running pauses its
    // target right afterwards. The updateScheduled_ guard prevents a second registration.
    if (!running_) Director::getInstance()->getScheduler()->pauseTarget(this);
}

void Node::unscheduleUpdate() {
    updateScheduled_ = false;
    Director::getInstance()->getScheduler()->unscheduleUpdate(this);
}

Action* Node::runAction(Action* action) {
    if (!action) return nullptr;
    // As with schedule, an action added to a node that is not running starts paused.
    Director::getInstance()->getActionManager()->addAction(action, this, !running_);
    return action;
}

void Node::stopAllActions() { Director::getInstance()->getActionManager()->removeAllActionsFromTarget(this); }
void Node::stopAction(Action* a) { Director::getInstance()->getActionManager()->removeAction(a); }
void Node::stopActionByTag(int tag) { Director::getInstance()->getActionManager()->removeActionByTag(tag, this); }
size_t Node::getNumberOfRunningActions() const {
    return Director::getInstance()->getActionManager()->getNumberOfRunningActionsInTarget(const_cast<Node*>(this));
}

// --- Cameras and rendering ------------------------------------------------------------

void Node::setCameraMask(unsigned mask, bool applyChildren) {
    cameraMask_ = mask;
    setNeedsRedraw();
    if (applyChildren)
        for (Node* c : children_) c->setCameraMask(mask, true);
}

bool Node::isVisitableByVisitingCamera() const {
    Camera* c = Camera::getVisitingCamera();
    // When no camera is visiting, every node draws. Otherwise the camera's flag must equal the
    // mask exactly; sharing a bit is not enough.
    return !c || c->getCameraFlag() == cameraMask_;
}

void Node::visit(Renderer* renderer, const Mat4& parentTransform) {
    // An invisible node skips its whole subtree, while a node the camera does not visit still
    // visits its children.
    if (!visible_) return;
    Mat4 world = parentTransform * getNodeToParentTransform();
    bool visitable = isVisitableByVisitingCamera();
    sortAllChildren();
    onBeforeVisit(renderer);
    // Sorting again picks up any z change or insertion made in onBeforeVisit. When the dirty flag
    // is clear, the call returns at once.
    sortAllChildren();
    size_t i = 0;
    // Children with negative local z are rendered before the node's own draw and the rest after
    // it, all using this node's world transform as their parent transform.
    for (; i < children_.size() && children_[i]->localZOrder_ < 0; ++i) children_[i]->visit(renderer, world);
    if (visitable) draw(renderer, world);
    for (; i < children_.size(); ++i) children_[i]->visit(renderer, world);
    onAfterVisit(renderer);
}

}  // namespace engine
