// Scrolling tables of reusable row cells, fed by a delegate.
//
// UIScrollViewBase   the framework's scroll view: the engine ScrollView (clipping, inertia,
//                    bounce, wheel) plus a cap on the fling speed and a hook, scrolled(),
//                    called once per frame whenever the content moved (drag, fling, bounce,
//                    wheel or code).
// NSTableView        rows of their own heights, made on demand by the delegate and recycled:
//                    only the rows in view have cells. The visible range is found by binary
//                    search over the row offsets (NSRowOffsets). A touched row is
//                    highlighted; a tap selects it (setMultiSelect: taps toggle); a
//                    horizontal swipe on a row slides it aside to reveal a menu the delegate
//                    fills (leftMenuForCell / rightMenuForCell).
// NSListView         the vertical list the screens use (row 0 at the top, fling capped at
//                    1000 points per second unless setMaxFlingSpeed says otherwise).
//
// Writing a delegate (see NSTableViewDelegate below):
//   engine::Size cellSizeForIndex(table, index, row)   -> (table width, the row's height)
//   NSTableViewCell* cellAtIndex(table, index, size)    -> table->dequeueCell() or a new
//       NSTableViewCell::create(); fill it for row `index` and return it (not added anywhere:
//       the table adds and places it). Reuse the children of a dequeued cell (find them by
//       tag or name) rather than adding new ones each time.
//   cellTouched(table, cell, position)                  a tap on a row (after selection)
// Rows: insertRow(index, row) / removeRow(index) / removeRowFor(row) / clearRows(); row
// objects are retained by the table (a null row gets a placeholder object of its own, so that
// selection still tells rows apart). Inserting N rows costs O(N) in total: the offsets and the
// cells are brought up to date once, at the next frame or the next question about them
// (refreshNow() forces it). Negative or too large indices are refused (cellAtIndex, rowAt,
// removeRow return null/false) except in insertRow, where they mean "append".
//
// Keyboard (when the table has the focus, see NSFocus.h): Up/Down move the selection,
// PageUp/PageDown by a view, Home/End to the first/last row, Enter reports a tap on the
// selected row, Esc closes an open swipe menu.
//
// Node names: the table's cells are named "row<index>" while shown, so scripted drivers can
// target a row; swipe menus are named "leftMenu" / "rightMenu"; the background layer
// "_NSTableView_bk_". Main thread only.
#pragma once

#include "engine/LayerColor.h"
#include "engine/ScrollView.h"
#include "framework/NSFocus.h"
#include "framework/NSRowOffsets.h"

#include <vector>

namespace NSUI {

class NSTableView;

class UIScrollViewBase : public engine::ScrollView {
public:
    static UIScrollViewBase* create();
    void setMaxFlingSpeed(float pointsPerSecond) { maxFlingSpeed_ = pointsPerSecond; }
    float getMaxFlingSpeed() const { return maxFlingSpeed_; }
    // Starts a fling at the given velocity (points per second, capped), as a release would.
    void fling(engine::Vec2 velocity);
    bool isFlinging() const { return moving_; }
    void update(float dt) override;

protected:
    // The content moved since the last call.
    virtual void scrolled() {}
    // Runs scrolled() when the container is not where it was last time.
    void checkScrolled();
    float maxFlingSpeed_ = 4000;
    engine::Vec2 lastContainerPosition_{1e30f, 1e30f};
};

// A row. `index` is the row it shows, -1 while it waits in the recycle pool.
class NSTableViewCell : public engine::Node {
public:
    static NSTableViewCell* create();
    int getIndex() const { return index_; }
    void setIndex(int index) { index_ = index; }

private:
    int index_ = -1;
};

// A swipe menu: the delegate adds its buttons, may set its width (150 by default) and leaves
// it visible to accept it; hiding it refuses the swipe.
class NSTableViewMenu : public engine::Widget {
public:
    static NSTableViewMenu* create();
    int getRowIndex() const { return rowIndex_; }
    NSTableViewCell* getCell() const { return cell_; }

private:
    friend class NSTableView;
    int rowIndex_ = -1;
    NSTableViewCell* cell_ = nullptr;
};

class NSTableViewDelegate {
public:
    static constexpr int kHighlightTag = 10000;
    engine::Color4B highlightColour{0x3d, 0x8b, 0xfd, 110};
    bool highlightEnabled = true;

    virtual ~NSTableViewDelegate() = default;
    virtual void cellTouched(NSTableView* /*table*/, NSTableViewCell* /*cell*/, engine::Vec2 /*position*/) {}
    // Base: adds (once) a layer of highlightColour with tag kHighlightTag behind the cell.
    virtual void cellHighlight(NSTableView* table, NSTableViewCell* cell, engine::Vec2 position, engine::Size size);
    // Base: removes that layer.
    virtual void cellUnhighlight(NSTableView* table, NSTableViewCell* cell, engine::Vec2 position, engine::Size size);
    virtual void reservedHook() {}
    virtual void visibleRangeChanged(int /*first*/, int /*last*/) {}
    virtual void cellWillRecycle(int /*index*/) {}
    virtual void tableWillRefresh(NSTableView* /*table*/) {}
    // Base: no menus (the menu is hidden, so the row does not move).
    virtual void leftMenuForCell(NSTableView* table, NSTableViewMenu* menu);
    virtual void rightMenuForCell(NSTableView* table, NSTableViewMenu* menu);
    virtual engine::Size cellSizeForIndex(NSTableView* table, int index, engine::Ref* row) = 0;
    virtual NSTableViewCell* cellAtIndex(NSTableView* table, int index, engine::Size size) = 0;
};

class NSTableView : public UIScrollViewBase, public NSFocusable {
public:
    enum class Direction { Vertical = 1, Horizontal = 2 };

    static NSTableView* create();
    ~NSTableView() override;
    bool initTable();

    void setDelegate(NSTableViewDelegate* delegate) { delegate_ = delegate; }
    NSTableViewDelegate* getDelegate() const { return delegate_; }
    void setTableDirection(Direction d);
    Direction getTableDirection() const { return tableDirection_; }

    // Rows.
    int insertRow(int index, engine::Ref* row);
    bool removeRow(int index);
    bool removeRowFor(engine::Ref* row);
    void clearRows();
    void reserveRows(size_t n);
    int getRowCount() const { return static_cast<int>(rows_.size()); }
    engine::Ref* rowObject(int index) const;
    int indexOfRow(engine::Ref* row) const;
    // Asks the delegate again for the row's size (after its content changed).
    void reloadRow(int index);
    const NSRowOffsets& rowOffsets() const { return offsets_; }

    // Cells.
    NSTableViewCell* cellAtIndex(int index);
    NSTableViewCell* dequeueCell();
    // The row under a point in the table's own space; -1 outside every row.
    int rowAtPoint(engine::Vec2 local);
    const std::vector<NSTableViewCell*>& visibleCells() const { return usedCells_; }
    int firstVisible() const { return first_; }
    int lastVisible() const { return last_; }
    size_t pooledCells() const { return freeCells_.size(); }
    // Brings offsets, content size and cells up to date now.
    void refreshNow();

    // Scrolling by rows.
    void scrollToRow(int index);
    // Distance of the view's leading edge from the start of the rows (negative above the top).
    float scrollDistance() const;
    void setScrollDistance(float distance);

    // Selection.
    void setMultiSelect(bool on) { multiSelect_ = on; }
    bool isMultiSelect() const { return multiSelect_; }
    bool isRowSelected(int index) const;
    void selectRow(int index, bool notify = false);
    void clearSelection();
    const std::vector<engine::Ref*>& selectedRows() const { return selected_; }
    int selectedIndex() const;

    // Swipe menus.
    void closeMenu(bool animated, bool left);
    void closeMenus(bool animated = true);
    bool isLeftMenuOpen() const { return leftMenuOpen_; }
    bool isRightMenuOpen() const { return rightMenuOpen_; }
    NSTableViewCell* getMenuCell() const { return menuCell_; }
    void setLeftEdge(float fraction) { leftEdge_ = fraction; }
    void setMenuAnimation(float seconds) { menuAnimation_ = seconds; }
    float getMenuAnimation() const { return menuAnimation_; }
    // Seconds a menu of width w with its cell at x takes to close (|x| / w × animation).
    float closeDuration(float cellX, float menuWidth) const;
    bool isTouchMoved() const { return moved_; }
    void setKeepTouched(bool on) { keepTouched_ = on; }
    void setNoUnhighlight(bool on) { noUnhighlight_ = on; }

    // NSFocusable
    engine::Node* focusNode() override { return this; }
    bool focusKey(int key, const engine::EventKeyboard& event) override;
    void focusChanged(bool focused) override;

    void setContentSize(const engine::Size& size) override;
    void update(float dt) override;
    void onEnter() override;
    void onExit() override;

protected:
    bool onTouchBegan(engine::Touch* touch) override;
    void onTouchMoved(engine::Touch* touch) override;
    void onTouchEnded(engine::Touch* touch) override;
    void onTouchCancelled(engine::Touch* touch) override;
    void scrolled() override;

    bool vertical() const { return tableDirection_ == Direction::Vertical; }
    void markDirty();
    void layoutContent();
    void refreshVisible();
    void placeCell(NSTableViewCell* cell);
    void recycle(NSTableViewCell* cell);
    NSTableViewCell* usedCell(int index) const;
    void showHighlight(NSTableViewCell* cell, bool on);
    void openMenuFor(NSTableViewCell* cell, bool left, float startX);
    void finishSwipe();
    void slideCell(NSTableViewCell* cell, float x, float seconds, bool closing);
    void tapRow(int index, engine::Vec2 where);

    NSTableViewDelegate* delegate_ = nullptr;
    Direction tableDirection_ = Direction::Vertical;
    NSRowOffsets offsets_;
    std::vector<engine::Ref*> rows_;
    std::vector<engine::Ref*> selected_;
    std::vector<NSTableViewCell*> usedCells_;  // sorted by index
    std::vector<NSTableViewCell*> freeCells_;
    engine::LayerColor* background_ = nullptr;
    bool dirty_ = false;
    int first_ = -1, last_ = -1;

    NSTableViewCell* touchedCell_ = nullptr;
    NSTableViewCell* menuCell_ = nullptr;
    NSTableViewMenu* menu_ = nullptr;
    bool leftMenuOpen_ = false, rightMenuOpen_ = false;
    bool moved_ = false, swiping_ = false;
    float leftEdge_ = 0.5f;
    float menuAnimation_ = 0.5f;
    bool keepTouched_ = false, noUnhighlight_ = false, multiSelect_ = false;
    bool focused_ = false;
    engine::Vec2 touchStart_;
};

class NSListView : public NSTableView {
public:
    static NSListView* create();
};

}  // namespace NSUI
