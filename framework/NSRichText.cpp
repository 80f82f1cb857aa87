/*
 * Provides a wrapping rich-text widget and a one-line text field built on it. NSRichText keeps a
 * list of retained NSRichElement objects, each owning one display node parented to an inner scroll
 * view; relayout flows those nodes into lines, sizes the widget and the scroll container, and
 * positions every node. NSTextField sets the field to a fixed height and stores its value twice,
 * as chars_ (code points) and text_ (UTF-8). It mirrors that value with exactly one text element
 * per character, or with placeholder elements when showingPlaceholder_ is set. Its edit methods
 * update chars_, text_ and the elements together, then call placeCursor. Focus, text input and the
 * outside-touch listener are tied to the focus manager and the event dispatcher.
 */
#include "framework/NSRichText.h"

#include "engine/Director.h"
#include "engine/DrawNode.h"
#include "engine/Font.h"
#include "engine/GLView.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Sprite.h"
#include "framework/NSTheme.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace NSUI {

using engine::Size;
using engine::Vec2;

namespace {
constexpr int kCursorTag = 9824;
const char* const kBullet = "\xE2\x80\xA2";  // U+2022

bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }

// One character against the filter, given the text it would follow.
bool acceptsChar(int kind, const std::u32string& text, char32_t c) {
    switch (kind) {
        case 0: return true;
        case 1: return isDigit(c);
        case 2:
            if (c == '-') return text.empty();
            if (c == '.') return !text.empty() && text.find(U'.') == std::u32string::npos && text != U"-";
            return isDigit(c);
        case 3:
            if (c == '.') return !text.empty() && text.back() != U'.';
            return isDigit(c);
        default:
            if (c == '-') return text.empty();
            return isDigit(c);
    }
}

}  // namespace

// Checks each code point of piece against the text grown so far, so later characters see earlier
// ones. Example: kind 2, current "-", piece ".5" fails on the '.' because the text is exactly "-".
bool textFilterAccepts(int kind, const std::string& current, const std::string& piece) {
    std::u32string text = engine::utf8ToUtf32(current);
    for (char32_t c : engine::utf8ToUtf32(piece)) {
        if (!acceptsChar(kind, text, c)) return false;
        text.push_back(c);
    }
    return true;
}

// Counts code points, not bytes; maxLength of zero or less means no limit. Example: piece "abcd",
// currentLength 3, maxLength 5 gives room 2 and returns "ab".
std::string cutToLength(const std::string& piece, size_t currentLength, int maxLength) {
    if (maxLength <= 0) return piece;
    if (currentLength >= static_cast<size_t>(maxLength)) return "";
    std::u32string cs = engine::utf8ToUtf32(piece);
    size_t room = static_cast<size_t>(maxLength) - currentLength;
    if (cs.size() <= room) return piece;
    cs.resize(room);
    return engine::utf32ToUtf8(cs);
}

// --- NSRichElement --------------------------------------------------------------------------

NSRichElement* NSRichElement::createText(const std::string& text, const std::string& font, float size,
                                         const engine::Color3B& colour, std::uint8_t opacity, int tag) {
    auto* e = new NSRichElement();
    e->kind = Text;
    e->text = text;
    e->fontName = font;
    e->fontSize = size;
    e->colour = colour;
    e->opacity = opacity;
    e->tag = tag;
    e->autorelease();
    return e;
}

NSRichElement* NSRichElement::createPicture(const std::string& file, const engine::Color3B& colour, std::uint8_t opacity,
                                            int tag) {
    auto* e = new NSRichElement();
    e->kind = Picture;
    e->file = file;
    e->colour = colour;
    e->opacity = opacity;
    e->tag = tag;
    e->autorelease();
    return e;
}

// The element holds its own reference to node, and the destructor gives it back.
NSRichElement* NSRichElement::createNode(engine::Node* node, int tag) {
    auto* e = new NSRichElement();
    e->kind = NodeKind;
    e->node = node;
    if (node) node->retain();
    e->tag = tag;
    e->autorelease();
    return e;
}

NSRichElement::~NSRichElement() { engine::safeRelease(node); }

// --- NSRichText -----------------------------------------------------------------------------

NSRichText* NSRichText::create() {
    auto* r = new NSRichText();
    if (!r->initRichText()) {
        delete r;
        return nullptr;
    }
    r->autorelease();
    return r;
}

// The scroll view is a direct child, and every element node goes inside it. Setting the content
// size here runs onContentSizeChanged, which lays out the still-empty element list.
bool NSRichText::initRichText() {
    scroll_ = UIScrollViewBase::create();
    scroll_->setAnchorPoint({0, 0});
    scroll_->setPosition(0, 0);
    scroll_->setBounceEnabled(false);
    scroll_->setSwallowTouches(false);
    engine::Node::addChild(scroll_, 0);
    minHeight_ = 100;
    setContentSize({200, static_cast<float>(minHeight_)});
    return true;
}

NSRichText::~NSRichText() {
    for (NSRichElement* e : elements_) e->release();
}

// relayout itself calls setContentSize, so inLayout_ keeps that call from starting a second,
// nested layout.
void NSRichText::onContentSizeChanged() {
    engine::Widget::onContentSizeChanged();
    if (!scroll_) return;
    scroll_->setContentSize(size_);
    if (!inLayout_) relayout();
}

// Every node gets anchor (0,0) so that relayout's positions are bottom-left corners. Label colour
// is set opaque, and e->opacity is applied afterwards through setOpacity. A NodeKind element gets
// its own node back, changed only in opacity and anchor.
engine::Node* NSRichText::makeNode(NSRichElement* e) const {
    engine::Node* n = nullptr;
    if (e->kind == NSRichElement::Text) {
        // The engine label finds the font by file or by family name and falls back to DejaVu.
        auto* l = engine::Label::create(e->text, e->fontName, e->fontSize);
        l->setTextColor(engine::Color4B(e->colour.r, e->colour.g, e->colour.b, 255));
        n = l;
    } else if (e->kind == NSRichElement::Picture) {
        n = engine::Sprite::create(e->file);
        if (n) n->setColor(e->colour);
    } else {
        n = e->node;
    }
    if (n) {
        n->setOpacity(e->opacity);
        n->setAnchorPoint({0, 0});
    }
    return n;
}

// An index out of range appends. The element is retained for as long as it stays in elements_.
// Text and Picture elements get a freshly built node that replaces any node they held before. For
// NodeKind, makeNode is called only to apply opacity and anchor to the caller's node.
void NSRichText::insertElement(NSRichElement* e, int index) {
    if (!e) return;
    if (index < 0 || index > static_cast<int>(elements_.size())) index = static_cast<int>(elements_.size());
    e->retain();
    if (e->kind != NSRichElement::NodeKind) {
        engine::Node* n = makeNode(e);
        engine::safeRelease(e->node);
        e->node = n;
        if (n) n->retain();
    } else {
        makeNode(e);
    }
    elements_.insert(elements_.begin() + index, e);
    if (e->node) scroll_->addChild(e->node, 1);
    relayout();
}

// The node is detached from the scroll view; releasing the element drops its reference to the
// node.
void NSRichText::removeElement(int index) {
    if (index < 0 || index >= static_cast<int>(elements_.size())) return;
    NSRichElement* e = elements_[static_cast<size_t>(index)];
    elements_.erase(elements_.begin() + index);
    if (e->node) e->node->removeFromParent();
    e->release();
    relayout();
}

void NSRichText::clear() {
    for (NSRichElement* e : elements_) {
        if (e->node) e->node->removeFromParent();
        e->release();
    }
    elements_.clear();
    relayout();
}

// Each code point becomes its own Text element and label. Lines can therefore wrap between any two
// characters, and NSTextField can map cursor index i directly to element i.
void NSRichText::setText(const std::string& text, const std::string& font, float size, const engine::Color3B& colour) {
    for (NSRichElement* e : elements_) {
        if (e->node) e->node->removeFromParent();
        e->release();
    }
    elements_.clear();
    std::u32string cs = engine::utf8ToUtf32(text);
    elements_.reserve(cs.size());
    for (char32_t c : cs) {
        NSRichElement* e = NSRichElement::createText(engine::utf32ToUtf8(std::u32string(1, c)), font, size, colour);
        e->retain();
        e->node = makeNode(e);
        if (e->node) {
            e->node->retain();
            scroll_->addChild(e->node, 1);
        }
        elements_.push_back(e);
    }
    relayout();
}

void NSRichText::setMinHeight(int h) {
    minHeight_ = h;
    relayout();
}

void NSRichText::relayout() {
    if (!scroll_) return;
    float width = size_.width;
    lineTops_.clear();
    lineHeights_.clear();
    float x = 0, top = 0, lineH = 0;
    int line = 0;
    bool any = false;
    for (NSRichElement* e : elements_) {
        Size s = e->node ? e->node->getContentSize() : Size();
        float w = s.width * (e->node ? e->node->getScaleX() : 1);
        float h = s.height * (e->node ? e->node->getScaleY() : 1);
        if (any && x + w > width && x > 0) {
            lineTops_.push_back(top);
            lineHeights_.push_back(lineH);
            top += lineH + lineSpacing_;
            ++line;
            x = 0;
            lineH = 0;
        }
        e->line = line;
        e->x = x;
        x += w;
        lineH = std::max(lineH, h);
        any = true;
    }
    if (any) {
        lineTops_.push_back(top);
        lineHeights_.push_back(lineH);
        top += lineH;
    }
    // Without fixedHeight_ the widget grows to fit its content but never shrinks below minHeight_.
    // With fixedHeight_ it stays at minHeight_ and the scroll view handles the overflow.
    contentHeight_ = top;
    float height = static_cast<float>(minHeight_);
    if (!fixedHeight_ && contentHeight_ > height) height = contentHeight_;
    inLayout_ = true;
    if (height != size_.height) setContentSize({width, height});
    inLayout_ = false;
    // Making the container at least the view height keeps short text pinned to the top of the
    // view.
    float containerH = std::max(height, contentHeight_);
    Size cs = scroll_->getInnerContainerSize();
    if (cs.height != containerH || cs.width != width) scroll_->setInnerContainerSize({width, containerH});
    // Reads the height back, so node positions match the size the scroll view actually holds.
    containerH = scroll_->getInnerContainerSize().height;
    for (NSRichElement* e : elements_) {
        if (!e->node) continue;
        size_t l = static_cast<size_t>(e->line);
        // lineTops_ counts down from the content top, so each node sits on the bottom edge of its
        // line; a shorter glyph shares the baseline of the tallest one.
        e->node->setPosition(e->x, containerH - lineTops_[l] - lineHeights_[l]);
    }
}

// Returns (0,0) when the index is out of range or the element has no node.
Vec2 NSRichText::elementPosition(size_t i) const {
    if (i >= elements_.size() || !elements_[i]->node) return {0, 0};
    return elements_[i]->node->getPosition();
}

// Scrolls only as far as needed to show the whole line, and clamps within the scrollable range.
// Example: containerH 200, viewH 50, container y -150 gives d = 0. A line from 60 to 80 ends below
// the view, so d becomes 30 and the container y becomes 30 - 200 + 50 = -120.
void NSRichText::showLine(int line) {
    if (line < 0 || line >= lineCount()) return;
    float containerH = scroll_->getInnerContainerSize().height;
    float viewH = scroll_->getContentSize().height;
    float top = lineTops_[static_cast<size_t>(line)], bottom = top + lineHeights_[static_cast<size_t>(line)];
    // Distance of the view's top from the content's top.
    float d = containerH - viewH + scroll_->getInnerContainerPosition().y;
    if (top < d) d = top;
    else if (bottom > d + viewH) d = bottom - viewH;
    d = std::clamp(d, 0.0f, std::max(0.0f, containerH - viewH));
    scroll_->setInnerContainerPosition({0, d - containerH + viewH});
}

// --- NSTextField ----------------------------------------------------------------------------

NSTextField* NSTextField::create(const std::string& placeholder, Vec2 position, float fontSize, Vec2 anchor, float width) {
    // The height is fixed to one line of the font, rounded up, or to fontSize when no font is
    // found. The background and border are children of the field itself, so they stay put. The
    // selection (z 0, below glyphs at z 1) and the cursor (z 5, above them) live in the scroll
    // container, so they scroll with the text.
    auto* f = new NSTextField();
    if (!f->initRichText()) {
        delete f;
        return nullptr;
    }
    f->fontSize_ = fontSize;
    f->placeholder_ = placeholder;
    f->setFixedHeight(true);
    engine::Font* font = engine::Font::get("", fontSize);
    float lineH = font ? std::ceil(font->getLineHeight()) : fontSize;
    f->minHeight_ = static_cast<int>(lineH);
    f->back_ = engine::LayerColor::create(theme::rgba(theme::kPanel), 0, 0);
    f->engine::Node::addChild(f->back_, -2);
    f->selection_ = engine::LayerColor::create(theme::rgba(theme::kAccent, 110), 0, 0);
    f->selection_->setVisible(false);
    f->scroll_->addChild(f->selection_, 0);
    f->border_ = engine::DrawNode::create();
    f->engine::Node::addChild(f->border_, -1);
    f->cursorNode_ = engine::DrawNode::create();
    f->cursorNode_->setTag(kCursorTag);
    f->cursorNode_->setVisible(false);
    f->scroll_->addChild(f->cursorNode_, 5);
    f->setAnchorPoint(anchor);
    f->setPosition(position);
    // Runs onContentSizeChanged now that back_ and border_ exist, which sizes the frame.
    f->setContentSize({width, lineH});
    f->setTouchEnabled(true);
    f->setSwallowTouches(true);
    f->showPlaceholder();
    f->autorelease();
    return f;
}

// Clears the text memory, and detaches text input if this field is still the delegate, so the
// dispatcher does not keep pointing at a destroyed field.
NSTextField::~NSTextField() {
    wipe();
    if (outside_) {
        engine::Director::getInstance()->getEventDispatcher()->removeEventListener(outside_);
        engine::safeRelease(outside_);
    }
    auto* d = engine::Director::getInstance()->getEventDispatcher();
    if (d->getTextInputDelegate() == this) d->detachTextInput(this);
}

void NSTextField::wipe() {
    // Overwrite the old text before giving its memory back.
    if (!text_.empty()) std::memset(&text_[0], 0, text_.size());
    // The UTF-32 copy is zeroed too, because both forms hold the value.
    for (char32_t& c : chars_) c = 0;
    text_.clear();
    chars_.clear();
}

// The outside-touch listener is created once and retained until onExit. It returns false, so the
// touch is never consumed and still reaches whatever was tapped.
void NSTextField::onEnter() {
    NSRichText::onEnter();
    NSFocusManager::getInstance()->add(this);
    if (!outside_) {
        outside_ = engine::EventListenerTouchOneByOne::create();
        outside_->retain();
        outside_->onTouchBegan = [this](engine::Touch* t, engine::Event*) {
            if (focused_ && !hitTest(t->getLocation())) unfocus();
            return false;
        };
        engine::Director::getInstance()->getEventDispatcher()->addEventListenerWithFixedPriority(outside_, -20);
    }
}

// Unfocuses before leaving the focus manager, so text input is detached and focus state is cleared
// first.
void NSTextField::onExit() {
    if (focused_) unfocus();
    NSFocusManager::getInstance()->remove(this);
    if (outside_) {
        engine::Director::getInstance()->getEventDispatcher()->removeEventListener(outside_);
        engine::safeRelease(outside_);
    }
    NSRichText::onExit();
}

void NSTextField::onContentSizeChanged() {
    NSRichText::onContentSizeChanged();
    // back_ is still null during the setContentSize that initRichText makes before create builds
    // the frame.
    if (!back_) return;
    // The frame is drawn 2 points outside the text and 5 above and below it.
    back_->setContentSize({size_.width + 8, size_.height + 10});
    // An offset of (-4,-5) with a size of +8 by +10 leaves 4 points on each side and 5 above and
    // below.
    back_->setPosition(-4, -5);
    updateLook();
}

void NSTextField::updateLook() {
    if (!border_) return;
    border_->clear();
    engine::Color3B c = focused_ ? theme::kAccent : theme::kSeparator;
    engine::Color4F col(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1);
    // The half-point insets put the one-point lines on pixel centres. While focused, a second
    // inset rectangle doubles the border's thickness.
    Vec2 a(-4 + 0.5f, -5 + 0.5f), b(size_.width + 4 - 0.5f, size_.height + 5 - 0.5f);
    border_->drawRect(a, b, col);
    if (focused_) border_->drawRect(a + Vec2(1, 1), b - Vec2(1, 1), col);
}

// In secure mode the result is one bullet per code point, and text_ itself is never returned.
std::string NSTextField::getDisplayText() const {
    if (showingPlaceholder_) return placeholder_;
    if (!secure_) return text_;
    std::string out;
    for (size_t i = 0; i < chars_.size(); ++i) out += kBullet;
    return out;
}

// The new placeholder is shown at once only when no typed text would be covered by it.
void NSTextField::setPlaceholder(const std::string& text) {
    placeholder_ = text;
    if (showingPlaceholder_ || chars_.empty()) showPlaceholder();
}

void NSTextField::setSecure(bool on) {
    if (secure_ == on) return;
    secure_ = on;
    rebuild();
}

// The placeholder is drawn as ordinary elements, so showingPlaceholder_ tells the other methods
// that elements_ no longer matches chars_.
void NSTextField::showPlaceholder() {
    showingPlaceholder_ = true;
    cursor_ = 0;
    selectAll_ = false;
    NSRichText::setText(placeholder_, fontName_, fontSize_, placeholderColour_);
    placeCursor();
}

// Keeps one element per code point of chars_, so element and cursor indices line up.
void NSTextField::rebuild() {
    if (chars_.empty()) {
        showPlaceholder();
        return;
    }
    showingPlaceholder_ = false;
    if (secure_) {
        std::string bullets;
        for (size_t i = 0; i < chars_.size(); ++i) bullets += kBullet;
        NSRichText::setText(bullets, fontName_, fontSize_, textColour_);
    } else {
        NSRichText::setText(text_, fontName_, fontSize_, textColour_);
    }
    placeCursor();
}

// Keeps only the text before the first line break, cut to maxLength_ in code points. text_ is
// rebuilt from chars_ so that both forms agree, and the cursor goes to the end.
void NSTextField::setText(const std::string& text) {
    wipe();
    std::string first = text.substr(0, text.find_first_of("\r\n"));
    first = cutToLength(first, 0, maxLength_);
    chars_ = engine::utf8ToUtf32(first);
    text_ = engine::utf32ToUtf8(chars_);
    cursor_ = chars_.size();
    selectAll_ = false;
    rebuild();
}

// Expects at <= elements_.size() with elements matching chars_. Placeholder elements are dropped
// first, so that the inserted glyphs start from an empty list.
void NSTextField::insertGlyphs(size_t at, const std::u32string& cs) {
    if (showingPlaceholder_) {
        NSRichText::setText("", fontName_, fontSize_, textColour_);
        showingPlaceholder_ = false;
    }
    // One element per character, inserted without a relayout each; one relayout at the end.
    size_t i = at;
    for (char32_t c : cs) {
        std::string glyph = secure_ ? std::string(kBullet) : engine::utf32ToUtf8(std::u32string(1, c));
        NSRichElement* e = NSRichElement::createText(glyph, fontName_, fontSize_, textColour_);
        e->retain();
        e->node = makeNode(e);
        if (e->node) {
            e->node->retain();
            scroll_->addChild(e->node, 1);
        }
        elements_.insert(elements_.begin() + static_cast<long>(i), e);
        ++i;
    }
    relayout();
}

// Stops early if at runs past the last element.
void NSTextField::removeGlyphs(size_t at, size_t n) {
    for (size_t k = 0; k < n && at < elements_.size(); ++k) {
        NSRichElement* e = elements_[at];
        elements_.erase(elements_.begin() + static_cast<long>(at));
        if (e->node) e->node->removeFromParent();
        e->release();
    }
    relayout();
}

// Takes only the first line and drops control characters. An all-control or empty piece changes
// nothing and raises no event.
void NSTextField::insertText(const std::string& utf8) {
    std::string piece = utf8.substr(0, utf8.find_first_of("\r\n"));
    std::u32string cs = engine::utf8ToUtf32(piece);
    cs.erase(std::remove_if(cs.begin(), cs.end(), [](char32_t c) { return c < 0x20 || c == 0x7f; }), cs.end());
    if (cs.empty()) return;
    std::u32string base = selectAll_ ? std::u32string() : chars_;
    size_t at = selectAll_ ? 0 : std::min(cursor_, chars_.size());
    // The filter sees the text up to the insertion point, as the characters would follow it.
    std::u32string before = base.substr(0, at);
    for (char32_t c : cs) {
        if (!acceptsChar(inputKind_, before, c)) return;
        before.push_back(c);
    }
    // Covers the case that prefix check misses. In "12.5" with the cursor at 1, inserting "."
    // passes the filter against "1" but is rejected here because the text already has a dot.
    if (inputKind_ == 2 && cs.find(U'.') != std::u32string::npos && base.find(U'.') != std::u32string::npos) return;
    // Once the field is full the whole insert is refused; otherwise the piece is cut to the
    // remaining room. Cutting only drops trailing characters, so the filter result still holds.
    if (maxLength_ > 0) {
        if (base.size() >= static_cast<size_t>(maxLength_)) return;
        size_t room = static_cast<size_t>(maxLength_) - base.size();
        if (cs.size() > room) cs.resize(room);
    }
    // With select-all, the typed text replaces the whole value starting at index 0.
    if (selectAll_) {
        wipe();
        selectAll_ = false;
        selection_->setVisible(false);
        NSRichText::setText("", fontName_, fontSize_, textColour_);
        showingPlaceholder_ = false;
        at = 0;
    }
    chars_.insert(at, cs);
    text_ = engine::utf32ToUtf8(chars_);
    insertGlyphs(at, cs);
    cursor_ = at + cs.size();
    placeCursor();
    notify(Inserted);
}

// With select-all the whole value is erased and the placeholder returns. Removing the last
// character also shows the placeholder instead of removing a glyph.
void NSTextField::deleteBackward() {
    if (showingPlaceholder_) return;
    if (selectAll_) {
        wipe();
        selectAll_ = false;
        selection_->setVisible(false);
        showPlaceholder();
        notify(Deleted);
        return;
    }
    if (cursor_ == 0) return;
    chars_.erase(cursor_ - 1, 1);
    text_ = engine::utf32ToUtf8(chars_);
    --cursor_;
    if (chars_.empty()) showPlaceholder();
    else {
        removeGlyphs(cursor_, 1);
        placeCursor();
    }
    notify(Deleted);
}

void NSTextField::deleteForward() {
    if (showingPlaceholder_) return;
    // With select-all, deletes everything through deleteBackward; at the end of the text it does
    // nothing.
    if (selectAll_ || cursor_ >= chars_.size()) {
        if (selectAll_) deleteBackward();
        return;
    }
    chars_.erase(cursor_, 1);
    text_ = engine::utf32ToUtf8(chars_);
    if (chars_.empty()) showPlaceholder();
    else {
        removeGlyphs(cursor_, 1);
        placeCursor();
    }
    notify(Deleted);
}

// Any cursor move cancels select-all; indices past the end are clamped to it.
void NSTextField::setCursorIndex(size_t i) {
    cursor_ = showingPlaceholder_ ? 0 : std::min(i, chars_.size());
    if (selectAll_) {
        selectAll_ = false;
        selection_->setVisible(false);
    }
    placeCursor();
}

void NSTextField::selectAll() {
    if (showingPlaceholder_ || chars_.empty()) return;
    selectAll_ = true;
    cursor_ = chars_.size();
    placeCursor();
}

// With no character before the cursor, the bar goes at the left of the top line. Otherwise it goes
// at the right edge of the element before the cursor, on that element's line. The bar uses
// minHeight_ as the line height, inset 2 points at top and bottom, and the line is then scrolled
// into view.
void NSTextField::placeCursor() {
    if (!cursorNode_) return;
    float lineH = static_cast<float>(minHeight_);
    Vec2 p(1, scroll_->getInnerContainerSize().height - lineH);
    int line = 0;
    if (!showingPlaceholder_ && cursor_ > 0 && cursor_ <= elements_.size()) {
        NSRichElement* e = elements_[cursor_ - 1];
        if (e->node) {
            p = e->node->getPosition() + Vec2(e->node->getContentSize().width, 0);
            line = e->line;
        }
    }
    cursorNode_->clear();
    engine::Color4F c(theme::kText.r / 255.0f, theme::kText.g / 255.0f, theme::kText.b / 255.0f, 1);
    cursorNode_->drawSolidRect({p.x, p.y + 2}, {p.x + 1.5f, p.y + lineH - 2}, c);
    showLine(line);
    if (selection_) {
        selection_->setVisible(selectAll_);
        if (selectAll_) {
            // The selection covers the full width and the content height, anchored to the
            // container top.
            selection_->setContentSize({size_.width, std::max(contentHeight_, lineH)});
            selection_->setPosition(0, scroll_->getInnerContainerSize().height - std::max(contentHeight_, lineH));
        }
    }
}

void NSTextField::notify(int event) {
    if (callback_) callback_(event, this);
}

void NSTextField::focus() { NSFocusManager::getInstance()->setFocus(this); }

// Goes through the focus manager when it holds this field; otherwise it only resets the field's
// own focus state.
void NSTextField::unfocus() {
    if (NSFocusManager::getInstance()->focused() == this) NSFocusManager::getInstance()->setFocus(nullptr);
    else if (focused_) focusChanged(false);
}

// Focusing attaches text input, shows the cursor at once, and toggles it every 0.5 seconds.
// Unfocusing detaches input only if this field is still the delegate, and also cancels select-all.
void NSTextField::focusChanged(bool focused) {
    if (focused == focused_) return;
    focused_ = focused;
    auto* d = engine::Director::getInstance()->getEventDispatcher();
    if (focused) {
        d->attachTextInput(this);
        cursorNode_->setVisible(true);
        schedule([this](float) { cursorNode_->setVisible(!cursorNode_->isVisible()); }, 0.5f, "_cursorBlink");
        notify(Focused);
    } else {
        if (d->getTextInputDelegate() == this) d->detachTextInput(this);
        unschedule("_cursorBlink");
        cursorNode_->setVisible(false);
        if (selectAll_) {
            selectAll_ = false;
            selection_->setVisible(false);
        }
        notify(Unfocused);
    }
    updateLook();
}

// Called when the dispatcher drops text input, so the focus manager stops treating this field as
// focused.
void NSTextField::didDetachTextInput() {
    if (focused_ && NSFocusManager::getInstance()->focused() == this) NSFocusManager::getInstance()->setFocus(nullptr);
}

// Slots run from 0 to elements_.size(); the last slot sits at the right edge of the final element.
// Vertical distance outside a line is weighted by 1000, so the nearest line wins before the
// nearest x. Example: inside a line at x 37 with slots at 30 and 40, the distances are 7 and 3, so
// the cursor takes the slot at 40.
bool NSTextField::onTouchBegan(engine::Touch* t) {
    if (!NSRichText::onTouchBegan(t)) return false;
    focus();
    // The cursor goes before the character nearest the touch.
    Vec2 local = scroll_->getInnerContainer()->convertToNodeSpace(t->getLocation());
    size_t best = 0;
    if (!showingPlaceholder_) {
        float bestD = 1e30f;
        for (size_t i = 0; i <= elements_.size(); ++i) {
            Vec2 p;
            float h = static_cast<float>(minHeight_);
            if (i < elements_.size() && elements_[i]->node) p = elements_[i]->node->getPosition();
            else if (i > 0 && elements_[i - 1]->node)
                p = elements_[i - 1]->node->getPosition() + Vec2(elements_[i - 1]->node->getContentSize().width, 0);
            float dy = local.y < p.y ? p.y - local.y : (local.y > p.y + h ? local.y - p.y - h : 0);
            float d = dy * 1000 + std::fabs(local.x - p.x);
            if (d < bestD) {
                bestD = d;
                best = i;
            }
        }
    }
    setCursorIndex(best);
    return true;
}

// Returning true marks the key as used. Copy and cut act only when the whole text is selected and
// the field is not secure, so secure text never reaches the clipboard.
bool NSTextField::focusKey(int key, const engine::EventKeyboard& e) {
    if (e.ctrl) {
        switch (key) {
            case 'a': case 'A': selectAll(); return true;
            case 'c': case 'C':
                if (!secure_ && !showingPlaceholder_ && selectAll_) engine::GLView::setClipboardText(text_);
                return true;
            case 'x': case 'X':
                if (!secure_ && !showingPlaceholder_ && selectAll_) {
                    engine::GLView::setClipboardText(text_);
                    deleteBackward();
                }
                return true;
            case 'v': case 'V': return true;  // pasted by the dispatcher through insertText
            default: return false;
        }
    }
    switch (key) {
        case engine::kKeyLeft: setCursorIndex(cursor_ > 0 ? cursor_ - 1 : 0); return true;
        case engine::kKeyRight: setCursorIndex(cursor_ + 1); return true;
        case engine::kKeyHome: setCursorIndex(0); return true;
        case engine::kKeyEnd: setCursorIndex(chars_.size()); return true;
        case engine::kKeyDelete: deleteForward(); return true;
        case engine::kKeyBackspace: return true;  // handled by the dispatcher (deleteBackward)
        case engine::kKeyEnter: notify(Confirmed); return true;
        // Cancelled is sent while the field is still focused, before unfocus sends Unfocused.
        case engine::kKeyEscape:
            notify(Cancelled);
            unfocus();
            return true;
        // Printable ASCII keys are claimed here, and their characters come in separately through
        // insertText.
        default: return key >= 32 && key < 127;  // typed characters arrive as text input
    }
}

}  // namespace NSUI
