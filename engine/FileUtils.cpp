/*
 * Finds resource files and wraps file-system work. The resource root comes from the
 * TARNWICK_RESOURCES variable, an install folder next to the executable, or a build tree's note,
 * and a build tree can add a second folder for generated resources. Relative names are resolved
 * against the search paths, the root, the generated folder and the working directory, and each hit
 * is cached under a mutex until the search paths or the root change. Reads and writes take paths
 * as given, and writes replace a file through a temporary file and a rename.
 */
#include "engine/FileUtils.h"

#include "engine/Log.h"
#include "engine/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace engine {

namespace {
// An empty path stays empty, so joining it adds nothing.
std::string withSlash(std::string p) {
    if (!p.empty() && p.back() != '/') p.push_back('/');
    return p;
}

// The build tree's note of its resource folders ("tarnwick-build-paths" in the build's top
// folder, lines "resources=DIR" and "generated=DIR"), looked for in the executable's folder
// and its parents, so that programs run from a build tree (the binary, tests, benchmarks)
// find the sources' resources with no absolute path compiled in.
std::pair<std::string, std::string> buildTreeRoots(const fs::path& exeDir) {
    std::error_code ec;
    fs::path dir = exeDir;
    // Looks in the executable's folder and at most four parents. The first note file found ends
    // the search, even if its resources folder is missing; reaching the root, whose parent is
    // itself, stops early.
    for (int up = 0; up < 5 && !dir.empty(); ++up, dir = dir.parent_path()) {
        std::ifstream in(dir / "tarnwick-build-paths");
        if (!in) {
            if (dir == dir.root_path()) break;
            continue;
        }
        std::string line, resources, generated;
        while (std::getline(in, line)) {
            // Both keys are ten characters long with the '=', and a later line overrides an
            // earlier one with the same key.
            if (line.rfind("resources=", 0) == 0) resources = line.substr(10);
            if (line.rfind("generated=", 0) == 0) generated = line.substr(10);
        }
        if (!resources.empty() && fs::is_directory(resources, ec)) return {withSlash(resources), withSlash(generated)};
        break;
    }
    return {};
}

struct ResourceRoots {
    std::string root, generated;
};

ResourceRoots findResourceRoots() {
    std::error_code ec;
    // Precedence: the environment variable, then ../share/tarnwick/resources, then resources
    // beside the executable, then the build tree. Only the build tree supplies a generated folder,
    // and if /proc/self/exe cannot be read, both roots come back empty.
    if (const char* env = std::getenv("TARNWICK_RESOURCES"); env && *env) return {withSlash(env), ""};
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    for (fs::path candidate : {exe.parent_path() / "../share/tarnwick/resources", exe.parent_path() / "resources"}) {
        if (fs::is_directory(candidate, ec)) return {withSlash(fs::weakly_canonical(candidate, ec).string()), ""};
    }
    auto [root, generated] = buildTreeRoots(exe.parent_path());
    return {root, generated};
}
}  // namespace

FileUtils* FileUtils::getInstance() {
    // Created on first use and never destroyed, so the references it hands out stay valid until
    // exit.
    static FileUtils* f = new FileUtils();
    return f;
}

// A build tree's generated resources (example.zip), tried after the resource root; "" when
// installed. Set once with the one FileUtils.
namespace {
std::string gGeneratedRoot;
}  // namespace

FileUtils::FileUtils() {
    ResourceRoots roots = findResourceRoots();
    resourceRoot_ = roots.root;
    gGeneratedRoot = roots.generated;
}

void FileUtils::setSearchPaths(const std::vector<std::string>& paths) {
    std::lock_guard<std::mutex> lock(mutex_);
    searchPaths_.clear();
    for (auto& p : paths) searchPaths_.push_back(withSlash(p));
    // Cached resolutions depend on the search paths and root, so every change to them empties the
    // cache.
    cache_.clear();
}

void FileUtils::addSearchPath(const std::string& path, bool front) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (front) searchPaths_.insert(searchPaths_.begin(), withSlash(path));
    else searchPaths_.push_back(withSlash(path));
    cache_.clear();
}

std::vector<std::string> FileUtils::getSearchPaths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return searchPaths_;
}

void FileUtils::setDefaultResourceRootPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    resourceRoot_ = withSlash(path);
    cache_.clear();
}

std::string FileUtils::getDefaultResourceRootPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resourceRoot_;
}

std::string FileUtils::fullPathForFilename(const std::string& name) const {
    if (name.empty()) return "";
    std::error_code ec;
    // Absolute names skip the cache and the search and come back unchanged only if they name a
    // regular file.
    if (name[0] == '/') return fs::is_regular_file(name, ec) ? name : "";
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = cache_.find(name);
    if (it != cache_.end()) return it->second;
    std::vector<std::string> candidates;
    // Relative search paths hang under the resource root. With root "/r/" and search path "ui/",
    // "a.png" tries "/r/ui/a.png", "/r/a.png", the generated folder, then "a.png" in the working
    // directory. Only hits are cached, so a file created later is still found.
    for (auto& sp : searchPaths_) candidates.push_back(sp[0] == '/' ? sp + name : resourceRoot_ + sp + name);
    candidates.push_back(resourceRoot_ + name);
    if (!gGeneratedRoot.empty()) candidates.push_back(gGeneratedRoot + name);
    candidates.push_back(name);
    for (auto& c : candidates) {
        if (fs::is_regular_file(c, ec)) {
            std::string full = fs::absolute(c, ec).lexically_normal().string();
            cache_[name] = full;
            return full;
        }
    }
    return "";
}

bool FileUtils::getDataFromFile(const std::string& path, std::vector<std::uint8_t>& out) const {
    // The path is opened as given, without search-path resolution.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    auto size = in.tellg();
    // An empty file gives an empty out and true; the read is skipped for size 0.
    if (size < 0) return false;
    in.seekg(0);
    out.resize(static_cast<size_t>(size));
    if (size > 0) in.read(reinterpret_cast<char*>(out.data()), size);
    return static_cast<bool>(in) || in.eof();
}

std::string FileUtils::getStringFromFile(const std::string& path) const {
    std::vector<std::uint8_t> d;
    // A missing file and an empty file both give "".
    if (!getDataFromFile(path, d)) return "";
    return std::string(d.begin(), d.end());
}

bool FileUtils::writeDataToFile(const std::vector<std::uint8_t>& data, const std::string& path) const {
    // Written beside the target and renamed over it, so a failed write never leaves half a file.
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            logError("cannot write %s", path.c_str());
            return false;
        }
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        // Flushing before the check makes buffered write errors show up here, while the temporary
        // file can still be removed.
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            logError("cannot write %s", path.c_str());
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        logError("cannot write %s", path.c_str());
        return false;
    }
    return true;
}

bool FileUtils::writeStringToFile(const std::string& text, const std::string& path) const {
    return writeDataToFile(std::vector<std::uint8_t>(text.begin(), text.end()), path);
}

bool FileUtils::isFileExist(const std::string& path) const {
    if (path.empty()) return false;
    // Relative names count as existing when the search finds them; absolute ones are checked
    // directly.
    if (path[0] != '/') return !fullPathForFilename(path).empty();
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool FileUtils::isDirectoryExist(const std::string& path) const {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool FileUtils::createDirectory(const std::string& path) const {
    std::error_code ec;
    // Creates missing parents too, and reports true when the folder already existed.
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

bool FileUtils::removeDirectory(const std::string& path) const {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return false;
    fs::remove_all(path, ec);
    return !ec;
}

bool FileUtils::removeFile(const std::string& path) const {
    std::error_code ec;
    // False when nothing was removed, including a missing path.
    return fs::remove(path, ec) && !ec;
}

bool FileUtils::renameFile(const std::string& from, const std::string& to) const {
    std::error_code ec;
    fs::rename(from, to, ec);
    return !ec;
}

std::int64_t FileUtils::getFileSize(const std::string& path) const {
    std::error_code ec;
    auto s = fs::file_size(path, ec);
    // -1 on any error, such as a missing path or a folder.
    return ec ? -1 : static_cast<std::int64_t>(s);
}

std::int64_t FileUtils::getFileModificationTime(const std::string& path) const {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    // Seconds since the epoch, or -1 when stat fails.
    return static_cast<std::int64_t>(st.st_mtime);
}

std::vector<std::string> FileUtils::listFiles(const std::string& dir) const {
    std::vector<std::string> out;
    std::error_code ec;
    // Entries come back as full paths with sub-folders included, sorted by name; an error stops
    // the listing and keeps the entries gathered so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> FileUtils::listFilesRecursively(const std::string& dir) const {
    std::vector<std::string> out;
    std::error_code ec;
    // Unreadable folders are skipped instead of ending the walk, and only regular files are kept.
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_regular_file(e2)) out.push_back(it->path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string FileUtils::getWritablePath() const { return engine::getWritablePath(); }

}  // namespace engine
