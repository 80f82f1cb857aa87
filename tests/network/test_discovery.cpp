// Node discovery between two sniffers on 127.0.0.2 and 127.0.0.3, the sweep addresses and
// the datagram checks.
#include "NetTestUtil.h"

#include "engine/Base64.h"
#include "network/netInterfaces.h"
#include "network/sniffer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

using namespace nettest;

namespace {

// Checks the discovery side of the network layer. subnetHosts turns an address and mask into a
// sweep list, cleanHostName strips characters from host names, and parseMessage decides which
// datagrams count as a heard node. Two sniffer instances bound to separate loopback addresses then
// exchange a ping and a response through their onNode callbacks. The last two tests check that
// shutdown ends the receiving and ping loops quickly, and that udpComm refuses texts longer than
// its size limit.
TEST(SubnetHosts, NearestFirstWithinTheSubnet) {
    auto hosts = netInterfaces::subnetHosts("192.168.1.10", "255.255.255.0");
    ASSERT_GE(hosts.size(), 4u);
    // The sweep alternates around the own last octet 10: +1, -1, +2, -2, so the nearest neighbours
    // are tried first.
    EXPECT_EQ(hosts[0], "192.168.1.11");
    EXPECT_EQ(hosts[1], "192.168.1.9");
    EXPECT_EQ(hosts[2], "192.168.1.12");
    EXPECT_EQ(hosts[3], "192.168.1.8");
    // 256 addresses of the /24 minus network .0, broadcast .255 and the own .10 leaves 253.
    EXPECT_EQ(hosts.size(), 253u);
    for (const auto& h : hosts) {
        EXPECT_NE(h, "192.168.1.0");
        EXPECT_NE(h, "192.168.1.255");
        EXPECT_NE(h, "192.168.1.10");
    }
}

TEST(SubnetHosts, NeverMoreThanASlash24) {
    struct Case {
        const char* address;
        const char* mask;
        size_t count;
    };
    // Wider masks such as /16 and /8 still give 253, the same count as the address's own /24. Host
    // masks /32 and /31, a non-contiguous mask and unparsable text give an empty list.
    for (const Case& c : {Case{"10.1.2.3", "255.255.0.0", 253}, Case{"10.1.2.3", "255.0.0.0", 253},
                          Case{"10.1.2.3", "255.255.255.255", 0}, Case{"10.1.2.3", "255.255.255.254", 0},
                          Case{"10.1.2.3", "255.0.255.0", 0}, Case{"10.1.2.3", "garbage", 0},
                          Case{"10.1.2.2", "255.255.255.252", 2}}) {
        auto hosts = netInterfaces::subnetHosts(c.address, c.mask);
        EXPECT_EQ(hosts.size(), c.count) << c.address << "/" << c.mask;
        // Every host keeps the 10.1.2. prefix, so a wider mask never sweeps beyond the address's
        // own /24.
        for (const auto& h : hosts) EXPECT_EQ(h.rfind("10.1.2.", 0), 0u) << h;
    }
}

TEST(HostName, IsCleaned) {
    // Commas become underscores, while braces, colons, quotes and brackets are dropped.
    EXPECT_EQ(netInterfaces::cleanHostName("a,b{1}"), "a_b1");
    EXPECT_EQ(netInterfaces::cleanHostName("x:\"y\"[z]"), "xyz");
}

TEST(DiscoveryMessage, IgnoresForeignOwnAndMalformedDatagrams) {
    using NSUI::sniffer;
    std::string ping = R"({"ip":"10.9.9.9","name":"ws1","command":"ping","device":"2","appid":"A1","msg":"dicom_node_recognize"})";
    sniffer::Heard h;
    ASSERT_TRUE(sniffer::parseMessage(ping, "10.0.0.7", "10.0.0.1", "ME", h));
    // The datagram's source address wins over the address written inside the JSON text.
    EXPECT_EQ(h.ip, "10.0.0.7");  // the source address, not the text's "ip"
    EXPECT_EQ(h.appid, "A1");
    std::string noAppid = R"({"ip":"10.0.0.7","name":"ws1","command":"response","msg":"dicom_node_recognize"})";
    ASSERT_TRUE(sniffer::parseMessage(noAppid, "10.0.0.7", "10.0.0.1", "ME", h));
    EXPECT_EQ(h.appid, "ws110.0.0.7");
    // A message without a device field comes back with device "5".
    EXPECT_EQ(h.device, "5");
    struct Case {
        const char* what;
        std::string text, source;
    };
    // Each case fails one check: the source equals our own address, the appid equals our "ME", the
    // msg is another protocol, the command is missing, the device has non-digits, or the text is
    // not JSON.
    for (const Case& c : {Case{"own address", ping, "10.0.0.1"},
                          Case{"own appid", R"({"command":"ping","appid":"ME","msg":"dicom_node_recognize"})", "10.0.0.7"},
                          Case{"other protocol", R"({"command":"ping","msg":"other"})", "10.0.0.7"},
                          Case{"no command", R"({"msg":"dicom_node_recognize"})", "10.0.0.7"},
                          Case{"device not a number", R"({"command":"ping","device":"2;drop","msg":"dicom_node_recognize"})", "10.0.0.7"},
                          Case{"not JSON", "\x01\x02garbage", "10.0.0.7"}}) {
        EXPECT_FALSE(sniffer::parseMessage(c.text, c.source, "10.0.0.1", "ME", h)) << c.what;
    }
}

// Two instances on loopback addresses, each given only its own address.
TEST(Discovery, TwoInstancesFindEachOtherOnLoopback) {
    int port = freePort();
    auto make = [&](const std::string& address, const std::string& id) {
        auto* s = new NSUI::sniffer(port, [address] {
            return std::vector<netInterface>{{"lo", address, "255.255.255.252"}};
        });
        s->appid = id;
        s->hostName = "host-" + id;
        return s;
    };
    std::unique_ptr<NSUI::sniffer> a(make("127.0.0.2", "A")), b(make("127.0.0.3", "B"));
    std::mutex lock;
    std::vector<std::string> heardByA, heardByB;
    a->onNode = [&](const std::string& j) { std::lock_guard<std::mutex> g(lock); heardByA.push_back(j); };
    b->onNode = [&](const std::string& j) { std::lock_guard<std::mutex> g(lock); heardByB.push_back(j); };
    if (!a->start() || !b->start()) GTEST_SKIP() << "cannot bind 127.0.0.2/127.0.0.3";
    a->ping();
    // Polls up to 100 times 20 ms, about two seconds. The lock guards the vectors because the
    // onNode callbacks may push to them from other threads.
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard<std::mutex> g(lock);
            if (!heardByA.empty() && !heardByB.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The lock stays held through the assertions so no callback changes the vectors while they are
    // read.
    std::lock_guard<std::mutex> g(lock);
    ASSERT_FALSE(heardByB.empty());  // B heard A's ping
    ASSERT_FALSE(heardByA.empty());  // A heard B's response
    EXPECT_NE(heardByB[0].find("\"ip\":\"127.0.0.2\""), std::string::npos) << heardByB[0];
    EXPECT_NE(heardByB[0].find("\"appid\":\"A\""), std::string::npos);
    EXPECT_NE(heardByA[0].find("\"ip\":\"127.0.0.3\""), std::string::npos) << heardByA[0];
    EXPECT_NE(heardByA[0].find("\"name\":\"host-B\""), std::string::npos);
}

TEST(Discovery, StopsPromptly) {
    auto* s = new NSUI::sniffer(freePort(), [] { return std::vector<netInterface>{{"lo", "127.0.0.2", "255.255.255.0"}}; });
    std::unique_ptr<NSUI::sniffer> owner(s);
    if (!s->start()) GTEST_SKIP();
    s->ping();
    auto t0 = std::chrono::steady_clock::now();
    s->shutdown();
    EXPECT_FALSE(s->receiving);
    EXPECT_FALSE(s->pingRunning);
    // Shutdown must stop both loops within three seconds, even straight after a ping has started.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST(Discovery, SendRefusesOversizedTexts) {
    NSUI::udpComm u(freePort(), 64);
    u.setBindAddress("127.0.0.2");
    // The second constructor argument, 64, is the size limit: a 100-byte text gets -4, and a short
    // one gets 0.
    EXPECT_EQ(u.send("127.0.0.3", std::string(100, 'x')), -4);
    EXPECT_EQ(u.send("127.0.0.3", "short"), 0);
}

}  // namespace
