// The long-lived networking service: owns the archive database and the receiving server,
// one client of each toolkit service and the send and retrieve task lists; turns toolkit
// messages into notifications; runs the one-second tick that drives sending, discovery and
// the active-node count.
//
// Promises:
//  - toolkit messages arrive on toolkit threads and only become notifications; every state
//    change happens on the main thread;
//  - a send task is handed to the sender once: it is marked running the moment the sender
//    accepts it, so a tick that sees the sender idle before its first report never starts
//    it again;
//  - a task whose sender stops without a final report fails after sendReportTimeout
//    seconds (120 by default) instead of blocking the queue;
//  - echo sweeps and UDP discovery run only when the setting "dicomDiscovery" is on.
#pragma once

#include "archive/dicomDB.h"
#include "engine/Ref.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "network/dcmTask.h"
#include "toolkit/dcmNet.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace NSUI {
class sniffer;
}

class dataService : public engine::Ref {
public:

    static dataService* getInstance();
    // The instance if one was made (never makes one).
    static dataService* existingInstance();
    static void destroyInstance();

    dataService();
    ~dataService() override;

    virtual bool init();
    virtual void shutdown();

    void addSendTask(dcmSendingObject* task);
    void processSendQueue();
    std::vector<dcmGetingObject*> refreshRetrieveTasks();  // not retained for the caller
    void removeFailedRetrieve(dcmGetingObject* task);

    // Where retrieved series are written (<writable>/tmp/dicomdown/): a buffer. Once the
    // import of a retrieved folder has finished (kNotifyImportFolderDone), its files whose
    // image rows exist go; the others stay there and are reported. Series a run retrieved
    // but ended before importing are imported at the next start (the first tick), then
    // cleared the same way.
    static std::string downloadFolder();

    // Registered with the toolkit at start-up; runs on toolkit threads.
    static void onToolkitMessage(unsigned code, const char* text);

    // One tick (public so tests can drive it).
    void tick(float dt);
    // Echoes the known DICOM nodes of the local subnets and the nodes that just received a
    // send; answers update the node table.
    void echoKnownNodes();

    // The transient message box (defaults to the log until screens exist).
    std::function<void(const std::string& text, float seconds)> showMessage;
    // The clock of the send time-out (seconds; tests replace it) and the time a running
    // task may go without any report once the sender is idle.
    std::function<double()> now;
    double sendReportTimeout = 120.0;
    // The discovery instance used by the tick (null: none).
    NSUI::sniffer* discovery = nullptr;

    dicomDB* db = nullptr;
    std::unique_ptr<dcmSDK::dcmServer> server;
    std::unique_ptr<dcmSDK::dcmSender> sender;
    std::unique_ptr<dcmSDK::dcmEcho> echo;
    std::unique_ptr<dcmSDK::dcmFind> finder;
    std::unique_ptr<dcmSDK::dcmGet> getter;
    std::vector<dcmSendingObject*> sendQueue;
    std::vector<dcmGetingObject*> retrieveTasks;
    std::vector<dcmGetingObject*> failedRetrieves;
    std::vector<std::string> echoAfterSend;
    int32_t tickCount = 0;
    // Series folders an earlier run retrieved and did not import, found by init (before
    // this run can retrieve anything) and handed to the importer at the first tick, once
    // the screens and their importer exist (a post made during init would miss them).
    std::vector<std::string> leftRetrieved;

private:
    void onNotification(uint32_t id, NSUI::NSNotificationData* data);
    dcmSendingObject* findTask(unsigned taskID);
    void countActiveNodes();
    void clearRetrieved(NSUI::NSNotificationData* data);
    // Asks the importer (queued) to import a folder.
    static void postImport(const std::string& folder);
    // The retrieved series folders still holding files (empty ones are removed).
    static std::vector<std::string> findLeftRetrieved();
    bool started_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
