// UserDefault: the persistent key/value settings store.
//
// One store per process (getInstance), kept in the file "UserDefault.xml" below the
// writable path (Paths.h) as it was when the store was first used. Values are texts;
// the typed accessors store integers as "%d", floats as "%.9g" and booleans as
// "true"/"false", and read them back leniently (a text that is not a number reads as 0).
//
//   get*ForKey(key, default)   the stored value, or default when the key is absent
//   set*ForKey(key, value)     stores and writes the file at once
//   store*ForKey(key, value)   stores without writing; flush() (or the end of the process,
//                              or destroyInstance) writes it
//   deleteValueForKey(key)     removes and writes
//   flush()                    writes when something is unwritten
//   keys()                     every stored key, sorted
//
// Writes go through a temporary file and a rename, so a crash never leaves half a file.
// A missing or unreadable file gives an empty store (the unreadable one is logged and kept
// aside as "UserDefault.xml.bad" rather than overwritten unseen). Every operation is
// thread-safe. Keys and values are byte texts without NUL characters.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

class UserDefault {
public:
    static UserDefault* getInstance();
    // Writes what is unwritten and forgets the store; the next getInstance() reads the file
    // again (from the writable path as it is then).
    static void destroyInstance();

    std::string getStringForKey(const std::string& key, const std::string& def = std::string());
    int getIntegerForKey(const std::string& key, int def = 0);
    float getFloatForKey(const std::string& key, float def = 0.0f);
    bool getBoolForKey(const std::string& key, bool def = false);
    bool hasKey(const std::string& key);

    void setStringForKey(const std::string& key, const std::string& value);
    void setIntegerForKey(const std::string& key, int value);
    void setFloatForKey(const std::string& key, float value);
    void setBoolForKey(const std::string& key, bool value);

    void storeStringForKey(const std::string& key, const std::string& value);

    void deleteValueForKey(const std::string& key);
    std::vector<std::string> keys();

    // False when the file could not be written (logged).
    bool flush();

    std::string getFilePath() const { return path_; }

    ~UserDefault();

private:
    explicit UserDefault(std::string path);
    UserDefault(const UserDefault&) = delete;
    UserDefault& operator=(const UserDefault&) = delete;
    void load();
    std::string serializeLocked() const;

    std::recursive_mutex mutex_;  // guards values_, dirty_, generation_
    std::mutex fileMutex_;        // guards the file and written_
    std::string path_;
    std::map<std::string, std::string> values_;
    bool dirty_ = false;
    uint64_t generation_ = 0;
    uint64_t written_ = 0;
};

}  // namespace engine
