// The viewer screens' panels without a window: the window editor's linked fields and its
// verdicts, where the tool disk puts its items and what it sends, the heights and order of
// the favourites list, and the files of captures and favourites (names that never collide,
// removals that never leave the data folder).
#include "archive/NSDBDataModel.h"
#include "engine/Director.h"
#include "engine/Paths.h"
#include "framework/NSNotificationCenter.h"
#include "framework/UIJson.h"
#include "screens/editWW.h"
#include "screens/favoriteList.h"
#include "screens/screenCapture.h"
#include "screens/toolDisk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace screens;

// applyWindowRule fills in the other fields from the one named in changed. Traces: width 400 and
// level 40 give the bounds 40-200 = -160 and 40+200 = 240; bounds -160 and 340 give width 500 and
// level 90.
TEST(WindowEditor, LinkedFieldsFollowTheFieldBeingTyped) {
    struct Case {
        const char* what;
        const char* changed;
        windowFields in, out;
    };
    // A field text that is not a number reads as 0. Equal bounds, a lower bound above the upper
    // one, or a width of 0 leave every field as it was; results are rounded to four decimals, so
    // 0.33333/2 gives a level of 0.1667.
    const Case cases[] = {
        {"width typed: the bounds follow", "editWW", {"400", "40", "0", "0"}, {"400", "40", "-160", "240"}},
        {"upper bound typed: width and level follow", "editMax", {"400", "40", "-160", "340"}, {"500", "90", "-160", "340"}},
        {"level typed", "editWL", {"80", "-5", "1", "2"}, {"80", "-5", "-45", "35"}},
        {"halves keep their decimals", "editWW", {"25", "0", "", ""}, {"25", "0", "-12.5", "12.5"}},
        {"four decimals at most", "editMin", {"", "", "0", "0.33333"}, {"0.3333", "0.1667", "0", "0.33333"}},
        {"equal bounds change nothing", "editMin", {"400", "40", "100", "100"}, {"400", "40", "100", "100"}},
        {"bounds the wrong way round change nothing", "editMax", {"400", "40", "100", "50"}, {"400", "40", "100", "50"}},
        {"width 0 leaves the bounds", "editWW", {"0", "40", "-160", "240"}, {"0", "40", "-160", "240"}},
        {"a text that is no number reads as 0", "editWW", {"-", "40", "-160", "240"}, {"-", "40", "-160", "240"}},
        {"an empty level reads as 0", "editWW", {"100", "", "7", "8"}, {"100", "", "-50", "50"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        windowFields f = c.in;
        applyWindowRule(c.changed, f);
        EXPECT_EQ(f.width, c.out.width);
        EXPECT_EQ(f.level, c.out.level);
        EXPECT_EQ(f.min, c.out.min);
        EXPECT_EQ(f.max, c.out.max);
    }
    // windowRuleText drops trailing zeros and prints a tiny negative such as -0.00001 as "0".
    EXPECT_EQ(windowRuleText(40), "40");
    EXPECT_EQ(windowRuleText(12.5), "12.5");
    EXPECT_EQ(windowRuleText(-0.00001), "0");
    EXPECT_EQ(windowRuleText(-1500), "-1500");
}

// checkWindowFields returns 0 for a good window, 1 for an empty, zero or negative width and 2 for
// a lower bound above the upper one; width is checked first, and both numbers are written even
// when refused.
TEST(WindowEditor, ConfirmRefusesABadWidthOrBoundsTheWrongWayRound) {
    struct Case {
        const char* what;
        windowFields f;
        int verdict;
        float width, level;
    };
    const Case cases[] = {
        {"a good window", {"400", "40", "-160", "240"}, 0, 400, 40},
        {"equal bounds are accepted", {"400", "40", "100", "100"}, 0, 400, 40},
        {"an empty width", {"", "40", "-160", "240"}, 1, 0, 40},
        {"a negative width", {"-5", "40", "-160", "240"}, 1, -5, 40},
        {"width 0", {"0", "40", "-160", "240"}, 1, 0, 40},
        {"lower above upper", {"400", "40", "300", "200"}, 2, 400, 40},
        {"width checked before the bounds", {"0", "0", "3", "1"}, 1, 0, 0},
        {"decimals", {"0.5", "-0.25", "-0.5", "0"}, 0, 0.5f, -0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both start at -1 so the test sees that checkWindowFields wrote them in every case.
        float w = -1, l = -1;
        EXPECT_EQ(checkWindowFields(c.f, w, l), c.verdict);
        EXPECT_FLOAT_EQ(w, c.width);
        EXPECT_FLOAT_EQ(l, c.level);
    }
    // windowJson writes width and level as quoted strings with six decimals.
    const std::string json = windowJson(400, 40);
    EXPECT_EQ(json, "{\"ww\":\"400.000000\",\"wl\":\"40.000000\"}");
}

// diskItemPositions puts n items at radius 110 around the centre, spaced 360/n degrees
// counterclockwise. For 3, 4 and 5 items the first is at the top (90°); for the other counts it is
// at the right (0°).
TEST(ToolDisk, ItemsLieOnTheCircleFromTheRightOrFromTheTop) {
    const engine::Vec2 c(200, 300);
    // Angles come out in [0, 360), but one just below 0 down to -0.01 stays negative so it is
    // still compared near 0.
    auto angleOf = [&](engine::Vec2 p) {
        float a = std::atan2(p.y - c.y, p.x - c.x) * 180.0f / 3.14159265f;
        return a < -0.01f ? a + 360 : a;
    };
    struct Case {
        int n;
        std::vector<float> degrees;
    };
    const Case cases[] = {{1, {0}},
                          {2, {0, 180}},
                          {3, {90, 210, 330}},
                          {4, {90, 180, 270, 0}},
                          {5, {90, 162, 234, 306, 18}},
                          {6, {0, 60, 120, 180, 240, 300}},
                          {8, {0, 45, 90, 135, 180, 225, 270, 315}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.n);
        const std::vector<engine::Vec2> at = diskItemPositions(k.n, c);
        ASSERT_EQ(at.size(), k.degrees.size());
        for (size_t i = 0; i < at.size(); ++i) {
            EXPECT_NEAR(std::hypot(at[i].x - c.x, at[i].y - c.y), 110, 1e-3);
            // Shifting by 0.01 before fmod turns an angle just under 360 into one near 0: 359.999
            // becomes 360.009, then 0.009, then -0.001.
            EXPECT_NEAR(std::fmod(angleOf(at[i]) + 0.01f, 360) - 0.01f, k.degrees[i], 1e-3);
        }
    }
    // No items give no positions.
    EXPECT_TRUE(diskItemPositions(0, c).empty());
}

TEST(ToolDisk, PagesPlaceTheirItemsAndSendTheChosenCommand) {
    toolDisk* disk = toolDisk::create();
    ASSERT_NE(disk, nullptr);
    // The disk and the target are retained so they live through the test without a scene; both are
    // released at the end.
    disk->retain();
    engine::Node* target = engine::Node::create();
    target->retain();
    disk->setTarget(target);
    disk->setPresets({{"Abdomen", 400, 60}, {"Angio", 600, 300}, {"Bone", 1500, 300},
                      {"Brain", 80, 40}, {"Chest", 400, 40}, {"Lung", 1500, -400}});
    // A new disk starts on the Window page.
    EXPECT_EQ(disk->getPage(), toolDisk::Window);

    std::vector<std::pair<int, std::string>> heard;
    auto* centre = NSUI::NSNotificationCenter::getInstance();
    int observer = 0;
    for (int id : {9022, 9023, 9026, 9029, 9010, 9014, 9040, 9042, 9021})
        centre->addObserver(&observer, target,
                            [&heard](engine::Ref*, uint32_t nid, NSUI::NSNotificationData* d) {
                                heard.emplace_back(static_cast<int>(nid), d ? d->text : "");
                            },
                            id);
    // The disk posts some notifications queued and some for the next frame; five ticks deliver all
    // of them before the test looks.
    auto deliver = [&] {
        for (int i = 0; i < 5; ++i) centre->tick(0);
    };

    // The six presets at 0°, 60°, ... around the page's centre.
    ASSERT_TRUE(disk->chooseItem("WL_WW"));
    // Choosing WL_WW turns to the presets page and sends nothing.
    EXPECT_EQ(disk->getPage(), toolDisk::Presets);
    engine::Node* page = disk->getChildByName("toolDiskDetail");
    ASSERT_NE(page, nullptr);
    const engine::Size ps = page->getContentSize();
    // The six presets lie at 0°, 60° and so on around the middle of the page's content size, as
    // diskItemPositions gives for six.
    const std::vector<engine::Vec2> expected = diskItemPositions(6, {ps.width / 2, ps.height / 2});
    const char* names[] = {"Abdomen", "Angio", "Bone", "Brain", "Chest", "Lung"};
    for (int i = 0; i < 6; ++i) {
        engine::Node* item = page->getChildByName(names[i]);
        ASSERT_NE(item, nullptr) << names[i];
        EXPECT_NEAR(item->getPositionX(), expected[static_cast<size_t>(i)].x, 1e-3);
        EXPECT_NEAR(item->getPositionY(), expected[static_cast<size_t>(i)].y, 1e-3);
    }
    // The presets page also holds the return arrow in its middle.
    EXPECT_NE(page->getChildByName("toolDiskReturn"), nullptr);
    // Choosing a preset sends one notification with its width and level as JSON.
    ASSERT_TRUE(disk->chooseItem("Lung"));
    deliver();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, 9029);
    EXPECT_FLOAT_EQ(NSUI::UIJson::getJsonFloat(heard[0].second, "ww", 0), 1500);
    EXPECT_FLOAT_EQ(NSUI::UIJson::getJsonFloat(heard[0].second, "wl", 0), -400);

    // Page changes send nothing; the other pages send their commands.
    heard.clear();
    disk->showPage(toolDisk::Window);
    EXPECT_TRUE(disk->chooseItem("Default"));
    disk->showPage(toolDisk::ViewKinds);
    EXPECT_TRUE(disk->chooseItem("vr"));
    disk->showPage(toolDisk::Measure);
    EXPECT_TRUE(disk->chooseItem("angle"));
    // An item of another page is refused on the Measure page.
    EXPECT_FALSE(disk->chooseItem("Abdomen"));
    disk->showPage(toolDisk::Tiles);
    EXPECT_TRUE(disk->chooseItem("win2x2"));
    disk->showPage(toolDisk::Window);
    EXPECT_TRUE(disk->chooseItem("Input"));
    deliver();
    std::vector<int> ids;
    for (auto& h : heard) ids.push_back(h.first);
    // Queued and next-frame posts interleave by their own rules: compare the set.
    std::sort(ids.begin(), ids.end());
    // Five items chosen on four pages give five ids; the showPage calls add none.
    EXPECT_EQ(ids, std::vector<int>({9014, 9021, 9022, 9023, 9042}));

    // The observer is removed before the disk and the target are released.
    centre->removeObservers(&observer);
    disk->release();
    target->release();
}

// rowHeight depends on the row type, and for captures and favourites also on the aspect. A capture
// with aspect 0.99 or more gets 90, one at 0.98 or below 170; a favourite gets 120 at aspect 1 and
// 200 at 0.5; markers 40 and the intro 160.
TEST(FavoriteRows, HeightsFollowTheKindAndTheAspect) {
    captureListMetrics m;
    struct Case {
        int type;
        float aspect, height;
    };
    const Case cases[] = {{listObject::Capture, 1600.0f / 900.0f, 90}, {listObject::Capture, 0.5f, 170},
                          {listObject::Capture, 0.99f, 90},           {listObject::Capture, 0.98f, 170},
                          {listObject::Favorite, 1.0f, 120},          {listObject::Favorite, 0.5f, 200},
                          {listObject::Marker, 1.0f, 40},             {listObject::Intro, 1.0f, 160}};
    for (const Case& c : cases) {
        listObject row;
        row.type = c.type;
        row.aspect = c.aspect;
        EXPECT_FLOAT_EQ(m.rowHeight(row), c.height) << c.type << " " << c.aspect;
    }
}

TEST(FavoriteRows, OnlyTheLastOfConsecutiveMarkersAndNoneAtTheEnd) {
    NSUI::NSDBDataModel model;
    // Each row holds seven texts: id, type, two empty columns, image, time and scale; type "3" is
    // a marker, "1" a capture and "2" a favourite.
    auto add = [&](const char* id, const char* type, const char* image, const char* time, const char* scale) {
        for (const char* v : {id, type, "", "", image, time, scale}) model.addText(v);
        model.endRow();
    };
    add("1", "3", "", "2026-12-01 08:00:00", "1.0");
    add("2", "3", "", "2026-12-02 08:00:00", "1.0");
    add("3", "1", "/d/zv/tmp/capture/5.jpg", "2026-12-02 08:01:00", "1.78");
    add("4", "2", "/d/zv/favorite/6.dcm", "2026-12-02 08:02:00", "0.50");
    add("5", "3", "", "2026-12-03 08:00:00", "1.0");
    add("6", "3", "", "2026-12-04 08:00:00", "1.0");
    // Of the markers 1 and 2 only the later one is kept, the trailing markers 5 and 6 are dropped,
    // and an intro row is added at the end, so six rows become four.
    const auto rows = rowsFromDatabase(model);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]->id, 2);
    EXPECT_EQ(rows[0]->updateTime, "2026-12-02 08:00:00");
    EXPECT_EQ(rows[1]->type, listObject::Capture);
    // The capture's aspect comes from the scale column.
    EXPECT_FLOAT_EQ(rows[1]->aspect, 1.78f);
    EXPECT_EQ(rows[2]->type, listObject::Favorite);
    EXPECT_EQ(rows[2]->image, "/d/zv/favorite/6.dcm");
    // A row read from the database starts unticked.
    EXPECT_FALSE(rows[2]->ticked);
    // The added intro row has aspect 1.
    EXPECT_EQ(rows[3]->type, listObject::Intro);
    EXPECT_FLOAT_EQ(rows[3]->aspect, 1.0f);
    // The thumbnail path is the favourite's path with .dcm replaced by .png.
    EXPECT_EQ(favoriteThumbnailPath("/d/zv/favorite/6-1.dcm"), "/d/zv/favorite/6-1.png");
}

// Each test gets a fresh folder holding data, the writable path, and outside, a folder beside it.
class MediaFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tw_panels_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "data");
        fs::create_directories(dir / "outside");
        // The writable path ends with a slash; favoriteFolder below is built on it.
        engine::setWritablePath((dir / "data").string() + "/");
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(MediaFiles, NamesOfTheSameSecondNeverCollide) {
    // Two writers (a capture on the main thread, a favourite on a worker) at the same time.
    std::vector<std::string> names[4];
    // Four threads reserve 25 names each in the capture folder at the same time.
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t, &names] {
            // reserveMediaFile creates the file it names, which is why every name is checked to
            // exist below.
            for (int i = 0; i < 25; ++i) names[t].push_back(reserveMediaFile(captureFolder(), "jpg"));
        });
    for (auto& w : writers) w.join();
    std::set<std::string> all;
    for (auto& list : names)
        for (const std::string& n : list) {
            EXPECT_FALSE(n.empty());
            // rfind at position 0 checks that the name starts with the capture folder.
            EXPECT_EQ(n.rfind(captureFolder(), 0), 0u) << n;
            EXPECT_TRUE(fs::exists(n)) << n;
            all.insert(n);
        }
    // 4 x 25 = 100 names, all different.
    EXPECT_EQ(all.size(), 100u);
    // The thumbnail names of two favourites of one second differ too.
    const std::string a = reserveMediaFile(favoriteFolder(), "dcm"), b = reserveMediaFile(favoriteFolder(), "dcm");
    // Two favourites reserved one after the other differ, and so do their thumbnail paths.
    EXPECT_NE(favoriteThumbnailPath(a), favoriteThumbnailPath(b));
    EXPECT_EQ(favoriteFolder(), (dir / "data").string() + "/zv/favorite/");
}

TEST_F(MediaFiles, RemovalStaysInsideTheDataFolder) {
    const fs::path data = dir / "data";
    std::ofstream(data / "inside.jpg") << "x";
    // A file in outside that no removal may reach, and a symlink to it inside data.
    std::ofstream(dir / "outside" / "victim.jpg") << "x";
    fs::create_symlink(dir / "outside" / "victim.jpg", data / "link.jpg");
    fs::create_directories(data / "zv");
    struct Case {
        std::string path;
        bool removed;
    };
    // Only the plain file inside data is removed. A path through ".." out of data, a file in
    // outside, the symlink, the data folder with or without its slash, an empty path and a
    // relative path all return false.
    const Case cases[] = {{(data / "inside.jpg").string(), true},
                          {(data / "zv" / ".." / ".." / "outside" / "victim.jpg").string(), false},
                          {(dir / "outside" / "victim.jpg").string(), false},
                          {(data / "link.jpg").string(), false},
                          {data.string(), false},
                          {data.string() + "/", false},
                          {"", false},
                          {"relative.jpg", false}};
    for (const Case& c : cases) EXPECT_EQ(removeDataFile(c.path), c.removed) << c.path;
    EXPECT_FALSE(fs::exists(data / "inside.jpg"));
    // The file in outside is still there after all the refusals.
    EXPECT_TRUE(fs::exists(dir / "outside" / "victim.jpg"));
    // The zv folder used by the ".." case is left in place.
    EXPECT_TRUE(fs::is_directory(data / "zv"));
}
