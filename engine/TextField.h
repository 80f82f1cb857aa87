// TextField: a single-line editable text.
//
//   TextField::create(placeholder, font, size)   content size: setContentSize (default
//       200 × 1.5 × size); the text is clipped to it and scrolls to keep the cursor visible
//   setString / getString (never the placeholder), setPlaceHolder, setPlaceHolderColor,
//   setTextColor
//   setPasswordEnabled(true): shows one setPasswordStyleText character ("*") per character
//   setMaxLengthEnabled(true) + setMaxLength(n): at most n characters (code points)
//   attachWithIME() / detachWithIME(): takes or gives up the keyboard; a touch inside the
//       field attaches, a touch elsewhere detaches
//   addEventListener(fn(field, Attach | Detach | InsertText | DeleteBackward))
// Typed text and pastes (Ctrl+V) go through insertText: only the part before the first line
// break is kept, and characters beyond the maximum length are dropped.
#pragma once

#include "engine/EventDispatcher.h"
#include "engine/Widget.h"

#include <functional>
#include <string>

namespace engine {

class DrawNode;
class Label;
class Layout;

class TextField : public Widget, public TextInputDelegate {
public:
    enum class EventType { Attach, Detach, InsertText, DeleteBackward };
    static TextField* create(const std::string& placeholder = "", const std::string& font = "", float size = 20);
    ~TextField() override;

    void setString(const std::string& text);
    const std::string& getString() const { return text_; }
    // The content as shown: one password character per character in password mode.
    std::string getDisplayText() const;
    void setPlaceHolder(const std::string& text);
    const std::string& getPlaceHolder() const { return placeholder_; }
    void setPlaceHolderColor(const Color4B& c);
    void setTextColor(const Color4B& c);
    void setFontSize(float size);
    void setPasswordEnabled(bool on);
    bool isPasswordEnabled() const { return password_; }
    void setPasswordStyleText(const std::string& ch);
    void setMaxLengthEnabled(bool on) { maxLengthEnabled_ = on; }
    void setMaxLength(int n) { maxLength_ = n; }
    int getMaxLength() const { return maxLength_; }
    void addEventListener(std::function<void(TextField*, EventType)> fn) { callback_ = std::move(fn); }

    void attachWithIME();
    void detachWithIME();
    bool isAttached() const { return attached_; }

    // TextInputDelegate
    void insertText(const std::string& utf8) override;
    void deleteBackward() override;
    void didDetachTextInput() override;

    void onExit() override;

protected:
    bool onTouchBegan(Touch* touch) override;
    void onContentSizeChanged() override;
    void refresh();

    std::string text_, placeholder_;
    std::string passwordChar_ = "*";
    bool password_ = false;
    bool maxLengthEnabled_ = false;
    int maxLength_ = 0;
    bool attached_ = false;
    Color4B textColor_{255, 255, 255, 255};
    Color4B placeholderColor_{160, 160, 160, 255};
    Layout* clip_ = nullptr;
    Label* label_ = nullptr;
    DrawNode* cursor_ = nullptr;
    EventListenerTouchOneByOne* outside_ = nullptr;
    std::function<void(TextField*, EventType)> callback_;
};

}  // namespace engine
