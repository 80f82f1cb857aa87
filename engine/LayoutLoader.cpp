/*
 * Turns XML layouts into node trees in two stages. parse() checks the XML and copies it into a
 * Document of elements with string attributes, and build() creates engine nodes from it, applying
 * per-type attributes first and then common ones. load() resolves a name to a file, caches parsed
 * Documents by full path and logs failures. createNode() substitutes a visible placeholder panel
 * when loading fails. Failures return null and report the first problem found as a message.
 */
#include "engine/LayoutLoader.h"

#include "engine/Button.h"
#include "engine/DrawNode.h"
#include "engine/FileUtils.h"
#include "engine/ImageView.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Layout.h"
#include "engine/Log.h"
#include "engine/ScrollView.h"
#include "engine/Slider.h"
#include "engine/Sprite.h"
#include "engine/TextField.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>

namespace engine {

namespace {

// Only these element names are accepted; any other name rejects the whole document.
const std::set<std::string> kTypes = {"Node", "Layout", "Panel", "ScrollView", "Button", "Slider", "Text",
                                      "ImageView", "Sprite", "TextField", "LayerColor"};
constexpr int kMaxDepth = 64;
constexpr size_t kMaxElements = 20000;

// Reads exactly count comma-separated numbers, with spaces allowed around them, and nothing may
// follow the last. "1, 2" with count 2 succeeds, while "1,2,3" and "1 2" fail. Out-of-range, NaN
// and infinite values are rejected; errno is reset first so an earlier error is not counted.
bool parseFloats(const std::string& s, size_t count, float* out) {
    const char* p = s.c_str();
    for (size_t i = 0; i < count; ++i) {
        char* end = nullptr;
        errno = 0;
        float v = std::strtof(p, &end);
        if (end == p || errno == ERANGE || !std::isfinite(v)) return false;
        out[i] = v;
        p = end;
        while (*p == ' ') ++p;
        if (i + 1 < count) {
            if (*p != ',') return false;
            ++p;
        }
    }
    while (*p == ' ') ++p;
    return *p == '\0';
}

// Typed reads of one element's attributes. A missing key leaves the output untouched and succeeds,
// so callers preset defaults. A malformed value fails and, when an error string was given, stores
// a message naming the key, value and element type.
struct Attrs {
    const std::map<std::string, std::string>& m;
    std::string* error;
    const std::string& type;
    bool has(const char* k) const { return m.count(k) != 0; }
    std::string str(const char* k, const std::string& def = "") const {
        auto it = m.find(k);
        return it == m.end() ? def : it->second;
    }
    bool num(const char* k, float& out) const {
        auto it = m.find(k);
        if (it == m.end()) return true;
        if (!parseFloats(it->second, 1, &out)) return fail(k, it->second);
        return true;
    }
    bool color(const char* k, Color3B& out) const {
        auto it = m.find(k);
        if (it == m.end()) return true;
        float v[3];
        if (!parseFloats(it->second, 3, v)) return fail(k, it->second);
        // Each channel is clamped to 0..255, so "300, -5, 10" gives 255, 0, 10.
        auto b = [](float x) { return static_cast<std::uint8_t>(std::clamp(x, 0.0f, 255.0f)); };
        out = {b(v[0]), b(v[1]), b(v[2])};
        return true;
    }
    bool flag(const char* k, bool def) const {
        auto it = m.find(k);
        if (it == m.end()) return def;
        // Only "true" or "1" is true; any other present value, such as "yes", is false.
        return it->second == "true" || it->second == "1";
    }
    bool fail(const char* k, const std::string& v) const {
        if (error) *error = "bad value '" + v + "' for " + k + " of " + type;
        return false;
    }
};

}  // namespace

LayoutLoader* LayoutLoader::getInstance() {
    // Created on the first call; later calls return the same object.
    static LayoutLoader* l = new LayoutLoader();
    return l;
}

bool LayoutLoader::parse(const std::string& xml, Document& out, std::string& error) {
    pugi::xml_document doc;
    pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!r) {
        error = std::string("XML error: ") + r.description() + " at offset " + std::to_string(r.offset);
        return false;
    }
    pugi::xml_node root = doc.child("layout");
    if (!root) {
        error = "no <layout> element";
        return false;
    }
    // out is reset only after the root is found; a later failure can leave it partly filled.
    out = Document();
    Element dummy;
    dummy.attrs["width"] = root.attribute("width").value();
    dummy.attrs["height"] = root.attribute("height").value();
    // Width and height must each be a single non-negative number.
    if (!parseFloats(dummy.attrs["width"], 1, &out.width) || !parseFloats(dummy.attrs["height"], 1, &out.height) ||
        out.width < 0 || out.height < 0) {
        error = "<layout> needs a numeric width and height";
        return false;
    }
    size_t count = 0;
    // Recursive copy of an element and its element children. The counter spans the whole document,
    // and text and comment nodes are skipped.
    std::function<bool(pugi::xml_node, Element&, int)> walk = [&](pugi::xml_node n, Element& e, int depth) -> bool {
        if (depth > kMaxDepth) {
            error = "layout nested too deeply";
            return false;
        }
        if (++count > kMaxElements) {
            error = "layout has too many elements";
            return false;
        }
        e.type = n.name();
        if (!kTypes.count(e.type)) {
            error = "unknown element <" + e.type + ">";
            return false;
        }
        // With a repeated attribute name, the last value wins.
        for (pugi::xml_attribute a : n.attributes()) e.attrs[a.name()] = a.value();
        for (pugi::xml_node c : n.children()) {
            if (c.type() != pugi::node_element) continue;
            e.children.emplace_back();
            if (!walk(c, e.children.back(), depth + 1)) return false;
        }
        return true;
    };
    for (pugi::xml_node c : root.children()) {
        if (c.type() != pugi::node_element) continue;
        out.roots.emplace_back();
        // Top-level elements start at depth 1, so 64 levels of nesting are allowed.
        if (!walk(c, out.roots.back(), 1)) return false;
    }
    return true;
}

namespace {

Node* buildElement(const LayoutLoader::Element& e, std::string* error) {
    Attrs a{e.attrs, error, e.type};
    Node* n = nullptr;
    float fontSize = 20;
    // fontSize is read for every type. A malformed value fails the element, while values of 0 or
    // less or above 500 quietly become 20.
    if (!a.num("fontSize", fontSize)) return nullptr;
    if (fontSize <= 0 || fontSize > 500) fontSize = 20;
    if (e.type == "Node") {
        n = Node::create();
    } else if (e.type == "Layout" || e.type == "Panel" || e.type == "ScrollView") {
        // ScrollView is built as a Layout subclass, so the panel attributes apply to it too.
        Layout* l = e.type == "ScrollView" ? ScrollView::create() : Layout::create();
        Color3B bg;
        if (a.has("bgColor")) {
            if (!a.color("bgColor", bg)) return nullptr;
            l->setBackGroundColorType(Layout::BackGroundColorType::Solid);
            l->setBackGroundColor(bg);
        }
        float op = 255;
        if (!a.num("bgOpacity", op)) return nullptr;
        // The opacity is clamped and applied even when no bgColor is given.
        l->setBackGroundColorOpacity(static_cast<std::uint8_t>(std::clamp(op, 0.0f, 255.0f)));
        if (a.has("bgImage")) l->setBackGroundImage(a.str("bgImage"), a.flag("scale9", false));
        // A ScrollView keeps its own clipping setting.
        if (e.type != "ScrollView") l->setClippingEnabled(a.flag("clip", false));
        std::string lt = a.str("layout", "absolute");
        l->setLayoutType(lt == "vertical" ? Layout::Type::Vertical : lt == "horizontal" ? Layout::Type::Horizontal
                         : lt == "relative" ? Layout::Type::Relative : Layout::Type::Absolute);
        if (auto* s = dynamic_cast<ScrollView*>(l)) {
            std::string d = a.str("direction", "vertical");
            s->setDirection(d == "horizontal" ? ScrollView::Direction::Horizontal
                            : d == "both"     ? ScrollView::Direction::Both
                                              : ScrollView::Direction::Vertical);
            s->setBounceEnabled(a.flag("bounce", true));
        }
        n = l;
    } else if (e.type == "Button") {
        Button* b = Button::create(a.str("normal"), a.str("pressed"), a.str("disabled"));
        b->setScale9Enabled(a.flag("scale9", false));
        if (a.has("title")) {
            b->setTitleText(a.str("title"));
            // The font size is applied only when there is a title.
            b->setTitleFontSize(fontSize);
        }
        Color3B tc(255, 255, 255);
        if (!a.color("titleColor", tc)) return nullptr;
        // A malformed titleColor fails the element; a valid one is applied only when present.
        if (a.has("titleColor")) b->setTitleColor(tc);
        float ts = 1;
        if (!a.num("touchScale", ts)) return nullptr;
        b->setTouchAreaScale(ts);
        n = b;
    } else if (e.type == "Slider") {
        Slider* s = Slider::create(a.str("bar"), a.str("progress"), a.str("ball"));
        float p = 0;
        if (!a.num("percent", p)) return nullptr;
        // The percent is truncated, so 49.9 becomes 49.
        s->setPercent(static_cast<int>(p));
        n = s;
    } else if (e.type == "Text") {
        Label* l = Label::create(a.str("text"), a.str("font"), fontSize);
        std::string h = a.str("hAlign", "left"), v = a.str("vAlign", "top");
        l->setHorizontalAlignment(h == "center" ? TextHAlignment::Center : h == "right" ? TextHAlignment::Right
                                                                                         : TextHAlignment::Left);
        l->setVerticalAlignment(v == "center" ? TextVAlignment::Center : v == "bottom" ? TextVAlignment::Bottom
                                                                                        : TextVAlignment::Top);
        float wrap = 0;
        if (!a.num("wrapWidth", wrap)) return nullptr;
        if (wrap > 0) l->setMaxLineWidth(wrap);
        if (a.flag("shadow", false)) l->enableShadow();
        n = l;
    } else if (e.type == "ImageView" || e.type == "Sprite") {
        // Sprite elements are built as ImageView as well.
        ImageView* v = ImageView::create(a.str("image"));
        if (a.flag("scale9", false)) v->setScale9Enabled(true);
        if (a.has("capInsets")) {
            float r[4];
            // The comma expression records the error and then returns null.
            if (!parseFloats(a.str("capInsets"), 4, r)) return a.fail("capInsets", a.str("capInsets")), nullptr;
            v->setCapInsets(Rect(r[0], r[1], r[2], r[3]));
        }
        n = v;
    } else if (e.type == "TextField") {
        TextField* f = TextField::create(a.str("placeholder"), a.str("font"), fontSize);
        float ml = 0;
        if (!a.num("maxLength", ml)) return nullptr;
        // Values of 0 or less leave the length limit off; larger values are truncated to an int.
        if (ml > 0) {
            f->setMaxLengthEnabled(true);
            f->setMaxLength(static_cast<int>(ml));
        }
        f->setPasswordEnabled(a.flag("password", false));
        if (a.has("text")) f->setString(a.str("text"));
        n = f;
    } else if (e.type == "LayerColor") {
        Color3B c(255, 255, 255);
        if (!a.color("color", c)) return nullptr;
        // The layer starts at size 0, and the width and height attributes below size it. Its color
        // attribute is consumed here instead of as the node colour.
        n = LayerColor::create(Color4B(c, 255), 0, 0);
    }
    if (!n) return nullptr;

    // Common attributes.
    float x = n->getPositionX(), y = n->getPositionY(), z = 0;
    // Defaults start from the node's current values, so absent attributes keep what creation set.
    float w = n->getContentSize().width, h = n->getContentSize().height;
    float ax = n->getAnchorPoint().x, ay = n->getAnchorPoint().y;
    float sx = 1, sy = 1, s = 1, rot = 0, op = 255, tag = -1;
    for (auto [k, v] : {std::pair{"x", &x}, {"y", &y}, {"z", &z}, {"width", &w}, {"height", &h}, {"anchorX", &ax},
                        {"anchorY", &ay}, {"scale", &s}, {"scaleX", &sx}, {"scaleY", &sy}, {"rotation", &rot},
                        {"opacity", &op}, {"tag", &tag}})
        if (!a.num(k, *v)) return nullptr;
    n->setName(a.str("name"));
    n->setTag(static_cast<int>(tag));
    n->setAnchorPoint({ax, ay});
    // Giving either side sets the size, and the other side keeps its current value. Negative
    // values become 0.
    if (a.has("width") || a.has("height")) n->setContentSize({std::max(0.0f, w), std::max(0.0f, h)});
    n->setPosition(x, y);
    n->setLocalZOrder(static_cast<int>(z));
    // The scales multiply: scale 2 with scaleX 1.5 gives an x scale of 3.
    n->setScale(s * sx, s * sy);
    n->setRotation(rot);
    n->setVisible(a.flag("visible", true));
    n->setOpacity(static_cast<std::uint8_t>(std::clamp(op, 0.0f, 255.0f)));
    Color3B col = n->getColor();
    if (e.type != "LayerColor") {
        if (!a.color("color", col)) return nullptr;
        // For Text, color sets the text colour, which draw then multiplies with the node colour.
        if (auto* l = dynamic_cast<Label*>(n)) l->setTextColor(Color4B(col, 255));
        else n->setColor(col);
    }
    if (auto* wdg = dynamic_cast<Widget*>(n)) {
        // Touch is changed only when the attribute is present.
        if (a.has("touch")) wdg->setTouchEnabled(a.flag("touch", false));
        LayoutParameter p;
        if (a.has("margin")) {
            float m[4];
            if (!parseFloats(a.str("margin"), 4, m)) return a.fail("margin", a.str("margin")), nullptr;
            p.margin = {m[0], m[1], m[2], m[3]};
        }
        std::string g = a.str("gravity");
        using G = LayoutParameter::Gravity;
        // An unrecognised gravity becomes None.
        p.gravity = g == "left" ? G::Left : g == "right" ? G::Right : g == "top" ? G::Top : g == "bottom" ? G::Bottom
                    : g == "centerVertical" ? G::CenterVertical : g == "centerHorizontal" ? G::CenterHorizontal : G::None;
        float al = 0;
        if (!a.num("align", al)) return nullptr;
        // The align value is truncated, so 2.5 becomes 2; values outside 1..9 leave alignment at
        // its default.
        if (al >= 1 && al <= 9) p.align = static_cast<LayoutParameter::Align>(static_cast<int>(al));
        wdg->setLayoutParameter(p);
    }
    // Children are built depth-first, and the first failing child aborts the whole tree.
    for (const auto& c : e.children) {
        Node* child = buildElement(c, error);
        if (!child) return nullptr;
        n->addChild(child);
    }
    // The inner size is set after the children are added and defaults to the view's own size; the
    // view then jumps to the top.
    if (auto* sv = dynamic_cast<ScrollView*>(n)) {
        float iw = sv->getContentSize().width, ih = sv->getContentSize().height;
        if (!a.num("innerWidth", iw) || !a.num("innerHeight", ih)) return nullptr;
        sv->setInnerContainerSize({iw, ih});
        sv->jumpToTop();
    }
    return n;
}

}  // namespace

Node* LayoutLoader::build(const Document& doc, std::string* error) {
    // Nodes are autoreleased, so a tree abandoned after a failing element is freed with the pool.
    Node* root = nullptr;
    // A single root is returned directly. Any other count, including none, is wrapped in a plain
    // Node of the document's size.
    if (doc.roots.size() == 1) {
        root = buildElement(doc.roots[0], error);
    } else {
        root = Node::create();
        root->setContentSize({doc.width, doc.height});
        for (const auto& e : doc.roots) {
            Node* n = buildElement(e, error);
            if (!n) return nullptr;
            root->addChild(n);
        }
    }
    return root;
}

// Maps a trailing ".csb" to ".xml", then tries four candidates in order. For "ui/main.csb" they
// are "layouts/main.xml", "ui/layouts/main.xml", "ui/main.xml" and "ui/main.csb". The first full
// path found wins, and an empty string means none was found.
std::string LayoutLoader::resolve(const std::string& name) const {
    FileUtils* fu = FileUtils::getInstance();
    std::string base = name;
    size_t slash = base.find_last_of('/');
    std::string file = slash == std::string::npos ? base : base.substr(slash + 1);
    std::string dir = slash == std::string::npos ? "" : base.substr(0, slash + 1);
    // The length check leaves a bare ".csb" name unchanged.
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".csb") == 0) file = file.substr(0, file.size() - 4) + ".xml";
    for (const std::string& candidate : {"layouts/" + file, dir + "layouts/" + file, dir + file, name}) {
        std::string full = fu->fullPathForFilename(candidate);
        if (!full.empty()) return full;
    }
    return "";
}

Node* LayoutLoader::load(const std::string& name, std::string* error) {
    std::string err;
    std::string full = resolve(name);
    std::shared_ptr<Document> doc;
    if (full.empty()) {
        err = "layout not found";
    } else if (auto it = cache_.find(full); it != cache_.end()) {
        doc = it->second;
    } else {
        auto d = std::make_shared<Document>();
        std::string text = FileUtils::getInstance()->getStringFromFile(full);
        // Failed parses are not cached, so the next load reads the file again.
        if (parse(text, *d, err)) {
            doc = d;
            cache_[full] = d;
        }
    }
    Node* n = doc ? build(*doc, &err) : nullptr;
    if (!n) {
        logError("layout %s refused: %s", name.c_str(), err.c_str());
        if (error) *error = err;
    }
    return n;
}

// Parses and builds without caching or logging.
Node* LayoutLoader::loadFromString(const std::string& xml, std::string* error) {
    Document d;
    std::string err;
    Node* n = parse(xml, d, err) ? build(d, &err) : nullptr;
    if (!n && error) *error = err;
    return n;
}

Node* LayoutLoader::createNode(const std::string& name) {
    if (Node* n = load(name)) return n;
    // On failure, a 200x60 purple panel with a frame and a label naming the layout is returned, so
    // a missing layout shows on screen instead of yielding null.
    Layout* p = Layout::create();
    p->setName(name);
    p->setContentSize({200, 60});
    p->setBackGroundColorType(Layout::BackGroundColorType::Solid);
    p->setBackGroundColor({60, 0, 60});
    DrawNode* frame = DrawNode::create();
    frame->drawRect({0, 0}, {200, 60}, Color4F(1, 0, 1, 1));
    p->addChild(frame);
    Label* l = Label::create("missing layout: " + name, "", 12);
    l->setPosition(100, 30);
    p->addChild(l);
    return p;
}

// Drops the cached documents, so later loads read the files again.
void LayoutLoader::purgeCache() { cache_.clear(); }

}  // namespace engine
