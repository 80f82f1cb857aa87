// The online services at launch, in the background and foreground, and at shutdown, with
// the service stand-in listening on loopback.
#include "app/AppDelegate.h"
#include "services/ServiceFixture.h"
#include "services/adsApplication.h"
#include "services/statApplication.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>

using namespace servicetest;

namespace {

class LaunchServices : public ServiceTest {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
        ServiceTest::SetUp();
        services::adsApplication::openUrl = [](const std::string&) {};
    }
    void TearDown() override {
        if (!std::getenv("DISPLAY")) return;
        engine::Director::getInstance()->reset();
        services::adsApplication::openUrl = nullptr;
        ServiceTest::TearDown();
    }
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& r : service_.requests()) out.push_back(r.path);
        return out;
    }
};

}  // namespace

TEST_F(LaunchServices, StartedInOrderAndStoppedAtShutdown) {
    updateVersion_ = "0";  // nothing newer on offer: every check ends idle
    startService();
    AppDelegate delegate(AppDelegate::Options{true, false});
    ASSERT_TRUE(delegate.launch());
    // Statistics ask for their address before the first scene; the update check follows it.
    ASSERT_TRUE(pumpUntil([&] { return paths().size() >= 3; }));
    pumpFor(0.3);
    const std::vector<std::string> atLaunch{"/st/gi.php", "/ud/cv2.php", "/ud/u.php"};
    EXPECT_EQ(paths(), atLaunch);
    EXPECT_FALSE(services::statApplication::getInstance()->statUrl().empty());

    // Back from the background: a new check, and the folders stay as they are.
    service_.clearRequests();
    delegate.enterBackground();
    delegate.enterForeground();
    ASSERT_TRUE(pumpUntil([&] { return paths().size() >= 2; }));
    const std::vector<std::string> atForeground{"/ud/cv2.php", "/ud/u.php"};
    EXPECT_EQ(paths(), atForeground);
    EXPECT_EQ(NSUI::UILocalConfig::getConfigInt("update_now", 1), 1);

    delegate.shutdown();
    EXPECT_EQ(services::adsApplication::existingInstance(), nullptr);
}

TEST_F(LaunchServices, NothingIsSentWithoutAServiceAddress) {
    startService(false);
    AppDelegate delegate(AppDelegate::Options{true, false});
    ASSERT_TRUE(delegate.launch());
    pumpFor(1.0);
    delegate.enterBackground();
    delegate.enterForeground();
    pumpFor(1.0);
    delegate.shutdown();
    EXPECT_TRUE(service_.requests().empty());
}

namespace {

int runTarnwick(const std::string& dataDir, const std::string& args, std::string& output) {
    const std::string log = dataDir + "/run.log";
    const std::string cmd = std::string(TARNWICK_BINARY_DIR) + "/cli/tarnwick -v --data-dir '" + dataDir + "' " + args +
                            " > '" + log + "' 2>&1";
    int rc = std::system(cmd.c_str());
    output = readFile(log);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Events in the usage statistics database of a data folder; -1 when it cannot be read.
int storedEvents(const std::string& dataDir) {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2((dataDir + "/zv/stat/statDB").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "select count(*) from stat where type=0", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

}  // namespace

// The real binary driven by --play against the stand-in on loopback: the services start at
// launch in their order, and quitting stops them cleanly (the statistics database is closed,
// so its write-ahead log is gone, and keeps the launch event for the next start).
TEST_F(LaunchServices, ThePlayedBinaryStartsAndStopsTheServices) {
    updateVersion_ = "0";
    startService(false);
    const std::string data = home_ + "/binary";
    std::filesystem::create_directories(data);
    std::string out;
    ASSERT_EQ(runTarnwick(data, "config set service_base_url " + service_.baseUrl(), out), 0) << out;
    ASSERT_EQ(runTarnwick(data, "config set service_ca_file " + TestCA::get().ca, out), 0) << out;
    ASSERT_EQ(runTarnwick(data, "config set update_public_key " + service_.publicKey(), out), 0) << out;
    EXPECT_TRUE(service_.requests().empty());

    // The engine gallery keeps the DICOM services off (their fixed port), not the online ones.
    const std::string script = data + "/launch.play";
    writeFile(script,
              "wait-idle 20\n"
              "wait-ms 300\n"
              "wait-idle 20\n");
    for (int start = 1; start <= 2; ++start) {
        service_.clearRequests();
        ASSERT_EQ(runTarnwick(data, "--engine-gallery --play '" + script + "'", out), 0) << out;
        const std::vector<std::string> atLaunch{"/st/gi.php", "/ud/cv2.php", "/ud/u.php"};
        EXPECT_EQ(paths(), atLaunch) << "start " << start << "\n" << out;
        // Looked at before the read below: a read-only reader leaves a write-ahead file of its own.
        EXPECT_FALSE(std::filesystem::exists(data + "/zv/stat/statDB-wal")) << "start " << start;
        EXPECT_EQ(storedEvents(data), start) << out;
    }
    EXPECT_EQ(out.find(TestCA::get().key), std::string::npos);
}
