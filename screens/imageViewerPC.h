// imageViewerPC: the reading screen. One series (and the other series of its study in the
// strip beside the tools) in the layouts of the multi-view viewer, with the tool panel on the
// left, the slice slider under the views and the pop-up menus of window presets, colour
// tables, opacity curves, DICOM information, capture and export.
//
// The screen loads the series on a worker (scan the folder when it has no cache, then read
// the cache), hands the volume to its layout manager and turns tool buttons, menus and keys
// into viewer commands. While slices are still being decoded it shows one view; once all of
// them are in memory (kNotifyAllSlicesLoaded) it switches to the requested layout (MPR by
// default).
//
// Tool panel ("tool", toolPanelWidth wide with the strip): "goBack", "btnCmdFavorite" (the
// favourites screen, with the badge "favoriteNodesBK" / "favoriteNodes"), "btnCmdToolbox"
// (the tool disk), then the scrolling tool layout "imageTool" of the current tool mode
// (0 2D, 1 3D, 2 VR), buttons named as the commands they send ("btnCmdWL", "btnTile2x2",
// "btnViewAxial", "btnCmdOriS", "btnLayoutMpr", ...), each with a tooltip giving its key.
// The series strip "seriesStrip" holds "series<i>" entries ("seriesThumb", "seriesLabel",
// "seriesCount"); a click shows that series, a drag onto a view shows it in that view.
// Under the views: "sliderSlice" and "sliceText". Messages: "imageViewerMsg" / "intro".
// Menus: "windowLevelMenu", "clutMenu", "opacityMenu", "dcmMenu", "captureMenu",
// "exportMenu".
//
// Keys: 1-9 the window presets, Space cine, F11 the views alone on the whole display (tools
// and strip hidden, the window full screen) and back (F11 again, or Esc). Esc: first back
// from full screen; then, with a tool other than window/level active, back to window/level;
// with window/level back to the lists. The screen hears keys before the views, so one Esc
// never does both. The views keep their own keys (slices, tools, R, Delete, Ctrl+Z).
#pragma once

#include "framework/NSControls.h"
#include "imaging/display/isWindowPresets.h"
#include "screens/screenCommon.h"

#include <memory>
#include <string>
#include <vector>

namespace engine {
class EventListenerKeyboard;
class EventListenerMouse;
class EventListenerTouchOneByOne;
class EventMouse;
class ImageView;
class Label;
class Scene;
class ScrollView;
class Slider;
}  // namespace engine
namespace NSUI {
class NSMenu;
class NSNotificationData;
struct menuObject;
}  // namespace NSUI
namespace isImageSDK {
class appManager;
class isBinReader;
class isImageData;
class isViewerMulti;
class isViewerImage;
struct isSliceInfo;
}  // namespace isImageSDK

namespace screens {

class quickTool;

// "compare2d" 1 (and any other text), "browser2d" 2, "mpr3d" 3, "mpr" 4, "mpr2" 5; "" 0.
int32_t viewModeFromText(const std::string& text);

// The slice the slider chooses: trunc(fraction * n) within 0 .. n - 1.
int32_t sliceForSlider(float fraction, int32_t count);
// The slider position of a slice: index / (n - 1), 0 when n < 2.
float sliderForSlice(int32_t index, int32_t count);
// The turn of the VR slider moved from `last` to `now` (fractions): the slider is three turns.
float rotationForSlider(float last, float now);

class imageViewerPC : public NSUI::NSLayout {
public:
    // The scene of the screen (named "imageViewPC", at (0, 0), window-sized) for a request.
    static engine::Scene* createScene(const viewerRequest& request);
    static imageViewerPC* create();
    ~imageViewerPC() override;

    // Another series folder (absolute); a different one first drops the loaded volume from
    // the shared series registry.
    void setSeriesFolder(const std::string& folder);
    const std::string& getSeriesFolder() const { return seriesFolder; }
    void setStudySeries(const std::vector<viewerSeries>& study);
    // Shows another series of the study in place of the current one.
    void showSeries(const std::string& folder);

    isImageSDK::isViewerMulti* getViewer() const { return viewer; }
    int32_t getToolMode() const { return toolMode; }

    void onEnter() override;
    void onExit() override;
    void cleanup() override;
    void visit(engine::Renderer* renderer, const engine::Mat4& parentTransform) override;

    std::string seriesFolder;
    int32_t viewMode = 0;
    int32_t toolMode = -1;
    int32_t toolPanelWidth = 300;
    int32_t pendingSlice = -1;
    int32_t lastFrame = 0;
    float sliderStart = 0, sliderLast = 0;
    float pendingRotation = 0;
    bool firstEnter = true;
    std::vector<isImageSDK::isWindowPreset> presets;
    isImageSDK::isViewerMulti* viewer = nullptr;
    quickTool* quickToolBar = nullptr;
    isImageSDK::appManager* manager = nullptr;

private:
    bool build();
    void entered();
    void startLoading();
    void onNotification(engine::Ref* sender, uint32_t id, NSUI::NSNotificationData* data);
    void seriesReady(int32_t result);
    void displayVolume(isImageSDK::isImageData* volume, bool regular, bool pixelCache);
    int32_t toolModeForActive() const;
    void observeViewer();
    bool volumeComplete();
    void setToolMode(int32_t mode);
    void buildToolLayout();
    void buildStrip();
    void makeStripPicture(isImageSDK::isImageData* volume);
    void markCurrentInStrip();
    void relayout(engine::Size win);
    void placeMessage();
    engine::Rect viewArea() const;
    void frameTick(float dt);
    void sliderChanged(int event);
    void refreshSlider();
    // What the slider moves through: the frames of a view of one multi-frame image,
    // otherwise the slices of the active view; false when there is neither.
    bool sliderPosition(int32_t& index, int32_t& count) const;
    void refreshToolButtons();
    void setPlaying(bool on);
    bool isMoviePlaying() const;
    void toolClicked(const std::string& name, NSUI::NSButton* button);
    bool closeMenus();
    bool touchOutsidePopups(engine::Vec2 p);
    void openMenu(const std::string& name, NSUI::NSButton* button);
    void openMenuAt(const std::string& name, engine::Vec2 p);
    NSUI::NSMenu* menuNamed(const std::string& name, bool create);
    void showMessageText(const std::string& text);
    void paletteFor2DViews(const std::string& table);
    void updateBadge(int count);
    void capture(int what);
    void copyFavorite();
    void saveFavorite(isImageSDK::isSliceInfo* slice);
    void exportPicture(const std::string& ext);
    void exportSeries();
    void exportStep();
    void setFullView(bool on);
    void choosePreset(size_t index);
    bool onKey(int key, bool ctrl);
    void goBack();
    void openTagListForActive();
    void stripMouse(int phase, engine::EventMouse* e);
    void dropSeries(const std::string& folder, engine::Vec2 where);
    isImageSDK::isViewerImage* activeTile() const;

    isImageSDK::isBinReader* reader_ = nullptr;  // retained; also in the shared registry
    int loadGeneration_ = 0;
    engine::Node* popups_ = nullptr;            // drawn over the views
    engine::Node* panel_ = nullptr;             // "tool": top bar, tool layout and strip
    engine::Node* topBar_ = nullptr;
    engine::ScrollView* toolScroll_ = nullptr;  // "imageTool"
    engine::ScrollView* strip_ = nullptr;       // "seriesStrip"
    engine::Node* sliderBar_ = nullptr;
    engine::Slider* slider_ = nullptr;
    engine::Label* sliceText_ = nullptr;
    engine::Node* message_ = nullptr;
    engine::Label* messageText_ = nullptr;
    NSUI::NSButton* favoriteButton_ = nullptr;
    NSUI::NSButton* toolboxButton_ = nullptr;
    engine::Node* badge_ = nullptr;
    engine::Label* badgeText_ = nullptr;
    engine::EventListenerKeyboard* keys_ = nullptr;
    engine::EventListenerTouchOneByOne* touches_ = nullptr;
    engine::EventListenerMouse* mouse_ = nullptr;
    std::vector<NSUI::NSButton*> toolButtons_;
    std::vector<viewerSeries> study_;
    std::vector<std::string> stripFolders_;
    std::string dragFolder_;
    engine::Vec2 dragStart_;
    bool stripDragged_ = false;
    engine::Size laidOut_;
    bool fullView_ = false;
    bool sliderHeld_ = false;
    bool displayed_ = false;
    bool playing_ = false;
    bool builtRegular_ = false;
    bool layoutChosen_ = false;  // the user picked a layout: kNotifyAllSlicesLoaded leaves it alone
    int32_t shownIndex_ = -2, shownCount_ = -2;
    int32_t shownTool_ = -1;
    int badgeCount_ = 0;
    // Series export: the active view's slices written one a frame.
    struct exportJob {
        std::string folder;
        int32_t next = 0, count = 0, restore = 0, written = 0;
    };
    std::unique_ptr<exportJob> export_;
    std::vector<isImageSDK::isBinReader*> extraVolumes_;  // retained: series dropped on views
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace screens
