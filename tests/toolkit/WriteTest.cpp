// Writing: the generator's files in every transfer syntax read back to the phantom's stored
// values; dcmConvertor writes a valid Secondary Capture image; PNG rendering windows.
#include "TestFiles.h"
#include "tools/generator/SeriesGenerator.h"
#include "toolkit/dcmSDK.h"

#include <cstdio>
#include <cstring>

namespace {

using testfiles::ScratchDir;

// Decodes the file and widens each stored value to int32. 8-bit kinds are read as bytes; every
// other kind is read as 16-bit words, signed or unsigned per isSigned. On failure it returns an
// empty vector and leaves frames untouched.
std::vector<std::int32_t> readStored(const std::string& path, bool isSigned, int& frames) {
    dcmSDK::dcmReader r;
    std::vector<std::int32_t> out;
    if (!r.setFile(path.c_str())) return out;
    dcmSDK::PixelType type;
    int count = 0;
    char* p = r.readDicomPixelPointer(type, count);
    if (!p) return out;
    frames = r.decodedFrames();
    for (int i = 0; i < count; ++i) {
        if (type == dcmSDK::PIXEL_8BIT) {
            // Going through uint8_t keeps bytes above 127 from being sign-extended as char, so
            // 0xC8 gives 200, not -56.
            out.push_back(static_cast<std::uint8_t>(p[i]));
        } else {
            std::uint16_t w;
            std::memcpy(&w, p + 2 * i, 2);
            // For example, the word 0xFFFF gives -1 when signed and 65535 otherwise.
            out.push_back(isSigned ? static_cast<std::int16_t>(w) : w);
        }
    }
    return out;
}

// For each of the 12 modality and syntax pairs, a 3-frame phantom series is written and read back.
// Every value must equal storedValue(phantomValue).
TEST(Write, EveryTransferSyntaxReadsBackToThePhantom) {
    struct Case {
        const char* modality;
        dcmSDK::TransferSyntax syntax;
    } cases[] = {
        {"CT", dcmSDK::TransferSyntax::ImplicitLittle}, {"CT", dcmSDK::TransferSyntax::ExplicitLittle},
        {"CT", dcmSDK::TransferSyntax::ExplicitBig},    {"CT", dcmSDK::TransferSyntax::Deflated},
        {"CT", dcmSDK::TransferSyntax::JpegLossless},   {"CT", dcmSDK::TransferSyntax::JpegLsLossless},
        {"CT", dcmSDK::TransferSyntax::Rle},            {"CT", dcmSDK::TransferSyntax::Jpeg2000Lossless},
        {"PT", dcmSDK::TransferSyntax::JpegLsLossless}, {"PT", dcmSDK::TransferSyntax::Jpeg2000Lossless},
        {"PT", dcmSDK::TransferSyntax::Rle},            {"MR", dcmSDK::TransferSyntax::JpegLossless},
    };
    ScratchDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.modality) + " syntax " + std::to_string(static_cast<int>(c.syntax)));
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality(c.modality);
        o.columns = 40;
        o.rows = 36;
        o.slices = 3;
        o.multiFrame = true;
        o.syntax = c.syntax;
        // Each case gets its own subfolder, s0, s1, …, so files from earlier cases never mix in.
        const std::string folder = dir.file("s" + std::to_string(n++));
        std::vector<twgen::GeneratedFile> files;
        ASSERT_TRUE(twgen::writeSeries(o, folder, &files));
        // multiFrame puts all three slices into a single file.
        ASSERT_EQ(files.size(), 1u);
        int frames = 0;
        std::vector<std::int32_t> stored = readStored(files[0].path, o.isSigned, frames);
        // That is 40 × 36 × 3 = 4320 values.
        ASSERT_EQ(stored.size(), size_t(40 * 36 * 3));
        EXPECT_EQ(frames, 3);
        int wrong = 0;
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < o.rows; ++j)
                for (int i = 0; i < o.columns; ++i)
                    wrong += stored[(k * o.rows + j) * o.columns + i] != twgen::storedValue(o, twgen::phantomValue(o, k, i, j));
        EXPECT_EQ(wrong, 0);
    }
}

// Converts an in-memory signed image into a file that borrows its patient data from a source file.
// Checks the pixels and key tags, and finally runs dciodvfy when it is available.
TEST(Write, ConvertorWritesAValidSecondaryCapture) {
    ScratchDir dir;
    const int rows = 20, columns = 30;
    std::vector<std::int16_t> pixels(rows * columns);
    // Values run from -1500 to 599 × 7 − 1500 = 2693, so negatives are present and signed storage
    // is exercised.
    for (int i = 0; i < rows * columns; ++i) pixels[i] = static_cast<std::int16_t>(i * 7 - 1500);

    // A source file lends its patient and study attributes.
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.patientName = "Source^Patient";
    o.columns = o.rows = 8;
    ASSERT_TRUE(twgen::writeSlice(o, 0, 1, dir.file("src.dcm")));

    dcmSDK::PIXEL_Mem_ConvertorData d;
    // Zeroing first leaves every text field empty and terminated, and every number not set below
    // at 0.
    std::memset(&d, 0, sizeof d);
    std::snprintf(d.outputPath, sizeof d.outputPath, "%s", dir.file("fav.dcm").c_str());
    d.pixels = pixels.data();
    std::snprintf(d.sourcePath, sizeof d.sourcePath, "%s", dir.file("src.dcm").c_str());
    std::snprintf(d.studyUID, sizeof d.studyUID, "1.2.826.0.1.3680043.10.1149.1");
    std::snprintf(d.seriesUID, sizeof d.seriesUID, "1.2.826.0.1.3680043.10.1149.2");
    std::snprintf(d.studyID, sizeof d.studyID, "1");
    std::snprintf(d.seriesNumber, sizeof d.seriesNumber, "1");
    std::snprintf(d.instanceNumber, sizeof d.instanceNumber, "9000");
    d.rows = rows;
    d.columns = columns;
    d.windowWidth = 400;
    d.windowCenter = 40;
    d.spacingX = 0.5f;
    d.spacingY = 0.7f;
    // The row direction is (1,0,0) and the column direction is (0,1,0).
    d.rowDirection[0] = 1;
    d.columnDirection[1] = 1;
    d.highBit = 15;
    d.rescaleSlope = 1;
    d.rescaleIntercept = 0;
    d.isSigned = 1;
    dcmSDK::dcmConvertor conv;
    ASSERT_TRUE(conv.convert(d));

    int frames = 0;
    std::vector<std::int32_t> back = readStored(dir.file("fav.dcm"), true, frames);
    ASSERT_EQ(back.size(), pixels.size());
    for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], pixels[i]);
    dcmSDK::dcmReadTag t;
    ASSERT_TRUE(t.setFile(dir.file("fav.dcm").c_str()));
    EXPECT_STREQ(t.getTag(0x0010, 0x0010), "Source^Patient");
    // The spacing is expected with spacingY first and spacingX second.
    EXPECT_STREQ(t.getTag(0x0028, 0x0030), "0.7\\0.5");
    EXPECT_STREQ(t.getTag(0x0020, 0x0013), "9000");
    EXPECT_STREQ(t.getTag(0x0008, 0x0016), "1.2.840.10008.5.1.4.1.1.7");

    // std::system returns nonzero when the shell's command -v cannot find the tool.
    if (std::system("command -v dciodvfy >/dev/null 2>&1") != 0) GTEST_SKIP() << "dciodvfy is not installed";
    const std::string log = dir.file("dciodvfy.txt");
    std::system(("dciodvfy " + dir.file("fav.dcm") + " >" + log + " 2>&1").c_str());
    std::vector<char> text = testfiles::readBytes(log);
    std::string report(text.begin(), text.end());
    // Any "Error" anywhere in the report fails the test, and the whole report is printed.
    EXPECT_EQ(report.find("Error"), std::string::npos) << report;
}

// Three bad records, each with one fault, must all be refused, and no output file may be left
// behind.
TEST(Write, ConvertorRefusesBadRecords) {
    ScratchDir dir;
    std::vector<std::int16_t> pixels(4);
    dcmSDK::PIXEL_Mem_ConvertorData d;
    std::memset(&d, 0, sizeof d);
    std::snprintf(d.outputPath, sizeof d.outputPath, "%s", dir.file("bad.dcm").c_str());
    d.pixels = pixels.data();
    d.rows = 0;
    d.columns = 2;
    dcmSDK::dcmConvertor conv;
    EXPECT_FALSE(conv.convert(d));  // no rows
    d.rows = 2;
    std::snprintf(d.studyUID, sizeof d.studyUID, "1.2.3'; rm -rf /");
    EXPECT_FALSE(conv.convert(d));  // not a UID
    // Clearing the UID means the next call differs from a good record only in its null pixels.
    d.studyUID[0] = '\0';
    d.pixels = nullptr;
    EXPECT_FALSE(conv.convert(d));
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.dcm")));
}

TEST(Write, PngRenderingUsesTheDefaultWindow) {
    ScratchDir dir;
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");  // window 40 / 400
    o.columns = o.rows = 64;
    o.slices = 1;
    ASSERT_TRUE(twgen::writeSlice(o, 0, 1, dir.file("ct.dcm")));
    int width = 0, height = 0;
    std::vector<unsigned char> picture;
    // The callback captures locals by reference. It is removed right after the call and before any
    // ASSERT, so an early return cannot leave it pointing at dead variables.
    dcmSDK::setSavePngCallback([&](int w, int h, const unsigned char* rgb, const char*) {
        width = w;
        height = h;
        picture.assign(rgb, rgb + static_cast<size_t>(w) * h * 3);
        return true;
    });
    dcmSDK::dcmReader r;
    ASSERT_TRUE(r.setFile(dir.file("ct.dcm").c_str()));
    const bool ok = r.convertToPngFile(dir.file("ct.png").c_str(), false);
    dcmSDK::setSavePngCallback(nullptr);
    ASSERT_TRUE(ok);
    ASSERT_EQ(width, 64);
    ASSERT_EQ(height, 64);
    // Expected grey of each pixel from its phantom value through the window.
    int worst = 0;
    for (int j = 0; j < 64; ++j)
        for (int i = 0; i < 64; ++i) {
            double v = twgen::storedValue(o, twgen::phantomValue(o, 0, i, j)) * o.rescaleSlope + o.rescaleIntercept;
            // The window maps 40 − 200 = −160 to 0 and 240 to 255. For example, v = 40 gives
            // 200/400 × 255 = 127.5, which rounds to 128.
            double g = std::clamp((v - (40 - 200)) / 400 * 255, 0.0, 255.0);
            // Only the red byte of each pixel is compared, and a tolerance of 1 absorbs rounding
            // differences.
            worst = std::max(worst, std::abs(int(picture[(j * 64 + i) * 3]) - int(g + 0.5)));
        }
    EXPECT_LE(worst, 1);

    // The built-in writer makes a real PNG file, reduced for thumbnails.
    ASSERT_TRUE(r.convertToPngFile(dir.file("thumb.png").c_str(), true));
    std::vector<char> png = testfiles::readBytes(dir.file("thumb.png"));
    ASSERT_GT(png.size(), 8u);
    // A PNG file starts with byte 0x89 followed by "PNG".
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG", 4), 0);
}

}  // namespace
