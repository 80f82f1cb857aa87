// NSLanguage: the translation tables of every text the user sees.
//
// All tables live in one resource file ("language.dat", found through the search paths): a
// property list whose root dictionary maps language names ("english", "chinese", ...) to
// dictionaries of translation keys and texts. The file may also be stored Base64-encoded
// as a whole. load() picks the table of the system language (languageCode), or "english"
// when there is none. translate(key) returns the text, by value: "" when nothing is loaded,
// the key is empty or missing, or its entry is not a text. translateTree replaces the
// texts of the labels, buttons and text-field placeholders below a node by their
// translations under prefix + control name; controls without a translation keep their
// designed text.
//
// A missing file loads nothing silently; a file that is not a property list logs
// "Failed to load config file of language." and loads nothing, so every lookup gives ""
// and layouts keep their English texts. The language is chosen once, at load.
//
// One instance is registered as the process-wide translator (setTranslator) for the free
// function NSUI::translate. Lookups read immutable tables; load and translateTree run on
// the main thread.
#pragma once

#include <string>

namespace engine {
class Node;
}

namespace NSUI {

class NSDictionary;

class NSLanguage {
public:
    NSLanguage() = default;
    NSLanguage(const NSLanguage&) = delete;
    NSLanguage& operator=(const NSLanguage&) = delete;
    virtual ~NSLanguage();

    void load();
    bool isLoaded() const { return tables_ != nullptr; }
    std::string translate(const std::string& key) const;
    void translateTree(engine::Node* node, const std::string& prefix) const;

    // The table name of a language code (0 "english", 1 "chinese", ... 18 "bulgarian";
    // other codes "english").
    static std::string tableName(int code);
    // The language of the user's locale (LC_ALL, LC_MESSAGES, LANG) as a language code;
    // 0 (English) when unset or unknown.
    static int systemLanguageCode();
    // Chooses the language instead of the system's (before load); -1 for the system's.
    void setLanguageCode(int code) { languageCode_ = code; }
    // The name of the table in use ("" when none).
    const std::string& currentTableName() const { return currentName_; }

    // The process-wide translator used by NSUI::translate (not owned; null to clear).
    static void setTranslator(NSLanguage* language);
    static NSLanguage* translator();

    std::string file = "language.dat";

private:
    NSDictionary* current_ = nullptr;  // not owned: an entry of tables_
    NSDictionary* tables_ = nullptr;   // retained
    std::string currentName_;
    int languageCode_ = -1;
};

// The registered translator's text for key; "" when none is registered.
std::string translate(const std::string& key);

}  // namespace NSUI
