/*
 * Implements a pop-up menu shown as a list view of rows, one per item. setItems copies a linked
 * chain of items, measures them and rebuilds the list, and the menu acts as that list's delegate
 * and supplies each row's cell. showAt places the menu inside the window and takes keyboard focus,
 * remembering the previous holder. Picking a row by touch or Enter hides the menu, posts the
 * item's command as a notification, then calls onSelect_. setItems must run before showAt for the
 * menu to have rows and a size.
 */
#include "framework/NSMenu.h"

#include "engine/Director.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Sprite.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSTheme.h"

#include <algorithm>

namespace NSUI {

using engine::Size;
using engine::Vec2;

namespace {

bool isFontIcon(const std::string& icon) { return !icon.empty() && iconCodepoint(icon) != 0; }

// Drawn width of an item's icon (0 when it has none).
float iconDrawnWidth(const std::string& icon, float fontSize) {
    if (icon.empty()) return 0;
    // Font icons are treated as square, one font size wide; image icons use their sprite's width,
    // or 0 when the sprite cannot be created.
    if (isFontIcon(icon)) return fontSize;
    engine::Sprite* s = engine::Sprite::create(icon);
    return s ? s->getContentSize().width : 0;
}

}  // namespace

NSMenu* NSMenu::create() {
    auto* m = new NSMenu();
    m->setName("menu");
    // Starts hidden; showAt makes it visible.
    m->setVisible(false);
    m->highlightColour = engine::Color4B(255, 255, 0, 55);
    m->autorelease();
    return m;
}

NSMenu::~NSMenu() {
    // Detaches the list so it cannot call back into a menu being destroyed.
    if (list_) list_->setDelegate(nullptr);
}

void NSMenu::onEnter() {
    engine::Node::onEnter();
    NSFocusManager::getInstance()->add(this);
}

void NSMenu::onExit() {
    NSFocusManager::getInstance()->remove(this);
    engine::Node::onExit();
}

Size NSMenu::measure(const std::vector<menuObject>& items, float rowHeight, float fontSize, int32_t& iconWidth) {
    iconWidth = 0;
    // Only the first item with an icon sets the icon column width, which every row then reserves.
    for (const menuObject& it : items)
        if (!it.icon.empty()) {
            iconWidth = static_cast<int32_t>(iconDrawnWidth(it.icon, fontSize));
            break;
        }
    float widest = 0;
    for (const menuObject& it : items) {
        engine::Label* l = engine::Label::create(it.text, "", fontSize);
        widest = std::max(widest, l->getTextWidth());
    }
    // For example, a 16-pixel icon, a widest label of 100 and 3 rows of 24 give 146 by 72; an
    // empty list gives 30 by 0.
    return {static_cast<float>(iconWidth) + 30 + widest, static_cast<float>(items.size()) * rowHeight};
}

void NSMenu::setItems(const menuObject* first) {
    items_.clear();
    for (const menuObject* it = first; it; it = it->next) {
        items_.push_back(*it);
        // The stored copies drop their links so they never point into the caller's chain.
        items_.back().next = nullptr;
    }
    Size size = measure(items_, rowHeight, fontSize, iconWidth);
    if (list_) {
        list_->setDelegate(nullptr);
        list_->removeFromParent();
    }
    list_ = NSListView::create();
    list_->setAnchorPoint({0, 0});
    list_->setPosition(0, 0);
    list_->setBounceEnabled(false);
    list_->setContentSize(size);
    list_->setDelegate(this);
    list_->setName("menuList");
    setContentSize(size);
    addChild(list_, 1000);
    list_->reserveRows(items_.size());
    // Rows carry no data; cellAtIndex builds each row from items_ by index.
    for (size_t i = 0; i < items_.size(); ++i) list_->insertRow(-1, nullptr);
    list_->refreshNow();
    highlighted_ = -1;
}

Size NSMenu::cellSizeForIndex(NSTableView*, int, engine::Ref*) { return {getContentSize().width, rowHeight}; }

NSTableViewCell* NSMenu::cellAtIndex(NSTableView* table, int index, Size size) {
    NSTableViewCell* cell = table->dequeueCell();
    if (!cell) {
        cell = NSTableViewCell::create();
        engine::LayerColor* back = engine::LayerColor::create(theme::rgba(theme::kRaised, 240), size.width, size.height);
        cell->addChild(back, -105, 99);
        engine::LayerColor* sep = engine::LayerColor::create(theme::rgba(theme::kSeparator), size.width, 1);
        cell->addChild(sep, -104, 98);
        engine::Label* label = engine::Label::create("", "", fontSize);
        label->setAnchorPoint({0, 0.5f});
        label->setTextColor({220, 220, 220, 255});
        cell->addChild(label, 1, 101);
    }
    // The icon under tag 100 is removed on every reuse because the recycled cell may have shown a
    // different item; background, separator and label are kept.
    cell->removeChildByTag(100);
    const menuObject& item = items_[static_cast<size_t>(index)];
    if (!item.icon.empty()) {
        engine::Node* icon = isFontIcon(item.icon) ? static_cast<engine::Node*>(createIcon(item.icon, fontSize, {220, 220, 220}))
                                                   : static_cast<engine::Node*>(engine::Sprite::create(item.icon));
        icon->setAnchorPoint({0, 0.5f});
        icon->setPosition(5, size.height / 2);
        cell->addChild(icon, 1, 100);
    }
    auto* label = static_cast<engine::Label*>(cell->getChildByTag(101));
    label->setString(item.text);
    // Labels start after the reserved icon column, so texts line up whether or not a row has an
    // icon.
    label->setPosition(static_cast<float>(iconWidth) + 10, size.height / 2);
    cell->setContentSize(size);
    char name[24];
    std::snprintf(name, sizeof name, "menuItem%d", index);
    label->setName(name);
    return cell;
}

void NSMenu::cellTouched(NSTableView*, NSTableViewCell* cell, Vec2) {
    if (cell) selectItem(cell->getIndex());
}

void NSMenu::selectItem(int index) {
    if (index < 0 || index >= static_cast<int>(items_.size())) return;
    // The item is copied and the menu held because the notification or onSelect_ may change items_
    // or remove the menu.
    menuObject item = items_[static_cast<size_t>(index)];
    engine::RefPtr<NSMenu> keep(this);
    // Hiding first returns focus before any handler runs.
    hide();
    NSNotificationCenter::getInstance()->postText(this, item.commandId, item.payload, item.target, true);
    if (onSelect_) onSelect_(this, item);
}

void NSMenu::showAt(Vec2 p) {
    Size win = engine::Director::getInstance()->getWinSize();
    Size s = getContentSize();
    // Keeps the menu inside the window: with an 800-wide window and a 200-wide menu, x 700 becomes
    // 600. A menu wider than the window sits at 0.
    p.x = std::clamp(p.x, 0.0f, std::max(0.0f, win.width - s.width));
    p.y = std::clamp(p.y, 0.0f, std::max(0.0f, win.height - s.height));
    setPosition(p);
    setVisible(true);
    if (list_) list_->clearSelection();
    highlighted_ = -1;
    NSFocusManager* fm = NSFocusManager::getInstance();
    // Re-showing an open menu keeps the earlier focus holder instead of recording itself.
    if (fm->focused() != this) previousFocus_ = fm->focused();
    fm->setFocus(this);
}

void NSMenu::hide() {
    if (!isVisible()) return;
    setVisible(false);
    NSFocusManager* fm = NSFocusManager::getInstance();
    // Focus is handed back only if the menu or its list still holds it, and only to a previous
    // holder still in the focus chain; otherwise focus is cleared.
    if (fm->focused() == this || fm->focused() == list_) {
        auto chain = fm->chain();
        fm->setFocus(std::find(chain.begin(), chain.end(), previousFocus_) != chain.end() ? previousFocus_ : nullptr);
    }
    previousFocus_ = nullptr;
}

void NSMenu::moveHighlight(int to) {
    int n = static_cast<int>(items_.size());
    if (n == 0 || !list_) return;
    // Clamping stops movement at the ends: with 3 items, 5 becomes 2 and -1 becomes 0.
    highlighted_ = std::clamp(to, 0, n - 1);
    list_->selectRow(highlighted_, false);
    list_->scrollToRow(highlighted_);
}

bool NSMenu::focusKey(int key, const engine::EventKeyboard&) {
    if (!isVisible()) return false;
    switch (key) {
        // Up with nothing highlighted jumps to the last item. Handled keys are consumed even when
        // nothing moves.
        case engine::kKeyUp: moveHighlight(highlighted_ < 0 ? static_cast<int>(items_.size()) - 1 : highlighted_ - 1); return true;
        case engine::kKeyDown: moveHighlight(highlighted_ + 1); return true;
        case engine::kKeyHome: moveHighlight(0); return true;
        case engine::kKeyEnd: moveHighlight(static_cast<int>(items_.size()) - 1); return true;
        case engine::kKeyEnter:
            // Enter with no highlighted row is swallowed without selecting.
            if (highlighted_ >= 0) selectItem(highlighted_);
            return true;
        case engine::kKeyEscape: hide(); return true;
        default: return false;
    }
}

}  // namespace NSUI
