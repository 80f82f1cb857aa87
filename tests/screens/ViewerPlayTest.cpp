// The image viewer screen through the real binary, driven by `--play` scripts on a CT
// phantom imported into a fresh archive: opened from the study list, every layout, a window
// preset and a colour table (corner text and pixels), a capture, a favourite (a DICOM file
// dciodvfy accepts, read back with the phantom's values at its own geometry), cine, the two
// steps of Esc back to the list, the screen at three window sizes, and a whole reading with
// mouse and keys (full screen, every preset and colour table, a line, the patient's details
// hidden and shown, the editor, the favourites list); a multi-frame image played from the
// cine buttons of its view, and from Space with the toolbar's play button and the position
// text following its frames.
#include "../network/NetTestUtil.h"
#include "engine/Image.h"
#include "imaging/data/isDcmReader.h"
#include "imaging/data/isImageData.h"
#include "tools/generator/SeriesGenerator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using nettest::freePort;

void collect(const json& node, std::vector<const json*>& out) {
    out.push_back(&node);
    for (const json& c : node["children"]) collect(c, out);
}

const json* findNamed(const json& node, const std::string& name) {
    if (node.value("name", std::string()) == name) return &node;
    for (const json& c : node["children"])
        if (const json* f = findNamed(c, name)) return f;
    return nullptr;
}

// The visible nodes with a name (below `under` when given).
std::vector<const json*> visibleNamed(const json& t, const std::string& name, const std::string& under = "") {
    std::vector<const json*> nodes, out;
    const json* root = under.empty() ? &t["root"] : findNamed(t["root"], under);
    if (!root) return out;
    collect(*root, nodes);
    for (const json* n : nodes)
        if (n->value("name", std::string()) == name && n->value("visible", false)) out.push_back(n);
    return out;
}

// Visible views of the layout (view1, view2, ...) and their types.
std::vector<std::string> viewTypes(const json& t) {
    std::vector<std::string> out;
    for (int i = 1; i <= 8; ++i)
        for (const json* n : visibleNamed(t, "view" + std::to_string(i), "imageViewPC"))
            out.push_back(n->value("type", std::string()));
    return out;
}

// Every visible text inside the window, no two visible texts on top of each other.
void checkLayout(const json& t, const std::string& where) {
    SCOPED_TRACE(where);
    const double W = t["window"]["width"], H = t["window"]["height"];
    std::vector<const json*> nodes, texts;
    collect(t["root"], nodes);
    for (const json* n : nodes)
        if (n->value("visible", false) && !n->value("text", std::string()).empty() && (*n)["rect"]["w"] > 0)
            texts.push_back(n);
    ASSERT_GE(texts.size(), 5u);
    for (const json* a : texts) {
        const json& r = (*a)["rect"];
        EXPECT_GE(r["x"].get<double>(), -0.5) << (*a)["name"];
        EXPECT_GE(r["y"].get<double>(), -0.5) << (*a)["name"];
        EXPECT_LE(r["x"].get<double>() + r["w"].get<double>(), W + 0.5) << (*a)["name"] << " " << (*a)["text"];
        EXPECT_LE(r["y"].get<double>() + r["h"].get<double>(), H + 0.5) << (*a)["name"] << " " << (*a)["text"];
        for (const json* b : texts) {
            if (a >= b) continue;
            const json &p = (*a)["rect"], &q = (*b)["rect"];
            const bool overlap = p["x"].get<double>() + 1 < q["x"].get<double>() + q["w"].get<double>() &&
                                 q["x"].get<double>() + 1 < p["x"].get<double>() + p["w"].get<double>() &&
                                 p["y"].get<double>() + 1 < q["y"].get<double>() + q["h"].get<double>() &&
                                 q["y"].get<double>() + 1 < p["y"].get<double>() + p["h"].get<double>();
            EXPECT_FALSE(overlap) << (*a)["name"] << " " << (*a)["text"] << " overlaps " << (*b)["name"] << " "
                                  << (*b)["text"];
        }
    }
}

// Every node named like a tool button lies inside its scroll panel, inside the window.
void checkToolPanel(const json& t, const std::string& where) {
    SCOPED_TRACE(where);
    const json* panel = findNamed(t["root"], "imageTool");
    ASSERT_NE(panel, nullptr);
    const json& pr = (*panel)["rect"];
    std::vector<const json*> nodes;
    collect(*panel, nodes);
    int buttons = 0;
    for (const json* n : nodes) {
        const std::string name = n->value("name", std::string());
        if (name.rfind("btn", 0) != 0 || !n->value("visible", false)) continue;
        ++buttons;
        const json& r = (*n)["rect"];
        EXPECT_GE(r["y"].get<double>(), pr["y"].get<double>() - 0.5) << name;
        EXPECT_LE(r["y"].get<double>() + r["h"].get<double>(), pr["y"].get<double>() + pr["h"].get<double>() + 0.5)
            << name;
    }
    EXPECT_GE(buttons, 20);
}

// Mean absolute difference of the RGB pixels of two screenshots inside a rectangle.
double pictureDifference(const fs::path& a, const fs::path& b, int x0, int y0, int w, int h);

class ViewerPlay : public ::testing::Test {
protected:
    void SetUp() override {
        binary = std::string(TARNWICK_BINARY_DIR) + "/cli/tarnwick";
        if (!fs::exists(binary)) GTEST_SKIP() << "tarnwick binary not built";
        dir = fs::temp_directory_path() / ("tw_viewer_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        data = dir / "data";
        ASSERT_EQ(cli("config set dicomLocalPort " + std::to_string(freePort())), 0);
        ASSERT_EQ(cli("config set dicomLocalAddress 127.0.0.1"), 0);
        options = twgen::SeriesOptions::forModality("CT");
        options.columns = options.rows = 128;
        options.slices = 40;
        options.spacingX = options.spacingY = 2;
        options.sliceSpacing = 2.5;
        options.patientName = "VIEWER^PHANTOM";
        options.patientID = "VW1";
        options.studyUID = "1.2.826.0.1.3680043.10.1138.77";
        options.seriesNumber = 3;
        ASSERT_TRUE(twgen::writeSeries(options, (dir / "ct").string()));
        twgen::SeriesOptions second = options;
        second.slices = 6;
        second.seriesNumber = 4;
        second.seriesUID.clear();
        ASSERT_TRUE(twgen::writeSeries(second, (dir / "ct2").string()));
        ASSERT_EQ(cli("import '" + (dir / "ct").string() + "' '" + (dir / "ct2").string() + "'"), 0);
    }
    void TearDown() override {
        if (!dir.empty() && !std::getenv("TW_KEEP")) fs::remove_all(dir);
    }

    int cli(const std::string& args) {
        std::string cmd = "'" + binary + "' --data-dir '" + data.string() + "' " + args + " >/dev/null 2>&1";
        int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int play(const std::string& script, const std::string& size) {
        std::ofstream(dir / "test.play") << script;
        std::string cmd = "cd '" + dir.string() + "' && '" + binary + "' --data-dir '" + data.string() +
                          "' --window-size " + size + " --play test.play 2>stderr.txt";
        int status = std::system(cmd.c_str());
        std::ifstream in(dir / "stderr.txt");
        std::stringstream s;
        s << in.rdbuf();
        errors = s.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    json tree(const std::string& name) {
        std::ifstream in(dir / name);
        return json::parse(in);
    }

    std::string text(const json& t, const std::string& name) {
        std::vector<const json*> n = visibleNamed(t, name, "imageViewPC");
        return n.empty() ? std::string() : n[0]->value("text", std::string());
    }

    std::vector<fs::path> filesIn(const fs::path& folder, const std::string& ext) {
        std::vector<fs::path> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(folder, ec))
            if (e.path().extension() == ext) out.push_back(e.path());
        return out;
    }

    // Imports a seven-frame CT (frames 5 mm apart, from the phantom's centre to 30 mm above
    // it: each cuts its spheres differently) under its own patient, and returns the script
    // lines that find it by `search` in the patient list and open it in the reading screen.
    std::string importMultiFrame(const std::string& patientName, const std::string& patientID,
                                 const std::string& search) {
        twgen::SeriesOptions multi = options;
        multi.multiFrame = true;
        multi.slices = 7;
        multi.sliceSpacing = 5;
        multi.centered = false;
        multi.origin = {-127, -127, 0};
        multi.patientName = patientName;
        multi.patientID = patientID;
        multi.studyUID.clear();
        multi.seriesUID.clear();
        EXPECT_TRUE(twgen::writeSeries(multi, (dir / "mf").string()));
        EXPECT_EQ(cli("import '" + (dir / "mf").string() + "'"), 0);
        return "wait-idle 30\n"
               "click searchField\n"
               "type " + search + "\n"
               "wait 3\n"
               "click list/row0\n"
               "wait-idle 30\n"
               "double-click studylistpc/list/row1\n"
               "wait-idle 60\n"
               "expect imageViewPC visible\n";
    }

    // In view1 of the window tree `t`: the shots play0..play3.png, taken while a cine played,
    // differ from still.png and from each other at least twice; stopped0.png and
    // stopped1.png, taken after it stopped, are the same.
    void expectPlayingMovesAndStoppedStays(const json& t) {
        const std::vector<const json*> views = visibleNamed(t, "view1", "imageViewPC");
        ASSERT_FALSE(views.empty());
        const json& v = (*views[0])["rect"];
        const int vx = v["x"], vy = v["y"], vw = v["w"], vh = v["h"];
        int changes = 0;
        fs::path last = dir / "still.png";
        for (int i = 0; i < 4; ++i) {
            const fs::path shot = dir / ("play" + std::to_string(i) + ".png");
            changes += pictureDifference(last, shot, vx, vy, vw, vh) > 0.05;
            last = shot;
        }
        EXPECT_GE(changes, 2);
        EXPECT_EQ(pictureDifference(dir / "stopped0.png", dir / "stopped1.png", vx, vy, vw, vh), 0.0);
    }

    std::string binary;
    fs::path dir, data;
    std::string errors;
    twgen::SeriesOptions options;
};

// The window tree at 1280x800 and at 1920x1080, as t1280.json and t1920.json.
const std::string kTreesAtLargerSizes =
    "size 1280 800\n"
    "wait 5\n"
    "wait-idle 10\n"
    "tree t1280.json\n"
    "size 1920 1080\n"
    "wait 5\n"
    "wait-idle 10\n"
    "tree t1920.json\n";

// The script that opens the phantom from the lists.
const char* const kOpen =
    "wait-idle 30\n"
    "click searchField\n"
    "type VIEWER\n"
    "wait 3\n"
    "click list/row0\n"
    "wait-idle 30\n"
    "double-click studylistpc/list/row1\n"
    "wait-idle 60\n"
    "expect imageViewPC visible\n";

// Pixels of a screenshot inside a rectangle whose channels differ (not grey).
long colouredPixels(const fs::path& a, int x0, int y0, int w, int h);

}  // namespace

TEST_F(ViewerPlay, ReadingFromTheListAndBack) {
    const int rc = play(std::string(kOpen) +
                            "# all slices decoded: the default layout is the three planes\n"
                            "expect imageViewPC/view3 visible\n"
                            "tree mpr.json\n"
                            "click imageViewPC/btnLayoutCompare\n"
                            "wait-idle 10\n"
                            "tree compare.json\n"
                            "click imageViewPC/btnLayoutBrowser\n"
                            "wait-idle 10\n"
                            "tree browser.json\n"
                            "click imageViewPC/btnLayoutMpr3d\n"
                            "wait-idle 20\n"
                            "tree mpr3d.json\n"
                            "click imageViewPC/btnLayoutMpr2\n"
                            "wait-idle 10\n"
                            "tree mpr2.json\n"
                            "click imageViewPC/btnLayoutCompare\n"
                            "wait-idle 10\n"
                            "shot before.png\n"
                            "tree before.json\n"
                            "# the bone preset by its key (3), then a colour table from the menu\n"
                            "key 3\n"
                            "wait-idle 5\n"
                            "shot preset.png\n"
                            "tree preset.json\n"
                            "click imageViewPC/btnCmdClut\n"
                            "wait 2\n"
                            "expect clutMenu visible\n"
                            "click clutMenu/menuItem2\n"
                            "wait-idle 5\n"
                            "shot clut.png\n"
                            "# capture the current view, keep the shown image as a favourite\n"
                            "click imageViewPC/btnCmdCapture\n"
                            "wait 2\n"
                            "click captureMenu/menuItem2\n"
                            "wait-idle 10\n"
                            "tree favourite.json\n"
                            "click imageViewPC/btnAddFavorite\n"
                            "wait-idle 20\n"
                            "# export: the view as PNG, then the series as a PNG sequence\n"
                            "click imageViewPC/btnCmdExport\n"
                            "wait 2\n"
                            "click exportMenu/menuItem0\n"
                            "wait-idle 5\n"
                            "click imageViewPC/btnCmdExport\n"
                            "wait 2\n"
                            "click exportMenu/menuItem2\n"
                            "wait 60\n"
                            "wait-idle 10\n"
                            "# cine: the slice moves while it plays and stays when it stops\n"
                            "tree cine0.json\n"
                            "key Space\n"
                            "wait-ms 700\n"
                            "tree cine1.json\n"
                            "key Space\n"
                            "wait 5\n"
                            "tree cine2.json\n"
                            "wait-ms 500\n"
                            "tree cine3.json\n"
                            "# Esc with the line tool ends the tool; the next Esc leaves for the lists\n"
                            "key m\n"
                            "key Escape\n"
                            "wait 3\n"
                            "expect imageViewPC visible\n"
                            "key Escape\n"
                            "wait 5\n"
                            "expect patientList visible\n",
                        "1280x800");
    ASSERT_EQ(rc, 0) << errors;

    // Layouts: three planes; one view; one view of four tiles; four quarters with a volume
    // rendering; three columns.
    EXPECT_EQ(viewTypes(tree("mpr.json")).size(), 3u);
    EXPECT_EQ(viewTypes(tree("compare.json")).size(), 1u);
    const json browser = tree("browser.json");
    EXPECT_EQ(viewTypes(browser).size(), 1u);
    EXPECT_EQ(visibleNamed(browser, "tile3", "view1").size(), 1u);
    const std::vector<std::string> quarters = viewTypes(tree("mpr3d.json"));
    ASSERT_EQ(quarters.size(), 4u);
    int vr = 0;
    for (const std::string& type : quarters) vr += type.find("VR") != std::string::npos;
    EXPECT_EQ(vr, 1);
    EXPECT_EQ(viewTypes(tree("mpr2.json")).size(), 3u);

    // The preset's window in the corner text, and other pixels.
    const std::string before = text(tree("before.json"), "window"), after = text(tree("preset.json"), "window");
    EXPECT_NE(before, after);
    EXPECT_FALSE(after.empty());
    // The view area: right of the tools and strip, above the slider (1280 x 800 window).
    const json t = tree("before.json");
    const json* view = findNamed(t["root"], "view1");
    ASSERT_NE(view, nullptr);
    const int vx = (*view)["rect"]["x"], vy = (*view)["rect"]["y"], vw = (*view)["rect"]["w"], vh = (*view)["rect"]["h"];
    EXPECT_GT(pictureDifference(dir / "before.png", dir / "preset.png", vx, vy, vw, vh), 1.0);
    EXPECT_GT(pictureDifference(dir / "preset.png", dir / "clut.png", vx, vy, vw, vh), 1.0);
    // The hot metal table colours the grey body (the cross lines are coloured in both).
    EXPECT_GT(colouredPixels(dir / "clut.png", vx, vy, vw, vh),
              colouredPixels(dir / "preset.png", vx, vy, vw, vh) + vw * vh / 20);

    // The capture: a JPEG in the captures folder.
    EXPECT_EQ(filesIn(data / "zv/tmp/capture", ".jpg").size(), 1u);

    // The favourite: one DICOM file that dciodvfy accepts and that reads back with the
    // phantom's values at the geometry it carries.
    const std::vector<fs::path> favourites = filesIn(data / "zv/favorite", ".dcm");
    ASSERT_EQ(favourites.size(), 1u);
    if (std::system("command -v dciodvfy >/dev/null 2>&1") == 0) {
        std::system(("dciodvfy '" + favourites[0].string() + "' > '" + (dir / "verify.txt").string() + "' 2>&1").c_str());
        std::ifstream in(dir / "verify.txt");
        std::string line, problems;
        while (std::getline(in, line))
            if (line.rfind("Error", 0) == 0) problems += line + "\n";
        EXPECT_TRUE(problems.empty()) << problems;
    }
    engine::RefPtr<isImageSDK::isDcmReader> reader(isImageSDK::isDcmReader::create(), true);
    reader->setFileName(favourites[0].string());
    isImageSDK::isSliceInfo* fav = reader->getOutputImage() ? reader->getOutputImage()->getSlice(0) : nullptr;
    ASSERT_NE(fav, nullptr);
    ASSERT_EQ(fav->pixelType, isImageSDK::kPixelS16);
    // World (table) coordinates back to patient space for head first supine: (x, -z, y).
    auto patient = [](engine::Vec3 w) { return twgen::Point{w.x, -w.z, w.y}; };
    const engine::Vec3 o = fav->matrix.column(3), r = fav->matrix.column(0), c = fav->matrix.column(1);
    int same = 0, total = 0;
    const int16_t* px = reinterpret_cast<const int16_t*>(fav->pixels);
    for (int j = 0; j < fav->rows; ++j)
        for (int i = 0; i < fav->columns; ++i, ++total) {
            const twgen::Point p = patient(o + r * (i * fav->spacingX) + c * (j * fav->spacingY));
            const int expected = twgen::storedValue(options, options.phantom.valueAt(p)) +
                                 static_cast<int>(options.rescaleIntercept);
            same += std::abs(px[j * fav->columns + i] - expected) <= 1;
        }
    EXPECT_GE(same, total * 99 / 100) << same << " of " << total;

    // Export: one picture of the view, and a folder with one picture a slice.
    const std::vector<fs::path> pictures = filesIn(data / "export", ".png");
    ASSERT_EQ(pictures.size(), 1u);
    engine::RefPtr<engine::Image> picture(new engine::Image(), true);
    ASSERT_TRUE(picture->initWithFile(pictures[0].string()));
    EXPECT_EQ(picture->getWidth(), vw);
    EXPECT_EQ(picture->getHeight(), vh);
    int sequences = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(data / "export", ec))
        if (e.is_directory()) {
            ++sequences;
            EXPECT_EQ(filesIn(e.path(), ".png").size(), 40u) << e.path();
            EXPECT_TRUE(fs::exists(e.path() / "slice0001.png"));
            EXPECT_TRUE(fs::exists(e.path() / "slice0040.png"));
        }
    EXPECT_EQ(sequences, 1);

    // Cine moved the slice; stopped, it stays.
    const std::string s0 = text(tree("cine0.json"), "sliceText"), s1 = text(tree("cine1.json"), "sliceText");
    const std::string s2 = text(tree("cine2.json"), "sliceText"), s3 = text(tree("cine3.json"), "sliceText");
    EXPECT_NE(s0, s1);
    EXPECT_EQ(s2, s3);
}

TEST_F(ViewerPlay, ScreenAtThreeWindowSizes) {
    const int rc = play(std::string(kOpen) +
                            "expect imageViewPC/view3 visible\n"
                            "tree t960.json\n"
                            "shot s960.png\n"
                            "# three narrow columns: corner rows that do not fit are left out\n"
                            "click imageViewPC/btnLayoutMpr2\n"
                            "wait-idle 20\n"
                            "tree columns960.json\n"
                            "click imageViewPC/btnLayoutMpr\n"
                            "wait-idle 20\n"
                            "click imageViewPC/btnCmdWL\n"
                            "wait 2\n"
                            "expect windowLevelMenu visible\n"
                            "shot menu960.png\n"
                            "key Escape\n"
                            "wait 2\n"
                            "expect windowLevelMenu hidden\n"
                            "expect imageViewPC visible\n"
                            "# the slider: its ends choose the last and the first slice of the active view\n"
                            "click 826,624\n"
                            "wait-idle 5\n"
                            "expect sliceText text=\"40 / 40\"\n"
                            "click 269,624\n"
                            "wait-idle 5\n"
                            "expect sliceText text=\"1 / 40\"\n"
                            "# the other series of the study, from the strip\n"
                            "click seriesStrip/series1\n"
                            "wait-idle 30\n"
                            "expect sliceText text=\"3 / 6\"\n"
                            "click seriesStrip/series0\n"
                            "wait-idle 30\n"
                            "expect imageViewPC/view3 visible\n"
                            "# a series dragged from the strip onto a view shows there\n"
                            "click imageViewPC/btnLayoutCompare\n"
                            "wait-idle 10\n"
                            "drag seriesStrip/series1 imageViewPC/view1 left 12\n"
                            "wait-idle 30\n"
                            "wait 3\n"
                            "tree dropped.json\n"
                            "size 1280 800\n"
                            "wait 5\n"
                            "wait-idle 10\n"
                            "tree t1280.json\n"
                            "shot s1280.png\n"
                            "size 1920 1080\n"
                            "wait 5\n"
                            "wait-idle 10\n"
                            "click imageViewPC/btnLayoutMpr3d\n"
                            "wait-idle 20\n"
                            "tree t1920.json\n"
                            "shot s1920.png\n"
                            "key F11\n"
                            "wait 3\n"
                            "expect imageTool hidden\n"
                            "shot full1920.png\n"
                            "key F11\n"
                            "wait 3\n"
                            "expect imageTool visible\n",
                        "960x640");
    ASSERT_EQ(rc, 0) << errors;
    EXPECT_EQ(text(tree("dropped.json"), "sliceText"), "3 / 6");
    checkLayout(tree("columns960.json"), "three columns at 960");
    for (const char* size : {"960", "1280", "1920"}) {
        const json t = tree(std::string("t") + size + ".json");
        checkLayout(t, size);
        checkToolPanel(t, size);
        // The series strip lists the two series of the study.
        EXPECT_EQ(visibleNamed(t, "seriesLabel", "seriesStrip").size(), 2u) << size;
    }
}

// The views and the panels together: a click in a view puts the quick tool bar on it, clear of
// its corner texts; a menu opened over the views is drawn over them; the bar's favourite keeps
// one file; a window typed in the favourites above the screen leaves the screen's views alone;
// leaving with a tooltip up is safe.
TEST_F(ViewerPlay, ViewsAndPanelsTogether) {
    const int rc = play(std::string(kOpen) +
                            "expect imageViewPC/view3 visible\n"
                            "click imageViewPC/view2\n"
                            "wait-idle 5\n"
                            "wait 3\n"
                            "expect quickTool visible\n"
                            "tree quick.json\n"
                            "shot quick.png\n"
                            "click imageViewPC/btnCmdWL\n"
                            "wait 3\n"
                            "expect windowLevelMenu visible\n"
                            "tree menu.json\n"
                            "shot menu.png\n"
                            "key Escape\n"
                            "wait 3\n"
                            "expect windowLevelMenu hidden\n"
                            "# Esc closes an open tool disk and stays\n"
                            "click imageViewPC/btnCmdToolbox\n"
                            "wait 30\n"
                            "expect toolDisk visible\n"
                            "key Escape\n"
                            "wait 60\n"
                            "expect toolDisk hidden\n"
                            "expect imageViewPC visible\n"
                            "click quickTool/favorite\n"
                            "wait-idle 20\n"
                            "wait 5\n"
                            "tree before.json\n"
                            "# a window typed over the favourites is theirs\n"
                            "click btnCmdFavorite\n"
                            "wait-idle 30\n"
                            "wait 10\n"
                            "expect favoriteList visible\n"
                            "click captureList/list/row1/picture\n"
                            "wait-idle 20\n"
                            "wait 5\n"
                            "click favoriteList/btnCmdWL\n"
                            "wait 3\n"
                            "click windowLevelMenu/menuItem0\n"
                            "wait 5\n"
                            "expect editWW/editWW_view visible\n"
                            "click editWW/editWW_view/editWW.csb/editWW\n"
                            "key ctrl+a\n"
                            "type 500\n"
                            "click editWW/editWW_view/editWW.csb/editWL\n"
                            "key ctrl+a\n"
                            "type 90\n"
                            "key Return\n"
                            "wait 5\n"
                            "expect editWW hidden\n"
                            "expect favoriteView/overlayBottomLeft/window text=\"500 90 \"\n"
                            "click favoriteList/goBack\n"
                            "wait 10\n"
                            "expect favoriteList hidden\n"
                            "expect btnCmdToolbox visible\n"
                            "tree after.json\n"
                            "# a tooltip up while the screen leaves for the lists\n"
                            "hover imageViewPC/btnLayoutMpr\n"
                            "wait-ms 1500\n"
                            "wait 2\n"
                            "expect tooltip visible\n"
                            "key Escape\n"
                            "wait 10\n"
                            "expect patientList visible\n",
                        "1280x800");
    ASSERT_EQ(rc, 0) << errors;

    // The bar lies on the clicked view, its buttons clear of the view's texts.
    const json quick = tree("quick.json");
    const json* view = findNamed(quick["root"], "view2");
    ASSERT_NE(view, nullptr);
    const json& vr = (*view)["rect"];
    std::vector<const json*> inView, buttons;
    collect(*view, inView);
    for (const char* name : {"max", "favorite", "capture", "info"}) {
        const std::vector<const json*> b = visibleNamed(quick, name, "quickTool");
        ASSERT_EQ(b.size(), 1u) << name;
        buttons.push_back(b[0]);
    }
    auto overlaps = [](const json& p, const json& q) {
        return p["x"].get<double>() + 1 < q["x"].get<double>() + q["w"].get<double>() &&
               q["x"].get<double>() + 1 < p["x"].get<double>() + p["w"].get<double>() &&
               p["y"].get<double>() + 1 < q["y"].get<double>() + q["h"].get<double>() &&
               q["y"].get<double>() + 1 < p["y"].get<double>() + p["h"].get<double>();
    };
    for (const json* b : buttons) {
        const json& r = (*b)["rect"];
        EXPECT_GE(r["x"].get<double>(), vr["x"].get<double>() - 0.5);
        EXPECT_GE(r["y"].get<double>(), vr["y"].get<double>() - 0.5);
        EXPECT_LE(r["x"].get<double>() + r["w"].get<double>(), vr["x"].get<double>() + vr["w"].get<double>() + 0.5);
        EXPECT_LE(r["y"].get<double>() + r["h"].get<double>(), vr["y"].get<double>() + vr["h"].get<double>() + 0.5);
        for (const json* t : inView) {
            if (!t->value("visible", false) || t->value("text", std::string()).empty()) continue;
            EXPECT_FALSE(overlaps(r, (*t)["rect"])) << (*b)["name"] << " covers " << (*t)["text"];
        }
    }

    // The menu is seen where it lies over a view, not hidden under the image.
    const json menu = tree("menu.json");
    const std::vector<const json*> menus = visibleNamed(menu, "windowLevelMenu");
    ASSERT_EQ(menus.size(), 1u);
    const json& mr = (*menus[0])["rect"];
    const int viewLeft = vr["x"].get<int>();
    const int mx = std::max(mr["x"].get<int>(), viewLeft), mw = mr["x"].get<int>() + mr["w"].get<int>() - mx;
    ASSERT_GT(mw, 20) << "the menu does not reach the views";
    EXPECT_GT(pictureDifference(dir / "quick.png", dir / "menu.png", mx, mr["y"].get<int>(), mw, mr["h"].get<int>()), 8.0);

    // One click on the bar's favourite, one file.
    EXPECT_EQ(filesIn(data / "zv/favorite", ".dcm").size(), 1u);

    // The window typed over the favourites did not reach the screen below.
    const std::string before = text(tree("before.json"), "window"), after = text(tree("after.json"), "window");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(before, after);
}

// A whole reading at 960 x 640, with mouse and keys: full screen and back, the cross lines
// brought back by a preset, every window preset and colour table (corner text and pixels),
// a line measured with the tool button, the patient's details hidden and shown again from
// the DICOM menu (also in the views of another layout), a window typed in the editor, a
// capture and a favourite that the favourites list shows and opens, and back to the lists.
TEST_F(ViewerPlay, AWholeReadingWithMouseAndKeys) {
    const std::vector<std::pair<std::string, std::string>> presets = {
        {"Abdomen", "400 60 "}, {"Angio", "600 300 "}, {"Bone", "1500 300 "},
        {"Brain", "80 40 "},    {"Chest", "400 40 "},  {"Lung", "1500 -400 "}};
    std::string script = std::string(kOpen) +
                         "expect imageViewPC/view3 visible\n"
                         "# F11: the views alone on the whole display; Esc gives the window back\n"
                         "key F11\n"
                         "wait 5\n"
                         "wait-idle 5\n"
                         "expect imageTool hidden\n"
                         "tree full.json\n"
                         "key Escape\n"
                         "wait 5\n"
                         "wait-idle 5\n"
                         "expect imageTool visible\n"
                         "expect imageViewPC visible\n"
                         "tree windowed.json\n"
                         "# the cross lines hide after 5 s; a preset shows them again\n"
                         "wait-ms 5500\n"
                         "wait 2\n"
                         "tree linesHidden.json\n"
                         "key 5\n"
                         "wait 3\n"
                         "tree linesBack.json\n"
                         "click imageViewPC/btnLayoutCompare\n"
                         "wait-idle 10\n";
    for (size_t i = 0; i < presets.size(); ++i)
        script += "key " + std::to_string(i + 1) + "\nwait-idle 5\nshot preset" + std::to_string(i) + ".png\ntree preset" +
                  std::to_string(i) + ".json\n";
    for (int i = 0; i < 5; ++i)
        script += "click imageViewPC/btnCmdClut\nwait 2\nclick clutMenu/menuItem" + std::to_string(i) +
                  "\nwait-idle 5\nshot clut" + std::to_string(i) + ".png\n";
    script += "# a line across the view's middle, drawn with the tool button\n"
              "click imageViewPC/btnCmdLine\n"
              "wait 2\n"
              "drag 558,304 658,304\n"
              "wait-idle 10\n"
              "tree measure.json\n"
              "key Escape\n"
              "wait 2\n"
              "# the patient's details hidden, in another layout too, then shown again\n"
              "click imageViewPC/btnCmdInfo\n"
              "wait 2\n"
              "expect dcmMenu visible\n"
              "click dcmMenu/menuItem0\n"
              "wait-idle 5\n"
              "wait 3\n"
              "tree hidden.json\n"
              "click imageViewPC/btnLayoutMpr\n"
              "wait-idle 20\n"
              "wait 3\n"
              "tree hiddenMpr.json\n"
              "shot hiddenMpr.png\n"
              "click imageViewPC/btnCmdInfo\n"
              "wait 2\n"
              "click dcmMenu/menuItem1\n"
              "wait-idle 5\n"
              "wait 3\n"
              "tree shown.json\n"
              "click imageViewPC/btnLayoutCompare\n"
              "wait-idle 10\n"
              "# a window typed in the editor\n"
              "click imageViewPC/btnCmdWL\n"
              "wait 2\n"
              "click windowLevelMenu/menuItem0\n"
              "wait 5\n"
              "expect editWW/editWW_view visible\n"
              "click editWW/editWW_view/editWW.csb/editWW\n"
              "key ctrl+a\n"
              "type 400\n"
              "click editWW/editWW_view/editWW.csb/editWL\n"
              "key ctrl+a\n"
              "type 40\n"
              "wait 2\n"
              "tree editor.json\n"
              "key Return\n"
              "wait 5\n"
              "expect editWW hidden\n"
              "expect imageViewPC/overlayBottomLeft/window text=\"400 40 \"\n"
              "# a capture of the view and a favourite, both in the favourites list\n"
              "click imageViewPC/btnCmdCapture\n"
              "wait 2\n"
              "click captureMenu/menuItem2\n"
              "wait-idle 10\n"
              "click imageViewPC/btnAddFavorite\n"
              "wait-idle 20\n"
              "click btnCmdFavorite\n"
              "wait-idle 30\n"
              "wait 10\n"
              "expect favoriteList visible\n"
              "tree list.json\n"
              "click captureList/list/row2/picture\n"
              "wait-idle 20\n"
              "wait 5\n"
              "expect favoriteMsg hidden\n"
              "tree favourite.json\n"
              "shot favourite.png\n"
              "click favoriteList/goBack\n"
              "wait 10\n"
              "expect favoriteList hidden\n"
              "key Escape\n"
              "wait 5\n"
              "expect patientList visible\n";
    const int rc = play(script, "960x640");
    ASSERT_EQ(rc, 0) << errors;

    // Full screen: the window took the display (larger than 960 x 640 here) and the views all
    // of it; back, the window has its size and the tools again.
    const json full = tree("full.json"), windowed = tree("windowed.json");
    const double fw = full["window"]["width"], fh = full["window"]["height"];
    EXPECT_GT(fw * fh, 960.0 * 640.0);
    const json* fullView = findNamed(full["root"], "view1");
    ASSERT_NE(fullView, nullptr);
    EXPECT_NEAR((*fullView)["rect"]["x"].get<double>(), 0, 0.5);
    EXPECT_EQ(windowed["window"]["width"], 960);
    EXPECT_EQ(windowed["window"]["height"], 640);

    // Cross lines hidden by their timer come back with the preset.
    auto linesShown = [&](const std::string& file) {
        std::vector<const json*> nodes;
        const json t = tree(file);
        collect(t["root"], nodes);
        int n = 0;
        for (const json* node : nodes) n += node->value("name", std::string()) == "crossLines" && node->value("visible", false);
        return n;
    };
    EXPECT_LT(linesShown("linesHidden.json"), 3);
    EXPECT_EQ(linesShown("linesBack.json"), 3);

    // Each preset: its width and level in the corner, and other pixels than the one before.
    const json first = tree("preset0.json");
    const json* view = findNamed(first["root"], "view1");
    ASSERT_NE(view, nullptr);
    const int vx = (*view)["rect"]["x"], vy = (*view)["rect"]["y"], vw = (*view)["rect"]["w"], vh = (*view)["rect"]["h"];
    for (size_t i = 0; i < presets.size(); ++i) {
        SCOPED_TRACE(presets[i].first);
        EXPECT_EQ(text(tree("preset" + std::to_string(i) + ".json"), "window"), presets[i].second);
        if (i > 0) {
            EXPECT_GT(pictureDifference(dir / ("preset" + std::to_string(i - 1) + ".png"),
                                        dir / ("preset" + std::to_string(i) + ".png"), vx, vy, vw, vh),
                      0.5);
        }
    }
    // Colour tables: grey and inverted grey stay grey, and differ; the three colour tables
    // colour the body, each its own way.
    const long greyColoured = colouredPixels(dir / "clut0.png", vx, vy, vw, vh);
    EXPECT_GT(pictureDifference(dir / "clut0.png", dir / "clut1.png", vx, vy, vw, vh), 20.0);
    EXPECT_LE(colouredPixels(dir / "clut1.png", vx, vy, vw, vh), greyColoured + vw * vh / 100);
    for (int i = 2; i < 5; ++i) {
        SCOPED_TRACE("colour table " + std::to_string(i));
        EXPECT_GT(colouredPixels(dir / ("clut" + std::to_string(i) + ".png"), vx, vy, vw, vh), greyColoured + vw * vh / 20);
        EXPECT_GT(pictureDifference(dir / ("clut" + std::to_string(i - 1) + ".png"),
                                    dir / ("clut" + std::to_string(i) + ".png"), vx, vy, vw, vh),
                  1.0);
    }

    // The line: 100 screen pixels over a 256 mm field fitted into the view.
    const json measure = tree("measure.json");
    const std::vector<const json*> labels = visibleNamed(measure, "roiLabel");
    ASSERT_EQ(labels.size(), 1u);
    const std::string label = (*labels[0])["text"];
    EXPECT_NE(label.find("mm"), std::string::npos) << label;
    const double expected = 100.0 * 256.0 / std::min(vw, vh);
    EXPECT_GT(std::atof(label.c_str()), expected * 0.95) << label;
    EXPECT_LT(std::atof(label.c_str()), expected * 1.15) << label;

    // The patient's details: gone from every view, also from the views of the next layout, and
    // back in all of them; what is not identifying stays.
    for (const char* file : {"hidden.json", "hiddenMpr.json", "shown.json"}) {
        SCOPED_TRACE(file);
        const json t = tree(file);
        const size_t views = viewTypes(t).size();
        ASSERT_GE(views, 1u);
        const bool shown = std::string(file) == "shown.json";
        for (const char* item : {"patient", "studyID", "seriesID", "hospital", "imageDesc"})
            EXPECT_EQ(visibleNamed(t, item, "imageViewPC").size(), shown ? views : 0u) << item;
        EXPECT_EQ(visibleNamed(t, "patientInfo", "imageViewPC").size(), views);
        EXPECT_EQ(visibleNamed(t, "window", "imageViewPC").size(), views);
    }
    EXPECT_EQ(viewTypes(tree("hiddenMpr.json")).size(), 3u);
    // The corners show the name the way the lists do.
    EXPECT_NE(text(tree("shown.json"), "patient").find("VIEWER, PHANTOM"), std::string::npos);

    // The editor keeps its bounds with the typed width and level.
    const json editor = tree("editor.json");
    auto field = [&](const std::string& name) {
        const json* f = findNamed(editor["root"], name);
        std::string out;
        if (!f) return out;
        std::vector<const json*> nodes;
        collect(*f, nodes);
        for (const json* n : nodes)
            if (n != f && n->value("visible", false)) out += n->value("text", std::string());
        return out;
    };
    EXPECT_EQ(field("editMin"), "-160");
    EXPECT_EQ(field("editMax"), "240");

    // The capture (a JPEG) and the favourite (DICOM) are rows of the list with pictures; the
    // favourite opened shows its image with the window it was kept with.
    EXPECT_EQ(filesIn(data / "zv/tmp/capture", ".jpg").size(), 1u);
    EXPECT_EQ(filesIn(data / "zv/favorite", ".dcm").size(), 1u);
    EXPECT_EQ(visibleNamed(tree("list.json"), "picture", "captureList").size(), 2u);
    const json favourite = tree("favourite.json");
    const std::vector<const json*> favWindow = visibleNamed(favourite, "window", "favoriteView");
    ASSERT_EQ(favWindow.size(), 1u);
    EXPECT_EQ((*favWindow[0])["text"], "400 40 ");
}

// `tarnwick --open FOLDER --viewer --layout NAME` shows the reading screen in that layout;
// Esc leaves it for the lists, which open then.
TEST_F(ViewerPlay, OpenedFromTheCommandLineInALayout) {
    std::ofstream(dir / "open.play") << "wait-idle 60\n"
                                        "expect imageViewPC visible\n"
                                        "expect imageViewPC/view4 visible\n"
                                        "wait-idle 10\n"
                                        "wait 5\n"
                                        "tree open.json\n"
                                        "key Escape\n"
                                        "wait 5\n"
                                        "wait-idle 30\n"
                                        "expect patientList visible\n";
    const std::string cmd = "cd '" + dir.string() + "' && '" + binary + "' --data-dir '" + data.string() + "' --open '" +
                            (dir / "ct").string() + "' --viewer --layout mpr3d --play open.play 2>stderr.txt";
    const int status = std::system(cmd.c_str());
    std::ifstream in(dir / "stderr.txt");
    std::stringstream err;
    err << in.rdbuf();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err.str();
    int vr = 0;
    const json open = tree("open.json");
    for (const std::string& type : viewTypes(open)) vr += type.find("VR") != std::string::npos;
    EXPECT_EQ(vr, 1);
    // A folder outside the archive has no pictures of its own: the strip shows one made from
    // its middle image.
    EXPECT_EQ(filesIn(data / "zv/tmp/strip", ".png").size(), 1u);
    const std::vector<const json*> thumbs = visibleNamed(open, "seriesThumb", "seriesStrip");
    ASSERT_EQ(thumbs.size(), 1u);
    EXPECT_GT((*thumbs[0])["rect"]["w"].get<double>(), 20);
    // Without --open there is nothing to show in it.
    EXPECT_NE(cli("--viewer --screenshot x.png"), 0);
}

// A multi-frame CT: the cine buttons show in the top-right corner of its view, clear of the
// corner texts at three window sizes; the middle one plays the frames (its glyph turns to a
// pause) and a second click stops them where they are.
TEST_F(ViewerPlay, MultiFrameImagePlaysFromItsCornerButtons) {
    std::string script = importMultiFrame("CINE^PHANTOM", "CN1", "CINE");
    ASSERT_FALSE(HasFailure());
    script +=
        "expect multi_status visible\n"
        "wait 3\n"
        "tree t960.json\n"
        "shot still.png\n"
        "click multi_status\n";
    for (int i = 0; i < 4; ++i) script += "wait-ms 400\nshot play" + std::to_string(i) + ".png\n";
    script +=
        "tree playing.json\n"
        "click multi_status\n"
        "wait 3\n"
        "shot stopped0.png\n"
        "tree stopped.json\n"
        "wait-ms 800\n"
        "shot stopped1.png\n"
        + kTreesAtLargerSizes;
    ASSERT_EQ(play(script, "960x640"), 0) << errors;

    auto glyph = [&](const json& t) {
        const std::vector<const json*> b = visibleNamed(t, "multi_status", "imageViewPC");
        return b.empty() || (*b[0])["children"].empty() ? std::string() : (*b[0])["children"][0].value("text", std::string());
    };
    for (const char* size : {"960", "1280", "1920"}) {
        const json t = tree(std::string("t") + size + ".json");
        // The three buttons on one row inside the view, below the corner's texts.
        const std::vector<const json*> view = visibleNamed(t, "view1", "imageViewPC");
        ASSERT_EQ(view.size(), 1u) << size;
        const json& v = (*view[0])["rect"];
        for (const char* name : {"multi_prior", "multi_status", "multi_next"}) {
            const std::vector<const json*> b = visibleNamed(t, name, "imageViewPC");
            ASSERT_EQ(b.size(), 1u) << size << " " << name;
            const json& r = (*b[0])["rect"];
            EXPECT_GE(r["x"].get<double>(), v["x"].get<double>()) << size << " " << name;
            EXPECT_LE(r["x"].get<double>() + r["w"].get<double>(), v["x"].get<double>() + v["w"].get<double>() + 0.5)
                << size << " " << name;
            EXPECT_LT(r["y"].get<double>() + r["h"].get<double>(), v["y"].get<double>() + v["h"].get<double>() / 3)
                << size << " " << name;
        }
        // The buttons' glyphs are texts too: none overlaps another text.
        checkLayout(t, size);
    }
    EXPECT_EQ(glyph(tree("t960.json")), " \u25B6 ");
    EXPECT_EQ(glyph(tree("playing.json")), " \u2759\u2759 ");
    EXPECT_EQ(glyph(tree("stopped.json")), " \u25B6 ");

    // Playing, the picture changes; stopped, it stays.
    expectPlayingMovesAndStoppedStays(tree("t960.json"));
}

// A multi-frame CT whose frames lie 5 mm apart: Space plays its frames (the toolbar's play
// button shows a pause, the view's own cine button too) and the position text and the cross
// point's text give the height of the frame on screen; Space again stops the picture and the text where they are,
// and the toolbar's button shows play again. The texts stay clear of each other at three
// window sizes.
TEST_F(ViewerPlay, SpacePlaysAMultiFrameImageWithThePositionOfItsFrames) {
    std::string script = importMultiFrame("SPACE^PHANTOM", "SP1", "SPACE");
    ASSERT_FALSE(HasFailure());
    script +=
        "wait 3\n"
        "tree still.json\n"
        "shot still.png\n"
        "expect sliceText text=\"1 / 7\"\n"
        "# the slice keys, the wheel and the slider step its frames\n"
        "key Down\n"
        "wait 2\n"
        "expect sliceText text=\"2 / 7\"\n"
        "wheel -2 imageViewPC/view1\n"
        "wait 2\n"
        "expect sliceText text=\"4 / 7\"\n"
        "key Up\n"
        "wait 2\n"
        "expect sliceText text=\"3 / 7\"\n"
        "tree stepped.json\n"
        "click sliderSlice\n"
        "wait-idle 5\n"
        "expect sliceText text=\"4 / 7\"\n"
        "key Space\n";
    for (int i = 0; i < 4; ++i)
        script += "wait-ms 400\nshot play" + std::to_string(i) + ".png\ntree play" + std::to_string(i) + ".json\n";
    script +=
        "key Space\n"
        "wait 3\n"
        "shot stopped0.png\n"
        "tree stopped0.json\n"
        "wait-ms 800\n"
        "shot stopped1.png\n"
        "# the image saved as pictures: one a frame, then back to the frame shown\n"
        "click imageViewPC/btnCmdExport\n"
        "wait 2\n"
        "click exportMenu/menuItem2\n"
        "wait 30\n"
        "wait-idle 10\n"
        "tree exported.json\n"
        "tree t960.json\n"
        + kTreesAtLargerSizes;
    ASSERT_EQ(play(script, "960x640"), 0) << errors;

    auto text = [&](const json& t, const char* name) {
        const std::vector<const json*> n = visibleNamed(t, name, "imageViewPC");
        return n.empty() ? std::string("(none)") : (*n[0]).value("text", std::string());
    };
    auto toolbarIcon = [&](const json& t) {
        const std::vector<const json*> b = visibleNamed(t, "btnCmdPlay", "imageViewPC");
        const json* icon = b.empty() ? nullptr : findNamed(*b[0], "toolIcon");
        return icon ? icon->value("text", std::string()) : std::string();
    };
    auto cornerGlyph = [&](const json& t) {
        const std::vector<const json*> b = visibleNamed(t, "multi_status", "imageViewPC");
        return b.empty() || (*b[0])["children"].empty() ? std::string() : (*b[0])["children"][0].value("text", std::string());
    };
    const std::string kPlayIcon = "\uE037", kPauseIcon = "\uE034";
    // The height of each frame: 0, 5, ... 30 mm above the origin; the cross point's text
    // (world y is the patient's height for a head-first supine patient) at the same height.
    auto isFramePosition = [&](const json& t) {
        const std::string label = text(t, "slicePosition"), cross = text(t, "mousePos");
        double mm = -1, x = 0, y = 1e9, z = 0;
        char side = 0;
        if (std::sscanf(label.c_str(), " %c:%lfmm", &side, &mm) != 2) return false;
        if (std::sscanf(cross.c_str(), " x:%lf,y:%lf,z:%lf", &x, &y, &z) != 3) return false;
        const double height = side == 'S' ? mm : -mm;
        return (side == 'S' || side == 'I') && height >= -0.01 && height <= 30.01 &&
               std::fabs(height / 5 - std::round(height / 5)) < 1e-3 && std::fabs(y - height) < 0.06;
    };

    // The slider's text is the frame on screen: frame n of 7 at 5 (n - 1) mm.
    auto sliderShowsFrame = [&](const json& t) {
        double mm = -1;
        char side = 0;
        int n = 0, count = 0;
        return std::sscanf(text(t, "slicePosition").c_str(), " %c:%lfmm", &side, &mm) == 2 &&
               std::sscanf(text(t, "sliceText").c_str(), "%d / %d", &n, &count) == 2 && count == 7 &&
               std::fabs(std::fabs(mm) - 5.0 * (n - 1)) < 0.06;
    };

    // The saved pictures are the seven frames, each its own picture; the view is back on
    // the frame it showed.
    std::vector<fs::path> sequences;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(data / "export", ec))
        if (e.is_directory()) sequences.push_back(e.path());
    ASSERT_EQ(sequences.size(), 1u);
    EXPECT_EQ(filesIn(sequences[0], ".png").size(), 7u);
    auto bytes = [](const fs::path& f) {
        std::ifstream in(f, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_NE(bytes(sequences[0] / "slice0001.png"), bytes(sequences[0] / "slice0007.png"));
    EXPECT_EQ(text(tree("exported.json"), "sliceText"), text(tree("stopped0.json"), "sliceText"));

    const json still = tree("still.json");
    EXPECT_TRUE(sliderShowsFrame(still)) << text(still, "sliceText");
    const json stepped = tree("stepped.json");
    EXPECT_TRUE(sliderShowsFrame(stepped)) << text(stepped, "sliceText") << " " << text(stepped, "slicePosition");
    EXPECT_EQ(text(still, "slicePosition"), " I:0.0mm");
    EXPECT_EQ(toolbarIcon(still), kPlayIcon);
    std::vector<std::string> positions;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const json t = tree("play" + std::to_string(i) + ".json");
        EXPECT_EQ(toolbarIcon(t), kPauseIcon);
        EXPECT_EQ(cornerGlyph(t), " \u2759\u2759 ");
        const std::string at = text(t, "slicePosition");
        EXPECT_TRUE(isFramePosition(t)) << at << " " << text(t, "mousePos");
        EXPECT_TRUE(sliderShowsFrame(t)) << text(t, "sliceText") << " " << at;
        positions.push_back(at);
    }
    std::sort(positions.begin(), positions.end());
    EXPECT_GE(std::unique(positions.begin(), positions.end()) - positions.begin(), 2);
    const json stopped = tree("stopped0.json"), later = tree("t960.json");
    EXPECT_EQ(toolbarIcon(stopped), kPlayIcon);
    EXPECT_EQ(cornerGlyph(stopped), " \u25B6 ");
    EXPECT_TRUE(isFramePosition(stopped)) << text(stopped, "slicePosition") << " " << text(stopped, "mousePos");
    EXPECT_TRUE(sliderShowsFrame(stopped)) << text(stopped, "sliceText") << " " << text(stopped, "slicePosition");
    EXPECT_EQ(text(later, "slicePosition"), text(stopped, "slicePosition"));
    EXPECT_EQ(text(later, "mousePos"), text(stopped, "mousePos"));
    for (const char* size : {"960", "1280", "1920"}) checkLayout(tree(std::string("t") + size + ".json"), size);

    // Playing, the picture changes; stopped, it stays.
    expectPlayingMovesAndStoppedStays(still);
}

namespace {

double pictureDifference(const fs::path& a, const fs::path& b, int x0, int y0, int w, int h) {
    engine::RefPtr<engine::Image> p(new engine::Image(), true), q(new engine::Image(), true);
    if (!p->initWithFile(a.string()) || !q->initWithFile(b.string()) || p->getWidth() != q->getWidth() ||
        p->getHeight() != q->getHeight())
        return -1;
    double sum = 0;
    long n = 0;
    for (int y = y0; y < y0 + h && y < p->getHeight(); ++y)
        for (int x = x0; x < x0 + w && x < p->getWidth(); ++x, ++n) {
            const uint32_t u = p->getPixelRGBA(x, y), v = q->getPixelRGBA(x, y);
            for (int k = 1; k <= 3; ++k) sum += std::abs(int((u >> (8 * k)) & 255) - int((v >> (8 * k)) & 255));
        }
    return n ? sum / (3.0 * n) : -1;
}

long colouredPixels(const fs::path& a, int x0, int y0, int w, int h) {
    engine::RefPtr<engine::Image> p(new engine::Image(), true);
    if (!p->initWithFile(a.string())) return -1;
    long n = 0;
    for (int y = y0; y < y0 + h && y < p->getHeight(); ++y)
        for (int x = x0; x < x0 + w && x < p->getWidth(); ++x) {
            const uint32_t v = p->getPixelRGBA(x, y);
            const int r = (v >> 24) & 255, g = (v >> 16) & 255, b = (v >> 8) & 255;
            n += std::abs(r - g) > 30 || std::abs(g - b) > 30;
        }
    return n;
}

}  // namespace
