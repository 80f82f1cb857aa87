// fileDialog: the import dialog in the house look. A path field, the folder's subfolders and
// files (hidden ones left out, folders first, names sorted), "Up" to the parent folder; a
// double click (or Enter) on a folder opens it, on a file chooses it; "Import" chooses what
// the path field names (a file, a folder or a zip archive). The last folder is remembered
// (setting "importDialogFolder").
//
// Node names: "importDialog" (the cover), "dialogPath" (the path field), "dialogUp",
// "fileList" (rows "row<i>" with "entryName"), "dialogCancel", "dialogImport".
#pragma once

#include "framework/NSControls.h"
#include "framework/NSTableView.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace NSUI {
class NSTextField;
}

namespace screens {

class fileEntry : public engine::Ref {
public:
    std::string name;
    bool folder = false;
};

// The entries of a folder as the dialog lists them; false with the reason when it cannot be
// read.
bool listFolder(const std::string& folder, std::vector<fileEntry*>& out, std::string& reason);

class fileDialog : public NSUI::NSResponseWindow, public NSUI::NSTableViewDelegate {
public:
    static fileDialog* create(std::function<void(const std::string&)> chosen);
    ~fileDialog() override;

    // Shows a folder; false (and the message box says why) when it cannot be read.
    bool showFolder(const std::string& folder);
    const std::string& currentFolder() const { return folder_; }
    void choose(const std::string& path);

    engine::Size cellSizeForIndex(NSUI::NSTableView* table, int index, engine::Ref* row) override;
    NSUI::NSTableViewCell* cellAtIndex(NSUI::NSTableView* table, int index, engine::Size size) override;
    void cellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, engine::Vec2 position) override;

private:
    bool build();
    void confirmPath();
    std::string folder_;
    NSUI::NSTextField* path_ = nullptr;
    NSUI::NSListView* list_ = nullptr;
    std::function<void(const std::string&)> chosen_;
    int lastTapIndex_ = -1;
    std::chrono::steady_clock::time_point lastTap_;
};

}  // namespace screens
