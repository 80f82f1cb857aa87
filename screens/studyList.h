// studyList: the studies of one patient with their series, six preview pictures of the
// chosen series, and the actions on a series: open it in the viewer (a double click, Enter,
// or its "open" button), its tag list, send, share, delete.
//
// Node names: "studylistpc" (this layout), "goBack", "patientTitle", "list" (rows
// "row<i>": study headers with "id", "time", "desc"; series with "id", "seriesDesc",
// "modality", "imageDesc", "hospital", "seriesPara", "thumb" and the buttons "open",
// "tags", "send", "share", "del"), "thrumb0" … "thrumb5", "studyEmpty" (shown while no
// patient is shown).
#pragma once

#include "framework/NSControls.h"
#include "framework/NSTableView.h"
#include "screens/seriesThumbnails.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class dicomDB;
namespace engine {
class ImageView;
class Label;
}  // namespace engine
namespace NSUI {
class NSDBDataModel;
class NSNotificationData;
}  // namespace NSUI

namespace screens {

class studyRow : public engine::Ref {
public:
    bool isSeries = false;
    // study header
    std::string studyID, patientID, studyIDHospital, studyDate, studyDesc;
    // series
    std::string seriesID, dateTime, seriesDesc, path, institution, modality, exposure, seriesNumber;
    int imageCount = 0, columns = 0, rows = 0;
    std::string studyOf;  // the study row ID a series belongs to (rows from kNotifyNewImageRow)
};

class studyList : public NSUI::NSLayout, public NSUI::NSTableViewDelegate {
public:
    static studyList* create();
    ~studyList() override;

    // Shows a patient's studies (database row ID, and the name as stored: the title shows
    // it as a person name).
    void showPatient(const std::string& patientID, const std::string& name);
    const std::string& currentPatient() const { return patientID_; }
    void clear();
    void setSize(engine::Size size, bool withBack);
    // Opens the series of a row in the viewer.
    void openSeries(studyRow* row);
    void selectSeries(studyRow* row);
    NSUI::NSListView* getTable() const { return table_; }
    // Called when the user leaves the list (narrow window).
    std::function<void()> onBack;
    // Called when a series (or the patient) was deleted, with the patient row ID.
    std::function<void(const std::string&)> onSeriesDeleted;

    engine::Size cellSizeForIndex(NSUI::NSTableView* table, int index, engine::Ref* row) override;
    NSUI::NSTableViewCell* cellAtIndex(NSUI::NSTableView* table, int index, engine::Size size) override;
    void cellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, engine::Vec2 position) override;

private:
    bool build();
    void fillRows(NSUI::NSDBDataModel* model);
    void onNotification(uint32_t id, NSUI::NSNotificationData* data);
    void showThumbnails(studyRow* row);
    void askDelete(studyRow* row);
    std::string absoluteFolder(const studyRow* row) const;
    void cellAtIndexRefill(NSUI::NSTableViewCell* cell, studyRow* row, engine::Size size);
    static dicomDB* dataServiceDB();

    std::string patientID_, patientName_;
    NSUI::NSListView* table_ = nullptr;
    engine::Label* title_ = nullptr;
    engine::Label* empty_ = nullptr;
    NSUI::NSButton* back_ = nullptr;
    engine::Node* strip_ = nullptr;
    engine::ImageView* thumbs_[6] = {};
    studyRow* selected_ = nullptr;  // retained
    std::unique_ptr<thumbnailQueue> thumbnails_;
    float titleWidth_ = 300;
    int visibleThumbs_ = 6;
    int lastTapIndex_ = -1;
    std::chrono::steady_clock::time_point lastTap_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace screens
