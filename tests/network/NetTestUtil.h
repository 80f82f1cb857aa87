// Helpers of the network suites: loopback ports, peer processes started and stopped by
// pid, the toolkit's messages collected for inspection, temporary folders.
#pragma once

#include "toolkit/dcmNet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

inline bool toolExists(const std::string& name) {
    for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/"})
        if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
    return false;
}

// A free TCP port above 10000 on 127.0.0.1 (the kernel's ephemeral range starts higher).
inline int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    int port = ntohs(sa.sin_port);
    ::close(fd);
    return port > 10000 ? port : freePort();
}

inline bool portOpen(int port, const char* host = "127.0.0.1") {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host, &sa.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

inline bool waitForPort(int port, int seconds = 20) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (portOpen(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Starts a program (output to logPath, TCP_NODELAY=1 in its environment), returns its pid.
// posix_spawn, not fork: the test process has threads, and nothing may run between the
// fork and the exec.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath = "/dev/null",
                   const std::string& cwd = "", const std::vector<std::string>& extraEnv = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TCP_NODELAY=", 12) != 0) env.emplace_back(*e);
    env.emplace_back("TCP_NODELAY=1");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for a process; its exit code (-1 when killed or on a wait failure).
inline int waitExit(pid_t pid) {
    if (pid <= 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program to its end; its exit code (-1 when killed).
inline int run(const std::vector<std::string>& argv, const std::string& logPath = "/dev/null") {
    return waitExit(spawn(argv, logPath));
}

inline void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        int status;
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A fresh folder below /tmp, removed by the destructor.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/tw-net-XXXXXX";
        path = ::mkdtemp(tmpl);
        path += '/';
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string sub(const std::string& name) const {
        std::filesystem::create_directories(path + name);
        return path + name + "/";
    }
};

// Writes an Orthanc configuration into dir ("orthanc.json") for a private instance on loopback:
// storage below dir, no plugins, no remote access, and our server at ourPort registered as its
// modality "tw" (title TARNWICK). Returns the file's path.
inline std::string writeOrthancConfig(const TempDir& dir, const std::string& name, int dicomPort, int httpPort,
                                      int ourPort) {
    std::string cfg = dir.path + "orthanc.json";
    std::ofstream(cfg) << "{\n"
                       << "\"Name\": \"" << name << "\",\n"
                       << "\"StorageDirectory\": \"" << dir.sub("storage") << "\",\n"
                       << "\"IndexDirectory\": \"" << dir.sub("index") << "\",\n"
                       << "\"HttpPort\": " << httpPort << ",\n"
                       << "\"DicomPort\": " << dicomPort << ",\n"
                       << "\"DicomAet\": \"ORTHANC\",\n"
                       << "\"RemoteAccessAllowed\": false,\n"
                       << "\"AuthenticationEnabled\": false,\n"
                       << "\"DicomModalities\": { \"tw\": [ \"TARNWICK\", \"127.0.0.1\", " << ourPort << " ] },\n"
                       << "\"DicomAlwaysAllowEcho\": true,\n"
                       << "\"DicomAlwaysAllowStore\": true,\n"
                       << "\"DicomAlwaysAllowFind\": true,\n"
                       << "\"DicomAlwaysAllowGet\": true,\n"
                       << "\"DicomCheckCalledAet\": false,\n"
                       << "\"Plugins\": []\n}\n";
    return cfg;
}

// Collects every toolkit message; message 3 records are copied and freed.
class Messages {
public:
    struct Entry {
        unsigned code;
        std::string text;
        dcmSDK::DCM_MESSAGE record;
    };

    Messages() {
        dcmSDK::setLogCallback([](const char* text) { std::fprintf(stderr, "toolkit: %s\n", text); });
        dcmSDK::setMsgCallback([this](unsigned code, const char* text) {
            Entry e{code, "", {}};
            if (code == dcmSDK::MSG_FILE_STORED) {
                auto* rec = reinterpret_cast<dcmSDK::DCM_MESSAGE*>(const_cast<char*>(text));
                e.record = *rec;
                delete rec;
            } else {
                e.text = text ? text : "";
            }
            std::lock_guard<std::mutex> g(lock_);
            entries_.push_back(e);
            cv_.notify_all();
        });
    }
    ~Messages() { dcmSDK::setMsgCallback(nullptr); }

    std::vector<Entry> of(unsigned code) {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<Entry> out;
        for (const auto& e : entries_)
            if (e.code == code) out.push_back(e);
        return out;
    }
    size_t count(unsigned code) { return of(code).size(); }
    // Waits until at least n messages of the code arrived.
    bool waitFor(unsigned code, size_t n, int seconds = 30) {
        std::unique_lock<std::mutex> g(lock_);
        return cv_.wait_for(g, std::chrono::seconds(seconds), [&] {
            size_t c = 0;
            for (const auto& e : entries_)
                if (e.code == code) ++c;
            return c >= n;
        });
    }
    void clear() {
        std::lock_guard<std::mutex> g(lock_);
        entries_.clear();
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Entry> entries_;
};

inline std::string pydicomFile(const std::string& name) {
    std::string p = "/usr/lib/python3/dist-packages/pydicom/data/test_files/" + name;
    return ::access(p.c_str(), R_OK) == 0 ? p : "";
}

inline std::vector<std::string> filesBelow(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) out.push_back(it->path().string());
    return out;
}

}  // namespace nettest
