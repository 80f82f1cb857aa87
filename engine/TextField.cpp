/*
 * Implements a single-line text input. create builds a clipping Layout that holds a Label for the
 * text and a DrawNode for the cursor, and it registers a touch listener that gives up the keyboard
 * when a touch lands outside the field. Every setter stores its value and calls refresh, which
 * picks the placeholder or the text, moves the label so the end of the text stays visible, and
 * redraws the cursor. attachWithIME registers the field with the event dispatcher, which then
 * feeds insertText and deleteBackward. Detaching goes back through the dispatcher to
 * didDetachTextInput, and each state change ends by calling the listener.
 */
#include "engine/TextField.h"

#include "engine/Director.h"
#include "engine/DrawNode.h"
#include "engine/Font.h"
#include "engine/Label.h"
#include "engine/Layout.h"

namespace engine {

TextField* TextField::create(const std::string& placeholder, const std::string& font, float size) {
    auto* f = new TextField();
    f->anchor_ = {0.5f, 0.5f};
    f->placeholder_ = placeholder;
    f->clip_ = Layout::create();
    f->clip_->setClippingEnabled(true);
    f->Node::addChild(f->clip_, 0);
    f->label_ = Label::create("", font, size);
    f->label_->setAnchorPoint({0, 0.5f});
    f->clip_->addChild(f->label_);
    f->cursor_ = DrawNode::create();
    f->cursor_->setVisible(false);
    f->clip_->addChild(f->cursor_, 1);
    f->setContentSize({200, size * 1.5f});
    f->setTouchEnabled(true);
    // A touch anywhere else takes the keyboard away; it does not stop the touch.
    f->outside_ = EventListenerTouchOneByOne::create();
    // The retain keeps the listener alive after autorelease; the destructor drops it with
    // safeRelease.
    f->outside_->retain();
    // Touches inside the field pass the hitTest and are left to onTouchBegan, which attaches;
    // returning false lets every touch go on to other listeners.
    f->outside_->onTouchBegan = [f](Touch* t, Event*) {
        if (f->attached_ && !f->hitTest(t->getLocation())) f->detachWithIME();
        return false;
    };
    Director::getInstance()->getEventDispatcher()->addEventListenerWithFixedPriority(f->outside_, -1000);
    f->refresh();
    f->autorelease();
    return f;
}

TextField::~TextField() {
    EventDispatcher* d = Director::getInstance()->getEventDispatcher();
    // The field leaves text input and removes its touch listener before its members go away, so
    // the dispatcher holds no pointer to it.
    d->detachTextInput(this);
    d->removeEventListener(outside_);
    safeRelease(outside_);
}

void TextField::setString(const std::string& t) {
    text_.clear();
    // Only the text before the first CR or LF is kept; with no line break, npos makes substr take
    // the whole string.
    std::u32string chars = utf8ToUtf32(t.substr(0, t.find_first_of("\r\n")));
    // The limit counts code points, not bytes: with a limit of 3, "héllo" becomes "hél".
    if (maxLengthEnabled_ && maxLength_ >= 0 && chars.size() > static_cast<size_t>(maxLength_)) chars.resize(maxLength_);
    text_ = utf32ToUtf8(chars);
    refresh();
}

void TextField::setPlaceHolder(const std::string& t) {
    placeholder_ = t;
    refresh();
}
void TextField::setPlaceHolderColor(const Color4B& c) {
    placeholderColor_ = c;
    refresh();
}
void TextField::setTextColor(const Color4B& c) {
    textColor_ = c;
    refresh();
}
void TextField::setFontSize(float s) {
    label_->setFontSize(s);
    refresh();
}
void TextField::setPasswordEnabled(bool on) {
    password_ = on;
    refresh();
}
void TextField::setPasswordStyleText(const std::string& ch) {
    // Only the first code point of ch is kept, and an empty ch leaves the current character
    // unchanged.
    if (!ch.empty()) passwordChar_ = utf32ToUtf8(utf8ToUtf32(ch).substr(0, 1));
    refresh();
}

void TextField::onContentSizeChanged() {
    // Returns early when clip_ has not been created yet, because refresh and the clip both need
    // it.
    if (!clip_) return;
    clip_->setContentSize(size_);
    refresh();
}

std::string TextField::getDisplayText() const {
    if (!password_) return text_;
    std::string shown;
    // One mask character per code point, so a two-byte "é" shows as a single "*".
    for (size_t i = 0, n = utf8Length(text_); i < n; ++i) shown += passwordChar_;
    return shown;
}

void TextField::refresh() {
    if (!label_) return;
    // The placeholder shows only while the field is empty and not attached; an attached empty
    // field shows nothing but the cursor.
    if (text_.empty() && !attached_) {
        label_->setString(placeholder_);
        label_->setTextColor(placeholderColor_);
    } else {
        label_->setString(getDisplayText());
        label_->setTextColor(textColor_);
    }
    // Keep the end of the text (where the cursor is) inside the field.
    float textW = (text_.empty() && !attached_) ? 0 : label_->getTextWidth();
    float pad = 4;
    // With a width of 200, textW 250 and pad 4: 250 + 8 > 200, so x = 200 - 4 - 250 = -54 and the
    // text ends at 196, just inside the right edge.
    float x = textW + 2 * pad > size_.width ? size_.width - pad - textW : pad;
    label_->setPosition(x, size_.height / 2);
    cursor_->clear();
    // The cursor is a 2-wide bar one unit after the text end, as tall as a label line and centred
    // vertically.
    float cx = x + textW + 1;
    float lh = label_->getLineHeight();
    cursor_->drawSolidRect({cx, (size_.height - lh) / 2}, {cx + 2, (size_.height + lh) / 2},
                           Color4F(textColor_));
}

void TextField::attachWithIME() {
    if (attached_) return;
    attached_ = true;
    Director::getInstance()->getEventDispatcher()->attachTextInput(this);
    cursor_->setVisible(true);
    // After a 0.5 s delay, the cursor visibility flips every 0.5 s; didDetachTextInput stops it by
    // the name "_cursorBlink".
    schedule([this](float) { cursor_->setVisible(!cursor_->isVisible()); }, 0.5f, Scheduler::kRepeatForever, 0.5f,
             "_cursorBlink");
    refresh();
    if (callback_) callback_(this, EventType::Attach);
}

void TextField::detachWithIME() {
    if (!attached_) return;
    Director::getInstance()->getEventDispatcher()->detachTextInput(this);  // calls didDetachTextInput
}

void TextField::didDetachTextInput() {
    // The guard makes a second detach notification do nothing, so Detach fires once per attach.
    if (!attached_) return;
    attached_ = false;
    unschedule("_cursorBlink");
    cursor_->setVisible(false);
    refresh();
    if (callback_) callback_(this, EventType::Detach);
}

void TextField::onExit() {
    // Detaching before Widget::onExit keeps a field that leaves the scene from still receiving
    // keyboard input.
    detachWithIME();
    Widget::onExit();
}

void TextField::insertText(const std::string& utf8) {
    std::string piece = utf8.substr(0, utf8.find_first_of("\r\n"));
    if (piece.empty()) return;
    std::u32string add = utf8ToUtf32(piece);
    if (maxLengthEnabled_) {
        size_t have = utf8Length(text_);
        // A negative maxLength_ counts as 0, so nothing can be inserted; with a limit of 5 and 3
        // characters held, inserting "abcd" adds only "ab".
        size_t room = static_cast<size_t>(std::max(0, maxLength_)) > have ? static_cast<size_t>(maxLength_) - have : 0;
        if (room == 0) return;
        if (add.size() > room) add.resize(room);
    }
    text_ += utf32ToUtf8(add);
    refresh();
    if (callback_) callback_(this, EventType::InsertText);
}

void TextField::deleteBackward() {
    if (text_.empty()) return;
    std::u32string chars = utf8ToUtf32(text_);
    // Decoding to UTF-32 first removes a whole code point, not just the last byte of a multi-byte
    // character.
    chars.pop_back();
    text_ = utf32ToUtf8(chars);
    refresh();
    if (callback_) callback_(this, EventType::DeleteBackward);
}

bool TextField::onTouchBegan(Touch* t) {
    // Only touches the base Widget accepts attach the keyboard.
    if (!Widget::onTouchBegan(t)) return false;
    attachWithIME();
    return true;
}

}  // namespace engine
