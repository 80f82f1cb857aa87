// toolDisk: the circular pop-up menu of the image viewer screen. Each page places its
// choices on a circle of radius 110 around the window centre and posts the chosen command
// to the screen's multi-view viewer (`target`, the object of every post; the disk is the
// sender):
//   page 1   window: "Input" (hide, kCmdOpenWindowEditor), "Default" (kCmdDefaultWindow),
//            "WL_WW" (page 9), "ByTouch" (kCmdModeWindow), "Opacity" (page 10),
//            "ClutList" (page 4)
//   page 9   window presets: kCmdSetWindow {"ww","wl"}
//   page 10  opacity curves: kCmdCurveLinear..kCmdCurveLogInverse
//   page 4   colour tables: kCmdColorTable with the table file
//   page 6   tile grids: kCmdTiles1x1..kCmdTiles2x2
//   page 7   measurement tools: kCmdMeasureLine..kCmdMeasurePolygon
//   page 8   view kinds: kCmdAxial..kCmdCoronal, kCmdVolumeRendering
// Pages 9, 10 and 4 have a return arrow in the middle (back to page 1). A choice closes the
// disk, except those that open another page. Esc closes it; a touch outside the page passes
// on (the screen then closes the disk).
//
// The screen keeps one disk as its child "toolDisk":
//   toolDisk* disk = screens::getToolDisk(this, viewer, presets);   // made on first use
//   disk->showPage(1); disk->show();        // buttons "wwwl" (1), "layout" (6), "roi" (7),
//                                           // "view" (8)
//   if (disk->isVisible()) disk->close();   // a touch elsewhere on the screen
// Nodes: "toolDisk", the page "toolDiskDetail" and its items by name ("Input", "Abdomen",
// "hotMetal", "win2x2", "line", "axial", ...), the arrow "toolDiskReturn".
#pragma once

#include "engine/Widget.h"
#include "imaging/display/isWindowPresets.h"

#include <string>
#include <vector>

namespace engine {
class EventListener;
}

namespace screens {

// Centres of n items on a circle (radius r around c): step 2π/n, starting at the top for
// n = 3, 4 or 5 and at the right otherwise, counter-clockwise.
std::vector<engine::Vec2> diskItemPositions(int n, engine::Vec2 c, float r = 110);

class toolDisk : public engine::Widget {
public:
    enum Page { Window = 1, Cluts = 4, Tiles = 6, Measure = 7, ViewKinds = 8, Presets = 9, Opacity = 10 };

    static toolDisk* create();
    ~toolDisk() override;

    void show();
    void close();
    void showPage(int page);
    int getPage() const { return page_; }

    void setTarget(engine::Ref* target) { target_ = target; }
    engine::Ref* getTarget() const { return target_; }
    // New presets; a presets page on show is built again.
    void setPresets(const std::vector<isImageSDK::isWindowPreset>& presets);
    const std::vector<isImageSDK::isWindowPreset>& getPresets() const { return presets_; }

    // Runs the item's command as a touch on it would (scripts and tests).
    bool chooseItem(const std::string& name);

    float fontSize = 18;

    void onEnter() override;
    void onExit() override;
    // Drawn over the views.
    void visit(engine::Renderer* renderer, const engine::Mat4& parentTransform) override;

protected:
    bool init() override;
    bool onTouchBegan(engine::Touch* touch) override;
    void onTouchEnded(engine::Touch* touch) override;
    bool hitTest(engine::Vec2 worldPoint) const override;

private:
    struct Item {
        std::string name;
        engine::Node* node = nullptr;
    };
    // Centres the disk and its page in the window.
    void fitWindow();
    void addTextItems(const std::vector<std::pair<std::string, std::string>>& items);
    void run(const std::string& name);
    engine::Node* page() const;

    std::vector<isImageSDK::isWindowPreset> presets_;
    int page_ = 0;
    engine::Ref* target_ = nullptr;
    std::vector<Item> items_;
    bool closing_ = false;
    engine::EventListener* keys_ = nullptr;
};

// The screen's disk: its child "toolDisk", made hidden on first use; every call sets its
// target and, while it has none, copies the presets.
toolDisk* getToolDisk(engine::Node* screen, engine::Ref* viewer,
                      const std::vector<isImageSDK::isWindowPreset>& presets);

}  // namespace screens
