// What the archive screens share: the hooks that reach screens above this folder (the
// viewer, the account view), the archive they show, texts and small layout helpers.
#pragma once

#include "engine/Types.h"

#include <functional>
#include <string>
#include <vector>

class dicomDB;
namespace engine {
class Label;
class Node;
class Scene;
}  // namespace engine
namespace NSUI {
class NSResponseWindow;
}

namespace screens {

// One series of a study as the viewer's series strip shows it.
struct viewerSeries {
    std::string folder;  // absolute, ending with '/'
    std::string number, description;
    int imageCount = 0;
};

// What the lists ask the viewer to show: a series folder, the layout mode text
// ("compare2d", "browser2d", "mpr3d", "mpr", "mpr2"; empty: the viewer chooses) and the
// series of the same study for its strip (may be empty).
struct viewerRequest {
    std::string folder;
    std::string mode;
    std::vector<viewerSeries> study;
};

// Set by the application at launch.
struct Hooks {
    // Shows the series of a request (false when the viewer could not open it: the reason
    // goes to `error`). The viewer's own "back" returns to backToList().
    std::function<bool(const viewerRequest& request, std::string& error)> openViewer;
    // Opens the sign-in view of the account (the patient list's "logo" button).
    std::function<void()> openAccount;
};
Hooks& hooks();

// The archive database of the receiving service (made on first use); null when it cannot
// be opened.
dicomDB* archive();

// The translation of key, or `english` when the table has none.
std::string tr(const std::string& key, const std::string& english);

// Sets the label's text, cut at the end with "…" so that it is at most `width` wide.
void setFittedText(engine::Label* label, const std::string& text, float width);

// A panel of one colour that holds other nodes (a LayerColor would tint its children).
engine::Node* makePanel(const engine::Color3B& colour, float width, float height);

// A left-aligned label of the house look.
engine::Label* makeLabel(const std::string& text, float size, const engine::Color3B& colour);

// Makes `cover` a dimmed cover of the whole window named `name` holding a panel (at most 1000
// wide, at the window's middle top) named `panelName`, with a title bar of `barHeight`: the
// title on the left and a "btn_back" button that closes the cover on the right. Returns the
// panel; `title` (when given) receives the title label.
engine::Node* makeDialogPanel(NSUI::NSResponseWindow* cover, const std::string& name, const std::string& panelName,
                              const std::string& titleText, const std::string& closeText, float barHeight,
                              engine::Label** title = nullptr);

// The patient list's scene, kept for the whole run; screens that replace the running
// scene (the viewer) come back to it.
engine::Scene* listScene();
void setListScene(engine::Scene* scene);
void backToList();

// Asks a yes/no question over the running scene; `yes` runs after OK (Enter), nothing
// after Cancel (Esc). The dialog is named "confirmDialog" with buttons "confirmOk" and
// "confirmCancel".
void confirm(const std::string& question, const std::string& okTitle, std::function<void()> yes);

}  // namespace screens
