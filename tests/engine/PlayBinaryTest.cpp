// `tarnwick --play SCRIPT` through the real binary: the gallery driven by clicks, keys, text
// and the wheel; exit codes 0, 1 (with the failing line) and 2 (a script that does not parse).
#include "engine/Image.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each test runs the built tarnwick executable in its own temporary directory, which holds the
// script, the captured stderr, the data directory passed with --data-dir and any files the script
// writes.
class PlayBinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TARNWICK_BINARY_DIR comes from the build; when the binary is absent the test is skipped
        // rather than failed.
        binary = std::string(TARNWICK_BINARY_DIR) + "/cli/tarnwick";
        if (!fs::exists(binary)) GTEST_SKIP() << "tarnwick binary not built";
        // The process id and test name keep the directory apart from other tests and parallel
        // runs; clearing it first removes leftovers from an earlier run with the same id.
        dir = fs::temp_directory_path() /
              ("tw_play_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // dir stays empty when SetUp skipped before setting it, and then nothing is removed.
        if (!dir.empty()) fs::remove_all(dir);
    }

    // Runs the script; returns the exit code and keeps stderr in `errors`.
    int play(const std::string& script, const std::string& extra = "--engine-gallery") {
        // The temporary stream is flushed and closed at the end of this statement, before the
        // binary reads the script.
        std::ofstream(dir / "test.play") << script;
        // Paths are single-quoted for the shell, and stderr goes to a file so it can be read back
        // after the run.
        std::string cmd = "'" + binary + "' --data-dir '" + (dir / "data").string() + "' " + extra + " --play '" +
                          (dir / "test.play").string() + "' 2>'" + (dir / "stderr.txt").string() + "'";
        int status = std::system(cmd.c_str());
        std::ifstream in(dir / "stderr.txt");
        std::stringstream s;
        s << in.rdbuf();
        errors = s.str();
        // std::system returns a wait status: the exit code comes back only for a normal exit, and
        // -1 when the process ended another way, such as by a signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    json tree(const std::string& name) {
        std::ifstream in(dir / name);
        // json::parse throws when the file is missing or is not JSON, which fails the test.
        return json::parse(in);
    }

    std::string binary;
    fs::path dir;
    std::string errors;
};

// The first node (depth first) for which pred holds; null json when none.
const json* findNode(const json& node, const std::function<bool(const json&)>& pred) {
    // Pre-order: the node is tested before its children, and the first match found wins.
    if (pred(node)) return &node;
    for (const json& c : node["children"])
        if (const json* f = findNode(c, pred)) return f;
    return nullptr;
}

}  // namespace

TEST_F(PlayBinaryTest, DrivesTheGallery) {
    std::string d = dir.string();
    // A click plus a double-click make three clicks and the disabled button adds none; after two
    // letters typed and one deleted the password field shows seven masks; size resizes the window
    // before the last click and the screenshot.
    int rc = play("# the gallery as a person uses it\n"
                  "expect title text=Engine gallery 引擎\n"
                  "expect clicks text=clicks: 0\n"
                  "click button\n"
                  "double-click button\n"
                  "expect clicks text=clicks: 3\n"
                  "click disabledButton\n"
                  "expect clicks text=clicks: 3\n"
                  "click passwordField\n"
                  "type ab\n"
                  "key BackSpace\n"
                  "expect passwordField text=*******\n"
                  "tree " + d + "/before.json\n"
                  "wheel -3 scroll\n"
                  "wait 30\n"
                  "wait-idle 5\n"
                  "tree " + d + "/after.json\n"
                  "size 1280 800\n"
                  "expect button visible\n"
                  "click button\n"
                  "expect clicks text=clicks: 4\n"
                  "shot " + d + "/big.png\n");
    // Stderr is printed on failure so the binary's reason shows up.
    ASSERT_EQ(rc, 0) << errors;

    json before = tree("before.json"), after = tree("after.json");
    // The first tree was dumped before the resize, at the default 960 × 640 window.
    EXPECT_EQ(before["window"]["width"], 960);
    EXPECT_EQ(before["window"]["height"], 640);
    auto named = [](const std::string& n) { return [n](const json& j) { return j["name"] == n; }; };
    auto text = [](const std::string& t) { return [t](const json& j) { return j["text"] == t; }; };
    const json* button = findNode(before["root"], named("button"));
    ASSERT_TRUE(button);
    EXPECT_EQ((*button)["type"], "Button");
    EXPECT_EQ((*button)["text"], "Button");
    EXPECT_EQ((*button)["enabled"], true);
    // Placed at (200, 450) design units, 140 × 44, centred: window pixels from the top left.
    EXPECT_NEAR((*button)["rect"]["x"].get<double>(), 130, 0.6);
    EXPECT_NEAR((*button)["rect"]["y"].get<double>(), 640 - 472, 0.6);
    EXPECT_NEAR((*button)["rect"]["w"].get<double>(), 140, 0.6);
    const json* disabled = findNode(before["root"], named("disabledButton"));
    ASSERT_TRUE(disabled);
    EXPECT_EQ((*disabled)["enabled"], false);
    const json* row1 = findNode(before["root"], text("Row 1"));
    const json* row1After = findNode(after["root"], text("Row 1"));
    ASSERT_TRUE(row1 && row1After);
    // Pixel y grows downwards, so a smaller y after the wheel means the row moved up.
    EXPECT_LT((*row1After)["rect"]["y"].get<double>(), (*row1)["rect"]["y"].get<double>()) << "the wheel scrolled the list";

    engine::Image big;
    // The screenshot takes its size from the resized window.
    ASSERT_TRUE(big.initWithFile(d + "/big.png"));
    EXPECT_EQ(big.getWidth(), 1280);
    EXPECT_EQ(big.getHeight(), 800);
}

TEST_F(PlayBinaryTest, ExitCodesAndReasons) {
    EXPECT_EQ(play("wait 1\nexpect clicks text=clicks: 9\nclick button\n"), 1);
    EXPECT_NE(errors.find("line 2: 'clicks' shows \"clicks: 0\", expected \"clicks: 9\""), std::string::npos) << errors;

    EXPECT_EQ(play("wait 1\n\nlevitate button\n"), 2);
    EXPECT_NE(errors.find("line 3: unknown step 'levitate'"), std::string::npos) << errors;

    // Combining --screenshot with --play is refused with exit code 2.
    EXPECT_EQ(play("wait 1\n", "--engine-gallery --screenshot x.png"), 2);
    // A script that cannot be read also gives 2; shifting the wait status right by 8 yields the
    // exit code.
    EXPECT_EQ(std::system(("'" + binary + "' --play /nonexistent/x.play 2>/dev/null").c_str()) >> 8, 2);
}

// The workstation's own first scene, with its services.
TEST_F(PlayBinaryTest, DrivesTheWorkstationScene) {
    // An empty extra drops --engine-gallery, so the binary starts on its own first scene.
    EXPECT_EQ(play("wait-idle 30\nexpect appTitle text=Tarnwick\ntree " + dir.string() + "/ws.json\n", ""), 0) << errors;
    EXPECT_TRUE(findNode(tree("ws.json")["root"], [](const json& j) { return j["name"] == "patientList"; }));
}
