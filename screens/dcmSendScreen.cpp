/*
 * Builds the send screen, which has two lists side by side or stacked: DICOM nodes on one side and
 * the data service's transfers on the other. nodeRows turns the archive's neighbour records into
 * list rows, with fixed rows first: this workstation (or a no-network notice) and a row for an
 * address typed by hand. A node's send button queues a dcmSendingObject in the service.
 * refreshTasks mirrors the service's send queue and retrieval list into the transfer list once a
 * second and on transfer notifications, and rebuilds rows only when the set or order changes. The
 * address checks here are also used by the query screen.
 */
#include "screens/dcmSendScreen.h"

#include "archive/dcmNodeRecord.h"
#include "archive/dicomDB.h"
#include "engine/Director.h"
#include "engine/IdleProbes.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Scene.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSRichText.h"
#include "framework/NSText.h"
#include "framework/NSTheme.h"
#include "network/dataService.h"
#include "network/netInterfaces.h"
#include "network/netSettings.h"
#include "network/sniffer.h"
#include "screens/dcmSend.h"
#include "screens/screenCommon.h"

#include <algorithm>
#include <cstdio>

namespace screens {

using namespace NSUI;
using engine::Size;

namespace {

// The typed-address row is taller than the others because it holds a text field below its name.
constexpr float kNodeRow = 52;
constexpr float kManualRow = 68;
constexpr float kTaskRow = 48;
constexpr float kBarHeight = 52;
// Child tags for node cells (background, labels, icons, send button, address field) and for
// transfer cells (address, path, ratio, retry and remove buttons).
enum { kBack = 1, kName, kLast, kDevice, kWifi, kSend, kInput, kIp, kPath, kRatio, kRetry, kDel };

bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Device codes 1 and 3 get one icon, 4 another, and any other code the grid icon.
const char* deviceIcon(int device) {
    switch (device) {
        case 1: case 3: return "info";
        case 4: return "view_quilt";
        default: return "grid_view";
    }
}

std::string localAddress() {
    // The sniffer's address is preferred. Without a sniffer, the first system interface is used,
    // and an empty string is returned when there are no interfaces.
    if (sniffer* s = sniffer::getInstance()) return s->localAddress();
    // Reading the interfaces sends nothing.
    std::vector<netInterface> list = netInterfaces::systemInterfaces();
    return list.empty() ? std::string() : list.front().address;
}

}  // namespace

bool isDottedIPv4(const std::string& text) {
    int parts = 0;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!allDigits(part) || part.size() > 3 || std::stoi(part) > 255) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

bool isValidPort(const std::string& text) {
    // At most five digits keeps stoi in range; the value must then fall within 1–65535.
    if (!allDigits(text) || text.size() > 5) return false;
    const int p = std::stoi(text);
    return p >= 1 && p <= 65535;
}

bool parseManualAddress(const std::string& textIn, std::string& ip, std::string& port) {
    std::string text = textIn;
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(" \t") + 1);
    const size_t colon = text.find(':');
    const std::string address = text.substr(0, colon);
    const std::string newPort = colon == std::string::npos ? port : text.substr(colon + 1);
    if (!isDottedIPv4(address) || !isValidPort(newPort)) return false;
    ip = address;
    port = newPort;
    return true;
}

// Both texts must parse as "Y-M-D h:m:s" and fall on the same day. Seen at 10:00:05 and now
// 10:00:12 gives diff 7, so the node is recent. A time on the previous day, or a lastSeen later
// than now (negative diff), is judged by these same checks.
bool seenRecently(const std::string& lastSeen, const std::string& now) {
    int y, mo, d, h, mi, s, Y, MO, D, H, MI, S;
    if (std::sscanf(lastSeen.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return false;
    if (std::sscanf(now.c_str(), "%d-%d-%d %d:%d:%d", &Y, &MO, &D, &H, &MI, &S) != 6) return false;
    if (y != Y || mo != MO || d != D) return false;
    const int diff = (H * 3600 + MI * 60 + S) - (h * 3600 + mi * 60 + s);
    return diff < 10;
}

// rowKind 2 is an information row that cannot send, 1 is the typed-address row and 0 is a stored
// node. Every row returned carries one reference that the caller releases.
std::vector<dcmNodeObject*> nodeRows(const std::string& local, const std::vector<dcmNodeRecord>& nodes,
                                     const std::string& now, int& fixedRows, const std::string& localPort) {
    std::vector<dcmNodeObject*> rows;
    if (!local.empty() && local != "0.0.0.0") {
        auto* own = new dcmNodeObject;
        own->rowKind = 2;
        own->appid = "localip";
        own->ip = local + ":" + localPort;
        own->name = tr("local", "This workstation");
        own->sendLocked = true;
        rows.push_back(own);
        auto* manual = new dcmNodeObject;
        manual->rowKind = 1;
        manual->appid = "input";
        manual->ip = local.substr(0, local.rfind('.') + 1);
        manual->name = tr("sd.manual", "Address typed by hand");
        rows.push_back(manual);
    } else {
        auto* none = new dcmNodeObject;
        none->rowKind = 2;
        none->appid = "localip";
        none->ip = tr("dicomSendNoWifiPrompt", "No network connection");
        none->name = tr("dicomSendCheckWifi", "Check the network connection and try again");
        none->sendLocked = true;
        rows.push_back(none);
        // An address can still be typed: a node on this machine, or a network that the
        // interfaces do not show.
        auto* manual = new dcmNodeObject;
        manual->rowKind = 1;
        manual->appid = "input";
        manual->name = tr("sd.manual", "Address typed by hand");
        rows.push_back(manual);
    }
    // There are two fixed rows in both branches; stored nodes are placed after them.
    fixedRows = static_cast<int>(rows.size());
    for (const dcmNodeRecord& n : nodes) {
        auto* o = new dcmNodeObject;
        o->id = n.id;
        o->device = n.device;
        o->lastTime = n.lastTime;
        o->lastSeen = n.lastSeen;
        o->saveType = n.saveType;
        o->ip = n.ip;
        o->port = n.port;
        o->name = n.name;
        o->appid = n.appid;
        // Active nodes go just below the fixed rows, so the latest of them comes first.
        if (seenRecently(n.lastSeen, now)) rows.insert(rows.begin() + fixedRows, o);
        else rows.push_back(o);
    }
    return rows;
}

dcmSend* dcmSend::create() {
    auto* s = new dcmSend();
    s->setSwallowTouches(true);
    s->setTouchEnabled(true);
    if (!s->build()) {
        delete s;
        return nullptr;
    }
    s->autorelease();
    return s;
}

// Observers and both list delegates are detached so that no callback reaches a destroyed screen.
dcmSend::~dcmSend() {
    NSNotificationCenter::getInstance()->removeObservers(this);
    if (nodes_) nodes_->setDelegate(nullptr);
    if (tasks_) tasks_->setDelegate(nullptr);
}

bool dcmSend::build() {
    engine::Label* title = nullptr;
    engine::Node* panel = makeDialogPanel(this, "dcmNodeWindow", "dcmNode.csb", tr("dcmNode_title", "DICOM nodes"),
                                          tr("sd.close", "Close"), kBarHeight, &title);
    const float w = panel->getContentSize().width, h = panel->getContentSize().height;
    target_ = makeLabel("", theme::kFontSmall, theme::kTextSecondary);
    target_->setName("sendTarget");
    target_->setPosition(16 + title->getContentSize().width + 16, h - kBarHeight / 2);
    panel->addChild(target_, 1);
    // Nodes on the left (or on top of a narrow panel), transfers beside them.
    const bool sideBySide = w >= 760;
    const float listH = h - kBarHeight - 12;
    const float nodesW = sideBySide ? std::floor(w * 0.55f) - 12 : w - 24;
    nodes_ = NSListView::create();
    nodes_->setName("list");
    nodes_->setAnchorPoint({0, 0});
    tasks_ = NSListView::create();
    tasks_->setName("sending");
    tasks_->setAnchorPoint({0, 0});
    if (sideBySide) {
        nodes_->setPosition(12, 12);
        nodes_->setContentSize({nodesW, listH - 12});
        tasks_->setPosition(12 + nodesW + 12, 12);
        tasks_->setContentSize({w - nodesW - 36, listH - 12});
    } else {
        nodes_->setPosition(12, 12 + listH * 0.45f);
        nodes_->setContentSize({nodesW, listH * 0.55f - 12});
        tasks_->setPosition(12, 12);
        tasks_->setContentSize({nodesW, listH * 0.45f - 8});
    }
    nodes_->setDelegate(this);
    tasks_->setDelegate(this);
    panel->addChild(nodes_, 1);
    panel->addChild(tasks_, 1);
    help_ = engine::Label::create(tr("sd.help", "Transfers appear here. Choose a node and press its send button."), "",
                                  theme::kFontList);
    help_->setName("helpbk");
    help_->setTextColor(theme::rgba(theme::kTextSecondary));
    // Centred over the transfer list, so it is visible only while that list has no rows.
    help_->setMaxLineWidth(tasks_->getContentSize().width - 24);
    help_->setHorizontalAlignment(engine::TextHAlignment::Center);
    help_->setPosition(tasks_->getPositionX() + tasks_->getContentSize().width / 2,
                       tasks_->getPositionY() + tasks_->getContentSize().height / 2);
    panel->addChild(help_, 2);
    setKeyActions(nullptr, [this]() { removeFromParent(); });

    auto* center = NSNotificationCenter::getInstance();
    // Transfer events redraw the transfer list; echo answers and heard nodes rebuild the node
    // list.
    for (int id : {kNotifyEchoAnswer, kNotifyGetProgress, kNotifyGetFailed, kNotifySendProgress, kNotifySendDone,
                   kNotifySendFailed, kNotifyRemoveTask, kNotifyNodeHeard})
        center->addObserver(this, nullptr, [this](engine::Ref*, uint32_t nid, NSNotificationData* d) { onNotification(nid, d); },
                            id);
    // Transfers move on without notifications of their own (retrieval progress lives in
    // the toolkit's list): the rows are brought up to date once a second.
    schedule([this](float) { refreshTasks(); }, 1.0f, "_dcmSendTasks");
    return true;
}

// The first call pings through the sniffer so nodes on the network can answer; later calls only
// change the target.
void dcmSend::setTarget(const std::string& path, const std::string& description) {
    path_ = path;
    description_ = description;
    setFittedText(target_, description.empty() ? "" : tr("sd.sending", "To send: ") + description, 420);
    if (firstEnter_) {
        firstEnter_ = false;
        if (sniffer* s = sniffer::getInstance()) s->ping();
    }
}

void dcmSend::refresh() {
    std::vector<dcmNodeRecord> records;
    if (dicomDB* db = archive()) db->loadNeighbors(records);
    // fixedRows_ is set by nodeRows. The old rows are cleared only after the new ones are built.
    std::vector<dcmNodeObject*> rows = nodeRows(localAddress(), records, nowText(), fixedRows_, netSettings::localPort());
    nodes_->clearRows();
    for (dcmNodeObject* r : rows) {
        nodes_->insertRow(-1, r);
        r->release();
    }
    refreshTasks();
}

void dcmSend::refreshTasks() {
    dataService* service = dataService::existingInstance();
    std::vector<engine::Ref*> wanted;
    if (service) {
        // Finished sends (Done at 100 %) stay in the list; unfinished ones are shown unless
        // removed. A Done send below 100 % that was not removed is left out by the outer test.
        for (dcmSendingObject* t : service->sendQueue)
            if (t->state != dcmTask::Done || t->progress >= 100.0f) {
                // Tasks removed from the list are marked done at 0 %; finished ones stay.
                if (t->state == dcmTask::Done && t->note == "removed") continue;
                wanted.push_back(t);
            }
        for (dcmGetingObject* t : service->refreshRetrieveTasks())
            if (t->state != dcmTask::Done) wanted.push_back(t);
    }
    // The rows are rebuilt only when the wanted tasks differ in count, identity or order from the
    // current rows. The scroll distance is restored afterwards, so a once-a-second refresh does
    // not jump the view; otherwise only the visible cells are redrawn.
    bool same = static_cast<int>(wanted.size()) == tasks_->getRowCount();
    for (size_t i = 0; same && i < wanted.size(); ++i) same = tasks_->rowObject(static_cast<int>(i)) == wanted[i];
    if (!same) {
        const float distance = tasks_->scrollDistance();
        tasks_->clearRows();
        for (engine::Ref* t : wanted) tasks_->insertRow(-1, t);
        tasks_->refreshNow();
        tasks_->setScrollDistance(distance);
    } else {
        for (engine::Ref* t : wanted) redrawTask(t);
    }
    help_->setVisible(wanted.empty());
}

void dcmSend::redrawTask(engine::Ref* task) {
    for (NSTableViewCell* cell : tasks_->visibleCells())
        if (tasks_->rowObject(cell->getIndex()) == task) taskCell(cell->getIndex(), cell->getContentSize());
}

void dcmSend::sendTo(dcmNodeObject* node) {
    // Without a path there is nothing to send, and every node only shows the hint.
    if (path_.empty() || !node) {
        showMessage("Please choose a patient or series, and open again.", 1.5f);
        return;
    }
    if (node->sendLocked) return;
    if (node->rowKind == 1) {
        // The manual row: the address in its field decides.
        std::string ip = node->ip, port = node->port;
        // The typed address is read from the visible cell of the manual row. If that row is
        // scrolled out of view the text is empty and parsing fails.
        std::string typed;
        for (NSTableViewCell* cell : nodes_->visibleCells())
            if (nodes_->rowObject(cell->getIndex()) == node)
                typed = static_cast<NSTextField*>(cell->getChildByTag(kInput))->getText();
        if (!parseManualAddress(typed, ip, port)) {
            showMessage(tr("UnvalidIP", "Please enter a valid IPv4 address, e.g. 192.168.1.20"), 1.5f);
            return;
        }
        node->ip = ip;
        node->port = port;
    }
    dataService* service = dataService::getInstance();
    if (!service) return;
    // A send to the same address, port and path that is not Done is not queued twice; the list
    // scrolls to the existing one instead.
    for (dcmSendingObject* t : service->sendQueue)
        if (t->ip == node->ip && t->port == node->port && t->path == path_ && t->state != dcmTask::Done) {
            const int row = tasks_->indexOfRow(t);
            if (row >= 0) tasks_->scrollToRow(row);
            node->sendLocked = true;
            return;
        }
    // Stored nodes lock after one send to this target; the manual row stays unlocked so another
    // address can be typed.
    node->sendLocked = node->rowKind != 1;  // the manual row can send to another address next
    auto* task = new dcmSendingObject;
    task->ip = node->ip;
    task->port = node->port;
    task->name = node->rowKind == 1 ? std::string() : node->name;
    task->path = path_;
    task->description = description_;
    task->state = dcmTask::Waiting;
    // The service is given the task, and release then drops the creation reference.
    service->addSendTask(task);
    task->release();
    help_->setVisible(false);
    refreshTasks();
}

Size dcmSend::cellSizeForIndex(NSTableView* table, int, engine::Ref* row) {
    if (table != nodes_) return {table->getContentSize().width, kTaskRow};
    // The row of the typed address holds its name above a text field.
    auto* node = static_cast<dcmNodeObject*>(row);
    return {table->getContentSize().width, node && node->rowKind == 1 ? kManualRow : kNodeRow};
}

NSTableViewCell* dcmSend::cellAtIndex(NSTableView* table, int index, Size size) {
    return table == nodes_ ? nodeCell(index, size) : taskCell(index, size);
}

// Cell reuse follows the same order as the transfer cells: a visible cell at this index first,
// then a dequeued one, then a new one.
NSTableViewCell* dcmSend::nodeCell(int index, Size size) {
    auto* node = static_cast<dcmNodeObject*>(nodes_->rowObject(index));
    NSTableViewCell* cell = nullptr;
    for (NSTableViewCell* c : nodes_->visibleCells())
        if (c->getIndex() == index) cell = c;
    if (!cell) cell = nodes_->dequeueCell();
    if (!cell) {
        cell = NSTableViewCell::create();
        cell->addChild(engine::LayerColor::create(theme::rgba(theme::kPanel), size.width, size.height), -110, kBack);
        const char* names[] = {"name", "last"};
        for (int tag : {kName, kLast}) {
            engine::Label* l = makeLabel("", tag == kName ? theme::kFontList : theme::kFontSmall,
                                         tag == kName ? theme::kText : theme::kTextSecondary);
            l->setName(names[tag - kName]);
            cell->addChild(l, 1, tag);
        }
        engine::Label* device = createIcon("grid_view", 20, theme::kTextSecondary);
        device->setName("device");
        cell->addChild(device, 1, kDevice);
        engine::Label* wifi = createIcon("fiber_manual_record", 12, theme::kTextSecondary);
        wifi->setName("wifi");
        cell->addChild(wifi, 1, kWifi);
        NSButton* send = NSButton::create(tr("sd.send", "Send"), "send", 96);
        send->setName("dcmNode_send");
        send->setClickCallback([this, cell](NSButton*) {
            // The node is looked up from the cell's current index at click time, because cells are
            // reused.
            sendTo(static_cast<dcmNodeObject*>(nodes_->rowObject(cell->getIndex())));
        });
        cell->addChild(send, 2, kSend);
        NSTextField* input = NSTextField::create("a.b.c.d:port", {0, 0}, theme::kFontList, {0, 0.5f}, 200);
        input->setName("inputIP");
        input->setCallback([this, cell](int event, NSTextField* f) {
            auto* n = static_cast<dcmNodeObject*>(nodes_->rowObject(cell->getIndex()));
            if (!n || n->rowKind != 1) return;
            // Typing unlocks the row; the address is checked when sending.
            n->sendLocked = false;
            if (event == NSTextField::Confirmed) sendTo(n);
            (void)f;
        });
        cell->addChild(input, 2, kInput);
    }
    cell->setContentSize(size);
    auto* back = static_cast<engine::LayerColor*>(cell->getChildByTag(kBack));
    back->setContentSize(size);
    back->setColor(index % 2 ? theme::kPanel : theme::kRaised);
    if (!node) return cell;
    const bool manual = node->rowKind == 1;
    auto* name = static_cast<engine::Label*>(cell->getChildByTag(kName));
    auto* last = static_cast<engine::Label*>(cell->getChildByTag(kLast));
    auto* device = static_cast<engine::Label*>(cell->getChildByTag(kDevice));
    auto* wifi = static_cast<engine::Label*>(cell->getChildByTag(kWifi));
    auto* send = static_cast<NSButton*>(cell->getChildByTag(kSend));
    auto* input = static_cast<NSTextField*>(cell->getChildByTag(kInput));
    const float textW = size.width - 36 - 110 - 12;
    // Fixed rows show the settings icon; stored nodes get an icon chosen from their device code.
    device->setString(iconText(node->rowKind ? "settings" : deviceIcon(node->device)));
    device->setPosition(18, size.height / 2);
    name->setPosition(36, manual ? size.height - 16 : size.height * 0.7f);
    setFittedText(name, node->name, textW - 16);
    wifi->setVisible(node->rowKind == 0);
    // The dot is in the accent colour for nodes heard in the last ten seconds, otherwise in the
    // error colour, and it sits just after the fitted name.
    wifi->setTextColor(theme::rgba(seenRecently(node->lastSeen, nowText()) ? theme::kAccent : theme::kError));
    wifi->setPosition(36 + std::min(name->getContentSize().width, textW - 16) + 12, size.height * 0.7f);
    last->setVisible(!manual);
    last->setPosition(36, size.height * 0.28f);
    std::string detail = node->rowKind == 0 ? node->ip + ":" + node->port + "   " + node->lastSeen : node->ip;
    setFittedText(last, detail, textW);
    input->setVisible(manual);
    if (manual) {
        input->setPosition(36, 20);
        input->setContentSize({std::max(120.0f, textW), input->getContentSize().height});
        // The field is prefilled only while empty, so typed text survives redraws.
        if (input->getText().empty()) input->setText(node->ip);
    }
    send->setName(manual ? "dcmNode_send_input" : "dcmNode_send");
    send->setVisible(node->rowKind != 2);
    // The manual row's button stays enabled even when locked, because sendTo parses the typed
    // address again.
    send->setEnabled(!node->sendLocked || manual);
    send->setPosition(size.width - 12 - 48, size.height / 2);
    return cell;
}

NSTableViewCell* dcmSend::taskCell(int index, Size size) {
    engine::Ref* row = tasks_->rowObject(index);
    NSTableViewCell* cell = nullptr;
    for (NSTableViewCell* c : tasks_->visibleCells())
        if (c->getIndex() == index) cell = c;
    if (!cell) cell = tasks_->dequeueCell();
    if (!cell) {
        cell = NSTableViewCell::create();
        cell->addChild(engine::LayerColor::create(theme::rgba(theme::kPanel), size.width, size.height), -110, kBack);
        const char* names[] = {"ip", "path", "ratio"};
        for (int tag : {kIp, kPath, kRatio}) {
            engine::Label* l = makeLabel("", tag == kIp ? theme::kFontList : theme::kFontSmall,
                                         tag == kIp ? theme::kText : theme::kTextSecondary);
            l->setName(names[tag - kIp]);
            cell->addChild(l, 1, tag);
        }
        NSButton* retry = NSButton::create(tr("sd.retry", "Retry"), "refresh", 90);
        retry->setName("dcmNodeSend_retry");
        retry->setClickCallback([this, cell](NSButton*) { retryTask(tasks_->rowObject(cell->getIndex())); });
        cell->addChild(retry, 2, kRetry);
        NSButton* del = NSButton::create("", "close", 28);
        del->setContentSize({28, 28});
        del->setName("del");
        del->setTooltip(tr("sd.removeTip", "Remove from the list"));
        del->setClickCallback([this, cell](NSButton*) { removeTask(tasks_->rowObject(cell->getIndex())); });
        cell->addChild(del, 2, kDel);
    }
    cell->setContentSize(size);
    auto* back = static_cast<engine::LayerColor*>(cell->getChildByTag(kBack));
    back->setContentSize(size);
    back->setColor(index % 2 ? theme::kPanel : theme::kRaised);
    if (!row) return cell;
    std::string ip, path;
    int state = 0;
    float progress = 0;
    if (auto* s = dynamic_cast<dcmSendingObject*>(row)) {
        // Send tasks show "name---ip", or "ip:port" for a manual send without a name, and then the
        // description, or the path when there is none.
        ip = s->name.empty() ? s->ip + ":" + s->port : s->name + "---" + s->ip;
        path = s->description.empty() ? s->path : s->description;
        state = s->state;
        progress = s->progress;
    } else if (auto* g = dynamic_cast<dcmGetingObject*>(row); g && g->fields.size() == 10) {
        ip = g->fields[7].empty() ? g->fields[0] : g->fields[7];
        path = g->fields[8] + "(" + g->fields[9] + (g->state == dcmTask::Failed ? "" : " " + g->totalText) + ")";
        state = g->state;
        progress = g->progress;
    }
    const float buttonsW = 90 + 8 + 28 + 12;
    auto* ipLabel = static_cast<engine::Label*>(cell->getChildByTag(kIp));
    ipLabel->setPosition(12, size.height * 0.68f);
    setFittedText(ipLabel, ip, size.width - buttonsW - 24);
    auto* pathLabel = static_cast<engine::Label*>(cell->getChildByTag(kPath));
    pathLabel->setPosition(12, size.height * 0.3f);
    setFittedText(pathLabel, path, size.width - buttonsW - 24);
    auto* ratio = static_cast<engine::Label*>(cell->getChildByTag(kRatio));
    ratio->setAnchorPoint({1, 0.5f});
    ratio->setPosition(size.width - 12 - 28 - 8, size.height / 2);
    // State 0 shows Waiting, 1 a percentage, and any other state Done. The ratio is hidden for
    // failed tasks, where the retry button takes its place.
    ratio->setString(state == 0 ? tr("sd.waiting", "Waiting")
                     : state == 1 ? formatText("%.0f%%", progress)
                                  : tr("sd.done", "Done"));
    ratio->setVisible(state != dcmTask::Failed);
    auto* retry = cell->getChildByTag(kRetry);
    retry->setVisible(state == dcmTask::Failed);
    retry->setPosition(size.width - 12 - 28 - 8 - 45, size.height / 2);
    cell->getChildByTag(kDel)->setPosition(size.width - 12 - 14, size.height / 2);
    return cell;
}

void dcmSend::removeTask(engine::Ref* task) {
    dataService* service = dataService::existingInstance();
    if (!task || !service) return;
    if (auto* s = dynamic_cast<dcmSendingObject*>(task)) {
        if (s->state == dcmTask::Running) {
            showMessage(tr("dcm_sending_msg", "This series is being sent; wait until it is done"), 1.5f);
            return;
        }
        // Marked done: the service never sends it.
        s->state = dcmTask::Done;
        s->note = "removed";
    } else if (auto* g = dynamic_cast<dcmGetingObject*>(task)) {
        if (g->state == dcmTask::Running) {
            showMessage("The downloading task can not be removed.", 1.5f);
            return;
        }
        // Only retrievals that are not running reach here; the service drops them from its list.
        service->removeFailedRetrieve(g);
    }
    tasks_->removeRowFor(task);
    refreshTasks();
}

void dcmSend::retryTask(engine::Ref* task) {
    dataService* service = dataService::existingInstance();
    if (!task || !service) return;
    if (auto* s = dynamic_cast<dcmSendingObject*>(task)) {
        // A failed send goes back to Waiting at 0 % and the service queue is run again.
        s->state = dcmTask::Waiting;
        s->progress = 0;
        s->note.clear();
        redrawTask(s);
        service->processSendQueue();
    } else if (auto* g = dynamic_cast<dcmGetingObject*>(task); g && g->fields.size() == 10) {
        // The fields are copied and the task retained so its data outlives removeFailedRetrieve.
        // The retrieval is then restarted with exactly the same ten arguments.
        std::vector<std::string> f = g->fields;
        g->retain();
        service->removeFailedRetrieve(g);
        if (service->getter)
            service->getter->getSeriesByUID(f[0].c_str(), f[1].c_str(), f[2].c_str(), f[3].c_str(), f[4].c_str(),
                                            f[5].c_str(), f[6].c_str(), f[7].c_str(), f[8].c_str(), f[9].c_str());
        g->release();
        refreshTasks();
    }
}

void dcmSend::onNotification(uint32_t id, NSNotificationData* data) {
    switch (id) {
        case kNotifySendProgress: case kNotifySendDone: case kNotifySendFailed: case kNotifyGetProgress:
        case kNotifyGetFailed: refreshTasks(); break;
        case kNotifyEchoAnswer: case kNotifyNodeHeard: refresh(); break;
        default: break;
    }
    (void)data;
}

void registerTransferProbe() {
    // The static local registers the probe only on the first call. The probe reports busy while
    // the finder has queries running, any send is waiting or running, or the getter's list is not
    // empty.
    static const int probe = engine::addIdleProbe("dicom queries and transfers", [] {
        dataService* service = dataService::existingInstance();
        if (!service) return false;
        if (service->finder && service->finder->running() > 0) return true;
        for (dcmSendingObject* t : service->sendQueue)
            if (t->state == dcmTask::Waiting || t->state == dcmTask::Running) return true;
        return service->getter && service->getter->getListSize() > 0;
    });
    (void)probe;
}

void openSendScreen(const std::string& path, const std::string& description) {
    engine::Scene* scene = engine::Director::getInstance()->getRunningScene();
    if (!scene) return;
    dcmSend* screen = dcmSend::create();
    if (!screen) return;
    // The target is set before refresh, so the first ping goes out before the node list is built.
    screen->setTarget(path, description);
    screen->refresh();
    scene->addChild(screen, 9000);
}

}  // namespace screens
