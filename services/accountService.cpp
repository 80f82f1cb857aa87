/*
 * Turns the account form's texts into requests: each public method trims and checks its fields,
 * builds a flat JSON body with setJsonString, and hands it to send. send counts the request in
 * pending_ and posts it under a tag. onHttpResponse later uncounts it, decodes the answer and
 * turns the tag and status into exactly one Outcome for onOutcome. Sign-in state is shared with
 * the rest of the program through the settings read and written here.
 */
#include "services/accountService.h"

#include "engine/Base64.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSText.h"
#include "services/serviceCommon.h"

#include <ctime>
#include <regex>

namespace services {

accountService::accountService() { setHttpOwner(this); }

accountService::~accountService() { cancelHttpRequests(); }

std::string accountService::trim(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(blanks);
    // A text made only of blanks becomes empty, so the empty checks in the callers refuse it.
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool accountService::isMailAddress(const std::string& text) {
    static const std::regex re(R"(([0-9A-Za-z\-_\.]+)@([0-9A-Za-z]+\.[a-z0-9A-Z]{2,5}(\.[a-z0-9A-Z]{2,5})?))");
    return std::regex_match(text, re);
}

bool accountService::isPlainName(const std::string& text) {
    // The + makes an empty text fail as well.
    static const std::regex re(R"([0-9A-Za-z\-_\.]+)");
    return std::regex_match(text, re);
}

// Only the exact setting text "1" counts as signed in.
bool accountService::signedIn() { return getConfigString("app_logined", "0") == "1"; }

bool accountService::send(const std::string& path, const std::string& tag, const std::string& json) {
    std::string base = onlineBaseUrl();
    // Without a service address nothing is posted and pending_ is not raised, so the callers
    // return "net_check_status".
    if (base.empty()) return false;
    ++pending_;
    post(base + path, engine::safeBase64EncodeString(json), tag, "", "");
    return true;
}

void accountService::report(Outcome outcome) {
    if (onOutcome) onOutcome(outcome);
}

std::string accountService::signIn(const std::string& rawName, const std::string& rawPassword) {
    std::string name = trim(rawName), password = trim(rawPassword);
    // The '@' test runs before the empty check, so "a@" gets "login_check_mail" rather than
    // "login_input".
    bool mail = name.find('@') != std::string::npos;
    if (mail && !isMailAddress(name)) return "login_check_mail";
    if (name.empty() || password.empty()) return "login_input";
    // Only sign-in checks onlineEnabled; the other requests rely on send finding a base address.
    if (!onlineEnabled()) return "net_check_status";
    std::string now = NSUI::nowText();
    std::string json;
    setJsonString(json, "ismail", mail ? "1" : "0");
    setJsonString(json, mail ? "mail" : "nickname", name);
    setJsonString(json, "password", password);
    setJsonString(json, "loginTime", now);
    setJsonString(json, "isMobile", "0");
    // These are written before the request is sent, so they hold the last attempt even if it is
    // refused or never sent; the password is not stored.
    setConfigString("app_login_string", name);
    setConfigString("app_login_time", now);
    setConfigString("app_login_timestamp", NSUI::formatText("%lu", static_cast<unsigned long>(std::time(nullptr))));
    return send("/lg/lg.php", "login", json) ? "" : "net_check_status";
}

std::string accountService::requestCode(const std::string& rawMail) {
    std::string mail = trim(rawMail);
    if (!isMailAddress(mail)) return "login_check_mail";
    std::string json;
    setJsonString(json, "mail", mail);
    return send("/lg/sdvr.php", "getCode", json) ? "" : "net_check_status";
}

std::string accountService::requestReset(const std::string& rawMail) {
    std::string mail = trim(rawMail);
    if (!isMailAddress(mail)) return "login_check_mail";
    std::string json;
    setJsonString(json, "mail", mail);
    return send("/lg/sd.php", "send", json) ? "" : "net_check_status";
}

std::string accountService::resetPassword(const std::string& rawMail, const std::string& rawCode,
                                          const std::string& password, const std::string& confirm) {
    std::string mail = trim(rawMail), code = trim(rawCode);
    if (!isMailAddress(mail)) return "login_check_mail";
    if (code.empty()) return "login_vcode_wrong";
    if (password.empty() || password != confirm) return "login_confirm_password";
    // Only the mail and code are trimmed here, so a password with a blank fails the pattern; the
    // mismatch check runs first.
    if (!isPlainName(password)) return kMessageInvalidPassword;
    std::string json;
    setJsonString(json, "mail", mail);
    setJsonString(json, "code", code);
    setJsonString(json, "new", password);
    return send("/lg/rs.php", "reset", json) ? "" : "net_check_status";
}

std::string accountService::registerAccount(const std::string& rawNickname, const std::string& rawPassword,
                                            const std::string& rawMail, const std::string& rawCode) {
    std::string nickname = trim(rawNickname), password = trim(rawPassword), mail = trim(rawMail),
                code = trim(rawCode);
    // An account may be registered without an address; a code is needed only when one is given,
    // and empty fields are still sent.
    if (!mail.empty() && !isMailAddress(mail)) return "login_check_mail";
    if (!mail.empty() && code.empty()) return "login_vcode_wrong";
    if (password.empty() || nickname.empty()) return "login_input";
    if (!isPlainName(nickname)) return kMessageInvalidName;
    if (!isPlainName(password)) return kMessageInvalidPassword;
    std::string json;
    setJsonString(json, "mail", mail);
    setJsonString(json, "nickname", nickname);
    setJsonString(json, "password", password);
    setJsonString(json, "code", code);
    return send("/lg/rg.php", "register", json) ? "" : "net_check_status";
}

std::string accountService::changePassword(const std::string& oldPassword, const std::string& password,
                                           const std::string& confirm) {
    // Taken as typed: a blank is part of what was typed, and refused by the pattern.
    if (password != confirm || password.empty() || oldPassword.empty()) return "login_confirm_password";
    if (!isPlainName(oldPassword) || !isPlainName(password)) return kMessageInvalidPassword;
    std::string token = getConfigString("app_login_token", "");
    // Input is checked before the session, so a bad password is reported even when signed out.
    if (!signedIn() || token.empty()) return "login_login_fail";
    std::string json;
    setJsonString(json, "old", oldPassword);
    setJsonString(json, "new", password);
    setJsonString(json, "nickname", getConfigString("app_login_nickname", ""));
    setJsonString(json, "token", token);
    return send("/lg/cg.php", "change", json) ? "" : "net_check_status";
}

std::string accountService::bindMail(const std::string& rawMail, const std::string& rawCode) {
    std::string mail = trim(rawMail), code = trim(rawCode);
    if (!isMailAddress(mail)) return "login_check_mail";
    if (code.empty()) return "login_vcode_wrong";
    std::string json;
    setJsonString(json, "mail", mail);
    setJsonString(json, "nickname", getConfigString("app_login_nickname", ""));
    setJsonString(json, "code", code);
    // Without a session the service refuses the binding; the token is sent as it is.
    setJsonString(json, "token", getConfigString("app_login_token", ""));
    return send("/lg/sm.php", "setMail", json) ? "" : "net_check_status";
}

void accountService::signOut(engine::Ref* sender) {
    // The change is posted before the token and the signed-in flag are cleared.
    NSUI::NSNotificationCenter::getInstance()->postInt(sender, NSUI::kNotifyLoginChanged, -1, nullptr, false);
    setConfigString("app_login_token", "");
    setConfigString("app_logined", "0");
}

void accountService::onHttpResponse(NSUI::UIHttpResponse* r) {
    // The guard keeps the count from going below zero.
    if (pending_ > 0) --pending_;
    Outcome o;
    o.tag = r->tag;
    std::string json, status;
    // Any of these failing, a failed transfer, another HTTP code, an undecodable body or no
    // status, ends in the same message.
    bool answered = r->succeeded && r->code == 200 && decodeAnswer(r->body, json) && answerStatus(json, status);
    if (!answered) {
        // No answer, an error status, or something that is not the service (a portal page).
        o.message = "net_check_status";
        report(o);
        return;
    }
    // Status "0" is acceptance; other values pick the refusal message below.
    bool ok = status == "0";
    // Read before the answer is handled, so a bound address leads to the profile form when signed
    // in and to the sign-in form otherwise.
    const bool in = signedIn();
    if (o.tag == "login") {
        std::string userid = getJsonString(json, "userid");
        std::string token = getJsonString(json, "token");
        // Status "0" alone is not enough: without a user id and a token the sign-in counts as
        // failed.
        if (ok && !userid.empty() && !token.empty()) {
            setConfigString("app_login_id", userid);
            setConfigString("app_login_nickname", getJsonString(json, "nickname"));
            setConfigString("app_login_token", token);
            setConfigInt("app_logined", 1);
            NSUI::NSNotificationCenter::getInstance()->postInt(this, NSUI::kNotifyLoginChanged, 1, nullptr, false);
            o.ok = true;
            o.close = true;
        } else {
            o.message = "login_login_fail";
        }
    } else if (o.tag == "getCode") {
        o.ok = ok;
        o.message = ok ? "login_setmail_getcode" : "login_check_mail";
    } else if (o.tag == "send") {
        o.ok = ok;
        o.message = ok ? "login_sendMail" : "login_check_mail";
        if (ok) o.nextMode = kReset;
    } else if (o.tag == "reset") {
        o.ok = ok;
        o.message = ok ? "login_change_ok" : "login_change_fail";
        if (ok) o.nextMode = kSignIn;
    } else if (o.tag == "register") {
        o.ok = ok;
        if (ok) {
            o.message = "login_reg_ok";
            o.nextMode = kSignIn;
        } else {
            // Status "1" is a taken nickname, "2" a wrong code, anything else a general failure.
            o.message = status == "1" ? "login_nickname_fail" : status == "2" ? "login_vcode_wrong" : "net_check_status";
        }
    } else if (o.tag == "change") {
        o.ok = ok;
        o.message = ok ? "login_change_ok" : "login_change_fail";
        if (ok) o.nextMode = kProfile;
    } else if (o.tag == "setMail") {
        o.ok = ok;
        if (ok) {
            o.message = "login_setmail_ok";
            o.nextMode = in ? kProfile : kSignIn;
        } else {
            o.message = status == "2" ? "login_vcode_wrong" : "net_check_status";
        }
    }
    // An unknown tag still gets an Outcome, with ok false and no message.
    report(o);
}

}  // namespace services
