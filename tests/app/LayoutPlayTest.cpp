// `tarnwick --open FOLDER --layout NAME` driven by play scripts through the real binary, on
// a generated CT phantom: a 2 x 2 browser scrolled to slice 10, the MPR planes following a
// slice step of the axial view with their cross points in one patient point, a view
// turned into a volume rendering and back, and every layout at three window sizes (texts
// inside the window and apart, views inside the window).
#include "engine/Image.h"
#include "tools/generator/SeriesGenerator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each test gets a folder of its own holding a generated CT series. play writes a script and runs
// the real binary on that series with the given layout, keeping its exit code and stderr. tree
// then parses the JSON files that the script's tree commands wrote into the same folder.
class LayoutPlay : public ::testing::Test {
protected:
    void SetUp() override {
        binary = std::string(TARNWICK_BINARY_DIR) + "/cli/tarnwick";
        if (!fs::exists(binary)) GTEST_SKIP() << "tarnwick binary not built";
        // The process id and test name keep folders of parallel runs and different tests apart; a
        // leftover folder of the same name is removed first.
        dir = fs::temp_directory_path() / ("tw_layout_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // A head-first supine axial CT: 40 slices 2.5 mm apart round the origin; slice i
        // lies at (i - 20) * 2.5 + 1.25 mm (positive: superior).
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        // 128 pixels at 2 mm make a 256 mm square field.
        o.columns = o.rows = 128;
        o.slices = 40;
        o.spacingX = o.spacingY = 2;
        o.sliceSpacing = 2.5;
        ASSERT_TRUE(twgen::writeSeries(o, (dir / "ct").string()));
    }
    void TearDown() override {
        // Setting TW_KEEP leaves the folder, with its trees and screenshots, in place after the
        // test.
        if (!dir.empty() && !std::getenv("TW_KEEP")) fs::remove_all(dir);
    }

    int play(const std::string& layout, const std::string& script) {
        // The temporary stream is closed, and so flushed, at the end of this statement, before the
        // binary reads the script.
        std::ofstream(dir / "test.play") << script;
        // The command first changes into the test folder, so the relative names in the script
        // (test.play, the tree and shot outputs) and stderr.txt all land there.
        const std::string cmd = "cd '" + dir.string() + "' && '" + binary + "' --data-dir '" +
                                (dir / "data").string() + "' --open '" + (dir / "ct").string() + "' --layout " + layout +
                                " --play test.play 2>stderr.txt";
        const int status = std::system(cmd.c_str());
        std::ifstream in(dir / "stderr.txt");
        std::stringstream s;
        s << in.rdbuf();
        errors = s.str();
        // Returns the binary's exit code, or -1 when it did not exit normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    json tree(const std::string& name) {
        std::ifstream in(dir / name);
        return json::parse(in);
    }

    std::string binary;
    fs::path dir;
    std::string errors;
};

// The node at a name path ("view1/tile0/slicePosition"), searching below each step.
const json* find(const json& node, const std::string& name) {
    // Checks the node itself, then its children depth-first, and returns the first match.
    if (node.value("name", std::string()) == name) return &node;
    for (const json& c : node["children"])
        if (const json* f = find(c, name)) return f;
    return nullptr;
}

const json* findPath(const json& t, const std::string& path) {
    // Each part of the path is searched anywhere below the previous match, not only among its
    // direct children. The result is null as soon as one part is not found, and the loop stops
    // there.
    const json* n = &t["root"];
    std::stringstream s(path);
    std::string part;
    while (n && std::getline(s, part, '/')) n = find(*n, part);
    return n;
}

std::string textAt(const json& t, const std::string& path) {
    const json* n = findPath(t, path);
    // A missing node yields a placeholder naming the path, so a failing comparison shows which
    // node was absent.
    return n ? n->value("text", std::string()) : std::string("<missing " + path + ">");
}

// " S:1.2mm" -> 1.2, " I:23.8mm" -> -23.8.
double slicePosition(const std::string& text) {
    // No colon, or a colon in first place, yields 1e9, far enough off that any EXPECT_NEAR fails.
    // For " I:23.8mm" the colon is at 2, atof reads 23.8 and stops at "mm", and the preceding 'I'
    // turns it into -23.8.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return 1e9;
    const double v = std::atof(text.c_str() + colon + 1);
    return text[colon - 1] == 'I' ? -v : v;
}

// Flattens the tree in pre-order. The pointers stay valid only as long as the json they point
// into.
void collect(const json& node, std::vector<const json*>& out) {
    out.push_back(&node);
    for (const json& c : node["children"]) collect(c, out);
}

// Every visible text lies inside the window and no two overlap; the views lie inside the
// window.
void checkLayout(const json& t, const std::string& where, size_t views) {
    SCOPED_TRACE(where);
    const double W = t["window"]["width"], H = t["window"]["height"];
    std::vector<const json*> nodes, texts;
    collect(t["root"], nodes);
    size_t seen = 0;
    for (const json* n : nodes) {
        const std::string name = n->value("name", std::string());
        // View nodes are names of exactly five characters starting with "view", such as view1 to
        // view4. They may stray half a pixel outside the window.
        if (name.rfind("view", 0) == 0 && name.size() == 5) {
            ++seen;
            const json& r = (*n)["rect"];
            EXPECT_GE(r["x"].get<double>(), -0.5) << name;
            EXPECT_GE(r["y"].get<double>(), -0.5) << name;
            EXPECT_LE(r["x"].get<double>() + r["w"].get<double>(), W + 0.5) << name;
            EXPECT_LE(r["y"].get<double>() + r["h"].get<double>(), H + 0.5) << name;
        }
        // Only visible nodes with non-empty text and positive width take part in the text checks.
        if (n->value("visible", false) && !n->value("text", std::string()).empty() && (*n)["rect"]["w"] > 0)
            texts.push_back(n);
    }
    EXPECT_EQ(seen, views);
    for (const json* a : texts) {
        const json& r = (*a)["rect"];
        EXPECT_GE(r["x"].get<double>(), 0) << (*a)["name"];
        EXPECT_GE(r["y"].get<double>(), 0) << (*a)["name"];
        EXPECT_LE(r["x"].get<double>() + r["w"].get<double>(), W + 0.5) << (*a)["name"];
        EXPECT_LE(r["y"].get<double>() + r["h"].get<double>(), H + 0.5) << (*a)["name"];
        for (const json* b : texts) {
            // Comparing addresses checks each unordered pair once and never a node against itself.
            if (a >= b) continue;
            const json &p = (*a)["rect"], &q = (*b)["rect"];
            // A one-pixel margin on each axis lets neighbours touch. For p at x 0, width 10 and q
            // at x 9, width 10: 0 + 1 < 19 holds but 9 + 1 < 10 fails, so they are not
            // overlapping.
            const bool overlap = p["x"].get<double>() + 1 < q["x"].get<double>() + q["w"].get<double>() &&
                                 q["x"].get<double>() + 1 < p["x"].get<double>() + p["w"].get<double>() &&
                                 p["y"].get<double>() + 1 < q["y"].get<double>() + q["h"].get<double>() &&
                                 q["y"].get<double>() + 1 < p["y"].get<double>() + p["h"].get<double>();
            EXPECT_FALSE(overlap) << (*a)["name"] << " " << (*a)["text"] << " overlaps " << (*b)["name"] << " "
                                  << (*b)["text"];
        }
    }
}

// Holds a screenshot loaded from a file; at returns the pixel as one packed 32-bit RGBA value.
struct Shot {
    engine::RefPtr<engine::Image> image;
    bool load(const fs::path& path) {
        image = engine::RefPtr<engine::Image>(new engine::Image(), true);
        return image->initWithFile(path.string());
    }
    int width() const { return image->getWidth(); }
    int height() const { return image->getHeight(); }
    uint32_t at(int x, int y) const { return image->getPixelRGBA(x, y); }
};

int changedPixels(const Shot& a, const Shot& b) {
    int changed = 0;
    // Only the central half in each direction is compared, a quarter of the area. For 960 x 640
    // that is x 240..719 and y 160..479, 153600 pixels; b is read at the same coordinates.
    for (int y = a.height() / 4; y < a.height() * 3 / 4; ++y)
        for (int x = a.width() / 4; x < a.width() * 3 / 4; ++x) {
            const uint32_t p = a.at(x, y), q = b.at(x, y);
            // The byte shifts 8, 16 and 24 compare three of the four bytes and leave the lowest
            // one out. A pixel counts once if any of them differs by more than 8.
            for (int c = 8; c < 32; c += 8)
                if (std::abs(int(p >> c & 255) - int(q >> c & 255)) > 8) {
                    ++changed;
                    break;
                }
        }
    return changed;
}

}  // namespace

TEST_F(LayoutPlay, BrowserGridScrolledToSliceTenShowsTenToThirteen) {
    // The layout's single view starts on the middle slice of 40 (19) and then becomes a
    // 2 x 2 grid showing 19..22; nine notches away from the user step back to slice 10.
    const int rc = play("browser2d",
                        "wait-idle 20\n"
                        "tree start.json\n"
                        "wheel 9 view1/tile0\n"
                        "wait-idle 10\n"
                        "tree t10.json\n"
                        "shot grid.png\n");
    ASSERT_EQ(rc, 0) << errors;
    const json start = tree("start.json"), t = tree("t10.json");
    // The start shows slice 19, at (19 - 20) * 2.5 + 1.25 = -1.25 mm. The 0.06 tolerance allows
    // for texts shown to 0.1 mm.
    EXPECT_NEAR(slicePosition(textAt(start, "view1/tile0/slicePosition")), (19 - 20) * 2.5 + 1.25, 0.06);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const std::string tile = "view1/tile" + std::to_string(k);
        // Tile k shows slice 10 + k, so tile 0 is at (10 - 20) * 2.5 + 1.25 = -23.75 mm and tile 3
        // at -16.25 mm.
        EXPECT_NEAR(slicePosition(textAt(t, tile + "/slicePosition")), (10 + k - 20) * 2.5 + 1.25, 0.06)
            << textAt(t, tile + "/slicePosition");
    }
}

TEST_F(LayoutPlay, AxialStepMovesSagittalAndCoronalThroughOneCrossPoint) {
    const int rc = play("mpr",
                        "wait-idle 20\n"
                        "tree before.json\n"
                        "wheel -3 view1/tile0\n"
                        "wait-idle 10\n"
                        "tree after.json\n"
                        "shot mpr.png\n");
    ASSERT_EQ(rc, 0) << errors;
    const json before = tree("before.json"), after = tree("after.json");
    // Three slices towards the head: 7.5 mm.
    const double z0 = slicePosition(textAt(before, "view1/tile0/slicePosition"));
    const double z1 = slicePosition(textAt(after, "view1/tile0/slicePosition"));
    // Three slices of 2.5 mm each make 7.5 mm. Both positions are rounded to 0.1 mm, so their
    // difference may be off by up to 0.1.
    EXPECT_NEAR(z1 - z0, 7.5, 0.11);  // positions are shown to 0.1 mm
    // Every view's cross point (its cursor text) is the same patient point, the new one.
    const std::string axial = textAt(after, "view1/tile0/mousePos");
    EXPECT_NE(axial, textAt(before, "view1/tile0/mousePos"));
    EXPECT_EQ(textAt(after, "view2/tile0/mousePos"), axial);
    EXPECT_EQ(textAt(after, "view3/tile0/mousePos"), axial);
    EXPECT_EQ(textAt(after, "view1/tile0/viewName"), " Axial");
    EXPECT_EQ(textAt(after, "view2/tile0/viewName"), " Sagittal");
    EXPECT_EQ(textAt(after, "view3/tile0/viewName"), " Coronal");
}

TEST_F(LayoutPlay, ViewTurnedIntoARenderingAndBackKeepsSliceZoomAndCentre) {
    const int rc = play("compare2d",
                        "wait-idle 20\n"
                        "wheel 3 view1/tile0\n"
                        "drag view1/tile0 480,260 middle\n"
                        "drag view1/tile0 480,200 right\n"
                        "wait-idle 10\n"
                        "shot before.png\n"
                        "tree before.json\n"
                        "key v\n"
                        "wait-idle 20\n"
                        "expect view1/vrPicture visible\n"
                        "shot vr.png\n"
                        "key v\n"
                        "wait 3\n"
                        "wait-idle 10\n"
                        "expect view1/tile0 visible\n"
                        "shot after.png\n"
                        "tree after.json\n");
    ASSERT_EQ(rc, 0) << errors;
    Shot before, vr, after;
    ASSERT_TRUE(before.load(dir / "before.png"));
    ASSERT_TRUE(vr.load(dir / "vr.png"));
    ASSERT_TRUE(after.load(dir / "after.png"));
    // quarter is the number of pixels changedPixels examines. The rendering must change more than
    // a tenth of them, and the return to slices less than a hundredth.
    const int quarter = before.width() * before.height() / 4;
    EXPECT_GT(changedPixels(before, vr), quarter / 10);
    EXPECT_LT(changedPixels(before, after), quarter / 100);
    EXPECT_EQ(textAt(tree("before.json"), "view1/tile0/slicePosition"),
              textAt(tree("after.json"), "view1/tile0/slicePosition"));
}

TEST_F(LayoutPlay, EveryLayoutFitsTheWindowAtThreeSizes) {
    const struct {
        const char* name;
        size_t views;
    } layouts[] = {{"compare2d", 1}, {"browser2d", 1}, {"mpr3d", 4}, {"mpr", 3}, {"mpr2", 3}};
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string n = l.name;
        // Each layout is dumped at its starting size and after two size commands, with a wait and
        // an idle wait after each resize before the next tree and shot.
        const int rc = play(n,
                            "wait-idle 20\n"
                            "tree " + n + "-960.json\n"
                            "shot " + n + "-960.png\n"
                            "size 1280 800\n"
                            "wait 5\n"
                            "wait-idle 20\n"
                            "tree " + n + "-1280.json\n"
                            "shot " + n + "-1280.png\n"
                            "size 1920 1080\n"
                            "wait 5\n"
                            "wait-idle 20\n"
                            "tree " + n + "-1920.json\n"
                            "shot " + n + "-1920.png\n");
        ASSERT_EQ(rc, 0) << errors;
        for (const char* size : {"960", "1280", "1920"}) {
            const json t = tree(n + "-" + size + ".json");
            checkLayout(t, n + " " + size, l.views);
        }
        // A window width of exactly 1920 in the last tree shows the final size command took
        // effect.
        EXPECT_EQ(tree(n + "-1920.json")["window"]["width"], 1920);
    }
}
