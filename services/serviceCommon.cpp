/*
 * Reads the service address from local settings, keeps a lock-guarded copy of the application's
 * identity, and parses service answers and URLs. onlineBaseUrl() reads the setting anew on each
 * call, so a changed setting takes effect at once. answerStatus() reads the JSON text that
 * decodeAnswer() produces.
 */
#include "services/serviceCommon.h"

#include "engine/Base64.h"
#include "engine/Log.h"
#include "framework/NSHttpClient.h"
#include "framework/UIJson.h"
#include "framework/UILocalConfig.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace services {

namespace {
// gInfo is only read or written under this lock; appInfo() returns a copy, so callers hold no
// reference into it.
std::mutex gInfoLock;
AppInfo gInfo;
}  // namespace

std::string onlineBaseUrl() {
    std::string url = NSUI::UILocalConfig::getConfigString(kServiceBaseUrlKey, "");
    if (url.empty()) return url;
    if (!NSUI::NSHttpClient::isAllowedUrl(url)) {
        engine::logError("the setting %s is not an https:// address (or http:// on this machine); online services stay off",
                         kServiceBaseUrlKey);
        return std::string();
    }
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

bool onlineEnabled() { return !onlineBaseUrl().empty(); }

void setAppInfo(const AppInfo& info) {
    std::lock_guard<std::mutex> lock(gInfoLock);
    gInfo = info;
}

AppInfo appInfo() {
    std::lock_guard<std::mutex> lock(gInfoLock);
    return gInfo;
}

bool decodeAnswer(const std::string& body, std::string& json) {
    json.clear();
    std::string trimmed = body;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
    std::string text;
    if (trimmed.empty() || !engine::safeBase64DecodeString(trimmed, text)) return false;
    size_t first = text.find_first_not_of(" \t\r\n");
    size_t last = text.find_last_not_of(" \t\r\n");
    // Blank-only text gives npos and is refused; last is valid whenever first is. Example: "
    // {"Status":"0"}\n" yields {"Status":"0"}.
    if (first == std::string::npos || text[first] != '{' || text[last] != '}') return false;
    json = text.substr(first, last - first + 1);
    return true;
}

bool answerStatus(const std::string& json, std::string& status) {
    int32_t start = 0, end = 0;
    if (!NSUI::UIJson::findJsonValue(json, "Status", start, end)) return false;
    status = NSUI::UIJson::getJsonString(json, "Status");
    // A bare value keeps its blanks; "Status": 0 and "Status":"0" read alike.
    status.erase(std::remove_if(status.begin(), status.end(), [](unsigned char c) { return std::isspace(c); }),
                 status.end());
    // A Status that is present but blank counts as absent.
    return !status.empty();
}

std::string urlScheme(const std::string& url) {
    size_t p = url.find("://");
    if (p == std::string::npos) return std::string();
    std::string s = url.substr(0, p);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string urlHost(const std::string& url) {
    size_t p = url.find("://");
    if (p == std::string::npos) return std::string();
    std::string rest = url.substr(p + 3);
    size_t end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, end);
    if (authority.find('@') != std::string::npos) return std::string();  // no user-info tricks
    std::string host;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) return std::string();
        host = authority.substr(0, close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return host;
}

}  // namespace services
