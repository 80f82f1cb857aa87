/*
 * Tests the window lookup table: its default byte ramp, how window width and level map pixel
 * values to grey indices for each curve and pixel type, windows at or beyond the data range, and
 * the notification posted on window changes. It also covers the preset lists per modality, the
 * default color-table names and the drag rule. The fixture builds a fresh isClut per test and
 * reads table entries by pixel value. It also drains the notification bus so queued posts reach
 * the recorder before assertions and before the observer is removed.
 */
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/UIJson.h"
#include "imaging/data/isTypes.h"
#include "imaging/display/isClut.h"
#include "imaging/display/isWindowPresets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace isImageSDK;

namespace {

struct ClutFixture : ::testing::Test {
    engine::RefPtr<isClut> clut;
    void SetUp() override {
        clut = engine::RefPtr<isClut>(new isClut(), true);
        // An ASSERT in SetUp stops the test before any body runs on a table that failed to
        // initialise.
        ASSERT_TRUE(clut->init());
    }
    // Records every 9072 text delivered to a target (observe before posting).
    std::vector<std::string> texts;
    // The fixture is the observer's owner, so TearDown's removeObservers(this) drops it. The
    // lambda captures this, so it must not outlive the fixture.
    void observe(void* target) {
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            this, target, [this](engine::Ref*, uint32_t, NSUI::NSNotificationData* d) { texts.push_back(d->text); },
            NSUI::kNotifyWindowChanged);
    }
    void drain() {
        auto* bus = NSUI::NSNotificationCenter::getInstance();
        // The bus is ticked at most 20 times of 0.016 s and stops as soon as nothing is pending,
        // so a queue that keeps refilling cannot hang a test.
        for (int i = 0; i < 20 && bus->pendingCount() > 0; ++i) bus->tick(0.016f);
    }
    void TearDown() override {
        // Draining first lets any still-queued post reach the lambda while the fixture is alive,
        // before the observer is removed.
        drain();
        NSUI::NSNotificationCenter::getInstance()->removeObservers(this);
    }
    // valueTable starts at rangeMin, so entry(v) is the grey for pixel value v. For S16 data,
    // entry(-400) reads valueTable[-400 - rangeMin]. Callers keep value inside the table's range.
    int entry(int value) const { return clut->valueTable[value - clut->rangeMin]; }
};

}  // namespace

TEST_F(ClutFixture, StartsAsAGreyRampOverBytes) {
    // Defaults give lo = trunc(128 - 127.5) = 0 and hi = trunc(128 + 127.5) = 255, an identity
    // ramp over 256 entries.
    EXPECT_EQ(clut->windowWidth, 255.0f);
    EXPECT_EQ(clut->windowLevel, 128.0f);
    EXPECT_EQ(clut->tableSize, 256);
    EXPECT_EQ(entry(0), 0);
    EXPECT_EQ(entry(255), 255);
    uint8_t rgb[768];
    clut->getPaletteRGB(rgb);
    EXPECT_EQ(rgb[3 * 77], 77);
    EXPECT_EQ(rgb[3 * 77 + 2], 77);
}

// Window bounds map to the first and last grey index for every curve and integer type;
// every curve rises monotonically in between.
TEST_F(ClutFixture, WindowBoundsMapToTheEndsForEveryCurveAndType) {
    struct Case {
        int32_t type;
        int width, level;
    } cases[] = {{kPixelU8, 100, 120}, {kPixelS16, 400, 40}, {kPixelS16, 1500, -400}, {kPixelU16, 2000, 3000}};
    for (const Case& c : cases)
        for (int curve : {kCurveLinear, kCurveLog10, kCurveLog10Inverse}) {
            clut->setDataKind(c.type);
            clut->setCurve(curve);
            clut->setWindow(c.width, c.level);
            // trunc rounds toward zero, which matters for negative levels. Width 1500 at level
            // -400 gives lo = -1150 and hi = 350; width 100 at level 120 gives lo = 70 and hi =
            // 170.
            const int lo = static_cast<int>(std::trunc(c.level - 0.5 * c.width));
            const int hi = static_cast<int>(std::trunc(c.level + 0.5 * c.width));
            SCOPED_TRACE(testing::Message() << "type " << c.type << " curve " << curve);
            EXPECT_EQ(entry(lo), 0);
            EXPECT_EQ(entry(lo - 1), 0);
            EXPECT_EQ(entry(hi), 255);
            EXPECT_EQ(entry(hi + 1), 255);
            // ASSERT stops at the first falling step and reports its value instead of flooding the
            // log.
            for (int v = lo; v < hi; ++v) ASSERT_LE(entry(v), entry(v + 1)) << v;
            // For the U8 case the middle value is (70 + 170) / 2 = 120.
            const int mid = entry((lo + hi) / 2);
            if (curve == kCurveLinear) { EXPECT_NEAR(mid, 127, 1); }
            if (curve == kCurveLog10) { EXPECT_GT(mid, 160); }  // steep first
            if (curve == kCurveLog10Inverse) { EXPECT_LT(mid, 95); }  // steep last
        }
}

TEST_F(ClutFixture, WindowsOutsideTheRangeAndDegenerateWidths) {
    clut->setDataKind(kPixelU8);
    // Level 1000 with width 50 puts lo at 975, above every byte value, so the whole table is 0.
    clut->setWindow(50, 1000);  // wholly above
    for (int v = 0; v < 256; ++v) ASSERT_EQ(entry(v), 0);
    clut->setWindow(50, -1000);  // wholly below
    EXPECT_EQ(entry(0), 0);
    for (int v = 1; v < 256; ++v) ASSERT_EQ(entry(v), 255);
    // Width 0, 1 or negative: a one-step window, no division by zero.
    for (int w : {0, 1, -40}) {
        // The width is raised to at least 1, so level 100 gives lo = trunc(99.5) = 99 and hi =
        // trunc(100.5) = 100.
        clut->setWindow(w, 100);
        EXPECT_GE(clut->windowWidth, 1.0f);
        EXPECT_EQ(entry(99), 0);
        EXPECT_EQ(entry(101), 255);
    }
    // The float form truncates for integer data: 0.6 becomes the smallest whole width.
    clut->setWindow(0.6f, 100.4f);
    EXPECT_EQ(clut->windowWidth, 1.0f);
    // The level is truncated too: 100.4 becomes 100.
    EXPECT_EQ(clut->windowLevel, 100.0f);
}

TEST_F(ClutFixture, EveryWindowChangeIsAnnounced) {
    int target = 0;
    // The table posts to this local address; observe filters deliveries on the same pointer, so
    // only this table's posts are recorded.
    clut->notifyTarget = &target;
    observe(&target);
    clut->setWindow(400, 40);
    clut->setWindow(400.004f, 40.0f);  // too small a change: no rebuild, still announced
    drain();
    // Only the newest announcement waits: the second replaces the first before delivery.
    ASSERT_EQ(texts.size(), 1u);
    // The text is JSON; the width and level are read back as strings under "ww" and "wl".
    EXPECT_EQ(NSUI::UIJson::getJsonString(texts[0], "ww"), "400");
    EXPECT_EQ(NSUI::UIJson::getJsonString(texts[0], "wl"), "40");
    // With autoUpdate on, as it starts, setWindow rebuilds at once and leaves nothing dirty.
    EXPECT_FALSE(clut->dirty);

    // With autoUpdate off, setWindow only marks the table dirty; updateTable does the rebuild and
    // clears the flag.
    clut->autoUpdate = false;
    clut->setWindow(100, 10);
    EXPECT_TRUE(clut->dirty);
    clut->updateTable();
    EXPECT_FALSE(clut->dirty);

    // Float data keeps fractions and prints one decimal; only the last post is kept.
    texts.clear();
    clut->setDataKind(kPixelF32);
    clut->setWindow(2.5f, 0.5f);
    clut->setWindow(2.25f, 0.75f);
    // Unlike integer data, 2.25 is kept without truncation.
    EXPECT_EQ(clut->windowWidth, 2.25f);
    drain();
    ASSERT_EQ(texts.size(), 1u);
    // One decimal: 2.25 prints as 2.2 and 0.75 as 0.8.
    EXPECT_EQ(NSUI::UIJson::getJsonString(texts.back(), "ww"), "2.2");
    EXPECT_EQ(NSUI::UIJson::getJsonString(texts.back(), "wl"), "0.8");
    clut->setWindow(-3.0f, 0.5f);
    // A negative width is replaced by a positive one rather than kept.
    EXPECT_GT(clut->windowWidth, 0.0f);
}

TEST(WindowPresets, SetsByModalityAndDefaults) {
    auto ct = buildWindowPresets(kModalityCT);
    ASSERT_EQ(ct.size(), 6u);
    EXPECT_EQ(ct[5].name, "Lung");
    EXPECT_EQ(ct[5].width, 1500);
    EXPECT_EQ(ct[5].level, -400);
    auto pt = buildWindowPresets(kModalityPT);
    ASSERT_EQ(pt.size(), 6u);
    EXPECT_EQ(pt[0].name, "10K");
    auto mr = buildWindowPresets(kModalityMR);
    ASSERT_EQ(mr.size(), 8u);
    // MR preset names read level/width, the reverse of the stored field order.
    EXPECT_EQ(mr[1].name, "40/80");  // level/width
    EXPECT_EQ(mr[1].width, 80);
    EXPECT_EQ(mr[1].level, 40);

    EXPECT_STREQ(defaultColorTable(kModalityPT, false), "bwInverse.plist");
    EXPECT_STREQ(defaultColorTable(kModalityNM, false), "bwInverse.plist");
    // CT gets bwInverse only when the second argument is true; PT and NM get it without.
    EXPECT_STREQ(defaultColorTable(kModalityCT, true), "bwInverse.plist");
    EXPECT_STREQ(defaultColorTable(kModalityCT, false), "noClut.plist");
}

TEST(WindowPresets, DragRule) {
    struct Case {
        int32_t type, modality;
        float w, l, dx, dy, ew, el;
    } cases[] = {
        {kPixelU16, kModalityPT, 200, 100, 3, 0.5f, 210, 105},  // PT at zero: dx ignored
        {kPixelS16, kModalityCT, 400, 40, 3, -2, 430, 20},
        {kPixelF32, kModalityMR, 10.7f, 5.2f, 0.5f, 0.1f, 110, 25},
        {kPixelU8, kModalityCT, 5, 100, -10, 0, 2, 100},        // never below 2
        {kPixelU16, kModalityPT, 200, 300, 3, 0.5f, 230, 305},  // PT above zero: the usual rule
    };
    // In the CT case, width 400 + 10 × 3 = 430 and level 40 + 10 × -2 = 20. In the U8 case, 5 -
    // 100 would go negative, so the width stops at 2. In the first PT case the width rises by 10,
    // twice the level's rise of 5, and dx plays no part.
    for (const Case& c : cases) {
        float w, l;
        dragWindow(c.type, c.modality, c.w, c.l, c.dx, c.dy, w, l);
        EXPECT_FLOAT_EQ(w, c.ew) << c.type << " " << c.modality;
        EXPECT_FLOAT_EQ(l, c.el) << c.type << " " << c.modality;
    }
}
