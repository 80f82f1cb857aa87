// The folder scan on generated series: volume or stack, order, spacing, and the record.
#include "SeriesFixture.h"

#include "framework/NSText.h"
#include "imaging/data/isDcmScan.h"
#include "imaging/data/isPrebinFile.h"

#include <cmath>
#include <fstream>

using namespace isImageSDK;

namespace {

// Each test generates a series into its own folder with the fixture, scans it, and checks the
// cache it leaves; `scan` stitches the scan, the cache lookup and the read into one call.
class ScanTest : public SeriesFixture {
protected:
    // Scans the folder and reads back its cache.
    isPrebinContents scan(const std::string& folder) {
        isDcmScan scanner;
        EXPECT_TRUE(scanner.scanFolder(folder));
        // `findCache` returns an empty string when the folder has no cache, which is what the
        // empty-folder and junk-folder checks below rely on.
        std::string cache = isDcmScan::findCache(folder);
        isPrebinContents c;
        // Returning default contents after the failure lets the caller's expectations still run,
        // and they see a count of 0 instead of crashing.
        if (cache.empty()) {
            ADD_FAILURE() << "no cache for " << folder;
            return c;
        }
        EXPECT_EQ(isPrebinFile::read(cache, c), isPrebinStatus::ok);
        return c;
    }
};

}  // namespace

TEST_F(ScanTest, CachePathIsTheFileKeyOfTheFolderBelowTheWritablePath) {
    // The key is taken from the path below the writable root, with its trailing slash, so moving
    // the writable root does not change the file name.
    const std::string expected = writable + "zv/tmp/dcmbuf/" + std::to_string(NSUI::fileKey("zv/dicom/a/b/")) + ".prebin";
    EXPECT_EQ(isDcmScan::cachePathOf(writable + "zv/dicom/a/b/"), expected);
    // The same folder without its trailing slash gives the same cache path, so the slash is added
    // before the key is computed.
    EXPECT_EQ(isDcmScan::cachePathOf(writable + "zv/dicom/a/b"), expected);
    // The pixel cache swaps the 7-character ".prebin" suffix for ".raw", for example
    // ".../123.prebin" becomes ".../123.raw".
    EXPECT_EQ(isDcmScan::pixelCachePathOf(expected), expected.substr(0, expected.size() - 7) + ".raw");
    // Folders elsewhere are named by their whole path.
    EXPECT_EQ(isDcmScan::cachePathOf("/data/x/"),
              writable + "zv/tmp/dcmbuf/" + std::to_string(NSUI::fileKey("/data/x/")) + ".prebin");
    // Nothing has been scanned, so no cache is found, yet the cache directory is already expected
    // to exist.
    EXPECT_EQ(isDcmScan::findCache(writable + "zv/dicom/a/b/"), "");
    EXPECT_TRUE(std::filesystem::is_directory(writable + "zv/tmp/dcmbuf/"));
}

TEST_F(ScanTest, VolumeOrStackDecisions) {
    struct Case {
        const char* name;
        std::function<void(twgen::SeriesOptions&)> change;
        bool volume;
        int count;
    };
    // Each case edits the default `ct()` options (12 slices, 2.5 mm apart) and states whether the
    // scan must call the series a volume and how many entries it keeps.
    const std::vector<Case> cases = {
        {"ascending", [](auto&) {}, true, 12},
        {"descending instance numbers", [](auto& o) { o.order = twgen::InstanceOrder::Descending; }, true, 12},
        // Sorted by instance number, neighbours are no longer evenly spaced.
        {"shuffled instance numbers", [](auto& o) { o.order = twgen::InstanceOrder::Shuffled; }, false, 12},
        {"sagittal MR", [](auto& o) {
             // Rows along +y and columns along -z give a normal of (0,1,0)×(0,0,-1) = (-1,0,0), so
             // the slices step along x.
             o.modality = "MR";
             o.rowDirection = {0, 1, 0};
             o.columnDirection = {0, 0, -1};
         }, true, 12},
        {"feet first prone", [](auto& o) { o.patientPosition = "FFP"; }, true, 12},
        {"one slice missing", [](auto& o) { o.gaps = {5}; }, false, 11},
        {"gantry tilt", [](auto& o) { o.tiltDegrees = 12; }, false, 12},
        {"equal positions", [](auto& o) { o.sliceSpacing = 0; }, false, 12},
        {"positions 0.005 mm apart", [](auto& o) { o.sliceSpacing = 0.005; }, false, 12},
        {"no instance numbers", [](auto& o) { o.missingTags = {{0x0020, 0x0013}}; }, false, 12},
        {"no image position", [](auto& o) { o.missingTags = {{0x0020, 0x0032}}; }, false, 12},
        {"one file", [](auto& o) { o.slices = 1; }, false, 1},
    };
    // A running number gives each case its own folder, so one case's cache never answers for
    // another.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        twgen::SeriesOptions o = ct();
        c.change(o);
        const std::string folder = generate("case" + std::to_string(n++), o);
        isPrebinContents cache = scan(folder);
        EXPECT_EQ(cache.isVolume, c.volume);
        // The gap case keeps 11 entries because one file of the 12 is never written; the broken
        // spacing also makes it a stack.
        EXPECT_EQ(cache.count(), c.count);
        if (c.volume) {
            // Only volumes carry the volume block, so spacing and slice count are checked just for
            // them; 2.5 comes from `ct()`.
            EXPECT_NEAR(cache.volume.spacingZ, 2.5f, 1e-4);
            EXPECT_EQ(cache.volume.slices, 12);
        }
    }
}

TEST_F(ScanTest, VolumeSlicesAdvanceAlongTheNormalWhateverTheNumbering) {
    for (auto order : {twgen::InstanceOrder::Ascending, twgen::InstanceOrder::Descending}) {
        twgen::SeriesOptions o = ct();
        o.order = order;
        std::vector<twgen::GeneratedFile> files;
        const std::string folder = generate(order == twgen::InstanceOrder::Ascending ? "up" : "down", o, &files);
        isPrebinContents cache = scan(folder);
        ASSERT_TRUE(cache.isVolume);
        // Cache order is the geometric order along the normal, whatever the numbering.
        std::map<std::string, int> sliceOf;
        // Maps each file name to the geometric slice index the generator gave it, so cache order
        // can be checked by name.
        for (const auto& f : files) sliceOf[std::filesystem::path(f.path).filename().string()] = f.slice;
        // Entry k of the cache must be geometric slice k; with descending numbering that means
        // IM0001.dcm, numbered 12, comes first.
        for (int k = 0; k < cache.count(); ++k) EXPECT_EQ(sliceOf[cache.names[static_cast<size_t>(k)]], k);
        // The stored first-slice position is that of geometric slice 0, and the normal
        // points towards the last one.
        isDcmScan reader;
        isScanRecord first, last;
        bool mark = false;
        // The headers of the first and last cached files are read directly, to compare against the
        // volume's stored geometry.
        ASSERT_TRUE(reader.readRecord(folder + cache.names.front(), first, mark));
        ASSERT_TRUE(reader.readRecord(folder + cache.names.back(), last, mark));
        EXPECT_EQ(cache.volume.matrix, first.matrix);
        // A positive dot product of last-minus-first position with matrix column 2 means the
        // normal points from slice 0 towards the last slice.
        EXPECT_GT((last.position() - first.position()).dot(cache.volume.matrix.column(2)), 0.0f);
        if (order == twgen::InstanceOrder::Descending) {
            // Under descending numbering, geometric slice 0 carries the highest instance number,
            // 12 of 12.
            EXPECT_EQ(cache.slices.front().instanceNumber, 12);
        }
    }
}

TEST_F(ScanTest, StacksKeepListingOrderOrInstanceOrder) {
    // Without instance numbers: listing order (natural name order).
    twgen::SeriesOptions o = ct();
    // Removes the instance number from every file, so there is no number to sort by.
    o.missingTags = {{0x0020, 0x0013}};
    isPrebinContents unnumbered = scan(generate("unnumbered", o));
    ASSERT_EQ(unnumbered.count(), 12);
    for (int k = 0; k < 12; ++k) {
        char name[32];
        // Expected names are IM0001.dcm through IM0012.dcm in that order.
        std::snprintf(name, sizeof name, "IM%04d.dcm", k + 1);
        EXPECT_EQ(unnumbered.names[static_cast<size_t>(k)], name);
    }
    // A tilted, shuffled series: a stack in instance order.
    o = ct();
    o.tiltDegrees = 20;
    o.order = twgen::InstanceOrder::Shuffled;
    isPrebinContents tilted = scan(generate("tilted", o));
    ASSERT_FALSE(tilted.isVolume);
    // Despite the shuffled files, the records come out sorted by instance number 1 to 12.
    for (int k = 0; k < tilted.count(); ++k) EXPECT_EQ(tilted.records[static_cast<size_t>(k)].instanceNumber, k + 1);
}

TEST_F(ScanTest, MixedSizesMultiFrameAndForeignFiles) {
    // One file of another size.
    twgen::SeriesOptions o = ct();
    std::string folder = generate("mixed", o);
    twgen::SeriesOptions small = o;
    small.columns = small.rows = 16;
    // Overwrites IM0005.dcm with a 16×16 slice among 32×32 ones, and one size mismatch is enough
    // to make a stack.
    ASSERT_TRUE(twgen::writeSlice(small, 4, 5, folder + "IM0005.dcm"));
    EXPECT_FALSE(scan(folder).isVolume);

    // A multi-frame file among single-frame ones.
    folder = generate("withMultiFrame", o);
    twgen::SeriesOptions mf = o;
    mf.multiFrame = true;
    mf.slices = 3;
    ASSERT_TRUE(twgen::writeSeries(mf, folder + "mf"));
    isPrebinContents withMf = scan(folder);
    EXPECT_FALSE(withMf.isVolume);
    // 13 entries: the twelve single-frame slices plus one entry from the multi-frame write.
    EXPECT_EQ(withMf.count(), 13);

    // Files that are not DICOM images are skipped without changing the result.
    folder = generate("foreign", o);
    std::ofstream(folder + "notes.txt") << "not dicom";
    // The .dcm name alone is not enough: this file has only zero bytes and a marker, and must be
    // skipped.
    std::ofstream(folder + "IM9999.dcm") << std::string(200, '\0') << "DICM";
    isPrebinContents foreign = scan(folder);
    EXPECT_TRUE(foreign.isVolume);
    EXPECT_EQ(foreign.count(), 12);

    // An empty folder and a folder of non-images give no cache.
    std::filesystem::create_directories(seriesFolder("empty"));
    isDcmScan scanner;
    // `scanFolder` reports success on an empty folder but writes no cache for it.
    EXPECT_TRUE(scanner.scanFolder(seriesFolder("empty")));
    EXPECT_EQ(isDcmScan::findCache(seriesFolder("empty")), "");
    std::filesystem::create_directories(seriesFolder("junk"));
    std::ofstream(seriesFolder("junk") + "a.txt") << "x";
    EXPECT_TRUE(scanner.scanFolder(seriesFolder("junk")));
    EXPECT_EQ(isDcmScan::findCache(seriesFolder("junk")), "");
}

TEST_F(ScanTest, FileNamesWithCommasStayCacheable) {
    twgen::SeriesOptions o = ct(4);
    const std::string folder = generate("comma", o);
    // Only the second file is renamed, so the series is still four evenly spaced slices and should
    // stay a volume.
    std::filesystem::rename(folder + "IM0002.dcm", folder + "IM,0002.dcm");
    isPrebinContents cache = scan(folder);
    ASSERT_EQ(cache.count(), 4);
    EXPECT_TRUE(cache.isVolume);
    // The comma survives the cache round trip unchanged in the stored name.
    EXPECT_NE(std::find(cache.names.begin(), cache.names.end(), "IM,0002.dcm"), cache.names.end());
}

TEST_F(ScanTest, RecordTakesTheHeaderValues) {
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("PT");
    o.columns = o.rows = 16;
    o.slices = 2;
    // Drops the patient position tag, so posture falls back to 0 and head/feet to unknown.
    o.missingTags = {{0x0018, 0x5100}};
    const std::string folder = generate("pet", o);
    isDcmScan scanner;
    isScanRecord r;
    bool mark = false;
    ASSERT_TRUE(scanner.readRecord(folder + "IM0001.dcm", r, mark));
    EXPECT_FALSE(mark);
    EXPECT_EQ(r.modality, kModalityPT);
    EXPECT_EQ(r.pixelType, kPixelF32);  // PT is always float
    EXPECT_EQ(r.columns, 16);
    EXPECT_FLOAT_EQ(r.spacingX, 4.0f);
    EXPECT_EQ(r.posture, 0);
    EXPECT_EQ(r.headFeet, kHeadFeetUnknown);  // absent for PT
    EXPECT_TRUE(r.geometryValid);
    EXPECT_FLOAT_EQ(r.windowWidth, 20000);  // no window written
    EXPECT_FLOAT_EQ(r.windowCenter, 10000);
    EXPECT_FLOAT_EQ(r.rescaleSlope, 1.25f);
    EXPECT_EQ(r.signMode, 1);
    // The name field is fixed-width, and `fixedText` reads its first 20 characters.
    EXPECT_EQ(fixedText(r.patientName, 20), "Phantom^Test");
    EXPECT_EQ(r.instanceNumber, 1);
    EXPECT_EQ(r.seriesTime.year, 2024);

    twgen::SeriesOptions c = ct(2);
    const std::string ctFolder = generate("ct", c);
    // The same record object is reused; the second read overwrites every checked field with the CT
    // values.
    ASSERT_TRUE(scanner.readRecord(ctFolder + "IM0002.dcm", r, mark));
    EXPECT_EQ(r.modality, kModalityCT);
    EXPECT_EQ(r.pixelType, kPixelS16);  // intercept -1024
    EXPECT_FLOAT_EQ(r.windowWidth, 400);
    EXPECT_EQ(r.instanceNumber, 2);
    // A path that does not exist makes `readRecord` return false.
    EXPECT_FALSE(scanner.readRecord(ctFolder + "missing.dcm", r, mark));
}
