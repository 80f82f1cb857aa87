// patientList: the workstation's first screen. Every patient of the local archive, newest
// activity first, with a search field that filters as the user types, and the way to
// import (button, file dialog, files dropped on the window), query and retrieve, send,
// share and delete. Choosing a patient shows its studies (studyList): beside the list on a
// window wider than 1800 points, over it otherwise.
//
// Node names: "patientList" (this layout), "topBar", "logo", "appTitle", "searchField",
// "importImage", "search" (query/retrieve), "wifi" (send), "wifiState" (the network: green
// with a network, red without) with "activeNodesBK"/"activeNodes" (nodes heard in the last
// 10 seconds), "btnFavorite" with "favoriteNodesBK"/"favoriteNodes" (favourites added since
// the favourites were last opened), "noNetworkBanner", "list" (the
// table; rows "row<i>" with "name", "id", "birthday", "sex", "seriesDate", "desc",
// "imageNumber", "newFiles", "thumb" and the buttons "del", "send", "share"),
// "emptyPrompt", "studylistpc" (the study list).
//
// Rows change only on the main thread: database answers arrive there, kNotifyNewImageJson
// adds counts or a new row, a deletion removes its row in the main-thread completion of
// its worker.
#pragma once

#include "framework/NSControls.h"
#include "framework/NSTableView.h"
#include "screens/patientRows.h"

#include <memory>
#include <string>
#include <vector>

class importDcm;
namespace engine {
class Label;
class Scene;
}  // namespace engine
namespace NSUI {
class NSTextField;
class NSNotificationData;
}  // namespace NSUI

namespace screens {

class studyList;

class patientList : public NSUI::NSLayout, public NSUI::NSTableViewDelegate {
public:
    static constexpr float kRowHeight = 56;
    static constexpr float kBarHeight = 52;

    // The scene of the first screen (kept by listScene() for the whole run).
    static engine::Scene* createScene();
    static patientList* create();
    ~patientList() override;

    // Rows as shown (after the search), and all rows.
    const std::vector<patientRow*>& shownRows() const { return shown_; }
    const std::vector<patientRow*>& allRows() const { return rows_; }
    void setSearch(const std::string& text);
    // Shows the studies of a row's patient.
    void selectPatient(patientRow* row);
    // Asks and then deletes the patient (files and rows).
    void askDelete(patientRow* row);
    void importPath(const std::string& path);
    studyList* getStudyList() const { return studies_; }
    bool isWide() const;

    // NSTableViewDelegate
    engine::Size cellSizeForIndex(NSUI::NSTableView* table, int index, engine::Ref* row) override;
    NSUI::NSTableViewCell* cellAtIndex(NSUI::NSTableView* table, int index, engine::Size size) override;
    void cellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, engine::Vec2 position) override;

    void onEnter() override;

    // The network state of 2027: nodes heard in the last 10 seconds, -1 when discovery
    // cannot count them; without a local address the list says so.
    void setActiveNodes(int count);
    int favoriteBadge() const { return favorites_; }

private:
    bool build();
    void relayout(engine::Size size);
    void requestPatients();
    void setRows(std::vector<patientRow*> rows);
    void refilter();
    void updatePrompt();
    // Side by side, the study pane shows the first listed patient until one is chosen.
    void fillStudyPane();
    // Selects the row of the patient the study list shows.
    void markChosen();
    void fillCell(NSUI::NSTableViewCell* cell, patientRow* row, engine::Size size);
    void refreshRow(patientRow* row);
    void onNotification(uint32_t id, NSUI::NSNotificationData* data);
    void deletePatient(patientRow* row);
    void removeRow(patientRow* row);
    void updateBadges();
    void layoutBar();
    void layoutTable();

    std::vector<patientRow*> rows_;   // retained
    std::vector<patientRow*> shown_;  // a subset of rows_
    std::string search_;
    NSUI::NSListView* table_ = nullptr;
    engine::Node* bar_ = nullptr;
    NSUI::NSTextField* searchField_ = nullptr;
    engine::Label* prompt_ = nullptr;
    engine::Label* netIcon_ = nullptr;
    engine::Node* activeBK_ = nullptr;
    engine::Label* activeText_ = nullptr;
    engine::Node* favoriteBK_ = nullptr;
    engine::Label* favoriteText_ = nullptr;
    engine::Node* banner_ = nullptr;
    int activeNodes_ = 0;
    bool offline_ = false;
    int favorites_ = 0;
    studyList* studies_ = nullptr;
    importDcm* importer_ = nullptr;
    engine::Size laidOut_;
    bool entered_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace screens
