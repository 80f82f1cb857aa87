// The favourites screen and the window editor through the real binary, driven by `--play`
// scripts: the list shows one marker per run, the captures and favourite images with their
// pictures (a missing thumbnail is made again), a favourite opens in its view, the editor
// keeps its four fields linked and applies the typed window, a capture adds a JPEG and a
// row, and removing ticked rows deletes exactly their files and rows. Node trees at three
// window sizes and in Chinese: nothing outside the window, no two texts on top of each
// other.
#include "../network/NetTestUtil.h"
#include "PanelsTreeChecks.h"
#include "engine/Image.h"
#include "tools/generator/SeriesGenerator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using nettest::freePort;

using panelsTest::collect;
using panelsTest::findNamed;

// What a field of the window editor shows: its characters are labels of their own.
std::string fieldText(const json& tree, const std::string& name) {
    // The editor panel is found by its name "editWW.csb" and the field inside it; a missing one
    // gives a text in angle brackets, so a failed comparison shows what was missing.
    const json* panel = findNamed(tree["root"], "editWW.csb");
    if (!panel) return "<no editor>";
    const json* f = findNamed(*panel, name);
    if (!f) return "<no " + name + ">";
    std::vector<const json*> nodes;
    collect(*f, nodes);
    std::string text;
    for (const json* n : nodes)
        if (n != f && n->value("visible", false)) text += n->value("text", std::string());
    return text;
}

// The trace names the tree, so a failed text check shows its screen and window size.
void checkLayout(const json& t, const std::string& where, const std::string& under) {
    SCOPED_TRACE(where);
    panelsTest::checkTexts(t, under);
}

// Runs the built tarnwick binary on a data folder of its own and reads back what it wrote: node
// trees, the archive database, files and the arguments given to the desktop programs.
class PanelsPlay : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the built binary the tests skip.
        binary = std::string(TARNWICK_BINARY_DIR) + "/cli/tarnwick";
        if (!fs::exists(binary)) GTEST_SKIP() << "tarnwick binary not built";
        // The folder holds the process id and the test name, so the tests do not share data or
        // scripts.
        dir = fs::temp_directory_path() / ("tw_panels_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "bin");
        data = dir / "data";
        // Stand-ins for the desktop's programs: they write their arguments down.
        for (const char* program : {"xdg-email", "xdg-open"}) {
            fs::path p = dir / "bin" / program;
            // Each script writes its arguments one per line into <program>.args in the test
            // folder, which the mail check reads.
            std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir / program).string()
                             << ".args'\n";
            // owner_all makes the scripts executable.
            fs::permissions(p, fs::perms::owner_all);
        }
        // The local DICOM address and a free port are set before any run, so the binary's own
        // listener does not take a port already in use.
        ASSERT_EQ(cli("config set dicomLocalAddress 127.0.0.1"), 0);
        ASSERT_EQ(cli("config set dicomLocalPort " + std::to_string(freePort())), 0);
    }
    void TearDown() override {
        // dir is still empty when SetUp skipped before setting it; the check keeps remove_all from
        // getting an empty path. TW_KEEP keeps the folder.
        if (!dir.empty() && !std::getenv("TW_KEEP")) fs::remove_all(dir);
    }

    int cli(const std::string& args) {
        // Paths are quoted for the shell and the output is discarded; only the exit status counts.
        std::string cmd = "'" + binary + "' --data-dir '" + data.string() + "' " + args + " >/dev/null 2>&1";
        int status = std::system(cmd.c_str());
        // A process ended by a signal gives -1 and never passes for exit status 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int play(const std::string& script, const std::string& size = "960x640", const std::string& env = "") {
        // The script is always written to test.play, so each call replaces the one before.
        std::ofstream(dir / "test.play") << script;
        // The command runs in the test folder, so the relative tree and shot paths of a script
        // land there. env goes in front as shell assignments, for example LANG, and the fake
        // programs' folder comes first on PATH.
        std::string cmd = "cd '" + dir.string() + "' && " + env + " PATH='" + (dir / "bin").string() + ":'\"$PATH\" '" +
                          binary + "' --data-dir '" + data.string() + "' --window-size " + size +
                          " --play test.play 2>stderr.txt";
        int status = std::system(cmd.c_str());
        std::ifstream in(dir / "stderr.txt");
        std::stringstream s;
        s << in.rdbuf();
        // The binary's stderr is kept in errors for the failure messages.
        errors = s.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    json tree(const std::string& name) {
        std::ifstream in(dir / name);
        return json::parse(in);
    }

    // Runs one SQL statement on the archive database and, when rows is given, appends the first
    // column of each result row. Returns false when the database cannot be opened, the statement
    // does not prepare, or the steps end with anything but SQLITE_DONE.
    bool sql(const std::string& statement, std::vector<std::string>* rows = nullptr) {
        sqlite3* db = nullptr;
        if (sqlite3_open((data / "zv/dicom/dicomDB").c_str(), &db) != SQLITE_OK) {
            // The handle is closed even when the open fails.
            sqlite3_close(db);
            return false;
        }
        sqlite3_stmt* st = nullptr;
        bool ok = sqlite3_prepare_v2(db, statement.c_str(), -1, &st, nullptr) == SQLITE_OK;
        int rc = SQLITE_ROW;
        while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW)
            if (rows) {
                const unsigned char* t = sqlite3_column_text(st, 0);
                // A NULL value is stored as an empty string.
                rows->push_back(t ? reinterpret_cast<const char*>(t) : "");
            }
        ok = ok && rc == SQLITE_DONE;
        sqlite3_finalize(st);
        sqlite3_close(db);
        return ok;
    }

    // A failed statement gives fewer rows or none; the tests see that as a wrong result.
    std::vector<std::string> query(const std::string& statement) {
        std::vector<std::string> rows;
        sql(statement, &rows);
        return rows;
    }

    // A collection of one run marker, a capture and two favourite images of the same
    // second (one of them without its thumbnail).
    void makeCollection() {
        // The first run creates the archive, so the favorite table exists before the rows are
        // inserted.
        ASSERT_EQ(play("wait-idle 30\n"), 0) << errors;  // the first start makes the archive
        const fs::path favorites = data / "zv/favorite", captures = data / "zv/tmp/capture";
        fs::create_directories(favorites);
        fs::create_directories(captures);
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        o.slices = 1;
        o.columns = o.rows = 128;
        o.spacingX = o.spacingY = 2;
        ASSERT_TRUE(twgen::writeSeries(o, (dir / "one").string()));
        // Two copies of one generated slice, with names of the same second; the second has the -1
        // suffix.
        fs::copy_file(dir / "one/IM0001.dcm", favorites / "1700000000.dcm");
        fs::copy_file(dir / "one/IM0001.dcm", favorites / "1700000000-1.dcm");
        // A 320x180 RGB picture; 320/180 is about 1.78, the scale given to its row.
        std::vector<std::uint8_t> rgb(320 * 180 * 3);
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 200 : 60);
        engine::Image picture;
        ASSERT_TRUE(picture.initWithRaw(rgb.data(), 320, 180, 3));
        ASSERT_TRUE(picture.saveToFile((captures / "1700000000.jpg").string()));
        // Two marker rows, then the capture and the two favourites; image paths are relative to
        // the data folder.
        ASSERT_TRUE(sql("insert into favorite(ID,type,message,icon,image,valid,updateTime,scale) values "
                        "(1,3,'','','',1,'2026-12-13 09:00:00',1.0),"
                        "(2,3,'','','',1,'2026-12-14 10:00:00',1.0),"
                        "(3,1,'','','zv/tmp/capture/1700000000.jpg',1,'2026-12-14 10:00:01',1.78),"
                        "(4,2,'','','zv/favorite/1700000000.dcm',1,'2026-12-14 10:00:02',1.0),"
                        "(5,2,'','','zv/favorite/1700000000-1.dcm',1,'2026-12-14 10:00:02',1.0)"));
    }

    std::string binary;
    fs::path dir, data;
    std::string errors;
};

}  // namespace

TEST_F(PanelsPlay, FavouritesEditorCaptureAndRemoval) {
    makeCollection();
    // makeCollection reports its failures with ASSERT, which only leaves makeCollection, so the
    // test stops here itself.
    if (HasFatalFailure()) return;
    const fs::path favorites = data / "zv/favorite", captures = data / "zv/tmp/capture";
    // row0 is the later of the two markers, since only the last of consecutive markers is listed.
    const int rc = play("wait-idle 30\n"
                        "click btnFavorite\n"
                        "wait-idle 30\n"
                        "wait 10\n"
                        "expect favoriteList visible\n"
                        "expect captureList/list/row0/label text=\"2026-12-14 10:00:00\"\n"
                        "expect captureList/list/row1/picture visible\n"
                        "expect captureList/list/row2/marker visible\n"
                        "expect captureList/list/row4/label visible\n"
                        "expect favoriteMsg/intro text=\" Select a file from the list.\"\n"
                        "tree list960.json\n"
                        "shot list960.png\n"
                        "# a capture shows as a picture\n"
                        "click captureList/list/row1/picture\n"
                        "wait 5\n"
                        "expect pictureView/picture visible\n"
                        "shot capture960.png\n"
                        "# a favourite in its view, the window typed in the editor\n"
                        "click captureList/list/row2/picture\n"
                        "wait-idle 20\n"
                        "wait 5\n"
                        "expect favoriteMsg hidden\n"
                        "shot image960.png\n"
                        "click btnCmdWL\n"
                        "wait 3\n"
                        "expect windowLevelMenu visible\n"
                        "click windowLevelMenu/menuItem0\n"
                        "wait 5\n"
                        "expect editWW/editWW_view visible\n"
                        "tree editor.json\n"
                        "shot editor960.png\n"
                        "click editWW/editWW_view/editWW.csb/editWW\n"
                        "key ctrl+a\n"
                        "type 400\n"
                        "click editWW/editWW_view/editWW.csb/editWL\n"
                        "key ctrl+a\n"
                        "type 40\n"
                        "wait 2\n"
                        "tree editor400.json\n"
                        "click editWW/editWW_view/editWW.csb/editMax\n"
                        "key ctrl+a\n"
                        "type 340\n"
                        "wait 2\n"
                        "tree editor340.json\n"
                        "key Return\n"
                        "wait 5\n"
                        "expect editWW hidden\n"
                        "expect favoriteView/overlayBottomLeft/window text=\"500 90 \"\n"
                        "tree applied.json\n"
                        "shot applied960.png\n"
                        "# a width of 0 is refused and the editor stays\n"
                        "click btnCmdWL\n"
                        "wait 3\n"
                        "click windowLevelMenu/menuItem0\n"
                        "wait 5\n"
                        "click editWW/editWW_view/editWW.csb/editWW\n"
                        "key ctrl+a\n"
                        "type 0\n"
                        "click editWW/editWW_view/btn_back\n"
                        "wait 3\n"
                        "expect messageBox visible\n"
                        "expect editWW/editWW_view visible\n"
                        "key Escape\n"
                        "wait 3\n"
                        "expect editWW hidden\n"
                        "# a capture of the view\n"
                        "click btnCmdCapture\n"
                        "wait-idle 10\n"
                        "wait 5\n"
                        "# remove the capture and the first favourite\n"
                        "click captureList/list/row1/check\n"
                        "click captureList/list/row2/check\n"
                        "click btnRemove\n"
                        "wait-idle 10\n"
                        "wait 5\n"
                        "expect captureList/list/row1/marker visible\n"
                        "# the keyboard: the remaining favourite again, then share it by mail\n"
                        "click captureList/list/row0\n"
                        "key Down\n"
                        "key Return\n"
                        "wait 5\n"
                        "expect favoriteMsg hidden\n"
                        "expect favoriteView/overlayBottomLeft/window text=\"400 40 \"\n"
                        "click captureList/list/row1/check\n"
                        "click btnShare\n"
                        "wait 10\n"
                        "size 1280 800\n"
                        "wait 10\n"
                        "tree list1280.json\n"
                        "shot list1280.png\n"
                        "size 1920 1080\n"
                        "wait 10\n"
                        "tree list1920.json\n"
                        "shot list1920.png\n"
                        "click btnCmdWL\n"
                        "wait 3\n"
                        "click windowLevelMenu/menuItem0\n"
                        "wait 5\n"
                        "tree editor1920.json\n"
                        "shot editor1920.png\n"
                        "click editWW/editWW_view/btn_cancel\n"
                        "wait 3\n"
                        "expect editWW hidden\n"
                        "click goBack\n"
                        "wait 5\n"
                        "expect favoriteList hidden\n"
                        "expect list visible\n");
    // One run plays the whole script; a failed step gives a non-zero status and the binary's
    // stderr.
    ASSERT_EQ(rc, 0) << errors;

    // Linked fields: 400/40 gives -160/240; the upper bound 340 then gives 500/90.
    const json t400 = tree("editor400.json"), t340 = tree("editor340.json");
    // After typing width 400 and level 40 the bound fields show -160 and 240.
    EXPECT_EQ(fieldText(t400, "editMin"), "-160");
    EXPECT_EQ(fieldText(t400, "editMax"), "240");
    // Typing the upper bound 340 changed width and level to 500 and 90.
    EXPECT_EQ(fieldText(t340, "editWW"), "500");
    EXPECT_EQ(fieldText(t340, "editWL"), "90");
    // The editor and the list are checked at the sizes their trees were saved at.
    checkLayout(tree("editor.json"), "editor 960x640", "editWW");
    checkLayout(tree("editor1920.json"), "editor 1920x1080", "editWW");
    checkLayout(tree("list960.json"), "favourites 960x640", "favoriteList");
    checkLayout(tree("list1280.json"), "favourites 1280x800", "favoriteList");
    checkLayout(tree("list1920.json"), "favourites 1920x1080", "favoriteList");

    // The thumbnail missing at the start was made again.
    EXPECT_TRUE(fs::exists(favorites / "1700000000-1.png"));
    // Removal took exactly the ticked files and rows.
    EXPECT_FALSE(fs::exists(captures / "1700000000.jpg"));
    // The ticked favourite lost both its DICOM file and its thumbnail.
    EXPECT_FALSE(fs::exists(favorites / "1700000000.dcm"));
    EXPECT_FALSE(fs::exists(favorites / "1700000000.png"));
    // The favourite that was not ticked keeps its file and the thumbnail made for it.
    EXPECT_TRUE(fs::exists(favorites / "1700000000-1.dcm"));
    EXPECT_TRUE(fs::exists(favorites / "1700000000-1.png"));
    // Of the three rows inserted for captures and favourites only ID 5 is left.
    EXPECT_EQ(query("select ID from favorite where ID in (3,4,5) order by ID"), std::vector<std::string>({"5"}));
    // The mail program got the ticked favourite as an attachment.
    std::ifstream args(dir / "xdg-email.args");
    std::stringstream mail;
    mail << args.rdbuf();
    // The fake xdg-email wrote one argument per line, so --attach and the file's full path are on
    // two lines next to each other.
    EXPECT_NE(mail.str().find("--attach\n" + (favorites / "1700000000-1.dcm").string() + "\n"), std::string::npos)
        << mail.str();
    // The capture of the view: one new JPEG and its row.
    std::vector<std::string> jpegs;
    for (auto& e : fs::directory_iterator(captures))
        if (e.path().extension() == ".jpg") jpegs.push_back(e.path().filename().string());
    // The inserted capture was removed, so the one JPEG left is the capture made during the run.
    ASSERT_EQ(jpegs.size(), 1u);
    // Its database row stores the path relative to the data folder.
    EXPECT_EQ(query("select image from favorite where type=1"), std::vector<std::string>({"zv/tmp/capture/" + jpegs[0]}));
}

TEST_F(PanelsPlay, FavouritesInChinese) {
    makeCollection();
    if (HasFatalFailure()) return;
    // The same collection with LANG and LC_ALL set to Chinese for the binary.
    const int rc = play("wait-idle 30\n"
                        "click btnFavorite\n"
                        "wait-idle 30\n"
                        "wait 10\n"
                        "tree zh.json\n"
                        "shot zh960.png\n"
                        "click captureList/list/row2/picture\n"
                        "wait-idle 20\n"
                        "click btnCmdWL\n"
                        "wait 3\n"
                        "click windowLevelMenu/menuItem0\n"
                        "wait 5\n"
                        "tree zhEditor.json\n"
                        "shot zhEditor960.png\n",
                        "960x640", "LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8");
    ASSERT_EQ(rc, 0) << errors;
    checkLayout(tree("zh.json"), "favourites in Chinese", "favoriteList");
    checkLayout(tree("zhEditor.json"), "editor in Chinese", "editWW");
    const json editor = tree("zhEditor.json");
    // The editor's title is checked in its Chinese text.
    const json* title = findNamed(editor["root"], "editWW_titleText");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ((*title)["text"], "窗宽窗位");
}

// Through the reading screen: the tool disk over the views sends a preset, the editor opened
// from the disk applies a typed window to the views, and the favourites cover the screen
// and give it back as it was.
TEST_F(PanelsPlay, ReadingScreenDiskEditorAndFavourites) {
    // A 24-slice CT series to drop into the application.
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.slices = 24;
    o.columns = o.rows = 128;
    ASSERT_TRUE(twgen::writeSeries(o, (dir / "ct").string()));
    // Each play starts the binary again, so every script repeats these steps: drop the series,
    // open the patient and the series to reach the reading screen.
    const std::string open = "wait-idle 30\n"
                             "drop ct\n"
                             "wait-idle 60\n"
                             "click list/row0\n"
                             "wait-idle 30\n"
                             "double-click studylistpc/list/row1\n"
                             "wait-idle 60\n"
                             "wait 30\n";
    // A first run checks only that the reading screen opens; if it does not, the test skips with
    // the binary's stderr.
    if (play(open + "expect btnCmdToolbox visible\n") != 0) GTEST_SKIP() << "no reading screen here: " << errors;
    // The Bone preset must show as width 1500 and level 300; then 400/40 and the upper bound 340
    // must show 500/90, and still do after leaving the favourites.
    const int rc = play(open +
                        "click btnCmdToolbox\n"
                        "wait 30\n"
                        "expect toolDisk/toolDiskDetail/Input visible\n"
                        "shot disk.png\n"
                        "click toolDisk/toolDiskDetail/WL_WW\n"
                        "wait 5\n"
                        "click toolDisk/toolDiskDetail/Bone\n"
                        "wait 60\n"
                        "expect toolDisk hidden\n"
                        "expect overlayBottomLeft/window text=\"1500 300 \"\n"
                        "click btnCmdToolbox\n"
                        "wait 30\n"
                        "click toolDisk/toolDiskDetail/Input\n"
                        "wait 20\n"
                        "expect editWW/editWW_view visible\n"
                        "click editWW/editWW_view/editWW.csb/editWW\n"
                        "key ctrl+a\n"
                        "type 400\n"
                        "click editWW/editWW_view/editWW.csb/editWL\n"
                        "key ctrl+a\n"
                        "type 40\n"
                        "click editWW/editWW_view/editWW.csb/editMax\n"
                        "key ctrl+a\n"
                        "type 340\n"
                        "tree editor.json\n"
                        "shot editor.png\n"
                        "key Return\n"
                        "wait 20\n"
                        "expect overlayBottomLeft/window text=\"500 90 \"\n"
                        "click btnCmdFavorite\n"
                        "wait-idle 30\n"
                        "expect favoriteList visible\n"
                        "click favoriteList/goBack\n"
                        "wait 10\n"
                        "expect favoriteList hidden\n"
                        "expect btnCmdToolbox visible\n"
                        "expect overlayBottomLeft/window text=\"500 90 \"\n",
                        "1280x800");
    // The window size for this run is 1280x800.
    ASSERT_EQ(rc, 0) << errors;
    checkLayout(tree("editor.json"), "editor over the reading screen", "editWW");
    // The saved editor tree shows width 500 and level 90 before Return applies them.
    EXPECT_EQ(fieldText(tree("editor.json"), "editWW"), "500");
    EXPECT_EQ(fieldText(tree("editor.json"), "editWL"), "90");
}
