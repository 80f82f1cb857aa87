/*
 * Parses XML property lists into a PlistValue tree using pugixml. readPlistText and readPlistFile
 * load a document with the same parse flags and pass it to fromDocument, which checks the parse
 * result and the <plist> root, then converts the first element inside it. convert recurses through
 * dictionaries and arrays, counting depth, and stops at the first error, leaving a one-line reason
 * in the error string when one is given.
 */
#include "engine/Plist.h"

#include <pugixml.hpp>

#include <cstring>

namespace engine {

namespace {

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// The top value has depth 0 and each nested dict or array adds one, so with kPlistMaxDepth 64 a
// value at depth 65 fails.
bool convert(const pugi::xml_node& node, PlistValue& out, int depth, std::string* error) {
    if (depth > kPlistMaxDepth) return fail(error, "nested too deeply");
    const char* name = node.name();
    using T = PlistValue::Type;
    if (std::strcmp(name, "dict") == 0) {
        out.type = T::Dictionary;
        pugi::xml_node child = node.first_child();
        // Children are read in pairs: each <key> element is matched with the next element sibling
        // as its value, and text or comment nodes between them are skipped. For example,
        // <key>a</key><string>x</string> adds key "a" with a String value "x".
        while (child) {
            if (child.type() != pugi::node_element) {
                child = child.next_sibling();
                continue;
            }
            if (std::strcmp(child.name(), "key") != 0) return fail(error, std::string("<") + child.name() + "> where a <key> was expected");
            std::string key = child.text().get();
            pugi::xml_node value = child.next_sibling();
            while (value && value.type() != pugi::node_element) value = value.next_sibling();
            if (!value) return fail(error, "<key>" + key + "</key> without a value");
            PlistValue v;
            if (!convert(value, v, depth + 1, error)) return false;
            out.keys.push_back(std::move(key));
            out.values.push_back(std::move(v));
            // Resumes after the value, so the value element is never taken for the next key.
            child = value.next_sibling();
        }
        return true;
    }
    if (std::strcmp(name, "array") == 0) {
        out.type = T::Array;
        for (pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            PlistValue v;
            if (!convert(child, v, depth + 1, error)) return false;
            out.array.push_back(std::move(v));
        }
        return true;
    }
    struct Scalar {
        const char* name;
        T type;
    };
    // Scalars keep their raw text with no number or date parsing, so <integer>12</integer> stores
    // the text "12".
    static const Scalar scalars[] = {{"string", T::String}, {"integer", T::Integer}, {"real", T::Real},
                                     {"date", T::Date},     {"data", T::Data}};
    for (const auto& s : scalars) {
        if (std::strcmp(name, s.name) == 0) {
            out.type = s.type;
            out.text = node.text().get();
            return true;
        }
    }
    if (std::strcmp(name, "true") == 0 || std::strcmp(name, "false") == 0) {
        out.type = T::Boolean;
        // The element name itself becomes the text, "true" or "false".
        out.text = name;
        return true;
    }
    return fail(error, std::string("unknown element <") + name + ">");
}

bool fromDocument(const pugi::xml_document& doc, const pugi::xml_parse_result& r, PlistValue& out, std::string* error) {
    if (!r) return fail(error, std::string("not XML: ") + r.description());
    pugi::xml_node plist = doc.child("plist");
    if (!plist) return fail(error, "no <plist> root");
    pugi::xml_node top = plist.first_child();
    while (top && top.type() != pugi::node_element) top = top.next_sibling();
    if (!top) return fail(error, "empty <plist>");
    // Resets out so keys and values from an earlier use of the same object do not pile up with the
    // new ones.
    out = PlistValue();
    return convert(top, out, 0, error);
}

// Whitespace-only texts are kept so that <string> </string> reads as a blank.
constexpr unsigned kParseFlags = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_wconv_attribute;

}  // namespace

// Linear search in file order, so when a key repeats the first entry wins.
const PlistValue* PlistValue::find(const std::string& key) const {
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return &values[i];
    return nullptr;
}

bool readPlistText(const std::string& text, PlistValue& out, std::string* error) {
    pugi::xml_document doc;
    // The buffer is read with its explicit size, so the text need not end in a null, and it is
    // always decoded as UTF-8.
    pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
    return fromDocument(doc, r, out, error);
}

bool readPlistFile(const std::string& path, PlistValue& out, std::string* error) {
    pugi::xml_document doc;
    pugi::xml_parse_result r = doc.load_file(path.c_str(), kParseFlags, pugi::encoding_utf8);
    return fromDocument(doc, r, out, error);
}

}  // namespace engine
