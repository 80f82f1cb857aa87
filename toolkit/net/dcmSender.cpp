// Storage client: sends every DICOM file of a path to one node over as few associations
// as the 128 presentation contexts of an association allow.
#include "toolkit/dcmNet.h"

#include "toolkit/Context.h"
#include "toolkit/net/NetCommon.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/scu.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace dcmSDK {

namespace {

// Each distinct key from contextsFor becomes one presentation context, so a batch is closed before
// its merged key set would grow past this count.
constexpr size_t kMaxContexts = 126;  // odd IDs 1..255, a little room left

struct FileInfo {
    std::string path, sopClass, sopInstance, transferSyntax;
};

// Any other value counts as compressed, including an empty or unknown UID, and so gets the extra
// uncompressed fallback context in contextsFor.
bool isUncompressed(const std::string& ts) {
    return ts == UID_LittleEndianExplicitTransferSyntax || ts == UID_LittleEndianImplicitTransferSyntax ||
           ts == UID_BigEndianExplicitTransferSyntax;
}

// The SOP class, instance and transfer syntax from the meta header (no dataset parsing).
bool readInfo(const std::string& path, FileInfo& info) {
    DcmFileFormat ff;
    if (ff.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 256, ERM_metaOnly).bad()) return false;
    DcmMetaInfo* meta = ff.getMetaInfo();
    OFString cls, inst, ts;
    // A missing meta header or any missing UID element rejects the file, but only an empty SOP
    // class is checked for emptiness; an empty instance UID or transfer syntax passes.
    if (!meta || meta->findAndGetOFString(DCM_MediaStorageSOPClassUID, cls).bad() ||
        meta->findAndGetOFString(DCM_MediaStorageSOPInstanceUID, inst).bad() ||
        meta->findAndGetOFString(DCM_TransferSyntaxUID, ts).bad() || cls.empty())
        return false;
    // `info` is filled only on success, so a rejected file leaves it untouched.
    info.path = path;
    info.sopClass = cls.c_str();
    info.sopInstance = inst.c_str();
    info.transferSyntax = ts.c_str();
    return true;
}

// Contexts a batch of files needs: per SOP class its own syntaxes, plus an uncompressed
// fallback context for compressed files (the file is then decompressed for the peer).
using ContextKey = std::pair<std::string, std::string>;  // abstract syntax, first transfer syntax

// A file with one of the three uncompressed syntaxes yields one key; a compressed file yields two,
// its own syntax plus explicit little endian.
std::set<ContextKey> contextsFor(const FileInfo& f) {
    std::set<ContextKey> keys;
    keys.insert({f.sopClass, f.transferSyntax});
    if (!isUncompressed(f.transferSyntax)) keys.insert({f.sopClass, UID_LittleEndianExplicitTransferSyntax});
    return keys;
}

}  // namespace

// `lock` guards options, called, ip and port. `sending` is claimed by send and cleared by the
// worker thread, which also writes the two counters once a run ends.
struct dcmSender::Impl {
    std::mutex lock;
    dcmClientOptions options;
    std::string called;
    std::string ip, port;
    std::atomic<bool> sending{false};
    std::atomic<int> lastSent{0}, lastFailed{0};
    std::thread thread;
};

dcmSender::dcmSender() : impl_(std::make_unique<Impl>()) {}

// Setting `stop` makes the worker leave its loops after the current file; joining ensures the
// thread never outlives `impl_`.
dcmSender::~dcmSender() {
    stop = true;
    wait();
}

void dcmSender::setOptions(const dcmClientOptions& options) {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->options = options;
}

void dcmSender::setCalledTitle(const std::string& title) {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->called = title;
}

void dcmSender::setIP(const char* ip, const char* port) {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->ip = ip ? net::trimmed(ip) : "";
    impl_->port = port ? net::trimmed(port) : "";
}

bool dcmSender::isSending() const {
    return impl_->sending;
}

int dcmSender::lastSent() const {
    return impl_->lastSent;
}

int dcmSender::lastFailed() const {
    return impl_->lastFailed;
}

void dcmSender::wait() {
    if (impl_->thread.joinable()) impl_->thread.join();
}

// Returns false, starting nothing, for an empty path, while a send is running, or without an
// address or valid port; true means the thread will post MSG_SEND_DONE or MSG_SEND_FAILED.
bool dcmSender::send(unsigned taskID, const char* path) {
    if (!path || !*path) return false;
    bool expected = false;
    // The atomic exchange claims the flag, so only one of two concurrent callers can start a send.
    if (!impl_->sending.compare_exchange_strong(expected, true)) return false;
    std::string ip, portText, called;
    dcmClientOptions options;
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        ip = impl_->ip;
        portText = impl_->port;
        called = impl_->called;
        options = impl_->options;
    }
    std::uint16_t port = 0;
    if (ip.empty() || !net::parsePort(portText, port)) {
        // Each early return must clear the flag, or every later send would be refused.
        impl_->sending = false;
        return false;
    }
    // The previous thread has ended its work but may be unjoined; assigning over a joinable
    // std::thread terminates the process.
    if (impl_->thread.joinable()) impl_->thread.join();
    net::ensureNetInitialised();
    // `stop` is reset only after the join, so a stop meant for the old run cannot cancel this one.
    stop = false;
    std::string root = path;
    impl_->thread = std::thread([this, taskID, root, ip, port, called, options] {
        int sent = 0, failed = 0;
        std::string reason;
        std::vector<FileInfo> files;
        for (const auto& p : net::listFiles(root)) {
            FileInfo info;
            if (readInfo(p, info))
                files.push_back(info);
            else
                ++failed;  // a file we cannot read is a file the peer did not get
        }
        if (files.empty() && failed == 0) reason = "no DICOM files";
        // Unreadable files count in the total, so progress still reaches 100: with 8 readable and
        // 2 unreadable files, the first sent file reports (1+2)*100/10 = 30.
        size_t total = files.size() + static_cast<size_t>(failed);
        size_t index = 0;
        while (index < files.size() && !stop) {
            // Build the largest batch whose contexts fit one association.
            std::set<ContextKey> keys;
            size_t end = index;
            while (end < files.size()) {
                auto more = contextsFor(files[end]);
                std::set<ContextKey> merged = keys;
                merged.insert(more.begin(), more.end());
                // `end > index` always admits a batch's first file, so the loop makes progress.
                // With 125 keys gathered and a file adding two new ones, 127 > 126 ends the batch.
                if (merged.size() > kMaxContexts && end > index) break;
                keys.swap(merged);
                ++end;
            }
            DcmSCU scu;
            net::configureScu(scu, options, ip, port, "", called);
            scu.setDatasetConversionMode(OFTrue);
            for (const auto& k : keys) {
                OFList<OFString> ts;
                ts.push_back(k.second.c_str());
                // An uncompressed key also proposes the other little-endian syntaxes in the same
                // context; a compressed key proposes only its own.
                if (isUncompressed(k.second)) {
                    for (const char* u : {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax})
                        if (k.second != u) ts.push_back(u);
                }
                scu.addPresentationContext(k.first.c_str(), ts);
            }
            OFCondition cond = scu.initNetwork();
            if (cond.good()) cond = scu.negotiateAssociation();
            if (cond.bad()) {
                reason = net::conditionText(cond);
                // A failed set-up counts every remaining file, not just this batch, as failed and
                // ends the run.
                failed += static_cast<int>(files.size() - index);
                break;
            }
            for (; index < end && !stop; ++index) {
                const FileInfo& f = files[index];
                T_ASC_PresentationContextID pid = scu.findPresentationContextID(f.sopClass.c_str(), f.transferSyntax.c_str());
                // An exact match comes first; otherwise any context of the class is used (such as
                // the uncompressed fallback), and conversion is then enabled by
                // setDatasetConversionMode.
                if (pid == 0) pid = scu.findAnyPresentationContextID(f.sopClass.c_str(), f.transferSyntax.c_str());
                Uint16 status = 0xFFFF;
                if (pid != 0) cond = scu.sendSTORERequest(pid, f.path.c_str(), nullptr, status);
                // Success or any warning status (0xBxxx) counts as sent.
                bool ok = pid != 0 && cond.good() && (status == STATUS_Success || (status & 0xF000) == 0xB000);
                if (ok) {
                    ++sent;
                } else {
                    ++failed;
                    if (pid == 0)
                        reason = "the peer accepted no context for " + f.sopClass;
                    else if (cond.bad())
                        reason = net::conditionText(cond);
                    else {
                        char buf[32];
                        std::snprintf(buf, sizeof buf, "status 0x%04x", status);
                        reason = buf;
                    }
                }
                char json[96];
                std::snprintf(json, sizeof json, "{\"taskID\":\"%u\",\"value\":\"%.6f\"}", taskID,
                              total ? (sent + failed) * 100.0 / static_cast<double>(total) : 100.0);
                postNetMessage(MSG_SEND_PROGRESS, json);
                if (cond.bad() && !scu.isConnected()) {
                    // After a lost connection the file is already counted, so `index` moves past
                    // it. The outer loop then opens a new association for the files that are left.
                    ++index;
                    break;
                }
            }
            if (scu.isConnected()) scu.releaseAssociation();
        }
        // On stop, unsent files count as failed.
        if (stop && index < files.size()) {
            failed += static_cast<int>(files.size() - index);
            if (reason.empty()) reason = "stopped";
        }
        impl_->lastSent = sent;
        impl_->lastFailed = failed;
        // A run with no readable files ends as failed, with "no DICOM files" as its reason.
        bool ok = failed == 0 && sent > 0;
        std::string json = "{\"taskID\":\"" + std::to_string(taskID) + "\"";
        if (!ok) json += ",\"reason\":\"" + net::jsonEscape(reason.empty() ? "some files were not accepted" : reason) + "\"";
        json += "}";
        postNetMessage(ok ? MSG_SEND_DONE : MSG_SEND_FAILED, json.c_str());
        // The flag is cleared last, after the counters are stored, so a new send can start only
        // once this run's results are visible.
        impl_->sending = false;
    });
    return true;
}

}  // namespace dcmSDK
