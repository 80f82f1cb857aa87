#include "toolkit/PersonName.h"

#include <vector>

namespace dcmSDK {

namespace {

// Spaces, tabs and the NULs that pad DICOM texts.
std::string trimmed(const std::string& s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\0' || c == '\r' || c == '\n'; };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::vector<std::string> split(const std::string& s, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(separator, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

std::string displayGroup(const std::string& group) {
    if (group.find('^') == std::string::npos) return trimmed(group);
    const std::vector<std::string> components = split(group, '^');
    const std::string family = trimmed(components[0]);
    std::string rest;
    for (size_t i = 1; i < components.size(); ++i) {
        const std::string c = trimmed(components[i]);
        if (c.empty()) continue;
        if (!rest.empty()) rest += ' ';
        rest += c;
    }
    if (family.empty()) return rest;
    return rest.empty() ? family : family + ", " + rest;
}

std::string displayValue(const std::string& value) {
    for (const std::string& group : split(value, '=')) {
        std::string shown = displayGroup(group);
        if (!shown.empty()) return shown;
    }
    return std::string();
}

}  // namespace

std::string displayPersonName(const std::string& value) {
    std::string out;
    for (const std::string& v : split(value, '\\')) {
        const std::string shown = displayValue(v);
        if (shown.empty()) continue;
        if (!out.empty()) out += "; ";
        out += shown;
    }
    return out;
}

}  // namespace dcmSDK
