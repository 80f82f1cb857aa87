// Looking at the node tree from outside: what a user sees where, in window pixels.
//
// Window pixels have their origin at the top left of the window, as the window system's
// mouse events do (Director::convertToGL goes the other way). A node's window rectangle is
// the axis-aligned bounds of its content rectangle as its camera shows it (the camera whose
// flag equals the node's mask; the scene's default camera otherwise).
//
//   nodeTypeName(node)          the class name without namespaces ("Label", "Button")
//   nodeWindowRect(node)        x, y (top left), width, height in window pixels
//   nodeIsEnabled(node)         false for disabled widgets
//   nodeDisplayText(node)       the text the node shows: a label's string, a button's
//                               title, a text field's content (masked in password mode);
//                               "" for nodes without text. Controls that draw text
//                               another way add their class here.
//   findNodeByPath(root, path, visibleOnly)
//       "name" finds the first node of that name below root (depth first); "a/b/c" finds
//       b anywhere below a, then c anywhere below that b. With visibleOnly, only nodes
//       visible in the tree count (and the first visible match wins).
//   topNodeAt(root, point, withText)   the visible node drawn last whose window rectangle
//       holds the point (optionally: the last one that shows a text); null when none
//   nodeTreeJson(root)          the tree as JSON: {"window": {"width", "height"}, "root":
//       node}, each node {"name", "type", "rect": {"x","y","w","h"}, "visible", "enabled",
//       "text", "children": [...]}; children of hidden nodes are left out.
#pragma once

#include "engine/Types.h"

#include <string>

namespace engine {

class Node;

std::string nodeTypeName(const Node* node);
Rect nodeWindowRect(const Node* node);
bool nodeIsEnabled(const Node* node);
std::string nodeDisplayText(const Node* node);
Node* findNodeByPath(Node* root, const std::string& path, bool visibleOnly);
Node* topNodeAt(Node* root, Vec2 windowPoint, bool withText);
std::string nodeTreeJson(Node* root);

// A JSON string literal (quoted) for UTF-8 text; control characters are escaped and
// invalid bytes become U+FFFD.
std::string jsonQuote(const std::string& text);

}  // namespace engine
