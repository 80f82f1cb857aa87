/*
 * Sends a periodic re-login check and signs the user out when the service says the account is in
 * use elsewhere. update() counts manager ticks and, once per kPeriod, posts the stored login id,
 * time and token as Base64 JSON tagged "reLoginCheck", but only while enabled, signed in, idle and
 * configured. onHttpResponse() clears inFlight_ and signs out only on a decoded 200 answer whose
 * Status is not "0" while still signed in. stop() also clears inFlight_.
 */
#include "services/httpCenter.h"

#include "engine/Base64.h"
#include "engine/Log.h"
#include "framework/NSDataManager.h"
#include "framework/NSText.h"
#include "services/accountService.h"
#include "services/serviceCommon.h"

namespace services {

std::function<void(const std::string&, float)> httpCenter::showMessage;

httpCenter* httpCenter::create() {
    auto* c = new httpCenter;
    if (!c->init()) {
        c->release();
        return nullptr;
    }
    c->release();  // the manager keeps it
    return c;
}

bool httpCenter::init() {
    if (!NSDatas::init()) return false;
    period = kPeriod;
    NSUI::NSDataManager::getInstance()->addData(this);
    return true;
}

void httpCenter::stop() {
    NSDatas::stop();
    inFlight_ = false;
}

void httpCenter::update(float) {
    // With kPeriod 20 the check goes on the 20th call; ticks resets even when the check is then
    // skipped, so the next try waits a full period.
    if (++ticks < period) return;
    ticks = 0;
    if (!enabled_ || inFlight_ || !accountService::signedIn()) return;
    std::string base = onlineBaseUrl();
    if (base.empty()) return;
    std::string json;
    setJsonString(json, "userid", getConfigString("app_login_id", "0"));
    setJsonString(json, "loginTime", getConfigString("app_login_time", NSUI::nowText()));
    setJsonString(json, "isMobile", "0");
    setJsonString(json, "token", getConfigString("app_login_token", ""));
    inFlight_ = true;
    post(base + "/lg/rlc.php", engine::safeBase64EncodeString(json), "reLoginCheck", "", "");
}

void httpCenter::onHttpResponse(NSUI::UIHttpResponse* r) {
    if (r->tag != "reLoginCheck") return;
    inFlight_ = false;
    if (!r->succeeded || r->code != 200) return;
    std::string json, status;
    if (!decodeAnswer(r->body, json) || !answerStatus(json, status)) return;
    if (status == "0" || !accountService::signedIn()) return;
    accountService::signOut(nullptr);
    if (showMessage)
        showMessage("login_second_device_info", 5.0f);
    else
        engine::log("signed out: the account was signed in on another device");
}

}  // namespace services
