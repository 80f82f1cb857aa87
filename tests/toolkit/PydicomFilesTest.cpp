// The toolkit against real-world files: every transfer syntax decodes to the stored values
// of its uncompressed source, colour models come out as RGB, texts come out as UTF-8.
#include "TestFiles.h"
#include "toolkit/dcmSDK.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <map>

using testfiles::pydicomFile;

namespace {

// Holds one decoded image as decode fills it: the pixel kind and count reported by the reader, the
// decoded size, and a copy of the pixel bytes taken while the reader is still alive.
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
    // 8-, 16- and 32-bit kinds give 1, 2 and 4 bytes, and any other kind gives 3, which is how RGB
    // gets three bytes a pixel. For example, a 64×64 16-bit image copies 4096 × 2 = 8192 bytes.
    const int perPixel = out.type == dcmSDK::PIXEL_8BIT ? 1 : out.type == dcmSDK::PIXEL_16BIT ? 2
                       : out.type == dcmSDK::PIXEL_32BIT ? 4 : 3;
    // The count is widened to size_t before the multiply, so a large pixel count cannot overflow
    // int.
    out.bytes.assign(p, p + static_cast<size_t>(out.count) * perPixel);
    // The decoded sizes are read only after the pixel call. PixelKindComesFromTheHeaderAlone
    // expects decodedRows to be 0 before any decode.
    out.rows = r.decodedRows();
    out.columns = r.decodedColumns();
    out.frames = r.decodedFrames();
    return true;
}

// Mean absolute difference between two 8-bit buffers of equal size.
double meanDiff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // The sum runs over the shorter buffer but is divided by a's size, and an empty a returns 0
    // instead of dividing by zero. For example, {10,20} against {12,17} gives (2+3)/2 = 2.5.
    double d = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) d += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 0.0 : d / static_cast<double>(a.size());
}

// Declares the path variable and skips the whole test when pydicomFile finds the sample in neither
// folder. The macro expands to two statements, so it must stand as a full statement and never as
// the body of an unbraced if.
#define REQUIRE_FILE(var, name)                                 \
    const std::string var = pydicomFile(name);                  \
    if (var.empty()) GTEST_SKIP() << name << " is not installed"

// MR_small is the uncompressed reference. Every other encoding of the same image must decode to
// byte-identical stored values. A missing variant is passed over with continue, so the rest of the
// test still runs.
TEST(PydicomFiles, EveryLosslessSyntaxDecodesToTheUncompressedValues) {
    REQUIRE_FILE(source, "MR_small.dcm");
    Pixels ref;
    ASSERT_TRUE(decode(source, ref));
    ASSERT_EQ(ref.type, dcmSDK::PIXEL_16BIT);
    // That is 64 × 64 = 4096 pixels, so ref.bytes holds 8192 bytes.
    ASSERT_EQ(ref.count, 64 * 64);
    // First stored values of MR_small as listed by dcmdump (signed 16-bit).
    std::int16_t first[3];
    // memcpy avoids an unaligned int16 read from the byte vector. The values are taken in the
    // machine's byte order, so the reader must deliver native order.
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
        // Comparing bytes also covers the big-endian file: it only passes if the reader has
        // swapped it into the same native order as the reference.
        EXPECT_TRUE(p.bytes == ref.bytes);
    }
}

// RLE RGB is the reference. The other depths, colour models and JPEG encodings must decode to RGB
// of the same size. Lossless ones must match exactly; lossy ones must stay within their
// mean-difference tolerance.
TEST(PydicomFiles, ColourModelsAndDepthsComeOutAsTheSameRgb) {
    REQUIRE_FILE(source, "SC_rgb_rle.dcm");
    Pixels ref;
    ASSERT_TRUE(decode(source, ref));
    ASSERT_EQ(ref.type, dcmSDK::PIXEL_RGB);
    // That is 100 × 100 pixels of three bytes each, 30000 bytes in all.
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
    // A tolerance of 0 demands every byte to be equal, because any single difference raises the
    // mean above zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = pydicomFile(c.name);
        if (path.empty()) continue;
        Pixels p;
        ASSERT_TRUE(decode(path, p));
        EXPECT_EQ(p.type, dcmSDK::PIXEL_RGB);
        // This is an ASSERT, not an EXPECT, so meanDiff is never reached with buffers of different
        // lengths.
        ASSERT_EQ(p.count, ref.count);
        EXPECT_LE(meanDiff(p.bytes, ref.bytes), c.tolerance);
    }
}

// Each JPEG stored without colour transform must match the other toolkit's decompressed copy byte
// for byte. A pair is skipped when either of its files is absent.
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

// Each two-frame file must carry the single-frame image as frame one and its inverse as frame two.
TEST(PydicomFiles, MultiFrameFilesHoldEveryFrame) {
    REQUIRE_FILE(single, "SC_rgb_rle.dcm");
    for (const char* name : {"SC_rgb_rle_2frame.dcm", "SC_rgb_rle_16bit_2frame.dcm", "SC_rgb_rle_32bit_2frame.dcm"}) {
        SCOPED_TRACE(name);
        Pixels ref, p;
        ASSERT_TRUE(decode(single, ref));
        ASSERT_TRUE(decode(pydicomFile(name), p));
        EXPECT_EQ(p.frames, 2);
        // For RGB, the second frame starts at byte 100 × 100 × 3 = 30000, which is exactly
        // ref.bytes.size().
        ASSERT_EQ(p.count, 2 * 100 * 100);
        // The first frame is the image, the second its inverse.
        EXPECT_TRUE(std::equal(ref.bytes.begin(), ref.bytes.end(), p.bytes.begin()));
        // Only every 997th byte is checked: i = 0, 997, … 29910, which is 31 samples. Inversion is
        // 255 minus each 8-bit channel, so a red pixel 255,0,0 becomes 0,255,255.
        for (size_t i = 0; i < ref.bytes.size(); i += 997) EXPECT_EQ(p.bytes[ref.bytes.size() + i], 255 - ref.bytes[i]);
    }
}

// Each JPEG-family file must decode with the expected pixel kind and size, and absent files are
// passed over.
TEST(PydicomFiles, JpegFamiliesDecode) {
    struct Case {
        const char* name;
        dcmSDK::PixelType type;
        // Columns come before rows here, so each initializer lists width first.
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
    // Only JPEG-lossy is checked for presence. The comparison runs only when both decodes succeed,
    // so it is passed over quietly otherwise.
    if (!pydicomFile("JPEG-lossy.dcm").empty() && decode(pydicomFile("JPEG-lossy.dcm"), a) &&
        decode(pydicomFile("JPGExtended.dcm"), b)) {
        EXPECT_TRUE(a.bytes == b.bytes);
    }
}

// The patient name (0010,0010) of every character-set sample must reach the expected UTF-8 bytes
// through both readDicomTagString and dcmReadTag::getTag, so the two readers must agree.
TEST(PydicomFiles, NamesInEveryCharacterSetComeOutAsUtf8) {
    const std::map<std::string, std::string> names = {
        {"chrX1.dcm", "Wang^XiaoDong=\xE7\x8E\x8B^\xE5\xB0\x8F\xE6\x9D\xB1="},               // UTF-8
        {"chrX2.dcm", "Wang^XiaoDong=\xE7\x8E\x8B^\xE5\xB0\x8F\xE4\xB8\x9C="},               // GB18030
        {"chrGreek.dcm", "\xCE\x94\xCE\xB9\xCE\xBF\xCE\xBD\xCF\x85\xCF\x83\xCE\xB9\xCE\xBF\xCF\x82"},
        {"chrRuss.dcm", "\xD0\x9B\xD1\x8E\xD0\xBA""ce\xD0\xBC\xD0\xB1""yp\xD0\xB3"},
        {"chrKoreanMulti.dcm", "\xEA\xB9\x80\xED\x9D\xAC\xEC\xA4\x91"},
        {"chrI2.dcm", "Hong^Gildong=\xE6\xB4\xAA^\xE5\x90\x89\xE6\xB4\x9E=\xED\x99\x8D^\xEA\xB8\xB8\xEB\x8F\x99"},
        {"chrFren.dcm", "Buc^J\xC3\xA9r\xC3\xB4me"},
        {"chrFrenMulti.dcm", "Buc^J\xC3\xA9r\xC3\xB4me"},
        {"chrGerm.dcm", "\xC3\x84neas^R\xC3\xBC""diger"},
        {"chrArab.dcm", "\xD9\x82\xD8\xA8\xD8\xA7\xD9\x86\xD9\x8A^\xD9\x84\xD9\x86\xD8\xB2\xD8\xA7\xD8\xB1"},
        {"chrHbrw.dcm", "\xD7\xA9\xD7\xA8\xD7\x95\xD7\x9F^\xD7\x93\xD7\x91\xD7\x95\xD7\xA8\xD7\x94"},
        // ISO 2022 with JIS X 0208 (and JIS X 0201 katakana): Yamada^Tarou in three forms.
        {"chrH31.dcm", "Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E="
                       "\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0^\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86"},
        {"chrH32.dcm", "\xEF\xBE\x94\xEF\xBE\x8F\xEF\xBE\x80\xEF\xBE\x9E^\xEF\xBE\x80\xEF\xBE\x9B\xEF\xBD\xB3="
                       "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E="
                       "\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0^\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86"},
        {"chrJapMulti.dcm", "\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0^\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86"},
        {"chrJapMultiExplicitIR6.dcm", "\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0^\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86"},
    };
    // This counts the files actually found, so the test is skipped only when none of them was.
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
    // The skip comes after the loop, so failures in any files that were present still count.
    if (checked == 0) GTEST_SKIP() << "pydicom's character set files are not installed";
}

// For each file, the top-level (0008,0005) must equal topCharset, and every name one level inside
// a sequence item must equal the nested name.
TEST(PydicomFiles, NestedCharacterSetsAndTheDeclaredSetInTheTagList) {
    // An item may declare its own character set (here ISO 2022 Japanese inside a UTF-8 or a
    // Japanese dataset); the list shows each set as the file declares it.
    struct Case {
        const char* file;
        const char* topCharset;
    } cases[] = {{"chrSQEncoding.dcm", "ISO_IR 192"}, {"chrSQEncoding1.dcm", "ISO 2022 IR 13\\ISO 2022 IR 87"},
                 {"chrX2.dcm", "GB18030"}};
    const std::string name = "\xEF\xBE\x94\xEF\xBE\x8F\xEF\xBE\x80\xEF\xBE\x9E^\xEF\xBE\x80\xEF\xBE\x9B\xEF\xBD\xB3="
                             "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E="
                             "\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0^\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = pydicomFile(c.file);
        if (path.empty()) continue;
        dcmSDK::dcmReadTag t;
        ASSERT_TRUE(t.setFile(path.c_str()));
        const auto& tree = t.getTagTree();
        bool sawCharset = false, sawNestedName = false;
        // Only top-level nodes and the elements directly in their items are searched; deeper
        // levels are not.
        for (const auto& n : tree) {
            if (n.group == 0x0008 && n.element == 0x0005) {
                EXPECT_EQ(n.value, c.topCharset);
                sawCharset = true;
            }
            for (const auto& item : n.items)
                for (const auto& e : item)
                    if (e.group == 0x0010 && e.element == 0x0010) {
                        EXPECT_EQ(e.value, name);
                        sawNestedName = true;
                    }
        }
        EXPECT_TRUE(sawCharset);
        // chrX2 has no nested name, so sawNestedName must be false for it and true for the other
        // files.
        EXPECT_EQ(sawNestedName, std::string(c.file) != "chrX2.dcm");
        dcmSDK::dcmReader r;
        ASSERT_TRUE(r.setFile(path.c_str()));
        char buf[64];
        ASSERT_TRUE(r.readDicomTagString(0x0008, 0x0005, buf, sizeof buf));
        EXPECT_STREQ(buf, c.topCharset);
    }
}

// Each odd file must decode to the declared kind and frame count, with the same count and bytes as
// its twin. A pair is passed over when either file is absent.
TEST(PydicomFiles, UnusualFilesDecodeLikeTheirWellFormedTwins) {
    // Each file on the left holds the same image as the one on the right, stored in a way
    // many readers stumble on.
    struct Case {
        const char* file;
        const char* twin;
        dcmSDK::PixelType type;
        int frames;
    } cases[] = {
        {"no_meta.dcm", "CT_small.dcm", dcmSDK::PIXEL_16BIT, 1},          // no meta header, a stray byte in front
        {"JPEG2000-embedded-sequence-delimiter.dcm", "JPEG2000.dcm", dcmSDK::PIXEL_16BIT, 1},  // damaged J2K size
        {"liver_expb_1frame.dcm", "liver_1frame.dcm", dcmSDK::PIXEL_8BIT, 1},  // one bit a sample
        {"rtdose_expb.dcm", "rtdose.dcm", dcmSDK::PIXEL_32BIT, 15},        // 32-bit, big endian
        {"rtdose_rle.dcm", "rtdose.dcm", dcmSDK::PIXEL_32BIT, 15},         // 32-bit RLE, UN elements
        {"rtdose_expb_1frame.dcm", "rtdose_1frame.dcm", dcmSDK::PIXEL_32BIT, 1},
        {"rtdose_rle_1frame.dcm", "rtdose_1frame.dcm", dcmSDK::PIXEL_32BIT, 1},
        {"SC_rgb_jpeg.dcm", "SC_rgb_jpeg_dcmd.dcm", dcmSDK::PIXEL_RGB, 1},  // implicit VR inside an explicit file
    };
    int checked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = pydicomFile(c.file), twin = pydicomFile(c.twin);
        if (path.empty() || twin.empty()) continue;
        Pixels a, b;
        ASSERT_TRUE(decode(path, a));
        ASSERT_TRUE(decode(twin, b));
        EXPECT_EQ(a.type, c.type);
        EXPECT_EQ(a.frames, c.frames);
        EXPECT_EQ(a.count, b.count);
        EXPECT_TRUE(a.bytes == b.bytes);
        ++checked;
    }
    // When no pair was found the test stops here, so the segmentation and dose checks below don't
    // run either.
    if (checked == 0) GTEST_SKIP() << "pydicom's files are not installed";
    // A one-bit segmentation holds only zeros and ones, with both present.
    Pixels seg;
    if (!pydicomFile("liver_1frame.dcm").empty() && decode(pydicomFile("liver_1frame.dcm"), seg)) {
        // A maximum of 1 and a minimum of 0 together prove that every byte is 0 or 1 and that both
        // values occur.
        EXPECT_EQ(*std::max_element(seg.bytes.begin(), seg.bytes.end()), 1);
        EXPECT_EQ(*std::min_element(seg.bytes.begin(), seg.bytes.end()), 0);
    }
    // The dose grid's first value as pydicom reads it.
    Pixels dose;
    if (!pydicomFile("rtdose_1frame.dcm").empty() && decode(pydicomFile("rtdose_1frame.dcm"), dose)) {
        std::uint32_t first;
        // The 4 bytes are read in machine order, the same native order the decoder is expected to
        // deliver.
        std::memcpy(&first, dose.bytes.data(), 4);
        EXPECT_EQ(first, 1249000u);
    }
}

// readDicomPixelType must report the kind without decoding, leaving decodedRows at 0. The later
// full decode must then report the same kind.
TEST(PydicomFiles, PixelKindComesFromTheHeaderAlone) {
    for (const char* name : {"MR_small.dcm", "JPEG2000.dcm", "SC_rgb_rle.dcm", "liver_1frame.dcm", "rtdose.dcm",
                             "SC_rgb_jpeg_gdcm.dcm", "JPEG-lossy.dcm"}) {
        SCOPED_TRACE(name);
        const std::string path = pydicomFile(name);
        if (path.empty()) continue;
        dcmSDK::dcmReader r;
        ASSERT_TRUE(r.setFile(path.c_str()));
        dcmSDK::PixelType headerKind;
        ASSERT_TRUE(r.readDicomPixelType(headerKind));
        EXPECT_EQ(r.decodedRows(), 0);  // nothing decoded
        dcmSDK::PixelType decodedKind;
        int count = 0;
        ASSERT_NE(r.readDicomPixelPointer(decodedKind, count), nullptr);
        EXPECT_EQ(headerKind, decodedKind);
    }
}

TEST(PydicomFiles, CutTextsNeverEndInHalfACharacter) {
    REQUIRE_FILE(path, "chrGreek.dcm");
    dcmSDK::dcmReader r;
    ASSERT_TRUE(r.setFile(path.c_str()));
    // A 4-byte buffer fits at most 3 text bytes plus the terminator. A second two-byte letter
    // would need bytes 2–3 plus a terminator, so only the two bytes of the first letter may
    // remain.
    char buf[4];  // room for one two-byte letter and a half
    ASSERT_TRUE(r.readDicomTagString(0x0010, 0x0010, buf, sizeof buf));
    EXPECT_EQ(std::string(buf), "\xCE\x94");
}

// In the flat list, each tag text is one '>' per nesting depth followed by 11 characters. For
// example, depth 2 gives 13 characters starting with ">>".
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
        // A depth of 2 or more means a sequence nested inside another sequence's item.
        if (e.depth >= 2) sawNested = true;
    }
    EXPECT_TRUE(sawNested);
    const auto& tree = t.getTagTree();
    ASSERT_FALSE(tree.empty());
    // Top-level elements ascend within the meta header and within the dataset.
    for (size_t i = 1; i < tree.size(); ++i) {
        // This is false only for the step from the last meta element (group 0002) to the first
        // dataset element. Every pair inside the meta header or inside the dataset must ascend.
        if (tree[i].group == 0x0002 || tree[i - 1].group != 0x0002) {
            // Group and element are packed into one key, for example (0008,0005) → 0x00080005, so
            // comparing keys orders by group first, then element.
            unsigned a = (tree[i - 1].group << 16) | tree[i - 1].element, b = (tree[i].group << 16) | tree[i].element;
            EXPECT_LT(a, b);
        }
    }
}

// Files without pixel data must refuse pixels with a message and a zero count, yet still list more
// than five tags.
TEST(PydicomFiles, NonImageFilesReadTagsButGiveNoPixels) {
    for (const char* name : {"rtplan.dcm", "test-SR.dcm", "waveform_ecg.dcm", "reportsi.dcm"}) {
        SCOPED_TRACE(name);
        const std::string path = pydicomFile(name);
        if (path.empty()) continue;
        dcmSDK::dcmReader r;
        ASSERT_TRUE(r.setFile(path.c_str()));
        dcmSDK::PixelType type;
        // count is preset to -1, so expecting 0 proves the reader wrote it.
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
