// The scripted driver in process: a script's input reaches the scene's listeners through the
// window's event queue, checks and dumps see the scene, and failures stop the run at their line.
#include "engine/Application.h"
#include "engine/Button.h"
#include "engine/Director.h"
#include "engine/EventDispatcher.h"
#include "engine/Image.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Layout.h"
#include "engine/Scene.h"
#include "engine/ScriptPlayer.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace engine;
namespace fs = std::filesystem;

namespace {

// A 640 × 480 scene: a button named "ok" in a panel "dialog" at (100..220, 300..340) design
// units, a hidden label "secret", and listeners that record everything that arrives.
class RecordingDelegate : public ApplicationDelegate, public TextInputDelegate {
public:
    // Each mouse and key event the listeners receive, as text such as "down 0 160,320" or "key 97
    // ctrl shift"; mouse positions are design coordinates with y up, so window pixel y 10 is
    // recorded as 470.
    std::vector<std::string> events;
    // Paths passed to openRequest, which is where a scripted drop arrives.
    std::vector<std::string> dropped;
    // UTF-8 text from insertText, appended in arrival order.
    std::string typed;
    // Counts only clicks the button itself recognises, unlike the raw presses kept in events.
    int clicks = 0;
    bool strayPointer = false;  // the real pointer moves to a corner whenever a button goes down

    // Window and design resolution are both 640 × 480, so design units and window pixels differ
    // only in the direction of y.
    bool launch() override {
        if (!Application::getInstance()->createWindow("play test", Rect(0, 0, 640, 480))) return false;
        Director* d = Director::getInstance();
        d->setDesignResolutionSize(640, 480);
        Scene* scene = Scene::create();
        scene->addChild(LayerColor::create(Color4B(20, 20, 20, 255)), -1);
        Layout* dialog = Layout::create();
        dialog->setContentSize({300, 200});
        dialog->setPosition(50, 200);
        scene->addChild(dialog, 0, "dialog");
        Button* ok = Button::create();
        ok->setScale9Enabled(true);
        ok->setContentSize({120, 40});
        ok->setAnchorPoint({0, 0});
        ok->setPosition(50, 100);  // (100..220, 300..340) in the scene
        ok->setTitleText("OK");
        ok->addClickEventListener([this](Widget*) { ++clicks; });
        dialog->addChild(ok, 0, "ok");
        Label* secret = Label::create("hidden text");
        secret->setVisible(false);
        scene->addChild(secret, 0, "secret");
        Label* status = Label::create("ready");
        status->setPosition(320, 40);
        scene->addChild(status, 0, "status");

        // Registered at a fixed priority, this listener still records presses that the button also
        // handles, as the recorded presses on ok show.
        auto* mouse = EventListenerMouse::create();
        auto point = [](EventMouse* m) {
            return std::to_string(static_cast<int>(m->location.x)) + "," + std::to_string(static_cast<int>(m->location.y));
        };
        // With strayPointer set, each press pushes a real SDL motion event to window pixel (5,5),
        // tagged with this window's id so it reaches this window, imitating a pointer that moves
        // while a scripted press is held.
        mouse->onMouseDown = [this, point](EventMouse* m) {
            events.push_back("down " + std::to_string(m->button) + " " + point(m));
            if (strayPointer) {
                SDL_Event e{};
                e.type = SDL_MOUSEMOTION;
                e.motion.windowID = Director::getInstance()->getOpenGLView()->getWindowId();
                e.motion.x = 5;
                e.motion.y = 5;
                SDL_PushEvent(&e);
            }
        };
        mouse->onMouseUp = [this, point](EventMouse* m) { events.push_back("up " + std::to_string(m->button) + " " + point(m)); };
        mouse->onMouseScroll = [this, point](EventMouse* m) {
            events.push_back("scroll " + std::to_string(static_cast<int>(m->scrollY)) + " " + point(m));
        };
        d->getEventDispatcher()->addEventListenerWithFixedPriority(mouse, -1);
        auto* keys = EventListenerKeyboard::create();
        keys->onKeyPressed = [this](int code, Event* e) {
            auto* k = static_cast<EventKeyboard*>(e);
            events.push_back("key " + std::to_string(code) + (k->ctrl ? " ctrl" : "") + (k->shift ? " shift" : ""));
        };
        d->getEventDispatcher()->addEventListenerWithFixedPriority(keys, -1);
        // Scripted typing reaches this delegate's insertText and deleteBackward.
        d->getEventDispatcher()->attachTextInput(this);
        d->runWithScene(scene);
        return true;
    }
    // Detaches text input and removes every listener, whose lambdas capture this, so no later
    // event reaches a delegate after its run; the failures test builds a new delegate for each
    // case.
    void shutdown() override {
        EventDispatcher* events = Director::getInstance()->getEventDispatcher();
        events->detachTextInput(this);
        events->removeAllEventListeners();
    }
    void openRequest(const std::string& what) override { dropped.push_back(what); }
    void insertText(const std::string& utf8) override { typed += utf8; }
    // Backspace is not recorded.
    void deleteBackward() override {}
};

struct PlayResult {
    bool passed = false;
    std::string failure;
};

// Parses the script and starts the player before the application loop, so the player's steps drive
// that loop; finished must be true once run returns, whether the script passed or stopped at a
// failure.
PlayResult play(RecordingDelegate& delegate, const std::string& script) {
    std::vector<PlayStep> steps;
    std::string error;
    EXPECT_TRUE(parsePlayScript(script, steps, error)) << error;
    ScriptPlayer player(std::move(steps));
    player.start();
    EXPECT_EQ(Application::getInstance()->run(&delegate), 0);
    EXPECT_TRUE(player.finished());
    // The result comes from the player's own verdict, not from the assertions above.
    return {player.passed(), player.failure()};
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// True only for an entry equal to the whole string.
bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST(PlayerTest, InputArrivesThroughTheWindowAndChecksSeeTheScene) {
    // The process id keeps this temporary folder apart from other runs of the test.
    fs::path dir = fs::temp_directory_path() / ("tw_player_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The drop step needs an existing file; the failures test shows that a missing one stops the
    // run.
    std::ofstream(dir / "dropped.dcm") << "x";
    RecordingDelegate delegate;
    // Script coordinates are window pixels from the top left: 160,160 is the middle of ok, and
    // 10,10 is recorded as design 10,470. Lines after size run in an 800 × 600 window, where ok
    // must still be found and clicked.
    PlayResult r = play(delegate, "# a comment\n"
                           "expect ok visible\n"
                           "expect dialog/ok text=OK\n"
                           "expect secret hidden\n"
                           "expect 160,160 visible\n"
                           "click ok\n"
                           "click 10,10 right\n"
                           "double-click dialog/ok\n"
                           "wheel -3 320,240\n"
                           "key ctrl+shift+a\n"
                           "key F5\n"
                           "type héllo wörld\n"
                           "drag 10,400 110,400 middle 4\n"
                           "drop " + (dir / "dropped.dcm").string() + "\n"
                           "wait 2\n"
                           "wait-idle 2\n"
                           "tree " + (dir / "tree.json").string() + "\n"
                           "shot " + (dir / "shot.png").string() + "\n"
                           "size 800 600\n"
                           "expect ok visible\n"
                           "click ok\n"
                           "shot " + (dir / "big.png").string() + "\n");
    EXPECT_TRUE(r.passed) << r.failure;
    // The ok button: design (100..220, 300..340) is window pixels (100..220, 140..180) at 640 × 480.
    EXPECT_TRUE(contains(delegate.events, "down 0 160,320")) << ::testing::PrintToString(delegate.events);
    EXPECT_TRUE(contains(delegate.events, "up 0 160,320"));
    EXPECT_TRUE(contains(delegate.events, "down 1 10,470"));
    // wheel -3 arrives as three scroll events of -1 each at the given point, the window centre,
    // which reads the same in both coordinate systems.
    EXPECT_EQ(std::count(delegate.events.begin(), delegate.events.end(), "scroll -1 320,240"), 3);
    // 97 is the code of a; ctrl and shift arrive as flags on that one key event.
    EXPECT_TRUE(contains(delegate.events, "key 97 ctrl shift"));
    // F5 is counted from F1, four codes on.
    EXPECT_TRUE(contains(delegate.events, "key " + std::to_string(kKeyF1 + 4)));
    // Button 2 is the middle one; the drag's ends at window y 400 are design y 80.
    EXPECT_TRUE(contains(delegate.events, "down 2 10,80"));
    EXPECT_TRUE(contains(delegate.events, "up 2 110,80"));
    EXPECT_EQ(delegate.clicks, 4);  // click, double-click (two presses), and the click after the resize
    EXPECT_EQ(delegate.typed, "héllo wörld");
    ASSERT_EQ(delegate.dropped.size(), 1u);
    EXPECT_EQ(delegate.dropped[0], (dir / "dropped.dcm").string());

    std::string tree = readFile(dir / "tree.json");
    // The tree is dumped before the size step, so it records the 640 × 480 window.
    EXPECT_NE(tree.find("\"window\": {\"width\": 640, \"height\": 480}"), std::string::npos) << tree;
    // Rects in the dump are window pixels with y from the top: ok's design y 300..340 becomes y
    // 140 with height 40.
    EXPECT_NE(tree.find("{\"name\": \"ok\", \"type\": \"Button\", \"rect\": {\"x\": 100, \"y\": 140, \"w\": 120, "
                        "\"h\": 40}, \"visible\": true, \"enabled\": true, \"text\": \"OK\""),
              std::string::npos)
        << tree;
    // Hidden nodes still appear in the dump.
    EXPECT_NE(tree.find("\"name\": \"secret\", \"type\": \"Label\""), std::string::npos);
    Image shot, big;
    ASSERT_TRUE(shot.initWithFile((dir / "shot.png").string()));
    EXPECT_EQ(shot.getWidth(), 640);
    ASSERT_TRUE(big.initWithFile((dir / "big.png").string()));
    // The second screenshot follows size 800 600 and takes the new window size.
    EXPECT_EQ(big.getWidth(), 800);
    EXPECT_EQ(big.getHeight(), 600);
    fs::remove_all(dir);
}

// The window system moves the real pointer whenever it likes (a virtual display's pointer sits
// in the middle of the screen, over the window); its motion must not drag a scripted press off
// its target.
TEST(PlayerTest, TheRealPointerCannotMoveAScriptedPress) {
    RecordingDelegate delegate;
    delegate.strayPointer = true;
    // One click finds ok by name, the other by path; each press pushes a stray motion event to
    // (5,5), outside the button.
    PlayResult r = play(delegate, "click ok\nclick dialog/ok\nwait 2\n");
    EXPECT_TRUE(r.passed) << r.failure;
    // A press dragged off to (5,5) would not count, so both clicks must register.
    EXPECT_EQ(delegate.clicks, 2) << ::testing::PrintToString(delegate.events);
}

// Each failing check stops the run at its own line, with a reason a script writer can act on.
TEST(PlayerTest, FailuresNameTheirLineAndReason) {
    struct Case {
        std::string script;
        std::string failure;
    };
    // Line numbers count every line, blank lines and waits included, as the first and fourth cases
    // show.
    const Case cases[] = {
        {"wait 1\nexpect ok text=Cancel\nclick ok\n", "line 2: 'ok' shows \"OK\", expected \"Cancel\""},
        {"expect secret visible\n", "line 1: 'secret' is hidden"},
        {"expect ok hidden\n", "line 1: 'ok' is visible"},
        {"\n\nclick nothing/here\n", "line 3: there is no node 'nothing/here'"},
        {"click secret\n", "line 1: 'secret' is hidden"},
        {"click 700,10\n", "line 1: 700,10 is outside the 640x480 window"},
        {"drop /nonexistent/file.dcm\n", "line 1: cannot drop /nonexistent/file.dcm: no such file or folder"},
        {"shot /nonexistent-dir/x.png\n", "line 1: cannot save the screenshot /nonexistent-dir/x.png"},
        {"expect 630,470 text=ready\n", "line 1: nothing with text is shown at 630,470"},
    };
    for (const Case& c : cases) {
        RecordingDelegate delegate;
        PlayResult r = play(delegate, c.script);
        EXPECT_FALSE(r.passed) << c.script;
        EXPECT_EQ(r.failure, c.failure) << c.script;
        EXPECT_EQ(delegate.clicks, 0) << c.script;  // nothing after the failing step ran
    }
}
