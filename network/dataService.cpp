/*
 * Runs the networking service as one lazily made instance. init builds the toolkit clients, opens
 * db, starts the receiving server, and registers a repeating tick and the notification observers;
 * shutdown undoes all of this, and a second call finds everything already reset. Toolkit threads
 * report only through onToolkitMessage, which posts notifications. onNotification then updates
 * send tasks, the node table, failed retrieves and query results. Each tick imports folders left
 * by an earlier run, advances the send queue one task at a time, echoes nodes and counts the
 * active ones. Finished imports of retrieved folders come back as kNotifyImportFolderDone, whose
 * report decides which downloaded files are deleted.
 */
#include "network/dataService.h"

#include "archive/ArchiveFiles.h"
#include "archive/ArchiveRecovery.h"
#include "archive/importThread.h"
#include "archive/OwningNotificationData.h"
#include "engine/Director.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "engine/Scheduler.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSText.h"
#include "framework/NSThread.h"
#include "framework/UIJson.h"
#include "network/dcmQueryRecords.h"
#include "network/netSettings.h"
#include "network/sniffer.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace {

// The single instance: made by getInstance, cleared by destroyInstance.
dataService* g_service = nullptr;
// The tick is scheduled and unscheduled under this key, so both calls must use the same one.
const char* const kTickKey = "_dataServiceDataManager";

void post(int32_t id, const std::string& text, bool nextFrame) {
    NSUI::NSNotificationCenter::getInstance()->postText(nullptr, id, text, nullptr, nextFrame);
}

// Monotonic seconds. Only the difference between two readings means anything, and differences are
// all the send time-out uses.
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Splits on sep and keeps empty fields: "a,,b" gives three parts, and empty text gives no parts.
std::vector<std::string> splitEscaped(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string part;
    std::stringstream ss(text);
    while (std::getline(ss, part, sep)) out.push_back(part);
    // getline drops a final empty part, so it is restored here: "a,b," gives "a", "b" and "".
    if (!text.empty() && text.back() == sep) out.push_back("");
    return out;
}

}  // namespace

std::string dataService::downloadFolder() {
    return engine::getWritablePath() + "tmp/dicomdown/";
}

dataService* dataService::getInstance() {
    // A failed init is only logged. The instance stays and is returned, with db null if it could
    // not be created, so callers cannot assume a started service.
    if (!g_service) {
        g_service = new dataService;
        if (!g_service->init()) engine::logError("failed to start the networking service");
    }
    return g_service;
}

dataService* dataService::existingInstance() {
    return g_service;
}

void dataService::destroyInstance() {
    if (!g_service) return;
    // shutdown runs here and again from the destructor if release frees the object. The second
    // call finds the clients, queues and db already reset and changes nothing.
    g_service->shutdown();
    g_service->release();
    g_service = nullptr;
}

dataService::dataService() {
    // Defaults that work before any screen exists: messages go to the log and the clock is the
    // steady clock. Both members are public and may be replaced.
    showMessage = [](const std::string& text, float) { engine::log("%s", text.c_str()); };
    now = steadySeconds;
}

dataService::~dataService() {
    shutdown();
}

bool dataService::init() {
    tickCount = 0;
    sender = std::make_unique<dcmSDK::dcmSender>();
    echo = std::make_unique<dcmSDK::dcmEcho>();
    finder = std::make_unique<dcmSDK::dcmFind>();
    getter = std::make_unique<dcmSDK::dcmGet>();
    // All four clients share one option set carrying the local calling title.
    dcmSDK::dcmClientOptions options;
    options.callingTitle = netSettings::localTitle();
    sender->setOptions(options);
    echo->setOptions(options);
    // Nodes are known by address and port only; they are called by the title peers of this
    // workstation answer to (other archives mostly accept any called title).
    sender->setCalledTitle(netSettings::peerTitle());
    echo->setCalledTitle(netSettings::peerTitle());
    finder->setOptions(options);
    getter->setOptions(options);

    db = dicomDB::create();
    // Without db, init stops here, before the server, tick and observers exist. started_ stays
    // false, so shutdown skips the unschedule and the observer removal.
    if (!db) return false;
    // Files a previous run received or copied but never indexed get their rows first.
    fileUnindexedFiles(db);
    leftRetrieved = findLeftRetrieved();
    server = std::make_unique<dcmSDK::dcmServer>();
    server->setPort(netSettings::localAddress().c_str(), netSettings::localPort().c_str(),
                    netSettings::localTitle().c_str());
    server->setRoot(db->getRoot().c_str());
    if (netSettings::acceptKnownCallersOnly()) {
        std::vector<dcmNodeRecord> nodes;
        db->loadNeighbors(nodes);
        std::vector<std::string> titles = {""};  // never empty: empty would accept anybody
        for (const auto& n : nodes) titles.push_back(n.name);
        server->setAcceptedCallingTitles(titles);
    }
    db->setServer(server.get());
    // A server that fails to start is only logged; init still returns true and the clients and
    // tick keep running.
    if (!server->BeginDicomServer()) engine::logError("failed to start the DICOM server on port %s", netSettings::localPort().c_str());

    // The tick is owned by this and keyed by kTickKey, which is what shutdown uses to remove it.
    engine::Director::getInstance()->getScheduler()->schedule([this](float dt) { tick(dt); }, this, 1.0f,
                                                              engine::Scheduler::kRepeatForever, 0.5f, false, kTickKey);
    auto* center = NSUI::NSNotificationCenter::getInstance();
    // Only these ids reach onNotification. Ids that onToolkitMessage posts but that are not listed
    // here, such as kNotifyGetProgress and kNotifyStoredFile, are left to other observers.
    for (int32_t id : {NSUI::kNotifySendProgress, NSUI::kNotifySendDone, NSUI::kNotifySendFailed,
                       NSUI::kNotifyEchoAnswer, NSUI::kNotifyFindItem, NSUI::kNotifyFindFailed,
                       NSUI::kNotifyNodeHeard, NSUI::kNotifyGetDone, NSUI::kNotifyGetFailed,
                       NSUI::kNotifyImportFolderDone})
        center->addObserver(
            this, nullptr, [this](engine::Ref*, uint32_t nid, NSUI::NSNotificationData* d) { onNotification(nid, d); },
            id);
    // Set last, so shutdown only unschedules and removes observers when init got this far.
    started_ = true;
    return true;
}

void dataService::shutdown() {
    if (echo) echo->stop = true;
    if (started_) {
        engine::Director::getInstance()->getScheduler()->unschedule(kTickKey, this);
        NSUI::NSNotificationCenter::getInstance()->removeObservers(this);
        started_ = false;
    }
    // Each queued task holds one reference, taken in addSendTask or by new. Releasing and clearing
    // the lists here leaves nothing for a second shutdown to release.
    for (auto* t : sendQueue) t->release();
    sendQueue.clear();
    // Stop flags are raised on the clients before any of them is destroyed below.
    if (sender) sender->stop = true;
    if (finder) finder->stop = true;
    if (getter) getter->stop = true;
    for (auto* t : retrieveTasks) t->release();
    retrieveTasks.clear();
    for (auto* t : failedRetrieves) t->release();
    failedRetrieves.clear();
    // The clients wait for their threads; the server stops before the database closes.
    sender.reset();
    echo.reset();
    finder.reset();
    getter.reset();
    if (server) server->StopDicomServer();
    if (db) {
        // db drops its pointer to the server before closing, because server.reset below frees that
        // object.
        db->setServer(nullptr);
        db->close();
        db->release();
        db = nullptr;
    }
    server.reset();
}

// Static and called on toolkit threads: it reads no member state and only builds and posts
// notifications.
void dataService::onToolkitMessage(unsigned code, const char* text) {
    auto* center = NSUI::NSNotificationCenter::getInstance();
    // For a stored file, text points to a DCM_MESSAGE record rather than a string, so it is never
    // read as text. A null text becomes an empty string.
    std::string t = (code == dcmSDK::MSG_FILE_STORED || !text) ? "" : text;
    switch (code) {
    case dcmSDK::MSG_SEND_PROGRESS:
    case dcmSDK::MSG_SEND_DONE:
    case dcmSDK::MSG_SEND_FAILED: {
        auto* d = NSUI::NSNotificationData::create();
        // Send messages carry JSON: taskID picks the task in onNotification and value is its
        // progress; missing fields read as 0.
        d->intValue3 = NSUI::UIJson::getJsonInt(t, "taskID", 0);
        d->floatValue = NSUI::UIJson::getJsonFloat(t, "value", 0);
        d->text = t;
        // The case labels admit only three send codes, so anything reaching the last branch is
        // MSG_SEND_FAILED.
        int32_t id = code == dcmSDK::MSG_SEND_PROGRESS ? NSUI::kNotifySendProgress
                     : code == dcmSDK::MSG_SEND_DONE   ? NSUI::kNotifySendDone
                                                       : NSUI::kNotifySendFailed;
        center->post(nullptr, id, d, nullptr, true);
        d->release();
        break;
    }
    case dcmSDK::MSG_FILE_STORED: {
        // The archive takes the record; one nobody takes is freed with the payload.
        auto* d = OwningNotificationData<dcmSDK::DCM_MESSAGE>::create(
            reinterpret_cast<dcmSDK::DCM_MESSAGE*>(const_cast<char*>(text)));
        center->post(nullptr, NSUI::kNotifyStoredFile, d, nullptr, true);
        d->release();
        break;
    }
    case dcmSDK::MSG_ECHO_ANSWER: post(NSUI::kNotifyEchoAnswer, t, false); break;
    case dcmSDK::MSG_FIND_ITEM: post(NSUI::kNotifyFindItem, t, false); break;
    case dcmSDK::MSG_FIND_FAILED: post(NSUI::kNotifyFindFailed, t, false); break;
    case dcmSDK::MSG_GET_PROGRESS: post(NSUI::kNotifyGetProgress, t, true); break;
    // A toolkit import request takes the same route as folders left from an earlier run.
    case dcmSDK::MSG_IMPORT_PATH: postImport(t); break;
    case dcmSDK::MSG_GET_STARTED: post(NSUI::kNotifyGetStarted, t, false); break;
    case dcmSDK::MSG_GET_DONE: post(NSUI::kNotifyGetDone, t, true); break;
    case dcmSDK::MSG_GET_FAILED: post(NSUI::kNotifyGetFailed, t, true); break;
    default: break;
    }
}

void dataService::postImport(const std::string& folder) {
    auto* center = NSUI::NSNotificationCenter::getInstance();
    auto* d = NSUI::NSNotificationData::create();
    d->text = folder;
    center->post(nullptr, NSUI::kNotifyImportPath, d, nullptr, false);
    // The same payload object is posted twice: first as the import request, then as the
    // import-started event.
    center->post(nullptr, NSUI::kNotifyImportStarted, d, nullptr, false);
    d->release();
}

std::vector<std::string> dataService::findLeftRetrieved() {
    namespace fs = std::filesystem;
    std::vector<std::string> folders;
    std::error_code ec;
    // Any error opening or stepping through the download folder ends the scan, so a missing folder
    // gives an empty list.
    for (fs::directory_iterator it(downloadFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        // Symlinks and plain files at the top level are neither imported nor removed.
        if (it->is_symlink(e) || !it->is_directory(e)) continue;
        bool holdsFiles = false;
        // The search stops at the first regular, non-symlink file. A tree holding only subfolders
        // or symlinks counts as empty and is removed whole.
        for (fs::recursive_directory_iterator f(it->path(), e), fend; !e && f != fend && !holdsFiles; f.increment(e))
            holdsFiles = f->is_regular_file(e) && !f->is_symlink(e);
        if (!holdsFiles) {
            fs::remove_all(it->path(), e);  // empty folders only: nothing to keep
            continue;
        }
        folders.push_back(it->path().string() + "/");
    }
    return folders;
}

void dataService::clearRetrieved(NSUI::NSNotificationData* data) {
    const auto* report = static_cast<const importFolderReport*>(data->pointer);
    // The report arrives through pointer; nothing happens without one or without db.
    if (!report || !db) return;
    namespace fs = std::filesystem;
    const fs::path below = fs::path(report->folder).lexically_normal().lexically_relative(
        fs::path(downloadFolder()).lexically_normal());
    // Only folders strictly inside the download folder are cleared. <download>/S1/ gives "S1" and
    // goes on; the download folder itself gives "."; a sibling such as <writable>/tmp/other gives
    // "../other"; both of the last two are ignored.
    if (below.empty() || *below.begin() == ".." || *below.begin() == ".") return;
    // Every file the import looked at is either in the archive now (its image row exists:
    // imported, or there already) or stays where it is.
    std::vector<std::string> asked;
    std::vector<dicomImageKey> keys;
    for (const importFolderReport::File& f : report->files) {
        // A file without a key is never looked up. It is logged here and still counted as kept
        // through total.
        if (f.key.empty()) {
            engine::log("retrieved file kept (%s): %s", f.reason.c_str(), f.path.c_str());
            continue;
        }
        asked.push_back(f.path);
        keys.push_back(f.key);
    }
    const std::string folder = report->folder;
    const size_t total = report->files.size();
    // The lookup answers later. The weak pointer expires once alive_ is destroyed with the
    // service, so an answer arriving after that is ignored.
    std::weak_ptr<bool> alive = alive_;
    db->requestIndexed(std::move(keys), [this, alive, asked, folder, total](const std::vector<bool>& indexed) {
        if (alive.expired()) return;
        std::vector<std::string> archived;
        // Answers pair with asked by position. If fewer flags come back, the unanswered files are
        // neither removed nor logged, but they are still counted as kept.
        for (size_t i = 0; i < asked.size() && i < indexed.size(); ++i) {
            if (indexed[i]) archived.push_back(asked[i]);
            else engine::log("retrieved file kept (no row in the archive): %s", asked[i].c_str());
        }
        auto left = std::make_shared<std::vector<std::string>>();
        // notArchived counts keyless and unindexed files alike. With 10 files, 2 without a key and
        // 1 without a row, 7 are archived and 3 are not; if 1 of the 7 cannot be deleted, kept is
        // 4 and the message reports 4 files.
        const size_t notArchived = total - archived.size();
        // Deletion runs on a worker thread. left is shared so the worker's result reaches the
        // completion, which checks alive again because the service may have gone meanwhile.
        NSUI::NSRunableThread::create(
            [archived, folder, left](void*) { *left = archiveFiles::removeFilesBelow(folder, archived); }, nullptr,
            nullptr, [this, alive, folder, left, notArchived]() {
                if (alive.expired()) return;
                for (const std::string& f : *left) engine::log("retrieved file could not be removed: %s", f.c_str());
                const size_t kept = notArchived + left->size();
                // Nothing is shown when every file was archived and deleted.
                if (kept == 0) return;
                showMessage(NSUI::formatText("%zu retrieved file%s could not be imported and %s kept in %s", kept,
                                             kept == 1 ? "" : "s", kept == 1 ? "is" : "are", folder.c_str()),
                            5.0f);
            });
    });
}

// Linear search by taskID. It returns null when the task is not queued, so callers drop reports
// for unknown tasks.
dcmSendingObject* dataService::findTask(unsigned taskID) {
    for (auto* t : sendQueue)
        if (t->taskID() == taskID) return t;
    return nullptr;
}

void dataService::addSendTask(dcmSendingObject* task) {
    if (!task) return;
    // The queue takes its own reference, which only shutdown releases.
    task->retain();
    sendQueue.push_back(task);
    processSendQueue();
}

// Works in three passes. First it fails running tasks that the idle sender no longer reports on.
// Then it waits while anything is still running. Finally it dispatches the first ready waiting
// task. At most one task starts per call; the next one waits for a later call, normally the next
// tick.
void dataService::processSendQueue() {
    if (!sender) return;
    double t = now();
    // A running task that the sender has let go without a final report.
    for (auto* task : sendQueue) {
        if (task->state != dcmTask::Running || sender->isSending()) continue;
        // A task dispatched at 1000 s with no report since, seen with an idle sender at 1121 s,
        // gives 121 > 120 and fails. A progress report at 1100 s would push its time-out past 1220
        // s.
        if (t - std::max(task->dispatchedAt, task->lastReportAt) > sendReportTimeout) {
            task->state = dcmTask::Failed;
            showMessage("Please check the status of DICOM node", 2.0f);
        }
    }
    if (sender->isSending()) return;
    for (auto* task : sendQueue) {
        // A running task that has not timed out blocks every waiting task until its report or its
        // time-out arrives.
        if (task->state == dcmTask::Running) return;  // its report is still on the way
    }
    for (auto* task : sendQueue) {
        // Waiting tasks without an address or a path are skipped, not failed, and they stay
        // waiting.
        if (task->state != dcmTask::Waiting || task->ip.empty() || task->path.empty()) continue;
        sender->setIP(task->ip.c_str(), task->port.c_str());
        if (sender->send(task->taskID(), task->path.c_str())) {
            task->state = dcmTask::Running;
            task->dispatchedAt = t;
            task->lastReportAt = t;
        } else {
            // A refused send fails at once. The return ends the call after this one attempt, so
            // the next waiting task is tried on a later call.
            task->state = dcmTask::Failed;
            showMessage("Please check the status of DICOM node", 2.0f);
        }
        return;
    }
}

void dataService::tick(float) {
    for (const std::string& folder : leftRetrieved) {
        engine::log("importing %s, retrieved by an earlier run", folder.c_str());
        postImport(folder);
    }
    leftRetrieved.clear();
    processSendQueue();
    bool discoveryOn = discovery != nullptr;
    ++tickCount;
    // tickCount counts from 1. Ticks 5, 10, … 300 echo the known nodes. Tick 301 instead sweeps
    // every subnet host on port 4587 (when discovery exists) and resets the count to 0, making a
    // 301-tick cycle. On that reset tick, 0 is a multiple of 5 and of 2, so discovery also pings
    // and nodes are counted.
    if (tickCount > 300) {
        if (discoveryOn) {
            std::vector<std::string> addresses;
            // Sweep entries are "ip,4587" with no name, unlike the "name,ip,port" entries of
            // echoKnownNodes. They are passed with true where echoKnownNodes passes false.
            for (const auto& ip : discovery->subnetHosts()) addresses.push_back(ip + ",4587");
            if (!addresses.empty()) echo->echo(addresses, true);
        }
        tickCount = 0;
    } else if (tickCount % 5 == 0) {
        echoKnownNodes();
    }
    if (tickCount % 5 == 0 && discoveryOn) discovery->ping();
    // Runs every second tick.
    if (tickCount % 2 == 0) countActiveNodes();
}

void dataService::echoKnownNodes() {
    std::vector<std::string> addresses;
    if (discovery && db) {
        auto hosts = discovery->subnetHosts();
        std::vector<dcmNodeRecord> nodes;
        db->loadNeighbors(nodes);
        for (const auto& n : nodes) {
            // Only device-5 nodes whose address is among the discovery's subnet hosts are echoed.
            // A node is skipped if any queued send task shares its address and port, whatever that
            // task's state.
            if (n.device != 5 || std::find(hosts.begin(), hosts.end(), n.ip) == hosts.end()) continue;
            bool busy = false;
            for (auto* t : sendQueue) busy = busy || (t->ip == n.ip && t->port == n.port);
            if (!busy) addresses.push_back(n.name + "," + n.ip + "," + n.port);
        }
    }
    // Nodes that just finished a send are echoed once, even without discovery or db, and are then
    // forgotten.
    addresses.insert(addresses.end(), echoAfterSend.begin(), echoAfterSend.end());
    echoAfterSend.clear();
    if (!addresses.empty()) echo->echo(addresses, false);
}

void dataService::countActiveNodes() {
    auto* center = NSUI::NSNotificationCenter::getInstance();
    if (!discovery || discovery->localAddress().empty() || !db) {
        // -1 tells observers that no count is possible (no discovery, no local address or no db),
        // which differs from 0 active nodes.
        center->postInt(nullptr, NSUI::kNotifyActiveNodes, -1, nullptr, true);
        return;
    }
    std::time_t tt = std::time(nullptr);
    std::tm nowTm{};
    localtime_r(&tt, &nowTm);
    int nowSeconds = nowTm.tm_hour * 3600 + nowTm.tm_min * 60 + nowTm.tm_sec;
    std::vector<dcmNodeRecord> nodes;
    db->loadNeighbors(nodes);
    int active = 0;
    for (const auto& n : nodes) {
        int y, mo, d, h, mi, s;
        // lastSeen must read "YYYY-MM-DD HH:MM:SS" in local time, with at least 19 characters and
        // six numbers; other forms are skipped.
        if (n.lastSeen.size() < 19 || std::sscanf(n.lastSeen.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
            continue;
        // Only nodes seen today count, so a node seen just before midnight stops counting at
        // midnight.
        if (y != nowTm.tm_year + 1900 || mo != nowTm.tm_mon + 1 || d != nowTm.tm_mday) continue;
        int diff = nowSeconds - (h * 3600 + mi * 60 + s);
        // A node counts if it was seen less than 10 seconds ago. At 14:00:05, a node last seen at
        // 13:59:58 gives 7 and counts; one seen at 13:59:50 gives 15 and does not.
        if (diff < 10) ++active;
    }
    center->postInt(nullptr, NSUI::kNotifyActiveNodes, active, nullptr, true);
}

void dataService::onNotification(uint32_t id, NSUI::NSNotificationData* data) {
    // A null payload is ignored for every registered id.
    if (!data) return;
    switch (id) {
    case NSUI::kNotifySendProgress:
        if (auto* t = findTask(static_cast<unsigned>(data->intValue3))) {
            t->progress = data->floatValue;
            t->state = dcmTask::Running;
            // Each progress report restarts the send time-out.
            t->lastReportAt = now();
        }
        break;
    case NSUI::kNotifySendDone:
        if (auto* t = findTask(static_cast<unsigned>(data->intValue3))) {
            t->progress = 100.0f;
            t->state = dcmTask::Done;
            // The node is queued for the next echoKnownNodes, so its row is refreshed after the
            // transfer.
            echoAfterSend.push_back(t->name + "," + t->ip + "," + t->port);
        }
        break;
    case NSUI::kNotifySendFailed:
        if (auto* t = findTask(static_cast<unsigned>(data->intValue3))) {
            t->state = dcmTask::Failed;
            showMessage("Please check the status of DICOM node", 2.0f);
        }
        break;
    case NSUI::kNotifyEchoAnswer: {
        if (!db) break;
        const std::string& j = data->text;
        // A successful echo saves the node as device 5 with the answered name, address, port and
        // appid. Any other answer marks the node with that appid absent.
        if (NSUI::UIJson::getJsonInt(j, "ok", 0) == 1)
            db->saveNeighbor(5, NSUI::UIJson::getJsonString(j, "name"), NSUI::UIJson::getJsonString(j, "ip"),
                             NSUI::UIJson::getJsonString(j, "port"), NSUI::UIJson::getJsonString(j, "appid"));
        else
            db->markNeighborAbsent(NSUI::UIJson::getJsonString(j, "appid"));
        break;
    }
    case NSUI::kNotifyNodeHeard: {
        if (!db) break;
        const std::string& j = data->text;
        // Heard nodes default to device 5 and are always saved with port 4587, whatever else their
        // text carries.
        int device = NSUI::UIJson::getJsonInt(j, "device", 5);
        db->saveNeighbor(device, NSUI::UIJson::getJsonString(j, "name"), NSUI::UIJson::getJsonString(j, "ip"), "4587",
                         NSUI::UIJson::getJsonString(j, "appid"));
        break;
    }
    case NSUI::kNotifyGetDone: showMessage(data->text + " is ready", 2.0f); break;
    case NSUI::kNotifyImportFolderDone: clearRetrieved(data); break;
    case NSUI::kNotifyGetFailed: {
        auto fields = splitEscaped(data->text, ',');
        for (auto& f : fields) f = dcmSDK::dcmGet::unescapeField(f);
        // Fields are unescaped after splitting. Any count other than ten drops the report without
        // a message.
        if (fields.size() != 10) break;
        bool known = false;
        // fields[5] identifies a retrieve, and removeFailedRetrieve removes by it. A repeated
        // failure adds no second entry but still shows the message.
        for (auto* t : failedRetrieves) known = known || t->fields[5] == fields[5];
        if (!known) {
            auto* t = new dcmGetingObject;
            t->fields = fields;
            t->state = dcmTask::Failed;
            failedRetrieves.push_back(t);
        }
        // Fields 7 to 9 fill the message, which snprintf cuts to 1023 characters.
        char buf[1024];
        std::snprintf(buf, sizeof buf, "Failed to download %s(%s,%s)", fields[7].c_str(), fields[8].c_str(),
                      fields[9].c_str());
        showMessage(buf, 5.0f);
        break;
    }
    case NSUI::kNotifyFindItem: {
        dcmSeriesRecord se;
        dcmStudyRecord st;
        auto* center = NSUI::NSNotificationCenter::getInstance();
        // The series test comes first. parseStudy rejects series dumps anyway, so a dump that
        // fails parseSeries is dropped rather than read as a study.
        if (dcmQueryRecords::isSeriesDump(data->text)) {
            if (!dcmQueryRecords::parseSeries(data->text, se)) break;
            // Freed with the payload unless a query screen takes it over.
            auto* d = OwningNotificationData<dcmSeriesRecord>::create(new dcmSeriesRecord(se));
            center->post(nullptr, NSUI::kNotifySeriesResult, d, nullptr, false);
            d->release();
        } else if (dcmQueryRecords::parseStudy(data->text, st)) {
            auto* d = OwningNotificationData<dcmStudyRecord>::create(new dcmStudyRecord(st));
            center->post(nullptr, NSUI::kNotifyStudyResult, d, nullptr, false);
            d->release();
        }
        break;
    }
    case NSUI::kNotifyFindFailed: showMessage("Check the network and the patient name", 5.0f); break;
    default: break;
    }
}

std::vector<dcmGetingObject*> dataService::refreshRetrieveTasks() {
    // The list is rebuilt on each call and earlier entries are released first, so pointers
    // returned by an earlier call must not be kept.
    for (auto* t : retrieveTasks) t->release();
    retrieveTasks.clear();
    if (getter) {
        int n = getter->getListSize();
        // Allows 1024 bytes per listed task plus a terminator, zero-filled so the text is ended
        // even if getList writes less. 3 tasks give 3073 bytes; an empty list still gives 1025.
        std::vector<char> buf(static_cast<size_t>(std::max(1, n)) * 1024 + 1, 0);
        getter->getList(buf.data(), static_cast<int>(buf.size()));
        // Tasks are separated by '@' and fields by ','. Only entries with exactly ten fields
        // become tasks, unescaped field by field.
        for (const auto& task : splitEscaped(buf.data(), '@')) {
            auto fields = splitEscaped(task, ',');
            if (fields.size() != 10) continue;
            auto* t = new dcmGetingObject;
            for (auto& f : fields) t->fields.push_back(dcmSDK::dcmGet::unescapeField(f));
            retrieveTasks.push_back(t);
        }
    }
    // Failed retrieves are copied into fresh objects, so the returned list and failedRetrieves
    // never share a task and releasing one leaves the other intact.
    for (auto* f : failedRetrieves) {
        auto* t = new dcmGetingObject;
        t->fields = f->fields;
        t->state = dcmTask::Failed;
        retrieveTasks.push_back(t);
    }
    return retrieveTasks;
}

void dataService::removeFailedRetrieve(dcmGetingObject* task) {
    if (!task || task->fields.size() != 10) return;
    // The uid is copied because task may itself be an entry of failedRetrieves that the loop below
    // releases. Every failed entry with that uid is removed, and getter is asked to drop the uid
    // too.
    std::string uid = task->fields[5];
    if (getter) getter->removeTask(uid.c_str());
    for (auto it = failedRetrieves.begin(); it != failedRetrieves.end();) {
        if ((*it)->fields[5] == uid) {
            (*it)->release();
            it = failedRetrieves.erase(it);
        } else {
            ++it;
        }
    }
}
