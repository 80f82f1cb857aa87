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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

// A free TCP port above 10000 on 127.0.0.1.
int freeLoopbackPort() {
    for (;;) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
            port = ntohs(sa.sin_port);
        ::close(fd);
        if (port > 10000) return port;
    }
}

bool loopbackPortOpen(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connect succeeds only while something listens on the port. The test relies on this to see
    // the receiving server open after launch and closed after shutdown.
    bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return open;
}

}  // namespace

TEST(Launch, WindowSearchPathsDesignSizeFirstSceneAndSettings) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    char tmpl[] = "/tmp/tarnwick-launch-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The settings singleton is destroyed before the writable path moves to the new folder, so the
    // settings set below are read and stored there rather than in an earlier folder.
    engine::UserDefault::destroyInstance();
    engine::setWritablePath(tmpl);
    // LC_ALL and LC_MESSAGES take precedence over LANG when the locale is resolved. Removing them
    // makes LANG decide, so translate("appName") below is the English text.
    setenv("LANG", "en_US.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    // The receiving server starts with the launch: keep it on loopback, on a port of its own.
    const int port = freeLoopbackPort();
    NSUI::UILocalConfig::setConfigString("dicomLocalAddress", "127.0.0.1");
    NSUI::UILocalConfig::setConfigString("dicomLocalPort", std::to_string(port));

    AppDelegate delegate(AppDelegate::Options{true});
    ASSERT_TRUE(delegate.launch());
    EXPECT_TRUE(loopbackPortOpen(port));
    engine::Director* d = engine::Director::getInstance();
    ASSERT_NE(d->getOpenGLView(), nullptr);

    const auto paths = engine::FileUtils::getInstance()->getSearchPaths();
    // The active update folder first, then the installed resources.
    ASSERT_EQ(paths.size(), 6u);
    EXPECT_NE(paths[0].find("zv/update/temp1"), std::string::npos);
    for (size_t i = 1; i < paths.size(); ++i)
        EXPECT_NE(paths[i].find(AppDelegate::kSearchPaths[i - 1]), std::string::npos);

    AppConfig* c = getAppConfig();
    EXPECT_EQ(c->designSize.width, 960);
    EXPECT_EQ(c->designSize.height, 640);
    EXPECT_EQ(c->winSize.width, d->getWinSize().width);
    EXPECT_EQ(c->winSize.height, d->getWinSize().height);
    EXPECT_EQ(NSUI::translate("appName"), "Tarnwick");
    EXPECT_TRUE(NSUI::NSDataManager::getInstance()->isScheduled());
    EXPECT_EQ(NSUI::UILocalConfig::getConfigString("app_current_version", ""), "1.4");
    // The example study is only checked when the build produced example.zip. Without it, a first
    // start has nothing to import.
    if (std::filesystem::exists(std::string(TARNWICK_BINARY_DIR) + "/resources/example.zip")) {
        // A new user's first start: the example study is in the archive the first scene shows.
        dicomDB* db = dicomDB::create();
        ASSERT_NE(db, nullptr);
        NSUI::NSDBDataModel patients;
        EXPECT_TRUE(db->queryPatients(&patients));
        EXPECT_EQ(patients.rowCount(), 1);
        // Row 0, column 2 of the patient model holds the expected name.
        EXPECT_EQ(patients.getText(0, 2), "Example^Demo Patient");
        db->close();
        db->release();
    }

    // One frame of 0.016 s is stepped before the running scene and its named children are looked
    // up.
    d->stepFrame(0.016f);
    ASSERT_NE(d->getRunningScene(), nullptr);
    // The first screen is the patient list, titled with the application's name.
    ASSERT_NE(d->getRunningScene()->findChildByName("patientList"), nullptr);
    auto* name = dynamic_cast<engine::Label*>(d->getRunningScene()->findChildByName("appTitle"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->getString(), "Tarnwick");

    // After shutdown the port must be closed and the translator gone. The director is reset and
    // the settings destroyed before the writable path is cleared and the folder removed.
    delegate.shutdown();
    EXPECT_FALSE(loopbackPortOpen(port));
    EXPECT_EQ(NSUI::NSLanguage::translator(), nullptr);
    d->reset();
    engine::UserDefault::destroyInstance();
    engine::setWritablePath("");
    std::filesystem::remove_all(tmpl);
}
