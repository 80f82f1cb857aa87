/*
 * Answers questions about the node tree in window pixels: where a node appears, what text it
 * shows, which node lies under a point, and the whole tree as JSON. A point goes through the
 * node-to-world transform, then through the node's camera projection (cameraFor), then through
 * designToWindow, which flips y to a top-left origin. nodeWindowRect applies this to a node's
 * content corners, and topAt and writeNode build on it. Path lookup splits a slash path into names
 * and searches depth first through findFrom. No state is kept between calls.
 */
#include "engine/NodeTree.h"

#include "engine/Button.h"
#include "engine/Camera.h"
#include "engine/Director.h"
#include "engine/GLView.h"
#include "engine/Label.h"
#include "engine/Node.h"
#include "engine/Scene.h"
#include "engine/TextField.h"
#include "engine/Widget.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>
#include <vector>

namespace engine {

namespace {

// Design units (origin bottom left) to window pixels (origin top left).
Vec2 designToWindow(Vec2 p) {
    // Scales each axis by frame/win and measures y from the top. Example: win 960x640, frame
    // 1920x1280, design (100, 40) becomes (200, 1200). Without a view, only the flip applies. A
    // non-positive win size returns the point unchanged instead of dividing by zero.
    Director* d = Director::getInstance();
    Size win = d->getWinSize();
    Size frame = win;
    if (GLView* v = d->getOpenGLView()) frame = v->getFrameSize();
    if (win.width <= 0 || win.height <= 0) return p;
    return {p.x * frame.width / win.width, (win.height - p.y) * frame.height / win.height};
}

// A node outside any scene gets null, and callers then treat world coordinates as design units.
const Camera* cameraFor(const Node* node) {
    const Scene* scene = node->getScene();
    if (!scene) return nullptr;
    if (const Camera* c = scene->findCameraByFlag(node->getCameraMask())) return c;
    return scene->getDefaultCamera();
}

// Empty segments are kept: "a//b" gives a, empty, b, and "" gives one empty part, so
// findNodeByPath can reject both.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// Under visibleOnly, a node must be both visible in the tree and running.
bool usable(const Node* n, bool visibleOnly) { return !visibleOnly || (n->isVisibleInTree() && n->isRunning()); }

// Depth-first: the nodes named parts[i] below `from`, each tried for the rest of the path.
Node* findFrom(Node* from, const std::vector<std::string>& parts, size_t i, bool visibleOnly) {
    // Under visibleOnly, a hidden child is skipped together with its whole subtree. A child named
    // parts[i] is tried for the rest of the path first. Either way, its subtree is then searched
    // for parts[i] again, so "a/b" still finds b under a deeper a when the first a has no b.
    for (Node* child : from->getChildren()) {
        if (visibleOnly && !child->isVisible()) continue;
        if (child->getName() == parts[i]) {
            if (i + 1 == parts.size()) {
                if (usable(child, visibleOnly)) return child;
            } else if (Node* found = findFrom(child, parts, i + 1, visibleOnly)) {
                return found;
            }
        }
        if (Node* found = findFrom(child, parts, i, visibleOnly)) return found;
    }
    return nullptr;
}

// Children in drawing order (local z-order, then arrival), as visit() draws them.
std::vector<Node*> drawOrder(Node* n) {
    // Sorting in place is the same step visit() takes before drawing. The vector returned is a
    // copy.
    n->sortAllChildren();
    return n->getChildren();
}

void topAt(Node* n, Vec2 p, bool withText, Node*& best) {
    if (!n->isVisible()) return;
    std::vector<Node*> children = drawOrder(n);
    auto it = children.begin();
    // Follows drawing order: children with negative local z come first, then the node itself, then
    // the rest. Each later hit overwrites best, so the last one drawn wins. Scenes and zero-area
    // rectangles never count. The rectangle is half-open, so a point on its right or bottom edge
    // misses.
    for (; it != children.end() && (*it)->getLocalZOrder() < 0; ++it) topAt(*it, p, withText, best);
    Rect r = nodeWindowRect(n);
    bool hasArea = r.size.width > 0 && r.size.height > 0;
    if (hasArea && p.x >= r.origin.x && p.y >= r.origin.y && p.x < r.origin.x + r.size.width &&
        p.y < r.origin.y + r.size.height && (!withText || !nodeDisplayText(n).empty()) && !dynamic_cast<Scene*>(n))
        best = n;
    for (; it != children.end(); ++it) topAt(*it, p, withText, best);
}

std::string number(float v) {
    char buf[32];
    // Rounds to one decimal. Adding 0.0f turns -0 into 0, so -0.04 prints "0", and %g drops
    // trailing zeros, so 12.0 prints "12".
    std::snprintf(buf, sizeof buf, "%.6g", std::round(v * 10.0f) / 10.0f + 0.0f);
    return buf;
}

void writeNode(const Node* n, std::string& out, int depth) {
    // Indents two spaces per depth. Children are written in stored order, unsorted, and only when
    // the node itself is visible; otherwise the list is "[]".
    std::string pad(static_cast<size_t>(depth) * 2, ' ');
    Rect r = nodeWindowRect(n);
    out += pad + "{\"name\": " + jsonQuote(n->getName()) + ", \"type\": " + jsonQuote(nodeTypeName(n));
    out += ", \"rect\": {\"x\": " + number(r.origin.x) + ", \"y\": " + number(r.origin.y) +
           ", \"w\": " + number(r.size.width) + ", \"h\": " + number(r.size.height) + "}";
    out += std::string(", \"visible\": ") + (n->isVisible() ? "true" : "false");
    out += std::string(", \"enabled\": ") + (nodeIsEnabled(n) ? "true" : "false");
    out += ", \"text\": " + jsonQuote(nodeDisplayText(n));
    out += ", \"children\": [";
    if (n->isVisible() && !n->getChildren().empty()) {
        out += "\n";
        bool first = true;
        for (const Node* c : n->getChildren()) {
            if (!first) out += ",\n";
            first = false;
            writeNode(c, out, depth + 1);
        }
        out += "\n" + pad;
    }
    out += "]}";
}

}  // namespace

std::string nodeTypeName(const Node* node) {
    if (!node) return "";
    // typeid of the dereferenced node gives its dynamic type. If demangling fails, the mangled
    // name is kept. Namespaces are stripped only from non-template names, since a "::" inside
    // template arguments would cut in the wrong place.
    const char* mangled = typeid(*node).name();
    int status = 0;
    char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && plain) ? plain : mangled;
    std::free(plain);
    if (name.find('<') == std::string::npos) {
        size_t colon = name.rfind("::");
        if (colon != std::string::npos) name = name.substr(colon + 2);
    }
    return name;
}

Rect nodeWindowRect(const Node* node) {
    if (!node) return {};
    // The four content corners are projected and their axis-aligned bounds are returned, so a
    // rotated node gets a larger box. A node with zero content size gives a zero-size rectangle at
    // its projected origin.
    Mat4 m = node->getNodeToWorldTransform();
    const Camera* camera = cameraFor(node);
    Size s = node->getContentSize();
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (Vec2 c : {Vec2(0, 0), Vec2(s.width, 0), Vec2(0, s.height), Vec2(s.width, s.height)}) {
        Vec3 world = m.transformPoint({c.x, c.y, 0});
        Vec3 design = camera ? camera->project(world) : world;
        Vec2 w = designToWindow({design.x, design.y});
        x0 = std::min(x0, w.x);
        y0 = std::min(y0, w.y);
        x1 = std::max(x1, w.x);
        y1 = std::max(y1, w.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

std::string nodeDisplayText(const Node* node) {
    if (const auto* label = dynamic_cast<const Label*>(node)) return label->getString();
    if (const auto* button = dynamic_cast<const Button*>(node)) return button->getTitleText();
    if (const auto* field = dynamic_cast<const TextField*>(node)) return field->getDisplayText();
    return {};
}

bool nodeIsEnabled(const Node* node) {
    const auto* w = dynamic_cast<const Widget*>(node);
    return !w || w->isEnabled();
}

Node* findNodeByPath(Node* root, const std::string& path, bool visibleOnly) {
    // A leading, trailing or doubled slash leaves an empty segment, and the whole path then fails.
    if (!root || path.empty()) return nullptr;
    std::vector<std::string> parts = splitPath(path);
    for (const std::string& p : parts)
        if (p.empty()) return nullptr;
    // Only a one-name path can match root itself; a longer path looks for its first name below
    // root.
    if (parts.size() == 1 && root->getName() == parts[0] && usable(root, visibleOnly)) return root;
    return findFrom(root, parts, 0, visibleOnly);
}

Node* topNodeAt(Node* root, Vec2 windowPoint, bool withText) {
    Node* best = nullptr;
    if (root) topAt(root, windowPoint, withText, best);
    return best;
}

std::string nodeTreeJson(Node* root) {
    Director* d = Director::getInstance();
    Size frame = d->getWinSize();
    if (GLView* v = d->getOpenGLView()) frame = v->getFrameSize();
    std::string out = "{\"window\": {\"width\": " + number(frame.width) + ", \"height\": " + number(frame.height) +
                      "},\n\"root\":\n";
    if (root) writeNode(root, out, 0);
    else out += "null";
    out += "}\n";
    return out;
}

std::string jsonQuote(const std::string& text) {
    std::string out = "\"";
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20 || c == 0x7f) {
                        char buf[8];
                        std::snprintf(buf, sizeof buf, "\\u%04x", c);
                        out += buf;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence is copied; anything else becomes U+FFFD.
        size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
        if (ok) {
            // 0x7F >> len keeps the lead byte's payload bits (0x1F for two bytes). Example: C3 A9
            // gives 3 << 6 | 0x29 = 0xE9. kMin rejects overlong forms such as C0 80.
            unsigned cp = c & (0x7F >> len);
            for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
            static const unsigned kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

}  // namespace engine
