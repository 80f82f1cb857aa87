/*
 * Builds the query/retrieve dialog, which has a row of address, port, AE title and patient fields
 * above a results list, and drives the data service's finder and getter. A search saves the
 * address fields to local config and starts a patient-name query. Each study result arrives by
 * notification, is listed, and at once starts a quiet per-study query whose series results are
 * placed beneath their study. Retrieving a series marks its row requested; the get-started and
 * get-progress notifications then move it through downloading to done, and each change redraws
 * only that row's visible cell. The dialog is the list's delegate and builds every row cell
 * itself.
 */
#include "screens/dcmFinderScreen.h"

#include "engine/Director.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Scene.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSRichText.h"
#include "framework/NSText.h"
#include "framework/NSTheme.h"
#include "framework/UILocalConfig.h"
#include "network/dataService.h"
#include "network/dcmQueryRecords.h"
#include "screens/dcmFinder.h"
#include "screens/dcmSendScreen.h"
#include "screens/screenCommon.h"
#include "toolkit/PersonName.h"

#include <filesystem>
#include <sstream>

namespace screens {

using namespace NSUI;
using engine::Size;

namespace {

// Study rows are taller than series rows because a study cell shows two lines of text and a series
// cell shows one.
constexpr float kStudyRow = 48;
constexpr float kSeriesRow = 36;
constexpr float kBarHeight = 52;
// Child tags inside a result cell: the background, eight reusable text labels (kL1..kL8) and the
// retrieve button. The tags are looked up again with getChildByTag each time a cell is redrawn.
enum { kBack = 1, kL1, kL2, kL3, kL4, kL5, kL6, kL7, kL8, kDownload };

std::string downloadFolder() {
    return dataService::downloadFolder();
}

}  // namespace

// Trims spaces, tabs and line breaks from both ends, then wraps the text in '*'. For example, "
// Smith " becomes "*Smith*". Text made only of whitespace is erased entirely by the first erase,
// and the second erase (npos + 1 = 0) leaves it empty, so the result is "**".
std::string namePattern(const std::string& textIn) {
    std::string text = textIn;
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    return "*" + text + "*";
}

// Touches are swallowed so that clicks do not reach the scene beneath. A failed build deletes the
// node at once, before autorelease, and returns nullptr.
dcmFinder* dcmFinder::create() {
    auto* f = new dcmFinder();
    f->setSwallowTouches(true);
    f->setTouchEnabled(true);
    if (!f->build()) {
        delete f;
        return nullptr;
    }
    f->autorelease();
    return f;
}

// Unregisters every notification observer and detaches the list's delegate, so neither can call
// back into this object once it is gone.
dcmFinder::~dcmFinder() {
    NSNotificationCenter::getInstance()->removeObservers(this);
    if (list_) list_->setDelegate(nullptr);
}

bool dcmFinder::build() {
    // The dialog panel carries the title bar and close button; every field, the list and the help
    // label are positioned against its size.
    engine::Node* panel = makeDialogPanel(this, "dcmFindWindow", "dcmFind.csb", tr("dcmfind.title", "Query and retrieve"),
                                          tr("dcmfind.close", "Close"), kBarHeight);
    const float w = panel->getContentSize().width, h = panel->getContentSize().height;

    // The query line: address, port, called title, patient, search.
    struct Field {
        NSTextField** field;
        const char* name;
        const char* key;
        const char* label;
        const char* setting;
        float share;
    };
    // Each field reads its saved value from the setting named here. The shares of the free width
    // add up to 1.0. With w = 900 and a 100-wide search button, fieldsW = 900 - 32 - 100 - 12 =
    // 756, so the address field is 756 * 0.26 - 8 ≈ 188.6 wide. The patient field has an empty
    // setting name and starts blank.
    const Field fields[] = {{&ip_, "editIP", "dcmfind.ip", "Address", "dicomServerIP", 0.26f},
                            {&port_, "editPort", "dcmfind.port", "Port", "dicomServerPort", 0.12f},
                            {&title_, "editTitle", "dcmfind.aet", "AE title", "dicomServerTitle", 0.2f},
                            {&patient_, "editPatient", "dcmfind.patient", "Patient name", "", 0.42f}};
    NSButton* searchButton = NSButton::create(tr("dcmfind.btnSearch", "Search"), "search");
    searchButton->setName("btnSearch");
    searchButton->setClickCallback([this](NSButton*) { search(); });
    const float lineY = h - kBarHeight - 34;
    // The free width for the fields is the panel width minus 16 margins on each side, the search
    // button and a 12 gap before it.
    const float fieldsW = w - 32 - searchButton->getContentSize().width - 12;
    float x = 16;
    for (const Field& f : fields) {
        const float fw = fieldsW * f.share - 8;
        engine::Label* l = makeLabel(tr(f.key, f.label), theme::kFontSmall, theme::kTextSecondary);
        l->setPosition(x, lineY + 24);
        panel->addChild(l, 1);
        NSTextField* field = NSTextField::create(tr(f.key, f.label), {x, lineY}, theme::kFontList, {0, 0.5f}, fw);
        field->setName(f.name);
        // The first character is checked, so the patient field's empty setting name skips loading
        // a saved value.
        if (*f.setting) field->setText(UILocalConfig::getConfigString(f.setting, ""));
        field->setCallback([this](int event, NSTextField*) {
            // Pressing confirm in any of the four fields runs the same search as the button.
            if (event == NSTextField::Confirmed) search();
        });
        panel->addChild(field, 2);
        *f.field = field;
        x += fw + 8;
    }
    port_->setInputKind(1);
    searchButton->setPosition(w - 16 - searchButton->getContentSize().width / 2, lineY);
    panel->addChild(searchButton, 2);

    list_ = NSListView::create();
    list_->setName("results");
    list_->setAnchorPoint({0, 0});
    list_->setPosition(12, 12);
    // The list fills the panel from the 12 margin up to just below the field labels (lineY - 24),
    // less another 12.
    list_->setContentSize({w - 24, lineY - 24 - 12});
    list_->setDelegate(this);
    panel->addChild(list_, 1);
    help_ = engine::Label::create(
        tr("dcmfind.help", "Type the archive's address, port and AE title and a patient name, then press Search."), "",
        theme::kFontList);
    help_->setName("help");
    help_->setTextColor(theme::rgba(theme::kTextSecondary));
    help_->setMaxLineWidth(w - 80);
    help_->setHorizontalAlignment(engine::TextHAlignment::Center);
    // Centred over the empty list. The help label doubles as the "Searching…" status until the
    // first row arrives.
    help_->setPosition(w / 2, (lineY - 24) / 2);
    panel->addChild(help_, 2);
    setKeyActions(nullptr, [this]() { removeFromParent(); });

    auto* center = NSNotificationCenter::getInstance();
    // Subscribes to study and series results and to retrieval start and progress; all four are
    // routed through onNotification.
    for (int id : {kNotifyStudyResult, kNotifySeriesResult, kNotifyGetProgress, kNotifyGetStarted})
        center->addObserver(this, nullptr, [this](engine::Ref*, uint32_t nid, NSNotificationData* d) { onNotification(nid, d); },
                            id);
    return true;
}

// Both fields must be non-empty, the address a dotted IPv4 and the port 1–65535. With quiet set, a
// failure returns false without showing a message, which is how background per-study queries call
// it.
bool dcmFinder::readAddress(std::string& ip, std::string& port, bool quiet) {
    ip = ip_->getText();
    port = port_->getText();
    if (ip.empty() || port.empty()) {
        if (!quiet) showMessage("Check the IP and PORT", 2);
        return false;
    }
    if (!isDottedIPv4(ip) || !isValidPort(port)) {
        if (!quiet) showMessage(tr("UnvalidIP", "Please enter a valid IPv4 address, e.g. 192.168.1.20"), 2);
        return false;
    }
    return true;
}

// Stops before touching the list if the address is invalid or the service has no finder. Only
// after that are the old rows cleared and the address, port and title saved for the next opening.
void dcmFinder::search() {
    std::string ip, port;
    if (!readAddress(ip, port, false)) return;
    dataService* service = dataService::getInstance();
    if (!service || !service->finder) return;
    list_->clearRows();
    UILocalConfig::setConfigString("dicomServerIP", ip);
    UILocalConfig::setConfigString("dicomServerPort", port);
    UILocalConfig::setConfigString("dicomServerTitle", title_->getText());
    // An empty patient field still searches, with the pattern "**".
    const std::string pattern = namePattern(patient_->getText());
    service->finder->findPatientByName(ip.c_str(), port.c_str(), "", title_->getText().c_str(), pattern.c_str());
    help_->setString(tr("dcmfind.searching", "Searching…"));
    help_->setVisible(true);
}

void dcmFinder::addStudy(const dcmStudyRecord& r) {
    // Starts the series query for this study before listing it. The quiet address check means a
    // field edited meanwhile silently skips the series query rather than showing a message.
    std::string ip, port;
    dataService* service = dataService::existingInstance();
    if (service && service->finder && readAddress(ip, port, true))
        service->finder->findStudyByUID(ip.c_str(), port.c_str(), "", title_->getText().c_str(), r.studyUID.c_str());
    // The new row starts with a reference from new; insertRow is handed it, and release then drops
    // the local reference.
    auto* row = new finderRow;
    row->isStudy = true;
    row->dateTime = r.dateTime;
    row->institution = r.institution;
    row->studyDescription = r.studyDescription;
    row->patientName = r.patientName;
    row->patientID = r.patientID;
    row->birthDate = r.birthDate;
    row->sex = r.sex;
    row->studyUID = r.studyUID;
    row->studyID = r.studyID;
    list_->insertRow(-1, row);
    row->release();
    help_->setVisible(false);
}

// Series rows carry no isStudy flag, so they are drawn one line high with a retrieve button.
void dcmFinder::addSeries(const dcmSeriesRecord& r) {
    auto* row = new finderRow;
    row->dateTime = r.dateTime;
    row->modality = r.modality;
    row->seriesDescription = r.seriesDescription;
    row->studyUID = r.studyUID;
    row->seriesUID = r.seriesUID;
    row->seriesNumber = r.seriesNumber;
    row->instanceCount = r.instanceCount;
    // Looks for the study row with the same UID. The series is inserted right after it (at = i +
    // 1), so a later series of the same study ends up above earlier ones. With no matching study,
    // at stays -1 and the row is appended at the end. The study's patient name is copied over
    // because download passes it to the getter.
    int at = -1;
    for (int i = 0; i < list_->getRowCount(); ++i) {
        auto* s = static_cast<finderRow*>(list_->rowObject(i));
        if (s->isStudy && s->studyUID == r.studyUID) {
            row->patientName = s->patientName;
            at = i + 1;
            break;
        }
    }
    list_->insertRow(at, row);
    row->release();
    help_->setVisible(false);
}

void dcmFinder::download(finderRow* row) {
    // Study rows, rows already downloading and rows already requested are ignored, so repeated
    // clicks queue a series only once.
    if (!row || row->isStudy || row->downloading || row->requested) return;
    std::string ip, port;
    if (!readAddress(ip, port, false)) return;
    std::error_code ec;
    // The error_code overloads keep filesystem failures from throwing. Success is judged only by
    // whether the folder exists afterwards.
    std::filesystem::create_directories(downloadFolder(), ec);
    if (!std::filesystem::is_directory(downloadFolder(), ec)) {
        showMessage("Failed to create buffer", 2);
        return;
    }
    dataService* service = dataService::getInstance();
    if (!service || !service->getter) return;
    // The row is marked requested before the getter call. If the call fails, the flag is reset, so
    // the button becomes available again.
    row->requested = true;
    row->done = false;
    if (!service->getter->getSeriesByUID(ip.c_str(), port.c_str(), "", title_->getText().c_str(), row->studyUID.c_str(),
                                         row->seriesUID.c_str(), downloadFolder().c_str(), row->patientName.c_str(),
                                         row->seriesNumber.c_str(), row->modality.c_str())) {
        row->requested = false;
        showMessage(formatText("Failed to download %s(%s,%s)", row->patientName.c_str(), row->seriesNumber.c_str(),
                               row->modality.c_str()),
                    5);
    }
    redraw(row);
}

// Only cells on screen are rebuilt; off-screen rows pick up their new state when cellAtIndex next
// draws them.
void dcmFinder::redraw(finderRow* row) {
    for (NSTableViewCell* cell : list_->visibleCells())
        if (list_->rowObject(cell->getIndex()) == row) cellAtIndex(list_, cell->getIndex(), cell->getContentSize());
}

void dcmFinder::onNotification(uint32_t id, NSNotificationData* data) {
    if (id == kNotifyStudyResult) {
        // The notification carries a heap record. Clearing data->pointer takes ownership, so this
        // handler is the only one that deletes it.
        auto* r = static_cast<dcmStudyRecord*>(data->pointer);
        data->pointer = nullptr;
        if (r) addStudy(*r);
        delete r;
    } else if (id == kNotifySeriesResult) {
        auto* r = static_cast<dcmSeriesRecord*>(data->pointer);
        data->pointer = nullptr;
        if (r) addSeries(*r);
        delete r;
    } else if (id == kNotifyGetStarted) {
        // When a retrieval starts, the requested row with that series UID switches to downloading
        // at 0 %. Any other row still shown as downloading is reset to neither downloading nor
        // requested.
        for (int i = 0; i < list_->getRowCount(); ++i) {
            auto* r = static_cast<finderRow*>(list_->rowObject(i));
            if (r->requested && r->seriesUID == data->text) {
                r->downloading = true;
                r->percent = 0;
                redraw(r);
            } else if (r->downloading) {
                r->downloading = r->requested = false;
                redraw(r);
            }
        }
    } else if (id == kNotifyGetProgress) {
        // series UID | remaining | completed | failed | warning
        std::vector<std::string> f;
        std::stringstream in(data->text);
        // Splits the text at '|'. Fewer than five fields ends the handler without changing any
        // row.
        for (std::string part; std::getline(in, part, '|');) f.push_back(part);
        if (f.size() < 5) return;
        for (int i = 0; i < list_->getRowCount(); ++i) {
            auto* r = static_cast<finderRow*>(list_->rowObject(i));
            if (!r->downloading || r->seriesUID != f[0]) continue;
            const int remaining = std::atoi(f[1].c_str()), completed = std::atoi(f[2].c_str());
            const int failed = std::atoi(f[3].c_str()), warning = std::atoi(f[4].c_str());
            // For example, remaining 30, completed 60, failed 0 and warning 10 gives total 100 and
            // percent (100 - 30) * 100 / 100 = 70. When remaining reaches 0, the row is finished,
            // and it counts as done only with no failures and no warnings.
            const int total = remaining + completed + failed + warning;
            if (remaining == 0) {
                r->downloading = r->requested = false;
                r->done = failed == 0 && warning == 0;
                if (!r->done) showMessage("Failed to download the whole series", 2);
            } else if (total > 0) {
                r->percent = (total - remaining) * 100 / total;
            }
            redraw(r);
        }
    }
}

// A null row object gets the series height.
Size dcmFinder::cellSizeForIndex(NSTableView* table, int, engine::Ref* row) {
    auto* r = static_cast<finderRow*>(row);
    return {table->getContentSize().width, r && r->isStudy ? kStudyRow : kSeriesRow};
}

NSTableViewCell* dcmFinder::cellAtIndex(NSTableView* table, int index, Size size) {
    auto* row = static_cast<finderRow*>(table->rowObject(index));
    NSTableViewCell* cell = nullptr;
    // A cell already showing this index is reused first, so redraw updates it in place; after that
    // a dequeued spare is tried, and only then is a new cell built.
    for (NSTableViewCell* c : table->visibleCells())
        if (c->getIndex() == index) cell = c;
    if (!cell) cell = table->dequeueCell();
    if (!cell) {
        cell = NSTableViewCell::create();
        cell->addChild(engine::LayerColor::create(theme::rgba(theme::kPanel), size.width, size.height), -110, kBack);
        for (int tag = kL1; tag <= kL8; ++tag) cell->addChild(makeLabel("", theme::kFontSmall, theme::kTextSecondary), 1, tag);
        NSButton* get = NSButton::create(tr("dcmfind.btnDownload", "Retrieve"), "cloud_download", 120);
        get->setName("btnDownload");
        // The row is looked up from the cell's index at click time, because reused cells show
        // different rows over their life.
        get->setClickCallback([this, cell](NSButton*) { download(static_cast<finderRow*>(list_->rowObject(cell->getIndex()))); });
        cell->addChild(get, 2, kDownload);
    }
    cell->setContentSize(size);
    auto* back = static_cast<engine::LayerColor*>(cell->getChildByTag(kBack));
    back->setContentSize(size);
    if (!row) return cell;
    // Study rows get the raised background and series rows the plain panel colour, which sets the
    // studies apart from their series.
    back->setColor(row->isStudy ? theme::kRaised : theme::kPanel);
    const float w = size.width;
    // Layout of one label: x and width as fractions of the text width, y as an absolute height in
    // the cell, and primary selects the main text colour.
    struct Text {
        const char* name;
        std::string text;
        float x, y, width;
        bool primary;
    };
    std::vector<Text> texts;
    // Studies use two text lines at 68 % and 30 % of the cell height; series use one line at the
    // middle.
    const float top = size.height * 0.68f, bottom = size.height * 0.3f, mid = size.height / 2;
    if (row->isStudy) {
        texts = {{"name", dcmSDK::displayPersonName(row->patientName), 0.0f, top, 0.3f, true},
                 {"id", row->patientID, 0.3f, top, 0.16f, false},
                 {"sex", row->sex, 0.46f, top, 0.06f, false},
                 {"birthday", row->birthDate, 0.52f, top, 0.14f, false},
                 {"studydate", row->dateTime, 0.66f, top, 0.34f, false},
                 {"desc", row->studyDescription, 0.0f, bottom, 0.46f, false},
                 {"hospital", row->institution, 0.46f, bottom, 0.34f, false},
                 {"studyid", row->studyID, 0.8f, bottom, 0.2f, false}};
    } else {
        // The state column shows Done, then a percentage while downloading, then Waiting while
        // only requested, and is blank otherwise.
        const std::string state = row->done ? tr("sd.done", "Done")
                                  : row->downloading ? formatText("%d%%", row->percent)
                                  : row->requested   ? tr("sd.waiting", "Waiting")
                                                     : "";
        texts = {{"seriesid", "#" + row->seriesNumber, 0.04f, mid, 0.1f, false},
                 {"modality", row->modality, 0.14f, mid, 0.1f, false},
                 {"number", row->instanceCount + tr("dcmfind.images", " images"), 0.24f, mid, 0.16f, false},
                 {"desc", row->seriesDescription, 0.4f, mid, 0.44f, true},
                 {"state", state, 0.86f, mid, 0.14f, false}};
    }
    // Series rows keep 130 extra points free on the right for the 120-wide retrieve button. With w
    // = 1000, a study's name label sits at x = 12 and is fitted to 976 * 0.3 - 8 = 284.8.
    const float textW = w - (row->isStudy ? 24 : 24 + 130);
    for (int tag = kL1; tag <= kL8; ++tag) {
        auto* l = static_cast<engine::Label*>(cell->getChildByTag(tag));
        const size_t i = static_cast<size_t>(tag - kL1);
        // Study rows use all eight labels and series rows five; the labels beyond the list are
        // hidden rather than removed, so a reused cell can switch between kinds.
        l->setVisible(i < texts.size());
        if (i >= texts.size()) continue;
        const Text& t = texts[i];
        l->setName(t.name);
        l->setTextColor(theme::rgba(t.primary ? theme::kText : theme::kTextSecondary));
        l->setPosition(12 + textW * t.x, t.y);
        setFittedText(l, t.text, textW * t.width - 8);
    }
    auto* get = static_cast<NSButton*>(cell->getChildByTag(kDownload));
    get->setVisible(!row->isStudy);
    // The button is disabled from the moment of the request until the download ends or is reset.
    get->setEnabled(!row->requested && !row->downloading);
    get->setPosition(w - 12 - 60, mid);
    return cell;
}

void openQueryScreen() {
    engine::Scene* scene = engine::Director::getInstance()->getRunningScene();
    if (!scene) return;
    dcmFinder* screen = dcmFinder::create();
    if (!screen) return;
    // Added at z-order 9000 so the dialog covers the rest of the running scene.
    scene->addChild(screen, 9000);
}

}  // namespace screens
