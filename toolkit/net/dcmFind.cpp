// Study-root C-FIND client: studies by patient name, series by study UID.
//
// Each answer's dataset is received straight into a temporary file, unparsed, and parsed
// from there only after the checks every file read starts with (nesting depth, declared
// lengths): a hostile peer's answer never reaches DCMTK's recursive reader unchecked.
#include "toolkit/dcmNet.h"

#include "toolkit/Context.h"
#include "toolkit/DatasetScan.h"
#include "toolkit/net/NetCommon.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace dcmSDK {

namespace {

using Keys = std::vector<std::pair<std::uint32_t, std::string>>;  // (group << 16 | element, value)

// Packs group and element into one key: tag(0x0010, 0x0010) is 0x00100010.
constexpr std::uint32_t tag(std::uint16_t g, std::uint16_t e) {
    return (static_cast<std::uint32_t>(g) << 16) | e;
}

// A null pointer becomes an empty string, so callers may pass null for any text.
std::string text(const char* t) {
    return t ? std::string(t) : std::string();
}

// Return keys of a study-level query, all left empty so the peer returns each of them. The
// function-local static is built once, and each caller copies it before filling in a value.
const Keys& studyKeys() {
    static const Keys k = {
        {tag(0x0008, 0x0020), ""}, {tag(0x0008, 0x0030), ""}, {tag(0x0008, 0x0080), ""},
        {tag(0x0008, 0x1030), ""}, {tag(0x0010, 0x0010), ""}, {tag(0x0010, 0x0020), ""},
        {tag(0x0010, 0x0030), ""}, {tag(0x0010, 0x0040), ""}, {tag(0x0020, 0x000D), ""},
        {tag(0x0020, 0x0010), ""},
    };
    return k;
}

// Return keys of a series-level query; findStudyByUID fills in the study instance UID (0020,000D)
// among them.
const Keys& seriesKeys() {
    static const Keys k = {
        {tag(0x0008, 0x0021), ""}, {tag(0x0008, 0x0031), ""}, {tag(0x0008, 0x0060), ""},
        {tag(0x0008, 0x103E), ""}, {tag(0x0020, 0x000D), ""}, {tag(0x0020, 0x000E), ""},
        {tag(0x0020, 0x0011), ""}, {tag(0x0020, 0x1209), ""},
    };
    return k;
}

}  // namespace

// lock guards options and threads. running counts queries that were started and have not finished,
// and running() reads it.
struct dcmFind::Impl {
    std::mutex lock;
    dcmClientOptions options;
    std::vector<std::thread> threads;
    std::atomic<int> running{0};

    // One query; `running` was counted up by the caller and is counted down when it ends,
    // after its last message was posted.
    void run(dcmFind* owner, std::string ip, std::string portText, std::string calling, std::string called,
             std::string level, Keys keys) {
        query(owner, std::move(ip), std::move(portText), std::move(calling), std::move(called), std::move(level),
              std::move(keys));
        running.fetch_sub(1);
    }

    // Opens its own association, sends one C-FIND and reads answers until a final status. Each
    // failure goes through fail, which logs it and posts MSG_FIND_FAILED; "return fail(...)" is a
    // plain void return.
    void query(dcmFind* owner, std::string ip, std::string portText, std::string calling, std::string called,
             std::string level, Keys keys) {
        // The options are copied under the lock, so a concurrent setOptions cannot change them
        // mid-query.
        dcmClientOptions opts;
        {
            std::lock_guard<std::mutex> g(lock);
            opts = options;
        }
        auto fail = [](const std::string& why) {
            detail::logf("dcmFind: %s", why.c_str());
            postNetMessage(MSG_FIND_FAILED, why.c_str());
        };
        std::uint16_t port = 0;
        if (ip.empty() || !net::parsePort(portText, port)) return fail("invalid address or port");
        net::ensureNetInitialised();
        // The Association destructor aborts it on every early return. release() and abort() null
        // its pointers, so the destructor then does nothing.
        Association link;
        std::string why;
        if (!link.open(opts, ip, port, calling, called, why)) return fail(why);

        DcmDataset query;
        query.putAndInsertString(DCM_QueryRetrieveLevel, level.c_str());
        // Declares UTF-8 ("ISO_IR 192") for the key values sent.
        query.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
        for (const auto& [t, v] : keys)
            query.putAndInsertString(DcmTagKey(static_cast<Uint16>(t >> 16), static_cast<Uint16>(t & 0xFFFF)), v.c_str());

        // The request is built by hand and zeroed first, so any field not set here is zero. The
        // message ID comes from the association's counter and is checked against every answer.
        T_DIMSE_Message request;
        std::memset(&request, 0, sizeof request);
        request.CommandField = DIMSE_C_FIND_RQ;
        T_DIMSE_C_FindRQ& find = request.msg.CFindRQ;
        const DIC_US messageID = link.assoc->nextMsgID++;
        find.MessageID = messageID;
        OFStandard::strlcpy(find.AffectedSOPClassUID, UID_FINDStudyRootQueryRetrieveInformationModel,
                            sizeof find.AffectedSOPClassUID);
        find.Priority = DIMSE_PRIORITY_MEDIUM;
        find.DataSetType = DIMSE_DATASET_PRESENT;
        OFCondition cond =
            DIMSE_sendMessageUsingMemoryData(link.assoc, link.pid, &request, nullptr, &query, nullptr, nullptr, nullptr);
        if (cond.bad()) return fail(net::conditionText(cond));

        // A timeout of 0 or less is raised to one second.
        const int timeout = std::max(1, opts.dimseTimeout);
        bool failedStatus = false, cancelled = false;
        int refused = 0;
        std::string refusal;
        for (;;) {
            T_DIMSE_Message answer;
            std::memset(&answer, 0, sizeof answer);
            T_ASC_PresentationContextID answerPid = 0;
            DcmDataset* detail = nullptr;
            cond = DIMSE_receiveCommand(link.assoc, DIMSE_NONBLOCKING, timeout, &answerPid, &answer, &detail, nullptr);
            // The status detail dataset, if the peer sent one, is not used and is freed at once.
            delete detail;
            if (cond.bad()) return link.abort(), fail(net::conditionText(cond));
            // A different command or message ID ends the query with an abort, because the answers
            // no longer match this request.
            if (answer.CommandField != DIMSE_C_FIND_RSP || answer.msg.CFindRSP.MessageIDBeingRespondedTo != messageID)
                return link.abort(), fail("the peer answered with another message");
            const T_DIMSE_C_FindRSP& rsp = answer.msg.CFindRSP;
            if (rsp.DataSetType != DIMSE_DATASET_NULL) {
                std::string reason;
                DcmFileFormat answerFile;
                if (!receiveAnswer(link, timeout, answerFile, reason)) {
                    // A refused answer was still read off the network or drained, so the loop
                    // stays in step and goes on. Only an empty reason, meaning a network failure,
                    // aborts.
                    if (reason.empty()) return link.abort(), fail("the answer could not be received");
                    ++refused;
                    refusal = reason;
                    detail::logf("dcmFind: answer refused: %s", reason.c_str());
                } else if (!owner->stop && !cancelled) {
                    DcmDataset* data = answerFile.getDataset();
                    Keys values;
                    // Builds one value per requested key, in request order, read back from the
                    // answer's dataset.
                    for (const auto& [t, v] : keys) {
                        (void)v;
                        values.push_back({t, net::datasetText(data, static_cast<std::uint16_t>(t >> 16),
                                                              static_cast<std::uint16_t>(t & 0xFFFF))});
                    }
                    std::string dump = dcmFind::tagDump(values);
                    postNetMessage(MSG_FIND_ITEM, dump.c_str());
                }
            }
            // Both pending codes mean more answers follow; any other status is final and ends the
            // loop.
            const bool pending = rsp.DimseStatus == STATUS_Pending || rsp.DimseStatus == STATUS_FIND_Pending_WarningUnsupportedOptionalKeys;
            if (!pending) {
                // Success ends cleanly, and so does the cancel status once a cancel was sent. Any
                // other final status, including a cancel status the query never asked for, marks
                // the query refused.
                if (rsp.DimseStatus != STATUS_Success && !(cancelled && rsp.DimseStatus == STATUS_FIND_Cancel_MatchingTerminatedDueToCancelRequest))
                    failedStatus = true;
                break;
            }
            // The cancel request is sent only once; reading continues until the peer's final
            // answer.
            if (owner->stop && !cancelled) {
                // The peer ends the matching with a final "cancelled" answer.
                cancelled = true;
                DIMSE_sendCancelRequest(link.assoc, link.pid, messageID);
            }
        }
        // The association is released normally even after a failed status, because the exchange
        // itself completed.
        link.release();
        if (failedStatus) return fail("the query was refused");
        // The message counts all refusals but names only the last reason, for example "2 answers
        // were refused: <reason>". It is posted even though the accepted answers were already sent
        // as items.
        if (refused > 0)
            fail(std::to_string(refused) + (refused == 1 ? " answer was" : " answers were") + " refused: " + refusal);
    }

    // One association proposing study-root queries, released or aborted once.
    struct Association {
        // These stay null or zero until open succeeds, and close() returns them to that state.
        T_ASC_Network* network = nullptr;
        T_ASC_Association* assoc = nullptr;
        T_ASC_PresentationContextID pid = 0;

        // why is set on every false return. Empty titles fall back to the configured calling title
        // and to "ANY-SCP".
        bool open(const dcmClientOptions& opts, const std::string& host, std::uint16_t port, const std::string& callingTitle,
                  const std::string& calledTitle, std::string& why) {
            std::string calling = net::trimmed(callingTitle);
            if (calling.empty()) calling = opts.callingTitle;
            std::string called = net::trimmed(calledTitle);
            if (called.empty()) called = "ANY-SCP";
            // A connect timeout below one second is raised to one.
            const int connect = std::max(1, opts.connectTimeout);
            // Port 0: this network only requests associations and listens on no port.
            OFCondition cond = ASC_initializeNetwork(NET_REQUESTOR, 0, connect, &network);
            if (cond.bad()) return why = net::conditionText(cond), false;
            T_ASC_Parameters* params = nullptr;
            // dcmConnectionTimeout is a DCMTK process-wide setting, so associations opened
            // concurrently share whichever value was set last.
            dcmConnectionTimeout.set(connect);
            cond = ASC_createAssociationParameters(&params, ASC_MAXIMUMPDUSIZE);
            if (cond.bad()) return why = net::conditionText(cond), false;
            ASC_setAPTitles(params, calling.c_str(), called.c_str(), nullptr);
            const std::string peer = host + ":" + std::to_string(port);
            ASC_setPresentationAddresses(params, OFStandard::getHostName().c_str(), peer.c_str());
            const char* syntaxes[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
            // The single proposed context uses ID 1, because presentation context IDs must be odd.
            cond = ASC_addPresentationContext(params, 1, UID_FINDStudyRootQueryRetrieveInformationModel, syntaxes, 2);
            if (cond.bad()) {
                ASC_destroyAssociationParameters(&params);
                return why = net::conditionText(cond), false;
            }
            // On failure the parameters stay with the association, which frees them.
            cond = ASC_requestAssociation(network, params, &assoc, nullptr, nullptr, DUL_NOBLOCK, connect);
            if (cond.bad()) {
                if (!assoc) ASC_destroyAssociationParameters(&params);
                if (cond == DUL_ASSOCIATIONREJECTED) return why = "the peer rejected the association", false;
                return why = net::conditionText(cond), false;
            }
            // A zero ID means the peer accepted none of the proposed syntaxes for this class; the
            // association is then released, not aborted.
            pid = ASC_findAcceptedPresentationContextID(assoc, UID_FINDStudyRootQueryRetrieveInformationModel);
            if (pid == 0) {
                release();
                return why = "the peer refused study root queries", false;
            }
            return true;
        }
        void release() {
            if (assoc) ASC_releaseAssociation(assoc);
            close();
        }
        void abort() {
            if (assoc) ASC_abortAssociation(assoc);
            close();
        }
        // Frees the association first and then the network, and nulls both, so later calls and the
        // destructor find nothing left to free.
        void close() {
            if (assoc) ASC_destroyAssociation(&assoc);
            if (network) ASC_dropNetwork(&network);
            assoc = nullptr;
            network = nullptr;
        }
        // Aborts only an association still open; after release() or abort() it finds only null
        // pointers.
        ~Association() { abort(); }
    };

    // Receives an answer's dataset into a temporary file and reads it after the file
    // checks. False with an empty reason when the network failed, with the reason when the
    // answer was received but refused.
    static bool receiveAnswer(Association& link, int timeout, DcmFileFormat& out, std::string& reason) {
        std::error_code ec;
        // If the temp directory cannot be determined, /tmp is used. mkstemp replaces the six X
        // characters in place, which is why path.data() is passed.
        const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
        std::string path = (ec ? std::filesystem::path("/tmp") : temp).string() + "/tarnwick-find-XXXXXX";
        // Made by mkstemp (a new file of ours, never a name someone else placed there).
        const int fd = ::mkstemp(path.data());
        // An answer that cannot be kept is skipped whole, so the next one is in step.
        auto skip = [&](const std::string& why) {
            reason = "cannot write a temporary file: " + why;
            DIC_UL bytes = 0, pdvs = 0;
            // If draining the dataset fails too, the reason is cleared, so the caller sees a
            // network failure and aborts.
            if (DIMSE_ignoreDataSet(link.assoc, DIMSE_NONBLOCKING, timeout, &bytes, &pdvs).bad()) reason.clear();
            return false;
        };
        if (fd < 0) return skip(std::strerror(errno));
        ::close(fd);
        bool received = false;
        {
            // The descriptor was closed and the file is reopened as a DCMTK stream. The stream's
            // scope ends before the checks, so the stream is destroyed before the file is read
            // back.
            DcmOutputFileStream stream(path.c_str());
            if (stream.status().bad()) {
                std::remove(path.c_str());
                return skip(net::conditionText(stream.status()));
            }
            T_ASC_PresentationContextID dataPid = 0;
            // A failed receive leaves reason empty, which the caller treats as a network failure.
            received = DIMSE_receiveDataSetInFile(link.assoc, DIMSE_NONBLOCKING, timeout, &dataPid, &stream, nullptr,
                                                  nullptr).good();
        }
        bool ok = false;
        if (received) {
            if (!detail::checkFileNesting(path, 0, reason)) {
                // reason set by the check
            } else {
                T_ASC_PresentationContext info;
                // The bare dataset is decoded with the transfer syntax accepted for the query
                // context. If that lookup fails, implicit little endian is assumed.
                E_TransferSyntax xfer = EXS_LittleEndianImplicit;
                if (ASC_findAcceptedPresentationContext(link.assoc->params, link.pid, &info).good())
                    xfer = DcmXfer(info.acceptedTransferSyntax).getXfer();
                // ERM_dataset reads the file as a dataset without a file meta header.
                OFCondition cond = out.loadFile(path.c_str(), xfer, EGL_noChange, DCM_MaxReadLength, ERM_dataset);
                if (cond.good()) ok = true;
                else reason = "an unreadable answer: " + net::conditionText(cond);
            }
        }
        // The temporary file is removed on every path once it exists, whether the answer was kept
        // or not.
        std::remove(path.c_str());
        return ok;
    }
};

dcmFind::dcmFind() : impl_(std::make_unique<Impl>()) {}

dcmFind::~dcmFind() {
    // The stop makes running queries send a cancel and stop posting items; wait() then joins them.
    stop = true;
    wait();
}

void dcmFind::setOptions(const dcmClientOptions& options) {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->options = options;
}

int dcmFind::running() const {
    return impl_->running.load();
}

// The thread list is swapped out under the lock and joined without it, so running queries can
// still take the lock to copy their options. A query started after the swap is not joined by this
// call.
void dcmFind::wait() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        threads.swap(impl_->threads);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

// Each pair becomes one line "gggg,eeee [value]" in lowercase hex: 0x00100010 with "DOE^JOHN"
// gives "0010,0010 [DOE^JOHN]".
std::string dcmFind::tagDump(const std::vector<std::pair<std::uint32_t, std::string>>& values) {
    std::string out;
    for (const auto& [t, v] : values) {
        char head[16];
        std::snprintf(head, sizeof head, "%04x,%04x", static_cast<unsigned>(t >> 16), static_cast<unsigned>(t & 0xFFFF));
        // "]" would end the value early for readers of the dump: shown as ")".
        std::string value = v;
        // Newlines and carriage returns become spaces, so each tag stays on one line: "a]b\nc"
        // becomes "a)b c".
        for (char& c : value)
            if (c == ']' || c == '\n' || c == '\r') c = c == ']' ? ')' : ' ';
        out += head;
        out += " [";
        out += value;
        out += "]\n";
    }
    return out;
}

// Always returns true. A bad address or any later failure arrives as MSG_FIND_FAILED from the
// query thread.
bool dcmFind::findPatientByName(const char* ip, const char* port, const char* callingTitle, const char* calledTitle,
                                const char* name) {
    Keys keys = studyKeys();
    for (auto& k : keys)
        if (k.first == tag(0x0010, 0x0010)) k.second = name ? name : "";
    stop = false;
    std::lock_guard<std::mutex> g(impl_->lock);
    // running is counted up before the thread exists, so running() never misses a started query.
    // The lock keeps the threads list consistent with wait().
    impl_->running.fetch_add(1);
    // The texts are copied here: the caller's buffers may be gone when the query starts.
    impl_->threads.emplace_back(&Impl::run, impl_.get(), this, text(ip), text(port), text(callingTitle),
                                text(calledTitle), std::string("STUDY"), keys);
    return true;
}

bool dcmFind::findStudyByUID(const char* ip, const char* port, const char* callingTitle, const char* calledTitle,
                             const char* studyUID) {
    // The UID is checked here, before any thread starts: a null or invalid UID posts the failure
    // at once and returns false.
    if (!studyUID || !net::isValidUID(net::trimmed(studyUID))) {
        postNetMessage(MSG_FIND_FAILED, "invalid study UID");
        return false;
    }
    Keys keys = seriesKeys();
    for (auto& k : keys)
        if (k.first == tag(0x0020, 0x000D)) k.second = net::trimmed(studyUID);
    stop = false;
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->running.fetch_add(1);
    // The texts are copied here: the caller's buffers may be gone when the query starts.
    impl_->threads.emplace_back(&Impl::run, impl_.get(), this, text(ip), text(port), text(callingTitle),
                                text(calledTitle), std::string("SERIES"), keys);
    return true;
}

}  // namespace dcmSDK
