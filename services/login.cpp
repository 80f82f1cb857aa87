/*
 * Builds the account panel from a designed layout, replaces its widgets with framework buttons and
 * text fields, and drives one form per accountService mode. Buttons made in init() live as long as
 * the view; buildForm() removes everything in built_ and adds that mode's rows, extra buttons and
 * nickname label. clicked() reads field text and calls accountService, then shows either the
 * refusal key or the activity overlay. The service answers through outcome(), which hides the
 * overlay and closes the view, rebuilds the form or shows a message.
 */
#include "services/login.h"

#include "engine/Director.h"
#include "engine/Label.h"
#include "engine/Layout.h"
#include "engine/LayoutLoader.h"
#include "framework/NSControls.h"
#include "framework/NSFocus.h"
#include "framework/NSLanguage.h"
#include "framework/NSRichText.h"
#include "framework/NSTheme.h"
#include "framework/UILocalConfig.h"

namespace services {

namespace {

namespace theme = NSUI::theme;

constexpr float kRowHeight = 40.0f;
constexpr float kMargin = 20.0f;
constexpr float kCodeWidth = 150.0f;
constexpr float kFieldFont = 16.0f;
constexpr float kButtonHeight = 36.0f;
// The buttons the view keeps across forms; every other control belongs to one form.
const char* const kKeptButtons[] = {"login", "send", "change"};

// Falls back to the key itself when the translator has no text for it, so an untranslated key
// still shows something.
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

// Clears the service's callback before releasing it, so the service keeps no lambda that captures
// this view.
login::~login() {
    if (account_) {
        account_->onOutcome = nullptr;
        account_->release();
    }
}

bool login::init() {
    setName("login_view");
    panel_ = engine::LayoutLoader::getInstance()->createNode("login.csb");
    if (!panel_) return false;
    panel_->setName("login.csb");
    if (auto* language = NSUI::NSLanguage::translator()) language->translateTree(panel_, "login.");
    addChild(panel_);
    setContentSize(panel_->getContentSize());
    if (auto* layout = dynamic_cast<engine::Layout*>(panel_)) {
        layout->setBackGroundColorType(engine::Layout::BackGroundColorType::Solid);
        layout->setBackGroundColor(theme::kPanel);
        layout->setTouchEnabled(true);  // touches on the panel stay in the panel
    }
    // The layout's own widgets give way to the house controls built here; its button texts
    // (translated above) become their titles.
    std::vector<engine::Node*> designed(panel_->getChildren().begin(), panel_->getChildren().end());
    // Removing children while looping over the panel's own list would change that list mid-loop,
    // hence the copy taken first.
    for (engine::Node* child : designed) child->removeFromParent();
    const engine::Size size = panel_->getContentSize();
    // These four buttons go through makeButton() and not into built_, so clearForm() never removes
    // them; buildForm() only retitles, shows or hides send, change and the main button.
    makeButton("login", "login.login", "", size.width - 2 * kMargin, size.width / 2, 40, true);
    makeButton("send", "login.send", "", 240, kMargin + 120, 90, false);
    makeButton("change", "login.change", "lock", 240, size.width / 2, 90, false);

    makeButton("goBack", "login.goBack", "", 100, kMargin + 50, size.height - 28, false);

    message_ = engine::Label::create("", "", theme::kFontList);
    message_->setName("login_message");
    message_->setTextColor(theme::rgba(theme::kWarning));
    message_->setPosition(size.width / 2, 130);
    panel_->addChild(message_, 10);

    // The view creates this service itself; its outcomes come back through onOutcome into
    // outcome().
    account_ = new accountService;
    account_->onOutcome = [this](const accountService::Outcome& o) { outcome(o); };
    // Opens on the profile when already signed in, else on the sign-in form.
    buildForm(accountService::signedIn() ? accountService::kProfile : accountService::kSignIn);
    return true;
}

void login::onExit() {
    // Torn down: no answer reaches the view any more.
    if (account_) account_->cancelHttpRequests();
    // Also drops a pending message-clearing timer, whose lambda uses message_.
    unscheduleAllCallbacks();
    engine::Node::onExit();
}

// Forgets each removed node as well, so field() cannot return a field of an earlier form.
void login::clearForm() {
    for (engine::Node* n : built_) n->removeFromParent();
    built_.clear();
}

engine::Node* login::makeButton(const std::string& name, const std::string& titleKey, const std::string& icon,
                                float width, float x, float y, bool accent) {
    NSUI::NSButton* b = NSUI::NSButton::create(shown(titleKey), icon, width);
    b->setName(name);
    b->setContentSize(engine::Size(width, kButtonHeight));
    b->setPosition(x, y);
    b->setPrimary(accent);
    b->setClickCallback([this, name](NSUI::NSButton*) { clicked(name); });
    panel_->addChild(b, 3);
    return b;
}

NSUI::NSTextField* login::addRow(int row, const std::string& name, const std::string& placeholder, bool hidden,
                                 bool withCode) {
    const engine::Size size = panel_->getContentSize();
    // Rows climb from y = 150 in steps of kRowHeight + 10 = 50: row 0 at 150, row 3 at 300.
    const float y = 150 + row * (kRowHeight + 10);
    // A row with a code button leaves room for it: on a panel 600 wide the field is 600 - 40 - 160
    // = 400 wide, otherwise 560; the text area is 8 narrower still.
    const float width = size.width - 2 * kMargin - (withCode ? kCodeWidth + 10 : 0);
    NSUI::NSTextField* f = NSUI::NSTextField::create(shown(placeholder), {kMargin + 4, y + kRowHeight / 2}, kFieldFont,
                                                     {0, 0.5f}, width - 8);
    f->setName(name);
    f->setTextColour(theme::kText);
    f->setMaxLength(128);
    f->setSecure(hidden);
    // Enter in any field sends the form, as its main button does.
    f->setCallback([this](int event, NSUI::NSTextField*) {
        if (event == NSUI::NSTextField::Confirmed) clicked("login");
    });
    panel_->addChild(f, 2);
    built_.push_back(f);
    if (withCode) addButton("getCode", "login.getCode", kCodeWidth, size.width - kMargin - kCodeWidth / 2, y + kRowHeight / 2);
    return f;
}

engine::Node* login::addButton(const std::string& name, const std::string& titleKey, float width, float x, float y) {
    engine::Node* b = makeButton(name, titleKey, "", width, x, y, false);
    built_.push_back(b);
    return b;
}

void login::addNicknameLabel() {
    const engine::Size size = panel_->getContentSize();
    auto* l = engine::Label::create(NSUI::UILocalConfig::getConfigString("app_login_nickname", ""), "", 30);
    l->setName("nickname");
    l->setTextColor(theme::rgba(theme::kText));
    l->setAnchorPoint({0.5f, 1.0f});
    l->setPosition(size.width / 2, size.height - 13);
    panel_->addChild(l, 3);
    built_.push_back(l);
}

// Starts from a clean panel, records the mode that clicked() and onResponseReturn() act on, and
// hides send and change before a mode shows the ones it uses.
void login::buildForm(int mode) {
    clearForm();
    mode_ = mode;
    const engine::Size size = panel_->getContentSize();
    auto* main = dynamic_cast<NSUI::NSButton*>(panel_->getChildByName("login"));
    auto* send = panel_->getChildByName("send");
    auto* change = panel_->getChildByName("change");
    auto setMain = [&](const char* key) {
        if (main) main->setTitle(shown(key));
    };
    if (send) send->setVisible(false);
    if (change) change->setVisible(false);
    switch (mode) {
        case accountService::kSignIn: {
            // Rows are added from 0 upwards, so the field listed first sits lowest, nearest the
            // main button.
            addRow(0, "password", "Password", true, false);
            addRow(1, "email", "Nickname or Email", false, false)
                ->setText(NSUI::UILocalConfig::getConfigString("app_login_string", ""));
            addButton("new", "login.new", 160, size.width - kMargin - 80, 90);
            if (send) {
                send->setVisible(true);
                if (auto* b = dynamic_cast<NSUI::NSButton*>(send)) b->setTitle(shown("login.send"));
                // send is put back at the left each time sign-in is built; no other mode shows it.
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
            // The code row has a getCode button here and in kBindMail; the kReset code row has
            // none.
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

// Searches only the current form's nodes, so a kept button is never returned, and a name the form
// lacks gives null.
NSUI::NSTextField* login::field(const std::string& name) const {
    for (engine::Node* n : built_)
        if (n->getName() == name)
            if (auto* f = dynamic_cast<NSUI::NSTextField*>(n)) return f;
    return nullptr;
}

std::string login::text(const std::string& fieldName, bool trimmed) const {
    NSUI::NSTextField* f = field(fieldName);
    if (!f) return std::string();
    // clicked() reads passwords untrimmed, so leading or trailing blanks stay part of them.
    return trimmed ? accountService::trim(f->getText()) : f->getText();
}

void login::showMessage(const std::string& key, float seconds) {
    // Kept even when there is no label, so lastMessage() reports what would have shown.
    lastMessage_ = key;
    if (!message_) return;
    message_->setString(shown(key));
    // Cancelling the previous timer first gives each new message its full time instead of being
    // cleared by an older one's schedule.
    unschedule("login_message");
    scheduleOnce([this](float) { message_->setString(""); }, seconds, "login_message");
}

void login::showActivity() {
    if (activity_) return;
    const engine::Size size = panel_->getContentSize();
    auto* cover = engine::LayerColor::create(theme::rgba(theme::kWindow, 200), size.width, size.height);
    cover->setName("login_activity");
    auto* icon = NSUI::createIcon("refresh", 40, theme::kAccent);
    icon->setPosition(size.width / 2, size.height / 2);
    cover->addChild(icon);
    panel_->addChild(cover, 100);
    activity_ = cover;
}

void login::hideActivity() {
    if (!activity_) return;
    activity_->removeFromParent();
    activity_ = nullptr;
}

void login::close() {
    // closed_ is set before onClose runs, since onClose may remove the view together with its
    // cover.
    closed_ = true;
    hideActivity();
    if (onClose)
        onClose();
    else
        removeFromParent();
}

// From sign-in or the profile, goBack and Esc close the view; from any other form they return to
// the profile or the sign-in form according to the current sign-in state.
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
    // Form switches happen at once, with no request and no overlay.
    if (name == "new") return buildForm(accountService::kRegister);
    if (name == "setMail") return buildForm(accountService::kBindMail);
    // In every other mode the change button reaches the final else and does nothing.
    if (name == "change" && mode_ == accountService::kProfile) return buildForm(accountService::kChange);
    if (name == "getCode") {
        // An empty refusal means the request went out; otherwise it is a message key to show.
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
                // Sign-out waits for no answer: the view closes without the overlay.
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
    // The address is read before buildForm() replaces the fields; for kReset it is copied into the
    // new form's email row, so the user need not type it again.
    std::string mail = text("email");
    // A negative nextMode keeps the current form and only shows the message.
    if (o.nextMode >= 0) buildForm(o.nextMode);
    if (o.nextMode == accountService::kReset && field("email")) field("email")->setText(mail);
    if (!o.message.empty()) showMessage(o.message);
}

// The cover is added at z-order 10000 so it sits above the parent's other children.
login* showSignIn(engine::Node* parent) {
    if (!parent) return nullptr;
    login* view = login::create();
    if (!view) return nullptr;
    NSUI::NSResponseWindow* cover = NSUI::NSResponseWindow::create();
    cover->setName("signInWindow");
    cover->setDimmed(true);
    const engine::Size win = engine::Director::getInstance()->getWinSize();
    view->setAnchorPoint({0.5f, 1.0f});
    view->setPosition(win.width / 2, win.height);
    cover->addChild(view, 1);
    // The cover holds the view, so removing the cover on close removes both.
    view->onClose = [cover] { cover->removeFromParent(); };
    cover->setKeyActions([view] { view->clicked("login"); }, [view] { view->onResponseReturn(); });
    parent->addChild(cover, 10000);
    // Focus goes to the email field when the opening form has one, as sign-in does; the profile
    // form has none, so focus is cleared.
    NSUI::NSFocusManager::getInstance()->setFocus(view->field("email") ? static_cast<NSUI::NSFocusable*>(view->field("email"))
                                                                       : nullptr);
    return view;
}

}  // namespace services
