// dcmFinder: queries a remote DICOM archive by patient name and retrieves single series.
// The query lists the matching studies, then each study's series below it; a series'
// "Retrieve" button fetches it into <writable>/tmp/dicomdown/, from where it is imported
// into the archive (and appears in the patient list). The address, port and called AE
// title are remembered ("dicomServerIP", "dicomServerPort", "dicomServerTitle"); the title
// typed is the one called.
//
// Node names: "dcmFindWindow" (the cover), "dcmFind.csb" (the panel), "editIP",
// "editPort", "editTitle", "editPatient", "btnSearch", "btn_back", "help", "results"
// (rows "row<i>": studies with "name", "id", "sex", "birthday", "hospital", "studyid",
// "studydate", "desc"; series with "seriesid", "modality", "number", "desc",
// "btnDownload", "state").
#pragma once

#include "framework/NSControls.h"
#include "framework/NSTableView.h"

#include <string>

struct dcmStudyRecord;
struct dcmSeriesRecord;
namespace NSUI {
class NSNotificationData;
class NSTextField;
}  // namespace NSUI

namespace screens {

class finderRow : public engine::Ref {
public:
    bool isStudy = false, downloading = false, requested = false, done = false;
    std::string dateTime, institution, studyDescription, patientName, patientID, birthDate, sex, studyUID, studyID;
    std::string modality, seriesDescription, seriesUID, seriesNumber, instanceCount;
    int percent = 0;
};

// The name pattern of a search text: trimmed and wrapped in '*'.
std::string namePattern(const std::string& text);

class dcmFinder : public NSUI::NSResponseWindow, public NSUI::NSTableViewDelegate {
public:
    static dcmFinder* create();
    ~dcmFinder() override;

    void search();
    void download(finderRow* row);
    NSUI::NSListView* results() const { return list_; }

    engine::Size cellSizeForIndex(NSUI::NSTableView* table, int index, engine::Ref* row) override;
    NSUI::NSTableViewCell* cellAtIndex(NSUI::NSTableView* table, int index, engine::Size size) override;

private:
    bool build();
    void onNotification(uint32_t id, NSUI::NSNotificationData* data);
    void addStudy(const dcmStudyRecord& record);
    void addSeries(const dcmSeriesRecord& record);
    void redraw(finderRow* row);
    bool readAddress(std::string& ip, std::string& port, bool quiet);

    NSUI::NSTextField* ip_ = nullptr;
    NSUI::NSTextField* port_ = nullptr;
    NSUI::NSTextField* title_ = nullptr;
    NSUI::NSTextField* patient_ = nullptr;
    NSUI::NSListView* list_ = nullptr;
    engine::Label* help_ = nullptr;
};

}  // namespace screens
