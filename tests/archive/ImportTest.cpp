// Import through its interfaces: rows after importing generated and real files, defaults,
// hostile names, the worker and the bus, zip archives, the example study, and crashes.
#include "ArchiveTestSupport.h"
#include "../toolkit/HostileFiles.h"
#include "archive/ArchiveFiles.h"
#include "archive/ExampleData.h"
#include "archive/ZipExtract.h"
#include "archive/dcmBatchImport.h"
#include "archive/dicomDB.h"
#include "archive/importDcm.h"
#include "framework/NSNotificationIds.h"
#include "framework/UILocalConfig.h"
#include "tools/generator/SeriesGenerator.h"

#include <zip.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

using namespace archivetest;
using NSUI::NSDBDataModel;

namespace {

class ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The database is created only after the home member, which is declared earlier and so
        // already constructed; a null handle ends the test before its body runs.
        db = dicomDB::create();
        ASSERT_NE(db, nullptr);
    }
    void TearDown() override {
        // The null check matters because the kill tests set db to nullptr while they reopen it,
        // and a failed assertion in that window leaves it null.
        if (db) {
            db->close();
            db->release();
        }
    }
    NSDBDataModel rows(const std::string& sql) {
        NSDBDataModel m;
        // Queries hold the database's recursive dbLock, so a query from the test thread does not
        // interleave with other holders of that lock, such as the import worker writing rows.
        std::lock_guard<std::recursive_mutex> lock(db->dbLock);
        // A failed query is recorded as a test failure with its SQL text, and the model is still
        // returned to the caller.
        EXPECT_TRUE(db->util.query(sql, &m)) << sql;
        return m;
    }
    // Reads the first cell of a one-value query such as count(*) as an int; atoi gives 0 for text
    // that is not a number.
    int count(const std::string& sql) { return std::atoi(rows(sql).getText(0, 0).c_str()); }
    void clearArchive() {
        NSDBDataModel ids = rows("select ID from patient");
        // Deletes patient by patient through the archive, so the files go with the rows, which a
        // later expectRowsMatchFiles relies on.
        for (int i = 0; i < ids.rowCount(); ++i) EXPECT_TRUE(db->deletePatient(ids.getText(i, 0)));
    }
    BatchImportSummary import(const std::vector<std::string>& paths, const std::string& password = "") {
        // Each call builds a fresh batch importer over the shared handle, so a password set for
        // one import never carries over to the next.
        dcmBatchImport batch(db);
        batch.setPassword(password);
        // Tests compare the summary's reason texts exactly, so changing a reason string in the
        // importer breaks these checks.
        return batch.run(paths);
    }
    // Every image row names a file that exists inside the root, and (unless an import was
    // cut short) every archived file has a row.
    void expectRowsMatchFiles(bool everyFileHasARow = true) {
        // Joins each image with its series, so the series path followed by the image file name
        // gives the file's path relative to the archive root.
        auto m = rows("select series.path,image.file from image,series where image.seriesID=series.ID");
        std::set<std::string> fromRows;
        for (int i = 0; i < m.rowCount(); ++i) {
            // The two parts are joined with no separator, so a row only passes if series.path
            // already ends with its own separator.
            std::string p = m.getText(i, 0) + m.getText(i, 1);
            EXPECT_TRUE(fs::is_regular_file(db->getRoot() + p)) << p;
            fromRows.insert(p);
        }
        if (!everyFileHasARow) return;
        for (const auto& f : treeOf(db->getRoot())) {
            // Directories, and the database's own files whose relative paths begin with "dicomDB",
            // are not images and need no row.
            if (f.rfind("dicomDB", 0) == 0 || fs::is_directory(db->getRoot() + f)) continue;
            // Compared with the paths built from rows, so this relies on treeOf giving paths
            // relative to the root in the same form.
            EXPECT_TRUE(fromRows.count(f)) << "file without a row: " << f;
        }
    }
    // Declared before db so it is constructed before SetUp creates the database and destroyed only
    // after TearDown has closed it.
    TempHome home;
    dicomDB* db = nullptr;
};

// A 12-slice CT and a 5-slice MR under the same patient name but with different study UIDs give
// one patient, two studies, two series and 17 images.
TEST_F(ImportTest, GeneratedSeriesGiveTheirRows) {
    twgen::SeriesOptions ct = twgen::SeriesOptions::forModality("CT");
    ct.columns = 48;
    ct.rows = 40;
    ct.slices = 12;
    ct.patientName = "Phantom^CT";
    ASSERT_TRUE(twgen::writeSeries(ct, home.outside() + "src/ct"));
    twgen::SeriesOptions mr = twgen::SeriesOptions::forModality("MR");
    mr.slices = 5;
    mr.patientName = "Phantom^CT";
    mr.studyUID = "2.25.1";
    ASSERT_TRUE(twgen::writeSeries(mr, home.outside() + "src/mr"));

    auto s = import({home.outside() + "src"});
    // 12 CT slices plus 5 MR slices give 17.
    EXPECT_EQ(s.imported, 17);
    EXPECT_TRUE(s.skipped.empty()) << s.text();
    EXPECT_EQ(count("select count(*) from patient"), 1);
    EXPECT_EQ(count("select count(*) from study"), 2);
    EXPECT_EQ(count("select count(*) from series"), 2);
    EXPECT_EQ(count("select count(*) from image"), 17);

    NSDBDataModel patients;
    ASSERT_TRUE(db->queryPatients(&patients));
    ASSERT_EQ(patients.rowCount(), 1);
    EXPECT_EQ(patients.getText(0, 2), "Phantom^CT");
    EXPECT_EQ(patients.getText(0, 4), "U");  // the generator writes sex "O"
    // Column 10 of the patient row reads 17, the number of images imported for this patient.
    EXPECT_EQ(patients.getText(0, 10), "17");

    NSDBDataModel studies;
    ASSERT_TRUE(db->queryStudies(patients.getText(0, 0), &studies));
    std::map<std::string, std::vector<std::string>> byModality;
    for (int i = 0; i < studies.rowCount(); ++i) {
        // queryStudies mixes study rows, marked by "study" in the first column and six columns
        // wide, with twelve-column series rows.
        if (studies.getText(i, 0) == "study") {
            EXPECT_EQ(studies.columnCount(i), 6);
            continue;
        }
        ASSERT_EQ(studies.columnCount(i), 12);
        // Series rows are keyed by column 9, the modality; columns 5 to 7 hold slices, columns and
        // rows, column 10 the exposure text, and column 11 the series number used by the exposure
        // test.
        byModality[studies.getText(i, 9)] = studies.rows[static_cast<size_t>(i)];
    }
    ASSERT_EQ(byModality.size(), 2u);
    EXPECT_EQ(byModality["CT"][5], "12");
    EXPECT_EQ(byModality["CT"][6], "48");
    EXPECT_EQ(byModality["CT"][7], "40");
    EXPECT_EQ(byModality["CT"][10], "120kV");  // the generator writes no tube current
    EXPECT_EQ(byModality["MR"][5], "5");
    EXPECT_EQ(byModality["MR"][10], "");

    NSDBDataModel images;
    // Column 0 of a series row is the series ID that getSeriesImages takes.
    db->getSeriesImages(&images, byModality["CT"][0]);
    ASSERT_EQ(images.rowCount(), 12);
    // The first column reads 1 to 12 in row order, so the images of a series come back in
    // ascending order of that value.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(images.getText(i, 0), std::to_string(i + 1));
    expectRowsMatchFiles();

    // Importing again adds nothing.
    auto again = import({home.outside() + "src"});
    EXPECT_EQ(again.imported, 0);
    // The second run skips all 17 files under the one duplicate reason, and the image count stays
    // at 17.
    EXPECT_EQ(again.reasons()["duplicate (already in the archive)"], 17);
    EXPECT_EQ(count("select count(*) from image"), 17);
}

// The study list's exposure text holds the values a CT file has, and no unit without its
// value: "120kV 250mA", "120kV" without a tube current, "300mA" without a voltage.
TEST_F(ImportTest, ExposureShowsOnlyTheValuesPresent) {
    // Each case writes a two-slice CT series under its own series number, adding or removing tags
    // so each series' exposure text can be checked on its own.
    struct Case {
        const char* number;
        std::vector<twgen::SeriesOptions::Tag> tags;
        std::vector<std::pair<uint16_t, uint16_t>> missing;
        const char* exposure;
    };
    // (0018,1151) is the DICOM X-Ray Tube Current and (0018,0060) is KVP; case 2 shows the
    // generator's CT defaults give 120 kV, so case 3 removes KVP to leave only the current.
    const Case cases[] = {
        {"1", {{0x0018, 0x1151, "250"}}, {}, "120kV 250mA"},
        {"2", {}, {}, "120kV"},
        {"3", {{0x0018, 0x1151, "300"}}, {{0x0018, 0x0060}}, "300mA"},
    };
    for (const Case& c : cases) {
        twgen::SeriesOptions ct = twgen::SeriesOptions::forModality("CT");
        ct.columns = ct.rows = 16;
        ct.slices = 2;
        // A shared study UID puts all three series into one study of one patient.
        ct.studyUID = "2.25.7";
        // The series number comes from the case number and is what column 11 of the series row
        // reports, so exposureBySeries can be keyed by it.
        ct.seriesNumber = std::atoi(c.number);
        ct.extraTags = c.tags;
        ct.missingTags = c.missing;
        ASSERT_TRUE(twgen::writeSeries(ct, home.outside() + "src/" + c.number));
    }
    // Three series of two slices each give 6.
    ASSERT_EQ(import({home.outside() + "src"}).imported, 6);
    NSDBDataModel patients;
    ASSERT_TRUE(db->queryPatients(&patients));
    ASSERT_EQ(patients.rowCount(), 1);
    NSDBDataModel studies;
    ASSERT_TRUE(db->queryStudies(patients.getText(0, 0), &studies));
    std::map<std::string, std::string> exposureBySeries;
    for (int i = 0; i < studies.rowCount(); ++i)
        if (studies.getText(i, 0) != "study") exposureBySeries[studies.getText(i, 11)] = studies.getText(i, 10);
    for (const Case& c : cases) EXPECT_EQ(exposureBySeries[c.number], c.exposure) << "series " << c.number;
}

TEST_F(ImportTest, RealFilesFromPydicomAreImportedAndTheRestSkippedWithReasons) {
    // The files come from the system's pydicom package; without it the test is skipped rather than
    // failed.
    if (!fs::exists(pydicomFiles())) GTEST_SKIP() << "python3-pydicom test files not installed";
    auto s = import({pydicomFiles()});
    // Only a lower bound is checked, since the count depends on which files the installed package
    // ships.
    EXPECT_GT(s.imported, 60) << s.text();
    auto reasons = s.reasons();
    EXPECT_GT(reasons["not a DICOM file"], 0);  // README.txt, json, dumps
    // Any reason other than "not a DICOM file" or one starting with "duplicate" fails, so a new
    // skip reason for real files shows up here.
    for (const auto& [reason, n] : reasons) {
        EXPECT_TRUE(reason == "not a DICOM file" || reason.rfind("duplicate", 0) == 0) << reason << " " << n;
    }
    EXPECT_EQ(count("select count(*) from image"), s.imported);
    // CT_small.dcm is listed with its identifiers.
    auto m = rows("select patient.name,patientIDHospital,sex,birthday from patient,study,series,image where "
                  "patient.ID=study.patientID and study.ID=series.studyID and series.ID=image.seriesID and "
                  "image.imageUID='1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322'");
    ASSERT_EQ(m.rowCount(), 1);
    EXPECT_EQ(m.getText(0, 0), "CompressedSamples^CT1");
    EXPECT_EQ(m.getText(0, 1), "1CT1");
    EXPECT_EQ(m.getText(0, 2), "U");  // CT_small.dcm has sex "O"
    expectRowsMatchFiles();
}

TEST_F(ImportTest, MissingIdentifiersGetTheirDefaults) {
    const std::string src = home.outside() + "src/";
    // Starts from the helper's default tags and blanks patient name, patient ID, the study, series
    // and SOP instance UIDs, the instance number and the SOP class UID, so every default the
    // importer fills in is exercised.
    Tags none = defaultTags();
    for (auto key : {std::make_pair(0x0010, 0x0010), std::make_pair(0x0010, 0x0020), std::make_pair(0x0020, 0x000D),
                     std::make_pair(0x0020, 0x000E), std::make_pair(0x0008, 0x0018), std::make_pair(0x0020, 0x0013),
                     std::make_pair(0x0008, 0x0016)})
        none[{static_cast<unsigned short>(key.first), static_cast<unsigned short>(key.second)}] = "";
    // Sex "O" is stored as "U", as in the generated and pydicom tests.
    none[{0x0010, 0x0040}] = "O";
    ASSERT_TRUE(writeImage(src + "a.dcm", none));
    // A second file without SOP instance UID in the same series, different pixels.
    ASSERT_TRUE(writeImage(src + "b.dcm", none, 20));
    // Both files carry the same blank identifiers, so only their differing content keeps the
    // second from counting as a duplicate of the first.
    auto s = import({src});
    EXPECT_EQ(s.imported, 2) << s.text();
    auto m = rows("select name,patientIDHospital,sex from patient");
    ASSERT_EQ(m.rowCount(), 1);
    // The defaults are name ANONYMOUS, hospital ID EmptyID and sex U.
    EXPECT_EQ(m.rows[0], (std::vector<std::string>{"ANONYMOUS", "EmptyID", "U"}));
    EXPECT_EQ(rows("select studyUID from study").getText(0, 0), "unknownStudy");
    EXPECT_EQ(rows("select seriesUID from series").getText(0, 0), "unknownSeries");
    auto images = rows("select imageUID,instanceID,file from image order by ID");
    ASSERT_EQ(images.rowCount(), 2);
    for (int i = 0; i < 2; ++i) {
        // A missing SOP instance UID becomes a value starting "unknownImageUID.", a missing
        // instance number becomes 0, and the stored file is named after that UID.
        EXPECT_EQ(images.getText(i, 0).rfind("unknownImageUID.", 0), 0u);
        EXPECT_EQ(images.getText(i, 1), "0");
        EXPECT_EQ(images.getText(i, 2), images.getText(i, 0));
    }
    // The two generated UIDs differ, so the files do not collide in name or row; the re-import
    // below must still recognise a.dcm as present.
    EXPECT_NE(images.getText(0, 0), images.getText(1, 0));
    expectRowsMatchFiles();
    // The same UID-less file again is a duplicate, not a third row.
    auto again = import({src + "a.dcm"});
    EXPECT_EQ(again.imported, 0);
    EXPECT_EQ(count("select count(*) from image"), 2);
}

TEST_F(ImportTest, HostileNamesAreStoredVerbatimAndFiledInsideTheArchive) {
    // Names with SQL text, parent-directory steps, a 251-character name and two non-ASCII UTF-8
    // names; each must be stored exactly as given.
    const std::vector<std::string> names = {
        "name", "\"; drop table patient; --", "../../x", std::string(200, 'N') + "^" + std::string(50, 'G'),
        "M\xC3\xBCller^J\xC3\xBCrgen", "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E",
    };
    const std::string src = home.outside() + "src/";
    int n = 0;
    for (const auto& name : names) {
        Tags t = defaultTags();
        t[{0x0010, 0x0010}] = name;
        // Patient IDs alternate between an absolute path and parent-directory steps, starting with
        // the absolute path for n = 0.
        t[{0x0010, 0x0020}] = n % 2 ? "../../id" : "/etc/passwd";
        // A distinct series UID per file, from suffix 2 upwards, keeps each file in its own
        // series.
        t[{0x0020, 0x000E}] = "1.2.826.0.1.3680043.8.498.1." + std::to_string(n + 2);
        ASSERT_TRUE(writeImage(src + "f" + std::to_string(n++) + ".dcm", t));
    }
    // A SOP instance UID that is a path.
    Tags evil = defaultTags();
    // This file keeps the default patient name, which the expected set adds as "Doe^Jane".
    evil[{0x0008, 0x0018}] = "../../../../evil";
    evil[{0x0020, 0x000E}] = "../../../series";
    ASSERT_TRUE(writeImage(src + "evil.dcm", evil));
    // Snapshot of the whole tree outside the archive, compared with the tree after the import.
    auto outsideBefore = treeOf(home.outside());

    auto s = import({src});
    // The six named files plus the one with path-like UIDs.
    EXPECT_EQ(s.imported, static_cast<int>(names.size()) + 1) << s.text();
    auto m = rows("select name from patient");
    std::set<std::string> stored;
    for (int i = 0; i < m.rowCount(); ++i) stored.insert(m.getText(i, 0));
    std::set<std::string> expected(names.begin(), names.end());
    expected.insert("Doe^Jane");
    EXPECT_EQ(stored, expected);
    // Path-like UIDs stay verbatim in the rows while the files themselves are filed inside the
    // root, which expectRowsMatchFiles checks.
    EXPECT_EQ(count("select count(*) from image where imageUID='../../../../evil'"), 1);
    EXPECT_EQ(count("select count(*) from series where seriesUID='../../../series'"), 1);
    // Only the archive changed.
    auto outsideAfter = treeOf(home.outside());
    std::vector<std::string> added;
    // set_difference requires sorted ranges, so this relies on treeOf returning its paths in
    // sorted order.
    std::set_difference(outsideAfter.begin(), outsideAfter.end(), outsideBefore.begin(), outsideBefore.end(),
                        std::back_inserter(added));
    // Every new path must begin with home/zv/dicom, so a name or ID that steered a write anywhere
    // else fails here.
    for (const auto& a : added) EXPECT_EQ(a.rfind("home/zv/dicom", 0), 0u) << a;
    expectRowsMatchFiles();
    // Deleting every patient leaves only the database.
    auto ids = rows("select ID from patient");
    for (int i = 0; i < ids.rowCount(); ++i) EXPECT_TRUE(db->deletePatient(ids.getText(i, 0)));
    // After every patient is deleted, the only entries left under the root are the database's own
    // "dicomDB" files.
    for (const auto& f : treeOf(db->getRoot())) EXPECT_EQ(f.rfind("dicomDB", 0), 0u) << f;
}

// Builds a zip of generated files.
std::string zipOf(const std::string& folder, const std::string& zipPath) {
    zipFile zf = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
    for (const auto& f : treeOf(folder)) {
        if (fs::is_directory(folder + f)) continue;
        std::ifstream in(folder + f, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        zip_fileinfo info{};
        // Each entry is named by its path relative to the folder and deflated at level 1; the
        // zeroed zip_fileinfo leaves the entry's attributes at zero.
        zipOpenNewFileInZip64(zf, f.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 0);
        // The size is cast to unsigned, so each file goes in with a single write call.
        zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size()));
        zipCloseFileInZip(zf);
    }
    zipClose(zf, nullptr);
    return zipPath;
}

// importPath imports the folder synchronously and returns 30; the two zips and the missing path
// are queued with importFromPath and handled by the worker, and the test pumps until 30 + 7 + 9 =
// 46 rows exist.
TEST_F(ImportTest, TheWorkerImportsFoldersAndTwoZipArchivesThroughTheBus) {
    twgen::SeriesOptions a = twgen::SeriesOptions::forModality("CT");
    a.columns = a.rows = 16;
    a.slices = 30;
    ASSERT_TRUE(twgen::writeSeries(a, home.outside() + "folder/"));
    twgen::SeriesOptions b = a;
    b.slices = 7;
    // Distinct patient IDs keep the zip patients apart from the folder's patient, giving the three
    // patients counted at the end.
    b.patientID = "ZIP1";
    ASSERT_TRUE(twgen::writeSeries(b, home.outside() + "z1/"));
    b.patientID = "ZIP2";
    b.slices = 9;
    ASSERT_TRUE(twgen::writeSeries(b, home.outside() + "z2/"));
    zipOf(home.outside() + "z1/", home.outside() + "one.zip");
    // The upper-case extension checks that ".ZIP" is recognised as well as ".zip".
    zipOf(home.outside() + "z2/", home.outside() + "TWO.ZIP");

    importDcm* importer = importDcm::create();
    ASSERT_NE(importer, nullptr);
    importer->retain();
    importer->setRoot(db->getRoot());
    // The worker asks this callback whether an image is already in the archive, and it answers
    // from the fixture's database.
    importer->setDuplicateCheck([this](const dcmSDK::DCM_MESSAGE& m) { return db->imageExists(m); });
    std::atomic<int> posts{0};
    int observer = 0;
    // Counts each kNotifyStoredFile post; the observer's address only serves as the key for
    // removeObservers.
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        &observer, nullptr, [&](engine::Ref*, uint32_t, NSUI::NSNotificationData*) { ++posts; }, NSUI::kNotifyStoredFile);
    EXPECT_EQ(importer->importPath(home.outside() + "folder"), 30);
    importer->importFromPath(home.outside() + "one.zip");
    importer->importFromPath(home.outside() + "TWO.ZIP");
    // A missing path is queued too and must add no rows and no posts.
    importer->importFromPath(home.outside() + "does-not-exist");
    EXPECT_TRUE(pumpUntil([&] { return count("select count(*) from image") == 46; }, 60));
    // One post for each of the 46 stored files.
    EXPECT_EQ(posts.load(), 46);
    // Each archive was extracted into its own folder, and both are gone afterwards.
    EXPECT_TRUE(pumpUntil([&] { return treeOf(home.path + "zv/tmp/unzip/").empty(); }));
    // The same folder again: every file is known, nothing is posted or written.
    EXPECT_EQ(importer->importPath(home.outside() + "folder"), 30);
    // Waiting for the worker to go idle and pumping a few frames gives any late post time to
    // arrive before the count is checked again.
    EXPECT_TRUE(pumpUntil([&] { return importer->thread->isIdle(); }));
    pumpFrames(5);
    EXPECT_EQ(posts.load(), 46);
    NSUI::NSNotificationCenter::getInstance()->removeObservers(&observer);
    // The worker is shut down before the reference taken by retain is dropped.
    importer->shutdown();
    importer->release();
    // The folder's patient plus ZIP1 and ZIP2.
    EXPECT_EQ(count("select count(*) from patient"), 3);
    expectRowsMatchFiles();
}

TEST_F(ImportTest, ZipArchivesFromTheCommandLinePathWithPasswordAndRefusedEntries) {
    twgen::SeriesOptions a = twgen::SeriesOptions::forModality("MR");
    a.columns = a.rows = 16;
    a.slices = 4;
    ASSERT_TRUE(twgen::writeSeries(a, home.outside() + "z/"));
    std::string zip = zipOf(home.outside() + "z/", home.outside() + "mr.zip");
    // Append a hostile entry.
    zipFile zf = zipOpen64(zip.c_str(), APPEND_STATUS_ADDINZIP);
    zip_fileinfo info{};
    zipOpenNewFileInZip64(zf, "../../../../outside.dcm", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 0);
    zipWriteInFileInZip(zf, "x", 1);
    zipCloseFileInZip(zf);
    zipClose(zf, nullptr);
    // The batch path handles the zip here rather than the worker, with an empty password.
    auto s = import({zip});
    EXPECT_EQ(s.imported, 4);
    // All four images import, and only the climbing entry is refused, under its own reason.
    EXPECT_EQ(s.reasons()["path leaves the extraction folder"], 1);
    // The extraction folder is removed after the import even though an entry was refused.
    EXPECT_TRUE(treeOf(home.path + "zv/tmp/unzip/").empty());
    auto none = import({home.outside() + "missing.zip"});
    EXPECT_EQ(none.imported, 0);
    // A missing path gives a single skip with reason "no such file or folder".
    EXPECT_EQ(none.reasons()["no such file or folder"], 1);
}

TEST_F(ImportTest, HostileFilesAreSkippedWithTheirReasonsAndTheRestImported) {
    const std::string dir = home.outside() + "hostile/";
    twgen::SeriesOptions a = twgen::SeriesOptions::forModality("CT");
    a.columns = a.rows = 8;
    a.slices = 3;
    ASSERT_TRUE(twgen::writeSeries(a, dir));
    {
        // 10000 levels of nesting, far above the 256-level limit in the reason checked below.
        std::vector<char> deep = hostile::deeplyNested(10000);
        std::ofstream(dir + "deep.dcm", std::ios::binary).write(deep.data(), static_cast<std::streamsize>(deep.size()));
    }
    // A link to a FIFO nobody writes to: opening it for reading would wait for ever.
    ASSERT_EQ(::mkfifo((home.outside() + "pipe").c_str(), 0600), 0);
    // The link inside the import folder points to a FIFO outside it; the importer must reject it
    // as not a regular file rather than block opening it.
    ASSERT_EQ(::symlink((home.outside() + "pipe").c_str(), (dir + "pipe.dcm").c_str()), 0);
    // A sparse gigabyte of zeros, and an empty file.
    const int fd = ::open((dir + "zeros.dcm").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Truncating to 1 << 30 bytes makes a sparse 1 GiB file of zeros that takes almost no disk
    // space; it must come back as not a DICOM file.
    ASSERT_EQ(::ftruncate(fd, 1LL << 30), 0);
    ::close(fd);
    std::ofstream(dir + "empty.dcm").close();

    // deep.dcm, pipe.dcm, zeros.dcm and empty.dcm each get their own reason, while the three
    // generated slices import.
    auto s = import({dir});
    EXPECT_EQ(s.imported, 3) << s.text();
    auto reasons = s.reasons();
    EXPECT_EQ(reasons["sequences nested deeper than 256 levels"], 1) << s.text();
    EXPECT_EQ(reasons["not a regular file"], 1) << s.text();
    EXPECT_EQ(reasons["not a DICOM file"], 1) << s.text();
    EXPECT_EQ(reasons["empty file"], 1) << s.text();
    EXPECT_EQ(count("select count(*) from image"), 3);
    expectRowsMatchFiles();
}

TEST_F(ImportTest, ZipArchivesAreCappedBySettingAndRepeatedNamesReported) {
    twgen::SeriesOptions a = twgen::SeriesOptions::forModality("CT");
    a.columns = a.rows = 8;
    a.slices = 2;
    ASSERT_TRUE(twgen::writeSeries(a, home.outside() + "zs/"));
    const std::string zip = zipOf(home.outside() + "zs/", home.outside() + "capped.zip");
    {
        // An honest bomb: 2 MB of zeros, declared as such, after the images.
        zipFile zf = zipOpen64(zip.c_str(), APPEND_STATUS_ADDINZIP);
        zip_fileinfo info{};
        // 2 << 20 is 2 MiB, twice the 1 MB cap set below, so the declared size alone exceeds it.
        const std::string zeros(2 << 20, '\0');
        // Deflated at level 9, so the zeros take little room in the archive.
        zipOpenNewFileInZip64(zf, "zeros.bin", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 0);
        zipWriteInFileInZip(zf, zeros.data(), static_cast<unsigned>(zeros.size()));
        zipCloseFileInZip(zf);
        // The first image's name once more, with other content.
        const std::string first = treeOf(home.outside() + "zs/").front();
        zipOpenNewFileInZip64(zf, first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 0);
        zipWriteInFileInZip(zf, "x", 1);
        zipCloseFileInZip(zf);
        zipClose(zf, nullptr);
    }
    // The cap comes from a config setting read during the import; it is cleared right afterwards
    // so later tests see the default.
    NSUI::UILocalConfig::setConfigString("zipMaxExtractMB", "1");
    auto s = import({zip});
    NSUI::UILocalConfig::setConfigString("zipMaxExtractMB", "");
    // Both images still import: the oversized entry and the repeated name are each skipped with
    // their own reason instead of failing the whole archive.
    EXPECT_EQ(s.imported, 2) << s.text();
    EXPECT_EQ(s.reasons()["archive expands beyond the extraction cap of 1 MB"], 1) << s.text();
    // The first entry of that name is kept, so the real image is imported and the one-byte copy
    // dropped.
    EXPECT_EQ(s.reasons()["duplicate entry name (the first is kept)"], 1) << s.text();
    EXPECT_TRUE(treeOf(home.path + "zv/tmp/unzip/").empty());
    expectRowsMatchFiles();
}

// A zip import killed while it files the extracted images: the next start removes the
// extraction folder, and the index matches the files.
TEST_F(ImportTest, KillingAZipImportLeavesNoExtractionFolderAfterTheNextStart) {
    twgen::SeriesOptions a = twgen::SeriesOptions::forModality("CT");
    a.columns = a.rows = 8;
    // 400 slices make the extraction take long enough to catch it part way.
    a.slices = 400;
    ASSERT_TRUE(twgen::writeSeries(a, home.outside() + "zk/"));
    const std::string zip = zipOf(home.outside() + "zk/", home.outside() + "killed.zip");
    // The parent closes its handle before the fork, so only the child holds the database while it
    // imports.
    db->close();
    db->release();
    db = nullptr;
    const std::string unzipRoot = home.path + "zv/tmp/unzip/";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child opens its own database and runs the batch import; _exit leaves without running the
    // parent's gtest state or atexit handlers.
    if (pid == 0) {
        dicomDB* child = dicomDB::create();
        if (!child) _exit(3);
        dcmBatchImport batch(child);
        batch.run({zip});
        _exit(0);
    }
    // Killed once its extraction folder holds files.
    bool extracting = false;
    // Polls up to 2000 times at 5 ms, about 10 seconds, for a regular file under the unzip folder;
    // the error_code overloads keep a missing or vanishing folder from throwing.
    for (int i = 0; i < 2000 && !extracting; ++i) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(unzipRoot, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec)) extracting = true;
        if (!extracting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // SIGKILL gives the child no chance to clean up, so the extraction folder stays behind as the
    // next assertion requires.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(extracting);
    ASSERT_FALSE(treeOf(unzipRoot).empty());
    // Reopening the database stands for the next start, and create must clear the extraction
    // folder the dead process left.
    db = dicomDB::create();
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(treeOf(unzipRoot).empty());
    // Rows must still point at existing files, but files filed before the kill may lack rows, so
    // the reverse check is off.
    expectRowsMatchFiles(false);
    // Importing the whole zip again completes the series to 400 images.
    auto s = import({zip});
    EXPECT_EQ(count("select count(*) from image"), 400) << s.text();
    expectRowsMatchFiles();
}

// The dead id is found by counting up from 4000000 until kill with signal 0 fails with an error
// other than EPERM; EPERM means a process exists but cannot be signalled, so only another failure
// marks a free id.
TEST_F(ImportTest, TheNextStartRemovesWhatDeadProcessesLeftAndKeepsWhatLiveOnesWrite) {
    // A process id that runs nobody.
    long dead = 4000000;
    while (::kill(static_cast<pid_t>(dead), 0) == 0 || errno == EPERM) ++dead;
    const std::string root = db->getRoot();
    const std::string unzip = home.path + "zv/tmp/unzip/";
    // Partial files under .incoming are named "<pid>-<n>.part" and extraction folders under unzip
    // "zip-<pid>-<suffix>", so the restart can tell from the pid whether their owner still runs.
    fs::create_directories(root + ".incoming");
    fs::create_directories(unzip + "zip-" + std::to_string(dead) + "-abcdef/a");
    std::ofstream(unzip + "zip-" + std::to_string(dead) + "-abcdef/a/1.dcm") << "x";
    std::ofstream(root + ".incoming/" + std::to_string(dead) + "-7.part") << "cut short";
    std::ofstream(root + ".incoming/" + std::to_string(::getpid()) + "-8.part") << "being received";
    // An extraction folder made by this running process, which the restart must leave in place.
    const std::string live = archiveZip::makeExtractionFolder();
    db->close();
    db->release();
    // The restart removes the entries of the dead pid and keeps those of the running test process.
    db = dicomDB::create();
    ASSERT_NE(db, nullptr);
    EXPECT_FALSE(fs::exists(unzip + "zip-" + std::to_string(dead) + "-abcdef"));
    EXPECT_FALSE(fs::exists(root + ".incoming/" + std::to_string(dead) + "-7.part"));
    EXPECT_TRUE(fs::exists(root + ".incoming/" + std::to_string(::getpid()) + "-8.part"));
    EXPECT_TRUE(fs::is_directory(live));
}

TEST_F(ImportTest, TheExampleStudyIsInstalledOnTheFirstRunOnly) {
    // A small stand-in for the built example archive.
    twgen::SeriesOptions a = twgen::SeriesOptions::forModality("CT");
    a.columns = a.rows = 16;
    a.slices = 6;
    a.patientName = "Example^Demo Patient";
    // The zip is built from ex/, so its entries start with "Example/CT/".
    ASSERT_TRUE(twgen::writeSeries(a, home.outside() + "ex/Example/CT/"));
    std::string zip = zipOf(home.outside() + "ex/", home.outside() + "example.zip");

    importDcm* importer = importDcm::create();
    importer->retain();
    importer->setRoot(db->getRoot());
    // app_init_db at "1" makes the install due; afterwards it must read 0, checked with a default
    // of 9 that would show if the key were gone.
    NSUI::UILocalConfig::setConfigString("app_init_db", "1");
    // The zip is handed to the worker and the images arrive asynchronously, so the count is
    // polled.
    EXPECT_TRUE(exampleData::installIfFirstRun(importer, zip));
    EXPECT_EQ(NSUI::UILocalConfig::getConfigInt("app_init_db", 9), 0);
    EXPECT_TRUE(pumpUntil([&] { return count("select count(*) from image") == 6; }));
    EXPECT_EQ(rows("select name from patient").getText(0, 0), "Example^Demo Patient");
    // The next start removes the leftovers and imports nothing.
    EXPECT_FALSE(exampleData::installIfFirstRun(importer, zip));
    EXPECT_FALSE(fs::exists(home.path + "zv/tmp/example"));
    // Pumping frames gives the worker time to import anything queued by mistake before the count
    // is checked.
    pumpFrames(20);
    EXPECT_EQ(count("select count(*) from image"), 6);
    importer->shutdown();
    importer->release();
    // The build made the real one.
    std::string built = exampleData::findArchive();
    // The built archive is checked only when findArchive finds one; it must unzip without a
    // password into 144 files.
    if (!built.empty()) {
        std::string dest = archiveZip::makeExtractionFolder();
        archiveZip::UnzipReport report;
        ASSERT_TRUE(archiveZip::unzip(built, dest, "", &report));
        EXPECT_EQ(report.extracted, 144);
    }
}

// The synchronous install of the launch and of `tarnwick list`: when it happens, and that
// it happens once.
TEST_F(ImportTest, TheExampleStudyIsInstalledOnceForANewArchiveOnly) {
    twgen::SeriesOptions a = twgen::SeriesOptions::forModality("CT");
    a.columns = a.rows = 16;
    a.slices = 6;
    a.patientName = "Example^Demo Patient";
    ASSERT_TRUE(twgen::writeSeries(a, home.outside() + "ex/Example/CT/"));
    const std::string zip = zipOf(home.outside() + "ex/", home.outside() + "example.zip");
    twgen::SeriesOptions own = twgen::SeriesOptions::forModality("MR");
    own.columns = own.rows = 16;
    own.slices = 2;
    own.patientName = "Own^Patient";
    own.patientID = "OWN1";
    ASSERT_TRUE(twgen::writeSeries(own, home.outside() + "own/"));

    using exampleData::Install;
    // Each case sets or removes app_init_db, may import the user's own patient or one example
    // image first, picks an archive, then checks the Install result, the example image count and
    // the setting afterwards.
    struct Case {
        const char* what;
        const char* setting;   // "app_init_db" before; null: never written
        bool ownPatient;       // the user's own patient is in the archive first
        bool examplePart;      // half of the example is in from an attempt cut short
        const char* archive;   // "zip", "missing" or "broken"
        Install expected;
        int exampleImages;     // afterwards
        const char* after;     // "app_init_db" afterwards
    };
    // "1" installs and becomes "0"; "0" or no setting gives NotDue and leaves it as it was; a user
    // patient declines and sets "0"; "2" with one example image present installs all 6; a missing
    // or damaged archive fails and keeps "1".
    const Case cases[] = {
        {"a new archive", "1", false, false, "zip", Install::Installed, 6, "0"},
        {"a later start", "0", false, false, "zip", Install::NotDue, 0, "0"},
        {"no first-run setting", nullptr, false, false, "zip", Install::NotDue, 0, nullptr},
        {"the user imported first", "1", true, false, "zip", Install::Declined, 0, "0"},
        {"an attempt cut short", "2", false, true, "zip", Install::Installed, 6, "0"},
        {"no example archive", "1", false, false, "missing", Install::Failed, 0, "1"},
        {"a damaged example archive", "1", false, false, "broken", Install::Failed, 0, "1"},
    };
    // The file begins with the zip local-header signature but is not a valid archive, so the
    // install must fail on it.
    std::ofstream(home.outside() + "broken.zip") << "PK\x03\x04 not really a zip";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from an empty archive, with each patient deleted through the database.
        clearArchive();
        if (c.setting) {
            NSUI::UILocalConfig::setConfigString("app_init_db", c.setting);
        } else {
            NSUI::UILocalConfig::removeConfig("app_init_db");
        }
        if (c.ownPatient) {
            ASSERT_EQ(import({home.outside() + "own/"}).imported, 2);
        }
        if (c.examplePart) {
            // Imports only the first of the six example slices, leaving the example partly
            // installed.
            ASSERT_EQ(import({home.outside() + "ex/Example/CT/" + treeOf(home.outside() + "ex/Example/CT/")[0]}).imported, 1);
        }
        // "missing" passes an empty path rather than a path to a nonexistent file.
        const std::string archive = std::string(c.archive) == "zip"       ? zip
                                    : std::string(c.archive) == "missing" ? std::string()
                                                                          : home.outside() + "broken.zip";
        EXPECT_EQ(exampleData::installOnFirstStart(db, archive), c.expected);
        EXPECT_EQ(count("select count(*) from image,series,study,patient where image.seriesID=series.ID and "
                        "series.studyID=study.ID and study.patientID=patient.ID and patient.name='Example^Demo Patient'"),
                  c.exampleImages);
        // hasConfig must match whether the case expects a value afterwards, so a run with no
        // setting must not create one.
        EXPECT_EQ(NSUI::UILocalConfig::hasConfig("app_init_db"), c.after != nullptr);
        if (c.after) {
            EXPECT_EQ(NSUI::UILocalConfig::getConfigString("app_init_db", ""), c.after);
        }
        EXPECT_FALSE(fs::exists(home.path + "zv/tmp/example")) << "leftovers";
        expectRowsMatchFiles();
    }

    // Deleted by the user, the example stays away; without a database handle the install
    // opens its own.
    NSUI::UILocalConfig::setConfigString("app_init_db", "1");
    clearArchive();
    // With the setting back at "1" and the archive empty, a null handle makes the install open its
    // own database.
    ASSERT_EQ(exampleData::installOnFirstStart(nullptr, zip), Install::Installed);
    NSDBDataModel patients;
    // The fixture's handle sees the patient written through the install's own handle.
    ASSERT_TRUE(db->queryPatients(&patients));
    ASSERT_EQ(patients.rowCount(), 1);
    ASSERT_TRUE(db->deletePatient(patients.getText(0, 0)));
    // The deleted example does not come back, because the setting now reads "0" and the install is
    // NotDue.
    EXPECT_EQ(exampleData::installOnFirstStart(db, zip), Install::NotDue);
    EXPECT_FALSE(db->hasPatients());
}

// Kills an import of 1,000 files at random moments; the archive must stay consistent and a
// re-import must complete it.
TEST_F(ImportTest, KillingAnImportLeavesAConsistentArchiveThatAReimportCompletes) {
    // Three kills at random moments between 50 and 600 ms into a 1000-file import, each followed
    // by a reopen and a rows-to-files check, then a full re-import.
    twgen::SeriesOptions a = twgen::SeriesOptions::forModality("CT");
    a.columns = a.rows = 8;
    a.slices = 1000;
    a.sliceSpacing = 0.5;
    ASSERT_TRUE(twgen::writeSeries(a, home.outside() + "big/"));
    db->close();
    db->release();
    db = nullptr;
    // A fixed seed makes the kill times the same on every run.
    std::mt19937 rng(1234);
    for (int round = 0; round < 3; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dicomDB* child = dicomDB::create();
            if (!child) _exit(3);
            dcmBatchImport batch(child);
            batch.run({home.outside() + "big/"});
            _exit(0);
        }
        std::uniform_int_distribution<int> ms(50, 600);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms(rng)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // Opening after a SIGKILL must succeed with whatever state the killed import left.
        db = dicomDB::create();
        ASSERT_NE(db, nullptr) << "the database does not open after a kill";
        // Rows must point at existing files, but files filed just before the kill may lack rows.
        expectRowsMatchFiles(false);
        db->close();
        db->release();
        db = nullptr;
    }
    db = dicomDB::create();
    ASSERT_NE(db, nullptr);
    auto s = import({home.outside() + "big/"});
    // Either nothing is skipped or every skip shares a single reason.
    EXPECT_TRUE(s.skipped.size() == 0 || s.reasons().size() == 1) << s.text();
    // The re-import brings the total to exactly 1000, with no image counted twice.
    EXPECT_EQ(count("select count(*) from image"), 1000);
    expectRowsMatchFiles();
}

// Clearing a buffer folder removes only the listed files inside it, never through a link
// that leads out of it, and the folders it leaves empty; what stays is returned.
TEST(RemoveFilesBelow, OnlyListedFilesInsideTheFolderGo) {
    TempHome home;
    // folder is the buffer being cleared; out is a sibling folder that a symlink inside folder
    // reaches.
    const std::string out = home.outside() + "elsewhere/", folder = home.outside() + "buffer/";
    fs::create_directories(out);
    fs::create_directories(folder + "a/b");
    fs::create_directories(folder + "keep");
    for (const std::string f : {"a/b/1.dcm", "a/2.dcm", "keep/3.dcm", "4.dcm"}) std::ofstream(folder + f) << "x";
    std::ofstream(out + "5.dcm") << "x";
    fs::create_directory_symlink(out, folder + "link");
    // The list holds three files inside the folder, two paths that reach out's 5.dcm through the
    // link or through "..", out's 5.dcm itself, and a file that does not exist.
    const std::vector<std::string> listed = {folder + "a/b/1.dcm", folder + "a/2.dcm", folder + "4.dcm",
                                             folder + "link/5.dcm", folder + "a/../../elsewhere/5.dcm",
                                             out + "5.dcm", folder + "gone.dcm"};
    const std::vector<std::string> left = archiveFiles::removeFilesBelow(folder, listed);
    // Only the listed paths that lead outside the folder are returned; the nonexistent gone.dcm is
    // not.
    EXPECT_EQ(left, std::vector<std::string>({folder + "link/5.dcm", folder + "a/../../elsewhere/5.dcm", out + "5.dcm"}));
    EXPECT_TRUE(fs::exists(out + "5.dcm"));
    EXPECT_TRUE(fs::exists(folder + "keep/3.dcm"));  // not listed
    // a/b and then a were left empty and are removed, while keep still holds 3.dcm.
    EXPECT_FALSE(fs::exists(folder + "a"));          // emptied: gone
    // The link is neither followed nor deleted.
    EXPECT_TRUE(fs::is_symlink(folder + "link"));

    // Every file listed: the folder itself goes.
    const std::vector<std::string> rest = {folder + "keep/3.dcm"};
    // With the link gone and keep/3.dcm listed, keep and then the folder itself are left empty and
    // removed.
    fs::remove(folder + "link");
    EXPECT_TRUE(archiveFiles::removeFilesBelow(folder, rest).empty());
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
