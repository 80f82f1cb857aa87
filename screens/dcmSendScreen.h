// dcmSend: the send screen. The known DICOM nodes (this workstation's own address, a row
// for an address typed by hand, then the nodes of the neighbour table, those seen in the
// last 10 seconds first) and the list of transfers (sending, then retrieving) with their
// progress, state, retry and removal.
//
// The address typed by hand is "a.b.c.d" or "a.b.c.d:port": four parts 0-255 and a port
// 1-65535; anything else is refused with a message and nothing is sent.
//
// Node names: "dcmNodeWindow" (the cover), "dcmNode.csb" (the panel), "btn_back", "list"
// (node rows "row<i>": "name", "last", "device", "wifi", and "dcmNode_send"; the manual
// row has "inputIP" and "dcmNode_send_input"), "sending" (task rows: "ip", "path",
// "ratio", "dcmNodeSend_retry", "del"), "helpbk", "sendTarget".
#pragma once

#include "framework/NSControls.h"
#include "framework/NSTableView.h"
#include "network/dcmTask.h"

#include <string>
#include <vector>

struct dcmNodeRecord;
namespace NSUI {
class NSNotificationData;
class NSTextField;
}  // namespace NSUI

namespace screens {

class dcmNodeObject : public engine::Ref {
public:
    int32_t id = -1;
    int32_t device = 5;
    std::string lastTime, lastSeen;
    int32_t saveType = 0;
    std::string ip, port = "4587", name;
    bool sendLocked = false;
    int32_t rowKind = 0;  // 0 a node of the table, 1 the manual address, 2 the local address
    std::string appid;
};

// The address typed by hand: "a.b.c.d" keeps `port`, "a.b.c.d:p" sets it. False with
// nothing changed when the address or the port is not valid.
bool parseManualAddress(const std::string& text, std::string& ip, std::string& port);
// Four dotted decimal parts, each 0-255, nothing else.
bool isDottedIPv4(const std::string& text);
bool isValidPort(const std::string& text);
// True when the node was seen in the last 10 seconds of today (local time "now").
bool seenRecently(const std::string& lastSeen, const std::string& now);
// The node rows: the fixed rows for the local address ("" when none), then the nodes.
// The local row shows the address with the port this workstation receives on.
std::vector<dcmNodeObject*> nodeRows(const std::string& localAddress, const std::vector<dcmNodeRecord>& nodes,
                                     const std::string& now, int& fixedRows, const std::string& localPort = "4587");

class dcmSend : public NSUI::NSResponseWindow, public NSUI::NSTableViewDelegate {
public:
    static dcmSend* create();
    ~dcmSend() override;

    void setTarget(const std::string& path, const std::string& description);
    void refresh();
    // Send to the node row (the buttons of a row).
    void sendTo(dcmNodeObject* node);
    NSUI::NSListView* nodeList() const { return nodes_; }
    NSUI::NSListView* taskList() const { return tasks_; }

    engine::Size cellSizeForIndex(NSUI::NSTableView* table, int index, engine::Ref* row) override;
    NSUI::NSTableViewCell* cellAtIndex(NSUI::NSTableView* table, int index, engine::Size size) override;

private:
    bool build();
    void refreshTasks();
    void redrawTask(engine::Ref* task);
    void onNotification(uint32_t id, NSUI::NSNotificationData* data);
    NSUI::NSTableViewCell* nodeCell(int index, engine::Size size);
    NSUI::NSTableViewCell* taskCell(int index, engine::Size size);
    void removeTask(engine::Ref* task);
    void retryTask(engine::Ref* task);

    std::string path_, description_;
    NSUI::NSListView* nodes_ = nullptr;
    NSUI::NSListView* tasks_ = nullptr;
    engine::Label* help_ = nullptr;
    engine::Label* target_ = nullptr;
    int fixedRows_ = 0;
    bool firstEnter_ = true;
};

}  // namespace screens
