// LayoutLoader: builds node trees from layout files.
//
// A screen layout is named by its ".csb" name ("patientList.csb"); its file is our own XML
// text, found through the search paths as "layouts/<base>.xml" (or the name as given). The
// format:
//
//   <layout width="960" height="640">              the design size of the root
//     <Layout name="root" width="960" height="640" bgColor="44,44,44" layout="vertical">
//       <Button name="goBack" x="40" y="600" normal="UIRes/back.png" title="Back"/>
//       <Text name="title" x="480" y="600" text="Patients" fontSize="30" color="255,255,255"/>
//       ...
//     </Layout>
//   </layout>
//
// Elements (node types): Node, Layout (or Panel), ScrollView, Button, Slider, Text,
// ImageView (or Sprite), TextField, LayerColor. Attributes shared by all: name, tag, x, y, z,
// width, height, anchorX, anchorY, scaleX, scaleY, scale, rotation, visible, opacity,
// color ("r,g,b"), touch ("true"/"false"), and for placement by a parent Layout:
// margin ("left,top,right,bottom"), gravity (left|right|top|bottom|centerVertical|
// centerHorizontal), align (1..9 in keypad order, see LayoutParameter).
// Type attributes: Layout: bgColor, bgOpacity, bgImage, scale9, clip, layout (absolute|
// vertical|horizontal|relative); ScrollView: direction (vertical|horizontal|both),
// innerWidth, innerHeight, bounce; Button: normal, pressed, disabled, title, fontSize,
// titleColor, scale9, touchScale; Slider: bar, progress, ball, percent; Text: text, font,
// fontSize, color, hAlign (left|center|right), vAlign (top|center|bottom), wrapWidth,
// shadow ("true"); ImageView: image, scale9, capInsets ("x,y,w,h"); TextField: placeholder,
// text, fontSize, maxLength, password; LayerColor: color, opacity.
//
//   LayoutLoader::getInstance()->load(name, &error)  the node tree, or null with the reason
//       in error (and logged): a missing file, an XML syntax error with its offset, an
//       unknown element, a bad number
//   createNode(name)   never null: a missing or broken layout gives a visible placeholder (a
//       magenta-framed panel with the layout's name) after the logged error
// Parsed files are cached (by full path); purgeCache() drops them (at shutdown).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Node;

class LayoutLoader {
public:
    static LayoutLoader* getInstance();

    Node* load(const std::string& name, std::string* error = nullptr);
    Node* createNode(const std::string& name);
    // Parses layout text (no cache); null with the reason in error.
    Node* loadFromString(const std::string& xml, std::string* error = nullptr);
    void purgeCache();
    size_t cachedFiles() const { return cache_.size(); }

    struct Element {
        std::string type;
        std::map<std::string, std::string> attrs;
        std::vector<Element> children;
    };
    struct Document {
        float width = 0, height = 0;
        std::vector<Element> roots;
    };
    // Parses and checks a layout text (no nodes are built). False with the reason in error.
    static bool parse(const std::string& xml, Document& out, std::string& error);

private:
    std::string resolve(const std::string& name) const;
    Node* build(const Document& doc, std::string* error);
    std::map<std::string, std::shared_ptr<Document>> cache_;
};

}  // namespace engine
