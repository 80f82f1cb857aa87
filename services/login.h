// login: the account view (sign in, register, change password, bind an e-mail address,
// forgotten password).
//
// The panel is the layout "login.csb" (translated with the prefix "login."); its main button
// "login", "send" and "change" are kept, the forms are built as rows of text fields stacked
// upwards above the main button, and every control built for a form carries the user
// string "1" and is removed when another form is built. Modes: 0 sign in, 1 signed-in
// profile, 2 change password, 3 register, 4 bind e-mail, 5 set a new password with the
// reset code the service mailed.
//
// Every request shows the activity overlay ("login_activity"); every answer and every
// failure removes it. Messages show for 1.5 s in "login_message". The service logic lives in
// accountService; the view reads fields and shows outcomes. Main thread.
//
// Drawn with the framework's controls in the house look: NSTextField rows (secure ones for
// passwords), NSButton buttons ("login", "send", "change", "new", "setMail", "getCode",
// "goBack"). Enter in a field clicks the main button "login"; Tab moves between fields.
//
// showSignIn(parent) is how a screen opens it (the patient list's "logo" button): a dimmed
// modal cover ("signInWindow", NSResponseWindow) over the whole window holding a new view,
// its panel anchored at its middle top at the window's top centre; Esc goes back (or closes),
// Enter clicks the main button. The cover goes away when the view closes. Returns the view
// (owned by the cover), or null when parent is null or the view cannot be built.
#pragma once

#include "engine/Node.h"
#include "services/accountService.h"

#include <functional>
#include <string>
#include <vector>

namespace engine {
class Label;
}  // namespace engine

namespace NSUI {
class NSTextField;
}

namespace services {

class login : public engine::Node {
public:
    static login* create();

    bool init() override;
    void onExit() override;

    // Builds the form of a mode (see above).
    void buildForm(int mode);
    int mode() const { return mode_; }
    // The click handler of every button, by the button's name.
    void clicked(const std::string& name);
    // The return key and "goBack": back to the profile or the sign-in form, or close.
    void onResponseReturn();

    NSUI::NSTextField* field(const std::string& name) const;
    bool activityShown() const { return activity_ != nullptr; }
    const std::string& lastMessage() const { return lastMessage_; }
    bool closed() const { return closed_; }

    // Called to close the view; by default it removes itself from its parent.
    std::function<void()> onClose;

private:
    login() = default;
    ~login() override;

    void clearForm();
    NSUI::NSTextField* addRow(int row, const std::string& name, const std::string& placeholder, bool hidden,
                              bool withCode);
    engine::Node* makeButton(const std::string& name, const std::string& titleKey, const std::string& icon,
                             float width, float x, float y, bool accent);
    engine::Node* addButton(const std::string& name, const std::string& titleKey, float width, float x, float y);
    void addNicknameLabel();
    void showMessage(const std::string& key, float seconds = 1.5f);
    void showActivity();
    void hideActivity();
    void outcome(const accountService::Outcome& o);
    void close();
    std::string text(const std::string& fieldName, bool trimmed = true) const;

    engine::Node* panel_ = nullptr;
    accountService* account_ = nullptr;
    int mode_ = 0;
    std::vector<engine::Node*> built_;
    engine::Label* message_ = nullptr;
    engine::Node* activity_ = nullptr;
    std::string lastMessage_;
    bool closed_ = false;
};

class login;
login* showSignIn(engine::Node* parent);

}  // namespace services
