// The user's collection: screen captures (JPEG) and favourite images (single-image DICOM
// files), the rows of the database table "favorite" with a time marker per run.
//
// favoriteList: the favourites screen. On the left `captureList`, the rows newest run last,
// each capture or favourite as a picture with a tick box, markers as time bubbles; above it
// "goBack", "btnShare", "btnRemove" and the tick box "chkAll". On the right the chosen
// capture as a picture ("pictureView") or the chosen favourite image in `favoriteView`.
// Removing deletes the ticked rows, their files and the favourites' thumbnails (only files
// inside the data folder); sharing hands the ticked files to the desktop's mail program.
// Missing thumbnails of favourite images are made by one worker, one file at a time; each
// one made posts kNotifyFavoriteThumbnail (text = the row id) and its cell is drawn again.
//
// Opened by the viewer screen's "btnCmdFavorite" and the patient list's "btnFavorite":
//   screens::openFavorites();     // covers the running scene; "goBack" (or Esc) returns
// Nodes: "favoriteList", "captureList" (the table "list", rows "row<i>" with "picture",
// "marker", "check", "label"), "favoriteView", "pictureView", "goBack", "btnShare",
// "btnRemove", "chkAll".
#pragma once

#include "engine/Ref.h"
#include "framework/NSControls.h"
#include "framework/NSTableView.h"
#include "framework/NSThread.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace NSUI {
class NSDBDataModel;
class NSNotificationData;
}  // namespace NSUI
namespace engine {
class Sprite;
class Label;
}  // namespace engine

namespace screens {

class favoriteView;

// One row of the collection.
class listObject : public engine::Ref {
public:
    enum Type { Capture = 1, Favorite = 2, Marker = 3, Intro = 4 };
    std::string image;       // absolute path of the picture or DICOM file
    std::string updateTime;
    int32_t type = 0;
    int32_t id = 0;
    std::string icon;
    std::string message;
    float aspect = 1;
    bool ticked = false;
};

// The thumbnail of a favourite image: its path with the last 3 characters replaced by "png".
std::string favoriteThumbnailPath(const std::string& image);

// Row building, without a table: database rows (ID, type, message, icon, image, updateTime,
// scale) oldest first become list rows; of consecutive markers only the last stays; then
// tidyRows.
std::vector<engine::RefPtr<listObject>> rowsFromDatabase(const NSUI::NSDBDataModel& model);
// Removes markers from the end, then appends one intro row (type 4).
void tidyRows(std::vector<engine::RefPtr<listObject>>& rows);

// Heights of the list's rows.
struct captureListMetrics {
    float markerHeight = 40;
    int32_t wideHeight = 80;
    int32_t tallHeight = 160;
    int32_t margin = 10;
    int32_t rightMargin = 10;
    int32_t thumbInset = 30;
    float rowHeight(const listObject& row) const;
};

// Makes missing favourite thumbnails one at a time on one worker; each one made posts
// kNotifyFavoriteThumbnail (queued, text = the row id, object = `owner`).
class thumbnailWorker : public NSUI::NSThreadSafeDestroy {
public:
    explicit thumbnailWorker(void* owner) : owner_(owner) {}
    ~thumbnailWorker();
    // Queues a DICOM file unless it waits or runs already.
    void add(int32_t id, const std::string& file);
    bool busy() const { return running_ || !waiting_.empty(); }

private:
    struct Job {
        int32_t id = 0;
        std::string file;
    };
    void startNext();
    void* owner_;
    std::deque<Job> waiting_;
    std::string runningFile_;
    bool running_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Makes the PNG thumbnail of a DICOM file (written beside its final name and renamed).
bool makeFavoriteThumbnail(const std::string& file);

class captureList : public NSUI::NSLayout, public NSUI::NSTableViewDelegate, public captureListMetrics {
public:
    static captureList* create(engine::Size size);
    ~captureList() override;

    void loadRows(NSUI::NSDBDataModel* model);
    void setRows(std::vector<engine::RefPtr<listObject>> rows);
    void selectRow(int index);
    void setAllTicked(bool state);
    // Removes the ticked captures and favourites (files, thumbnails, rows, database rows);
    // false, with the reason, when a file or a row could not be removed.
    bool removeTicked(std::string* reason = nullptr);
    void shareTicked();
    int rowCount() const;
    listObject* row(int index) const;
    NSUI::NSListView* getTable() const { return table_; }
    thumbnailWorker& thumbnails() { return thumbnails_; }

    int32_t listWidth = 300;
    std::function<void(const std::string& path, int type)> onSelect;

    // NSTableViewDelegate
    engine::Size cellSizeForIndex(NSUI::NSTableView* table, int index, engine::Ref* row) override;
    NSUI::NSTableViewCell* cellAtIndex(NSUI::NSTableView* table, int index, engine::Size size) override;
    void cellTouched(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, engine::Vec2 position) override;
    // Only the pictures look selected; markers and the intro never do.
    void cellHighlight(NSUI::NSTableView* table, NSUI::NSTableViewCell* cell, engine::Vec2 position,
                       engine::Size size) override;

    void onEnter() override;
    void cleanup() override;
    void setContentSize(const engine::Size& size) override;

private:
    bool initList(engine::Size size);
    void reload();
    void redrawRow(int32_t id);
    NSUI::NSListView* table_ = nullptr;
    thumbnailWorker thumbnails_{this};
    bool askedDatabase_ = false;
};

class favoriteList : public NSUI::NSLayout {
public:
    static favoriteList* create();
    ~favoriteList() override;

    captureList* getCaptureList() const { return captureList_; }
    favoriteView* getFavoriteView() const { return favoriteView_; }
    // Shows the chosen row: type 2 in favoriteView, type 1 as a picture.
    void showSelection(const std::string& path, int type);
    void relayout(engine::Size win);

    int32_t listWidth = 300;

    void cleanup() override;

private:
    bool init() override;
    captureList* captureList_ = nullptr;
    favoriteView* favoriteView_ = nullptr;
    engine::Node* pictureView_ = nullptr;
    engine::Node* bar_ = nullptr;
    engine::Size laidOut_;
};

// Opens the favourites screen over the running scene, whose own nodes hide meanwhile;
// "goBack" (or Esc) closes it and shows the screen below again as it was.
void openFavorites();
void closeFavorites();

}  // namespace screens
