/*
 * Converts plist values into nested dictionaries, arrays and strings, and keeps entries in an
 * insertion-ordered vector with one hash index per key kind that maps a key to its vector
 * position. Both setObjectFor overloads fix the key kind, look up the position and pass through
 * store(), which does all retaining and releasing. copy() rebuilds through setObjectFor using each
 * object's NSCopying copy.
 */
#include "framework/NSDictionary.h"

#include "engine/FileUtils.h"
#include "engine/Log.h"
#include "engine/Plist.h"
#include "framework/NSArray.h"
#include "framework/NSString.h"

namespace NSUI {

namespace {

// A new object (count 1) for a plist value.
engine::Ref* objectFromValue(const engine::PlistValue& v) {
    using T = engine::PlistValue::Type;
    // A nested dictionary comes back with count 1 from fromValue, like every other branch here.
    if (v.type == T::Dictionary) return NSDictionary::fromValue(v);
    if (v.type == T::Array) {
        auto* a = new NSArray;
        for (const auto& item : v.array) {
            // Items convert recursively, so arrays of arrays or of dictionaries keep their shape.
            engine::Ref* o = objectFromValue(item);
            a->addObject(o);
            // Balances the count-1 object returned by objectFromValue once it has been added.
            o->release();
        }
        return a;
    }
    // Every other value type becomes an NSString of its text.
    return new NSString(v.text);
}

}  // namespace

NSDictionary::~NSDictionary() {
    removeAll();
}

NSDictionary* NSDictionary::create() {
    auto* d = new NSDictionary;
    d->autorelease();
    return d;
}

NSDictionary* NSDictionary::fromValue(const engine::PlistValue& value) {
    auto* d = new NSDictionary;
    // A non-dictionary root still yields an empty dictionary, never null.
    if (value.type != engine::PlistValue::Type::Dictionary) return d;
    // keys and values are parallel by index; a key that repeats replaces the earlier object and
    // keeps the earlier position.
    for (size_t i = 0; i < value.keys.size(); ++i) {
        engine::Ref* o = objectFromValue(value.values[i]);
        d->setObjectFor(o, value.keys[i]);
        o->release();
    }
    return d;
}

NSDictionary* NSDictionary::fromFile(const std::string& path) {
    std::string full = path;
    // Absolute paths are used as given; an empty path stays empty and gives an empty dictionary
    // below, without a log.
    if (!path.empty() && path[0] != '/') full = engine::FileUtils::getInstance()->fullPathForFilename(path);
    if (full.empty() || !engine::FileUtils::getInstance()->isFileExist(full)) return new NSDictionary;
    engine::PlistValue value;
    std::string why;
    if (!engine::readPlistFile(full, value, &why)) {
        engine::logError("failed to read property list %s: %s", full.c_str(), why.c_str());
        return new NSDictionary;
    }
    if (value.type != engine::PlistValue::Type::Dictionary) {
        engine::logError("failed to read property list %s: the root is not a dictionary", full.c_str());
        return new NSDictionary;
    }
    return fromValue(value);
}

NSDictionary* NSDictionary::fromText(const std::string& text) {
    engine::PlistValue value;
    std::string why;
    if (!engine::readPlistText(text, value, &why)) {
        engine::logError("failed to read property list text: %s", why.c_str());
        // Unlike fromFile, failure here returns null rather than an empty dictionary.
        return nullptr;
    }
    if (value.type != engine::PlistValue::Type::Dictionary) {
        engine::logError("failed to read property list text: the root is not a dictionary");
        return nullptr;
    }
    NSDictionary* d = fromValue(value);
    d->autorelease();
    return d;
}

engine::Ref* NSDictionary::objectFor(const std::string& key) const {
    // A key of the other kind, or any key while the dictionary is empty, finds nothing.
    if (keyKind_ != kTextKey) return nullptr;
    auto it = textIndex_.find(key);
    return it == textIndex_.end() ? nullptr : entries_[it->second].object;
}

engine::Ref* NSDictionary::objectFor(intptr_t key) const {
    if (keyKind_ != kIntegerKey) return nullptr;
    auto it = intIndex_.find(key);
    return it == intIndex_.end() ? nullptr : entries_[it->second].object;
}

std::string NSDictionary::textFor(const std::string& key, const std::string& def) const {
    // The cast gives null for an absent key and for any object that is not an NSString, and both
    // return def.
    auto* s = dynamic_cast<NSString*>(objectFor(key));
    return s ? s->text : def;
}

void NSDictionary::store(Entry&& e, size_t* existing) {
    if (existing) {
        Entry& old = entries_[*existing];
        // Storing the object already held skips the retain and release pair entirely.
        if (old.object == e.object) return;
        e.object->retain();
        engine::Ref* replaced = old.object;
        old.object = e.object;
        // The slot already points at the new object before the old one is released, so code run by
        // that release sees the new entry.
        replaced->release();
        return;
    }
    e.object->retain();
    entries_.push_back(std::move(e));
}

void NSDictionary::setObjectFor(engine::Ref* object, const std::string& key) {
    if (!object) return;
    if (keyKind_ == kIntegerKey) {
        engine::logError("NSDictionary: text key \"%s\" in a dictionary of integer keys", key.c_str());
        return;
    }
    keyKind_ = kTextKey;
    auto it = textIndex_.find(key);
    // For a new key the index is the current size, which is exactly where store's push_back will
    // put it; for example with entries a and b, a new c gets index 2.
    size_t index = it == textIndex_.end() ? entries_.size() : it->second;
    bool found = it != textIndex_.end();
    Entry e;
    e.textKey = key;
    e.object = object;
    store(std::move(e), found ? &index : nullptr);
    // Setting a to X, then b to Y, then a to Z leaves entries [a:Z, b:Y] with X released and the
    // index of a unchanged.
    if (!found) textIndex_.emplace(key, index);
}

void NSDictionary::setObjectFor(engine::Ref* object, intptr_t key) {
    if (!object) return;
    if (keyKind_ == kTextKey) {
        engine::logError("NSDictionary: integer key %ld in a dictionary of text keys", static_cast<long>(key));
        return;
    }
    keyKind_ = kIntegerKey;
    auto it = intIndex_.find(key);
    size_t index = it == intIndex_.end() ? entries_.size() : it->second;
    bool found = it != intIndex_.end();
    Entry e;
    e.intKey = key;
    e.object = object;
    store(std::move(e), found ? &index : nullptr);
    if (!found) intIndex_.emplace(key, index);
}

void NSDictionary::removeAll() {
    std::vector<Entry> old;
    // Entries are detached before release so any destructor reached through a release sees an
    // already empty dictionary.
    old.swap(entries_);
    textIndex_.clear();
    intIndex_.clear();
    // Resetting the kind lets the emptied dictionary accept keys of either kind again.
    keyKind_ = kNoKey;
    for (auto& e : old) e.object->release();
}

engine::Ref* NSDictionary::copy() const {
    auto* out = new NSDictionary;
    // The kind is copied first, so a copy whose objects all cannot be copied still has the
    // original key kind while empty.
    out->keyKind_ = keyKind_;
    for (const auto& e : entries_) {
        auto* c = dynamic_cast<const NSCopying*>(e.object);
        if (!c) continue;  // only copyable objects have a copy to hold
        engine::Ref* o = c->copy();
        // copy() returns count 1, setObjectFor retains it, and the release below leaves the new
        // dictionary as the only owner.
        if (keyKind_ == kIntegerKey) out->setObjectFor(o, e.intKey);
        else out->setObjectFor(o, e.textKey);
        o->release();
    }
    return out;
}

NSDictionary* NSDictionary::deepCopy() const {
    // copy() here always creates an NSDictionary, so the cast matches.
    auto* d = static_cast<NSDictionary*>(copy());
    d->autorelease();
    return d;
}

}  // namespace NSUI
