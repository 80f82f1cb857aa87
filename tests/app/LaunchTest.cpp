// The launch of the workstation under a display (Xvfb).
#include "app/AppConfig.h"
#include "app/AppDelegate.h"
#include "archive/dicomDB.h"
#include "engine/Director.h"
#include "engine/FileUtils.h"
#include "engine/GLView.h"
#include "engine/Label.h"
#include "engine/Paths.h"
#include "engine/Scene.h"
#include "engine/UserDefault.h"
#include "framework/NSDataManager.h"
#include "framework/NSLanguage.h"
#include "framework/UILocalConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

TEST(Launch, WindowSearchPathsDesignSizeFirstSceneAndSettings) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    char tmpl[] = "/tmp/tarnwick-launch-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    engine::UserDefault::destroyInstance();
    engine::setWritablePath(tmpl);
    setenv("LANG", "en_US.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");

    AppDelegate delegate(AppDelegate::Options{true});
    ASSERT_TRUE(delegate.launch());
    engine::Director* d = engine::Director::getInstance();
    ASSERT_NE(d->getOpenGLView(), nullptr);

    const auto paths = engine::FileUtils::getInstance()->getSearchPaths();
    ASSERT_EQ(paths.size(), 5u);
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_NE(paths[i].find(AppDelegate::kSearchPaths[i]), std::string::npos);

    AppConfig* c = getAppConfig();
    EXPECT_EQ(c->designSize.width, 960);
    EXPECT_EQ(c->designSize.height, 640);
    EXPECT_EQ(c->winSize.width, d->getWinSize().width);
    EXPECT_EQ(c->winSize.height, d->getWinSize().height);
    EXPECT_EQ(NSUI::translate("appName"), "Tarnwick");
    EXPECT_TRUE(NSUI::NSDataManager::getInstance()->isScheduled());
    EXPECT_EQ(NSUI::UILocalConfig::getConfigString("app_current_version", ""), "1.4");
    if (std::filesystem::exists(std::string(TARNWICK_BINARY_DIR) + "/resources/example.zip")) {
        // A new user's first start: the example study is in the archive the first scene shows.
        dicomDB* db = dicomDB::create();
        ASSERT_NE(db, nullptr);
        NSUI::NSDBDataModel patients;
        EXPECT_TRUE(db->queryPatients(&patients));
        EXPECT_EQ(patients.rowCount(), 1);
        EXPECT_EQ(patients.getText(0, 2), "Example^Demo Patient");
        db->close();
        db->release();
    }

    d->stepFrame(0.016f);
    ASSERT_NE(d->getRunningScene(), nullptr);
    auto* name = dynamic_cast<engine::Label*>(d->getRunningScene()->getChildByName("appName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->getString(), "Tarnwick");

    delegate.shutdown();
    EXPECT_EQ(NSUI::NSLanguage::translator(), nullptr);
    d->reset();
    engine::UserDefault::destroyInstance();
    engine::setWritablePath("");
    std::filesystem::remove_all(tmpl);
}
