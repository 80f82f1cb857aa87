/*
 * Checks the strict Base64 codec and the settings layers built on it: UILocalConfig keeps each
 * name and value Base64-encoded in the engine's UserDefault store, which writes them to a file
 * under the writable path. The LocalConfig and Store fixtures are TempHome, so each test starts
 * with an empty store in a new directory, and restart() drops the in-memory instance so the next
 * getInstance reads what reached the file.
 */
#include "TempHome.h"

#include "engine/Base64.h"
#include "engine/UserDefault.h"
#include "framework/UILocalConfig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using NSUI::UILocalConfig;

TEST(Base64, StandardVectorsAndStrictDecoding) {
    using namespace std::string_literals;
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x00"s, "//4A"},
    };
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(engine::safeBase64EncodeString(plain), coded);
        // Pre-filled so a decode that appended instead of replacing would fail.
        std::string back = "junk";
        EXPECT_TRUE(engine::safeBase64DecodeString(coded, back));
        EXPECT_EQ(back, plain);
    }
    // Each breaks a different rule: missing or surplus padding, leftover bits that are not zero
    // (in Zh==, h leaves 0001 after the first byte), whitespace or a newline, padding inside the
    // text, a character outside the alphabet, a leading '='.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zg==Zg==", "Zm9v!A==", "=Zm9"}) {
        std::string out = "junk";
        EXPECT_FALSE(engine::safeBase64DecodeString(bad, out)) << bad;
        // A failed decode clears the output rather than leaving old or partial text.
        EXPECT_EQ(out, "");
    }
}

using LocalConfig = TempHome;

TEST_F(LocalConfig, DefaultsEmptyValuesAndEmptyNames) {
    EXPECT_EQ(UILocalConfig::getConfigString("never", "dflt"), "dflt");
    EXPECT_EQ(UILocalConfig::getConfigInt("never", 17), 17);
    UILocalConfig::setConfigString("blank", "");
    EXPECT_EQ(UILocalConfig::getConfigString("blank", "dflt"), "");
    UILocalConfig::setConfigInt("count", -3);
    EXPECT_EQ(UILocalConfig::getConfigInt("count", 0), -3);
    // The int is stored as decimal text, so it also reads as a string.
    EXPECT_EQ(UILocalConfig::getConfigString("count", ""), "-3");

    // A stored value whose encoding equals the default still reads as itself.
    UILocalConfig::setConfigString("one", "1");
    // The stored text is the Base64 of "1", the very string passed as default; the read must still
    // give the decoded value.
    EXPECT_EQ(UILocalConfig::getConfigString("one", engine::safeBase64EncodeString("1")), "1");

    // An empty name stores nothing and writes nothing.
    const std::string file = engine::UserDefault::getInstance()->getFilePath();
    // The file is removed first, so the exists check below shows the empty-name calls did not
    // write it again.
    std::filesystem::remove(file);
    UILocalConfig::setConfigString("", "x");
    EXPECT_EQ(UILocalConfig::storeConfigString("", "x"), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(UILocalConfig::getConfigString("", "d"), "d");
}

TEST_F(LocalConfig, KeysAndValuesAreStoredInBase64) {
    UILocalConfig::setConfigString("dicomServerTitle", "ARCHIVE <1> & \"2\"");
    std::ifstream in(engine::UserDefault::getInstance()->getFilePath());
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(file.find(engine::safeBase64EncodeString("dicomServerTitle")), std::string::npos);
    EXPECT_NE(file.find(engine::safeBase64EncodeString("ARCHIVE <1> & \"2\"")), std::string::npos);
    EXPECT_EQ(file.find("ARCHIVE"), std::string::npos);

    // A value that is not Base64 (written by hand) reads as "", not as garbage.
    engine::UserDefault::getInstance()->setStringForKey(engine::safeBase64EncodeString("hand"), "not base64!");
    EXPECT_EQ(UILocalConfig::getConfigString("hand", "d"), "");
}

// Settings survive the end of the process: one written and flushed at once, and one only
// stored, which the process writes on its way out.
TEST_F(LocalConfig, SettingsSurviveAProcessRestart) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // setConfigString writes the file at once, storeConfigString only keeps the value in
        // memory; std::exit runs static destructors, unlike _exit, and that writes it.
        UILocalConfig::setConfigString("app_identifier", "12345");
        UILocalConfig::storeConfigString("app_latest_version", "1.5\nwith a line break");
        std::exit(0);  // static destruction flushes the store
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Drops the parent's in-memory store, which never saw the child's writes, so the reads come
    // from the file.
    restart();
    EXPECT_EQ(UILocalConfig::getConfigString("app_identifier", ""), "12345");
    EXPECT_EQ(UILocalConfig::getConfigString("app_latest_version", ""), "1.5\nwith a line break");
    // The directory is new for this test, so these two are the only names.
    EXPECT_EQ(UILocalConfig::configNames(), (std::vector<std::string>{"app_identifier", "app_latest_version"}));
}

TEST_F(LocalConfig, ConcurrentWritersLoseNothing) {
    std::vector<std::thread> workers;
    // Four threads write 25 names each, 100 in all, reading w0_0 between writes to mix reads with
    // writes.
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                UILocalConfig::setConfigInt("w" + std::to_string(t) + "_" + std::to_string(i), i);
                (void)UILocalConfig::getConfigInt("w0_0", 0);
            }
        });
    for (auto& w : workers) w.join();
    // Every value must come back from the file; the default -1 tells a lost name from the value 0.
    restart();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i) EXPECT_EQ(UILocalConfig::getConfigInt("w" + std::to_string(t) + "_" + std::to_string(i), -1), i);
}

using Store = TempHome;

TEST_F(Store, UnreadableFileIsKeptAsideNotOverwritten) {
    const std::string file = home_ + "/UserDefault.xml";
    { std::ofstream(file) << "<userDefaultRoot><entry key="; }
    EXPECT_EQ(engine::UserDefault::getInstance()->getStringForKey("k", "d"), "d");
    // The write after the failed read keeps the unreadable file as a .bad copy instead of
    // overwriting it; after restart the new file holds k.
    engine::UserDefault::getInstance()->setStringForKey("k", "v");
    EXPECT_TRUE(std::filesystem::exists(file + ".bad"));
    restart();
    EXPECT_EQ(engine::UserDefault::getInstance()->getStringForKey("k", "d"), "v");
}

TEST_F(Store, TypedValuesRoundTrip) {
    auto* s = engine::UserDefault::getInstance();
    s->setIntegerForKey("i", -7);
    s->setFloatForKey("f", 0.1f);
    s->setBoolForKey("b", true);
    s->setStringForKey("t", "  spaced\ttext  ");
    // Deleting a key that was never set must be harmless.
    s->deleteValueForKey("gone");
    restart();
    s = engine::UserDefault::getInstance();
    EXPECT_EQ(s->getIntegerForKey("i", 0), -7);
    // Exact equality, not a tolerance: the float must read back from the file as the same 0.1f.
    EXPECT_EQ(s->getFloatForKey("f", 0.0f), 0.1f);
    EXPECT_TRUE(s->getBoolForKey("b", false));
    EXPECT_EQ(s->getStringForKey("t"), "  spaced\ttext  ");
    EXPECT_FALSE(s->hasKey("gone"));
    // The default 99 after restart shows the deletion reached the file.
    s->deleteValueForKey("i");
    restart();
    EXPECT_EQ(engine::UserDefault::getInstance()->getIntegerForKey("i", 99), 99);
}
