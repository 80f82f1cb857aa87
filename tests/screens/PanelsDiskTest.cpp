// The tool disk and the quick tool bar in a window, driven by a play script in process: a
// small screen with the four buttons that open the disk and a view area with the bar over
// it. The disk opens on its pages, goes to the presets and back through its centre, sends
// the chosen preset to its target and closes; the bar sends the maximise protocol and the
// favourite request with the view's id. Node trees at three window sizes and in Chinese:
// the disk's texts stay inside the window and never overlap.
#include "PanelsTreeChecks.h"
#include "engine/Application.h"
#include "engine/Director.h"
#include "engine/EventDispatcher.h"
#include "engine/EventListener.h"
#include "engine/FileUtils.h"
#include "engine/LayerColor.h"
#include "engine/Layout.h"
#include "engine/Scene.h"
#include "engine/ScriptPlayer.h"
#include "framework/NSControls.h"
#include "framework/NSLanguage.h"
#include "framework/NSNotificationCenter.h"
#include "framework/UIJson.h"
#include "screens/quickTool.h"
#include "screens/toolDisk.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace screens;

namespace {

// One notification as the screen received it; text and viewId come from the notification's data
// and stay empty and 0 when it has none.
struct Heard {
    int id;
    std::string text;
    int viewId;
};

// Test application: a 960x640 screen with four buttons that open the tool disk on its pages, a
// black view area and the quick tool bar, and observers that write down every notification they
// get.
class DiskScreen : public engine::ApplicationDelegate {
public:
    explicit DiskScreen(int language) : language_(language) {}
    // Filled by the observers in the order the notifications arrive; the test reads it after the
    // run.
    std::vector<Heard> heard;
    // The quick tool bar's id for the view area, read once the bar is shown over it, and compared
    // with the id the bar's notifications carry.
    int viewId = 0;

    bool launch() override {
        // The window and the design resolution are both 960x640, so the positions the script
        // clicks are the same in both.
        if (!engine::Application::getInstance()->createWindow("panels", engine::Rect(0, 0, 960, 640))) return false;
        engine::FileUtils::getInstance()->setDefaultResourceRootPath(std::string(TARNWICK_SOURCE_DIR) + "/resources");
        // language_ picks the text set; the translator points at lang_, which lives as long as
        // this object and is cleared again in shutdown.
        lang_.setLanguageCode(language_);
        lang_.load();
        NSUI::NSLanguage::setTranslator(&lang_);
        engine::Director* d = engine::Director::getInstance();
        d->setDesignResolutionSize(960, 640);
        engine::Scene* scene = engine::Scene::create();
        auto* screen = NSUI::NSLayout::create();
        screen->setName("screen");
        screen->setContentSize({960, 640});
        screen->setBackGroundColorType(engine::Layout::BackGroundColorType::Solid);
        screen->setBackGroundColor({0x1b, 0x1d, 0x21});
        scene->addChild(screen);
        auto* view = engine::LayerColor::create({0, 0, 0, 255}, 660, 640);
        view->setName("viewArea");
        // The view area starts at x 300 and is 660 wide; the same numbers go to the bar's maximum
        // area and come back in its notification.
        view->setPosition(300, 0);
        screen->addChild(view, 1);
        // The disk sends to this node; it is retained so it outlives the scene and is released in
        // shutdown.
        target_ = engine::Node::create();
        target_->retain();
        const std::vector<isImageSDK::isWindowPreset> presets = {{"Abdomen", 400, 60}, {"Angio", 600, 300},
                                                                 {"Bone", 1500, 300},  {"Brain", 80, 40},
                                                                 {"Chest", 400, 40},   {"Lung", 1500, -400}};
        // Each button's name is the name the script clicks, paired with the disk page it opens.
        const std::pair<const char*, int> buttons[] = {{"wwwl", toolDisk::Window},
                                                        {"layout", toolDisk::Tiles},
                                                        {"roi", toolDisk::Measure},
                                                        {"view", toolDisk::ViewKinds}};
        // Buttons go down from y 600 in steps of 40: 600, 560, 520 and 480.
        float y = 600;
        for (auto [name, page] : buttons) {
            NSUI::NSButton* b = NSUI::NSButton::create(name, "", 120);
            b->setName(name);
            b->setPosition(80, y);
            y -= 40;
            // The page is copied into p so each click callback keeps its own page.
            const int p = page;
            b->setClickCallback([this, screen, presets, p](NSUI::NSButton*) {
                // Every button asks getToolDisk for the disk on this screen with the same target
                // and presets, then turns to its page before showing.
                toolDisk* disk = getToolDisk(screen, target_, presets);
                disk->showPage(p);
                disk->show();
            });
            screen->addChild(b, 2);
        }
        // A touch outside the disk's page closes it, as the viewer screen does.
        auto* touches = engine::EventListenerTouchOneByOne::create();
        // The listener finds the disk by its name "toolDisk" and closes it only when it is
        // visible.
        touches->onTouchBegan = [screen](engine::Touch*, engine::Event*) {
            if (auto* disk = dynamic_cast<toolDisk*>(screen->getChildByName("toolDisk")); disk && disk->isVisible())
                disk->close();
            // Returning false leaves the touch to the nodes under it, so a button click still
            // reaches the button.
            return false;
        };
        d->getEventDispatcher()->addEventListenerWithSceneGraphPriority(touches, screen);
        quickTool* bar = quickTool::create();
        // The bar sits at z 500, above the buttons at z 2 and the view area at z 1.
        screen->addChild(bar, 500);
        bar->setMaxArea({300, 0, 660, 640});
        bar->showFor(view);
        viewId = bar->getViewId();
        auto* centre = NSUI::NSNotificationCenter::getInstance();
        // The disk's notifications are observed only when their sender is target_.
        for (int id : {9029, 9022, 9018, 9021, 9042, 9010, 9014, 9030})
            centre->addObserver(this, target_, [this](engine::Ref*, uint32_t nid, NSUI::NSNotificationData* data) {
                heard.push_back({static_cast<int>(nid), data ? data->text : "", data ? data->intValue3 : 0});
            }, id);
        // The bar's notifications are observed with no sender filter.
        for (int id : {9100, 9102, 2029, 2030})
            centre->addObserver(this, nullptr, [this](engine::Ref*, uint32_t nid, NSUI::NSNotificationData* data) {
                heard.push_back({static_cast<int>(nid), data ? data->text : "", data ? data->intValue3 : 0});
            }, id);
        d->runWithScene(scene);
        return true;
    }
    void shutdown() override {
        // Observers and listeners are removed before target_ is released, so none of them can fire
        // with a freed node.
        NSUI::NSNotificationCenter::getInstance()->removeObservers(this);
        engine::Director::getInstance()->getEventDispatcher()->removeAllEventListeners();
        NSUI::NSLanguage::setTranslator(nullptr);
        if (target_) target_->release();
    }

private:
    int language_;
    NSUI::NSLanguage lang_;
    engine::Node* target_ = nullptr;
};

// Parses the script and runs the screen under a script player; failure gets the parse error or the
// player's message, and the result is whether every step passed.
bool play(DiskScreen& screen, const std::string& script, std::string& failure) {
    std::vector<engine::PlayStep> steps;
    std::string error;
    // A script that does not parse is not run at all.
    if (!engine::parsePlayScript(script, steps, error)) {
        failure = error;
        return false;
    }
    engine::ScriptPlayer player(std::move(steps));
    // The player is started before run so that it steps through the frames run drives; its verdict
    // is read only after run has returned.
    player.start();
    engine::Application::getInstance()->run(&screen);
    failure = player.failure();
    return player.passed();
}

// The disk's page: every text inside the window, none on another.
void checkDisk(const fs::path& file) {
    // The trace names the tree file, so a failed text check shows which page and size it came
    // from.
    SCOPED_TRACE(file.string());
    std::ifstream in(file);
    panelsTest::checkTexts(json::parse(in), "toolDiskDetail", 4);
}

class DiskPlay : public ::testing::Test {
protected:
    void SetUp() override {
        // The screens need an X display; without one the tests skip.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        // The folder name holds the process id, so two test processes do not share trees and
        // shots.
        dir = fs::temp_directory_path() / ("tw_disk_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Setting TW_KEEP keeps the trees and screenshots for a look after the run.
        if (!std::getenv("TW_KEEP")) fs::remove_all(dir);
    }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

}  // namespace

TEST_F(DiskPlay, PagesPresetsAndTheQuickToolBar) {
    // Language 0; the Chinese test below uses 1.
    DiskScreen screen(0);
    std::string failure;
    const bool ok = play(screen,
                         "click wwwl\n"
                         "wait 30\n"
                         "expect toolDisk/toolDiskDetail/Input visible\n"
                         "tree " + at("disk1.json") + "\n"
                         "shot " + at("disk1.png") + "\n"
                         "click toolDisk/toolDiskDetail/WL_WW\n"
                         "wait 5\n"
                         "expect toolDisk/toolDiskDetail/Abdomen visible\n"
                         "tree " + at("disk9.json") + "\n"
                         "shot " + at("disk9.png") + "\n"
                         "# the arrow in the middle goes back without closing\n"
                         "click toolDisk/toolDiskDetail/toolDiskReturn\n"
                         "wait 5\n"
                         "expect toolDisk/toolDiskDetail/Input visible\n"
                         "click toolDisk/toolDiskDetail/WL_WW\n"
                         "wait 5\n"
                         "click toolDisk/toolDiskDetail/Lung\n"
                         "wait 60\n"
                         "expect toolDisk hidden\n"
                         "click layout\n"
                         "wait 30\n"
                         "tree " + at("disk6.json") + "\n"
                         "shot " + at("disk6.png") + "\n"
                         "click toolDisk/toolDiskDetail/win2x2\n"
                         "wait 60\n"
                         "click roi\n"
                         "wait 30\n"
                         "tree " + at("disk7.json") + "\n"
                         "shot " + at("disk7.png") + "\n"
                         "click toolDisk/toolDiskDetail/angle\n"
                         "wait 60\n"
                         "click view\n"
                         "wait 30\n"
                         "tree " + at("disk8.json") + "\n"
                         "shot " + at("disk8.png") + "\n"
                         "# a click outside the page closes the disk and sends nothing\n"
                         "click 10,630\n"
                         "wait 60\n"
                         "expect toolDisk hidden\n"
                         "click wwwl\n"
                         "wait 30\n"
                         "click toolDisk/toolDiskDetail/ClutList\n"
                         "wait 5\n"
                         "tree " + at("disk4.json") + "\n"
                         "shot " + at("disk4.png") + "\n"
                         "click toolDisk/toolDiskDetail/hotMetal\n"
                         "wait 60\n"
                         "click wwwl\n"
                         "wait 30\n"
                         "click toolDisk/toolDiskDetail/Opacity\n"
                         "wait 5\n"
                         "tree " + at("disk10.json") + "\n"
                         "shot " + at("disk10.png") + "\n"
                         "key Escape\n"
                         "wait 60\n"
                         "expect toolDisk hidden\n"
                         "hover quickTool/max\n"
                         "wait-ms 700\n"
                         "expect quickTool/quickToolTip visible\n"
                         "shot " + at("quick.png") + "\n"
                         "click quickTool/max\n"
                         "click quickTool/favorite\n"
                         "click quickTool/capture\n"
                         "click quickTool/info\n"
                         "wait 10\n"
                         "size 1280 800\n"
                         "wait 5\n"
                         "click wwwl\n"
                         "wait 30\n"
                         "click toolDisk/toolDiskDetail/WL_WW\n"
                         "wait 5\n"
                         "tree " + at("disk1280.json") + "\n"
                         "shot " + at("disk1280.png") + "\n"
                         "size 1920 1080\n"
                         "wait 5\n"
                         "tree " + at("disk1920.json") + "\n"
                         "shot " + at("disk1920.png") + "\n",
                         failure);
    ASSERT_TRUE(ok) << failure;
    // Each saved tree is checked for texts inside the window and not on top of each other: four
    // disk pages, the presets, the colour tables and opacity page, and the presets at two more
    // window sizes.
    for (const char* f : {"disk1.json", "disk9.json", "disk6.json", "disk7.json", "disk8.json", "disk4.json",
                          "disk10.json", "disk1280.json", "disk1920.json"})
        checkDisk(dir / f);
    std::vector<int> ids;
    for (const Heard& h : screen.heard) ids.push_back(h.id);
    // One id for each click that chose an item, in script order: Lung, win2x2, angle, hotMetal,
    // then the bar's max, favorite, capture and info; page changes, the outside click and Escape
    // add none.
    EXPECT_EQ(ids, std::vector<int>({9029, 9021, 9042, 9030, 9100, 9102, 2030, 2029}));
    // The size is asserted before heard is indexed below.
    ASSERT_EQ(screen.heard.size(), 8u);
    // The first notification carries the Lung preset chosen on the presets page: width 1500 and
    // level -400.
    EXPECT_FLOAT_EQ(NSUI::UIJson::getJsonFloat(screen.heard[0].text, "ww", 0), 1500);
    EXPECT_FLOAT_EQ(NSUI::UIJson::getJsonFloat(screen.heard[0].text, "wl", 0), -400);
    // The fourth is the colour table chosen on the ClutList page.
    EXPECT_EQ(screen.heard[3].text, "HotMetal.plist");
    EXPECT_EQ(screen.heard[4].viewId, screen.viewId);
    // The bar's maximise notification carries the view area as set in launch: x 300 and width 660.
    EXPECT_FLOAT_EQ(NSUI::UIJson::getJsonFloat(screen.heard[4].text, "x", 0), 300);
    EXPECT_FLOAT_EQ(NSUI::UIJson::getJsonFloat(screen.heard[4].text, "w", 0), 660);
    // The favourite request carries the same view id as the maximise one.
    EXPECT_EQ(screen.heard[5].viewId, screen.viewId);
}

TEST_F(DiskPlay, ChineseLabelsFit) {
    // Language 1 loads the Chinese texts for the disk.
    DiskScreen screen(1);
    std::string failure;
    const bool ok = play(screen,
                         "click wwwl\n"
                         "wait 30\n"
                         "tree " + at("zh1.json") + "\n"
                         "shot " + at("zh1.png") + "\n"
                         "click toolDisk/toolDiskDetail/ClutList\n"
                         "wait 5\n"
                         "tree " + at("zh4.json") + "\n"
                         "shot " + at("zh4.png") + "\n"
                         "key Escape\n"
                         "wait 60\n"
                         "click view\n"
                         "wait 30\n"
                         "tree " + at("zh8.json") + "\n"
                         "shot " + at("zh8.png") + "\n",
                         failure);
    ASSERT_TRUE(ok) << failure;
    // The three Chinese trees go through the same text checks as the English ones.
    for (const char* f : {"zh1.json", "zh4.json", "zh8.json"}) checkDisk(dir / f);
}
