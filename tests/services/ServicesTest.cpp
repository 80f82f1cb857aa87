// The account, the re-sign-in check and the usage statistics against the service stand-in.
#include "ServiceFixture.h"

#include "engine/Base64.h"
#include "framework/NSText.h"
#include "services/accountService.h"
#include "services/adsApplication.h"
#include "services/httpCenter.h"
#include "services/statApplication.h"
#include "services/updateService.h"

#include <sqlite3.h>

using namespace servicetest;
using services::accountService;
using NSUI::UILocalConfig;

namespace {

class Account : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        account_ = new accountService;
        // The callback captures this, so it writes into outcomes_ of the running fixture until
        // TearDown releases account_.
        account_->onOutcome = [this](const accountService::Outcome& o) { outcomes_.push_back(o); };
    }
    void TearDown() override {
        // account_ is released before the base TearDown, while outcomes_, which its callback
        // writes to, still exists.
        account_->release();
        ServiceTest::TearDown();
    }

    // Sends through call (which must accept the input) and waits for the one outcome.
    accountService::Outcome run(const std::function<std::string()>& call) {
        // Clearing first means the outcome returned belongs to this call and not to an earlier
        // one.
        outcomes_.clear();
        // The call returns the client's refusal message; an empty string means the input passed
        // the client checks and a request went out.
        std::string refused = call();
        EXPECT_EQ(refused, "");
        EXPECT_TRUE(pumpUntil([this] { return !outcomes_.empty(); }));
        // After the outcome, pending() must be 0, so every request has ended and none is left in
        // flight.
        EXPECT_EQ(account_->pending(), 0);
        // If the wait timed out, a default Outcome comes back, so the caller's ok check fails
        // instead of reading an empty vector.
        return outcomes_.empty() ? accountService::Outcome{} : outcomes_.back();
    }

    std::string lastCode(const std::string& mail, const std::string& kind) {
        std::string code;
        for (const auto& m : service_.mails())
            if (m.to == mail && m.kind == kind) code = m.code;
        return code;
    }

    // A request for a code, registration with that code, then sign-in by nickname; its ASSERTs
    // only end this helper, so the calling test goes on after a failure here.
    void registerAndSignIn(const std::string& nick, const std::string& password, const std::string& mail) {
        ASSERT_TRUE(run([&] { return account_->requestCode(mail); }).ok);
        std::string code = lastCode(mail, "verify");
        // A verify code of any length other than six stops the helper before registration.
        ASSERT_EQ(code.size(), 6u);
        ASSERT_TRUE(run([&] { return account_->registerAccount(nick, password, mail, code); }).ok);
        auto in = run([&] { return account_->signIn(nick, password); });
        ASSERT_TRUE(in.ok);
        ASSERT_TRUE(in.close);
    }

    accountService* account_ = nullptr;
    std::vector<accountService::Outcome> outcomes_;
};

}  // namespace

// Each call below issues one request; the list at expected is indexed by that call order, so
// adding or moving a call shifts every index used in the checks after it.
TEST_F(Account, EachRequestSendsItsMembersInOrder) {
    startService();
    registerAndSignIn("alice", "secret1", "alice@example.org");
    ASSERT_TRUE(run([&] { return account_->changePassword("secret1", "secret2", "secret2"); }).ok);
    ASSERT_TRUE(run([&] { return account_->requestCode("new@example.org"); }).ok);
    ASSERT_TRUE(run([&] { return account_->bindMail("new@example.org", lastCode("new@example.org", "verify")); }).ok);
    ASSERT_TRUE(run([&] { return account_->requestReset("new@example.org"); }).ok);
    ASSERT_TRUE(run([&] {
                    return account_->resetPassword("new@example.org", lastCode("new@example.org", "reset"), "secret3",
                                                   "secret3");
                }).ok);
    ASSERT_TRUE(run([&] { return account_->signIn("new@example.org", "secret3"); }).ok);

    struct Expect {
        const char* path;
        const char* members;
    };
    // Nine entries, one per call: index 2 is the sign-in by nickname, index 3 the password change,
    // index 5 the address binding and index 8 the sign-in by address, with mail in place of
    // nickname.
    const Expect expected[] = {
        {"/lg/sdvr.php", "mail"},
        {"/lg/rg.php", "mail,nickname,password,code"},
        {"/lg/lg.php", "ismail,nickname,password,loginTime,isMobile"},
        {"/lg/cg.php", "old,new,nickname,token"},
        {"/lg/sdvr.php", "mail"},
        {"/lg/sm.php", "mail,nickname,code,token"},
        {"/lg/sd.php", "mail"},
        {"/lg/rs.php", "mail,code,new"},
        {"/lg/lg.php", "ismail,mail,password,loginTime,isMobile"},
    };
    auto seen = service_.requests();
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].path, expected[i].path) << i;
        EXPECT_EQ(names(seen[i]), expected[i].members) << seen[i].path;
    }
    // ismail is "0" for the sign-in by nickname and "1" for the one by address, and isMobile is
    // "0".
    EXPECT_EQ(value(seen[2], "ismail"), "0");
    EXPECT_EQ(value(seen[2], "isMobile"), "0");
    EXPECT_EQ(value(seen[8], "ismail"), "1");
    EXPECT_EQ(value(seen[3], "nickname"), "alice");
    // The change-password token is 64 characters, and the later bind request carries the same
    // token, so the session token is kept between calls.
    EXPECT_EQ(value(seen[3], "token").size(), 64u);
    EXPECT_EQ(value(seen[5], "token"), value(seen[3], "token"));

    // Signed in; the settings hold no password in any form.
    EXPECT_TRUE(accountService::signedIn());
    // After the whole sequence the nickname is still the registered one, while the login string is
    // whatever the last sign-in used.
    EXPECT_EQ(UILocalConfig::getConfigString("app_login_nickname", ""), "alice");
    EXPECT_EQ(UILocalConfig::getConfigString("app_login_string", ""), "new@example.org");
    // The raw settings file is searched for each password, both as plain text and in safe Base64
    // form.
    std::string stored = settingsFileText();
    for (const char* pw : {"secret1", "secret2", "secret3"}) {
        EXPECT_EQ(stored.find(pw), std::string::npos) << pw;
        EXPECT_EQ(stored.find(engine::safeBase64EncodeString(pw)), std::string::npos) << pw;
    }
}

TEST_F(Account, RefusalsComeFromTheServiceAndEndEveryRequest) {
    startService();
    // A code never requested, a wrong code, a taken nickname, a wrong password.
    EXPECT_EQ(run([&] { return account_->registerAccount("bob", "pw", "bob@example.org", "123456"); }).message,
              "login_vcode_wrong");
    // Registration with empty mail and code is accepted; the second attempt with the same nickname
    // is refused, so userCount stays at one.
    ASSERT_TRUE(run([&] { return account_->registerAccount("bob", "pw", "", ""); }).ok);
    EXPECT_EQ(run([&] { return account_->registerAccount("bob", "pw2", "", ""); }).message, "login_nickname_fail");
    EXPECT_EQ(run([&] { return account_->signIn("bob", "wrong"); }).message, "login_login_fail");
    EXPECT_FALSE(accountService::signedIn());
    EXPECT_EQ(service_.userCount(), 1);

    // Input the client refuses is never sent.
    service_.clearRequests();
    // Each of these returns a refusal at once; for example, an address with no dot after the @
    // gives login_check_mail.
    EXPECT_EQ(account_->signIn("bob@nodot", "pw"), "login_check_mail");
    EXPECT_EQ(account_->signIn("bob", ""), "login_input");
    EXPECT_EQ(account_->registerAccount("b o b", "pw", "", ""), accountService::kMessageInvalidName);
    EXPECT_EQ(account_->changePassword("old pw", "new", "new"), accountService::kMessageInvalidPassword);
    EXPECT_EQ(account_->changePassword("old", "new", "other"), "login_confirm_password");
    pumpFor(0.2);
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(Account, BindingAnAddressWithoutASessionIsRefusedByTheService) {
    startService();
    // carol is registered but never signed in, so the client holds no session token when it binds.
    ASSERT_TRUE(run([&] { return account_->registerAccount("carol", "pw", "", ""); }).ok);
    ASSERT_TRUE(run([&] { return account_->requestCode("carol@example.org"); }).ok);
    // Not signed in: the request goes out without a token and the service refuses it.
    auto o = run([&] { return account_->bindMail("carol@example.org", lastCode("carol@example.org", "verify")); });
    EXPECT_FALSE(o.ok);
    auto seen = service_.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().path, "/lg/sm.php");
    EXPECT_EQ(value(seen.back(), "token"), "");
    // The address was not bound: it cannot be used to sign in.
    EXPECT_EQ(run([&] { return account_->signIn("carol@example.org", "pw"); }).message, "login_login_fail");
}

// Two devices are simulated by signing in twice and then putting back the first token, so the
// periodic check sends a token the service has replaced.
TEST_F(Account, ASecondSignInElsewhereSignsThisOneOut) {
    startService();
    registerAndSignIn("dave", "pw", "dave@example.org");
    std::string firstToken = UILocalConfig::getConfigString("app_login_token", "");
    ASSERT_FALSE(firstToken.empty());
    // This second sign-in makes the service issue a new token, which leaves firstToken stale.
    ASSERT_TRUE(run([&] { return account_->signIn("dave", "pw"); }).ok);  // the other device
    UILocalConfig::setConfigString("app_login_token", firstToken);          // back on this one

    std::string shown;
    // showMessage is a static hook; here it records the message key instead of showing it, and it
    // is cleared at the end of the test.
    services::httpCenter::showMessage = [&](const std::string& key, float) { shown = key; };
    services::httpCenter* center = services::httpCenter::create();
    center->enable();
    service_.clearRequests();
    // kPeriod one-second ticks of the data manager let one period pass, so the center sends one
    // session check.
    for (int i = 0; i < services::httpCenter::kPeriod; ++i) NSUI::NSDataManager::getInstance()->tick(1.0f);
    ASSERT_TRUE(pumpUntil([&] { return !accountService::signedIn(); }));
    EXPECT_EQ(shown, "login_second_device_info");
    auto seen = service_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/lg/rlc.php");
    EXPECT_EQ(names(seen[0]), "userid,loginTime,isMobile,token");
    // Written at once: a new process reads the sign-out.
    restartSettings();
    EXPECT_EQ(UILocalConfig::getConfigString("app_logined", ""), "0");
    services::httpCenter::showMessage = nullptr;
}

// Each case answers /lg/rlc.php with something that is not a valid service reply, such as an HTML
// page, JSON without Status or an HTTP 503, and the user must stay signed in.
TEST_F(Account, AnAnswerThatIsNotTheServiceSignsNobodyOut) {
    startService();
    registerAndSignIn("erin", "pw", "erin@example.org");
    services::httpCenter* center = services::httpCenter::create();
    center->enable();
    struct Case {
        int status;
        const char* type;
        std::string body;
    };
    // The text/plain bodies are JSON encoded with safeBase64EncodeString; the first case is an
    // HTML page sent as is.
    const Case cases[] = {
        {200, "text/html", "<html><body>Sign in to the hotel network</body></html>"},
        {200, "text/plain", engine::safeBase64EncodeString("{}")},
        {200, "text/plain", engine::safeBase64EncodeString("{\"Message\":\"hello\"}")},
        {503, "text/plain", engine::safeBase64EncodeString("{\"Status\":\"1\"}")},
    };
    for (const auto& c : cases) {
        service_.setOverride("/lg/rlc.php", c.status, c.type, c.body);
        service_.clearRequests();
        // A full period sends exactly one check, and waiting until inFlight() is false ensures its
        // answer was handled before signedIn() is read.
        for (int i = 0; i < services::httpCenter::kPeriod; ++i) NSUI::NSDataManager::getInstance()->tick(1.0f);
        ASSERT_TRUE(pumpUntil([&] { return !center->inFlight(); })) << c.body;
        EXPECT_EQ(service_.requests().size(), 1u);
        EXPECT_TRUE(accountService::signedIn()) << c.body;
    }
    // The same portal page answering a sign-in ends the request with a failure, and the
    // activity overlay with it.
    service_.setOverride("/lg/lg.php", 200, "text/html", "<html>portal</html>");
    auto o = run([&] { return account_->signIn("erin", "pw"); });
    EXPECT_FALSE(o.ok);
    // A sign-in answered by a page that is not the service fails with net_check_status, the same
    // message the client gives when no service is configured.
    EXPECT_EQ(o.message, "net_check_status");
}

namespace {

// TearDown destroys the statApplication singleton, so each test gets a new instance over the
// database its own steps fill.
class Stats : public ServiceTest {
protected:
    void TearDown() override {
        services::statApplication::destroyInstance();
        ServiceTest::TearDown();
    }
    std::string dbPath() { return engine::getWritablePath() + "zv/stat/statDB"; }
    // Adds events straight into the database, as earlier runs left them.
    void addEvent(int type, const std::string& when) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
        std::string sql = "insert into stat(type,statTime) values (" + std::to_string(type) + ",'" + when + "')";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    std::vector<standin::ServiceStandIn::Request> uploads() {
        std::vector<standin::ServiceStandIn::Request> out;
        for (auto& r : service_.requests())
            if (r.path == "/st/up.php") out.push_back(r);
        return out;
    }
};

}  // namespace

TEST_F(Stats, EarlierDaysAreSentInOneBatchAndDeletedByTheIdsSent) {
    startService();
    auto* stat = services::statApplication::getInstance();
    stat->start();
    ASSERT_TRUE(stat->opened());
    ASSERT_TRUE(pumpUntil([&] { return !stat->statUrl().empty(); }));
    EXPECT_EQ(stat->statUrl(), service_.baseUrl() + "/st/up.php");
    // The first launch of the day has nothing of earlier days to send.
    stat->record(0);
    pumpFor(0.3);
    EXPECT_TRUE(uploads().empty());

    addEvent(3, "2026-01-02 10:00:00");
    addEvent(7, "2026-01-02 10:05:00");
    // With two earlier-day rows present, this record starts an upload, and the event recorded
    // today stays in the database.
    stat->record(1);  // today's: kept, not sent
    ASSERT_TRUE(stat->uploading());
    // This second upload() call comes while uploading() is true, so it sends nothing and only one
    // upload is seen.
    stat->upload();  // while one is in flight nothing more is sent
    addEvent(9, "2026-01-03 11:00:00");  // arrives after the batch left: not deleted by its answer
    ASSERT_TRUE(pumpUntil([&] { return !stat->uploading(); }));
    auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    // number is followed by appid and then one type/time pair per event, numbered from 0; two
    // events give type0, time0, type1 and time1.
    EXPECT_EQ(names(sent[0]), "number,appid,type0,time0,type1,time1");
    EXPECT_EQ(value(sent[0], "number"), "2");
    EXPECT_EQ(value(sent[0], "appid"), "424242");
    EXPECT_EQ(value(sent[0], "type1"), "7");
    EXPECT_EQ(value(sent[0], "time0"), "2026-01-02 10:00:00");
    ASSERT_EQ(service_.events().size(), 2u);
    // The late row survives because the answer deletes only the ids that were in the batch; it was
    // inserted after the batch left.
    EXPECT_EQ(stat->count(), 3);  // today's two and the late one

    // This record starts a second upload holding only the late row, so number is "1"; afterwards
    // only the three events recorded today remain.
    stat->record(1);
    ASSERT_TRUE(pumpUntil([&] { return uploads().size() == 2 && !stat->uploading(); }));
    EXPECT_EQ(value(uploads()[1], "number"), "1");
    EXPECT_EQ(stat->count(), 3);  // today's three
}

TEST_F(Stats, OnlyAStatusZeroFromTheServiceDeletesEvents) {
    startService();
    auto* stat = services::statApplication::getInstance();
    stat->start();
    ASSERT_TRUE(pumpUntil([&] { return !stat->statUrl().empty(); }));
    addEvent(3, "2026-01-02 10:00:00");
    struct Case {
        int status;
        const char* type;
        std::string body;
    };
    const Case cases[] = {
        {200, "text/html", "<html><body>Welcome to the airport network</body></html>"},
        {200, "text/plain", engine::safeBase64EncodeString("{\"Message\":\"ok\"}")},
        {200, "text/plain", engine::safeBase64EncodeString("{\"Status\":1}")},
        {500, "text/plain", engine::safeBase64EncodeString("{\"Status\":0}")},
    };
    for (const auto& c : cases) {
        service_.setOverride("/st/up.php", c.status, c.type, c.body);
        // before is taken per case, so each wait looks for that case's own upload and not for an
        // earlier one.
        size_t before = uploads().size();
        stat->upload();
        ASSERT_TRUE(pumpUntil([&] { return uploads().size() == before + 1 && !stat->uploading(); })) << c.body;
        EXPECT_EQ(stat->count(), 1) << c.body;
    }
    service_.clearOverrides();
    stat->upload();
    ASSERT_TRUE(pumpUntil([&] { return stat->count() == 0; }));
}

TEST_F(Stats, AnUploadAddressOffTheServicesHostIsNotUsed) {
    using services::statApplication;
    struct Case {
        const char* url;
        const char* base;
        bool ok;
    };
    // Matching is case-insensitive on the host and accepts a different port or path, but the
    // scheme must equal the base's, a host hidden after an @ is refused, and ftp is refused.
    const Case cases[] = {
        {"https://svc.example.org/st/up.php", "https://svc.example.org", true},
        {"https://SVC.example.org:8443/st", "https://svc.example.org", true},
        {"https://other.example.org/st/up.php", "https://svc.example.org", false},
        {"http://svc.example.org/st/up.php", "https://svc.example.org", false},
        {"https://svc.example.org@evil.example.net/", "https://svc.example.org", false},
        {"http://127.0.0.1:12000/st/up.php", "http://127.0.0.1:12000", true},
        {"http://127.0.0.1:12000/st/up.php", "https://127.0.0.1:12000", false},
        {"ftp://svc.example.org/", "https://svc.example.org", false},
    };
    for (const auto& c : cases) EXPECT_EQ(statApplication::acceptableStatUrl(c.url, c.base), c.ok) << c.url;

    startService();
    service_.setOverride("/st/gi.php", 200, "text/plain", engine::safeBase64EncodeString("https://elsewhere.example.net/st"));
    auto* stat = statApplication::getInstance();
    stat->start();
    // The test waits for that one request, then pumps 0.3 seconds more so that a late assignment
    // of the address would show.
    ASSERT_TRUE(pumpUntil([&] { return service_.requests().size() == 1; }));
    pumpFor(0.3);
    EXPECT_TRUE(stat->statUrl().empty());
}

// With service_base_url empty, nothing reaches the stand-in listening on loopback.
TEST_F(ServiceTest, NothingIsSentWhileNoServiceIsConfigured) {
    startService(false);
    // The settings are primed so that each component has a reason to send: a signed-in user id, a
    // new-version configuration and a latest version of 9.0.
    UILocalConfig::setConfigString("update_public_key", service_.publicKey());
    UILocalConfig::setConfigInt("app_logined", 1);
    UILocalConfig::setConfigString("app_login_id", "1");
    UILocalConfig::setConfigString("app_config_ini", "{\"ads_enable_newVersion\":\"1\",\"adsNewVersionType\":\"1\","
                                                     "\"adsNewVersionUrl\":\"x\"}");
    UILocalConfig::setConfigString("app_latest_version", "9.0");
    int opened = 0;
    services::adsApplication::openUrl = [&](const std::string&) { ++opened; };

    auto* account = new accountService;
    // With no service configured, both calls are refused at once with net_check_status instead of
    // queuing a request.
    EXPECT_EQ(account->signIn("frank", "pw"), "net_check_status");
    EXPECT_EQ(account->requestCode("frank@example.org"), "net_check_status");
    account->release();
    services::httpCenter::create()->enable();
    // Three full periods of ticks give the center three chances to check the session.
    for (int i = 0; i < 3 * services::httpCenter::kPeriod; ++i) NSUI::NSDataManager::getInstance()->tick(1.0f);
    auto* stat = services::statApplication::getInstance();
    stat->start();
    stat->record(0);
    stat->record(1);
    auto* ads = services::adsApplication::getInstance();
    EXPECT_FALSE(ads->showNewVersionNotice());
    ads->renewUpdater();
    pumpFor(1.0);
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(NSUI::NSHttpClient::getInstance()->pendingCount(), 0u);
    // The singletons and the static openUrl hook are reset here, so later tests start without
    // them.
    services::adsApplication::destroyInstance();
    services::statApplication::destroyInstance();
    services::adsApplication::openUrl = nullptr;
}
