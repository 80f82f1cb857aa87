// Flat JSON object texts: read and write members by scanning the text.
//
// Notification payloads, list rows, toolkit messages and web answers are carried as flat
// object texts such as {"ww":"400.000000","wl":"40.000000"}. The writer keeps members in
// insertion order, writes no blanks and quotes every key and value; numbers are written as
// text ("%i", "%.6f"). The reader also takes bare values (numbers, true, false, null) and
// arrays as web services send them; members of arrays are skipped whole, so a key inside an
// array is never matched. Nested objects are not skipped: their keys count as keys of the
// outer text.
//
// Quoting: the writer escapes '"' and '\' as JSON does (\" and \\), and control
// characters as \n, \t, \r, \b, \f or \u00XX, so strict JSON readers take the text; the
// reader ends a quoted value at its closing (unescaped) quote and undoes the JSON escapes,
// so a value holding ',', ']', '}', '"', '\' or control characters reads back exactly as
// written. Texts without those characters are written byte for byte as plain quoted text.
//
// getJsonString on a member whose value is an array gives the first quoted element.
// Nothing here fails: a missing key gives the default, malformed text gives whatever the
// scanning finds. Every operation is stateless and safe on any thread.
//
// A mix-in: classes derive from it to have the operations at hand; they are static.
#pragma once

#include <cstdint>
#include <string>

namespace NSUI {

class UIJson {
public:
    // Positions of the two delimiters around the value of the first member named key: the
    // quotes of a quoted value, or the colon and the separator after a bare value.
    static bool findJsonValue(const std::string& json, const std::string& key, int32_t& start, int32_t& end);

    static std::string getJsonString(const std::string& json, const std::string& key);
    static std::string getJsonString(const std::string& json, const std::string& key, const std::string& def);
    // The value read as a C decimal integer (blanks skipped, stops at the first non-digit,
    // 0 when none, clamped to the int32 range); def when the key is missing.
    static int32_t getJsonInt(const std::string& json, const std::string& key, int32_t def);
    static float getJsonFloat(const std::string& json, const std::string& key, float def);

    // Sets or adds the member, value quoted (and escaped).
    static void setJsonString(std::string& json, const std::string& key, const std::string& value);
    static void setJsonInt(std::string& json, const std::string& key, int32_t value);
    static void setJsonFloat(std::string& json, const std::string& key, float value);

    // The JSON string escapes used by the writer and undone by the reader.
    static std::string escapeJsonText(const std::string& text);
    static std::string unescapeJsonText(const std::string& text);
};

}  // namespace NSUI
