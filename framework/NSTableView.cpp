/*
 * UIScrollViewBase caps fling speed and calls scrolled() whenever its container moves. NSTableView
 * keeps retained row objects in rows_ and their lengths along the scroll axis in offsets_. It also
 * keeps the cells on screen in usedCells_, sorted by row index, and recycled cells in freeCells_.
 * Mutations only mark the table dirty. refreshNow sizes the inner container, and refreshVisible
 * asks the delegate for cells for the visible rows while recycling the rest. Touch handlers manage
 * highlight, selection and horizontal swipe menus, and focusKey drives the selection from the
 * keyboard.
 */
#include "framework/NSTableView.h"

#include "engine/Action.h"
#include "engine/DrawNode.h"
#include "engine/EventListener.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace NSUI {

using engine::Size;
using engine::Vec2;

namespace {
// Names a shown cell after its row ("row12"), for scripted drivers; no allocation for the
// short names.
void nameCell(NSTableViewCell* c) {
    // "row" plus any int and its terminator fits in 24 bytes, and snprintf truncates rather than
    // overruns.
    char name[24];
    std::snprintf(name, sizeof name, "row%d", c->getIndex());
    c->setName(name);
}
constexpr float kMoveSlop = 5.0f;    // vertical points before a touch counts as moved
constexpr float kSwipeSlop = 8.0f;   // horizontal points before a swipe starts
constexpr size_t kMaxPooled = 64;    // recycled cells kept beyond the visible ones
// Names the focus frame child so focusChanged can find and replace it.
const char* const kFocusFrame = "_NSTableView_focus_";
}  // namespace

// --- UIScrollViewBase ---------------------------------------------------------------------

UIScrollViewBase* UIScrollViewBase::create() {
    auto* s = new UIScrollViewBase();
    s->initScrollView();
    s->autorelease();
    return s;
}

void UIScrollViewBase::fling(Vec2 v) {
    velocity_ = v;
    float len = velocity_.length();
    // Scales the velocity down to maxFlingSpeed_ and keeps its direction. With a cap of 1000, (0,
    // 3000) becomes (0, 1000).
    if (len > maxFlingSpeed_ && len > 0) velocity_ = velocity_ * (maxFlingSpeed_ / len);
    // Ending press and drag leaves the base view to coast on the velocity by itself.
    pressed_ = dragging_ = false;
    moving_ = true;
}

void UIScrollViewBase::update(float dt) {
    float len = velocity_.length();
    // Caps again before each base step, so a velocity set by any path is also limited.
    if (len > maxFlingSpeed_ && len > 0) velocity_ = velocity_ * (maxFlingSpeed_ / len);
    engine::ScrollView::update(dt);
    checkScrolled();
}

void UIScrollViewBase::checkScrolled() {
    Vec2 p = container_->getPosition();
    // Only a real change of container position reaches scrolled(). refreshNow stores the position
    // it leaves, so its own moves are not reported again.
    if (p == lastContainerPosition_) return;
    lastContainerPosition_ = p;
    scrolled();
}

// --- Cells, menus and the base delegate ----------------------------------------------------

NSTableViewCell* NSTableViewCell::create() {
    auto* c = new NSTableViewCell();
    c->autorelease();
    return c;
}

NSTableViewMenu* NSTableViewMenu::create() {
    auto* m = new NSTableViewMenu();
    m->autorelease();
    return m;
}

void NSTableViewDelegate::cellHighlight(NSTableView*, NSTableViewCell* cell, Vec2, Size size) {
    // Adds the layer once, tagged kHighlightTag so cellUnhighlight can remove it. z -100 keeps it
    // behind the cell's own children.
    if (!highlightEnabled || !cell || cell->getChildByTag(kHighlightTag)) return;
    engine::LayerColor* layer = engine::LayerColor::create(highlightColour, size.width, size.height);
    layer->setPosition(0, 0);
    cell->addChild(layer, -100, kHighlightTag);
}

void NSTableViewDelegate::cellUnhighlight(NSTableView*, NSTableViewCell* cell, Vec2, Size) {
    if (highlightEnabled && cell) cell->removeChildByTag(kHighlightTag);
}

// A hidden menu is read by openMenuFor as no menu, so by default no swipe menu opens.
void NSTableViewDelegate::leftMenuForCell(NSTableView*, NSTableViewMenu* menu) { menu->setVisible(false); }
void NSTableViewDelegate::rightMenuForCell(NSTableView*, NSTableViewMenu* menu) { menu->setVisible(false); }

// --- NSTableView ----------------------------------------------------------------------------

NSTableView* NSTableView::create() {
    auto* t = new NSTableView();
    if (!t->initTable()) {
        delete t;
        return nullptr;
    }
    t->autorelease();
    return t;
}

bool NSTableView::initTable() {
    initScrollView();
    setName("tableView");
    usedCells_.reserve(64);
    freeCells_.reserve(kMaxPooled + 64);
    // The transparent background lives in container_ at z -100, and layoutContent sizes it to the
    // container.
    background_ = engine::LayerColor::create(engine::Color4B(0, 0, 0, 0), 0, 0);
    background_->setPosition(0, 0);
    container_->addChild(background_, -100, "_NSTableView_bk_");
    return true;
}

NSTableView::~NSTableView() {
    // Releases every row object, including the placeholders that insertRow created.
    for (engine::Ref* r : rows_)
        if (r) r->release();
}

void NSTableView::onEnter() {
    UIScrollViewBase::onEnter();
    // The table takes part in focus only while it is on stage, and onExit unregisters it before
    // the base teardown.
    NSFocusManager::getInstance()->add(this);
}

void NSTableView::onExit() {
    NSFocusManager::getInstance()->remove(this);
    UIScrollViewBase::onExit();
}

void NSTableView::setTableDirection(Direction d) {
    tableDirection_ = d;
    setDirection(d == Direction::Vertical ? engine::ScrollView::Direction::Vertical
                                          : engine::ScrollView::Direction::Horizontal);
    // Lengths were measured along the old axis at insertion, and the container must be re-sized
    // along the new one.
    markDirty();
}

void NSTableView::markDirty() {
    dirty_ = true;
    setNeedsRedraw();
}

int NSTableView::insertRow(int index, engine::Ref* row) {
    int n = getRowCount();
    if (index < 0 || index > n) index = n;
    // The delegate sees the index after clamping. Without a delegate a row is 0 long when
    // vertical, and as long as the table's width when horizontal.
    Size s = delegate_ ? delegate_->cellSizeForIndex(this, index, row) : Size(size_.width, 0);
    offsets_.insert(index, vertical() ? s.height : s.width);
    // Rows are told apart by their objects (selection, removeRowFor): a row given without one
    // gets a placeholder of its own.
    if (row) row->retain();
    else row = new engine::Ref();
    rows_.insert(rows_.begin() + index, row);
    // Shown cells at or after the insertion point move up one index and are renamed. This keeps
    // usedCells_ sorted and the names matching their rows.
    for (NSTableViewCell* c : usedCells_)
        if (c->getIndex() >= index) {
            c->setIndex(c->getIndex() + 1);
            nameCell(c);
        }
    markDirty();
    return index;
}

bool NSTableView::removeRow(int index) {
    if (index < 0 || index >= getRowCount()) return false;
    // Brings layout and the shown cells up to date, so the cell found for this index is the one
    // actually on screen.
    refreshNow();
    if (NSTableViewCell* c = usedCell(index)) {
        // Closes the swipe menu at once if it sits on the cell that is about to be recycled.
        if (c == menuCell_) closeMenus(false);
        usedCells_.erase(std::find(usedCells_.begin(), usedCells_.end(), c));
        recycle(c);
    }
    for (NSTableViewCell* c : usedCells_)
        if (c->getIndex() > index) {
            c->setIndex(c->getIndex() - 1);
            nameCell(c);
        }
    engine::Ref* row = rows_[static_cast<size_t>(index)];
    // Selection is kept by row object, so the removed row leaves it by identity.
    selected_.erase(std::remove(selected_.begin(), selected_.end(), row), selected_.end());
    rows_.erase(rows_.begin() + index);
    offsets_.remove(index);
    // A touched cell whose index is negative has already gone to the pool.
    if (touchedCell_ && touchedCell_->getIndex() < 0) touchedCell_ = nullptr;
    if (row) row->release();
    markDirty();
    return true;
}

bool NSTableView::removeRowFor(engine::Ref* row) { return removeRow(indexOfRow(row)); }

void NSTableView::clearRows() {
    // Closes menus without animation and recycles every shown cell. first_ and last_ are reset
    // directly, so no visibleRangeChanged fires for the clear.
    closeMenus(false);
    for (NSTableViewCell* c : usedCells_) recycle(c);
    usedCells_.clear();
    for (engine::Ref* r : rows_)
        if (r) r->release();
    rows_.clear();
    selected_.clear();
    offsets_.clear();
    touchedCell_ = nullptr;
    first_ = last_ = -1;
    markDirty();
}

void NSTableView::reserveRows(size_t n) {
    rows_.reserve(n);
    offsets_.reserve(n);
}

engine::Ref* NSTableView::rowObject(int index) const {
    if (index < 0 || index >= getRowCount()) return nullptr;
    return rows_[static_cast<size_t>(index)];
}

int NSTableView::indexOfRow(engine::Ref* row) const {
    auto it = std::find(rows_.begin(), rows_.end(), row);
    // A linear search by pointer. For an unknown object, removeRowFor passes -1 and removeRow
    // returns false.
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

void NSTableView::reloadRow(int index) {
    // Without a delegate nothing is re-measured. Otherwise the new length replaces the old one,
    // and any shown cell is recycled so the next refresh asks for a fresh cell.
    if (index < 0 || index >= getRowCount() || !delegate_) return;
    Size s = delegate_->cellSizeForIndex(this, index, rows_[static_cast<size_t>(index)]);
    offsets_.setHeight(index, vertical() ? s.height : s.width);
    if (NSTableViewCell* c = usedCell(index)) {
        usedCells_.erase(std::find(usedCells_.begin(), usedCells_.end(), c));
        recycle(c);
    }
    markDirty();
}

NSTableViewCell* NSTableView::usedCell(int index) const {
    // Binary search by index; this depends on usedCells_ staying sorted by ascending index.
    auto it = std::lower_bound(usedCells_.begin(), usedCells_.end(), index,
                               [](NSTableViewCell* c, int i) { return c->getIndex() < i; });
    return it != usedCells_.end() && (*it)->getIndex() == index ? *it : nullptr;
}

NSTableViewCell* NSTableView::cellAtIndex(int index) {
    if (index < 0 || index >= getRowCount()) return nullptr;
    // Returns the shown cell when there is one. Otherwise it asks the delegate, sized to the row,
    // and the table does not keep the result.
    if (NSTableViewCell* c = usedCell(index)) return c;
    if (!delegate_) return nullptr;
    float h = offsets_.height(index);
    return delegate_->cellAtIndex(this, index, vertical() ? Size(size_.width, h) : Size(h, size_.height));
}

NSTableViewCell* NSTableView::dequeueCell() {
    if (freeCells_.empty()) return nullptr;
    // Hands out the most recently recycled cell. Its index stays -1 until refreshVisible assigns
    // one.
    NSTableViewCell* c = freeCells_.back();
    freeCells_.pop_back();
    c->setVisible(true);
    return c;
}

void NSTableView::recycle(NSTableViewCell* c) {
    // The delegate hears the old index before it is reset to -1.
    if (delegate_) delegate_->cellWillRecycle(c->getIndex());
    if (c == touchedCell_) touchedCell_ = nullptr;
    c->stopAllActions();
    c->setIndex(-1);
    c->setVisible(false);
    // The pool holds at most kMaxPooled beyond the shown cells. With 10 shown, a 75th pooled cell
    // is removed from its parent instead of being kept.
    if (freeCells_.size() >= kMaxPooled + usedCells_.size()) {
        c->removeFromParent();
        return;
    }
    freeCells_.push_back(c);
}

float NSTableView::scrollDistance() const {
    Vec2 p = container_->getPosition();
    // Vertical content is measured from the top. For content 500 and view 200, p.y -300 gives 0
    // and p.y 0 gives 300.
    if (vertical()) return container_->getContentSize().height - size_.height + p.y;
    return -p.x;
}

void NSTableView::setScrollDistance(float d) {
    refreshNow();
    float len = vertical() ? size_.height : size_.width;
    float maxD = std::max(0.0f, offsets_.total() - len);
    // Total 500 and length 200 allow 0 .. 300. Content shorter than the view always gives 0.
    d = std::clamp(d, 0.0f, maxD);
    Vec2 p = container_->getPosition();
    if (vertical()) p.y = d - container_->getContentSize().height + size_.height;
    else p.x = -d;
    container_->setPosition(p);
    // Setting the position by hand does not pass through update, so the refresh is triggered here.
    checkScrolled();
}

void NSTableView::scrollToRow(int index) {
    if (index < 0 || index >= getRowCount()) return;
    refreshNow();
    float len = vertical() ? size_.height : size_.width;
    float d = scrollDistance();
    float top = offsets_.offset(index), bottom = offsets_.offset(index + 1);
    // Scrolls as little as possible. A row above the view is aligned at the top, a row below it at
    // the bottom, and a row already inside leaves the view alone.
    if (top < d) setScrollDistance(top);
    else if (bottom > d + len) setScrollDistance(bottom - len);
}

void NSTableView::layoutContent() {
    // Cleared first, so that refreshVisible called from a nested path does not lay out again.
    dirty_ = false;
    float total = offsets_.total();
    if (vertical()) setInnerContainerSize(Size(size_.width, total));
    else setInnerContainerSize(Size(total, size_.height));
    background_->setContentSize(container_->getContentSize());
    for (NSTableViewCell* c : usedCells_) placeCell(c);
}

void NSTableView::placeCell(NSTableViewCell* c) {
    int i = c->getIndex();
    float x = c->getPositionX();
    // A cell slid aside by its swipe menu keeps its slide.
    if (c != menuCell_) x = 0;
    // Vertical rows stack from the container's top. For height 500, a row 0 that is 40 long has
    // its bottom at y 460.
    if (vertical()) c->setPosition(x, container_->getContentSize().height - offsets_.offset(i + 1));
    else c->setPosition(offsets_.offset(i), 0);
}

void NSTableView::refreshNow() {
    if (dirty_) layoutContent();
    refreshVisible();
    // Recording the position here keeps the next checkScrolled from reporting this state as a
    // scroll.
    lastContainerPosition_ = container_->getPosition();
}

void NSTableView::scrolled() { refreshVisible(); }

void NSTableView::update(float dt) {
    // Lays out before the base step, so scrolling works on the current container size.
    if (dirty_) refreshNow();
    UIScrollViewBase::update(dt);
}

void NSTableView::refreshVisible() {
    if (dirty_) layoutContent();
    int f = -1, l = -1;
    bool any = false;
    if (!rows_.empty()) {
        // The delegate hears tableWillRefresh only when there are rows.
        if (delegate_) delegate_->tableWillRefresh(this);
        float len = vertical() ? size_.height : size_.width;
        any = offsets_.visibleRange(scrollDistance(), len, f, l);
    }
    if (!any) {
        for (NSTableViewCell* c : usedCells_) recycle(c);
        usedCells_.clear();
        if (first_ != -1 || last_ != -1) {
            first_ = last_ = -1;
            // The empty range is reported once, when it is first lost, and only while rows remain.
            if (delegate_ && !rows_.empty()) delegate_->visibleRangeChanged(-1, -1);
        }
        return;
    }
    // Cells that left the view at either end go back to the pool.
    size_t drop = 0;
    while (drop < usedCells_.size() && usedCells_[drop]->getIndex() < f) recycle(usedCells_[drop++]);
    if (drop) usedCells_.erase(usedCells_.begin(), usedCells_.begin() + static_cast<long>(drop));
    while (!usedCells_.empty() && usedCells_.back()->getIndex() > l) {
        recycle(usedCells_.back());
        usedCells_.pop_back();
    }
    if (delegate_) {
        // Each visible row without a cell gets one from the delegate. That cell may come from
        // dequeueCell or be new, and a cell still in freeCells_ is taken out of the pool.
        for (int i = f; i <= l; ++i) {
            if (usedCell(i)) continue;
            float h = offsets_.height(i);
            NSTableViewCell* c =
                delegate_->cellAtIndex(this, i, vertical() ? Size(size_.width, h) : Size(h, size_.height));
            if (!c) continue;
            auto pooled = std::find(freeCells_.begin(), freeCells_.end(), c);
            if (pooled != freeCells_.end()) freeCells_.erase(pooled);
            c->setIndex(i);
            c->setVisible(true);
            // A cell made elsewhere, or removed from its parent when the pool was full, is moved
            // into container_.
            if (c->getParent() != container_) {
                if (c->getParent()) c->removeFromParent();
                container_->addChild(c, 0);
            }
            // A menu left on a reused cell does not belong to its new row.
            for (const char* stale : {"leftMenu", "rightMenu", "tableMenu"})
                if (c != menuCell_) c->removeChildByName(stale);
            nameCell(c);
            // Clears any slide so that placeCell, which keeps x only for menuCell_, starts the row
            // at 0.
            c->setPositionX(0);
            placeCell(c);
            showHighlight(c, isRowSelected(i));
            // Insertion at the lower bound keeps usedCells_ sorted for usedCell's binary search.
            auto at = std::lower_bound(usedCells_.begin(), usedCells_.end(), i,
                                       [](NSTableViewCell* u, int k) { return u->getIndex() < k; });
            usedCells_.insert(at, c);
        }
    }
    // The delegate hears of the range only when its first or last row changed.
    if (f != first_ || l != last_) {
        first_ = f;
        last_ = l;
        if (delegate_) delegate_->visibleRangeChanged(f, l);
    }
}

void NSTableView::setContentSize(const Size& s) {
    if (s == size_) return;
    bool widthChanged = s.width != size_.width;
    UIScrollViewBase::setContentSize(s);
    if (!container_) return;
    // After a width change the range is reset, so the following refresh reports it again.
    if (widthChanged) {
        // Cells are made for the table's width: rebuild the ones in view.
        for (NSTableViewCell* c : usedCells_) recycle(c);
        usedCells_.clear();
        first_ = last_ = -1;
    }
    layoutContent();
    // A resize always returns to the top of the content.
    jumpToTop();
    if (!rows_.empty()) refreshNow();
}

int NSTableView::rowAtPoint(Vec2 local) {
    refreshNow();
    Vec2 inContainer = local - container_->getPosition();
    // Turns the point into a distance from the content's start; vertical distances are measured
    // down from the top. A point outside the content gives -1.
    float d = vertical() ? container_->getContentSize().height - inContainer.y : inContainer.x;
    if (d < 0 || d >= offsets_.total()) return -1;
    return offsets_.rowAt(d);
}

// --- Selection ------------------------------------------------------------------------------

bool NSTableView::isRowSelected(int index) const {
    engine::Ref* r = rowObject(index);
    if (index < 0 || index >= getRowCount()) return false;
    return std::find(selected_.begin(), selected_.end(), r) != selected_.end();
}

// The most recently selected row, or -1 when nothing is selected.
int NSTableView::selectedIndex() const { return selected_.empty() ? -1 : indexOfRow(selected_.back()); }

void NSTableView::showHighlight(NSTableViewCell* c, bool on) {
    if (!delegate_ || !c) return;
    // The highlight is sized to the row: the table's width by the row's length, or the reverse
    // when horizontal.
    Size s = vertical() ? Size(size_.width, offsets_.height(c->getIndex())) : Size(offsets_.height(c->getIndex()), size_.height);
    if (on) delegate_->cellHighlight(this, c, c->getPosition(), s);
    else delegate_->cellUnhighlight(this, c, c->getPosition(), s);
}

void NSTableView::selectRow(int index, bool notify) {
    if (index < 0 || index >= getRowCount()) return;
    engine::Ref* r = rows_[static_cast<size_t>(index)];
    // Multi-select appends a row only once. Single select replaces the whole selection with this
    // row.
    if (multiSelect_) {
        if (!isRowSelected(index)) selected_.push_back(r);
    } else {
        selected_.assign(1, r);
    }
    // Every shown cell is re-highlighted, so a row dropped from the selection loses its highlight.
    for (NSTableViewCell* c : usedCells_) showHighlight(c, isRowSelected(c->getIndex()));
    if (notify && delegate_) {
        // The delegate is told only when the row's cell is on screen after a refresh.
        refreshNow();
        if (NSTableViewCell* c = usedCell(index)) delegate_->cellTouched(this, c, c->getPosition());
    }
}

void NSTableView::clearSelection() {
    selected_.clear();
    for (NSTableViewCell* c : usedCells_) showHighlight(c, false);
}

void NSTableView::tapRow(int index, Vec2 where) {
    // Selects without notifying, then reports the touch once with the real point, and only if the
    // row's cell is shown.
    selectRow(index, false);
    NSTableViewCell* c = usedCell(index);
    if (delegate_ && c) delegate_->cellTouched(this, c, where);
}

// --- Touches and swipe menus ---------------------------------------------------------------

bool NSTableView::onTouchBegan(engine::Touch* t) {
    // The base view may refuse the touch. Otherwise the table lays out, resets the gesture state
    // and takes focus.
    if (!UIScrollViewBase::onTouchBegan(t)) return false;
    refreshNow();
    moved_ = false;
    swiping_ = false;
    touchStart_ = t->getLocation();
    NSFocusManager::getInstance()->setFocus(this);
    int row = rowAtPoint(convertToNodeSpace(touchStart_));
    bool menuWasOpen = leftMenuOpen_ || rightMenuOpen_;
    // Any touch closes an open menu with animation.
    if (menuWasOpen) closeMenus(true);
    if (row < 0) {
        // A touch outside the rows drops the touched cell unless keepTouched_ is set. Its
        // highlight is kept when noUnhighlight_ is set or the row is selected.
        if (!keepTouched_) {
            if (touchedCell_ && !noUnhighlight_ && !isRowSelected(touchedCell_->getIndex())) showHighlight(touchedCell_, false);
            touchedCell_ = nullptr;
        }
        return true;
    }
    if (touchedCell_ && !noUnhighlight_ && !isRowSelected(touchedCell_->getIndex())) showHighlight(touchedCell_, false);
    NSTableViewCell* cell = usedCell(row);
    // In multi-select, touching a selected row deselects it. touchedCell_ is cleared, so the
    // release does not tap it.
    if (multiSelect_ && isRowSelected(row)) {
        engine::Ref* r = rows_[static_cast<size_t>(row)];
        selected_.erase(std::remove(selected_.begin(), selected_.end(), r), selected_.end());
        showHighlight(cell, false);
        touchedCell_ = nullptr;
        return true;
    }
    // A tap that only closes a menu does not select.
    touchedCell_ = menuWasOpen ? nullptr : cell;
    if (touchedCell_) showHighlight(cell, true);
    return true;
}

void NSTableView::openMenuFor(NSTableViewCell* cell, bool left, float startX) {
    if (!delegate_) return;
    // The menu starts 150 wide and as tall as the row, and the delegate fills it. A menu the
    // delegate hides is dropped without being added.
    NSTableViewMenu* menu = NSTableViewMenu::create();
    float h = offsets_.height(cell->getIndex());
    menu->setContentSize({150, h});
    menu->setAnchorPoint({0, 0});
    menu->setPosition(startX - cell->getPositionX(), 0);
    menu->rowIndex_ = cell->getIndex();
    menu->cell_ = cell;
    if (left) delegate_->leftMenuForCell(this, menu);
    else delegate_->rightMenuForCell(this, menu);
    if (!menu->isVisible()) return;
    menu->setName(left ? "leftMenu" : "rightMenu");
    cell->addChild(menu, 10);
    // Sits just outside the cell, left of x 0 or right of the table's width, so sliding the cell
    // reveals it.
    menu->setPosition(left ? -menu->getContentSize().width : size_.width, 0);
    (left ? leftMenuOpen_ : rightMenuOpen_) = true;
    menuCell_ = cell;
    menu_ = menu;
}

void NSTableView::onTouchMoved(engine::Touch* t) {
    UIScrollViewBase::onTouchMoved(t);
    if (!vertical() || !touchedCell_) return;
    Vec2 d = t->getLocation() - touchStart_;
    // Vertical travel beyond kMoveSlop marks a scroll, which blocks both swipes and the tap on
    // release.
    if (std::fabs(d.y) > kMoveSlop) moved_ = true;
    if (!swiping_ && !moved_ && !leftMenuOpen_ && !rightMenuOpen_ && std::fabs(d.x) > kSwipeSlop &&
        std::fabs(d.x) > std::fabs(d.y)) {
        float x0 = convertToNodeSpace(touchStart_).x;
        float w = size_.width;
        // The swipe must start near an edge. With width 300 and leftEdge_ 0.2, x0 below 60 opens
        // the left menu and x0 above 240 opens the right one.
        if (x0 < w * leftEdge_) openMenuFor(touchedCell_, true, x0);
        if (!leftMenuOpen_ && x0 > w * (1 - leftEdge_)) openMenuFor(touchedCell_, false, x0);
        if (leftMenuOpen_ || rightMenuOpen_) {
            swiping_ = true;
            pressed_ = dragging_ = false;  // the list stays put while a row slides
        }
    }
    if (swiping_ && menuCell_ && menu_) {
        float mw = menu_->getContentSize().width;
        // The cell follows the finger within the menu's width: 0 .. mw for a left menu, -mw .. 0
        // for a right one.
        float x = leftMenuOpen_ ? std::clamp(d.x, 0.0f, mw) : std::clamp(d.x, -mw, 0.0f);
        menuCell_->setPositionX(x);
    }
}

void NSTableView::onTouchEnded(engine::Touch* t) {
    UIScrollViewBase::onTouchEnded(t);
    // A swipe is settled rather than taken as a tap.
    if (swiping_) {
        swiping_ = false;
        finishSwipe();
        return;
    }
    // A release taps only when the finger did not move and takenOver_ is clear. Otherwise the
    // highlight goes, unless noUnhighlight_ is set or the row is selected.
    if (touchedCell_ && !moved_ && !takenOver_) {
        tapRow(touchedCell_->getIndex(), convertToNodeSpace(t->getLocation()));
    } else if (touchedCell_ && !noUnhighlight_ && !isRowSelected(touchedCell_->getIndex())) {
        showHighlight(touchedCell_, false);
    }
}

void NSTableView::onTouchCancelled(engine::Touch* t) {
    UIScrollViewBase::onTouchCancelled(t);
    if (swiping_) {
        swiping_ = false;
        finishSwipe();
    } else if (touchedCell_ && !isRowSelected(touchedCell_->getIndex())) {
        showHighlight(touchedCell_, false);
    }
}

float NSTableView::closeDuration(float cellX, float menuWidth) const {
    if (menuWidth <= 0) return 0;
    // The time scales with how far the cell still has to travel. With cellX 75, width 150 and
    // menuAnimation_ 0.2, it is 0.1 s.
    return std::fabs(cellX) / menuWidth * menuAnimation_;
}

void NSTableView::finishSwipe() {
    if (!menuCell_ || !menu_) return;
    float w = menu_->getContentSize().width;
    float x = std::fabs(menuCell_->getPositionX());
    bool left = leftMenuOpen_;
    // Past half the width the menu opens fully in the remaining share of time; otherwise it
    // closes. With w 150 and x 100, the cell slides to 150 over a third of menuAnimation_.
    if (x >= w / 2) slideCell(menuCell_, left ? w : -w, (w - x) / w * menuAnimation_, false);
    else closeMenu(true, left);
}

void NSTableView::slideCell(NSTableViewCell* cell, float x, float seconds, bool closing) {
    // Stops any earlier slide, so two moves never run at once.
    cell->stopAllActions();
    Vec2 target(x, cell->getPositionY());
    if (!closing) {
        if (seconds <= 0) cell->setPosition(target);
        else cell->runAction(engine::MoveTo::create(seconds, target));
        return;
    }
    auto done = [this, cell]() {
        // Only clears the state if this cell still holds the menu, so a menu opened since on
        // another cell survives.
        if (menuCell_ != cell) return;
        cell->removeChildByName("leftMenu");
        cell->removeChildByName("rightMenu");
        menu_ = nullptr;
        menuCell_ = nullptr;
        leftMenuOpen_ = rightMenuOpen_ = false;
    };
    if (seconds <= 0) {
        cell->setPosition(target);
        done();
        return;
    }
    cell->runAction(engine::Sequence::create({engine::MoveTo::create(seconds, target), engine::CallFunc::create(done)}));
}

void NSTableView::closeMenu(bool animated, bool left) {
    if (!menuCell_ || !menu_) return;
    // Goes on for the left side only while the left menu is open. For the right side it goes on
    // while the left one is closed.
    if (left != leftMenuOpen_ && !(!left && rightMenuOpen_)) return;
    NSTableViewCell* cell = menuCell_;
    float seconds = animated ? closeDuration(cell->getPositionX(), menu_->getContentSize().width) : 0;
    // A closing menu takes the unselected row's highlight with it.
    if (!isRowSelected(cell->getIndex())) showHighlight(cell, false);
    slideCell(cell, 0, seconds, true);
}

void NSTableView::closeMenus(bool animated) {
    if (leftMenuOpen_) closeMenu(animated, true);
    else if (rightMenuOpen_) closeMenu(animated, false);
}

// --- Keyboard -------------------------------------------------------------------------------

bool NSTableView::focusKey(int key, const engine::EventKeyboard&) {
    int n = getRowCount();
    if (key == engine::kKeyEscape) {
        if (!leftMenuOpen_ && !rightMenuOpen_) return false;
        closeMenus(true);
        return true;
    }
    if (n == 0) return false;
    int sel = selectedIndex();
    // A page is the visible span less one, and at least 1. For first_ 3 and last_ 10 it is 7.
    int page = std::max(1, last_ - first_);
    int next = sel;
    switch (key) {
        // With nothing selected, both Up and Down go to row 0.
        case engine::kKeyUp: next = sel < 0 ? 0 : sel - 1; break;
        case engine::kKeyDown: next = sel < 0 ? 0 : sel + 1; break;
        case engine::kKeyPageUp: next = sel - page; break;
        case engine::kKeyPageDown: next = sel + page; break;
        case engine::kKeyHome: next = 0; break;
        case engine::kKeyEnd: next = n - 1; break;
        case engine::kKeyEnter:
            if (sel < 0) return false;
            // Enter scrolls the selection into view and taps it at the table's horizontal middle.
            scrollToRow(sel);
            refreshNow();
            tapRow(sel, Vec2(size_.width / 2, 0));
            return true;
        default: return false;
    }
    next = std::clamp(next, 0, n - 1);
    bool multi = multiSelect_;
    // Keys always replace the selection, even in multi-select mode, which is restored afterwards.
    multiSelect_ = false;
    selectRow(next, false);
    multiSelect_ = multi;
    scrollToRow(next);
    return true;
}

void NSTableView::focusChanged(bool focused) {
    focused_ = focused;
    engine::Node* old = getChildByName(kFocusFrame);
    if (old) old->removeFromParent();
    if (!focused) return;
    engine::DrawNode* frame = engine::DrawNode::create();
    frame->drawRect({1, 1}, {size_.width - 1, size_.height - 1}, engine::Color4F(0x3d / 255.0f, 0x8b / 255.0f, 0xfd / 255.0f, 1));
    // The frame is added to the table node with Node::addChild, at z 1000 above the other
    // children, rather than into container_.
    engine::Node::addChild(frame, 1000, std::string(kFocusFrame));
}

// --- NSListView -----------------------------------------------------------------------------

NSListView* NSListView::create() {
    auto* l = new NSListView();
    if (!l->initTable()) {
        delete l;
        return nullptr;
    }
    l->setName("listView");
    // A vertical table clipped to its bounds, with flings capped at 1000.
    l->setClippingEnabled(true);
    l->setTableDirection(Direction::Vertical);
    l->setMaxFlingSpeed(1000);
    l->autorelease();
    return l;
}

}  // namespace NSUI
