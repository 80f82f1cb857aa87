// The image actor, its annotations and orientation rules, the overlay texts, cine, the
// draw nodes and the render window's cameras, without a display.
#include "engine/Director.h"
#include "engine/Scene.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSText.h"
#include "framework/UIJson.h"
#include "imaging/data/isGeometry.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/isActorCrossLine.h"
#include "imaging/display/isActorImage.h"
#include "imaging/display/isActorOverlay.h"
#include "imaging/display/isAnnotation.h"
#include "imaging/display/isClut.h"
#include "imaging/display/isDrawNode.h"
#include "imaging/display/isFramePositions.h"
#include "imaging/display/isImageWindow.h"
#include "imaging/display/isNodeImage.h"
#include "imaging/display/isNodeOverlay.h"
#include "imaging/display/isOrientation.h"
#include "imaging/roi/ROIShapes.h"
#include "imaging/series/SeriesFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <vector>

using namespace isImageSDK;
using engine::RefPtr;
using engine::Vec3;
using NSUI::NSNotificationCenter;
using NSUI::UIJson;

namespace {

// A head-first supine axial CT volume in memory: 16 x 12 pixels of 2 x 2 mm, 10 slices
// 2.5 mm apart, pixel value = 100 * slice + 10 * row + column.
RefPtr<isImageData> makeVolume(int32_t headFeet = kHeadFirst) {
    RefPtr<isImageData> v(new isImageData(), true);
    v->init();
    const Vec3 origin(-15, -11, -12.46f);  // patient position of slice 0
    const engine::Mat4 m = sliceMatrix(kSupine, headFeet, {1, 0, 0}, {0, 1, 0}, origin);
    EXPECT_TRUE(v->allocateVolume(16, 12, 10, 2, 2, 2.5f, kPixelS16, kSupine, headFeet, m));
    for (int k = 0; k < 10; ++k) {
        isSliceInfo* s = v->sliceAt(k);
        s->modality = kModalityCT;
        s->windowWidth = 400;
        s->windowCenter = 40;
        auto* p = reinterpret_cast<int16_t*>(s->pixels);
        for (int r = 0; r < 12; ++r)
            for (int c = 0; c < 16; ++c) p[r * 16 + c] = static_cast<int16_t>(100 * k + 10 * r + c);
    }
    v->valid = true;
    return v;
}

// Collects the notifications of some ids posted to an object.
struct Recorder {
    std::map<int, std::vector<std::string>> texts;
    std::map<int, std::vector<float>> floats;
    std::map<int, int> counts;
    Recorder(void* object, std::initializer_list<int> ids) {
        for (int id : ids)
            NSNotificationCenter::getInstance()->addObserver(
                this, object,
                [this](engine::Ref*, uint32_t nid, NSUI::NSNotificationData* d) {
                    texts[static_cast<int>(nid)].push_back(d ? d->text : "");
                    floats[static_cast<int>(nid)].push_back(d ? d->floatValue : 0);
                    ++counts[static_cast<int>(nid)];
                },
                id);
    }
    ~Recorder() { NSNotificationCenter::getInstance()->removeObservers(this); }
    std::string last(int id) { return texts[id].empty() ? "" : texts[id].back(); }
};

class DisplayActors : public SeriesFixture {
protected:
    void drain() {
        for (int i = 0; i < 100 && NSNotificationCenter::getInstance()->pendingCount(); ++i) frame();
    }
};

}  // namespace

TEST(Orientation, LettersByPatientPosition) {
    struct Case {
        int32_t posture, headFeet;
        Vec3 row, column;
        const char *top, *right, *bottom, *left;
    };
    // Axial images of a head-first supine patient: anterior at the top, the patient's left
    // on the right of the screen.
    const Vec3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    const Case cases[] = {
        {kSupine, kHeadFirst, x, -z, "A", "L", "P", "R"},
        {kSupine, kHeadFeetUnknown, x, -z, "A", "L", "P", "R"},
        {kProne, kHeadFirst, x, -z, "P", "R", "A", "L"},
        {kSupine, kFeetFirst, x, -z, "A", "R", "P", "L"},
        {kSupine, kHeadFirst, -z, -y, "S", "P", "I", "A"},  // sagittal
        {kSupine, kHeadFirst, x, -y, "S", "L", "I", "R"},   // coronal
        {kDecubitusLeft, kHeadFirst, x, -z, "R", "A", "L", "P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.posture << "/" << c.headFeet << " " << c.top << c.right);
        const isOrientationLabels l = orientationLetters(c.row, c.column, c.posture, c.headFeet);
        EXPECT_EQ(l.top, c.top);
        EXPECT_EQ(l.right, c.right);
        EXPECT_EQ(l.bottom, c.bottom);
        EXPECT_EQ(l.left, c.left);
    }
    // Two letters, largest component first; an exact zero ends the label.
    EXPECT_EQ(directionLabel({0.8f, 0, 0.6f}, kSupine, kHeadFirst), "LA");
    EXPECT_EQ(directionLabel({0, -1, 0}, kSupine, kHeadFirst), "I");
    // A row exactly between x and y whose first letter is already the top's: swapped.
    const float h = 0.70710678f;
    const isOrientationLabels s = orientationLetters({h, h, 0}, {h, -h, 0}, kSupine, kHeadFirst);
    EXPECT_EQ(s.top, "RS");
    EXPECT_EQ(s.right, "SL");
    EXPECT_EQ(s.left, "IR");
}

TEST(Orientation, WorldToPatientInvertsPatientToWorld) {
    const Vec3 p(3.5f, -7.25f, 11);
    for (int32_t posture = 0; posture < 4; ++posture)
        for (int32_t hf : {kHeadFirst, kFeetFirst}) {
            const Vec3 back = worldToPatient(posture, hf, patientToWorld(posture, hf, p));
            EXPECT_EQ(back, p) << posture << "/" << hf;
        }
    EXPECT_EQ(worldToPatient(kSupine, kHeadFeetUnknown, patientToWorld(kSupine, kHeadFeetUnknown, p)), p);
}

TEST(Orientation, SlicePositionLabelsAndPlaneKinds) {
    auto label = [](Vec3 row, Vec3 col, Vec3 origin, int32_t hf = kHeadFirst) {
        return slicePositionLabel(sliceMatrix(kSupine, hf, row, col, origin), kSupine, hf);
    };
    EXPECT_EQ(label({1, 0, 0}, {0, 1, 0}, {0, 0, -12.46f}), "I:12.5mm");
    EXPECT_EQ(label({1, 0, 0}, {0, 1, 0}, {0, 0, 30}), "S:30.0mm");
    EXPECT_EQ(label({1, 0, 0}, {0, 1, 0}, {0, 0, -12.46f}, kHeadFeetUnknown), "I:12.5mm");
    EXPECT_EQ(label({0, 1, 0}, {0, 0, -1}, {-4, 0, 0}), "R:4.0mm");
    EXPECT_EQ(label({1, 0, 0}, {0, 0, -1}, {0, 7, 0}), "P:7.0mm");
    // A tilted plane counts by its dominant axes (here coronal); a degenerate one has no label.
    EXPECT_EQ(label({0.8f, 0.6f, 0}, {0, 0, -1}, {0, 7, 0}), "P:7.0mm");
    EXPECT_EQ(label({0, 0, 0}, {0, 0, -1}, {0, 7, 0}), "");
}

TEST_F(DisplayActors, AnnotationTextKeepsQuotesAndCommasWhole) {
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.slices = 2;
    o.patientName = "CHEST, \"ABDOMEN\"";
    o.extraTags = {{0x0008, 0x0080, "General, \"North\""},
                   {0x0008, 0x103E, "x\",\"patientInfo\":\"forged"},
                   {0x0008, 0x0021, "20240131"},
                   {0x0008, 0x0031, "093005.25"},
                   {0x0010, 0x0040, "F"},
                   {0x0010, 0x1010, "041Y"}};
    std::vector<twgen::GeneratedFile> files;
    generate("annot", o, &files);
    const std::string json = buildAnnotationJson(files[0].path, true);
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(UIJson::getJsonString(json, "patient"), "CHEST, \"ABDOMEN\"");
    EXPECT_EQ(UIJson::getJsonString(json, "hospital"), "General, \"North\"");
    EXPECT_EQ(UIJson::getJsonString(json, "imageDesc"), "x\",\"patientInfo\":\"forged");
    EXPECT_EQ(UIJson::getJsonString(json, "patientInfo"), "F 041Y W=70");
    EXPECT_EQ(UIJson::getJsonString(json, "seriesTime"), "2024.01.31 09:30:05");
    // Without patient information the identifying members are left out.
    const std::string plain = buildAnnotationJson(files[0].path, false);
    EXPECT_EQ(UIJson::getJsonString(plain, "patient", "absent"), "absent");
    EXPECT_EQ(UIJson::getJsonString(plain, "patientInfo"), "F 041Y W=70");
    EXPECT_EQ(buildAnnotationJson(root.string() + "/missing.dcm", true), "");
}

// One reader per volume however many views ask; every view gets the values; joinAll leaves
// nothing running.
TEST_F(DisplayActors, OneAnnotationReaderPerVolume) {
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.slices = 2;
    std::vector<twgen::GeneratedFile> files;
    generate("workers", o, &files);
    RefPtr<isImageData> v = makeVolume();
    v->sliceAt(0)->filePath = files[0].path;
    int a = 0, b = 0;
    Recorder ra(&a, {NSUI::kNotifyAnnotationValues}), rb(&b, {NSUI::kNotifyAnnotationValues});
    ASSERT_TRUE(isAnnotationWorkers::request(v.get(), &a, true));
    ASSERT_TRUE(isAnnotationWorkers::request(v.get(), &b, true));
    EXPECT_LE(isAnnotationWorkers::pending(), 1);
    isAnnotationWorkers::joinAll();
    EXPECT_EQ(isAnnotationWorkers::pending(), 0);
    drain();
    EXPECT_EQ(ra.counts[NSUI::kNotifyAnnotationValues], 1);
    EXPECT_EQ(rb.counts[NSUI::kNotifyAnnotationValues], 1);
    // The corner shows the person's name the way the lists do.
    EXPECT_EQ(UIJson::getJsonString(v->getAnnotationText(), "patient"), "Phantom, Test");
}

TEST_F(DisplayActors, SliceIndexNotificationsAndRange) {
    RefPtr<isImageData> v = makeVolume();
    RefPtr<isRenderWindow> window(isRenderWindow::create());
    RefPtr<isActorImage> actor(isActorImage::create());
    actor->attach(window.get());
    Recorder rec(window.get(), {9072, 9073, 9077, 9078, 9093, 9094, 9110});
    actor->setInput(v.get());
    drain();
    EXPECT_EQ(actor->getSliceIndex(), 5);
    EXPECT_EQ(UIJson::getJsonInt(rec.last(9073), "index", 0), 6);
    EXPECT_EQ(UIJson::getJsonInt(rec.last(9073), "count", 0), 10);
    EXPECT_EQ(UIJson::getJsonInt(rec.last(9094), "orient", 0), 1);
    // Slice 5 lies 5 x 2.5 mm above -12.46.
    EXPECT_EQ(rec.last(9077), "S:0.0mm");
    actor->setSliceIndex(0);
    drain();
    EXPECT_EQ(rec.last(9077), "I:12.5mm");
    EXPECT_FLOAT_EQ(rec.floats[9078].back(), 2.5f);
    EXPECT_EQ(rec.counts[9072] > 0, true);

    actor->setSliceIndex(10);
    EXPECT_EQ(actor->getVisible(), 0);
    actor->setSliceIndex(9);
    EXPECT_EQ(actor->getVisible(), 1);

    // Only the latest of several quick slice and window changes is delivered.
    const int before = rec.counts[9093], labels = rec.counts[9077], windows = rec.counts[9072];
    actor->setSliceIndex(1);
    actor->setSliceIndex(2);
    actor->setSliceIndex(3);
    for (int i = 1; i <= 5; ++i) actor->setWindow(400.0f + 10.0f * static_cast<float>(i), 40);
    drain();
    EXPECT_EQ(rec.counts[9093], before + 1);
    EXPECT_EQ(UIJson::getJsonInt(rec.last(9093), "index", 0), 4);
    EXPECT_EQ(rec.counts[9077], labels + 1);
    EXPECT_EQ(rec.last(9077), "I:5.0mm");
    EXPECT_EQ(rec.counts[9072], windows + 1);
    EXPECT_EQ(UIJson::getJsonInt(rec.last(9072), "ww", 0), 450);

    // A loader reports every stored slice; the progress text gets the newest value once
    // rather than every old one, a frame each.
    for (int i = 1; i <= 8; ++i) {
        RefPtr<NSUI::NSNotificationData> d(NSUI::NSNotificationData::create(), true);
        d->intValue2 = static_cast<int32_t>(NSUI::fileKey(v->getSeriesLabel()));
        d->floatValue = 0.1f * static_cast<float>(i);
        NSNotificationCenter::getInstance()->post(nullptr, 9109, d.get(), nullptr, true);
    }
    drain();
    ASSERT_EQ(rec.counts[9110], 1);
    EXPECT_FLOAT_EQ(rec.floats[9110].back(), 0.8f);

    // An oblique plane hides the slice number.
    actor->setResliceMatrix(v->sliceAt(0)->matrix);
    drain();
    EXPECT_EQ(UIJson::getJsonInt(rec.last(9073), "index", 0), -1);
    EXPECT_EQ(UIJson::getJsonInt(rec.last(9073), "count", 1), 0);
    actor->setAxial();
    EXPECT_TRUE(actor->isPlaneMode());
}

// The probe reads the pixel whose centre is nearest, on every edge alike: from -0.5 pixel
// on it is pixel 0, below that nothing (also between -1 and -0.5 pixel).
TEST_F(DisplayActors, PixelProbeAtTheEdges) {
    RefPtr<isImageData> v = makeVolume();
    RefPtr<isActorImage> actor(isActorImage::create());
    actor->setInput(v.get());
    actor->setSliceIndex(0);
    isSliceInfo* s = actor->getCurrentSlice();
    ASSERT_NE(s, nullptr);
    auto at = [&](float px, float py) { return s->matrix.transformPoint({px * s->spacingX, py * s->spacingY, 0}); };
    double value = -1;
    struct Probe {
        float x, y;
        bool found;
        double value;
    };
    const Probe probes[] = {{0, 0, true, 0},        {-0.4f, 0, true, 0},   {-0.75f, 0, false, 0},
                            {0, -0.75f, false, 0},  {-0.9f, -0.9f, false, 0}, {15.4f, 11.4f, true, 125},
                            {15.6f, 0, false, 0},   {3, 2, true, 23}};
    for (const Probe& p : probes) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        EXPECT_EQ(actor->getPixelValue(at(p.x, p.y), value), p.found);
        if (p.found) {
            EXPECT_EQ(value, p.value);
        }
    }
}

TEST_F(DisplayActors, RegionStatisticsThroughTheWindow) {
    RefPtr<isImageData> v = makeVolume();
    RefPtr<isRenderWindow> window(isRenderWindow::create());
    RefPtr<isActorImage> actor(isActorImage::create());
    actor->attach(window.get());
    actor->setInput(v.get());
    actor->setSliceIndex(0);
    drain();
    Recorder rec(window.get(), {9095});
    isSliceInfo* s = actor->getCurrentSlice();
    RefPtr<ROIData> point(createROI(kROIPoint), true);
    point->setPoint(0, s->matrix.transformPoint({3 * 2.0f, 2 * 2.0f, 0}));
    RefPtr<NSUI::NSNotificationData> d(NSUI::NSNotificationData::create(), true);
    d->setObject(point.get());
    d->intValue = 7;
    d->intValue2 = 8;
    int asker = 0;
    NSNotificationCenter::getInstance()->addObserver(
        &asker, window.get(),
        [&](engine::Ref*, uint32_t, NSUI::NSNotificationData* r) {
            if (r && !r->object) {
                EXPECT_EQ(r->intValue, 7);
                EXPECT_EQ(r->intValue2, 8);
                EXPECT_EQ(r->text.rfind("Value:23\n", 0), 0u) << r->text;
                ++asker;
            }
        },
        9095);
    NSNotificationCenter::getInstance()->post(nullptr, 9095, d.get(), window.get(), false);
    drain();
    EXPECT_EQ(asker, 1);
    NSNotificationCenter::getInstance()->removeObservers(&asker);
}

TEST_F(DisplayActors, OverlayTextsFollowTheirNotifications) {
    int target = 0;
    RefPtr<isNodeOverlayText> t(isNodeOverlayText::create());
    t->setTarget(&target);
    t->setup("", "", "", 9073, false);
    auto* centre = NSNotificationCenter::getInstance();
    centre->postText(nullptr, 9073, "{\"index\":\"3\",\"count\":\"10\"}", &target, false);
    drain();
    EXPECT_EQ(t->getShownText(), "3/10 ");
    centre->postText(nullptr, 9073, "{\"index\":\"-1\",\"count\":\"0\"}", &target, false);
    drain();
    EXPECT_FALSE(t->isVisible());
    centre->postText(nullptr, 9073, "{\"index\":\"1\",\"count\":\"10\"}", &target, false);
    drain();
    EXPECT_TRUE(t->isVisible());

    RefPtr<isNodeOverlayText> w(isNodeOverlayText::create());
    w->setTarget(&target);
    w->setup(" ", "", "", 9072, true);
    centre->postText(nullptr, 9072, "{\"ww\":\"400\",\"wl\":\"40\"}", &target, false);
    RefPtr<isNodeOverlayText> p(isNodeOverlayText::create());
    p->setTarget(&target);
    p->setup("", "", "", 9110, false);
    centre->postFloat(nullptr, 9110, 0.25f, &target, false);
    drain();
    EXPECT_EQ(w->getShownText(), "400 40 ");
    EXPECT_EQ(p->getShownText(), "(25%) ");
    centre->postFloat(nullptr, 9110, 1.0f, &target, false);
    drain();
    EXPECT_FALSE(p->isVisible());
    EXPECT_EQ(p->getShownText(), "");
}

TEST_F(DisplayActors, CinePlaysMultiFrameSlicesOnly) {
    int target = 0;
    Recorder rec(&target, {9047, 9050});
    std::vector<int16_t> pixels(4 * 4 * 3, 0);
    isSliceInfo multi;
    multi.columns = multi.rows = 4;
    multi.frames = 3;
    multi.pixelType = kPixelS16;
    multi.pixels = reinterpret_cast<uint8_t*>(pixels.data());
    RefPtr<isNodeImage> node(isNodeImage::create());
    RefPtr<isClut> clut(isClut::create());
    node->setClut(clut.get());
    node->setNotificationTarget(&target);
    node->setImage(&multi);
    drain();
    EXPECT_EQ(rec.floats[9050].size(), 1u);
    auto* centre = NSNotificationCenter::getInstance();
    // Stopped: previous from frame 0 is the last frame, next from the last is 0.
    node->onCineCommand(9048);
    EXPECT_EQ(node->getFrame(), 2);
    node->onCineCommand(9049);
    EXPECT_EQ(node->getFrame(), 0);
    centre->post(nullptr, 9046, nullptr, &target, false);
    drain();
    EXPECT_TRUE(node->isPlaying());
    for (int i = 0; i < 10; ++i) node->onCineCommand(9048);
    EXPECT_EQ(node->getFramePeriod(), 120);
    for (int i = 0; i < 10; ++i) node->onCineCommand(9049);
    EXPECT_EQ(node->getFramePeriod(), 5);
    // A frame is never set before the previous one was drawn.
    node->framePending = false;
    node->cineTick();
    const int shown = node->getFrame();
    node->cineTick();
    node->cineTick();
    EXPECT_EQ(node->getFrame(), shown);
    // A new image stops the loop; a single frame does not start it.
    isSliceInfo single;
    single.columns = single.rows = 4;
    single.pixelType = kPixelS16;
    single.pixels = multi.pixels;
    node->setImage(&single);
    EXPECT_FALSE(node->isPlaying());
    node->onCineCommand(9046);
    EXPECT_FALSE(node->isPlaying());
    drain();
    EXPECT_GE(rec.counts[9047], 2);
    multi.pixels = nullptr;
    single.pixels = nullptr;
}

// The position text of a multi-frame image follows the frame shown, wherever the frame
// comes from (a cine step, a frame step, a new image), when its file gives each frame's
// position; a file without them, or with positions for another number of frames, leaves
// the image's own position.
TEST_F(DisplayActors, PositionTextFollowsTheFrameShown) {
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.columns = o.rows = 16;
    o.slices = 6;
    o.sliceSpacing = 2.5;
    o.spacingX = o.spacingY = 2;
    o.centered = false;
    o.origin = {-15, -11, -12.46};
    o.multiFrame = true;
    std::vector<twgen::GeneratedFile> withPositions, without;
    generate("frames", o, &withPositions);
    o.missingTags = {{0x5200, 0x9230}};
    generate("noframes", o, &without);
    ASSERT_EQ(withPositions.size(), 1u);
    ASSERT_EQ(without.size(), 1u);
    forgetFramePositions();

    // The file's frames, 2.5 mm apart from -12.46.
    const std::vector<Vec3> at = readFramePositions(withPositions[0].path, 6);
    ASSERT_EQ(at.size(), 6u);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(at[static_cast<size_t>(k)].z, -12.46f + 2.5f * k, 1e-4f) << k;
    EXPECT_TRUE(readFramePositions(without[0].path, 6).empty());
    EXPECT_TRUE(readFramePositions(withPositions[0].path, 5).empty());
    EXPECT_TRUE(readFramePositions(root.string() + "/missing.dcm", 6).empty());

    struct Case {
        const char* what;
        std::string file;
        int frames;               // of the image in memory
        const char* labels[4];    // frames 0, 3, 5 and back to 0 by a new image
    };
    const Case cases[] = {
        {"positions of every frame", withPositions[0].path, 6, {"I:12.5mm", "I:5.0mm", "S:0.0mm", "I:12.5mm"}},
        {"no per-frame positions", without[0].path, 6, {"I:12.5mm", "I:12.5mm", "I:12.5mm", "I:12.5mm"}},
        {"positions of another number of frames", withPositions[0].path, 5,
         {"I:12.5mm", "I:12.5mm", "I:12.5mm", "I:12.5mm"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RefPtr<isImageData> v(new isImageData(), true);
        v->init();
        isSliceInfo s;
        s.columns = s.rows = 16;
        s.frames = static_cast<int16_t>(c.frames);
        s.spacingX = s.spacingY = 2;
        s.pixelType = kPixelS16;
        s.modality = kModalityCT;
        s.matrix = sliceMatrix(kSupine, kHeadFirst, {1, 0, 0}, {0, 1, 0}, {-15, -11, -12.46f});
        s.filePath = c.file;
        std::vector<int16_t> pixels(static_cast<size_t>(16 * 16 * c.frames), 100);
        s.pixels = reinterpret_cast<uint8_t*>(pixels.data());
        ASSERT_TRUE(v->addSliceCopy(s));
        s.pixels = nullptr;
        v->valid = true;

        RefPtr<isRenderWindow> window(isRenderWindow::create());
        RefPtr<isActorImage> actor(isActorImage::create());
        actor->attach(window.get());
        Recorder rec(window.get(), {9077});
        actor->setInput(v.get());
        isNodeImage* node = actor->getImageNode();
        node->setImage(actor->getCurrentSlice());  // what the node's first draw does
        drain();
        EXPECT_EQ(rec.last(9077), c.labels[0]);
        // Three frames on from frame 0 (two steps and one of the cine's), then frame 5.
        node->onCineCommand(NSUI::kCmdCineNext);
        node->setFrame(2);
        node->onCineCommand(NSUI::kCmdCinePlay);
        ASSERT_TRUE(node->isPlaying());
        node->framePending = false;
        node->tick = 0;
        node->cineTick();
        node->onCineCommand(NSUI::kCmdCinePlay);
        ASSERT_EQ(node->getFrame(), 3);
        drain();
        EXPECT_EQ(rec.last(9077), c.labels[1]);
        EXPECT_EQ(actor->getPositionLabel(), c.labels[1]);
        node->setFrame(5);
        drain();
        EXPECT_EQ(rec.last(9077), c.labels[2]);
        node->setImage(actor->getCurrentSlice());
        drain();
        EXPECT_EQ(rec.last(9077), c.labels[3]);
    }
}

// The cine runs the ticks of the time that passed, whatever the engine's frame rate; an
// engine frame steps at most once (a long one shows the next frame of the image rather than
// skip some), and a step not drawn yet holds the cine.
TEST_F(DisplayActors, CineSpeedFollowsTheTimeNotTheFrameRate) {
    int target = 0;
    constexpr int kImageFrames = 64;
    std::vector<int16_t> pixels(4 * 4 * kImageFrames, 0);
    isSliceInfo multi;
    multi.columns = multi.rows = 4;
    multi.frames = kImageFrames;
    multi.pixelType = kPixelS16;
    multi.pixels = reinterpret_cast<uint8_t*>(pixels.data());
    RefPtr<isNodeImage> node(isNodeImage::create());
    RefPtr<isClut> clut(isClut::create());
    node->setClut(clut.get());
    node->setNotificationTarget(&target);
    node->setImage(&multi);
    struct Case {
        float rate;        // engine frames a second
        int engineFrames;  // run
        int period;        // ticks of 5 ms a frame of the image
        int steps;         // frames of the image shown meanwhile
    };
    const Case cases[] = {
        {60, 30, 5, 20},    // half a second at 40 frames a second
        {120, 60, 5, 20},   // the same at twice the frame rate
        {30, 15, 20, 5},    // 10 a second
        {60, 60, 120, 2},   // one second at the slowest speed: ticks 0 and 120
        {30, 15, 5, 15},    // 40 a second asked, at most one a frame
        {10, 5, 5, 5},      // frames of 100 ms: one step each, none skipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " frames/s, period " << c.period);
        node->onCineCommand(9046);
        ASSERT_TRUE(node->isPlaying());
        node->framePeriod = c.period;
        const int start = node->getFrame();
        for (int i = 0; i < c.engineFrames; ++i) {
            node->cineFrame(1.0f / c.rate);
            node->framePending = false;  // drawn
        }
        EXPECT_EQ((node->getFrame() - start + kImageFrames) % kImageFrames, c.steps);
        node->onCineCommand(9046);
        EXPECT_FALSE(node->isPlaying());
    }
    // A step that was not drawn yet holds the cine however long the frames take.
    node->onCineCommand(9046);
    node->cineFrame(0.01f);
    const int shown = node->getFrame();
    ASSERT_TRUE(node->framePending);
    for (int i = 0; i < 5; ++i) node->cineFrame(1.0f);
    EXPECT_EQ(node->getFrame(), shown);
    node->onCineCommand(9046);
    multi.pixels = nullptr;
}

TEST(DrawNodes, PolygonsEllipsesAndGrowth) {
    RefPtr<isDrawNode> n(isDrawNode::create());
    const Vec3 pts[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    n->drawPolygon(pts, 4, {1, 0, 0, 1});
    EXPECT_EQ(n->lineVertexCount(), 8);  // four segments, the closing one included
    n->drawEllipse({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 5, 0, 1, 1, {0, 1, 0, 1});
    EXPECT_EQ(n->lineVertexCount(), 8 + 2 * 51);
    for (int i = 0; i < 100; ++i) n->drawPoint({0, 0, 0}, 3, {1, 1, 1, 1});
    EXPECT_EQ(n->pointCount(), 100);
    EXPECT_EQ(n->capacity(1), 128);
    n->lineWidth = 1;
    n->clear();
    EXPECT_EQ(n->lineVertexCount(), 0);
    EXPECT_EQ(n->lineWidth, 4);
}

TEST_F(DisplayActors, WindowCamerasZoomAndCrossLineGap) {
    engine::Director* d = engine::Director::getInstance();
    engine::Scene* scene = engine::Scene::create();
    d->runWithScene(scene);
    frame();
    // Many windows in one scene: every camera has its own flag (well beyond 24).
    std::vector<isRenderWindow*> windows;
    for (int i = 0; i < 12; ++i) {
        isRenderWindow* w = isRenderWindow::create();
        w->setContentSize({200, 100});
        scene->addChild(w);
        windows.push_back(w);
    }
    std::vector<unsigned> flags;
    for (isRenderWindow* w : windows)
        for (unsigned f : {w->getWorldCameraFlag(), w->getViewCameraFlag(), w->getScreenCameraFlag()}) flags.push_back(f);
    std::sort(flags.begin(), flags.end());
    EXPECT_EQ(std::unique(flags.begin(), flags.end()), flags.end());
    EXPECT_EQ(flags.front(), 2u);
    EXPECT_EQ(flags.size(), 36u);

    isRenderWindow* w = windows[0];
    w->setCameraZoom(1);
    w->zoomBy(2);
    EXPECT_FLOAT_EQ(w->getWorldCamera()->getZoom(), 0.5f);

    // 30 pixels of gap, but never under 2 mm.
    isActorCrossLine* cross = w->getActors()->getCrossLineActor();
    ASSERT_NE(cross, nullptr);
    cross->showLines(true);
    cross->setFrame({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0});
    cross->onDrawRequest();
    EXPECT_NEAR(cross->getLastGap(), 15.0f, 0.01f);  // zoom 0.5: 0.5 mm a pixel
    EXPECT_EQ(cross->getLineNode()->vertexCount(), 8u);
    w->setCameraZoom(0.01f);
    cross->linesDirty = true;
    cross->onDrawRequest();
    EXPECT_FLOAT_EQ(cross->getLastGap(), 2.0f);
    // Without a change there is nothing to redraw.
    cross->getLineNode()->clearLines();
    cross->onDrawRequest();
    EXPECT_EQ(cross->getLineNode()->vertexCount(), 0u);
    for (isRenderWindow* x : windows) x->removeFromParent();
    d->runWithScene(engine::Scene::create());
    frame();
}
