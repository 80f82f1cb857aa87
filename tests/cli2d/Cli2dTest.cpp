// `tarnwick render` and `tarnwick roi` run as a user runs them: the real binary on a series
// written by the generator. Expected pictures and statistics come from the phantom itself
// (the generator's pixel positions and values), not from the imaging code.
#include "engine/Image.h"
#include "toolkit/TestFiles.h"
#include "tools/generator/SeriesGenerator.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testfiles::ScratchDir;

struct RunResult {
    int code = -1;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the tarnwick binary with the arguments; stdout and stderr are captured.
RunResult tarnwick(const std::vector<std::string>& args, const ScratchDir& dir) {
    RunResult r;
    const std::string binary = std::string(TARNWICK_BINARY_DIR) + "/cli/tarnwick";
    std::vector<std::string> all = {binary, "--data-dir", dir.file("home")};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = dir.file("stdout.txt"), errPath = dir.file("stderr.txt");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
}

// The CT phantom on a 64 x 64 x 20 grid of 4 x 4 x 5 mm centred on it: a water cylinder
// with a bone sphere (1000 HU, radius 20 mm) at (30, 0, 0), a fat sphere (-100 HU) at
// (-30, 0, 0) and a contrast sphere (300 HU) at (0, 30, 20), air around.
twgen::SeriesOptions phantomSeries(twgen::InstanceOrder order) {
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.columns = o.rows = 64;
    o.slices = 20;
    o.spacingX = o.spacingY = 4.0;
    o.sliceSpacing = 5.0;
    o.order = order;
    return o;
}

// Grey of a value under the window 2000, 0 (lo -1000, hi 1000) through the grey ramp.
int greyOf(double v) { return std::clamp(static_cast<int>((v + 1000.0) * 255.0 / 2000.0), 0, 255); }

class Cli2d : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(std::string(TARNWICK_BINARY_DIR) + "/cli/tarnwick")) GTEST_SKIP() << "tarnwick not built";
    }
    ScratchDir dir;
};

struct ViewCase {
    const char* view;
    int index;
    // Slice, column and row of the volume shown at picture pixel (x, y).
    void (*voxel)(int x, int y, int index, int& k, int& i, int& j);
    int width, height;  // the plane's size in pixels
};

const ViewCase kViews[] = {
    // Axial plane k is slice k, seen from the feet: picture x = column (the patient's left
    // on the right), y = row (anterior up).
    {"axial", 10, [](int x, int y, int s, int& k, int& i, int& j) { k = s, i = x, j = y; }, 64, 64},
    // Sagittal plane s is column 63 - s, seen from the patient's left: picture x = row
    // (anterior on the left), y = slice from the top (superior up). Index 24 cuts column 39,
    // through the bone sphere's centre.
    {"sagittal", 24, [](int x, int y, int s, int& k, int& i, int& j) { k = 19 - y, i = 63 - s, j = x; }, 64, 20},
    // Coronal plane s is row s, seen from the front: picture x = column (the patient's left
    // on the right), y = slice from the top (superior up).
    {"coronal", 32, [](int x, int y, int s, int& k, int& i, int& j) { k = 19 - y, i = x, j = s; }, 64, 20},
};

}  // namespace

// Each orthogonal view of a series numbered along or against the slice direction shows the
// phantom voxel for voxel:
// every pixel of the PNG is the window of the phantom's value at that voxel.
TEST_F(Cli2d, RenderShowsThePhantomInEveryView) {
    for (auto order : {twgen::InstanceOrder::Ascending, twgen::InstanceOrder::Descending}) {
        const twgen::SeriesOptions o = phantomSeries(order);
        const std::string folder = dir.file(order == twgen::InstanceOrder::Ascending ? "asc" : "desc");
        ASSERT_TRUE(twgen::writeSeries(o, folder));
        for (const ViewCase& v : kViews) {
            SCOPED_TRACE(std::string(v.view) + (order == twgen::InstanceOrder::Ascending ? " ascending" : " descending"));
            const std::string png = dir.file(std::string(v.view) + ".png");
            const std::string size = std::to_string(v.width) + "x" + std::to_string(v.height);
            const RunResult r = tarnwick({"render", folder, "-o", png, "--view", v.view, "--index", std::to_string(v.index),
                                    "--window", "2000,0", "--size", size},
                                   dir);
            ASSERT_EQ(r.code, 0) << r.err;
            engine::RefPtr<engine::Image> img(engine::Image::createWithFile(png));
            ASSERT_TRUE(img);
            ASSERT_EQ(img->getWidth(), v.width);
            ASSERT_EQ(img->getHeight(), v.height);
            int bad = 0, bone = 0;
            for (int y = 0; y < v.height; ++y)
                for (int x = 0; x < v.width; ++x) {
                    int k, i, j;
                    v.voxel(x, y, v.index, k, i, j);
                    const int expected = greyOf(twgen::phantomValue(o, k, i, j));
                    const uint32_t p = img->getPixelRGBA(x, y);  // row 0 at the top
                    const int got = static_cast<int>(p >> 24);
                    bone += got == 255;
                    if (std::abs(got - expected) > 1 || ((p >> 16) & 255) != (p >> 24) || ((p >> 8) & 255) != (p >> 24)) {
                        if (bad++ < 3) ADD_FAILURE() << "pixel " << x << "," << y << " grey " << got << " expected " << expected;
                    }
                }
            EXPECT_EQ(bad, 0);
            EXPECT_GT(bone, 20);  // the bone sphere is in every one of these planes
        }
    }
}

// One sphere (1000 HU, radius 16 mm) at the patient's left, anterior and superior, at
// (40, -40, 30) in patient space, on a 64 x 64 x 24 grid of 4 mm centred on the origin.
twgen::SeriesOptions cornerSphereSeries(const std::string& position) {
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.columns = o.rows = 64;
    o.slices = 24;
    o.spacingX = o.spacingY = o.sliceSpacing = 4.0;
    o.patientPosition = position;
    o.phantom = twgen::Phantom();
    twgen::Shape sphere;
    sphere.center = {40, -40, 30};
    sphere.radius = 16;
    sphere.value = 1000;
    o.phantom.shapes.push_back(sphere);
    return o;
}

// Every plane view is laid out by anatomy, as the viewer shows it, whatever the patient
// position: a maximum projection through the whole volume puts the sphere's disc right of
// and above the centre in the axial (left, anterior) and coronal (left, superior) pictures,
// and left of and above it in the sagittal one (anterior, superior).
TEST_F(Cli2d, PlanesAreLaidOutByAnatomy) {
    struct Expected {
        const char* view;
        int width, height;
        double x, y;  // the disc's centre in picture pixels
    };
    // Picture pixels are 4 mm; the volume spans -126 ... 126 mm across and -46 ... 46 mm
    // along the body.
    const Expected views[] = {
        {"axial", 64, 64, (40 + 126) / 4.0, (-40 + 126) / 4.0},
        {"coronal", 64, 24, (40 + 126) / 4.0, (46 - 30) / 4.0},
        {"sagittal", 64, 24, (-40 + 126) / 4.0, (46 - 30) / 4.0},
    };
    // The same box acquired in axial, sagittal and coronal slices gives the same pictures:
    // views are chosen by anatomy, not by the stored planes.
    struct Acquisition {
        const char* name;
        twgen::Point row, column;
        int columns, rows, slices;
    };
    const Acquisition acquisitions[] = {{"axial", {1, 0, 0}, {0, 1, 0}, 64, 64, 24},
                                        {"sagittal", {0, 1, 0}, {0, 0, -1}, 64, 24, 64},
                                        {"coronal", {1, 0, 0}, {0, 0, -1}, 64, 24, 64}};
    for (const Acquisition& a : acquisitions)
    for (const char* position : {"HFS", "FFS", "HFP", "FFDR"}) {
        twgen::SeriesOptions o = cornerSphereSeries(position);
        o.rowDirection = a.row;
        o.columnDirection = a.column;
        o.columns = a.columns;
        o.rows = a.rows;
        o.slices = a.slices;
        const std::string name = std::string(a.name) + "-" + position;
        const std::string folder = dir.file(name);
        ASSERT_TRUE(twgen::writeSeries(o, folder));
        for (const Expected& e : views) {
            SCOPED_TRACE(name + " " + e.view);
            const std::string png = dir.file(name + e.view + ".png");
            const RunResult r = tarnwick({"render", folder, "-o", png, "--view", e.view, "--slab", "199",
                                          "--slab-mode", "max", "--window", "2000,0"},
                                         dir);
            ASSERT_EQ(r.code, 0) << r.err;
            engine::RefPtr<engine::Image> img(engine::Image::createWithFile(png));
            ASSERT_TRUE(img);
            ASSERT_EQ(img->getWidth(), e.width);
            ASSERT_EQ(img->getHeight(), e.height);
            double sx = 0, sy = 0, n = 0;
            for (int y = 0; y < img->getHeight(); ++y)
                for (int x = 0; x < img->getWidth(); ++x)
                    if ((img->getPixelRGBA(x, y) >> 24) >= 250) sx += x, sy += y, n += 1;
            ASSERT_GT(n, 30);
            EXPECT_NEAR(sx / n, e.x, 1.0);
            EXPECT_NEAR(sy / n, e.y, 1.0);
        }
    }
}

// `roi` takes its millimetres in the picture `render` writes: on the coronal plane through
// the sphere (row 22, 38 mm anterior), the voxel 38 mm left and 30 mm superior lies 164 mm
// from the left and 16 mm from the top.
TEST_F(Cli2d, RoiCoordinatesFollowThePicture) {
    const twgen::SeriesOptions o = cornerSphereSeries("HFS");
    const std::string folder = dir.file("series");
    ASSERT_TRUE(twgen::writeSeries(o, folder));
    const RunResult r = tarnwick({"roi", folder, "--view", "coronal", "--index", "22", "--point", "164,16", "--json"}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    ASSERT_TRUE(j["found"].get<bool>()) << r.out;
    EXPECT_EQ(j["value"].get<double>(), 1000.0);
    EXPECT_EQ(j["column"].get<int>(), 41);  // the patient's column 41, 38 mm left
    EXPECT_EQ(j["row"].get<int>(), 4);      // slice 19 from the bottom, 30 mm superior
    // The world point is the patient's (38, -38, 30) mapped to the table (head first supine).
    EXPECT_NEAR(j["world"][0].get<double>(), 38.0, 0.01);
    EXPECT_NEAR(j["world"][1].get<double>(), 30.0, 0.01);
    EXPECT_NEAR(j["world"][2].get<double>(), 38.0, 0.01);
}

// The oblique view with no rotation is the plane through the volume's centre, spanning the
// volume's box: the bone sphere is a disc of radius 20 mm centred 156 mm from the left and
// 126 mm from the top, and the natural size keeps the 4 mm pixels.
TEST_F(Cli2d, ObliqueWithoutRotationCutsThroughTheCentre) {
    const twgen::SeriesOptions o = phantomSeries(twgen::InstanceOrder::Descending);
    const std::string folder = dir.file("series");
    ASSERT_TRUE(twgen::writeSeries(o, folder));
    const std::string png = dir.file("oblique.png");
    const RunResult r = tarnwick({"render", folder, "-o", png, "--view", "oblique", "--rotate", "0,0,0", "--window", "2000,0"}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    engine::RefPtr<engine::Image> img(engine::Image::createWithFile(png));
    ASSERT_TRUE(img);
    // The box is 252 mm wide: samples at 0, 4, ... 252 mm.
    EXPECT_EQ(img->getWidth(), 64);
    EXPECT_EQ(img->getHeight(), 64);
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < img->getHeight(); ++y)
        for (int x = 0; x < img->getWidth(); ++x)
            if ((img->getPixelRGBA(x, y) >> 24) >= 250) sx += x, sy += y, n += 1;
    const double pixelArea = 16.0, discArea = M_PI * 20.0 * 20.0;
    EXPECT_NEAR(n * pixelArea, discArea, 0.2 * discArea);
    EXPECT_NEAR(sx / n * 4.0, 156.0, 4.0);
    EXPECT_NEAR(sy / n * 4.0, 126.0, 4.0);
    // Water at the centre, air in the corners.
    EXPECT_NEAR(static_cast<int>(img->getPixelRGBA(31, 31) >> 24), 127, 1);
    EXPECT_EQ(img->getPixelRGBA(1, 1) >> 24, 0u);
}

// `roi` on axial plane 10: point, circles and a polygon agree with statistics computed here
// from the phantom's voxels (pixel (c, r) centred at (4c, 4r) mm in the plane).
TEST_F(Cli2d, RoiAgreesWithThePhantom) {
    const twgen::SeriesOptions o = phantomSeries(twgen::InstanceOrder::Ascending);
    const std::string folder = dir.file("series");
    ASSERT_TRUE(twgen::writeSeries(o, folder));
    const int k = 10;

    const RunResult point = tarnwick({"roi", folder, "--index", "10", "--point", "156,124", "--json"}, dir);
    ASSERT_EQ(point.code, 0) << point.err;
    auto pj = nlohmann::json::parse(point.out);
    EXPECT_TRUE(pj["found"].get<bool>());
    EXPECT_EQ(pj["column"].get<int>(), 39);
    EXPECT_EQ(pj["row"].get<int>(), 31);
    EXPECT_DOUBLE_EQ(pj["value"].get<double>(), twgen::phantomValue(o, k, 39, 31));

    struct Circle {
        double cx, cy, r;
    };
    // Inside the bone sphere; across its rim into the water.
    for (const Circle c : {Circle{156, 126, 9.5}, Circle{176, 126, 13.5}}) {
        SCOPED_TRACE(c.cx);
        double sum = 0, sum2 = 0, mn = 1e9, mx = -1e9;
        int n = 0;
        for (int j = 0; j < 64; ++j)
            for (int i = 0; i < 64; ++i) {
                const double dx = 4.0 * i - c.cx, dy = 4.0 * j - c.cy;
                if (dx * dx + dy * dy > c.r * c.r) continue;
                const double v = twgen::phantomValue(o, k, i, j);
                sum += v, sum2 += v * v, ++n;
                mn = std::min(mn, v), mx = std::max(mx, v);
            }
        const double mean = sum / n, sd = std::sqrt(std::max(0.0, (sum2 - n * mean * mean) / (n - 1)));
        if (c.cx == 156) {  // wholly inside the bone: its value, no spread
            EXPECT_EQ(mean, 1000.0);
            EXPECT_EQ(mx, mn);
        }
        std::ostringstream arg;
        arg << c.cx << "," << c.cy << "," << c.r;
        const RunResult r = tarnwick({"roi", folder, "--index", "10", "--circle", arg.str(), "--json"}, dir);
        ASSERT_EQ(r.code, 0) << r.err;
        auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["count"].get<int>(), n);
        EXPECT_NEAR(j["mean"].get<double>(), mean, 1e-9);
        EXPECT_NEAR(j["stdDev"].get<double>(), sd, 1e-6);
        EXPECT_NEAR(j["total"].get<double>(), sum, 1e-9);
        EXPECT_EQ(j["min"].get<double>(), mn);
        EXPECT_EQ(j["max"].get<double>(), mx);
        EXPECT_NEAR(j["areaCm2"].get<double>(), M_PI * c.r * c.r / 100.0, 1e-3);
    }
    // A square of 32 mm in the water below the spheres holds 8 x 8 pixels.
    const RunResult sq = tarnwick({"roi", folder, "--index", "10", "--polygon", "110,70,142,70,142,102,110,102", "--json"}, dir);
    ASSERT_EQ(sq.code, 0) << sq.err;
    auto sj = nlohmann::json::parse(sq.out);
    EXPECT_EQ(sj["count"].get<int>(), 64);
    EXPECT_EQ(sj["mean"].get<double>(), 0.0);
    EXPECT_EQ(sj["stdDev"].get<double>(), 0.0);
    EXPECT_NEAR(sj["areaCm2"].get<double>(), 10.24, 1e-6);
}

// Bad input: a clear reason, exit code 1 (2 for a usage error), and nothing lost:
// an existing picture at the output path is left as it was.
TEST_F(Cli2d, BadInputFailsClearlyAndKeepsTheOutput) {
    const twgen::SeriesOptions o = phantomSeries(twgen::InstanceOrder::Ascending);
    const std::string folder = dir.file("series");
    ASSERT_TRUE(twgen::writeSeries(o, folder));
    const std::string notDicom = dir.file("notes.txt");
    std::ofstream(notDicom) << "not a DICOM file\n";
    const std::string png = dir.file("keep.png");
    std::ofstream(png) << "previous picture";

    struct Case {
        std::vector<std::string> args;
        int code;
        const char* reason;  // a piece of the stderr line
    };
    const Case cases[] = {
        {{"render", dir.file("missing"), "-o", png}, 1, "missing"},
        {{"render", notDicom, "-o", png}, 1, "notes.txt"},
        {{"render", folder, "-o", png, "--index", "20"}, 1, "20"},
        {{"render", folder, "-o", png, "--view", "sagittal", "--index", "-5"}, 2, "--index"},
        {{"render", folder, "-o", png, "--window", "400"}, 1, "--window"},
        {{"render", folder, "-o", png, "--curve", "cubic"}, 1, "curve"},
        {{"render", folder, "-o", png, "--clut", "Rainbow.plist"}, 1, "Rainbow.plist"},
        {{"render", folder, "-o", png, "--slab", "0"}, 1, "--slab"},
        {{"render", folder, "-o", png, "--size", "0x10"}, 1, "--size"},
        {{"render", folder, "-o", png, "--view", "diagonal"}, 1, "diagonal"},
        {{"render", folder}, 2, "output"},
        {{"roi", folder, "--index", "10"}, 1, "--point"},
        {{"roi", folder, "--circle", "10,10,-1"}, 1, "--circle"},
        {{"roi", folder, "--polygon", "1,2,3,4"}, 1, "--polygon"},
        {{"roi", folder, "--index", "99", "--point", "1,1"}, 1, "99"},
        {{"roi", dir.file("missing"), "--point", "1,1"}, 1, "missing"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const RunResult r = tarnwick(c.args, dir);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        if (c.code == 1) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_EQ(slurp(png), "previous picture");
    }
}

// `--view vr --shade` lights the bone sphere: brighter where it faces the viewer than at its
// rim, where the unshaded picture is flat; a maximum intensity projection ignores --shade.
TEST_F(Cli2d, ShadedVolumeRenderingLightsTheSphere) {
    const twgen::SeriesOptions o = phantomSeries(twgen::InstanceOrder::Ascending);
    const std::string folder = dir.file("series");
    ASSERT_TRUE(twgen::writeSeries(o, folder));
    const auto render = [&](const std::string& name, std::vector<std::string> extra) {
        const std::string png = dir.file(name);
        std::vector<std::string> args = {"render", folder, "-o", png, "--size", "128x128", "--window", "2,800"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = tarnwick(args, dir);
        EXPECT_EQ(r.code, 0) << r.err;
        return engine::RefPtr<engine::Image>(engine::Image::createWithFile(png));
    };
    auto flat = render("flat.png", {"--view", "vr"});
    auto lit = render("lit.png", {"--view", "vr", "--shade"});
    ASSERT_TRUE(flat && lit);
    // The sphere: the pixels the unshaded picture shows at full grey.
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            if ((flat->getPixelRGBA(x, y) >> 24) >= 250) sx += x, sy += y, n += 1;
    ASSERT_GT(n, 20);
    const double cx = sx / n, cy = sy / n, radius = std::sqrt(n / M_PI);
    double centre = 0, rim = 0, centreN = 0, rimN = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            if ((flat->getPixelRGBA(x, y) >> 24) < 250) continue;
            const double rho = std::hypot(x - cx, y - cy) / radius;
            const double grey = lit->getPixelRGBA(x, y) >> 24;
            if (rho < 0.3) centre += grey, centreN += 1;
            if (rho > 0.8) rim += grey, rimN += 1;
        }
    ASSERT_GT(centreN, 0);
    ASSERT_GT(rimN, 0);
    EXPECT_GT(centre / centreN, 1.5 * rim / rimN);

    auto mip = render("mip.png", {"--view", "mip"});
    auto mipShaded = render("mip-shaded.png", {"--view", "mip", "--shade"});
    ASSERT_TRUE(mip && mipShaded);
    for (int y = 0; y < 128; y += 3)
        for (int x = 0; x < 128; x += 3) ASSERT_EQ(mip->getPixelRGBA(x, y), mipShaded->getPixelRGBA(x, y));
}
