/*
 * Tests the application's configuration, its example study, the command-line tool and the launch
 * helpers, each test against a fresh data folder. The AppHome fixture creates a temporary folder,
 * points the writable path at it and drops the cached configuration and settings, so each
 * restart() behaves like a new run reading the same files. tarnwick() runs the command-line binary
 * on that same folder, first dropping the in-process settings because both processes write the
 * same file. Tests without a data folder use plain TEST and call AppDelegate helpers directly.
 */
#include "app/AppConfig.h"
#include "app/AppDelegate.h"
#include "archive/dicomDB.h"
#include "engine/Director.h"
#include "engine/Paths.h"
#include "engine/UserDefault.h"
#include "framework/NSNotificationCenter.h"
#include "framework/UILocalConfig.h"
#include "toolkit/dcmSDK.h"
#include "tools/generator/SeriesGenerator.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using NSUI::UILocalConfig;

namespace {

class AppHome : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so home_ takes the created name; a failure stops the
        // test before restart().
        char tmpl[] = "/tmp/tarnwick-app-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        restart();
    }
    void TearDown() override {
        destroyAppConfig();
        engine::UserDefault::destroyInstance();
        engine::setWritablePath("");
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    // Another, empty data folder (the old one is removed).
    void newHome() {
        destroyAppConfig();
        engine::UserDefault::destroyInstance();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
        char tmpl[] = "/tmp/tarnwick-app-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        restart();
    }
    // The archive's patient rows, read directly.
    int patientRows() {
        // Returns -1 when the archive cannot be opened, which a test can tell apart from an empty
        // archive.
        dicomDB* db = dicomDB::create();
        if (!db) return -1;
        NSUI::NSDBDataModel m;
        db->queryPatients(&m);
        int n = m.rowCount();
        db->close();
        db->release();
        return n;
    }
    // A new run of the workstation: the configuration and the settings read afresh.
    void restart() {
        // Both singletons are dropped before the path changes, so the next getAppConfig() reads
        // the settings under home_.
        destroyAppConfig();
        engine::UserDefault::destroyInstance();
        engine::setWritablePath(home_);
    }
    // Runs the tarnwick binary on this home; returns its exit code and fills out.
    int tarnwick(const std::string& args, std::string* out = nullptr) {
        engine::UserDefault::destroyInstance();  // the other process writes the same file
        // 2>&1 sends error output through the same pipe, so out holds both streams.
        std::string cmd = std::string(TARNWICK_BINARY_DIR) + "/cli/tarnwick --data-dir " + home_ + " " + args + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return -1;
        std::string text;
        std::array<char, 256> buf;
        while (fgets(buf.data(), buf.size(), p)) text += buf.data();
        int status = pclose(p);
        if (out) *out = text;
        // A signal or a failed pclose gives -1, which differs from any exit code the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string home_;
};

}  // namespace

TEST_F(AppHome, FirstRunStoresVersionInstallTimeExampleFlagAndIdentifier) {
    AppConfig* c = getAppConfig();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(UILocalConfig::getConfigString("app_current_version", ""), "1.4");
    EXPECT_EQ(UILocalConfig::getConfigString("app_init_db", ""), "1");
    const std::string installed = UILocalConfig::getConfigString("app_install_time", "");
    EXPECT_EQ(installed.size(), 19u);  // "YYYY-MM-DD hh:mm:ss"
    const std::string id = UILocalConfig::getConfigString("app_identifier", "");
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(c->identifier, id);
    EXPECT_EQ(c->userId, "-1");
    // Every listed folder must exist after the first getAppConfig(); the streamed path names the
    // one missing.
    for (auto f : {AppConfig::Folder::Archive, AppConfig::Folder::SeriesCache, AppConfig::Folder::Retrieved,
                   AppConfig::Folder::Update2, AppConfig::Folder::Statistics})
        EXPECT_TRUE(std::filesystem::is_directory(AppConfig::folderPath(f))) << AppConfig::folderPath(f);
    EXPECT_EQ(AppConfig::folderPath(AppConfig::Folder::Archive), engine::getWritablePath() + "zv/dicom/");

    // The next run keeps the identifier and the install time.
    UILocalConfig::setConfigString("app_init_db", "0");
    restart();
    c = getAppConfig();
    EXPECT_EQ(c->identifier, id);
    EXPECT_EQ(UILocalConfig::getConfigString("app_install_time", ""), installed);
    EXPECT_EQ(UILocalConfig::getConfigString("app_init_db", ""), "0");
}

// A new user finds the example study in the archive at the first start of the workstation
// or the first `tarnwick list`; deleted, it does not come back; a data folder whose first
// use was an import of the user's own files does not get it.
TEST_F(AppHome, TheExampleStudyComesOnceWithTheFirstStartOrList) {
    const std::string zip = std::string(TARNWICK_BINARY_DIR) + "/resources/example.zip";
    // The test is skipped, not failed, when the example archive was not built.
    if (!std::filesystem::exists(zip)) GTEST_SKIP() << "example.zip not built";

    // The workstation's launch.
    ASSERT_NE(getAppConfig(), nullptr);
    AppDelegate::installExampleStudy();
    {
        dicomDB* db = dicomDB::create();
        ASSERT_NE(db, nullptr);
        NSUI::NSDBDataModel m;
        ASSERT_TRUE(db->queryPatients(&m));
        ASSERT_EQ(m.rowCount(), 1);
        EXPECT_EQ(m.getText(0, 2), "Example^Demo Patient");
        EXPECT_EQ(m.getText(0, 10), "144");  // CT 120 + MR 24
        // Column 0 holds the patient key that deletePatient takes.
        ASSERT_TRUE(db->deletePatient(m.getText(0, 0)));
        db->close();
        db->release();
    }
    restart();
    ASSERT_NE(getAppConfig(), nullptr);
    AppDelegate::installExampleStudy();
    // Calling the installer again after the restart must add nothing, so the example comes once
    // per data folder, not whenever the archive is empty.
    EXPECT_EQ(patientRows(), 0) << "the deleted example came back";

    // The command line on a new data folder.
    newHome();
    std::string out;
    ASSERT_EQ(tarnwick("list --json", &out), 0) << out;
    EXPECT_NE(out.find("\"name\": \"Example^Demo Patient\""), std::string::npos) << out;
    const size_t at = out.find("\"id\": \"");
    ASSERT_NE(at, std::string::npos);
    // at + 7 skips the 7 characters of "id": " and the length runs to the next quote, giving the
    // first patient id.
    const std::string id = out.substr(at + 7, out.find('"', at + 7) - at - 7);
    ASSERT_EQ(tarnwick("delete --patient " + id, &out), 0) << out;
    ASSERT_EQ(tarnwick("list --json", &out), 0) << out;
    EXPECT_EQ(out, "[]\n");

    // An import first: the user's own archive stays theirs.
    newHome();
    twgen::SeriesOptions own = twgen::SeriesOptions::forModality("MR");
    own.columns = own.rows = 16;
    own.slices = 2;
    own.patientName = "Own^Patient";
    // Writes a small 16 x 16, two-slice MR series with its own patient name, which the import
    // below takes in before any list.
    ASSERT_TRUE(twgen::writeSeries(own, home_ + "/source/"));
    ASSERT_EQ(tarnwick("import " + home_ + "/source/", &out), 0) << out;
    ASSERT_EQ(tarnwick("list --json", &out), 0) << out;
    EXPECT_EQ(out.find("Example^Demo Patient"), std::string::npos) << out;
    EXPECT_NE(out.find("Own^Patient"), std::string::npos) << out;
}

TEST_F(AppHome, AnOlderVersionIsUpdatedAndNothingElseChanges) {
    // These settings, written before the restart, look to the next getAppConfig() like a previous
    // version's. Only the version string is expected to change.
    UILocalConfig::setConfigString("app_current_version", "1.3");
    UILocalConfig::setConfigString("app_install_time", "2020-01-02 03:04:05");
    UILocalConfig::setConfigString("app_init_db", "0");
    UILocalConfig::setConfigString("app_identifier", "4242");
    restart();
    AppConfig* c = getAppConfig();
    EXPECT_EQ(UILocalConfig::getConfigString("app_current_version", ""), "1.4");
    EXPECT_EQ(UILocalConfig::getConfigString("app_install_time", ""), "2020-01-02 03:04:05");
    EXPECT_EQ(UILocalConfig::getConfigString("app_init_db", ""), "0");
    EXPECT_EQ(c->identifier, "4242");
}

TEST_F(AppHome, ConfigCommandWritesWhatTheNextStartSees) {
    std::string out;
    ASSERT_EQ(tarnwick("config set dicomServerTitle ARCHIVE_1", &out), 0) << out;
    ASSERT_EQ(tarnwick("config set service_base_url https://services.example.org/", &out), 0) << out;
    // Shell single quotes pass '=', '"', ',' and '}' unchanged, and the restart below must read
    // them back exactly.
    ASSERT_EQ(tarnwick("config set 'key with = and \"' 'value, with } and \\'", &out), 0) << out;
    EXPECT_EQ(tarnwick("config set service_base_url http://192.0.2.7/", &out), 1);
    EXPECT_NE(out.find("https://"), std::string::npos);
    EXPECT_EQ(tarnwick("config get dicomServerTitle", &out), 0);
    EXPECT_EQ(out, "ARCHIVE_1\n");
    EXPECT_EQ(tarnwick("config get neverSet", &out), 1);
    EXPECT_EQ(tarnwick("config", &out), 2);

    restart();
    getAppConfig();
    EXPECT_EQ(UILocalConfig::getConfigString("dicomServerTitle", ""), "ARCHIVE_1");
    EXPECT_EQ(UILocalConfig::getConfigString("key with = and \"", ""), "value, with } and \\");
    // The stored trailing slash is dropped when the URL is read back.
    EXPECT_EQ(serviceBaseUrl(), "https://services.example.org");

    // What the workstation stored is what the command lists.
    destroyAppConfig();
    engine::UserDefault::getInstance()->flush();
    ASSERT_EQ(tarnwick("config list --json", &out), 0);
    EXPECT_NE(out.find("\"app_current_version\": \"1.4\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"dicomServerTitle\": \"ARCHIVE_1\""), std::string::npos) << out;
    ASSERT_EQ(tarnwick("config unset dicomServerTitle", &out), 0);
    EXPECT_EQ(tarnwick("config get dicomServerTitle", &out), 1);
}

TEST_F(AppHome, ServiceBaseUrlIsOffUnlessSafe) {
    struct Case {
        const char* stored;
        const char* used;
    };
    // An empty value stays off and a trailing slash is trimmed. Plain http is kept only for the
    // local entry, and other schemes or no scheme give "".
    const Case cases[] = {
        {"", ""},
        {"https://services.example.org", "https://services.example.org"},
        {"https://services.example.org/base/", "https://services.example.org/base"},
        {"http://127.0.0.1:18080", "http://127.0.0.1:18080"},
        {"http://services.example.org", ""},
        {"ftp://services.example.org", ""},
        {"services.example.org", ""},
    };
    for (const auto& c : cases) {
        UILocalConfig::setConfigString(AppConfig::kServiceBaseUrlKey, c.stored);
        EXPECT_EQ(serviceBaseUrl(), c.used) << c.stored;
    }
}

TEST(AppDelegateParts, WindowFillsTheWorkAreaLessTheFrame) {
    // A 1920 x 1080 display with a 40-point task bar at the bottom.
    engine::Rect frame = AppDelegate::windowFrameForWorkArea(engine::Rect(0, 0, 1920, 1040), 4);
    EXPECT_EQ(frame.size.width, 1912);
    EXPECT_EQ(frame.size.height, 1032);
    EXPECT_EQ(frame.origin.x, 4);
    EXPECT_EQ(frame.origin.y, 4);  // top left; 44 from the bottom of the display
    EXPECT_EQ(1080 - (frame.origin.y + frame.size.height), 44);
    // A top panel moves the window down.
    frame = AppDelegate::windowFrameForWorkArea(engine::Rect(0, 27, 1920, 1053), 4);
    EXPECT_EQ(frame.origin.y, 31);
    EXPECT_EQ(frame.size.height, 1045);
}

TEST(AppDelegateParts, ToolkitCallbacksAndContext) {
    AppDelegate::registerToolkitCallbacks();
    char dst[8];
    std::memset(dst, 'x', sizeof dst);
    // The 8-byte destination takes 7 characters plus a terminator; the 'x' fill would show through
    // if no terminator were written.
    dcmSDK::convertAnsiToUtf8("patient name", dst, sizeof dst);
    EXPECT_EQ(std::string(dst), "patient");  // at most size - 1 bytes, terminated

    EXPECT_EQ(AppDelegate().contextAttributes().depth, 24);
    EXPECT_EQ(AppDelegate().contextAttributes().stencil, 8);
}

TEST(AppDelegateParts, OpenRequestsReachThePatientListAsNotification2026) {
    engine::Director* director = engine::Director::getInstance();
    int target = 0;
    std::string got;
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        &target, nullptr, [&](engine::Ref*, uint32_t, NSUI::NSNotificationData* d) { got = d ? d->text : ""; }, 2026);
    AppDelegate().openRequest("/data/studies/ct.zip");
    // The notification arrives during frames, so up to 60 steps of 16 ms run, stopping early once
    // the text is seen.
    for (int i = 0; i < 60 && got.empty(); ++i) director->stepFrame(0.016f);
    EXPECT_EQ(got, "/data/studies/ct.zip");
    // The lambda holds references to this test's locals, so the observer must go before they do.
    NSUI::NSNotificationCenter::getInstance()->removeObservers(&target);
}
