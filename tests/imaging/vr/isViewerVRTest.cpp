// The VR actor's two threads and the trackball viewer, driven headless: the engine frame
// delivers the pictures, the phantoms say where things must appear.
#include "engine/Director.h"
#include "engine/EventListener.h"
#include "engine/Texture2D.h"
#include "imaging/data/isGeometry.h"
#include "imaging/vr/isActorVR.h"
#include "imaging/vr/isViewerVR.h"
#include "imaging/vr/isVRWindow.h"
#include "framework/NSNotificationCenter.h"
#include "vrPhantom.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace isImageSDK;
using engine::Vec3;

namespace {

void frame() { engine::Director::getInstance()->stepFrame(0.016f); }

template <class Pred>
bool pumpUntil(Pred pred, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An axial series of a supine, head-first patient: index x runs to the patient's left,
// index y to the back, index z to the head.
engine::Mat4 axial() { return sliceMatrix(0, 0, Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 0)); }

struct Blob {
    float cx = 0, cy = 0;
    int count = 0;
};

// Centroid of the pixels whose red value lies in [lo, hi].
Blob find(const vrPicture& p, int lo, int hi) {
    Blob b;
    double sx = 0, sy = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const int v = p.rgb[(size_t(y) * p.width + x) * 3];
            if (v >= lo && v <= hi) sx += x, sy += y, ++b.count;
        }
    if (b.count) b.cx = float(sx / b.count), b.cy = float(sy / b.count);
    return b;
}

// Renders until a best picture newer than `before` is on show.
vrPicture settle(isViewerVR* viewer, int before) {
    viewer->onFrame();
    EXPECT_TRUE(pumpUntil([&] {
        viewer->onFrame();
        return viewer->getActor()->counters().bestShown > before;
    }));
    vrPicture p;
    EXPECT_TRUE(viewer->getActor()->snapshot(p));
    EXPECT_TRUE(p.best);
    return p;
}

struct Viewer {
    engine::RefPtr<isViewerVR> v;
    Viewer(float w, float h) : v(isViewerVR::create(w, h), true) {}
    ~Viewer() {
        if (v) v->cleanup();
    }
    isViewerVR* operator->() { return v.get(); }
    isViewerVR* get() { return v.get(); }
};

// A ball 20 mm in front of the volume centre (towards the patient's front).
engine::RefPtr<isImageData> ballInFront() {
    return vrtest::makeVolume(64, 64, 64, {1, 1, 1}, kPixelS16, vrtest::ball({1, 1, 1}, Vec3(31.5f, 11.5f, 31.5f), 8, 1000, 0),
                              kModalityCT, axial());
}

}  // namespace

TEST(isViewerVR, BestPictureFollowsTheInteractiveOneAndADragTurnsTheView) {
    auto volume = ballInFront();
    ASSERT_TRUE(volume);
    Viewer viewer(120, 120);
    ASSERT_TRUE(viewer.get());
    ASSERT_TRUE(viewer->setInput(volume.get()));
    viewer->onCommand(9029, [] {
        auto* d = NSUI::NSNotificationData::create();
        d->text = "{\"ww\":\"2\",\"wl\":\"500\"}";
        return d;
    }());
    EXPECT_FLOAT_EQ(viewer->getActor()->windowWidth(), 2.0f);
    engine::Sprite* sprite = viewer->getActor()->getSprite();
    ASSERT_TRUE(sprite);
    EXPECT_FALSE(sprite->isVisible());  // nothing to show yet
    // The first picture is the interactive one, smaller and scaled up to the viewport.
    vrPicture first;
    viewer->getActor()->onPicture = [&](const vrPicture& p) {
        if (first.width == 0) first = p;
    };
    const vrPicture front = settle(viewer.get(), 0);
    EXPECT_FALSE(first.best);
    EXPECT_LT(first.width, 120);
    EXPECT_NEAR(first.width * first.scaleX, 120.0f, 0.5f);
    EXPECT_TRUE(sprite->isVisible());
    ASSERT_TRUE(sprite->getTexture());
    EXPECT_EQ(sprite->getTexture()->getPixelsWide(), 120);
    EXPECT_FLOAT_EQ(sprite->getScaleX(), 1.0f);
    const isActorVR::Counters& c = viewer->getActor()->counters();
    EXPECT_GE(c.interactiveShown, 1);
    EXPECT_EQ(front.width, 120);  // full resolution
    const Blob centred = find(front, 100, 255);
    ASSERT_GT(centred.count, 50);
    EXPECT_NEAR(centred.cx, 59.5f, 2.0f);
    EXPECT_NEAR(centred.cy, 59.5f, 2.0f);

    // 61 pixels to the right turn the camera 45 degrees: the front of the volume follows the
    // hand by 20 mm * sin 45 degrees.
    const float mmPerPixel = viewer->getCamera().getZoom();
    viewer->drag(61, 0);
    const vrPicture right = settle(viewer.get(), c.bestShown);
    const Blob moved = find(right, 100, 255);
    ASSERT_GT(moved.count, 50);
    EXPECT_NEAR(moved.cx - centred.cx, 20.0f * std::sqrt(0.5f) / mmPerPixel, 2.0f);
    EXPECT_NEAR(moved.cy, centred.cy, 2.0f);

    // Up 61 pixels from the front view: the front rises (rows count from the top).
    viewer->onKey('R');
    settle(viewer.get(), c.bestShown);
    viewer->drag(0, 61);
    const Blob up = find(settle(viewer.get(), c.bestShown), 100, 255);
    EXPECT_NEAR(centred.cy - up.cy, 20.0f * std::sqrt(0.5f) / mmPerPixel, 2.0f);
    EXPECT_NEAR(up.cx, centred.cx, 2.0f);
}

TEST(isViewerVR, DragDuringABestPassCancelsItAndTheNextBestShowsTheNewView) {
    // Big enough that a best pass outlasts the next frame by far.
    auto volume = vrtest::makeVolume(200, 200, 200, {1, 1, 1}, kPixelS16,
                                     vrtest::ball({1, 1, 1}, Vec3(99.5f, 40, 99.5f), 30, 1000, 0), kModalityCT, axial());
    ASSERT_TRUE(volume);
    Viewer viewer(600, 600);
    ASSERT_TRUE(viewer->setInput(volume.get()));
    viewer->getActor()->setWindow(2, 500);
    viewer->getActor()->setShading(true);
    const isActorVR::Counters& c = viewer->getActor()->counters();
    // The window calls onFrame every frame; the best pass is queued once the coarse one is in.
    ASSERT_TRUE(pumpUntil([&] {
        viewer->onFrame();
        return c.bestStarted >= 1;
    }));
    // The best pass for the front view has just been queued: move on at once.
    viewer->drag(-61, 0);
    viewer->onFrame();
    ASSERT_TRUE(pumpUntil([&] {
        viewer->onFrame();
        return c.bestShown >= 1;
    }));
    EXPECT_EQ(c.bestShown, 1);  // the front view's best picture never came
    EXPECT_GE(c.bestStarted, 2);
    vrPicture p;
    ASSERT_TRUE(viewer->getActor()->snapshot(p));
    EXPECT_TRUE(p.best);
    // Turned to the left, the ball in front sits left of the centre.
    const Blob b = find(p, 100, 255);
    ASSERT_GT(b.count, 100);
    EXPECT_LT(b.cx, 299.5f - 0.5f * 60.0f * std::sqrt(0.5f) / viewer->getCamera().getZoom());
}

TEST(isViewerVR, PresetsShowTheMarkersOnTheirSides) {
    // Maximum intensity projection of three markers: the patient's left (grey ~64), front
    // (~128) and head (~191). The rims of the brighter markers pass through the greys of the
    // dimmer ones, so centroids are only true to a few pixels across.
    auto volume = vrtest::makeVolume(64, 64, 64, {1, 1, 1}, kPixelS16, [](int x, int y, int z) {
        const auto in = [&](int cx, int cy, int cz) {
            return (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= 25;
        };
        return in(54, 32, 32) ? 1000 : in(32, 8, 32) ? 2000 : in(32, 32, 54) ? 3000 : 0;
    }, kModalityCT, axial());
    ASSERT_TRUE(volume);
    Viewer viewer(100, 100);
    ASSERT_TRUE(viewer->setInput(volume.get()));
    viewer->setKind(isViewerVR::kMaximumIntensity);
    EXPECT_EQ(viewer->getKind(), isViewerVR::kMaximumIntensity);
    viewer->getActor()->setWindow(4000, 2000);
    enum Side { kLeft, kRight, kTop };
    struct Case {
        int code;
        int marker;  // grey of the marker
        Side side;
    } cases[] = {
        {isViewerVR::kFromFront, 64, kRight}, {isViewerVR::kFromFront, 191, kTop},
        {isViewerVR::kFromBack, 64, kLeft},   {isViewerVR::kFromBack, 191, kTop},
        {isViewerVR::kFromLeft, 128, kLeft},  {isViewerVR::kFromLeft, 191, kTop},
        {isViewerVR::kFromRight, 128, kRight}, {isViewerVR::kFromRight, 191, kTop},
        {isViewerVR::kFromFeet, 64, kRight},  {isViewerVR::kFromFeet, 128, kTop},
        {isViewerVR::kFromHead, 64, kLeft},   {isViewerVR::kFromHead, 128, kTop},
    };
    for (const auto& k : cases) {
        auto* d = NSUI::NSNotificationData::create();
        d->intValue = k.code;
        viewer->onCommand(9057, d);
        d->release();
        const vrPicture p = settle(viewer.get(), viewer->getActor()->counters().bestShown);
        const Blob b = find(p, k.marker - 20, k.marker + 20);
        ASSERT_GT(b.count, 5) << "code " << k.code << " marker " << k.marker;
        const float mid = (p.width - 1) / 2.0f;
        const float along = k.side == kTop ? mid - b.cy : k.side == kRight ? b.cx - mid : mid - b.cx;
        const float across = k.side == kTop ? b.cx - mid : b.cy - mid;
        EXPECT_GT(along, 10.0f) << "code " << k.code << " marker " << k.marker;
        EXPECT_NEAR(across, 0.0f, 8.0f) << "code " << k.code << " marker " << k.marker;
    }
    // Presets are absolute: the same code twice gives the same camera.
    viewer->drag(30, 10);
    viewer->setOrientation(isViewerVR::kFromHead);
    const Vec3 once = viewer->getCamera().getPosition();
    viewer->setOrientation(isViewerVR::kFromHead);
    EXPECT_LT((viewer->getCamera().getPosition() - once).length(), 1e-3f);
}

TEST(isViewerVR, MovieKeysZoomAndWindowFollowTheirRules) {
    auto volume = ballInFront();
    Viewer viewer(100, 100);
    ASSERT_TRUE(viewer->setInput(volume.get()));
    // The movie's speed buttons.
    viewer->onCommand(9053, nullptr);
    ASSERT_TRUE(viewer->moviePlaying);
    for (int expected : {80, 100, 120, 120}) {
        viewer->onCommand(9054, nullptr);
        EXPECT_EQ(viewer->moviePeriod, expected);
    }
    viewer->moviePeriod = 60;
    for (int expected : {40, 20, 5, 5}) {
        viewer->onCommand(9055, nullptr);
        EXPECT_EQ(viewer->moviePeriod, expected);
    }
    // Each step turns by -5 degrees about the view-up axis.
    viewer->moviePeriod = 1;
    const Vec3 focal = viewer->getCamera().getFocalPoint(), up = viewer->getCamera().getViewUp();
    const Vec3 before = (viewer->getCamera().getPosition() - focal).normalized();
    viewer->movieTickNow();
    viewer->movieTickNow();
    const Vec3 after = (viewer->getCamera().getPosition() - focal).normalized();
    EXPECT_NEAR(std::acos(std::clamp(before.dot(after), -1.0f, 1.0f)), 2 * isViewerVR::kStepRadians, 1e-3f);
    EXPECT_LT(before.cross(after).dot(up), 0.0f);
    EXPECT_EQ(viewer->movieIndex, 2);
    viewer->onCommand(9053, nullptr);
    EXPECT_FALSE(viewer->moviePlaying);

    // Arrows turn by 5 degrees; R goes back to the front view.
    viewer->onKey('R');
    const Vec3 front = viewer->getCamera().getPosition();
    viewer->onKey(engine::kKeyLeft);
    EXPECT_GT((viewer->getCamera().getPosition() - front).length(), 1.0f);
    viewer->onKey('R');
    viewer->onCommand(9055, nullptr);  // movie off: one step on
    EXPECT_EQ(viewer->movieIndex, 3);
    viewer->onKey('R');
    EXPECT_LT((viewer->getCamera().getPosition() - front).length(), 1e-3f);

    // The wheel and zoom drags stay within 0.1..10 of the fitted view.
    const float fitted = viewer->getCamera().getZoom();
    viewer->onWheel(1);
    EXPECT_NEAR(viewer->getCamera().getZoom(), fitted / 1.1f, 1e-4f);
    EXPECT_FALSE(viewer->zoomBy(200.0f));
    EXPECT_TRUE(viewer->zoomBy(5.0f));

    // A window drag adds its pixels without a factor; L switches shading.
    viewer->onCommand(9035, nullptr);
    const float w = viewer->getActor()->windowWidth(), l = viewer->getActor()->windowLevel();
    viewer->drag(10, -5);
    EXPECT_FLOAT_EQ(viewer->getActor()->windowWidth(), w + 10);
    EXPECT_FLOAT_EQ(viewer->getActor()->windowLevel(), l - 5);
    EXPECT_TRUE(viewer->shading());
    viewer->onKey('L');
    EXPECT_FALSE(viewer->shading());
}

// The rotation movie turns by the time that passed, whatever the engine's frame rate, and
// at most one step a frame.
TEST(isViewerVR, MovieTurnsByTheTimeNotTheFrameRate) {
    auto volume = ballInFront();
    Viewer viewer(100, 100);
    ASSERT_TRUE(viewer->setInput(volume.get()));
    struct Case {
        float rate;        // engine frames a second
        int engineFrames;  // run
        int period;        // ticks of 5 ms a step
        int steps;
    };
    const Case cases[] = {
        {60, 30, 20, 5},   // half a second at 10 steps a second
        {120, 60, 20, 5},  // the same at twice the frame rate
        {30, 15, 20, 5},
        {60, 30, 5, 20},   // 40 a second
        {10, 5, 5, 5},     // frames of 100 ms: one step each
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " frames/s, period " << c.period);
        viewer->onKey('R');
        const Vec3 focal = viewer->getCamera().getFocalPoint();
        const Vec3 before = (viewer->getCamera().getPosition() - focal).normalized();
        viewer->onCommand(9053, nullptr);
        ASSERT_TRUE(viewer->moviePlaying);
        viewer->moviePeriod = c.period;
        for (int i = 0; i < c.engineFrames; ++i) viewer->movieFrame(1.0f / c.rate);
        viewer->onCommand(9053, nullptr);
        ASSERT_FALSE(viewer->moviePlaying);
        EXPECT_EQ(viewer->movieIndex, c.steps);
        const Vec3 after = (viewer->getCamera().getPosition() - focal).normalized();
        EXPECT_NEAR(std::acos(std::clamp(before.dot(after), -1.0f, 1.0f)), c.steps * isViewerVR::kStepRadians, 1e-3f);
    }
}

TEST(isViewerVR, RefusedVolumeLeavesTheViewEmptyAndCommandsDoNothing) {
    auto rgb = vrtest::makeVolume(16, 16, 16, {1, 1, 1}, kPixelRGB, [](int, int, int) { return 0; });
    ASSERT_TRUE(rgb);
    Viewer viewer(64, 64);
    EXPECT_FALSE(viewer->setInput(rgb.get()));
    EXPECT_EQ(viewer->getInput(), nullptr);
    const Vec3 before = viewer->getCamera().getPosition();
    auto* d = NSUI::NSNotificationData::create();
    d->intValue = isViewerVR::kFromHead;
    viewer->onCommand(9057, d);
    d->release();
    EXPECT_LT((viewer->getCamera().getPosition() - before).length(), 1e-6f);
    viewer->onCommand(9053, nullptr);
    EXPECT_FALSE(viewer->moviePlaying);
    viewer->getCamera().changed = true;
    viewer->onFrame();
    for (int i = 0; i < 20; ++i) frame();
    vrPicture p;
    EXPECT_FALSE(viewer->getActor()->snapshot(p));
}

// A rendering opened while the series is still loading: the slices that arrive later are
// rendered once the window looks again (at most once a second) or the loading completes,
// and the user's window and view stay.
TEST(isViewerVR, SlicesThatArriveLaterAreRenderedAgain) {
    auto full = ballInFront();
    ASSERT_TRUE(full);
    auto loading = ballInFront();
    ASSERT_TRUE(loading);
    const size_t bytes = size_t(64) * 64 * 64 * 2;
    // Nothing in memory yet: zero voxels, every slice still to come.
    std::memset(loading->volumeBuffer, 0, bytes);
    for (auto* s : loading->slices) s->loaded = false;

    engine::RefPtr<isVRWindow> window(isVRWindow::create());  // autoreleased: held here
    ASSERT_TRUE(window);
    window->setContentSize({120, 120});
    ASSERT_TRUE(window->showVolume(loading.get()));
    isViewerVR* viewer = window->getViewer();
    auto* d = NSUI::NSNotificationData::create();
    d->text = "{\"ww\":\"2\",\"wl\":\"500\"}";
    viewer->onCommand(9029, d);
    d->release();
    const int before = viewer->getActor()->counters().bestShown;
    EXPECT_EQ(find(settle(viewer, before), 100, 255).count, 0);

    // Nothing arrived: nothing to do, even when asked at once.
    EXPECT_FALSE(window->refreshIfSlicesArrived(true));
    // The slices arrive.
    std::memcpy(loading->volumeBuffer, full->volumeBuffer, bytes);
    for (int z = 0; z < 64; ++z) loading->sliceAt(z)->loaded = true;
    // Within the second since the last look the window waits; asked at once it renders.
    EXPECT_FALSE(window->refreshIfSlicesArrived(false));
    EXPECT_TRUE(window->refreshIfSlicesArrived(true));
    EXPECT_FALSE(window->refreshIfSlicesArrived(true));  // complete: nothing more to do
    EXPECT_FLOAT_EQ(viewer->getActor()->windowWidth(), 2.0f);
    EXPECT_FLOAT_EQ(viewer->getActor()->windowLevel(), 500.0f);
    const vrPicture p = settle(viewer, viewer->getActor()->counters().bestShown);
    const Blob ball = find(p, 100, 255);
    EXPECT_GT(ball.count, 50);
    EXPECT_NEAR(ball.cx, 59.5f, 2.0f);
    window->cleanup();
}

// The last slices arrive and the loading completes (9111): the window renders them.
TEST(isViewerVR, CompletedLoadingRendersTheLastSlices) {
    auto full = ballInFront();
    auto loading = ballInFront();
    ASSERT_TRUE(full && loading);
    std::memset(loading->volumeBuffer, 0, size_t(64) * 64 * 64 * 2);
    for (auto* s : loading->slices) s->loaded = false;
    engine::RefPtr<isVRWindow> window(isVRWindow::create());  // autoreleased: held here
    ASSERT_TRUE(window);
    window->setContentSize({120, 120});
    ASSERT_TRUE(window->showVolume(loading.get()));
    isViewerVR* viewer = window->getViewer();
    auto* d = NSUI::NSNotificationData::create();
    d->text = "{\"ww\":\"2\",\"wl\":\"500\"}";
    viewer->onCommand(9029, d);
    d->release();
    const int before = viewer->getActor()->counters().bestShown;
    EXPECT_EQ(find(settle(viewer, before), 100, 255).count, 0);
    std::memcpy(loading->volumeBuffer, full->volumeBuffer, size_t(64) * 64 * 64 * 2);
    for (auto* s : loading->slices) s->loaded = true;
    const int shown = viewer->getActor()->counters().bestShown;
    NSUI::NSNotificationCenter::getInstance()->post(nullptr, 9111, nullptr, nullptr, false);
    for (int i = 0; i < 5; ++i) frame();  // delivers 9111
    EXPECT_GT(find(settle(viewer, shown), 100, 255).count, 50);
    window->cleanup();
}
