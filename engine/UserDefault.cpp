/*
 * Keeps string settings in memory and persists them as XML. A process-wide Holder creates the
 * store lazily under its own mutex, and its static destructor destroys the store, whose destructor
 * flushes. Reads and writes of values_ take the recursive data mutex, while flush snapshots the
 * map under that lock and then writes through a temporary file under a separate file mutex.
 * Generation numbers keep a slower, older flush from replacing a newer file. The typed getters
 * parse the stored texts and the typed setters format them.
 */
#include "engine/UserDefault.h"

#include "engine/Log.h"
#include "engine/Paths.h"

#include <pugixml.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace engine {

namespace {

constexpr const char* kFileName = "UserDefault.xml";

// Owns the single store; its destruction at process exit writes what is unwritten.
struct Holder {
    std::mutex mutex;
    std::unique_ptr<UserDefault> store;
    ~Holder() {
        // The lock keeps a getInstance or destroyInstance call that runs during exit from touching
        // the store while it is being reset.
        std::lock_guard<std::mutex> lock(mutex);
        store.reset();
    }
};

Holder& holder() {
    static Holder h;
    return h;
}

// Writes through a temporary file in the same folder, synced, then renamed over the target.
bool writeFileAtomically(const std::string& path, const std::string& text) {
    // Adding the process id keeps two processes that write the same settings from sharing a
    // temporary file.
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Each step runs even after an earlier one failed, so the file is always closed; ok keeps the
    // first failure.
    ok = std::fflush(f) == 0 && ok;
    // fsync puts the data on disk before the rename, so the target is either the old file or the
    // complete new one.
    ok = ::fsync(::fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
    // On failure, only the temporary file is removed, and the target keeps its previous contents.
    if (!ok) std::remove(tmp.c_str());
    return ok;
}

}  // namespace

UserDefault* UserDefault::getInstance() {
    Holder& h = holder();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (!h.store) {
        // The path is fixed when the store is created; later changes to the writable path apply
        // only after destroyInstance.
        h.store.reset(new UserDefault(getWritablePath() + kFileName));
        h.store->load();
    }
    return h.store.get();
}

void UserDefault::destroyInstance() {
    Holder& h = holder();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.store.reset();
}

UserDefault::UserDefault(std::string path) : path_(std::move(path)) {}

UserDefault::~UserDefault() {
    flush();
}

void UserDefault::load() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    values_.clear();
    // Opening the file first separates a missing file, which is normal and silent, from a broken
    // one, which is logged.
    FILE* f = std::fopen(path_.c_str(), "rb");
    if (!f) return;  // first run
    std::fclose(f);
    pugi::xml_document doc;
    pugi::xml_parse_result r = doc.load_file(path_.c_str(), pugi::parse_escapes, pugi::encoding_utf8);
    pugi::xml_node root = doc.child("userDefaultRoot");
    if (!r || !root) {
        logError("failed to read settings %s: %s", path_.c_str(), r ? "no userDefaultRoot" : r.description());
        std::string bad = path_ + ".bad";
        // Moving the broken file aside means the next flush cannot silently replace it.
        std::rename(path_.c_str(), bad.c_str());
        return;
    }
    for (pugi::xml_node e : root.children("entry")) {
        pugi::xml_attribute key = e.attribute("key");
        // Entries without a key are skipped, and a missing value reads as an empty string; a
        // repeated key keeps its last value.
        if (!key) continue;
        values_[key.value()] = e.attribute("value").value();
    }
}

std::string UserDefault::serializeLocked() const {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";
    pugi::xml_node root = doc.append_child("userDefaultRoot");
    // Called with mutex_ held; the map is ordered, so entries come out sorted by key.
    for (const auto& [k, v] : values_) {
        pugi::xml_node e = root.append_child("entry");
        e.append_attribute("key") = k.c_str();
        e.append_attribute("value") = v.c_str();
    }
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

bool UserDefault::flush() {
    // The text is taken under the data lock; the slow synced write happens under the file
    // lock only, so readers on other threads never wait for the disk. Generations keep an
    // older text from being written over a newer one.
    std::string text;
    uint64_t generation;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!dirty_) return true;
        text = serializeLocked();
        generation = ++generation_;
        dirty_ = false;
    }
    std::lock_guard<std::mutex> fileLock(fileMutex_);
    // If thread A takes generation 1 and thread B, after another change, takes 2 and writes first,
    // written_ becomes 2 and A skips writing its older text.
    if (generation <= written_) return true;
    if (!writeFileAtomically(path_, text)) {
        logError("failed to write settings %s", path_.c_str());
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Marking the store dirty again makes the next flush retry, rebuilding the text from the
        // current values.
        dirty_ = true;
        return false;
    }
    written_ = generation;
    return true;
}

std::string UserDefault::getStringForKey(const std::string& key, const std::string& def) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? def : it->second;
}

int UserDefault::getIntegerForKey(const std::string& key, int def) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return def;
    // strtoll reads a leading number and gives 0 for text that is not one; values beyond 32 bits
    // are clamped, so "3000000000" reads as INT32_MAX.
    long long v = std::strtoll(it->second.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int>(v);
}

float UserDefault::getFloatForKey(const std::string& key, float def) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? def : std::strtof(it->second.c_str(), nullptr);
}

bool UserDefault::getBoolForKey(const std::string& key, bool def) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return def;
    // Only "true" and "1" read as true, and any other text, including "TRUE", reads as false.
    return it->second == "true" || it->second == "1";
}

bool UserDefault::hasKey(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return values_.count(key) != 0;
}

void UserDefault::storeStringForKey(const std::string& key, const std::string& value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = values_.find(key);
    // Storing an unchanged value leaves dirty_ unset, so the set*ForKey calls do not rewrite the
    // file.
    if (it != values_.end() && it->second == value) return;
    values_[key] = value;
    dirty_ = true;
}

void UserDefault::setStringForKey(const std::string& key, const std::string& value) {
    storeStringForKey(key, value);
    flush();
}

void UserDefault::setIntegerForKey(const std::string& key, int value) {
    setStringForKey(key, std::to_string(value));
}

void UserDefault::setFloatForKey(const std::string& key, float value) {
    char buf[64];
    // %.9g keeps nine significant digits, which is enough to read every float back exactly.
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(value));
    setStringForKey(key, buf);
}

void UserDefault::setBoolForKey(const std::string& key, bool value) {
    setStringForKey(key, value ? "true" : "false");
}

void UserDefault::deleteValueForKey(const std::string& key) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Deleting a key that is absent returns without writing the file.
        if (!values_.erase(key)) return;
        dirty_ = true;
    }
    flush();
}

std::vector<std::string> UserDefault::keys() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::string> out;
    out.reserve(values_.size());
    for (const auto& kv : values_) out.push_back(kv.first);
    return out;
}

}  // namespace engine
