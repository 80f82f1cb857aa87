/*
 * Tests the language tables in two ways: the shipped resource file is checked for matching English
 * and Chinese key sets and for every key the screen sources look up, and NSLanguage is driven
 * through small temporary property-list files. Each NSLanguage case sets the file path, sometimes
 * a language code, then calls load before translate or currentTableName. A load that fails leaves
 * translate and currentTableName giving empty text. TempFile gives each case its own file and
 * deletes it at scope end. The last case checks how translateTree turns "prefix + node name" into
 * lookup keys across a node tree.
 */
#include "engine/Base64.h"
#include "engine/Button.h"
#include "engine/Label.h"
#include "engine/Node.h"
#include "engine/TextField.h"
#include "framework/NSArray.h"
#include "framework/NSDictionary.h"
#include "framework/NSLanguage.h"
#include "framework/NSString.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

using NSUI::NSDictionary;
using NSUI::NSLanguage;

namespace {

// Gives each case a file of its own holding exactly the given bytes, removed again when the object
// goes out of scope, so cases never read each other's tables.
class TempFile {
public:
    explicit TempFile(const std::string& text) {
        char tmpl[] = "/tmp/tarnwick-language-XXXXXX";
        // mkstemp replaces the XXXXXX with a unique suffix and creates the file; the descriptor is
        // closed at once because the text is written through an ofstream on the same path, in
        // binary mode so NUL bytes and line endings go out unchanged.
        int fd = mkstemp(tmpl);
        if (fd >= 0) ::close(fd);
        path = tmpl;
        std::ofstream(path, std::ios::binary) << text;
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

// Wraps entries in a top-level dict; with table below, plist(table("english", ...)) gives a file
// whose top dict maps each language name to its own dict of key/string pairs.
std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}

std::string table(const std::string& name, const std::string& entries) {
    return "<key>" + name + "</key><dict>" + entries + "</dict>";
}

}  // namespace

// Our own table file: both languages give a text for every key, and the same keys.
TEST(LanguageFile, EveryKeyHasAnEnglishAndAChineseText) {
    // The returned dictionary is released at the end of the test.
    NSDictionary* tables = NSDictionary::fromFile(std::string(TARNWICK_SOURCE_DIR) + "/resources/language.dat");
    ASSERT_NE(tables, nullptr);
    auto* english = dynamic_cast<NSDictionary*>(tables->objectFor("english"));
    auto* chinese = dynamic_cast<NSDictionary*>(tables->objectFor("chinese"));
    ASSERT_NE(english, nullptr);
    ASSERT_NE(chinese, nullptr);
    std::set<std::string> en, zh;
    // Every English key must have non-empty text; streaming the key names the failing entry.
    for (size_t i = 0; i < english->size(); ++i) {
        en.insert(english->keyAt(i));
        EXPECT_FALSE(english->textFor(english->keyAt(i)).empty()) << english->keyAt(i);
    }
    for (size_t i = 0; i < chinese->size(); ++i) {
        zh.insert(chinese->keyAt(i));
        EXPECT_FALSE(chinese->textFor(chinese->keyAt(i)).empty()) << chinese->keyAt(i);
    }
    // Both tables must hold exactly the same set of keys, not just the same count.
    EXPECT_EQ(en, zh);
    EXPECT_EQ(english->textFor("appName"), "Tarnwick");
    for (const char* key : {"cancelButton", "failed_loadSeries", "login.login", "dcmfind.btnSearch", "tool_ww_Input"})
        EXPECT_TRUE(en.count(key)) << key;
    std::string body;
    // shareToBody is stored Base64-encoded in both languages and must pass the strict decoder;
    // body serves only as the output buffer.
    EXPECT_TRUE(engine::safeBase64DecodeString(english->textFor("shareToBody"), body));
    EXPECT_TRUE(engine::safeBase64DecodeString(chinese->textFor("shareToBody"), body));
    tables->release();
}

// Every key the screens look up by name (tr("key", ...) and the keys of their button
// tables) has a text in both tables, so no screen falls back to English in Chinese.
TEST(LanguageFile, EveryKeyTheScreensUseIsInBothTables) {
    NSDictionary* tables = NSDictionary::fromFile(std::string(TARNWICK_SOURCE_DIR) + "/resources/language.dat");
    ASSERT_NE(tables, nullptr);
    auto* english = dynamic_cast<NSDictionary*>(tables->objectFor("english"));
    auto* chinese = dynamic_cast<NSDictionary*>(tables->objectFor("chinese"));
    ASSERT_NE(english, nullptr);
    ASSERT_NE(chinese, nullptr);
    // lookup captures the first string literal passed to tr(, e.g. "login.login" from
    // tr("login.login", ...); tableKey captures any quoted text starting with one of the listed
    // prefixes and a dot, the form the button tables use for their keys.
    const std::regex lookup(R"re(\btr\(\s*"([^"]+)")re");
    const std::regex tableKey(R"re("((?:pl|sl|sd|sh|fd|tl|dcmfind|iv)\.[A-Za-z0-9_]+)")re");
    std::set<std::string> used;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(TARNWICK_SOURCE_DIR) + "/screens")) {
        if (entry.path().extension() != ".cpp") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        // Both patterns run over every .cpp file in the screens directory and group 1 of each
        // match goes into one set, so a key used by many screens is checked once.
        for (const std::regex* re : {&lookup, &tableKey})
            for (std::sregex_iterator it(source.begin(), source.end(), *re), end; it != end; ++it) used.insert((*it)[1]);
    }
    // Guards against a scan that silently finds nothing, for instance if the directory or the
    // patterns stop matching, which would let the loop below pass vacuously.
    EXPECT_GT(used.size(), 100u);
    for (const std::string& key : used) {
        EXPECT_FALSE(english->textFor(key).empty()) << key << " has no English text";
        EXPECT_FALSE(chinese->textFor(key).empty()) << key << " has no Chinese text";
    }
    tables->release();
}

TEST(NSLanguage, ChoosesTheSystemLanguageOrEnglish) {
    // The file holds only an english and an arabic table, each with the key hello.
    TempFile file(plist(table("english", "<key>hello</key><string>Hello</string>") +
                        table("arabic", "<key>hello</key><string>\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7</string>")));
    struct Case {
        int code;
        const char* table;
        const char* hello;
    };
    // Code 12 selects the arabic table; the two other codes end on the english table, whose hello
    // text is then expected.
    const Case cases[] = {{12, "arabic", "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7"}, {19, "english", "Hello"}, {1, "english", "Hello"}};
    for (const auto& c : cases) {
        // A fresh NSLanguage per case, since a second load keeps the tables of the first (see the
        // next test).
        NSLanguage language;
        language.file = file.path;
        language.setLanguageCode(c.code);
        language.load();
        EXPECT_EQ(language.currentTableName(), c.table);
        EXPECT_EQ(language.translate("hello"), c.hello);
    }
    // A negative code gives english, as code 0 does.
    EXPECT_EQ(NSLanguage::tableName(0), "english");
    EXPECT_EQ(NSLanguage::tableName(18), "bulgarian");
    EXPECT_EQ(NSLanguage::tableName(-1), "english");

    // LANG is saved and restored because the environment is process-wide and later tests would see
    // the change; LC_ALL and LC_MESSAGES are removed so that, under the usual POSIX precedence,
    // LANG alone decides.
    const char* saved = std::getenv("LANG");
    std::string keep = saved ? saved : "";
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "zh_CN.UTF-8", 1);
    EXPECT_EQ(NSLanguage::systemLanguageCode(), 1);
    setenv("LANG", "C", 1);
    EXPECT_EQ(NSLanguage::systemLanguageCode(), 0);
    setenv("LANG", "nb_NO.UTF-8", 1);
    EXPECT_EQ(NSLanguage::systemLanguageCode(), 13);
    if (saved) setenv("LANG", keep.c_str(), 1);
    else unsetenv("LANG");
}

TEST(NSLanguage, LookupsAndOddEntries) {
    // Besides two normal pairs, the english table has an empty key and two entries whose values
    // are a dict and an array rather than strings; all of these must translate to empty text.
    const std::string text = plist(table("english",
        "<key></key><string>empty key</string><key>a</key><string>Alpha</string><key>b</key><string>Beta</string>"
        "<key>dict</key><dict><key>x</key><string>y</string></dict><key>list</key><array><string>z</string></array>"));
    // Stored Base64-encoded, with line breaks every 60 characters.
    std::string coded = engine::safeBase64EncodeString(text);
    // Inserts a newline after every 60 characters: after the insert at 60 the next block starts at
    // 61, so breaks land at 60, 121, 182 and so on, and the load must still find the tables.
    for (size_t i = 60; i < coded.size(); i += 61) coded.insert(i, "\n");
    TempFile file(coded);
    NSLanguage language;
    language.file = file.path;
    language.setLanguageCode(0);
    language.load();
    ASSERT_TRUE(language.isLoaded());
    // Both results are used in one expression, so a call to translate must not change the text an
    // earlier call returned.
    EXPECT_EQ(language.translate("a") + " " + language.translate("b"), "Alpha Beta");  // both hold
    EXPECT_EQ(language.translate(""), "");
    EXPECT_EQ(language.translate("dict"), "");
    EXPECT_EQ(language.translate("list"), "");
    EXPECT_EQ(language.translate("missing"), "");

    // A second load keeps the first tables even when the file changed.
    std::ofstream(file.path) << plist(table("english", "<key>a</key><string>Changed</string>"));
    // The file now holds "Changed", but load on an already loaded instance keeps the tables it
    // read first.
    language.load();
    EXPECT_EQ(language.translate("a"), "Alpha");

    // The process-wide translator.
    EXPECT_EQ(NSUI::translate("a"), "");
    NSLanguage::setTranslator(&language);
    EXPECT_EQ(NSUI::translate("a"), "Alpha");
    NSLanguage::setTranslator(nullptr);
}

TEST(NSLanguage, BadFilesLoadNothingAndNeverCrash) {
    // Empty, non-plist, truncated, NUL-filled and Base64 texts, a language key with no table, and
    // a table given as a string instead of a dict; none may load a table.
    const std::string bad[] = {
        "", "not a property list", "<plist><dict><key>english</key></dict></plist>",
        "<plist><dict><key>english</key><dict><key>a</key>", std::string("\0\0\0", 3), "PHBsaXN0Pg==",
        plist("<key>english</key><string>not a table</string>"),
    };
    for (const auto& text : bad) {
        TempFile file(text);
        NSLanguage language;
        language.file = file.path;
        language.load();
        EXPECT_EQ(language.translate("appName"), "");
        EXPECT_EQ(language.currentTableName(), "");
    }
    NSLanguage missing;
    // A path that does not exist leaves the instance unloaded.
    missing.file = "/nonexistent/language.dat";
    missing.load();
    EXPECT_FALSE(missing.isLoaded());
    EXPECT_EQ(missing.translate("appName"), "");
}

TEST(NSLanguage, TranslateTreeWalksPanelsNotControls) {
    TempFile file(plist(table("english",
        "<key>dcmfind.btn_back</key><string>Back</string>"
        "<key>dcmfind.title</key><string>Query</string>"
        "<key>dcmfind.editIP</key><string>Address</string>"
        "<key>dcmfind.editPort</key><string>Port</string>"
        "<key>dcmfind.inner</key><string>Inner</string>")));
    NSLanguage language;
    language.file = file.path;
    language.setLanguageCode(0);
    language.load();

    // The tree holds a button at the root with a label inside it, and a plain panel with two
    // labels and two text fields; each node's name, appended to "dcmfind.", forms its lookup key.
    engine::RefPtr<engine::Node> root(engine::Node::create());
    auto* back = engine::Button::create();
    back->setTitleText("designed back");
    root->addChild(back, 0, "btn_back");
    auto* insideButton = engine::Label::create("kept");
    // dcmfind.inner exists in the table, so this label keeping "kept" shows the walk does not go
    // below a button.
    back->addChild(insideButton, 0, "inner");  // controls are not descended into
    auto* panel = engine::Node::create();
    root->addChild(panel, 0, "panel");
    auto* title = engine::Label::create("designed title");
    panel->addChild(title, 0, "title");
    auto* untranslated = engine::Label::create("stays");
    panel->addChild(untranslated, 0, "nothing");
    // The two fields differ only in typed text: the placeholder is replaced in both, while the
    // typed "104" stays.
    auto* empty = engine::TextField::create("ip?");
    panel->addChild(empty, 0, "editIP");
    auto* typed = engine::TextField::create("port?");
    typed->setString("104");
    panel->addChild(typed, 0, "editPort");

    // The label named "nothing" has no entry, so it keeps its designed text.
    language.translateTree(root.get(), "dcmfind.");
    EXPECT_EQ(back->getTitleText(), "Back");
    EXPECT_EQ(insideButton->getString(), "kept");
    EXPECT_EQ(title->getString(), "Query");
    EXPECT_EQ(untranslated->getString(), "stays");
    EXPECT_EQ(empty->getPlaceHolder(), "Address");
    EXPECT_EQ(typed->getPlaceHolder(), "Port");
    EXPECT_EQ(typed->getString(), "104");
}
