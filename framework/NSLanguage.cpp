/*
 * Loads one property-list resource of per-language dictionaries, picks a single table at load time
 * and serves lookups from it. A process-wide atomic pointer lets the free function translate reach
 * one registered instance. translateTree walks a node tree and pushes looked-up texts into the
 * controls it recognises. load must run before translate or translateTree give anything but empty
 * strings, and a second load does nothing.
 */
#include "framework/NSLanguage.h"

#include "engine/Base64.h"
#include "engine/Button.h"
#include "engine/FileUtils.h"
#include "engine/Label.h"
#include "engine/Log.h"
#include "engine/Node.h"
#include "engine/TextField.h"
#include "framework/NSControls.h"
#include "framework/NSRichText.h"
#include "framework/NSDictionary.h"
#include "framework/NSString.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace NSUI {

namespace {

std::atomic<NSLanguage*> gTranslator{nullptr};

const char* const kTables[] = {
    "english", "chinese", "french",  "italian", "german",    "spanish", "dutch",
    "russian", "korean",  "japanese", "hungarian", "portuguese", "arabic", "norwegian",
    "polish",  "turkish", "ukrainian", "romanian", "bulgarian",
};

std::string withoutBlanks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) out.push_back(c);
    return out;
}

}  // namespace

NSLanguage::~NSLanguage() {
    NSLanguage* self = this;
    // Clears the registration only when this instance is the one registered, so destroying an
    // unregistered instance leaves another registered translator in place.
    gTranslator.compare_exchange_strong(self, nullptr);
    if (tables_) tables_->release();
}

std::string NSLanguage::tableName(int code) {
    // Out-of-range codes, including negative ones, fall back to the first table rather than
    // indexing past kTables.
    if (code < 0 || code >= static_cast<int>(std::size(kTables))) return "english";
    return kTables[code];
}

int NSLanguage::systemLanguageCode() {
    const char* locale = nullptr;
    // The first variable that is set and non-empty wins, even if its value names no known
    // language.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            locale = v;
            break;
        }
    }
    if (!locale) return 0;
    std::string lang;
    // Only the leading letters are kept and lowercased, so "pt_BR.UTF-8" gives "pt" and code 11,
    // while "C" gives "c", which matches nothing and yields 0.
    for (const char* p = locale; *p && std::isalpha(static_cast<unsigned char>(*p)); ++p)
        lang.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
    static const std::pair<const char*, int> codes[] = {
        {"en", 0}, {"zh", 1},  {"fr", 2},  {"it", 3},  {"de", 4},  {"es", 5},  {"nl", 6},
        {"ru", 7}, {"ko", 8},  {"ja", 9},  {"hu", 10}, {"pt", 11}, {"ar", 12}, {"nb", 13},
        {"nn", 13}, {"no", 13}, {"pl", 14}, {"tr", 15}, {"uk", 16}, {"ro", 17}, {"bg", 18},
    };
    for (const auto& [name, code] : codes)
        if (lang == name) return code;
    return 0;
}

void NSLanguage::load() {
    // Tables load once; changing file or the language code afterwards has no effect.
    if (tables_) return;
    engine::FileUtils* files = engine::FileUtils::getInstance();
    std::string path = files->fullPathForFilename(file);
    std::string text = path.empty() ? std::string() : files->getStringFromFile(path);
    if (text.empty()) return;

    // The file may be stored Base64-encoded as a whole (line breaks allowed).
    std::string decoded;
    // When the blank-stripped text decodes as Base64, the decoded bytes replace it; otherwise the
    // text is parsed as it stands.
    if (engine::safeBase64DecodeString(withoutBlanks(text), decoded)) text.swap(decoded);

    NSDictionary* tables = NSDictionary::fromText(text);
    if (!tables) {
        engine::logError("Failed to load config file of language.");
        return;
    }
    tables->retain();
    tables_ = tables;

    current_ = nullptr;
    currentName_.clear();
    const int code = languageCode_ >= 0 ? languageCode_ : systemLanguageCode();
    // Tries the chosen language's table, then "english": code 4 looks for "german" first. If
    // neither exists, current_ stays null and every lookup returns "".
    for (const std::string& name : {tableName(code), std::string("english")}) {
        if (auto* table = dynamic_cast<NSDictionary*>(tables_->objectFor(name))) {
            current_ = table;
            currentName_ = name;
            break;
        }
    }
}

std::string NSLanguage::translate(const std::string& key) const {
    if (!current_ || key.empty()) return std::string();
    // An entry that is not an NSString, such as a nested dictionary, counts as missing.
    auto* text = dynamic_cast<NSString*>(current_->objectFor(key));
    return text ? text->text : std::string();
}

void NSLanguage::translateTree(engine::Node* node, const std::string& prefix) const {
    if (!node) return;
    // The children are held for the walk: a translation may change the tree's layout.
    std::vector<engine::RefPtr<engine::Node>> children;
    for (engine::Node* child : node->getChildren()) children.emplace_back(child);
    for (const auto& ref : children) {
        engine::Node* child = ref.get();
        // The first matching kind wins, and a matched control's own children are not walked. The
        // key is prefix plus the child's own name, not a path through its parents.
        if (auto* label = dynamic_cast<engine::Label*>(child)) {
            std::string t = translate(prefix + child->getName());
            if (!t.empty()) label->setString(t);
        } else if (auto* button = dynamic_cast<engine::Button*>(child)) {
            std::string t = translate(prefix + child->getName());
            if (!t.empty()) button->setTitleText(t);
        } else if (auto* field = dynamic_cast<engine::TextField*>(child)) {
            std::string t = translate(prefix + child->getName());
            if (!t.empty()) field->setPlaceHolder(t);
        } else if (auto* nsField = dynamic_cast<NSTextField*>(child)) {
            // Typed text stays; the placeholder is redrawn at once only while it shows.
            std::string t = translate(prefix + child->getName());
            if (!t.empty()) nsField->setPlaceholder(t);
        } else if (auto* nsButton = dynamic_cast<NSButton*>(child)) {
            std::string t = translate(prefix + child->getName());
            if (!t.empty()) nsButton->setTitle(t);
        } else if (child->getChildrenCount() > 0) {
            // Recursion keeps the same prefix, so nested containers share one key namespace.
            translateTree(child, prefix);
        }
    }
}

void NSLanguage::setTranslator(NSLanguage* language) {
    gTranslator = language;
}

NSLanguage* NSLanguage::translator() {
    return gTranslator;
}

std::string translate(const std::string& key) {
    // The pointer is read once into a local, so a concurrent setTranslator cannot switch instances
    // between the check and the call.
    NSLanguage* language = gTranslator;
    return language ? language->translate(key) : std::string();
}

}  // namespace NSUI
