// NSMenu: a pop-up menu of items in a list (NSListView), one row per item.
//
//   NSMenu* menu = NSMenu::create();          hidden until shown
//   menu->setItems(first)                      a linked list of menuObject (copied)
//   menu->showAt(point) / hide()               bottom-left corner at point (kept on screen);
//                                              showing gives it the keyboard
//   menu->setSelectCallback(fn(menu, item))    optional, besides the notification
// Selecting an item (a tap, or Enter on the highlighted row) hides the menu and posts the
// item's commandId with text = its payload (sender the menu, object the item's target, next
// frame). Up/Down move the highlighted row, Esc hides the menu.
//
// Size: width = iconWidth + 30 + the widest item text as drawn (glyph advances, so Chinese
// texts fit), height = items × rowHeight. iconWidth is the drawn width of the first item's
// icon that has one. An icon is an icon-font name (NSTheme.h) or a picture file.
// Rows are named "menuItem<i>" (i from 0) so a scripted driver can pick them.
#pragma once

#include "engine/Node.h"
#include "framework/NSFocus.h"
#include "framework/NSTableView.h"

#include <functional>
#include <string>
#include <vector>

namespace NSUI {

struct menuObject {
    std::string text;
    std::string icon;     // icon-font name or picture path; "" for none
    std::string payload;  // sent as the notification's text
    int32_t commandId = 0;
    engine::Ref* target = nullptr;  // the notification's object (not retained)
    menuObject* next = nullptr;
};

class NSMenu : public engine::Node, public NSTableViewDelegate, public NSFocusable, public NSFocusScope {
public:
    static NSMenu* create();
    ~NSMenu() override;

    float rowHeight = 40;
    float fontSize = 20;
    int32_t iconWidth = 0;

    void setItems(const menuObject* first);
    const std::vector<menuObject>& items() const { return items_; }
    // The menu's size for items, as setItems computes it.
    static engine::Size measure(const std::vector<menuObject>& items, float rowHeight, float fontSize, int32_t& iconWidth);
    void showAt(engine::Vec2 point);
    void hide();
    bool isShown() const { return isVisible(); }
    void setSelectCallback(std::function<void(NSMenu*, const menuObject&)> fn) { onSelect_ = std::move(fn); }
    void selectItem(int index);
    int highlightedItem() const { return highlighted_; }
    // A modal menu (the default) keeps Tab inside itself while shown; a menu that is part of
    // a page does not.
    void setModal(bool on) { modal_ = on; }
    bool holdsFocus() const override { return modal_; }
    NSListView* getList() const { return list_; }

    // NSTableViewDelegate
    engine::Size cellSizeForIndex(NSTableView* table, int index, engine::Ref* row) override;
    NSTableViewCell* cellAtIndex(NSTableView* table, int index, engine::Size size) override;
    void cellTouched(NSTableView* table, NSTableViewCell* cell, engine::Vec2 position) override;

    // NSFocusable
    engine::Node* focusNode() override { return this; }
    bool acceptsFocus() const override { return isVisible(); }
    bool focusKey(int key, const engine::EventKeyboard& event) override;

    void onEnter() override;
    void onExit() override;

private:
    void moveHighlight(int to);
    std::vector<menuObject> items_;
    NSListView* list_ = nullptr;
    int highlighted_ = -1;
    bool modal_ = true;
    NSFocusable* previousFocus_ = nullptr;
    std::function<void(NSMenu*, const menuObject&)> onSelect_;
};

}  // namespace NSUI
