// The local database through its interface: schema, stored files, lists, deletions,
// favourites, nodes and the request thread.
#include "ArchiveTestSupport.h"
#include "archive/NSDBUtil.h"
#include "archive/dicomDB.h"
#include "archive/dicomDBThread.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSText.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

using namespace archivetest;
using NSUI::NSDBDataModel;

namespace {

// Every field of the record starts zeroed, so each fixed char array stays NUL-terminated. The file
// name is the SOP UID, so the file that store() creates is named after it. Dates, sex, instance
// number and study ID are the same in every record.
dcmSDK::DCM_MESSAGE makeRecord(const std::string& name, const std::string& id, const std::string& study,
                               const std::string& series, const std::string& sop, const std::string& folder) {
    dcmSDK::DCM_MESSAGE r;
    std::memset(&r, 0, sizeof r);
    // strncpy with n - 1 never writes the array's last byte, which the memset left zero, so a
    // value longer than the field is cut to n - 1 characters and still terminated.
    auto put = [](char* f, size_t n, const std::string& v) { std::strncpy(f, v.c_str(), n - 1); };
    put(r.patientName, sizeof r.patientName, name);
    put(r.patientID, sizeof r.patientID, id);
    put(r.studyUID, sizeof r.studyUID, study);
    put(r.seriesUID, sizeof r.seriesUID, series);
    put(r.sopInstanceUID, sizeof r.sopInstanceUID, sop);
    put(r.folder, sizeof r.folder, folder);
    put(r.fileName, sizeof r.fileName, sop);
    put(r.studyDate, sizeof r.studyDate, "20240102");
    put(r.birthDate, sizeof r.birthDate, "19700101");
    put(r.sex, sizeof r.sex, "F");
    put(r.instanceNumber, sizeof r.instanceNumber, "1");
    put(r.studyID, sizeof r.studyID, "S1");
    return r;
}

// Each test gets its own TempHome, built with the fixture before SetUp, so dicomDB::create() opens
// a new database under a fresh writable path; home is destroyed only after TearDown has closed the
// database.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = dicomDB::create();
        // create() returns null when opening or checking the database fails, and the test stops
        // here.
        ASSERT_NE(db, nullptr);
    }
    void TearDown() override {
        // Tests that expect create() to fail leave db null, so TearDown skips close and release
        // for them.
        if (db) {
            db->close();
            db->release();
        }
    }
    // Returns the first cell of the result as an int. It holds dbLock while it queries, the same
    // lock the database's other users take on this connection. A missing cell reads as "", which
    // atoi turns into 0.
    int count(const std::string& sql) {
        NSDBDataModel m;
        std::lock_guard<std::recursive_mutex> lock(db->dbLock);
        EXPECT_TRUE(db->util.query(sql, &m));
        return std::atoi(m.getText(0, 0).c_str());
    }
    // Stores a record whose file exists in the archive.
    void store(const dcmSDK::DCM_MESSAGE& r, bool* inserted = nullptr, std::string* json = nullptr) {
        // The folder and a one-byte file are made first, so the record points at a file that is
        // really there. An ASSERT failing inside this void helper returns only from store(), not
        // from the test.
        std::string folder = db->getRoot() + r.folder;
        fs::create_directories(folder);
        std::ofstream(folder + r.fileName) << "x";
        bool ins = false;
        ASSERT_TRUE(db->storeRecord(r, &ins, json));
        if (inserted) *inserted = ins;
    }
    TempHome home;
    dicomDB* db = nullptr;
};

// Each table's stored statement must match its expected text character for character, spacing and
// column types included.
TEST_F(DatabaseTest, CreatesTheVersionFourSchemaWithExactlyTheseStatements) {
    const std::map<std::string, std::string> expected = {
        {"version", "create table version (ID integer primary key autoincrement,version integer)"},
        {"patient",
         "create table patient (ID integer primary key autoincrement,name TEXT,sex  TEXT,birthday "
         "TEXT,patientIDHospital TEXT,updateTime TEXT)"},
        {"study",
         "create table study (ID integer primary key autoincrement,patientID integer,studyUID TEXT,studyIDHospital "
         "TEXT,studyDesc TEXT,date TEXT,time TEXT,updateTime TEXT)"},
        {"series",
         "create table series (ID integer primary key autoincrement,studyID integer,seriesUID TEXT,date TEXT,time "
         "TEXT,studyDesc,SeriesDesc TEXT,updateTime TEXT,path TEXT)"},
        {"image",
         "create table image (ID integer primary key autoincrement,seriesID integer,imageUID TEXT,instanceID "
         "TEXT,file TEXT)"},
        {"neighbor",
         "create table neighbor (ID integer primary key autoincrement,device integer,ip TEXT,port TEXT,name "
         "TEXT,saveType integer,lastTime TEXT,wifi TEXT,appid TEXT)"},
        {"favorite",
         "create table favorite (ID integer primary key autoincrement,type integer,message TEXT,icon TEXT,image "
         "TEXT,valid integer,updateTime datetime,scale float)"},
        {"favoriteDetail",
         "create table favoriteDetail (ID integer primary key autoincrement,type integer,message TEXT,icon "
         "TEXT,image TEXT,valid integer,updateTime datetime,scale float,favoriteID integer not null)"},
    };
    NSDBDataModel m;
    // sqlite_sequence is left out because SQLite makes that table itself for autoincrement keys.
    ASSERT_TRUE(db->util.query("select name,sql from sqlite_master where type='table' and name!='sqlite_sequence'", &m));
    std::map<std::string, std::string> actual;
    // SQLite keeps the statement as written except for its first two words, which it
    // stores as "CREATE TABLE".
    for (int i = 0; i < m.rowCount(); ++i) {
        std::string sql = m.getText(i, 1);
        // rfind with position 0 returns 0 only when the text starts with the prefix.
        ASSERT_EQ(sql.rfind("CREATE TABLE ", 0), 0u);
        // substr(13) drops the 13 characters of "CREATE TABLE ", and the lower-case words put back
        // in front make the text comparable with the map above.
        actual[m.getText(i, 0)] = "create table " + sql.substr(13);
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(count("select version from version"), 4);
    // The version table holds exactly one row, with the value 4.
    EXPECT_EQ(count("select count(*) from version"), 1);
    // The lookups have their indexes.
    EXPECT_GE(count("select count(*) from sqlite_master where type='index' and tbl_name='image'"), 1);
    // The database file sits at writable path + "zv/dicom/dicomDB", and getRoot() is its folder.
    EXPECT_TRUE(fs::exists(home.path + "zv/dicom/dicomDB"));
}

TEST_F(DatabaseTest, OldVersionIsRaisedAndABrokenVersionTableOrUnopenableFileFailsInit) {
    // Version 2 with a patient: raised to 4, nothing else touched.
    store(makeRecord("A^B", "1", "1.2", "1.2.3", "1.2.3.4", "a/b/c/"));
    // An older schema number is written straight through the connection, so that reopening runs
    // the upgrade.
    ASSERT_TRUE(db->util.execute("update version set version=2"));
    db->close();
    db->release();
    db = dicomDB::create();
    ASSERT_NE(db, nullptr);
    // The upgrade raises the number and keeps the stored image row.
    EXPECT_EQ(count("select version from version"), 4);
    EXPECT_EQ(count("select count(*) from image"), 1);

    // A version table without its row fails the opening.
    ASSERT_TRUE(db->util.execute("delete from version"));
    db->close();
    db->release();
    db = dicomDB::create();
    // From here db is null, so the steps below and TearDown never use a closed handle.
    EXPECT_EQ(db, nullptr);

    // A database path that cannot be opened fails init.
    fs::remove(home.path + "zv/dicom/dicomDB");
    // The WAL and shared-memory side files go too, so nothing from the old database is left beside
    // the new path.
    fs::remove(home.path + "zv/dicom/dicomDB-wal");
    fs::remove(home.path + "zv/dicom/dicomDB-shm");
    // A directory where the file should be cannot be opened as a database.
    fs::create_directories(home.path + "zv/dicom/dicomDB");
    db = dicomDB::create();
    EXPECT_EQ(db, nullptr);
    fs::remove_all(home.path + "zv/dicom/dicomDB");
    // A plain text file has no SQLite header, so create() fails again.
    std::ofstream(home.path + "zv/dicom/dicomDB") << "this is not a database, just some text to make it long enough";
    db = dicomDB::create();
    EXPECT_EQ(db, nullptr);
}

// In the JSON, each level's count is 1 when that level's row was added and 0 when it already
// existed: the first file gives 1,1,1, the second (same study and series) gives 0,0,1, and a
// repeat gives imageNumber 0.
TEST_F(DatabaseTest, StoredFilesAddRowsOnceAndReportNewLevels) {
    std::string json;
    bool inserted = false;
    store(makeRecord("Doe^Jane", "P1", "1.1", "1.1.1", "1.1.1.1", "p/s/r/"), &inserted, &json);
    EXPECT_TRUE(inserted);
    EXPECT_NE(json.find("\"studyNumber\":\"1\",\"seriesNumber\":\"1\",\"imageNumber\":\"1\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"dcmFolder\":\"p/s/r/\""), std::string::npos);
    // The stored date 20240102 comes back as 2024.01.02.
    EXPECT_NE(json.find("\"studyDate\":\"2024.01.02\""), std::string::npos);
    // Dates read as the patient list's query gives them, for a row added from this summary.
    EXPECT_NE(json.find("\"birthday\":\"1970.01.01\""), std::string::npos) << json;

    store(makeRecord("Doe^Jane", "P1", "1.1", "1.1.1", "1.1.1.2", "p/s/r/"), &inserted, &json);
    EXPECT_TRUE(inserted);
    EXPECT_NE(json.find("\"studyNumber\":\"0\",\"seriesNumber\":\"0\",\"imageNumber\":\"1\""), std::string::npos) << json;

    // The same file again: no row, JSON still produced.
    store(makeRecord("Doe^Jane", "P1", "1.1", "1.1.1", "1.1.1.2", "p/s/r/"), &inserted, &json);
    EXPECT_FALSE(inserted);
    EXPECT_NE(json.find("\"imageNumber\":\"0\""), std::string::npos);
    EXPECT_EQ(count("select count(*) from image"), 2);
    EXPECT_EQ(count("select count(*) from patient"), 1);
    // These two records differ only in their SOP UID, so here that field decides whether the image
    // is found.
    EXPECT_TRUE(db->imageExists(makeRecord("Doe^Jane", "P1", "1.1", "1.1.1", "1.1.1.2", "p/s/r/")));
    EXPECT_FALSE(db->imageExists(makeRecord("Doe^Jane", "P1", "1.1", "1.1.1", "9.9", "p/s/r/")));
}

TEST_F(DatabaseTest, HostileTextsAreStoredVerbatimAndMatchOnlyThemselves) {
    // The names include quotes, path parts, a 255-character name, UTF-8 bytes and a column name;
    // each must come back exactly as given.
    const std::vector<std::string> names = {
        "name", "\"; drop table patient; --", "../../x", "' or '1'='1", std::string(255, 'L'),
        "M\xC3\xBCller^J\xC3\xBCrgen \xE5\xB1\xB1\xE7\x94\xB0", "patientIDHospital",
    };
    // n gives each name its own series UID, SOP UID and folder, so no two files collide.
    int n = 0;
    for (const std::string& name : names) {
        ++n;
        store(makeRecord(name, "ID", "1.2", "1.2." + std::to_string(n), "1.2.3." + std::to_string(n),
                         "f" + std::to_string(n) + "/s/r/"));
    }
    // Seven patient rows, although every record has the same hospital ID "ID", so patients are not
    // told apart by that ID alone.
    ASSERT_EQ(count("select count(*) from patient"), static_cast<int>(names.size()));
    NSDBDataModel m;
    ASSERT_TRUE(db->queryPatients(&m));
    std::set<std::string> listed;
    // Column 2 of the patient list is the name.
    for (int i = 0; i < m.rowCount(); ++i) listed.insert(m.getText(i, 2));
    EXPECT_EQ(listed, std::set<std::string>(names.begin(), names.end()));
    // Storing again finds each patient by its exact name: no new patient rows.
    n = 0;
    for (const std::string& name : names) {
        ++n;
        // New SOP UIDs make each store add an image while it looks up an existing patient by name.
        store(makeRecord(name, "ID", "1.2", "1.2." + std::to_string(n), "1.2.3.x" + std::to_string(n),
                         "f" + std::to_string(n) + "/s/r/"));
    }
    EXPECT_EQ(count("select count(*) from patient"), static_cast<int>(names.size()));
}

TEST_F(DatabaseTest, PatientRowsAndListLayout) {
    // Three images in two series: 1.1.1 has one and 1.1.2 has two.
    store(makeRecord("Doe^Jane", "P1", "1.1", "1.1.1", "1.1.1.1", "p/s/r/"));
    store(makeRecord("Doe^Jane", "P1", "1.1", "1.1.2", "1.1.2.1", "p/s/q/"));
    store(makeRecord("Doe^Jane", "P1", "1.1", "1.1.2", "1.1.2.2", "p/s/q/"));
    // A patient with rows but no series is not listed.
    ASSERT_TRUE(db->util.execute("insert into patient(name,patientIDHospital) values ('Lonely','P9')"));
    NSDBDataModel m;
    ASSERT_TRUE(db->queryPatients(&m));
    ASSERT_EQ(m.rowCount(), 1);
    // Columns 1 to 4 are hospital ID, name, formatted birthday and sex; columns 8 to 10 count
    // studies, series and images (1, 2, 3).
    ASSERT_EQ(m.columnCount(0), 11);
    EXPECT_EQ(m.getText(0, 1), "P1");
    EXPECT_EQ(m.getText(0, 2), "Doe^Jane");
    EXPECT_EQ(m.getText(0, 3), "1970.01.01");
    EXPECT_EQ(m.getText(0, 4), "F");
    EXPECT_EQ(m.getText(0, 7), "p/s/r/");  // earliest-updated series
    EXPECT_EQ(m.getText(0, 8), "1");
    EXPECT_EQ(m.getText(0, 9), "2");
    EXPECT_EQ(m.getText(0, 10), "3");

    NSDBDataModel images;
    // "2" is the row ID of the second series, since IDs start at 1 in a new database, and that
    // series holds two images.
    db->getSeriesImages(&images, "2");
    EXPECT_EQ(images.rowCount(), 2);
}

TEST_F(DatabaseTest, DeletingTheLastSeriesRemovesRowsThenFoldersAndOnlyInsideTheRoot) {
    store(makeRecord("Doe^Jane", "P1", "1.1", "1.1.1", "1.1.1.1", "pat/stu/ser1/"));
    store(makeRecord("Doe^Jane", "P1", "1.1", "1.1.2", "1.1.2.1", "pat/stu/ser2/"));
    const std::string root = db->getRoot();
    // Only series 1 goes: its folder is removed, and the patient stays because series 2 still
    // exists.
    ASSERT_TRUE(db->deleteSeries("1"));
    EXPECT_FALSE(fs::exists(root + "pat/stu/ser1"));
    EXPECT_TRUE(fs::exists(root + "pat/stu/ser2"));
    EXPECT_EQ(count("select count(*) from patient"), 1);
    // Deleting the last series also removes the study and patient rows and the now-empty folders
    // up to the root; the root, with the database file, stays.
    ASSERT_TRUE(db->deleteSeries("2"));
    EXPECT_EQ(count("select count(*) from patient"), 0);
    EXPECT_EQ(count("select count(*) from study"), 0);
    EXPECT_FALSE(fs::exists(root + "pat"));
    EXPECT_TRUE(fs::exists(root + "dicomDB"));
    // The row is already gone, so a second deletion reports failure.
    EXPECT_FALSE(db->deleteSeries("2"));

    // A row whose path points outside the archive loses its rows, never outside files.
    fs::create_directories(home.outside() + "victim");
    std::ofstream(home.outside() + "victim/keep") << "keep";
    // Root is home.path + "zv/dicom/", so three ".." steps climb out of dicom, zv and home into
    // the temp folder, the same place as outside() + "victim".
    auto rec = makeRecord("X", "X", "2.1", "2.1.1", "2.1.1.1", "../../../victim/");
    bool inserted = false;
    // storeRecord is called directly, so no file is made for this record.
    ASSERT_TRUE(db->storeRecord(rec, &inserted, nullptr));
    NSDBDataModel m;
    ASSERT_TRUE(db->util.query("select ID from patient", &m));
    // The only patient row is this one, since the patients above were all deleted.
    ASSERT_TRUE(db->deletePatient(m.getText(0, 0)));
    EXPECT_TRUE(fs::exists(home.outside() + "victim/keep"));
    EXPECT_EQ(count("select count(*) from series"), 0);
}

TEST_F(DatabaseTest, AFailedDeletionRemovesNothing) {
    store(makeRecord("Doe^Jane", "P1", "1.1", "1.1.1", "1.1.1.1", "pat/stu/ser1/"));
    // Another connection holds the write lock: the transaction cannot begin.
    sqlite3* other = nullptr;
    // A second connection to the same file, used only to hold the lock.
    ASSERT_EQ(sqlite3_open((db->getRoot() + "dicomDB").c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, so the deletion's own transaction cannot start
    // while it is held.
    ASSERT_EQ(sqlite3_exec(other, "begin IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(db->deletePatient("1"));
    // Since the deletion failed, the image file is still on disk.
    EXPECT_TRUE(fs::exists(db->getRoot() + "pat/stu/ser1/1.1.1.1"));
    sqlite3_exec(other, "rollback;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(count("select count(*) from image"), 1);
    EXPECT_TRUE(db->patientExists("1"));
    // Once the other connection has rolled back and closed, the same deletion succeeds and removes
    // the folder chain.
    EXPECT_TRUE(db->deletePatient("1"));
    EXPECT_FALSE(fs::exists(db->getRoot() + "pat"));
    EXPECT_FALSE(db->patientExists("1"));
}

// A statement that fails after the first series' rows were deleted inside the
// transaction: everything is rolled back, and no folder is removed, not even the first
// one's (folders go only after the commit).
TEST_F(DatabaseTest, AStatementFailingMidwayRemovesNoFolder) {
    store(makeRecord("Doe^Jane", "P1", "1.1", "1.1.1", "1.1.1.1", "pat/stu/ser1/"));
    store(makeRecord("Doe^Jane", "P1", "1.1", "1.1.2", "1.1.2.1", "pat/stu/ser2/"));
    // The trigger aborts only the deletion of series 2's images, so series 1's rows are already
    // deleted inside the transaction when the statement fails with the message 'refused'.
    ASSERT_TRUE(db->util.execute("create trigger refuse before delete on image when old.seriesID = 2 "
                                 "begin select raise(abort, 'refused'); end;"));
    std::string reason;
    EXPECT_FALSE(db->deletePatient("1", &reason));
    // The database's error text is passed on through reason.
    EXPECT_NE(reason.find("refused"), std::string::npos) << reason;
    EXPECT_TRUE(fs::exists(db->getRoot() + "pat/stu/ser1/1.1.1.1"));
    EXPECT_TRUE(fs::exists(db->getRoot() + "pat/stu/ser2/1.1.2.1"));
    EXPECT_EQ(count("select count(*) from image"), 2);
    EXPECT_EQ(count("select count(*) from series"), 2);
    EXPECT_TRUE(db->patientExists("1"));
}

TEST_F(DatabaseTest, FavouritesComeInTimeThenIdOrderAfterOneRunMarker) {
    std::string writable = engine::getWritablePath();
    // Each add returns the new row's ID, and IDs grow, so b > a.
    int a = db->addCaptureFavorite(writable + "zv/tmp/capture/a.png", 1.5f);
    int b = db->addImageFavorite(writable + "zv/dicom/x/y", 0.75f);
    ASSERT_GE(a, 0);
    ASSERT_GT(b, a);
    // Same second for all: ID decides.
    ASSERT_TRUE(db->util.execute("update favorite set updateTime='2020-01-01 00:00:00'"));
    NSDBDataModel m;
    ASSERT_TRUE(db->queryFavorites(&m));
    // Column 1 is the type: 3 for the marker, 2 for the image favourite.
    ASSERT_EQ(m.rowCount(), 3);  // run marker, capture, image
    EXPECT_EQ(m.getText(0, 1), "3");
    EXPECT_EQ(m.getText(1, 0), std::to_string(a));
    EXPECT_EQ(m.getText(1, 4), writable + "zv/tmp/capture/a.png");
    // Column 4 is the file and column 6 the scale, read back as text: 1.5 and 0.75.
    EXPECT_EQ(m.getText(1, 6), "1.5");
    EXPECT_EQ(m.getText(2, 1), "2");
    EXPECT_EQ(m.getText(2, 6), "0.75");
    EXPECT_TRUE(db->deleteFavorite(std::to_string(a)));
    ASSERT_TRUE(db->queryFavorites(&m));
    // Deleting the capture leaves the marker and the image favourite.
    EXPECT_EQ(m.rowCount(), 2);
}

// A capture's row takes its aspect from the picture: PNG and JPEG alike; anything else
// counts as square.
TEST_F(DatabaseTest, CaptureRowsTakeTheirAspectFromThePicture) {
    const std::string folder = engine::getWritablePath() + "zv/tmp/capture/";
    fs::create_directories(folder);
    // The temporary ofstream is closed at the end of the statement, so each file is complete
    // before pictureAspect reads it.
    auto write = [&](const std::string& name, const std::vector<unsigned char>& bytes) {
        std::ofstream(folder + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return folder + name;
    };
    // 1600 x 900 PNG header; a JPEG with an APP0 and a quantisation table before its
    // 450 x 900 frame header; text.
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                      0, 0, 0x06, 0x40, 0, 0, 0x03, 0x84};
    std::vector<unsigned char> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
                                       0xFF, 0xDB, 0, 4, 0, 0, 0xFF, 0xC0, 0, 11, 8, 0x03, 0x84, 0x01, 0xC2, 1, 1, 0x11, 0,
                                       0xFF, 0xD9};
    // Each case pairs a path with its expected width over height: 1600 / 900 ≈ 1.778 for the PNG
    // and 450 / 900 = 0.5 for the JPEG. Text and a missing file both give 1.0.
    struct Case {
        std::string path;
        float aspect;
    } cases[] = {{write("wide.png", png), 1600.0f / 900.0f},
                 {write("tall.jpg", jpeg), 0.5f},
                 {write("note.jpg", {'h', 'e', 'l', 'l', 'o'}), 1.0f},
                 {folder + "missing.png", 1.0f}};
    for (const Case& c : cases) EXPECT_NEAR(dicomDB::pictureAspect(c.path), c.aspect, 1e-4) << c.path;
}

TEST_F(DatabaseTest, NodesAreSavedUpdatedAndMarkedAbsent) {
    db->saveNeighbor(2, "ws1", "127.0.0.2", "4587", "app-1");
    // The same app ID updates the existing node's name and address instead of adding a second
    // node, so two nodes load.
    db->saveNeighbor(2, "ws1 renamed", "127.0.0.3", "4587", "app-1");
    db->saveNeighbor(5, "\"quoted\" node", "127.0.0.4", "104", "app-2");
    std::vector<dcmNodeRecord> nodes;
    db->loadNeighbors(nodes);
    ASSERT_EQ(nodes.size(), 2u);
    std::map<std::string, dcmNodeRecord> byApp;
    for (auto& n : nodes) byApp[n.appid] = n;
    EXPECT_EQ(byApp["app-1"].name, "ws1 renamed");
    EXPECT_EQ(byApp["app-1"].ip, "127.0.0.3");
    EXPECT_EQ(byApp["app-1"].saveType, 3);
    EXPECT_EQ(byApp["app-2"].name, "\"quoted\" node");
    EXPECT_EQ(byApp["app-2"].device, 5);
    db->markNeighborAbsent("app-1");
    db->loadNeighbors(nodes);
    for (auto& n : nodes) {
        if (n.appid == "app-1") {
            // substr(11) skips the 11-character date and space, leaving the time of day, which
            // marking absent sets to midnight.
            EXPECT_EQ(n.lastSeen.substr(11), "00:00:00");
        }
    }
}

TEST(NSDBUtilTest, BindsValuesAndReadsNullAsNone) {
    TempHome home;
    NSUI::NSDBUtil util;
    NSDBDataModel m;
    // Before open(), every statement fails.
    EXPECT_FALSE(util.execute("select 1"));  // closed
    ASSERT_TRUE(util.open(home.path + "t.db"));
    ASSERT_TRUE(util.createTable("create table t (a TEXT, b integer);", "t"));
    EXPECT_TRUE(util.tableExists("t"));
    // The table name is matched as a value, so the quoted text finds no table.
    EXPECT_FALSE(util.tableExists("t' or '1'='1"));
    // Each value in the list binds to the next ? in order: text as text, int64_t as an integer.
    ASSERT_TRUE(util.execute("insert into t(a,b) values (?,?)", {std::string("x\"); drop table t; --"), int64_t{7}}));
    ASSERT_TRUE(util.execute("insert into t(a) values (?)", {std::string("name")}));
    ASSERT_TRUE(util.query("select a,b from t order by rowid", &m));
    ASSERT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.getText(0, 0), "x\"); drop table t; --");
    // A NULL column reads as "None".
    EXPECT_EQ(m.getText(1, 1), "None");
    // A row past the end has no columns and reads as an empty string.
    EXPECT_EQ(m.columnCount(5), 0);
    EXPECT_EQ(m.getText(5, 5), "");
    EXPECT_FALSE(util.query("select nothing from nowhere", &m));
    EXPECT_TRUE(util.beginTransaction());
    EXPECT_TRUE(util.rollback());
    EXPECT_TRUE(util.dropTable("t"));
    EXPECT_FALSE(util.tableExists("t"));
}

// The worker path: queued requests answered on the main thread, stored files via kNotifyStoredFile.
TEST_F(DatabaseTest, RequestsAreAnsweredOnTheMainThreadAndStoredFilesArePosted) {
    store(makeRecord("Doe^Jane", "P1", "1.1", "1.1.1", "1.1.1.1", "p/s/r/"));
    int patients = -1;
    // The callback runs on the main thread during a frame; -1 tells "not called yet" apart from an
    // empty result.
    db->requestPatients([&](NSDBDataModel* m) { patients = m->rowCount(); });
    ASSERT_TRUE(pumpUntil([&] { return patients >= 0; }));
    EXPECT_EQ(patients, 1);

    // Study results of a detached listener are dropped.
    int listener = 0;
    bool delivered = false;
    // The listener's address is the key under which the result is later dropped.
    db->requestStudies([&](NSDBDataModel*) { delivered = true; }, "1", &listener);
    // It is detached before any frame has run, so the answer must be discarded.
    db->detachListener(&listener);
    pumpFrames(30);
    // Waiting for the thread to go idle makes sure the request really finished before checking
    // that nothing was delivered.
    ASSERT_TRUE(pumpUntil([&] { return db->dbThread->isIdle(); }));
    EXPECT_FALSE(delivered);

    // A stored-file record becomes rows and is announced by both new-image notifications.
    std::string newImageJson;
    NSDBDataModel* newImageRow = nullptr;
    int observer = 0;
    auto* center = NSUI::NSNotificationCenter::getInstance();
    center->addObserver(
        &observer, nullptr, [&](engine::Ref*, uint32_t, NSUI::NSNotificationData* d) { newImageJson = d->text; },
        NSUI::kNotifyNewImageJson);
    center->addObserver(&observer, nullptr, [&](engine::Ref*, uint32_t, NSUI::NSNotificationData* d) {
        newImageRow = static_cast<NSDBDataModel*>(d->pointer);
        // With the pointer cleared, the row outlives its notification, and the test deletes it
        // below.
        d->pointer = nullptr;  // taken over
    }, NSUI::kNotifyNewImageRow);
    auto* rec = new dcmSDK::DCM_MESSAGE(makeRecord("Doe^Jane", "P1", "1.1", "1.1.1", "1.1.1.9", "p/s/r/"));
    auto* data = NSUI::NSNotificationData::create();
    data->pointer = rec;
    center->post(nullptr, NSUI::kNotifyStoredFile, data, nullptr, true);
    data->release();
    ASSERT_TRUE(pumpUntil([&] { return newImageRow != nullptr; }));
    center->removeObservers(&observer);
    EXPECT_NE(newImageJson.find("\"imageNumber\":\"1\""), std::string::npos);
    // The new row has the same 11 columns as the patient list, and column 4 counts the series'
    // images: 2 after this one.
    EXPECT_EQ(newImageRow->columnCount(0), 11);
    EXPECT_EQ(newImageRow->getText(0, 4), "2");  // images in the series
    delete newImageRow;
    EXPECT_EQ(count("select count(*) from image"), 2);

    // Nobody takes the rows of kNotifyNewImageRow or the stored-file records here: both go
    // with their notifications (the sanitizer build reports any that leak).
    int seen = 0;
    // This observer counts rows but does not take them, so each row is released with its
    // notification.
    center->addObserver(&observer, nullptr, [&](engine::Ref*, uint32_t, NSUI::NSNotificationData*) { ++seen; }, NSUI::kNotifyNewImageRow);
    for (const char* uid : {"1.1.1.10", "1.1.1.11"}) {
        auto* d = NSUI::NSNotificationData::create();
        d->pointer = new dcmSDK::DCM_MESSAGE(makeRecord("Doe^Jane", "P1", "1.1", "1.1.1", uid, "p/s/r/"));
        center->post(nullptr, NSUI::kNotifyStoredFile, d, nullptr, true);
        d->release();
    }
    // Each posted record gives one new-row notification, so two means both were stored.
    ASSERT_TRUE(pumpUntil([&] { return seen == 2; }));
    center->removeObservers(&observer);
    auto* d = NSUI::NSNotificationData::create();
    d->pointer = new dcmSDK::DCM_MESSAGE(makeRecord("Doe^Jane", "P1", "1.1", "1.1.1", "1.1.1.12", "p/s/r/"));
    center->post(nullptr, NSUI::kNotifyStoredFile, d, nullptr, true);
    d->release();
    // 2 images from before, 2 from the loop and 1 posted with no observer: 5 rows.
    ASSERT_TRUE(pumpUntil([&] { return count("select count(*) from image") == 5 && db->dbThread->isIdle(); }));
    // The extra frames deliver any main-thread work still pending before TearDown closes the
    // database.
    pumpFrames(5);
}

TEST_F(DatabaseTest, RecordsStillQueuedAtCloseAreWritten) {
    for (int i = 0; i < 200; ++i) {
        // queueRecord takes records allocated with new, one per SOP UID, 200 in all.
        db->queueRecord(new dcmSDK::DCM_MESSAGE(
            makeRecord("Doe^Jane", "P1", "1.1", "1.1.1", "1.1.1." + std::to_string(i), "p/s/r/")));
    }
    db->close();  // no frame has run: most requests are still waiting
    NSUI::NSDBUtil util;
    // A separate connection reads the file after close(), so only committed rows are counted.
    ASSERT_TRUE(util.open(home.path + "zv/dicom/dicomDB"));
    NSDBDataModel m;
    ASSERT_TRUE(util.query("select count(*) from image", &m));
    EXPECT_EQ(m.getText(0, 0), "200");
}

TEST_F(DatabaseTest, SendFoldersAreFoundByRowIdOrUidAndByPatientRowIdOrHospitalId) {
    // Series row IDs are 1, 2 and 3 in storing order; patient row 1 is P1 and row 2 is P2.
    store(makeRecord("Doe^Jane", "P1", "1.1", "1.1.1", "1.1.1.1", "p/s/r/"));
    store(makeRecord("Doe^Jane", "P1", "1.1", "1.1.2", "1.1.2.1", "p/s/q/"));
    store(makeRecord("Roe^Rick", "P2", "2.1", "2.1.1", "2.1.1.1", "x/y/z/"));
    const std::string root = db->getRoot();
    struct Case {
        const char* what;
        bool patient;
        std::string key;
        std::vector<std::string> folders;
    };
    // Each key is tried as a row ID or a UID for series, and as a row ID or a hospital ID for
    // patients; unknown keys still succeed, with no folders.
    const Case cases[] = {
        {"series by UID", false, "1.1.2", {root + "p/s/q/"}},
        {"series by row ID", false, "3", {root + "x/y/z/"}},
        {"patient by hospital ID", true, "P1", {root + "p/s/r/", root + "p/s/q/"}},
        {"patient by row ID", true, "2", {root + "x/y/z/"}},
        {"unknown series", false, "9.9.9", {}},
        {"quoted text is a value, not SQL", false, "1' or '1'='1", {}},
        {"unknown patient", true, "P1' or 1=1 --", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> folders;
        std::string reason;
        const bool ok = c.patient ? db->patientSeriesFolders(c.key, folders, &reason)
                                  : db->seriesFolders(c.key, folders, &reason);
        EXPECT_TRUE(ok) << c.what << ": " << reason;
        // Folder order isn't fixed, so both lists are sorted before comparing.
        std::sort(folders.begin(), folders.end());
        std::vector<std::string> expected = c.folders;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(folders, expected) << c.what;
    }
    // Without the series table the lookup must fail, name the table in reason and leave the list
    // empty.
    ASSERT_TRUE(db->util.execute("drop table series"));
    std::vector<std::string> folders;
    std::string reason;
    EXPECT_FALSE(db->seriesFolders("1.1.1", folders, &reason));
    EXPECT_NE(reason.find("series"), std::string::npos) << reason;
    EXPECT_TRUE(folders.empty());
}

}  // namespace
