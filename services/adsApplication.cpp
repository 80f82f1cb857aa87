/*
 * A lazily created single instance owns the update service and the cached remote configuration
 * text. getInstance creates it and starts an updater with init; destroyInstance releases it.
 * showNewVersionNotice runs a chain of checks on the configuration and settings, then opens a page
 * through openUrl. By default openUrl spawns xdg-open directly.
 */
#include "services/adsApplication.h"

#include "engine/Log.h"
#include "engine/UserDefault.h"
#include "services/serviceCommon.h"
#include "services/updateManifest.h"
#include "services/updateService.h"

#include <spawn.h>
#include <thread>
#include <sys/wait.h>

extern char** environ;

namespace services {

namespace {
adsApplication* gAds = nullptr;

void openInBrowser(const std::string& url) {
    pid_t pid = 0;
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    // posix_spawnp searches PATH and passes the address as one argument, with no shell to
    // interpret it.
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        engine::logError("cannot open %s in a browser", url.c_str());
        return;
    }
    // Reaped when it ends, so it leaves no zombie.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}
}  // namespace

std::function<void(const std::string&)> adsApplication::openUrl = openInBrowser;

adsApplication* adsApplication::getInstance() {
    if (!gAds) {
        gAds = new adsApplication;
        gAds->init();
    }
    return gAds;
}

adsApplication* adsApplication::existingInstance() { return gAds; }

void adsApplication::destroyInstance() {
    if (!gAds) return;
    // Released rather than deleted; the destructor stops and releases the updater.
    gAds->release();
    gAds = nullptr;
}

bool adsApplication::init() {
    updater_ = updateService::create(true);
    reloadConfig();
    return true;
}

adsApplication::~adsApplication() {
    if (updater_) {
        updater_->stop();
        updater_->release();
    }
}

void adsApplication::reloadConfig() { configText_ = getConfigString("app_config_ini", ""); }

void adsApplication::renewUpdater() {
    // A busy updater is kept, so a running check or download is not cut off.
    if (updater_ && updater_->busy()) return;
    if (updater_) {
        updater_->stop();
        updater_->release();
    }
    updater_ = updateService::create(false);
}

bool adsApplication::showNewVersionNotice() {
    std::string base = onlineBaseUrl();
    if (base.empty()) return false;
    if (getJsonInt(configText_, "ads_enable_newVersion", 0) != 1) return false;
    std::string latest = getConfigString("app_latest_version", "1.0");
    // A result of 0 or more means this version is not older than the announced one (default
    // "1.0").
    if (UpdateManifest::compareVersions(appInfo().version, latest) >= 0) return false;
    int c = getConfigInt("app_ver_check_count", 0);
    if (c >= 1) return false;
    // The count is raised and flushed before the type and address checks, so the notice counts as
    // used even when those checks then refuse it.
    setConfigInt("app_ver_check_count", c + 1);
    engine::UserDefault::getInstance()->flush();
    if (getJsonInt(configText_, "adsNewVersionType", -1) <= 0 || getJsonString(configText_, "adsNewVersionUrl").empty())
        return false;
    if (openUrl) openUrl(base + "/ads/newversionPC.html");
    return true;
}

}  // namespace services
