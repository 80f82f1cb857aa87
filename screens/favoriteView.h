// favoriteView: one favourite image in a single plain 2D view (layout mode 6 of the layout
// manager) with a slim tool panel on the right: selection, pan, zoom, send, window presets,
// colour tables, opacity curves, measurements, capture. kCmdOpenWindowEditor of its viewer
// opens the window editor, kNotifyWindowTyped applies the typed window, kCmdTagList opens
// the tag list of the shown file.
//
// Nodes: "favoriteView", the panel "2DFavoriteTool" with the buttons "btnCmdSelection",
// "btnCmdMove", "btnCmdZoom", "btnCmdSend", "btnCmdWL", "btnCmdClut", "btnCmdWLOpaticy",
// "btnCmdPoint", "btnCmdLine", "btnCmdAngle", "btnCmdPolygon", "btnCmdCircle",
// "btnCmdRemoveROI", "btnCmdCapture"; the menus "windowLevelMenu", "clutMenu",
// "opacityMenu"; the message panel "favoriteMsg" with its text "intro".
#pragma once

#include "framework/NSControls.h"
#include "imaging/display/isWindowPresets.h"

#include <string>
#include <vector>

namespace NSUI {
class NSMenu;
}

namespace screens {

class favoriteView : public NSUI::NSLayout {
public:
    static favoriteView* create(engine::Size size);
    ~favoriteView() override;

    // Shows a favourite image; "" shows the prompt to choose one.
    void showFile(const std::string& path);
    // The message in the middle of the view ("" hides it); the viewer hides on every call.
    void showMessage(const std::string& text);
    const std::string& getFilePath() const { return filePath_; }
    const std::string& getMessage() const { return message_; }
    engine::Node* getViewer() const;
    void setSize(engine::Size size);
    // Handles a tool-panel button as a click on it would.
    void clicked(const std::string& name);

    std::vector<isImageSDK::isWindowPreset> presets;
    int32_t toolPanelWidth = 80;

    void cleanup() override;
    bool onMouseDown(float x, float y) override;

private:
    bool initView(engine::Size size);
    NSUI::NSMenu* menu(const std::string& name, engine::Vec2 at);
    bool hideMenus();
    void onNotification(uint32_t id, engine::Ref* sender, void* data);
    struct State;
    State* state_ = nullptr;
    engine::Node* toolPanel_ = nullptr;
    engine::Node* messagePanel_ = nullptr;
    engine::Node* overlay_ = nullptr;  // the menus, drawn over the view
    std::string filePath_, message_;
};

}  // namespace screens
