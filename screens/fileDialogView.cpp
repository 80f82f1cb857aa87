/*
 * A modal import dialog: a dimmed cover over the whole window holding a centred panel with a
 * title, a path field, an Up button, a list of one folder's entries and Import and Cancel buttons.
 * build() lays out the controls and opens the remembered folder, else HOME, else "/". showFolder()
 * reads a folder through listFolder() and refills the list, while Enter in the path field and the
 * Import button both go through confirmPath() to choose(). choose() stores the folder to reopen
 * next time, takes the dialog off the scene and only then calls the callback. The dialog is also
 * the list's delegate: it builds rows in cellAtIndex() and tells single from double clicks in
 * cellTouched().
 */
#include "screens/fileDialogView.h"

#include "engine/Director.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Scene.h"
#include "framework/NSRichText.h"
#include "framework/NSTheme.h"
#include "framework/UILocalConfig.h"
#include "screens/fileDialog.h"
#include "screens/screenCommon.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace screens {

using namespace NSUI;
using engine::Size;

namespace {
constexpr float kRowHeight = 30;
// Seconds within which a second tap on the same row counts as a double click.
constexpr float kDoubleClick = 0.45f;
// Child tags by which cellAtIndex finds the background, icon and name of a reused cell.
enum { kBack = 1, kIcon, kName };
// Local config key under which choose() stores the folder to start from next time.
const char* const kFolderSetting = "importDialogFolder";
}  // namespace

bool listFolder(const std::string& folder, std::vector<fileEntry*>& out, std::string& reason) {
    std::error_code ec;
    // With skip_permission_denied and an error_code, an unreadable folder reports through ec
    // instead of throwing.
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        reason = folder + ": " + ec.message();
        return false;
    }
    std::vector<fileEntry*> entries;
    for (const fs::directory_entry& e : it) {
        std::string name = e.path().filename().string();
        // Names starting with '.' are hidden entries and are left out.
        if (name.empty() || name[0] == '.') continue;
        // Each entry is allocated here with its first reference, which passes to the caller;
        // showFolder releases it once the entry is in a row.
        auto* f = new fileEntry;
        f->name = name;
        // If the entry's type cannot be read, is_directory(ec) gives false and the entry is listed
        // as a file.
        f->folder = e.is_directory(ec);
        entries.push_back(f);
    }
    // Folders come before files, then names in std::string byte order, so "B" sorts before "a".
    std::sort(entries.begin(), entries.end(), [](const fileEntry* a, const fileEntry* b) {
        if (a->folder != b->folder) return a->folder;
        return a->name < b->name;
    });
    // Appended, so entries already in `out` stay; on failure nothing is added.
    out.insert(out.end(), entries.begin(), entries.end());
    return true;
}

// Null when build() fails; otherwise autoreleased, so the caller must add it to a parent to keep
// it.
fileDialog* fileDialog::create(std::function<void(const std::string&)> chosen) {
    auto* d = new fileDialog();
    d->chosen_ = std::move(chosen);
    // The cover swallows touches, so nothing beneath it reacts while the dialog is open.
    d->setSwallowTouches(true);
    d->setTouchEnabled(true);
    if (!d->build()) {
        delete d;
        return nullptr;
    }
    d->autorelease();
    return d;
}

fileDialog::~fileDialog() {
    // The list is unhooked from this delegate before the dialog goes.
    if (list_) list_->setDelegate(nullptr);
}

bool fileDialog::build() {
    setName("importDialog");
    Size win = engine::Director::getInstance()->getWinSize();
    setContentSize(win);
    setAnchorPoint({0, 0});
    setDimmed(true);
    // The panel is at most 760 by 520 and keeps 20 points of margin; e.g. a 700 by 500 window
    // gives 660 by 460, centred.
    const float w = std::min(760.0f, win.width - 40), h = std::min(520.0f, win.height - 40);
    const float x0 = win.width / 2 - w / 2, y0 = win.height / 2 - h / 2;
    auto* panel = makePanel(theme::kPanel, w, h);
    panel->setName("dialogPanel");
    panel->setPosition(x0, y0);
    addChild(panel, 1);
    engine::Label* title = makeLabel(tr("fd.title", "Import DICOM files, folders or zip archives"), theme::kFontTitle,
                                     theme::kText);
    title->setPosition(16, h - 24);
    panel->addChild(title, 1);
    NSButton* up = NSButton::create(tr("fd.up", "Up"), "arrow_upward");
    up->setName("dialogUp");
    up->setPosition(w - 16 - up->getContentSize().width / 2, h - 64);
    up->setClickCallback([this](NSButton*) {
        // parent_path of "/" is "/"; an empty parent, as for a relative name, also falls back to
        // the root.
        fs::path p = fs::path(folder_).parent_path();
        if (p.empty()) p = "/";
        showFolder(p.string());
    });
    panel->addChild(up, 2);
    path_ = NSTextField::create(tr("fd.pathHint", "Path of a file or folder"), {16, h - 64}, theme::kFontList, {0, 0.5f},
                                w - 32 - up->getContentSize().width - 12);
    path_->setName("dialogPath");
    // Enter in the field works like the Import button.
    path_->setCallback([this](int event, NSTextField*) {
        if (event == NSTextField::Confirmed) confirmPath();
    });
    panel->addChild(path_, 2);
    const float buttonsY = 16 + theme::kControlHeight / 2;
    NSButton* import = NSButton::create(tr("fd.import", "Import"), "file_upload", 110);
    import->setName("dialogImport");
    import->setPosition(w - 16 - 55, buttonsY);
    import->setClickCallback([this](NSButton*) { confirmPath(); });
    panel->addChild(import, 2);
    NSButton* cancel = NSButton::create(tr("cancelButton", "Cancel"), "", 110);
    cancel->setName("dialogCancel");
    // Cancel sits left of Import: both are 110 wide with a 12-point gap.
    cancel->setPosition(w - 16 - 110 - 12 - 55, buttonsY);
    cancel->setClickCallback([this](NSButton*) { removeFromParent(); });
    panel->addChild(cancel, 2);
    list_ = NSListView::create();
    list_->setName("fileList");
    list_->setAnchorPoint({0, 0});
    list_->setPosition(16, 16 + theme::kControlHeight + 12);
    // The list fills the panel between the title and path rows at the top and the button row at
    // the bottom.
    list_->setContentSize({w - 32, h - 64 - 24 - (16 + theme::kControlHeight + 12)});
    list_->setDelegate(this);
    panel->addChild(list_, 1);
    // The given key action closes the dialog like Cancel.
    setKeyActions(nullptr, [this]() { removeFromParent(); });

    std::string start = UILocalConfig::getConfigString(kFolderSetting, "");
    std::error_code ec;
    // An unset setting, or a folder that no longer exists, falls back to HOME, or to "/" when HOME
    // is unset or empty.
    if (start.empty() || !fs::is_directory(start, ec)) {
        const char* home = std::getenv("HOME");
        start = home && *home ? home : "/";
    }
    // If even the start folder cannot be listed (the message says why), the root is tried.
    if (!showFolder(start)) showFolder("/");
    return true;
}

bool fileDialog::showFolder(const std::string& folderIn) {
    std::error_code ec;
    // The path is made absolute and normalised, and a trailing slash is dropped except for the
    // root; e.g. "/home/u/." becomes "/home/u/" and then "/home/u".
    std::string folder = fs::absolute(folderIn, ec).lexically_normal().string();
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::vector<fileEntry*> entries;
    std::string reason;
    // On failure the shown folder, path field and list stay as they were.
    if (!listFolder(folder, entries, reason)) {
        showMessage(reason, 3);
        return false;
    }
    folder_ = folder;
    path_->setText(folder_);
    list_->clearRows();
    for (fileEntry* e : entries) {
        // Inserting at -1 appends. The reference listFolder created is released once the row has
        // the entry.
        list_->insertRow(-1, e);
        e->release();
    }
    // Cleared so a tap in the new list cannot pair with one made in the old list.
    lastTapIndex_ = -1;
    return true;
}

void fileDialog::confirmPath() {
    std::string path = path_->getText();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::error_code ec;
    // A missing path only shows a message, and the dialog stays open.
    if (path.empty() || !fs::exists(path, ec)) {
        showMessage(tr("fd.noSuchPath", "No such file or folder: ") + path, 3);
        return;
    }
    choose(path);
}

void fileDialog::choose(const std::string& path) {
    std::error_code ec;
    // For a chosen folder its parent is remembered, so the folder is listed next time; for a file
    // it is the folder being shown. An empty parent, as for a relative name, falls back to the
    // shown folder.
    const std::string folder = fs::is_directory(path, ec) ? fs::path(path).parent_path().string() : folder_;
    UILocalConfig::setConfigString(kFolderSetting, folder.empty() ? folder_ : folder);
    // The callback is copied and the dialog retained before removal: removeFromParent may drop the
    // last other reference, and chosen_ would go with the dialog. The callback runs after the
    // dialog has left the scene.
    auto chosen = chosen_;
    retain();
    removeFromParent();
    if (chosen) chosen(path);
    release();
}

// Every row has the same height and the table's full width.
Size fileDialog::cellSizeForIndex(NSTableView* table, int, engine::Ref*) {
    return {table->getContentSize().width, kRowHeight};
}

NSTableViewCell* fileDialog::cellAtIndex(NSTableView* table, int index, Size size) {
    auto* entry = static_cast<fileEntry*>(table->rowObject(index));
    NSTableViewCell* cell = table->dequeueCell();
    // A new cell gets its three tagged children once; reused cells only update them.
    if (!cell) {
        cell = NSTableViewCell::create();
        cell->addChild(engine::LayerColor::create(theme::rgba(theme::kPanel), size.width, size.height), -110, kBack);
        cell->addChild(createIcon("folder", 18, theme::kTextSecondary), 1, kIcon);
        engine::Label* name = makeLabel("", theme::kFontList, theme::kText);
        name->setName("entryName");
        cell->addChild(name, 1, kName);
    }
    cell->setContentSize(size);
    auto* back = static_cast<engine::LayerColor*>(cell->getChildByTag(kBack));
    back->setContentSize(size);
    // Rows alternate between two background colours by index.
    back->setColor(index % 2 ? theme::kPanel : theme::kRaised);
    // A row without an entry keeps only its background.
    if (!entry) return cell;
    auto* icon = static_cast<engine::Label*>(cell->getChildByTag(kIcon));
    icon->setString(iconText(entry->folder ? "folder" : "insert_drive_file"));
    icon->setPosition(18, size.height / 2);
    auto* name = static_cast<engine::Label*>(cell->getChildByTag(kName));
    name->setPosition(36, size.height / 2);
    setFittedText(name, entry->name, size.width - 48);
    return cell;
}

void fileDialog::cellTouched(NSTableView*, NSTableViewCell* cell, engine::Vec2) {
    if (!cell) return;
    auto* entry = static_cast<fileEntry*>(list_->rowObject(cell->getIndex()));
    if (!entry) return;
    const auto now = std::chrono::steady_clock::now();
    // A double click is a tap on the same index within 0.45 s. After a double click the index
    // resets to -1, so a third tap starts a new pair.
    const bool second = cell->getIndex() == lastTapIndex_ &&
                        std::chrono::duration<float>(now - lastTap_).count() < kDoubleClick;
    lastTapIndex_ = second ? -1 : cell->getIndex();
    lastTap_ = now;
    // At the root this avoids a double slash: "/" plus "etc" gives "/etc".
    const std::string full = (folder_ == "/" ? std::string() : folder_) + "/" + entry->name;
    // A single tap only puts the entry's full path in the field.
    if (!second) {
        path_->setText(full);
        return;
    }
    if (entry->folder) showFolder(full);
    else choose(full);
}

// Does nothing when no scene is running or the dialog cannot be built. Z 9000 keeps it above the
// scene's other children.
void openImportDialog(std::function<void(const std::string& path)> chosen) {
    engine::Scene* scene = engine::Director::getInstance()->getRunningScene();
    if (!scene) return;
    fileDialog* dialog = fileDialog::create(std::move(chosen));
    if (!dialog) return;
    scene->addChild(dialog, 9000);
}

}  // namespace screens
