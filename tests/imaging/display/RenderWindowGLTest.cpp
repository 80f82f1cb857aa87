// Render windows under a real GL context (xvfb-run): where a head-first supine axial slice
// lands (anterior up, patient's left on the right, pixel aspect kept), draw requests once
// per frame, and cross lines of three planes meeting at the same patient point.
#include "engine/Director.h"
#include "engine/GLView.h"
#include "engine/Image.h"
#include "engine/Scene.h"
#include "framework/NSNotificationCenter.h"
#include "imaging/data/isGeometry.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/isActorCrossLine.h"
#include "imaging/display/isActorImage.h"
#include "imaging/display/isActorOverlay.h"
#include "imaging/display/isImageWindow.h"
#include "imaging/display/isNodeImageByShader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace isImageSDK;
using engine::RefPtr;
using engine::Vec3;

namespace {

constexpr int kW = 480, kH = 320;

// 20 x 20 x 20 voxels of 2 mm, head first supine, values 0; a bright block at the
// anterior (row 0) and patient-left (high column) corner of slices 10 and above.
RefPtr<isImageData> makeVolume() {
    RefPtr<isImageData> v(new isImageData(), true);
    v->init();
    const engine::Mat4 m = sliceMatrix(kSupine, kHeadFirst, {1, 0, 0}, {0, 1, 0}, {-19, -19, -19});
    EXPECT_TRUE(v->allocateVolume(20, 20, 20, 2, 2, 2, kPixelS16, kSupine, kHeadFirst, m));
    for (int k = 0; k < 20; ++k) {
        isSliceInfo* s = v->sliceAt(k);
        s->modality = kModalityCT;
        s->windowWidth = 400;
        s->windowCenter = 200;
        auto* p = reinterpret_cast<int16_t*>(s->pixels);
        if (k < 10) continue;  // the block from the middle slice (10) upwards
        for (int r = 0; r < 4; ++r)
            for (int c = 16; c < 20; ++c) p[r * 20 + c] = 1000;
    }
    v->valid = true;
    return v;
}

class RenderWindowGL : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        isNodeImageByShader::setFrameTimeSource([] { return 0.0; });
        engine::GLView::Options o;
        o.resizable = false;
        o.vsync = false;
        o.highDensity = false;
        view = engine::GLView::create("render window test", kW, kH, o);
        if (!view) return;
        engine::Director::getInstance()->setOpenGLView(view);
        engine::Director::getInstance()->setDesignResolutionSize(kW, kH);
        NSUI::NSNotificationCenter::getInstance();
        for (int i = 0; i < 3; ++i) engine::Director::getInstance()->stepFrame(0.6f);
    }
    void SetUp() override {
        if (!view) GTEST_SKIP() << "no display (run under xvfb-run)";
        scene = engine::Scene::create();
        d->runWithScene(scene);
        d->stepFrame(0);
    }
    void TearDown() override {
        if (!view) return;
        d->runWithScene(engine::Scene::create());
        for (int i = 0; i < 5; ++i) d->stepFrame(0.016f);
    }
    void render(int frames = 3) {
        for (int i = 0; i < frames; ++i) {
            d->setNeedsRedraw();
            d->stepFrame(0.016f);
        }
        frame = RefPtr<engine::Image>(d->captureFrame());
        ASSERT_TRUE(frame);
        if (const char* dump = std::getenv("TW_TEST_DUMP"))
            frame->saveToFile(std::string(dump) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png");
    }
    // Colour at screen point (origin bottom left).
    uint32_t at(int x, int y) const { return frame->getPixelRGBA(x, kH - 1 - y); }
    static int red(uint32_t p) { return static_cast<int>(p >> 24); }
    static int green(uint32_t p) { return static_cast<int>((p >> 16) & 255); }
    static int blue(uint32_t p) { return static_cast<int>((p >> 8) & 255); }

    static inline engine::GLView* view = nullptr;
    engine::Director* d = engine::Director::getInstance();
    engine::Scene* scene = nullptr;
    RefPtr<engine::Image> frame;
};

}  // namespace

TEST_F(RenderWindowGL, AxialSliceOrientedAndNotStretched) {
    RefPtr<isImageData> v = makeVolume();
    isImageWindow* w = isImageWindow::create();
    w->setAnchorPoint({0, 0});
    w->setPosition(40, 20);
    w->setContentSize({400, 280});
    scene->addChild(w);
    w->showSeries(v.get());
    render(40);
    // The white corner texts and letters must not count as image.
    w->getActors()->findOverlayActor()->setAllVisible(false);
    render(2);
    // Bright pixels: their bounding box on screen.
    int x0 = kW, x1 = -1, y0 = kH, y1 = -1;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (red(at(x, y)) > 200) {
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    ASSERT_GE(x1, 0) << "no bright block shown";
    // The window is 400 x 280; the square 40 mm image fills its height: 7 px a mm.
    // Anterior (row 0) at the top, patient's left (high columns) on the right.
    EXPECT_GT(y0, 20 + 140);
    EXPECT_GT(x0, 40 + 200);
    // A square block stays square (4 x 4 pixels of 2 x 2 mm).
    const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    EXPECT_NEAR(bw, bh, 3);
    EXPECT_NEAR(bh, 280 * 8 / 40 / 1.02, 4);
    // Outside the window: the screen's own clear colour, never the image.
    EXPECT_EQ(red(at(10, 10)), 0);
    // Another slice shows its own pixels: below the middle there is no block.
    w->getImageActor()->setSliceIndex(5);
    render(2);
    EXPECT_LT(red(at((x0 + x1) / 2, (y0 + y1) / 2)), 50);
}

TEST_F(RenderWindowGL, DrawRequestAtMostOncePerFrame) {
    RefPtr<isImageData> v = makeVolume();
    isImageWindow* w = isImageWindow::create();
    w->setContentSize({200, 200});
    scene->addChild(w);
    w->showSeries(v.get());
    render(1);
    const unsigned before = w->getDrawRequests(), frames = d->getDrawnFrames();
    render(5);
    // captureFrame draws once more: one request for each drawn frame, never more.
    EXPECT_LE(w->getDrawRequests() - before, d->getDrawnFrames() - frames);
    EXPECT_GE(w->getDrawRequests() - before, 5u);
}

// Three windows showing the axial, sagittal and coronal planes through one point: in each
// window both cross lines pass through that point's place on screen.
TEST_F(RenderWindowGL, CrossLinesMeetAtTheSamePatientPoint) {
    RefPtr<isImageData> v = makeVolume();
    std::vector<isImageWindow*> windows;
    for (int i = 0; i < 3; ++i) {
        isImageWindow* w = isImageWindow::create();
        w->setAnchorPoint({0, 0});
        w->setPosition(static_cast<float>(i * 160), 0);
        w->setContentSize({158, 320});
        scene->addChild(w);
        w->showSeries(v.get());
        w->setPlane(i);
        windows.push_back(w);
    }
    const Vec3 centre = v->matrix.transformPoint({19, 19, 19});
    for (isImageWindow* w : windows) w->showCrossLines(centre);
    render(60);
    const engine::Color4F colours[3] = {{1, 0, 1, 1}, {1, 0.5f, 0, 1}, {0, 0, 1, 1}};
    static const int pairs[3][2] = {{2, 1}, {2, 0}, {1, 0}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(testing::Message() << "plane " << i);
        isImageWindow* w = windows[static_cast<size_t>(i)];
        isActorCrossLine* cross = w->getActors()->findCrossLineActor();
        ASSERT_NE(cross, nullptr);
        isCamera* cam = w->getWorldCamera();
        const Vec3 c = cam->worldToScreen(centre);
        // Just beyond the gap on each of the four arms: the colour of that arm's line.
        const float g = cross->getLastGap() + 6;
        const Vec3 arms[4] = {cross->axisU, -cross->axisU, cross->axisV, -cross->axisV};
        for (int a = 0; a < 4; ++a) {
            const Vec3 p = cam->worldToScreen(centre + arms[a] * g);
            const engine::Color4F& want = colours[pairs[i][a < 2 ? 0 : 1]];
            const uint32_t got = at(static_cast<int>(p.x + w->getPositionX()), static_cast<int>(p.y));
            EXPECT_NEAR(red(got), want.r * 255, 40) << "arm " << a;
            EXPECT_NEAR(green(got), want.g * 255, 40) << "arm " << a;
            EXPECT_NEAR(blue(got), want.b * 255, 40) << "arm " << a;
        }
        // The centre itself is left clear (the gap).
        const uint32_t mid = at(static_cast<int>(c.x + w->getPositionX()), static_cast<int>(c.y));
        EXPECT_LT(green(mid) + blue(mid), 100);
    }
}

// The cross lines stop short of the orientation letters at the window's edges: no line
// pixel inside any letter's box, yet each line reaches to within a few pixels of the
// letter it points at, for each plane, zoomed in and out and after a resize.
TEST_F(RenderWindowGL, CrossLinesStopShortOfTheEdgeLetters) {
    struct Case {
        int plane;
        float width, height, zoom;
        float resizeWidth, resizeHeight;  // 0: no resize after the lines are shown
    };
    const Case cases[] = {
        {0, 400, 280, 1, 0, 0}, {1, 400, 280, 1, 0, 0},   {2, 400, 280, 1, 0, 0},
        {0, 300, 300, 3, 0, 0}, {2, 460, 200, 0.5f, 0, 0}, {1, 400, 280, 1, 250, 180},
    };
    const engine::Color4F colours[3] = {{1, 0, 1, 1}, {1, 0.5f, 0, 1}, {0, 0, 1, 1}};
    static const int pairs[3][2] = {{2, 1}, {2, 0}, {1, 0}};
    RefPtr<isImageData> v = makeVolume();
    const Vec3 centre = v->matrix.transformPoint({19, 19, 19});
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "plane " << k.plane << ", " << k.width << " x " << k.height << ", zoom "
                                        << k.zoom << ", resized to " << k.resizeWidth << " x " << k.resizeHeight);
        isImageWindow* w = isImageWindow::create();
        w->setAnchorPoint({0, 0});
        w->setPosition(10, 10);
        w->setContentSize({k.width, k.height});
        scene->addChild(w);
        w->showSeries(v.get());
        w->setPlane(k.plane);
        render(5);
        w->zoomBy(k.zoom);
        w->showCrossLines(centre);
        if (k.resizeWidth > 0) {
            render(5);
            w->setContentSize({k.resizeWidth, k.resizeHeight});
        }
        render(20);
        // A pixel of either line's colour (the frame has the window's own colour).
        auto isLine = [&](uint32_t p) {
            for (int a : pairs[k.plane]) {
                const engine::Color4F& c = colours[a];
                if (std::abs(red(p) - c.r * 255) < 60 && std::abs(green(p) - c.g * 255) < 60 &&
                    std::abs(blue(p) - c.b * 255) < 60)
                    return true;
            }
            return false;
        };
        isActorOverlay* overlay = w->getActors()->findOverlayActor();
        ASSERT_NE(overlay, nullptr);
        static const char* edgeNames[4] = {"top", "bottom", "left", "right"};
        for (int e = 0; e < 4; ++e) {
            SCOPED_TRACE(edgeNames[e]);
            const isNodeOverlayText* letter = overlay->getEdge(e);
            ASSERT_NE(letter, nullptr);
            ASSERT_FALSE(letter->getValue().empty());
            engine::Rect r = letter->getBoundingBox();
            r.origin = r.origin + engine::Vec2(w->getPositionX(), w->getPositionY());
            int inside = 0;
            float nearest = 1e9f;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    if (!isLine(at(x, y))) continue;
                    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
                    const float dx = std::max({r.getMinX() - px, 0.0f, px - r.getMaxX()});
                    const float dy = std::max({r.getMinY() - py, 0.0f, py - r.getMaxY()});
                    if (dx == 0 && dy == 0) ++inside;
                    nearest = std::min(nearest, std::hypot(dx, dy));
                }
            EXPECT_EQ(inside, 0) << "line pixels inside the letter '" << letter->getValue() << "'";
            EXPECT_LE(nearest, 12.0f) << "the line stops too far from the letter '" << letter->getValue() << "'";
        }
        w->removeFromParent();
        render(2);
    }

    // A cross point close to an edge: the line along that edge still shows across the view,
    // broken only where it would cross a letter.
    isImageWindow* w = isImageWindow::create();
    w->setAnchorPoint({0, 0});
    w->setPosition(10, 10);
    w->setContentSize({400, 280});
    scene->addChild(w);
    w->showSeries(v.get());
    w->setPlane(0);
    render(5);
    w->showCrossLines(centre);
    render(5);
    isCamera* cam = w->getWorldCamera();
    ASSERT_NE(cam, nullptr);
    // Walk the cross point along the view's vertical until it lies 12 px below the top.
    Vec3 near = centre, up(0, 0, 0);
    float most = 0;
    for (const Vec3& e : {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)}) {
        const float d = cam->worldToScreen(centre + e).y - cam->worldToScreen(centre).y;
        if (std::fabs(d) > most) {
            most = std::fabs(d);
            up = d > 0 ? e : Vec3(0, 0, 0) - e;
        }
    }
    ASSERT_GT(most, 0.0f);
    for (int i = 0; i < 4000 && cam->worldToScreen(near).y < 280 - 12; ++i) near = near + up * 0.05f;
    w->showCrossLines(near);
    render(20);
    const int row = static_cast<int>(10 + cam->worldToScreen(near).y);
    int shown = 0;
    for (int x = 10; x < 410; ++x)
        for (int y = std::max(0, row - 2); y <= std::min(kH - 1, row + 2); ++y) {
            const uint32_t p = at(x, y);
            if (red(p) < 60 && green(p) < 60 && blue(p) > 195) {
                ++shown;
                break;
            }
        }
    EXPECT_GT(shown, 250) << "the line near the top edge is missing (row " << row << ")";
    w->removeFromParent();
    render(2);
}
