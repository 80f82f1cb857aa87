/*
 * Turns a DICOM person name into display text through three nested splits. displayPersonName
 * splits on '\' into values, displayValue splits each value on '=' and keeps the first group that
 * shows anything, and displayGroup splits that group on '^', trims the components and joins them
 * as "Family, rest". The UTF-8 helpers decide only one thing: whether the comma is left out
 * between an East Asian family name and the given name.
 */
#include "toolkit/PersonName.h"

#include <vector>

namespace dcmSDK {

namespace {

// Spaces, tabs and the NULs that pad DICOM texts.
std::string trimmed(const std::string& s) {
    // Carriage returns and line feeds are stripped as well, and an all-blank input gives an empty
    // string.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\0' || c == '\r' || c == '\n'; };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Always returns at least one part and keeps empty parts, so "a^^b" gives "a", "", "b" and ""
// gives one empty part; displayGroup relies on part 0 existing.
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

// The code point of the UTF-8 sequence starting at `at` (0 when it is not one).
char32_t codePointAt(const std::string& s, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = byte(at);
    // The lead byte gives the count of continuation bytes, e.g. 0xE0 to 0xEF means two more. A
    // sequence that would run past the end gives 0, and a byte below 0xC0 is returned as its own
    // value.
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (extra > 0 && at + static_cast<size_t>(extra) >= s.size()) return 0;
    char32_t c = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : extra == 1 ? b & 0x1F : b;
    for (int i = 1; i <= extra; ++i) c = (c << 6) | (byte(at + static_cast<size_t>(i)) & 0x3F);
    return c;
}

// Han, kana and Hangul: names written in them join family and given names directly
// ("张伟", "山田太郎"), with no comma.
bool eastAsian(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FFFF);
}

bool startsEastAsian(const std::string& s) { return !s.empty() && eastAsian(codePointAt(s, 0)); }

// Steps back over continuation bytes (10xxxxxx) to the lead byte of the last character.
bool endsEastAsian(const std::string& s) {
    if (s.empty()) return false;
    size_t at = s.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    return eastAsian(codePointAt(s, at));
}

// A group without '^' is only trimmed. Otherwise the components after the family name are joined
// by single spaces with empty ones skipped, so "Doe^^John" gives "Doe, John". The comma is dropped
// when the family name ends and the rest begins with an East Asian character.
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
    if (rest.empty()) return family;
    if (endsEastAsian(family) && startsEastAsian(rest)) return family + rest;
    return family + ", " + rest;
}

// The first '=' group that yields text wins, so "=山田^太郎" shows the ideographic group as "山田太郎".
std::string displayValue(const std::string& value) {
    for (const std::string& group : split(value, '=')) {
        std::string shown = displayGroup(group);
        if (!shown.empty()) return shown;
    }
    return std::string();
}

}  // namespace

// Values that show nothing are skipped, so "A^B\\C" gives "A, B; C" with no doubled separator.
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
