/*
 * Builds the root node of a running tree: a node the size of the window that holds an orthographic
 * default camera, a depth-sorted list of registered cameras, and one retained message node that a
 * named timer hides again. The list of cameras changes only through addCamera and removeCamera and
 * is re-sorted on each add.
 */
#include "engine/Scene.h"

#include "engine/Camera.h"
#include "engine/Director.h"

#include <algorithm>

namespace engine {

Scene* Scene::create() {
    auto* s = new Scene();
    // On failure the half-built scene is deleted and null returned; on success it is autoreleased,
    // so a caller that keeps it must retain it.
    if (!s->init()) {
        delete s;
        return nullptr;
    }
    s->autorelease();
    return s;
}

bool Scene::init() {
    Size win = Director::getInstance()->getWinSize();
    setContentSize(win);
    // The depth range -1024..1024 is repeated in onWindowResized, so a resize changes only the
    // width and height.
    defaultCamera_ = Camera::createOrthographic(win.width, win.height, -1024, 1024);
    if (!defaultCamera_) return false;
    defaultCamera_->setName("defaultCamera");
    addChild(defaultCamera_);
    return true;
}

Scene::~Scene() { safeRelease(messageNode_); }

void Scene::onWindowResized(const Size& size) {
    setContentSize(size);
    if (defaultCamera_) defaultCamera_->initOrthographicOffCenter(0, size.width, 0, size.height, -1024, 1024);
}

Camera* Scene::findCameraByFlag(unsigned flag) const {
    for (Camera* c : cameras_)
        if (c->getCameraFlag() == flag) return c;
    return nullptr;
}

unsigned Scene::nextFreeCameraFlag() const {
    // Counts up from 2 past each taken flag: with cameras using 2 and 3 the result is 4, and with
    // 2 and 4 it is the gap, 3.
    unsigned f = 2;
    while (findCameraByFlag(f)) ++f;
    return f;
}

void Scene::addCamera(Camera* camera) {
    // A camera already registered is ignored, so a second onEnter adds no duplicate.
    if (std::find(cameras_.begin(), cameras_.end(), camera) != cameras_.end()) return;
    cameras_.push_back(camera);
    sortCameras();
}

void Scene::removeCamera(Camera* camera) {
    cameras_.erase(std::remove(cameras_.begin(), cameras_.end(), camera), cameras_.end());
}

void Scene::sortCameras() {
    // Stable, so cameras of equal depth keep the order in which they registered.
    std::stable_sort(cameras_.begin(), cameras_.end(),
                     [](Camera* a, Camera* b) { return a->getDepth() < b->getDepth(); });
}

void Scene::setMessageNode(Node* node, float seconds) {
    if (messageNode_ != node) {
        // The new node is retained before the old one is released; the scene holds it until it is
        // replaced or the destructor releases it.
        if (node) node->retain();
        safeRelease(messageNode_);
        messageNode_ = node;
    }
    if (!node) return;
    node->setVisible(true);
    unschedule("_messageNode");  // a new message restarts the timer
    schedule(
        [this](float) {
            // Checked because setMessageNode(nullptr) drops the node without cancelling a running
            // timer.
            if (messageNode_) messageNode_->setVisible(false);
        },
        0.0f, 0, seconds, "_messageNode");
}

}  // namespace engine
