// NSDictionary: a reference-counted keyed container of engine objects.
//
// Keys are either texts or integers (pointer-sized); the first insertion fixes the kind
// (keyKind 1 text, 2 integer, 0 while empty) and a key of the other kind is refused with a
// logged error. Iteration (size, keyAt, objectAt) follows insertion order. The dictionary
// retains what it holds; replacing an entry releases the old object, storing the object
// already held under a key changes nothing.
//
// Loaded from property lists: scalars become NSString (numbers and booleans as their
// text), arrays NSArray, dictionaries nested NSDictionary.
//   fromFile(path)  a new dictionary (count 1, not autoreleased); never null: a file that
//                   is missing, unreadable or not a dictionary plist gives an empty one (the
//                   malformed case logged). Relative names go through the search paths.
//   fromText(text)  an autoreleased dictionary; null, logged, when the text is not a
//                   property list with a dictionary at its root.
// Main thread only.
#pragma once

#include "framework/NSCopying.h"
#include "framework/NSObject.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine {
struct PlistValue;
}

namespace NSUI {

class NSDictionary : public NSObject, public NSCopying {
public:
    enum KeyKind : int32_t { kNoKey = 0, kTextKey = 1, kIntegerKey = 2 };

    NSDictionary() = default;
    ~NSDictionary() override;
    static NSDictionary* create();  // autoreleased

    static NSDictionary* fromFile(const std::string& path);
    static NSDictionary* fromText(const std::string& text);
    // The engine's plist value converted (a non-dictionary root gives an empty dictionary).
    static NSDictionary* fromValue(const engine::PlistValue& value);  // count 1

    engine::Ref* objectFor(const std::string& key) const;
    engine::Ref* objectFor(intptr_t key) const;
    // The text of an NSString entry; def when absent or not a text.
    std::string textFor(const std::string& key, const std::string& def = std::string()) const;

    void setObjectFor(engine::Ref* object, const std::string& key);
    void setObjectFor(engine::Ref* object, intptr_t key);
    void removeAll();

    int32_t keyKind() const { return keyKind_; }
    size_t size() const { return entries_.size(); }
    const std::string& keyAt(size_t i) const { return entries_[i].textKey; }
    intptr_t integerKeyAt(size_t i) const { return entries_[i].intKey; }
    engine::Ref* objectAt(size_t i) const { return entries_[i].object; }

    // An autoreleased dictionary of the same key kind holding a copy of each copyable
    // object, in the same order (objects that cannot be copied are left out).
    NSDictionary* deepCopy() const;
    engine::Ref* copy() const override;

private:
    struct Entry {
        std::string textKey;
        intptr_t intKey = 0;
        engine::Ref* object = nullptr;
    };
    void store(Entry&& e, size_t* existing);

    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> textIndex_;
    std::unordered_map<intptr_t, size_t> intIndex_;
    int32_t keyKind_ = kNoKey;
};

}  // namespace NSUI
