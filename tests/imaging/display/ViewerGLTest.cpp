// The image viewer, its interactor and the measurement actors under a real GL context
// (xvfb-run): gesture thresholds, tool commands, orientation commands on volumes acquired
// in each plane, zoom margins, measurements per view key, deleting or dropping the
// measurement being edited, and the cine buttons of multi-frame images.
#include "engine/Director.h"
#include "engine/EventDispatcher.h"
#include "engine/GLView.h"
#include "engine/Scene.h"
#include "framework/NSNotificationCenter.h"
#include "imaging/data/isGeometry.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/isActorImage.h"
#include "imaging/display/isActorROI.h"
#include "imaging/display/isCamera.h"
#include "imaging/display/isDisplayOrientation.h"
#include "imaging/display/isImageCopy.h"
#include "imaging/display/isInteractor.h"
#include "imaging/display/isNodeOverlay.h"
#include "imaging/display/isActorOverlay.h"
#include "imaging/display/isActor.h"
#include "imaging/display/isNodeImage.h"
#include "imaging/display/isNodeImageByShader.h"
#include "imaging/display/isOrientation.h"
#include "imaging/display/isViewerImage.h"
#include "imaging/roi/ROIShapes.h"
#include "imaging/roi/isROIManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace isImageSDK;
using engine::RefPtr;
using engine::Vec2;
using engine::Vec3;
using TP = isInteractorBase::TouchPoint;

namespace {

constexpr int kW = 480, kH = 320;
double gNow = 0;

// 20 x 20 x 20 voxels of 2 mm, head first supine unless told, acquired with the given row and column
// directions; value 100 everywhere.
RefPtr<isImageData> makeVolume(Vec3 row, Vec3 column, const std::string& label = "series-a",
                               int32_t posture = kSupine, int32_t headFeet = kHeadFirst) {
    RefPtr<isImageData> v(new isImageData(), true);
    v->init();
    const engine::Mat4 m = sliceMatrix(posture, headFeet, row, column, {-19, -19, -19});
    EXPECT_TRUE(v->allocateVolume(20, 20, 20, 2, 2, 2, kPixelS16, posture, headFeet, m));
    for (int k = 0; k < 20; ++k) {
        isSliceInfo* s = v->sliceAt(k);
        s->modality = kModalityCT;
        s->windowWidth = 400;
        s->windowCenter = 40;
        auto* p = reinterpret_cast<int16_t*>(s->pixels);
        for (int i = 0; i < 400; ++i) p[i] = 100;
    }
    v->setSeriesLabel(label);
    v->valid = true;
    return v;
}

class ViewerGL : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        isNodeImageByShader::setFrameTimeSource([] { return 0.0; });
        isInteractorBase::clock = [] { return gNow; };
        engine::GLView::Options o;
        o.resizable = false;
        o.vsync = false;
        o.highDensity = false;
        view = engine::GLView::create("viewer test", kW, kH, o);
        if (!view) return;
        engine::Director::getInstance()->setOpenGLView(view);
        engine::Director::getInstance()->setDesignResolutionSize(kW, kH);
        NSUI::NSNotificationCenter::getInstance();
        for (int i = 0; i < 3; ++i) engine::Director::getInstance()->stepFrame(0.6f);
    }
    void SetUp() override {
        if (!view) GTEST_SKIP() << "no display (run under xvfb-run)";
        gNow = 10000;
        scene = engine::Scene::create();
        d->runWithScene(scene);
        d->stepFrame(0);
        viewer = isViewerImage::create();
        viewer->setAnchorPoint({0, 0});
        viewer->setPosition(0, 0);
        viewer->setContentSize({kW, kH});
        scene->addChild(viewer);
        volume = makeVolume({1, 0, 0}, {0, 1, 0});
        viewer->setSeries(volume.get());
        frames(3);
    }
    void TearDown() override {
        if (!view) return;
        d->runWithScene(engine::Scene::create());
        frames(5);
        isROIManager::getInstance()->clear();
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            d->setNeedsRedraw();
            d->stepFrame(0.016f);
        }
    }
    // Runs frames until every queued notification was delivered (one a frame).
    void settle() {
        for (int i = 0; i < 400 && NSUI::NSNotificationCenter::getInstance()->pendingCount() > 0; ++i) frames(1);
        frames(2);
    }
    // One-finger gesture: begin, moves in steps (each `ms` apart), end.
    void drag(Vec2 from, Vec2 to, int steps = 5, double ms = 40) {
        isInteractorImage* in = viewer->getInteractor();
        in->touchesBegan({TP{1, from}});
        for (int i = 1; i <= steps; ++i) {
            gNow += ms;
            in->touchesMoved({TP{1, from + (to - from) * (static_cast<float>(i) / steps)}});
        }
        gNow += ms;
        in->touchesEnded({TP{1, to}});
        gNow += 400;
    }
    void tap(Vec2 p) {
        isInteractorImage* in = viewer->getInteractor();
        in->touchesBegan({TP{1, p}});
        gNow += 30;
        in->touchesEnded({TP{1, p}});
        gNow += 400;
    }
    size_t shown() const { return viewer->getRoiContainer()->getMeasurements().size(); }

    static inline engine::GLView* view = nullptr;
    engine::Director* d = engine::Director::getInstance();
    engine::Scene* scene = nullptr;
    isViewerImage* viewer = nullptr;
    RefPtr<isImageData> volume;
};

// Records the ids of the notifications posted with the viewer as object.
struct Recorder {
    explicit Recorder(void* object, std::vector<int32_t> ids) {
        for (int32_t id : ids)
            NSUI::NSNotificationCenter::getInstance()->addObserver(
                this, object, [this](engine::Ref*, uint32_t i, NSUI::NSNotificationData* dd) {
                    seen.push_back(static_cast<int32_t>(i));
                    if (dd) values.push_back(dd->floatValue);
                },
                id);
    }
    ~Recorder() { NSUI::NSNotificationCenter::getInstance()->removeObservers(this); }
    int count(int32_t id) const { return static_cast<int>(std::count(seen.begin(), seen.end(), id)); }
    std::vector<int32_t> seen;
    std::vector<float> values;
};

}  // namespace

TEST_F(ViewerGL, GestureThresholds) {
    isInteractorImage* in = viewer->getInteractor();
    in->setMode(isInteractorImage::kPan);
    Recorder r(viewer, {9001, 9002, 9061, 9065});
    // A flick of 200 px within 80 ms is a swipe (next slice for a flick to the right) ...
    drag({100, 150}, {300, 150}, 2, 25);
    // ... the same movement over 300 ms a pan.
    drag({100, 150}, {300, 150}, 6, 50);
    settle();
    EXPECT_EQ(r.count(9001), 1);
    EXPECT_EQ(r.count(9002), 0);
    EXPECT_EQ(r.count(9065), 2);  // both gestures end a pan with its total
    // The mouse's emulated touch does not flick.
    in->swipeEnabled = false;
    drag({100, 150}, {300, 150}, 2, 25);
    settle();
    EXPECT_EQ(r.count(9001), 1);
    in->swipeEnabled = true;

    // 2 px of movement is still a tap for the measurement tools, 3 px is not: a tap on an
    // empty place deselects the new point; after a 3 px move it stays selected.
    viewer->setToolMode(isInteractorImage::kPoint);
    drag({100, 100}, {102, 100}, 1, 20);
    ASSERT_EQ(shown(), 1u);
    EXPECT_EQ(viewer->getRoiContainer()->getMeasurements()[0]->activeHandle, -1);
    drag({200, 100}, {203, 100}, 1, 20);
    ASSERT_EQ(shown(), 2u);
    EXPECT_EQ(viewer->getRoiContainer()->getMeasurements()[1]->activeHandle, 0);
}

TEST_F(ViewerGL, DoubleTapTimingFinishesPolygons) {
    viewer->setToolMode(isInteractorImage::kPolygon);
    isInteractorImage* in = viewer->getInteractor();
    const Vec2 pts[5] = {{100, 100}, {200, 100}, {250, 180}, {200, 250}, {120, 240}};
    drag(pts[0], pts[1]);
    for (int i = 2; i < 5; ++i) tap(pts[i]);
    ASSERT_EQ(shown(), 1u);
    auto* polygon = dynamic_cast<isActorROIPolygon*>(viewer->getRoiContainer()->getMeasurements()[0]);
    ASSERT_NE(polygon, nullptr);
    EXPECT_FALSE(polygon->closed);
    // Two begins 200 ms apart are two touches: another vertex.
    in->touchesBegan({TP{1, {110, 160}}});
    gNow += 20;
    in->touchesEnded({TP{1, {110, 160}}});
    gNow += 180;
    in->touchesBegan({TP{1, {110, 160}}});
    gNow += 20;
    in->touchesEnded({TP{1, {110, 160}}});
    EXPECT_FALSE(polygon->closed);
    gNow += 400;
    // 150 ms apart: a double tap, which closes the polygon (dropping the last two vertices).
    const size_t before = static_cast<ROIPolygon*>(polygon->roi)->vertices.size();
    in->touchesBegan({TP{1, {60, 160}}});
    gNow += 20;
    in->touchesEnded({TP{1, {60, 160}}});
    gNow += 130;
    in->touchesBegan({TP{1, {60, 160}}});
    gNow += 20;
    in->touchesEnded({TP{1, {60, 160}}});
    EXPECT_TRUE(polygon->closed);
    // The first tap of the double tap placed a vertex (and its follower); both are dropped.
    EXPECT_EQ(static_cast<ROIPolygon*>(polygon->roi)->vertices.size(), before - 1);
}

TEST_F(ViewerGL, NumberingDeletionAndSlices) {
    viewer->setToolMode(isInteractorImage::kLine);
    drag({50, 50}, {150, 50});
    drag({50, 100}, {150, 100});
    drag({50, 150}, {150, 150});
    ASSERT_EQ(shown(), 3u);
    isActorROI* c = viewer->getRoiContainer();
    EXPECT_EQ(c->getMeasurements()[2]->number, 3);
    // Deleting line 3 gives its number to the next line; deleting line 2 does not.
    EXPECT_TRUE(viewer->deleteLast());
    drag({50, 200}, {150, 200});
    EXPECT_EQ(c->getMeasurements().back()->number, 3);
    c->removeMeasurement(c->getMeasurements()[1]);
    drag({50, 250}, {150, 250});
    EXPECT_EQ(c->getMeasurements().back()->number, 4);
    // A tap on an empty spot in line mode makes a zero-length line, removed at once.
    tap({300, 300});
    EXPECT_EQ(shown(), 3u);
    // Away and back: the same three, renumbered 1, 2, 3.
    viewer->onCommand(9001, nullptr, viewer);
    settle();
    EXPECT_EQ(shown(), 0u);
    viewer->onCommand(9002, nullptr, viewer);
    settle();
    ASSERT_EQ(shown(), 3u);
    EXPECT_EQ(c->getMeasurements()[2]->number, 3);
    // Another orientation at the same index is another key.
    EXPECT_EQ(isROIManager::getInstance()->entries().size(), 3u);
}

TEST_F(ViewerGL, DeletingOrDroppingTheEditedMeasurementIsSafe) {
    viewer->setToolMode(isInteractorImage::kLine);
    isInteractorImage* in = viewer->getInteractor();
    // Delete while the line is being dragged: later moves and the release touch nothing.
    in->touchesBegan({TP{1, {50, 50}}});
    gNow += 40;
    in->touchesMoved({TP{1, {100, 50}}});
    ASSERT_NE(in->getActive(), nullptr);
    EXPECT_TRUE(viewer->deleteSelected());
    EXPECT_EQ(in->getActive(), nullptr);
    gNow += 40;
    in->touchesMoved({TP{1, {120, 50}}});
    gNow += 40;
    in->touchesEnded({TP{1, {130, 50}}});
    EXPECT_EQ(shown(), 0u);
    EXPECT_TRUE(isROIManager::getInstance()->entries().empty());
    settle();

    // A new series while a line is being drawn.
    in->touchesBegan({TP{1, {50, 50}}});
    gNow += 40;
    in->touchesMoved({TP{1, {100, 50}}});
    RefPtr<isImageData> other = makeVolume({1, 0, 0}, {0, 1, 0}, "series-b");
    viewer->setSeries(other.get());
    EXPECT_EQ(in->getActive(), nullptr);
    gNow += 40;
    in->touchesMoved({TP{1, {120, 50}}});
    in->touchesEnded({TP{1, {130, 50}}});
    settle();
    EXPECT_EQ(shown(), 0u);

    // Removing an entry the registry does not hold releases nothing.
    ROILine* loose = ROILine::create();
    loose->retain();
    isROIManager::getInstance()->remove(loose);
    EXPECT_EQ(loose->getReferenceCount(), 2);
    loose->release();
    loose->release();
}

TEST_F(ViewerGL, ObliquePlanesHaveTheirOwnKey) {
    viewer->setToolMode(isInteractorImage::kLine);
    drag({50, 50}, {150, 50});
    ASSERT_EQ(shown(), 1u);
    viewer->setToolMode(isInteractorImage::kWindowLevel);
    RefPtr<NSUI::NSNotificationData> t(NSUI::NSNotificationData::create(), true);
    t->floatValue = 30;
    viewer->onCommand(9008, t.get(), viewer);
    settle();
    EXPECT_EQ(viewer->getKind(), isViewerImage::kOblique);
    EXPECT_EQ(shown(), 0u);
    viewer->setToolMode(isInteractorImage::kLine);
    drag({50, 100}, {150, 100});
    ASSERT_EQ(shown(), 1u);
    const int32_t obliqueKey = viewer->getRoiContainer()->getMeasurements()[0]->roi->viewKey;
    // Back to the stored plane: only the first line.
    viewer->onCommand(9010, nullptr, viewer);
    viewer->onCommand(9016, nullptr, viewer);
    viewer->onKeyEvent('r', false);
    settle();
    ASSERT_EQ(shown(), 1u);
    EXPECT_NE(viewer->getRoiContainer()->getMeasurements()[0]->roi->viewKey, obliqueKey);
}

TEST_F(ViewerGL, OrientationCommandsFollowThePlaneClass) {
    struct Case {
        const char* name;
        Vec3 row, column;
    };
    const Case cases[] = {{"axial", {1, 0, 0}, {0, 1, 0}}, {"sagittal", {0, 1, 0}, {0, 0, -1}}, {"coronal", {1, 0, 0}, {0, 0, -1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefPtr<isImageData> v = makeVolume(c.row, c.column, c.name);
        viewer->setSeries(v.get());
        settle();
        for (int k = 0; k < 3; ++k) {
            viewer->onCommand(9010 + k, nullptr, viewer);
            settle();
            EXPECT_EQ(viewer->getKind(), k + 1) << "command " << 9010 + k;
            isSliceInfo* s = viewer->getImageActor()->getCurrentSlice();
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(classifyPlane(s->matrix, s->posture, s->headFeet), k + 1);
        }
    }
}

// Every plane is laid out by anatomy whichever way the series was cut and however the
// patient lay: axial with the patient's left on the right and anterior up, coronal with the
// left on the right and superior up, sagittal with anterior on the left and superior up. The
// edge letters say the same, and pictures written on the command line are laid out alike.
TEST_F(ViewerGL, PlanesAreShownByAnatomyForEveryAcquisitionAndPosition) {
    struct Acquisition {
        const char* name;
        Vec3 row, column;
    };
    const Acquisition acquisitions[] = {{"axial", {1, 0, 0}, {0, 1, 0}},
                                        {"sagittal", {0, 1, 0}, {0, 0, -1}},
                                        {"coronal", {1, 0, 0}, {0, 0, -1}},
                                        {"axial reversed", {-1, 0, 0}, {0, -1, 0}}};
    struct Position {
        const char* name;
        int32_t posture, headFeet;
    };
    const Position positions[] = {{"HFS", kSupine, kHeadFirst},      {"FFS", kSupine, kFeetFirst},
                                  {"HFP", kProne, kHeadFirst},       {"FFP", kProne, kFeetFirst},
                                  {"HFDR", kDecubitusRight, kHeadFirst}, {"FFDL", kDecubitusLeft, kFeetFirst}};
    // Patient directions (x left, y posterior, z superior) expected on screen right and up.
    const Vec3 left(1, 0, 0), anterior(0, -1, 0), posterior(0, 1, 0), superior(0, 0, 1);
    struct View {
        const char* name;
        Vec3 right, up;
        const char *rightLetter, *topLetter;
    };
    const View views[3] = {{"axial view", left, anterior, "L", "A"},
                           {"sagittal view", posterior, superior, "P", "S"},
                           {"coronal view", left, superior, "L", "S"}};
    for (const Acquisition& a : acquisitions) {
        for (const Position& p : positions) {
            SCOPED_TRACE(std::string(a.name) + " " + p.name);
            RefPtr<isImageData> v = makeVolume(a.row, a.column, a.name, p.posture, p.headFeet);
            viewer->setSeries(v.get());
            settle();
            for (int k = 0; k < 3; ++k) {
                SCOPED_TRACE(views[k].name);
                viewer->onCommand(9010 + k, nullptr, viewer);
                settle();
                ASSERT_EQ(viewer->getKind(), k + 1);
                isCamera* cam = viewer->getWorldCamera();
                const Vec3 c = viewer->getCrossPoint();
                const Vec3 sc = cam->worldToScreen(c);
                const Vec3 sr = cam->worldToScreen(c + patientToWorld(p.posture, p.headFeet, views[k].right) * 10);
                const Vec3 su = cam->worldToScreen(c + patientToWorld(p.posture, p.headFeet, views[k].up) * 10);
                EXPECT_GT(sr.x - sc.x, 5) << "screen right";
                EXPECT_NEAR(sr.y, sc.y, 0.5f);
                EXPECT_GT(su.y - sc.y, 5) << "screen up";
                EXPECT_NEAR(su.x, sc.x, 0.5f);
                const isOrientationLabels l =
                    orientationLetters(cam->getRightAxis(), -cam->getUpAxis(), p.posture, p.headFeet);
                EXPECT_EQ(l.right, views[k].rightLetter);
                EXPECT_EQ(l.top, views[k].topLetter);
                // The command line's layout of the same slice: picture x along screen right,
                // picture y (down) along screen down.
                isSliceInfo* s = viewer->getImageActor()->getCurrentSlice();
                ASSERT_NE(s, nullptr);
                const isDisplayLayout layout = displayLayout(*s);
                const Vec3 colDir = s->matrix.column(0).normalized(), rowDir = s->matrix.column(1).normalized();
                const Vec3 pictureX = (layout.xAxis == 0 ? colDir : rowDir) * static_cast<float>(layout.xSign);
                const Vec3 pictureY = (layout.xAxis == 0 ? rowDir : colDir) * static_cast<float>(layout.ySign);
                EXPECT_GT(pictureX.dot(cam->getRightAxis()), 0.99f);
                EXPECT_GT(pictureY.dot(-cam->getUpAxis()), 0.99f);
            }
        }
    }
}

// Collects what is posted with one id from anyone.
struct AnyRecorder {
    explicit AnyRecorder(int32_t id) {
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            this, nullptr, [this](engine::Ref*, uint32_t, NSUI::NSNotificationData* dd) {
                intValue3.push_back(dd ? dd->intValue3 : -1);
                pointers.push_back(dd ? dd->pointer : nullptr);
            },
            id);
    }
    ~AnyRecorder() { NSUI::NSNotificationCenter::getInstance()->removeObservers(this); }
    std::vector<int32_t> intValue3;
    std::vector<void*> pointers;
};

// 9102 asks a view for a copy of its image; the answer (9103) carries a record of its own.
TEST_F(ViewerGL, CopyOfTheShownImage) {
    AnyRecorder copies(9103);
    const int32_t id = static_cast<int32_t>(viewer->getObjectId());
    auto ask = [&](int32_t target, bool throughTheBus) {
        RefPtr<NSUI::NSNotificationData> q(NSUI::NSNotificationData::create(), true);
        q->intValue3 = target;
        if (throughTheBus) NSUI::NSNotificationCenter::getInstance()->post(nullptr, 9102, q.get(), nullptr, false);
        else viewer->onCommand(9102, q.get(), nullptr);
        settle();
    };
    ask(id + 1000, true);  // another view's id
    EXPECT_TRUE(copies.pointers.empty());
    viewer->onCommand(9002, nullptr, viewer);  // a slice of its own: 18
    settle();
    ask(id, true);
    ASSERT_EQ(copies.pointers.size(), 1u);
    EXPECT_EQ(copies.intValue3[0], id);
    auto* copy = static_cast<isSliceInfo*>(copies.pointers[0]);
    ASSERT_NE(copy, nullptr);
    isSliceInfo* shown = viewer->getImageActor()->getCurrentSlice();
    ASSERT_NE(shown, nullptr);
    EXPECT_NE(copy->pixels, shown->pixels);
    EXPECT_TRUE(copy->ownsPixels);
    EXPECT_EQ(copy->rows, shown->rows);
    EXPECT_EQ(copy->columns, shown->columns);
    EXPECT_EQ(copy->pixelType, kPixelS16);
    EXPECT_FLOAT_EQ(copy->spacingX, 2.0f);
    EXPECT_FLOAT_EQ(copy->windowWidth, 400.0f);
    EXPECT_EQ(copy->matrix.column(3), shown->matrix.column(3));
    EXPECT_EQ(std::memcmp(copy->pixels, shown->pixels, shown->pixelBytes()), 0);
    delete copy;
    // A view of its own also answers "the view" (0).
    ask(0, false);
    ASSERT_EQ(copies.pointers.size(), 2u);
    delete static_cast<isSliceInfo*>(copies.pointers[1]);
}

// A copy of a multi-frame image shows the frame on screen in its first frame.
TEST(ImageCopy, FrameOnShowComesFirst) {
    isSliceInfo s;
    s.columns = 3;
    s.rows = 2;
    s.frames = 3;
    s.pixelType = kPixelU16;
    s.filePath = "/data/cine.dcm";
    s.pixels = allocatePixels(s.pixelBytes());
    s.ownsPixels = true;
    auto* p = reinterpret_cast<uint16_t*>(s.pixels);
    for (int i = 0; i < 18; ++i) p[i] = static_cast<uint16_t>(i);
    struct Case {
        int frame;
        uint16_t first;
    };
    for (const Case c : {Case{0, 0}, Case{1, 6}, Case{2, 12}, Case{7, 0}}) {
        isSliceInfo* copy = copyShownImage(s, c.frame);
        ASSERT_NE(copy, nullptr);
        auto* q = reinterpret_cast<uint16_t*>(copy->pixels);
        EXPECT_EQ(q[0], c.first) << "frame " << c.frame;
        EXPECT_EQ(q[5], c.first + 5) << "frame " << c.frame;
        EXPECT_EQ(q[17], 17);  // the other frames stay
        EXPECT_EQ(copy->filePath, s.filePath);
        delete copy;
    }
    isSliceInfo empty;
    EXPECT_EQ(copyShownImage(empty), nullptr);
}

// A view that goes says so (9099 with its id); PT and NM open in inverted grey.
TEST_F(ViewerGL, EndOfAViewAndTheDefaultColourTable) {
    AnyRecorder ends(9099);
    isViewerImage* other = isViewerImage::create();
    scene->addChild(other);
    const int32_t id = static_cast<int32_t>(other->getObjectId());
    other->removeFromParent();
    settle();
    ASSERT_EQ(ends.intValue3.size(), 1u);
    EXPECT_EQ(ends.intValue3[0], id);

    struct Case {
        int32_t modality;
        uint8_t first, last;
    };
    for (const Case c : {Case{kModalityPT, 255, 0}, Case{kModalityNM, 255, 0}, Case{kModalityCT, 0, 255},
                         Case{kModalityMR, 0, 255}}) {
        RefPtr<isImageData> v = makeVolume({1, 0, 0}, {0, 1, 0}, "modality" + std::to_string(c.modality));
        for (int k = 0; k < 20; ++k) v->sliceAt(k)->modality = c.modality;
        viewer->setSeries(v.get());
        settle();
        uint8_t rgb[768];
        ASSERT_TRUE(viewer->getPaletteRGB(rgb));
        EXPECT_EQ(rgb[0], c.first) << "modality " << c.modality;
        EXPECT_EQ(rgb[765], c.last) << "modality " << c.modality;
        // Dark on white for the inverted palette.
        EXPECT_EQ(viewer->isWhiteBackground(), c.first == 255) << "modality " << c.modality;
    }
}

// A view taken out of the scene and released is gone with everything it held: the series it
// showed is left with its owner's reference only (a view and its interactor used to keep each
// other, and so the volume, alive until the process ended).
TEST_F(ViewerGL, AReleasedViewLetsGoOfItsSeries) {
    RefPtr<isImageData> v = makeVolume({1, 0, 0}, {0, 1, 0}, "released");
    const int before = v->getReferenceCount();
    isViewerImage* other = isViewerImage::create();
    other->setAnchorPoint({0, 0});
    other->setContentSize({kW / 2, kH / 2});
    scene->addChild(other);
    other->setSeries(v.get());
    settle();
    EXPECT_GT(v->getReferenceCount(), before);
    other->removeFromParent();
    settle();
    EXPECT_EQ(v->getReferenceCount(), before);
}

// The position label reads the world point under the cursor: a tap of the probe on the
// screen place of known voxels of the phantom shows their world coordinates.
TEST_F(ViewerGL, PositionLabelReadsThePointUnderTheCursor) {
    // The phantom (head first supine, axial) has its first voxel at patient (-19, -19, -19)
    // and its voxels 2 mm apart.
    isSliceInfo* s = viewer->getImageActor()->getCurrentSlice();
    ASSERT_NE(s, nullptr);
    viewer->setToolMode(isInteractorImage::kProbeCursor);
    auto label = [&]() -> std::string {
        for (engine::Node* n : viewer->getActors()->findOverlayActor()->getItems())
            if (n->getName() == "mousePos") return static_cast<isNodeOverlayText*>(n)->getValue();
        return "";
    };
    struct Case {
        int column, row;
    };
    for (const Case c : {Case{0, 0}, Case{19, 0}, Case{5, 12}, Case{10, 10}}) {
        // A probe near an edge re-centres the view on the point: fit it again first.
        viewer->onKeyEvent('r', false);
        settle();
        const float patientX = -19.0f + 2 * c.column, patientY = -19.0f + 2 * c.row;
        const Vec3 world = s->matrix.transformPoint({2.0f * c.column, 2.0f * c.row, 0});
        const Vec3 screen = viewer->getWorldCamera()->worldToScreen(world);
        gNow += 1000;  // taps apart, not a double tap
        tap({screen.x, screen.y});
        settle();
        char expected[96];
        std::snprintf(expected, sizeof expected, "x:%.1f,y:%.1f,z:%.1f ", world.x, world.y, world.z);
        EXPECT_EQ(label(), expected) << "voxel " << c.column << "," << c.row;
        // And the world point is the phantom's patient point, mapped.
        const Vec3 back = worldToPatient(s->posture, s->headFeet, world);
        EXPECT_NEAR(back.x, patientX, 1e-3f);
        EXPECT_NEAR(back.y, patientY, 1e-3f);
    }
}

// The cursor text prints the cross point in world (table) coordinates, where the patient's
// head-feet axis is y: stepping an axial slice moves y by the slice spacing and leaves x and
// z, while the slice's position label reads the same offset as the patient's z.
TEST_F(ViewerGL, PositionLabelCarriesTheSliceOffsetOnTheTableAxis) {
    struct Case {
        const char* name;
        int32_t headFeet;
    };
    for (const Case c : {Case{"head first", kHeadFirst}, Case{"feet first", kFeetFirst}}) {
        SCOPED_TRACE(c.name);
        RefPtr<isImageData> v = makeVolume({1, 0, 0}, {0, 1, 0}, std::string("series-") + c.name, kSupine, c.headFeet);
        viewer->setSeries(v.get());
        settle();
        viewer->setToolMode(isInteractorImage::kProbeCursor);
        viewer->onKeyEvent('r', false);
        settle();
        auto label = [&]() -> std::string {
            for (engine::Node* n : viewer->getActors()->findOverlayActor()->getItems())
                if (n->getName() == "mousePos") return static_cast<isNodeOverlayText*>(n)->getValue();
            return "";
        };
        auto read = [&](Vec3& p) {
            const std::string t = label();
            return std::sscanf(t.c_str(), "x:%f,y:%f,z:%f", &p.x, &p.y, &p.z) == 3;
        };
        gNow += 1000;
        tap({kW / 2.0f, kH / 2.0f});
        settle();
        Vec3 before, after;
        ASSERT_TRUE(read(before)) << label();
        const isSliceInfo* s0 = viewer->getImageActor()->getCurrentSlice();
        ASSERT_NE(s0, nullptr);
        const float z0 = worldToPatient(s0->posture, s0->headFeet, s0->matrix.transformPoint({0, 0, 0})).z;
        viewer->onCommand(9001, nullptr, viewer);
        settle();
        ASSERT_TRUE(read(after)) << label();
        const isSliceInfo* s1 = viewer->getImageActor()->getCurrentSlice();
        ASSERT_NE(s1, nullptr);
        const float z1 = worldToPatient(s1->posture, s1->headFeet, s1->matrix.transformPoint({0, 0, 0})).z;
        ASSERT_NEAR(std::fabs(z1 - z0), 2.0f, 1e-3f);
        EXPECT_NEAR(after.x, before.x, 0.051f);
        EXPECT_NEAR(after.z, before.z, 0.051f);
        // Table y is the patient's z head first and its opposite feet first.
        const float sign = c.headFeet == kHeadFirst ? 1.0f : -1.0f;
        EXPECT_NEAR(after.y - before.y, sign * (z1 - z0), 0.051f);
        EXPECT_NEAR(after.y, sign * z1, 0.051f);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%s:%.1fmm", z1 > 0 ? "S" : "I", std::fabs(z1));
        EXPECT_EQ(viewer->getImageActor()->getPositionLabel(), expected);
    }
}

TEST_F(ViewerGL, ZoomStepsMoveTheMargin) {
    RefPtr<NSUI::NSNotificationData> z(NSUI::NSNotificationData::create(), true);
    z->floatValue = 2;
    viewer->onCommand(9062, z.get(), viewer);
    EXPECT_FLOAT_EQ(viewer->keepInViewMargin, 0.3f);
    viewer->onCommand(9062, z.get(), viewer);
    EXPECT_FLOAT_EQ(viewer->keepInViewMargin, 0.4999f);
    z->floatValue = 0.95f;
    viewer->onCommand(9062, z.get(), viewer);
    EXPECT_FLOAT_EQ(viewer->keepInViewMargin, 0.15f);
    // Zooming in stops above 10 times the fitted size; zooming out still works.
    viewer->getInteractor()->setMode(isInteractorImage::kZoom);
    Recorder r(viewer, {9062});
    for (int i = 0; i < 80; ++i) viewer->zoomBy(1.05f);
    drag({200, 100}, {200, 140}, 4, 40);
    settle();
    EXPECT_EQ(r.count(9062), 0);
    drag({200, 140}, {200, 100}, 4, 40);
    settle();
    EXPECT_EQ(r.count(9062), 4);
}

// The cine buttons sit in the top-right corner of a view of a multi-frame image (a single
// frame hides them, also when the corner texts are built again); a click on the middle one
// plays the frames, a second click stops them where they are.
TEST_F(ViewerGL, CineButtonsShowForMultiFrameImagesAndPlayThem) {
    auto button = [&](const char* name) {
        isActorOverlay* o = viewer->getActors()->findOverlayActor();
        return o ? dynamic_cast<isNodeOverlaySprite*>(o->findItem(name)) : nullptr;
    };
    auto shown = [&](const char* name) {
        isNodeOverlaySprite* b = button(name);
        return b && b->isVisibleInTree();
    };
    auto click = [&](isNodeOverlaySprite* b) {
        const Vec2 p = b->convertToWorldSpace({b->getContentSize().width / 2, b->getContentSize().height / 2});
        d->getEventDispatcher()->handleTouchBegan(0, p);
        d->getEventDispatcher()->handleTouchEnded(0, p);
        settle();
    };

    RefPtr<isImageData> multi(new isImageData(), true);
    multi->init();
    const engine::Mat4 m = sliceMatrix(kSupine, kHeadFirst, {1, 0, 0}, {0, 1, 0}, {-19, -19, 0});
    isSliceInfo* s = multi->appendSlice(20, 20, 8, 2, 2, kPixelS16, kSupine, kHeadFirst, m);
    ASSERT_NE(s, nullptr);
    s->modality = kModalityCT;
    s->windowWidth = 400;
    s->windowCenter = 40;
    auto* px = reinterpret_cast<int16_t*>(s->pixels);
    for (int i = 0; i < 20 * 20 * 8; ++i) px[i] = static_cast<int16_t>(100 * (i / 400));
    s->loaded = true;
    multi->setSeriesLabel("cine");
    multi->valid = true;

    struct Case {
        isImageData* volume;
        bool buttons;
    };
    for (const Case& c : {Case{volume.get(), false}, Case{multi.get(), true}, Case{volume.get(), false}}) {
        SCOPED_TRACE(c.buttons ? "multi-frame" : "single frame");
        viewer->setSeries(c.volume);
        settle();
        for (const char* name : {"multi_prior", "multi_status", "multi_next"}) EXPECT_EQ(shown(name), c.buttons) << name;
        viewer->buildAnnotations(true);
        settle();
        for (const char* name : {"multi_prior", "multi_status", "multi_next"}) EXPECT_EQ(shown(name), c.buttons) << name;
    }

    viewer->setSeries(multi.get());
    settle();
    isNodeImage* node = viewer->getImageActor()->getImageNode();
    isNodeOverlaySprite* play = button("multi_status");
    ASSERT_TRUE(play && shown("multi_status"));
    ASSERT_FALSE(node->isPlaying());
    click(play);
    EXPECT_TRUE(node->isPlaying());
    EXPECT_TRUE(play->isPlaying());
    const int first = node->getFrame();
    frames(60);  // about a second: three frames of the image at the default speed
    EXPECT_NE(node->getFrame(), first);
    click(play);
    EXPECT_FALSE(node->isPlaying());
    EXPECT_FALSE(play->isPlaying());
    const int stopped = node->getFrame();
    frames(30);
    EXPECT_EQ(node->getFrame(), stopped);
}
