// Property lists: Apple's XML plist format read into a tree of values.
//
//   readPlistText(text, value, error)   parses a plist text held in memory
//   readPlistFile(path, value, error)   the same from a file
// Both return false (and a one-line reason in *error when given) for text that is not a
// well-formed plist: bad XML, no <plist> root, an unknown element, a <key> without a
// value, or nesting deeper than kPlistMaxDepth. Scalars keep their text as written
// (<true/> and <false/> read as "true" and "false"); dictionaries keep their order.
// Binary plists are not read. Safe on any thread.
#pragma once

#include <string>
#include <vector>

namespace engine {

constexpr int kPlistMaxDepth = 64;

struct PlistValue {
    enum class Type { String, Integer, Real, Boolean, Date, Data, Array, Dictionary };
    Type type = Type::String;
    std::string text;                                        // scalars
    std::vector<PlistValue> array;                           // Array
    std::vector<std::string> keys;                           // Dictionary, in file order
    std::vector<PlistValue> values;                          // Dictionary, one per key

    bool isScalar() const { return type != Type::Array && type != Type::Dictionary; }
    // The entry of a dictionary, null when absent (the first one when a key repeats).
    const PlistValue* find(const std::string& key) const;
};

bool readPlistText(const std::string& text, PlistValue& out, std::string* error = nullptr);
bool readPlistFile(const std::string& path, PlistValue& out, std::string* error = nullptr);

}  // namespace engine
