// Bad input: every broken file gives a clean failure (false, null, empty), never a crash
// or a read outside a buffer.
#include "TestFiles.h"
#include "tools/generator/SeriesGenerator.h"
#include "toolkit/dcmSDK.h"

#include <cstring>

namespace {

using testfiles::ScratchDir;

// SetUp writes one valid 32x32 CT slice with the generator and keeps its bytes in good; each test
// derives broken variants of it in the scratch folder.
class BadInput : public ::testing::Test {
protected:
    void SetUp() override {
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        o.columns = o.rows = 32;
        ASSERT_TRUE(twgen::writeSlice(o, 0, 1, dir.file("good.dcm")));
        good = testfiles::readBytes(dir.file("good.dcm"));
        // The file must be over 2048 bytes, so the 300-byte prefix below truly cuts it short.
        ASSERT_GT(good.size(), 2048u);
    }

    // Writes a variant of the good file and returns its path.
    std::string variant(const std::string& name, const std::vector<char>& bytes) {
        // Reusing a name overwrites the earlier variant.
        testfiles::writeBytes(dir.file(name), bytes);
        return dir.file(name);
    }

    // Returns the byte offset of the first occurrence of text in good, or npos when it is absent.
    size_t find(const std::string& text) {
        auto it = std::search(good.begin(), good.end(), text.begin(), text.end());
        return it == good.end() ? std::string::npos : static_cast<size_t>(it - good.begin());
    }

    // Reading the file never crashes; returns whether pixels came out.
    bool pixelsOf(const std::string& path, bool& opened) {
        dcmSDK::dcmReader r;
        opened = r.setFile(path.c_str());
        dcmSDK::PixelType type;
        int count = -1;
        char* p = r.readDicomPixelPointer(type, count);
        // A null pixel pointer must come with a count of 0, and a non-null one with a non-zero
        // count.
        EXPECT_EQ(p == nullptr, count == 0);
        char buf[64];
        // sizeof buf is passed as the limit for the tag string.
        r.readDicomTagString(0x0010, 0x0010, buf, sizeof buf);
        dcmSDK::dcmReadTag t;
        if (t.setFile(path.c_str())) {
            int n = 0;
            t.getTagList(n);
        }
        return p != nullptr;
    }

    ScratchDir dir;
    std::vector<char> good;
};

TEST_F(BadInput, BrokenFilesFailCleanly) {
    // 128 zero bytes and the DICM marker come first, so the file passes a marker check while the
    // 4000 bytes after it do not parse.
    std::vector<char> preambleGarbage(128, 0);
    preambleGarbage.insert(preambleGarbage.end(), {'D', 'I', 'C', 'M'});
    for (int i = 0; i < 4000; ++i) preambleGarbage.push_back(static_cast<char>((i * 7919) >> 3));
    std::vector<char> garbage;
    // The bytes come from a fixed formula, so the garbage file is the same on every run.
    for (int i = 0; i < 5000; ++i) garbage.push_back(static_cast<char>((i * 2654435761u) >> 13));

    struct Case {
        std::string name;
        std::vector<char> bytes;
    } cases[] = {
        {"empty.dcm", {}},
        {"garbage.dcm", garbage},
        {"preamble.dcm", preambleGarbage},
        {"header-only.dcm", std::vector<char>(good.begin(), good.begin() + 300)},
        {"half.dcm", std::vector<char>(good.begin(), good.begin() + good.size() / 2)},
        {"last-byte.dcm", std::vector<char>(good.begin(), good.end() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool opened = false;
        EXPECT_FALSE(pixelsOf(variant(c.name, c.bytes), opened));
    }
    // opened starts true, so the checks prove setFile reported failure for a missing file and for
    // a directory.
    bool opened = true;
    EXPECT_FALSE(pixelsOf(dir.file("missing.dcm"), opened));
    EXPECT_FALSE(opened);
    EXPECT_FALSE(pixelsOf(dir.path(), opened));
    EXPECT_FALSE(opened);
}

TEST_F(BadInput, WrongAndOddElementLengths) {
    // With explicit VR the 2-byte length sits just before the value, so it is at at - 2.
    const size_t at = find("Phantom^Test");
    ASSERT_NE(at, std::string::npos);
    // Explicit VR: tag (4) VR (2) length (2) value; the length sits just before the value.
    for (std::uint16_t length : {std::uint16_t(0xFFF0), std::uint16_t(13), std::uint16_t(3)}) {
        SCOPED_TRACE(length);
        std::vector<char> bytes = good;
        // memcpy writes the length in host byte order, which matches the little-endian file only
        // on a little-endian host.
        std::memcpy(&bytes[at - 2], &length, 2);
        bool opened = false;
        const std::string path = variant("len.dcm", bytes);
        const bool pixels = pixelsOf(path, opened);
        // Only 0xFFF0, which runs past the end of the file, must lose the pixels; 13 and 3 need
        // only not crash.
        if (length == 0xFFF0) {
            EXPECT_FALSE(pixels);  // swallows the rest of the file
        }
    }
}

// After setPixels stores a 32x32 buffer, the rows, columns and optionally frames are overwritten
// so they disagree with the stored data; for example, short.dcm states 64 x 32 = 2048 values while
// only 1024 are stored.
TEST_F(BadInput, ImpossibleImageAttributes) {
    struct Case {
        const char* name;
        std::uint16_t rows, columns;
        const char* frames;
        int pixelRows;  // rows actually stored
    } cases[] = {
        {"short.dcm", 64, 32, nullptr, 32},          // pixel data shorter than rows x columns
        {"frames.dcm", 32, 32, "3", 32},             // more frames than stored
        {"absurd.dcm", 65535, 65535, "100000", 32},  // sizes beyond any memory
        {"zero.dcm", 0, 32, nullptr, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dcmSDK::dcmWriter w;
        w.setString(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7");
        w.setString(0x0008, 0x0060, "OT");
        std::vector<std::uint16_t> px(32 * 32, 7);
        ASSERT_TRUE(w.setPixels(px.data(), 32, c.pixelRows, 1, 1, 16, false, "MONOCHROME2"));
        w.setUint16(0x0028, 0x0010, c.rows);
        w.setUint16(0x0028, 0x0011, c.columns);
        if (c.frames) w.setString(0x0028, 0x0008, c.frames);
        ASSERT_TRUE(w.save(dir.file(c.name).c_str(), dcmSDK::TransferSyntax::ExplicitLittle));
        bool opened = false;
        EXPECT_FALSE(pixelsOf(dir.file(c.name), opened));
        // opened stays true: the header parses, and only the pixel read fails.
        EXPECT_TRUE(opened);
    }
}

TEST_F(BadInput, DatasetAfterStrayBytesWithoutMetaHeader) {
    // A dataset saved without preamble and meta header, a byte in front: recovered whole.
    std::uint32_t metaLength = 0;
    // The 4 bytes at offset 140 are read as the meta header length, so the dataset starts at 144 +
    // metaLength; stray is one space followed by that dataset.
    std::memcpy(&metaLength, good.data() + 140, 4);
    ASSERT_LT(144u + metaLength, good.size());
    std::vector<char> stray{' '};
    stray.insert(stray.end(), good.begin() + 144 + metaLength, good.end());
    dcmSDK::dcmReader a, b;
    ASSERT_TRUE(a.setFile(variant("stray.dcm", stray).c_str()));
    ASSERT_TRUE(b.setFile(dir.file("good.dcm").c_str()));
    dcmSDK::PixelType ta, tb;
    int na = 0, nb = 0;
    const char* pa = a.readDicomPixelPointer(ta, na);
    const char* pb = b.readDicomPixelPointer(tb, nb);
    ASSERT_NE(pa, nullptr);
    ASSERT_EQ(na, nb);
    // na values at two bytes each are compared, so the recovered pixels must match the good file's
    // byte for byte.
    EXPECT_EQ(std::memcmp(pa, pb, static_cast<size_t>(na) * 2), 0);

    // The same recovery must not trust element lengths beyond the file (the fuzzer's 4 GB
    // allocation from a 1 KB file), nor accept what does not parse to the end.
    std::vector<char> huge{' '};
    const char charset[] = "\x08\x00\x05\x00" "CS\x0a\x00" "ISO_IR 100";
    const char name[] = "\x10\x00\x10\x00" "UT\x00\x00" "\xF0\xFF\xFF\xFF";
    // sizeof - 1 drops the terminating NUL of each literal.
    huge.insert(huge.end(), charset, charset + sizeof charset - 1);
    huge.insert(huge.end(), name, name + sizeof name - 1);
    huge.resize(huge.size() + 1000, 'A');
    bool opened = true;
    EXPECT_FALSE(pixelsOf(variant("huge.dcm", huge), opened));
    EXPECT_FALSE(opened);
}

// The file has rows, columns and (0028,0100) set but no pixel data; it opens, yet the pixel type,
// the pixel pointer and the PNG conversion all fail.
TEST_F(BadInput, MissingPixelDataAndUnsupportedLayouts) {
    dcmSDK::dcmWriter w;
    w.setString(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7");
    w.setUint16(0x0028, 0x0010, 16);
    w.setUint16(0x0028, 0x0011, 16);
    w.setUint16(0x0028, 0x0100, 16);
    ASSERT_TRUE(w.save(dir.file("nopixels.dcm").c_str(), dcmSDK::TransferSyntax::ExplicitLittle));
    bool opened = false;
    EXPECT_FALSE(pixelsOf(dir.file("nopixels.dcm"), opened));
    EXPECT_TRUE(opened);
    dcmSDK::dcmReader r;
    ASSERT_TRUE(r.setFile(dir.file("nopixels.dcm").c_str()));
    dcmSDK::PixelType type;
    EXPECT_FALSE(r.readDicomPixelType(type));
    EXPECT_FALSE(r.convertToPngFile(dir.file("x.png").c_str(), true));
}

}  // namespace
