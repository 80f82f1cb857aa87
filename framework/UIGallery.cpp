/*
 * Builds a gallery scene: the engine's own gallery scene with a full-window controls page laid
 * over it and a button that shows or hides that page. ControlsPage::build lays out a title and
 * status line, then a left column (buttons, an icon grid, text fields), a right column (menus,
 * rich text, message, activity and dialog buttons), a 10,000-row table between them and a
 * thumbnail strip along the bottom. Every control reports through setStatus, which writes into the
 * status label; the table's delegate reaches it through its status function. Thumbnail images are
 * generated once as PNG files under the writable path and reused afterwards.
 */
#include "framework/UIGallery.h"

#include "engine/Director.h"
#include "engine/FileUtils.h"
#include "engine/Font.h"
#include "engine/Gallery.h"
#include "engine/Image.h"
#include "engine/ImageView.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Scene.h"
#include "framework/NSControls.h"
#include "framework/NSLanguage.h"
#include "framework/NSMenu.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSRichText.h"
#include "framework/NSTableView.h"
#include "framework/NSTheme.h"

#include <algorithm>
#include <cstdio>

namespace NSUI {

using engine::Size;
using engine::Vec2;

namespace {

// Rows inserted into the table; their ids run from 1 to kGalleryRows.
constexpr int kGalleryRows = 10000;
// Sets the number of thumbnail files written, the number of image views in the strip and the
// strip's inner width (kThumbnails * 68 + 4).
constexpr int kThumbnails = 50;
constexpr float kMargin = 16;

// Looks up "gallery." + key and falls back to the English text when the lookup is empty, so a
// missing translation shows English: tr("title", "Controls gallery") with no entry returns
// "Controls gallery".
std::string tr(const std::string& key, const std::string& english) {
    std::string t = translate("gallery." + key);
    return t.empty() ? english : t;
}

// Anchored at the top-left, so setPosition places the label's top-left corner; callers that want a
// vertically centred label reset the anchor, as buildFields does.
engine::Label* text(const std::string& s, float size, const engine::Color3B& colour = theme::kText) {
    engine::Label* l = engine::Label::create(s, "", size);
    l->setTextColor(theme::rgba(colour));
    l->setAnchorPoint({0, 1});
    return l;
}

// A 15-pixel heading in the secondary colour, its top-left at (x, y), added at z-order 1.
engine::Label* sectionTitle(engine::Node* page, const std::string& s, float x, float y) {
    engine::Label* l = text(s, 15, theme::kTextSecondary);
    l->setPosition(x, y);
    page->addChild(l, 1);
    return l;
}

// The row object behind each table row; the table holds it after insertion.
class GalleryRow : public engine::Ref {
public:
    int id = 0;
};

// The 10,000-row table: name, ID, birth date and modality; swipe right for the favourite
// star, left for send and delete.
class GalleryTable : public NSTableViewDelegate {
public:
    // Set by ControlsPage::build; every use checks it first, so an unset function just drops the
    // message.
    std::function<void(const std::string&)> status;

    // Every row is as wide as the table and kRowHeight high.
    Size cellSizeForIndex(NSTableView* table, int, engine::Ref*) override {
        return {table->getContentSize().width, theme::kRowHeight};
    }

    // Reuses a dequeued cell only when its width matches; otherwise builds one with a background
    // (tag 1), a separator (tag 6) and four labels (tags 2 to 5). All four labels are rewritten on
    // every call, so a reused cell never keeps text from its previous row.
    NSTableViewCell* cellAtIndex(NSTableView* table, int index, Size size) override {
        NSTableViewCell* cell = table->dequeueCell();
        if (!cell || cell->getContentSize().width != size.width) {
            cell = NSTableViewCell::create();
            cell->setContentSize(size);
            cell->addChild(engine::LayerColor::create(theme::rgba(theme::kPanel), size.width, size.height), -110, 1);
            cell->addChild(engine::LayerColor::create(theme::rgba(theme::kSeparator), size.width, 1), -109, 6);
            static const char* const kNames[] = {"name", "patientId", "birthDate", "modality"};
            for (int tag = 2; tag <= 5; ++tag) {
                engine::Label* l = engine::Label::create("", "", theme::kFontList);
                // Tag 3, the patient ID, is anchored at its right edge; the other labels at their
                // left.
                l->setAnchorPoint({tag == 3 ? 1.0f : 0.0f, 0.5f});
                l->setName(kNames[tag - 2]);
                cell->addChild(l, 1, tag);
            }
        }
        auto* row = static_cast<GalleryRow*>(table->rowObject(index));
        // Falls back to the row index when the table returns no row object.
        int id = row ? row->id : index;
        // Odd rows get kPanel and even rows kRaised, giving alternating stripes.
        static_cast<engine::LayerColor*>(cell->getChildByTag(1))->setColor(index % 2 ? theme::kPanel : theme::kRaised);
        char buf[64];
        float w = size.width;
        auto* name = static_cast<engine::Label*>(cell->getChildByTag(2));
        // Ids with id % 7 == 3 (3, 10, 17, ...) get a CJK name, so the list exercises the fallback
        // font.
        if (id % 7 == 3) std::snprintf(buf, sizeof buf, "张伟 %05d", id);
        else std::snprintf(buf, sizeof buf, "Patient %05d", id);
        name->setString(buf);
        name->setTextColor(theme::rgba(theme::kText));
        name->setPosition(8, size.height / 2);
        auto* pid = static_cast<engine::Label*>(cell->getChildByTag(3));
        // Derived ID: id 2 gives 100000 + 74 = 100074.
        std::snprintf(buf, sizeof buf, "%d", 100000 + id * 37);
        pid->setString(buf);
        pid->setTextColor(theme::rgba(theme::kTextSecondary));
        // The ID's right edge sits at 62% of the width and the date's left edge at 64%, leaving a
        // small gap between them.
        pid->setPosition(w * 0.62f, size.height / 2);
        auto* date = static_cast<engine::Label*>(cell->getChildByTag(4));
        // Always a valid date: years 1940 to 1999, months 1 to 12, days 1 to 28; id 2 gives
        // 1942-03-03.
        std::snprintf(buf, sizeof buf, "19%02d-%02d-%02d", 40 + id % 60, 1 + id % 12, 1 + id % 28);
        date->setString(buf);
        date->setTextColor(theme::rgba(theme::kTextSecondary));
        date->setPosition(w * 0.64f, size.height / 2);
        // The date column is hidden when the row is 330 pixels wide or less.
        date->setVisible(w > 330);
        auto* modality = static_cast<engine::Label*>(cell->getChildByTag(5));
        static const char* const kModalities[] = {"CT", "MR", "PT", "US", "DX"};
        // Cycles through the five modalities by id % 5: id 7 gives MR.
        modality->setString(kModalities[id % 5]);
        modality->setTextColor(theme::rgba(theme::kText));
        modality->setPosition(w - 34, size.height / 2);
        return cell;
    }

    void cellTouched(NSTableView*, NSTableViewCell* cell, Vec2) override {
        // Reports the touched cell's index in the status line.
        if (status && cell) status("row " + std::to_string(cell->getIndex()) + " selected");
    }

    // Lays each (name, icon) pair out as a 56-pixel button from left to right, then widens the
    // menu to fit them: two items give a 112-pixel menu. A click reports the name and the row,
    // then closes the table's menus.
    void fillMenu(NSTableView* table, NSTableViewMenu* menu, const std::vector<std::pair<std::string, std::string>>& items) {
        float x = 0;
        float h = menu->getContentSize().height;
        for (const auto& [name, icon] : items) {
            NSButton* b = NSButton::create("", icon, 56);
            b->setContentSize({56, h});
            b->setPosition(x + 28, h / 2);
            b->setName(name);
            // The tooltip is the icon name translated under "gallery.", falling back to the icon
            // name itself.
            b->setTooltip(tr(icon, icon));
            // The row index is captured when the menu is filled, so the click reports the row the
            // menu was opened for.
            int row = menu->getRowIndex();
            b->setClickCallback([this, table, name = name, row](NSButton*) {
                if (status) status(name + " row " + std::to_string(row));
                table->closeMenus(true);
            });
            menu->addChild(b);
            x += 56;
        }
        menu->setContentSize({x, h});
    }

    // The left menu holds only the star button.
    void leftMenuForCell(NSTableView* table, NSTableViewMenu* menu) override {
        fillMenu(table, menu, {{"menuStar", "star"}});
    }
    // The right menu holds send, then delete.
    void rightMenuForCell(NSTableView* table, NSTableViewMenu* menu) override {
        fillMenu(table, menu, {{"menuSend", "send"}, {"menuDelete", "delete"}});
    }
};

// Writes the gallery's thumbnails (simple gradients with a band) below the writable path.
std::vector<std::string> makeThumbnails() {
    // The directory is created before any file is written into it.
    std::string dir = engine::FileUtils::getInstance()->getWritablePath() + "gallery/thumbs/";
    engine::FileUtils::getInstance()->createDirectory(dir);
    std::vector<std::string> files;
    // One 64 x 64 RGB buffer serves every thumbnail; each pass rewrites every pixel, so nothing
    // carries over from the previous image.
    const int n = 64;
    std::vector<std::uint8_t> px(n * n * 3);
    for (int i = 0; i < kThumbnails; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "thumb%02d.png", i);
        std::string path = dir + name;
        files.push_back(path);
        // A file that already exists is kept and not redrawn, but its path is still returned, so
        // the strip always receives kThumbnails paths.
        if (engine::FileUtils::getInstance()->isFileExist(path)) continue;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                std::uint8_t* p = &px[(static_cast<size_t>(y) * n + x) * 3];
                // The band covers rows 29 to 35 (n/2 - 4 < y < n/2 + 4), drawn in light grey 230.
                bool band = y > n / 2 - 4 && y < n / 2 + 4;
                // Red rises with x and shifts with the image index, wrapping at 256: image 1 at x
                // = 10 gives (40 + 5) % 256 = 45.
                p[0] = static_cast<std::uint8_t>(band ? 230 : (x * 4 + i * 5) % 256);
                p[1] = static_cast<std::uint8_t>(band ? 230 : (y * 3 + i * 11) % 256);
                // Blue stays constant within an image, between 120 and 239.
                p[2] = static_cast<std::uint8_t>(band ? 230 : 120 + (i * 7) % 120);
            }
        engine::Image img;
        img.initWithRaw(px.data(), n, n, 3);
        img.saveToFile(path);
    }
    return files;
}

class ControlsPage : public NSLayout {
public:
    // Two-step construction: returns null and deletes the object if initLayout fails; otherwise
    // the page is autoreleased, so the caller must add it to a parent or retain it.
    static ControlsPage* create() {
        auto* p = new ControlsPage();
        if (!p->initLayout()) {
            delete p;
            return nullptr;
        }
        p->autorelease();
        return p;
    }
    // Clears the table's pointer to delegate_, a member destroyed with this page, and removes the
    // observer that buildRight registers.
    ~ControlsPage() override {
        if (table_) table_->setDelegate(nullptr);
        NSNotificationCenter::getInstance()->removeObservers(this);
    }
    void build(engine::Scene* scene);
    void setStatus(const std::string& s) {
        if (status_) status_->setString(s);
    }

private:
    void buildButtons(float x, float top, float width);
    float buildFields(float x, float top, float width);
    void buildRight(float x, float top, float width, float bottom);

    GalleryTable delegate_;
    NSListView* table_ = nullptr;
    engine::Label* status_ = nullptr;
    NSMenu* popup_ = nullptr;
    engine::Scene* scene_ = nullptr;
};

// Covers the whole window and keeps pointers to the scene and the status label for the callbacks
// set up below.
void ControlsPage::build(engine::Scene* scene) {
    scene_ = scene;
    Size win = engine::Director::getInstance()->getWinSize();
    setName("controlsPage");
    setContentSize(win);
    setBackGroundColorType(BackGroundColorType::Solid);
    setBackGroundColor(theme::kWindow);
    // Takes the touches that reach no control, so the engine page below stays untouched.
    setTouchEnabled(true);

    float top = win.height - kMargin;
    engine::Label* title = text(tr("title", "Controls gallery"), theme::kFontTitle);
    title->setPosition(kMargin, top);
    addChild(title, 1);
    status_ = text("", theme::kFontList, theme::kAccent);
    status_->setName("galleryStatus");
    // The status line starts 24 pixels right of the title, so its position depends on the title's
    // translated width.
    status_->setPosition(kMargin + title->getContentSize().width + 24, top - 2);
    addChild(status_, 1);
    delegate_.status = [this](const std::string& s) { setStatus(s); };

    // Column width is the smaller of 320 and 34% of the window less four margins: 1280 wide gives
    // min(320, 413.4) = 320; 800 wide gives 250.24.
    float colW = std::min(320.0f, (win.width - 4 * kMargin) * 0.34f);
    float contentTop = top - 40;
    float stripH = 72;
    // Everything above the strip starts at 16 + 72 + 8 = 96 pixels.
    float bottom = kMargin + stripH + 8;

    buildButtons(kMargin, contentTop, colW);
    buildRight(win.width - kMargin - colW, contentTop, colW, bottom);

    // The table between the two columns.
    float tx = kMargin * 2 + colW;
    // The table takes the middle space: at 1280 wide, 1280 - 640 - 64 = 576 pixels.
    float tw = win.width - 2 * colW - 4 * kMargin;
    sectionTitle(this, tr("table", "Table (10,000 rows; swipe a row)"), tx, contentTop);
    table_ = NSListView::create();
    table_->setName("patientTable");
    table_->setAnchorPoint({0, 0});
    table_->setPosition(tx, bottom);
    // Leaves 24 pixels under contentTop for the section heading.
    table_->setContentSize({tw, contentTop - 24 - bottom});
    table_->setDelegate(&delegate_);
    // Space for every row is reserved, then each row is appended (index -1) and released at once,
    // leaving the table as its only holder.
    table_->reserveRows(kGalleryRows);
    for (int i = 0; i < kGalleryRows; ++i) {
        auto* r = new GalleryRow();
        r->id = i + 1;
        table_->insertRow(-1, r);
        r->release();
    }
    addChild(table_, 2);
    // Lays out the visible cells immediately instead of waiting for a later update.
    table_->refreshNow();

    // Thumbnails loaded one at a time through the texture cache, in a strip along the bottom.
    auto* strip = UIScrollViewBase::create();
    strip->setName("thumbnails");
    strip->setDirection(engine::ScrollView::Direction::Horizontal);
    strip->setAnchorPoint({0, 0});
    strip->setPosition(kMargin, kMargin);
    strip->setContentSize({win.width - 2 * kMargin, stripH});
    strip->setBackGroundColorType(BackGroundColorType::Solid);
    strip->setBackGroundColor(theme::kPanel);
    // Each thumbnail takes 68 pixels: a 64-pixel image and a 4-pixel gap, centred at 4 + 34 + i *
    // 68.
    strip->setInnerContainerSize({kThumbnails * 68.0f + 4, stripH});
    std::vector<std::string> files = makeThumbnails();
    for (int i = 0; i < kThumbnails; ++i) {
        engine::ImageView* v = engine::ImageView::create();
        v->setAnchorPoint({0.5f, 0.5f});
        v->setPosition(4 + 34 + i * 68.0f, stripH / 2);
        char name[16];
        std::snprintf(name, sizeof name, "thumb%d", i);
        v->setName(name);
        strip->addChild(v, 1);
        loadImageFit(v, files[static_cast<size_t>(i)], {64, 64});
    }
    addChild(strip, 2);
}

void ControlsPage::buildButtons(float x, float top, float width) {
    sectionTitle(this, tr("buttons", "Buttons"), x, top);
    // The centre of the first button row, 24 pixels below the heading.
    float y = top - 24 - theme::kControlHeight / 2;
    struct Spec {
        const char* name;
        const char* key;
        const char* english;
        const char* icon;
    };
    const Spec specs[] = {{"buttonNormal", "normal", "Normal", ""},
                          {"buttonHover", "hover", "Hover", ""},
                          {"buttonPressed", "pressed", "Pressed", ""},
                          {"buttonDisabled", "disabled", "Disabled", ""},
                          {"buttonFocused", "focused", "Focused", "check"}};
    float bx = x;
    int i = 0;
    for (const Spec& s : specs) {
        NSButton* b = NSButton::create(tr(s.key, s.english), s.icon);
        float w = b->getContentSize().width;
        // A button that would run past the column moves to a new line one control height plus 8
        // pixels lower.
        if (bx + w > x + width) {
            bx = x;
            y -= theme::kControlHeight + 8;
        }
        b->setPosition(bx + w / 2, y);
        b->setName(s.name);
        std::string label = s.english;
        b->setClickCallback([this, label](NSButton*) { setStatus(label + " clicked"); });
        // The index picks a forced state: the second button shows hover, the third pressed, the
        // fourth disabled and the fifth focused.
        if (i == 1) b->setHoverForced(true);
        if (i == 2) b->setPressedForced(true);
        if (i == 3) b->setEnabled(false);
        addChild(b, 2);
        if (i == 4) b->focusChanged(true);
        bx += w + 8;
        ++i;
    }
    y -= theme::kControlHeight / 2 + 16;
    sectionTitle(this, tr("icons", "Icons (hover for the tooltip)"), x, y);
    y -= 22;
    float cell = 30;
    // Icons per row in 30-pixel cells, at least 1: a 320-pixel column holds 10.
    int perRow = std::max(1, static_cast<int>(width / cell));
    std::vector<std::string> names = iconNames();
    for (size_t k = 0; k < names.size(); ++k) {
        NSButton* b = NSButton::create("", names[k], cell - 2);
        b->setContentSize({cell - 2, cell - 2});
        // Row-major placement centred in each cell: k = 12 with 10 per row lands in column 2, row
        // 1.
        b->setPosition(x + (static_cast<float>(k % static_cast<size_t>(perRow)) + 0.5f) * cell,
                       y - (static_cast<float>(k / static_cast<size_t>(perRow)) + 0.5f) * cell);
        b->setName("icon_" + names[k]);
        b->setTooltip(names[k]);
        std::string n = names[k];
        b->setClickCallback([this, n](NSButton*) { setStatus("icon " + n); });
        addChild(b, 2);
    }
    // Rounded-up row count (25 icons at 10 per row gives 3), so the fields start 12 pixels below
    // the last icon row.
    float rows = static_cast<float>((names.size() + static_cast<size_t>(perRow) - 1) / static_cast<size_t>(perRow));
    buildFields(x, y - rows * cell - 12, width);
}

float ControlsPage::buildFields(float x, float top, float width) {
    sectionTitle(this, tr("fields", "Text fields (Tab moves, Enter confirms)"), x, top);
    struct Spec {
        const char* name;
        const char* key;
        const char* english;
        const char* placeholder;
        int kind;
        int max;
        bool secure;
        const char* initial;
    };
    // Each spec sets the field's name, translation key, label, placeholder, input kind, length
    // limit, secure flag and starting text; kind and max are passed to the field unchanged.
    const Spec specs[] = {{"fieldName", "name", "Name", "Patient name", 0, 0, false, ""},
                          {"fieldDigits", "digits", "Digits", "0-9 only", 1, 0, false, "4587"},
                          {"fieldDecimal", "decimal", "Decimal", "-12.5", 2, 0, false, ""},
                          {"fieldLimited", "limited", "Max 8", "at most 8", 0, 8, false, "12345678"},
                          {"fieldSecret", "secret", "Password", "password", 0, 0, true, "hunter2-secret"}};
    float y = top - 30;
    float labelW = 96;
    for (const Spec& s : specs) {
        engine::Label* l = text(tr(s.key, s.english), theme::kFontSmall, theme::kTextSecondary);
        l->setAnchorPoint({0, 0.5f});
        l->setPosition(x, y);
        addChild(l, 1);
        NSTextField* f = NSTextField::create(tr(std::string("ph.") + s.key, s.placeholder), {x + labelW, y}, theme::kFontList,
                                             {0, 0.5f}, width - labelW - 8);
        f->setName(s.name);
        f->setInputKind(s.kind);
        f->setMaxLength(s.max);
        f->setSecure(s.secure);
        // An empty starting text leaves the field showing its placeholder.
        if (*s.initial) f->setText(s.initial);
        std::string name = s.name;
        bool secure = s.secure;
        // For the secure field the status reports only the confirmation, never the text.
        f->setCallback([this, name, secure](int event, NSTextField* field) {
            if (event == NSTextField::Confirmed)
                setStatus(secure ? name + " confirmed" : name + " = " + field->getText());
            else if (event == NSTextField::Cancelled)
                setStatus(name + " cancelled");
        });
        addChild(f, 2);
        // Each field row takes 36 pixels; the function returns the y below the last row.
        y -= 36;
    }
    return y;
}

void ControlsPage::buildRight(float x, float top, float width, float bottom) {
    sectionTitle(this, tr("menus", "Menus"), x, top);
    // A menu left open, to show its rows.
    NSMenu* shown = NSMenu::create();
    shown->rowHeight = theme::kRowHeight;
    shown->fontSize = theme::kFontList;
    menuObject items[4];
    // The last field of each entry points to the next entry; nullptr ends the list.
    items[0] = {tr("m.zoom", "Zoom"), "zoom_in", "zoom", 2101, nullptr, &items[1]};
    items[1] = {tr("m.measure", "Measure"), "straighten", "measure", 2102, nullptr, &items[2]};
    items[2] = {tr("m.send", "Send to node…"), "send", "send", 2103, nullptr, &items[3]};
    items[3] = {tr("m.delete", "删除 (delete)"), "delete", "delete", 2104, nullptr, nullptr};
    shown->setItems(&items[0]);
    shown->setName("shownMenu");
    shown->setModal(false);
    Size ms = shown->getContentSize();
    addChild(shown, 5);
    // showAt expects world coordinates, so the page-local point is converted; the menu's top sits
    // 24 pixels below the heading.
    shown->showAt(convertToWorldSpace({x, top - 24 - ms.height}));
    shown->setSelectCallback([this](NSMenu* m, const menuObject& item) {
        setStatus("menu: " + item.payload);
        // Makes the menu visible again after a selection, so it stays open.
        m->setVisible(true);  // stays open in the gallery
    });
    NSFocusManager::getInstance()->setFocus(nullptr);

    // The button row sits 12 pixels below the open menu.
    float y = top - 24 - ms.height - 12 - theme::kControlHeight / 2;
    NSButton* menuButton = NSButton::create(tr("openMenu", "Open menu"), "arrow_drop_down");
    menuButton->setName("menuButton");
    menuButton->setTooltip(tr("openMenuTip", "Open the pop-up menu (Enter)"));
    menuButton->setPosition(x + menuButton->getContentSize().width / 2, y);
    addChild(menuButton, 2);
    popup_ = NSMenu::create();
    popup_->rowHeight = theme::kRowHeight;
    popup_->fontSize = theme::kFontList;
    menuObject pop[3];
    pop[0] = {tr("m.axial", "Axial"), "view_quilt", "axial", 2201, nullptr, &pop[1]};
    pop[1] = {tr("m.capture", "Capture"), "photo_camera", "capture", 2202, nullptr, &pop[2]};
    pop[2] = {tr("m.favourite", "Add to favourites"), "star", "favourite", 2203, nullptr, nullptr};
    popup_->setItems(&pop[0]);
    popup_->setName("popupMenu");
    popup_->setSelectCallback([this](NSMenu*, const menuObject& item) { setStatus("menu: " + item.payload); });
    // The pop-up is added at z-order 50, above the page's other controls (z-order 5 or lower).
    addChild(popup_, 50);
    float popupX = x + menuButton->getContentSize().width + 8;
    // Opens to the right of the button, vertically centred on the button's row; popupX and y are
    // captured by value here.
    menuButton->setClickCallback([this, popupX, y](NSButton*) {
        popup_->showAt(convertToWorldSpace({popupX, y - popup_->getContentSize().height / 2}));
    });

    y -= theme::kControlHeight / 2 + 16;
    sectionTitle(this, tr("rich", "Rich text"), x, y);
    y -= 22;
    NSRichText* rich = NSRichText::create();
    rich->setName("richText");
    rich->setAnchorPoint({0, 1});
    rich->setContentSize({width, 60});
    rich->setMinHeight(60);
    rich->setFixedHeight(true);
    rich->setPosition(x, y);
    const std::pair<const char*, engine::Color3B> parts[] = {
        {"Window ", theme::kText}, {"W 400 ", theme::kAccent}, {"L 40 ", theme::kAccent},
        {"warning ", theme::kWarning}, {"error ", theme::kError}, {"窗宽 窗位 ", theme::kText},
        {"secondary text wraps to the next line", theme::kTextSecondary}};
    for (const auto& [s, c] : parts) {
        // Each code point is inserted as its own text element in its part's colour; index -1
        // appends.
        for (char32_t ch : engine::utf8ToUtf32(s))
            rich->insertElement(NSRichElement::createText(engine::utf32ToUtf8(std::u32string(1, ch)), "", theme::kFontList, c), -1);
    }
    // A warning-coloured star icon is appended after the text as a node element.
    rich->insertElement(NSRichElement::createNode(createIcon("star", 16, theme::kWarning)), -1);
    addChild(rich, 2);
    // Steps past the fixed 60-pixel box plus a 16-pixel gap.
    y -= 60 + 16;

    sectionTitle(this, tr("windows", "Messages and covers"), x, y);
    y -= 24 + theme::kControlHeight / 2;
    NSButton* message = NSButton::create(tr("message", "Message"), "info");
    message->setName("messageButton");
    message->setPosition(x + message->getContentSize().width / 2, y);
    message->setClickCallback([this](NSButton*) {
        showMessage(tr("messageText", "Series sent to the node."), 2);
        setStatus("message shown");
    });
    addChild(message, 2);
    float bx = x + message->getContentSize().width + 8;
    // Buttons that do not fit the column go to the next line.
    auto place = [&](NSButton* b) {
        float w = b->getContentSize().width;
        if (bx + w > x + width) {
            bx = x;
            y -= theme::kControlHeight + 8;
        }
        b->setPosition(bx + w / 2, y);
        bx += w + 8;
    };
    NSButton* activity = NSButton::create(tr("activity", "Activity"), "refresh");
    activity->setName("activityButton");
    place(activity);
    activity->setClickCallback([this](NSButton*) {
        // showActivity can return null; in that case nothing else happens.
        NSActivity* a = showActivity(scene_);
        if (!a) return;
        a->setText(tr("working", "Importing…"));
        a->setCount(42);
        // Cancelling the activity is handled by the notification observer registered at the end of
        // buildRight.
        addActivityButton(a, tr("cancel", "Cancel"), theme::kAccent);
        setStatus("activity shown");
    });
    addChild(activity, 2);
    NSButton* modal = NSButton::create(tr("modal", "Dialog"), "settings");
    modal->setName("modalButton");
    place(modal);
    modal->setClickCallback([this](NSButton*) {
        // A dimmed cover holding a 360 x 150 panel centred in the window, added to the scene at
        // z-order 10000, above the page (100) and the page switch (200).
        NSResponseWindow* cover = NSResponseWindow::create();
        cover->setDimmed(true);
        Size win = engine::Director::getInstance()->getWinSize();
        auto* panel = engine::LayerColor::create(theme::rgba(theme::kPanel), 360, 150);
        panel->setPosition(win.width / 2 - 180, win.height / 2 - 75);
        cover->addChild(panel, 1);
        engine::Label* q = text(tr("modalText", "Delete the selected study?"), theme::kFontTitle);
        q->setPosition(win.width / 2 - 164, win.height / 2 + 55);
        cover->addChild(q, 2);
        // Shared by both buttons and both key actions: it reports the outcome and removes the
        // whole cover.
        auto close = [this, cover](const std::string& what) {
            setStatus(what);
            cover->removeFromParent();
        };
        NSButton* ok = NSButton::create(tr("ok", "OK"), "", 96);
        ok->setName("modalOk");
        ok->setPosition(win.width / 2 + 60, win.height / 2 - 40);
        ok->setClickCallback([close](NSButton*) { close("dialog confirmed"); });
        NSButton* cancel = NSButton::create(tr("cancel", "Cancel"), "", 96);
        cancel->setName("modalCancel");
        cancel->setPosition(win.width / 2 - 60, win.height / 2 - 40);
        cancel->setClickCallback([close](NSButton*) { close("dialog cancelled"); });
        cover->addChild(cancel, 2);
        cover->addChild(ok, 2);
        // The two key actions give the same two outcomes as OK and Cancel.
        cover->setKeyActions([close]() { close("dialog confirmed"); }, [close]() { close("dialog cancelled"); });
        scene_->addChild(cover, 10000);
        // OK takes the focus once the dialog is shown.
        NSFocusManager::getInstance()->setFocus(ok);
    });
    addChild(modal, 2);
    (void)bottom;

    // Answers kNotifyActivityCancel by hiding the activity and reporting it; the destructor
    // removes this observer.
    NSNotificationCenter::getInstance()->addObserver(
        this, nullptr,
        [this](engine::Ref*, uint32_t, NSNotificationData*) {
            hideActivity();
            setStatus("activity cancelled");
        },
        kNotifyActivityCancel);
}

}  // namespace

// Returns null if the engine's gallery scene cannot be created. The controls page is built at once
// but is visible only when page is "controls"; it sits at z-order 100 above the engine's widgets.
engine::Scene* createGalleryScene(const std::string& page) {
    engine::Scene* scene = engine::createGalleryScene();
    if (!scene) return nullptr;
    ControlsPage* controls = ControlsPage::create();
    controls->build(scene);
    controls->setVisible(page == "controls");
    scene->addChild(controls, 100);

    // The page switch, on both pages (top right, clear of the engine page's marks).
    Size win = engine::Director::getInstance()->getWinSize();
    NSButton* pages = NSButton::create(tr("pages", "Pages"), "keyboard_arrow_right", 110);
    pages->setName("galleryPages");
    pages->setTooltip(tr("pagesTip", "Switch between the controls and the engine widgets"));
    // 40 pixels left of the right margin, allowing for half of the 110-pixel button width;
    // vertically centred on the title line.
    pages->setPosition(win.width - kMargin - 55 - 40, win.height - kMargin - theme::kControlHeight / 2);
    // Toggles the page's visibility; the button sits at z-order 200, so it stays reachable on
    // either page.
    pages->setClickCallback([controls](NSButton*) { controls->setVisible(!controls->isVisible()); });
    scene->addChild(pages, 200);
    return scene;
}

}  // namespace NSUI
