// The online services against the service stand-in: HTTPS on a loopback port with a
// certificate authority made for the run, a fresh writable path and settings per test.
#pragma once

#include "engine/Director.h"
#include "engine/FileUtils.h"
#include "engine/Paths.h"
#include "engine/UserDefault.h"
#include "framework/NSDataManager.h"
#include "framework/NSHttpClient.h"
#include "framework/NSNotificationCenter.h"
#include "framework/UILocalConfig.h"
#include "services/serviceCommon.h"
#include "tools/service/ServiceStandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace servicetest {

// Returns an empty string if the file cannot be opened.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    // Creates any missing parent folders first, so a path in a fresh temp tree can be written.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A throw-away certificate authority and a server certificate for 127.0.0.1.
struct TestCA {
    std::string dir, ca, cert, key;
    // Stays false if the temp folder or any openssl step fails; ServiceTest::SetUp checks it.
    bool ok = false;
    TestCA() {
        // mkdtemp replaces the six X's with a unique name, and the folder exists once it returns.
        char tmpl[] = "/tmp/tarnwick-ca-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        ca = dir + "/ca.pem";
        cert = dir + "/server.pem";
        key = dir + "/server.key";
        std::ofstream(dir + "/ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string cmd =
            "(cd " + dir + " && openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Tarnwick Test CA'" +
            " && openssl req" + ec + " -keyout server.key -out server.csr -subj '/CN=127.0.0.1'" +
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2" +
            " -extfile ext.cnf) >/dev/null 2>&1";
        // The && chain makes the exit status zero only if every step succeeded.
        ok = std::system(cmd.c_str()) == 0;
    }
    ~TestCA() {
        std::error_code e;
        // The error_code form keeps a failed removal from throwing inside a destructor.
        std::filesystem::remove_all(dir, e);
    }
    static TestCA& get() {
        // A function-local static, made once on first use and shared by every test in the process.
        static TestCA c;
        return c;
    }
};

// Runs frames until cond holds or the time is up.
inline bool pumpUntil(const std::function<bool()>& cond, double seconds = 20.0) {
    // Time runs on the wall clock, but each frame advances the engine by a fixed 16 ms. With the
    // default of 20 s the loop stops after roughly 20 s of real time, however many frames that
    // took.
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        engine::Director::getInstance()->stepFrame(0.016f);
        // cond is tested only after a frame, so at least one frame always runs before success.
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

inline void pumpFor(double seconds) {
    // A condition that is never true just runs frames for the whole period.
    pumpUntil([] { return false; }, seconds);
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here ends SetUp, and gtest then skips the test body.
        ASSERT_TRUE(TestCA::get().ok) << "openssl could not make the test certificates";
        char tmpl[] = "/tmp/tarnwick-services-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        // Drops the settings singleton before the writable path changes, so the next use reads and
        // writes under this test's home.
        engine::UserDefault::destroyInstance();
        engine::setWritablePath(home_ + "/home");
        updates_ = home_ + "/offered";
        std::filesystem::create_directories(updates_);
        NSUI::NSHttpClient::getInstance()->setCABundleFile(TestCA::get().ca);
        NSUI::NSHttpClient::getInstance()->setTimeouts(5, 20);
        // Saved so TearDown can undo changes a test makes, such as the LoginView resources path.
        searchPaths_ = engine::FileUtils::getInstance()->getSearchPaths();
        services::AppInfo info;
        info.deviceInfo = "test-host Linux x86_64";
        info.appId = "424242";
        services::setAppInfo(info);
    }

    void TearDown() override {
        NSUI::NSHttpClient::destroyInstance();
        NSUI::NSDataManager::destroyInstance();
        NSUI::NSNotificationCenter::destroyInstance();
        service_.stop();
        engine::FileUtils::getInstance()->setSearchPaths(searchPaths_);
        engine::UserDefault::destroyInstance();
        engine::setWritablePath("");
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // Starts the stand-in; with point, the workstation's settings name it.
    void startService(bool point = true, const std::string& latestVersion = "1.4") {
        standin::Options o;
        o.certFile = TestCA::get().cert;
        o.keyFile = TestCA::get().key;
        o.dataDir = home_ + "/service";
        o.updateDir = updates_;
        o.updateVersion = updateVersion_;
        o.latestVersion = latestVersion;
        o.lightHashing = true;
        std::string error;
        ASSERT_TRUE(service_.start(o, error)) << error;
        ASSERT_GT(service_.port(), 10000);
        if (point) {
            NSUI::UILocalConfig::setConfigString(services::kServiceBaseUrlKey, service_.baseUrl());
            NSUI::UILocalConfig::setConfigString("update_public_key", service_.publicKey());
        }
    }

    // Forgets the in-memory settings, as a new process would start.
    void restartSettings() { engine::UserDefault::destroyInstance(); }

    std::string settingsFileText() {
        // Flushes first so the settings reach disk, then joins every regular file under home in
        // directory order.
        engine::UserDefault::getInstance()->flush();
        std::string all;
        for (auto& e : std::filesystem::recursive_directory_iterator(home_ + "/home"))
            if (e.is_regular_file()) all += readFile(e.path().string());
        return all;
    }

    std::string home_, updates_, updateVersion_ = "2";
    std::vector<std::string> searchPaths_;
    standin::ServiceStandIn service_;
};

// The member names of a request, in order, joined by ','.
inline std::string names(const standin::ServiceStandIn::Request& r) {
    std::string out;
    // For members a and b this yields "a,b"; with no members it yields "".
    for (const auto& m : r.members) out += (out.empty() ? "" : ",") + m.first;
    return out;
}

inline std::string value(const standin::ServiceStandIn::Request& r, const std::string& key) {
    for (const auto& m : r.members)
        if (m.first == key) return m.second;
    // Returns the first match. The marker tells a missing member apart from one with an empty
    // value.
    return "<absent>";
}

}  // namespace servicetest
