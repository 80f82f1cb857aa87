/*
 * Tests `isImageData` allocation and copying. A volume normally shares one zeroed block with
 * slices placed along z, but one slice or an over-limit block falls back to per-slice buffers. A
 * single slice above the size limit is refused, and each refusal posts a bus notice that
 * `MemoryNotices` counts. Slice copies take their own pixels and flags, the default window and
 * inversion come from the first slice, and the modality and sample-size codes are checked against
 * fixed tables.
 */
#include "engine/Director.h"
#include "framework/NSNotificationCenter.h"
#include "imaging/data/isImageData.h"

#include <gtest/gtest.h>

using namespace isImageSDK;

namespace {

// Counts 2035 posts delivered by the bus.
struct MemoryNotices {
    // Three 0.6 s frames let the bus's start-up delay pass before subscribing, so later posts are
    // delivered at once.
    MemoryNotices() {
        auto* bus = NSUI::NSNotificationCenter::getInstance();
        for (int i = 0; i < 3; ++i) engine::Director::getInstance()->stepFrame(0.6f);
        // The observer filters on id 2035 only, and every delivery adds one to `count`.
        bus->addObserver(this, nullptr, [this](engine::Ref*, uint32_t, NSUI::NSNotificationData*) { ++count; },
                         2035);
    }
    ~MemoryNotices() { NSUI::NSNotificationCenter::getInstance()->removeObservers(this); }
    int delivered() {
        // Steps a few frames first so queued posts are delivered before the count is read.
        for (int i = 0; i < 3; ++i) engine::Director::getInstance()->stepFrame(0.016f);
        return count;
    }
    int count = 0;
};

isImageData* newData() {
    auto* d = new isImageData();
    d->init();
    return d;
}

TEST(ImageData, VolumeSharesOneBufferAndPlacesSlicesAlongZ) {
    engine::RefPtr<isImageData> d(newData(), true);
    engine::Mat4 m = engine::Mat4::translation(10, 20, 30);
    // Builds a 4×3×5 signed 16-bit volume with 2.5 mm slice spacing and origin z = 30.
    ASSERT_TRUE(d->allocateVolume(4, 3, 5, 0.5f, 0.7f, 2.5f, kPixelS16, kProne, kFeetFirst, m));
    EXPECT_TRUE(d->isVolume());
    EXPECT_TRUE(d->contiguous);
    ASSERT_NE(d->getVolumeBuffer(), nullptr);
    int dims[3];
    d->getDimensions(dims);
    EXPECT_EQ(dims[0], 4);
    EXPECT_EQ(dims[1], 3);
    EXPECT_EQ(dims[2], 5);
    for (int k = 0; k < 5; ++k) {
        isSliceInfo* s = d->getSlice(k);
        ASSERT_NE(s, nullptr);
        // Each slice points into the shared block at k·4·3·2 bytes, so slice 2 starts 48 bytes in.
        EXPECT_EQ(s->pixels, d->getVolumeBuffer() + k * 4 * 3 * 2);
        // Slice k's z translation is 30 + 2.5k, so slice 4 sits at 40.
        EXPECT_FLOAT_EQ(s->matrix.at(2, 3), 30 + 2.5f * k);
        EXPECT_EQ(s->posture, kProne);
        EXPECT_EQ(s->headFeet, kFeetFirst);
        EXPECT_EQ(s->pixels[0], 0);
    }
    // Indices outside 0..4 give null instead of reading past the slice list.
    EXPECT_EQ(d->getSlice(5), nullptr);
    EXPECT_EQ(d->getSlice(-1), nullptr);
}

TEST(ImageData, SingleSliceIsNotAVolumeAndOwnsItsPixels) {
    engine::RefPtr<isImageData> d(newData(), true);
    // A depth of 1 gives no shared block; the single slice owns its own pixels.
    ASSERT_TRUE(d->allocateVolume(8, 8, 1, 1, 1, 1, kPixelU8, 0, 0, engine::Mat4()));
    EXPECT_FALSE(d->isVolume());
    EXPECT_EQ(d->getVolumeBuffer(), nullptr);
    ASSERT_NE(d->getSlice(0), nullptr);
    EXPECT_TRUE(d->getSlice(0)->ownsPixels);
}

TEST(ImageData, OversizedVolumeFallsBackToSliceBuffers) {
    // 512 x 512 x 1200 signed 16-bit is 629,145,600 bytes: above the limit as one block.
    MemoryNotices notices;
    engine::RefPtr<isImageData> d(newData(), true);
    // Each 512×512 slice is 524,288 bytes on its own, so the volume still allocates as separate
    // slice buffers and stays a volume.
    ASSERT_TRUE(d->allocateVolume(512, 512, 1200, 1, 1, 1, kPixelS16, 0, 0, engine::Mat4()));
    EXPECT_TRUE(d->isVolume());
    EXPECT_FALSE(d->contiguous);
    EXPECT_EQ(d->getVolumeBuffer(), nullptr);
    EXPECT_NE(d->getSlice(0)->pixels, nullptr);
    EXPECT_NE(d->getSlice(1199)->pixels, nullptr);
    // The fallback is silent: no notice is posted.
    EXPECT_EQ(notices.delivered(), 0);
}

TEST(ImageData, SliceAboveTheLimitIsRefusedWithNotice) {
    MemoryNotices notices;
    engine::RefPtr<isImageData> d(newData(), true);
    // 607,376,096 bytes: one more than the limit.
    EXPECT_EQ(d->appendSlice(607376096 / 16, 16, 1, 1, 1, kPixelU8, 0, 0, engine::Mat4()), nullptr);
    EXPECT_FALSE(d->valid);
    EXPECT_EQ(d->dimensions[2], 0);
    EXPECT_FALSE(d->allocateVolume(607376096 / 16, 16, 1, 1, 1, 1, kPixelU8, 0, 0, engine::Mat4()));
    EXPECT_EQ(d->sliceCount(), 0);
    // Both refusals, the append and the allocation, post one notice each.
    EXPECT_EQ(notices.delivered(), 2);
}

TEST(ImageData, AppendAndCopySlicesIntoAStack) {
    engine::RefPtr<isImageData> src(newData(), true);
    // The third argument is the frame count, so a 2×2 unsigned 16-bit slice of 3 frames is 2·2·3·2
    // = 24 bytes.
    isSliceInfo* a = src->appendSlice(2, 2, 3, 0.5f, 0.5f, kPixelU16, 0, 0, engine::Mat4::translation(1, 2, 3));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->pixelBytes(), 2u * 2 * 3 * 2);
    for (size_t i = 0; i < a->pixelBytes(); ++i) a->pixels[i] = static_cast<uint8_t>(i);
    a->filePath = "/a.dcm";
    a->windowWidth = 400;
    // The file path, window and `loaded` flag are set to non-default values so the copy can be
    // checked to carry them over.
    a->loaded = false;

    engine::RefPtr<isImageData> dst(newData(), true);
    ASSERT_TRUE(dst->addSliceCopy(*a));
    // A slice with no pixels is copied as a zero-filled buffer of its own size, 3×1 bytes here.
    isSliceInfo empty;
    empty.columns = 3;
    empty.rows = 1;
    empty.pixelType = kPixelU8;
    ASSERT_TRUE(dst->addSliceCopy(empty));
    ASSERT_EQ(dst->sliceCount(), 2);
    isSliceInfo* c = dst->sliceAt(0);
    // The copy owns a separate buffer with the same bytes, so changing the source later does not
    // touch it.
    EXPECT_NE(c->pixels, a->pixels);
    EXPECT_EQ(std::vector<uint8_t>(c->pixels, c->pixels + c->pixelBytes()),
              std::vector<uint8_t>(a->pixels, a->pixels + a->pixelBytes()));
    EXPECT_EQ(c->filePath, "/a.dcm");
    EXPECT_EQ(c->windowWidth, 400);
    EXPECT_EQ(c->frames, 3);
    EXPECT_FALSE(c->loaded);
    EXPECT_EQ(dst->sliceAt(1)->pixels[2], 0);  // zero-filled
    EXPECT_FALSE(dst->isVolume());
    // Two appended slices form a stack, not a volume, and `dimensions[2]` counts them.
    EXPECT_EQ(dst->dimensions[2], 2);
}

TEST(ImageData, DefaultWindowAndInversionComeFromTheFirstSlice) {
    engine::RefPtr<isImageData> d(newData(), true);
    isSliceInfo* s = d->appendSlice(1, 1, 1, 1, 1, kPixelS16, 0, 0, engine::Mat4());
    s->windowWidth = 350;
    s->windowCenter = 40;
    s->signMode = 3;  // signed MONOCHROME1
    float w = 0, c = 0;
    // The default window is read from slice 0; with `signMode` 3 the data also reports itself
    // inverted.
    d->getDefaultWindow(w, c);
    EXPECT_EQ(w, 350);
    EXPECT_EQ(c, 40);
    EXPECT_TRUE(d->isInverted());
}

TEST(ValueCodes, ModalitiesAndSampleSizes) {
    struct Case {
        const char* text;
        int32_t code;
    } cases[] = {{"CT", kModalityCT}, {"PT", kModalityPT}, {"US", kModalityUS}, {"MR", kModalityMR},
                 {"DR", kModalityDR}, {"DX", kModalityDR}, {"NM", kModalityNM}, {"XA", kModalityXA},
                 {"OT", kModalityOther}, {"", kModalityOther}, {"C", kModalityOther}};
    // "DX" shares the DR code, while "OT", an empty string and the partial "C" all map to Other.
    for (auto& c : cases) EXPECT_EQ(modalityFromText(c.text), c.code) << c.text;
    EXPECT_EQ(bytesPerSample(kPixelU8), 1);
    EXPECT_EQ(bytesPerSample(kPixelS16), 2);
    EXPECT_EQ(bytesPerSample(kPixelF32), 4);
    EXPECT_EQ(bytesPerSample(kPixelU16), 2);
    EXPECT_EQ(bytesPerSample(kPixelRGB), 3);
}

}  // namespace
