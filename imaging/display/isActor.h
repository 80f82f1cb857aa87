// Actors: the imaging core's units of something shown in a render window.
//
// An actor owns display nodes of three kinds: screen nodes (plain children of the window,
// drawn over the image by its screen camera), world nodes (seen through the window's world
// camera) and view nodes (seen through its view camera). Nodes added before the actor is
// attached are handed to the window by attach(); later ones at once. Each node's tag becomes
// the actor's id. release() (also run by the destructor) removes the actor's observers and
// nodes from the window and lets go of the window.
//
// isActorManager is the per-window registry: it creates the overlay, cross-line, measurement
// and VR actors on first use, attached to its window (null while it has none).
#pragma once

#include "engine/Node.h"
#include "imaging/data/isObject.h"

#include <vector>

namespace isImageSDK {

class isRenderWindowBase;
class isActorOverlay;
class isActorCrossLine;
class isActorImage;

class isActorObject : public isObject {
public:
    ~isActorObject() override;
    bool init() override;
    // Removes the actor's observers and nodes from its window and releases everything.
    virtual void release_();
    virtual void onInit() {}
    // Binds the actor to a window (only the first call counts).
    virtual void attach(isRenderWindowBase* window);
    virtual void setVisible(int v) { visible = v; }

    void addScreenNode(engine::Node* node, int z = 0);
    void addWorldNode(engine::Node* node);
    void addViewNode(engine::Node* node);
    isRenderWindowBase* getRenderWindow() const { return renderWindow; }
    int getVisible() const { return visible; }

    std::vector<engine::Node*> screenNodes;
    std::vector<engine::Node*> worldNodes;
    std::vector<engine::Node*> viewNodes;

protected:
    isRenderWindowBase* renderWindow = nullptr;
    int32_t visible = 1;
    bool released = false;
};

class isActorManager : public isObject {
public:
    static isActorManager* create();
    ~isActorManager() override;

    void setRenderWindow(isRenderWindowBase* window) { renderWindow = window; }
    isRenderWindowBase* getRenderWindow() const { return renderWindow; }
    void setImageActor(isActorImage* actor);
    isActorImage* getImageActor() const { return imageActor; }
    isActorOverlay* getOverlayActor();
    isActorCrossLine* getCrossLineActor();
    // The overlay and cross-line actors when they exist (never created here).
    isActorOverlay* findOverlayActor() const { return overlayActor; }
    isActorCrossLine* findCrossLineActor() const { return crossLineActor; }
    isActorObject* getRoiActor() const { return roiActor; }
    isActorObject* getVrActor() const { return vrActor; }
    // Registers an actor of another subsystem (measurements, volume rendering), attached here.
    void setRoiActor(isActorObject* actor);
    void setVrActor(isActorObject* actor);
    void removeOverlayActor();
    // Forwarders to the cross-line actor, created when needed.
    void showCrossFrame(bool on);
    void showCrossTag();
    void showCrossLines();
    // Drops every actor (the window's own release).
    void releaseAll();

private:
    isActorImage* imageActor = nullptr;
    isRenderWindowBase* renderWindow = nullptr;  // the owner; not retained
    isActorOverlay* overlayActor = nullptr;
    isActorCrossLine* crossLineActor = nullptr;
    isActorObject* roiActor = nullptr;
    isActorObject* vrActor = nullptr;
};

}  // namespace isImageSDK
