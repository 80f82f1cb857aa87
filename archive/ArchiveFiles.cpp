#include "archive/ArchiveFiles.h"

#include "engine/Log.h"

#include <algorithm>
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

bool copyFile(const std::string& src, const std::string& dst) {
    std::error_code ec;
    if (src == dst) return true;
    if (fs::exists(dst, ec) && fs::equivalent(src, dst, ec)) return true;
    // A fixed temporary name: a copy cut short is replaced by the next copy of the same file.
    std::string temp = dst + ".part";
    if (!fs::copy_file(src, temp, fs::copy_options::overwrite_existing, ec)) {
        engine::logError("copy file: faild");
        fs::remove(temp, ec);
        return false;
    }
    fs::rename(temp, dst, ec);
    if (ec) {
        engine::logError("copy file: faild");
        std::error_code rec;
        fs::remove(temp, rec);
        return false;
    }
    return true;
}

std::string parentFolder(const std::string& path) {
    std::string s = path;
    while (!s.empty() && s.back() == '/') s.pop_back();
    size_t cut = s.find_last_of("/\\");
    if (cut == std::string::npos) return s;
    return s.substr(0, cut);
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
