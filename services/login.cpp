#include "services/login.h"

#include "engine/Button.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/LayoutLoader.h"
#include "engine/TextField.h"
#include "framework/NSLanguage.h"
#include "framework/UILocalConfig.h"

namespace services {

namespace {

constexpr float kRowHeight = 40.0f;
constexpr float kMargin = 20.0f;
constexpr float kCodeWidth = 150.0f;
const engine::Color4B kRowColour(48, 52, 58, 255);
const engine::Color4B kButtonColour(61, 139, 253, 255);
const engine::Color4B kTextColour(230, 230, 230, 255);

std::string shown(const std::string& key) {
    std::string t = NSUI::translate(key);
    return t.empty() ? key : t;
}

}  // namespace

login* login::create() {
    auto* v = new login;
    if (!v->init()) {
        delete v;
        return nullptr;
    }
    v->autorelease();
    return v;
}

login::~login() {
    if (account_) {
        account_->onOutcome = nullptr;
        account_->release();
    }
}

bool login::init() {
    setName("login_view");
    panel_ = engine::LayoutLoader::getInstance()->createNode("login.csb");
    panel_->setName("login.csb");
    if (auto* language = NSUI::NSLanguage::translator()) language->translateTree(panel_, "login.");
    addChild(panel_);
    setContentSize(panel_->getContentSize());
    // The layout's own fields and extra buttons give way to the forms built here.
    for (engine::Node* child : panel_->getChildren()) {
        const std::string& n = child->getName();
        if (n != "login" && n != "send" && n != "change" && n != "bk") child->setVisible(false);
    }
    const engine::Size size = panel_->getContentSize();
    for (const char* name : {"login", "send", "change"}) {
        auto* b = dynamic_cast<engine::Button*>(panel_->getChildByName(name));
        if (!b) continue;
        b->addClickEventListener([this, name](engine::Widget*) { clicked(name); });
        auto* back = engine::LayerColor::create(kButtonColour, 0, 0);
        back->setName("background");
        b->addChild(back, -3);
    }
    auto place = [&](const char* name, float width, float y) {
        auto* b = dynamic_cast<engine::Button*>(panel_->getChildByName(name));
        if (!b) return;
        b->setContentSize(engine::Size(width, 36));
        b->setPosition(size.width / 2, y);
        if (auto* back = b->getChildByName("background")) back->setContentSize(b->getContentSize());
    };
    place("login", size.width - 2 * kMargin, 40);
    place("send", 240, 90);
    place("change", 240, 90);

    auto* goBack = engine::Button::create();
    goBack->setName("goBack");
    goBack->setTitleText(shown("login.goBack"));
    goBack->setTitleFontSize(16);
    goBack->setContentSize(engine::Size(80, 30));
    goBack->setPosition(50, size.height - 24);
    goBack->addClickEventListener([this](engine::Widget*) { clicked("goBack"); });
    panel_->addChild(goBack, 5);

    message_ = engine::Label::create("", "", 16);
    message_->setName("login_message");
    message_->setTextColor(engine::Color4B(255, 196, 0, 255));
    message_->setPosition(size.width / 2, 130);
    panel_->addChild(message_, 10);

    account_ = new accountService;
    account_->onOutcome = [this](const accountService::Outcome& o) { outcome(o); };
    buildForm(accountService::signedIn() ? accountService::kProfile : accountService::kSignIn);
    return true;
}

void login::onExit() {
    // Torn down: no answer reaches the view any more.
    if (account_) account_->cancelHttpRequests();
    unscheduleAllCallbacks();
    engine::Node::onExit();
}

void login::clearForm() {
    for (engine::Node* n : built_) n->removeFromParent();
    built_.clear();
}

engine::TextField* login::addRow(int row, const std::string& name, const std::string& placeholder, bool hidden,
                                 bool withCode) {
    const engine::Size size = panel_->getContentSize();
    const float y = 150 + row * (kRowHeight + 10);
    const float width = size.width - 2 * kMargin - (withCode ? kCodeWidth + 10 : 0);
    auto* back = engine::LayerColor::create(kRowColour, width, kRowHeight);
    back->setPosition(kMargin, y);
    panel_->addChild(back, 1);
    built_.push_back(back);
    auto* f = engine::TextField::create(shown(placeholder), "", 18);
    f->setName(name);
    f->setAnchorPoint({0, 0});
    f->setContentSize(engine::Size(width - 20, kRowHeight - 8));
    f->setPosition(kMargin + 10, y + 4);
    f->setTextColor(kTextColour);
    f->setMaxLengthEnabled(true);
    f->setMaxLength(128);
    if (hidden) f->setPasswordEnabled(true);
    panel_->addChild(f, 2);
    built_.push_back(f);
    if (withCode) addButton("getCode", "login.getCode", kCodeWidth, size.width - kMargin - kCodeWidth / 2, y + kRowHeight / 2);
    return f;
}

engine::Node* login::addButton(const std::string& name, const std::string& titleKey, float width, float x, float y) {
    auto* b = engine::Button::create();
    b->setName(name);
    b->setTitleText(shown(titleKey));
    b->setTitleFontSize(16);
    b->setContentSize(engine::Size(width, 36));
    b->setPosition(x, y);
    b->addChild(engine::LayerColor::create(kButtonColour, width, 36), -3);
    b->addClickEventListener([this, name](engine::Widget*) { clicked(name); });
    panel_->addChild(b, 3);
    built_.push_back(b);
    return b;
}

void login::addNicknameLabel() {
    const engine::Size size = panel_->getContentSize();
    auto* l = engine::Label::create(NSUI::UILocalConfig::getConfigString("app_login_nickname", ""), "", 30);
    l->setName("nickname");
    l->setAnchorPoint({0.5f, 1.0f});
    l->setPosition(size.width / 2, size.height - 13);
    panel_->addChild(l, 3);
    built_.push_back(l);
}

void login::buildForm(int mode) {
    clearForm();
    mode_ = mode;
    const engine::Size size = panel_->getContentSize();
    auto* main = dynamic_cast<engine::Button*>(panel_->getChildByName("login"));
    auto* send = panel_->getChildByName("send");
    auto* change = panel_->getChildByName("change");
    auto setMain = [&](const char* key) {
        if (main) main->setTitleText(shown(key));
    };
    if (send) send->setVisible(false);
    if (change) change->setVisible(false);
    switch (mode) {
        case accountService::kSignIn: {
            addRow(0, "password", "Password", true, false);
            addRow(1, "email", "Nickname or Email", false, false)
                ->setString(NSUI::UILocalConfig::getConfigString("app_login_string", ""));
            addButton("new", "login.new", 160, size.width - kMargin - 80, 90);
            if (send) {
                send->setVisible(true);
                if (auto* b = dynamic_cast<engine::Button*>(send)) b->setTitleText(shown("login.send"));
                send->setPositionX(kMargin + 120);
            }
            setMain("login.login");
            break;
        }
        case accountService::kProfile:
            addNicknameLabel();
            addButton("setMail", "login_set_mail", 240, size.width / 2, 150);
            if (change) change->setVisible(true);
            setMain("login.logout");
            break;
        case accountService::kChange:
            addRow(0, "password2", "Confirm Password", true, false);
            addRow(1, "password1", "New Password", true, false);
            addRow(2, "old", "Old password", true, false);
            addNicknameLabel();
            setMain("login.change");
            break;
        case accountService::kRegister:
            addRow(0, "confirm", "Verify Code", false, true);
            addRow(1, "email", "Optional, email to protect your password", false, false);
            addRow(2, "password", "Password", true, false);
            addRow(3, "name", "Nickname", false, false);
            setMain("login.register");
            break;
        case accountService::kBindMail:
            addRow(0, "confirm", "Verify Code", false, true);
            addRow(1, "email", "Email to protect your password", false, false);
            addNicknameLabel();
            setMain("login_setmail_btn");
            break;
        case accountService::kReset: {
            addRow(0, "password2", "Confirm Password", true, false);
            addRow(1, "password1", "New Password", true, false);
            addRow(2, "confirm", "Reset Code", false, false);
            addRow(3, "email", "Email", false, false);
            setMain("login.reset");
            break;
        }
        default: break;
    }
}

engine::TextField* login::field(const std::string& name) const {
    for (engine::Node* n : built_)
        if (n->getName() == name)
            if (auto* f = dynamic_cast<engine::TextField*>(n)) return f;
    return nullptr;
}

std::string login::text(const std::string& fieldName, bool trimmed) const {
    engine::TextField* f = field(fieldName);
    if (!f) return std::string();
    return trimmed ? accountService::trim(f->getString()) : f->getString();
}

void login::showMessage(const std::string& key, float seconds) {
    lastMessage_ = key;
    if (!message_) return;
    message_->setString(shown(key));
    unschedule("login_message");
    scheduleOnce([this](float) { message_->setString(""); }, seconds, "login_message");
}

void login::showActivity() {
    if (activity_) return;
    const engine::Size size = panel_->getContentSize();
    auto* cover = engine::LayerColor::create(engine::Color4B(0, 0, 0, 140), size.width, size.height);
    cover->setName("login_activity");
    auto* dots = engine::Label::create("...", "", 40);
    dots->setPosition(size.width / 2, size.height / 2);
    cover->addChild(dots);
    panel_->addChild(cover, 100);
    activity_ = cover;
}

void login::hideActivity() {
    if (!activity_) return;
    activity_->removeFromParent();
    activity_ = nullptr;
}

void login::close() {
    closed_ = true;
    hideActivity();
    if (onClose)
        onClose();
    else
        removeFromParent();
}

void login::onResponseReturn() {
    if (mode_ == accountService::kSignIn || mode_ == accountService::kProfile) {
        close();
        return;
    }
    buildForm(accountService::signedIn() ? accountService::kProfile : accountService::kSignIn);
}

void login::clicked(const std::string& name) {
    std::string refused;
    bool sent = false;
    if (name == "goBack") {
        onResponseReturn();
        return;
    }
    if (name == "new") return buildForm(accountService::kRegister);
    if (name == "setMail") return buildForm(accountService::kBindMail);
    if (name == "change" && mode_ == accountService::kProfile) return buildForm(accountService::kChange);
    if (name == "getCode") {
        refused = account_->requestCode(text("email"));
        sent = refused.empty();
    } else if (name == "send") {
        if (mode_ == accountService::kRegister) return;  // the privacy page: none on this platform
        refused = account_->requestReset(text("email"));
        sent = refused.empty();
    } else if (name == "login") {
        switch (mode_) {
            case accountService::kSignIn: refused = account_->signIn(text("email"), text("password")); break;
            case accountService::kProfile:
                accountService::signOut(this);
                close();
                return;
            case accountService::kChange:
                refused = account_->changePassword(text("old", false), text("password1", false), text("password2", false));
                break;
            case accountService::kRegister:
                refused = account_->registerAccount(text("name"), text("password"), text("email"), text("confirm"));
                break;
            case accountService::kBindMail: refused = account_->bindMail(text("email"), text("confirm")); break;
            case accountService::kReset:
                refused = account_->resetPassword(text("email"), text("confirm"), text("password1", false),
                                                  text("password2", false));
                break;
            default: return;
        }
        sent = refused.empty();
    } else {
        return;
    }
    if (!sent) {
        showMessage(refused);
        return;
    }
    showActivity();
}

void login::outcome(const accountService::Outcome& o) {
    hideActivity();
    if (o.close) {
        close();
        return;
    }
    std::string mail = text("email");
    if (o.nextMode >= 0) buildForm(o.nextMode);
    if (o.nextMode == accountService::kReset && field("email")) field("email")->setString(mail);
    if (!o.message.empty()) showMessage(o.message);
}

}  // namespace services
