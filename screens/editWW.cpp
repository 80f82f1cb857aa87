/*
 * A window/level editor with four linked fields: width, level, lower bound and upper bound.
 * openWindowEditor puts it on a dimmed cover inside a holder over the screen, fills the fields and
 * focuses the width. Each edit runs changed, which rewrites the other pair through
 * applyWindowRule, while applying_ stops changed from running inside itself. Enter or Apply runs
 * confirm, which checks the fields, posts kNotifyWindowTyped with a JSON text and the screen's id,
 * then closes. Esc or Cancel closes through cancel.
 */
#include "screens/editWW.h"

#include "engine/Director.h"
#include "engine/Label.h"
#include "framework/NSControls.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSRichText.h"
#include "framework/NSText.h"
#include "framework/NSTheme.h"
#include "framework/UIJson.h"
#include "screens/aboveViews.h"
#include "screens/screenCommon.h"

#include <algorithm>
#include <cstdlib>

namespace screens {

using namespace NSUI;

namespace {

// The order is shared with fields_, fill and fields: index 0 width, 1 level, 2 lower bound, 3
// upper bound. The name also tells applyWindowRule which pair was typed.
constexpr const char* kFieldNames[4] = {"editWW", "editWL", "editMin", "editMax"};
constexpr const char* kLabelNames[4] = {"editWW_window", "editWW_level", "editWW_min", "editWW_max"};
constexpr float kRowStep = 48, kBarHeight = 48, kFieldWidth = 300, kFieldGap = 22;

// A typed text as a number; text that is not one reads as 0.
double number(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    double v = std::strtod(begin, &end);
    // strtod reads only a leading number, so "12abc" gives 12. An empty text or "abc" leaves end
    // at begin and gives 0.
    return end == begin ? 0.0 : v;
}

}  // namespace

std::string windowRuleText(double value) {
    std::string s = formatText("%.4f", value);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // A tiny negative such as -0.00001 prints as "-0.0000" and trims to "-0", which is shown as
    // "0".
    if (s == "-0") s = "0";
    return s;
}

// Typing width or level derives the bounds: width 400 and level 40 give -160 and 240. Typing a
// bound derives width and level: 0 and 100 give 100 and 50. When width is not above 0, or the
// lower bound is not below the upper, nothing changes. Other names change nothing.
void applyWindowRule(const std::string& changed, windowFields& f) {
    const double width = number(f.width), level = number(f.level), lo = number(f.min), hi = number(f.max);
    if (changed == "editWW" || changed == "editWL") {
        if (width > 0) {
            f.min = windowRuleText(level - width / 2);
            f.max = windowRuleText(level + width / 2);
        }
    } else if (changed == "editMin" || changed == "editMax") {
        if (lo < hi) {
            f.width = windowRuleText(hi - lo);
            f.level = windowRuleText(lo + (hi - lo) / 2);
        }
    }
}

// Gives 0 when the fields are usable, 1 when width is not above 0 and 2 when the lower bound is
// above the upper. Width is tested first, so both faults give 1. Width and level are written out
// whatever the verdict. Equal bounds pass.
int checkWindowFields(const windowFields& f, float& width, float& level) {
    width = static_cast<float>(number(f.width));
    level = static_cast<float>(number(f.level));
    const float lo = static_cast<float>(number(f.min)), hi = static_cast<float>(number(f.max));
    if (width <= 0) return 1;
    if (lo > hi) return 2;
    return 0;
}

// Both values go in as six-decimal text under "ww" and "wl".
std::string windowJson(float width, float level) {
    std::string json;
    UIJson::setJsonString(json, "ww", formatText("%.6f", width));
    UIJson::setJsonString(json, "wl", formatText("%.6f", level));
    return json;
}

editWW* editWW::create() {
    auto* p = new editWW();
    if (!p->init()) {
        delete p;
        return nullptr;
    }
    // On success the editor is autoreleased. On a failed init it is deleted and null is returned.
    p->autorelease();
    return p;
}

bool editWW::init() {
    setName("editWW_view");
    const std::string labels[4] = {tr("editWW_window", "Width"), tr("editWW_level", "Level"),
                                   tr("editWW_min", "Lower bound"), tr("editWW_max", "Upper bound")};
    const std::string prompts[4] = {tr("editWWPrompt", "Window width"), tr("editWLPrompt", "Window level"),
                                    tr("editMinPrompt", "Lowest value shown"),
                                    tr("editMaxPrompt", "Highest value shown")};
    std::vector<engine::Label*> made;
    // The width starts at 80 and grows to the widest translated label, so all four fields start in
    // one column.
    float labelWidth = 80;
    for (int i = 0; i < 4; ++i) {
        engine::Label* l = makeLabel(labels[i], theme::kFontList, theme::kTextSecondary);
        l->setName(kLabelNames[i]);
        labelWidth = std::max(labelWidth, l->getContentSize().width);
        made.push_back(l);
    }
    const float w = 16 + labelWidth + kFieldGap + kFieldWidth + 16;
    // Height is the title bar, four rows, and 80 for the error line and the buttons.
    const float h = kBarHeight + 4 * kRowStep + 80;
    engine::Node* panel = makePanel(theme::kPanel, w, h);
    panel->setName("editWW.csb");
    // Anchored at the top centre, so the panel hangs down from the point openWindowEditor gives
    // the editor.
    panel->setAnchorPoint({0.5f, 1});
    addChild(panel, 1);
    engine::Label* title = makeLabel(tr("editWW_title", "Window"), theme::kFontTitle, theme::kText);
    title->setName("editWW_titleText");
    title->setPosition(16, h - kBarHeight / 2);
    panel->addChild(title, 1);
    for (int i = 0; i < 4; ++i) {
        // Rows run downward from below the title bar. Row 0 is centred at h - 48 - 24.
        const float y = h - kBarHeight - kRowStep * i - kRowStep / 2;
        made[static_cast<size_t>(i)]->setPosition(16, y);
        panel->addChild(made[static_cast<size_t>(i)], 1);
        NSTextField* field =
            NSTextField::create(prompts[i], {16 + labelWidth + kFieldGap, y}, theme::kFontList + 2, {0, 0.5f}, kFieldWidth);
        field->setName(kFieldNames[i]);
        field->setInputKind(2);
        field->setMaxLength(16);
        const std::string name = kFieldNames[i];
        // The name is copied into the callback so that each field reports itself to changed.
        field->setCallback([this, name](int event, NSTextField*) {
            if (event == NSTextField::Inserted || event == NSTextField::Deleted) changed(name);
            else if (event == NSTextField::Confirmed) confirm();
            else if (event == NSTextField::Cancelled) cancel();
        });
        panel->addChild(field, 2);
        fields_[i] = field;
    }
    error_ = makeLabel("", theme::kFontList, theme::kError);
    error_->setName("editWWErrorText");
    error_->setPosition(16, 16 + theme::kControlHeight + 16);
    panel->addChild(error_, 1);
    NSButton* ok = NSButton::create(tr("editWW_ok", "Apply"), "check", 110);
    ok->setName("btn_back");
    ok->setPrimary(true);
    ok->setTooltip(tr("editWW_okTip", "Apply the window to the view (Enter)"));
    // The Apply button is 110 wide. Its centre sits 55 in from the right margin.
    ok->setPosition(w - 16 - 55, 16 + theme::kControlHeight / 2);
    ok->setClickCallback([this](NSButton*) { confirm(); });
    panel->addChild(ok, 1001);
    NSButton* cancelButton = NSButton::create(tr("cancelButton", "Cancel"), "", 110);
    cancelButton->setName("btn_cancel");
    cancelButton->setTooltip(tr("editWW_cancelTip", "Close without changing the window (Esc)"));
    // Cancel sits left of Apply with a 12 gap, on the same line.
    cancelButton->setPosition(ok->getPositionX() - 110 - 12, ok->getPositionY());
    cancelButton->setClickCallback([this](NSButton*) { cancel(); });
    panel->addChild(cancelButton, 1001);
    return true;
}

NSTextField* editWW::field(const std::string& name) const {
    for (int i = 0; i < 4; ++i)
        if (name == kFieldNames[i]) return fields_[i];
    // An unknown name gives null.
    return nullptr;
}

windowFields editWW::fields() const {
    return {fields_[0]->getText(), fields_[1]->getText(), fields_[2]->getText(), fields_[3]->getText()};
}

// Shows whole numbers only. Width 400 and level 40 show bounds -160 and 240.
void editWW::fill(float width, float level) {
    fields_[0]->setText(formatText("%.0f", width));
    fields_[1]->setText(formatText("%.0f", level));
    fields_[2]->setText(formatText("%.0f", level - width / 2));
    fields_[3]->setText(formatText("%.0f", level + width / 2));
}

void editWW::changed(const std::string& name) {
    if (applying_) return;
    applying_ = true;
    error_->setString("");
    windowFields f = fields();
    const windowFields before = f;
    applyWindowRule(name, f);
    // Only the fields the rule wrote change: the one being typed in keeps its cursor.
    if (f.width != before.width) fields_[0]->setText(f.width);
    if (f.level != before.level) fields_[1]->setText(f.level);
    if (f.min != before.min) fields_[2]->setText(f.min);
    if (f.max != before.max) fields_[3]->setText(f.max);
    applying_ = false;
}

bool editWW::confirm() {
    float width = 0, level = 0;
    const int verdict = checkWindowFields(fields(), width, level);
    if (verdict != 0) {
        // Said in the editor too: the message box may lie below a view.
        const std::string why = verdict == 1 ? tr("editWWError", "The window width must be above 0.")
                                             : tr("editMinMaxError", "The lower bound must not be above the upper bound.");
        error_->setString(why);
        // The editor stays open on a refused value, so the user can correct it.
        NSUI::showMessage(why, 1.5f);
        return false;
    }
    auto* d = NSNotificationData::create();
    d->text = windowJson(width, level);
    // owner carries the screen's object id, so a receiver can tell which screen's editor posted.
    d->intValue2 = owner;
    NSNotificationCenter::getInstance()->post(this, kNotifyWindowTyped, d, nullptr, false);
    d->release();
    // Closing comes after the post, once the data has been sent.
    cancel();
    return true;
}

void editWW::cancel() {
    // The retain keeps the editor alive until the end of the method, even after its tree leaves
    // its parent. cancel can be called from the editor's own buttons and fields.
    retain();
    // The editor, its cover and the holder that draws them over the views go together.
    engine::Node* top = this;
    // When there is no cover parent, only the editor itself is removed.
    if (auto* cover = dynamic_cast<NSResponseWindow*>(getParent())) {
        top = cover;
        if (dynamic_cast<aboveViews*>(cover->getParent())) top = cover->getParent();
    }
    top->removeFromParent();
    release();
}

editWW* openWindowEditor(engine::Node* screen, float width, float level) {
    // The holder is named "editWW", so a screen that already has one gets no second editor and
    // null is returned.
    if (!screen || screen->getChildByName("editWW")) return nullptr;
    editWW* editor = editWW::create();
    if (!editor) return nullptr;
    const engine::Size win = engine::Director::getInstance()->getWinSize();
    aboveViews* holder = aboveViews::create();
    holder->setName("editWW");
    // The holder's origin is the window's, wherever the screen lies.
    holder->setPosition(screen->convertToNodeSpace({0, 0}));
    NSResponseWindow* cover = NSResponseWindow::create();
    cover->setName("editWWCover");
    cover->setAnchorPoint({0, 0});
    cover->setContentSize(win);
    cover->setDimmed(true);
    holder->addChild(cover, 1);
    // The editor hangs from the top centre of the window.
    editor->setPosition(win.width / 2, win.height - 40);
    cover->addChild(editor, 1);
    // The cover's two key actions lead to confirm and cancel, as the button tips say for Enter and
    // Esc.
    cover->setKeyActions([editor]() { editor->confirm(); }, [editor]() { editor->cancel(); });
    editor->fill(width, level);
    editor->owner = static_cast<int32_t>(screen->getObjectId());
    // With z order 10000, the holder is drawn above the screen's other children.
    screen->addChild(holder, 10000);
    NSTextField* first = editor->field("editWW");
    first->focus();
    // The width text is selected, so typing replaces it at once.
    first->selectAll();
    return editor;
}

}  // namespace screens
