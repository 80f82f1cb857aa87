// Verification client: C-ECHO of many nodes in parallel, one message 4 per node.
#include "toolkit/dcmNet.h"

#include "toolkit/Context.h"
#include "toolkit/net/NetCommon.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scu.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <thread>

namespace dcmSDK {

namespace {

// At most this many worker threads echo at once: a round of 5 targets starts 5 workers, and a
// round of 100 starts 32 that share the list.
constexpr int kParallel = 32;
constexpr int kScanTimeout = 2;  // seconds; sweeps must not hang on silent addresses

struct Target {
    std::string name, ip, port;
};

std::vector<std::string> splitComma(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, ',')) out.push_back(net::trimmed(part));
    if (!text.empty() && text.back() == ',') out.push_back("");
    return out;
}

// Proposes only the Verification class, with explicit and implicit little endian. It returns false
// when network setup, negotiation or the echo fails; a successful echo is released and a failed
// one aborted.
bool echoNode(const dcmClientOptions& options, const std::string& called, const std::string& ip, std::uint16_t port) {
    DcmSCU scu;
    net::configureScu(scu, options, ip, port, "", called);
    OFList<OFString> ts;
    ts.push_back(UID_LittleEndianExplicitTransferSyntax);
    ts.push_back(UID_LittleEndianImplicitTransferSyntax);
    scu.addPresentationContext(UID_VerificationSOPClass, ts);
    if (scu.initNetwork().bad() || scu.negotiateAssociation().bad()) return false;
    bool ok = scu.sendECHORequest(0).good();
    if (ok)
        scu.releaseAssociation();
    else
        scu.abortAssociation();
    return ok;
}

}  // namespace

struct dcmEcho::Impl {
    std::mutex lock;
    dcmClientOptions options;
    std::string called;
    std::thread thread;
};

dcmEcho::dcmEcho() : impl_(std::make_unique<Impl>()) {}

dcmEcho::~dcmEcho() {
    stop = true;
    wait();
}

void dcmEcho::setOptions(const dcmClientOptions& options) {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->options = options;
}

void dcmEcho::setCalledTitle(const std::string& title) {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->called = title;
}

void dcmEcho::wait() {
    if (impl_->thread.joinable()) impl_->thread.join();
}

// A synchronous single echo using a copy of the options and called title taken under the lock. A
// port outside 1..65535 gives false without touching the network.
bool dcmEcho::echoOnce(const std::string& ip, int port) {
    net::ensureNetInitialised();
    dcmClientOptions options;
    std::string called;
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        options = impl_->options;
        called = impl_->called;
    }
    if (port <= 0 || port > 65535) return false;
    return echoNode(options, called, ip, static_cast<std::uint16_t>(port));
}

// A null array or null entries are skipped, so a null array yields an empty list and a false
// result.
bool dcmEcho::echo(const char* const* addresses, int count, bool scan) {
    std::vector<std::string> list;
    for (int i = 0; i < count && addresses; ++i)
        if (addresses[i]) list.emplace_back(addresses[i]);
    return echo(list, scan);
}

bool dcmEcho::echo(const std::vector<std::string>& addresses, bool scan) {
    net::ensureNetInitialised();
    std::vector<Target> targets;
    // Scan entries must be "ip,port" and use the ip as their name; other entries must be
    // "name,ip,port". Entries with any other field count are dropped silently.
    for (const auto& a : addresses) {
        auto parts = splitComma(a);
        if (scan && parts.size() == 2)
            targets.push_back({parts[0], parts[0], parts[1]});
        else if (!scan && parts.size() == 3)
            targets.push_back({parts[0], parts[1], parts[2]});
    }
    // With no valid entry the call returns at once, and a round already running is neither waited
    // for nor touched.
    if (targets.empty()) return false;
    // One round at a time: a new call waits for the previous round.
    wait();
    // Cleared only after the join, so a stop requested for the previous round ends no worker of
    // this one.
    stop = false;
    dcmClientOptions options;
    std::string called;
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        options = impl_->options;
        called = impl_->called;
    }
    if (scan) {
        // Scanning clamps both timeouts to at most two seconds: a configured 30 becomes 2, while 1
        // stays 1.
        options.connectTimeout = std::min(options.connectTimeout, kScanTimeout);
        options.dimseTimeout = std::min(options.dimseTimeout, kScanTimeout);
    }
    // The round runs on its own thread with copies of the targets, options and title. Using this
    // stays valid because the destructor sets stop and joins the thread.
    impl_->thread = std::thread([this, targets, options, called] {
        std::mutex nextLock;
        size_t next = 0;
        // Workers take indexes from next under nextLock, so each target is echoed by exactly one
        // worker. The references to next and nextLock stay valid because the outer thread joins
        // every worker before it returns.
        auto worker = [&] {
            while (!stop) {
                size_t i;
                {
                    std::lock_guard<std::mutex> g(nextLock);
                    if (next >= targets.size()) return;
                    i = next++;
                }
                const Target& t = targets[i];
                std::uint16_t port = 0;
                bool ok = net::parsePort(t.port, port) && !t.ip.empty() && echoNode(options, called, t.ip, port);
                // A result that finishes after a stop is dropped, not posted. A bad port or an
                // empty ip is still posted, with ok "0".
                if (stop) return;
                // Builds a flat JSON object with ok "1" or "0", appid "ip:port", port, ip and
                // name, each value escaped.
                std::string json = "{\"ok\":\"" + std::string(ok ? "1" : "0") + "\",\"appid\":\"" +
                                   net::jsonEscape(t.ip + ":" + t.port) + "\",\"port\":\"" + net::jsonEscape(t.port) +
                                   "\",\"ip\":\"" + net::jsonEscape(t.ip) + "\",\"name\":\"" + net::jsonEscape(t.name) +
                                   "\"}";
                postNetMessage(MSG_ECHO_ANSWER, json.c_str());
            }
        };
        int n = static_cast<int>(std::min<size_t>(kParallel, targets.size()));
        std::vector<std::thread> pool;
        for (int k = 0; k < n; ++k) pool.emplace_back(worker);
        for (auto& th : pool) th.join();
    });
    // True only means the round was started; the results arrive as posted messages.
    return true;
}

}  // namespace dcmSDK
