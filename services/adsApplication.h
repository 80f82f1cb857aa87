// adsApplication: owns the update service and the remote configuration, and shows the
// new-version notice.
//
// getInstance() creates it with an update service started at launch. renewUpdater() (on
// return to the foreground) replaces an idle update service by a new one, which checks
// again but never switches folders. showNewVersionNotice(): when the remote configuration
// ("app_config_ini") has "ads_enable_newVersion" 1, the announced "app_latest_version" is
// newer than this version, the notice was not shown for it yet ("app_ver_check_count"),
// "adsNewVersionType" > 0 and "adsNewVersionUrl" is set, the service's page
// onlineBaseUrl() + "/ads/newversionPC.html" is opened in the browser. Main thread.
#pragma once

#include "framework/NSObject.h"
#include "framework/UIJson.h"
#include "framework/UILocalConfig.h"

#include <functional>
#include <string>

namespace services {

class updateService;

class adsApplication : public NSUI::NSObject, public NSUI::UIJson, public NSUI::UILocalConfig {
public:
    static adsApplication* getInstance();
    static adsApplication* existingInstance();
    // Stops the update service and forgets the instance (at shutdown).
    static void destroyInstance();

    void reloadConfig();
    // True when the page was opened.
    bool showNewVersionNotice();
    void renewUpdater();

    updateService* updater() const { return updater_; }
    const std::string& configText() const { return configText_; }

    // Opens an address in the browser; by default xdg-open, without a shell.
    static std::function<void(const std::string&)> openUrl;

private:
    adsApplication() = default;
    ~adsApplication() override;
    bool init();

    updateService* updater_ = nullptr;
    std::string configText_;
};

}  // namespace services
