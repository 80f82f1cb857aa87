// C-GET client: one series at a time into "<download folder>/<series UID>/", then handed
// over for import (message 8).
#include "toolkit/dcmNet.h"

#include "toolkit/Context.h"
#include "toolkit/DicomFile.h"
#include "toolkit/net/NetCommon.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scu.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

namespace dcmSDK {

namespace {

using Fields = std::vector<std::string>;  // the ten retrieval fields

// Each field is escaped and then joined with commas, so a field holding a comma or '@' cannot
// split the task; getList joins tasks with '@'.
std::string joinFields(const Fields& f) {
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
        if (i) out += ',';
        out += dcmGet::escapeField(f[i]);
    }
    return out;
}

// The SCU of one retrieval: stores what the peer sends into the series folder (named by
// valid SOP instance UIDs only) and reports progress. Each instance goes from the network
// straight into a temporary file, unparsed, and is parsed from there with the checks every
// file read starts with (nesting, declared lengths) before it is kept: a hostile peer's
// instance never reaches DCMTK's recursive reader in memory.
class GetScu : public DcmSCU {
public:
    // stop_ refers to the owner's stop flag, which is read during the retrieval. retrieve passes a
    // folder ending in '/', so the names built below land inside it.
    GetScu(std::string folder, std::string seriesUID, std::atomic<bool>& stop)
        : folder_(std::move(folder)), seriesUID_(std::move(seriesUID)), stop_(stop) {}

    // stored and refused count the instances kept and rejected. The four longs mirror the last
    // C-GET response, and remaining stays -1 until one arrives.
    int stored = 0;
    int refused = 0;
    long remaining = -1, completed = 0, failed = 0, warning = 0;

    OFCondition handleSTORERequestFile(T_ASC_PresentationContextID* presID, const OFString& /* peer-named */,
                                       T_DIMSE_C_StoreRQ* request) override {
        // The peer's name for the file (its SOP instance UID) is not used as a path.
        const std::string part = folder_ + ".receiving-" + std::to_string(++received_) + ".part";
        // The base handler writes the received instance into the part file, for example
        // "/dl/1.2.3/.receiving-1.part". The counter keeps the names distinct within one
        // retrieval.
        OFCondition cond = DcmSCU::handleSTORERequestFile(presID, part.c_str(), request);
        // A failed write counts as a refusal, and its part file is removed.
        if (cond.bad()) {
            std::remove(part.c_str());
            ++refused;
            return cond;
        }
        std::string why;
        const bool kept = keep(part, why);
        if (!kept) {
            std::remove(part.c_str());
            ++refused;
            detail::logf("dcmGet: instance refused: %s", why.c_str());
            // The instance is answered with a failure status, which ends the retrieval.
            return makeOFCondition(OFM_dcmnet, 1, OF_error, why.c_str());
        }
        ++stored;
        return EC_Normal;  // a stop takes effect at the next C-GET response
    }

    OFCondition handleCGETResponse(const T_ASC_PresentationContextID presID, RetrieveResponse* response,
                                   OFBool& continueSession) override {
        // The base handler runs first; the counters are then copied from the same response.
        OFCondition cond = DcmSCU::handleCGETResponse(presID, response, continueSession);
        if (response) {
            remaining = response->m_numberOfRemainingSubops;
            completed = response->m_numberOfCompletedSubops;
            failed = response->m_numberOfFailedSubops;
            warning = response->m_numberOfWarningSubops;
            // A success, a failure class (0xAxxx or 0xCxxx) or the warning for finished
            // sub-operations with failures is final, so remaining is forced to 0 for the progress
            // display.
            if (response->m_status == STATUS_Success || (response->m_status & 0xF000) == 0xA000 ||
                (response->m_status & 0xF000) == 0xC000 || response->m_status == STATUS_GET_Warning_SubOperationsCompleteOneOrMoreFailures)
                remaining = 0;
            char text[512];
            // The progress text is "series|remaining|completed|failed|warning", for example
            // "1.2.3|4|6|0|0"; a remaining of -1 is shown as 0.
            std::snprintf(text, sizeof text, "%s|%ld|%ld|%ld|%ld", seriesUID_.c_str(), remaining < 0 ? 0 : remaining,
                          completed, failed, warning);
            postNetMessage(MSG_GET_PROGRESS, text);
        }
        // A stop ends the session at this response; instances already stored stay in the folder.
        if (stop_) continueSession = OFFalse;
        return cond;
    }

private:
    // Reads the received file and moves it to its place. False with the reason.
    bool keep(const std::string& part, std::string& why) {
        DicomFile file;
        // Loading goes through DicomFile, and its own error text is used when it gives one.
        if (!file.load(part.c_str())) {
            why = file.lastError().empty() ? "not a readable DICOM file" : file.lastError();
            return false;
        }
        std::string sop, series;
        file.getString(0x0008, 0x0018, sop);
        file.getString(0x0020, 0x000E, series);
        sop = net::trimmed(sop);
        series = net::trimmed(series);
        // Only a valid UID becomes a file name, so the instance lands at folder_ + sop + ".dcm",
        // for example "/dl/1.2.3/1.2.3.4.dcm".
        if (!net::isValidUID(sop)) {
            why = "invalid SOP instance UID";
            return false;
        }
        // An instance from another series is rejected, which also ends the retrieval through the
        // failure status.
        if (series != seriesUID_) {
            why = "an instance of another series";
            return false;
        }
        std::error_code ec;
        // std::filesystem::rename replaces an existing file of the same name, so a repeated
        // instance overwrites the earlier copy.
        std::filesystem::rename(part, folder_ + sop + ".dcm", ec);
        if (ec) {
            why = "cannot store the file: " + ec.message();
            return false;
        }
        return true;
    }

    std::string folder_;
    std::string seriesUID_;
    std::atomic<bool>& stop_;
    int received_ = 0;
};

}  // namespace

// lock guards options, queue, running and quit. wake rouses the loop for a new task or for quit.
struct dcmGet::Impl {
    std::mutex lock;
    std::condition_variable wake;
    dcmClientOptions options;
    std::deque<Fields> queue;  // waiting tasks
    Fields running;            // the task being retrieved (empty when none)
    std::thread thread;
    // Only the destructor sets quit; after that, no task is accepted.
    bool quit = false;

    void loop(dcmGet* owner);
    bool retrieve(dcmGet* owner, const Fields& f, std::string& seriesFolder, std::string& reason, int& storedFiles);
};

dcmGet::dcmGet() : impl_(std::make_unique<Impl>()) {}

dcmGet::~dcmGet() {
    // stop ends a running retrieval at its next response. quit and the cleared queue end the loop
    // after that task, and then the thread is joined.
    stop = true;
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        impl_->quit = true;
        impl_->queue.clear();
    }
    impl_->wake.notify_all();
    if (impl_->thread.joinable()) impl_->thread.join();
}

void dcmGet::setOptions(const dcmClientOptions& options) {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->options = options;
}

// '%' is escaped as well, so unescaping cannot be confused: "a,b@c%" becomes "a%2Cb%40c%25".
std::string dcmGet::escapeField(const std::string& field) {
    std::string out;
    for (char c : field) {
        if (c == '%')
            out += "%25";
        else if (c == ',')
            out += "%2C";
        else if (c == '@')
            out += "%40";
        else
            out += c;
    }
    return out;
}

std::string dcmGet::unescapeField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A '%' needs two characters after it. Only the three known codes are decoded, with "2c"
        // also accepted in lower case; anything else stays as written, so "x%41" stays "x%41".
        if (field[i] == '%' && i + 2 < field.size()) {
            std::string code = field.substr(i + 1, 2);
            if (code == "25" || code == "2C" || code == "2c" || code == "40") {
                out += code == "25" ? '%' : code == "40" ? '@' : ',';
                i += 2;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// Fields are stored by position: 0 ip, 1 port, 2 calling title, 3 called title, 4 study UID, 5
// series UID, 6 folder, 7 patient name, 8 series number, 9 modality. Only the UIDs are trimmed.
// Validation happens later in retrieve, so an invalid task is accepted here and then fails with
// MSG_GET_FAILED.
bool dcmGet::getSeriesByUID(const char* ip, const char* port, const char* callingTitle, const char* calledTitle,
                            const char* studyUID, const char* seriesUID, const char* folder, const char* patientName,
                            const char* seriesNumber, const char* modality) {
    auto s = [](const char* t) { return std::string(t ? t : ""); };
    Fields f = {s(ip), s(port), s(callingTitle), s(calledTitle), net::trimmed(s(studyUID)), net::trimmed(s(seriesUID)),
                s(folder), s(patientName), s(seriesNumber), s(modality)};
    std::lock_guard<std::mutex> g(impl_->lock);
    if (impl_->quit) return false;
    // A series already running or queued is refused, because the series UID in field 5 identifies
    // the task.
    if (!impl_->running.empty() && impl_->running[5] == f[5]) return false;
    for (const auto& q : impl_->queue)
        if (q[5] == f[5]) return false;
    impl_->queue.push_back(f);
    // The first task starts the worker thread, which then serves every later task.
    if (!impl_->thread.joinable()) impl_->thread = std::thread(&Impl::loop, impl_.get(), this);
    impl_->wake.notify_all();
    return true;
}

int dcmGet::getListSize() {
    std::lock_guard<std::mutex> g(impl_->lock);
    // The running task counts too: one running and two queued gives 3.
    return static_cast<int>(impl_->queue.size() + (impl_->running.empty() ? 0 : 1));
}

int dcmGet::getList(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    std::vector<std::string> tasks;
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        if (!impl_->running.empty()) tasks.push_back(joinFields(impl_->running));
        for (const auto& q : impl_->queue) tasks.push_back(joinFields(q));
    }
    std::string out;
    for (const auto& t : tasks) {
        size_t need = out.size() + (out.empty() ? 0 : 1) + t.size();
        // Only whole tasks are copied, with room kept for the terminator. With size 10 and tasks
        // of 4 and 6 characters, the first needs 5 bytes and fits; the second would need 11 plus
        // 1, so the loop stops with the first task alone.
        if (need + 1 > static_cast<size_t>(size)) break;
        if (!out.empty()) out += '@';
        out += t;
    }
    // The buffer always receives a terminated string, which is empty when nothing fits. The return
    // value is its length without the terminator.
    std::memcpy(buf, out.c_str(), out.size() + 1);
    return static_cast<int>(out.size());
}

void dcmGet::getList(char* buf) {
    // Allows 1024 bytes per task and at least 1024 bytes, so the caller's buffer must be that
    // large for the task count at the time of the call.
    int n = getListSize();
    getList(buf, std::max(1, n) * 1024);
}

bool dcmGet::removeTask(const char* seriesUID) {
    std::string uid = seriesUID ? seriesUID : "";
    std::lock_guard<std::mutex> g(impl_->lock);
    // Only queued tasks can be removed, so a running one gives false. At most one entry can match,
    // since duplicates are refused on entry.
    for (auto it = impl_->queue.begin(); it != impl_->queue.end(); ++it) {
        if ((*it)[5] == uid) {
            impl_->queue.erase(it);
            return true;
        }
    }
    return false;
}

void dcmGet::wait() {
    std::unique_lock<std::mutex> g(impl_->lock);
    // Polls every 20 ms and releases the lock during each sleep so the loop can take and finish
    // tasks. It returns once nothing is queued or running.
    while (!impl_->queue.empty() || !impl_->running.empty()) {
        g.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        g.lock();
    }
}

void dcmGet::Impl::loop(dcmGet* owner) {
    while (true) {
        Fields f;
        {
            std::unique_lock<std::mutex> g(lock);
            // quit wins over queued tasks: the loop returns even when tasks remain.
            wake.wait(g, [&] { return quit || !queue.empty(); });
            if (quit) return;
            f = queue.front();
            queue.pop_front();
            // running is set under the same lock as the pop, so getListSize and the duplicate
            // check never miss a task between the queue and its retrieval.
            running = f;
        }
        // A stop set before this task starts is cleared here, so a stop affects only the retrieval
        // in progress.
        owner->stop = false;
        postNetMessage(MSG_GET_STARTED, f[5].c_str());
        std::string seriesFolder, reason;
        int stored = 0;
        bool ok = retrieve(owner, f, seriesFolder, reason, stored);
        // Whatever arrived is imported, also when the series came incomplete.
        if (stored > 0) postNetMessage(MSG_IMPORT_PATH, seriesFolder.c_str());
        if (ok) {
            // The name is the patient name followed by the series number and modality, for example
            // "DOE^JOHN(3,CT)", or the series UID when there is no patient name.
            std::string name = f[7].empty() ? f[5] : f[7] + "(" + f[8] + "," + f[9] + ")";
            postNetMessage(MSG_GET_DONE, name.c_str());
        } else {
            detail::logf("dcmGet: %s: %s", f[5].c_str(), reason.c_str());
            // The failure message carries all ten fields, escaped and joined as in getList.
            std::string text = joinFields(f);
            postNetMessage(MSG_GET_FAILED, text.c_str());
        }
        // running is cleared only after the messages are posted, so wait() returns after the last
        // of them.
        std::lock_guard<std::mutex> g(lock);
        running.clear();
    }
}

bool dcmGet::Impl::retrieve(dcmGet* owner, const Fields& f, std::string& seriesFolder, std::string& reason,
                            int& storedFiles) {
    storedFiles = 0;
    dcmClientOptions opts;
    {
        std::lock_guard<std::mutex> g(lock);
        opts = options;
    }
    std::uint16_t port = 0;
    if (f[0].empty() || !net::parsePort(f[1], port)) {
        reason = "invalid address or port";
        return false;
    }
    if (!net::isValidUID(f[4]) || !net::isValidUID(f[5])) {
        reason = "invalid study or series UID";
        return false;
    }
    std::string base = f[6];
    if (base.empty()) {
        reason = "no download folder";
        return false;
    }
    if (base.back() != '/') base += '/';
    // Both UIDs are checked before the series UID becomes a folder name: "/dl" gives "/dl/1.2.3/".
    seriesFolder = base + f[5] + "/";
    if (!net::makeFolders(seriesFolder)) {
        reason = "cannot create " + seriesFolder;
        return false;
    }
    net::ensureNetInitialised();
    GetScu scu(seriesFolder, f[5], owner->stop);
    net::configureScu(scu, opts, f[0], port, f[2], f[3]);
    // Bit-preserving mode has DCMTK write each received instance as received into the file that
    // handleSTORERequestFile names.
    scu.setStorageMode(DCMSCU_STORAGE_BIT_PRESERVING);
    OFList<OFString> ts;
    ts.push_back(UID_LittleEndianExplicitTransferSyntax);
    ts.push_back(UID_LittleEndianImplicitTransferSyntax);
    scu.addPresentationContext(UID_GETStudyRootQueryRetrieveInformationModel, ts);
    // Storage contexts in the SCP role: the common image classes, each with the plain and
    // the usual compressed syntaxes; the 128-context limit keeps the list short.
    OFList<OFString> storeTs;
    for (const auto& t : net::acceptedTransferSyntaxes()) storeTs.push_back(t.c_str());
    // added counts contexts, and the C-GET context is number 1, so the loop adds at most 119
    // storage contexts for 120 in all.
    int added = 1;
    for (int i = 0; i < numberOfDcmLongSCUStorageSOPClassUIDs && added < 120; ++i, ++added)
        scu.addPresentationContext(dcmLongSCUStorageSOPClassUIDs[i], storeTs, ASC_SC_ROLE_SCP);
    OFCondition cond = scu.initNetwork();
    if (cond.good()) cond = scu.negotiateAssociation();
    if (cond.bad()) {
        reason = net::conditionText(cond);
        return false;
    }
    T_ASC_PresentationContextID pid =
        scu.findAnyPresentationContextID(UID_GETStudyRootQueryRetrieveInformationModel, UID_LittleEndianExplicitTransferSyntax);
    if (pid == 0) {
        scu.releaseAssociation();
        reason = "the peer refused C-GET";
        return false;
    }
    DcmDataset keys;
    keys.putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
    keys.putAndInsertString(DCM_StudyInstanceUID, f[4].c_str());
    keys.putAndInsertString(DCM_SeriesInstanceUID, f[5].c_str());
    OFList<RetrieveResponse*> responses;
    cond = scu.sendCGETRequest(pid, &keys, &responses);
    // When there are no responses, 0xFFFF is recorded, and it counts as a failed status below.
    Uint16 lastStatus = responses.empty() ? 0xFFFF : responses.back()->m_status;
    for (auto* r : responses) delete r;
    // Released whether or not the request succeeded, as long as the association is still
    // connected.
    if (scu.isConnected()) scu.releaseAssociation();
    if (cond.bad()) {
        reason = net::conditionText(cond);
        return false;
    }
    // On a network failure or a stop, storedFiles stays 0, so the loop posts no import even if
    // files arrived.
    if (owner->stop) {
        reason = "stopped";
        return false;
    }
    // Success needs a final success status, no failed sub-operations, no refused instance and at
    // least one stored. For example, status 0 with 5 stored and 1 refused reports "status 0x0000,
    // 5 stored, 1 refused, 0 failed".
    if (lastStatus != STATUS_Success || scu.failed > 0 || scu.refused > 0 || scu.stored == 0) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "status 0x%04x, %d stored, %d refused, %ld failed", lastStatus, scu.stored,
                      scu.refused, scu.failed);
        reason = buf;
        storedFiles = scu.stored;
        return false;
    }
    storedFiles = scu.stored;
    return true;
}

}  // namespace dcmSDK
