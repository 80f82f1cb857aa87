// The views of a layout under a real GL context (xvfb-run): the browser's grid, slice run,
// window and palette, its slice movie (and the frames of one multi-frame image in its
// place); the multi-view viewer's MPR cross point, the switch
// of a view to a volume rendering and back, the active view, a layout without views; the
// layout manager's arrangements and its re-placing on a new area.
#include "engine/Director.h"
#include "engine/EventListener.h"
#include "engine/GLView.h"
#include "engine/Scene.h"
#include "framework/NSNotificationCenter.h"
#include "framework/UIJson.h"
#include "imaging/data/isGeometry.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/appManager.h"
#include "imaging/display/isActorImage.h"
#include "imaging/display/isClut.h"
#include "imaging/display/isInteractor.h"
#include "imaging/display/isLayout.h"
#include "imaging/display/isNodeImage.h"
#include "imaging/display/isNodeImageByShader.h"
#include "imaging/display/isVRView.h"
#include "imaging/display/isViewerBrowser.h"
#include "imaging/display/isViewerImage.h"
#include "imaging/display/isViewerMulti.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace isImageSDK;
using engine::RefPtr;
using engine::Vec3;

namespace {

// Size of the GL window and the default layout area; the expected view rects in the arrangement
// test are worked out for 1000 x 800.
constexpr int kW = 1000, kH = 800;
// Time in milliseconds that the interactors read as their clock; SetUp resets it to 10000 and the
// double-tap test advances it by hand so taps land at known intervals.
double gNow = 0;

// columns x rows x slices voxels of 2 mm, head first supine axial, value rising with z.
RefPtr<isImageData> makeVolume(int columns, int rows, int slices) {
    RefPtr<isImageData> v(new isImageData(), true);
    v->init();
    // The origin is chosen so a 32 x 32 x 40 volume is centred on zero: voxel centres run from -31
    // to -31 + 31 * 2 = 31 across, and from -39 to -39 + 39 * 2 = 39 in z. Other sizes, such as 16
    // x 16 x 10, are not centred.
    const engine::Mat4 m = sliceMatrix(kSupine, kHeadFirst, {1, 0, 0}, {0, 1, 0}, {-31, -31, -39});
    // EXPECT rather than ASSERT: a failed allocation is recorded but the function still returns
    // the volume.
    EXPECT_TRUE(v->allocateVolume(columns, rows, slices, 2, 2, 2, kPixelS16, kSupine, kHeadFirst, m));
    for (int k = 0; k < slices; ++k) {
        isSliceInfo* s = v->sliceAt(k);
        s->modality = kModalityCT;
        s->windowWidth = 400;
        s->windowCenter = 40;
        auto* p = reinterpret_cast<int16_t*>(s->pixels);
        // i % columns is the column, so a voxel holds 100 + slice + column; for example, slice 3,
        // column 5 holds 108.
        for (int i = 0; i < columns * rows; ++i) p[i] = static_cast<int16_t>(100 + k + (i % columns));
    }
    v->setSeriesLabel("series-multi");
    // Marked valid only after every slice has been filled.
    v->valid = true;
    return v;
}

// One image that is not a regular volume.
RefPtr<isImageData> makeSingleImage() {
    RefPtr<isImageData> v(new isImageData(), true);
    v->init();
    // A stack slice description whose pixel pointer briefly refers to the local vector below.
    isSliceInfo s;
    s.columns = s.rows = 16;
    s.spacingX = s.spacingY = 1;
    s.pixelType = kPixelS16;
    s.modality = kModalityCT;
    s.windowWidth = 400;
    s.windowCenter = 40;
    s.matrix = sliceMatrix(kSupine, kHeadFirst, {1, 0, 0}, {0, 1, 0}, {0, 0, 0});
    std::vector<int16_t> pixels(256, 100);
    s.pixels = reinterpret_cast<uint8_t*>(pixels.data());
    EXPECT_TRUE(v->addSliceCopy(s));
    // Clears the pointer so s no longer refers into the local vector, which is freed when the
    // function returns.
    s.pixels = nullptr;
    v->valid = true;
    return v;
}

// One image of `frames` frames (16 x 16, frame f filled with 100 * f).
RefPtr<isImageData> makeMultiFrameImage(int frames) {
    RefPtr<isImageData> v(new isImageData(), true);
    v->init();
    isSliceInfo s;
    s.columns = s.rows = 16;
    s.frames = static_cast<int16_t>(frames);
    s.spacingX = s.spacingY = 1;
    s.pixelType = kPixelS16;
    s.modality = kModalityCT;
    s.windowWidth = 2000;
    s.windowCenter = 400;
    s.matrix = sliceMatrix(kSupine, kHeadFirst, {1, 0, 0}, {0, 1, 0}, {0, 0, 0});
    std::vector<int16_t> pixels(static_cast<size_t>(256 * frames));
    // Each 16 x 16 frame is 256 values, so i / 256 is the frame index; for example, i = 600 is in
    // frame 2 and holds 200. The 2000 / 400 window spans -600 to 1400, which covers 0 to 500.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<int16_t>(100 * (i / 256));
    s.pixels = reinterpret_cast<uint8_t*>(pixels.data());
    EXPECT_TRUE(v->addSliceCopy(s));
    s.pixels = nullptr;
    v->setSeriesLabel("series-frames");
    v->valid = true;
    return v;
}

// Subscribes to every given notification id and keeps, in arrival order, the id and the data's
// intValue. Tests read the last value or the count per id.
struct Recorder {
    explicit Recorder(std::vector<int32_t> ids, void* object = nullptr) {
        for (int32_t id : ids)
            NSUI::NSNotificationCenter::getInstance()->addObserver(
                this, object,
                [this](engine::Ref*, uint32_t i, NSUI::NSNotificationData* d) {
                    seen.push_back(static_cast<int32_t>(i));
                    // A notification posted without data is recorded as -1.
                    values.push_back(d ? d->intValue : -1);
                },
                id);
    }
    // Removes every subscription made for this object, so the lambdas that capture this are not
    // called after it is gone.
    ~Recorder() { NSUI::NSNotificationCenter::getInstance()->removeObservers(this); }
    int count(int32_t id) const { return static_cast<int>(std::count(seen.begin(), seen.end(), id)); }
    // Scans from the newest entry backwards; -2 means the id was never heard, and the movie test
    // uses that as "none yet".
    int last(int32_t id) const {
        // The `i-- > 0` form counts from size - 1 down to 0 without wrapping the unsigned index
        // below zero.
        for (size_t i = seen.size(); i-- > 0;)
            if (seen[i] == id) return values[i];
        return -2;
    }
    std::vector<int32_t> seen;
    std::vector<int32_t> values;
};

// One GL window for the whole suite; each test gets a fresh scene, a 32 x 32 x 40 volume and,
// through layout(), one appManager whose viewer TearDown detaches.
class MultiViewGL : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The shader frame time is fixed and the interactor clock follows gNow, so
        // timing-dependent behaviour depends only on what the tests step.
        isNodeImageByShader::setFrameTimeSource([] { return 0.0; });
        isInteractorBase::clock = [] { return gNow; };
        engine::GLView::Options o;
        o.resizable = false;
        o.vsync = false;
        o.highDensity = false;
        view = engine::GLView::create("layout test", kW, kH, o);
        // Without a display the window cannot be created, view stays null, and SetUp then skips
        // every test.
        if (!view) return;
        engine::Director::getInstance()->setOpenGLView(view);
        engine::Director::getInstance()->setDesignResolutionSize(kW, kH);
        NSUI::NSNotificationCenter::getInstance();
        // A few frames are run so the director and window are settled before the first test.
        for (int i = 0; i < 3; ++i) engine::Director::getInstance()->stepFrame(0.6f);
    }
    void SetUp() override {
        // Runs before any use of the director, so no test touches GL without a window.
        if (!view) GTEST_SKIP() << "no display (run under xvfb-run)";
        gNow = 10000;
        scene = engine::Scene::create();
        d->runWithScene(scene);
        d->stepFrame(0);
        // Rebuilt for each test, so slice, window and movie changes do not carry over between
        // tests.
        volume = makeVolume(32, 32, 40);
    }
    void TearDown() override {
        if (!view) return;
        if (manager) {
            // The viewer is detached from the scene before the manager reference is dropped.
            if (manager->getViewer()) manager->getViewer()->removeFromParent();
            manager.reset();
        }
        // An empty scene replaces the test's scene, and a few frames let the old one be torn down
        // before the next test.
        d->runWithScene(engine::Scene::create());
        frames(5);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            // Each step is forced to draw, so every frame renders even when nothing is marked
            // dirty.
            d->setNeedsRedraw();
            d->stepFrame(0.016f);
        }
    }
    void settle() {
        // Steps frames while notifications are still queued, for at most 60 frames so a stream of
        // notifications cannot hang the test. Two more frames follow so views can react to the
        // last ones.
        for (int i = 0; i < 60 && NSUI::NSNotificationCenter::getInstance()->pendingCount() > 0; ++i) frames(1);
        frames(2);
    }
    isViewerMulti* layout(int32_t mode, isImageData* v, float w = kW, float h = kH) {
        // Each call replaces the previous manager; TearDown releases only the last one.
        manager = RefPtr<appManager>(appManager::create());
        manager->setup(v, engine::Rect(0, 0, w, h), mode);
        scene->addChild(manager->getViewer());
        frames(2);
        return manager->getViewer();
    }
    static engine::Rect rectOf(KeyViewProperty* r) {
        // The rect is the view node's position and size in its parent's coordinates, which the
        // expected rects are written in.
        engine::Node* n = r->getViewer()->getViewNode();
        return {n->getPosition().x, n->getPosition().y, n->getContentSize().width, n->getContentSize().height};
    }

    // Shared by every test in the suite; it is null when no display was found.
    static inline engine::GLView* view = nullptr;
    engine::Director* d = engine::Director::getInstance();
    engine::Scene* scene = nullptr;
    RefPtr<isImageData> volume;
    RefPtr<appManager> manager;
};

void expectRect(const engine::Rect& r, float x, float y, float w, float h) {
    EXPECT_NEAR(r.origin.x, x, 0.01f);
    EXPECT_NEAR(r.origin.y, y, 0.01f);
    EXPECT_NEAR(r.size.width, w, 0.01f);
    EXPECT_NEAR(r.size.height, h, 0.01f);
}

// The plane a tile shows contains the point.
void expectOnPlane(isViewerImage* tile, Vec3 p, const char* what) {
    isSliceInfo* s = tile->getImageActor()->getCurrentSlice();
    ASSERT_NE(s, nullptr) << what;
    // The third matrix column is the plane normal and the fourth is its origin, so n · (p - o) is
    // the signed distance of p from the shown plane.
    const Vec3 n = s->matrix.column(2).normalized(), o = s->matrix.column(3);
    // The 1.01 tolerance is just over half the 2 mm slice spacing, so the nearest slice to p
    // counts as containing it.
    EXPECT_NEAR(n.dot(p - o), 0.0f, 1.01f) << what;  // within half a slice (2 mm)
}

}  // namespace

TEST_F(MultiViewGL, GridContinuesTheRunOfSlicesWithTheFirstTilesWindowAndPalette) {
    isViewerBrowser* b = isViewerBrowser::create();
    b->setContentSize({500, 300});
    scene->addChild(b);
    b->setVolume(volume.get());
    // The run of slices starts at 10, so tile i of a grid is expected to show slice 10 + i.
    b->setFirstSlice(10, false);
    isViewerImage* first = b->getFirstTile();
    first->getImageActor()->setWindow(300.0f, 20.0f);
    uint8_t palette[768];
    // A 256-entry RGB table of 768 bytes, ramping red up and blue down, so any copy error shows in
    // the comparison.
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = static_cast<uint8_t>(i);
        palette[3 * i + 1] = 0;
        palette[3 * i + 2] = static_cast<uint8_t>(255 - i);
    }
    first->setPaletteRGB(palette);
    // The three new tiles take the first tile's window, palette and following slices.
    b->setGrid(2, 2);
    ASSERT_EQ(b->getTiles().size(), 4u);
    // Origins are bottom-left, so the first row of tiles sits at y = 151. In a 500 x 300 area each
    // tile is 249 x 149 with a 2-point gap: 249 + 2 = 251 across and 149 + 2 = 151 up.
    const float where[4][2] = {{0, 151}, {251, 151}, {0, 0}, {251, 0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        isViewerImage* t = b->getTiles()[i];
        EXPECT_EQ(t->getSliceIndex(), 10 + i);
        EXPECT_FLOAT_EQ(t->getImageActor()->getClut()->windowWidth, 300.0f);
        EXPECT_FLOAT_EQ(t->getImageActor()->getClut()->windowLevel, 20.0f);
        uint8_t got[768];
        ASSERT_TRUE(t->getPaletteRGB(got));
        EXPECT_TRUE(std::equal(got, got + 768, palette));
        expectRect({t->getPosition().x, t->getPosition().y, t->getContentSize().width, t->getContentSize().height},
                   where[i][0], where[i][1], 249, 149);
    }
    // The end of the series blanks the tiles beyond it.
    b->setFirstSlice(38, false);
    // From slice 38 of 40, tile 0 shows 38, tile 1 shows 39, and tile 2 would need slice 40, so it
    // is hidden.
    EXPECT_TRUE(b->getTiles()[1]->isShown());
    EXPECT_FALSE(b->getTiles()[2]->isShown());
    b->setGrid(1, 1);
    EXPECT_EQ(b->getTiles().size(), 1u);
    // With one tile, the active tile falls back to the only tile left.
    EXPECT_EQ(b->getActiveTile(), b->getFirstTile());
    // A centred run: 40 slices, 4 tiles from slice 18.
    b->setGrid(2, 2);
    // The centred run starts at (40 - 4) / 2 = 18, and the movie position follows it.
    b->resetSlices();
    EXPECT_EQ(b->getFirstTile()->getSliceIndex(), 18);
    EXPECT_EQ(b->moviePosition, 18);
}

TEST_F(MultiViewGL, SliceMovieStartsOnlyWithSlicesWrapsAndLimitsItsPeriod) {
    isViewerBrowser* b = isViewerBrowser::create();
    b->setContentSize({400, 400});
    scene->addChild(b);
    // Listens for 9056, whose intValue the checks below expect to be 1 after playing starts and 0
    // after it stops.
    Recorder played({9056});

    RefPtr<isImageData> single = makeSingleImage();
    b->setVolume(single.get());
    // A single image is not a series of slices, so the play command leaves the movie stopped.
    b->onCommand(9053, nullptr, nullptr);
    EXPECT_FALSE(b->playing);

    b->setVolume(volume.get());
    b->setFirstSlice(39, false);
    // While stopped, 9055 steps forward, so slice 39 wraps to 0; 9054 steps back, wrapping 0 to
    // 39.
    b->onCommand(9055, nullptr, nullptr);  // stopped: one on, past the end to the start
    EXPECT_EQ(b->getFirstTile()->getSliceIndex(), 0);
    b->onCommand(9054, nullptr, nullptr);  // one back, before the start to the end
    EXPECT_EQ(b->getFirstTile()->getSliceIndex(), 39);

    b->onCommand(9053, nullptr, nullptr);
    ASSERT_TRUE(b->playing);
    settle();
    EXPECT_EQ(played.last(9056), 1);
    // While playing, 9054 raises the period from 110 to 120 and 9055 lowers it from 15 to 5.
    b->moviePeriod = 110;
    b->onCommand(9054, nullptr, nullptr);
    EXPECT_EQ(b->moviePeriod, 120);
    b->moviePeriod = 15;
    b->onCommand(9055, nullptr, nullptr);
    EXPECT_EQ(b->moviePeriod, 5);
    // One step every period ticks, wrapping at the end.
    b->moviePosition = 39;
    // With a period of 5, six ticks from slice 39 are expected to give two steps, 39 to 0 to 1,
    // wrapping past the last slice.
    b->movieTick = 0;
    for (int i = 0; i < 6; ++i) b->movieTickNow();
    EXPECT_EQ(b->moviePosition, 1);
    // Frames run the ticks of their time: at 5 ticks a slice (40 a second), half a second
    // of frames at 60 a second shows 20 slices; a frame as long as four slices steps one.
    b->moviePosition = 0;
    b->movieTick = 0;
    b->movieTime = 0;
    // 5 ticks a slice at 40 slices a second means 200 ticks a second. 30 frames of 1/60 s is 0.5
    // s, which is 100 ticks or 20 slices.
    for (int i = 0; i < 30; ++i) b->movieFrame(1.0f / 60);
    EXPECT_EQ(b->moviePosition, 20);
    // A 0.1 s frame is worth 20 ticks, or four slices, yet only one step is expected.
    b->movieFrame(0.1f);
    EXPECT_EQ(b->moviePosition, 21);
    b->onCommand(9053, nullptr, nullptr);
    EXPECT_FALSE(b->playing);
    settle();
    EXPECT_EQ(played.last(9056), 0);
}

TEST_F(MultiViewGL, ModesPlaceTheirViewsAndFollowANewArea) {
    // Expected view kinds and rects for each mode at 1000 x 800, with the tile grid of the first
    // view.
    struct Case {
        int32_t mode;
        std::vector<int32_t> kinds;
        std::vector<engine::Rect> rects;
        int32_t firstRows, firstColumns;
    };
    // The Mpr3D views are 498 x 398 quarters with a 4-point gap: 498 + 4 + 498 = 1000 and 398 + 4
    // + 398 = 800. Mode 9 is expected to produce no views.
    const Case cases[] = {
        {kLayoutCompare2D, {1}, {{0, 0, 1000, 800}}, 1, 1},
        {kLayoutBrowser2D, {1}, {{0, 0, 1000, 800}}, 2, 2},
        {kLayoutMpr3D, {1, 3, 5, 2}, {{0, 402, 498, 398}, {502, 402, 498, 398}, {502, 0, 498, 398}, {0, 0, 498, 398}}, 1, 1},
        {kLayoutMpr, {1, 2, 3}, {{0, 402, 498, 398}, {0, 0, 498, 398}, {502, 0, 498, 800}}, 1, 1},
        {kLayoutMpr2, {1, 2, 3}, {{0, 0, 330.6667f, 800}, {332.6667f, 0, 330.6667f, 800}, {669.3333f, 0, 330.6667f, 800}}, 2, 1},
        {kLayoutSingleImage, {0}, {{0, 0, 1000, 800}}, 1, 1},
        {9, {}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        isViewerMulti* v = layout(c.mode, volume.get());
        // Views are added in the arrangement's order; one image, so one key, in that order.
        const std::vector<KeyViewProperty*> views = v->allViews();
        ASSERT_EQ(views.size(), c.kinds.size());
        for (size_t i = 0; i < views.size(); ++i) {
            EXPECT_EQ(views[i]->getKind(), c.kinds[i]);
            const engine::Rect r = rectOf(views[i]);
            expectRect(r, c.rects[i].origin.x, c.rects[i].origin.y, c.rects[i].size.width, c.rects[i].size.height);
        }
        if (!views.empty()) {
            EXPECT_EQ(v->getActiveView(), views.front());
            EXPECT_EQ(views.front()->getBrowser()->getRows(), c.firstRows);
            EXPECT_EQ(views.front()->getBrowser()->getColumns(), c.firstColumns);
        }
        // A new area: the same views at the arrangement's new places, slices kept.
        int32_t slice = -1, count = 0;
        // Remembers the active slice, if there is one, to check that the new area keeps it.
        const bool had = v->getActiveSlice(slice, count);
        manager->setRect(engine::Rect(0, 0, 1920, 1080));
        const std::vector<engine::Rect> places = [&] {
            std::vector<engine::Rect> out;
            // Steps with a command are skipped, so the remaining rects line up with the views in
            // the order they were added.
            for (const isLayoutStep& s : layoutSteps(c.mode == kLayoutSingleImage ? kLayoutSingleImage : c.mode, 1920,
                                                     1080, 1))
                if (!s.command) out.push_back(s.rect);
            return out;
        }();
        // Comparing pointers shows that the same view objects are placed again, not rebuilt.
        ASSERT_EQ(v->allViews(), views);
        for (size_t i = 0; i < views.size() && i < places.size(); ++i) {
            const engine::Rect r = rectOf(views[i]);
            expectRect(r, places[i].origin.x, places[i].origin.y, places[i].size.width, places[i].size.height);
        }
        int32_t after = -1;
        // Only modes that reported an active slice before the resize are checked.
        if (had) {
            ASSERT_TRUE(v->getActiveSlice(after, count));
            EXPECT_EQ(after, slice);
        }
        v->removeFromParent();
        manager.reset();
    }
}

TEST_F(MultiViewGL, OnlyRegularVolumesGetPlaneAndRenderingViews) {
    RefPtr<isImageData> single = makeSingleImage();
    // An MPR layout of a single image is expected to keep only one view, of kind 0.
    isViewerMulti* v = layout(kLayoutMpr, single.get());
    ASSERT_EQ(v->viewCount(), 1u);
    EXPECT_EQ(v->getActiveKind(), 0);
    // Kinds 1 and 5 are refused for a non-volume image, and any kind is refused without an image;
    // the view count is unchanged.
    EXPECT_EQ(v->addView(1, engine::Rect(0, 0, 100, 100), single.get()), nullptr);
    EXPECT_EQ(v->addView(5, engine::Rect(0, 0, 100, 100), single.get()), nullptr);
    EXPECT_EQ(v->addView(0, engine::Rect(0, 0, 100, 100), nullptr), nullptr);
    EXPECT_EQ(v->viewCount(), 1u);
    // A rendering asked of a plain image is refused.
    Recorder r({9112});
    // 9014 is the command that opens a rendering in the rendering test; here no 9112 notification
    // follows and the kind stays 0.
    v->sendCommand(9014, nullptr);
    settle();
    EXPECT_EQ(r.count(9112), 0);
    EXPECT_EQ(v->getActiveKind(), 0);
}

TEST_F(MultiViewGL, AxialStepMovesTheOtherPlanesThroughTheNewCrossPoint) {
    isViewerMulti* v = layout(kLayoutMpr, volume.get());
    const std::vector<KeyViewProperty*> views = v->allViews();
    ASSERT_EQ(views.size(), 3u);
    isViewerBrowser *axial = views[0]->getBrowser(), *sagittal = views[1]->getBrowser(), *coronal = views[2]->getBrowser();
    ASSERT_TRUE(axial && sagittal && coronal);
    // All three start on the centre of the volume.
    const Vec3 start = axial->getCrossPoint();
    // Before any step, all three browsers share one cross point.
    EXPECT_LT((sagittal->getCrossPoint() - start).length(), 0.01f);
    EXPECT_LT((coronal->getCrossPoint() - start).length(), 0.01f);

    // Listens on the scene object, to count the commands the layout passes on upward.
    Recorder parent({9001, 9002}, scene);
    for (int i = 0; i < 3; ++i) v->onCommand(9001, nullptr, axial);
    settle();
    const Vec3 p = axial->getCrossPoint();
    // Three axial steps of 2 mm move the cross point by 6 mm.
    EXPECT_NEAR((p - start).length(), 6.0f, 0.01f);  // three slices of 2 mm
    // The other two planes must now pass through the new point, not just record it.
    for (isViewerBrowser* b : {sagittal, coronal}) {
        EXPECT_LT((b->getCrossPoint() - p).length(), 0.01f);
        expectOnPlane(b->getActiveTile(), p, "partner plane");
    }
    expectOnPlane(axial->getActiveTile(), p, "axial plane");
    // Each of the three steps is passed on to the scene exactly once.
    EXPECT_EQ(parent.count(9001), 3);

    // A probe in the sagittal view moves the axial and coronal planes to the point.
    const Vec3 q = start + Vec3(0, 8, -10);
    NSUI::NSNotificationData* data = NSUI::NSNotificationData::create();
    // The probe point travels as JSON text fields x, y and z on the notification data.
    NSUI::UIJson::setJsonFloat(data->text, "x", q.x);
    NSUI::UIJson::setJsonFloat(data->text, "y", q.y);
    NSUI::UIJson::setJsonFloat(data->text, "z", q.z);
    v->onCommand(9085, data, sagittal);
    // Created here and released once the command has been handled.
    data->release();
    settle();
    expectOnPlane(axial->getActiveTile(), q, "axial after probe");
    expectOnPlane(coronal->getActiveTile(), q, "coronal after probe");

    // Steps beyond the last slice are dropped before any view moves.
    v->sendCommand(9096, nullptr);
    // 60 steps run well past the end of a 40-slice volume, starting from wherever the probe left
    // the axial view.
    const int32_t last = axial->getFirstTile()->getSliceCount() - 1;
    for (int i = 0; i < 60; ++i) v->onCommand(9001, nullptr, axial);
    settle();
    // The axial index stops at the last slice, and the sagittal cross point still matches the
    // axial one, so no partner moved on a dropped step.
    EXPECT_EQ(axial->getFirstTile()->getSliceIndex(), last);
    EXPECT_LT((sagittal->getCrossPoint() - axial->getCrossPoint()).length(), 0.01f);
}

TEST_F(MultiViewGL, RenderingAndBackRestoresSliceZoomAndCentre) {
    isViewerMulti* v = layout(kLayoutCompare2D, volume.get());
    KeyViewProperty* r = v->getActiveView();
    ASSERT_NE(r, nullptr);
    isViewerBrowser* b = r->getBrowser();
    // Moves five slices and then zooms and shifts the centre, so that restoring each of these can
    // be told apart from the defaults.
    for (int i = 0; i < 5; ++i) v->sendCommand(9002, nullptr);
    b->setZoomRatioAll(1.7f);
    b->centreAllOn(b->getCrossPoint() + Vec3(6, 4, 0));
    frames(2);
    const int32_t slice = b->getFirstTile()->getSliceIndex();
    const float zoom = b->getZoomRatio();
    const Vec3 focal = b->getFocalPoint();

    Recorder active({9112});
    v->sendCommand(9014, nullptr);
    settle();
    // The same view object r now holds a rendering, reported as kind 5, and 9112 carries 1.
    EXPECT_EQ(v->getActiveKind(), 5);
    EXPECT_EQ(v->getActiveView(), r);
    ASSERT_NE(r->getVRView(), nullptr);
    EXPECT_EQ(active.last(9112), 1);
    float w = 0, l = 0;
    EXPECT_TRUE(v->getActiveWindow(w, l));
    v->sendCommand(9015, nullptr);
    // 9015 is expected to change the rendering's kind to 6.
    EXPECT_EQ(v->getActiveKind(), 6);
    frames(3);

    v->sendCommand(9010, nullptr);
    settle();
    ASSERT_NE(r->getBrowser(), nullptr);
    // The browser is read again after returning, because the view may hold a different browser
    // object than before.
    b = r->getBrowser();
    EXPECT_EQ(v->getActiveKind(), 1);
    EXPECT_EQ(active.last(9112), 0);
    EXPECT_EQ(b->getFirstTile()->getSliceIndex(), slice);
    EXPECT_NEAR(b->getZoomRatio(), zoom, 0.01f);
    // The centre across the screen (the depth of the camera's focal point is its own).
    const Vec3 n = b->getFirstTile()->getImageActor()->getCurrentSlice()->matrix.column(2).normalized();
    const Vec3 off = b->getFocalPoint() - focal;
    // off - n(n · off) drops the component along the normal, so only the on-screen shift of the
    // centre is compared; the camera depth may differ.
    EXPECT_LT((off - n * n.dot(off)).length(), 0.05f);
    // The returning view keeps the full 1000-point width of its Compare2D place.
    EXPECT_EQ(rectOf(r).size.width, kW);
}

TEST_F(MultiViewGL, TouchedViewBecomesActiveWithTheFrame) {
    isViewerMulti* v = layout(kLayoutMpr3D, volume.get());
    const std::vector<KeyViewProperty*> views = v->allViews();
    ASSERT_EQ(views.size(), 4u);
    // Before any touch, the first view is active and its tile shows the active frame.
    EXPECT_TRUE(views[0]->getBrowser()->getActiveTile()->hasActiveFrame());
    Recorder active({9112});
    // The coronal view's tile is touched: it relays 9096 to its browser, which relays it here.
    isViewerImage* tile = views[1]->getBrowser()->getFirstTile();
    // Only the tile is poked; reaching the layout depends on the relay through the browser.
    tile->onCommand(9096, nullptr, nullptr);
    settle();
    EXPECT_EQ(v->getActiveView(), views[1]);
    EXPECT_TRUE(tile->hasActiveFrame());
    EXPECT_FALSE(views[0]->getBrowser()->getActiveTile()->hasActiveFrame());
    EXPECT_EQ(active.last(9112), 0);
    engine::Rect rect;
    ASSERT_TRUE(v->getActiveRect(rect));
    // This is the second Mpr3D view's place, the top-right quarter.
    expectRect(rect, 502, 402, 498, 398);
    // The rendering view.
    v->onCommand(9096, nullptr, views[2]->getVRView());
    settle();
    EXPECT_EQ(v->getActiveView(), views[2]);
    EXPECT_TRUE(views[2]->getVRView()->isActiveView());
    EXPECT_FALSE(tile->hasActiveFrame());
    EXPECT_EQ(active.last(9112), 1);
    // A view of another layout is ignored.
    isViewerBrowser* stranger = isViewerBrowser::create();
    v->onCommand(9096, nullptr, stranger);
    EXPECT_EQ(v->getActiveView(), views[2]);
}

TEST_F(MultiViewGL, EveryCommandIsSafeWithAndWithoutViews) {
    isViewerMulti* v = layout(kLayoutMpr3D, volume.get());
    auto everything = [&](const char* where) {
        SCOPED_TRACE(where);
        // Each id is sent four ways: without data, with JSON and numbers, as an int and as a
        // float.
        for (int32_t id = 9000; id <= 9112; ++id) {
            if (id == 9053) continue;  // the movie would keep running between the commands
            v->sendCommand(id, nullptr);
            NSUI::NSNotificationData* data = NSUI::NSNotificationData::create();
            // The JSON holds every field the commands read; values are quoted strings.
            data->text = "{\"x\":\"1\",\"y\":\"2\",\"z\":\"3\",\"ww\":\"300\",\"wl\":\"40\",\"w\":\"100\",\"h\":\"80\"}";
            data->intValue = 2;
            data->floatValue = 1.1f;
            v->sendCommand(id, data);
            data->release();
            v->sendInt(id, 1);
            v->sendFloat(id, 0.9f);
        }
        settle();
    };
    everything("four views");
    // After removing all views the active view is null, and the same commands are sent again.
    v->removeAllViews();
    EXPECT_EQ(v->getActiveView(), nullptr);
    EXPECT_EQ(v->viewCount(), 0u);
    everything("no views");
    EXPECT_EQ(v->getActiveKind(), 0);
    engine::Rect rect;
    int32_t index = 0, count = 0;
    float w = 0, l = 0;
    // Every getter reports failure and leaves an empty path when there are no views.
    EXPECT_FALSE(v->getActiveRect(rect));
    EXPECT_FALSE(v->getActiveSlice(index, count));
    EXPECT_FALSE(v->getActiveWindow(w, l));
    EXPECT_EQ(v->getActiveFilePath(), "");
    v->setWindowForActive(100, 10);
    // An unknown mode leaves no views either.
    manager->setLayout(42);
    EXPECT_EQ(v->viewCount(), 0u);
    EXPECT_EQ(v->getActiveView(), nullptr);
}

TEST_F(MultiViewGL, WindowForActiveReachesEveryViewOfTheVolume) {
    isViewerMulti* v = layout(kLayoutMpr, volume.get());
    // The first and active view's volume is shown in all three views, so all three take the
    // window.
    v->setWindowForActive(900, 60);
    for (KeyViewProperty* r : v->allViews()) {
        float w = 0, l = 0;
        ASSERT_TRUE(r->getBrowser()->getWindow(w, l));
        EXPECT_FLOAT_EQ(w, 900);
        EXPECT_FLOAT_EQ(l, 60);
    }
    // Another series dropped on the coronal view: its own key, the window of its own.
    RefPtr<isImageData> other = makeVolume(16, 16, 10);
    KeyViewProperty* coronal = v->allViews()[2];
    ASSERT_TRUE(v->setVolumeForView(coronal, other.get()));
    EXPECT_EQ(coronal->getKind(), 3);
    EXPECT_EQ(coronal->getKey(), static_cast<int64_t>(other->getObjectId()));
    // Only the two views still showing the first volume count as views of it.
    EXPECT_EQ(v->viewsOfVolume(v->getActiveView(), volume.get()).size(), 2u);
    v->setWindowForActive(500, 50);
    float w = 0, l = 0;
    ASSERT_TRUE(coronal->getBrowser()->getWindow(w, l));
    // The new window reached only the views of the active volume, not the coronal view.
    EXPECT_NE(w, 500);
    // A null view is refused.
    EXPECT_FALSE(v->setVolumeForView(nullptr, other.get()));
}

TEST_F(MultiViewGL, DoubleTappedTileFillsTheLayoutAndComesBack) {
    using TP = isInteractorBase::TouchPoint;
    isViewerMulti* v = layout(kLayoutMpr, volume.get());
    const std::vector<KeyViewProperty*> views = v->allViews();
    ASSERT_EQ(views.size(), 3u);
    isViewerImage* tile = views[2]->getBrowser()->getFirstTile();
    const engine::Vec2 place = tile->getPosition();
    const engine::Size size = tile->getContentSize();
    // Each tap lasts 30 ms with 60 ms between taps on the clock the interactor reads; the extra
    // 400 ms and settle() let the gesture finish.
    auto doubleTap = [&] {
        isInteractorImage* in = tile->getInteractor();
        for (int i = 0; i < 2; ++i) {
            in->touchesBegan({TP{1, {100, 100}}});
            gNow += 30;
            in->touchesEnded({TP{1, {100, 100}}});
            gNow += 60;
        }
        gNow += 400;
        settle();
    };
    doubleTap();
    // The coronal view's tile covers the whole layout; the other views' tiles are parked.
    const engine::Vec2 inViewer = tile->getPosition() + views[2]->getBrowser()->getPosition();
    EXPECT_NEAR(inViewer.x, 0, 0.01f);
    EXPECT_NEAR(inViewer.y, 0, 0.01f);
    EXPECT_NEAR(tile->getContentSize().width, kW, 0.01f);
    EXPECT_NEAR(tile->getContentSize().height, kH, 0.01f);
    EXPECT_TRUE(views[2]->getBrowser()->isMaximised());
    // A tile of another view is flagged as displaced while one tile fills the layout.
    EXPECT_TRUE(views[0]->getBrowser()->getFirstTile()->displaced);
    // A new area: the tile fills it and comes back to its place in the new arrangement.
    manager->setRect(engine::Rect(0, 0, 800, 600));
    EXPECT_NEAR((tile->getPosition() + views[2]->getBrowser()->getPosition()).x, 0, 0.01f);
    EXPECT_NEAR(tile->getContentSize().width, 800, 0.01f);
    EXPECT_NEAR(tile->getContentSize().height, 600, 0.01f);
    EXPECT_TRUE(views[0]->getBrowser()->getFirstTile()->displaced);
    manager->setRect(engine::Rect(0, 0, kW, kH));
    // Grid changes wait until the view is back.
    v->onCommand(9021, nullptr, views[2]->getBrowser());
    EXPECT_EQ(views[2]->getBrowser()->getTiles().size(), 1u);
    doubleTap();
    // The second double tap puts the tile back exactly at its place and size from before the
    // first.
    EXPECT_EQ(tile->getPosition(), place);
    EXPECT_EQ(tile->getContentSize(), size);
    EXPECT_FALSE(views[0]->getBrowser()->getFirstTile()->displaced);
}

// A view of one multi-frame image has no slices to move: the movie commands of the layout
// play, stop and step the image's frames, and the movie's state follows the frames' cine
// also when the view's own cine buttons change it. The slice keys and the wheel step the
// frames, stopping at the first and the last (Home and End go there); the slider's place is
// the frame. An ordinary
// series keeps its slice movie and its slices.
TEST_F(MultiViewGL, MovieOfOneMultiFrameImagePlaysItsFrames) {
    // Six frames; frame f holds 100 * f (see makeMultiFrameImage).
    RefPtr<isImageData> clip = makeMultiFrameImage(6);
    isViewerMulti* v = layout(kLayoutCompare2D, clip.get());
    ASSERT_NE(v->getActiveView(), nullptr);
    isViewerBrowser* b = v->getActiveView()->getBrowser();
    ASSERT_NE(b, nullptr);
    isViewerImage* tile = b->getFirstTile();
    isNodeImage* node = tile->getImageActor()->getImageNode();
    // Listens for movie state notifications addressed to the layout.
    Recorder movie({9056}, v);
    settle();
    ASSERT_NE(node->getImage(), nullptr);
    ASSERT_EQ(node->getImage()->frames, 6);

    // frame -1 means the frame must differ from before, -3 means it must stay put while stopped,
    // and a movieState of -2 means no 9056 notification has been heard yet.
    struct Step {
        const char* what;
        std::function<void()> act;
        bool playing;     // the image's cine afterwards
        int frame;        // -1: any other frame than before
        int movieState;   // last movie state heard by the layout's owner (-2: none yet)
    };
    // k is captured by value; tile and b are captured by reference and outlive the steps.
    auto key = [&](int k) { return [&, k] { tile->onKeyEvent(k, false); }; };
    // A negative y steps forward and a positive y steps back.
    auto wheel = [&](float y) { return [&, y] { tile->onMouseScroll(0, 0, y); }; };
    const Step steps[] = {
        {"key Up at the first frame: stays", key(engine::kKeyUp), false, 0, -2},
        {"key Down: one frame on", key(engine::kKeyDown), false, 1, -2},
        {"PageDown: one frame on", key(engine::kKeyPageDown), false, 2, -2},
        {"wheel towards the user: one frame on", wheel(-1), false, 3, -2},
        {"wheel away: one frame back", wheel(1), false, 2, -2},
        {"PageUp: one frame back", key(engine::kKeyPageUp), false, 1, -2},
        {"the slider chooses a frame", [&] { EXPECT_TRUE(b->showFrame(4)); }, false, 4, -2},
        {"the slider beyond the end: the last frame", [&] { EXPECT_TRUE(b->showFrame(9)); }, false, 5, -2},
        {"key Down at the last frame: stays", key(engine::kKeyDown), false, 5, -2},
        {"key Up: one frame back", key(engine::kKeyUp), false, 4, -2},
        {"Home: the first frame", key(engine::kKeyHome), false, 0, -2},
        {"End: the last frame", key(engine::kKeyEnd), false, 5, -2},
        {"the slider at its start", [&] { EXPECT_TRUE(b->showFrame(0)); }, false, 0, -2},
        {"faster while stopped: one frame on", [&] { v->sendCommand(9055, nullptr); }, false, 1, -2},
        {"slower while stopped: one frame back", [&] { v->sendCommand(9054, nullptr); }, false, 0, -2},
        {"slower from the first frame: the last", [&] { v->sendCommand(9054, nullptr); }, false, 5, -2},
        {"play", [&] { v->sendCommand(9053, nullptr); }, true, -1, 1},
        {"stop", [&] { v->sendCommand(9053, nullptr); }, false, -3, 0},
        {"the view's own play button", [&] {
             // Posted straight to the notification centre with the tile as sender, as the view's
             // own button would, bypassing the layout's command.
             NSUI::NSNotificationCenter::getInstance()->post(nullptr, 9046, nullptr, tile, false);
         }, true, -1, 1},
        {"another view becomes active: the frames stop", [&] { b->onCommand(9096, nullptr, v); }, false, -3, 0},
    };
    // Frame before each step, for the "any other frame" check.
    int before = node->getFrame();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        settle();
        // 40 frames of 16 ms is about 0.64 s, long enough for playing frames to advance.
        if (s.playing) frames(40);  // a few tenths of a second: the frames move
        EXPECT_EQ(node->isPlaying(), s.playing);
        // The browser's slice movie never starts for a multi-frame image.
        EXPECT_FALSE(b->playing);  // never the slice movie
        if (s.frame >= 0) {
            EXPECT_EQ(node->getFrame(), s.frame);
        } else if (s.frame == -1) {
            EXPECT_NE(node->getFrame(), before);
        }
        EXPECT_EQ(movie.last(9056), s.movieState);
        int32_t at = -1, count = 0;
        EXPECT_TRUE(b->getFramePosition(at, count));
        EXPECT_EQ(count, 6);
        // The slider position is compared only while stopped, since the frame keeps moving while
        // playing.
        if (!s.playing) {
            EXPECT_EQ(at, node->getFrame());
        }
        if (s.frame == -3) {
            // Stopped where it was.
            const int stopped = node->getFrame();
            // While stopped, another 0.64 s must not move the frame.
            frames(40);
            EXPECT_EQ(node->getFrame(), stopped);
        }
        before = node->getFrame();
    }

    // Playing, the movie's commands change the speed of the frames.
    v->sendCommand(9053, nullptr);
    settle();
    ASSERT_TRUE(node->isPlaying());
    v->sendCommand(9055, nullptr);
    // The two periods checked imply steps of 20: 9055 gives 40, and two 9054 commands give 80.
    EXPECT_EQ(node->getFramePeriod(), 40);
    v->sendCommand(9054, nullptr);
    v->sendCommand(9054, nullptr);
    EXPECT_EQ(node->getFramePeriod(), 80);
    v->sendCommand(9053, nullptr);
    settle();
    EXPECT_FALSE(node->isPlaying());

    // A series of slices: the slice movie, as before.
    manager->setup(volume.get(), engine::Rect(0, 0, kW, kH), kLayoutCompare2D);
    frames(2);
    isViewerBrowser* slices = v->getActiveView()->getBrowser();
    v->sendCommand(9053, nullptr);
    EXPECT_TRUE(slices->playing);
    v->sendCommand(9053, nullptr);
    EXPECT_FALSE(slices->playing);
    int32_t at = -1, count = 0;
    // A slice series has no frame position and refuses a frame choice.
    EXPECT_FALSE(slices->getFramePosition(at, count));
    EXPECT_FALSE(slices->showFrame(1));
    const int32_t slice = slices->getFirstTile()->getSliceIndex();
    slices->getFirstTile()->onKeyEvent(engine::kKeyDown, false);
    settle();
    // The Down key steps the slice here, where on the multi-frame image it stepped the frame.
    EXPECT_EQ(slices->getFirstTile()->getSliceIndex(), slice + 1);
}
