// UILocalConfig: the persistent settings of the application.
//
// A text-keyed store kept in the engine's UserDefault, with keys and values written in
// Base64 (so any text is a valid key or value in the file). Integers are stored as their
// "%i" text. Safe on any thread: the store is locked, and every write reaches the disk.
//
//   getConfigString(name, def)   the stored value; def when never stored or name is empty.
//                                A value stored as "" reads back as "", and a stored value
//                                that does not decode reads as "".
//   getConfigInt(name, def)      the value read as a C decimal integer
//   setConfigString(name, v)     stores and writes the file; an empty name does nothing
//   setConfigInt(name, v)        the same with "%i"
//   storeConfigString(name, v)   stores without writing (written by the next set or at
//                                exit); returns the length of the encoded key, <= 0 when
//                                nothing was stored (empty name)
//
// A mix-in: classes derive from it to have the operations at hand; they are static.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace NSUI {

class UILocalConfig {
public:
    static std::string getConfigString(const std::string& name, const std::string& def);
    static int32_t getConfigInt(const std::string& name, int32_t def);
    static void setConfigString(const std::string& name, const std::string& value);
    static void setConfigInt(const std::string& name, int32_t value);
    static int32_t storeConfigString(const std::string& name, const std::string& value);

    // Whether a setting is stored under name.
    static bool hasConfig(const std::string& name);
    // Removes a setting (and writes the file).
    static void removeConfig(const std::string& name);
    // The names of every stored setting, decoded and sorted.
    static std::vector<std::string> configNames();
};

}  // namespace NSUI
