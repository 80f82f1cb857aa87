// The single-image reader on the generator's phantoms (known geometry and values) and on
// pydicom's files: tag rules, pixel type choice and stored values in output units.
#include "imaging/data/isDcmReader.h"
#include "imaging/data/isTypes.h"
#include "toolkit/TestFiles.h"
#include "toolkit/dcmSDK.h"
#include "tools/generator/SeriesGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace isImageSDK;
using testfiles::ScratchDir;

// Reads a file through the pipeline, as the favourite view does.
class Read {
public:
    // Setting the file name is enough to fill the output image. slice is left null when no slice 0
    // exists, which the tests use to detect files that could not be read.
    explicit Read(const std::string& path) : reader_(isDcmReader::create(), true) {
        reader_->setFileName(path);
        slice = reader_->getOutputImage()->getSlice(0);
    }
    isImageData* image() { return reader_->getOutputImage(); }
    isSliceInfo* slice = nullptr;

private:
    // Keeps the reader alive, since slice and image() point into its output.
    engine::RefPtr<isDcmReader> reader_;
};

// A small 48 by 40 grid keeps the files quick to write; the centre pixel used by the CT test is
// column 24, row 20.
twgen::SeriesOptions small(const char* modality) {
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality(modality);
    o.columns = 48;
    o.rows = 40;
    o.slices = 5;
    return o;
}

// Reads element i as a double, whatever the slice's pixel type. The byte offset is scaled by the
// element size, and memcpy avoids unaligned reads. Every other type, U8 included, is read one byte
// per element, so for RGB slices i counts bytes.
double valueAt(const isSliceInfo& s, size_t i) {
    switch (s.pixelType) {
        case kPixelS16: { int16_t v; std::memcpy(&v, s.pixels + 2 * i, 2); return v; }
        case kPixelU16: { uint16_t v; std::memcpy(&v, s.pixels + 2 * i, 2); return v; }
        case kPixelF32: { float v; std::memcpy(&v, s.pixels + 4 * i, 4); return v; }
        default: return s.pixels[i];
    }
}

// The table fixes how the reader chooses a pixel type. With slope 1 and a zero intercept, unsigned
// samples stay U16 and signed samples S16. A negative intercept on unsigned CT samples gives S16.
// A fractional slope, PT, or a slope of 2 on signed CT samples gives F32.
TEST(DcmReader, PixelTypeAndStoredValuesFollowTheModality) {
    struct Case {
        const char* modality;
        double slope, intercept;
        bool isSigned;
        int32_t type;
    } cases[] = {
        {"CT", 1.0, -1024, false, kPixelS16},  // unsigned samples, negative intercept
        {"MR", 1.0, 0, false, kPixelU16},
        {"MR", 1.5, 0, false, kPixelF32},      // fractional slope
        {"MR", 1.0, 0, true, kPixelS16},
        {"PT", 1.25, 0, true, kPixelF32},      // PET is always float
        {"CT", 2.0, -2048, true, kPixelF32},   // slope above 1
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.modality) + " slope " + std::to_string(c.slope));
        twgen::SeriesOptions o = small(c.modality);
        o.rescaleSlope = c.slope;
        o.rescaleIntercept = c.intercept;
        o.isSigned = c.isSigned;
        // Slice 2, the middle one of the five, is written as a single file.
        const int k = 2;
        ASSERT_TRUE(twgen::writeSlice(o, k, 1, dir.file("f.dcm")));
        Read r(dir.file("f.dcm"));
        ASSERT_NE(r.slice, nullptr);
        EXPECT_EQ(r.slice->pixelType, c.type);
        EXPECT_TRUE(r.slice->loaded);
        // Every pixel holds the phantom's value in output units (HU, Bq/ml), up to the
        // stored quantisation.
        double worst = 0;
        for (int j = 0; j < o.rows; ++j)
            for (int i = 0; i < o.columns; ++i) {
                // Expected values are the generator's stored sample times the slope plus the
                // intercept. Integer pixel types truncate toward zero; for example, a product of
                // 4.5 would be compared as 4.
                double expected = twgen::storedValue(o, twgen::phantomValue(o, k, i, j)) * c.slope + c.intercept;
                if (c.type != kPixelF32) expected = std::trunc(expected);
                worst = std::max(worst, std::abs(valueAt(*r.slice, size_t(j) * o.columns + i) - expected));
            }
        // Integer types must match exactly, while floats are allowed 1e-3 for float rounding.
        EXPECT_LE(worst, c.type == kPixelF32 ? 1e-3 : 0.0);
    }
}

TEST(DcmReader, CtSampleMinus1024) {
    ScratchDir dir;
    twgen::SeriesOptions o = small("CT");
    ASSERT_TRUE(twgen::writeSlice(o, 2, 1, dir.file("ct.dcm")));
    Read r(dir.file("ct.dcm"));
    ASSERT_NE(r.slice, nullptr);
    EXPECT_EQ(r.slice->pixelType, kPixelS16);
    EXPECT_EQ(r.slice->modality, kModalityCT);
    // Plain CT samples need no sign flip, and the default CT window is centre 40, width 400.
    EXPECT_EQ(r.slice->signMode, 0);
    EXPECT_FLOAT_EQ(r.slice->windowCenter, 40);
    EXPECT_FLOAT_EQ(r.slice->windowWidth, 400);
    EXPECT_EQ(r.slice->scanOptions, "HELICAL M");
    // The centre of the middle slice is water (0 HU), the corner air (-1000 HU).
    int16_t corner, centre;
    std::memcpy(&corner, r.slice->pixels, 2);
    // The byte offset of row 20, column 24 is 2 * (20 * 48 + 24), which is the centre of the 48 by
    // 40 slice.
    std::memcpy(&centre, r.slice->pixels + 2 * (20 * 48 + 24), 2);
    EXPECT_EQ(corner, -1000);
    EXPECT_EQ(centre, 0);
    // A single file does not form a volume, and its z spacing falls back to 1.
    EXPECT_FALSE(r.image()->isVolume());
    EXPECT_FLOAT_EQ(r.image()->getSpacing().z, 1.0f);
}

TEST(DcmReader, GeometryFromPositionOrientationAndPatientPosition) {
    ScratchDir dir;
    twgen::SeriesOptions o = small("CT");
    o.patientPosition = "FFS";
    // Switching off centring places the first pixel at the given origin, so the translation below
    // can be checked.
    o.centered = false;
    o.origin = {10, 20, 30};
    o.spacingX = 0.5;
    o.spacingY = 0.7;
    ASSERT_TRUE(twgen::writeSlice(o, 0, 1, dir.file("ffs.dcm")));
    Read r(dir.file("ffs.dcm"));
    ASSERT_NE(r.slice, nullptr);
    EXPECT_TRUE(r.slice->geometryValid);
    EXPECT_EQ(r.slice->headFeet, kFeetFirst);
    EXPECT_FLOAT_EQ(r.slice->spacingX, 0.5f);
    EXPECT_FLOAT_EQ(r.slice->spacingY, 0.7f);
    EXPECT_TRUE(r.slice->spacingKnown);
    // The matrix is compared element by element. Its last four values, -10, -30 and -20, are the
    // origin 10, 20, 30 with every sign flipped and the last two swapped, which matches the axis
    // swap in the rotation part for a feet-first patient.
    const float expected[16] = {-1, 0, 0, 0, 0, 0, -1, 0, 0, -1, 0, 0, -10, -30, -20, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(r.slice->matrix.m[i], expected[i], 1e-5) << i;
}

// The tags are standard DICOM: Patient Position (0018,5100), Modality (0008,0060), Image Position
// (0020,0032), Image Orientation (0020,0037), Pixel Spacing (0028,0030) and Photometric
// Interpretation (0028,0004). A CT without a patient position keeps valid geometry, with an
// unknown head-feet direction. A US without one loses its geometry. An unknown position value, a
// missing position or a two-valued orientation all make the geometry invalid. Missing, zero or
// negative spacing marks spacing as unknown.
TEST(DcmReader, TagRulesForMissingAndOddValues) {
    ScratchDir dir;
    struct Case {
        const char* name;
        const char* modality;
        std::vector<twgen::SeriesOptions::Tag> tags;
        std::vector<std::pair<uint16_t, uint16_t>> missing;
        int headFeet;
        bool geometryValid;
        bool spacingKnown;
        int signMode;
    } cases[] = {
        {"CT without patient position", "CT", {}, {{0x0018, 0x5100}}, kHeadFeetUnknown, true, true, 0},
        {"US without patient position", "CT", {{0x0008, 0x0060, "US"}}, {{0x0018, 0x5100}}, 0, false, true, 0},
        {"unknown patient position", "CT", {{0x0018, 0x5100, "SITTING"}}, {}, kHeadFeetUnknown, false, true, 0},
        {"no image position", "CT", {}, {{0x0020, 0x0032}}, 0, false, true, 0},
        {"two-valued orientation", "CT", {{0x0020, 0x0037, "1\\0"}}, {}, 0, false, true, 0},
        {"no pixel spacing", "CT", {}, {{0x0028, 0x0030}}, 0, true, false, 0},
        {"zero pixel spacing", "CT", {{0x0028, 0x0030, "0\\0.5"}}, {}, 0, true, false, 0},
        {"negative pixel spacing", "CT", {{0x0028, 0x0030, "-1\\-1"}}, {}, 0, true, false, 0},
        {"MONOCHROME1", "MR", {{0x0028, 0x0004, "MONOCHROME1"}}, {}, 0, true, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        twgen::SeriesOptions o = small(c.modality);
        // extraTags adds or overrides tags on top of the generator's defaults, and missingTags
        // leaves the listed tags out.
        o.extraTags = c.tags;
        o.missingTags = c.missing;
        ASSERT_TRUE(twgen::writeSlice(o, 0, 1, dir.file("t.dcm")));
        Read r(dir.file("t.dcm"));
        ASSERT_NE(r.slice, nullptr);
        EXPECT_EQ(r.slice->headFeet, c.headFeet);
        EXPECT_EQ(r.slice->geometryValid, c.geometryValid);
        EXPECT_EQ(r.slice->spacingKnown, c.spacingKnown);
        EXPECT_EQ(r.slice->signMode, c.signMode);
        // When spacing is unknown, the reader falls back to 1 by 1.
        if (!c.spacingKnown) {
            EXPECT_FLOAT_EQ(r.slice->spacingX, 1.0f);
            EXPECT_FLOAT_EQ(r.slice->spacingY, 1.0f);
        }
        // Only sign mode 2, which MONOCHROME1 produces, marks the image as inverted.
        EXPECT_EQ(r.image()->isInverted(), c.signMode > 1);
    }
}

// The acquisition time is looked up in this order: Acquisition DateTime (0008,002A), then
// acquisition date and time (0008,0022/0032), then series date and time (0008,0021/0031), then
// study date and time. The generated defaults give hour 10, and the date-time override gives 11. A
// time-only injection start of 1000 with an empty Radiopharmaceutical Start DateTime marks the
// times invalid, while the acquisition hour is still read.
TEST(DcmReader, PetValuesAndTimes) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::vector<twgen::SeriesOptions::Tag> tags;
        std::vector<std::pair<uint16_t, uint16_t>> missing;
        bool timesValid;
        int acquisitionHour;
    } cases[] = {
        {"acquisition date-time wins", {{0x0008, 0x002A, "20240102111213"}}, {}, true, 11},
        {"series date and time", {}, {{0x0008, 0x0022}, {0x0008, 0x0032}}, true, 10},
        {"study date and time only", {}, {{0x0008, 0x0022}, {0x0008, 0x0032}, {0x0008, 0x0021}, {0x0008, 0x0031}}, true, 10},
        {"short injection time", {{0x0018, 0x1072, "1000"}, {0x0018, 0x1078, ""}}, {}, false, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        twgen::SeriesOptions o = small("PT");
        o.extraTags = c.tags;
        o.missingTags = c.missing;
        // The injection start sits in the radiopharmaceutical sequence; the test files put
        // overrides at the top level, which the reader finds first.
        ASSERT_TRUE(twgen::writeSlice(o, 0, 1, dir.file("pt.dcm")));
        Read r(dir.file("pt.dcm"));
        ASSERT_NE(r.slice, nullptr);
        EXPECT_EQ(r.slice->pixelType, kPixelF32);
        // PET slices get a window of 0 to 20000, with width 20000 and centre 10000, whatever the
        // time tags.
        EXPECT_FLOAT_EQ(r.slice->windowWidth, 20000);
        EXPECT_FLOAT_EQ(r.slice->windowCenter, 10000);
        EXPECT_EQ(r.slice->units, 1);
        EXPECT_EQ(r.slice->decayCorrection, 2);
        EXPECT_FLOAT_EQ(r.slice->totalDose, 370000000.0f);
        EXPECT_NEAR(r.slice->halfLife, 6586.2f, 1e-2);
        EXPECT_FLOAT_EQ(r.slice->patientWeight, 70.0f);
        EXPECT_EQ(r.slice->timesValid, c.timesValid);
        EXPECT_EQ(r.slice->acquisitionTime.hour, c.acquisitionHour);
        if (c.timesValid) {
            EXPECT_EQ(r.slice->injectionTime.hour, 10);
            EXPECT_EQ(r.slice->acquisitionTime.year, 2024);
        }
    }
}

// Four inputs, all of which must produce no slice at all: a file without Rows (0028,0010), 3000
// bytes that are not DICOM, a path that does not exist, and a directory.
TEST(DcmReader, NoImageForUnreadableOrIncompleteFiles) {
    ScratchDir dir;
    twgen::SeriesOptions o = small("CT");
    o.missingTags = {{0x0028, 0x0010}};
    ASSERT_TRUE(twgen::writeSlice(o, 0, 1, dir.file("norows.dcm")));
    testfiles::writeBytes(dir.file("garbage.dcm"), std::vector<char>(3000, 'x'));
    for (const std::string& path : {dir.file("norows.dcm"), dir.file("garbage.dcm"), dir.file("missing.dcm"), dir.path()}) {
        SCOPED_TRACE(path);
        Read r(path);
        EXPECT_EQ(r.slice, nullptr);
        EXPECT_EQ(r.image()->sliceCount(), 0);
    }
}

TEST(DcmReader, MultiFrameAndColourFiles) {
    ScratchDir dir;
    twgen::SeriesOptions o = small("MR");
    // The five slices of the series are written as frames of one file, so files.at(0) holds all of
    // them.
    o.multiFrame = true;
    std::vector<twgen::GeneratedFile> files;
    ASSERT_TRUE(twgen::writeSeries(o, dir.file("mf"), &files));
    Read r(files.at(0).path);
    ASSERT_NE(r.slice, nullptr);
    EXPECT_EQ(r.slice->frames, 5);
    const size_t frame = size_t(o.columns) * o.rows;
    // The frames follow one another in the pixel buffer. Frame k's pixel at column 40, row 20 sits
    // at k * 48 * 40 + 20 * 48 + 40, and for the default MR options it equals the phantom value
    // unchanged.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(valueAt(*r.slice, k * frame + 20 * o.columns + 40), twgen::phantomValue(o, k, 40, 20)) << k;

    const std::string rgb = testfiles::pydicomFile("SC_rgb_rle_16bit.dcm");
    // The pydicom files are optional; an empty path means the file was not found, and the rest of
    // the test is skipped.
    if (rgb.empty()) return;
    Read c(rgb);
    ASSERT_NE(c.slice, nullptr);
    EXPECT_EQ(c.slice->pixelType, kPixelRGB);
    EXPECT_EQ(c.slice->geometryValid, false);  // secondary capture without position
}

}  // namespace

namespace {

TEST(DcmReader, OneBitAndThirtyTwoBitGreyImages) {
    // One-bit segmentations become unsigned bytes of 0 and 1; 32-bit values (doses) do not
    // fit 16 bits and become floats, rescaled like any other sample.
    struct Case {
        const char* file;
        int32_t type;
        int frames;
        double first;  // first stored value in output units
    } cases[] = {
        {"liver_1frame.dcm", kPixelU8, 1, 0},
        {"liver_expb_1frame.dcm", kPixelU8, 1, 0},
        {"rtdose_1frame.dcm", kPixelF32, 1, 1249000},
        {"rtdose.dcm", kPixelF32, 15, 1249000},
        {"rtdose_expb.dcm", kPixelF32, 15, 1249000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = testfiles::pydicomFile(c.file);
        // Cases whose pydicom file is missing are skipped one by one, rather than failing.
        if (path.empty()) continue;
        Read r(path);
        ASSERT_NE(r.slice, nullptr);
        EXPECT_EQ(r.slice->pixelType, c.type);
        EXPECT_EQ(r.slice->frames, c.frames);
        EXPECT_EQ(valueAt(*r.slice, 0), c.first);
        // The range check covers every frame, not only the first one.
        const size_t n = size_t(r.slice->columns) * r.slice->rows * r.slice->frames;
        double lo = 1e300, hi = -1e300;
        for (size_t i = 0; i < n; ++i) {
            lo = std::min(lo, valueAt(*r.slice, i));
            hi = std::max(hi, valueAt(*r.slice, i));
        }
        if (c.type == kPixelU8) {
            EXPECT_EQ(lo, 0);
            EXPECT_EQ(hi, 1);
        } else {
            EXPECT_EQ(lo, 795000);  // the range pydicom reads from the raw values
            EXPECT_EQ(hi, 1254000);
        }
    }
}

TEST(DcmReader, WholeInterceptsGiveTheSameValuesAsTheGeneralRescale) {
    // Every 16-bit sample, signed and unsigned, to both 16-bit types, with intercepts a
    // slope of one turns into a plain shift: each value is the clamped exact sum, over more
    // than one block and when the samples lie at the end of the slice's own buffer.
    const int n = 65536 + 1003;  // not a multiple of the vector width
    // Multiplying i by 7919 and wrapping to 16 bits spreads the samples over the whole range, so
    // every sign and clamp case comes up.
    std::vector<uint16_t> samples(n);
    for (int i = 0; i < n; ++i) samples[i] = static_cast<uint16_t>(i * 7919);
    for (int32_t type : {kPixelS16, kPixelU16})
        for (int sign : {0, 1})
            for (float intercept : {-1024.0f, -32768.0f, 1000.0f, 70000.0f, -1048576.0f, 1.0f}) {
                SCOPED_TRACE(::testing::Message() << "type " << type << " signed " << sign << " intercept " << intercept);
                isSliceInfo s;
                s.columns = n;
                s.rows = 1;
                s.pixelType = type;
                s.signMode = sign;
                s.rescaleSlope = 1.0f;
                s.rescaleIntercept = intercept;
                // Results are clamped to the target type's range; for example, a signed sample
                // 0xFFFF is -1, and with intercept -32768 it gives -32769, which S16 clamps to
                // -32768.
                const double lo = type == kPixelS16 ? -32768 : 0, hi = type == kPixelS16 ? 32767 : 65535;
                // The in-place pass copies the samples into the output buffer first and converts
                // from that same buffer, so each value must be read before it is overwritten.
                for (bool inPlace : {false, true}) {
                    std::vector<uint8_t> buffer(2 * n);
                    if (inPlace) std::memcpy(buffer.data(), samples.data(), 2 * n);
                    s.pixels = buffer.data();
                    convertSamples(inPlace ? reinterpret_cast<const char*>(buffer.data())
                                           : reinterpret_cast<const char*>(samples.data()),
                                   n, dcmSDK::PIXEL_16BIT, s);
                    int wrong = 0;
                    for (int i = 0; i < n; ++i) {
                        // signMode decides whether the same 16 bits count as signed or unsigned,
                        // so 65535 stands for -1 when sign is 1.
                        const double v = sign ? static_cast<int16_t>(samples[i]) : samples[i];
                        wrong += valueAt(s, i) != std::clamp(v + intercept, lo, hi);
                    }
                    EXPECT_EQ(wrong, 0) << (inPlace ? "in place" : "apart");
                    // Detaches the slice from the local buffer before the buffer goes out of
                    // scope.
                    s.pixels = nullptr;
                }
            }
}

TEST(DcmReader, RescaleStaysDefinedForAnySlopeAndIntercept) {
    // Samples 0, 1000 and 65535 (unsigned) through extreme rescales: integer types saturate
    // instead of wrapping or overflowing; a slope or intercept that is not a finite number
    // (a damaged cache) counts as slope 1 or intercept 0.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int32_t type;
        float slope, intercept;
        double expected[3];
    } cases[] = {
        {kPixelS16, 1.0f, -1024.0f, {-1024, -24, 32767}},   // 65535 - 1024 does not fit: saturates
        {kPixelS16, 1e30f, 0.0f, {0, 32767, 32767}},
        {kPixelS16, -1e30f, 0.0f, {0, -32768, -32768}},
        {kPixelS16, 1e30f, -1e30f, {-32768, 32767, 32767}},
        {kPixelS16, nan, -1024.0f, {-1024, -24, 32767}},    // NaN slope: slope 1
        {kPixelU16, 1.0f, inf, {0, 1000, 65535}},           // infinite intercept: copied unchanged
        {kPixelU16, -2.0f, 0.0f, {0, 0, 0}},
        {kPixelF32, 1e38f, 1e38f, {1e38f, inf, inf}},
        {kPixelF32, 0.5f, nan, {0, 500, 32767.5}},
    };
    // The first case shows saturation: 65535 with intercept -1024 gives 64511, which is above
    // 32767 and so stores 32767. With slope -2, U16 clamps every negative product to 0. For F32, 0
    // * 1e38 + 1e38 stays 1e38, while 1000 or 65535 times 1e38 overflows to infinity. With a NaN
    // intercept, 65535 * 0.5 gives 32767.5.
    const uint16_t samples[3] = {0, 1000, 65535};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " slope " << c.slope << " intercept " << c.intercept);
        isSliceInfo s;
        s.columns = 3;
        s.rows = 1;
        s.pixelType = c.type;
        s.signMode = 0;
        s.rescaleSlope = c.slope;
        s.rescaleIntercept = c.intercept;
        // Twelve bytes are enough for three samples of the widest type, F32.
        std::vector<uint8_t> buffer(3 * 4);
        s.pixels = buffer.data();
        convertSamples(reinterpret_cast<const char*>(samples), 3, dcmSDK::PIXEL_16BIT, s);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(valueAt(s, i), c.expected[i]) << i;
        s.pixels = nullptr;
    }
    // 32-bit samples, signed and unsigned, to floats.
    const int32_t wide[2] = {-2000000000, 2000000000};
    // Signed 32-bit samples with slope 0.5 give -2e9 * 0.5 = -1e9 and 2e9 * 0.5 = 1e9.
    isSliceInfo s;
    s.columns = 2;
    s.rows = 1;
    s.pixelType = kPixelF32;
    s.signMode = 1;
    s.rescaleSlope = 0.5f;
    s.rescaleIntercept = 0;
    std::vector<uint8_t> buffer(8);
    s.pixels = buffer.data();
    convertSamples(reinterpret_cast<const char*>(wide), 2, dcmSDK::PIXEL_32BIT, s);
    EXPECT_EQ(valueAt(s, 0), -1e9);
    EXPECT_EQ(valueAt(s, 1), 1e9);
    s.signMode = 0;  // the same bits read as unsigned
    convertSamples(reinterpret_cast<const char*>(wide), 2, dcmSDK::PIXEL_32BIT, s);
    // Read as unsigned, -2000000000 is 4294967296 - 2000000000 = 2294967296, so the result is half
    // of that, 1147483648, compared at float precision.
    EXPECT_FLOAT_EQ(static_cast<float>(valueAt(s, 0)), 0.5f * 2294967296.0f);
    s.pixels = nullptr;
}

}  // namespace
