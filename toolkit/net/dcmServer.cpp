// The receiving storage server: a pool of DCMTK thread SCPs behind our own accept loop.
//
// Our accept loop takes connections concurrently and gives each caller a few seconds to
// send its association request (see Pool); each association runs on a pool worker. A C-STORE
// dataset is received straight into a file below the archive's ".incoming/" folder (no
// parsing of peer data in memory, so a huge declared length costs nothing), its header is
// then read, and only a file with valid UIDs is moved into its series folder.
#include "toolkit/dcmNet.h"

#include "toolkit/Context.h"
#include "toolkit/DicomFile.h"
#include "toolkit/DicomFolder.h"
#include "toolkit/net/NetCommon.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmnet/scppool.h>
#include <dcmtk/dcmnet/scpthrd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdio.h>
#include <mutex>
#include <thread>


namespace dcmSDK {

namespace {

constexpr int kAcseTimeout = 5;     // seconds for a peer to complete association set-up
constexpr int kDimseTimeout = 60;   // seconds of silence inside an association
constexpr Uint32 kMaxPdu = ASC_MAXIMUMPDUSIZE;

// At most `size` bytes of `text`, cut at a character boundary (the texts are UTF-8).
std::string cutText(const std::string& text, size_t size) {
    if (text.size() <= size) return text;
    size_t n = size;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

void copyText(char* dst, size_t size, const std::string& src) {
    std::memset(dst, 0, size);
    const std::string cut = cutText(src, size - 1);
    std::memcpy(dst, cut.data(), cut.size());
}

// Moves `from` to `to` unless `to` exists. False with errno EEXIST when it does.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link fails the same way on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// Puts a socket bound to `address`:`port` in the place of the network's listening socket.
// dup2 swaps the descriptor atomically, so no other thread can be handed its number in
// between; the flags of the original socket are kept.
bool bindListenSocket(T_ASC_Network* network, const in_addr& address, std::uint16_t port) {
    int listenFd = static_cast<int>(DUL_networkSocket(network->network));
    if (listenFd < 0) {
        detail::logf("dcmServer: no listening socket to bind");
        return false;
    }
    int statusFlags = ::fcntl(listenFd, F_GETFL);
    int fdFlags = ::fcntl(listenFd, F_GETFD);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::dup2(fd, listenFd) < 0) {
        if (fd >= 0) ::close(fd);
        detail::logf("dcmServer: cannot create a socket: %s", std::strerror(errno));
        return false;
    }
    ::close(fd);
    if (statusFlags >= 0) ::fcntl(listenFd, F_SETFL, statusFlags);
    ::fcntl(listenFd, F_SETFD, (fdFlags >= 0 ? fdFlags : 0) | FD_CLOEXEC);
    int on = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = address;
    sa.sin_port = htons(port);
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listenFd, SOMAXCONN) != 0) {
        detail::logf("dcmServer: cannot listen on %s:%u: %s", text, port, std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

struct dcmServer::Impl {
    std::string address;
    std::string port = "4587";
    std::string aeTitle = "TARNWICK";
    std::string root;
    std::vector<std::string> callers;
    int maxAssociations = 8;

    std::mutex lock;  // the settings above, read by workers
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> stored{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> incomingSeq{0};
    std::thread thread;
    T_ASC_Network* network = nullptr;
    class Pool* pool = nullptr;

    bool calledAccepted(const std::string& called) {
        std::lock_guard<std::mutex> g(lock);
        return net::trimmed(called) == net::trimmed(aeTitle);
    }
    bool callingAccepted(const std::string& calling) {
        std::lock_guard<std::mutex> g(lock);
        if (callers.empty()) return true;
        std::string c = net::trimmed(calling);
        for (const auto& t : callers)
            if (net::trimmed(t) == c) return true;
        return false;
    }
    std::string rootPath() {
        std::lock_guard<std::mutex> g(lock);
        return root;
    }
    std::string incomingPath() {
        std::string dir = rootPath() + ".incoming/";
        net::makeFolders(dir);
        char name[64];
        std::snprintf(name, sizeof name, "%d-%llu.part", static_cast<int>(::getpid()),
                      static_cast<unsigned long long>(++incomingSeq));
        return dir + name;
    }

    // Moves a received file into the archive and announces it. Returns the C-STORE status.
    Uint16 file(const std::string& tmp);
};

namespace {

// One worker of the pool: a thread SCP serving one association at a time.
class StoreWorker : public DcmBaseSCPPool::DcmBaseSCPWorker, private DcmThreadSCP {
public:
    StoreWorker(DcmBaseSCPPool& pool, dcmServer::Impl* server) : DcmBaseSCPWorker(pool), server_(server) {}

    OFCondition setSharedConfig(const DcmSharedSCPConfig& config) override {
        return DcmThreadSCP::setSharedConfig(config);
    }
    OFBool busy() override { return DcmThreadSCP::isConnected(); }
    OFCondition workerListen(T_ASC_Association* const assoc) override {
        // The pool deletes a finished worker from its own thread and never joins it; detached,
        // the thread's stack is freed when it ends instead of staying mapped (one stack per
        // association until the address space or the map count runs out).
        ::pthread_detach(::pthread_self());
        return DcmThreadSCP::run(assoc);
    }

protected:
    OFBool checkCalledAETitleAccepted(const OFString& calledAE) override {
        return server_->calledAccepted(calledAE.c_str());
    }
    OFBool checkCallingAETitleAccepted(const OFString& callingAE) override {
        return server_->callingAccepted(callingAE.c_str());
    }
    OFBool stopAfterCurrentAssociation() override { return OFTrue; }

    // The association configuration holds at most 128 contexts, fewer than the storage
    // classes real senders propose; contexts are therefore accepted here, from the full
    // list, before DCMTK answers the request.
    void notifyAssociationRequest(const T_ASC_Parameters& params, DcmSCPActionType& desiredAction) override {
        DcmThreadSCP::notifyAssociationRequest(params, desiredAction);
        if (desiredAction != DCMSCP_ACTION_UNDEFINED) return;
        auto* p = const_cast<T_ASC_Parameters*>(&params);
        static const std::vector<const char*> abstract = [] {
            std::vector<const char*> v;
            v.push_back(UID_VerificationSOPClass);
            for (int i = 0; i < numberOfDcmAllStorageSOPClassUIDs; ++i) v.push_back(dcmAllStorageSOPClassUIDs[i]);
            return v;
        }();
        static const std::vector<const char*> syntaxes = [] {
            std::vector<const char*> v;
            for (const auto& t : net::preferredReceiveSyntaxes()) v.push_back(t.c_str());
            return v;
        }();
        ASC_acceptContextsWithPreferredTransferSyntaxes(p, const_cast<const char**>(abstract.data()),
                                                        static_cast<int>(abstract.size()),
                                                        const_cast<const char**>(syntaxes.data()),
                                                        static_cast<int>(syntaxes.size()));
    }
    OFCondition negotiateAssociation() override { return EC_Normal; }

    OFCondition handleIncomingCommand(T_DIMSE_Message* msg, const DcmPresentationContextInfo& info) override {
        if (msg->CommandField != DIMSE_C_STORE_RQ) return DcmThreadSCP::handleIncomingCommand(msg, info);
        T_DIMSE_C_StoreRQ& req = msg->msg.CStoreRQ;
        std::string tmp = server_->incomingPath();
        OFCondition cond = receiveSTORERequest(req, info.presentationContextID, OFString(tmp.c_str()));
        if (cond.bad()) {
            std::remove(tmp.c_str());
            server_->refused++;
            detail::logf("dcmServer: receive failed: %s", net::conditionText(cond).c_str());
            return cond;
        }
        Uint16 status = server_->file(tmp);
        return sendSTOREResponse(info.presentationContextID, req, status);
    }

private:
    dcmServer::Impl* server_;
};

}  // namespace

// DCMTK reads a caller's association request in the thread that accepted it, waiting up to
// the set-up time-out for a silent caller while every other caller waits behind it. The
// loop below therefore accepts connections itself, keeps any number of them waiting at
// once, and hands a connection to DCMTK (through its external-socket hook, as for a socket
// inherited from inetd) only when the whole association request has arrived. A caller that
// stays silent, sends something else or sends too slowly is closed after kSetupTimeout,
// without delaying anyone.
namespace {

constexpr auto kSetupTimeout = std::chrono::seconds(3);
constexpr size_t kMaxWaiting = 256;       // callers waiting for their request to arrive
constexpr int kEnoughOfRequest = 64 * 1024;  // more than any real request; DCMTK reads the rest

// dcmExternalSocketHandle is one process-wide value, read both when a request is received
// and when an acceptor network is set up.
std::mutex& externalSocketLock() {
    static std::mutex m;
    return m;
}

struct Waiting {
    int fd;
    std::chrono::steady_clock::time_point deadline;
};

// -1: give up on the caller (closed, not an association request); 0: wait; 1: ready.
int requestState(int fd) {
    unsigned char head[6];
    const ssize_t n = ::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return -1;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    if (head[0] != 0x01) return -1;  // an association starts with A-ASSOCIATE-RQ
    if (n < static_cast<ssize_t>(sizeof head)) return 0;
    const std::uint64_t length = static_cast<std::uint64_t>(head[2]) << 24 | static_cast<std::uint64_t>(head[3]) << 16 |
                                 static_cast<std::uint64_t>(head[4]) << 8 | head[5];
    int available = 0;
    if (::ioctl(fd, FIONREAD, &available) != 0) return -1;
    return static_cast<std::uint64_t>(available) >= std::min<std::uint64_t>(length + 6, kEnoughOfRequest) ? 1 : 0;
}

}  // namespace

class Pool : public DcmBaseSCPPool {
public:
    explicit Pool(dcmServer::Impl* server) : server_(server) {}

    OFCondition listen() override {
        DcmSharedSCPConfig shared(getConfig());
        const int listenFd = static_cast<int>(DUL_networkSocket(server_->network->network));
        if (listenFd >= 0) ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
        std::vector<Waiting> waiting;
        std::vector<pollfd> fds;
        while (!server_->stopping && listenFd >= 0) {
            fds.clear();
            fds.push_back({listenFd, POLLIN, 0});
            for (const Waiting& w : waiting) fds.push_back({w.fd, POLLIN, 0});
            const int n = ::poll(fds.data(), fds.size(), 200);
            if (n < 0 && errno != EINTR) break;
            const auto now = std::chrono::steady_clock::now();
            // Callers whose request is complete go to DCMTK; the silent ones are closed.
            std::vector<Waiting> still;
            for (size_t i = 0; i < waiting.size(); ++i) {
                const Waiting& w = waiting[i];
                const int state = fds[i + 1].revents ? requestState(w.fd) : 0;
                if (state == 1) {
                    serve(w.fd, shared);
                } else if (state < 0 || now >= w.deadline) {
                    ::close(w.fd);
                } else {
                    still.push_back(w);
                }
            }
            waiting.swap(still);
            if (fds[0].revents & POLLIN) {
                for (;;) {
                    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd < 0) break;
                    if (waiting.size() >= kMaxWaiting) {
                        // The oldest waiter makes room: a flood of idle connections only
                        // ever costs the flood.
                        ::close(waiting.front().fd);
                        waiting.erase(waiting.begin());
                    }
                    waiting.push_back({fd, now + kSetupTimeout});
                }
            }
        }
        for (const Waiting& w : waiting) ::close(w.fd);
        // Let the running associations finish (each is bounded by the DIMSE time-out).
        for (int i = 0; i < (kDimseTimeout + 5) * 10 && numThreads(OFTrue) > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return EC_Normal;
    }

protected:
    DcmBaseSCPWorker* createSCPWorker() override { return new StoreWorker(*this, server_); }

private:
    // Reads the (complete) association request from `fd` and runs the association on a
    // worker; DCMTK owns the socket from here on.
    void serve(int fd, DcmSharedSCPConfig& shared) {
        T_ASC_Association* assoc = nullptr;
        OFCondition cond;
        {
            std::lock_guard<std::mutex> g(externalSocketLock());
            dcmExternalSocketHandle.set(fd);
            cond = ASC_receiveAssociation(server_->network, &assoc, kMaxPdu, nullptr, nullptr, OFFalse, DUL_NOBLOCK, 1);
            dcmExternalSocketHandle.set(-1);
        }
        if (cond.bad() || server_->stopping) {
            // Broken requests end here; the loop keeps serving the next caller.
            if (assoc) dropAndDestroyAssociation(assoc);
            return;
        }
        // Every worker busy: the association is refused, the loop keeps listening.
        runAssociation(assoc, shared);
    }

    dcmServer::Impl* server_;
};

Uint16 dcmServer::Impl::file(const std::string& tmp) {
    auto refuse = [&](Uint16 status, const char* why) {
        std::remove(tmp.c_str());
        refused++;
        detail::logf("dcmServer: refused a file: %s", why);
        return status;
    };
    DicomFile received;
    if (!received.load(tmp.c_str())) return refuse(STATUS_STORE_Error_CannotUnderstand, "not a readable DICOM file");
    DicomFile* dicom = &received;
    auto get = [&](std::uint16_t g, std::uint16_t e) {
        std::string v;
        dicom->getString(g, e, v);
        return net::trimmed(v);
    };
    std::string sop = get(0x0008, 0x0018);
    std::string study = get(0x0020, 0x000D);
    std::string series = get(0x0020, 0x000E);
    if (!net::isValidUID(sop)) return refuse(STATUS_STORE_Error_CannotUnderstand, "invalid SOP instance UID");
    if (!net::isValidUID(study) || !net::isValidUID(series))
        return refuse(STATUS_STORE_Error_CannotUnderstand, "invalid study or series UID");
    // The folder is chosen from the texts as the record keeps them (255 bytes), so that two
    // names differing only beyond that share one patient row and one folder.
    std::string patientName = cutText(get(0x0010, 0x0010), 255);
    std::string patientID = cutText(get(0x0010, 0x0020), 255);

    char folder[1024];
    if (!dcmServer::getDicomFolder(patientName.c_str(), patientID.c_str(), study.c_str(), series.c_str(), folder))
        return refuse(STATUS_STORE_Refused_OutOfResources, "no archive folder");
    std::string rel = folder;
    if (rel.empty()) return refuse(STATUS_STORE_Refused_OutOfResources, "no archive folder");
    // The folder comes from our own naming, but it is checked like outside input: relative,
    // no parent steps.
    if (rel.back() != '/') rel += '/';
    bool safe = !rel.empty() && rel[0] != '/';
    for (size_t start = 0; safe && start < rel.size();) {
        size_t slash = rel.find('/', start);
        std::string part = rel.substr(start, slash - start);
        safe = !part.empty() && part != "." && part != "..";
        start = slash + 1;
    }
    if (!safe) return refuse(STATUS_STORE_Refused_OutOfResources, "unsafe archive folder");
    std::string base = rootPath();
    if (!net::makeFolders(base + rel)) return refuse(STATUS_STORE_Refused_OutOfResources, "cannot create folder");
    std::string name = sop + ".dcm";
    std::string finalPath = base + rel + name;
    // An instance is stored once: a peer sending it again (with the same or other content)
    // leaves the first copy in place, and the record describes that copy, so that the row
    // and the file always agree. A first copy that no longer reads is replaced.
    DicomFile kept;
    bool again = false;
    if (!renameNoReplace(tmp, finalPath)) {
        if (errno != EEXIST) return refuse(STATUS_STORE_Refused_OutOfResources, "cannot move the file into the archive");
        if (kept.load(finalPath.c_str())) {
            std::remove(tmp.c_str());
            dicom = &kept;
            again = true;
            detail::logf("dcmServer: %s is already archived; the first copy is kept", sop.c_str());
        } else if (std::rename(tmp.c_str(), finalPath.c_str()) != 0) {
            return refuse(STATUS_STORE_Refused_OutOfResources, "cannot move the file into the archive");
        }
    }
    if (again) {
        study = get(0x0020, 0x000D);
        series = get(0x0020, 0x000E);
        patientName = cutText(get(0x0010, 0x0010), 255);
        patientID = cutText(get(0x0010, 0x0020), 255);
    }

    auto* rec = new DCM_MESSAGE;
    std::memset(rec, 0, sizeof *rec);
    copyText(rec->modality, 256, get(0x0008, 0x0060));
    copyText(rec->studyUID, 256, study);
    copyText(rec->studyID, 256, get(0x0020, 0x0010));
    copyText(rec->studyDate, 256, get(0x0008, 0x0020));
    copyText(rec->studyTime, 7, get(0x0008, 0x0030));
    copyText(rec->seriesUID, 256, series);
    copyText(rec->seriesDate, 256, get(0x0008, 0x0021));
    copyText(rec->seriesTime, 7, get(0x0008, 0x0031));
    copyText(rec->studyDescription, 256, get(0x0008, 0x1030));
    copyText(rec->seriesDescription, 256, get(0x0008, 0x103E));
    copyText(rec->sopInstanceUID, 256, sop);
    copyText(rec->patientName, 256, patientName);
    copyText(rec->patientID, 256, patientID);
    copyText(rec->birthDate, 256, get(0x0010, 0x0030));
    std::string sex = get(0x0010, 0x0040);
    copyText(rec->sex, 256, sex == "F" || sex == "M" ? sex : "U");
    copyText(rec->instanceNumber, 256, get(0x0020, 0x0013));
    copyText(rec->fileName, 1024, name);
    copyText(rec->folder, 1024, rel);
    if (!again) stored++;
    if (!postNetMessage(MSG_FILE_STORED, reinterpret_cast<const char*>(rec))) delete rec;
    return STATUS_Success;
}

dcmServer::dcmServer() : impl_(std::make_unique<Impl>()) {}

dcmServer::~dcmServer() {
    StopDicomServer();
}

void dcmServer::setPort(const char* localIPv4, const char* port, const char* aeTitle) {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->address = localIPv4 ? localIPv4 : "";
    if (port) impl_->port = port;
    if (aeTitle) impl_->aeTitle = aeTitle;
}

void dcmServer::setRoot(const char* root) {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->root = root ? root : "";
    if (!impl_->root.empty() && impl_->root.back() != '/') impl_->root += '/';
}

const char* dcmServer::getRoot() const {
    return impl_->root.c_str();
}

void dcmServer::setAcceptedCallingTitles(const std::vector<std::string>& titles) {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->callers = titles;
}

void dcmServer::setMaxAssociations(int count) {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->maxAssociations = std::max(1, std::min(count, 64));
}

bool dcmServer::isRunning() const {
    return impl_->running;
}

std::uint64_t dcmServer::storedCount() const {
    return impl_->stored;
}

std::uint64_t dcmServer::refusedCount() const {
    return impl_->refused;
}

bool dcmServer::BeginDicomServer() {
    if (impl_->running) return true;
    net::ensureNetInitialised();
    std::string address, portText, aet, root;
    int maxAssoc;
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        address = impl_->address;
        portText = impl_->port;
        aet = net::trimmed(impl_->aeTitle);
        root = impl_->root;
        maxAssoc = impl_->maxAssociations;
    }
    std::uint16_t port = 0;
    if (!net::parsePort(portText, port) || !net::isValidAETitle(aet) || root.empty()) {
        detail::logf("dcmServer: invalid port, AE title or root");
        return false;
    }
    if (!net::makeFolders(root)) {
        detail::logf("dcmServer: cannot create %s", root.c_str());
        return false;
    }

    bool everyInterface = address.empty() || address == "0.0.0.0";
    in_addr bindAddress{};
    if (!everyInterface && ::inet_pton(AF_INET, address.c_str(), &bindAddress) != 1) {
        detail::logf("dcmServer: invalid address %s", address.c_str());
        return false;
    }
    // The caller's address is logged as a number: a reverse lookup would hold up the accept
    // loop, which reads every association request.
    dcmDisableGethostbyaddr.set(OFTrue);
    OFCondition cond;
    {
        std::lock_guard<std::mutex> g(externalSocketLock());
        cond = ASC_initializeNetwork(NET_ACCEPTOR, port, kAcseTimeout, &impl_->network);
    }
    if (cond.bad()) {
        detail::logf("dcmServer: cannot listen on port %u: %s", port, net::conditionText(cond).c_str());
        return false;
    }
    // DCMTK's acceptor listens on every interface. For a given address its socket is
    // replaced, under the same descriptor number, by one bound to that address alone.
    if (!everyInterface && !bindListenSocket(impl_->network, bindAddress, port)) {
        ASC_dropNetwork(&impl_->network);
        impl_->network = nullptr;
        return false;
    }

    auto* pool = new Pool(impl_.get());
    pool->setMaxThreads(static_cast<Uint16>(maxAssoc));
    DcmSCPConfig& cfg = pool->getConfig();
    cfg.setAETitle(aet.c_str());
    cfg.setPort(port);
    cfg.setRespondWithCalledAETitle(OFFalse);
    cfg.setMaxReceivePDULength(kMaxPdu);
    cfg.setHostLookupEnabled(OFFalse);
    cfg.setACSETimeout(kAcseTimeout);
    cfg.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    cfg.setDIMSETimeout(kDimseTimeout);
    cfg.setConnectionBlockingMode(DUL_NOBLOCK);
    cfg.setConnectionTimeout(1);
    cfg.setAlwaysAcceptDefaultRole(OFTrue);
    OFList<OFString> plain;
    plain.push_back(UID_LittleEndianExplicitTransferSyntax);
    plain.push_back(UID_LittleEndianImplicitTransferSyntax);
    plain.push_back(UID_BigEndianExplicitTransferSyntax);
    // A profile must exist; the storage contexts themselves are accepted per association.
    cond = cfg.addPresentationContext(UID_VerificationSOPClass, plain);
    if (cond.bad()) {
        detail::logf("dcmServer: presentation contexts: %s", net::conditionText(cond).c_str());
        delete pool;
        ASC_dropNetwork(&impl_->network);
        return false;
    }

    impl_->pool = pool;
    impl_->stopping = false;
    impl_->running = true;
    impl_->thread = std::thread([this] { impl_->pool->listen(); });
    return true;
}

void dcmServer::StopDicomServer() {
    if (!impl_->running) return;
    impl_->stopping = true;
    if (impl_->thread.joinable()) impl_->thread.join();
    delete impl_->pool;
    impl_->pool = nullptr;
    if (impl_->network) ASC_dropNetwork(&impl_->network);
    impl_->network = nullptr;
    impl_->running = false;
}

bool dcmServer::getDicomFolder(const char* patientName, const char* patientID, const char* studyUID,
                               const char* seriesUID, char out[1024]) {
    std::memset(out, 0, 1024);
    return dcmSDK::getDicomFolder(patientName ? patientName : "", patientID ? patientID : "", studyUID ? studyUID : "",
                                  seriesUID ? seriesUID : "", out, 1024);
}

}  // namespace dcmSDK
