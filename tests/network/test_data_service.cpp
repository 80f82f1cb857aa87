// The networking service: its send queue, the send time-out, echo after send, the
// active-node count and the one-second tick, driven frame by frame. The service's own
// receiving server (127.0.0.1, a free port) is the peer it sends to.
#include "NetTestUtil.h"

#include "archive/dcmImporter.h"
#include "archive/dicomDB.h"
#include "archive/importDcm.h"
#include "engine/Director.h"
#include "engine/Paths.h"
#include "engine/UserDefault.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/UIJson.h"
#include "framework/UILocalConfig.h"
#include "network/dataService.h"
#include "network/networkServices.h"
#include "network/sniffer.h"
#include "tools/generator/SeriesGenerator.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace nettest;

namespace {

class DataServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        director = engine::Director::getInstance();
        engine::UserDefault::destroyInstance();
        engine::setWritablePath(tmp.sub("home"));
        port = freePort();
        NSUI::UILocalConfig::setConfigString("dicomLocalAddress", "127.0.0.1");
        NSUI::UILocalConfig::setConfigString("dicomLocalPort", std::to_string(port));
        // Every toolkit message is recorded, then handed to the service unless the test
        // drops it (a final report that never arrives).
        dcmSDK::setMsgCallback([this](unsigned code, const char* text) {
            if (code != dcmSDK::MSG_FILE_STORED) {
                std::string t = text ? text : "";
                unsigned task = static_cast<unsigned>(NSUI::UIJson::getJsonInt(t, "taskID", 0));
                std::lock_guard<std::mutex> g(lock);
                log.push_back({code, task});
                if ((code == dcmSDK::MSG_SEND_DONE || code == dcmSDK::MSG_SEND_FAILED) && task == dropFinalOf) return;
            }
            dataService::onToolkitMessage(code, text);
        });
        service = new dataService;
        ASSERT_TRUE(service->init());
        ASSERT_TRUE(service->server && service->server->isRunning());
        service->now = [this] { return clock; };
        service->showMessage = [this](const std::string& text, float) { shown.push_back(text); };
        NSUI::NSNotificationCenter::getInstance()->addObserver(
            this, nullptr, [this](engine::Ref*, uint32_t, NSUI::NSNotificationData* d) { activeCounts.push_back(d->intValue); },
            NSUI::kNotifyActiveNodes);
    }
    void TearDown() override {
        NSUI::NSNotificationCenter::getInstance()->removeObservers(this);
        if (service) {
            service->discovery = nullptr;
            service->shutdown();
            service->release();
        }
        dcmSDK::setMsgCallback(nullptr);
        discovery.reset();
        engine::UserDefault::destroyInstance();
        engine::setWritablePath("");
    }

    dcmSendingObject* task(const std::string& path, const std::string& toPort) {
        auto* t = new dcmSendingObject;
        t->ip = "127.0.0.1";
        t->port = toPort;
        t->name = "self";
        t->path = path;
        tasks.push_back(t);
        return t;
    }
    std::string series(const std::string& name, int slices) {
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        o.slices = slices;
        o.columns = o.rows = 16;
        o.patientName = "Queue^" + name;
        std::string dir = tmp.sub(name);
        EXPECT_TRUE(twgen::writeSeries(o, dir));
        return dir;
    }
    // Frames of `dt` seconds (the tick runs once a second of frame time) until pred holds;
    // a little real time passes between frames for the sender's threads.
    bool pumpUntil(const std::function<bool()>& pred, float dt = 0.25f, double seconds = 60.0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            director->stepFrame(dt);
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) director->stepFrame(1.0f);
    }
    // Messages of one code for one task, in arrival order.
    size_t count(unsigned code, unsigned taskID) {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (const auto& e : log) n += e.first == code && e.second == taskID;
        return n;
    }
    // Position of the first message of a code for a task in the log (-1 when none).
    int firstAt(unsigned code, unsigned taskID) {
        std::lock_guard<std::mutex> g(lock);
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].first == code && log[i].second == taskID) return static_cast<int>(i);
        return -1;
    }
    // An importer into the service's archive, as the patient list makes it (retained: the
    // test shuts it down and releases it).
    importDcm* archiveImporter() {
        importDcm* importer = importDcm::create();
        if (!importer) return nullptr;
        importer->retain();
        dicomDB* db = service->db;
        importer->setRoot(db->getRoot());
        importer->setDuplicateCheck([db](const dcmSDK::DCM_MESSAGE& m) { return db->imageExists(m); });
        return importer;
    }
    // Image rows of the series with this UID (-1 when the count failed).
    int seriesRows(const std::string& seriesUID) {
        NSUI::NSDBDataModel m;
        std::lock_guard<std::recursive_mutex> lock(service->db->dbLock);
        service->db->util.query("select count() from image i join series s on s.ID=i.seriesID where s.seriesUID=?", &m,
                                {seriesUID});
        return m.rowCount() ? std::atoi(m.getText(0, 0).c_str()) : -1;
    }
    std::vector<dcmNodeRecord> nodes() {
        std::vector<dcmNodeRecord> list;
        service->db->loadNeighbors(list);
        return list;
    }

    engine::Director* director = nullptr;
    TempDir tmp;
    int port = 0;
    dataService* service = nullptr;
    double clock = 1000.0;
    std::vector<std::string> shown;
    std::vector<int> activeCounts;
    std::mutex lock;
    std::vector<std::pair<unsigned, unsigned>> log;  // code, task ID
    std::atomic<unsigned> dropFinalOf{0};
    std::vector<dcmSendingObject*> tasks;  // owned by the test until the service retains them
    std::unique_ptr<NSUI::sniffer> discovery;

public:
    ~DataServiceTest() override {
        for (auto* t : tasks) t->release();
    }
};

TEST_F(DataServiceTest, SendsQueuedTasksOneAtATimeEachOnceThenEchoesTheNode) {
    dcmSendingObject* a = task(series("a", 3), std::to_string(port));
    dcmSendingObject* b = task(series("b", 2), std::to_string(port));
    service->addSendTask(a);
    // Running from the moment the sender accepted it; the busy sender leaves b waiting,
    // however often the queue is looked at.
    EXPECT_EQ(a->state, dcmTask::Running);
    EXPECT_TRUE(service->sender->isSending());
    service->addSendTask(b);
    for (int i = 0; i < 5; ++i) service->processSendQueue();
    EXPECT_EQ(b->state, dcmTask::Waiting);

    ASSERT_TRUE(pumpUntil([&] { return a->state == dcmTask::Done && b->state == dcmTask::Done; }));
    EXPECT_FLOAT_EQ(a->progress, 100.0f);
    EXPECT_FLOAT_EQ(b->progress, 100.0f);
    // Each file once, each task reported once, b begun only after a ended.
    EXPECT_EQ(count(dcmSDK::MSG_SEND_PROGRESS, a->taskID()), 3u);
    EXPECT_EQ(count(dcmSDK::MSG_SEND_PROGRESS, b->taskID()), 2u);
    EXPECT_EQ(count(dcmSDK::MSG_SEND_DONE, a->taskID()), 1u);
    EXPECT_EQ(count(dcmSDK::MSG_SEND_DONE, b->taskID()), 1u);
    EXPECT_LT(firstAt(dcmSDK::MSG_SEND_DONE, a->taskID()), firstAt(dcmSDK::MSG_SEND_PROGRESS, b->taskID()));
    EXPECT_EQ(service->server->storedCount(), 5u);
    EXPECT_TRUE(shown.empty());

    // A progress report of a task the queue does not hold changes nothing.
    dataService::onToolkitMessage(dcmSDK::MSG_SEND_PROGRESS, "{\"taskID\":\"4000000000\",\"value\":\"50\"}");
    director->stepFrame(0.0f);
    EXPECT_EQ(a->state, dcmTask::Done);

    // The node that received the files is echoed at the next five-second step and, having
    // answered, is a known DICOM node.
    ASSERT_TRUE(pumpUntil([&] { return !nodes().empty(); }, 1.0f));
    auto list = nodes();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].device, 5);
    EXPECT_EQ(list[0].ip, "127.0.0.1");
    EXPECT_EQ(list[0].port, std::to_string(port));
    EXPECT_EQ(list[0].name, "self");
    EXPECT_TRUE(service->echoAfterSend.empty());
}

TEST_F(DataServiceTest, ATaskWhoseFinalReportIsLostFailsAfterTheBoundAndIsNeverSentAgain) {
    service->sendReportTimeout = 30.0;
    // a goes to a closed port; its failure report is lost on the way.
    dcmSendingObject* a = task(series("lost", 2), std::to_string(freePort()));
    dcmSendingObject* b = task(series("next", 2), std::to_string(port));
    dropFinalOf = a->taskID();
    service->addSendTask(a);
    service->addSendTask(b);
    ASSERT_TRUE(pumpUntil([&] { return count(dcmSDK::MSG_SEND_FAILED, a->taskID()) == 1 && !service->sender->isSending(); },
                          0.0f));
    // Within the bound a is still taken as running, and b waits behind it.
    clock += 29.0;
    ticks(3);
    EXPECT_EQ(a->state, dcmTask::Running);
    EXPECT_EQ(b->state, dcmTask::Waiting);
    EXPECT_TRUE(shown.empty());
    // Past it, a fails with the usual message, and the queue moves on to b.
    clock += 2.0;
    ticks(1);
    EXPECT_EQ(a->state, dcmTask::Failed);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Please check the status of DICOM node");
    ASSERT_TRUE(pumpUntil([&] { return b->state == dcmTask::Done; }));
    EXPECT_EQ(a->state, dcmTask::Failed);
    // a went to the sender once: one final report (the lost one), never a second attempt.
    EXPECT_EQ(count(dcmSDK::MSG_SEND_FAILED, a->taskID()) + count(dcmSDK::MSG_SEND_DONE, a->taskID()), 1u);
    EXPECT_EQ(service->server->storedCount(), 2u);

    // A retried task (state back to waiting) is sent again at the next tick.
    dropFinalOf = 0;
    a->state = dcmTask::Waiting;
    a->port = std::to_string(port);
    ASSERT_TRUE(pumpUntil([&] { return a->state == dcmTask::Done; }));
    EXPECT_EQ(service->server->storedCount(), 4u);
}

TEST_F(DataServiceTest, TickRunsEverySecondAfterHalfASecondAndCountsActiveNodes) {
    // First run 0.5 s after init, then once a second (the scheduler's clock starts with the
    // first frame after scheduling).
    director->stepFrame(0.0f);
    struct Step {
        float dt;
        int tickCount;
    } steps[] = {{0.4f, 0}, {0.2f, 1}, {0.5f, 1}, {0.5f, 2}, {1.0f, 3}};
    for (const auto& s : steps) {
        director->stepFrame(s.dt);
        EXPECT_EQ(service->tickCount, s.tickCount) << "after a frame of " << s.dt;
    }
    // After 300 ticks the counter starts again.
    service->tickCount = 300;
    ticks(1);
    EXPECT_EQ(service->tickCount, 0);

    // Without a local address the count is -1 (every even tick).
    activeCounts.clear();
    ticks(2);
    director->stepFrame(0.0f);
    ASSERT_FALSE(activeCounts.empty());
    EXPECT_EQ(activeCounts.back(), -1);

    // With one: nodes seen less than ten seconds ago, today.
    discovery = std::make_unique<NSUI::sniffer>(freePort(), [] {
        return std::vector<netInterface>{{"lo", "127.0.0.2", "255.255.255.0"}};
    });
    service->discovery = discovery.get();
    auto seen = [](std::time_t t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        return std::string(buf);
    };
    std::time_t now = std::time(nullptr);
    struct Node {
        const char* appid;
        std::string lastSeen;
    } table[] = {{"now", seen(now)}, {"half-minute", seen(now - 30)}, {"yesterday", seen(now - 86400)},
                 {"garbage", "today"}};
    std::string silentPort = std::to_string(freePort());
    for (const auto& n : table) {
        service->db->saveNeighbor(5, n.appid, "127.0.0.9", silentPort, n.appid);
        std::lock_guard<std::recursive_mutex> g(service->db->dbLock);
        ASSERT_TRUE(service->db->util.execute("update neighbor set wifi=? where appid=?", {n.lastSeen, n.appid}));
    }
    activeCounts.clear();
    service->tickCount = 0;
    ticks(2);
    director->stepFrame(0.0f);
    ASSERT_FALSE(activeCounts.empty());
    EXPECT_EQ(activeCounts.back(), 1);
}

// The launch path: the service with its server on the configured address, toolkit messages
// routed to it (a received file becomes archive rows), discovery left off by default, and
// everything gone after stopServices.
TEST(NetworkServices, StartFilesReceivedImagesAndStopClosesThePort) {
    if (!toolExists("storescu")) GTEST_SKIP() << "storescu missing";
    engine::Director* director = engine::Director::getInstance();
    TempDir tmp;
    engine::UserDefault::destroyInstance();
    engine::setWritablePath(tmp.sub("home"));
    int port = freePort();
    NSUI::UILocalConfig::setConfigString("dicomLocalAddress", "127.0.0.1");
    NSUI::UILocalConfig::setConfigString("dicomLocalPort", std::to_string(port));

    dataService* service = network::startServices();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->discovery, nullptr);
    EXPECT_EQ(network::startServices(), service);  // a second call changes nothing
    ASSERT_TRUE(portOpen(port));
    EXPECT_FALSE(portOpen(port, "127.0.0.2"));

    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("MR");
    o.slices = 3;
    o.columns = o.rows = 16;
    std::string dir = tmp.sub("series");
    ASSERT_TRUE(twgen::writeSeries(o, dir));
    ASSERT_EQ(run({"storescu", "-aec", "TARNWICK", "+sd", "127.0.0.1", std::to_string(port), dir}), 0);
    auto images = [&] {
        NSUI::NSDBDataModel m;
        std::lock_guard<std::recursive_mutex> g(service->db->dbLock);
        service->db->util.query("select count(*) from image", &m);
        return m.rowCount() ? std::atoi(m.getText(0, 0).c_str()) : -1;
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (images() < 3 && std::chrono::steady_clock::now() < end) {
        director->stepFrame(0.016f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(images(), 3);
    network::resumeServices();
    EXPECT_EQ(service->discovery, nullptr);  // still off

    network::stopServices();
    EXPECT_EQ(dataService::existingInstance(), nullptr);
    EXPECT_FALSE(portOpen(port));
    network::stopServices();  // harmless twice
    engine::UserDefault::destroyInstance();
    engine::setWritablePath("");
}

// Whether any UDP socket of this machine is bound to the port (from /proc/net/udp*).
bool udpPortBound(int port) {
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local;
            fields >> slot >> local;
            if (local.size() > 5 && local.compare(local.size() - 5, 5, hex) == 0) return true;
        }
    }
    return false;
}

// With the settings a new user has, the services start without discovery: no socket on
// the discovery port, so not one datagram can leave.
TEST(NetworkServices, DiscoveryStaysOffByDefault) {
    TempDir tmp;
    engine::UserDefault::destroyInstance();
    engine::setWritablePath(tmp.sub("home"));
    NSUI::UILocalConfig::setConfigString("dicomLocalAddress", "127.0.0.1");
    NSUI::UILocalConfig::setConfigString("dicomLocalPort", std::to_string(freePort()));
    if (udpPortBound(NSUI::sniffer::kPort)) GTEST_SKIP() << "another process holds the discovery port";
    {
        // The check sees a socket on that port when there is one.
        const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(NSUI::sniffer::kPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_TRUE(udpPortBound(NSUI::sniffer::kPort));
        ::close(probe);
    }
    dataService* service = network::startServices();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->discovery, nullptr);
    EXPECT_EQ(NSUI::sniffer::getInstance(), nullptr);
    EXPECT_FALSE(udpPortBound(NSUI::sniffer::kPort));
    network::resumeServices();
    EXPECT_FALSE(udpPortBound(NSUI::sniffer::kPort));
    network::stopServices();
    engine::UserDefault::destroyInstance();
    engine::setWritablePath("");
}

// The image rows of the archive below the current writable path, read by a fresh opening.
int archivedImageRows() {
    dicomDB* db = dicomDB::create();
    if (!db) return -1;
    NSUI::NSDBDataModel m;
    {
        std::lock_guard<std::recursive_mutex> g(db->dbLock);
        db->util.query("select count(*) from image", &m);
    }
    db->close();
    db->release();
    return m.rowCount() ? std::atoi(m.getText(0, 0).c_str()) : -1;
}

// A quit in the frames right after a receive: the stored-file notifications are still on
// the bus, undelivered, when the services stop. The database files them as it closes, so
// every received file keeps its row.
TEST(NetworkServices, AQuitRightAfterAReceiveKeepsTheRows) {
    if (!toolExists("storescu")) GTEST_SKIP() << "storescu missing";
    TempDir tmp;
    engine::UserDefault::destroyInstance();
    engine::setWritablePath(tmp.sub("home"));
    const int port = freePort();
    NSUI::UILocalConfig::setConfigString("dicomLocalAddress", "127.0.0.1");
    NSUI::UILocalConfig::setConfigString("dicomLocalPort", std::to_string(port));
    ASSERT_NE(network::startServices(), nullptr);

    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.slices = 4;
    o.columns = o.rows = 16;
    const std::string dir = tmp.sub("series");
    ASSERT_TRUE(twgen::writeSeries(o, dir));
    ASSERT_EQ(run({"storescu", "-aec", "TARNWICK", "+sd", "127.0.0.1", std::to_string(port), dir}), 0);
    // No frame runs: the four posts wait on the bus.
    auto* center = NSUI::NSNotificationCenter::getInstance();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (center->pendingCount() < 4 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(center->pendingCount(), 4u);
    network::stopServices();

    EXPECT_EQ(archivedImageRows(), 4);
    engine::UserDefault::destroyInstance();
    engine::setWritablePath("");
}

// Files in the archive's series folders that no row names (a process ended between the
// write and the row) are filed when the services start next; other files are left alone.
TEST(NetworkServices, TheNextStartFilesArchiveFilesWithoutRows) {
    TempDir tmp;
    engine::UserDefault::destroyInstance();
    const std::string home = tmp.sub("home");
    engine::setWritablePath(home);
    NSUI::UILocalConfig::setConfigString("dicomLocalAddress", "127.0.0.1");
    NSUI::UILocalConfig::setConfigString("dicomLocalPort", std::to_string(freePort()));

    // Three files where the archive puts them, and strays it does not own.
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("MR");
    o.slices = 3;
    o.columns = o.rows = 16;
    const std::string dir = tmp.sub("series");
    std::vector<twgen::GeneratedFile> files;
    ASSERT_TRUE(twgen::writeSeries(o, dir, &files));
    dcmImporter importer;
    importer.setRoot(home + "zv/dicom/");
    std::string seriesFolder;
    for (const auto& f : files) {
        ImportOutcome placed = importer.importFile(f.path);
        ASSERT_EQ(placed.status, ImportStatus::Imported) << placed.reason;
        seriesFolder = home + "zv/dicom/" + placed.record->folder;
    }
    std::ofstream(seriesFolder + "thrumb0") << "not an image";
    std::ofstream(seriesFolder + "123-456.part") << "half a file";
    std::filesystem::copy_file(files[0].path, home + "zv/dicom/stray.dcm");
    EXPECT_EQ(archivedImageRows(), 0);

    ASSERT_NE(network::startServices(), nullptr);
    network::stopServices();
    EXPECT_EQ(archivedImageRows(), 3);
    EXPECT_TRUE(std::filesystem::exists(seriesFolder + "123-456.part"));
    engine::UserDefault::destroyInstance();
    engine::setWritablePath("");
}

// A series retrieved from an archive on loopback (dcmqrscp) goes through the importer the
// patient list runs. Once the folder's import has finished, the files that are in the
// archive leave the download folder; a file the archive could not take (something in the way
// of its place) stays there, and the user is told.
TEST_F(DataServiceTest, RetrievedFilesLeaveTheDownloadFolderOnceInTheArchive) {
    if (!toolExists("dcmqrscp") || !toolExists("storescu")) GTEST_SKIP() << "dcmqrscp or storescu missing";
    const int qrPort = freePort();
    const std::string cfg = tmp.path + "dcmqrscp.cfg";
    std::ofstream(cfg) << "NetworkTCPPort = " << qrPort << "\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                       << "HostTable BEGIN\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                       << "AETable BEGIN\nQRSCP " << tmp.sub("qr") << " RW (200, 1024mb) ANY\nAETable END\n";
    const pid_t qr = spawn({"dcmqrscp", "-c", cfg}, tmp.path + "dcmqrscp.log");
    ASSERT_TRUE(waitForPort(qrPort));
    struct Stop {
        pid_t pid;
        ~Stop() { stop(pid); }
    } stopQr{qr};

    importDcm* importer = archiveImporter();
    ASSERT_NE(importer, nullptr);
    dicomDB* db = service->db;

    const struct {
        const char* name;
        bool blockOne;
    } cases[] = {{"Whole", false}, {"Blocked", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        o.slices = 4;
        o.columns = o.rows = 16;
        o.patientName = std::string("Retrieve^") + c.name;
        o.patientID = c.name;
        o.studyUID = "1.2.826.0.1.3680043.2.1125.61." + std::to_string(n);
        o.seriesUID = o.studyUID + ".1";
        std::vector<twgen::GeneratedFile> files;
        std::string blocked;  // the SOP instance UID of the file the archive cannot take
        const std::string dir = tmp.sub(c.name);
        ASSERT_TRUE(twgen::writeSeries(o, dir, &files));
        ASSERT_EQ(run({"storescu", "-aec", "QRSCP", "+sd", "127.0.0.1", std::to_string(qrPort), dir}), 0);
        if (c.blockOne) {
            // A folder where the archive puts the second image.
            dcmImporter reader;
            ImportOutcome read = reader.readFile(files[1].path);
            ASSERT_TRUE(read.record);
            blocked = read.record->sopInstanceUID;
            const std::string place = db->getRoot() + read.record->folder + read.record->fileName;
            std::filesystem::create_directories(place);
            std::ofstream(place + "/in the way") << "x";
        }
        shown.clear();
        const std::string down = dataService::downloadFolder();
        const std::string folder = down + o.seriesUID + "/";
        ASSERT_TRUE(service->getter->getSeriesByUID("127.0.0.1", std::to_string(qrPort).c_str(), "", "QRSCP",
                                                    o.studyUID.c_str(), o.seriesUID.c_str(), down.c_str(),
                                                    o.patientName.c_str(), "1", "CT"));
        const std::string kept = "1 retrieved file could not be imported and is kept in " + folder;
        auto rows = [&] { return seriesRows(o.seriesUID); };
        if (!c.blockOne) {
            EXPECT_TRUE(pumpUntil([&] { return rows() == 4 && !std::filesystem::exists(folder); }, 0.05f, 30))
                << rows() << " rows, " << filesBelow(folder).size() << " files left";
            EXPECT_TRUE(shown.empty() || shown.back().find("could not be imported") == std::string::npos);
        } else {
            EXPECT_TRUE(pumpUntil([&] { return std::find(shown.begin(), shown.end(), kept) != shown.end(); }, 0.05f,
                                  30));
            EXPECT_EQ(rows(), 3);
            const std::vector<std::string> left = filesBelow(folder);
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(std::filesystem::path(left[0]).filename().string(), blocked + ".dcm");
        }
    }
    importer->shutdown();
    importer->release();
}

// A run that ended between a retrieve and its import leaves the series in the download
// folder: the next start imports it, and its files leave once their rows exist. An empty
// folder left there goes; a file that is not DICOM stays.
TEST_F(DataServiceTest, ASeriesRetrievedByAnEarlierRunIsImportedAtTheNextStart) {
    service->shutdown();
    service->release();
    service = nullptr;

    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.slices = 3;
    o.columns = o.rows = 16;
    o.patientName = "Left^Behind";
    o.seriesUID = "1.2.826.0.1.3680043.2.1125.62.1";
    const std::string down = dataService::downloadFolder();
    const std::string folder = down + o.seriesUID + "/";
    ASSERT_TRUE(twgen::writeSeries(o, folder.substr(0, folder.size() - 1)));
    std::ofstream(folder + "notes.txt") << "not an image";
    std::filesystem::create_directories(down + "empty/inner");
    service = new dataService;
    service->showMessage = [this](const std::string& text, float) { shown.push_back(text); };
    ASSERT_TRUE(service->init());
    importDcm* importer = archiveImporter();
    ASSERT_NE(importer, nullptr);
    auto rows = [&] { return seriesRows(o.seriesUID); };
    EXPECT_TRUE(pumpUntil([&] { return rows() == 3 && filesBelow(folder).size() == 1; }, 0.05f, 30))
        << rows() << " rows, " << filesBelow(folder).size() << " files left";
    const std::vector<std::string> left = filesBelow(folder);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(std::filesystem::path(left[0]).filename().string(), "notes.txt");
    EXPECT_FALSE(std::filesystem::exists(down + "empty"));
    importer->shutdown();
    importer->release();
}

}  // namespace
