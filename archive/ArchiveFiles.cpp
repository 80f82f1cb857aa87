#include "archive/ArchiveFiles.h"

#include "engine/Log.h"

#include <algorithm>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace archiveFiles {

void listFiles(const std::string& folder, std::vector<std::string>& out, bool recursive, bool fullPaths) {
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::error_code ec;
    fs::directory_iterator it(base, ec);
    if (ec) return;
    std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code sec;
        auto status = it->symlink_status(sec);
        if (sec) continue;
        std::string name = it->path().filename().string();
        if (fs::is_directory(status)) {
            entries.emplace_back(name, true);
        } else if (fs::is_regular_file(status) || fs::is_symlink(status)) {
            if (fs::is_symlink(status) && fs::is_directory(it->path(), sec)) continue;
            entries.emplace_back(name, false);
        }
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, folderEntry] : entries) {
        if (folderEntry) {
            if (!recursive || name.empty() || name[0] == '.') continue;
            if (fullPaths) {
                listFiles(base + "/" + name, out, true, true);
            } else {
                listFiles(base + "/" + name, out, true, false);
            }
        } else {
            out.push_back(fullPaths ? base + "/" + name : name);
        }
    }
}

namespace {

// The last source file system that refused a shared-extent clone (ext4 does), so that a
// bulk copy does not ask again for every file.
thread_local dev_t noCloneFrom = 0;
thread_local bool noCloneKnown = false;

// Copies the bytes of one open file into another: a shared-extent clone where the file
// system offers one (as `cp` does), else an in-kernel copy, else read and write.
bool copyContents(int in, int out, const struct stat& from) {
    if (!(noCloneKnown && noCloneFrom == from.st_dev)) {
        if (::ioctl(out, FICLONE, in) == 0) return true;
        noCloneKnown = true;
        noCloneFrom = from.st_dev;
    }
    const off_t size = from.st_size;
    off_t done = 0;
    bool kernelCopy = true;
    while (done < size && kernelCopy) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(size - done), 0);
        if (n > 0) {
            done += n;
        } else if (n == 0) {
            break;
        } else if (errno == EINTR) {
            continue;
        } else {
            kernelCopy = false;
        }
    }
    if (kernelCopy && done == size) return true;
    if (::lseek(in, done, SEEK_SET) < 0 || ::lseek(out, done, SEEK_SET) < 0) return false;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t w = 0; w < n;) {
            ssize_t k = ::write(out, buf + w, static_cast<size_t>(n - w));
            if (k < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            w += k;
        }
    }
}

enum class CopyResult { Done, Exists, Failed };

// Copies the open source into a new file at `path`; removes what it made on failure.
CopyResult copyInto(int in, const struct stat& from, const std::string& path, int extraFlags) {
    int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extraFlags, 0644);
    if (out < 0) return errno == EEXIST ? CopyResult::Exists : CopyResult::Failed;
    bool ok = copyContents(in, out, from);
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlink(path.c_str());
    return ok ? CopyResult::Done : CopyResult::Failed;
}

}  // namespace

bool copyFile(const std::string& src, const std::string& dst) {
    if (src == dst) return true;
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat from {};
    if (::fstat(in, &from) != 0) {
        ::close(in);
        return false;
    }
    // A new name is written in place: until the file is complete nothing refers to it (rows
    // are written after the copy), and a copy cut short is replaced by the next one.
    CopyResult fresh = copyInto(in, from, dst, O_EXCL);
    if (fresh == CopyResult::Done) {
        ::close(in);
        return true;
    }
    if (fresh == CopyResult::Failed) {
        ::close(in);
        engine::logError("copy file: faild");
        return false;
    }
    struct stat existing {};
    if (::stat(dst.c_str(), &existing) == 0 && existing.st_dev == from.st_dev && existing.st_ino == from.st_ino) {
        ::close(in);
        return true;  // the same file under another name
    }
    // An existing file is replaced whole or not at all: the copy goes to a temporary name
    // beside it and is renamed over it. A fixed name: a copy cut short is overwritten by the
    // next copy of the same file.
    std::string temp = dst + ".part";
    bool ok = copyInto(in, from, temp, O_TRUNC) == CopyResult::Done;
    ::close(in);
    if (ok && ::rename(temp.c_str(), dst.c_str()) != 0) {
        ::unlink(temp.c_str());
        ok = false;
    }
    if (!ok) engine::logError("copy file: faild");
    return ok;
}

std::string parentFolder(const std::string& path) {
    std::string s = path;
    while (!s.empty() && s.back() == '/') s.pop_back();
    size_t cut = s.find_last_of("/\\");
    if (cut == std::string::npos) return s;
    return s.substr(0, cut);
}

std::vector<std::string> removeFilesBelow(const std::string& folder, const std::vector<std::string>& files) {
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    auto inside = [&](const fs::path& file) {
        // The file's folder as it really is (a link on the way shows), then its name.
        std::error_code e;
        fs::path real = fs::weakly_canonical(fs::absolute(file, e).parent_path(), e);
        if (e) return false;
        const fs::path rel = (real / file.filename()).lexically_relative(base);
        return !rel.empty() && *rel.begin() != ".." && rel != ".";
    };
    std::vector<std::string> left;
    for (const std::string& f : files) {
        const fs::path p(f);
        std::error_code e;
        if (!base.empty() && inside(p) && !fs::is_directory(fs::symlink_status(p, e))) fs::remove(p, e);
        if (fs::exists(fs::symlink_status(p, e))) left.push_back(f);
    }
    std::vector<fs::path> folders;
    for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
    // Deepest first; only empty folders go.
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& f : folders) fs::remove(f, ec);
    if (!base.empty()) fs::remove(base, ec);
    return left;
}

bool isFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool isFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace archiveFiles
