/*
 * Checks how pixel values become RGB through an isClut window, on the CPU path and on the GPU
 * path, where 16-bit texels and shader uniforms are used. Slice owns a byte copy of typed test
 * values and points an isSliceInfo at it, so any pixel type can be fed to windowToRGB or
 * encodeTexels16. shaderIndex repeats the fragment program's formula in C++, so the GPU uniforms
 * can be compared with the CPU output. Each test builds its table with newClut and sets curve,
 * data kind and window before converting. The last test relies on process-wide state: once
 * checkSlowFrame reports a slow frame, cubicShaderEnabled stays false for the rest of the run.
 */
#include "imaging/data/isImageData.h"
#include "imaging/display/isColorTable.h"
#include "imaging/display/isWindowing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace isImageSDK;

namespace {

// The values are copied into storage, and info.pixels points into that vector, so the slice info
// is valid only while this Slice's storage is neither resized nor destroyed.
struct Slice {
    isSliceInfo info;
    std::vector<uint8_t> storage;
    template <class T>
    Slice(int32_t type, std::vector<T> values, int columns) {
        storage.resize(values.size() * sizeof(T));
        std::memcpy(storage.data(), values.data(), storage.size());
        info.pixels = storage.data();
        info.pixelType = type;
        info.columns = columns;
        // Rows come from an integer division of the element count by the column count, for example
        // 4 values in 2 columns give 2 rows.
        info.rows = static_cast<int>(values.size()) / columns;
    }
    // Detaches info from the borrowed buffer before both members are destroyed; the tests below do
    // the same for every isSliceInfo that points at a vector they own.
    ~Slice() { info.pixels = nullptr; }
};

// Every test uses a fresh table, initialised before its curve, palette, data kind or window is
// set.
engine::RefPtr<isClut> newClut() {
    engine::RefPtr<isClut> c(new isClut(), true);
    c->init();
    return c;
}

// The grey index the fragment program computes from the uniforms (same formula, in C++).
int shaderIndex(float t, const isWindowUniforms& u) {
    // Values at or beyond the window bounds map straight to 0 or 255. Inside the window, opacity
    // selects the curve: 1 is log10, 2 is the inverted log10, and anything else is linear. For
    // log10, the index reaches 255 when (t - wwMin) * wwLogRatio + 1 reaches 10. The floor and the
    // clamp keep float rounding inside 0..255.
    if (t <= u.wwMin) return 0;
    if (t >= u.wwMax) return 255;
    float g;
    if (u.opacity == 1) g = std::log10((t - u.wwMin) * u.wwLogRatio + 1.0f) * 255.0f;
    else if (u.opacity == 2) g = (1.0f - std::log10((u.wwMax - t) * u.wwLogRatio + 1.0f)) * 255.0f;
    else g = (t - u.wwMin) * u.wwLinear;
    return std::clamp(static_cast<int>(std::floor(g)), 0, 255);
}

}  // namespace

// The CPU path maps window bounds to the palette's ends for every pixel type and curve.
TEST(Windowing, CpuPathMapsBoundsThroughThePalette) {
    // 768 bytes hold 256 RGB triples, so palette entry i starts at byte 3 * i.
    uint8_t hot[768];
    ASSERT_TRUE(loadColorTable("HotMetal.plist", hot));
    for (int curve : {kCurveLinear, kCurveLog10, kCurveLog10Inverse}) {
        auto clut = newClut();
        clut->setCurve(curve);
        clut->setPaletteRGB(hot);
        // level 100, width 200: lo 0, hi 200.
        Slice u8(kPixelU8, std::vector<uint8_t>{0, 200, 255, 100}, 2);
        Slice s16(kPixelS16, std::vector<int16_t>{0, 200, -5, 100}, 2);
        Slice u16(kPixelU16, std::vector<uint16_t>{0, 200, 60000, 100}, 2);
        Slice f32(kPixelF32, std::vector<float>{0.0f, 200.0f, -7.5f, 100.0f}, 2);
        // Each slice holds, in order, the lower bound, the upper bound, a value beyond the window
        // and the midpoint 100. Output bytes 0..2 belong to pixel 0, bytes 3..5 to pixel 1 and
        // bytes 9..11 to pixel 3; pixel 2 is not checked.
        for (Slice* s : {&u8, &s16, &u16, &f32}) {
            // The data kind is set to the slice's pixel type before the window for each slice,
            // because the same table is reused across all four types.
            clut->setDataKind(s->info.pixelType);
            clut->setWindow(200.0f, 100.0f);
            uint8_t rgb[12];
            ASSERT_TRUE(windowToRGB(s->info, 0, *clut, rgb));
            SCOPED_TRACE(testing::Message() << "type " << s->info.pixelType << " curve " << curve);
            EXPECT_EQ(rgb[0], hot[0]);       // lower bound: index 0
            EXPECT_EQ(rgb[3], hot[765]);     // upper bound: index 255
            EXPECT_EQ(rgb[4], hot[766]);
            EXPECT_EQ(rgb[5], hot[767]);
            // Only the linear curve has a known midpoint: 100 is halfway between 0 and 200, which
            // gives index 127. The log curves have no such value, so -1 skips the check.
            const int mid = curve == kCurveLinear ? 127 : -1;
            if (mid >= 0) { EXPECT_EQ(rgb[9], hot[3 * mid]); }
        }
    }
}

TEST(Windowing, FloatWindowsNeverDivideByZero) {
    // With a zero, negative or tiny width around level 10, values below 10 must give 0 and values
    // above must give 255. The level itself may land on either end, but there must be no division
    // by zero. A NaN value must give 0.
    for (float w : {0.0f, -5.0f, 1e-30f}) {
        for (int curve : {kCurveLinear, kCurveLog10, kCurveLog10Inverse}) {
            EXPECT_EQ(floatGreyIndex(9.0f, w, 10.0f, curve), 0);
            EXPECT_EQ(floatGreyIndex(11.0f, w, 10.0f, curve), 255);
            const int at = floatGreyIndex(10.0f, w, 10.0f, curve);
            EXPECT_TRUE(at == 0 || at == 255);
        }
    }
    EXPECT_EQ(floatGreyIndex(NAN, 10, 0, kCurveLinear), 0);
}

TEST(Windowing, RgbAndMissingPixels) {
    auto clut = newClut();
    // The constructor counts bytes, so 6 bytes in 2 columns would give 3 rows. The row count is
    // reset to 1 so the slice holds two RGB pixels, which must pass through unchanged.
    Slice rgb(kPixelRGB, std::vector<uint8_t>{1, 2, 3, 4, 5, 6}, 2);
    rgb.info.rows = 1;
    uint8_t out[6];
    ASSERT_TRUE(windowToRGB(rgb.info, 0, *clut, out));
    EXPECT_EQ(out[5], 6);
    // A slice without pixels still converts: PT fills the output with 255 and CT with 0. Asking
    // for frame 1 of this single-frame slice fails.
    isSliceInfo empty;
    empty.columns = 2;
    empty.rows = 1;
    empty.modality = kModalityPT;
    ASSERT_TRUE(windowToRGB(empty, 0, *clut, out));
    EXPECT_EQ(out[0], 255);
    empty.modality = kModalityCT;
    ASSERT_TRUE(windowToRGB(empty, 0, *clut, out));
    EXPECT_EQ(out[0], 0);
    EXPECT_FALSE(windowToRGB(empty, 1, *clut, out));
}

// The texels and uniforms of the GPU path reproduce the CPU grey indices.
TEST(Windowing, GpuUniformsReproduceTheCpuMapping) {
    // Each case pairs a pixel type with a width and level that fit its value range.
    struct Case {
        int32_t type;
        float width, level;
    } cases[] = {{kPixelU8, 100, 60}, {kPixelS16, 400, 40}, {kPixelU16, 3000, 2000}, {kPixelF32, 2.0f, 0.5f}};
    for (const Case& c : cases)
        for (int curve : {kCurveLinear, kCurveLog10, kCurveLog10Inverse}) {
            std::vector<float> values;
            // The 64 values run evenly from level - width to level + width, which is twice the
            // window's span, so values below and above the window are covered as well. For U8 with
            // width 100 and level 60, the values run from -40 to 160; the lambda clamps them to
            // 0..255 before the cast.
            for (int i = 0; i < 64; ++i) values.push_back(c.level - c.width + i * (2 * c.width / 63.0f));
            Slice s = [&]() {
                if (c.type == kPixelU8) { std::vector<uint8_t> v; for (float f : values) v.push_back(static_cast<uint8_t>(std::clamp(f, 0.0f, 255.0f))); return Slice(c.type, v, 8); }
                if (c.type == kPixelS16) { std::vector<int16_t> v; for (float f : values) v.push_back(static_cast<int16_t>(f)); return Slice(c.type, v, 8); }
                if (c.type == kPixelU16) { std::vector<uint16_t> v; for (float f : values) v.push_back(static_cast<uint16_t>(f)); return Slice(c.type, v, 8); }
                return Slice(c.type, values, 8);
            }();
            auto clut = newClut();
            clut->setCurve(curve);
            clut->setDataKind(c.type);
            clut->setWindow(c.width, c.level);
            uint8_t rgb[64 * 3];
            ASSERT_TRUE(windowToRGB(s.info, 0, *clut, rgb));
            std::vector<uint16_t> texels;
            float scale, offset;
            ASSERT_TRUE(encodeTexels16(s.info, 0, texels, scale, offset));
            const isWindowUniforms u = windowUniforms(*clut, c.type, scale, offset, 8, 8);
            int worst = 0;
            // Compares the shader index of each texel with the red byte of the CPU output for the
            // same pixel and keeps the largest difference.
            for (int i = 0; i < 64; ++i) worst = std::max(worst, std::abs(shaderIndex(texels[static_cast<size_t>(i)], u) - rgb[3 * i]));
            // Texel quantisation of float data and rounding at segment ends allow a step or two.
            EXPECT_LE(worst, c.type == kPixelF32 ? 3 : 2) << "type " << c.type << " curve " << curve;
        }
}

TEST(Windowing, TexelEncodingAndSlowFrameSwitch) {
    Slice s16(kPixelS16, std::vector<int16_t>{-32768, -1, 0, 32767}, 2);
    std::vector<uint16_t> t;
    float scale, offset;
    // Signed 16-bit samples are shifted by 32768, so -32768, -1, 0 and 32767 become 0, 32767,
    // 32768 and 65535.
    ASSERT_TRUE(encodeTexels16(s16.info, 0, t, scale, offset));
    EXPECT_EQ(t, (std::vector<uint16_t>{0, 32767, 32768, 65535}));
    Slice flat(kPixelF32, std::vector<float>{3.0f, 3.0f}, 2);
    ASSERT_TRUE(encodeTexels16(flat.info, 0, t, scale, offset));
    EXPECT_EQ(t, (std::vector<uint16_t>{0, 0}));  // range 1, no division by zero

    // This must run before anything in the process reports a slow frame. A frame time of 0.1 does
    // not count as slow, while 0.31 does and turns the cubic shader off for good.
    EXPECT_TRUE(cubicShaderEnabled());
    EXPECT_FALSE(checkSlowFrame(0.1));
    EXPECT_TRUE(checkSlowFrame(0.31));
    EXPECT_FALSE(cubicShaderEnabled());
    EXPECT_TRUE(checkSlowFrame(0.01));  // stays off for the run
}
