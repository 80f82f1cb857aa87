// The overlay actor: the corner annotations and edge letters of a render window.
//
// Four corner panels (1 top-left, 3 top-right, 7 bottom-left, 9 bottom-right, keypad
// order) hold rows of overlay texts and cine buttons; rows of the left corners run from
// the left edge, rows of the right corners keep their items flush with the right edge.
// Four edge texts show the orientation letters centred on the edges. Everything is drawn
// by the window's screen camera, over the image.
//
// Observes kNotifyEdgeLetters (edge letters) and kNotifyAnnotationValues (patient and study
// values: fillInfo) with the window as object. relayout() sizes the panels and the font to
// the window: panels half the window wide, font size by the screen's DPI (about 3.4 mm, 12
// px at 96 DPI, at most 30), rows 4 px taller than the font.
//
// Node names (for scripts and tests): panels "overlayTopLeft", "overlayTopRight",
// "overlayBottomLeft", "overlayBottomRight"; edge letters "edgeTop", "edgeBottom",
// "edgeLeft", "edgeRight"; texts are named by their caller.
#pragma once

#include "engine/Layout.h"
#include "imaging/display/isActor.h"
#include "imaging/display/isNodeOverlay.h"

#include <string>
#include <vector>

namespace isImageSDK {

class isActorOverlay : public isActorObject {
public:
    static isActorOverlay* create();
    bool init() override;
    void attach(isRenderWindowBase* window) override;

    isNodeOverlayText* addText(int corner, const std::string& value);
    isNodeOverlaySprite* addCineButton();
    void newRow(int corner);
    void setEdgeLetters(const std::string& top, const std::string& bottom, const std::string& left,
                        const std::string& right);
    void fillInfo(const std::string& json);
    void relayout();
    void setAllVisible(bool v);
    engine::Node* findItem(const std::string& name);
    void setItemVisible(const std::string& name, bool v);

    // Screen DPI used by relayout (0: ask the display).
    static void setScreenDpi(float dpi);
    const std::vector<engine::Node*>& getItems() const { return items; }
    engine::Layout* getPanel(int corner) const;
    // Dark texts for a light background (isNodeOverlayText::setOnLight); texts added later
    // follow the window's background.
    void setOnLight(bool light);
    isNodeOverlayText* getEdge(int which) const { return edges[which]; }  // 0 top, 1 bottom, 2 left, 3 right

    int32_t panelWidth = 100;
    int32_t fontSize = 12;
    int32_t rowHeight = 16;

private:
    struct Corner {
        engine::Layout* panel = nullptr;
        std::vector<engine::Layout*> rows;
    };
    Corner& corner(int c);
    int cornerIndex(int c) const;
    engine::Layout* currentRow(int c);
    void placePanels();

    Corner corners[4];
    isNodeOverlayText* edges[4] = {nullptr, nullptr, nullptr, nullptr};
    std::vector<engine::Node*> items;
};

}  // namespace isImageSDK
