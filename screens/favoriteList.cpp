/*
 * Builds the favourites screen, which shows a list of captured pictures and favourite files on the
 * left and a viewer on the right, over the running scene whose visible nodes it hides and later
 * restores. Rows come from the archive database through rowsFromDatabase and tidyRows, go into
 * captureList's table view, and are drawn in reused cells. A chosen picture row calls onSelect,
 * which favoriteList routes to showSelection. A favourite row without a PNG thumbnail queues a job
 * on thumbnailWorker, whose background conversion posts kNotifyFavoriteThumbnail with the row id
 * so captureList redraws that row. openFavorites and closeFavorites share one static Covered
 * record of the covered scene.
 */
#include "screens/favoriteList.h"

#include "archive/NSDBDataModel.h"
#include "archive/dicomDB.h"
#include "engine/Base64.h"
#include "engine/Director.h"
#include "engine/EventDispatcher.h"
#include "engine/EventListener.h"
#include "engine/IdleProbes.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/Sprite.h"
#include "engine/TextureCache.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSText.h"
#include "framework/NSTheme.h"
#include "framework/UIJson.h"
#include "screens/favoriteView.h"
#include "screens/panelIcons.h"
#include "screens/screenCapture.h"
#include "screens/screenCommon.h"
#include "screens/shareToPanel.h"
#include "services/statApplication.h"
#include "toolkit/dcmSDK.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace screens {

using namespace NSUI;
using engine::RefPtr;
using engine::Size;
using engine::Vec2;

namespace {

// Tags for the cell's children, found again by tag each time a reused cell is filled.
enum { kPicture = 100, kMarker = 101, kCard = 102, kCheck = 200, kLabel = 300, kBubble = 301 };
// Height of the title bar over the list; the list gets the window height minus this.
constexpr float kBarHeight = 60;
// Icon glyph code points for the ticked box, the unticked box and the mark on favourite rows.
constexpr char32_t kChecked = 0xE834, kUnchecked = 0xE835, kDicomMark = 0xE3B6;

// Thumbnail jobs still to run in the whole process (the scripts' wait-idle).
std::atomic<int> g_thumbnailJobs{0};



// Parses a base-10 integer; text with no leading number gives 0, so a bad id or type column reads
// as 0.
int toInt(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 10)); }

// Records a usage event; when no statistics instance exists the event is dropped.
void recordUsage(int32_t event) {
    if (services::statApplication* stats = services::statApplication::getInstance()) stats->record(event);
}

}  // namespace

// Swaps the last three characters for "png", so "scans/a.dcm" becomes "scans/a.png". A name
// shorter than three characters gets "png" appended, and a name already ending in "png" maps to
// itself, which makeFavoriteThumbnail treats as nothing to make.
std::string favoriteThumbnailPath(const std::string& image) {
    if (image.size() < 3) return image + "png";
    return image.substr(0, image.size() - 3) + "png";
}

// Columns are read by position: id, type, message, icon, image, update time and aspect. Rows with
// fewer than seven columns are skipped.
std::vector<RefPtr<listObject>> rowsFromDatabase(const NSDBDataModel& model) {
    std::vector<RefPtr<listObject>> rows;
    for (int i = 0; i < model.rowCount(); ++i) {
        if (model.columnCount(i) < 7) continue;
        RefPtr<listObject> r(new listObject(), true);
        r->id = toInt(model.getText(i, 0));
        r->type = toInt(model.getText(i, 1));
        r->message = model.getText(i, 2);
        r->icon = model.getText(i, 3);
        r->image = model.getText(i, 4);
        r->updateTime = model.getText(i, 5);
        r->aspect = static_cast<float>(std::strtod(model.getText(i, 6).c_str(), nullptr));
        // An aspect that is zero, negative, unparsable or NaN becomes 1, which rowHeight treats as
        // wide.
        if (!(r->aspect > 0)) r->aspect = 1;
        // Of consecutive run markers only the last stays.
        if (!rows.empty() && rows.back()->type == listObject::Marker && r->type == listObject::Marker) rows.pop_back();
        rows.push_back(r);
    }
    // Example: markers A and B, then a capture, then marker C are read as [B, capture, C];
    // tidyRows then drops C and appends the intro, giving [B, capture, intro].
    tidyRows(rows);
    return rows;
}

// Strips every trailing marker and intro and then appends exactly one intro, so the list ends with
// a single intro row whatever it held before.
void tidyRows(std::vector<RefPtr<listObject>>& rows) {
    while (!rows.empty() && (rows.back()->type == listObject::Marker || rows.back()->type == listObject::Intro))
        rows.pop_back();
    RefPtr<listObject> intro(new listObject(), true);
    intro->type = listObject::Intro;
    intro->aspect = 1;
    rows.push_back(intro);
}

float captureListMetrics::rowHeight(const listObject& row) const {
    // An aspect at or above 0.99 counts as wide, so a square picture (aspect 1) uses wideHeight.
    const float picture = static_cast<float>(row.aspect >= 0.99f ? wideHeight : tallHeight);
    switch (row.type) {
        case listObject::Capture: return static_cast<float>(margin) + picture;
        // With margin 10 and wideHeight 150, a favourite row is 10+10+150+20 = 190 high, against
        // 160 for a capture.
        case listObject::Favorite: return 2.0f * static_cast<float>(margin) + picture + 20;
        case listObject::Marker: return markerHeight;
        case listObject::Intro: return 4 * markerHeight;
        default: return markerHeight;
    }
}

// ---------------------------------------------------------------------------------------
// Thumbnails

bool makeFavoriteThumbnail(const std::string& file) {
    // A source already named with a "png" ending maps to itself, and the function refuses rather
    // than write over it.
    const std::string target = favoriteThumbnailPath(file);
    if (target == file) return false;
    dcmSDK::dcmReader reader;
    if (!reader.setFile(file.c_str())) return false;
    // Written beside the target and renamed, so the list never loads half a picture.
    const std::string partial = target + ".part";
    std::error_code ec;
    // After a failed conversion the partial file is removed, so nothing stale stays beside the
    // target.
    if (!reader.convertToPngFile(partial.c_str(), true)) {
        fs::remove(partial, ec);
        return false;
    }
    // The rename reports its error in ec instead of throwing, and a failed rename also removes the
    // partial file.
    fs::rename(partial, target, ec);
    if (ec) {
        fs::remove(partial, ec);
        return false;
    }
    return true;
}

// Clears the alive flag first, so a job that finishes later finds the worker gone and does not
// touch its members. Jobs that never started are taken off the process-wide counter here, because
// no completion callback will run for them.
thumbnailWorker::~thumbnailWorker() {
    *alive_ = false;
    g_thumbnailJobs -= static_cast<int>(waiting_.size());
    waiting_.clear();
    // The running job reads and writes files: wait for it.
    while (!done.load()) sleepFor(0, 1000000);
}

// A request for a file that is already running or waiting is ignored; cellAtIndex asks again each
// time it fills a favourite row that still has no thumbnail.
void thumbnailWorker::add(int32_t id, const std::string& file) {
    if (file == runningFile_ && running_) return;
    for (const Job& j : waiting_)
        if (j.file == file) return;
    // The function-local static registers the idle probe once, when the first job is queued; the
    // probe reports busy while any thumbnail job in the process is counted.
    static const int probe = engine::addIdleProbe("favourite thumbnails", [] { return g_thumbnailJobs.load() > 0; });
    (void)probe;
    waiting_.push_back({id, file});
    // The counter rises when a job is queued and falls either in startNext's completion callback
    // or in the destructor, so each queued job is counted once.
    ++g_thumbnailJobs;
    // One job runs at a time; the others wait for the completion callback to call startNext.
    if (!running_) startNext();
}

void thumbnailWorker::startNext() {
    if (waiting_.empty()) return;
    // The job is copied into a shared_ptr, so the background lambda owns its data apart from the
    // deque.
    auto job = std::make_shared<Job>(waiting_.front());
    waiting_.pop_front();
    running_ = true;
    runningFile_ = job->file;
    // The background lambda captures only the job and the owner pointer; the completion callback
    // checks the weak alive flag before it touches the worker.
    void* owner = owner_;
    std::weak_ptr<bool> alive = alive_;
    NSRunableThread::create(
        [job, owner](void*) {
            // A failed conversion posts nothing; the row keeps no picture and is queued again the
            // next time its cell is filled.
            if (!makeFavoriteThumbnail(job->file)) return;
            auto* d = NSNotificationData::create();
            d->text = formatText("%i", job->id);
            // The notification carries the row id as text; captureList's observer parses it and
            // reloads that row if it is on screen.
            NSNotificationCenter::getInstance()->post(nullptr, kNotifyFavoriteThumbnail, d, owner, false);
            d->release();
        },
        nullptr, this,
        [this, alive]() {
            // The counter drops whether or not the conversion worked or the worker still exists,
            // which keeps the idle probe accurate.
            --g_thumbnailJobs;
            // When the worker is destroyed or being destroyed, its members are left alone and no
            // next job starts.
            if (alive.expired() || !*alive.lock()) return;
            running_ = false;
            runningFile_.clear();
            startNext();
        });
}

// ---------------------------------------------------------------------------------------
// captureList

captureList* captureList::create(Size size) {
    // Both inits must succeed. On failure the object is deleted directly, since it was never
    // autoreleased.
    auto* p = new captureList();
    if (!p->initLayout() || !p->initList(size)) {
        delete p;
        return nullptr;
    }
    p->autorelease();
    return p;
}

// Detaches the table's delegate so the table cannot call back into a list that is going away.
captureList::~captureList() {
    NSNotificationCenter::getInstance()->removeObservers(this);
    if (table_) table_->setDelegate(nullptr);
}

bool captureList::initList(Size size) {
    setName("captureList");
    setAnchorPoint({0, 0});
    // The selection highlight is a blue at alpha 70 out of 255.
    highlightColour = {0x3d, 0x8b, 0xfd, 70};
    table_ = NSListView::create();
    table_->setName("list");
    table_->setAnchorPoint({0, 0});
    table_->setPosition(0, 0);
    table_->setDelegate(this);
    addChild(table_, 1);
    // Called after table_ exists, so the override also sizes the table and records listWidth.
    setContentSize(size);
    // The observer is keyed on this object; cleanup and the destructor remove it.
    NSNotificationCenter::getInstance()->addObserver(
        this, this,
        [this](engine::Ref*, uint32_t, NSNotificationData* d) {
            if (d) redrawRow(toInt(d->text));
        },
        kNotifyFavoriteThumbnail);
    return true;
}

// listWidth feeds cellSizeForIndex, so every row is reloaded to take the new width.
void captureList::setContentSize(const Size& size) {
    NSLayout::setContentSize(size);
    listWidth = static_cast<int32_t>(size.width);
    if (table_) {
        table_->setContentSize(size);
        for (int i = 0; i < table_->getRowCount(); ++i) table_->reloadRow(i);
    }
}

void captureList::onEnter() {
    NSLayout::onEnter();
    // The count of newly added favourites is reset on every entry, but the database is asked only
    // once per list.
    if (dicomDB* db = archive()) {
        db->favoritesAdded = 0;
        if (!askedDatabase_) {
            askedDatabase_ = true;
            // The captured RefPtr keeps a reference to the list until the asynchronous answer
            // arrives; a null parent at that point means the list has left the screen, and the
            // rows are not loaded.
            RefPtr<captureList> self(this);
            db->requestFavorites([this, self](NSDBDataModel* model) {
                if (getParent()) loadRows(model);
            });
        }
    }
}

void captureList::cleanup() {
    NSNotificationCenter::getInstance()->removeObservers(this);
    NSLayout::cleanup();
}

void captureList::loadRows(NSDBDataModel* model) {
    // A null or empty answer leaves the current rows as they are, so an empty collection shows no
    // intro row.
    if (!model || model->rowCount() < 1) return;
    setRows(rowsFromDatabase(*model));
}

// Replaces every row with the given ones and then scrolls back to the top.
void captureList::setRows(std::vector<RefPtr<listObject>> rows) {
    table_->clearRows();
    for (auto& r : rows) table_->insertRow(-1, r.get());
    reload();
}

void captureList::reload() {
    table_->refreshNow();
    table_->setScrollDistance(0);
}

int captureList::rowCount() const { return table_->getRowCount(); }

// Casts back from the table's object; setRows only ever inserts listObject rows.
listObject* captureList::row(int index) const { return static_cast<listObject*>(table_->rowObject(index)); }

void captureList::selectRow(int index) {
    listObject* r = row(index);
    // Marker and intro rows can never be selected, and nothing happens without an onSelect
    // handler.
    if (!r || (r->type != listObject::Capture && r->type != listObject::Favorite) || !onSelect) return;
    table_->selectRow(index);
    onSelect(r->image, r->type);
}

// Only rows whose state changes are touched. Cells on screen get their glyph at once, and the rest
// take the tick from the row when they are next filled.
void captureList::setAllTicked(bool state) {
    for (int i = 0; i < rowCount(); ++i) {
        listObject* r = row(i);
        if (r->ticked == state) continue;
        r->ticked = state;
        if (NSTableViewCell* c = table_->cellAtIndex(i)) {
            auto* check = c->getChildByTag(kCheck);
            if (check) setIconGlyph(dynamic_cast<engine::Label*>(check->getChildByName("icon")), state ? kChecked : kUnchecked);
        }
    }
}

// Scans only the visible cells; a row off screen needs no reload, because cellAtIndex reads its
// thumbnail when the row scrolls in.
void captureList::redrawRow(int32_t id) {
    for (NSTableViewCell* c : table_->visibleCells()) {
        listObject* r = row(c->getIndex());
        if (r && r->id == id) {
            table_->reloadRow(c->getIndex());
            return;
        }
    }
}

// Returns false if any ticked row could not be fully removed; reason then holds the last failure.
bool captureList::removeTicked(std::string* reason) {
    dicomDB* db = archive();
    std::vector<RefPtr<listObject>> keep;
    bool ok = true;
    int removed = 0;
    for (int i = 0; i < rowCount(); ++i) {
        RefPtr<listObject> r(row(i));
        // Unticked rows and markers are kept. The intro is dropped here because tidyRows adds a
        // fresh one.
        if (!r->ticked || (r->type != listObject::Capture && r->type != listObject::Favorite)) {
            if (r->type != listObject::Intro) keep.push_back(r);
            continue;
        }
        // The database row goes first: a row whose file is gone would show an empty picture.
        if (!db || !db->deleteFavorite(std::to_string(r->id))) {
            ok = false;
            if (reason) *reason = "the database could not be changed";
            keep.push_back(r);
            continue;
        }
        // The texture is evicted from the cache so that a later file with the same path is not
        // drawn from the stale texture.
        engine::TextureCache::getInstance()->removeTextureForKey(r->image);
        std::error_code ec;
        // A failed file deletion is reported, but the row still counts as removed, because its
        // database row is already gone.
        if (fs::exists(r->image, ec) && !removeDataFile(r->image)) {
            ok = false;
            if (reason) *reason = "a file could not be deleted: " + r->image;
        }
        if (r->type == listObject::Favorite) {
            const std::string thumb = favoriteThumbnailPath(r->image);
            engine::TextureCache::getInstance()->removeTextureForKey(thumb);
            // A failure to remove the thumbnail is not reported.
            if (fs::exists(thumb, ec)) removeDataFile(thumb);
        }
        ++removed;
    }
    // A run marker left with nothing after it goes with the rows it stood for.
    std::vector<RefPtr<listObject>> rows;
    for (auto& r : keep) {
        // Example: marker A, a removed capture, marker B and a capture leave [A, B, capture] in
        // keep, and this loop turns that into [B, capture].
        if (!rows.empty() && rows.back()->type == listObject::Marker && r->type == listObject::Marker) rows.pop_back();
        rows.push_back(r);
    }
    tidyRows(rows);
    // After tidyRows, a lone row can only be the intro.
    if (rows.size() == 1) rows.clear();  // an empty collection shows no intro
    setRows(rows);
    // Selects the first remaining picture; when none is left, onSelect gets an empty path as a
    // favourite, so the viewer shows no file.
    if (removed > 0 && onSelect) {
        int first = -1;
        for (int i = 0; i < rowCount() && first < 0; ++i)
            if (row(i)->type == listObject::Capture || row(i)->type == listObject::Favorite) first = i;
        if (first >= 0) selectRow(first);
        else onSelect("", listObject::Favorite);
    }
    return ok;
}

// Gathers the paths of the ticked picture rows; when none is ticked it shows a short message and
// stops.
void captureList::shareTicked() {
    std::vector<std::string> files;
    bool favourite = false;
    std::string json;
    for (int i = 0; i < rowCount(); ++i) {
        listObject* r = row(i);
        if (!r->ticked || (r->type != listObject::Capture && r->type != listObject::Favorite)) continue;
        UIJson::setJsonString(json, formatText("%i", static_cast<int>(files.size())), r->image);
        files.push_back(r->image);
        favourite = favourite || r->type == listObject::Favorite;
    }
    if (files.empty()) {
        showMessage(tr("fv_nothingTicked", "Tick the pictures to share first."), 1.5f);
        return;
    }
    UIJson::setJsonString(json, "number", formatText("%i", static_cast<int>(files.size())));
    std::string subject, body;
    // The subject and the body are added only when a favourite is among the files; a body that
    // does not decode as Base64 is left out.
    if (favourite) {
        subject = tr("shareToSubject", "Images shared from Tarnwick ");
        if (!engine::safeBase64DecodeString(tr("shareToBody", ""), body)) body.clear();
        recordUsage(16);
    } else {
        recordUsage(17);
    }
    // Each file becomes its own --attach argument; if the program cannot be started, the user is
    // asked to set up mail.
    std::vector<std::string> argv = {"xdg-email"};
    if (!subject.empty()) argv.insert(argv.end(), {"--subject", subject});
    if (!body.empty()) argv.insert(argv.end(), {"--body", body});
    for (const std::string& f : files) argv.insert(argv.end(), {"--attach", f});
    if (!shareTo::runDesktopProgram(argv)) showMessage(tr("configMail", "Please set up a mail account first"), 1.5f);
}

// The width is the list width; a null row object falls back to the marker height.
Size captureList::cellSizeForIndex(NSTableView*, int, engine::Ref* r) {
    auto* row = static_cast<listObject*>(r);
    return {static_cast<float>(listWidth), row ? rowHeight(*row) : markerHeight};
}

NSTableViewCell* captureList::cellAtIndex(NSTableView* table, int index, Size size) {
    // Cells are reused: the children are built only for a fresh cell, then found by tag and
    // refilled for the current row on every call.
    NSTableViewCell* cell = table->dequeueCell();
    if (!cell) {
        cell = NSTableViewCell::create();
        auto* card = engine::LayerColor::create(theme::rgba(theme::kPanel), 1, 1);
        cell->addChild(card, -110, kCard);
        auto* marker = iconGlyph(kDicomMark, 20, theme::kAccent);
        marker->setName("marker");
        marker->setAnchorPoint({1, 1});
        cell->addChild(marker, 3, kMarker);
        NSButton* check = NSButton::create("", "", 28);
        check->setName("check");
        check->setAnchorPoint({1, 1});
        check->setTooltip(tr("fv_tickTip", "Tick for sharing or removal"));
        auto* icon = iconGlyph(kUnchecked, 20, theme::kText);
        icon->setName("icon");
        icon->setPosition(14, 14);
        check->addChild(icon, 2);
        // The callback reads the cell's index at click time, so it follows the cell when the cell
        // is reused for another row.
        check->setClickCallback([this, cell, icon](NSButton*) {
            listObject* r = row(cell->getIndex());
            if (!r) return;
            r->ticked = !r->ticked;
            setIconGlyph(icon, r->ticked ? kChecked : kUnchecked);
        });
        cell->addChild(check, 4, kCheck);
        auto* bubble = engine::LayerColor::create(theme::rgba(theme::kRaised), 1, 1);
        bubble->setName("bubble");
        cell->addChild(bubble, 1, kBubble);
        engine::Label* label = engine::Label::create("", "", 15);
        label->setName("label");
        label->setTextColor(theme::rgba(theme::kText));
        cell->addChild(label, 2, kLabel);
    }
    listObject* r = row(index);
    const float W = size.width, H = size.height;
    auto* card = static_cast<engine::LayerColor*>(cell->getChildByTag(kCard));
    auto* marker = cell->getChildByTag(kMarker);
    auto* check = static_cast<NSButton*>(cell->getChildByTag(kCheck));
    auto* label = static_cast<engine::Label*>(cell->getChildByTag(kLabel));
    auto* bubble = static_cast<engine::LayerColor*>(cell->getChildByTag(kBubble));
    // The picture is recreated on every fill, so a reused cell never shows the previous row's
    // image.
    cell->removeChildByTag(kPicture);
    const bool picture = r && (r->type == listObject::Capture || r->type == listObject::Favorite);
    card->setVisible(picture);
    marker->setVisible(picture && r->type == listObject::Favorite);
    check->setVisible(picture);
    label->setVisible(!picture);
    bubble->setVisible(!picture);
    if (picture) {
        card->setContentSize({W - 8, H - 4});
        card->setPosition(4, 2);
        auto* sprite = engine::Sprite::create();
        sprite->setName("picture");
        sprite->setAnchorPoint({1, 1});
        // The sprite is anchored at its top right, inset from the cell's right edge by thumbInset
        // plus rightMargin and from the top by margin.
        sprite->setPosition(W - static_cast<float>(thumbInset + rightMargin), H - static_cast<float>(margin));
        cell->addChild(sprite, 2, kPicture);
        if (r->type == listObject::Capture) {
            loadSpriteFit(sprite, r->image, {W - 40, H - 10});
        } else {
            // A favourite shows its PNG thumbnail when one exists; otherwise the worker is asked
            // to make it, and the row is redrawn once it is ready.
            const std::string thumb = favoriteThumbnailPath(r->image);
            std::error_code ec;
            if (fs::exists(thumb, ec)) loadSpriteFit(sprite, thumb, {W - 40, H - 40}, r->aspect);
            else thumbnails_.add(r->id, r->image);
        }
        marker->setPosition(W - 40, 28);
        check->setPosition(W - static_cast<float>(rightMargin), H - static_cast<float>(margin));
        setIconGlyph(dynamic_cast<engine::Label*>(check->getChildByName("icon")), r->ticked ? kChecked : kUnchecked);
    } else if (r && r->type == listObject::Marker) {
        label->setMaxLineWidth(0);
        label->setHorizontalAlignment(engine::TextHAlignment::Center);
        label->setString(r->updateTime);
        label->setPosition(W / 2, H / 2);
        // The bubble is the text width plus 8 on each side, 30 high, and centred in the row.
        const float bw = label->getContentSize().width + 16;
        bubble->setContentSize({bw, 30});
        bubble->setPosition(W / 2 - bw / 2, H / 2 - 15);
    } else {
        // The intro text wraps at 80 percent of the row width, inside a bubble 85 percent wide and
        // at least 120 high, centred in the row.
        label->setMaxLineWidth(W * 0.8f);
        label->setHorizontalAlignment(engine::TextHAlignment::Left);
        label->setString(tr("favoriteIntro",
                            "This is your private library about the medical work. Browse all your collected files, "
                            "images, dicom files, etc. A memo tool is ready for these materials."));
        label->setPosition(W / 2, H / 2);
        const float bh = std::max(120.0f, label->getContentSize().height + 16);
        bubble->setContentSize({W * 0.85f, bh});
        bubble->setPosition(W * 0.075f, H / 2 - bh / 2);
    }
    return cell;
}

void captureList::cellHighlight(NSTableView* table, NSTableViewCell* cell, Vec2 position, Size size) {
    // Only picture rows show the highlight; markers and the intro are explicitly unhighlighted.
    listObject* r = row(cell->getIndex());
    if (r && (r->type == listObject::Capture || r->type == listObject::Favorite))
        NSTableViewDelegate::cellHighlight(table, cell, position, size);
    else
        NSTableViewDelegate::cellUnhighlight(table, cell, position, size);
}

void captureList::cellTouched(NSTableView* table, NSTableViewCell* cell, Vec2 position) {
    listObject* r = row(cell->getIndex());
    if (!r || (r->type != listObject::Capture && r->type != listObject::Favorite)) return;
    engine::Node* picture = cell->getChildByTag(kPicture);
    if (!picture) return;
    // The touch point is taken from table space to cell space by way of world coordinates.
    const Vec2 local = cell->convertToNodeSpace(table->convertToWorldSpace(position));
    // Enter on the selected row reports a point outside it: the keyboard chose the row.
    if (local.y < 0 || local.y > rowHeight(*r)) return selectRow(cell->getIndex());
    // The hit box is the picture's scaled size but never under 50 by 50, and it reaches left and
    // down from the top-right anchor. A 30 by 20 thumbnail at scale 1 is hit anywhere within 50 by
    // 50 of that corner.
    const float w = std::max(50.0f, picture->getContentSize().width * std::fabs(picture->getScaleX()));
    const float h = std::max(50.0f, picture->getContentSize().height * std::fabs(picture->getScaleY()));
    const Vec2 topRight = picture->getPosition();
    if (local.x > topRight.x - w && local.x < topRight.x && local.y > topRight.y - h && local.y < topRight.y)
        selectRow(cell->getIndex());
}

// ---------------------------------------------------------------------------------------
// favoriteList

favoriteList* favoriteList::create() {
    auto* p = new favoriteList();
    // On failure the object is deleted directly, as in captureList::create.
    if (!p->initLayout() || !p->init()) {
        delete p;
        return nullptr;
    }
    p->autorelease();
    return p;
}

favoriteList::~favoriteList() = default;

bool favoriteList::init() {
    setName("favoriteList");
    recordUsage(13);
    // listWidth is set before the bar and the list are made, because both take it as their width.
    listWidth = 300;
    const Size win = engine::Director::getInstance()->getWinSize();
    setBackGroundColorType(engine::Layout::BackGroundColorType::Solid);
    setBackGroundColor(theme::kWindow);
    bar_ = makePanel(theme::kPanel, static_cast<float>(listWidth), kBarHeight);
    bar_->setName("favoriteView.csb");
    addChild(bar_, 5);
    engine::Label* title = makeLabel(tr("fv_title", "Favorites"), theme::kFontTitle, theme::kText);
    title->setName("favoriteTitle");
    bar_->addChild(title, 1);
    struct Spec {
        const char* name;
        const char* icon;
        const char* key;
        const char* tip;
    };
    // Each spec gives the node name, icon, translation key and fallback tooltip. The callbacks are
    // attached after the list exists, by looking the buttons up by name.
    const Spec specs[] = {{"goBack", "arrow_back", "fv_backTip", "Back (Esc)"},
                          {"btnShare", "share", "fv_shareTip", "Share the ticked pictures by mail"},
                          {"btnRemove", "delete", "fv_removeTip", "Remove the ticked pictures"}};
    for (const Spec& s : specs) {
        NSButton* b = NSButton::create("", s.icon, 32);
        b->setName(s.name);
        b->setTooltip(tr(s.key, s.tip));
        bar_->addChild(b, 1);
    }
    NSButton* all = NSButton::create("", "", 32);
    all->setName("chkAll");
    all->setTooltip(tr("fv_allTip", "Tick all / none"));
    auto* allIcon = iconGlyph(kUnchecked, 20, theme::kText);
    allIcon->setName("icon");
    allIcon->setPosition(16, 14);
    all->addChild(allIcon, 2);
    // The button's user data serves as its tick flag: null means unticked, and the button itself
    // means ticked.
    all->setUserData(nullptr);
    bar_->addChild(all, 1);

    // The list fills the window height below the bar.
    captureList_ = captureList::create({static_cast<float>(listWidth), win.height - kBarHeight});
    if (!captureList_) return false;
    captureList_->onSelect = [this](const std::string& path, int type) { showSelection(path, type); };
    addChild(captureList_, 1);

    static_cast<NSButton*>(bar_->getChildByName("goBack"))->setClickCallback([](NSButton*) { closeFavorites(); });
    static_cast<NSButton*>(bar_->getChildByName("btnShare"))->setClickCallback([this](NSButton*) {
        captureList_->shareTicked();
    });
    static_cast<NSButton*>(bar_->getChildByName("btnRemove"))->setClickCallback([this](NSButton*) {
        std::string reason;
        if (!captureList_->removeTicked(&reason)) showMessage(tr("fv_removeFailed", "Not everything could be removed: ") + reason, 5);
    });
    all->setClickCallback([this, allIcon](NSButton* b) {
        // On the first click the user data is null, so state is true: the flag is set, the glyph
        // shows ticked and every row is ticked.
        const bool state = b->getUserData() == nullptr;
        b->setUserData(state ? b : nullptr);
        setIconGlyph(allIcon, state ? kChecked : kUnchecked);
        captureList_->setAllTicked(state);
    });

    favoriteView_ = favoriteView::create({win.width - static_cast<float>(listWidth), win.height});
    if (!favoriteView_) return false;
    addChild(favoriteView_, 1);

    auto* picture = engine::Layout::create();
    picture->setName("pictureView");
    picture->setBackGroundColorType(engine::Layout::BackGroundColorType::Solid);
    picture->setBackGroundColor({0, 0, 0});
    picture->setClippingEnabled(true);
    picture->setVisible(false);
    addChild(picture, 2);
    pictureView_ = picture;

    // The viewer shows no file until a row is selected.
    favoriteView_->showFile("");
    // Polls the window size every frame and lays out again only when it differs from the last
    // layout.
    schedule(
        [this](float) {
            const Size now = engine::Director::getInstance()->getWinSize();
            if (now.width != laidOut_.width || now.height != laidOut_.height) relayout(now);
        },
        "_favoriteListResize");
    relayout(win);
    return true;
}

// Stores the size first, so the resize poll stops firing for it.
void favoriteList::relayout(Size win) {
    laidOut_ = win;
    setAnchorPoint({0, 0});
    setPosition(0, 0);
    setContentSize(win);
    const float lw = static_cast<float>(listWidth);
    bar_->setContentSize({lw, kBarHeight});
    bar_->setPosition(0, win.height - kBarHeight);
    const float mid = kBarHeight / 2;
    auto* back = bar_->getChildByName("goBack");
    back->setPosition(8 + 16, mid);
    auto* title = bar_->getChildByName("favoriteTitle");
    title->setPosition(8 + 32 + 10, mid);
    // Buttons are placed right to left, 32 wide with 6 between them; at listWidth 300 their
    // centres fall at 276, 238 and 200.
    float right = lw - 8;
    for (const char* name : {"btnRemove", "btnShare", "chkAll"}) {
        auto* b = bar_->getChildByName(name);
        b->setPosition(right - 16, mid);
        right -= 32 + 6;
    }
    captureList_->setPosition(0, 0);
    captureList_->setContentSize({lw, win.height - kBarHeight});
    favoriteView_->setPosition(lw, 0);
    favoriteView_->setSize({win.width - lw, win.height});
    pictureView_->setPosition(lw, 0);
    pictureView_->setContentSize({win.width - lw, win.height});
    if (auto* sprite = dynamic_cast<engine::Sprite*>(pictureView_->getChildByName("picture"))) {
        const Size ts = sprite->getContentSize();
        if (ts.width > 0 && ts.height > 0) {
            // Fits the picture in the viewer with 8 on each side and never scales it up. A 2000 by
            // 1000 picture in a 1620 by 1080 viewer gets min(1, 1604/2000, 1064/1000) = 0.802.
            const float fit = std::min(1.0f, std::min((win.width - lw - 16) / ts.width, (win.height - 16) / ts.height));
            sprite->setScale(fit);
        }
        sprite->setPosition((win.width - lw) / 2, win.height / 2);
    }
}

void favoriteList::showSelection(const std::string& path, int type) {
    // Favourites go to favoriteView and captures go to the plain picture view; only one of the two
    // is visible.
    if (type == listObject::Favorite) {
        pictureView_->setVisible(false);
        favoriteView_->setVisible(true);
        favoriteView_->showFile(path);
        return;
    }
    pictureView_->setVisible(true);
    favoriteView_->setVisible(false);
    // The old picture or the missing-file label is removed before anything new is added.
    pictureView_->removeAllChildren();
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        engine::Label* missing = engine::Label::create(tr("fv_noPicture", "The picture file is missing."), "", theme::kFontList);
        missing->setTextColor(theme::rgba(theme::kTextSecondary));
        missing->setName("noPicture");
        const Size s = pictureView_->getContentSize();
        missing->setPosition(s.width / 2, s.height / 2);
        pictureView_->addChild(missing, 1);
        return;
    }
    auto* sprite = engine::Sprite::create(path);
    sprite->setName("picture");
    pictureView_->addChild(sprite, 1);
    // Laying out again at the current size positions and scales the new sprite.
    relayout(laidOut_);
}

void favoriteList::cleanup() {
    // Records leaving the screen and drops this object's observers before the base cleanup.
    recordUsage(14);
    NSNotificationCenter::getInstance()->removeObservers(this);
    NSLayout::cleanup();
}

namespace {

// The screen the favourites cover, and which of its nodes were visible.
struct Covered {
    engine::Scene* scene = nullptr;
    std::vector<engine::Node*> hidden;
};
// The function-local static holds one covered scene for the process, shared by openFavorites and
// closeFavorites.
Covered& covered() {
    static Covered c;
    return c;
}

}  // namespace

void closeFavorites() {
    Covered& c = covered();
    // When nothing is covered there is nothing to restore, so a second call does nothing.
    if (!c.scene) return;
    if (engine::Node* list = c.scene->getChildByName("favoriteList")) list->removeFromParent();
    for (engine::Node* n : c.hidden) {
        n->setVisible(true);
        // Pairs the retain taken when the node was hidden.
        n->release();
    }
    c.hidden.clear();
    // Pairs the retain of the scene taken in openFavorites.
    c.scene->release();
    c.scene = nullptr;
    engine::Director::getInstance()->setNeedsRedraw();
}

void openFavorites() {
    engine::Scene* scene = engine::Director::getInstance()->getRunningScene();
    // Does nothing when no scene is running or the favourites are already shown on it.
    if (!scene || scene->getChildByName("favoriteList")) return;
    favoriteList* list = favoriteList::create();
    if (!list) return;
    // Restores anything still recorded from an earlier cover before a new one is taken; this runs
    // only after create has succeeded.
    closeFavorites();
    // The screen below stays as it is (its views, its loaded series) and is only hidden, so
    // going back shows it again exactly as it was left.
    Covered& c = covered();
    c.scene = scene;
    scene->retain();
    // Only visible nodes are hidden and remembered, so nodes that were already hidden stay hidden
    // on return. Message boxes and tooltips stay visible above the list.
    for (engine::Node* n : scene->getChildren())
        if (n->isVisible() && n->getName() != "messageBox" && n->getName() != "tooltip") {
            n->retain();
            n->setVisible(false);
            c.hidden.push_back(n);
        }
    // Z order 9000 puts the list above the scene's other children.
    scene->addChild(list, 9000, "favoriteList");
    auto* keys = engine::EventListenerKeyboard::create();
    keys->onKeyPressed = [list](int key, engine::Event* event) {
        // While the list is hidden, keys pass through to the scene.
        if (!list->isVisible()) return;
        // The screen below is hidden: its keys (presets, cine, slices) wait until it is back.
        event->stopPropagation();
        if (key != engine::kKeyEscape) return;
        // A cover over the screen (the window editor, the tag list) takes Esc itself.
        if (list->findChildByName("editWW")) return;
        // A visible NSResponseWindow among the scene's other children also keeps Esc for itself.
        if (engine::Scene* s = list->getScene())
            for (engine::Node* child : s->getChildren())
                if (child != list && dynamic_cast<NSResponseWindow*>(child) && child->isVisible()) return;
        closeFavorites();
    };
    // Key releases are also stopped while the list is visible, matching the key presses.
    keys->onKeyReleased = [list](int, engine::Event* event) {
        if (list->isVisible()) event->stopPropagation();
    };
    engine::Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(keys, list);
}

}  // namespace screens
