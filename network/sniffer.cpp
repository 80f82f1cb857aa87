/*
 * Discovers peer workstations over UDP. The process instance exists only while the discovery
 * setting is on; it binds its socket to the first usable interface address and sweeps subnet
 * addresses with "ping" messages on a background thread. Each datagram the receive thread decodes
 * goes through parseMessage, which drops other protocols and the node's own messages. Pings are
 * answered with a "response" to the sender's source address, and every accepted node is reported
 * through onNode as JSON. stopping_ is shared by the receive path and the sweep thread, so
 * shutdown halts both.
 */
#include "network/sniffer.h"

#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/UILocalConfig.h"
#include "network/netSettings.h"

#include <chrono>

namespace NSUI {

namespace {

sniffer* g_instance = nullptr;
// g_instanceLock serialises creation and deletion, so concurrent getInstance calls make only one
// sniffer.
std::mutex g_instanceLock;

}  // namespace

sniffer* sniffer::getInstance() {
    std::lock_guard<std::mutex> g(g_instanceLock);
    if (g_instance) return g_instance;
    if (!netSettings::discoveryEnabled()) return nullptr;
    // The source re-reads the system's interfaces each time it is called, so address changes are
    // seen at the next start or sweep.
    g_instance = new sniffer(kPort, [] { return netInterfaces::systemInterfaces(); });
    g_instance->start();
    return g_instance;
}

void sniffer::destroyInstance() {
    std::lock_guard<std::mutex> g(g_instanceLock);
    delete g_instance;
    g_instance = nullptr;
}

sniffer::sniffer(int p, netInterfaceSource source) : udpComm(p, 1024), source_(std::move(source)) {
    appid = netSettings::appIdentifier();
    hostName = netInterfaces::hostName();
    onNode = [](const std::string& json) {
        NSNotificationCenter::getInstance()->postText(nullptr, kNotifyNodeHeard, json, nullptr, false);
    };
}

sniffer::~sniffer() {
    shutdown();
}

bool sniffer::start() {
    std::string local = localAddress();
    // With no usable IPv4 address the sniffer does not bind at all, rather than falling back to
    // every interface.
    if (local.empty()) return false;
    setBindAddress(local);
    // Cleared before receiving starts, so a sniffer that was shut down can be started again.
    stopping_ = false;
    return startReceiving();
}

void sniffer::shutdown() {
    stopping_ = true;
    stopReceivingAndWait();
    // Joining under pingLock_ keeps ping() from starting a new sweep thread while the old one is
    // being joined.
    std::lock_guard<std::mutex> g(pingLock_);
    if (pingThread_.joinable()) pingThread_.join();
    pingRunning = false;
}

bool sniffer::getLocalAddress(std::string& name, std::string& addresses, std::string& masks) {
    name = hostName;
    addresses.clear();
    masks.clear();
    for (const auto& i : source_ ? source_() : std::vector<netInterface>()) {
        if (i.address.empty() || i.address == "0.0.0.0" || i.address == "127.0.0.1") continue;
        if (i.address.find(':') != std::string::npos) continue;  // IPv4 only
        if (!addresses.empty()) {
            addresses += ',';
            masks += ',';
        }
        addresses += i.address;
        masks += i.mask;
    }
    return !addresses.empty();
}

std::string sniffer::localAddress() {
    std::string name, addresses, masks;
    if (!getLocalAddress(name, addresses, masks)) return "";
    // Returns the first listed address; with a single address there is no comma, find returns
    // npos, and substr takes the whole string.
    return addresses.substr(0, addresses.find(','));
}

std::vector<std::string> sniffer::subnetHosts() {
    std::vector<std::string> out;
    for (const auto& i : source_ ? source_() : std::vector<netInterface>()) {
        // Sweep lists are appended in interface order, so the nearest hosts of the first interface
        // are pinged first.
        if (i.address == "127.0.0.1" || i.address == "0.0.0.0") continue;
        auto hosts = netInterfaces::subnetHosts(i.address, i.mask);
        out.insert(out.end(), hosts.begin(), hosts.end());
    }
    return out;
}

std::string sniffer::buildMessage(const std::string& command) {
    std::string json;
    setJsonString(json, "ip", localAddress());
    setJsonString(json, "name", hostName);
    setJsonString(json, "command", command);
    setJsonString(json, "device", "2");
    setJsonString(json, "appid", appid);
    setJsonString(json, "msg", kProtocol);
    if (UILocalConfig::getConfigString("app_logined", "") == "1") {
        std::string user = UILocalConfig::getConfigString("app_login_id", "");
        if (!user.empty()) setJsonString(json, "userid", user);
    }
    return json;
}

bool sniffer::parseMessage(const std::string& text, const std::string& sourceIp, const std::string& localIp,
                           const std::string& ownAppid, Heard& out) {
    if (text.empty() || sourceIp.empty()) return false;
    if (getJsonString(text, "msg") != kProtocol) return false;
    out.command = getJsonString(text, "command");
    if (out.command != "ping" && out.command != "response") return false;
    // Replies and reported nodes use the address the datagram came from, whatever its "ip" member
    // says.
    out.ip = sourceIp;  // the address that really sent it
    out.name = netInterfaces::cleanHostName(getJsonString(text, "name"));
    if (out.name.size() > 255) out.name.resize(255);
    out.device = getJsonString(text, "device");
    // A missing device becomes "5", and then only 1 to 3 digits pass: "12" is accepted, while "2a"
    // or "1234" rejects the whole message.
    if (out.device.empty()) out.device.assign(1, '5');
    for (char c : out.device)
        if (c < '0' || c > '9') return false;
    if (out.device.size() > 3) return false;
    out.appid = getJsonString(text, "appid");
    if (out.appid.size() > 255) out.appid.resize(255);
    if (out.appid.empty()) {
        out.appid = out.name;
        out.appid.append(out.ip);
    }
    out.userid = getJsonString(text, "userid");
    // Own messages are dropped both by source address and by installation identifier; an empty own
    // identifier matches nothing.
    if (sourceIp == localIp) return false;
    if (!ownAppid.empty() && out.appid == ownAppid) return false;
    return true;
}

void sniffer::onMessage(const std::string& text, int length, const std::string& sourceIp) {
    if (length < 1 || stopping_) return;
    Heard h;
    if (!parseMessage(text, sourceIp, localAddress(), appid, h)) return;
    if (h.command == "ping") send(h.ip, buildMessage("response"));
    // When the peer announces the same logged-in user as this installation, its address is stored
    // as "remoteSameUserDevice".
    if (!h.userid.empty() && UILocalConfig::getConfigString("app_logined", "") == "1" &&
        UILocalConfig::getConfigString("app_login_id", "") == h.userid)
        UILocalConfig::setConfigString("remoteSameUserDevice", h.ip);
    std::string json;
    setJsonString(json, "ip", h.ip);
    setJsonString(json, "name", h.name);
    setJsonString(json, "device", h.device);
    setJsonString(json, "appid", h.appid);
    if (onNode) onNode(json);
}

void sniffer::ping() {
    std::lock_guard<std::mutex> g(pingLock_);
    // One sweep at a time: a call during a sweep, or after shutdown began, returns at once. A
    // finished thread is joined before its std::thread is reused.
    if (pingRunning || stopping_) return;
    if (pingThread_.joinable()) pingThread_.join();
    pingRunning = true;
    pingThread_ = std::thread([this] {
        std::string local = localAddress();
        if (!local.empty()) {
            std::string message = buildMessage("ping");
            for (const auto& host : subnetHosts()) {
                if (stopping_) break;
                if (host != local) send(host, message);
            }
            // After sending, the thread waits about a second (50 × 20 ms) before clearing
            // pingRunning, so ping() calls within that second start no new sweep. The 20 ms steps
            // let shutdown end the wait early.
            for (int i = 0; i < 50 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pingRunning = false;
    });
}

}  // namespace NSUI
