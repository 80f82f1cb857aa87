// Node discovery between workstations: "ping" datagrams swept over the local subnets and
// "response" answers, both Base64 JSON on UDP port 12389; every node heard is posted as
// kNotifyNodeHeard.
//
// Promises (safe forms):
//  - nothing is sent or received unless discovery is enabled (setting "dicomDiscovery",
//    off by default) or a test builds its own sniffer with an injected interface source;
//  - datagrams go only to the sweep addresses of the given interfaces (at most a /24 each)
//    and to the source address of a ping being answered;
//  - a node's address is the datagram's source address, never a member of its text;
//  - shutdown() stops the receive thread and the sweep within about a second.
#pragma once

#include "framework/UIJson.h"
#include "network/netInterfaces.h"
#include "network/udpComm.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace NSUI {

class sniffer : public udpComm, public UIJson {
public:
    static constexpr int kPort = 12389;
    static constexpr const char* kProtocol = "dicom_node_recognize";

    // The process instance: port 12389, the system's interfaces, started only when the
    // setting "dicomDiscovery" is 1. Null when discovery is off.
    static sniffer* getInstance();
    static void destroyInstance();

    sniffer(int port, netInterfaceSource source);
    ~sniffer() override;

    // Starts receiving on the local address. False without a local address or socket.
    bool start();
    // One sweep on a background thread unless one runs.
    void ping();
    void shutdown();

    // Name, addresses and masks joined with ","; false without any address.
    bool getLocalAddress(std::string& name, std::string& addresses, std::string& masks);
    std::string localAddress();
    std::vector<std::string> subnetHosts();

    void onMessage(const std::string& text, int length, const std::string& sourceIp) override;

    // A message of ours: {"ip","name","command","device","appid","msg"[,"userid"]}.
    std::string buildMessage(const std::string& command);

    // The node a datagram describes, or false when it must be ignored (wrong protocol,
    // no command, own message). Pure; the fuzz target drives it.
    struct Heard {
        std::string ip, name, command, device, appid, userid;
    };
    static bool parseMessage(const std::string& text, const std::string& sourceIp, const std::string& localIp,
                             const std::string& ownAppid, Heard& out);

    std::string appid;     // installation identifier
    std::string hostName;  // announced name
    std::atomic<bool> pingRunning{false};
    // Receives the JSON of every node heard (default: posts kNotifyNodeHeard, queued).
    std::function<void(const std::string& json)> onNode;

private:
    netInterfaceSource source_;
    std::mutex pingLock_;
    std::thread pingThread_;
    std::atomic<bool> stopping_{false};
};

}  // namespace NSUI
