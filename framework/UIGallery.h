// The controls gallery: the living manual of the framework's controls, shown by
// `tarnwick --engine-gallery --gallery-page controls` (and reached from the engine page by the
// button "galleryPages").
//
// It fills the window whatever its size and shows every control in its states: buttons
// (normal, hover, pressed, disabled, focused, icon buttons with tooltips), text fields (plain,
// digits, decimal, maximum length, secure), a 10,000-row table with swipe menus, a pop-up
// menu, rich text, the message box, the activity indicator with cancel, the modal cover and
// 50 pictures loaded asynchronously. Visible texts go through the translation table
// (keys "gallery.*"), so LANG=zh_CN.UTF-8 shows the Chinese table.
//
// Node names for scripted drivers:
//   galleryPages (page switch), controlsPage, galleryStatus (a label telling the last event:
//   "row 5 selected", "menu: send", "field confirmed", "activity cancelled", ...)
//   buttonNormal, buttonHover, buttonPressed, buttonDisabled, buttonFocused, icon_<name>
//   fieldName, fieldDigits, fieldDecimal, fieldLimited (max 8), fieldSecret (secure)
//   patientTable (rows "row<i>", swipe menus "leftMenu" / "rightMenu" with "menuStar",
//   "menuSend", "menuDelete")
//   menuButton -> popupMenu (items "menuItem<i>"), shownMenu (a menu left open)
//   richText, messageButton, activityButton (-> "activity", "activity.cancel"),
//   modalButton (-> "responseWindow" with "modalOk" / "modalCancel"), thumbnails ("thumb<i>")
#pragma once

#include <string>

namespace engine {
class Scene;
}

namespace NSUI {

// page: "controls" or "engine" (the engine's widget check, engine::createGalleryScene).
engine::Scene* createGalleryScene(const std::string& page);

}  // namespace NSUI
