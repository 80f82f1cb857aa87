// Reading a series with mouse and keyboard, through the real binary (`tarnwick --open
// FOLDER --play SCRIPT`) on phantoms with known values: windowing a PT series, the
// measuring tools (line, angle, circle with statistics), measurements kept per slice,
// deleting and undoing measurements, the tool keys and the view keys.
//
// Geometry used by the scripts: a 128 x 128 image of 2 mm pixels fitted into the 640 px high
// window with a 2 % border, so 1 mm is 640 / (256 * 1.02) = 2.451 px and the patient-space
// origin (the phantom's centre) lies at the window centre (480, 320) of the 960 x 640 window.
// Screen right is the patient's left (+x), screen down is posterior (+y).
#include "tools/generator/SeriesGenerator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double kPxPerMm = 640.0 / (256.0 * 1.02);

// Window pixel of a patient-space point (x, y) on the axial plane.
std::string at(double x, double y) {
    const long px = std::lround(480 + x * kPxPerMm), py = std::lround(320 + y * kPxPerMm);
    return std::to_string(px) + "," + std::to_string(py);
}

class ReadingPlay : public ::testing::Test {
protected:
    void SetUp() override {
        binary = std::string(TARNWICK_BINARY_DIR) + "/cli/tarnwick";
        if (!fs::exists(binary)) GTEST_SKIP() << "tarnwick binary not built";
        dir = fs::temp_directory_path() / ("tw_read_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        if (!dir.empty() && !std::getenv("TW_KEEP")) fs::remove_all(dir);
    }

    void makeSeries(const std::string& modality) {
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality(modality);
        o.columns = o.rows = 128;
        o.slices = 40;
        o.spacingX = o.spacingY = 2;
        o.sliceSpacing = 2.5;
        ASSERT_TRUE(twgen::writeSeries(o, (dir / "series").string()));
    }

    int play(const std::string& script) {
        std::ofstream(dir / "test.play") << script;
        const std::string cmd = "cd '" + dir.string() + "' && '" + binary + "' --data-dir '" + (dir / "data").string() +
                                "' --open '" + (dir / "series").string() + "' --play test.play 2>stderr.txt";
        const int status = std::system(cmd.c_str());
        std::ifstream in(dir / "stderr.txt");
        std::stringstream s;
        s << in.rdbuf();
        errors = s.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Visible texts of nodes with a name, from a saved tree.
    std::vector<std::string> texts(const std::string& file, const std::string& name) {
        std::ifstream in(dir / file);
        const json t = json::parse(in);
        std::vector<std::string> out;
        std::vector<const json*> stack{&t["root"]};
        while (!stack.empty()) {
            const json* n = stack.back();
            stack.pop_back();
            if (n->value("name", std::string()) == name && n->value("visible", false))
                out.push_back(n->value("text", std::string()));
            for (const json& c : (*n)["children"]) stack.push_back(&c);
        }
        return out;
    }

    std::string binary;
    fs::path dir;
    std::string errors;
};

double number(const std::string& text, const std::string& key) {
    const std::regex re(key + ":?\\s*(-?[0-9.]+)");
    std::smatch m;
    if (!std::regex_search(text, m, re)) return NAN;
    return std::stod(m[1]);
}

}  // namespace

TEST_F(ReadingPlay, PetWindowDragFollowsTheLevelRule) {
    makeSeries("PT");
    // A PT window starting at zero keeps its lower end at zero: the level follows the vertical
    // drag (10 per pixel for 16-bit samples, up = higher) and the width stays twice the level.
    const int rc = play(
        "wait-idle 20\n"
        "tree before.json\n"
        "drag 480,320 483,319 left 1\n"
        "wait-idle 10\n"
        "tree after.json\n");
    ASSERT_EQ(rc, 0) << errors;
    const std::vector<std::string> before = texts("before.json", "window"), after = texts("after.json", "window");
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    std::istringstream b(before[0]), a(after[0]);
    double w0, l0, w1, l1;
    b >> w0 >> l0;
    a >> w1 >> l1;
    ASSERT_LE(l0 - w0 / 2, 1.0) << before[0];
    EXPECT_GT(l1, l0) << before[0] << " -> " << after[0];
    EXPECT_DOUBLE_EQ(w1, 2 * l1) << after[0];
}

TEST_F(ReadingPlay, LineAngleAndCircleOnTheCtPhantom) {
    makeSeries("CT");
    // The bone sphere: centre (30, 0, 0), radius 20 mm, 1000 HU everywhere inside. The shown
    // slice lies 1.25 mm from its centre, where its cut has a radius of 19.96 mm.
    const int rc = play(
        "wait-idle 20\n"
        "key m\n"
        "drag " + at(10, 0) + " " + at(50, 0) + "\n"
        "wait-idle 10\n"
        "tree line.json\n"
        "key a\n"
        "drag " + at(-60, -40) + " " + at(-20, -40) + "\n"
        "wait 15\n"
        "click " + at(-60, 0) + "\n"
        "wait-idle 10\n"
        "tree angle.json\n"
        "key c\n"
        "drag " + at(30, 0) + " " + at(38, 0) + "\n"
        "wait-idle 10\n"
        "# the statistics come back through the notification queue\n"
        "wait 40\n"
        "tree circle.json\n"
        "shot measures.png\n");
    ASSERT_EQ(rc, 0) << errors;
    std::vector<std::string> labels = texts("line.json", "roiLabel");
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_NEAR(number(labels[0], ""), 40.0, 0.5) << labels[0];
    EXPECT_NE(labels[0].find("mm"), std::string::npos);

    labels = texts("angle.json", "roiLabel");
    ASSERT_EQ(labels.size(), 2u);
    bool angle = false;
    for (const std::string& l : labels)
        if (l == "90.0deg") angle = true;
    EXPECT_TRUE(angle) << labels[0] << " | " << labels[1];

    labels = texts("circle.json", "roiLabel");
    ASSERT_EQ(labels.size(), 3u);
    std::string stats;
    for (const std::string& l : labels)
        if (l.find("Area") != std::string::npos) stats = l;
    ASSERT_FALSE(stats.empty()) << labels[2];
    EXPECT_NEAR(number(stats, "StdDev"), 0.0, 1e-9) << stats;
    // The radius dragged: 8 mm, as whole screen pixels allow.
    const double r = (std::lround(480 + 38 * kPxPerMm) - std::lround(480 + 30 * kPxPerMm)) / kPxPerMm / 10;
    EXPECT_NEAR(number(stats, "Area"), 3.1415926 * r * r, 0.02) << stats;
    EXPECT_NEAR(number(stats, "Avg"), 1000, 1e-9) << stats;
    EXPECT_NEAR(number(stats, "Min"), number(stats, "Max"), 1e-9) << stats;
}

TEST_F(ReadingPlay, MeasurementsComeBackAndCanBeRemoved) {
    makeSeries("CT");
    const int rc = play(
        "wait-idle 20\n"
        "key m\n"
        "drag " + at(-40, 0) + " " + at(0, 0) + "\n"
        "drag " + at(-40, 20) + " " + at(0, 20) + "\n"
        "wait-idle 10\n"
        "expect roiLabel visible\n"
        "tree two.json\n"
        "# away and back: the two lines return\n"
        "key Down\n"
        "wait-idle 10\n"
        "tree away.json\n"
        "key Up\n"
        "wait-idle 10\n"
        "tree back.json\n"
        "# Ctrl+Z removes the last one; a click selects the other and Delete removes it\n"
        "key ctrl+z\n"
        "wait-idle 10\n"
        "tree undo.json\n"
        "click " + at(-40, 0) + "\n"
        "key Delete\n"
        "wait-idle 10\n"
        "tree none.json\n"
        "# Delete while the new line is still being drawn\n"
        "drag " + at(-40, -20) + " " + at(0, -20) + "\n"
        "key Delete\n"
        "wait-idle 10\n"
        "key w\n"
        "drag 480,320 500,320\n"
        "wait-idle 10\n");
    ASSERT_EQ(rc, 0) << errors;
    EXPECT_EQ(texts("two.json", "roiLabel").size(), 2u);
    EXPECT_EQ(texts("away.json", "roiLabel").size(), 0u);
    EXPECT_EQ(texts("back.json", "roiLabel").size(), 2u);
    EXPECT_EQ(texts("undo.json", "roiLabel").size(), 1u);
    EXPECT_EQ(texts("none.json", "roiLabel").size(), 0u);
}
