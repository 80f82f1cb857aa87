/*
 * Draws a window's content in three passes. A world camera draws the image, a view camera draws
 * the view nodes under the same world root, and a screen camera draws overlays in pixels; each
 * pass sees only nodes whose camera mask equals its flag. The pan, zoom and look-at methods move
 * two camera models, worldCam and viewCam, together. applyCameras copies their matrices into the
 * engine cameras and squeezes the result onto the window's rectangle. isRenderWindow adds the
 * actor manager, a volume for orientation letters, and command handling that mirrors pan and zoom
 * to a linked window.
 */
#include "imaging/display/isRenderWindow.h"

#include "engine/Director.h"
#include "engine/EventDispatcher.h"
#include "engine/EventListener.h"
#include "engine/GL.h"
#include "engine/Renderer.h"
#include "engine/Scene.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/UIJson.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/isActor.h"
#include "imaging/display/isActorCrossLine.h"
#include "imaging/display/isActorOverlay.h"
#include "imaging/display/isOrientation.h"

#include <algorithm>
#include <cmath>

namespace isImageSDK {

using engine::Mat4;
using engine::Vec2;
using engine::Vec3;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace {

// Near and far planes of both perspective projections.
constexpr float kNear = 100.0f, kFar = 5000.0f;

// Gives a subtree a camera mask, touching only the nodes whose mask differs (so an
// unchanged tree asks for no redraw).
void applyMask(engine::Node* n, unsigned mask) {
    if (n->getCameraMask() != mask) n->setCameraMask(mask, false);
    for (engine::Node* c : n->getChildren()) applyMask(c, mask);
}

// Root of the world and view nodes. Its transform is the inverse of the window's own node-to-world
// transform, so its world transform is the identity and its children sit in world coordinates
// wherever the window is placed or scaled.
class isWorldRoot : public engine::Node {
public:
    static isWorldRoot* create() {
        auto* n = new isWorldRoot();
        n->autorelease();
        return n;
    }
    Mat4 getNodeToParentTransform() const override {
        return parent_ ? parent_->getNodeToWorldTransform().inverted() : Mat4();
    }
};

// Removes every occurrence of the node; an absent node leaves the list unchanged.
void eraseNode(std::vector<engine::Node*>& list, engine::Node* n) {
    list.erase(std::remove(list.begin(), list.end(), n), list.end());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// isRenderWindowBase

isRenderWindowBase* isRenderWindowBase::create() {
    auto* w = new isRenderWindowBase();
    // A failed init deletes the object at once; only a successful one is autoreleased.
    if (!w->init()) {
        delete w;
        return nullptr;
    }
    w->autorelease();
    return w;
}

bool isRenderWindowBase::init() {
    if (!engine::Layout::init()) return false;
    lastVisitFrame = 0;
    baseScale = 1.0f;
    // worldCam and viewCam are the camera models the window moves; the engine cameras below only
    // receive their matrices in applyCameras.
    worldCam.init();
    viewCam.init();
    viewCam.customView = true;
    // Placeholder projections, replaced by applyCameras once the window and screen have a size.
    worldCamera = engine::Camera::createOrthographic(1, 1, -1, 1);
    viewCamera = engine::Camera::createOrthographic(1, 1, -1, 1);
    screenCamera = engine::Camera::createOrthographic(1, 1, -1, 1);
    if (!worldCamera || !viewCamera || !screenCamera) return false;
    worldCamera->setName("worldCamera");
    viewCamera->setName("viewCamera");
    screenCamera->setName("screenCamera");
    // Drawn after the screen's own pass, image first, then the overlay over it.
    worldCamera->setDepth(1);
    viewCamera->setDepth(2);
    screenCamera->setDepth(3);
    addChild(worldCamera);
    addChild(viewCamera);
    addChild(screenCamera);
    worldRoot = isWorldRoot::create();
    worldRoot->setName("world");
    addChild(worldRoot);
    // Clipping covers the default pass through the base class; the world and view passes clip
    // themselves in onBeforeVisit.
    setClippingEnabled(true);
    whiteBackground = false;
    // shown is separate from the node's visibility and only setVisible changes it.
    shown = true;
    return true;
}

// Observers registered with this window are removed first, so no notification reaches it
// afterwards.
isRenderWindowBase::~isRenderWindowBase() { NSNotificationCenter::getInstance()->removeObservers(this); }

unsigned isRenderWindowBase::getWorldCameraFlag() const { return worldCamera->getCameraFlag(); }
unsigned isRenderWindowBase::getViewCameraFlag() const { return viewCamera->getCameraFlag(); }
unsigned isRenderWindowBase::getScreenCameraFlag() const { return screenCamera->getCameraFlag(); }

// Gives each camera still on flag 1 the lowest flag from 2 upward that no scene camera has and no
// earlier camera of this call took, then reapplies every registered node's mask. Example: with
// flags 2 and 3 already in the scene, the world, view and screen cameras get 4, 5 and 6. Cameras
// already moved off 1 keep their flag, so entering again changes nothing.
void isRenderWindowBase::assignCameraFlags() {
    engine::Scene* scene = getScene();
    // Outside a scene the flags stay at 1, and addRootNode and addScreenNode leave the masks for
    // later.
    if (!scene) return;
    std::vector<unsigned> taken;
    auto freeFlag = [&] {
        unsigned f = 2;
        while (scene->findCameraByFlag(f) || std::find(taken.begin(), taken.end(), f) != taken.end()) ++f;
        taken.push_back(f);
        return f;
    };
    for (engine::Camera* c : {worldCamera, viewCamera, screenCamera})
        if (c->getCameraFlag() == 1) c->setCameraFlag(freeFlag());
    for (engine::Node* n : worldChildren) applyMask(n, worldCamera->getCameraFlag());
    for (engine::Node* n : viewNodes) applyMask(n, viewCamera->getCameraFlag());
    for (engine::Node* n : screenNodes) applyMask(n, screenCamera->getCameraFlag());
}

void isRenderWindowBase::onEnter() {
    // Flags are assigned before the base class enters the children; applyCameras runs last, using
    // the window's screen origin as it now stands.
    assignCameraFlags();
    engine::Layout::onEnter();
    applyCameras();
}

void isRenderWindowBase::onExit() { engine::Layout::onExit(); }

// Creates each listener once and keeps it retained, so calling again while attached adds nothing.
// Both listeners sit at fixed priority 100, and a hook that returns true stops the event there.
void isRenderWindowBase::attachInputListeners() {
    engine::EventDispatcher* events = engine::Director::getInstance()->getEventDispatcher();
    if (!mouseListener) {
        mouseListener = engine::EventListenerMouse::create();
        mouseListener->retain();
        // Scroll and press are taken only while the window is visible in the tree and the pointer
        // is inside it; the hooks get window-local coordinates.
        mouseListener->onMouseScroll = [this](engine::EventMouse* e) {
            if (!isVisibleInTree() || !contains(e->location)) return;
            const Vec2 p = convertToNodeSpace(e->location);
            if (onMouseScroll(p.x, p.y, e->scrollY)) e->stopPropagation();
        };
        mouseListener->onMouseDown = [this](engine::EventMouse* e) {
            if (!isVisibleInTree() || !contains(e->location)) return;
            const Vec2 p = convertToNodeSpace(e->location);
            if (onMouseDown(p.x, p.y, e->button)) e->stopPropagation();
        };
        // Release and move are passed on wherever the pointer is, so a drag begun inside keeps
        // getting moves and its release after leaving the window.
        mouseListener->onMouseUp = [this](engine::EventMouse* e) {
            const Vec2 p = convertToNodeSpace(e->location);
            if (onMouseUp(p.x, p.y, e->button)) e->stopPropagation();
        };
        mouseListener->onMouseMove = [this](engine::EventMouse* e) {
            const Vec2 p = convertToNodeSpace(e->location);
            if (onMouseMove(p.x, p.y)) e->stopPropagation();
        };
        events->addEventListenerWithFixedPriority(mouseListener, 100);
    }
    if (!keyListener) {
        keyListener = engine::EventListenerKeyboard::create();
        keyListener->retain();
        // Presses reach onKeyEvent only while visible, together with the control state; releases
        // always reach onKeyUp and never stop the event.
        keyListener->onKeyPressed = [this](int key, engine::Event* e) {
            const bool ctrl = static_cast<engine::EventKeyboard*>(e)->ctrl;
            if (isVisibleInTree() && onKeyEvent(key, ctrl)) e->stopPropagation();
        };
        keyListener->onKeyReleased = [this](int key, engine::Event*) { onKeyUp(key); };
        events->addEventListenerWithFixedPriority(keyListener, 100);
    }
}

// Each listener leaves the dispatcher before it is released, so no callback into this window
// remains registered.
void isRenderWindowBase::detachInputListeners() {
    engine::EventDispatcher* events = engine::Director::getInstance()->getEventDispatcher();
    if (mouseListener) {
        events->removeEventListener(mouseListener);
        engine::safeRelease(mouseListener);
    }
    if (keyListener) {
        events->removeEventListener(keyListener);
        engine::safeRelease(keyListener);
    }
}

// The point is in screen coordinates; the test is half-open, so a window 200 wide contains local x
// from 0 to just under 200.
bool isRenderWindowBase::contains(Vec2 p) const {
    const Vec2 local = convertToNodeSpace(p);
    return local.x >= 0 && local.y >= 0 && local.x < getContentSize().width && local.y < getContentSize().height;
}

// World and view nodes both hang under the world root; the camera mask decides which pass
// draws them (masks match by equality).
void isRenderWindowBase::addRootNode(std::vector<engine::Node*>& list, unsigned cameraFlag, engine::Node* node) {
    // A null or already-listed node is ignored. While the camera still has flag 1, the mask waits
    // for assignCameraFlags or the next visit.
    if (!node || std::find(list.begin(), list.end(), node) != list.end()) return;
    if (cameraFlag != 1) applyMask(node, cameraFlag);
    worldRoot->addChild(node);
    list.push_back(node);
}

void isRenderWindowBase::removeRootNode(std::vector<engine::Node*>& list, engine::Node* node) {
    if (!node) return;
    // The node comes off the world root only if it is still its child; it leaves the list either
    // way.
    if (node->getParent() == worldRoot) worldRoot->removeChild(node, true);
    eraseNode(list, node);
}

void isRenderWindowBase::addWorldNode(engine::Node* node) {
    addRootNode(worldChildren, worldCamera->getCameraFlag(), node);
}

void isRenderWindowBase::removeWorldNode(engine::Node* node) { removeRootNode(worldChildren, node); }

void isRenderWindowBase::addViewNode(engine::Node* node) { addRootNode(viewNodes, viewCamera->getCameraFlag(), node); }

void isRenderWindowBase::removeViewNode(engine::Node* node) { removeRootNode(viewNodes, node); }

void isRenderWindowBase::clearViewNodes() {
    // Iterates over a copy because removeViewNode erases from viewNodes.
    for (engine::Node* n : std::vector<engine::Node*>(viewNodes)) removeViewNode(n);
}

// Screen nodes are children of the window itself at the given z, so they move with it and the
// screen camera draws them in pixels.
void isRenderWindowBase::addScreenNode(engine::Node* node, int z) {
    if (!node || std::find(screenNodes.begin(), screenNodes.end(), node) != screenNodes.end()) return;
    if (screenCamera->getCameraFlag() != 1) applyMask(node, screenCamera->getCameraFlag());
    addChild(node, z);
    screenNodes.push_back(node);
}

void isRenderWindowBase::removeScreenNode(engine::Node* node) {
    if (!node) return;
    if (node->getParent() == this) removeChild(node, true);
    eraseNode(screenNodes, node);
}

// Copies the projection and view matrices of both camera models into the world and view cameras,
// each followed by a map from their full clip space onto the window's rectangle. The screen camera
// gets a plain pixel projection only when the screen size has changed.
void isRenderWindowBase::applyCameras() {
    const engine::Size screen = engine::Director::getInstance()->getWinSize();
    const engine::Size s = getContentSize();
    // With no screen size yet, nothing is applied.
    if (screen.width <= 0 || screen.height <= 0) return;
    const Vec2 origin = convertToWorldSpace({0, 0});
    const float W = screen.width, H = screen.height;
    // Clip x from −1 to 1 maps to the window's span on the screen. With a 1000-pixel screen and a
    // 500-wide window at x 500, the scale is 0.5 and the offset 2×500/1000 − 1 + 0.5 = 0.5, so −1
    // goes to 0 and 1 to 1: the right half.
    const Mat4 map = Mat4::translation(2 * origin.x / W - 1 + s.width / W, 2 * origin.y / H - 1 + s.height / H, 0) *
                     Mat4::scale(s.width / W, s.height / H, 1);
    worldCamera->setProjectionMatrix(worldCam.getProjectionMatrix());
    worldCamera->setCustomViewMatrix(worldCam.getViewMatrix());
    worldCamera->setAdditionalProjection(map);
    viewCamera->setProjectionMatrix(viewCam.getProjectionMatrix());
    viewCamera->setCustomViewMatrix(viewCam.getViewMatrix());
    viewCamera->setAdditionalProjection(map);
    // appliedScreen remembers the size last used, which lets visit notice a resized screen.
    if (!(appliedScreen == screen)) {
        screenCamera->initOrthographicOffCenter(0, W, 0, H, -1024, 1024);
        screenCamera->setCustomViewMatrix(Mat4());
        appliedScreen = screen;
    }
}

// Both projections take field of view 60 at the new aspect, but only once each side exceeds one
// unit; kNotifyViewMoved is posted even for a degenerate size.
void isRenderWindowBase::onContentSizeChanged() {
    engine::Layout::onContentSizeChanged();
    const engine::Size s = getContentSize();
    if (s.width > 1 && s.height > 1) {
        worldCam.setProjection(60, s.width, s.height, kNear, kFar, nullptr);
        viewCam.setProjection(60, s.width, s.height, kNear, kFar, nullptr);
        applyCameras();
    }
    engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
    d->setObject(this);
    NSNotificationCenter::getInstance()->post(this, NSUI::kNotifyViewMoved, d.get(), nullptr, false);
}

void isRenderWindowBase::setPosition3D(Vec3 p) {
    engine::Layout::setPosition3D(p);
    // The screen map depends on the window's origin, so every move reapplies the cameras.
    applyCameras();
    const engine::Size s = getContentSize();
    if (s.width < 1 || s.height < 1) {
        engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
        d->setObject(this);
        NSNotificationCenter::getInstance()->post(this, NSUI::kNotifyViewMoved, d.get(), nullptr, false);
    }
}

void isRenderWindowBase::setCameraPosition(Vec3 p) {
    // Both camera models move together, then the edge letters and the onCameraMoved hook follow;
    // lookAt keeps the same order.
    worldCam.setPosition3D(p);
    viewCam.setPosition3D(p);
    applyCameras();
    updateOrientationLetters();
    onCameraMoved();
}

void isRenderWindowBase::lookAt(Vec3 focal, Vec3 up) {
    worldCam.lookAt(focal, up);
    viewCam.lookAt(focal, up);
    applyCameras();
    updateOrientationLetters();
    onCameraMoved();
}

void isRenderWindowBase::setFocalPoint(Vec3 p) {
    // Turns on custom view for both models, then looks at the point with the current view-up.
    worldCam.customView = true;
    viewCam.customView = true;
    lookAt(p, worldCam.getViewUp());
}

void isRenderWindowBase::touchToRay(Vec2 screen, Vec3& origin, Vec3& direction) {
    const Vec2 local = convertToNodeSpace(screen);
    worldCam.pickRay(local, origin, direction);
}

// The ratio is relative to baseScale, the fitted zoom. Orthographic: with baseScale 200, ratio 2
// sets zoom 100, and getZoomRatio reads 2 back. Perspective: setCameraPosition places the camera
// baseScale / r from the focal point. Only the perspective path updates the letters and calls
// onCameraMoved; a ratio of zero or less is ignored.
void isRenderWindowBase::setZoomRatio(float r) {
    if (r <= 0) return;
    if (worldCam.isPerspective()) {
        const Vec3 p = worldCam.getFocalPoint() - worldCam.getDirectionOfProjection() * (baseScale / r);
        setCameraPosition(p);
        return;
    }
    worldCam.setZoom(baseScale / r);
    viewCam.setZoom(baseScale / r);
    applyCameras();
}

void isRenderWindowBase::setCameraZoom(float z) {
    // Sets the orthographic zoom directly, not relative to baseScale; ignored for a perspective
    // camera or a zoom of zero or less.
    if (worldCam.isPerspective() || z <= 0) return;
    worldCam.setZoom(z);
    viewCam.setZoom(z);
    applyCameras();
}

float isRenderWindowBase::getZoomRatio() const {
    // Reads the distance for a perspective camera and the zoom for an orthographic one; a value of
    // zero gives 0 instead of a division.
    const float d = worldCam.isPerspective() ? worldCam.getDistance() : worldCam.getZoom();
    return d != 0 ? baseScale / d : 0.0f;
}

void isRenderWindowBase::setWhiteBackground(bool white) {
    // An unchanged colour asks for no redraw.
    if (white == whiteBackground) return;
    whiteBackground = white;
    setNeedsRedraw();
}

void isRenderWindowBase::setVisible(bool v) {
    // The window stays in the tree; a hidden window covers its content with its background.
    shown = v;
    setNeedsRedraw();
}

bool isRenderWindowBase::isVisitableByVisitingCamera() const {
    engine::Camera* c = engine::Camera::getVisitingCamera();
    // The window's own camera mask need not match its three cameras, so it declares itself
    // visitable by each of them as well as by the cameras the base class accepts.
    return engine::Layout::isVisitableByVisitingCamera() || c == worldCamera || c == viewCamera || c == screenCamera;
}

void isRenderWindowBase::visit(engine::Renderer* renderer, const Mat4& parentTransform) {
    const unsigned frame = engine::Director::getInstance()->getTotalFrames();
    // A drawRequests of zero also lets the first visit through, whatever the frame count.
    if (frame != lastVisitFrame || drawRequests == 0) {
        // Once per drawn frame: nodes added below the window's nodes since the last frame
        // get their camera, the screen camera follows the screen size, and the draw request
        // goes out.
        lastVisitFrame = frame;
        for (engine::Node* n : worldChildren) applyMask(n, worldCamera->getCameraFlag());
        for (engine::Node* n : viewNodes) applyMask(n, viewCamera->getCameraFlag());
        for (engine::Node* n : screenNodes) applyMask(n, screenCamera->getCameraFlag());
        if (!(appliedScreen == engine::Director::getInstance()->getWinSize())) applyCameras();
        ++drawRequests;
        NSNotificationCenter::getInstance()->post(this, NSUI::kNotifyDrawRequest, nullptr, this, true);
    }
    engine::Layout::visit(renderer, parentTransform);
}

void isRenderWindowBase::onBeforeVisit(engine::Renderer* renderer) {
    engine::Camera* c = engine::Camera::getVisitingCamera();
    // Any other pass uses the base class's clipping; ownClip records which branch ran, so
    // onAfterVisit undoes the same one.
    if (c != worldCamera && c != viewCamera) {
        ownClip = false;
        engine::Layout::onBeforeVisit(renderer);
        return;
    }
    // The pass's matrices map the world, not the screen: the window's rectangle is carried
    // back through them, so the clipping lands on the window's place on the screen.
    if (layoutDirty_) forceDoLayout();
    const engine::Size screen = engine::Director::getInstance()->getWinSize();
    const Mat4 screenProjection = Mat4::ortho(0, screen.width, 0, screen.height, -1024, 1024);
    // Read right to left: window-local points go to screen pixels, then to clip space through the
    // screen projection, then into this pass's world through the inverse view-projection.
    const Mat4 m = renderer->getViewProjection().inverted() * screenProjection * getNodeToWorldTransform();
    const engine::Rect r(0, 0, size_.width, size_.height);
    // The scissor is pushed as a render command at the window's global z, so it takes effect in
    // draw order rather than during the visit.
    renderer->addCommand(globalZOrder_, [renderer, r, m] { renderer->pushScissor(r, m); });
    ownClip = true;
}

void isRenderWindowBase::onAfterVisit(engine::Renderer* renderer) {
    if (!ownClip) {
        engine::Layout::onAfterVisit(renderer);
        return;
    }
    // Pops the scissor pushed in onBeforeVisit, again as a command in draw order.
    renderer->addCommand(globalZOrder_, [renderer] { renderer->popScissor(); });
    ownClip = false;
}

void isRenderWindowBase::draw(engine::Renderer* renderer, const Mat4& transform) {
    engine::Camera* c = engine::Camera::getVisitingCamera();
    // The world camera has the lowest depth of the three, so this clear comes before the image.
    if (c == worldCamera) {
        // The image area: black (or white) within the window's clipping, under the image.
        const float v = whiteBackground ? 1.0f : 0.0f;
        renderer->addCommand(globalZOrder_, [renderer, v] {
            // flush sends out the commands queued so far before the clear, which acts inside the
            // clipping pushed for this pass.
            renderer->flush();
            glClearColor(v, v, v, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        });
        return;
    }
    if (c == screenCamera && !shown) {
        // Hidden: the background covers the content, the overlay stays.
        const float v = whiteBackground ? 1.0f : 0.0f;
        renderer->addCommand(globalZOrder_, [renderer, v] {
            renderer->flush();
            glClearColor(v, v, v, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        });
        return;
    }
    // The view and screen passes draw nothing of the window itself; other cameras draw the layout
    // as usual.
    if (c == viewCamera || c == screenCamera) return;
    engine::Layout::draw(renderer, transform);
}

// ---------------------------------------------------------------------------------------
// isRenderWindow

isRenderWindow* isRenderWindow::create() {
    auto* w = new isRenderWindow();
    if (!w->init()) {
        delete w;
        return nullptr;
    }
    w->autorelease();
    return w;
}

bool isRenderWindow::init() {
    if (!isRenderWindowBase::init()) return false;
    // Pan total and zoom product start neutral: no offset and a factor of 1.
    mousePanTotal = {0, 0};
    mouseZoomProduct = 1.0f;
    actors = isActorManager::create();
    if (!actors) return false;
    // The manager gets a back pointer to this window, which the destructor clears again.
    actors->setRenderWindow(this);
    registerCommands();
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    auto handler = [this](engine::Ref* sender, uint32_t id, NSNotificationData* d) {
        onCommand(static_cast<int32_t>(id), d, sender);
    };
    // Each id from registerCommands is observed with this window as the object, so only posts
    // aimed at it arrive. Maximise and copy-image are observed with no object, from any sender.
    // All of them reach onCommand with the numeric id and the sender.
    for (int32_t id : commands) centre->addObserver(this, this, handler, id);
    centre->addObserver(this, nullptr, handler, NSUI::kCmdMaximise);
    centre->addObserver(this, nullptr, handler, NSUI::kCmdCopyImage);
    return true;
}

isRenderWindow::~isRenderWindow() {
    NSNotificationCenter::getInstance()->removeObservers(this);
    // The actors are released and the back pointer cleared before the manager itself is released.
    if (actors) {
        actors->releaseAll();
        actors->setRenderWindow(nullptr);
        engine::safeRelease(actors);
    }
    engine::safeRelease(volume);
}

void isRenderWindow::cleanup() {
    // Drops observers and releases the actors' content but keeps the manager, which the destructor
    // releases; the base cleanup runs last.
    NSNotificationCenter::getInstance()->removeObservers(this);
    if (actors) actors->releaseAll();
    isRenderWindowBase::cleanup();
}

void isRenderWindow::registerCommands() {
    // The ids that init subscribes to for this window.
    commands = {NSUI::kCmdFitView, NSUI::kCmdPan,      NSUI::kCmdZoomStep,     NSUI::kCmdPinchZoom,
                NSUI::kCmdPanDone, NSUI::kCmdZoomDone, NSUI::kCmdActivateView};
}

void isRenderWindow::setVolume(isImageData* v) {
    // The new volume is retained before the old one is released. Setting null keeps the letters
    // last posted, since updateOrientationLetters needs a volume.
    if (v == volume) return;
    if (v) v->retain();
    engine::safeRelease(volume);
    volume = v;
    updateOrientationLetters();
}

void isRenderWindow::onContentSizeChanged() {
    isRenderWindowBase::onContentSizeChanged();
    if (actors) {
        // After the base has reset the projections, the overlay is laid out again. A shown
        // cross-line frame is hidden and shown again for the new size, and the tag is placed again
        // in every case.
        if (isActorOverlay* o = actors->findOverlayActor()) o->relayout();
        if (isActorCrossLine* c = actors->findCrossLineActor()) {
            if (c->frameShown) {
                c->showFrame(false);
                c->showFrame(true);
            }
            c->placeTag();
        }
    }
    notifyCameraChanged();
}

// The base's camera-moving methods reach this hook, so each such move posts kNotifyCameraChanged.
void isRenderWindow::onCameraMoved() { notifyCameraChanged(); }

void isRenderWindow::notifyCameraChanged() {
    NSNotificationCenter::getInstance()->post(this, NSUI::kNotifyCameraChanged, nullptr, this, false);
}

void isRenderWindow::setVisible(bool v) {
    isRenderWindowBase::setVisible(v);
    if (actors)
        if (isActorOverlay* o = actors->findOverlayActor()) o->setAllVisible(v);
}

// dx and dy are in screen units. Three image points, at (50, 50) and dx or dy away from it, turn
// them into world lengths lu and lv. If any point misses the image, nothing moves.
void isRenderWindow::pan(float dx, float dy) {
    Vec3 a, b, c;
    if (!touchToImagePoint({50, 50}, a) || !touchToImagePoint({50 + dx, 50}, b) || !touchToImagePoint({50, 50 + dy}, c))
        return;
    const float lu = (b - a).length(), lv = (c - a).length();
    const Vec3 right = worldCam.getRightAxis(), up = worldCam.getViewUp().normalized();
    // Lengths are unsigned, so the signs come back from dx and dy: dx 10 covering 5 world units
    // moves 5 along the right axis, and dx −10 moves −5. Camera and focal point shift together, so
    // the view direction stays.
    const Vec3 t = right * (dx > 0 ? lu : -lu) - up * (dy > 0 ? lv : -lv);
    const Vec3 focal = worldCam.getFocalPoint() + t;
    worldCam.position = worldCam.getPosition() + t;
    viewCam.position = viewCam.getPosition() + t;
    lookAt(focal, worldCam.getViewUp());
    // Cancels camera-changed posts this window still has pending and posts a new one, so the move
    // is announced once.
    NSNotificationCenter::getInstance()->cancelPosts(this, NSUI::kNotifyCameraChanged, this);
    notifyCameraChanged();
}

// An f above 1 zooms in: an orthographic zoom of 100 becomes 50 at f = 2 and the zoom ratio
// doubles, while a perspective camera moves to half its distance. An f of zero or less is ignored.
void isRenderWindow::zoomBy(float f) {
    if (f <= 0) return;
    if (worldCam.isPerspective()) {
        setCameraPosition(worldCam.getFocalPoint() - worldCam.getDirectionOfProjection() * (worldCam.getDistance() / f));
    } else {
        worldCam.setZoom(worldCam.getZoom() / f);
        viewCam.setZoom(viewCam.getZoom() / f);
        applyCameras();
    }
    NSNotificationCenter::getInstance()->cancelPosts(this, NSUI::kNotifyCameraChanged, this);
    notifyCameraChanged();
}

void isRenderWindow::centreOn(Vec3 p) {
    // p is projected onto the focal plane first; the camera keeps its distance and direction and
    // moves so that q becomes the new focal point.
    const Vec3 q = worldCam.projectOnFocalPlane(p);
    worldCam.position = q - worldCam.getDirectionOfProjection() * worldCam.getDistance();
    viewCam.position = worldCam.position;
    lookAt(q, worldCam.getViewUp());
    NSNotificationCenter::getInstance()->cancelPosts(this, NSUI::kNotifyCameraChanged, this);
    notifyCameraChanged();
}

void isRenderWindow::fitToSlice(Vec3 rightIn, Vec3 downIn, Vec3 centre, const Vec3 corners[4]) {
    // right and down are the slice's row and column directions; down becomes screen down because
    // the view-up is its opposite.
    const Vec3 right = rightIn.normalized(), down = downIn.normalized();
    const Vec3 up = -down;
    // Looking from the viewer into the screen: right x up points towards the viewer.
    const Vec3 towardsViewer = right.cross(up).normalized();
    // kNear + (kFar − kNear)/2 = 2550, the middle of the depth range.
    const float distance = (kFar - kNear) / 2 + kNear;
    for (isCamera* c : {&worldCam, &viewCam}) {
        c->customView = true;
        c->position = centre + towardsViewer * distance;
        c->lookAt(centre, up);
    }
    // zoomToFit gives the zoom that shows all four corners. With the 2% border added, that zoom
    // becomes baseScale, so a freshly fitted view reads zoom ratio 1.
    const float z = worldCam.zoomToFit(corners);
    // A small border round the image.
    worldCam.setZoom(z * 1.02f);
    viewCam.setZoom(z * 1.02f);
    baseScale = worldCam.getZoom();
    applyCameras();
    updateOrientationLetters();
    notifyCameraChanged();
}

void isRenderWindow::updateOrientationLetters() {
    if (!volume) return;
    // Screen down is the opposite of the camera's up axis.
    const Vec3 row = worldCam.getRightAxis(), column = -worldCam.getUpAxis();
    const isOrientationLabels l = orientationLetters(row, column, volume->posture, volume->headFeet);
    // Only the first letter of each edge label is posted, as JSON members t, r, b and l; an empty
    // label gives an empty member.
    auto first = [](const std::string& s) { return s.substr(0, 1); };
    std::string json;
    NSUI::UIJson::setJsonString(json, "t", first(l.top));
    NSUI::UIJson::setJsonString(json, "r", first(l.right));
    NSUI::UIJson::setJsonString(json, "b", first(l.bottom));
    NSUI::UIJson::setJsonString(json, "l", first(l.left));
    NSNotificationCenter::getInstance()->postText(this, NSUI::kNotifyEdgeLetters, json, this, true);
}

// linkTarget is the window this one mirrors. A command from any sender other than the link is
// passed on to the link; one from the link is applied here. When two windows link to each other,
// this stops a pan or zoom from bouncing back: the copy arrives with the first window as sender
// and is applied, not forwarded.
void isRenderWindow::onCommand(int32_t id, NSNotificationData* d, engine::Ref* sender) {
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    auto* link = static_cast<engine::Ref*>(linkTarget);
    // Without data the text is empty and the JSON reads fall back to 0, so a pan becomes a move of
    // zero.
    const std::string text = d ? d->text : std::string();
    switch (id) {
        case NSUI::kCmdFitView:
            // Fit is forwarded unless it came from the link; otherwise this window only posts
            // kNotifyCameraChanged.
            if (linkTarget && sender != link) centre->post(this, id, d, linkTarget, false);
            else notifyCameraChanged();
            break;
        case NSUI::kCmdPan:
            pan(NSUI::UIJson::getJsonFloat(text, "x", 0), NSUI::UIJson::getJsonFloat(text, "y", 0));
            break;
        case NSUI::kCmdPanDone:
            // An unlinked window ignores the finished pan.
            if (!linkTarget) break;
            if (sender != link) centre->post(this, id, d, linkTarget, true);
            else pan(NSUI::UIJson::getJsonFloat(text, "x", 0), NSUI::UIJson::getJsonFloat(text, "y", 0));
            break;
        case NSUI::kCmdZoomDone:
            if (!linkTarget) break;
            if (sender != link) centre->post(this, id, d, linkTarget, true);
            else if (d) zoomBy(d->floatValue);
            break;
        case NSUI::kCmdZoomStep:
        case NSUI::kCmdPinchZoom:
            // Both zoom commands carry the factor in floatValue; with no data nothing happens.
            if (d) zoomBy(d->floatValue);
            break;
        case NSUI::kCmdActivateView:
            // Activation is only ever passed on, and only when a link exists.
            if (linkTarget) centre->post(this, id, d, linkTarget, true);
            break;
        default: break;
    }
}

}  // namespace isImageSDK
