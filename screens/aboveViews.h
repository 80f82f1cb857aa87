// Drawing over the render windows. A render window draws its image through cameras of its
// own that render after the scene's default camera, so a plain node that overlaps a view
// (a pop-up, a bar over the view, a dialog) ends up below the image. A node drawn "above
// the views" is skipped in the default pass and drawn in a last pass of its own, through a
// camera with the default camera's projection; touches are not affected.
//
//   class myPanel : public engine::Node {
//       void onEnter() override { engine::Node::onEnter(); screens::prepareAboveViews(this); }
//       void visit(engine::Renderer* r, const engine::Mat4& t) override {
//           screens::aboveViewsScope above(this);
//           if (above.draw) engine::Node::visit(r, t);
//       }
//   };
// or hold the nodes in an aboveViews container.
#pragma once

#include "engine/Node.h"

namespace engine {
class Camera;
}

namespace screens {

// Within a visit: draw is true only in the last pass, during which the subtree sees the
// default camera as the visiting one (so its nodes draw as usual).
class aboveViewsScope {
public:
    explicit aboveViewsScope(engine::Node* node);
    ~aboveViewsScope();
    aboveViewsScope(const aboveViewsScope&) = delete;
    aboveViewsScope& operator=(const aboveViewsScope&) = delete;
    bool draw = false;

private:
    engine::Camera* restore_ = nullptr;
};

// Makes the scene's overlay camera (at the next frame) for a node that entered it.
void prepareAboveViews(engine::Node* node);

// Moves a node that is a direct child of a scene (the shared tooltip, the message box) into
// the last pass, once the scene has its overlay camera; call it before the scene visits the
// node in a frame (from a node the scene visits earlier). False while there is no overlay
// camera yet (the node then draws as usual).
bool liftAboveViews(engine::Node* node);

// A container whose children are drawn above the views.
class aboveViews : public engine::Node {
public:
    static aboveViews* create();
    void onEnter() override;
    void visit(engine::Renderer* renderer, const engine::Mat4& parentTransform) override;
};

}  // namespace screens
