/*
 * Shared helpers for the archive screens: one process-wide Hooks object, the receiving service's
 * database, translations with an English fallback, text fitted to a width, builders for panels,
 * labels and dialogs, the retained list scene and a yes/no dialog. The builders only make and
 * place nodes; makeDialogPanel and confirm also wire their close buttons to remove the cover.
 * setListScene holds its own reference to the list scene, so backToList can return to it after the
 * viewer has replaced it.
 */
#include "screens/screenCommon.h"

#include "engine/Director.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Layout.h"
#include "engine/Scene.h"
#include "framework/NSControls.h"
#include "framework/NSLanguage.h"
#include "framework/NSTheme.h"
#include "network/dataService.h"

#include <algorithm>

namespace screens {

// A function-local static, made on the first call and shared by every caller for the whole run.
Hooks& hooks() {
    static Hooks h;
    return h;
}

dicomDB* archive() {
    dataService* service = dataService::getInstance();
    // Null when the service itself cannot be had.
    return service ? service->db : nullptr;
}

std::string tr(const std::string& key, const std::string& english) {
    std::string t = NSUI::translate(key);
    // An empty translation counts as missing.
    return t.empty() ? english : t;
}

namespace {

// Byte offsets of the starts of the UTF-8 characters of text.
std::vector<size_t> characterStarts(const std::string& text) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    return starts;
}

}  // namespace

void setFittedText(engine::Label* label, const std::string& text, float width) {
    label->setString(text);
    // A width of zero or less means no limit.
    if (width <= 0 || label->getTextWidth() <= width) return;
    std::vector<size_t> starts = characterStarts(text);
    // k characters plus the ellipsis; k equal to the character count takes the whole text.
    auto prefix = [&](size_t k) { return text.substr(0, k < starts.size() ? starts[k] : text.size()) + "\u2026"; };
    // A binary search for the largest character count whose prefix plus "…" fits. When not even
    // "…" alone fits, lo stays 0 and the label shows only "…".
    size_t lo = 0, hi = starts.size();  // the prefix of lo characters fits
    while (lo < hi) {
        // Rounding up keeps the loop moving: with lo 4 and hi 5, mid is 5; rounding down would
        // give 4 and never end.
        size_t mid = (lo + hi + 1) / 2;
        label->setString(prefix(mid));
        if (label->getTextWidth() <= width) lo = mid;
        else hi = mid - 1;
    }
    label->setString(prefix(lo));
}

engine::Node* makePanel(const engine::Color3B& colour, float width, float height) {
    auto* panel = engine::Layout::create();
    panel->setBackGroundColorType(engine::Layout::BackGroundColorType::Solid);
    panel->setBackGroundColor(colour);
    // Anchored at the lower left, so setPosition places the panel's lower-left corner.
    panel->setAnchorPoint({0, 0});
    panel->setContentSize({width, height});
    return panel;
}

engine::Node* makeDialogPanel(NSUI::NSResponseWindow* cover, const std::string& name, const std::string& panelName,
                              const std::string& titleText, const std::string& closeText, float barHeight,
                              engine::Label** title) {
    cover->setName(name);
    const engine::Size win = engine::Director::getInstance()->getWinSize();
    cover->setContentSize(win);
    cover->setAnchorPoint({0, 0});
    cover->setDimmed(true);
    // 12 units of margin on each side and at the top; the panel is centred horizontally.
    const float w = std::min(1000.0f, win.width - 24), h = win.height - 24;
    engine::Node* panel = makePanel(NSUI::theme::kPanel, w, h);
    panel->setName(panelName);
    panel->setPosition(win.width / 2 - w / 2, win.height - 12 - h);
    cover->addChild(panel, 1);
    engine::Label* label = makeLabel(titleText, NSUI::theme::kFontTitle, NSUI::theme::kText);
    label->setPosition(16, h - barHeight / 2);
    panel->addChild(label, 1);
    NSUI::NSButton* back = NSUI::NSButton::create(closeText, "close");
    back->setName("btn_back");
    back->setPosition(w - 12 - back->getContentSize().width / 2, h - barHeight / 2);
    // Removing the cover takes the panel and everything on it away.
    back->setClickCallback([cover](NSUI::NSButton*) { cover->removeFromParent(); });
    panel->addChild(back, 2);
    if (title) *title = label;
    return panel;
}

engine::Label* makeLabel(const std::string& text, float size, const engine::Color3B& colour) {
    engine::Label* l = engine::Label::create(text, "", size);
    l->setTextColor(NSUI::theme::rgba(colour));
    l->setAnchorPoint({0, 0.5f});
    return l;
}

namespace {
engine::Scene* g_listScene = nullptr;
}

engine::Scene* listScene() {
    return g_listScene;
}

void setListScene(engine::Scene* scene) {
    // The same scene is left as it is; otherwise the new scene is retained before the old one is
    // released.
    if (scene == g_listScene) return;
    if (scene) scene->retain();
    if (g_listScene) g_listScene->release();
    g_listScene = scene;
}

void backToList() {
    // Nothing happens when no list scene was set or it is already running.
    if (g_listScene && engine::Director::getInstance()->getRunningScene() != g_listScene)
        engine::Director::getInstance()->replaceScene(g_listScene);
}

void confirm(const std::string& question, const std::string& okTitle, std::function<void()> yes) {
    using namespace NSUI;
    engine::Scene* scene = engine::Director::getInstance()->getRunningScene();
    // Without a running scene no dialog is shown and `yes` never runs.
    if (!scene) return;
    engine::Size win = engine::Director::getInstance()->getWinSize();
    NSResponseWindow* cover = NSResponseWindow::create();
    cover->setName("confirmDialog");
    cover->setContentSize(win);
    cover->setDimmed(true);
    const float w = std::min(440.0f, win.width - 40), h = 150;
    auto* panel = engine::LayerColor::create(theme::rgba(theme::kPanel), w, h);
    panel->setPosition(win.width / 2 - w / 2, win.height / 2 - h / 2);
    cover->addChild(panel, 1);
    engine::Label* q = engine::Label::create(question, "", theme::kFontList);
    q->setTextColor(theme::rgba(theme::kText));
    q->setMaxLineWidth(w - 32);
    q->setAnchorPoint({0, 1});
    q->setPosition(win.width / 2 - w / 2 + 16, win.height / 2 + h / 2 - 16);
    q->setName("confirmText");
    cover->addChild(q, 2);
    auto close = [cover]() { cover->removeFromParent(); };
    NSButton* ok = NSButton::create(okTitle, "", 110);
    ok->setName("confirmOk");
    // OK sits at the panel's lower-right corner with 16 units of margin; 55 is half its 110 width.
    ok->setPosition(win.width / 2 + w / 2 - 16 - 55, win.height / 2 - h / 2 + 16 + theme::kControlHeight / 2);
    NSButton* cancel = NSButton::create(tr("cancelButton", "Cancel"), "", 110);
    cancel->setName("confirmCancel");
    // Cancel sits one button width plus a 12-unit gap to the left of OK.
    cancel->setPosition(ok->getPositionX() - 110 - 12, ok->getPositionY());
    auto accept = [close, yes]() {
        // The dialog is removed before `yes` runs.
        close();
        if (yes) yes();
    };
    ok->setClickCallback([accept](NSButton*) { accept(); });
    cancel->setClickCallback([close](NSButton*) { close(); });
    cover->addChild(cancel, 2);
    cover->addChild(ok, 2);
    cover->setKeyActions(accept, close);
    // Added to the running scene above its other children; focus on OK makes it the default
    // button.
    scene->addChild(cover, 10000);
    NSFocusManager::getInstance()->setFocus(ok);
}

}  // namespace screens
