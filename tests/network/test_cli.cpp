// The serve, send, find and get commands of the built `tarnwick` binary against DCMTK's
// tools and Orthanc, all on loopback. Each test gives the binary its own data folder and
// reads the resulting archive database afterwards.
#include "NetTestUtil.h"
#include "../toolkit/HostileFiles.h"

#include "archive/dicomDB.h"
#include "engine/Paths.h"
#include "engine/UserDefault.h"
#include "toolkit/DicomFolder.h"
#include "tools/generator/SeriesGenerator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

using namespace nettest;

namespace {

const std::string kBinary = std::string(TARNWICK_BINARY_DIR) + "/cli/tarnwick";

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t countLines(const std::string& text, const std::string& prefix) {
    size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) ++n;
    return n;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(kBinary.c_str(), X_OK) != 0) GTEST_SKIP() << "tarnwick is not built";
        if (!toolExists("storescu") || !toolExists("storescp")) GTEST_SKIP() << "DCMTK tools missing";
    }
    void TearDown() override {
        for (pid_t p : servers) stop(p);
        engine::UserDefault::destroyInstance();
        engine::setWritablePath("");
    }

    // Runs `tarnwick --data-dir HOME args...` to its end; output (stdout and stderr) in *out.
    int tarnwick(const std::string& home, const std::vector<std::string>& args, std::string* out = nullptr) {
        std::vector<std::string> argv = {kBinary, "--data-dir", home};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string log = tmp.path + "tarnwick-" + std::to_string(++runs) + ".log";
        int rc = run(argv, log);
        if (out) *out = readFile(log);
        return rc;
    }

    // `tarnwick serve` on 127.0.0.1:port; its output goes to *log.
    pid_t startServe(const std::string& home, int port, std::string& log) {
        log = tmp.path + "serve-" + std::to_string(port) + ".log";
        pid_t pid = spawn({kBinary, "--data-dir", home, "serve", "--port", std::to_string(port), "--address",
                           "127.0.0.1"},
                          log);
        servers.push_back(pid);
        EXPECT_TRUE(waitForPort(port)) << readFile(log);
        return pid;
    }
    // SIGTERM, as a service manager stops it; the exit code.
    int stopServe(pid_t pid) {
        ::kill(pid, SIGTERM);
        int rc = waitExit(pid);
        servers.erase(std::remove(servers.begin(), servers.end(), pid), servers.end());
        return rc;
    }

    std::string series(const std::string& name, int slices, const std::string& patient, std::string* seriesUID) {
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        o.slices = slices;
        o.columns = o.rows = 32;
        o.patientName = patient;
        o.patientID = patient.substr(0, patient.find('^'));
        o.studyUID = "1.2.826.0.1.3680043.2.1125.77." + std::to_string(++uids);
        o.seriesUID = o.studyUID + ".1";
        std::string dir = tmp.sub(name);
        EXPECT_TRUE(twgen::writeSeries(o, dir));
        if (seriesUID) *seriesUID = o.seriesUID;
        return dir;
    }

    // The image rows of a series in the archive of a data folder, and whether each file is
    // on disk.
    int archivedImages(const std::string& home, const std::string& seriesUID, bool* filesPresent = nullptr) {
        engine::UserDefault::destroyInstance();
        engine::setWritablePath(home);
        dicomDB* db = dicomDB::create();
        if (!db) return -1;
        NSUI::NSDBDataModel rows;
        bool ok;
        {
            std::lock_guard<std::recursive_mutex> g(db->dbLock);
            ok = db->util.query(
                "select series.path, image.file from image, series where image.seriesID = series.ID and "
                "series.seriesUID = ?",
                &rows, {seriesUID});
        }
        if (filesPresent) {
            *filesPresent = rows.rowCount() > 0;
            for (int r = 0; r < rows.rowCount(); ++r)
                *filesPresent = *filesPresent &&
                                std::filesystem::exists(db->getRoot() + rows.getText(r, 0) + rows.getText(r, 1));
        }
        db->close();
        db->release();
        return ok ? rows.rowCount() : -1;
    }

    TempDir tmp;
    std::vector<pid_t> servers;
    int runs = 0;
    int uids = 0;
};

TEST_F(CliTest, ServeFilesWhatStorescuSendsAndListensOnlyOnItsAddress) {
    std::string home = tmp.sub("home");
    std::string uid;
    std::string dir = series("in", 5, "Serve^Sam", &uid);
    int port = freePort();
    std::string log;
    pid_t pid = startServe(home, port, log);
    // Bound to 127.0.0.1 alone: another loopback address of the same port finds nobody.
    EXPECT_FALSE(portOpen(port, "127.0.0.2"));

    ASSERT_EQ(run({"storescu", "-aec", "TARNWICK", "+sd", "127.0.0.1", std::to_string(port), dir},
                  tmp.path + "storescu.log"),
              0)
        << readFile(tmp.path + "storescu.log");
    // The same files again are archived already, not twice.
    ASSERT_EQ(run({"storescu", "-aec", "TARNWICK", "+sd", "127.0.0.1", std::to_string(port), dir}), 0);
    // Another workstation echoes and sends with its default titles.
    std::string other = tmp.sub("other");
    std::string out;
    EXPECT_EQ(tarnwick(other, {"echo", "127.0.0.1", std::to_string(port)}, &out), 0) << out;
    EXPECT_EQ(tarnwick(other, {"echo", "127.0.0.2", std::to_string(port)}, &out), 1) << out;
    std::string uid2;
    std::string dir2 = series("in2", 2, "Serve^Sid", &uid2);
    EXPECT_EQ(tarnwick(other, {"send", "127.0.0.1", std::to_string(port), dir2}, &out), 0) << out;
    EXPECT_EQ(stopServe(pid), 0);
    out = readFile(log);
    EXPECT_EQ(countLines(out, "stored "), 7u) << out;
    EXPECT_EQ(countLines(out, "already archived "), 5u) << out;
    EXPECT_NE(out.find("received 7 new files, 5 already archived, 0 refused, 0 not indexed"), std::string::npos)
        << out;
    EXPECT_EQ(archivedImages(home, uid2), 2);
    bool present = false;
    EXPECT_EQ(archivedImages(home, uid, &present), 5);
    EXPECT_TRUE(present);
}

// Hostile peers against `serve`: silent connections, a deeply nested dataset, an instance
// sent again with other content, names that differ only past what a row keeps, control
// characters. The server goes on serving, prints names escaped, and every row has its file.
TEST_F(CliTest, ServeOutlastsHostilePeersAndKeepsTheIndexMatchingTheFiles) {
    if (!toolExists("dcmodify")) GTEST_SKIP() << "dcmodify missing";
    std::string home = tmp.sub("home");
    int port = freePort();
    std::string log;
    pid_t pid = startServe(home, port, log);
    const std::string portText = std::to_string(port);
    auto storescu = [&](const std::string& path) {
        return run({"storescu", "-aec", "TARNWICK", "+sd", "-to", "10", "-ta", "10", "127.0.0.1", portText, path},
                   tmp.path + "storescu.log");
    };

    // Ten silent connections stay open while an honest sender is served.
    std::vector<int> idle;
    for (int i = 0; i < 10; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        idle.push_back(fd);
    }
    std::string uid;
    const std::string control = "Ctl^\x1b[31mRed\x07";
    std::string dir = series("ctl", 2, control, &uid);
    EXPECT_EQ(storescu(dir), 0) << readFile(tmp.path + "storescu.log");
    for (int fd : idle) ::close(fd);

    // The first file again, with another instance number: the first copy stays.
    const std::string first = dir + "/" + [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names.front();
    }();
    std::string resent = tmp.sub("resent");
    std::filesystem::copy_file(first, resent + "/again.dcm");
    ASSERT_EQ(run({"dcmodify", "-nb", "-m", "(0020,0013)=999", resent + "/again.dcm"}), 0);
    EXPECT_EQ(storescu(resent), 0);

    // Two names sharing their first 255 characters, in one series.
    const std::string longName = std::string(255, 'L');
    std::string uidLong;
    std::string longDir = series("long", 2, longName + "^A", &uidLong);
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(longDir)) names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        ASSERT_EQ(run({"dcmodify", "-nb", "-m", "(0010,0010)=" + longName + "^B", names.back()}), 0);
    }
    EXPECT_EQ(storescu(longDir), 0);

    // A dataset nested past the bound is refused; the server answers the next caller.
    std::string deep = tmp.sub("deep");
    {
        std::vector<char> bytes = hostile::deeplyNested(400);
        std::ofstream(deep + "/deep.dcm", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    storescu(deep);
    std::string out;
    EXPECT_EQ(tarnwick(tmp.sub("other"), {"echo", "127.0.0.1", portText}, &out), 0) << out;
    EXPECT_EQ(stopServe(pid), 0);

    out = readFile(log);
    EXPECT_NE(out.find("received 4 new files, 1 already archived, 1 refused, 0 not indexed"), std::string::npos)
        << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "raw control characters in the server's output";
    EXPECT_NE(out.find("Ctl^\\x1b[31mRed\\x07"), std::string::npos) << out;

    bool present = false;
    EXPECT_EQ(archivedImages(home, uid, &present), 2);
    EXPECT_TRUE(present);
    EXPECT_EQ(archivedImages(home, uidLong, &present), 2);
    EXPECT_TRUE(present) << "an image row points at no file";
    // The kept copy is the first one.
    engine::UserDefault::destroyInstance();
    engine::setWritablePath(home);
    {
        dicomDB* db = dicomDB::create();
        ASSERT_NE(db, nullptr);
        NSUI::NSDBDataModel rows;
        {
            std::lock_guard<std::recursive_mutex> g(db->dbLock);
            ASSERT_TRUE(db->util.query("select series.path, image.file, image.instanceID from image, series where "
                                       "image.seriesID = series.ID and series.seriesUID = ?",
                                       &rows, {uid}));
        }
        const std::string root = db->getRoot();
        db->close();
        db->release();
        for (int r = 0; r < rows.rowCount(); ++r) {
            dcmSDK::dcmReadTag tags;
            ASSERT_TRUE(tags.setFile((root + rows.getText(r, 0) + rows.getText(r, 1)).c_str()));
            EXPECT_EQ(std::string(tags.getTag(0x0020, 0x0013)), rows.getText(r, 2));
            EXPECT_NE(rows.getText(r, 2), "999");
        }
    }
    engine::UserDefault::destroyInstance();
    engine::setWritablePath("");

    // Listing and tag printing show the control characters escaped.
    EXPECT_EQ(tarnwick(home, {"list"}, &out), 0) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_NE(out.find("\\x1b"), std::string::npos) << out;
    EXPECT_EQ(tarnwick(home, {"tags", first}, &out), 0) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_NE(out.find("Ctl^\\x1b[31mRed\\x07"), std::string::npos) << out;
}

// The reading commands on a file nested 10,000 deep: a clear failure, no crash.
TEST_F(CliTest, ReadingCommandsRefuseDeeplyNestedFilesAndReadDirectoryFiles) {
    std::string home = tmp.sub("home");
    std::string deep = tmp.sub("deep");
    {
        std::vector<char> bytes = hostile::deeplyNested(10000);
        std::ofstream(deep + "/deep.dcm", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string out;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"tags", deep + "/deep.dcm"}, {"info", deep}, {"scan", deep},
          {"render", deep, "-o", tmp.path + "deep.png"}, {"import", deep}}) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(tarnwick(home, args, &out), 1) << out;
    }
    EXPECT_EQ(tarnwick(home, {"import", "--json", deep}, &out), 1) << out;
    EXPECT_NE(out.find("sequences nested deeper than 256 levels"), std::string::npos) << out;
    const char* dicomdir = "/usr/lib/python3/dist-packages/pydicom/data/test_files/dicomdirtests/DICOMDIR";
    if (::access(dicomdir, R_OK) == 0) {
        EXPECT_EQ(tarnwick(home, {"tags", dicomdir}, &out), 0) << out;
        EXPECT_NE(out.find("(0004,1220)"), std::string::npos) << out;
    }
}

TEST_F(CliTest, ServeRefusesAPortItCannotHave) {
    // A port already taken on the address: a one-line reason and exit 1, at once.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = 0;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    std::string out;
    EXPECT_EQ(tarnwick(tmp.sub("home"), {"serve", "--port", std::to_string(ntohs(sa.sin_port)), "--address", "127.0.0.1"},
                       &out),
              1);
    EXPECT_NE(out.find("tarnwick: cannot listen"), std::string::npos) << out;
    ::close(fd);
    EXPECT_EQ(tarnwick(tmp.path, {"serve", "--address", "not-an-address"}), 2);
}

TEST_F(CliTest, SendDeliversToStorescpAndFailsWhenAFileIsRefused) {
    std::string home = tmp.sub("home");
    std::string uid;
    std::string dir = series("out", 4, "Send^Sue", &uid);
    ASSERT_EQ(tarnwick(home, {"import", dir}), 0);
    ASSERT_EQ(archivedImages(home, uid), 4);

    int port = freePort();
    std::string received = tmp.sub("storescp");
    servers.push_back(spawn({"storescp", "-od", received, std::to_string(port)}, tmp.path + "storescp.log"));
    ASSERT_TRUE(waitForPort(port));

    // A series of the archive, by its UID.
    std::string out;
    EXPECT_EQ(tarnwick(home, {"send", "127.0.0.1", std::to_string(port), "--series", uid}, &out), 0) << out;
    EXPECT_NE(out.find("sent 4 files, 0 not accepted"), std::string::npos) << out;
    EXPECT_EQ(filesBelow(received).size(), 4u);

    // A file of a storage class the peer does not accept: the others still go, exit 1.
    std::string mixed = tmp.sub("mixed");
    std::string ignored;
    std::string good = series("good", 1, "Good^Gil", &ignored);
    std::filesystem::copy_file(filesBelow(good)[0], mixed + "a.dcm");
    std::filesystem::copy_file(filesBelow(good)[0], mixed + "b.dcm");
    ASSERT_EQ(run({"dcmodify", "-nb", "-m", "(0008,0016)=1.2.826.0.1.3680043.2.1125.99.1", "-m",
                   "(0008,0018)=1.2.826.0.1.3680043.2.1125.99.2", mixed + "b.dcm"}),
              0);
    EXPECT_EQ(tarnwick(home, {"send", "127.0.0.1", std::to_string(port), mixed}, &out), 1) << out;
    EXPECT_NE(out.find("sent 1 files, 1 not accepted"), std::string::npos) << out;
    EXPECT_EQ(filesBelow(received).size(), 5u);

    // Nobody listening: a failure, not a success.
    EXPECT_EQ(tarnwick(home, {"send", "127.0.0.1", std::to_string(freePort()), dir}, &out), 1) << out;
    // Nothing in the archive matches.
    EXPECT_EQ(tarnwick(home, {"send", "127.0.0.1", std::to_string(port), "--series", "1.2.3.4"}, &out), 1) << out;
}

// Orthanc on loopback with our serve command registered as its modality "tw".
class CliOrthancTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (IsSkipped()) return;
        if (!toolExists("Orthanc") || !toolExists("curl")) GTEST_SKIP() << "Orthanc or curl is not installed";
        dicomPort = freePort();
        httpPort = freePort();
        servePort = freePort();
        std::string cfg = writeOrthancConfig(tmp, "tw-cli-test", dicomPort, httpPort, servePort);
        servers.push_back(spawn({"Orthanc", cfg}, tmp.path + "orthanc.log"));
        ASSERT_TRUE(waitForPort(dicomPort, 30)) << "Orthanc did not start";
        ASSERT_TRUE(waitForPort(httpPort, 30));
    }

    // Orthanc's own identifier of a study.
    std::string orthancStudy(const std::string& studyUID) {
        std::string out = tmp.path + "lookup.json";
        std::string url = "http://127.0.0.1:" + std::to_string(httpPort) + "/tools/lookup";
        if (run({"curl", "-s", "-o", out, "-X", "POST", "--data", studyUID, url}) != 0) return "";
        auto j = nlohmann::json::parse(readFile(out), nullptr, false);
        if (!j.is_array() || j.empty() || !j[0].contains("ID")) return "";
        return j[0]["ID"].get<std::string>();
    }

    int dicomPort = 0, httpPort = 0, servePort = 0;
};

TEST_F(CliOrthancTest, ServeReceivesFromOrthancAndFindAndGetRetrieveASeries) {
    std::string seriesUID;
    std::string dir = series("orthanc", 5, "Orthanc^Olga", &seriesUID);
    std::string studyUID = seriesUID.substr(0, seriesUID.size() - 2);
    ASSERT_EQ(run({"storescu", "-aec", "ORTHANC", "+sd", "127.0.0.1", std::to_string(dicomPort), dir}), 0);

    // Orthanc sends the study to our serve command.
    std::string home = tmp.sub("served");
    std::string log;
    pid_t serve = startServe(home, servePort, log);
    std::string id = orthancStudy(studyUID);
    ASSERT_FALSE(id.empty());
    std::string url = "http://127.0.0.1:" + std::to_string(httpPort) + "/modalities/tw/store";
    ASSERT_EQ(run({"curl", "-s", "-f", "-o", "/dev/null", "-X", "POST", "--data", id, url}), 0);
    EXPECT_EQ(stopServe(serve), 0);
    EXPECT_EQ(countLines(readFile(log), "stored "), 5u) << readFile(log);
    EXPECT_EQ(archivedImages(home, seriesUID), 5);

    // A fresh workstation finds the study by name and its series...
    std::string fresh = tmp.sub("fresh");
    std::string out;
    ASSERT_EQ(tarnwick(fresh, {"find", "127.0.0.1", std::to_string(dicomPort), "--name", "Orth*", "--called",
                               "ORTHANC", "--json"},
                       &out),
              0)
        << out;
    auto found = nlohmann::json::parse(out.substr(out.find('{')), nullptr, false);
    ASSERT_TRUE(found.is_object()) << out;
    ASSERT_EQ(found["studies"].size(), 1u) << out;
    const auto& study = found["studies"][0];
    EXPECT_EQ(study["studyUID"], studyUID);
    EXPECT_EQ(study["patientName"], "Orthanc^Olga");
    ASSERT_EQ(study["series"].size(), 1u) << out;
    EXPECT_EQ(study["series"][0]["seriesUID"], seriesUID);
    EXPECT_EQ(study["series"][0]["modality"], "CT");

    // ...retrieves it into its archive, and leaves nothing in the download folder.
    ASSERT_EQ(tarnwick(fresh, {"get", "127.0.0.1", std::to_string(dicomPort), "--study", studyUID, "--series",
                               seriesUID, "--called", "ORTHANC"},
                       &out),
              0)
        << out;
    bool present = false;
    EXPECT_EQ(archivedImages(fresh, seriesUID, &present), 5);
    EXPECT_TRUE(present);
    EXPECT_TRUE(filesBelow(fresh + "tmp/dicomdown").empty());

    // A series the archive does not hold: a failure with a reason.
    EXPECT_EQ(tarnwick(fresh, {"get", "127.0.0.1", std::to_string(dicomPort), "--study", studyUID, "--series",
                               "1.2.3.4.5", "--called", "ORTHANC"},
                       &out),
              1)
        << out;
    EXPECT_NE(out.find("tarnwick: "), std::string::npos) << out;

    // An archive that cannot take the files (a plain file where the patient's folder goes):
    // the retrieval fails with the place where the files it could not import are kept.
    std::string blocked = tmp.sub("blocked");
    const std::string folder = dcmSDK::getDicomFolder("Orthanc^Olga", "Orthanc", studyUID, seriesUID);
    std::filesystem::create_directories(blocked + "zv/dicom");
    std::ofstream(blocked + "zv/dicom/" + folder.substr(0, folder.find('/'))) << "in the way";
    EXPECT_EQ(tarnwick(blocked, {"get", "127.0.0.1", std::to_string(dicomPort), "--study", studyUID, "--series",
                                 seriesUID, "--called", "ORTHANC"},
                       &out),
              1)
        << out;
    EXPECT_NE(out.find("5 retrieved files could not be imported and are kept in " + blocked + "tmp/dicomdown/"),
              std::string::npos)
        << out;
    EXPECT_EQ(filesBelow(blocked + "tmp/dicomdown").size(), 5u) << out;
    EXPECT_EQ(archivedImages(blocked, seriesUID), 0);
}

}  // namespace
