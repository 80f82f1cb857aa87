/*
 * Lists the entries of a folder or a single file and writes them into a zip archive under a
 * temporary ".part" name, renaming it to the final name only when every step succeeded. zipEntries
 * walks the folder through collect, sorting each directory by path so the order is the same on
 * every run. leftOut drops preview and partial files. zipFolder uses that list, opening each entry
 * relative to the same base folder. Cancellation and failures remove both the partial file and the
 * final path.
 */
#include "screens/zipFolder.h"

#include <minizip/zip.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace screens {

namespace {

// Exactly seven characters, "thrumb" plus one digit 0 to 5: "thrumb3" is left out, while "thrumb6"
// and "thrumb10" are kept. A file named just ".part" is kept, because the suffix test needs more
// than five characters.
bool leftOut(const std::string& name) {
    if (name.size() == 7 && name.compare(0, 6, "thrumb") == 0 && name[6] >= '0' && name[6] <= '5') return true;
    return name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
}

void collect(const fs::path& base, const fs::path& dir, std::vector<std::string>& out) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // Errors and unreadable directories stop or skip the listing quietly through ec, so a bad
    // subfolder gives fewer entries rather than an exception.
    for (const auto& e : fs::directory_iterator(dir, fs::directory_options::skip_permission_denied, ec))
        entries.push_back(e);
    // directory_iterator gives no fixed order, and sorting makes the archive's entry order
    // repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const auto& e : entries) {
        const std::string name = e.path().filename().string();
        // generic_string uses '/' separators, so names stay zip-style on any platform.
        const std::string relative = e.path().lexically_relative(base).generic_string();
        if (e.is_symlink(ec)) continue;  // links never take the archive outside the folder
        if (e.is_directory(ec)) {
            // The folder entry is pushed before its contents, so a parent always comes ahead of
            // its children.
            out.push_back(relative + "/");
            collect(base, e.path(), out);
        } else if (e.is_regular_file(ec) && !leftOut(name)) {
            out.push_back(relative);
        }
    }
}

}  // namespace

std::vector<std::string> zipEntries(const std::string& folderIn) {
    std::string folder = folderIn;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::vector<std::string> out;
    std::error_code ec;
    if (fs::is_regular_file(folder, ec)) {
        out.push_back(fs::path(folder).filename().string());
        return out;
    }
    if (fs::is_directory(folder, ec)) collect(fs::path(folder), fs::path(folder), out);
    return out;
}

bool zipFolder(const std::string& folderIn, const std::string& zipPath, const std::atomic<bool>& cancel,
               const std::function<void(int)>& progress, std::string& reason) {
    std::string folder = folderIn;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::error_code ec;
    const bool single = fs::is_regular_file(folder, ec);
    // For a single file the base is its parent, so base / name points back at that file.
    const fs::path base = single ? fs::path(folder).parent_path() : fs::path(folder);
    std::vector<std::string> entries = zipEntries(folder);
    if (entries.empty()) {
        reason = "nothing to compress in " + folder;
        return false;
    }
    // Errors are ignored here; if the folder cannot be made, zipOpen64 fails just below and
    // reports it.
    fs::create_directories(fs::path(zipPath).parent_path(), ec);
    const std::string partial = zipPath + ".part";
    zipFile zip = zipOpen64(partial.c_str(), APPEND_STATUS_CREATE);
    if (!zip) {
        reason = "cannot create " + zipPath;
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(1 << 16);
    for (size_t i = 0; i < entries.size() && ok; ++i) {
        if (cancel.load()) {
            reason = "cancelled";
            ok = false;
            break;
        }
        const std::string& name = entries[i];
        zip_fileinfo info{};
        // Each entry is stamped with the time it is added, not the file's own modification time.
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        info.tmz_date.tm_sec = static_cast<uInt>(tm.tm_sec);
        info.tmz_date.tm_min = static_cast<uInt>(tm.tm_min);
        info.tmz_date.tm_hour = static_cast<uInt>(tm.tm_hour);
        info.tmz_date.tm_mday = static_cast<uInt>(tm.tm_mday);
        info.tmz_date.tm_mon = static_cast<uInt>(tm.tm_mon);
        info.tmz_date.tm_year = static_cast<uInt>(tm.tm_year + 1900);
        const bool isFolder = name.back() == '/';
        // Folder entries are stored without compression, file entries are deflated at level 9.
        if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, isFolder ? 0 : Z_DEFLATED,
                                  9, 1) != ZIP_OK) {
            reason = "cannot add " + name;
            ok = false;
            break;
        }
        if (!isFolder) {
            std::ifstream in(base / name, std::ios::binary);
            if (!in) {
                reason = "cannot read " + name;
                ok = false;
            }
            // When the file could not be opened, ok is already false and this loop is skipped, but
            // the entry opened above is still closed below.
            while (ok && in) {
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                const std::streamsize n = in.gcount();
                if (n > 0 && zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(n)) != ZIP_OK) {
                    reason = "cannot write " + zipPath;
                    ok = false;
                }
            }
        }
        if (zipCloseFileInZip(zip) != ZIP_OK && ok) {
            reason = "cannot write " + zipPath;
            ok = false;
        }
        // Percent after each entry: with 3 entries, the second gives 2 × 100 ÷ 3 = 66.
        if (ok && progress) progress(static_cast<int>((i + 1) * 100 / entries.size()));
    }
    if (zipClose(zip, nullptr) != ZIP_OK && ok) {
        reason = "cannot write " + zipPath;
        ok = false;
    }
    if (ok) {
        fs::rename(partial, zipPath, ec);
        // A zero-length result after the rename also counts as a failure.
        if (ec || fs::file_size(zipPath, ec) == 0) {
            reason = "cannot write " + zipPath;
            ok = false;
        }
    }
    if (!ok) {
        // Both names are removed, so a failure leaves nothing at zipPath, even a file that was
        // there before.
        fs::remove(partial, ec);
        fs::remove(zipPath, ec);
    }
    return ok;
}

}  // namespace screens
