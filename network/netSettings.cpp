/*
 * Reads each networking setting from the application's settings store on every call, with nothing
 * cached, and substitutes the default when a stored string is empty. Only appIdentifier writes
 * back: it stores a freshly made random identifier the first time it is asked for.
 */
#include "network/netSettings.h"

#include "framework/UILocalConfig.h"

#include <random>

namespace netSettings {

std::string localAddress() {
    return NSUI::UILocalConfig::getConfigString("dicomLocalAddress", "");
}

std::string localPort() {
    std::string p = NSUI::UILocalConfig::getConfigString("dicomLocalPort", "4587");
    // An empty stored value falls back to port 4587, the same as a missing one.
    return p.empty() ? "4587" : p;
}

std::string localTitle() {
    std::string t = NSUI::UILocalConfig::getConfigString("dicomLocalTitle", "TARNWICK");
    return t.empty() ? "TARNWICK" : t;
}

std::string peerTitle() {
    std::string t = NSUI::UILocalConfig::getConfigString("dicomPeerTitle", "TARNWICK");
    return t.empty() ? "TARNWICK" : t;
}

bool acceptKnownCallersOnly() {
    return NSUI::UILocalConfig::getConfigString("dicomAcceptCallers", "any") == "known";
}

bool discoveryEnabled() {
    return NSUI::UILocalConfig::getConfigInt("dicomDiscovery", 0) == 1;
}

std::string appIdentifier() {
    std::string id = NSUI::UILocalConfig::getConfigString("app_identifier", "");
    if (!id.empty()) return id;
    std::random_device rd;
    // Two 32-bit random_device draws are combined into the 64-bit seed, and the generator's first
    // output, printed as 16 hex digits, becomes the identifier.
    std::mt19937_64 gen((static_cast<unsigned long long>(rd()) << 32) ^ rd());
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
    id = buf;
    NSUI::UILocalConfig::setConfigString("app_identifier", id);
    return id;
}

}  // namespace netSettings
