/*
 * Builds the gallery scene and the list of checkpoints that go with it. createGalleryScene first
 * writes small solid pictures through picture(), then places a background layer, widgets, a JPEG
 * sprite, a nine-slice image and DrawNode shapes at fixed design coordinates, and names the nodes
 * a scripted check looks up. galleryMarks() returns points and colours that must agree with those
 * placements, so moving or recolouring a node in one function means updating the other.
 */
#include "engine/Gallery.h"

#include "engine/Button.h"
#include "engine/DrawNode.h"
#include "engine/FileUtils.h"
#include "engine/Image.h"
#include "engine/ImageView.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Layout.h"
#include "engine/Scene.h"
#include "engine/ScrollView.h"
#include "engine/Slider.h"
#include "engine/Sprite.h"
#include "engine/TextField.h"

namespace engine {

namespace {

// Writes a w × h RGBA PNG named name into the writable path's "gallery/" folder and returns its
// path. Pixels within 4 of any side take the border colour and the rest take the fill, so a 24 ×
// 24 picture keeps a 16 × 16 square of fill. The file is written again on every call.
std::string picture(const std::string& name, int w, int h, Color3B fill, Color3B border) {
    std::string dir = FileUtils::getInstance()->getWritablePath() + "gallery/";
    FileUtils::getInstance()->createDirectory(dir);
    std::string path = dir + name;
    // Four bytes per pixel with rows top-down, matching Image::initWithRaw with 4 channels. The
    // size_t cast keeps w * h * 4 from being computed in int.
    std::vector<std::uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool edge = x < 4 || y < 4 || x >= w - 4 || y >= h - 4;
            Color3B c = edge ? border : fill;
            std::uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = 255;
        }
    Image img;
    img.initWithRaw(px.data(), w, h, 4);
    img.saveToFile(path);
    return path;
}

}  // namespace

// Each point falls on the node placed for it in createGalleryScene. The red marker's (70, 590) is
// its position (20, 560) plus half of its 100 × 60 size. The solid circle's (450, 100) is the
// circle's centre. The background's (950, 630) lies in a corner of the 960 × 640 layer, clear of
// the widgets.
std::vector<GalleryMark> galleryMarks() {
    return {
        {"background", {950, 630}, {30, 30, 30}},
        {"red marker", {70, 590}, {255, 0, 0}},
        {"button", {150, 450}, {0, 0, 255}},
        {"disabled button", {320, 450}, {255, 255, 0}},
        {"slider progress", {120, 380}, {0, 186, 252}},
        {"slider bar", {280, 376}, {115, 115, 115}},
        {"slider ball", {200, 380}, {255, 255, 255}},
        {"panel", {505, 210}, {0, 128, 0}},
        {"scroll view", {752, 300}, {60, 60, 120}},
        {"scroll row", {825, 390}, {200, 100, 0}},
        {"text field", {105, 300}, {80, 80, 80}},
        {"jpeg sprite", {100, 200}, {255, 0, 255}},
        {"nine-slice centre", {300, 100}, {0, 160, 160}},
        {"nine-slice corner", {202, 72}, {255, 255, 255}},
        {"solid circle", {450, 100}, {255, 128, 0}},
    };
}

Scene* createGalleryScene() {
    Scene* scene = Scene::create();
    if (!scene) return nullptr;
    // A z order of -10 puts the full-design background below every other child.
    scene->addChild(LayerColor::create(Color4B(30, 30, 30, 255), 960, 640), -10);

    LayerColor* marker = LayerColor::create(Color4B(255, 0, 0, 255), 100, 60);
    marker->setPosition(20, 560);
    scene->addChild(marker);

    Label* title = Label::create("Engine gallery 引擎", "", 28);
    title->setPosition(480, 600);
    title->enableShadow();
    scene->addChild(title);

    // With scale-9 on, the 32 × 32 picture stretches to the 140 × 44 content size. The button
    // pictures use the same colour for fill and border, so each face is one flat colour.
    Button* button = Button::create(picture("blue.png", 32, 32, {0, 0, 255}, {0, 0, 255}));
    button->setScale9Enabled(true);
    button->setContentSize({140, 44});
    button->setPosition(200, 450);
    button->setTitleText("Button");
    button->setTitleFontSize(18);
    scene->addChild(button);

    // The yellow picture is passed as the third image. With the button disabled below, the
    // "disabled button" mark expects yellow at (320, 450).
    Button* disabled = Button::create(picture("blue.png", 32, 32, {0, 0, 255}, {0, 0, 255}), "",
                                      picture("yellow.png", 32, 32, {255, 255, 0}, {255, 255, 0}));
    disabled->setScale9Enabled(true);
    disabled->setContentSize({100, 44});
    disabled->setPosition(360, 450);
    disabled->setEnabled(false);
    scene->addChild(disabled);

    Slider* slider = Slider::create();
    slider->setContentSize({200, 20});
    slider->setPosition(200, 380);
    // The slider's marks sit around its 200 × 20 span at (200, 380): the ball mark is at x 200,
    // the progress mark is left of it at x 120, and the bar mark is right of it at x 280.
    slider->setPercent(50);
    scene->addChild(slider);

    Layout* panel = Layout::create();
    panel->setContentSize({200, 200});
    panel->setPosition(500, 200);
    panel->setBackGroundColorType(Layout::BackGroundColorType::Solid);
    panel->setBackGroundColor({0, 128, 0});
    // The vertical layout stacks the three labels and the spacer inside the 200 × 200 green panel.
    // The spacer's top margin of 10 adds a gap above it.
    panel->setLayoutType(Layout::Type::Vertical);
    for (const char* t : {"First row", "Second row", "第三行"}) {
        Label* l = Label::create(t, "", 20);
        panel->addChild(l);
    }
    Widget* spacer = Widget::create();
    spacer->setContentSize({10, 10});
    LayoutParameter p;
    p.margin.top = 10;
    spacer->setLayoutParameter(p);
    panel->addChild(spacer);
    scene->addChild(panel);

    ScrollView* scroll = ScrollView::create();
    scroll->setContentSize({150, 320});
    // Anchor (0, 0) makes (750, 100) the lower-left corner, so the view covers x 750 to 900 and y
    // 100 to 420. The "scroll view" mark at (752, 300) lies just inside its left edge.
    scroll->setAnchorPoint({0, 0});
    scroll->setPosition(750, 100);
    scroll->setBackGroundColorType(Layout::BackGroundColorType::Solid);
    scroll->setBackGroundColor({60, 60, 120});
    // The inner container is 800 tall, more than the 320 shown, so there is content to scroll. Its
    // vertical layout stacks the ten rows.
    scroll->setInnerContainerSize({150, 800});
    scroll->getInnerContainer()->setLayoutType(Layout::Type::Vertical);
    for (int i = 0; i < 10; ++i) {
        Layout* row = Layout::create();
        row->setContentSize({140, 60});
        row->setBackGroundColorType(Layout::BackGroundColorType::Solid);
        // Even i gives rows 1, 3, 5 and so on the lighter orange that the "scroll row" mark
        // expects.
        row->setBackGroundColor(i % 2 ? Color3B(100, 50, 0) : Color3B(200, 100, 0));
        LayoutParameter rp;
        rp.margin = {5, 10, 5, 0};
        row->setLayoutParameter(rp);
        Label* l = Label::create("Row " + std::to_string(i + 1), "", 16);
        l->setPosition(70, 30);
        row->addChild(l);
        scroll->addChild(row);
    }
    scene->addChild(scroll);

    Layout* fieldBack = Layout::create();
    fieldBack->setContentSize({200, 36});
    // The grey backing at (100, 282) gives the "text field" mark at (105, 300) its colour. The
    // field itself is placed over it at (200, 300).
    fieldBack->setPosition(100, 282);
    fieldBack->setBackGroundColorType(Layout::BackGroundColorType::Solid);
    fieldBack->setBackGroundColor({80, 80, 80});
    scene->addChild(fieldBack);
    TextField* field = TextField::create("password", "", 18);
    field->setContentSize({190, 30});
    field->setPosition(200, 300);
    field->setPasswordEnabled(true);
    field->setString("secret");
    scene->addChild(field);

    // A JPEG picture through the same loader as PNG.
    std::string jpgDir = FileUtils::getInstance()->getWritablePath() + "gallery/";
    // The picture is 32 × 32 pixels of three bytes each, and every triple is set to (255, 0, 255).
    // Saving under a .jpg name sends it through Image's JPEG encoder, so the sprite loads a JPEG
    // file.
    std::vector<std::uint8_t> magenta(32 * 32 * 3);
    for (size_t i = 0; i < magenta.size(); i += 3) magenta[i] = 255, magenta[i + 1] = 0, magenta[i + 2] = 255;
    Image jpg;
    jpg.initWithRaw(magenta.data(), 32, 32, 3);
    jpg.saveToFile(jpgDir + "magenta.jpg");
    Sprite* sprite = Sprite::create(jpgDir + "magenta.jpg");
    sprite->setScale(2);
    sprite->setPosition(100, 200);
    scene->addChild(sprite);

    ImageView* nine = ImageView::create(picture("nine.png", 24, 24, {0, 160, 160}, {255, 255, 255}));
    nine->setScale9Enabled(true);
    // The insets start at 4 and span 16 of the 24 pixels, matching picture()'s 4-pixel white
    // border, so only the teal middle stretches. The "nine-slice corner" mark at (202, 72) is 98
    // left of and 28 below (300, 100), which is 2 pixels inside a 200 × 60 box centred there.
    nine->setCapInsets(Rect(4, 4, 16, 16));
    nine->setContentSize({200, 60});
    nine->setPosition(300, 100);
    scene->addChild(nine);

    DrawNode* shapes = DrawNode::create();
    shapes->drawSolidCircle({450, 100}, 30, 40, Color4F(1, 0.5f, 0, 1));
    shapes->drawPolygon({{520, 70}, {580, 70}, {550, 130}}, Color4F(0.5f, 0, 1, 1), 1, Color4F(1, 1, 1, 1));
    shapes->drawLine({600, 100}, {700, 100}, Color4F(1, 1, 1, 1));
    shapes->drawPoint({620, 130}, 8, Color4F(0, 1, 0, 1));
    scene->addChild(shapes);
    DrawNode* dashed = DrawNode::create();
    // Only this node gets a stipple; the solid line at y 100 in shapes has none set.
    dashed->setLineStipple(2, 0x5555);
    dashed->drawLine({600, 80}, {700, 80}, Color4F(1, 1, 1, 1));
    scene->addChild(dashed);

    Sprite* missing = Sprite::create("gallery/does-not-exist.png");
    missing->setPosition(900, 50);
    missing->setScale(2);
    scene->addChild(missing);

    // Names for scripted checks (`tarnwick --play`), and a counter the button drives.
    title->setName("title");
    button->setName("button");
    disabled->setName("disabledButton");
    slider->setName("slider");
    panel->setName("panel");
    scroll->setName("scroll");
    field->setName("passwordField");
    sprite->setName("jpegSprite");
    nine->setName("nineSlice");
    shapes->setName("shapes");
    // The counter is added below with the name "clicks" as addChild's third argument.
    Label* clicks = Label::create("clicks: 0", "", 14);
    clicks->setPosition(200, 412);
    scene->addChild(clicks, 0, "clicks");
    button->addClickEventListener(
        [clicks, count = 0](Widget*) mutable { clicks->setString("clicks: " + std::to_string(++count)); });
    return scene;
}

}  // namespace engine
