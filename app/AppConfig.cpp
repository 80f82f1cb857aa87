/*
 * Keeps one process-wide AppConfig in gConfig, which getAppConfig builds and initialises on first
 * call and destroyAppConfig releases. init records version and install settings through
 * UILocalConfig, derives a persistent identifier, and creates the folder layout that folderPath
 * maps under the writable path. getProtocols reads the protocol list once and then serves it from
 * a cache. The destructor unregisters the process-wide translator only when it still points at
 * this instance's tables.
 */
#include "app/AppConfig.h"

#include "engine/FileUtils.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "framework/NSDictionary.h"
#include "framework/NSHttpClient.h"
#include "framework/NSText.h"
#include "framework/UILocalConfig.h"
#include "services/serviceCommon.h"

#include <cstdlib>

#include <sys/utsname.h>
#include <unistd.h>

using NSUI::UILocalConfig;

namespace {
AppConfig* gConfig = nullptr;
}  // namespace

// When init fails, the new instance is released and nullptr returned while gConfig stays null, so
// the next call tries again.
AppConfig* getAppConfig() {
    if (!gConfig) {
        auto* c = new AppConfig;
        if (!c->init()) {
            c->release();
            return nullptr;
        }
        gConfig = c;
    }
    return gConfig;
}

// A call before getAppConfig, or a second call, finds gConfig null and does nothing.
void destroyAppConfig() {
    if (!gConfig) return;
    gConfig->release();
    gConfig = nullptr;
}

AppConfig::~AppConfig() {
    // Another object's translator registered later is left in place; only a pointer to this
    // instance's language is cleared.
    if (NSUI::NSLanguage::translator() == &language) NSUI::NSLanguage::setTranslator(nullptr);
}

std::string AppConfig::deviceInfoText() {
    char host[256] = {0};
    // Passing sizeof - 1 keeps the last byte from the zero initialiser, so host stays terminated
    // even when the name is cut; on failure host becomes empty.
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    utsname u{};
    // When uname fails the text is the host name alone; otherwise it is host, system name, release
    // and machine separated by spaces.
    if (::uname(&u) != 0) return host;
    return NSUI::formatText("%s %s %s %s", host, u.sysname, u.release, u.machine);
}

bool AppConfig::init() {
    languageCode = NSUI::NSLanguage::systemLanguageCode();

    // An empty stored version marks a first run, which also stamps the install time and the
    // app_init_db flag; a different stored version is only overwritten, so the install time
    // survives upgrades.
    const std::string version = UILocalConfig::getConfigString("app_current_version", "");
    if (version.empty()) {
        UILocalConfig::setConfigString("app_current_version", kVersion);
        UILocalConfig::setConfigString("app_install_time", NSUI::nowText());
        UILocalConfig::setConfigString("app_init_db", "1");
    } else if (version != kVersion) {
        UILocalConfig::setConfigString("app_current_version", kVersion);
    }

    identifier = UILocalConfig::getConfigString("app_identifier", "");
    // Generated once and stored, so later runs read the same value back; mixing in nowText makes
    // two installs on one device differ.
    if (identifier.empty()) {
        identifier = NSUI::formatText("%u", NSUI::fileKey(deviceInfoText() + NSUI::nowText()));
        UILocalConfig::setConfigString("app_identifier", identifier);
    }

    // The result of makeFolders is ignored, so init succeeds even when a folder could not be made;
    // that failure is only logged.
    makeFolders();
    return true;
}

void AppConfig::loadLanguage() {
    language.file = "language.dat";
    language.setLanguageCode(languageCode);
    language.load();
    NSUI::NSLanguage::setTranslator(&language);
}

const std::vector<AppConfig::Protocol>& AppConfig::getProtocols() {
    if (protocolsLoaded_) return protocols_;
    // Set before reading, so a missing or empty file is not read again and every later call
    // returns the same vector.
    protocolsLoaded_ = true;
    engine::RefPtr<NSUI::NSDictionary> d(NSUI::NSDictionary::fromFile("protocal/protocal.xml"), true);
    // atoi yields 0 for a missing or non-numeric count, giving no entries; entries are numbered
    // from 1 and capped at 10000, so "3" reads protocal.1.* through protocal.3.*.
    const int n = std::atoi(d->textFor("protocal.number", "0").c_str());
    for (int i = 1; i <= n && i <= 10000; ++i) {
        Protocol p;
        p.type = d->textFor(NSUI::formatText("protocal.%i.type", i));
        p.title = d->textFor(NSUI::formatText("protocal.%i.title", i));
        p.file = d->textFor(NSUI::formatText("protocal.%i.file", i));
        protocols_.push_back(p);
    }
    return protocols_;
}

std::string AppConfig::folderPath(Folder folder) {
    const char* relative = "";
    switch (folder) {
        case Folder::Archive: relative = "zv/dicom/"; break;
        case Folder::Favorite: relative = "zv/favorite/"; break;
        case Folder::SeriesCache: relative = "zv/tmp/dcmbuf/"; break;
        case Folder::Capture: relative = "zv/tmp/capture/"; break;
        case Folder::Example: relative = "zv/tmp/example/"; break;
        case Folder::Unzip: relative = "zv/tmp/unzip/"; break;
        case Folder::PageResources: relative = "zv/tmp/res/"; break;
        case Folder::Update1: relative = "zv/update/temp1/"; break;
        case Folder::Update2: relative = "zv/update/temp2/"; break;
        case Folder::Statistics: relative = "zv/stat/"; break;
        case Folder::Retrieved: relative = "tmp/dicomdown/"; break;
    }
    // For example, Folder::Capture gives the writable path followed by "zv/tmp/capture/"; a value
    // not in the switch gives the writable path itself.
    return engine::getWritablePath() + relative;
}

bool AppConfig::makeFolders() {
    bool ok = true;
    // Every folder is attempted even after an earlier failure; the result is false when any one
    // failed.
    for (Folder f : {Folder::Archive, Folder::Favorite, Folder::SeriesCache, Folder::Capture, Folder::Example,
                     Folder::Unzip, Folder::PageResources, Folder::Update1, Folder::Update2, Folder::Statistics,
                     Folder::Retrieved}) {
        const std::string path = folderPath(f);
        if (!engine::FileUtils::getInstance()->createDirectory(path)) {
            engine::logError("failed to create the folder %s", path.c_str());
            ok = false;
        }
    }
    return ok;
}

bool isAcceptableServiceBaseUrl(const std::string& url) {
    // An empty url is accepted because it means the setting is unset; anything else is left to
    // NSHttpClient::isAllowedUrl.
    return url.empty() || NSUI::NSHttpClient::isAllowedUrl(url);
}

std::string serviceBaseUrl() { return services::onlineBaseUrl(); }
