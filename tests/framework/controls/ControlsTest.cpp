// The controls' logic without a display: row offsets and visible ranges, recycling, selection
// and swipe menus of the tables, menu sizes, text field filters and maximum length, secure
// entry, focus and the message box.
#include "engine/Director.h"
#include "engine/EventDispatcher.h"
#include "engine/Font.h"
#include "engine/Label.h"
#include "engine/Scene.h"
#include "framework/NSControls.h"
#include "framework/NSMenu.h"
#include "framework/NSRichText.h"
#include "framework/NSRowOffsets.h"
#include "framework/NSTableView.h"
#include "framework/NSTheme.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace NSUI;
using engine::Size;
using engine::Vec2;

namespace {

// --- Row offsets ---------------------------------------------------------------------------

TEST(RowOffsets, OffsetsRowsAndVisibleRanges) {
    // Heights 10, 20, 30, 40 are appended, so the rows start at 0, 10, 30 and 60 and the total is
    // 100.
    NSRowOffsets o;
    for (float h : {10.0f, 20.0f, 30.0f, 40.0f}) o.insert(-1, h);
    EXPECT_EQ(o.count(), 4);
    EXPECT_FLOAT_EQ(o.offset(0), 0);
    EXPECT_FLOAT_EQ(o.offset(2), 30);
    EXPECT_FLOAT_EQ(o.total(), 100);
    // Each case asks which rows meet [from, from + length). From 5 with length 10 reaches 15,
    // inside rows 0 and 1. From 29.5 with length 31 reaches 60.5, rows 1 to 3. A window ending at
    // or before 0, or starting at the total, meets none and leaves first and last at -1.
    struct Case {
        float from, length;
        bool any;
        int first, last;
    } cases[] = {
        {0, 10, true, 0, 0},      // exactly row 0: the far edge is exclusive
        {5, 10, true, 0, 1},
        {30, 30, true, 2, 2},
        {29.5f, 31, true, 1, 3},
        {-50, 70, true, 0, 1},    // pulled above the top (bounce): the first rows, not a blank
        {-200, 100, false, -1, -1},
        {80, 100, true, 3, 3},    // pulled past the end
        {100, 10, false, -1, -1},
    };
    for (const Case& c : cases) {
        int f = 0, l = 0;
        // Names the failing case in the output, since the loop has no other label.
        SCOPED_TRACE(testing::Message() << "from " << c.from << " length " << c.length);
        EXPECT_EQ(o.visibleRange(c.from, c.length, f, l), c.any);
        EXPECT_EQ(f, c.first);
        EXPECT_EQ(l, c.last);
    }
    EXPECT_EQ(o.rowAt(-5), 0);
    // Row 1 spans 10 up to 30, so 29.9 is still row 1 and 30 is row 2; points beyond either end
    // clamp to the first or last row.
    EXPECT_EQ(o.rowAt(29.9f), 1);
    EXPECT_EQ(o.rowAt(30), 2);
    EXPECT_EQ(o.rowAt(1000), 3);
}

TEST(RowOffsets, InsertsAnywhereAndRefusesBadIndices) {
    NSRowOffsets o;
    int first = -1;
    // An empty list has no row at any point and no visible range.
    EXPECT_EQ(o.rowAt(0), -1);
    EXPECT_FALSE(o.visibleRange(0, 10, first, first));
    // Inserting at the front many times keeps every offset right once asked.
    for (int i = 0; i < 1000; ++i) o.insert(0, static_cast<float>(i % 3 + 1));
    float sum = 0;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_FLOAT_EQ(o.offset(i), sum);
        sum += o.height(i);
    }
    EXPECT_FLOAT_EQ(o.total(), sum);
    // An index of -1 appends and returns the new index; 5000 is past the end and also appends.
    EXPECT_EQ(o.insert(-1, 5), 1000);
    EXPECT_EQ(o.insert(5000, 5), 1001);
    EXPECT_FALSE(o.remove(-1));
    // With 1002 rows the last index is 1001.
    EXPECT_FALSE(o.remove(1002));
    EXPECT_TRUE(o.remove(0));
    EXPECT_FLOAT_EQ(o.total(), sum + 10 - 1);  // row 0 was the last inserted at the front: 999 % 3 + 1
    EXPECT_FALSE(o.setHeight(-1, 3));
}

// --- Tables --------------------------------------------------------------------------------

class Row : public engine::Ref {};

// Records how the table uses it: how many cells it makes, how many it gets back from the pool,
// which indices it recycles and which row was touched.
class CountingDelegate : public NSTableViewDelegate {
public:
    float rowHeight = 20;
    int created = 0, reused = 0, touched = -1;
    std::vector<int> recycled;
    float menuWidth = 0;  // 0: no right menu
    // Every row is as wide as the table and rowHeight high, so the 100-high table shows five
    // 20-high rows.
    Size cellSizeForIndex(NSTableView* t, int, engine::Ref*) override { return {t->getContentSize().width, rowHeight}; }
    NSTableViewCell* cellAtIndex(NSTableView* t, int, Size size) override {
        // A pooled cell is reused when there is one; a new cell is made only when the pool is
        // empty.
        NSTableViewCell* c = t->dequeueCell();
        if (c) ++reused;
        else {
            c = NSTableViewCell::create();
            ++created;
        }
        c->setContentSize(size);
        return c;
    }
    void cellWillRecycle(int index) override { recycled.push_back(index); }
    void cellTouched(NSTableView*, NSTableViewCell* cell, Vec2) override { touched = cell->getIndex(); }
    void rightMenuForCell(NSTableView* t, NSTableViewMenu* menu) override {
        // A width of 0 or less falls back to the base delegate, which the swipe test expects to
        // give no menu.
        if (menuWidth <= 0) return NSTableViewDelegate::rightMenuForCell(t, menu);
        menu->setContentSize({menuWidth, menu->getContentSize().height});
    }
};

class TableTest : public ::testing::Test {
protected:
    // Anchored at its lower-left corner at the origin, so rowPoint can use table coordinates as
    // window points.
    void SetUp() override {
        scene = engine::Scene::create();
        d->runWithScene(scene);
        d->stepFrame(0);
        table = NSListView::create();
        table->setAnchorPoint({0, 0});
        table->setPosition(0, 0);
        table->setContentSize({200, 100});
        table->setDelegate(&delegate);
        scene->addChild(table);
    }
    void TearDown() override {
        // Cancels any touch a test left open and detaches the delegate before the fixture that
        // owns it goes away; focus lives in a shared manager and is cleared as well.
        d->getEventDispatcher()->handleTouchCancelled(0);
        table->setDelegate(nullptr);
        scene->removeAllChildren();
        NSFocusManager::getInstance()->setFocus(nullptr);
    }
    void addRows(int n) {
        for (int i = 0; i < n; ++i) {
            auto* r = new Row();
            // The test's own reference to each row is dropped right after insertRow.
            table->insertRow(-1, r);
            r->release();
        }
        table->refreshNow();
    }
    std::vector<int> shown() const {
        std::vector<int> out;
        for (NSTableViewCell* c : table->visibleCells()) out.push_back(c->getIndex());
        return out;
    }
    // The window point at the middle of row i (rows from the top of a 100-high table).
    Vec2 rowPoint(int i, float x = 100) const {
        // Row i's middle is i × 20 + 10 below the content top, and scrolling by d moves it up by
        // d; for row 3 unscrolled, y = 100 - 70 = 30.
        float d = table->scrollDistance();
        return {x, 100 - (static_cast<float>(i) * 20 + 10 - d)};
    }
    engine::Director* d = engine::Director::getInstance();
    engine::Scene* scene = nullptr;
    NSListView* table = nullptr;
    CountingDelegate delegate;
};

TEST_F(TableTest, ShowsOnlyTheRowsInViewAndRecyclesTheirCells) {
    addRows(1000);
    EXPECT_EQ(shown(), (std::vector<int>{0, 1, 2, 3, 4}));
    // The delegate sets no names; the table's side names each cell "row" plus its index.
    EXPECT_EQ(table->cellAtIndex(2)->getName(), "row2");
    // Row 0 is at the top edge.
    EXPECT_FLOAT_EQ(table->cellAtIndex(0)->convertToWorldSpace({0, 20}).y, 100);
    // Scrolls across the whole list in steps of 7; 19900 is 1000 rows × 20 less the 100-high view.
    for (float dist = 0; dist <= 19900; dist += 7) table->setScrollDistance(dist);
    table->setScrollDistance(500);
    // 500 / 20 = 25, so rows 25 to 29 fill the view.
    EXPECT_EQ(shown(), (std::vector<int>{25, 26, 27, 28, 29}));
    EXPECT_LE(delegate.created, 7) << "cells are reused, not made for every row";
    EXPECT_GT(delegate.reused, 900);
    EXPECT_FALSE(delegate.recycled.empty());
    // Pooled plus visible cells can be at most the cells made, so no cell is held twice.
    EXPECT_LE(table->pooledCells() + table->visibleCells().size(), static_cast<size_t>(delegate.created));
}

TEST_F(TableTest, BounceAboveTheTopShowsTheFirstRows) {
    addRows(50);
    table->getInnerContainer()->setPosition(table->getInnerContainerPosition() - Vec2(0, 40));  // pulled down by 40
    table->refreshNow();
    EXPECT_LT(table->scrollDistance(), 0);
    // The view now covers -40 up to 60, which meets rows 0, 1 and 2.
    EXPECT_EQ(shown(), (std::vector<int>{0, 1, 2}));
}

TEST_F(TableTest, RefusesNegativeAndMissingRowsAndAppendsOutOfRangeInserts) {
    // An empty table has no cell at index 0 and shows nothing.
    EXPECT_EQ(table->cellAtIndex(0), nullptr);
    EXPECT_TRUE(table->visibleCells().empty());
    addRows(3);
    EXPECT_EQ(table->cellAtIndex(-1), nullptr);
    EXPECT_EQ(table->cellAtIndex(3), nullptr);
    EXPECT_FALSE(table->removeRow(-1));
    EXPECT_FALSE(table->removeRow(3));
    EXPECT_EQ(table->rowObject(-1), nullptr);
    auto* a = new Row();
    auto* b = new Row();
    EXPECT_EQ(table->insertRow(-1, a), 3);
    // An index past the end appends, giving index 4.
    EXPECT_EQ(table->insertRow(table->getRowCount() + 5, b), 4);
    EXPECT_EQ(table->rowObject(4), b);
    EXPECT_TRUE(table->removeRowFor(a));
    // Removing a from index 3 moves b down to 3.
    EXPECT_EQ(table->indexOfRow(b), 3);
    a->release();
    b->release();
    // Rows given without an object are still told apart by the selection.
    table->insertRow(-1, nullptr);
    table->insertRow(-1, nullptr);
    table->selectRow(table->getRowCount() - 1);
    EXPECT_TRUE(table->isRowSelected(table->getRowCount() - 1));
    EXPECT_FALSE(table->isRowSelected(table->getRowCount() - 2));
}

TEST_F(TableTest, InsertingAboveShiftsTheShownRows) {
    addRows(10);
    auto* top = new Row();
    table->insertRow(0, top);
    top->release();
    table->refreshNow();
    EXPECT_EQ(table->rowObject(0), top);
    EXPECT_EQ(shown(), (std::vector<int>{0, 1, 2, 3, 4}));
    // After the insert at 0, every shown cell's name follows its new index.
    for (NSTableViewCell* c : table->visibleCells()) EXPECT_EQ(c->getName(), "row" + std::to_string(c->getIndex()));
}

TEST_F(TableTest, ATapSelectsItsRowAndMovingCancelsIt) {
    addRows(20);
    auto* disp = d->getEventDispatcher();
    disp->handleTouchBegan(0, rowPoint(3));
    disp->handleTouchEnded(0, rowPoint(3));
    EXPECT_EQ(delegate.touched, 3);
    // The tap both tells the delegate and selects the row, which gets a highlight child with
    // kHighlightTag.
    EXPECT_EQ(table->selectedIndex(), 3);
    EXPECT_NE(table->cellAtIndex(3)->getChildByTag(NSTableViewDelegate::kHighlightTag), nullptr);

    // A vertical movement of 5 points still taps; 6 points is a move.
    delegate.touched = -1;
    disp->handleTouchBegan(0, rowPoint(1));
    disp->handleTouchMoved(0, rowPoint(1) + Vec2(0, 5));
    EXPECT_FALSE(table->isTouchMoved());
    disp->handleTouchMoved(0, rowPoint(1) + Vec2(0, 6));
    EXPECT_TRUE(table->isTouchMoved());
    disp->handleTouchEnded(0, rowPoint(1) + Vec2(0, 6));
    EXPECT_EQ(delegate.touched, -1);
    // A moved touch neither tells the delegate nor changes the selection made by the tap.
    EXPECT_EQ(table->selectedIndex(), 3);
}

TEST_F(TableTest, SwipeOpensTheDelegatesMenuOnlyWhenItGivesOne) {
    addRows(20);
    auto* disp = d->getEventDispatcher();
    // The base delegate gives no menu: the row stays.
    disp->handleTouchBegan(0, rowPoint(2, 180));
    // 60 points to the left, with no menu from the base delegate.
    disp->handleTouchMoved(0, rowPoint(2, 120));
    EXPECT_FALSE(table->isRightMenuOpen());
    EXPECT_FLOAT_EQ(table->cellAtIndex(2)->getPositionX(), 0);
    disp->handleTouchEnded(0, rowPoint(2, 120));

    delegate.menuWidth = 120;
    // Starts near the right edge; the two moves take the finger 40, then 180 points to the left.
    disp->handleTouchBegan(0, rowPoint(2, 190));
    disp->handleTouchMoved(0, rowPoint(2, 150));
    disp->handleTouchMoved(0, rowPoint(2, 10));
    ASSERT_TRUE(table->isRightMenuOpen());
    NSTableViewCell* cell = table->cellAtIndex(2);
    EXPECT_NE(cell->getChildByName("rightMenu"), nullptr);
    EXPECT_FLOAT_EQ(cell->getPositionX(), -120) << "the row follows the finger by at most the menu's width";
    disp->handleTouchEnded(0, rowPoint(2, 10));
    // Lifting the finger keeps the menu open; closeMenus shuts it and takes the menu node off the
    // cell.
    EXPECT_TRUE(table->isRightMenuOpen());
    table->closeMenus(false);
    EXPECT_FALSE(table->isRightMenuOpen());
    EXPECT_EQ(cell->getChildByName("rightMenu"), nullptr);
    // A menu 120 wide dragged open by 60 closes in a quarter second.
    EXPECT_FLOAT_EQ(table->closeDuration(-60, 120), 0.25f);
}

TEST_F(TableTest, ArrowsMoveTheSelectionWhenFocused) {
    addRows(50);
    // Focus is given through the shared focus manager before any key is sent.
    NSFocusManager::getInstance()->setFocus(table);
    auto press = [&](int k) {
        engine::EventKeyboard e(k, true);
        d->getEventDispatcher()->dispatchKeyboardEvent(e);
    };
    for (int i = 0; i < 8; ++i) press(engine::kKeyDown);
    // Eight presses from no selection end at index 7, so the first press selects row 0.
    EXPECT_EQ(table->selectedIndex(), 7);
    EXPECT_LE(table->firstVisible(), 7);
    EXPECT_GE(table->lastVisible(), 7) << "the selected row is scrolled into view";
    press(engine::kKeyEnd);
    EXPECT_EQ(table->selectedIndex(), 49);
    press(engine::kKeyEnter);
    // Enter reports the selected row to the delegate as a touch.
    EXPECT_EQ(delegate.touched, 49);
}

// --- Menus ---------------------------------------------------------------------------------

TEST(MenuSize, MeasuredInDrawnGlyphs) {
    std::vector<menuObject> items(3);
    items[0].text = "Zoom!";
    items[1].text = "Measurements";
    items[2].text = "Settings";
    int32_t iconWidth = -1;
    // Three rows at 40 each give height 120; the width is 30 plus the widest drawn text at size
    // 20, and no item has an icon, so iconWidth becomes 0.
    Size s = NSMenu::measure(items, 40, 20, iconWidth);
    EXPECT_EQ(iconWidth, 0);
    EXPECT_FLOAT_EQ(s.height, 120);
    float widest = engine::Label::create("Measurements", "", 20)->getTextWidth();
    EXPECT_FLOAT_EQ(s.width, 30 + widest);

    // Chinese: four characters drawn about a font size each; the byte count (12) would
    // give 30 + 12 × 10 = 150 and a box that does not follow the glyphs.
    std::vector<menuObject> zh(1);
    zh[0].text = "发送节点";
    zh[0].icon = "send";
    Size z = NSMenu::measure(zh, 40, 20, iconWidth);
    float drawn = engine::Label::create("发送节点", "", 20)->getTextWidth();
    EXPECT_EQ(iconWidth, 20);
    // The icon adds its width, 20, to the menu's width.
    EXPECT_FLOAT_EQ(z.width, 20 + 30 + drawn);
    EXPECT_GT(drawn, 60);
}

// --- Text fields ---------------------------------------------------------------------------

TEST(TextFilter, KindsAcceptWhatTheySay) {
    struct Case {
        int kind;
        const char* text;
        const char* piece;
        bool ok;
    } cases[] = {
        {0, "", "any text 中文", true},
        {1, "12", "34", true},
        {1, "12", "3a", false},
        {2, "12", ".", true},
        {2, "12.", ".", false},
        {2, "12", "-", false},
        {2, "", "-", true},
        {2, "", ".", false},
        {2, "", "-12.5", true},
        {3, "", ".", false},
        {3, "192", ".", true},
        {3, "192.", ".", false},
        {3, "", "127.0.0.1", true},
        {4, "", "-5", true},
        {4, "3", "-", false},
        {4, "3", ".", false},
    };
    // Kind 1 takes only digits. Kind 2 takes a signed decimal with one dot, the sign first and no
    // leading dot. Kind 3 takes digit groups split by single dots. Kind 4 takes a signed integer
    // with no dot. Each check looks at the text already there plus the new piece.
    for (const Case& c : cases)
        EXPECT_EQ(textFilterAccepts(c.kind, c.text, c.piece), c.ok) << c.kind << " '" << c.text << "' + '" << c.piece << "'";
    // cutToLength keeps what fits after the used count: 5 - 3 leaves room for 2, so "ab". It
    // counts characters, so 3 - 1 keeps two Chinese characters. A maximum of 0 keeps everything.
    EXPECT_EQ(cutToLength("abcdef", 3, 5), "ab");
    EXPECT_EQ(cutToLength("中文字符", 1, 3), "中文");
    EXPECT_EQ(cutToLength("x", 5, 5), "");
    EXPECT_EQ(cutToLength("xyz", 5, 0), "xyz");
}

class FieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        scene = engine::Scene::create();
        d->runWithScene(scene);
        d->stepFrame(0);
        field = NSTextField::create("placeholder", {10, 10}, 14, {0, 0}, 200);
        // Collects every event code the field reports, in order.
        field->setCallback([this](int e, NSTextField*) { events.push_back(e); });
        scene->addChild(field);
    }
    void TearDown() override {
        NSFocusManager::getInstance()->setFocus(nullptr);
        scene->removeAllChildren();
    }
    // Every label string below a node.
    static void labels(engine::Node* n, std::string& out) {
        for (engine::Node* c : n->getChildren()) {
            if (auto* l = dynamic_cast<engine::Label*>(c)) out += l->getString();
            labels(c, out);
        }
    }
    engine::Director* d = engine::Director::getInstance();
    engine::Scene* scene = nullptr;
    NSTextField* field = nullptr;
    std::vector<int> events;
};

TEST_F(FieldTest, PasteAndInputMethodCommitsAreCutToTheMaximumLength) {
    field->setMaxLength(8);
    field->insertText("123");
    EXPECT_EQ(field->getText(), "123");
    field->insertText("abcdefghij\nsecond line");  // a paste longer than the room left
    // Five characters fit after "123", so only "abcde" of the paste is kept.
    EXPECT_EQ(field->getText(), "123abcde");
    field->insertText("x");
    EXPECT_EQ(field->getText(), "123abcde");
    field->deleteBackward();
    field->insertText("中文输入");  // an input-method commit
    // After one delete, one of the four committed characters fits.
    EXPECT_EQ(field->getText(), "123abcd中");
    EXPECT_EQ(field->length(), 8u);
    // Length counts characters, not bytes: 8 here, although the last character takes more than one
    // byte.
    EXPECT_EQ(field->elementCount(), 8u);
}

TEST_F(FieldTest, InsertsAtTheCursorAndShowsThePlaceholderWhenEmptied) {
    EXPECT_TRUE(field->isShowingPlaceholder());
    EXPECT_EQ(field->getText(), "");
    field->insertText("ac");
    field->setCursorIndex(1);
    field->insertText("b");
    EXPECT_EQ(field->getText(), "abc");
    // Inserting at cursor 1 leaves the cursor after the new text, at 2.
    EXPECT_EQ(field->cursorIndex(), 2u);
    field->setCursorIndex(3);
    for (int i = 0; i < 3; ++i) field->deleteBackward();
    EXPECT_TRUE(field->isShowingPlaceholder());
    EXPECT_EQ(field->getText(), "");
    EXPECT_EQ(field->getDisplayText(), "placeholder");
    // 0 is reported for each of the two inserts and 1 for each of the three deletes.
    EXPECT_EQ(events, (std::vector<int>{0, 0, 1, 1, 1}));
}

TEST_F(FieldTest, RefusesAPieceTheFilterRejects) {
    field->setInputKind(2);
    field->insertText("12");
    field->insertText(".");
    field->insertText(".");
    field->insertText("-");
    field->insertText("5x");
    // The filter rejects the second dot, a minus after digits and the whole piece "5x"; nothing of
    // a rejected piece is kept.
    EXPECT_EQ(field->getText(), "12.");
}

TEST_F(FieldTest, KeysEditSelectAndConfirm) {
    field->setText("hello");
    field->focus();
    auto key = [&](int k, bool ctrl = false) {
        engine::EventKeyboard e(k, true);
        e.ctrl = ctrl;
        d->getEventDispatcher()->dispatchKeyboardEvent(e);
    };
    key(engine::kKeyHome);
    EXPECT_EQ(field->cursorIndex(), 0u);
    key(engine::kKeyDelete);
    EXPECT_EQ(field->getText(), "ello");
    key(engine::kKeyEnd);
    key(engine::kKeyBackspace);
    EXPECT_EQ(field->getText(), "ell");
    // Ctrl+A selects all, so the text input that follows replaces it.
    key('a', true);
    EXPECT_TRUE(field->hasSelection());
    d->getEventDispatcher()->dispatchTextInput("new");
    EXPECT_EQ(field->getText(), "new");
    key(engine::kKeyEnter);
    EXPECT_EQ(events.back(), NSTextField::Confirmed);
    key(engine::kKeyEscape);
    EXPECT_EQ(events.back(), NSTextField::Unfocused);
    // Escape unfocuses the field and gives up text input.
    EXPECT_FALSE(field->isFocused());
    EXPECT_EQ(d->getEventDispatcher()->getTextInputDelegate(), nullptr);
}

TEST_F(FieldTest, SecureEntryNeverPutsItsTextInANode) {
    field->setSecure(true);
    field->setText("s3cret-pass");
    field->insertText("word");
    EXPECT_EQ(field->getText(), "s3cret-password");
    std::string drawn;
    labels(scene, drawn);
    EXPECT_EQ(drawn.find("s3cret"), std::string::npos);
    EXPECT_EQ(drawn.find("word"), std::string::npos);
    // The shown text keeps one mask per character: 15 for "s3cret-password".
    EXPECT_EQ(engine::utf8Length(field->getDisplayText()), 15u);
    // It is made of nothing but the mask bytes.
    EXPECT_EQ(field->getDisplayText().find_first_not_of("\xE2\x80\xA2"), std::string::npos);
    // Switching it off shows the text again.
    field->setSecure(false);
    drawn.clear();
    labels(scene, drawn);
    EXPECT_NE(drawn.find("s3cret"), std::string::npos);
}

// --- Focus, covers and messages ------------------------------------------------------------

TEST_F(FieldTest, TabMovesFocusInTreeOrderAndStaysInsideAModalCover) {
    NSTextField* second = NSTextField::create("second", {10, 60}, 14);
    scene->addChild(second);
    NSButton* button = NSButton::create("OK");
    button->setPosition(100, 120);
    int clicks = 0;
    button->setClickCallback([&](NSButton*) { ++clicks; });
    scene->addChild(button);
    auto press = [&](int k, bool shift = false) {
        engine::EventKeyboard e(k, true);
        e.shift = shift;
        d->getEventDispatcher()->dispatchKeyboardEvent(e);
    };
    NSFocusManager* fm = NSFocusManager::getInstance();
    // Tab walks the focusable nodes in the order they were added: field, second, button.
    press(engine::kKeyTab);
    EXPECT_EQ(fm->focused(), field);
    EXPECT_EQ(d->getEventDispatcher()->getTextInputDelegate(), field);
    press(engine::kKeyTab);
    EXPECT_EQ(fm->focused(), second);
    press(engine::kKeyTab);
    EXPECT_EQ(fm->focused(), button);
    press(engine::kKeyEnter);
    EXPECT_EQ(clicks, 1);
    press(engine::kKeyTab, true);
    EXPECT_EQ(fm->focused(), second);

    NSResponseWindow* cover = NSResponseWindow::create();
    NSButton* inside = NSButton::create("Inside");
    cover->addChild(inside);
    int cancelled = 0;
    cover->setKeyActions(nullptr, [&] { ++cancelled; });
    // The cover sits above everything at z 10000; its cancel action is the second argument of
    // setKeyActions.
    scene->addChild(cover, 10000);
    press(engine::kKeyTab);
    EXPECT_EQ(fm->focused(), inside);
    press(engine::kKeyTab);
    EXPECT_EQ(fm->focused(), inside) << "Tab stays inside the cover";
    press(engine::kKeyEscape);
    EXPECT_EQ(cancelled, 1);
}

TEST(MessageBox, ASecondMessageReusesTheBox) {
    engine::Director* d = engine::Director::getInstance();
    engine::Scene* scene = engine::Scene::create();
    d->runWithScene(scene);
    d->stepFrame(0);
    showMessage("first", 2);
    showMessage("second", 2);
    int boxes = 0;
    // Only one child named messageBox exists after two messages.
    for (engine::Node* c : scene->getChildren())
        if (c->getName() == "messageBox") ++boxes;
    EXPECT_EQ(boxes, 1);
    // The box's text label is found by a dotted path and shows the latest message.
    auto* label = scene->findChild<engine::Label>("messageBox.text");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getString(), "second");
}

TEST(RichText, WrapsElementsAndGrowsUnlessFixed) {
    NSRichText* r = NSRichText::create();
    r->setContentSize({100, 20});
    r->setMinHeight(20);
    for (int i = 0; i < 30; ++i) r->insertElement(NSRichElement::createText("m", "", 14, {255, 255, 255}), -1);
    // Thirty elements in a 100-wide box wrap onto more than two lines.
    EXPECT_GT(r->lineCount(), 2);
    // Without a fixed height, the box grows to the height its lines need.
    EXPECT_FLOAT_EQ(r->getContentSize().height, r->contentHeight());
    for (size_t i = 0; i < r->elementCount(); ++i) {
        engine::Node* n = r->element(i)->node;
        // No element runs past the right edge; the extra 0.01 allows for rounding.
        EXPECT_LE(n->getPositionX() + n->getContentSize().width, 100.01f);
    }
    r->setFixedHeight(true);
    r->relayout();
    // A fixed height holds the set 20 even though the lines need more.
    EXPECT_FLOAT_EQ(r->getContentSize().height, 20);
    r->removeElement(-1);
    r->removeElement(1000);
    // Indices -1 and 1000 are out of range and remove nothing.
    EXPECT_EQ(r->elementCount(), 30u);
}

TEST(Icons, EveryNamedIconHasAGlyphInTheIconFont) {
    EXPECT_EQ(iconCodepoint("zoom_in"), U'\ue8ff');
    // An unknown name gives code point 0 and an empty string.
    EXPECT_EQ(iconCodepoint("no such icon"), 0u);
    EXPECT_EQ(iconText("no such icon"), "");
    // The glyph check needs the icon font file and is skipped when none is found.
    if (iconFontFile().empty()) GTEST_SKIP() << "fonts-material-design-icons-iconfont is not installed";
    engine::Font* font = engine::Font::get(iconFontFile(), 24);
    ASSERT_NE(font, nullptr);
    // Every listed icon name must map to a glyph present in the font at size 24.
    for (const std::string& name : iconNames()) EXPECT_TRUE(font->hasGlyph(iconCodepoint(name))) << name;
}

}  // namespace
