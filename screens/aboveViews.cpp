/*
 * Lets nodes draw over the render windows by giving the scene one extra camera with a large depth
 * and its own flag, so its pass comes last. prepareAboveViews creates that camera between frames.
 * During each camera's pass, aboveViewsScope decides whether the subtree draws, and in the overlay
 * pass it presents the default camera as the visiting one. liftAboveViews instead moves a scene
 * child onto the overlay camera's mask.
 */
#include "screens/aboveViews.h"

#include "engine/Camera.h"
#include "engine/Director.h"
#include "engine/Scene.h"

#include <memory>

namespace screens {

namespace {

// A flag far above the ones scenes hand out to render windows (2, 3, ...).
constexpr unsigned kOverlayFlag = 0x40000000u;
constexpr int kOverlayDepth = 100000;

// The scene's last camera; it follows the window size.
engine::Camera* makeOverlayCamera(engine::Scene* scene) {
    if (engine::Camera* c = scene->findCameraByFlag(kOverlayFlag)) return c;
    // When the flag lookup misses but a child of that name exists, no second camera is added.
    if (scene->getChildByName("_aboveViewsCamera")) return nullptr;  // entering the scene
    const engine::Size win = engine::Director::getInstance()->getWinSize();
    engine::Camera* c = engine::Camera::createOrthographic(win.width, win.height, -1024, 1024);
    if (!c) return nullptr;
    c->setName("_aboveViewsCamera");
    c->setCameraFlag(kOverlayFlag);
    c->setDepth(kOverlayDepth);
    auto size = std::make_shared<engine::Size>(win);
    // The projection is refitted only when the window size changes; the last size is kept in a
    // shared value that the lambda owns.
    c->schedule(
        [c, size](float) {
            const engine::Size now = engine::Director::getInstance()->getWinSize();
            if (now.width == size->width && now.height == size->height) return;
            *size = now;
            c->initOrthographicOffCenter(0, now.width, 0, now.height, -1024, 1024);
        },
        "_aboveViewsSize");
    scene->addChild(c);
    return c;
}

}  // namespace

aboveViewsScope::aboveViewsScope(engine::Node* node) {
    engine::Camera* visiting = engine::Camera::getVisitingCamera();
    engine::Scene* scene = node->getScene();
    if (!scene || !visiting) {
        // Outside a scene or outside any camera pass, the node draws only when there is no
        // visiting camera.
        draw = !visiting;
        return;
    }
    engine::Camera* overlay = scene->findCameraByFlag(kOverlayFlag);
    if (!overlay || !overlay->isRunning()) {
        // Before the overlay camera is in the scene, draw as usual.
        draw = visiting == scene->getDefaultCamera();
        return;
    }
    // In any other camera's pass, including a render window's, draw stays false and the node is
    // skipped.
    if (visiting != overlay) return;
    draw = true;
    restore_ = visiting;
    // The subtree sees the default camera, so nodes with the default mask draw in this pass; the
    // destructor restores the overlay camera.
    engine::Camera::setVisitingCamera(scene->getDefaultCamera());
}

aboveViewsScope::~aboveViewsScope() {
    if (restore_) engine::Camera::setVisitingCamera(restore_);
}

void prepareAboveViews(engine::Node* node) {
    // Made between frames: the scene's children must not change while a frame visits or
    // enters them.
    engine::RefPtr<engine::Node> keep(node);
    engine::Director::getInstance()->getScheduler()->performFunctionInMainThread(node, [keep]() {
        if (engine::Scene* scene = keep->getScene()) {
            makeOverlayCamera(scene);
            engine::Director::getInstance()->setNeedsRedraw();
        }
    });
}

bool liftAboveViews(engine::Node* node) {
    engine::Scene* scene = node ? node->getScene() : nullptr;
    engine::Camera* overlay = scene ? scene->findCameraByFlag(kOverlayFlag) : nullptr;
    if (!overlay || !overlay->isRunning()) return false;
    // The mask is set only when it differs, so calling this every frame costs just a comparison.
    if (node->getCameraMask() != kOverlayFlag) node->setCameraMask(kOverlayFlag, true);
    return true;
}

aboveViews* aboveViews::create() {
    auto* p = new aboveViews();
    p->autorelease();
    return p;
}

void aboveViews::onEnter() {
    engine::Node::onEnter();
    prepareAboveViews(this);
}

void aboveViews::visit(engine::Renderer* renderer, const engine::Mat4& parentTransform) {
    aboveViewsScope above(this);
    if (above.draw) engine::Node::visit(renderer, parentTransform);
}

}  // namespace screens
