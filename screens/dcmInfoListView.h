// dcmInfoList: every data element of one DICOM file as a scrolling list of rows (tag,
// description, value), nested sequence items indented under their sequence. The file is read
// on a one-shot worker; the rows are filled on the main thread when it has finished. Closing
// the list while the file is being read waits for the reading to end and drops its rows.
//
// Node names: "dcmInfo" (this node), "dcmInfo.csb" (the panel), "dcmList" (the list; rows
// "row<i>" with "tag", "intro", "value"), "btn_back", "tagFile" (the file name).
#pragma once

#include "framework/NSControls.h"
#include "framework/NSTableView.h"
#include "framework/NSThread.h"
#include "toolkit/dcmSDK.h"

#include <memory>
#include <string>
#include <vector>

namespace screens {

class tagRow : public engine::Ref {
public:
    std::string tag, description, value;
    int depth = 0;
};

class dcmInfoList : public engine::Node, public NSUI::NSTableViewDelegate, public NSUI::NSThreadSafeDestroy {
public:
    static constexpr size_t kDescriptionLength = 20;

    static dcmInfoList* create();
    ~dcmInfoList() override;

    void setPath(const std::string& path) { path_ = path; }
    const std::string& getPath() const { return path_; }
    // Builds the panel (size of the window) and its list.
    void setupList(engine::Size window);
    NSUI::NSListView* getList() const { return list_; }
    bool isReading() const { return !done.load(); }

    // The rows of the entries, in the order the list shows them: the elements that are not
    // private first, then the private ones, each in file order; descriptions cut to 20
    // characters.
    static std::vector<tagRow*> rowsFor(const std::vector<dcmSDK::DicomTags>& entries);

    engine::Size cellSizeForIndex(NSUI::NSTableView* table, int index, engine::Ref* row) override;
    NSUI::NSTableViewCell* cellAtIndex(NSUI::NSTableView* table, int index, engine::Size size) override;

    void onEnter() override;
    void onExit() override;
    void cleanup() override;

private:
    void startReading();
    std::string path_;
    bool needsLoad_ = true;
    NSUI::NSListView* list_ = nullptr;
    engine::Node* panel_ = nullptr;
    // Written by the worker only, read on the main thread after it has finished.
    std::shared_ptr<std::vector<dcmSDK::DicomTags>> entries_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace screens
