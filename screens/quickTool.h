// quickTool: four small buttons in a column at the right edge of the active view: "max"
// (maximise or restore, kCmdMaximise with the view's id and maxArea), "capture"
// (kNotifyQuickCapture), "favorite" (kCmdCopyImage with the view's id) and "info"
// (kNotifyQuickInfo, the screen opens its DICOM menu beside the bar). The "max" button
// shows the restore picture while a view is maximised (kNotifyMaximised > 0).
//
// The screen makes one bar on the first kNotifyViewActivated and keeps it:
//   quickTool* bar = screens::quickTool::create();
//   bar->setMaxArea({toolPanelWidth, 0, width - toolPanelWidth, height});
//   addChild(bar, 500);
//   kNotifyViewActivated: bar->showFor(view)             (data->object: the view that became active)
//   kNotifyViewMoved:     bar->refresh(view)             (only acts for the view it shows)
//   kNotifyViewClosed:    bar->hideFor(data->intValue3)  (only acts for the view it shows)
// Nodes: "quickTool" with "max", "capture", "favorite", "info" and the tip "quickToolTip"
// (its own: the scene's tooltip would lie below the view).
#pragma once

#include "engine/Node.h"

#include <string>
#include <vector>

namespace engine {
class Label;
}
namespace NSUI {
class NSButton;
}

namespace screens {

class quickTool : public engine::Node {
public:
    static quickTool* create();
    ~quickTool() override;

    void showFor(engine::Node* view);
    void refresh(engine::Node* view);
    void hideFor(int viewId);
    int getViewId() const { return viewId_; }
    void setMaxArea(const engine::Rect& area) { maxArea_ = area; }
    const engine::Rect& getMaxArea() const { return maxArea_; }
    // Whether the "max" button shows the restore picture.
    bool showsRestore() const { return restore_; }
    NSUI::NSButton* button(const std::string& name) const;

    int32_t mode = 0;

    // Drawn over the views.
    void onEnter() override;
    void visit(engine::Renderer* renderer, const engine::Mat4& parentTransform) override;

private:
    bool init() override;
    void clicked(const std::string& name);
    void setRestore(bool on);
    std::vector<NSUI::NSButton*> buttons_;
    std::vector<std::string> tips_;
    engine::Label* tip_ = nullptr;
    int hovered_ = -1;
    float hoverTime_ = 0;
    int viewId_ = 0;
    engine::Rect maxArea_;
    bool restore_ = false;
};

}  // namespace screens
