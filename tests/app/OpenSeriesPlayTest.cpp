// `tarnwick --open FOLDER` driven by `--play` scripts through the real binary, on generated
// phantoms: orientation letters, corner annotations, a wheel step and a window drag, the
// node tree at three window sizes (nothing outside the window, corner texts not overlapping),
// the three-plane arrangement with its cross lines, and the switch to a volume rendering
// and back.
#include "engine/Image.h"
#include "tools/generator/SeriesGenerator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class OpenSeriesPlay : public ::testing::Test {
protected:
    void SetUp() override {
        binary = std::string(TARNWICK_BINARY_DIR) + "/cli/tarnwick";
        if (!fs::exists(binary)) GTEST_SKIP() << "tarnwick binary not built";
        dir = fs::temp_directory_path() / ("tw_open_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // A head-first supine axial CT: 40 slices 2.5 mm apart round the origin, so the
        // middle slice (20) lies at S:1.25 and the one before it at I:1.25.
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        o.columns = o.rows = 128;
        o.slices = 40;
        o.spacingX = o.spacingY = 2;
        o.sliceSpacing = 2.5;
        o.patientName = "CHEST, \"ABDOMEN\"";
        ASSERT_TRUE(twgen::writeSeries(o, (dir / "ct").string()));
    }
    void TearDown() override {
        if (!dir.empty() && !std::getenv("TW_KEEP")) fs::remove_all(dir);
    }

    int play(const std::string& script, const std::string& extra = "") {
        std::ofstream(dir / "test.play") << script;
        std::string cmd = "cd '" + dir.string() + "' && '" + binary + "' --data-dir '" + (dir / "data").string() +
                          "' --open '" + (dir / "ct").string() + "' " + extra + " --play test.play 2>stderr.txt";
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

    std::string binary;
    fs::path dir;
    std::string errors;
};

void collect(const json& node, std::vector<const json*>& out) {
    out.push_back(&node);
    for (const json& c : node["children"]) collect(c, out);
}

// Every visible text of the corner panels lies inside the window, and no two overlap.
void checkLayout(const json& t, const std::string& where) {
    SCOPED_TRACE(where);
    const double W = t["window"]["width"], H = t["window"]["height"];
    std::vector<const json*> nodes, texts;
    collect(t["root"], nodes);
    for (const json* n : nodes)
        if (n->value("visible", false) && !n->value("text", std::string()).empty() && (*n)["rect"]["w"] > 0)
            texts.push_back(n);
    ASSERT_GE(texts.size(), 10u);
    for (const json* a : texts) {
        const json& r = (*a)["rect"];
        EXPECT_GE(r["x"].get<double>(), 0) << (*a)["name"];
        EXPECT_GE(r["y"].get<double>(), 0) << (*a)["name"];
        EXPECT_LE(r["x"].get<double>() + r["w"].get<double>(), W + 0.5) << (*a)["name"];
        EXPECT_LE(r["y"].get<double>() + r["h"].get<double>(), H + 0.5) << (*a)["name"];
        for (const json* b : texts) {
            if (a >= b) continue;
            const json &p = (*a)["rect"], &q = (*b)["rect"];
            const bool overlap = p["x"].get<double>() + 1 < q["x"].get<double>() + q["w"].get<double>() &&
                                 q["x"].get<double>() + 1 < p["x"].get<double>() + p["w"].get<double>() &&
                                 p["y"].get<double>() + 1 < q["y"].get<double>() + q["h"].get<double>() &&
                                 q["y"].get<double>() + 1 < p["y"].get<double>() + p["h"].get<double>();
            EXPECT_FALSE(overlap) << (*a)["name"] << " overlaps " << (*b)["name"];
        }
    }
}

// The colour tag in the top-right corner of each of the three windows (20 pixels square,
// 5 pixels in from the corner) covers no visible text.
void checkTags(const json& t, const std::string& where) {
    SCOPED_TRACE(where);
    std::vector<const json*> nodes;
    collect(t["root"], nodes);
    int windows = 0;
    for (const json* w : nodes) {
        const std::string name = w->value("name", std::string());
        if (name != "axialWindow" && name != "sagittalWindow" && name != "coronalWindow") continue;
        ++windows;
        const json& r = (*w)["rect"];
        const double tx = r["x"].get<double>() + r["w"].get<double>() - 25, ty = r["y"].get<double>() + 5;
        for (const json* n : nodes) {
            if (!n->value("visible", false) || n->value("text", std::string()).empty()) continue;
            const json& q = (*n)["rect"];
            const bool overlap = q["x"].get<double>() < tx + 20 && tx < q["x"].get<double>() + q["w"].get<double>() &&
                                 q["y"].get<double>() < ty + 20 && ty < q["y"].get<double>() + q["h"].get<double>();
            EXPECT_FALSE(overlap) << (*n)["name"] << " under the tag of " << name;
        }
    }
    EXPECT_EQ(windows, 3);
}

}  // namespace

TEST_F(OpenSeriesPlay, AxialCtAnnotationsWheelAndWindow) {
    const int rc = play(
        "wait-idle 20\n"
        "# head first supine: anterior at the top, the patient's left on the right\n"
        "expect edgeTop text=A\n"
        "expect edgeBottom text=P\n"
        "expect edgeLeft text=R\n"
        "expect edgeRight text=L\n"
        "expect patient text=\"CHEST, \\\"ABDOMEN\\\" \"\n"
        "expect slicePosition text=\" S:1.2mm\"\n"
        "expect window text=\"400 40 \"\n"
        "tree t960.json\n"
        "shot s960.png\n"
        "# one wheel notch away from the user: the slice before\n"
        "wheel 1 renderWindow\n"
        "wait-idle 10\n"
        "expect slicePosition text=\" I:1.2mm\"\n"
        "# a left drag of 30 pixels to the right widens the window by 300\n"
        "drag renderWindow 510,320\n"
        "wait-idle 10\n"
        "expect window text=\"700 40 \"\n"
        "size 1280 800\n"
        "wait 5\n"
        "wait-idle 10\n"
        "tree t1280.json\n"
        "shot s1280.png\n"
        "size 1920 1080\n"
        "wait 5\n"
        "wait-idle 10\n"
        "expect edgeRight text=L\n"
        "tree t1920.json\n"
        "shot s1920.png\n");
    ASSERT_EQ(rc, 0) << errors;
    checkLayout(tree("t960.json"), "960x640");
    checkLayout(tree("t1280.json"), "1280x800");
    checkLayout(tree("t1920.json"), "1920x1080");
    EXPECT_EQ(tree("t1920.json")["window"]["width"], 1920);
    for (const char* shot : {"s960.png", "s1280.png", "s1920.png"}) EXPECT_TRUE(fs::exists(dir / shot)) << shot;
}

TEST_F(OpenSeriesPlay, ThreePlanesWithCrossLines) {
    const int rc = play(
        "wait-idle 20\n"
        "# the lines hide 5 seconds after they were drawn; a new size draws them again\n"
        "size 1280 800\n"
        "wait 5\n"
        "expect axialWindow/crossLines visible\n"
        "expect sagittalWindow/crossLines visible\n"
        "expect coronalWindow/crossLines visible\n"
        "shot mpr.png\n"
        "expect axialWindow/viewName text=\" Axial\"\n"
        "expect sagittalWindow/viewName text=\" Sagittal\"\n"
        "expect coronalWindow/viewName text=\" Coronal\"\n"
        "expect sagittalWindow/edgeTop text=S\n"
        "expect coronalWindow/edgeRight text=L\n"
        "# the cross lines keep the process busy only while they change\n"
        "wait-idle 10\n"
        "# a wheel step in the axial window moves its slice\n"
        "expect axialWindow/slicePosition text=\" S:1.2mm\"\n"
        "wheel 1 axialWindow\n"
        "wait-idle 10\n"
        "expect axialWindow/slicePosition text=\" I:1.2mm\"\n"
        "tree m1280.json\n"
        "size 960 640\n"
        "wait 5\n"
        "wait-idle 10\n"
        "tree m960.json\n"
        "shot m960.png\n"
        "size 1920 1080\n"
        "wait 5\n"
        "wait-idle 10\n"
        "tree m1920.json\n"
        "shot m1920.png\n",
        "--mpr");
    ASSERT_EQ(rc, 0) << errors;
    for (const char* t : {"m960.json", "m1280.json", "m1920.json"}) {
        checkTags(tree(t), t);
        checkLayout(tree(t), t);
    }
}

namespace {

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

// Pixels of the middle of the picture (the middle half in each direction) brighter than
// the background.
int litPixels(const Shot& s) {
    int lit = 0;
    for (int y = s.height() / 4; y < s.height() * 3 / 4; ++y)
        for (int x = s.width() / 4; x < s.width() * 3 / 4; ++x) {
            const uint32_t p = s.at(x, y);
            const int r = p >> 24 & 255, g = p >> 16 & 255, b = p >> 8 & 255;
            if (std::max(r, std::max(g, b)) > 60) ++lit;
        }
    return lit;
}

// Pixels of the middle of two pictures of the same size that differ by more than a few
// grey levels.
int changedPixels(const Shot& a, const Shot& b) {
    int changed = 0;
    for (int y = a.height() / 4; y < a.height() * 3 / 4; ++y)
        for (int x = a.width() / 4; x < a.width() * 3 / 4; ++x) {
            const uint32_t p = a.at(x, y), q = b.at(x, y);
            for (int c = 8; c < 32; c += 8)
                if (std::abs(int(p >> c & 255) - int(q >> c & 255)) > 8) {
                    ++changed;
                    break;
                }
        }
    return changed;
}

}  // namespace

TEST_F(OpenSeriesPlay, VKeySwitchesToAVolumeRenderingAndBack) {
    const int rc = play(
        "wait-idle 20\n"
        "# a slice and a zoom of the user's own, to be found again after the rendering\n"
        "wheel 3 renderWindow\n"
        "drag renderWindow 480,260 right\n"
        "wait-idle 10\n"
        "shot slice-before.png\n"
        "tree slice-before.json\n"
        "key v\n"
        "wait-idle 20\n"
        "expect vrWindow visible\n"
        "expect renderWindow hidden\n"
        "shot vr.png\n"
        "# an upward drag tips the cylinder towards the viewer: its top face comes into view\n"
        "drag vrWindow 480,200\n"
        "wait-idle 20\n"
        "shot vr-turned.png\n"
        "size 1280 800\n"
        "wait 5\n"
        "wait-idle 20\n"
        "shot vr1280.png\n"
        "size 1920 1080\n"
        "wait 5\n"
        "wait-idle 20\n"
        "shot vr1920.png\n"
        "size 960 640\n"
        "wait 5\n"
        "wait-idle 20\n"
        "key v\n"
        "wait 3\n"
        "wait-idle 10\n"
        "expect vrWindow hidden\n"
        "expect renderWindow visible\n"
        "shot slice-after.png\n"
        "tree slice-after.json\n");
    ASSERT_EQ(rc, 0) << errors;
    Shot before, vr, turned, after, big;
    ASSERT_TRUE(before.load(dir / "slice-before.png"));
    ASSERT_TRUE(vr.load(dir / "vr.png"));
    ASSERT_TRUE(turned.load(dir / "vr-turned.png"));
    ASSERT_TRUE(after.load(dir / "slice-after.png"));
    ASSERT_TRUE(big.load(dir / "vr1920.png"));
    // The rendering fills the middle of the view; the drag turns it.
    const int quarter = vr.width() * vr.height() / 4;
    EXPECT_GT(litPixels(vr), quarter / 4);
    EXPECT_GT(litPixels(big), big.width() * big.height() / 16);
    EXPECT_GT(changedPixels(vr, turned), quarter / 20);
    // The slice comes back as it was left: same slice, zoom and window.
    ASSERT_EQ(before.width(), after.width());
    EXPECT_LT(changedPixels(before, after), quarter / 100);
    EXPECT_GT(changedPixels(before, vr), quarter / 10);
    const auto text = [](const json& t, const std::string& name) {
        std::vector<const json*> nodes;
        collect(t["root"], nodes);
        for (const json* n : nodes)
            if (n->value("name", std::string()) == name) return n->value("text", std::string());
        return std::string();
    };
    EXPECT_EQ(text(tree("slice-before.json"), "slicePosition"), text(tree("slice-after.json"), "slicePosition"));
    EXPECT_NE(text(tree("slice-before.json"), "slicePosition"), " S:1.2mm");
}

TEST_F(OpenSeriesPlay, FolderWithoutImagesIsRefused) {
    fs::create_directories(dir / "empty");
    std::string cmd = "'" + binary + "' --data-dir '" + (dir / "data").string() + "' --open '" + (dir / "empty").string() +
                      "' --screenshot x.png 2>'" + (dir / "err.txt").string() + "'";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream in(dir / "err.txt");
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_NE(s.str().find("no usable DICOM image"), std::string::npos) << s.str();
}

namespace {

struct Spot {
    double x = 0, y = 0;
    int count = 0;
};

// Centroid of the white pixels (every channel above 235) inside a rectangle of a shot (image
// rows from the top); coloured cross lines and the yellow or orange texts are not white.
Spot whiteSpot(const Shot& s, int x0, int y0, int x1, int y1) {
    Spot spot;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint32_t p = s.at(x, y);
            if ((p >> 24 & 255) > 235 && (p >> 16 & 255) > 235 && (p >> 8 & 255) > 235) {
                spot.x += x;
                spot.y += y;
                ++spot.count;
            }
        }
    if (spot.count) spot.x /= spot.count, spot.y /= spot.count;
    return spot;
}

}  // namespace

// A series acquired sagittally, for patients lying in several positions: the three planes
// show the phantom's spheres on the anatomical sides. The bone sphere lies on the patient's
// left (screen right in the axial and coronal planes), the contrast sphere behind and above
// the centre (screen right and up in the sagittal plane, anterior being on the left). V turns
// the plane under the pointer into a volume rendering and back.
TEST_F(OpenSeriesPlay, SagittalAcquisitionsAreShownByAnatomy) {
    for (const char* position : {"HFS", "FFS", "HFP", "FFP"}) {
        SCOPED_TRACE(position);
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        o.columns = o.rows = 128;
        o.slices = 96;
        o.spacingX = o.spacingY = 2;
        o.sliceSpacing = 2;
        o.rowDirection = {0, 1, 0};
        o.columnDirection = {0, 0, -1};
        o.patientPosition = position;
        fs::remove_all(dir / "ct");
        fs::remove_all(dir / "data");  // no series cache of the previous position
        ASSERT_TRUE(twgen::writeSeries(o, (dir / "ct").string()));
        const int rc = play(
            "size 1280 800\n"
            "wait-idle 20\n"
            "expect axialWindow/edgeRight text=L\n"
            "expect axialWindow/edgeTop text=A\n"
            "expect sagittalWindow/edgeLeft text=A\n"
            "expect sagittalWindow/edgeTop text=S\n"
            "expect coronalWindow/edgeRight text=L\n"
            "expect coronalWindow/edgeTop text=S\n"
            "shot planes.png\n"
            "hover sagittalWindow\n"
            "key v\n"
            "wait-idle 20\n"
            "expect vrWindow visible\n"
            "expect sagittalWindow hidden\n"
            "expect axialWindow visible\n"
            "shot rendering.png\n"
            "key v\n"
            "wait-idle 10\n"
            "expect vrWindow hidden\n"
            "expect sagittalWindow visible\n",
            "--mpr");
        ASSERT_EQ(rc, 0) << errors;
        Shot shot;
        ASSERT_TRUE(shot.load(dir / "planes.png"));
        ASSERT_EQ(shot.width(), 1280);
        ASSERT_EQ(shot.height(), 800);
        // Axial window: the left half, centre (320, 400); the middle of it only (the letters
        // and corner texts stay outside).
        const Spot axial = whiteSpot(shot, 120, 150, 520, 650);
        ASSERT_GT(axial.count, 100);
        EXPECT_GT(axial.x, 320 + 30) << "the patient's left on the right";
        EXPECT_NEAR(axial.y, 400, 15);
        // Coronal window: bottom right, centre about (961, 600).
        const Spot coronal = whiteSpot(shot, 760, 460, 1160, 760);
        ASSERT_GT(coronal.count, 50);
        EXPECT_GT(coronal.x, 961 + 15) << "the patient's left on the right";
        // Sagittal window: top right, centre about (961, 200).
        const Spot sagittal = whiteSpot(shot, 760, 40, 1160, 360);
        ASSERT_GT(sagittal.count, 10);
        EXPECT_GT(sagittal.x, 961 + 15) << "posterior on the right";
        EXPECT_LT(sagittal.y, 200 - 8) << "superior up";
        Shot rendering;
        ASSERT_TRUE(rendering.load(dir / "rendering.png"));
    }
}
