/*
 * Cleans up after killed processes at start. Extraction folders below zv/tmp/unzip/ and received
 * files below .incoming/ name their process, which is parsed back with pidAt and checked with
 * running. Older unnamed extraction folders and .part copies in series folders are judged by age
 * alone. Every removal goes through remove, which logs failures and counts each removed entry
 * once.
 */
#include "archive/Leftovers.h"

#include "engine/Log.h"
#include "engine/Paths.h"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace archiveLeftovers {

namespace {

// The process id at the start of `text` (digits up to `end`); 0 when there is none.
long pidAt(const std::string& text, size_t start, char end) {
    size_t stop = text.find(end, start);
    // Example: in "zip-1234-ab" from 4 the digits "1234" give 1234. "zip--ab", or any non-digit,
    // gives 0, which running treats as gone.
    if (stop == std::string::npos || stop == start) return 0;
    long pid = 0;
    for (size_t i = start; i < stop; ++i) {
        // Stopping above 100000000 before the next multiply keeps the value within long.
        if (text[i] < '0' || text[i] > '9' || pid > 100000000) return 0;
        pid = pid * 10 + (text[i] - '0');
    }
    return pid;
}

bool running(long pid) {
    if (pid <= 0) return false;
    // This process counts as running, so its own folders and files are never removed.
    if (pid == static_cast<long>(::getpid())) return true;
    // EPERM means the process exists but cannot be signalled by this one, so it still counts as
    // running.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool olderThanAnHour(const fs::path& p) {
    std::error_code ec;
    auto when = fs::last_write_time(p, ec);
    if (ec) return false;
    return fs::file_time_type::clock::now() - when > std::chrono::hours(1);
}

bool remove(const fs::path& p, int& removed) {
    std::error_code ec;
    const auto n = fs::remove_all(p, ec);
    if (ec) {
        engine::logError("cannot remove leftover %s: %s", p.c_str(), ec.message().c_str());
        return false;
    }
    // A tree counts once however many entries it held; a path already gone counts zero.
    removed += static_cast<int>(n > 0);
    return true;
}

}  // namespace

std::string extractionPrefix() {
    return "zip-" + std::to_string(static_cast<long>(::getpid())) + "-";
}

int removeLeftovers(const std::string& archiveRoot) {
    int removed = 0;
    std::error_code ec;
    // Extraction folders of imports that were cut short.
    const fs::path unzip = engine::getWritablePath() + "zv/tmp/unzip/";
    for (fs::directory_iterator it(unzip, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("zip-", 0) == 0) {
            if (!running(pidAt(name, 4, '-'))) remove(it->path(), removed);
        } else if (name.rfind("zip", 0) == 0 && olderThanAnHour(it->path())) {
            remove(it->path(), removed);  // named before folders carried their process
        }
    }
    // Without an archive root only the extraction folders are cleaned.
    if (archiveRoot.empty()) return removed;
    // Files a receive had not finished.
    ec.clear();
    const fs::path incoming = fs::path(archiveRoot) / ".incoming";
    for (fs::directory_iterator it(incoming, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0 && !running(pidAt(name, 0, '-')))
            remove(it->path(), removed);
    }
    // Copies into series folders that were cut short (patient/study/series/<name>.part).
    ec.clear();
    for (fs::recursive_directory_iterator it(archiveRoot, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        // Top-level names starting with '.', such as .incoming, are not entered; that folder was
        // handled above.
        if (it.depth() == 0 && it->path().filename().string().rfind('.', 0) == 0) {
            it.disable_recursion_pending();
            continue;
        }
        if (it.depth() > 3) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string name = it->path().filename().string();
        // Depth 3 is a file inside a series folder. One younger than an hour is left, as another
        // process may still be writing it.
        if (it.depth() == 3 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0 &&
            it->is_regular_file(ec) && olderThanAnHour(it->path()))
            remove(it->path(), removed);
    }
    if (removed > 0) engine::log("removed %d leftover%s of an interrupted run", removed, removed == 1 ? "" : "s");
    return removed;
}

}  // namespace archiveLeftovers
