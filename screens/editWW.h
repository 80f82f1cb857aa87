// editWW: the window editor. Four linked fields (width, level, lower and upper bound): typing
// in width or level moves the bounds, typing a bound moves width and level. Enter (or the
// "btn_back" button) confirms: the typed window goes out as kNotifyWindowTyped {"ww","wl"}
// (queued) and the editor closes (intValue2: the id of the screen it was opened over); a
// width of 0 or less or a lower bound above the upper one shows a message and keeps it open.
// Esc closes it without sending.
//
// Nodes: "editWW" (added to the screen; it draws the editor over the views) holding the
// cover "editWWCover" (an NSResponseWindow), the editor "editWW_view", its panel "editWW.csb" with the labels "editWW_window", "editWW_level",
// "editWW_min", "editWW_max", the fields "editWW", "editWL", "editMin", "editMax", the
// reason of a refusal "editWWErrorText", the buttons "btn_back" (OK) and "btn_cancel".
//
// A viewer screen opens it on kCmdOpenWindowEditor (when it has no child named "editWW"):
//   screens::openWindowEditor(this, width, level);   // getActiveWindow of the viewer
// and applies kNotifyWindowTyped with setWindowForActive(ww, wl).
#pragma once

#include "engine/Node.h"

#include <string>

namespace engine {
class Label;
}
namespace NSUI {
class NSTextField;
}

namespace screens {

// The four texts of the editor, as typed.
struct windowFields {
    std::string width, level, min, max;
};

// A value written by the change rule: 4 decimals, trailing zeros and point removed.
std::string windowRuleText(double value);
// The change rule after `changed` ("editWW", "editWL", "editMin" or "editMax") was edited;
// a text that is no number reads as 0.
void applyWindowRule(const std::string& changed, windowFields& fields);
// What confirm decides: 0 accepted (width and level set), 1 width error, 2 bounds error.
int checkWindowFields(const windowFields& fields, float& width, float& level);
// The JSON text of kNotifyWindowTyped.
std::string windowJson(float width, float level);

class editWW : public engine::Node {
public:
    static editWW* create();
    // Fields from a window: width, level, level - width / 2, level + width / 2 ("%.0f").
    void fill(float width, float level);
    // Sends the typed window and closes (true), or shows why not (false).
    bool confirm();
    // Closes without sending.
    void cancel();
    windowFields fields() const;
    NSUI::NSTextField* field(const std::string& name) const;

    // The reference id of the screen the editor was opened over, sent as intValue2 of
    // kNotifyWindowTyped so that a screen can tell its own editor from that of a screen
    // below it.
    int32_t owner = 0;

private:
    bool init() override;
    void changed(const std::string& name);
    NSUI::NSTextField* fields_[4] = {};
    engine::Label* error_ = nullptr;
    bool applying_ = false;
};

// Opens the editor over `screen` in a dimmed cover named "editWW"; null when one is open.
editWW* openWindowEditor(engine::Node* screen, float width, float level);

}  // namespace screens
