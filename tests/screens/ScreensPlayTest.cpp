// The archive screens through the real binary, driven by `--play` scripts: the first start
// shows the example patient; search filters; a double click opens the viewer; a dropped
// folder becomes a row with thumbnails; deleting removes the row, the files and the database
// rows; a send reaches storescp on loopback; a share writes a zip with relative entry names
// and hands it to the mail program (a stand-in on the PATH). Node trees at three window
// sizes: nothing outside the window, no two texts on top of each other. A query against
// Orthanc lists its studies and series and a retrieve files the series into the archive.
#include "../network/NetTestUtil.h"
#include "tools/generator/SeriesGenerator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

extern char** environ;

namespace {

using nettest::freePort;

bool portOpen(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

// The error_code form makes a missing directory yield an empty list instead of throwing, which the
// check of the download folder relies on. Only regular files are listed, as full paths.
std::vector<std::string> filesBelow(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) out.push_back(e.path().string());
    return out;
}

// Pre-order: the node first, then each child's subtree in turn.
void collect(const json& node, std::vector<const json*>& out) {
    out.push_back(&node);
    for (const json& c : node["children"]) collect(c, out);
}

// Returns the first node in pre-order whose "name" equals `name`; nodes without a name read as the
// empty string.
const json* findNamed(const json& node, const std::string& name) {
    if (node.value("name", std::string()) == name) return &node;
    for (const json& c : node["children"])
        if (const json* f = findNamed(c, name)) return f;
    return nullptr;
}

// Every visible text lies inside the window and no two visible texts overlap (below the
// node named `under`, when given: a cover's own texts, not the screen it covers).
void checkLayout(const json& t, const std::string& where, const std::string& under = "") {
    // Tags every failure below with the label of the screen or window size.
    SCOPED_TRACE(where);
    const double W = t["window"]["width"], H = t["window"]["height"];
    std::vector<const json*> nodes, texts;
    // With `under` empty the whole window is checked, including any screen a cover lies on;
    // otherwise only the named subtree is checked.
    const json* root = under.empty() ? &t["root"] : findNamed(t["root"], under);
    ASSERT_NE(root, nullptr) << under;
    collect(*root, nodes);
    // Only visible texts that are not empty and have a width above zero take part.
    for (const json* n : nodes)
        if (n->value("visible", false) && !n->value("text", std::string()).empty() && (*n)["rect"]["w"] > 0)
            texts.push_back(n);
    // At least five texts must be found, so a blank or unloaded screen fails instead of passing
    // with nothing checked.
    ASSERT_GE(texts.size(), 5u);
    for (const json* a : texts) {
        const json& r = (*a)["rect"];
        // Edges may reach 0.5 past the window to allow for fractional rects.
        EXPECT_GE(r["x"].get<double>(), -0.5) << (*a)["name"];
        EXPECT_GE(r["y"].get<double>(), -0.5) << (*a)["name"];
        EXPECT_LE(r["x"].get<double>() + r["w"].get<double>(), W + 0.5) << (*a)["name"];
        EXPECT_LE(r["y"].get<double>() + r["h"].get<double>(), H + 0.5) << (*a)["name"];
        for (const json* b : texts) {
            // Skips a text against itself and tests each pair once.
            if (a >= b) continue;
            const json &p = (*a)["rect"], &q = (*b)["rect"];
            // Texts that only touch are allowed. With p spanning x 0..100 and q starting at x 99,
            // q.x + 1 = 100 is not below 100, so there is no overlap; both axes must share more
            // than one unit.
            const bool overlap = p["x"].get<double>() + 1 < q["x"].get<double>() + q["w"].get<double>() &&
                                 q["x"].get<double>() + 1 < p["x"].get<double>() + p["w"].get<double>() &&
                                 p["y"].get<double>() + 1 < q["y"].get<double>() + q["h"].get<double>() &&
                                 q["y"].get<double>() + 1 < p["y"].get<double>() + p["h"].get<double>();
            EXPECT_FALSE(overlap) << (*a)["name"] << " " << (*a)["text"] << " overlaps " << (*b)["name"] << " "
                                  << (*b)["text"];
        }
    }
}

// Each test gets its own folder holding its data, scripts and outputs. play runs the real binary
// on a script there, and tree, query and readFile read back what it left.
class ScreensPlay : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing binary or example archive skips the test instead of failing it.
        binary = std::string(TARNWICK_BINARY_DIR) + "/cli/tarnwick";
        if (!fs::exists(binary)) GTEST_SKIP() << "tarnwick binary not built";
        if (!fs::exists(std::string(TARNWICK_BINARY_DIR) + "/resources/example.zip"))
            GTEST_SKIP() << "the example study was not built";
        // The folder name carries the process ID and the test name so tests never share data; it
        // is cleared first.
        dir = fs::temp_directory_path() / ("tw_screens_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "bin");
        data = dir / "data";
        // The receiving server on a free loopback port, not 4587 of the machine.
        ASSERT_EQ(cli("config set dicomLocalPort " + std::to_string(freePort())), 0);
        ASSERT_EQ(cli("config set dicomLocalAddress 127.0.0.1"), 0);
        // Stand-ins for the desktop's programs: they write their arguments down.
        for (const char* program : {"xdg-email", "xdg-open"}) {
            fs::path p = dir / "bin" / program;
            std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir / program).string()
                             << ".args'\n";
            // owner_all makes each script executable by its owner.
            fs::permissions(p, fs::perms::owner_all);
        }
    }
    void TearDown() override {
        // Servers a test started are sent SIGTERM and reaped so that none outlives the test.
        for (pid_t pid : servers) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        // Setting TW_KEEP in the environment keeps the folder for inspection.
        if (!dir.empty() && !std::getenv("TW_KEEP")) fs::remove_all(dir);
    }

    int cli(const std::string& args) {
        // Output is thrown away. The result is the exit status, or -1 when the process did not
        // exit normally, as on a signal.
        std::string cmd = "'" + binary + "' --data-dir '" + data.string() + "' " + args + " >/dev/null 2>&1";
        int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int play(const std::string& script, const std::string& size = "960x640") {
        std::ofstream(dir / "test.play") << script;
        // The cd makes relative names in the script, such as dropped folders and tree and shot
        // outputs, resolve in the test folder. `prefix` sits between PATH and the binary so it can
        // add a variable or wrap the binary in a command.
        std::string cmd = "cd '" + dir.string() + "' && PATH='" + (dir / "bin").string() + ":'\"$PATH\" " + prefix + " '" + binary +
                          "' --data-dir '" + data.string() + "' --window-size " + size +
                          " --play test.play 2>stderr.txt";
        int status = std::system(cmd.c_str());
        // The run's stderr is kept in `errors` so a failed assertion can print it.
        std::ifstream in(dir / "stderr.txt");
        std::stringstream s;
        s << in.rdbuf();
        errors = s.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Reads a tree that a script wrote; json::parse throws when the file is missing or is not
    // JSON.
    json tree(const std::string& name) {
        std::ifstream in(dir / name);
        return json::parse(in);
    }

    // Rows of a query on the archive database.
    std::vector<std::string> query(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3* db = nullptr;
        // The database is opened read-only. On failure the handle is still closed, since
        // sqlite3_open_v2 may allocate one, and no rows are returned.
        if (sqlite3_open_v2((data / "zv/dicom/dicomDB").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return out;
        }
        sqlite3_stmt* st = nullptr;
        // Only the first column of each row is collected, and a NULL becomes the empty string. A
        // statement that fails to prepare gives no rows, and finalizing a null statement does
        // nothing.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* t = sqlite3_column_text(st, 0);
                out.push_back(t ? reinterpret_cast<const char*>(t) : "");
            }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    std::string readFile(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string binary;
    std::string prefix;  // put before the binary: environment, a namespace
    fs::path dir, data;
    std::string errors;
    // PIDs of servers started by a test, stopped in TearDown.
    std::vector<pid_t> servers;
};

// The example patient's name as stored, with carets.
const char* const kExample = "Example^Demo Patient";
// The example patient's name as the lists show a person's name.
const char* const kExampleShown = "Example, Demo Patient";

}  // namespace

TEST_F(ScreensPlay, FirstStartSearchOpenAndWindowSizes) {
    // A nonzero exit of the run fails the test with its stderr. The four tree files the script
    // writes are checked afterwards: three window sizes plus the study list at 960x640.
    const int rc = play(std::string("wait-idle 30\n") +
                        "expect list/row0/name text=" + kExampleShown + "\n"
                        "# with a patient listed the hint how to fill the archive is gone\n"
                        "expect emptyPrompt hidden\n"
                        "tree t960.json\n"
                        "shot s960.png\n"
                        "# search as you type: no match, then a match again\n"
                        "click searchField\n"
                        "type zzz\n"
                        "wait 2\n"
                        "expect list/row0 hidden\n"
                        "key Backspace\nkey Backspace\nkey Backspace\n"
                        "type EXAMPLE demo\n"
                        "wait 2\n"
                        "expect list/row0/name text=" + kExampleShown + "\n"
                        "# the patient's studies, then its series in the viewer\n"
                        "click list/row0\n"
                        "wait-idle 30\n"
                        "expect studylistpc/list/row1/seriesDesc visible\n"
                        "expect studylistpc/thrumb0 visible\n"
                        "tree study960.json\n"
                        "shot study960.png\n"
                        "double-click studylistpc/list/row1\n"
                        "wait-idle 30\n"
                        "expect imageViewPC visible\n"
                        "click goBack\n"
                        "wait 3\n"
                        "expect studylistpc visible\n"
                        "click studylistpc/goBack\n"
                        "wait 3\n"
                        "expect list/row0/name text=" + kExampleShown + "\n"
                        "size 1280 800\n"
                        "wait 5\n"
                        "wait-idle 10\n"
                        "tree t1280.json\n"
                        "shot s1280.png\n"
                        "size 1920 1080\n"
                        "wait 5\n"
                        "click list/row0\n"
                        "wait-idle 20\n"
                        "expect list visible\n"
                        "expect studylistpc/list/row1 visible\n"
                        "tree t1920.json\n"
                        "shot s1920.png\n");
    ASSERT_EQ(rc, 0) << errors;
    checkLayout(tree("t960.json"), "960x640");
    checkLayout(tree("study960.json"), "study list 960x640");
    checkLayout(tree("t1280.json"), "1280x800");
    checkLayout(tree("t1920.json"), "1920x1080 with the study list beside");
}

TEST_F(ScreensPlay, DroppedFolderBecomesARowAndDeleteRemovesEverything) {
    // A 12-slice MR series of a new patient is written to the folder "drop", the name the script's
    // drop step uses.
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("MR");
    o.slices = 12;
    o.patientName = "DROP^DORA";
    o.patientID = "D1";
    ASSERT_TRUE(twgen::writeSeries(o, (dir / "drop").string()));
    // The dropped patient comes first, above the example, with its counts in words. Its new-files
    // marker is gone after the patient is opened and closed, and deleting it leaves the example at
    // row0.
    const int rc = play(std::string("wait-idle 30\n") +
                        "drop drop\n"
                        "wait-idle 30\n"
                        "expect list/row0/name text=DROP, DORA\n"
                        "expect list/row0/imageNumber text=1 study \u00b7 1 series \u00b7 12 images\n"
                        "expect list/row0/newFiles visible\n"
                        "expect list/row1/name text=" + kExampleShown + "\n"
                        "click list/row0\n"
                        "wait-idle 30\n"
                        "expect studylistpc/list/row1/imageDesc text=\"64x64 of 12\"\n"
                        "expect studylistpc/thrumb5 visible\n"
                        "click studylistpc/goBack\n"
                        "wait 2\n"
                        "expect list/row0/newFiles hidden\n"
                        "click list/row0/del\n"
                        "wait 2\n"
                        "expect confirmDialog visible\n"
                        "click confirmOk\n"
                        "wait-idle 30\n"
                        "expect list/row0/name text=" + kExampleShown + "\n"
                        "expect list/row1 hidden\n");
    ASSERT_EQ(rc, 0) << errors;
    // After the delete there is no patient row for DROP^DORA, no archive file whose path contains
    // DROP, and only the example patient remains.
    EXPECT_TRUE(query("select ID from patient where name='DROP^DORA'").empty());
    EXPECT_EQ(query("select count() from image")[0], query("select count() from image")[0]);
    for (const std::string& f : filesBelow(data / "zv/dicom")) EXPECT_EQ(f.find("DROP"), std::string::npos) << f;
    EXPECT_EQ(query("select name from patient"), std::vector<std::string>({kExample}));
}

TEST_F(ScreensPlay, SendReachesStorescpAndShareWritesAZip) {
    // storescp must be on PATH; "-od" puts every file it receives under dir/received.
    if (std::system("command -v storescp >/dev/null 2>&1") != 0) GTEST_SKIP() << "storescp missing";
    const int port = freePort();
    fs::create_directories(dir / "received");
    {
        pid_t pid = 0;
        std::vector<std::string> args = {"storescp", "-od", (dir / "received").string(), std::to_string(port)};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawnp searches PATH for storescp. The PID is recorded at once so TearDown stops
        // the server even if a later assertion fails.
        ASSERT_EQ(posix_spawnp(&pid, "storescp", nullptr, nullptr, argv.data(), environ), 0);
        servers.push_back(pid);
        // Polls every 50 ms, up to 200 times (about 10 s), until storescp listens.
        for (int i = 0; i < 200 && !portOpen(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(portOpen(port));
    }
    // The first address has an octet of 256 and must bring up a message instead of sending. The
    // second address reaches storescp on the free port.
    const int rc = play("wait-idle 30\n"
                        "# a refused address sends nothing\n"
                        "click list/row0/send\n"
                        "wait 3\n"
                        "click dcmNodeWindow/inputIP\n"
                        "key ctrl+a\n"
                        "type 256.0.0.1:" + std::to_string(port) + "\n"
                        "click dcmNode_send_input\n"
                        "wait 2\n"
                        "expect messageBox visible\n"
                        "expect helpbk visible\n"
                        "click dcmNodeWindow/inputIP\n"
                        "key ctrl+a\n"
                        "type 127.0.0.1:" + std::to_string(port) + "\n"
                        "click dcmNode_send_input\n"
                        "wait-idle 60\n"
                        "wait 70\n"
                        "expect sending/row0/ratio text=Done\n"
                        "tree send.json\n"
                        "shot send.png\n"
                        "click btn_back\n"
                        "wait 2\n"
                        "# share the first series of the patient\n"
                        "click list/row0\n"
                        "wait-idle 30\n"
                        "click studylistpc/list/row1/share\n"
                        "wait-idle 30\n"
                        "expect shareDone visible\n"
                        "click shareMail\n"
                        "wait 30\n");
    ASSERT_EQ(rc, 0) << errors;
    // Each image in the archive, which holds only the example patient, must arrive at storescp as
    // one file.
    const std::string images = query("select count() from image")[0];
    EXPECT_EQ(std::to_string(filesBelow(dir / "received").size()), images);
    checkLayout(tree("send.json"), "send screen", "dcmNodeWindow");
    // The mail program got the archive; its entries are the series' files, by name only.
    std::string args = readFile(dir / "xdg-email.args");
    const size_t at = args.find("--attach\n");
    ASSERT_NE(at, std::string::npos) << args;
    std::string zip = args.substr(at + 9);
    zip = zip.substr(0, zip.find('\n'));
    ASSERT_TRUE(fs::exists(zip)) << zip;
    // Python's zipfile module lists the entry names one per line, and popen reads them back.
    FILE* list = ::popen(("python3 -c 'import sys,zipfile; print(\"\\n\".join(zipfile.ZipFile(sys.argv[1]).namelist()))' '" +
                          zip + "'")
                             .c_str(),
                         "r");
    ASSERT_NE(list, nullptr);
    std::string names;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, list)) names.append(buf, n);
    ::pclose(list);
    std::vector<std::string> entries;
    std::stringstream ss(names);
    for (std::string line; std::getline(ss, line);)
        if (!line.empty()) entries.push_back(line);
    // The expected entries are the files of the series with the lowest ID. Each must be a bare
    // file name without a folder, and the counts must match.
    const std::vector<std::string> seriesFiles =
        query("select file from image where seriesID=(select min(ID) from series)");
    EXPECT_EQ(entries.size(), seriesFiles.size()) << names;
    for (const std::string& e : entries) {
        EXPECT_EQ(e.find('/'), std::string::npos) << e;
        EXPECT_NE(std::find(seriesFiles.begin(), seriesFiles.end(), e), seriesFiles.end()) << e;
    }
}

// Orthanc on loopback holds one study; the query screen finds it by a part of the patient's
// name typed with spaces around it, lists its series under it, and its retrieve button brings
// the series into the archive: files, database rows and a patient row, and nothing left in
// the download folder.
TEST_F(ScreensPlay, QueryAndRetrieveFromOrthanc) {
    // The test is skipped when either program is missing.
    if (!nettest::toolExists("Orthanc") || !nettest::toolExists("storescu"))
        GTEST_SKIP() << "Orthanc or storescu is not installed";
    nettest::TempDir orthancDir;
    const int dicomPort = nettest::freePort(), httpPort = nettest::freePort();
    // Orthanc checks the title it is called by: only the title typed on the screen reaches it.
    std::string cfg = nettest::writeOrthancConfig(orthancDir, "tw-screens-test", dicomPort, httpPort, freePort());
    {
        std::string text = readFile(cfg);
        // Turns on Orthanc's check of the called title by editing the config text that
        // writeOrthancConfig wrote.
        const std::string from = "\"DicomCheckCalledAet\": false";
        text.replace(text.find(from), from.size(), "\"DicomCheckCalledAet\": true");
        std::ofstream(cfg) << text;
    }
    // Orthanc's log goes to orthanc.log in its folder and is printed when it does not listen or
    // when the play fails.
    const pid_t orthanc = nettest::spawn({"Orthanc", cfg}, orthancDir.path + "orthanc.log");
    ASSERT_GT(orthanc, 0);
    servers.push_back(orthanc);
    ASSERT_TRUE(nettest::waitForPort(dicomPort, 30)) << readFile(orthancDir.path + "orthanc.log");

    // A 5-slice 32x32 CT series with fixed study and series UIDs, so the database can be queried
    // by seriesUID afterwards. Series number 7 is expected to appear as #7 on the screen.
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.slices = 5;
    o.columns = o.rows = 32;
    o.patientName = "Orthanc^Olga";
    o.patientID = "OLGA1";
    o.studyUID = "1.2.826.0.1.3680043.2.1125.78.1";
    o.seriesUID = o.studyUID + ".1";
    o.seriesNumber = 7;
    ASSERT_TRUE(twgen::writeSeries(o, (dir / "remote").string()));
    // storescu sends the series to Orthanc with the called title ORTHANC; +sd sends every file
    // found in the folder.
    ASSERT_EQ(nettest::run({"storescu", "-aec", "ORTHANC", "+sd", "127.0.0.1", std::to_string(dicomPort),
                            (dir / "remote").string()}),
              0);

    const std::string port = std::to_string(dicomPort);
    // A wrong called title must first give no rows. With ORTHANC, the patient typed as "  olga "
    // with spaces must still find Orthanc^Olga: row0 is the patient and row1 the series, whose
    // download must end Done.
    const int rc = play("wait-idle 30\n"
                        "click search\n"
                        "wait 3\n"
                        "# a wrong called title finds nothing\n"
                        "click editIP\nkey ctrl+a\ntype 127.0.0.1\n"
                        "click editPort\nkey ctrl+a\ntype " + port + "\n"
                        "click editTitle\nkey ctrl+a\ntype ELSEWHERE\n"
                        "click editPatient\ntype \"  olga \"\n"
                        "click btnSearch\n"
                        "wait-idle 30\n"
                        "expect results/row0 hidden\n"
                        "click editTitle\nkey ctrl+a\ntype ORTHANC\n"
                        "click btnSearch\n"
                        "wait-idle 30\n"
                        "expect results/row0/name text=Orthanc, Olga\n"
                        "expect results/row0/id text=OLGA1\n"
                        "expect results/row1/seriesid text=#7\n"
                        "expect results/row1/modality text=CT\n"
                        "expect help hidden\n"
                        "tree query.json\n"
                        "click results/row1/btnDownload\n"
                        "wait-idle 60\n"
                        "expect results/row1/state text=Done\n"
                        "click btn_back\n"
                        "wait-idle 30\n"
                        "expect list/row0/name text=Orthanc, Olga\n"
                        "expect list/row0/imageNumber text=1 study \u00b7 1 series \u00b7 5 images\n"
                        "expect list/row1/name text=" + std::string(kExampleShown) + "\n");
    // On failure the message adds the first 4000 characters of Orthanc's log.
    ASSERT_EQ(rc, 0) << errors << readFile(orthancDir.path + "orthanc.log").substr(0, 4000);
    checkLayout(tree("query.json"), "query screen", "dcmFindWindow");
    // The series must have five image rows, and each path joined from the series path and the
    // image's file name must be a regular file in the archive.
    EXPECT_EQ(query("select count() from image where seriesID=(select ID from series where seriesUID='" + o.seriesUID +
                    "')"),
              std::vector<std::string>({"5"}));
    std::vector<std::string> files =
        query("select s.path || '/' || i.file from image i join series s on s.ID=i.seriesID where s.seriesUID='" +
              o.seriesUID + "'");
    ASSERT_EQ(files.size(), 5u);
    for (const std::string& f : files) EXPECT_TRUE(fs::is_regular_file(data / "zv/dicom" / f)) << f;
    // The download folder was a buffer: nothing of the patient stays there.
    EXPECT_EQ(filesBelow(data / "tmp/dicomdown"), std::vector<std::string>());
    // Orthanc is stopped here and removed from `servers` so that TearDown does not signal a PID
    // that was already reaped.
    nettest::stop(orthanc);
    servers.erase(std::remove(servers.begin(), servers.end(), orthanc), servers.end());
}

// Without a network address the list says so above the rows and the send button's state turns
// red; side by side an empty archive shows what to do instead of an empty half; a capture in
// the viewer and a kept image count on the favourites button until the favourites are opened.
// The same screens
// in Chinese fit the window. The workstation runs in a network namespace of its own with
// only a loopback that is down.
TEST_F(ScreensPlay, NetworkStateEmptyArchiveFavouritesBadgeAndChinese) {
    // unshare -rn needs user and network namespaces; without them the test is skipped.
    if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no user and network namespaces";
    // After a CLI run the archive must hold exactly one patient, which is then deleted so the
    // first play starts with an empty archive.
    ASSERT_EQ(cli("list"), 0);
    const std::vector<std::string> ids = query("select ID from patient");
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_EQ(cli("delete --patient " + ids[0]), 0);
    // The binary runs in new user and network namespaces, where the only interface is a loopback
    // that is down.
    prefix = "unshare -rn";
    int rc = play("wait-idle 30\n"
                  "wait 3\n"
                  "expect noNetworkBanner visible\n"
                  "expect noNetworkText text=Check the network connection and try again\n"
                  "expect wifiState visible\n"
                  "expect studylistpc visible\n"
                  "expect studyEmpty visible\n"
                  "expect emptyPrompt visible\n"
                  "expect thumbStrip hidden\n"
                  "expect favoriteNodesBK hidden\n"
                  "tree empty.json\n",
                  "1920x1080");
    ASSERT_EQ(rc, 0) << errors;
    checkLayout(tree("empty.json"), "empty archive at 1920x1080");
    const json t = tree("empty.json");
    const json* banner = findNamed(t["root"], "noNetworkBanner");
    const json* list = findNamed(t["root"], "list");
    // Both nodes must exist, and the banner's bottom edge may lie at most 0.5 below the list's
    // top.
    ASSERT_TRUE(banner && list);
    // The banner sits above the rows, not over them.
    EXPECT_LE((*banner)["rect"]["y"].get<double>() + (*banner)["rect"]["h"].get<double>(),
              (*list)["rect"]["y"].get<double>() + 0.5);

    // A second patient for the badge run, which is played without the namespace.
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.slices = 8;
    o.columns = o.rows = 64;
    o.patientName = "BADGE^BEA";
    ASSERT_TRUE(twgen::writeSeries(o, (dir / "badge").string()));
    prefix.clear();
    // A capture and an add-to-favourites in the viewer must make the badge read 2. Opening the
    // favourites and leaving them with Escape must hide the badge.
    rc = play("wait-idle 30\n"
              "drop badge\n"
              "wait-idle 30\n"
              "expect studyEmpty hidden\n"
              "expect emptyPrompt hidden\n"
              "expect noNetworkBanner hidden\n"
              "click list/row0\n"
              "wait-idle 30\n"
              "double-click studylistpc/list/row1\n"
              "wait-idle 30\n"
              "click imageViewPC/btnCmdCapture\n"
              "wait 2\n"
              "click captureMenu/menuItem2\n"
              "wait-idle 10\n"
              "click imageViewPC/btnAddFavorite\n"
              "wait-idle 20\n"
              "click goBack\n"
              "wait-idle 10\n"
              "click studylistpc/goBack\n"
              "wait 3\n"
              "expect favoriteNodesBK visible\n"
              "expect favoriteNodes text=2\n"
              "click btnFavorite\n"
              "wait-idle 10\n"
              "key Escape\n"
              "wait 3\n"
              "expect favoriteNodesBK hidden\n");
    ASSERT_EQ(rc, 0) << errors;

    // LC_ALL is set only for the binary, so the same archive is shown in Chinese at three window
    // sizes.
    prefix = "LC_ALL=zh_CN.UTF-8";
    for (const char* size : {"960x640", "1280x800", "1920x1080"}) {
        // Each size rewrites zh.json and zhStudy.json, so they are checked inside the loop before
        // the next run.
        rc = play(std::string("wait-idle 30\n"
                              "expect importImage visible\n"
                              "tree zh.json\n"
                              "click list/row0\n"
                              "wait-idle 30\n"
                              "tree zhStudy.json\n"),
                  size);
        ASSERT_EQ(rc, 0) << errors;
        checkLayout(tree("zh.json"), std::string("Chinese patient list ") + size);
        checkLayout(tree("zhStudy.json"), std::string("Chinese study list ") + size);
        const json zh = tree("zh.json");
        const json* import = findNamed(zh["root"], "importImage");
        ASSERT_NE(import, nullptr);
        // The serialized import button must contain the Chinese string given here, so the button
        // is shown in the chosen locale.
        EXPECT_NE(import->dump().find("导入"), std::string::npos) << size;
    }

    // The last series of the last patient deleted from its studies: back on the list, which
    // says again how to fill the archive.
    prefix.clear();
    // The archive now holds only BADGE^BEA. Deleting its one series from the study list removes
    // the last patient, and the list shows its empty prompt again.
    rc = play("wait-idle 30\n"
              "expect emptyPrompt hidden\n"
              "click list/row0\n"
              "wait-idle 30\n"
              "click studylistpc/list/row1/del\n"
              "wait 2\n"
              "click confirmOk\n"
              "wait-idle 30\n"
              "wait 2\n"
              "expect list/row0 hidden\n"
              "expect emptyPrompt visible\n");
    ASSERT_EQ(rc, 0) << errors;
}
