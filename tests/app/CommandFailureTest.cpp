// Commands made to fail, through the real binary: a folder the command may not change, a
// settings file it cannot write, a damaged archive database. Each ends with exit code 1 and
// a reason on stderr, and loses no file.
//
// Permissions do not stop root, so when the tests run as root the binary runs as the
// unprivileged user "nobody" (uid 65534) on a data folder handed to it (the permission
// cases are skipped when nobody cannot reach the binary).
#include "archive/dicomDB.h"
#include "engine/Paths.h"
#include "engine/UserDefault.h"
#include "tools/generator/SeriesGenerator.h"

#include <sqlite3.h>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Result {
    int code = -1;
    std::string out, err;
};

class CommandFailure : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(binary().c_str(), X_OK) != 0) GTEST_SKIP() << "tarnwick is not built";
        asNobody_ = ::geteuid() == 0 && nobodyCanRun();
        char tmpl[] = "/tmp/tarnwick-fail-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = std::string(tmpl) + "/";
        home_ = dir_ + "home/";
        fs::create_directories(home_);
        ::chmod(dir_.c_str(), 0755);
    }
    void TearDown() override {
        engine::UserDefault::destroyInstance();
        engine::setWritablePath("");
        if (dir_.empty()) return;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory()) ::chmod(it->path().c_str(), 0755);
        fs::remove_all(dir_, ec);
    }
    static std::string binary() { return std::string(TARNWICK_BINARY_DIR) + "/cli/tarnwick"; }

    // Whether the unprivileged user can run the binary where it was built (a checkout
    // below a private folder cannot be reached).
    static bool nobodyCanRun() {
        if (::geteuid() != 0) return true;
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
            ::_exit(::access(binary().c_str(), X_OK) == 0 ? 0 : 1);
        }
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Permissions bind the binary: it runs as nobody, or the tests do not run as root.
    bool permissionsBind() const { return asNobody_ || ::geteuid() != 0; }

    // Gives the data folder to the user the binary runs as.
    void handOver() {
        if (!asNobody_) return;
        std::error_code ec;
        int failures = ::chown(home_.c_str(), kNobody, kNobody) != 0;
        for (auto it = fs::recursive_directory_iterator(home_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            failures += ::lchown(it->path().c_str(), kNobody, kNobody) != 0;
        EXPECT_EQ(failures, 0);
    }

    // `tarnwick --data-dir HOME args...`, as nobody when the tests run as root (unless
    // `ownUser`).
    Result tarnwick(const std::vector<std::string>& args, bool ownUser = false) {
        engine::UserDefault::destroyInstance();  // the command writes the same settings file
        std::vector<std::string> all = {binary(), "--data-dir", home_};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string outPath = dir_ + "stdout.txt", errPath = dir_ + "stderr.txt";
        Result r;
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (!ownUser && asNobody_ &&
                (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
        r.out = slurp(outPath);
        r.err = slurp(errPath);
        return r;
    }

    // A failure as the architecture promises it: code 1 and, last on stderr (after the
    // log's error lines), one line naming the reason.
    static void expectFailure(const Result& r, const std::string& reason) {
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        std::string last = r.err;
        while (!last.empty() && last.back() == '\n') last.pop_back();
        last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
        EXPECT_EQ(last.rfind("tarnwick: ", 0), 0u) << r.err;
        EXPECT_NE(last.find(reason), std::string::npos) << r.err;
    }

    // Runs SQL on the archive database directly.
    void sql(const std::string& text) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((home_ + "zv/dicom/dicomDB").c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
        handOver();  // the journal files it may have made
    }

    // Imports a small CT series through the binary; the archive folder of its files.
    std::string importSeries() {
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        o.columns = o.rows = 16;
        o.slices = 3;
        EXPECT_TRUE(twgen::writeSeries(o, dir_ + "src"));
        ::chmod(dir_.c_str(), 0755);
        for (const auto& e : fs::directory_iterator(dir_ + "src")) ::chmod(e.path().c_str(), 0644);
        ::chmod((dir_ + "src").c_str(), 0755);
        handOver();
        const Result r = tarnwick({"import", dir_ + "src"});
        EXPECT_EQ(r.code, 0) << r.err;
        for (const auto& e : fs::recursive_directory_iterator(home_ + "zv/dicom"))
            if (e.is_regular_file() && e.path().filename() != "dicomDB" &&
                e.path().filename().string().rfind("dicomDB", 0) != 0)
                return e.path().parent_path().string() + "/";
        return "";
    }

    std::vector<std::string> filesIn(const std::string& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_, home_;
    bool asNobody_ = false;
};

}  // namespace

// A series folder the user may not change: the rows go (they were committed first) but the
// command says which folder kept its files, and the files are all still there.
TEST_F(CommandFailure, DeleteReportsAFolderItCouldNotRemove) {
    if (!permissionsBind()) GTEST_SKIP() << "root, and the user nobody cannot reach " << binary();
    const std::string folder = importSeries();
    ASSERT_FALSE(folder.empty());
    const std::vector<std::string> before = filesIn(folder);
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const Result r = tarnwick({"delete", "--series", "1"});
    expectFailure(r, folder.substr(0, folder.size() - 1));
    EXPECT_EQ(r.out.find("deleted"), std::string::npos) << r.out;
    EXPECT_EQ(filesIn(folder), before);
    // A series that is not there: its own reason.
    ::chmod(folder.c_str(), 0755);
    expectFailure(tarnwick({"delete", "--series", "99"}), "no such series 99");
    expectFailure(tarnwick({"delete", "--patient", "99"}), "no such patient 99");
}

// A settings file that cannot be written: `config set` and `config unset` fail, and the
// stored value stays as it was.
TEST_F(CommandFailure, ConfigFailsWhenTheSettingsCannotBeWritten) {
    if (!permissionsBind()) GTEST_SKIP() << "root, and the user nobody cannot reach " << binary();
    handOver();
    ASSERT_EQ(tarnwick({"config", "set", "dicomServerTitle", "ARCHIVE_1"}).code, 0);
    const std::string settings = slurp(home_ + "UserDefault.xml");
    ASSERT_FALSE(settings.empty());
    ASSERT_EQ(::chmod(home_.c_str(), 0555), 0);
    expectFailure(tarnwick({"config", "unset", "dicomServerTitle"}), "could not write the settings file");
    expectFailure(tarnwick({"config", "set", "dicomServerTitle", "OTHER"}), "could not write the settings file");
    EXPECT_EQ(slurp(home_ + "UserDefault.xml"), settings);
    ::chmod(home_.c_str(), 0755);
    const Result get = tarnwick({"config", "get", "dicomServerTitle"});
    EXPECT_EQ(get.code, 0);
    EXPECT_EQ(get.out, "ARCHIVE_1\n");
}

// A damaged archive database: every command that needs it fails with the database's own
// reason and the file is left exactly as it was; a table that cannot be searched makes
// `nodes` fail instead of reporting no nodes, and a statement that fails says so.
TEST_F(CommandFailure, ABrokenDatabaseIsReportedNotTakenForEmpty) {
    importSeries();
    sql("drop table neighbor; create table neighbor (ID integer primary key, appid TEXT);");
    const Result nodes = tarnwick({"nodes"});
    expectFailure(nodes, "no such column");
    EXPECT_EQ(nodes.out.find("no known nodes"), std::string::npos) << nodes.out;

    sql("create trigger refuse before delete on image begin select raise(abort, 'refused by a trigger'); end;");
    expectFailure(tarnwick({"delete", "--series", "1"}), "could not be changed: refused by a trigger");

    const std::string database = home_ + "zv/dicom/dicomDB";
    for (const char* extra : {"-wal", "-shm"}) fs::remove(database + extra);
    { std::ofstream(database, std::ios::binary | std::ios::trunc) << std::string(4096, 'x'); }
    const std::string damaged = slurp(database);
    const std::vector<std::vector<std::string>> commands = {
        {"nodes"}, {"list"}, {"delete", "--patient", "1"}, {"import", dir_ + "src"}};
    for (const auto& c : commands) {
        SCOPED_TRACE(c[0]);
        expectFailure(tarnwick(c), "file is not a database");
    }
    EXPECT_EQ(slurp(database), damaged);
}

// A damaged file: `tags` says why DCMTK could not read it, not only that it could not.
TEST_F(CommandFailure, TagsGivesTheReasonADamagedFileCannotBeRead) {
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.columns = o.rows = 16;
    const std::string file = dir_ + "damaged.dcm";
    ASSERT_TRUE(twgen::writeSlice(o, 0, 1, file));
    fs::resize_file(file, 400);  // cut inside the dataset, after the file meta information
    ::chmod(file.c_str(), 0644);
    const Result r = tarnwick({"tags", file});
    expectFailure(r, "cannot read DICOM file " + file + ": ");
    const std::string reason = r.err.substr(r.err.find(file + ": ") + file.size() + 2);
    EXPECT_GT(reason.size(), 3u) << r.err;
}

// A normal start of the workstation prints nothing; -v shows what it does.
TEST_F(CommandFailure, TheWorkstationStartsQuietlyUnlessVerbose) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    // The receiving service on a free loopback port of its own: other tests start
    // workstations at the same time, and the default port may be taken.
    int port = 0;
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        if (s >= 0) ::close(s);
    }
    ASSERT_GT(port, 0);
    ASSERT_EQ(tarnwick({"config", "set", "dicomLocalAddress", "127.0.0.1"}, true).code, 0);
    ASSERT_EQ(tarnwick({"config", "set", "dicomLocalPort", std::to_string(port)}, true).code, 0);
    const Result quiet = tarnwick({"--screenshot", dir_ + "quiet.png", "--frames", "3"}, true);
    ASSERT_EQ(quiet.code, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
    const Result verbose = tarnwick({"-v", "--screenshot", dir_ + "verbose.png", "--frames", "3"}, true);
    ASSERT_EQ(verbose.code, 0) << verbose.err;
    EXPECT_NE(verbose.err.find("dicom folder:"), std::string::npos) << verbose.err;
}
