// The receiving server against DCMTK's own senders and against hostile peers.
#include "NetTestUtil.h"
#include "../toolkit/HostileFiles.h"

#include "tools/generator/SeriesGenerator.h"
#include "toolkit/dcmNet.h"
#include "toolkit/dcmSDK.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

using namespace nettest;

namespace {

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!toolExists("storescu") || !toolExists("echoscu")) GTEST_SKIP() << "DCMTK tools missing";
        port = freePort();
        root = tmp.sub("archive");
        server.setPort("127.0.0.1", std::to_string(port).c_str(), "TARNWICK");
        server.setRoot(root.c_str());
        ASSERT_TRUE(server.BeginDicomServer());
    }
    void TearDown() override { server.StopDicomServer(); }

    std::string series(const std::string& name, int slices, const std::string& patient = "Doe^Jane",
                       dcmSDK::TransferSyntax ts = dcmSDK::TransferSyntax::ExplicitLittle) {
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        o.slices = slices;
        o.columns = o.rows = 32;
        o.patientName = patient;
        o.syntax = ts;
        std::string dir = tmp.sub(name);
        EXPECT_TRUE(twgen::writeSeries(o, dir));
        return dir;
    }

    int storescu(const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {"storescu", "-aec", "TARNWICK", "+sd", "+r"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return run(argv, tmp.path + "storescu.log");
    }

    TempDir tmp;
    Messages messages;
    dcmSDK::dcmServer server;
    int port = 0;
    std::string root;
};

TEST_F(ServerTest, StoresEveryFileBelowItsSeriesFolderAndAnnouncesIt) {
    std::string dir = series("in", 5);
    ASSERT_EQ(storescu({"127.0.0.1", std::to_string(port), dir}), 0);
    ASSERT_TRUE(messages.waitFor(dcmSDK::MSG_FILE_STORED, 5));
    auto stored = messages.of(dcmSDK::MSG_FILE_STORED);
    ASSERT_EQ(stored.size(), 5u);
    for (const auto& e : stored) {
        const auto& r = e.record;
        EXPECT_STREQ(r.patientName, "Doe^Jane");
        EXPECT_STREQ(r.modality, "CT");
        EXPECT_EQ(std::string(r.fileName), std::string(r.sopInstanceUID) + ".dcm");
        EXPECT_EQ(std::string(r.folder).back(), '/');
        EXPECT_TRUE(std::filesystem::exists(root + r.folder + r.fileName)) << r.folder << r.fileName;
        dcmSDK::dcmReader reader;
        EXPECT_TRUE(reader.setFile((root + r.folder + r.fileName).c_str()));
    }
    EXPECT_EQ(server.storedCount(), 5u);
    // Nothing is left in the receiving area.
    EXPECT_TRUE(filesBelow(root + ".incoming").empty());
}

TEST_F(ServerTest, AcceptsCompressedSyntaxesAsProposed) {
    if (!toolExists("dcmsend")) GTEST_SKIP();
    std::vector<std::string> files;
    for (const char* name : {"JPEG2000.dcm", "MR_small_RLE.dcm", "MR_small_jpeg_ls_lossless.dcm", "JPGExtended.dcm",
                             "image_dfl.dcm", "MR_small_bigendian.dcm"}) {
        std::string p = pydicomFile(name);
        if (!p.empty()) files.push_back(p);
    }
    std::string jpegLossless = series("jll", 2, "Lossless^Jpeg", dcmSDK::TransferSyntax::JpegLossless);
    for (const auto& f : filesBelow(jpegLossless)) files.push_back(f);
    if (files.size() < 3) GTEST_SKIP() << "pydicom test files missing";
    // dcmsend proposes each file's own syntax: the stored file keeps it.
    std::vector<std::string> argv = {"dcmsend", "-aec", "TARNWICK", "127.0.0.1", std::to_string(port)};
    argv.insert(argv.end(), files.begin(), files.end());
    EXPECT_EQ(run(argv, tmp.path + "dcmsend.log"), 0);
    ASSERT_TRUE(messages.waitFor(dcmSDK::MSG_FILE_STORED, files.size()));
    auto stored = messages.of(dcmSDK::MSG_FILE_STORED);
    ASSERT_EQ(stored.size(), files.size());
    // Every file is stored decodable; compressed ones keep their encoding where the sender
    // offered only that.
    std::set<std::string> got;
    for (const auto& e : stored) {
        std::string path = root + e.record.folder + e.record.fileName;
        dcmSDK::dcmReadTag t;
        ASSERT_TRUE(t.setFile(path.c_str()));
        got.insert(t.getTag(0x0002, 0x0010));
        dcmSDK::dcmReader reader;
        dcmSDK::PixelType type;
        ASSERT_TRUE(reader.setFile(path.c_str()));
        EXPECT_TRUE(reader.readDicomPixelType(type)) << path;
    }
    EXPECT_TRUE(got.count("1.2.840.10008.1.2.4.70"));  // JPEG lossless
    if (!pydicomFile("JPEG2000.dcm").empty()) {
        EXPECT_TRUE(got.count("1.2.840.10008.1.2.4.91"));
    }
}

TEST_F(ServerTest, AnswersEchoOnlyForItsOwnCalledTitle) {
    EXPECT_EQ(run({"echoscu", "-aec", "TARNWICK", "127.0.0.1", std::to_string(port)}), 0);
    EXPECT_NE(run({"echoscu", "-aec", "SOMEONE", "127.0.0.1", std::to_string(port)}), 0);
    // A refused association leaves the server serving.
    EXPECT_EQ(run({"echoscu", "-aec", "TARNWICK", "127.0.0.1", std::to_string(port)}), 0);
}

TEST_F(ServerTest, ListensOnlyOnTheAddressItIsGiven) {
    // The fixture's server on 127.0.0.1, and one more on 127.0.0.2.
    dcmSDK::dcmServer second;
    int port2 = freePort();
    second.setPort("127.0.0.2", std::to_string(port2).c_str(), "TARNWICK");
    second.setRoot(tmp.sub("second").c_str());
    ASSERT_TRUE(second.BeginDicomServer());
    struct Case {
        int port;
        const char* host;
        bool reachable;
    } cases[] = {{port, "127.0.0.1", true}, {port, "127.0.0.2", false}, {port2, "127.0.0.2", true},
                 {port2, "127.0.0.1", false}};
    for (const auto& c : cases) EXPECT_EQ(portOpen(c.port, c.host), c.reachable) << c.host << ":" << c.port;
    EXPECT_EQ(run({"echoscu", "-aec", "TARNWICK", "127.0.0.2", std::to_string(port2)}), 0);
    second.StopDicomServer();

    // An address that is not an IPv4 text, or not one of this machine's: no server.
    for (const char* bad : {"127.0.0.300", "localhost", "192.0.2.1"}) {
        dcmSDK::dcmServer s;
        s.setPort(bad, std::to_string(freePort()).c_str(), "TARNWICK");
        s.setRoot(tmp.sub("bad").c_str());
        EXPECT_FALSE(s.BeginDicomServer()) << bad;
        EXPECT_FALSE(s.isRunning());
    }
}

TEST_F(ServerTest, CallingTitleFilterWhenSet) {
    server.setAcceptedCallingTitles({"KNOWN"});
    EXPECT_NE(run({"echoscu", "-aet", "STRANGER", "-aec", "TARNWICK", "127.0.0.1", std::to_string(port)}), 0);
    EXPECT_EQ(run({"echoscu", "-aet", "KNOWN", "-aec", "TARNWICK", "127.0.0.1", std::to_string(port)}), 0);
}

// Raw bytes to the server, then the connection is closed.
void sendRaw(int port, const std::string& bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        (void)n;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(fd);
}

TEST_F(ServerTest, HostilePeersAreRefusedAndTheNextSenderIsServed) {
    // Garbage, a PDU cut short, and an association request declaring 2 GB.
    sendRaw(port, std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    sendRaw(port, std::string("\x01\x00\x00\x00\x00\x44\x00\x01", 8));
    sendRaw(port, std::string("\x01\x00\x7f\xff\xff\xff\x00\x01\x00\x00", 10));
    sendRaw(port, std::string("\x04\x00\x7f\xff\xff\xff\x00\x00", 8));

    // A patient name that looks like a path, and a SOP instance UID with a '/'.
    std::string evil = series("evil", 1, "../../etc");
    std::string badUid = tmp.sub("baduid");
    {
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        o.slices = 1;
        o.columns = o.rows = 16;
        ASSERT_TRUE(twgen::writeSlice(o, 0, 1, badUid + "a.dcm"));
        ASSERT_EQ(run({"dcmodify", "-nb", "-m", "(0008,0018)=1.2/../../x", badUid + "a.dcm"}), 0);
    }
    storescu({"127.0.0.1", std::to_string(port), evil});
    storescu({"127.0.0.1", std::to_string(port), badUid});
    ASSERT_TRUE(messages.waitFor(dcmSDK::MSG_FILE_STORED, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(messages.count(dcmSDK::MSG_FILE_STORED), 1u);
    EXPECT_EQ(server.refusedCount(), 1u);
    // Everything written stays below the archive root, in folders without parent steps.
    for (const auto& f : filesBelow(tmp.path)) {
        if (f.rfind(root, 0) != 0) continue;
        EXPECT_EQ(f.find("/../"), std::string::npos) << f;
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.path + "etc"));
    auto rec = messages.of(dcmSDK::MSG_FILE_STORED)[0].record;
    EXPECT_STREQ(rec.patientName, "../../etc");
    EXPECT_EQ(("/" + std::string(rec.folder)).find("/../"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(root + rec.folder + rec.fileName));

    // The next honest sender is served.
    std::string good = series("good", 2);
    EXPECT_EQ(storescu({"127.0.0.1", std::to_string(port), good}), 0);
    EXPECT_TRUE(messages.waitFor(dcmSDK::MSG_FILE_STORED, 3));
}

// A loopback connection that says nothing (or only `bytes`); -1 on failure.
int idlePeer(int port, const std::string& bytes = "") {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the server closed the connection within `seconds` (a reset when it closed
// with bytes of ours unread).
bool closedByPeer(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

TEST_F(ServerTest, SilentPeersNeitherStallOthersNorStayConnected) {
    // Ten silent connections, and two that start an association request and stop.
    std::vector<int> idle;
    for (int i = 0; i < 10; ++i) idle.push_back(idlePeer(port));
    idle.push_back(idlePeer(port, std::string("\x01\x00\x00\x00\x00\xcd\x00\x01", 8)));
    idle.push_back(idlePeer(port, std::string("\x01", 1)));
    for (int fd : idle) ASSERT_GE(fd, 0);
    // An honest sender is served while they wait (storescu gives up after 30 s otherwise).
    std::string dir = series("busy", 3);
    EXPECT_EQ(storescu({"-to", "10", "-ta", "10", "127.0.0.1", std::to_string(port), dir}), 0);
    EXPECT_TRUE(messages.waitFor(dcmSDK::MSG_FILE_STORED, 3));
    EXPECT_EQ(run({"echoscu", "-to", "10", "-aec", "TARNWICK", "127.0.0.1", std::to_string(port)}), 0);
    // The silent ones are closed by the server after a few seconds.
    for (int fd : idle) {
        EXPECT_TRUE(closedByPeer(fd, 15));
        ::close(fd);
    }
}

TEST_F(ServerTest, DeeplyNestedDatasetIsRefusedAndTheServerGoesOn) {
    // Past the nesting bound but shallow enough for storescu itself to read and send.
    std::string dir = tmp.sub("deep");
    {
        std::ofstream out(dir + "deep.dcm", std::ios::binary);
        std::vector<char> bytes = hostile::deeplyNested(400);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    storescu({"-v", "127.0.0.1", std::to_string(port), dir});
    std::ifstream log(tmp.path + "storescu.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The C-STORE is answered with a failure status ("Error: Cannot understand", 0xC000).
    EXPECT_NE(text.find("Store Response (Error: CannotUnderstand)"), std::string::npos) << text;
    EXPECT_EQ(server.refusedCount(), 1u);
    EXPECT_EQ(messages.count(dcmSDK::MSG_FILE_STORED), 0u);
    EXPECT_TRUE(filesBelow(root + ".incoming").empty());
    std::string good = series("after", 2);
    EXPECT_EQ(storescu({"127.0.0.1", std::to_string(port), good}), 0);
    EXPECT_TRUE(messages.waitFor(dcmSDK::MSG_FILE_STORED, 2));
}

TEST_F(ServerTest, ParallelSendersLoseNothing) {
    std::vector<std::string> dirs;
    for (int i = 0; i < 4; ++i) dirs.push_back(series("p" + std::to_string(i), 10, "Par^" + std::to_string(i)));
    std::vector<pid_t> pids;
    for (int i = 0; i < 4; ++i)
        pids.push_back(spawn({"storescu", "-aec", "TARNWICK", "+sd", "127.0.0.1", std::to_string(port), dirs[i]}));
    for (pid_t p : pids) {
        int status = 0;
        ::waitpid(p, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_TRUE(messages.waitFor(dcmSDK::MSG_FILE_STORED, 40));
    std::set<std::string> uids;
    for (const auto& e : messages.of(dcmSDK::MSG_FILE_STORED)) uids.insert(e.record.sopInstanceUID);
    EXPECT_EQ(uids.size(), 40u);
}

// Lines of this process's memory map: every thread stack left behind adds two.
size_t mappings() {
    std::ifstream in("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

TEST_F(ServerTest, ManyAssociationsLeaveNoThreadStacksBehind) {
    dcmSDK::dcmEcho echo;
    echo.setCalledTitle("TARNWICK");
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(echo.echoOnce("127.0.0.1", port));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size_t before = mappings();
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(echo.echoOnce("127.0.0.1", port));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // 150 leaked stacks would add 300 lines; allocator arenas of new threads add a few.
    EXPECT_LT(mappings(), before + 60);
}

TEST_F(ServerTest, StopsPromptlyAndRestarts) {
    server.StopDicomServer();
    EXPECT_FALSE(portOpen(port));
    ASSERT_TRUE(server.BeginDicomServer());
    EXPECT_EQ(run({"echoscu", "-aec", "TARNWICK", "127.0.0.1", std::to_string(port)}), 0);
}

}  // namespace
