// The toolkit against real-world files: every transfer syntax decodes to the stored values
// of its uncompressed source, colour models come out as RGB, texts come out as UTF-8.
#include "TestFiles.h"
#include "toolkit/dcmSDK.h"

#include <cstring>
#include <cstdlib>
#include <map>

using testfiles::pydicomFile;

namespace {

struct Pixels {
    dcmSDK::PixelType type = dcmSDK::PIXEL_8BIT;
    int count = 0;
    int rows = 0, columns = 0, frames = 0;
    std::vector<std::uint8_t> bytes;
};

bool decode(const std::string& path, Pixels& out) {
    dcmSDK::dcmReader r;
    if (!r.setFile(path.c_str())) return false;
    char* p = r.readDicomPixelPointer(out.type, out.count);
    if (!p) return false;
    const int perPixel = out.type == dcmSDK::PIXEL_8BIT ? 1 : out.type == dcmSDK::PIXEL_16BIT ? 2 : 3;
    out.bytes.assign(p, p + static_cast<size_t>(out.count) * perPixel);
    out.rows = r.decodedRows();
    out.columns = r.decodedColumns();
    out.frames = r.decodedFrames();
    return true;
}

// Mean absolute difference between two 8-bit buffers of equal size.
double meanDiff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double d = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) d += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 0.0 : d / static_cast<double>(a.size());
}

#define REQUIRE_FILE(var, name)                                 \
    const std::string var = pydicomFile(name);                  \
    if (var.empty()) GTEST_SKIP() << name << " is not installed"

TEST(PydicomFiles, EveryLosslessSyntaxDecodesToTheUncompressedValues) {
    REQUIRE_FILE(source, "MR_small.dcm");
    Pixels ref;
    ASSERT_TRUE(decode(source, ref));
    ASSERT_EQ(ref.type, dcmSDK::PIXEL_16BIT);
    ASSERT_EQ(ref.count, 64 * 64);
    // First stored values of MR_small as listed by dcmdump (signed 16-bit).
    std::int16_t first[3];
    std::memcpy(first, ref.bytes.data(), sizeof first);
    EXPECT_EQ(first[0], 905);
    EXPECT_EQ(first[1], 1019);
    EXPECT_EQ(first[2], 1227);
    for (const char* name : {"MR_small_implicit.dcm", "MR_small_bigendian.dcm", "MR_small_expb.dcm", "MR_small_RLE.dcm",
                             "MR_small_jpeg_ls_lossless.dcm", "MR_small_jp2klossless.dcm", "MR_small_padded.dcm"}) {
        SCOPED_TRACE(name);
        const std::string path = pydicomFile(name);
        if (path.empty()) continue;
        Pixels p;
        ASSERT_TRUE(decode(path, p));
        EXPECT_EQ(p.type, ref.type);
        EXPECT_EQ(p.count, ref.count);
        EXPECT_TRUE(p.bytes == ref.bytes);
    }
}

TEST(PydicomFiles, ColourModelsAndDepthsComeOutAsTheSameRgb) {
    REQUIRE_FILE(source, "SC_rgb_rle.dcm");
    Pixels ref;
    ASSERT_TRUE(decode(source, ref));
    ASSERT_EQ(ref.type, dcmSDK::PIXEL_RGB);
    ASSERT_EQ(ref.count, 100 * 100);
    // The test image is horizontal bands of pure colours; the top-left pixel is red.
    EXPECT_EQ(ref.bytes[0], 255);
    EXPECT_EQ(ref.bytes[1], 0);
    EXPECT_EQ(ref.bytes[2], 0);
    struct Case {
        const char* name;
        double tolerance;  // mean difference: lossy files blur the colour edges
    } cases[] = {
        {"SC_rgb_rle_16bit.dcm", 0},         {"SC_rgb_rle_32bit.dcm", 0},        {"SC_rgb_gdcm_KY.dcm", 0},
        {"SC_rgb_jpeg_gdcm.dcm", 0},         {"SC_rgb_dcmtk_+eb+cr.dcm", 4},     {"SC_rgb_dcmtk_+eb+cy+np.dcm", 4},
        {"SC_rgb_dcmtk_+eb+cy+s2.dcm", 4},   {"SC_rgb_dcmtk_+eb+cy+n1.dcm", 4},  {"SC_rgb_jpeg_dcmtk.dcm", 4},
        {"SC_ybr_full_422_uncompressed.dcm", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = pydicomFile(c.name);
        if (path.empty()) continue;
        Pixels p;
        ASSERT_TRUE(decode(path, p));
        EXPECT_EQ(p.type, dcmSDK::PIXEL_RGB);
        ASSERT_EQ(p.count, ref.count);
        EXPECT_LE(meanDiff(p.bytes, ref.bytes), c.tolerance);
    }
}

TEST(PydicomFiles, RgbJpegWithoutColourTransformStaysRgb) {
    // The same picture decompressed by another toolkit is the reference.
    for (auto [jpeg, reference] : {std::pair{"SC_jpeg_no_color_transform.dcm", "SC_rgb_jpeg_dcmd.dcm"},
                                   std::pair{"SC_jpeg_no_color_transform_2.dcm", "SC_rgb_jpeg_app14_dcmd.dcm"}}) {
        SCOPED_TRACE(jpeg);
        if (pydicomFile(jpeg).empty() || pydicomFile(reference).empty()) continue;
        Pixels a, b;
        ASSERT_TRUE(decode(pydicomFile(jpeg), a));
        ASSERT_TRUE(decode(pydicomFile(reference), b));
        EXPECT_TRUE(a.bytes == b.bytes);
    }
}

TEST(PydicomFiles, MultiFrameFilesHoldEveryFrame) {
    REQUIRE_FILE(single, "SC_rgb_rle.dcm");
    for (const char* name : {"SC_rgb_rle_2frame.dcm", "SC_rgb_rle_16bit_2frame.dcm", "SC_rgb_rle_32bit_2frame.dcm"}) {
        SCOPED_TRACE(name);
        Pixels ref, p;
        ASSERT_TRUE(decode(single, ref));
        ASSERT_TRUE(decode(pydicomFile(name), p));
        EXPECT_EQ(p.frames, 2);
        ASSERT_EQ(p.count, 2 * 100 * 100);
        // The first frame is the image, the second its inverse.
        EXPECT_TRUE(std::equal(ref.bytes.begin(), ref.bytes.end(), p.bytes.begin()));
        for (size_t i = 0; i < ref.bytes.size(); i += 997) EXPECT_EQ(p.bytes[ref.bytes.size() + i], 255 - ref.bytes[i]);
    }
}

TEST(PydicomFiles, JpegFamiliesDecode) {
    struct Case {
        const char* name;
        dcmSDK::PixelType type;
        int columns, rows;
    } cases[] = {
        {"JPEG-lossy.dcm", dcmSDK::PIXEL_16BIT, 256, 1024},  // baseline, 12-bit extended
        {"JPGExtended.dcm", dcmSDK::PIXEL_16BIT, 256, 1024},
        {"JPEG2000.dcm", dcmSDK::PIXEL_16BIT, 256, 1024},
        {"693_J2KI.dcm", dcmSDK::PIXEL_16BIT, 512, 512},
        {"SC_rgb_small_odd_jpeg.dcm", dcmSDK::PIXEL_RGB, 3, 3},
        {"SC_jpeg_no_color_transform.dcm", dcmSDK::PIXEL_RGB, 256, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = pydicomFile(c.name);
        if (path.empty()) continue;
        Pixels p;
        ASSERT_TRUE(decode(path, p));
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(p.columns, c.columns);
        EXPECT_EQ(p.rows, c.rows);
    }
    // The lossy and the extended file hold the same picture.
    Pixels a, b;
    if (!pydicomFile("JPEG-lossy.dcm").empty() && decode(pydicomFile("JPEG-lossy.dcm"), a) &&
        decode(pydicomFile("JPGExtended.dcm"), b)) {
        EXPECT_TRUE(a.bytes == b.bytes);
    }
}

TEST(PydicomFiles, NamesInEveryCharacterSetComeOutAsUtf8) {
    const std::map<std::string, std::string> names = {
        {"chrX1.dcm", "Wang^XiaoDong=\xE7\x8E\x8B^\xE5\xB0\x8F\xE6\x9D\xB1="},               // UTF-8
        {"chrX2.dcm", "Wang^XiaoDong=\xE7\x8E\x8B^\xE5\xB0\x8F\xE4\xB8\x9C="},               // GB18030
        {"chrGreek.dcm", "\xCE\x94\xCE\xB9\xCE\xBF\xCE\xBD\xCF\x85\xCF\x83\xCE\xB9\xCE\xBF\xCF\x82"},
        {"chrRuss.dcm", "\xD0\x9B\xD1\x8E\xD0\xBA""ce\xD0\xBC\xD0\xB1""yp\xD0\xB3"},
        {"chrKoreanMulti.dcm", "\xEA\xB9\x80\xED\x9D\xAC\xEC\xA4\x91"},
        {"chrI2.dcm", "Hong^Gildong=\xE6\xB4\xAA^\xE5\x90\x89\xE6\xB4\x9E=\xED\x99\x8D^\xEA\xB8\xB8\xEB\x8F\x99"},
        {"chrFren.dcm", "Buc^J\xC3\xA9r\xC3\xB4me"},
        {"chrGerm.dcm", "\xC3\x84neas^R\xC3\xBC""diger"},
    };
    int checked = 0;
    for (const auto& [file, expected] : names) {
        SCOPED_TRACE(file);
        const std::string path = pydicomFile(file);
        if (path.empty()) continue;
        dcmSDK::dcmReader r;
        ASSERT_TRUE(r.setFile(path.c_str()));
        char buf[256];
        ASSERT_TRUE(r.readDicomTagString(0x0010, 0x0010, buf, sizeof buf));
        EXPECT_EQ(std::string(buf), expected);
        dcmSDK::dcmReadTag t;
        ASSERT_TRUE(t.setFile(path.c_str()));
        EXPECT_EQ(std::string(t.getTag(0x0010, 0x0010)), expected);
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "pydicom's character set files are not installed";
}

TEST(PydicomFiles, CutTextsNeverEndInHalfACharacter) {
    REQUIRE_FILE(path, "chrGreek.dcm");
    dcmSDK::dcmReader r;
    ASSERT_TRUE(r.setFile(path.c_str()));
    char buf[4];  // room for one two-byte letter and a half
    ASSERT_TRUE(r.readDicomTagString(0x0010, 0x0010, buf, sizeof buf));
    EXPECT_EQ(std::string(buf), "\xCE\x94");
}

TEST(PydicomFiles, TagListKeepsFileOrderAndNestsSequences) {
    REQUIRE_FILE(path, "nested_priv_SQ.dcm");
    dcmSDK::dcmReadTag t;
    ASSERT_TRUE(t.setFile(path.c_str()));
    int count = 0;
    dcmSDK::DicomTags** list = t.getTagList(count);
    ASSERT_GT(count, 0);
    bool sawNested = false;
    for (int i = 0; i < count; ++i) {
        const auto& e = *list[i];
        EXPECT_EQ(e.tag.size(), 11u + e.depth);
        EXPECT_EQ(e.tag.substr(0, e.depth), std::string(e.depth, '>'));
        if (e.depth >= 2) sawNested = true;
    }
    EXPECT_TRUE(sawNested);
    const auto& tree = t.getTagTree();
    ASSERT_FALSE(tree.empty());
    // Top-level elements ascend within the meta header and within the dataset.
    for (size_t i = 1; i < tree.size(); ++i) {
        if (tree[i].group == 0x0002 || tree[i - 1].group != 0x0002) {
            unsigned a = (tree[i - 1].group << 16) | tree[i - 1].element, b = (tree[i].group << 16) | tree[i].element;
            EXPECT_LT(a, b);
        }
    }
}

TEST(PydicomFiles, NonImageFilesReadTagsButGiveNoPixels) {
    for (const char* name : {"rtplan.dcm", "test-SR.dcm", "waveform_ecg.dcm", "reportsi.dcm"}) {
        SCOPED_TRACE(name);
        const std::string path = pydicomFile(name);
        if (path.empty()) continue;
        dcmSDK::dcmReader r;
        ASSERT_TRUE(r.setFile(path.c_str()));
        dcmSDK::PixelType type;
        int count = -1;
        EXPECT_EQ(r.readDicomPixelPointer(type, count), nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_FALSE(r.lastError().empty());
        dcmSDK::dcmReadTag t;
        ASSERT_TRUE(t.setFile(path.c_str()));
        int n = 0;
        EXPECT_NE(t.getTagList(n), nullptr);
        EXPECT_GT(n, 5);
    }
}

}  // namespace
