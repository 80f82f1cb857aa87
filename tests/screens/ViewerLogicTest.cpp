// The image viewer screen's logic without a window: layout mode texts, the slice and turn
// sliders, and favourite images: the samples and record handed to the DICOM writer for
// every pixel type, files that never share a name, a file dciodvfy accepts and that reads
// back with the same pixels and geometry.
#include "imaging/data/isDcmReader.h"
#include "imaging/data/isGeometry.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isTypes.h"
#include "screens/favoriteWriter.h"
#include "screens/imageViewerPC.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>

namespace fs = std::filesystem;
using namespace screens;
using isImageSDK::isSliceInfo;

namespace {

// A rows x columns image of one pixel type; sample i = f(i) converted to the type.
template <class T>
isSliceInfo* makeSlice(int32_t pixelType, int rows, int columns, T (*f)(int)) {
    auto* s = new isSliceInfo();
    s->rows = rows;
    s->columns = columns;
    s->pixelType = pixelType;
    s->spacingX = 0.5f;
    s->spacingY = 0.75f;
    s->windowWidth = 400;
    s->windowCenter = 40;
    // Axial, head first supine: patient (x, y, z) -> world (x, z, -y).
    s->matrix = isImageSDK::sliceMatrix(0, 0, {1, 0, 0}, {0, 1, 0}, {-10.5f, -20.25f, 33.0f});
    // The product is taken in size_t so rows times columns cannot overflow int before it is used
    // to size the buffer.
    const size_t n = static_cast<size_t>(rows) * columns;
    // The byte count scales with the sample width of the pixel type, so one helper serves 8-bit,
    // 16-bit and float images; the caller owns the returned slice and deletes it.
    s->pixels = isImageSDK::allocatePixels(n * isImageSDK::bytesPerSample(pixelType));
    s->ownsPixels = true;
    T* p = reinterpret_cast<T*>(s->pixels);
    // Samples are filled in row-major order, so sample i sits at row i / columns and column i %
    // columns.
    for (size_t i = 0; i < n; ++i) p[i] = f(static_cast<int>(i));
    return s;
}

// Each test gets its own temporary directory, named by process id and test name, so concurrent
// runs and sibling tests never share files.
class FavoriteFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tw_fav_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Anything left from an earlier run with the same name is removed, so every test starts
        // with the directory absent.
        fs::remove_all(dir);
    }
    void TearDown() override {
        // Setting TW_KEEP keeps the written files and verify.txt for inspection after the run.
        if (!std::getenv("TW_KEEP")) fs::remove_all(dir);
    }
    fs::path dir;
};

}  // namespace

TEST(ViewerScreen, ModeTextsAndSliders) {
    // An empty text gives mode 0, while an unknown text falls back to 1, the same as compare2d.
    const std::pair<const char*, int> modes[] = {{"", 0},     {"compare2d", 1}, {"browser2d", 2}, {"mpr3d", 3},
                                                 {"mpr", 4},  {"mpr2", 5},      {"anything", 1}};
    for (const auto& [text, mode] : modes) EXPECT_EQ(viewModeFromText(text), mode) << text;

    EXPECT_EQ(sliceForSlider(1.0f, 20), 19);
    EXPECT_EQ(sliceForSlider(0.0f, 20), 0);
    EXPECT_EQ(sliceForSlider(0.5f, 20), 10);
    EXPECT_EQ(sliceForSlider(0.999f, 256), 255);
    // A series of zero slices gives index 0 rather than a negative index.
    EXPECT_EQ(sliceForSlider(0.3f, 0), 0);
    EXPECT_FLOAT_EQ(sliderForSlice(19, 20), 1.0f);
    // A single slice sits at slider position 0.
    EXPECT_FLOAT_EQ(sliderForSlice(0, 1), 0.0f);
    // Every slice of a long series can be reached, and the slider it shows chooses it again.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(sliceForSlider(sliderForSlice(i, 256), 256), i);
    // The whole slider is three turns: 50 % to 60 % is 0.6 pi.
    EXPECT_NEAR(rotationForSlider(0.5f, 0.6f), 0.6 * M_PI, 1e-5);
    // Swapping the start and end positions flips the sign of the angle, so the direction of the
    // drag is kept.
    EXPECT_NEAR(rotationForSlider(0.6f, 0.5f), -0.6 * M_PI, 1e-5);
}

TEST(ViewerScreen, FavoriteSamplesForEveryPixelType) {
    struct Case {
        const char* name;
        isSliceInfo* slice;
        std::vector<int16_t> expected;
        float slope;
        int32_t isSigned;
    };
    std::vector<Case> cases;
    // Signed 16-bit samples pass through unchanged, with slope 1 and marked as signed.
    cases.push_back({"signed 16", makeSlice<int16_t>(isImageSDK::kPixelS16, 2, 2, [](int i) { return int16_t(-1000 + 700 * i); }),
                     {-1000, -300, 400, 1100}, 1.0f, 1});
    cases.push_back({"unsigned 16", makeSlice<uint16_t>(isImageSDK::kPixelU16, 2, 2, [](int i) { return uint16_t(100 + i); }),
                     {100, 101, 102, 103}, 1.0f, 0});
    // 8-bit values 250 to 253 fit in int16 unchanged, and the record still marks them as signed.
    cases.push_back({"8 bits", makeSlice<uint8_t>(isImageSDK::kPixelU8, 2, 2, [](int i) { return uint8_t(250 + i); }),
                     {250, 251, 252, 253}, 1.0f, 1});
    // Floats -2, -0.5, 1 and 2.5 are scaled so the largest magnitude, 2.5, becomes 32000; the
    // slope is 2.5 / 32000, so -2 becomes -25600 and 1 becomes 12800.
    cases.push_back({"float", makeSlice<float>(isImageSDK::kPixelF32, 2, 2, [](int i) { return -2.0f + 1.5f * i; }),
                     {-25600, -6400, 12800, 32000}, 2.5f / 32000, 1});
    // Values far below 1 keep slope 1 and round to 0 instead of being stretched to fill the 16-bit
    // range.
    cases.push_back({"tiny float", makeSlice<float>(isImageSDK::kPixelF32, 1, 2, [](int i) { return i ? 0.004f : -0.002f; }),
                     {0, 0}, 1.0f, 1});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> samples;
        dcmSDK::PIXEL_Mem_ConvertorData r;
        std::string reason;
        ASSERT_TRUE(buildFavoriteRecord(*c.slice, "/x/1.dcm", samples, r, reason)) << reason;
        EXPECT_EQ(samples, c.expected);
        // The record points into the samples vector, so the vector must outlive any use of the
        // record.
        EXPECT_EQ(r.pixels, samples.data());
        EXPECT_NEAR(r.rescaleSlope, c.slope, 1e-9);
        EXPECT_EQ(r.rescaleIntercept, 0.0f);
        EXPECT_EQ(r.isSigned, c.isSigned);
        EXPECT_EQ(r.rows, c.slice->rows);
        EXPECT_EQ(r.columns, c.slice->columns);
        // Every pixel type is stored as 16-bit samples, so the high bit is always 15.
        EXPECT_EQ(r.highBit, 15);
        EXPECT_STREQ(r.outputPath, "/x/1.dcm");
        EXPECT_STREQ(r.studyID, "1");
        EXPECT_STREQ(r.seriesNumber, "1");
        EXPECT_STREQ(r.instanceNumber, "9000");
        EXPECT_STREQ(r.studyUID, kFavoriteStudyUID);
        EXPECT_FLOAT_EQ(r.spacingX, 0.5f);
        EXPECT_FLOAT_EQ(r.spacingY, 0.75f);
        EXPECT_FLOAT_EQ(r.windowWidth, 400);
        // Back in patient space: the position and directions the slice was made from.
        EXPECT_NEAR(r.origin[0], -10.5f, 1e-4);
        EXPECT_NEAR(r.origin[1], -20.25f, 1e-4);
        EXPECT_NEAR(r.origin[2], 33.0f, 1e-4);
        EXPECT_NEAR(r.rowDirection[0], 1, 1e-6);
        EXPECT_NEAR(r.columnDirection[1], 1, 1e-6);
        delete c.slice;
    }
    // RGB becomes its luminance.
    isSliceInfo* rgb = makeSlice<uint8_t>(isImageSDK::kPixelRGB, 1, 1, [](int) { return uint8_t(0); });
    // Pure red 255 becomes 76, about 0.299 times 255, the red weight of the luminance.
    rgb->pixels[0] = 255;
    rgb->pixels[1] = 0;
    rgb->pixels[2] = 0;
    std::vector<int16_t> samples;
    dcmSDK::PIXEL_Mem_ConvertorData r;
    std::string reason;
    ASSERT_TRUE(buildFavoriteRecord(*rgb, "", samples, r, reason));
    EXPECT_EQ(samples, std::vector<int16_t>({76}));
    delete rgb;
    // No pixels: refused with a reason.
    isSliceInfo empty;
    // A default slice has no pixels, so the record is refused and reason explains why.
    EXPECT_FALSE(buildFavoriteRecord(empty, "", samples, r, reason));
    EXPECT_FALSE(reason.empty());
}

TEST(ViewerScreen, CopyOfTheShownFrame) {
    isSliceInfo* s = makeSlice<int16_t>(isImageSDK::kPixelS16, 1, 2, [](int i) { return int16_t(i); });
    // Two frames: the second one holds 7, 8.
    isImageSDK::freePixels(s->pixels);
    s->frames = 2;
    s->pixels = isImageSDK::allocatePixels(s->pixelBytes());
    const int16_t v[4] = {1, 2, 7, 8};
    std::memcpy(s->pixels, v, sizeof v);
    std::unique_ptr<isSliceInfo> first(copyShownSlice(*s, 0)), second(copyShownSlice(*s, 1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(reinterpret_cast<int16_t*>(first->pixels)[0], 1);
    EXPECT_EQ(reinterpret_cast<int16_t*>(second->pixels)[0], 7);
    EXPECT_EQ(reinterpret_cast<int16_t*>(second->pixels)[1], 8);
    // The copy has its own buffer rather than sharing the source's.
    EXPECT_NE(first->pixels, s->pixels);
    delete s;
    isSliceInfo none;
    // Called with its default frame on a slice without pixels, the copy is refused with a null
    // pointer.
    EXPECT_EQ(copyShownSlice(none), nullptr);
}

TEST_F(FavoriteFiles, SameSecondGivesDistinctFilesThatReadBack) {
    std::unique_ptr<isSliceInfo> s(
        makeSlice<int16_t>(isImageSDK::kPixelS16, 32, 48, [](int i) { return int16_t((i % 48) * 40 - 900 + (i / 48)); }));
    s->modality = isImageSDK::kModalityCT;
    std::set<std::string> paths;
    const time_t start = std::time(nullptr);
    for (int k = 0; k < 3; ++k) {
        std::string path, reason;
        ASSERT_TRUE(writeFavoriteImage(*s, dir.string(), path, reason)) << reason;
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(fs::path(path).parent_path(), dir);
        paths.insert(path);
    }
    // Three files, even when written within one second.
    EXPECT_EQ(paths.size(), 3u);
    // The names are only checked when the clock has not ticked: the first file takes the bare
    // seconds and the second gets the -1 suffix.
    if (std::time(nullptr) == start) {
        EXPECT_EQ(paths.count((dir / (std::to_string(start) + ".dcm")).string()), 1u);
        EXPECT_EQ(paths.count((dir / (std::to_string(start) + "-1.dcm")).string()), 1u);
    }
    // The set is ordered, so this is the lexicographically first path written.
    const std::string file = *paths.begin();
    // Validation runs only where dciodvfy is on the PATH, and only output lines starting with
    // "Error" fail the test; warnings are ignored.
    if (std::system("command -v dciodvfy >/dev/null 2>&1") == 0) {
        const std::string cmd = "dciodvfy '" + file + "' > '" + (dir / "verify.txt").string() + "' 2>&1";
        std::system(cmd.c_str());
        std::ifstream in(dir / "verify.txt");
        std::string line, errors;
        while (std::getline(in, line))
            if (line.rfind("Error", 0) == 0) errors += line + "\n";
        EXPECT_TRUE(errors.empty()) << errors;
    }
    engine::RefPtr<isImageSDK::isDcmReader> reader(isImageSDK::isDcmReader::create(), true);
    reader->setFileName(file);
    // A reader that produced no image gives null here and stops the test.
    isSliceInfo* back = reader->getOutputImage() ? reader->getOutputImage()->getSlice(0) : nullptr;
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->rows, 32);
    ASSERT_EQ(back->columns, 48);
    ASSERT_EQ(back->pixelType, isImageSDK::kPixelS16);
    // 32 x 48 samples of 2 bytes compare the whole stored image byte for byte.
    EXPECT_EQ(std::memcmp(back->pixels, s->pixels, 32 * 48 * 2), 0);
    EXPECT_FLOAT_EQ(back->spacingX, 0.5f);
    EXPECT_FLOAT_EQ(back->spacingY, 0.75f);
    // All four columns, including the translation, must match within 1e-3, so both orientation and
    // origin survive the round trip.
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR((back->matrix.column(c) - s->matrix.column(c)).length(), 0, 1e-3) << "column " << c;
}

TEST_F(FavoriteFiles, RefusedImageLeavesNoFile) {
    isSliceInfo empty;
    std::string path, reason;
    EXPECT_FALSE(writeFavoriteImage(empty, dir.string(), path, reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(path.empty());
    std::error_code ec;
    // The error_code overloads keep a missing directory from throwing; the check passes if the
    // directory was never made or is left empty.
    EXPECT_TRUE(!fs::exists(dir, ec) || fs::is_empty(dir, ec));
}
