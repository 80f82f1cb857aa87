// Files, pictures, layout files, fonts and URLs: no GL needed.
#include "engine/Application.h"
#include "engine/AudioEngine.h"
#include "engine/Director.h"
#include "engine/Texture2D.h"
#include "engine/TextureCache.h"
#include "engine/Button.h"
#include "engine/FileUtils.h"
#include "engine/Font.h"
#include "engine/Image.h"
#include "engine/Label.h"
#include "engine/Layout.h"
#include "engine/LayoutLoader.h"
#include "engine/ScrollView.h"
#include "engine/Sprite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>

using namespace engine;
namespace fs = std::filesystem;

namespace {

// Fixture that gives each test its own empty folder under the system temp directory, named by
// process id and test name so runs do not collide. It also saves and restores the FileUtils search
// paths, because FileUtils is a shared instance that several tests change.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tw_engine_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run with the same pid and test name before recreating
        // the folder.
        fs::remove_all(dir);
        fs::create_directories(dir);
        saved = FileUtils::getInstance()->getSearchPaths();
    }
    void TearDown() override {
        // TearDown runs even after a failed assertion, so later tests get the original lookup
        // order back.
        FileUtils::getInstance()->setSearchPaths(saved);
        fs::remove_all(dir);
    }
    std::string path(const std::string& rel) const { return (dir / rel).string(); }
    void write(const std::string& rel, const std::string& text) {
        // Parent folders are created so that write can target nested names such as first/pic.txt.
        fs::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel) << text;
    }
    fs::path dir;
    std::vector<std::string> saved;
};

}  // namespace

// pic.txt exists in both folders, so the folder listed first wins. only.txt is found in the second
// when the first lacks it, and a name found nowhere gives an empty path.
TEST_F(TempDir, SearchPathsAreTriedInOrder) {
    FileUtils* fu = FileUtils::getInstance();
    write("first/pic.txt", "1");
    write("second/pic.txt", "2");
    write("second/only.txt", "only");
    fu->setSearchPaths({path("first"), path("second")});
    EXPECT_EQ(fu->getStringFromFile(fu->fullPathForFilename("pic.txt")), "1");
    EXPECT_EQ(fu->getStringFromFile(fu->fullPathForFilename("only.txt")), "only");
    EXPECT_EQ(fu->fullPathForFilename("absent.txt"), "");
    fu->setSearchPaths({path("second"), path("first")});
    EXPECT_EQ(fu->getStringFromFile(fu->fullPathForFilename("pic.txt")), "2");
}

TEST_F(TempDir, WriteReadListRemoveAndTimes) {
    FileUtils* fu = FileUtils::getInstance();
    // A single call is expected to create all three nested levels.
    ASSERT_TRUE(fu->createDirectory(path("a/b/c")));
    ASSERT_TRUE(fu->writeStringToFile("hello", path("a/b/c/x.txt")));
    ASSERT_TRUE(fu->writeDataToFile({0, 1, 2}, path("a/y.bin")));
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(fu->getDataFromFile(path("a/y.bin"), bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 1, 2}));
    // "hello" is five bytes.
    EXPECT_EQ(fu->getFileSize(path("a/b/c/x.txt")), 5);
    // The modification time is read as seconds since the epoch; this checks that a real time comes
    // back, not zero or an error value.
    EXPECT_GT(fu->getFileModificationTime(path("a/y.bin")), 1600000000);
    // The listing is compared as an ordered vector. It holds files only, not folders, with x.txt
    // deep in b/c listed before y.bin.
    EXPECT_EQ(fu->listFilesRecursively(path("a")),
              (std::vector<std::string>{path("a/b/c/x.txt"), path("a/y.bin")}));
    // Writing into a folder that does not exist fails instead of creating it, and leaves no file
    // behind.
    EXPECT_FALSE(fu->writeStringToFile("x", path("missing/dir/z.txt")));
    EXPECT_FALSE(fu->isFileExist(path("missing/dir/z.txt")));
    EXPECT_TRUE(fu->removeDirectory(path("a")));
    EXPECT_FALSE(fu->isDirectoryExist(path("a")));
    // -1 is the size reported for a file that no longer exists.
    EXPECT_EQ(fu->getFileSize(path("a/y.bin")), -1);
}

TEST_F(TempDir, PngAndJpegRoundTripAndBrokenPicturesAreRefused) {
    std::vector<std::uint8_t> px(4 * 3 * 3);
    // Fills the 4 x 3 three-channel picture with a ramp, so the lossless PNG round trip compares
    // pixels that are not uniform.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 20);
    Image img;
    ASSERT_TRUE(img.initWithRaw(px.data(), 4, 3, 3));
    ASSERT_TRUE(img.saveToFile(path("p.png")));
    Image back;
    ASSERT_TRUE(back.initWithFile(path("p.png")));
    EXPECT_EQ(back.getWidth(), 4);
    EXPECT_EQ(back.getPixelRGBA(1, 2), img.getPixelRGBA(1, 2));
    Image flat;
    std::vector<std::uint8_t> grey(16 * 16 * 3, 90);
    flat.initWithRaw(grey.data(), 16, 16, 3);
    // JPEG is lossy, so a flat grey of 90 is used and the value read back may differ by 2.
    ASSERT_TRUE(flat.saveToFile(path("p.jpg")));
    Image jb;
    ASSERT_TRUE(jb.initWithFile(path("p.jpg")));
    // The top byte of getPixelRGBA is the red channel.
    EXPECT_NEAR(static_cast<int>(jb.getPixelRGBA(5, 5) >> 24), 90, 2);
    // A valid PNG signature followed by junk, so the decoder must reject the file after the
    // header.
    write("broken.png", "\x89PNG\r\n\x1a\nnot really");
    Image broken;
    EXPECT_FALSE(broken.initWithFile(path("broken.png")));
    // gif is not among the formats saveToFile writes, so the save fails.
    EXPECT_FALSE(img.saveToFile(path("p.gif")));
    // A sprite of a missing picture still exists and shows the placeholder.
    Sprite* s = Sprite::create(path("nothing.png"));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isPlaceholder());
    EXPECT_GT(s->getContentSize().width, 0);
}

// Covers UTF-8 and UTF-32 conversion both ways, code-point length, font lookup and how labels
// measure and wrap text.
TEST(Text, Utf8DecodingAndLabelMetrics) {
    EXPECT_EQ(utf8ToUtf32("a\xc3\xa9\xe4\xb8\xad"), U"aé中");
    // The three-byte sequence cut after two bytes gives one replacement character for each byte
    // present.
    EXPECT_EQ(utf8ToUtf32("\xe4\xb8"), U"\uFFFD\uFFFD");  // cut short
    EXPECT_EQ(utf32ToUtf8(U"aé中😀"), "aé中😀");
    // Length counts code points: three characters stored in nine bytes.
    EXPECT_EQ(utf8Length("日本語"), 3u);
    // Needs a DejaVu Sans font installed on the machine running the tests.
    ASSERT_FALSE(Font::findFontFile("DejaVu Sans").empty());
    // An empty font name selects the default face.
    Label* l = Label::create("Hello world, this wraps", "", 20);
    float oneLine = l->getContentSize().height;
    EXPECT_EQ(l->getStringNumLines(), 1);
    EXPECT_GT(l->getContentSize().width, 100);
    // With a maximum line width of 80, the text must wrap to at least three lines, none wider than
    // 80, and grow taller than two single lines.
    l->setMaxLineWidth(80);
    EXPECT_GT(l->getStringNumLines(), 2);
    EXPECT_LE(l->getTextWidth(), 80);
    EXPECT_GT(l->getContentSize().height, oneLine * 2);
    Label* big = Label::create("Hello", "", 40);
    Label* small = Label::create("Hello", "", 20);
    // Width grows with font size: 40 is about twice 20, within 4 units.
    EXPECT_NEAR(big->getContentSize().width, 2 * small->getContentSize().width, 4);
    // Chinese comes from the fallback face: real glyphs, not boxes of a fixed width.
    Font* f = Font::get("", 20);
    ASSERT_NE(f, nullptr);
    const Font::Glyph& zh = f->glyph(U'中');
    const Font::Glyph& other = f->glyph(U'国');
    EXPECT_NE(zh.bitmap, other.bitmap);
    // A missing font file falls back to the default face instead of failing.
    Label* fallback = Label::create("abc", "no/such/font.ttf", 20);
    EXPECT_GT(fallback->getContentSize().width, 10);
}

// The file is written as demo.xml but loaded as demo.csb, so the loader is expected to find the
// .xml layout on the search paths for a .csb name.
TEST_F(TempDir, LayoutFilesBuildTreesAndBadOnesAreRefused) {
    write("layouts/demo.xml", R"(<layout width="960" height="640">
  <Layout name="root" width="960" height="640" bgColor="44,44,44">
    <Button name="goBack" x="40" y="600" width="60" height="30" title="Back" fontSize="14" touchScale="2"/>
    <Text name="title" x="480" y="600" text="Patients" fontSize="30" color="255,255,0"/>
    <ScrollView name="list" width="200" height="300" innerHeight="900">
      <Layout name="row1" width="200" height="40" layout="horizontal"/>
    </ScrollView>
    <Slider name="sliderSlice" x="10" y="10" percent="40"/>
    <TextField name="pwd" placeholder="password" password="true" maxLength="8"/>
  </Layout>
</layout>)");
    FileUtils::getInstance()->setSearchPaths({dir.string()});
    LayoutLoader* loader = LayoutLoader::getInstance();
    // The loader is shared across tests, so purging first makes the cache count below start from
    // zero.
    loader->purgeCache();
    std::string error;
    Node* root = loader->load("demo.csb", &error);
    ASSERT_NE(root, nullptr) << error;
    EXPECT_EQ(root->getName(), "root");
    auto* back = root->findChild<Button>("goBack");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getTitleText(), "Back");
    EXPECT_EQ(back->getTouchAreaScale(), 2);
    EXPECT_EQ(root->findChild<Label>("title")->getString(), "Patients");
    // The colour attribute gives red, green and blue, and alpha defaults to 255.
    EXPECT_EQ(root->findChild<Label>("title")->getTextColor(), Color4B(255, 255, 0, 255));
    auto* list = root->findChild<ScrollView>("list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getInnerContainerSize().height, 900);
    EXPECT_NE(root->findChildByName("row1"), nullptr);  // found through the scroll container
    EXPECT_EQ(loader->cachedFiles(), 1u);
    // A second load uses the cached parse but still builds a separate tree, and the cache still
    // holds one file.
    Node* again = loader->load("demo.csb");
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, root);  // a fresh tree from the cached parse
    EXPECT_EQ(loader->cachedFiles(), 1u);

    struct Bad {
        const char* xml;
        const char* reason;
    };
    // Each malformed document must give null and an error containing the reason text. error is
    // cleared on each pass because it is reused.
    for (const Bad& b : {Bad{"<layout width='1' height='1'><Button name='x'>", "XML error"},
                         Bad{"<layout width='1' height='1'><Gizmo/></layout>", "unknown element <Gizmo>"},
                         Bad{"<layout width='1' height='1'><Node x='abc'/></layout>", "bad value 'abc' for x"},
                         Bad{"<layout width='1' height='1'><Text color='1,2'/></layout>", "bad value '1,2' for color"},
                         Bad{"<other/>", "no <layout> element"},
                         Bad{"<layout width='wide' height='1'/>", "numeric width"}}) {
        error.clear();
        EXPECT_EQ(loader->loadFromString(b.xml, &error), nullptr) << b.xml;
        EXPECT_NE(error.find(b.reason), std::string::npos) << error;
    }
    // A layout missing from the search paths gives exactly this message.
    EXPECT_EQ(loader->load("absent.csb", &error), nullptr);
    EXPECT_EQ(error, "layout not found");
    // For a missing layout, createNode returns a placeholder node named after the file instead of
    // null.
    Node* placeholder = loader->createNode("absent.csb");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->getName(), "absent.csb");
    loader->purgeCache();
    EXPECT_EQ(loader->cachedFiles(), 0u);
}

// Only web addresses reach the opener. A file URL, an argument-like string, a script URL and a URL
// with an embedded newline are all refused before it runs, so opened records a single call.
TEST(Application, OpensOnlyWebAddresses) {
    std::vector<std::string> opened;
    Application::setURLOpener([&](const std::string& u) {
        opened.push_back(u);
        return true;
    });
    EXPECT_TRUE(Application::openURL("https://example.org/ads/newversionPC.html"));
    EXPECT_FALSE(Application::openURL("file:///etc/passwd"));
    EXPECT_FALSE(Application::openURL("--help"));
    EXPECT_FALSE(Application::openURL("javascript:alert(1)"));
    EXPECT_FALSE(Application::openURL("http://x\n--evil"));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/ads/newversionPC.html"});
    // Clearing the opener keeps this hook from reaching later tests.
    Application::setURLOpener(nullptr);
}

// Starts two async loads, one of a missing file. The callbacks are expected on the main thread
// during stepFrame, so the loop steps frames until the good load reports.
TEST_F(TempDir, AsyncPictureLoadsCompleteOnTheMainThread) {
    std::vector<std::uint8_t> px(6 * 5 * 4, 255);
    Image img;
    img.initWithRaw(px.data(), 6, 5, 4);
    ASSERT_TRUE(img.saveToFile(path("async.png")));
    Texture2D* got = nullptr;
    int calls = 0, missingCalls = 0;
    TextureCache* cache = TextureCache::getInstance();
    cache->addImageAsync(path("async.png"), [&](Texture2D* t) {
        EXPECT_TRUE(Director::getInstance()->isMainThread());
        got = t;
        ++calls;
    });
    cache->addImageAsync(path("nothing.png"), [&](Texture2D* t) {
        EXPECT_EQ(t, nullptr);
        ++missingCalls;
    });
    // At most 500 frames with 2 ms sleeps between them, roughly a second, before giving up.
    for (int i = 0; i < 500 && calls == 0; ++i) {
        Director::getInstance()->stepFrame(0.01f);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(calls, 1);
    // By the time the good load has reported, the missing file's callback must have run once with
    // a null texture.
    EXPECT_EQ(missingCalls, 1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->getPixelsWide(), 6);
    EXPECT_EQ(cache->getTextureForKey(path("async.png")), got);  // cached for the next user
    // Removes the texture so the shared cache does not carry it into other tests.
    cache->removeTextureForKey(path("async.png"));
}

// Effects must load and play without error whether or not an audio device is present.
TEST_F(TempDir, SoundEffectsAreHarmlessWithoutADevice) {
    // A tiny 8-bit mono WAV: 100 samples of silence.
    std::string wav = "RIFF";
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 255); };
    auto u16 = [&](std::uint16_t v) { wav += static_cast<char>(v & 255); wav += static_cast<char>(v >> 8); };
    // The RIFF chunk size counts the 36 header bytes after this field plus the 100 data bytes.
    u32(36 + 100);
    wav += "WAVEfmt ";
    // The fmt chunk: a 16-byte body, PCM format 1, one channel, 8000 samples per second, 8000
    // bytes per second, one-byte frames and 8 bits per sample.
    u32(16); u16(1); u16(1); u32(8000); u32(8000); u16(1); u16(8);
    wav += "data";
    u32(100);
    // For unsigned 8-bit samples, 128 is the midpoint, which is silence.
    wav += std::string(100, static_cast<char>(128));
    write("ding.wav", wav);
    // The header's size field is not a number and junk follows WAVE, so preloading must fail.
    write("bad.wav", "RIFF....WAVEjunk");
    AudioEngine* audio = AudioEngine::getInstance();
    EXPECT_TRUE(audio->preloadEffect(path("ding.wav")));
    EXPECT_FALSE(audio->preloadEffect(path("missing.wav")));
    EXPECT_FALSE(audio->preloadEffect(path("bad.wav")));
    unsigned id = audio->playEffect(path("ding.wav"));
    // A non-zero id is expected exactly when a device exists, so the test passes on machines
    // without sound.
    EXPECT_EQ(id != 0, audio->hasDevice());
    EXPECT_EQ(audio->playEffect(path("missing.wav")), 0u);
    audio->stopAllEffects();
    audio->end();
}

// Every screen layout shipped in resources/ loads, and offers the children screens look up.
TEST(Layouts, ShippedLayoutsLoadWithTheirNamedChildren) {
    // Reads the layouts from the source tree at TARNWICK_SOURCE_DIR and expects at least 30 of
    // them.
    std::string dir = std::string(TARNWICK_SOURCE_DIR) + "/resources/layouts";
    FileUtils* fu = FileUtils::getInstance();
    auto files = fu->listFiles(dir);
    ASSERT_GE(files.size(), 30u);
    // Every shipped file must parse; when one does not, the failure message shows the file name
    // and the loader's error.
    for (const auto& f : files) {
        std::string error;
        EXPECT_NE(LayoutLoader::getInstance()->loadFromString(fu->getStringFromFile(f), &error), nullptr)
            << f << ": " << error;
    }
    struct Expect {
        const char* file;
        std::vector<const char*> names;
    };
    // These are names looked up with findChildByName in each listed layout, so the children may
    // sit at any depth.
    for (const Expect& e : {Expect{"patientList.xml", {"appName", "list", "importImage", "logo", "search", "wifi", "btnFavorite"}},
                            Expect{"singleViewPC.xml", {"tool", "goBack", "btnCmdToolbox", "btnCmdFavorite", "Image_5", "selectLine"}},
                            Expect{"2DTool.xml", {"btnCmdPlay", "sliderSlice", "roiList", "btnCmdWL"}},
                            Expect{"editWW.xml", {"editWW_window", "editWW_level", "editWW_min", "editWW_max"}},
                            Expect{"dcmNodeInfo.xml", {"dcmSend_Input", "inputIP", "dcmNode_send", "dcmNode_send_input"}}}) {
        Node* root = LayoutLoader::getInstance()->loadFromString(fu->getStringFromFile(dir + "/" + e.file));
        ASSERT_NE(root, nullptr) << e.file;
        for (const char* n : e.names) EXPECT_NE(root->findChildByName(n), nullptr) << e.file << " lacks " << n;
    }
    // The top node of singleViewPC is named root.
    EXPECT_EQ(LayoutLoader::getInstance()->loadFromString(fu->getStringFromFile(dir + "/singleViewPC.xml"))->getName(), "root");
}
