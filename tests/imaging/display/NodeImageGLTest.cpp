// The GPU display path under a real GL context (Xvfb + Mesa): the frame is read back and
// compared with the CPU path's picture for the same window, curve and palette. Run with
// xvfb-run -a -s '-screen 0 1280x800x24'.
#include "engine/Director.h"
#include "engine/GLView.h"
#include "engine/Image.h"
#include "engine/Scene.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/isColorTable.h"
#include "imaging/display/isNodeImageByShader.h"
#include "imaging/display/isWindowing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace isImageSDK;
using engine::RefPtr;

namespace {

constexpr int kW = 320, kH = 240;
constexpr int kCols = 64, kRows = 48;
constexpr int kX0 = 40, kY0 = 30;  // where pixel (0, 0) lands on screen (origin bottom left)

// A ramp over [lo, hi] in row-major order, stored as the pixel type.
struct RampSlice {
    isSliceInfo info;
    std::vector<uint8_t> storage;
    RampSlice(int32_t type, double lo, double hi) {
        const int n = kCols * kRows;
        storage.resize(static_cast<size_t>(n) * bytesPerSample(type));
        for (int k = 0; k < n; ++k) {
            const double v = lo + (hi - lo) * k / (n - 1);
            switch (type) {
                case kPixelU8: storage[k] = static_cast<uint8_t>(v); break;
                case kPixelS16: reinterpret_cast<int16_t*>(storage.data())[k] = static_cast<int16_t>(v); break;
                case kPixelU16: reinterpret_cast<uint16_t*>(storage.data())[k] = static_cast<uint16_t>(v); break;
                case kPixelF32: reinterpret_cast<float*>(storage.data())[k] = static_cast<float>(v); break;
            }
        }
        info.pixels = storage.data();
        info.pixelType = type;
        info.columns = kCols;
        info.rows = kRows;
        // One pixel a screen pixel, pixel centres on screen pixel centres.
        info.matrix = engine::Mat4::translation(kX0 + 0.5f, kY0 + 0.5f, 0);
    }
    ~RampSlice() { info.pixels = nullptr; }
};

RefPtr<isClut> newClut(int width, int level, int32_t curve) {
    RefPtr<isClut> c(isClut::create());
    c->setCurve(curve);
    c->setWindow(width, level);
    return c;
}

struct RGB {
    int r, g, b;
};

class NodeImageGL : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Frame times of this loaded test machine must not switch paths behind the tests'
        // back; the switch itself is tested through checkFrameTime.
        isNodeImageByShader::setFrameTimeSource([] { return 0.0; });
        engine::GLView::Options o;
        o.resizable = false;
        o.vsync = false;
        o.highDensity = false;
        view = engine::GLView::create("image node test", kW, kH, o);
        if (!view) return;
        engine::Director::getInstance()->setOpenGLView(view);
        engine::Director::getInstance()->setDesignResolutionSize(kW, kH);
    }
    void SetUp() override {
        if (!view) GTEST_SKIP() << "no display (run under xvfb-run)";
        scene = engine::Scene::create();
        d->runWithScene(scene);
        d->stepFrame(0);
    }
    void render() {
        d->setNeedsRedraw();
        d->stepFrame(0);
        frame = RefPtr<engine::Image>(d->captureFrame());
        ASSERT_TRUE(frame);
    }
    // Screen colour of slice pixel (i, j).
    RGB shown(int i, int j) const {
        const uint32_t p = frame->getPixelRGBA(kX0 + i, kH - 1 - (kY0 + j));
        return {static_cast<int>(p >> 24), static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255)};
    }
    // Every pixel's colour is the palette entry of the CPU grey index, or of a neighbouring
    // index. Returns the number of pixels that are not.
    int countMismatches(const isSliceInfo& slice, isClut& clut, const uint8_t palette[768]) {
        // The CPU grey index: the same window and curve through a grey palette.
        RefPtr<isClut> grey(isClut::create());
        grey->setCurve(clut.curve);
        grey->setWindow(static_cast<int>(clut.windowWidth), static_cast<int>(clut.windowLevel));
        std::vector<uint8_t> index(static_cast<size_t>(kCols) * kRows * 3);
        EXPECT_TRUE(windowToRGB(slice, 0, *grey, index.data()));
        int bad = 0;
        for (int j = 0; j < kRows; ++j)
            for (int i = 0; i < kCols; ++i) {
                const int g = index[3 * (j * kCols + i)];
                const RGB c = shown(i, j);
                bool ok = false;
                for (int e = std::max(0, g - 1); e <= std::min(255, g + 1) && !ok; ++e)
                    ok = std::abs(c.r - palette[3 * e]) <= 1 && std::abs(c.g - palette[3 * e + 1]) <= 1 &&
                         std::abs(c.b - palette[3 * e + 2]) <= 1;
                if (!ok && bad++ < 3)
                    ADD_FAILURE() << "pixel " << i << "," << j << " grey " << g << " shown " << c.r << "," << c.g
                                  << "," << c.b;
            }
        return bad;
    }

    static inline engine::GLView* view = nullptr;
    engine::Director* d = engine::Director::getInstance();
    engine::Scene* scene = nullptr;
    RefPtr<engine::Image> frame;
};

struct Case {
    const char* name;
    int32_t type;
    double lo, hi;       // ramp
    int width, level;    // first window
    int width2, level2;  // second window, set after the first draw
};

const Case kCases[] = {
    {"u8", kPixelU8, 0, 255, 100, 100, 20, 200},
    {"s16", kPixelS16, -1200, 1200, 400, 40, 2000, -300},
    {"u16", kPixelU16, 0, 4000, 2000, 1500, 300, 3900},
    {"float", kPixelF32, -3.5, 1000.25, 400, 200, 60, 500},
};

}  // namespace

// For every grey pixel type and curve, the program's picture equals the CPU path's within
// one grey level, also after the window changes (uniforms only), the palette changes and the
// curve changes.
TEST_F(NodeImageGL, GpuPictureMatchesCpuPath) {
    uint8_t greyRamp[768], hot[768];
    for (int i = 0; i < 256; ++i) greyRamp[3 * i] = greyRamp[3 * i + 1] = greyRamp[3 * i + 2] = static_cast<uint8_t>(i);
    ASSERT_TRUE(loadColorTable("HotMetal.plist", hot));
    for (const Case& c : kCases)
        for (int32_t curve : {kCurveLinear, kCurveLog10, kCurveLog10Inverse}) {
            SCOPED_TRACE(testing::Message() << c.name << " curve " << curve);
            RampSlice slice(c.type, c.lo, c.hi);
            RefPtr<isClut> clut = newClut(c.width, c.level, curve);
            isNodeImageByShader* node = isNodeImageByShader::create();
            ASSERT_NE(node, nullptr);
            node->setClut(clut.get());
            node->setImage(&slice.info);
            scene->addChild(node);
            ASSERT_TRUE(node->isWindowedOnGpu());

            render();
            EXPECT_EQ(countMismatches(slice.info, *clut, greyRamp), 0);

            clut->setWindow(c.width2, c.level2);
            node->onWindowChanged();
            clut->setPaletteRGB(hot);
            node->onClutChanged();
            render();
            EXPECT_TRUE(node->isWindowedOnGpu());
            EXPECT_EQ(countMismatches(slice.info, *clut, hot), 0);

            // Each curve has its own program: a curve change on the node shown takes its program.
            clut->setCurve((curve + 1) % 3);
            node->onClutChanged();
            render();
            EXPECT_EQ(countMismatches(slice.info, *clut, hot), 0) << "after the curve became " << clut->curve;
            node->removeFromParent();
        }
}

// The slice's matrix and spacing place it: a 4 x 4 block of white pixels at row 0, column 0
// of 2 x 3 mm pixels lands on the 8 x 12 mm rectangle at the matrix origin, and nothing
// shows beyond the image.
TEST_F(NodeImageGL, PlacedByMatrixAndSpacing) {
    RampSlice slice(kPixelU8, 0, 0);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) slice.info.pixels[j * kCols + i] = 255;
    slice.info.spacingX = 2;
    slice.info.spacingY = 3;
    slice.info.matrix = engine::Mat4::translation(101, 51.5f, 0);  // pixel (0, 0) covers x 100..102, y 50..53
    RefPtr<isClut> clut = newClut(255, 128, kCurveLinear);
    isNodeImageByShader* node = isNodeImageByShader::create();
    node->setClut(clut.get());
    node->setImage(&slice.info);
    scene->addChild(node);
    render();
    auto at = [&](int x, int y) { return static_cast<int>(frame->getPixelRGBA(x, kH - 1 - y) >> 24); };
    // Inside the block (x 100..108, y 50..62), away from its edges by more than a pixel.
    for (int y : {50, 53, 56, 59})
        for (int x : {100, 102, 104, 105}) EXPECT_GE(at(x, y), 250) << x << "," << y;
    // Beyond the block by more than a pixel, and outside the image.
    EXPECT_LE(at(111, 55), 5);
    EXPECT_LE(at(104, 66), 5);
    EXPECT_LE(at(98, 55), 5);
    EXPECT_LE(at(104, 48), 5);
    EXPECT_LE(at(230, 100), 5);
}

// Frames that take too long twice in a row switch this node and every later one to the CPU
// path for the rest of the run; the picture then equals the CPU path's exactly.
TEST_F(NodeImageGL, SlowFrameSwitchesToCpuPathForGood) {
    RampSlice slice(kPixelS16, -1200, 1200);
    RefPtr<isClut> clut = newClut(400, 40, kCurveLog10);
    isNodeImageByShader* node = isNodeImageByShader::create();
    node->setClut(clut.get());
    node->setImage(&slice.info);
    scene->addChild(node);
    EXPECT_FALSE(node->checkFrameTime(0.05));
    EXPECT_FALSE(node->checkFrameTime(0.5));  // one slow frame alone is forgiven
    EXPECT_FALSE(node->checkFrameTime(0.05));
    EXPECT_FALSE(node->checkFrameTime(0.5));
    EXPECT_TRUE(node->isWindowedOnGpu());
    EXPECT_TRUE(cubicShaderEnabled());
    EXPECT_TRUE(node->checkFrameTime(0.5));
    EXPECT_TRUE(node->isCpuMode());
    EXPECT_FALSE(cubicShaderEnabled());
    EXPECT_TRUE(isNodeImageByShader::create()->isCpuMode());

    render();
    std::vector<uint8_t> cpu(static_cast<size_t>(kCols) * kRows * 3);
    ASSERT_TRUE(windowToRGB(slice.info, 0, *clut, cpu.data()));
    int bad = 0;
    for (int j = 0; j < kRows; ++j)
        for (int i = 0; i < kCols; ++i) {
            const RGB c = shown(i, j);
            const uint8_t* e = &cpu[3 * (j * kCols + i)];
            bad += c.r != e[0] || c.g != e[1] || c.b != e[2];
        }
    EXPECT_EQ(bad, 0);
}
