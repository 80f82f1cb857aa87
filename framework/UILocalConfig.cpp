/*
 * Settings kept in the engine's UserDefault store, with every name and value Base64-encoded before
 * it reaches the store. The integer functions go through the string ones as "%i" text.
 * setConfigString stores through storeConfigString and then flushes, while storeConfigString alone
 * leaves the write to a later flush.
 */
#include "framework/UILocalConfig.h"

#include "engine/Base64.h"
#include "engine/UserDefault.h"
#include "framework/NSText.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace NSUI {

std::string UILocalConfig::getConfigString(const std::string& name, const std::string& def) {
    if (name.empty()) return def;
    const std::string key = engine::safeBase64EncodeString(name);
    engine::UserDefault* store = engine::UserDefault::getInstance();
    // Asking whether the key exists (rather than comparing the stored text with the
    // default) keeps a stored value whose encoding happens to equal the default readable.
    if (!store->hasKey(key)) return def;
    std::string decoded;
    // A stored value that fails to decode reads as "", not as def.
    if (!engine::safeBase64DecodeString(store->getStringForKey(key, std::string()), decoded)) return std::string();
    return decoded;
}

int32_t UILocalConfig::getConfigInt(const std::string& name, int32_t def) {
    // The default goes in as its "%i" text, so a missing key parses back to def; a stored "12abc"
    // gives 12, and "x" gives 0.
    std::string text = getConfigString(name, formatText("%i", def));
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    // Out-of-range text is clamped: "99999999999" gives INT32_MAX.
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

int32_t UILocalConfig::storeConfigString(const std::string& name, const std::string& value) {
    const std::string key = engine::safeBase64EncodeString(name);
    if (key.empty()) return 0;
    engine::UserDefault::getInstance()->storeStringForKey(key, engine::safeBase64EncodeString(value));
    // The encoded key's length is positive whenever something was stored, and setConfigString
    // flushes only then.
    return static_cast<int32_t>(std::min<size_t>(key.size(), INT32_MAX));
}

void UILocalConfig::setConfigString(const std::string& name, const std::string& value) {
    if (name.empty()) return;
    if (storeConfigString(name, value) > 0) engine::UserDefault::getInstance()->flush();
}

void UILocalConfig::setConfigInt(const std::string& name, int32_t value) {
    setConfigString(name, formatText("%i", value));
}

bool UILocalConfig::hasConfig(const std::string& name) {
    return !name.empty() && engine::UserDefault::getInstance()->hasKey(engine::safeBase64EncodeString(name));
}

void UILocalConfig::removeConfig(const std::string& name) {
    if (name.empty()) return;
    engine::UserDefault::getInstance()->deleteValueForKey(engine::safeBase64EncodeString(name));
}

std::vector<std::string> UILocalConfig::configNames() {
    std::vector<std::string> names;
    for (const auto& key : engine::UserDefault::getInstance()->keys()) {
        std::string name;
        // Store keys that do not decode, or decode to an empty name, are left out of the list.
        if (engine::safeBase64DecodeString(key, name) && !name.empty()) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace NSUI
