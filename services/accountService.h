// accountService: the requests and answers behind the account view.
//
// The view hands it the texts of its fields; it checks them, sends the request and, when
// the answer (or the failure) arrives on the main thread, reports one Outcome: the message
// to show, the form to go to, whether the view closes. Every answer and every failure ends
// with an Outcome, so the view's activity overlay always goes away.
//
// Requests go to onlineBaseUrl() + path as a Base64 flat JSON body over HTTPS (http only
// to this machine). Members, in order:
//   "login"    /lg/lg.php   ismail, mail|nickname, password, loginTime, isMobile
//   "getCode"  /lg/sdvr.php mail                       (the service mails a code)
//   "send"     /lg/sd.php   mail                       (the service mails a reset code)
//   "reset"    /lg/rs.php   mail, code, new
//   "register" /lg/rg.php   mail, nickname, password, code
//   "change"   /lg/cg.php   old, new, nickname, token
//   "setMail"  /lg/sm.php   mail, nickname, code, token
// The verification and reset codes are issued and checked by the service; binding an
// address and changing the password carry the session token issued at sign-in
// ("app_login_token"). Passwords are never logged nor stored.
//
// Sign-in state lives in the settings "app_logined", "app_login_id", "app_login_nickname",
// "app_login_string", "app_login_time", "app_login_timestamp", "app_login_token";
// signOut() clears it and writes the settings at once. Main thread only.
#pragma once

#include "framework/NSObject.h"
#include "framework/UIHttpPhisical.h"
#include "framework/UIJson.h"
#include "framework/UILocalConfig.h"

#include <functional>
#include <string>

namespace services {

class accountService : public NSUI::NSObject,
                       public NSUI::UIJson,
                       public NSUI::UILocalConfig,
                       public NSUI::UIHttpPhisical {
public:
    enum Mode { kSignIn = 0, kProfile = 1, kChange = 2, kRegister = 3, kBindMail = 4, kReset = 5 };

    struct Outcome {
        std::string tag;      // the request answered
        bool ok = false;      // the service accepted it
        std::string message;  // translation key (or English text) to show; may be empty
        int nextMode = -1;    // the form to build, -1 to stay
        bool close = false;   // the view closes
    };

    accountService();
    ~accountService() override;

    std::function<void(const Outcome&)> onOutcome;

    // Each returns "" when the request was sent, otherwise the message of the refused input
    // (nothing sent). With no service configured: "net_check_status", nothing sent.
    std::string signIn(const std::string& name, const std::string& password);
    std::string requestCode(const std::string& mail);
    std::string requestReset(const std::string& mail);
    std::string resetPassword(const std::string& mail, const std::string& code, const std::string& password,
                              const std::string& confirm);
    std::string registerAccount(const std::string& nickname, const std::string& password, const std::string& mail,
                                const std::string& code);
    std::string changePassword(const std::string& oldPassword, const std::string& password,
                               const std::string& confirm);
    std::string bindMail(const std::string& mail, const std::string& code);

    // Ends the sign-in: posts kNotifyLoginChanged with -1 (queued) and writes the settings now.
    static void signOut(engine::Ref* sender);
    static bool signedIn();

    // Requests sent and not answered yet.
    int pending() const { return pending_; }

    static bool isMailAddress(const std::string& text);
    static bool isPlainName(const std::string& text);  // nicknames and passwords
    static std::string trim(const std::string& text);

    void onHttpResponse(NSUI::UIHttpResponse* response) override;

    static constexpr const char* kMessageInvalidName = "The character in name must be A~Z or a~z or 0~9 or '.-_'";
    static constexpr const char* kMessageInvalidPassword =
        "The character in password must be A~Z or a~z or 0~9 or '.-_'";

private:
    bool send(const std::string& path, const std::string& tag, const std::string& json);
    void report(Outcome outcome);

    int pending_ = 0;
};

}  // namespace services
