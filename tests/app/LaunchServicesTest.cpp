// The online services at launch, in the background and foreground, and at shutdown, with
// the service stand-in listening on loopback.
#include "app/AppDelegate.h"
#include "services/ServiceFixture.h"
#include "services/adsApplication.h"
#include "services/statApplication.h"

#include <gtest/gtest.h>

using namespace servicetest;

namespace {

class LaunchServices : public ServiceTest {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
        ServiceTest::SetUp();
        services::adsApplication::openUrl = [](const std::string&) {};
    }
    void TearDown() override {
        if (!std::getenv("DISPLAY")) return;
        engine::Director::getInstance()->reset();
        services::adsApplication::openUrl = nullptr;
        ServiceTest::TearDown();
    }
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& r : service_.requests()) out.push_back(r.path);
        return out;
    }
};

}  // namespace

TEST_F(LaunchServices, StartedInOrderAndStoppedAtShutdown) {
    updateVersion_ = "0";  // nothing newer on offer: every check ends idle
    startService();
    AppDelegate delegate(AppDelegate::Options{true, false});
    ASSERT_TRUE(delegate.launch());
    // Statistics ask for their address before the first scene; the update check follows it.
    ASSERT_TRUE(pumpUntil([&] { return paths().size() >= 3; }));
    pumpFor(0.3);
    const std::vector<std::string> atLaunch{"/st/gi.php", "/ud/cv2.php", "/ud/u.php"};
    EXPECT_EQ(paths(), atLaunch);
    EXPECT_FALSE(services::statApplication::getInstance()->statUrl().empty());

    // Back from the background: a new check, and the folders stay as they are.
    service_.clearRequests();
    delegate.enterBackground();
    delegate.enterForeground();
    ASSERT_TRUE(pumpUntil([&] { return paths().size() >= 2; }));
    const std::vector<std::string> atForeground{"/ud/cv2.php", "/ud/u.php"};
    EXPECT_EQ(paths(), atForeground);
    EXPECT_EQ(NSUI::UILocalConfig::getConfigInt("update_now", 1), 1);

    delegate.shutdown();
    EXPECT_EQ(services::adsApplication::existingInstance(), nullptr);
}

TEST_F(LaunchServices, NothingIsSentWithoutAServiceAddress) {
    startService(false);
    AppDelegate delegate(AppDelegate::Options{true, false});
    ASSERT_TRUE(delegate.launch());
    pumpFor(1.0);
    delegate.enterBackground();
    delegate.enterForeground();
    pumpFor(1.0);
    delegate.shutdown();
    EXPECT_TRUE(service_.requests().empty());
}
