#include "archive/ZipExtract.h"

#include "engine/Log.h"
#include "engine/Paths.h"

#include <unzip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace archiveZip {

namespace {

constexpr size_t kNameMax = 512;

bool isSymlinkEntry(const unz_file_info64& info) {
    // Unix attributes live in the high 16 bits when the entry was made on a Unix system.
    int madeBy = static_cast<int>((info.version >> 8) & 0xff);
    if (madeBy != 3) return false;
    unsigned mode = static_cast<unsigned>((info.external_fa >> 16) & 0xffff);
    return (mode & 0170000) == 0120000;
}

}  // namespace

bool isSafeEntryName(const std::string& name) {
    if (name.empty() || name.size() > kNameMax) return false;
    if (name[0] == '/' || name.find('\\') != std::string::npos) return false;
    if (name.size() >= 2 && name[1] == ':') return false;  // drive letter
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string makeExtractionFolder() {
    std::string base = engine::getWritablePath() + "zv/tmp/unzip/";
    std::error_code ec;
    fs::create_directories(base, ec);
    std::string templ = base + "zipXXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return std::string();
    return std::string(buf.data()) + "/";
}

bool unzip(const std::string& zipPath, const std::string& destFolder, const std::string& password,
           UnzipReport* report) {
    UnzipReport local;
    UnzipReport& rep = report ? *report : local;
    rep = UnzipReport();
    if (zipPath.find_first_of("/\\") == std::string::npos) return false;
    std::string dest = destFolder;
    if (dest.empty()) return false;
    if (dest.back() != '/') dest += '/';
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return false;

    unzFile zf = unzOpen64(zipPath.c_str());
    if (!zf) {
        engine::logError("unzip result:%i", UNZ_BADZIPFILE);
        rep.resultCode = UNZ_BADZIPFILE;
        return false;
    }
    int rc = unzGoToFirstFile(zf);
    std::vector<char> buffer(1 << 16);
    while (rc == UNZ_OK) {
        char nameBuf[kNameMax + 1] = {};
        unz_file_info64 info{};
        rc = unzGetCurrentFileInfo64(zf, &info, nameBuf, sizeof nameBuf, nullptr, 0, nullptr, 0);
        if (rc != UNZ_OK) break;
        std::string name(nameBuf);
        auto skip = [&](const char* reason) {
            engine::logError("zip entry refused: %s: %s", name.c_str(), reason);
            rep.skipped.push_back({name, reason});
        };
        bool isDir = !name.empty() && name.back() == '/';
        if (info.size_filename > kNameMax) {
            skip("name too long");
        } else if (!isSafeEntryName(name)) {
            skip("path leaves the extraction folder");
        } else if (isSymlinkEntry(info)) {
            skip("symbolic link");
        } else if (isDir) {
            fs::create_directories(dest + name, ec);
            if (ec) {
                unzClose(zf);
                return false;
            }
        } else {
            std::string target = dest + name;
            fs::create_directories(fs::path(target).parent_path(), ec);
            if (ec) {
                unzClose(zf);
                return false;
            }
            int orc = password.empty() ? unzOpenCurrentFile(zf) : unzOpenCurrentFilePassword(zf, password.c_str());
            if (orc != UNZ_OK) {
                skip("cannot open entry");
            } else {
                FILE* out = std::fopen(target.c_str(), "wb");
                if (!out) {
                    unzCloseCurrentFile(zf);
                    skip("cannot write entry");
                } else {
                    uint64_t written = 0;
                    bool bomb = false, failed = false;
                    for (;;) {
                        int n = unzReadCurrentFile(zf, buffer.data(), static_cast<unsigned>(buffer.size()));
                        if (n < 0) {
                            failed = true;
                            break;
                        }
                        if (n == 0) break;
                        written += static_cast<uint64_t>(n);
                        if (written > info.uncompressed_size) {
                            bomb = true;
                            break;
                        }
                        if (std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
                            failed = true;
                            break;
                        }
                    }
                    bool closeOk = std::fclose(out) == 0;
                    int crc = unzCloseCurrentFile(zf);
                    if (bomb) {
                        fs::remove(target, ec);
                        skip("entry larger than declared (zip bomb)");
                    } else if (failed || !closeOk || crc != UNZ_OK || written != info.uncompressed_size) {
                        fs::remove(target, ec);
                        skip(password.empty() && (info.flag & 1) ? "encrypted entry (password needed)"
                                                                  : "damaged entry or wrong password");
                    } else {
                        ++rep.extracted;
                    }
                }
            }
        }
        rc = unzGoToNextFile(zf);
    }
    unzClose(zf);
    int result = rc == UNZ_END_OF_LIST_OF_FILE ? 0 : rc;
    rep.resultCode = result;
    engine::log("unzip result:%i", result);
    return result == 0;
}

}  // namespace archiveZip
