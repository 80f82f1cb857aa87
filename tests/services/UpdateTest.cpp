// Signed resource updates and the new-version notice against the service stand-in.
#include "ServiceFixture.h"

#include "engine/Base64.h"
#include "services/adsApplication.h"
#include "services/updateManifest.h"
#include "services/updateService.h"

using namespace servicetest;
using services::UpdateManifest;
using services::updateService;
using NSUI::UILocalConfig;

namespace fs = std::filesystem;

namespace {

// Every file below a folder with its bytes ("" when the folder is missing).
std::map<std::string, std::string> tree(const std::string& dir) {
    // Keys are paths relative to dir with / separators, and values are the file contents; a
    // missing folder gives an empty map, so two missing folders compare equal.
    std::map<std::string, std::string> out;
    if (!fs::is_directory(dir)) return out;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).generic_string()] = readFile(e.path().string());
    return out;
}

class Update : public ServiceTest {
protected:
    std::string zv() { return engine::getWritablePath() + "zv/"; }

    // Runs one update service until it is idle, then stops it.
    updateService::Result runUpdate(bool atLaunch, std::string* reason = nullptr) {
        // The test pumps until busy() is false, then reads result and reason before calling stop()
        // and release().
        updateService* u = updateService::create(atLaunch);
        EXPECT_TRUE(pumpUntil([&] { return !u->busy(); }));
        updateService::Result r = u->result();
        if (reason) *reason = u->reason();
        u->stop();
        u->release();
        return r;
    }
};

}  // namespace

TEST(UpdateManifestRules, NamesStayInsideTheFolderAndShadersAreRefused) {
    struct Case {
        const char* name;
        bool safe;
    };
    // Accepted names are relative paths with single / separators and no . or .. parts, backslash,
    // trailing slash, space or tab; an empty name and project.manifest are refused.
    const Case cases[] = {
        {"layouts/login.csb", true}, {"c.i", true},         {"UIRes/white.png", true},
        {"../evil", false},          {"a/../../b", false},  {"/etc/passwd", false},
        {"a//b", false},             {"./a", false},        {"a\\b", false},
        {"a/", false},               {"", false},           {"project.manifest", false},
        {"sp ace", false},           {"tab\tx", false},     {"..", false},
    };
    for (const auto& c : cases) EXPECT_EQ(UpdateManifest::isSafeName(c.name), c.safe) << c.name;
    // .v, .f, .frag and .glsl count as shader names, with the extension matched regardless of case
    // (.VERT); a bare f or v without a dot does not.
    for (const char* n : {"i.v", "id.f", "shaders/x.frag", "a.VERT", "b.glsl"}) EXPECT_TRUE(UpdateManifest::isShaderName(n)) << n;
    for (const char* n : {"i.vx", "layout.csb", "f", "v"}) EXPECT_FALSE(UpdateManifest::isShaderName(n)) << n;
    // Versions compare number by number between the dots: 10 > 4, so 1.10 is newer than 1.4; a
    // missing part counts as 0, so 1.4.0 equals 1.4 and 1.4 is older than 1.4.1.
    EXPECT_GT(UpdateManifest::compareVersions("1.10", "1.4"), 0);
    EXPECT_LT(UpdateManifest::compareVersions("1.4", "1.4.1"), 0);
    EXPECT_EQ(UpdateManifest::compareVersions("1.4.0", "1.4"), 0);
}

TEST_F(Update, AGoodUpdateTakesEffectAtTheNextStartOnly) {
    // Files written under updates_ before startService are offered as the update; c.i holds
    // safe-Base64 JSON.
    writeFile(updates_ + "/layouts/login.csb", "new layout");
    writeFile(updates_ + "/c.i", engine::safeBase64EncodeString("{\"ads_enable_newVersion\":\"1\"}"));
    startService();
    // At launch the download goes into temp2 while temp1 stays empty, update_hasValidUpdate
    // becomes 2 and the incoming path is removed.
    ASSERT_EQ(runUpdate(true), updateService::Result::Downloaded);
    std::string temp1 = zv() + "update/temp1", temp2 = zv() + "update/temp2";
    EXPECT_TRUE(tree(temp1).empty());
    auto got = tree(temp2);
    EXPECT_EQ(got["layouts/login.csb"], "new layout");
    EXPECT_EQ(got["project.manifest"], service_.manifestText());
    EXPECT_EQ(UILocalConfig::getConfigInt("update_hasValidUpdate", -1), 2);
    EXPECT_FALSE(fs::exists(updateService::incomingPath()));

    // The first three requests are the version check with app_version and device_info, the
    // manifest fetch, and one file fetch carrying version and name.
    auto requests = service_.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/ud/cv2.php");
    EXPECT_EQ(names(requests[0]), "app_version,device_info");
    EXPECT_EQ(requests[1].path, "/ud/u.php");
    EXPECT_EQ(requests[2].path, "/ud/f.php");
    EXPECT_EQ(names(requests[2]), "version,name");

    // Back in the foreground: no switch, no new download; the update waits.
    service_.clearRequests();
    // create(false) is the foreground run: temp1 stays active, nothing is requested, and
    // update_now keeps its value of 1.
    updateService* fg = updateService::create(false);
    EXPECT_EQ(fg->activePath(), temp1);
    pumpFor(0.3);
    EXPECT_TRUE(service_.requests().empty());
    fg->stop();
    fg->release();
    EXPECT_EQ(UILocalConfig::getConfigInt("update_now", 1), 1);

    // The next start: folder 2 active and first in the search paths, folder 1 its copy, then
    // a check that finds nothing newer.
    restartSettings();
    EXPECT_EQ(runUpdate(true), updateService::Result::UpToDate);
    EXPECT_EQ(UILocalConfig::getConfigInt("update_now", 1), 2);
    EXPECT_EQ(UILocalConfig::getConfigInt("update_hasValidUpdate", 0), -1);
    // rfind(temp2, 0) == 0 checks that the first search path begins with temp2.
    EXPECT_EQ(engine::FileUtils::getInstance()->getSearchPaths().front().rfind(temp2, 0), 0u);
    EXPECT_EQ(tree(temp1), tree(temp2));
    EXPECT_EQ(UILocalConfig::getConfigString("app_config_ini", ""), "{\"ads_enable_newVersion\":\"1\"}");
}

TEST_F(Update, BadManifestsAndFilesAreRefusedWithNothingWritten) {
    writeFile(updates_ + "/layouts/a.csb", "payload");
    startService();
    const std::string hash = services::sha256Hex("payload");
    // A manifest is a header line and a version line followed by "file <size> <sha256> <name>"
    // lines; "payload" is 7 bytes, so 7 is the right size and 6 is wrong.
    const std::string head = "tarnwick-update 1\nversion 5\n";
    struct Case {
        const char* what;
        std::string text;
        bool tamper;
    };
    const Case cases[] = {
        {"tampered", head + "file 7 " + hash + " layouts/a.csb\n", true},
        {"wrong hash", head + "file 7 " + std::string(64, 'a') + " layouts/a.csb\n", false},
        {"wrong size", head + "file 6 " + hash + " layouts/a.csb\n", false},
        {"dot-dot", head + "file 7 " + hash + " ../a.csb\n", false},
        {"absolute", head + "file 7 " + hash + " /tmp/a.csb\n", false},
        {"oversized", head + "file " + std::to_string(UpdateManifest::kMaxFileSize + 1) + " " + hash + " layouts/a.csb\n",
         false},
        {"shader", head + "file 7 " + hash + " i.v\n", false},
    };
    for (const auto& c : cases) {
        std::string signature = service_.sign(c.text);
        std::string text = c.text;
        // The 9 characters "layouts/a" are replaced by "layouts/b" after the signature was made.
        if (c.tamper) text.replace(text.find("layouts/a"), 9, "layouts/b");
        service_.setOverride("/ud/u.php", 200, "text/plain", standin::ServiceStandIn::manifestAnswer(text, signature));
        std::string reason;
        EXPECT_EQ(runUpdate(true, &reason), updateService::Result::Refused) << c.what;
        EXPECT_FALSE(reason.empty()) << c.what;
        EXPECT_TRUE(tree(zv() + "update").empty()) << c.what;  // neither folder, no leftovers
        EXPECT_EQ(UILocalConfig::getConfigInt("update_hasValidUpdate", -1), -1) << c.what;
    }
    // A manifest signed by another key.
    standin::ServiceStandIn other;
    standin::Options o;
    o.dataDir = home_ + "/other";
    std::string error;
    ASSERT_TRUE(other.start(o, error)) << error;
    std::string text = head + "file 7 " + hash + " layouts/a.csb\n";
    service_.setOverride("/ud/u.php", 200, "text/plain", standin::ServiceStandIn::manifestAnswer(text, other.sign(text)));
    other.stop();
    EXPECT_EQ(runUpdate(true), updateService::Result::Refused);
    // A portal page instead of a manifest.
    service_.setOverride("/ud/u.php", 200, "text/html", "<html>log in first</html>");
    EXPECT_EQ(runUpdate(true), updateService::Result::Refused);
    EXPECT_TRUE(tree(zv() + "update").empty());
}

// folderNames keeps the two settings only when both are different paths below update/, neither
// inside the other nor the incoming folder; otherwise both fall back to update/temp1 and
// update/temp2 together.
TEST_F(Update, FolderSettingsMustBeTwoDifferentFoldersUnderUpdate) {
    struct Case {
        const char* p1;
        const char* p2;
        bool kept;
    };
    const Case cases[] = {
        {"update/a", "update/b", true},    {"update/a", "update/a", false},  {"../x", "update/b", false},
        {"update/a", "update/a/b", false}, {"dicom", "update/b", false},     {"update/../dicom", "update/b", false},
        {"/tmp/x", "update/b", false},     {"update/incoming", "update/b", false},
    };
    for (const auto& c : cases) {
        UILocalConfig::setConfigString("update_nowPath1", c.p1);
        UILocalConfig::setConfigString("update_nowPath2", c.p2);
        std::string p1, p2;
        updateService::folderNames(p1, p2);
        EXPECT_EQ(p1, c.kept ? c.p1 : "update/temp1") << c.p1 << " " << c.p2;
        EXPECT_EQ(p2, c.kept ? c.p2 : "update/temp2") << c.p1 << " " << c.p2;
    }
}

TEST_F(Update, TheNewVersionNoticeOpensOncePerAnnouncedVersion) {
    startService(true, "1.10");
    UILocalConfig::setConfigString("app_config_ini",
                                   "{\"ads_enable_newVersion\":\"1\",\"adsNewVersionType\":\"1\",\"adsNewVersionUrl\":\"x\"}");
    std::vector<std::string> opened;
    services::adsApplication::openUrl = [&](const std::string& url) { opened.push_back(url); };
    auto* ads = services::adsApplication::getInstance();
    // getInstance() starts the updater, and the test waits until it is idle.
    ASSERT_TRUE(pumpUntil([&] { return !ads->updater()->busy(); }));
    EXPECT_EQ(UILocalConfig::getConfigString("app_latest_version", ""), "1.10");
    ads->reloadConfig();
    // The first call opens the notice and returns true; a second call for the same announced
    // version returns false.
    EXPECT_TRUE(ads->showNewVersionNotice());
    EXPECT_FALSE(ads->showNewVersionNotice());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], service_.baseUrl() + "/ads/newversionPC.html");

    // Disabled by the remote configuration: nothing whatever the versions.
    UILocalConfig::setConfigString("app_ver_check_count", "0");
    UILocalConfig::setConfigString("app_config_ini", "{\"adsNewVersionType\":\"1\",\"adsNewVersionUrl\":\"x\"}");
    ads->reloadConfig();
    EXPECT_FALSE(ads->showNewVersionNotice());
    EXPECT_EQ(opened.size(), 1u);
    services::adsApplication::destroyInstance();
    services::adsApplication::openUrl = nullptr;
}
