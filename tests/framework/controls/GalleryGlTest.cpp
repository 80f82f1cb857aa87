// The controls gallery with a real window (run under xvfb-run): mouse and keyboard through
// the event dispatcher on the gallery's named nodes, then the binary at three window sizes.
#include "engine/Director.h"
#include "engine/EventDispatcher.h"
#include "engine/GLView.h"
#include "engine/Image.h"
#include "engine/Label.h"
#include "engine/Scene.h"
#include "framework/NSControls.h"
#include "framework/NSRichText.h"
#include "framework/NSTableView.h"
#include "framework/UIGallery.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace NSUI;
using engine::Vec2;

namespace {

constexpr int kW = 1280, kH = 800;
const char* const kSecret = "hunter2-secret";  // the gallery's password field holds it

class GalleryTest : public ::testing::Test {
protected:
    // The window and the director setup are shared by all tests in the suite. When no window can
    // be made, `view` stays null and `SetUp` skips every test.
    static void SetUpTestSuite() {
        engine::GLView::Options o;
        o.resizable = false;
        o.vsync = false;
        o.highDensity = false;
        view = engine::GLView::create("controls gallery test", kW, kH, o);
        if (!view) return;
        engine::Director::getInstance()->setOpenGLView(view);
        engine::Director::getInstance()->setDesignResolutionSize(kW, kH);
    }
    // Each test builds a new gallery scene and runs three frames so layout and first draws happen
    // before any input.
    void SetUp() override {
        if (!view) GTEST_SKIP() << "no display (run under xvfb-run)";
        scene = createGalleryScene("controls");
        ASSERT_NE(scene, nullptr);
        d->runWithScene(scene);
        frames(3);
    }
    // Focus and the activity indicator are cleared, and an empty scene is swapped in, so nothing
    // from this test's gallery carries over.
    void TearDown() override {
        if (!view) return;
        NSFocusManager::getInstance()->setFocus(nullptr);
        hideActivity();
        d->runWithScene(engine::Scene::create());
        frames(1);
    }
    // A fixed 1/60 s step makes animation progress depend only on the frame count; for example, 40
    // frames advance 40/60 ≈ 0.67 s.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            d->setNeedsRedraw();
            d->stepFrame(1.0f / 60);
        }
    }
    template <class T = engine::Node>
    T* node(const std::string& name) const {
        // Returns null if no node has that name or it is not a `T`, so tests check the result
        // before using it.
        return dynamic_cast<T*>(scene->findChildByName(name));
    }
    Vec2 centre(engine::Node* n) const {
        engine::Size s = n->getContentSize();
        // The midpoint of the content box is converted to world space, the coordinates the
        // dispatcher's touch calls take.
        return n->convertToWorldSpace({s.width / 2, s.height / 2});
    }
    // A frame runs between press and release so the control handles the press before the release
    // arrives.
    void click(Vec2 p) {
        d->getEventDispatcher()->handleTouchBegan(0, p);
        frames(1);
        d->getEventDispatcher()->handleTouchEnded(0, p);
        frames(1);
    }
    void key(int k, bool shift = false) {
        engine::EventKeyboard e(k, true);
        e.shift = shift;
        d->getEventDispatcher()->dispatchKeyboardEvent(e);
        frames(1);
    }
    std::string status() const {
        auto* l = node<engine::Label>("galleryStatus");
        return l ? l->getString() : "<none>";
    }
    static std::string allLabels(engine::Node* n) {
        std::string out;
        for (engine::Node* c : n->getChildren()) {
            // Depth-first over the whole tree, so every label under `n` contributes its string.
            if (auto* l = dynamic_cast<engine::Label*>(c)) out += l->getString();  // no separator: a text split over labels still shows
            out += allLabels(c);
        }
        return out;
    }
    static engine::GLView* view;
    engine::Director* d = engine::Director::getInstance();
    engine::Scene* scene = nullptr;
};
engine::GLView* GalleryTest::view = nullptr;

TEST_F(GalleryTest, AClickSelectsARowAndASwipeOpensItsMenu) {
    auto* table = node<NSTableView>("patientTable");
    ASSERT_NE(table, nullptr);
    // The table reports 10000 rows, but `row5` is found as a child, so rows in view exist as named
    // nodes.
    EXPECT_EQ(table->getRowCount(), 10000);
    engine::Node* row = table->findChildByName("row5");
    ASSERT_NE(row, nullptr);
    click(centre(row));
    EXPECT_EQ(table->selectedIndex(), 5);
    EXPECT_EQ(status(), "row 5 selected");

    // Swipe row 2 to the left from its right end: the send and delete buttons appear.
    engine::Node* row2 = table->findChildByName("row2");
    ASSERT_NE(row2, nullptr);
    // The swipe starts 10 points inside the table's right edge, at height 16 in the row's own
    // coordinates.
    Vec2 start = row2->convertToWorldSpace({table->getContentSize().width - 10, 16});
    auto* disp = d->getEventDispatcher();
    disp->handleTouchBegan(0, start);
    for (int i = 1; i <= 10; ++i) {
        // Ten moves of 15 points each carry the touch 150 points left, and the release is at the
        // same spot.
        disp->handleTouchMoved(0, start - Vec2(15.0f * static_cast<float>(i), 0));
        frames(1);
    }
    disp->handleTouchEnded(0, start - Vec2(150, 0));
    frames(40);  // the slide finishes
    ASSERT_TRUE(table->isRightMenuOpen());
    auto* send = dynamic_cast<NSButton*>(row2->findChildByName("menuSend"));
    ASSERT_NE(send, nullptr);
    click(centre(send));
    EXPECT_EQ(status(), "menuSend row 2");
    frames(40);
    // After the menu button is pressed the menu slides shut; the extra frames let that finish.
    EXPECT_FALSE(table->isRightMenuOpen());
}

TEST_F(GalleryTest, TabEnterAndTypingDriveTheFields) {
    auto* name = node<NSTextField>("fieldName");
    ASSERT_NE(name, nullptr);
    NSFocusManager* fm = NSFocusManager::getInstance();
    // At most 80 Tab presses; if the name field is never reached, the loop ends and the assert
    // fails instead of looping forever.
    for (int i = 0; i < 80 && fm->focused() != name; ++i) key(engine::kKeyTab);
    ASSERT_EQ(fm->focused(), name);
    d->getEventDispatcher()->dispatchTextInput("Doe^John");
    key(engine::kKeyEnter);
    EXPECT_EQ(status(), "fieldName = Doe^John");
    key(engine::kKeyTab);
    EXPECT_EQ(fm->focused(), node<NSTextField>("fieldDigits"));
    d->getEventDispatcher()->dispatchTextInput("12x");  // refused: not all digits
    key(engine::kKeyEnter);
    // The status shows the field's previous value, so the rejected "12x" left the content
    // unchanged.
    EXPECT_EQ(status(), "fieldDigits = 4587");

    // The pop-up menu by keyboard: focus its button, Enter opens, Down + Enter picks.
    auto* menuButton = node<NSButton>("menuButton");
    ASSERT_NE(menuButton, nullptr);
    fm->setFocus(menuButton);
    key(engine::kKeyEnter);
    engine::Node* popup = node("popupMenu");
    ASSERT_TRUE(popup && popup->isVisible());
    // Two Down presses move the highlight, so Enter picks the entry that reports "capture".
    key(engine::kKeyDown);
    key(engine::kKeyDown);
    key(engine::kKeyEnter);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(status(), "menu: capture");

    // The dialog: Esc cancels, Enter confirms.
    auto* modal = node<NSButton>("modalButton");
    ASSERT_NE(modal, nullptr);
    click(centre(modal));
    ASSERT_NE(node("responseWindow"), nullptr);
    key(engine::kKeyEscape);
    // Esc removes the dialog's node from the scene, not just hides it.
    EXPECT_EQ(node("responseWindow"), nullptr);
    EXPECT_EQ(status(), "dialog cancelled");
    click(centre(modal));
    key(engine::kKeyEnter);
    EXPECT_EQ(status(), "dialog confirmed");

    // The activity indicator: its cancel button (Esc) posts kNotifyActivityCancel and the page
    // hides it.
    click(centre(node<NSButton>("activityButton")));
    // A click on the activity button makes `currentActivity` non-null; three frames after Esc let
    // the cancel notification be delivered.
    ASSERT_NE(currentActivity(), nullptr);
    key(engine::kKeyEscape);
    frames(3);
    EXPECT_EQ(currentActivity(), nullptr);
    EXPECT_EQ(status(), "activity cancelled");
}

TEST_F(GalleryTest, TheSecureFieldNeverShowsItsText) {
    auto* secret = node<NSTextField>("fieldSecret");
    ASSERT_NE(secret, nullptr);
    // The field starts holding `kSecret` as its text, even though the text must never be drawn.
    EXPECT_EQ(secret->getText(), kSecret);
    secret->focus();
    d->getEventDispatcher()->dispatchTextInput("!");
    key(engine::kKeyEnter);
    EXPECT_EQ(status(), "fieldSecret confirmed");
    // All label strings in the scene are joined, so any part of the secret drawn by any label
    // would be found.
    std::string drawn = allLabels(scene);
    EXPECT_EQ(drawn.find("hunter2"), std::string::npos);
    EXPECT_NE(drawn.find("\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"), std::string::npos);
}

TEST_F(GalleryTest, ThumbnailsArriveOneAtATime) {
    auto loaded = [&] {
        int n = 0;
        for (int k = 0; k < 50; ++k)
            if (auto* v = node("thumb" + std::to_string(k)); v && v->getContentSize().width == 64) ++n;
        return n;
    };
    // Up to 1200 frames with a 2 ms sleep each give background loading time to finish; the loop
    // ends early once all 50 are in.
    for (int i = 0; i < 1200 && loaded() < 50; ++i) {
        frames(1);
        ::usleep(2000);
    }
    EXPECT_EQ(loaded(), 50);
}

// The binary at the three window sizes: it starts, captures, and logs nothing of the password.
TEST(GalleryBinary, CapturesAtEverySizeAndLogsNoSecret) {
    namespace fs = std::filesystem;
    // The binary path comes from a build-time define, and the test skips when that binary is
    // absent.
    std::string binary = std::string(TARNWICK_BINARY_DIR) + "/cli/tarnwick";
    if (!fs::exists(binary)) GTEST_SKIP() << "tarnwick binary not built";
    // The process id in the folder name keeps parallel runs apart.
    fs::path dir = fs::temp_directory_path() / ("tw_controls_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const char* size : {"960x640", "1280x800", "1920x1080"}) {
        std::string shot = (dir / (std::string(size) + ".png")).string();
        std::string log = (dir / (std::string(size) + ".log")).string();
        std::string cmd = "'" + binary + "' -v --data-dir '" + dir.string() + "' --engine-gallery --gallery-page controls --window-size " +
                          size + " --screenshot '" + shot + "' --frames 20 > '" + log + "' 2>&1";
        // Paths are single-quoted for the shell and all output goes to the log file; a non-zero
        // exit fails, printing the command.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        engine::Image img;
        ASSERT_TRUE(img.initWithFile(shot));
        int w = 0, h = 0;
        // The size string gives the expected image size; for example "960x640" yields w = 960 and
        // h = 640.
        std::sscanf(size, "%dx%d", &w, &h);
        EXPECT_EQ(img.getWidth(), w);
        EXPECT_EQ(img.getHeight(), h);
        // The window background of the house look at the bottom right corner.
        std::uint32_t p = img.getPixelRGBA(w - 3, h - 3);
        // The top byte of the pixel near the bottom-right corner, at (957, 637) for 960x640, must
        // be within 6 of 0x1b.
        EXPECT_NEAR(static_cast<int>(p >> 24), 0x1b, 6) << size;
        std::ifstream in(log);
        std::stringstream all;
        all << in.rdbuf();
        EXPECT_EQ(all.str().find("hunter2"), std::string::npos) << size;
    }
    // A 10x10 window must make the binary exit with a non-zero code.
    EXPECT_NE(std::system(("'" + binary + "' --engine-gallery --window-size 10x10 --screenshot /tmp/x.png 2>/dev/null").c_str()), 0);
    fs::remove_all(dir);
}

// The gallery's play script (gallery.play) through `tarnwick --play` at the three window sizes:
// a click selects a row, a swipe opens its menu, Tab and Enter work, and the password shows in
// no screenshot text, tree dump or log.
TEST(GalleryBinary, PlayScriptPassesAtEverySize) {
    namespace fs = std::filesystem;
    std::string binary = std::string(TARNWICK_BINARY_DIR) + "/cli/tarnwick";
    if (!fs::exists(binary)) GTEST_SKIP() << "tarnwick binary not built";
    std::ifstream in(std::string(CONTROLS_PLAY_DIR) + "/gallery.play");
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    // One folder is reused for all three sizes; it is cleared before each run so no file from a
    // previous size can satisfy the checks.
    fs::path dir = fs::temp_directory_path() / ("tw_controls_play_" + std::to_string(::getpid()));
    for (const char* size : {"960x640", "1280x800", "1920x1080"}) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::string script = text.str();
        // Every "${OUT}" (6 characters) in the script is replaced by this folder, so the script
        // writes `tree.json` and `gallery.png` where the test reads them.
        for (size_t at; (at = script.find("${OUT}")) != std::string::npos;) script.replace(at, 6, dir.string());
        std::ofstream(dir / "gallery.play") << script;
        std::string cmd = "'" + binary + "' -v --data-dir '" + (dir / "data").string() +
                          "' --engine-gallery --gallery-page controls --window-size " + size + " --play '" +
                          (dir / "gallery.play").string() + "' > '" + (dir / "log.txt").string() + "' 2>&1";
        int rc = std::system(cmd.c_str());
        std::ifstream logIn(dir / "log.txt"), treeIn(dir / "tree.json");
        std::stringstream log, tree;
        log << logIn.rdbuf();
        tree << treeIn.rdbuf();
        // EXPECT rather than ASSERT, so a failing run still prints its log and the file checks
        // below still run.
        EXPECT_EQ(rc, 0) << size << ": " << log.str();
        // The tree dump must name the secure field, so the absence of the secret below means its
        // text was left out rather than the field missing.
        EXPECT_NE(tree.str().find("fieldSecret"), std::string::npos) << size;
        EXPECT_EQ(tree.str().find("hunter2"), std::string::npos) << size;
        EXPECT_EQ(log.str().find("hunter2"), std::string::npos) << size;
        engine::Image img;
        ASSERT_TRUE(img.initWithFile((dir / "gallery.png").string())) << size;
        int w = 0, h = 0;
        std::sscanf(size, "%dx%d", &w, &h);
        EXPECT_EQ(img.getWidth(), w);
    }
    fs::remove_all(dir);
}

}  // namespace
