#include "screens/patientList.h"

#include "archive/ArchivePaths.h"
#include "archive/ExampleData.h"
#include "archive/dicomDB.h"
#include "archive/importDcm.h"
#include "engine/Director.h"
#include "engine/ImageView.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/TextureCache.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSRichText.h"
#include "framework/NSText.h"
#include "framework/NSTheme.h"
#include "network/dataService.h"
#include "network/netInterfaces.h"
#include "network/sniffer.h"
#include "screens/dcmFinder.h"
#include "screens/dcmSend.h"
#include "screens/favoriteList.h"
#include "screens/fileDialog.h"
#include "screens/screenCommon.h"
#include "screens/seriesThumbnails.h"
#include "screens/shareTo.h"
#include "screens/studyList.h"
#include "toolkit/PersonName.h"

#include <filesystem>

namespace screens {

using namespace NSUI;
using engine::Size;
using engine::Vec2;

namespace {

constexpr float kWideLayout = 1800;
constexpr float kToolWidth = 3 * 32 + 8;
constexpr float kBannerHeight = 28;
const engine::Color3B kBannerColour{189, 156, 156};
const engine::Color3B kOnline{0x4c, 0xaf, 0x50};
enum CellTag { kBack = 1, kSeparator, kThumb, kName, kId, kBirthday, kSex, kDate, kDesc, kCounts, kNew, kDel, kSend, kShare };

engine::Label* cellLabel(NSTableViewCell* cell, int tag) {
    return static_cast<engine::Label*>(cell->getChildByTag(tag));
}

// True when this machine has an IPv4 address other nodes can reach (reading the interfaces
// sends nothing).
bool hasLocalAddress() {
    if (sniffer* s = sniffer::getInstance())
        if (!s->localAddress().empty() && s->localAddress() != "0.0.0.0") return true;
    return !netInterfaces::systemInterfaces().empty();
}

// A small red count beside a button (the look of the viewer's badge).
engine::Node* makeBadge(const std::string& name, const std::string& textName, engine::Label** text) {
    auto* bk = engine::LayerColor::create(theme::rgba(theme::kError), 18, 16);
    bk->setName(name);
    bk->setVisible(false);
    auto* label = engine::Label::create("", "", 11);
    label->setName(textName);
    label->setTextColor(theme::rgba(engine::Color3B(255, 255, 255)));
    label->setAnchorPoint({0.5f, 0.5f});
    bk->addChild(label, 1);
    *text = label;
    return bk;
}

void setBadge(engine::Node* bk, engine::Label* text, int count) {
    bk->setVisible(count >= 1);
    text->setString(count > 99 ? "99+" : std::to_string(count));
    const float w = std::max(18.0f, text->getTextWidth() + 8);
    bk->setContentSize({w, 16});
    text->setPosition(w / 2, 8);
}

NSButton* toolButton(const std::string& name, const std::string& icon, const std::string& tip) {
    NSButton* b = NSButton::create("", icon, 28);
    b->setContentSize({28, 28});
    b->setName(name);
    b->setTooltip(tip);
    return b;
}

}  // namespace

engine::Scene* patientList::createScene() {
    engine::Scene* scene = engine::Scene::create();
    if (!scene) return nullptr;
    scene->setName("patientListScene");
    patientList* list = create();
    if (!list) return nullptr;
    scene->addChild(list, 0);
    setListScene(scene);
    registerTransferProbe();
    return scene;
}

patientList* patientList::create() {
    auto* p = new patientList();
    if (!p->initLayout() || !p->build()) {
        delete p;
        return nullptr;
    }
    p->autorelease();
    return p;
}

patientList::~patientList() {
    *alive_ = false;
    NSNotificationCenter::getInstance()->removeObservers(this);
    if (table_) table_->setDelegate(nullptr);
    for (patientRow* r : rows_) r->release();
    if (importer_) {
        importer_->shutdown();
        importer_->release();
    }
}

bool patientList::isWide() const {
    return getContentSize().width > kWideLayout;
}

bool patientList::build() {
    setName("patientList");
    setBackGroundColorType(BackGroundColorType::Solid);
    setBackGroundColor(theme::kWindow);
    setTouchEnabled(true);
    setAnchorPoint({0, 0});

    bar_ = makePanel(theme::kPanel, 100, kBarHeight);
    bar_->setName("topBar");
    addChild(bar_, 5);
    NSButton* logo = NSButton::create("", "account_circle", 36);
    logo->setContentSize({36, 36});
    logo->setName("logo");
    logo->setTooltip(tr("pl.account", "Account"));
    logo->setClickCallback([](NSButton*) {
        if (hooks().openAccount) hooks().openAccount();
        else showMessage(tr("pl.noAccount", "The account is not available"), 2);
    });
    bar_->addChild(logo, 1);
    engine::Label* title = makeLabel(tr("appName", "Tarnwick"), theme::kFontTitle, theme::kText);
    title->setName("appTitle");
    bar_->addChild(title, 1);
    searchField_ = NSTextField::create(tr("pl.searchHint", "Search name, ID or birth date"), {0, 0}, theme::kFontList,
                                       {0, 0.5f}, 260);
    searchField_->setName("searchField");
    searchField_->setCallback([this](int event, NSTextField* f) {
        if (event == NSTextField::Inserted || event == NSTextField::Deleted || event == NSTextField::Confirmed)
            setSearch(f->getText());
        else if (event == NSTextField::Cancelled) {
            f->setText("");
            setSearch("");
        }
    });
    bar_->addChild(searchField_, 1);
    struct Spec {
        const char* name;
        const char* icon;
        const char* key;
        const char* english;
        const char* tipKey;
        const char* tip;
    };
    const Spec specs[] = {
        {"importImage", "file_upload", "pl.import", "Import", "pl.importTip", "Import files, folders or zip archives (Ctrl+O)"},
        {"search", "cloud_download", "pl.query", "Query", "pl.queryTip", "Query and retrieve from a DICOM archive"},
        {"wifi", "send", "pl.send", "Send", "pl.nodesTip", "DICOM nodes and transfers"},
        {"btnFavorite", "star", "pl.favorites", "Favorites", "pl.favoritesTip", "Favorites"}};
    for (const Spec& s : specs) {
        NSButton* b = NSButton::create(tr(s.key, s.english), s.icon);
        b->setName(s.name);
        b->setTooltip(tr(s.tipKey, s.tip));
        bar_->addChild(b, 1);
    }
    static_cast<NSButton*>(bar_->getChildByName("importImage"))->setClickCallback([this](NSButton*) {
        openImportDialog([this](const std::string& path) { importPath(path); });
    });
    static_cast<NSButton*>(bar_->getChildByName("search"))->setClickCallback([](NSButton*) { openQueryScreen(); });
    static_cast<NSButton*>(bar_->getChildByName("wifi"))->setClickCallback([](NSButton*) { openSendScreen("", ""); });
    static_cast<NSButton*>(bar_->getChildByName("btnFavorite"))->setClickCallback([this](NSButton*) {
        // The favourites screen shows what was added: the count starts again.
        favorites_ = 0;
        updateBadges();
        openFavorites();
    });
    netIcon_ = createIcon("wifi", 20, kOnline);
    netIcon_->setName("wifiState");
    bar_->addChild(netIcon_, 1);
    activeBK_ = makeBadge("activeNodesBK", "activeNodes", &activeText_);
    static_cast<engine::LayerColor*>(activeBK_)->setColor(kOnline);
    bar_->addChild(activeBK_, 2);
    favoriteBK_ = makeBadge("favoriteNodesBK", "favoriteNodes", &favoriteText_);
    bar_->addChild(favoriteBK_, 2);

    // Shown above the rows while this machine has no network address.
    banner_ = makePanel(kBannerColour, 100, kBannerHeight);
    banner_->setName("noNetworkBanner");
    banner_->setVisible(false);
    engine::Label* circle = createIcon("error", 18, theme::kError);
    circle->setName("redCircle");
    circle->setPosition(12 + 9, kBannerHeight / 2);
    banner_->addChild(circle, 1);
    engine::Label* bannerText = makeLabel("", theme::kFontSmall, engine::Color3B(0x2a, 0x1c, 0x1c));
    bannerText->setName("noNetworkText");
    bannerText->setPosition(12 + 18 + 8, kBannerHeight / 2);
    banner_->addChild(bannerText, 1);
    addChild(banner_, 3);

    table_ = NSListView::create();
    table_->setName("list");
    table_->setAnchorPoint({0, 0});
    table_->setDelegate(this);
    addChild(table_, 2);

    prompt_ = engine::Label::create(
        tr("pl.emptyPrompt", "Drop DICOM folders, files or zip archives on the window, or press Import."), "",
        theme::kFontList);
    prompt_->setTextColor(theme::rgba(theme::kTextSecondary));
    prompt_->setName("emptyPrompt");
    prompt_->setHorizontalAlignment(engine::TextHAlignment::Center);
    addChild(prompt_, 3);

    studies_ = studyList::create();
    studies_->setVisible(false);
    studies_->onBack = [this]() {
        studies_->setVisible(false);
        table_->setVisible(true);
        bar_->setVisible(true);
        NSFocusManager::getInstance()->setFocus(table_);
    };
    studies_->onSeriesDeleted = [this](const std::string& patientID) {
        NSNotificationCenter::getInstance()->postText(nullptr, kNotifySeriesDeleted, patientID, nullptr, false);
    };
    addChild(studies_, 4);

    auto* center = NSNotificationCenter::getInstance();
    for (int id : {kNotifyNewImageJson, kNotifySeriesDeleted, kNotifyOutOfMemory, kNotifyThumbnailsReady,
                   kNotifyUnzipDone, NSUI::kNotifyActiveNodes, NSUI::kNotifyCaptureWritten,
                   NSUI::kNotifyFavoriteImage})
        center->addObserver(this, nullptr, [this](engine::Ref*, uint32_t nid, NSNotificationData* d) { onNotification(nid, d); },
                            id);

    // The layout follows the window.
    schedule(
        [this](float) {
            Size win = engine::Director::getInstance()->getWinSize();
            if (win.width != laidOut_.width || win.height != laidOut_.height) relayout(win);
        },
        "_patientListResize");
    relayout(engine::Director::getInstance()->getWinSize());
    return true;
}

void patientList::relayout(Size win) {
    laidOut_ = win;
    setContentSize(win);
    setPosition(0, 0);
    const bool wide = isWide();
    const float listW = wide ? std::floor(win.width / 2) : win.width;
    bar_->setContentSize({listW, kBarHeight});
    bar_->setPosition(0, win.height - kBarHeight);
    const float mid = kBarHeight / 2;
    float x = 12;
    auto* logo = bar_->getChildByName("logo");
    logo->setPosition(x + 18, mid);
    x += 36 + 10;
    auto* title = static_cast<engine::Label*>(bar_->getChildByName("appTitle"));
    title->setPosition(x, mid);
    x += title->getContentSize().width + 20;
    searchField_->setPosition(x, mid);
    layoutBar();
    layoutTable();
    prompt_->setMaxLineWidth(listW - 80);
    prompt_->setPosition(listW / 2, 150);

    if (wide) {
        studies_->setPosition(listW, 0);
        studies_->setSize({win.width - listW, win.height}, false);
        // Side by side the study pane always shows: the chosen (or first) patient, or what to
        // do while the archive is empty.
        fillStudyPane();
        studies_->setVisible(true);
        table_->setVisible(true);
        bar_->setVisible(true);
    } else {
        studies_->setPosition(0, 0);
        studies_->setSize(win, true);
        table_->setVisible(!studies_->isVisible());
        bar_->setVisible(!studies_->isVisible());
    }
    updatePrompt();
    table_->refreshNow();
    // Cells were made for the old width.
    for (NSTableViewCell* cell : table_->visibleCells()) {
        if (cell->getIndex() >= 0 && cell->getIndex() < static_cast<int>(shown_.size()))
            fillCell(cell, shown_[static_cast<size_t>(cell->getIndex())], {listW, kRowHeight});
    }
}

void patientList::layoutBar() {
    const float listW = bar_->getContentSize().width, mid = kBarHeight / 2;
    // Buttons from the right edge, the network state left of the send button; the search
    // field takes what is left between.
    float right = listW - 12;
    for (const char* name : {"btnFavorite", "wifi", "search", "importImage"}) {
        auto* b = bar_->getChildByName(name);
        const float w = b->getContentSize().width;
        b->setPosition(right - w / 2, mid);
        if (b->getName() == "btnFavorite") favoriteBK_->setPosition(right - 10, mid + 14 - 8);
        right -= w + 8;
        if (b->getName() == "wifi") {
            float group = 22;
            if (activeBK_->isVisible()) {
                const float bw = activeBK_->getContentSize().width;
                activeBK_->setPosition(right - bw, mid - 8);
                group = 22 + bw + 2;
            }
            netIcon_->setPosition(right - group + 11, mid);
            right -= group + 8;
        }
    }
    const float x = searchField_->getPositionX();
    const float fieldW = std::max(120.0f, std::min(360.0f, right - x - 8));
    searchField_->setContentSize({fieldW, searchField_->getContentSize().height});
}

void patientList::layoutTable() {
    const float listW = bar_->getContentSize().width;
    const float top = laidOut_.height - kBarHeight;
    banner_->setVisible(offline_);
    banner_->setContentSize({listW, kBannerHeight});
    banner_->setPosition(0, top - kBannerHeight);
    auto* text = static_cast<engine::Label*>(banner_->getChildByName("noNetworkText"));
    setFittedText(text, tr("dicomSendCheckWifi", "Check the network connection and try again"), listW - 12 - 18 - 8 - 12);
    table_->setPosition(0, 0);
    table_->setContentSize({listW, top - (banner_->isVisible() ? kBannerHeight : 0)});
}

void patientList::setActiveNodes(int count) {
    const bool offline = count < 0 && !hasLocalAddress();
    const int active = std::max(0, count);
    if (offline == offline_ && active == activeNodes_) return;
    activeNodes_ = active;
    const bool reflow = offline != offline_;
    offline_ = offline;
    updateBadges();
    if (reflow) {
        layoutTable();
        table_->refreshNow();
    }
}

void patientList::updateBadges() {
    netIcon_->setString(iconText(offline_ ? "wifi_off" : "wifi"));
    netIcon_->setTextColor(theme::rgba(offline_ ? theme::kError : kOnline));
    setBadge(activeBK_, activeText_, offline_ ? 0 : activeNodes_);
    setBadge(favoriteBK_, favoriteText_, favorites_);
    layoutBar();
}

void patientList::onEnter() {
    NSLayout::onEnter();
    // Favourites added in another screen (the viewer) were counted by the archive.
    if (dicomDB* db = archive()) favorites_ = db->favoritesAdded;
    updateBadges();
    if (entered_) return;
    entered_ = true;
    setActiveNodes(-1);
    dicomDB* db = archive();
    if (dataService* service = dataService::existingInstance())
        service->showMessage = [](const std::string& text, float seconds) { showMessage(text, seconds); };
    if (db) {
        importer_ = importDcm::create();
        if (importer_) {
            importer_->retain();
            importer_->setRoot(db->getRoot());
            importer_->setDuplicateCheck([db](const dcmSDK::DCM_MESSAGE& m) { return db->imageExists(m); });
            // A first start whose example was not installed at launch gets it through the
            // importer; its rows arrive through the bus.
            exampleData::installIfFirstRun(importer_, exampleData::findArchive());
        }
    }
    requestPatients();
    NSFocusManager::getInstance()->setFocus(searchField_);
}

void patientList::requestPatients() {
    dicomDB* db = archive();
    if (!db) {
        showMessage(tr("pl.noArchive", "The local archive could not be opened."), 5);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    db->requestPatients([this, alive](NSDBDataModel* model) {
        if (alive.expired()) return;
        setRows(rowsFromModel(*model));
    });
}

void patientList::setRows(std::vector<patientRow*> rows) {
    for (patientRow* r : rows_) r->release();
    rows_ = std::move(rows);
    refilter();
}

void patientList::setSearch(const std::string& text) {
    if (text == search_) return;
    search_ = text;
    refilter();
}

void patientList::refilter() {
    shown_ = filterRows(rows_, search_);
    table_->clearRows();
    table_->reserveRows(shown_.size());
    for (patientRow* r : shown_) table_->insertRow(-1, r);
    updatePrompt();
    fillStudyPane();
    markChosen();
}

void patientList::fillStudyPane() {
    if (!isWide() || !studies_->currentPatient().empty() || shown_.empty()) return;
    studies_->showPatient(shown_[0]->patientID, shown_[0]->name);
    studies_->setVisible(true);
    markChosen();
}

void patientList::markChosen() {
    const std::string& chosen = studies_->currentPatient();
    int index = -1;
    for (size_t i = 0; i < shown_.size(); ++i)
        if (shown_[i]->patientID == chosen) index = static_cast<int>(i);
    if (index >= 0) table_->selectRow(index);
}

void patientList::updatePrompt() {
    // The hint says how to fill an empty archive; once a patient is listed it goes.
    prompt_->setVisible(rows_.empty() && table_->isVisible());
}

Size patientList::cellSizeForIndex(NSTableView* table, int, engine::Ref*) {
    return {table->getContentSize().width, kRowHeight};
}

NSTableViewCell* patientList::cellAtIndex(NSTableView* table, int index, Size size) {
    NSTableViewCell* cell = table->dequeueCell();
    if (!cell) {
        cell = NSTableViewCell::create();
        cell->addChild(engine::LayerColor::create(theme::rgba(theme::kPanel), size.width, size.height), -110, kBack);
        cell->addChild(engine::LayerColor::create(theme::rgba(theme::kSeparator), size.width, 1), -109, kSeparator);
        auto* thumb = engine::ImageView::create();
        thumb->setName("thumb");
        cell->addChild(thumb, 1, kThumb);
        const struct {
            int tag;
            const char* name;
            float size;
        } labels[] = {{kName, "name", theme::kFontList}, {kId, "id", theme::kFontSmall},
                      {kBirthday, "birthday", theme::kFontSmall}, {kSex, "sex", theme::kFontSmall},
                      {kDate, "seriesDate", theme::kFontSmall}, {kDesc, "desc", theme::kFontSmall},
                      {kCounts, "imageNumber", theme::kFontSmall}};
        for (const auto& l : labels) {
            engine::Label* label = makeLabel("", l.size, l.tag == kName ? theme::kText : theme::kTextSecondary);
            label->setName(l.name);
            cell->addChild(label, 1, l.tag);
        }
        engine::Label* dot = createIcon("fiber_manual_record", 12, theme::kAccent);
        dot->setName("newFiles");
        cell->addChild(dot, 1, kNew);
        struct Tool {
            int tag;
            const char* name;
            const char* icon;
            const char* key;
            const char* tip;
        };
        const Tool tools[] = {{kDel, "del", "delete", "pl.delTip", "Delete the patient"},
                              {kSend, "send", "send", "pl.sendTip", "Send the patient to a DICOM node"},
                              {kShare, "share", "share", "pl.shareTip", "Share the patient as a zip archive"}};
        for (const Tool& t : tools) {
            NSButton* b = toolButton(t.name, t.icon, tr(t.key, t.tip));
            const int tag = t.tag;
            b->setClickCallback([this, cell, tag](NSButton*) {
                const int i = cell->getIndex();
                if (i < 0 || i >= static_cast<int>(shown_.size())) return;
                patientRow* row = shown_[static_cast<size_t>(i)];
                dicomDB* db = archive();
                const std::string folder = db ? db->getRoot() + row->patientFolder() : std::string();
                if (tag == kDel) askDelete(row);
                else if (tag == kSend) openSendScreen(folder, dcmSDK::displayPersonName(row->name));
                else shareFolder(folder, dcmSDK::displayPersonName(row->name));
            });
            cell->addChild(b, 2, t.tag);
        }
    }
    if (index >= 0 && index < static_cast<int>(shown_.size())) fillCell(cell, shown_[static_cast<size_t>(index)], size);
    return cell;
}

void patientList::fillCell(NSTableViewCell* cell, patientRow* row, Size size) {
    cell->setContentSize(size);
    auto* back = static_cast<engine::LayerColor*>(cell->getChildByTag(kBack));
    back->setContentSize(size);
    cell->getChildByTag(kSeparator)->setContentSize({size.width, 1});
    const float w = size.width;
    const float top = size.height * 0.68f, bottom = size.height * 0.3f;
    // The thumbnail of the patient's first series, when it has been made.
    auto* thumb = static_cast<engine::ImageView*>(cell->getChildByTag(kThumb));
    thumb->setPosition(8 + 22, size.height / 2);
    dicomDB* db = archive();
    std::string picture = db && !row->path.empty() ? thumbnailPath(db->getRoot() + row->path, 0) : std::string();
    std::error_code ec;
    const bool hasPicture = !picture.empty() && std::filesystem::exists(picture, ec);
    thumb->setVisible(hasPicture);
    if (hasPicture) loadImageFit(thumb, picture, {44, 44});
    const float x0 = 60;
    const float toolsX = w - kToolWidth;
    // Room for "12 studies · 240 series · 12000 images" (and its Chinese) at the list's size.
    const float countsW = 220;
    const float textW = toolsX - countsW - x0 - 12;
    auto* name = cellLabel(cell, kName);
    name->setPosition(x0, top);
    const std::string shownName = dcmSDK::displayPersonName(row->name);
    setFittedText(name, shownName.empty() ? tr("pl.noName", "(no name)") : shownName, textW * 0.55f);
    auto* desc = cellLabel(cell, kDesc);
    desc->setPosition(x0 + textW * 0.58f, top);
    setFittedText(desc, row->studyDesc == "None" ? "" : row->studyDesc, textW * 0.42f);
    auto* id = cellLabel(cell, kId);
    id->setPosition(x0, bottom);
    setFittedText(id, tr("pl.idPrefix", "ID ") + row->patientIDHospital, textW * 0.34f);
    auto* birthday = cellLabel(cell, kBirthday);
    birthday->setPosition(x0 + textW * 0.36f, bottom);
    setFittedText(birthday, row->birthday, textW * 0.2f);
    auto* sex = cellLabel(cell, kSex);
    sex->setPosition(x0 + textW * 0.58f, bottom);
    setFittedText(sex, row->sex, textW * 0.08f);
    auto* date = cellLabel(cell, kDate);
    date->setPosition(x0 + textW * 0.68f, bottom);
    setFittedText(date, row->seriesDate, textW * 0.32f);
    auto* counts = cellLabel(cell, kCounts);
    counts->setAnchorPoint({1, 0.5f});
    counts->setPosition(toolsX - 12, size.height / 2);
    setFittedText(counts, countsText(row->studyCount, row->seriesCount, row->imageCount), countsW);
    // The new-files mark stands just before the counts.
    auto* dot = cell->getChildByTag(kNew);
    dot->setPosition(toolsX - 12 - counts->getTextWidth() - 12, size.height / 2);
    dot->setVisible(row->hasNewFiles);
    float bx = toolsX + 4 + 16;
    for (int tag : {kDel, kSend, kShare}) {
        cell->getChildByTag(tag)->setPosition(bx, size.height / 2);
        bx += 32;
    }
}

void patientList::cellTouched(NSTableView*, NSTableViewCell* cell, Vec2) {
    if (!cell) return;
    const int i = cell->getIndex();
    if (i < 0 || i >= static_cast<int>(shown_.size())) return;
    selectPatient(shown_[static_cast<size_t>(i)]);
}

void patientList::selectPatient(patientRow* row) {
    if (!row) return;
    if (row->hasNewFiles) {
        row->hasNewFiles = false;
        refreshRow(row);
    }
    studies_->showPatient(row->patientID, row->name);
    studies_->setVisible(true);
    markChosen();
    if (!isWide()) {
        table_->setVisible(false);
        bar_->setVisible(false);
        prompt_->setVisible(false);
    }
    NSFocusManager::getInstance()->setFocus(studies_->getTable());
}

void patientList::refreshRow(patientRow* row) {
    for (NSTableViewCell* cell : table_->visibleCells()) {
        const int i = cell->getIndex();
        if (i >= 0 && i < static_cast<int>(shown_.size()) && shown_[static_cast<size_t>(i)] == row)
            fillCell(cell, row, cell->getContentSize());
    }
}

void patientList::askDelete(patientRow* row) {
    if (!row) return;
    row->retain();
    std::weak_ptr<bool> alive = alive_;
    const std::string question =
        formatText(tr("pl.deleteAsk", "Delete %s and all of their images from this workstation?").c_str(),
                   row->name.empty() ? row->patientIDHospital.c_str() : dcmSDK::displayPersonName(row->name).c_str());
    confirm(question, tr("pl.delete", "Delete"), [this, alive, row]() {
        if (!alive.expired()) deletePatient(row);
        row->release();
    });
}

void patientList::deletePatient(patientRow* row) {
    dicomDB* db = archive();
    if (!db) return;
    NSNotificationCenter::getInstance()->postText(nullptr, kNotifyPatientDeleted, row->patientID, nullptr, true);
    row->retain();
    auto ok = std::make_shared<bool>(false);
    auto reason = std::make_shared<std::string>();
    std::weak_ptr<bool> alive = alive_;
    const std::string id = row->patientID;
    // The database removes the rows first and then only folders inside the archive.
    NSRunableThread::create([db, id, ok, reason](void*) { *ok = db->deletePatient(id, reason.get()); }, nullptr,
                            nullptr, [this, alive, row, ok, reason, db, id]() {
                                if (!alive.expired()) {
                                    // Rows gone but a folder kept: the row goes too.
                                    if (*ok || !db->patientExists(id)) removeRow(row);
                                    if (!*ok) showMessage(*reason, 5);
                                }
                                row->release();
                            });
}

void patientList::removeRow(patientRow* row) {
    auto it = std::find(rows_.begin(), rows_.end(), row);
    if (it == rows_.end()) return;
    rows_.erase(it);
    auto shown = std::find(shown_.begin(), shown_.end(), row);
    if (shown != shown_.end()) {
        table_->removeRow(static_cast<int>(shown - shown_.begin()));
        shown_.erase(shown);
    }
    if (studies_->currentPatient() == row->patientID) {
        studies_->clear();
        if (isWide()) {
            fillStudyPane();
        } else {
            if (studies_->onBack) studies_->onBack();
            studies_->setVisible(false);
        }
    }
    row->release();
    updatePrompt();
}

void patientList::importPath(const std::string& path) {
    if (path.size() <= 1) return;
    if (!importer_) {
        showMessage(tr("pl.noArchive", "The local archive could not be opened."), 5);
        return;
    }
    importer_->importFromPath(path);
    showMessage(tr("pl.importing", "Importing…"), 2);
}

void patientList::onNotification(uint32_t id, NSNotificationData* data) {
    if (id == kNotifyNewImageJson) {
        bool added = false;
        patientRow* row = applyNewImage(rows_, data->text, nowText(), &added);
        if (!row) return;
        if (added) refilter();
        else refreshRow(row);
    } else if (id == kNotifySeriesDeleted) {
        dicomDB* db = archive();
        for (patientRow* r : rows_)
            if (r->patientID == data->text) {
                if (db && !db->patientExists(r->patientID)) removeRow(r);
                break;
            }
    } else if (id == NSUI::kNotifyActiveNodes) {
        setActiveNodes(data->intValue);
    } else if (id == NSUI::kNotifyCaptureWritten || id == NSUI::kNotifyFavoriteImage) {
        ++favorites_;
        updateBadges();
    } else if (id == kNotifyOutOfMemory) {
        showMessage("Memory is not enough.", 5);
    } else if (id == kNotifyThumbnailsReady) {
        for (int i = 0; i < 6; ++i) engine::TextureCache::getInstance()->removeTextureForKey(thumbnailPath(data->text, i));
        dicomDB* db = archive();
        for (patientRow* r : shown_)
            if (db && db->getRoot() + r->path == data->text) refreshRow(r);
    } else if (id == kNotifyUnzipDone) {
        if (data->intValue != 1) showMessage(tr("pl.unzipFailed", "The zip archive could not be extracted."), 5);
    }
}

}  // namespace screens
