/*
 * Shows one patient's studies with their series in a table, a strip of up to six preview pictures
 * for the selected series, and per-row tools to open, inspect, send, share or delete a series.
 * showPatient asks the database for rows asynchronously, and fillRows turns them into study header
 * rows, each followed by its series rows. The table delegate methods build a cell's children once
 * and re-dress them in cellAtIndexRefill whenever a row, width or picture changes. Notifications
 * keep the view current: new images add or update rows, finished thumbnails reload pictures, and a
 * deleted patient clears everything. Callbacks hold weak copies of alive_ and return early once
 * the list is gone, while selected_ keeps a retained reference to the chosen series.
 */
#include "screens/studyList.h"

#include "archive/NSDBDataModel.h"
#include "archive/dicomDB.h"
#include "engine/Director.h"
#include "engine/ImageView.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/TextureCache.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSText.h"
#include "framework/NSTheme.h"
#include "framework/UIJson.h"
#include "screens/dcmInfoList.h"
#include "screens/dcmSend.h"
#include "screens/screenCommon.h"
#include "screens/shareTo.h"
#include "toolkit/PersonName.h"

#include <filesystem>

namespace screens {

using namespace NSUI;
using engine::Size;
using engine::Vec2;

namespace {

// Heights in points of the top bar, a study header row, a series row and the bottom picture strip;
// kThumbSize is the side of each strip picture.
constexpr float kBarHeight = 52;
constexpr float kHeaderHeight = 34;
constexpr float kSeriesHeight = 64;
constexpr float kStripHeight = 132;
constexpr float kThumbSize = 112;
constexpr float kDoubleClick = 0.45f;  // seconds between the taps of a double click
// Tags find the children of a recycled cell by getChildByTag; kTitle through kLine6 must stay
// consecutive because the label loops run from kTitle to kLine6 and from kLine3 to kLine6.
enum CellTag { kBack = 1, kSeparator, kThumb, kTitle, kLine1, kLine2, kLine3, kLine4, kLine5, kLine6, kOpen, kTags, kSend, kShare, kDel };

// The cast is unchecked, so the tag must belong to one of the Label children added in cellAtIndex
// (kTitle through kLine6).
engine::Label* label(NSTableViewCell* cell, int tag) {
    return static_cast<engine::Label*>(cell->getChildByTag(tag));
}

// Database text "None" becomes empty, which lets cells fall back to "Study" or "Series", or leave
// a line blank.
std::string orNone(const std::string& s) {
    return s == "None" ? std::string() : s;
}

}  // namespace

// Returns an autoreleased layout, or nullptr after deleting the half-built object when initLayout
// or build fails.
studyList* studyList::create() {
    auto* p = new studyList();
    if (!p->initLayout() || !p->build()) {
        delete p;
        return nullptr;
    }
    p->autorelease();
    return p;
}

// Weak copies of alive_ held by pending database, dialog and worker callbacks expire once this
// object's members are destroyed. The release of selected_ balances the retain in selectSeries.
studyList::~studyList() {
    *alive_ = false;
    NSNotificationCenter::getInstance()->removeObservers(this);
    if (dicomDB* db = dataServiceDB()) db->detachListener(this);
    if (table_) table_->setDelegate(nullptr);
    if (selected_) selected_->release();
    thumbnails_.reset();
}

// The thumbnail queue is created first because fillRows and the notifications feed it. Z orders
// put the bar (5) over the strip and empty text (3), which sit over the table (2).
bool studyList::build() {
    setName("studylistpc");
    setBackGroundColorType(BackGroundColorType::Solid);
    setBackGroundColor(theme::kWindow);
    setTouchEnabled(true);
    setAnchorPoint({0, 0});
    thumbnails_ = std::make_unique<thumbnailQueue>(dataServiceDB());

    // The width of 100 is only a placeholder; setSize stretches the bar to the real width.
    auto* bar = makePanel(theme::kPanel, 100, kBarHeight);
    bar->setName("studyBar");
    addChild(bar, 5);
    back_ = NSButton::create(tr("sl.back", "Patients"), "arrow_back");
    back_->setName("goBack");
    back_->setTooltip(tr("sl.backTip", "Back to the patient list (Esc)"));
    back_->setClickCallback([this](NSButton*) {
        if (onBack) onBack();
    });
    bar->addChild(back_, 1);
    title_ = makeLabel("", theme::kFontTitle, theme::kText);
    title_->setName("patientTitle");
    bar->addChild(title_, 1);

    table_ = NSListView::create();
    table_->setName("list");
    table_->setAnchorPoint({0, 0});
    table_->setDelegate(this);
    addChild(table_, 2);

    empty_ = engine::Label::create(
        tr("sl.empty", "No patient to show. Import studies, or receive them from a DICOM node."), "", theme::kFontList);
    empty_->setName("studyEmpty");
    empty_->setTextColor(theme::rgba(theme::kTextSecondary));
    empty_->setHorizontalAlignment(engine::TextHAlignment::Center);
    addChild(empty_, 3);

    strip_ = makePanel(theme::kPanel, 100, kStripHeight);
    strip_->setName("thumbStrip");
    addChild(strip_, 3);
    for (int i = 0; i < 6; ++i) {
        thumbs_[i] = engine::ImageView::create();
        thumbs_[i]->setName(formatText("thrumb%d", i));
        thumbs_[i]->setVisible(false);
        strip_->addChild(thumbs_[i], 1);
    }
    strip_->setVisible(false);  // until a patient is shown

    auto* center = NSNotificationCenter::getInstance();
    // All three notification ids go to one handler, onNotification, which tells them apart by id.
    for (int id : {kNotifyNewImageRow, kNotifyPatientDeleted, kNotifyThumbnailsReady})
        center->addObserver(this, nullptr, [this](engine::Ref*, uint32_t nid, NSNotificationData* d) { onNotification(nid, d); },
                            id);
    return true;
}

dicomDB* studyList::dataServiceDB() {
    return archive();
}

// Lays out the bar at the top, the strip at the bottom and the table between them; the title gets
// whatever width is left after the optional back button.
void studyList::setSize(Size size, bool withBack) {
    setContentSize(size);
    auto* bar = getChildByName("studyBar");
    bar->setContentSize({size.width, kBarHeight});
    bar->setPosition(0, size.height - kBarHeight);
    back_->setVisible(withBack);
    float x = 12;
    if (withBack) {
        back_->setPosition(x + back_->getContentSize().width / 2, kBarHeight / 2);
        x += back_->getContentSize().width + 16;
    }
    title_->setPosition(x, kBarHeight / 2);
    titleWidth_ = size.width - x - 12;
    setFittedText(title_, patientName_, titleWidth_);
    strip_->setContentSize({size.width, kStripHeight});
    strip_->setPosition(0, 0);
    // As many pictures as fit, centred on their slots.
    const float slot = kThumbSize + 8;
    // Worked example: width 500 gives slot 120 and (500-8)/120 = 4.1, so 4 pictures; width 100
    // gives 0, which is clamped to 1; width 900 gives 7.4, which is capped at 6.
    const int fit = std::max(1, std::min(6, static_cast<int>((size.width - 8) / slot)));
    for (int i = 0; i < 6; ++i) {
        thumbs_[i]->setPosition(8 + slot * static_cast<float>(i) + slot / 2, kStripHeight / 2);
        // Shrinking hides pictures past the new fit, but widening does not show them again until
        // showThumbnails runs.
        thumbs_[i]->setVisible(thumbs_[i]->isVisible() && i < fit);
    }
    visibleThumbs_ = fit;
    table_->setPosition(0, kStripHeight);
    table_->setContentSize({size.width, size.height - kBarHeight - kStripHeight});
    empty_->setMaxLineWidth(std::max(100.0f, size.width - 80));
    empty_->setPosition(size.width / 2, kStripHeight + (size.height - kBarHeight - kStripHeight) / 2);
    // Visible cells keep the widths they were built with, so each is refilled to reposition its
    // labels and buttons for the new width.
    table_->refreshNow();
    for (NSTableViewCell* cell : table_->visibleCells()) {
        const int i = cell->getIndex();
        engine::Ref* row = table_->rowObject(i);
        if (row) cellAtIndexRefill(cell, static_cast<studyRow*>(row), cellSizeForIndex(table_, i, row));
    }
}

// Returns to the empty state: stops database updates for this list, drops all rows and the
// retained selection, hides the pictures and strip, and shows the empty text.
void studyList::clear() {
    if (dicomDB* db = dataServiceDB()) db->detachListener(this);
    patientID_.clear();
    patientName_.clear();
    title_->setString("");
    table_->clearRows();
    if (selected_) selected_->release();
    selected_ = nullptr;
    for (auto* t : thumbs_) t->setVisible(false);
    empty_->setVisible(true);
    strip_->setVisible(false);
}

// The title is refreshed even for the same patient, so a renamed patient shows the new name
// without reloading the rows.
void studyList::showPatient(const std::string& patientID, const std::string& rawName) {
    const std::string name = dcmSDK::displayPersonName(rawName);
    patientName_ = name;
    setFittedText(title_, name, titleWidth_);
    if (patientID == patientID_) return;
    clear();
    empty_->setVisible(false);
    strip_->setVisible(true);
    patientID_ = patientID;
    patientName_ = name;
    setFittedText(title_, name, titleWidth_);
    dicomDB* db = dataServiceDB();
    if (!db) return;
    // The reply is dropped if the list was destroyed or another patient was asked for meanwhile;
    // asked is compared with patientID_ when the reply arrives.
    std::weak_ptr<bool> alive = alive_;
    const std::string asked = patientID;
    db->requestStudies(
        [this, alive, asked](NSDBDataModel* model) {
            if (alive.expired() || asked != patientID_) return;
            fillRows(model);
        },
        patientID, this);
}

// Rows come in display order; a "study" text in column 0 marks a header, and any other row is a
// series whose column 0 is its ID. Each series takes studyOf from the last header before it, so a
// series before any header gets an empty studyOf.
void studyList::fillRows(NSDBDataModel* model) {
    table_->clearRows();
    std::string study;
    studyRow* firstSeries = nullptr;
    for (int i = 0; i < model->rowCount(); ++i) {
        auto* r = new studyRow;
        if (model->getText(i, 0) == "study") {
            r->studyID = model->getText(i, 1);
            r->patientID = model->getText(i, 2);
            r->studyIDHospital = orNone(model->getText(i, 3));
            r->studyDate = orNone(model->getText(i, 4));
            r->studyDesc = orNone(model->getText(i, 5));
            study = r->studyID;
        } else {
            r->isSeries = true;
            r->seriesID = model->getText(i, 0);
            r->patientID = model->getText(i, 1);
            r->dateTime = orNone(model->getText(i, 2));
            r->seriesDesc = orNone(model->getText(i, 3));
            r->path = model->getText(i, 4);
            r->imageCount = std::atoi(model->getText(i, 5).c_str());
            r->columns = std::atoi(model->getText(i, 6).c_str());
            r->rows = std::atoi(model->getText(i, 7).c_str());
            r->institution = orNone(model->getText(i, 8));
            r->modality = orNone(model->getText(i, 9));
            r->exposure = orNone(model->getText(i, 10));
            r->seriesNumber = orNone(model->getText(i, 11));
            r->studyOf = study;
            if (!firstSeries) firstSeries = r;
            // Every series is queued for thumbnail generation with false as the last argument,
            // whereas series reported by kNotifyNewImageRow are queued with true.
            thumbnails_->add(r->seriesID, absoluteFolder(r), false);
        }
        table_->insertRow(-1, r);
        // Balances the new; from here on the row lives as long as the table keeps it.
        r->release();
    }
    // The first series in the list is selected and highlighted, so the strip shows pictures right
    // away.
    if (firstSeries) {
        table_->selectRow(table_->indexOfRow(firstSeries));
        selectSeries(firstSeries);
    }
}

// Example: root "/data/" and path "p1/s2" give "/data/p1/s2/". A null row or a missing database
// gives an empty string, which makes every picture lookup in showThumbnails fail.
std::string studyList::absoluteFolder(const studyRow* row) const {
    dicomDB* db = archive();
    if (!db || !row) return std::string();
    std::string folder = db->getRoot() + row->path;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

Size studyList::cellSizeForIndex(NSTableView* table, int, engine::Ref* row) {
    auto* r = static_cast<studyRow*>(row);
    // Series rows are 64 high and headers 34; a null row gets header height.
    return {table->getContentSize().width, r && r->isSeries ? kSeriesHeight : kHeaderHeight};
}

NSTableViewCell* studyList::cellAtIndex(NSTableView* table, int index, Size size) {
    auto* row = static_cast<studyRow*>(table->rowObject(index));
    // Children are built only for a fresh cell; a recycled cell already has them all and is just
    // refilled.
    NSTableViewCell* cell = table->dequeueCell();
    if (!cell) {
        cell = NSTableViewCell::create();
        cell->addChild(engine::LayerColor::create(theme::rgba(theme::kPanel), size.width, size.height), -110, kBack);
        cell->addChild(engine::LayerColor::create(theme::rgba(theme::kSeparator), size.width, 1), -109, kSeparator);
        auto* thumb = engine::ImageView::create();
        thumb->setName("thumb");
        cell->addChild(thumb, 1, kThumb);
        for (int tag = kTitle; tag <= kLine6; ++tag) cell->addChild(makeLabel("", theme::kFontSmall, theme::kTextSecondary), 1, tag);
        struct Tool {
            int tag;
            const char* name;
            const char* icon;
            const char* key;
            const char* tip;
        };
        const Tool tools[] = {{kOpen, "open", "open_in_new", "sl.openTip", "Open in the viewer (double click)"},
                              {kTags, "tags", "label", "sl.tagsTip", "DICOM tags of the first image"},
                              {kSend, "send", "send", "sl.sendTip", "Send the series to a DICOM node"},
                              {kShare, "share", "share", "sl.shareTip", "Share the series as a zip archive"},
                              {kDel, "del", "delete", "sl.delTip", "Delete the series"}};
        for (const Tool& t : tools) {
            NSButton* b = NSButton::create("", t.icon, 28);
            b->setContentSize({28, 28});
            b->setName(t.name);
            b->setTooltip(tr(t.key, t.tip));
            const int tag = t.tag;
            // The callback captures the cell rather than the row, and looks up the row by the
            // cell's index at click time, because a recycled cell shows different rows over its
            // life.
            b->setClickCallback([this, cell, tag](NSButton*) {
                auto* r = static_cast<studyRow*>(table_->rowObject(cell->getIndex()));
                if (!r || !r->isSeries) return;
                const std::string folder = absoluteFolder(r);
                // Send and share label the series with the patient name followed by the series
                // description.
                const std::string description = patientName_ + " " + r->seriesDesc;
                if (tag == kOpen) openSeries(r);
                else if (tag == kTags) {
                    NSDBDataModel images;
                    // The tag list shows the first image of the series: column 1 of the image
                    // model is its file name inside the series folder.
                    if (dicomDB* db = archive()) db->getSeriesImages(&images, r->seriesID);
                    if (images.rowCount() > 0) openTagList(folder + images.getText(0, 1));
                } else if (tag == kSend) openSendScreen(folder, description);
                else if (tag == kShare) shareFolder(folder, description);
                else askDelete(r);
            });
            cell->addChild(b, 2, t.tag);
        }
    }
    if (row) cellAtIndexRefill(cell, row, size);
    return cell;
}

// One cell serves both headers and series, so every name, visibility, colour, font and position is
// set again on each refill.
void studyList::cellAtIndexRefill(NSTableViewCell* cell, studyRow* row, Size size) {
    cell->setContentSize(size);
    auto* back = static_cast<engine::LayerColor*>(cell->getChildByTag(kBack));
    back->setContentSize(size);
    back->setColor(row->isSeries ? theme::kPanel : theme::kRaised);
    cell->getChildByTag(kSeparator)->setContentSize({size.width, 1});
    const float w = size.width;
    const bool series = row->isSeries;
    for (int tag : {kOpen, kTags, kSend, kShare, kDel}) cell->getChildByTag(tag)->setVisible(series);
    auto* thumb = static_cast<engine::ImageView*>(cell->getChildByTag(kThumb));
    engine::Label* t = label(cell, kTitle);
    if (!series) {
        thumb->setVisible(false);
        for (int tag = kLine3; tag <= kLine6; ++tag) label(cell, tag)->setVisible(false);
        t->setName("desc");
        t->setTextColor(theme::rgba(theme::kText));
        t->setFontSize(theme::kFontList);
        // Header layout: the description on the left, the date starting at 55% of the width, and
        // the hospital study ID starting at 78%.
        t->setPosition(12, size.height / 2);
        engine::Label* time = label(cell, kLine1);
        time->setName("time");
        time->setPosition(w * 0.55f, size.height / 2);
        engine::Label* id = label(cell, kLine2);
        id->setName("id");
        id->setPosition(w * 0.78f, size.height / 2);
        setFittedText(t, row->studyDesc.empty() ? tr("sl.study", "Study") : row->studyDesc, w * 0.55f - 24);
        setFittedText(time, row->studyDate, w * 0.23f - 8);
        setFittedText(id, row->studyIDHospital.empty() ? "" : tr("sl.studyId", "ID ") + row->studyIDHospital, w * 0.22f - 12);
        return;
    }
    // Five buttons 32 apart plus a margin: 5*32+8 = 168. At width 800 this gives textW =
    // 800-168-76-8 = 548 for the text area that starts at x0 = 76.
    const float toolsW = 5 * 32 + 8;
    const float x0 = 76, textW = w - toolsW - x0 - 8;
    const std::string picture = thumbnailPath(absoluteFolder(row), 0);
    std::error_code ec;
    // The small picture appears only once thumbnail 0 exists on disk; kNotifyThumbnailsReady
    // refills the cell when it does.
    const bool hasPicture = std::filesystem::exists(picture, ec);
    thumb->setVisible(hasPicture);
    thumb->setPosition(8 + 28, size.height / 2);
    if (hasPicture) loadImageFit(thumb, picture, {56, 56});
    const float top = size.height * 0.7f, bottom = size.height * 0.3f;
    t->setName("seriesDesc");
    t->setTextColor(theme::rgba(theme::kText));
    t->setFontSize(theme::kFontList);
    t->setPosition(x0, top);
    setFittedText(t, row->seriesDesc.empty() ? tr("sl.series", "Series") : row->seriesDesc, textW * 0.6f);
    struct Line {
        int tag;
        const char* name;
        float x, y, width;
        std::string text;
    };
    // x and width are fractions of textW, measured from x0; with textW 548 the modality starts at
    // 76+0.78*548 ≈ 503. kLine6 has width 0, which hides it.
    const Line lines[] = {
        {kLine1, "id", 0.62f, top, 0.14f, row->seriesNumber.empty() ? "" : "#" + row->seriesNumber},
        {kLine2, "modality", 0.78f, top, 0.22f, row->modality},
        {kLine3, "imageDesc", 0.0f, bottom, 0.34f,
         formatText("%dx%d", row->columns, row->rows) + tr("sl.of", " of ") + std::to_string(row->imageCount)},
        {kLine4, "hospital", 0.36f, bottom, 0.3f, row->institution},
        {kLine5, "seriesPara", 0.68f, bottom, 0.32f, row->exposure},
        {kLine6, "dateTime", 0.0f, 0.0f, 0.0f, ""},
    };
    for (const Line& l : lines) {
        engine::Label* lab = label(cell, l.tag);
        lab->setName(l.name);
        lab->setVisible(l.width > 0);
        lab->setTextColor(theme::rgba(theme::kTextSecondary));
        lab->setPosition(x0 + textW * l.x, l.y);
        setFittedText(lab, l.text, textW * l.width - 6);
    }
    // Buttons are centred from w-168+20 in steps of 32; at width 800 they sit at 652, 684, 716,
    // 748 and 780.
    float bx = w - toolsW + 4 + 16;
    for (int tag : {kOpen, kTags, kSend, kShare, kDel}) {
        cell->getChildByTag(tag)->setPosition(bx, size.height / 2);
        bx += 32;
    }
}

// A double click is a second tap on the same series row within kDoubleClick (0.45 s). After one,
// lastTapIndex_ becomes -1, so a third quick tap starts a new pair instead of opening again.
// Header rows ignore taps.
void studyList::cellTouched(NSTableView*, NSTableViewCell* cell, Vec2) {
    if (!cell) return;
    auto* row = static_cast<studyRow*>(table_->rowObject(cell->getIndex()));
    if (!row || !row->isSeries) return;
    const auto now = std::chrono::steady_clock::now();
    const bool second = cell->getIndex() == lastTapIndex_ &&
                        std::chrono::duration<float>(now - lastTap_).count() < kDoubleClick;
    lastTapIndex_ = second ? -1 : cell->getIndex();
    lastTap_ = now;
    if (second) openSeries(row);
    else selectSeries(row);
}

// The new row is retained before the old one is released, so reselecting the same row never frees
// it. Passing null clears the selection and hides every strip picture.
void studyList::selectSeries(studyRow* row) {
    if (row != selected_) {
        if (row) row->retain();
        if (selected_) selected_->release();
        selected_ = row;
    }
    showThumbnails(row);
}

void studyList::showThumbnails(studyRow* row) {
    const std::string folder = absoluteFolder(row);
    std::error_code ec;
    for (int i = 0; i < 6; ++i) {
        const std::string picture = thumbnailPath(folder, i);
        // Pictures are shown only up to visibleThumbs_ and only when their file exists, so a
        // series with fewer than six pictures leaves the rest hidden.
        const bool show = row && i < visibleThumbs_ && std::filesystem::exists(picture, ec);
        thumbs_[i]->setVisible(show);
        if (show) loadImageFit(thumbs_[i], picture, {kThumbSize, kThumbSize});
    }
    // If even the first picture is missing, generation is queued again; kNotifyThumbnailsReady
    // later shows the result.
    if (row && !std::filesystem::exists(thumbnailPath(folder, 0), ec)) thumbnails_->add(row->seriesID, folder, false);
}

void studyList::openSeries(studyRow* row) {
    if (!row) return;
    std::string error;
    // Without a viewer hook, opening fails at once with a short message (2) instead of the longer
    // one (5) used for a failed open.
    if (!hooks().openViewer) {
        showMessage(tr("failed_loadSeries", "Failed to load the series"), 2);
        return;
    }
    viewerRequest request;
    request.folder = absoluteFolder(row);
    // The strip of the viewer lists the series of the same study, in the list's order.
    for (int i = 0; i < table_->getRowCount(); ++i) {
        auto* r = static_cast<studyRow*>(table_->rowObject(i));
        if (!r->isSeries || (r != row && (r->studyOf.empty() || r->studyOf != row->studyOf))) continue;
        request.study.push_back({absoluteFolder(r), r->seriesNumber, r->seriesDesc, r->imageCount});
    }
    if (!hooks().openViewer(request, error))
        showMessage(error.empty() ? tr("failed_loadSeries", "Failed to load the series") : error, 5);
}

void studyList::askDelete(studyRow* row) {
    // The row stays retained through the dialog and the deletion, and is released on each path the
    // callback takes.
    row->retain();
    std::weak_ptr<bool> alive = alive_;
    const std::string question = formatText(tr("sl.deleteAsk", "Delete the series \"%s\" (%d images)?").c_str(),
                                            row->seriesDesc.c_str(), row->imageCount);
    confirm(question, tr("pl.delete", "Delete"), [this, alive, row]() {
        dicomDB* db = archive();
        if (alive.expired() || !db) {
            row->release();
            return;
        }
        auto ok = std::make_shared<bool>(false);
        auto reason = std::make_shared<std::string>();
        const std::string id = row->seriesID, patient = row->patientID;
        // deleteSeries runs in the worker callable. The result and the reason are shared with the
        // completion callable through shared pointers, and the completion updates the table.
        NSRunableThread::create([db, id, ok, reason](void*) { *ok = db->deleteSeries(id, reason.get()); }, nullptr,
                                nullptr, [this, alive, row, ok, reason, patient]() {
                                    if (!alive.expired()) {
                                        if (!*ok) showMessage(*reason, 5);
                                        else {
                                            if (row == selected_) selectSeries(nullptr);
                                            table_->removeRowFor(row);
                                        }
                                        // onSeriesDeleted is called whether or not the deletion
                                        // succeeded, provided the list still exists.
                                        if (onSeriesDeleted) onSeriesDeleted(patient);
                                    }
                                    row->release();
                                });
    });
}

void studyList::onNotification(uint32_t id, NSNotificationData* data) {
    // A deleted patient clears the view only when it is the one shown.
    if (id == kNotifyPatientDeleted) {
        if (data->text == patientID_) clear();
        return;
    }
    if (id == kNotifyThumbnailsReady) {
        // Here data->text is a series folder. Its six cached textures are evicted so the reloads
        // below read the new files, not stale images.
        for (int i = 0; i < 6; ++i) engine::TextureCache::getInstance()->removeTextureForKey(thumbnailPath(data->text, i));
        for (NSTableViewCell* cell : table_->visibleCells()) {
            auto* r = static_cast<studyRow*>(table_->rowObject(cell->getIndex()));
            if (r && r->isSeries && absoluteFolder(r) == data->text) cellAtIndexRefill(cell, r, cell->getContentSize());
        }
        if (selected_ && absoluteFolder(selected_) == data->text) showThumbnails(selected_);
        return;
    }
    // kNotifyNewImageRow: a new image of a patient; its series row comes in `pointer`.
    if (id != kNotifyNewImageRow || patientID_.empty()) return;
    // The payload is JSON carrying patientID, studyID and seriesID; images of other patients are
    // ignored.
    if (UIJson::getJsonString(data->text, "patientID") != patientID_) return;
    auto* model = static_cast<NSDBDataModel*>(data->pointer);
    const std::string studyID = UIJson::getJsonString(data->text, "studyID");
    const std::string seriesID = UIJson::getJsonString(data->text, "seriesID");
    // One pass finds the study header, the existing series row, and the last series of that study,
    // where a new series row will go.
    int studyIndex = -1, seriesIndex = -1, lastOfStudy = -1;
    for (int i = 0; i < table_->getRowCount(); ++i) {
        auto* r = static_cast<studyRow*>(table_->rowObject(i));
        if (!r->isSeries && r->studyID == studyID) studyIndex = i;
        if (r->isSeries && r->seriesID == seriesID) seriesIndex = i;
        if (r->isSeries && r->studyOf == studyID) lastOfStudy = i;
    }
    // A study not yet listed gets a header at the top. This shifts a found series down by one, and
    // lastOfStudy is reset so a new series goes directly under the new header.
    if (studyIndex < 0) {
        auto* header = new studyRow;
        header->studyID = studyID;
        header->patientID = patientID_;
        header->studyIDHospital = UIJson::getJsonString(data->text, "studyIDHospital");
        header->studyDate = UIJson::getJsonString(data->text, "studyDate");
        header->studyDesc = UIJson::getJsonString(data->text, "studyDesc");
        studyIndex = table_->insertRow(0, header);
        header->release();
        lastOfStudy = -1;
        if (seriesIndex >= 0) ++seriesIndex;
    }
    if (seriesIndex >= 0) {
        auto* r = static_cast<studyRow*>(table_->rowObject(seriesIndex));
        // Column 4 of the model holds the series image count; without a model the count is simply
        // incremented.
        if (model && model->rowCount() > 0) r->imageCount = std::atoi(model->getText(0, 4).c_str());
        else ++r->imageCount;
        // Only the visible cell showing this row is refilled; others pick up the new count when
        // they are next built.
        for (NSTableViewCell* cell : table_->visibleCells())
            if (cell->getIndex() == seriesIndex) cellAtIndexRefill(cell, r, cell->getContentSize());
        thumbnails_->add(r->seriesID, absoluteFolder(r), true);
        return;
    }
    // Model columns here start with the series ID, one place left of fillRows since there is no
    // patient column; an empty model cannot create a row.
    if (!model || model->rowCount() == 0) return;
    auto* r = new studyRow;
    r->isSeries = true;
    r->seriesID = model->getText(0, 0);
    r->patientID = patientID_;
    r->dateTime = orNone(model->getText(0, 1));
    r->seriesDesc = orNone(model->getText(0, 2));
    r->path = model->getText(0, 3);
    r->imageCount = std::atoi(model->getText(0, 4).c_str());
    r->columns = std::atoi(model->getText(0, 5).c_str());
    r->rows = std::atoi(model->getText(0, 6).c_str());
    r->institution = orNone(model->getText(0, 7));
    r->modality = orNone(model->getText(0, 8));
    r->exposure = orNone(model->getText(0, 9));
    r->seriesNumber = orNone(model->getText(0, 10));
    r->studyOf = studyID;
    // Example: header at 0 and the study's last series at 3 put the new series at 4; with no
    // series yet it goes at 1, right below the header.
    table_->insertRow(lastOfStudy >= 0 ? lastOfStudy + 1 : studyIndex + 1, r);
    r->release();
    thumbnails_->add(r->seriesID, absoluteFolder(r), true);
    // A new series becomes the selection only when none is chosen, so an incoming study does not
    // take over the strip the user is viewing.
    if (!selected_) selectSeries(r);
}

}  // namespace screens
