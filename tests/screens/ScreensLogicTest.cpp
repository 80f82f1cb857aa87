// The archive screens' logic without a window: which images give the thumbnails, the rows
// of the patient list as images arrive and as the user searches, person names and counts
// as the lists show them, the address typed on the
// send screen, the order of the tag list, and the zip archive a share writes.
#include "archive/NSDBDataModel.h"
#include "archive/dcmNodeRecord.h"
#include "framework/UIJson.h"
#include "screens/dcmFinderScreen.h"
#include "screens/dcmInfoListView.h"
#include "screens/dcmSendScreen.h"
#include "screens/patientRows.h"
#include "screens/seriesThumbnails.h"
#include "screens/zipFolder.h"
#include "toolkit/PersonName.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace screens;

// For 100 images the expected indices equal i * 100 / 6 in integer division for i = 0..5; for
// example 5 * 100 / 6 = 83. A count of six or fewer gives every image.
TEST(Thumbnails, ImagesChosenForSixPictures) {
    EXPECT_EQ(thumbnailIndices(0), std::vector<int>{});
    EXPECT_EQ(thumbnailIndices(1), std::vector<int>({0}));
    EXPECT_EQ(thumbnailIndices(3), std::vector<int>({0, 1, 2}));
    EXPECT_EQ(thumbnailIndices(6), std::vector<int>({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(thumbnailIndices(100), std::vector<int>({0, 16, 33, 50, 66, 83}));
}

namespace {

// Builds the JSON text of one image summary field by field, starting from an empty string, with
// counts written as strings. The hospital ID is "H" plus the patient ID, so a search for "h9" can
// find the second patient.
std::string summary(const std::string& patient, int studies, int series, int images, const std::string& name) {
    std::string j;
    NSUI::UIJson::setJsonString(j, "patientID", patient);
    NSUI::UIJson::setJsonString(j, "name", name);
    NSUI::UIJson::setJsonString(j, "patientIDHospital", "H" + patient);
    NSUI::UIJson::setJsonString(j, "updateTime", "2001-01-01 00:00:00");
    NSUI::UIJson::setJsonString(j, "studyNumber", std::to_string(studies));
    NSUI::UIJson::setJsonString(j, "seriesNumber", std::to_string(series));
    NSUI::UIJson::setJsonString(j, "imageNumber", std::to_string(images));
    NSUI::UIJson::setJsonString(j, "dcmFolder", "p/s/r/");
    return j;
}

}  // namespace

TEST(PatientRows, NewImagesAddToTheCountsOrAddAPatientAtTheTop) {
    NSUI::NSDBDataModel model;
    // The eleven texts fill one row in column order, ending with the folder "a/b/c/" and the
    // study, series and image counts 2, 3 and 40.
    for (const char* c : {"7", "H7", "Smith^Ann", "1970-01-02", "F", "2020-05-06 07:08:09", "CT chest", "a/b/c/", "2",
                          "3", "40"})
        model.addText(c);
    model.endRow();
    std::vector<patientRow*> rows = rowsFromModel(model);
    ASSERT_EQ(rows.size(), 1u);
    // The stored date is cut after the minutes, and patientFolder keeps only the first component
    // of "a/b/c/".
    EXPECT_EQ(rows[0]->seriesDate, "2020-05-06 07:08");
    EXPECT_EQ(rows[0]->patientFolder(), "a/");

    bool added = true;
    // One more image of a new series of a known patient: the counts grow, the date is now.
    patientRow* r = applyNewImage(rows, summary("7", 0, 1, 1, "Smith^Ann"), "2026-12-14 05:06:07", &added);
    EXPECT_FALSE(added);
    EXPECT_EQ(r, rows[0]);
    EXPECT_EQ(r->studyCount, 2);
    EXPECT_EQ(r->seriesCount, 4);
    EXPECT_EQ(r->imageCount, 41);
    EXPECT_EQ(r->seriesDate, "2026-12-14 05:06");
    EXPECT_TRUE(r->hasNewFiles);

    // An unknown patient ID inserts a new row at index 0, takes the summary's counts as they are,
    // and sets `added`.
    r = applyNewImage(rows, summary("9", 1, 1, 1, "Jones^Bob"), "2026-12-14 05:06:07", &added);
    EXPECT_TRUE(added);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], r);
    EXPECT_EQ(r->name, "Jones^Bob");
    EXPECT_EQ(r->imageCount, 1);
    // A summary without any of the fields yields no row.
    EXPECT_EQ(applyNewImage(rows, "{}", "x", &added), nullptr);

    // Search: case ignored, every word must match, name / ID / birthday.
    EXPECT_EQ(filterRows(rows, "").size(), 2u);
    EXPECT_EQ(filterRows(rows, "SMITH").size(), 1u);
    EXPECT_EQ(filterRows(rows, "smith ann").size(), 1u);
    EXPECT_EQ(filterRows(rows, "smith bob").size(), 0u);
    // rows[0] is now Jones; the lower-case "h9" finds it through its hospital ID H9.
    EXPECT_EQ(filterRows(rows, "h9"), std::vector<patientRow*>{rows[0]});
    EXPECT_EQ(filterRows(rows, "1970").size(), 1u);
    // The name as the list shows it finds the patient too.
    EXPECT_EQ(filterRows(rows, "Jones, Bob"), std::vector<patientRow*>{rows[0]});
    // Rows from rowsFromModel and applyNewImage are handed back with release at the end.
    for (patientRow* p : rows) p->release();
}

TEST(PersonNames, ShownAsFamilyCommaGivenNames) {
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"Phantom^Test", "Phantom, Test"},
        {"Doe^John^Adam^Dr^Jr", "Doe, John Adam Dr Jr"},  // extra components after the given name
        {"Doe^^Adam", "Doe, Adam"},                       // an empty given name is dropped
        {"Doe^^^^", "Doe"},
        {"^John", "John"},
        {"^^", ""},
        {"ANONYMOUS", "ANONYMOUS"},  // no caret: as it is
        {"CHEST, \"ABDOMEN\"", "CHEST, \"ABDOMEN\""},
        {" Doe ^ John ", "Doe, John"},  // padding of the components
        {"", ""},
        // Component groups: the first that is not empty.
        {"Yamada^Tarou=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046", "Yamada, Tarou"},
        // Han, kana and Hangul names join family and given names directly.
        {"=\u5c71\u7530^\u592a\u90ce", "\u5c71\u7530\u592a\u90ce"},
        {"\u5f20^\u4f1f", "\u5f20\u4f1f"},
        {"\uae40^\ucca0\uc218", "\uae40\ucca0\uc218"},
        {"\u5f20^Wei", "\u5f20, Wei"},  // mixed scripts keep the comma
        {"^=\u5f20\u4e09", "\u5f20\u4e09"},
        {"Wang^Fang\\Li^Na", "Wang, Fang; Li, Na"},  // several values
    };
    // The stored text goes with each failure so the failing case can be told apart.
    for (const auto& c : cases) EXPECT_EQ(dcmSDK::displayPersonName(c.stored), c.shown) << c.stored;
}

TEST(PatientRows, CountsReadAsWordsInTheirNumber) {
    const struct {
        int studies, series, images;
        const char* text;
    } cases[] = {
        {1, 1, 1, "1 study \u00b7 1 series \u00b7 1 image"},
        {1, 1, 120, "1 study \u00b7 1 series \u00b7 120 images"},
        {2, 5, 0, "2 studies \u00b7 5 series \u00b7 0 images"},
        {0, 0, 0, "0 studies \u00b7 0 series \u00b7 0 images"},
    };
    // The singular is used only for exactly 1; 0 takes the plural, and "series" stays the same in
    // both.
    for (const auto& c : cases) EXPECT_EQ(countsText(c.studies, c.series, c.images), c.text);
}

TEST(SendScreen, AddressesTypedByHand) {
    struct Case {
        const char* text;
        bool ok;
        const char* ip;
        const char* port;
    };
    // The rejected cases cover an octet over 255, fewer or more than four parts, an empty part, a
    // sign, letters, leading zeros, and a port that is 0, above 65535 or left empty. Surrounding
    // spaces are trimmed.
    const Case cases[] = {
        {"10.0.0.5:11112", true, "10.0.0.5", "11112"},
        {"10.0.0.5", true, "10.0.0.5", "4587"},
        {" 127.0.0.1:10400 ", true, "127.0.0.1", "10400"},
        {"256.1.1.1", false, "", ""},
        {"1.2.3", false, "", ""},
        {"1..2.3", false, "", ""},
        {"1.2.3.4.", false, "", ""},
        {"1.2.3.4:0", false, "", ""},
        {"1.2.3.4:65536", false, "", ""},
        {"1.2.3.4:65535", true, "1.2.3.4", "65535"},
        {"1.2.3.4:", false, "", ""},
        {"a.b.c.d", false, "", ""},
        {"1.2.3.-4", false, "", ""},
        {"0001.2.3.4", false, "", ""},
    };
    for (const Case& c : cases) {
        // `ip` starts as a marker so that a rejected address can be seen to leave it untouched.
        // `port` starts at 4587, the port a bare address is expected to end with.
        std::string ip = "unchanged", port = "4587";
        EXPECT_EQ(parseManualAddress(c.text, ip, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ip, c.ip) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            EXPECT_EQ(ip, "unchanged") << c.text;
        }
    }
}

TEST(SendScreen, NodeRowsPutActiveNodesFirst) {
    std::vector<dcmNodeRecord> nodes(3);
    nodes[0].name = "old";
    nodes[0].lastSeen = "2026-12-13 10:00:00";
    nodes[1].name = "active1";
    nodes[1].lastSeen = "2026-12-14 10:00:05";
    nodes[2].name = "active2";
    nodes[2].lastSeen = "2026-12-14 10:00:08";
    int fixed = 0;
    // With now at 10:00:10, active2 (seen 2 s before) and active1 (5 s before) come ahead of old
    // (a day before), the most recent first.
    auto rows = nodeRows("192.168.1.20", nodes, "2026-12-14 10:00:10", fixed);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(fixed, 2);
    EXPECT_EQ(rows[0]->ip, "192.168.1.20:4587");
    EXPECT_TRUE(rows[0]->sendLocked);
    EXPECT_EQ(rows[1]->ip, "192.168.1.");
    EXPECT_EQ(rows[2]->name, "active2");
    EXPECT_EQ(rows[3]->name, "active1");
    EXPECT_EQ(rows[4]->name, "old");
    for (auto* r : rows) r->release();
    // A workstation receiving on another port shows that port on its own row.
    rows = nodeRows("192.168.1.20", {}, "2026-12-14 10:00:10", fixed, "11112");
    EXPECT_EQ(rows[0]->ip, "192.168.1.20:11112");
    for (auto* r : rows) r->release();
    rows = nodeRows("", {}, "2026-12-14 10:00:10", fixed);
    ASSERT_EQ(rows.size(), 2u);  // the no-network row, and the row to type an address in
    EXPECT_EQ(rows[0]->rowKind, 2);
    EXPECT_EQ(rows[1]->rowKind, 1);
    for (auto* r : rows) r->release();
    // namePattern trims spaces and tabs and wraps what is left in asterisks.
    EXPECT_EQ(namePattern("  smith \t"), "*smith*");
}

TEST(TagList, PrivateElementsLastAndShortDescriptions) {
    std::vector<dcmSDK::DicomTags> entries(5);
    for (int i = 0; i < 5; ++i) {
        entries[i].tag = "t" + std::to_string(i + 1);
        entries[i].description = "d";
        // Entries 2 and 4 (t2 and t4) are flagged. They must come after the unflagged ones, which
        // keep their order t1, t3, t5.
        entries[i].flag = i == 1 || i == 3;
    }
    // Descriptions are capped at 20 characters: the 25 x become 20, the 20 y stay as they are, and
    // the 21 CJK characters become their first 20. The cap therefore counts characters, not UTF-8
    // bytes.
    entries[0].description = std::string(25, 'x');
    entries[2].description = std::string(20, 'y');
    entries[4].description = "一二三四五六七八九十一二三四五六七八九十一二";
    std::vector<tagRow*> rows = dcmInfoList::rowsFor(entries);
    ASSERT_EQ(rows.size(), 5u);
    const char* order[] = {"t1", "t3", "t5", "t2", "t4"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rows[i]->tag, order[i]);
    EXPECT_EQ(rows[0]->description, std::string(20, 'x'));
    EXPECT_EQ(rows[1]->description, std::string(20, 'y'));
    EXPECT_EQ(rows[2]->description, "一二三四五六七八九十一二三四五六七八九十");
    for (tagRow* r : rows) r->release();
}

namespace {

// Lists the entry names in archive order using minizip; an archive that cannot be opened gives an
// empty list.
std::vector<std::string> zipNames(const std::string& zip) {
    std::vector<std::string> names;
    unzFile z = unzOpen64(zip.c_str());
    if (!z) return names;
    for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
        char name[512];
        unz_file_info64 info;
        unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        names.push_back(name);
    }
    unzClose(z);
    return names;
}

}  // namespace

TEST(Share, ZipHoldsRelativeNamesAndCancelLeavesNothing) {
    // The folder name carries the process ID so that parallel runs do not share files. It is
    // removed first in case an earlier run left it behind.
    const fs::path dir = fs::temp_directory_path() / ("tw_zip_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "patient/study/series");
    std::ofstream(dir / "patient/study/series/1.2.3") << "one";
    std::ofstream(dir / "patient/study/series/1.2.4") << std::string(100000, 'z');
    // thrumb0 sits beside the two images but is expected to be left out of both archives.
    std::ofstream(dir / "patient/study/series/thrumb0") << "png";
    std::atomic<bool> cancel{false};
    std::string reason;
    int last = -1;
    // The out folder is never created here, so zipFolder must make it. The last progress value
    // reported through the callback must be 100.
    ASSERT_TRUE(zipFolder((dir / "patient/").string(), (dir / "out/p.zip").string(), cancel,
                          [&](int p) { last = p; }, reason))
        << reason;
    EXPECT_EQ(last, 100);
    // Entries are relative to the folder zipped. Nested folders get their own entries with a
    // trailing slash, and the zipped folder itself gets none.
    EXPECT_EQ(zipNames((dir / "out/p.zip").string()),
              std::vector<std::string>({"study/", "study/series/", "study/series/1.2.3", "study/series/1.2.4"}));
    // An empty callback is accepted, and so is a source path without a trailing slash.
    ASSERT_TRUE(zipFolder((dir / "patient/study/series").string(), (dir / "out/s.zip").string(), cancel, {}, reason));
    EXPECT_EQ(zipNames((dir / "out/s.zip").string()), std::vector<std::string>({"1.2.3", "1.2.4"}));
    // The archive is written through a .part file, which must be gone after a success.
    EXPECT_FALSE(fs::exists(dir / "out/s.zip.part"));

    cancel = true;
    // With cancel already set, zipFolder fails with the reason "cancelled" and leaves neither the
    // archive nor its .part file.
    EXPECT_FALSE(zipFolder((dir / "patient").string(), (dir / "out/c.zip").string(), cancel, {}, reason));
    EXPECT_EQ(reason, "cancelled");
    EXPECT_FALSE(fs::exists(dir / "out/c.zip"));
    EXPECT_FALSE(fs::exists(dir / "out/c.zip.part"));
    cancel = false;
    // A missing source folder fails and writes no archive.
    EXPECT_FALSE(zipFolder((dir / "missing").string(), (dir / "out/m.zip").string(), cancel, {}, reason));
    EXPECT_FALSE(fs::exists(dir / "out/m.zip"));
    fs::remove_all(dir);
}
