/*
 * Lets actors own the display nodes they show, and gives each window a manager of its actors. Each
 * add call retains a node, tags it with the actor's id and hands it to the window at once if the
 * actor is attached; attach hands over the nodes gathered earlier; release_ removes observers and
 * nodes from the window, drops the retains and forgets the window, only once. isActorManager
 * retains each actor it holds, creates the overlay and cross-line actors lazily against its
 * window, and tears actors down with release_ before releasing them.
 */
#include "imaging/display/isActor.h"

#include "framework/NSNotificationCenter.h"
#include "imaging/display/isActorCrossLine.h"
#include "imaging/display/isActorImage.h"
#include "imaging/display/isActorOverlay.h"
#include "imaging/display/isRenderWindow.h"

#include <algorithm>

namespace isImageSDK {

// release_ is guarded by released, so an earlier explicit call is not repeated here.
isActorObject::~isActorObject() { release_(); }

// Nodes take the id current when they are added, so nodes added while id is still -1 carry tag -1.
bool isActorObject::init() {
    id = -1;
    name.clear();
    renderWindow = nullptr;
    return true;
}

// Nodes leave the window only when the actor is attached, but each is released either way,
// balancing the retain taken when it was added.
void isActorObject::release_() {
    if (released) return;
    released = true;
    NSUI::NSNotificationCenter::getInstance()->removeObservers(this);
    for (engine::Node* n : screenNodes) {
        if (renderWindow) renderWindow->removeScreenNode(n);
        n->release();
    }
    for (engine::Node* n : worldNodes) {
        if (renderWindow) renderWindow->removeWorldNode(n);
        n->release();
    }
    for (engine::Node* n : viewNodes) {
        if (renderWindow) renderWindow->removeViewNode(n);
        n->release();
    }
    screenNodes.clear();
    worldNodes.clear();
    viewNodes.clear();
    renderWindow = nullptr;
}

// A null window or an already bound actor leaves everything as it is.
void isActorObject::attach(isRenderWindowBase* window) {
    if (renderWindow || !window) return;
    renderWindow = window;
    // Screen nodes go in with the z order stored on them by addScreenNode.
    for (engine::Node* n : screenNodes) window->addScreenNode(n, n->getLocalZOrder());
    for (engine::Node* n : worldNodes) window->addWorldNode(n);
    for (engine::Node* n : viewNodes) window->addViewNode(n);
}

// A null node or one already in the list is ignored, so each node is retained at most once per
// list.
void isActorObject::addScreenNode(engine::Node* node, int z) {
    if (!node || std::find(screenNodes.begin(), screenNodes.end(), node) != screenNodes.end()) return;
    node->setTag(id);
    node->setLocalZOrder(z);
    node->retain();
    screenNodes.push_back(node);
    if (renderWindow) renderWindow->addScreenNode(node, z);
}

void isActorObject::addWorldNode(engine::Node* node) {
    if (!node || std::find(worldNodes.begin(), worldNodes.end(), node) != worldNodes.end()) return;
    node->setTag(id);
    node->retain();
    worldNodes.push_back(node);
    if (renderWindow) renderWindow->addWorldNode(node);
}

void isActorObject::addViewNode(engine::Node* node) {
    if (!node || std::find(viewNodes.begin(), viewNodes.end(), node) != viewNodes.end()) return;
    node->setTag(id);
    node->retain();
    viewNodes.push_back(node);
    if (renderWindow) renderWindow->addViewNode(node);
}

// Returned without autorelease and with init's result unchecked.
isActorManager* isActorManager::create() {
    auto* m = new isActorManager();
    m->init();
    return m;
}

isActorManager::~isActorManager() { releaseAll(); }

// The new actor is retained before the old one is released, and the same actor is a no-op.
void isActorManager::setImageActor(isActorImage* actor) {
    if (actor == imageActor) return;
    if (actor) actor->retain();
    engine::safeRelease(imageActor);
    imageActor = actor;
}

// Null without a window; otherwise the actor is made once, retained, attached and reused on later
// calls.
isActorOverlay* isActorManager::getOverlayActor() {
    if (!renderWindow) return nullptr;
    if (!overlayActor) {
        overlayActor = isActorOverlay::create();
        if (!overlayActor) return nullptr;
        overlayActor->retain();
        overlayActor->attach(renderWindow);
    }
    return overlayActor;
}

isActorCrossLine* isActorManager::getCrossLineActor() {
    if (!renderWindow) return nullptr;
    if (!crossLineActor) {
        crossLineActor = isActorCrossLine::create();
        if (!crossLineActor) return nullptr;
        crossLineActor->retain();
        crossLineActor->attach(renderWindow);
    }
    return crossLineActor;
}

// Attaches to the manager's current window; with none yet, attach ignores the null window.
void isActorManager::setRoiActor(isActorObject* actor) {
    if (actor == roiActor) return;
    if (actor) {
        actor->retain();
        actor->attach(renderWindow);
    }
    engine::safeRelease(roiActor);
    roiActor = actor;
}

void isActorManager::setVrActor(isActorObject* actor) {
    if (actor == vrActor) return;
    if (actor) {
        actor->retain();
        actor->attach(renderWindow);
    }
    engine::safeRelease(vrActor);
    vrActor = actor;
}

// release_ runs first so the overlay's nodes leave the window before the manager's reference goes.
void isActorManager::removeOverlayActor() {
    if (!overlayActor) return;
    overlayActor->release_();
    engine::safeRelease(overlayActor);
}

void isActorManager::showCrossFrame(bool on) {
    if (isActorCrossLine* a = getCrossLineActor()) a->showFrame(on);
}

void isActorManager::showCrossTag() {
    if (isActorCrossLine* a = getCrossLineActor()) a->showTag();
}

void isActorManager::showCrossLines() {
    if (isActorCrossLine* a = getCrossLineActor()) a->showLines(true);
}

// Each pointer is nulled after release, so a second call does nothing; the image actor gets
// release_ as well as release.
void isActorManager::releaseAll() {
    removeOverlayActor();
    auto drop = [](auto*& a) {
        if (!a) return;
        a->release_();
        a->release();
        a = nullptr;
    };
    drop(crossLineActor);
    drop(roiActor);
    drop(vrActor);
    drop(imageActor);
}

}  // namespace isImageSDK
