// httpCenter: the periodic check that this sign-in is still the account's latest.
//
// A data service of the once-a-second manager with a period of 20 ticks. While enabled,
// signed in and a service is configured, it sends "reLoginCheck" to /lg/rlc.php with the
// members userid, loginTime, isMobile ("0") and token. Only an answer from the service
// (Base64 of a JSON object with "Status") counts: "Status" other than "0" means the account
// was signed in elsewhere, and the user is signed out (the settings are written at once)
// with the message "login_second_device_info" for 5 s. A failure, an error status, or an
// answer without "Status" (a captive portal's page, say) changes nothing. No second check
// is sent while one is in flight.
#pragma once

#include "framework/NSDatas.h"
#include "framework/UILocalConfig.h"

#include <functional>
#include <string>

namespace services {

class httpCenter : public NSUI::NSDatas, public NSUI::UILocalConfig {
public:
    static constexpr int kPeriod = 20;

    // Created, registered with the data manager (which keeps it) and returned.
    static httpCenter* create();

    bool init() override;
    void stop() override;
    void update(float dt) override;
    void onHttpResponse(NSUI::UIHttpResponse* response) override;

    void enable() { enabled_ = true; }
    bool enabled() const { return enabled_; }
    bool inFlight() const { return inFlight_; }

    // Shows a message (key, seconds); the application sets it to the message box.
    static std::function<void(const std::string&, float)> showMessage;

private:
    bool enabled_ = false;
    bool inFlight_ = false;
};

}  // namespace services
