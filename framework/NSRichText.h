// NSRichText: a block of coloured elements (characters, pictures, nodes) laid out left to
// right in lines, in an inner vertical scroll view; and NSTextField, the editable text built
// on it.
//
// NSRichText
//   insertElement(element, index)  (index < 0 or past the end appends), removeElement(index),
//   clear(), setText(text, font, size, colour)  one text element per character
//   relayout()   places the elements: a line holds what fits in the width (an element that
//                does not fit starts a new line), a line is as high as its highest element,
//                lines are lineSpacing apart. When the content is taller than minHeight (and
//                fixedHeight is off) the control grows to the content; otherwise it keeps
//                minHeight and the content scrolls inside it.
//   Relayout costs O(elements) positions, no allocation, so typing stays cheap.
//
// NSTextField (a one-line field whose text wraps and scrolls, as the rich text does)
//   NSTextField::create(placeholder, position, fontSize, anchor, width = 150)
//   setText / getText ("" while the placeholder shows), setPlaceholder, setMaxLength(n)
//   (0 = none), setInputKind(k), setSecure(true), setCallback(fn(event, field))
//   focus(): takes the keyboard (a click inside does it; Tab too), unfocus(): gives it up
//   (a click outside, Esc)
//   insertText(t): the part before the first line break, checked character by character
//       against the input filter; a piece that does not pass is refused whole; a piece that
//       passes is cut to what the maximum length still allows (pastes and input-method
//       commits alike) and inserted at the cursor.
//   Input kinds: 0 anything; 1 digits; 2 a decimal number ("-" only first, one "." after
//       a digit); 3 a dotted number such as an address (no "." first or after "."); other
//       values a signed integer.
//   Keys: Left/Right/Home/End move the cursor; Backspace/Delete remove a character (or the
//       selection); Ctrl+A selects everything; Ctrl+C / Ctrl+X copy / cut it to the
//       clipboard; Ctrl+V pastes; Enter confirms (event 2); Esc cancels (event 3) and
//       unfocuses.
//   Events: 0 inserted, 1 deleted, 2 confirmed (Enter), 3 cancelled (Esc), 4 focused,
//       5 unfocused.
//   Secure entry: every character is drawn as a bullet; the text is never put in a node,
//       a log line or the clipboard (copy and cut do nothing) and is wiped when replaced.
//   Nodes: the field is named by the caller; its characters are labels inside it; the
//       cursor has tag 9824.
//
// Headless helpers (tested without a display):
//   textFilterAccepts(kind, currentText, piece)  whether a piece passes the filter
//   cutToLength(piece, currentLength, maxLength)  the part of a piece that still fits
#pragma once

#include "engine/EventDispatcher.h"
#include "engine/Widget.h"
#include "framework/NSFocus.h"
#include "framework/NSTableView.h"

#include <functional>
#include <string>
#include <vector>

namespace engine {
class DrawNode;
class EventListenerTouchOneByOne;
class LayerColor;
}  // namespace engine

namespace NSUI {

bool textFilterAccepts(int inputKind, const std::string& currentText, const std::string& piece);
std::string cutToLength(const std::string& piece, size_t currentLength, int maxLength);

class NSRichElement : public engine::Ref {
public:
    enum Kind { Text = 0, Picture = 1, NodeKind = 2 };
    static NSRichElement* createText(const std::string& text, const std::string& font, float size,
                                     const engine::Color3B& colour, std::uint8_t opacity = 255, int tag = 0);
    static NSRichElement* createPicture(const std::string& file, const engine::Color3B& colour = {255, 255, 255},
                                        std::uint8_t opacity = 255, int tag = 0);
    static NSRichElement* createNode(engine::Node* node, int tag = 0);
    ~NSRichElement() override;

    int tag = 0;
    engine::Color3B colour{255, 255, 255};
    std::uint8_t opacity = 255;
    Kind kind = Text;
    std::string text, fontName, file;
    float fontSize = 14;
    engine::Node* node = nullptr;  // retained; made at insertion
    // Placement from the last relayout.
    int line = 0;
    float x = 0;
};

class NSRichText : public engine::Widget {
public:
    static NSRichText* create();
    bool initRichText();
    ~NSRichText() override;

    void insertElement(NSRichElement* element, int index);
    void removeElement(int index);
    void clear();
    void setText(const std::string& text, const std::string& font, float size, const engine::Color3B& colour);
    void relayout();

    size_t elementCount() const { return elements_.size(); }
    NSRichElement* element(size_t i) const { return elements_[i]; }
    void setLineSpacing(float s) { lineSpacing_ = s; }
    void setMinHeight(int h);
    int getMinHeight() const { return minHeight_; }
    void setFixedHeight(bool on) { fixedHeight_ = on; }
    float contentHeight() const { return contentHeight_; }
    int lineCount() const { return static_cast<int>(lineTops_.size()); }
    UIScrollViewBase* getScrollView() const { return scroll_; }
    // Scrolls so that the line is inside the view.
    void showLine(int line);

protected:
    void onContentSizeChanged() override;
    engine::Node* makeNode(NSRichElement* e) const;
    engine::Vec2 elementPosition(size_t i) const;  // bottom-left in the container

    std::vector<NSRichElement*> elements_;
    UIScrollViewBase* scroll_ = nullptr;
    float lineSpacing_ = 0;
    int minHeight_ = 100;
    bool fixedHeight_ = false;
    float contentHeight_ = 0;
    std::vector<float> lineTops_, lineHeights_;
    bool inLayout_ = false;
};

class NSTextField : public NSRichText, public engine::TextInputDelegate, public NSFocusable {
public:
    enum Event { Inserted = 0, Deleted = 1, Confirmed = 2, Cancelled = 3, Focused = 4, Unfocused = 5 };
    static NSTextField* create(const std::string& placeholder, engine::Vec2 position, float fontSize,
                               engine::Vec2 anchor = {0, 0}, float width = 150);
    ~NSTextField() override;

    void setText(const std::string& text);
    std::string getText() const { return showingPlaceholder_ ? std::string() : text_; }
    // What the field draws: bullets in secure mode, the placeholder while it shows.
    std::string getDisplayText() const;
    void setPlaceholder(const std::string& text);
    const std::string& getPlaceholder() const { return placeholder_; }
    bool isShowingPlaceholder() const { return showingPlaceholder_; }
    void setMaxLength(int n) { maxLength_ = n; }
    int getMaxLength() const { return maxLength_; }
    void setInputKind(int k) { inputKind_ = k; }
    int getInputKind() const { return inputKind_; }
    void setSecure(bool on);
    bool isSecure() const { return secure_; }
    void setTextColour(const engine::Color3B& c) { textColour_ = c; }
    void setCallback(std::function<void(int event, NSTextField* field)> fn) { callback_ = std::move(fn); }
    size_t cursorIndex() const { return cursor_; }
    void setCursorIndex(size_t i);
    bool hasSelection() const { return selectAll_; }
    void selectAll();
    size_t length() const { return showingPlaceholder_ ? 0 : chars_.size(); }

    void focus();
    void unfocus();
    bool isFocused() const { return focused_; }

    // TextInputDelegate
    void insertText(const std::string& utf8) override;
    void deleteBackward() override;
    void didDetachTextInput() override;
    void deleteForward();

    // NSFocusable
    engine::Node* focusNode() override { return this; }
    bool focusKey(int key, const engine::EventKeyboard& event) override;
    void focusChanged(bool focused) override;

    void onEnter() override;
    void onExit() override;

protected:
    bool onTouchBegan(engine::Touch* touch) override;
    void onContentSizeChanged() override;
    void showPlaceholder();
    void rebuild();
    void insertGlyphs(size_t at, const std::u32string& cs);
    void removeGlyphs(size_t at, size_t n);
    void placeCursor();
    void updateLook();
    void notify(int event);
    void wipe();

    std::string text_;       // UTF-8, never logged
    std::u32string chars_;   // the same as code points
    std::string placeholder_;
    std::string fontName_;
    float fontSize_ = 14;
    engine::Color3B textColour_{0xe6, 0xe6, 0xe6};
    engine::Color3B placeholderColour_{0x9a, 0xa0, 0xa6};
    int maxLength_ = 0;
    int inputKind_ = 0;
    bool secure_ = false;
    bool showingPlaceholder_ = true;
    bool focused_ = false;
    bool selectAll_ = false;
    size_t cursor_ = 0;
    engine::LayerColor* back_ = nullptr;
    engine::DrawNode* border_ = nullptr;
    engine::LayerColor* selection_ = nullptr;
    engine::DrawNode* cursorNode_ = nullptr;
    engine::EventListenerTouchOneByOne* outside_ = nullptr;
    std::function<void(int, NSTextField*)> callback_;
};

}  // namespace NSUI
