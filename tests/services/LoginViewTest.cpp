// The account view driven through its buttons against the service stand-in.
#include "ServiceFixture.h"

#include "engine/Ref.h"
#include "engine/Scene.h"
#include "framework/NSControls.h"
#include "framework/NSRichText.h"
#include "services/login.h"

#include <vector>

using namespace servicetest;
using services::accountService;
using services::login;
using NSUI::UILocalConfig;

namespace {

class LoginView : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // Adds the project resources to the search paths so the view can load its layout; the base
        // fixture saved the old paths and restores them in its TearDown.
        engine::FileUtils::getInstance()->setSearchPaths({std::string(TARNWICK_SOURCE_DIR) + "/resources"});
        scene_ = engine::Scene::create();
        // One frame with zero time makes the scene current before any view is added to it.
        engine::Director::getInstance()->runWithScene(scene_);
        engine::Director::getInstance()->stepFrame(0);
    }
    void TearDown() override {
        scene_->removeAllChildren();
        views_.clear();
        ServiceTest::TearDown();
    }
    // Wraps the view in a RefPtr and adds it to the scene, so it is still readable after it has
    // closed.
    login* open() {
        login* v = login::create();
        // A view removes itself from the scene when it closes; the test keeps it for its checks.
        views_.emplace_back(v);
        scene_->addChild(v);
        return v;
    }
    void type(login* v, const std::string& field, const std::string& text) {
        NSUI::NSTextField* f = v->field(field);
        // Stops the current helper at once if the view has no such field, and names the field in
        // the failure.
        ASSERT_NE(f, nullptr) << field;
        f->setText(text);
    }
    // Clicks a button that sends a request and waits for its answer.
    void clickAndWait(login* v, const std::string& button) {
        v->clicked(button);
        // The activity overlay must appear right after the click; if it does not, the click sent
        // no request.
        EXPECT_TRUE(v->activityShown()) << button;
        // The answer arrives only while frames run, so the helper pumps until the overlay goes or
        // the 20 s default runs out.
        EXPECT_TRUE(pumpUntil([&] { return !v->activityShown(); })) << button;
    }
    // Walks every mail and keeps the last one sent to this address of this kind, so a newer code
    // replaces an older one. It returns an empty string if there is none.
    std::string lastCode(const std::string& mail, const std::string& kind) {
        std::string code;
        for (const auto& m : service_.mails())
            if (m.to == mail && m.kind == kind) code = m.code;
        return code;
    }
    engine::Scene* scene_ = nullptr;
    std::vector<engine::RefPtr<login>> views_;
};

}  // namespace

TEST_F(LoginView, RegisterSignInAndSignOutThroughTheForms) {
    startService();
    login* v = open();
    EXPECT_EQ(v->getName(), "login_view");
    // A view opened while signed out starts in sign-in mode.
    ASSERT_EQ(v->mode(), accountService::kSignIn);
    v->clicked("new");
    ASSERT_EQ(v->mode(), accountService::kRegister);
    for (const char* f : {"confirm", "email", "password", "name"}) EXPECT_NE(v->field(f), nullptr) << f;
    EXPECT_TRUE(v->field("password")->isSecure());
    type(v, "email", "gina@example.org");
    clickAndWait(v, "getCode");
    EXPECT_EQ(v->lastMessage(), "login_setmail_getcode");
    type(v, "name", "gina");
    type(v, "password", "pw9");
    type(v, "confirm", lastCode("gina@example.org", "verify"));
    clickAndWait(v, "login");
    EXPECT_EQ(v->lastMessage(), "login_reg_ok");
    ASSERT_EQ(v->mode(), accountService::kSignIn);

    // The account name padded with spaces, rather than the mail address, still signs in here.
    type(v, "email", "  gina ");
    type(v, "password", "pw9");
    clickAndWait(v, "login");
    EXPECT_TRUE(v->closed());
    EXPECT_TRUE(accountService::signedIn());

    // Opened again while signed in: the profile; signing out writes the setting at once.
    login* profile = open();
    ASSERT_EQ(profile->mode(), accountService::kProfile);
    profile->clicked("change");
    EXPECT_EQ(profile->mode(), accountService::kChange);
    profile->clicked("goBack");
    EXPECT_EQ(profile->mode(), accountService::kProfile);
    // In profile mode the login button signs out and closes the view.
    profile->clicked("login");
    EXPECT_TRUE(profile->closed());
    // Drops the in-memory settings, so the two reads below come from what sign-out saved.
    restartSettings();
    EXPECT_EQ(UILocalConfig::getConfigString("app_logined", ""), "0");
    // The fallback "?" tells a stored empty token apart from a missing one.
    EXPECT_EQ(UILocalConfig::getConfigString("app_login_token", "?"), "");
}

TEST_F(LoginView, AForgottenPasswordIsResetWithTheMailedCode) {
    startService();
    // A bare service registers the account outside the view. onOutcome counts its answers, and
    // release hands the object back to its reference count.
    auto* account = new accountService;
    int done = 0;
    account->onOutcome = [&](const accountService::Outcome&) { ++done; };
    account->requestCode("hank@example.org");
    ASSERT_TRUE(pumpUntil([&] { return done == 1; }));
    account->registerAccount("hank", "old1", "hank@example.org", lastCode("hank@example.org", "verify"));
    ASSERT_TRUE(pumpUntil([&] { return done == 2; }));
    account->release();

    login* v = open();
    type(v, "email", "hank@example.org");
    // send asks for a reset mail, switches the view to reset mode and keeps the typed address.
    clickAndWait(v, "send");
    EXPECT_EQ(v->lastMessage(), "login_sendMail");
    ASSERT_EQ(v->mode(), accountService::kReset);
    EXPECT_EQ(v->field("email")->getText(), "hank@example.org");
    std::string code = lastCode("hank@example.org", "reset");
    ASSERT_EQ(code.size(), 6u);
    type(v, "confirm", code);
    type(v, "password1", "new2");
    type(v, "password2", "new2");
    clickAndWait(v, "login");
    EXPECT_EQ(v->lastMessage(), "login_change_ok");
    ASSERT_EQ(v->mode(), accountService::kSignIn);
    // Signs in with the name and the new password, which shows the reset took effect.
    type(v, "email", "hank");
    type(v, "password", "new2");
    clickAndWait(v, "login");
    EXPECT_TRUE(accountService::signedIn());
}

TEST_F(LoginView, TheActivityOverlayGoesAwayOnEveryFailure) {
    startService();
    login* v = open();
    // Refused input: no request, no overlay, the message.
    type(v, "email", "ivy@nodot");
    type(v, "password", "pw");
    v->clicked("login");
    EXPECT_FALSE(v->activityShown());
    EXPECT_EQ(v->lastMessage(), "login_check_mail");

    struct Case {
        int status;
        const char* type;
        std::string body;
    };
    // Three bad answers: an HTML page, a server error and a plain-text body. The view must report
    // each one the same way and stay in sign-in mode.
    const Case cases[] = {
        {200, "text/html", "<html>portal</html>"},
        {500, "text/plain", "broken"},
        {200, "text/plain", "bm90IGpzb24="},
    };
    type(v, "email", "ivy");
    for (const auto& c : cases) {
        service_.setOverride("/lg/lg.php", c.status, c.type, c.body);
        clickAndWait(v, "login");
        EXPECT_EQ(v->lastMessage(), "net_check_status") << c.body;
        EXPECT_EQ(v->mode(), accountService::kSignIn);
    }
    // Nothing listening any more.
    service_.stop();
    clickAndWait(v, "login");
    EXPECT_EQ(v->lastMessage(), "net_check_status");
    EXPECT_FALSE(accountService::signedIn());
}

// The one call a screen makes: a modal cover over the window holding the view, built from
// the house controls; Enter in the password field signs in, and the cover goes with the view.
TEST_F(LoginView, ShowSignInCoversTheWindowAndGoesWhenTheViewCloses) {
    startService();
    // With no parent there is nothing to cover, and no view is returned.
    EXPECT_EQ(services::showSignIn(nullptr), nullptr);
    login* v = services::showSignIn(scene_);
    ASSERT_NE(v, nullptr);
    engine::RefPtr<login> keep(v);  // the cover frees the view when it closes; the test still asks it
    engine::Node* cover = scene_->getChildByName("signInWindow");
    ASSERT_NE(cover, nullptr);
    EXPECT_NE(dynamic_cast<NSUI::NSResponseWindow*>(cover), nullptr);
    EXPECT_EQ(v->getParent(), cover);
    // The login button is a house button inside the loaded login.csb layout.
    EXPECT_NE(dynamic_cast<NSUI::NSButton*>(v->getChildByName("login.csb")->getChildByName("login")), nullptr);
    ASSERT_NE(v->field("password"), nullptr);
    EXPECT_TRUE(v->field("password")->isSecure());

    // Register first (through the service), then sign in with Enter from the password field.
    auto* account = new accountService;
    int done = 0;
    account->onOutcome = [&](const accountService::Outcome&) { ++done; };
    account->registerAccount("judy", "pw7", "", "");
    ASSERT_TRUE(pumpUntil([&] { return done == 1; }));
    account->release();
    type(v, "email", "judy");
    type(v, "password", "pw7");
    engine::EventKeyboard enter(engine::kKeyEnter, true);
    v->field("password")->focusKey(engine::kKeyEnter, enter);
    // The overlay shows at once, so Enter in the secure field started the sign-in request.
    EXPECT_TRUE(v->activityShown());
    ASSERT_TRUE(pumpUntil([&] { return v->closed(); }));
    EXPECT_TRUE(accountService::signedIn());
    EXPECT_EQ(scene_->getChildByName("signInWindow"), nullptr);
}
