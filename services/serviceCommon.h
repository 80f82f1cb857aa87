// What the online services share: where the service is, who is asking, and how answers
// are read.
//
// onlineBaseUrl() reads the setting "service_base_url". Empty (the default) means every
// online service stays idle and sends nothing. Only an https:// address is used, or
// http:// to this machine (tests); anything else is logged and treated as empty. Trailing
// '/' are dropped, since the services append their own paths.
//
// The application sets its version, device text and installation identifier once at
// launch (setAppInfo); the services read them from here.
//
// decodeAnswer() turns a service answer (Base64 of a flat JSON object) into its JSON
// text. Anything else (an HTML page from a captive portal, an error page, garbage) is
// refused, so a caller never acts on a "Status" it did not receive. Safe on any thread.
#pragma once

#include <string>

namespace services {

constexpr const char* kServiceBaseUrlKey = "service_base_url";

std::string onlineBaseUrl();
bool onlineEnabled();

struct AppInfo {
    std::string version = "1.4";
    std::string deviceInfo;
    std::string appId;
};
void setAppInfo(const AppInfo& info);
AppInfo appInfo();

// Base64 of a flat JSON object -> the JSON text; false for anything else.
bool decodeAnswer(const std::string& body, std::string& json);
// "Status" of an answer when present; false when the answer has none.
bool answerStatus(const std::string& json, std::string& status);

// Host part of an http(s) URL, lower case ("" when it is not one).
std::string urlHost(const std::string& url);
std::string urlScheme(const std::string& url);

}  // namespace services
