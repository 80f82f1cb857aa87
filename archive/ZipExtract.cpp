/*
 * Extracts zip archives entry by entry while refusing entries that could leave the target folder
 * or overfill it. unzip walks the entries in order and applies the name, symbolic-link, duplicate
 * and total-size checks. It then creates folders, writes plain entries through minizip, and hands
 * encrypted ones to extractEncrypted, which decrypts the raw stream with ZipCrypto and inflates it
 * with zlib directly. Each written entry is held to its declared size and checksum, and on a
 * mismatch inflatesBeyond re-reads the raw data to tell a zip bomb from damage. Refused entries go
 * into the UnzipReport with a reason and the walk goes on.
 */
#include "archive/ZipExtract.h"

#include "archive/Leftovers.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "framework/NSText.h"
#include "framework/UILocalConfig.h"

#include <unzip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace archiveZip {

namespace {

// Longer names are refused; the name buffer holds one more byte, so a longer name arrives
// truncated rather than overflowing it.
constexpr size_t kNameMax = 512;

bool isSymlinkEntry(const unz_file_info64& info) {
    // Unix attributes live in the high 16 bits when the entry was made on a Unix system.
    int madeBy = static_cast<int>((info.version >> 8) & 0xff);
    // The high byte of the made-by version is the host system, and 3 means Unix in the zip format;
    // other hosts carry no Unix mode.
    if (madeBy != 3) return false;
    unsigned mode = static_cast<unsigned>((info.external_fa >> 16) & 0xffff);
    // The mode's file-type bits must equal the POSIX symbolic-link type.
    return (mode & 0170000) == 0120000;
}

// minizip stops inflating at the declared size, so a zip bomb shows up as a checksum error.
// This reads the entry's raw stream again and inflates it (into nothing) to tell a bomb
// from a damaged entry.
bool inflatesBeyond(unzFile zf, uint64_t declared) {
    int method = 0, level = 0;
    // The final argument 1 asks for the raw stream, so the compressed bytes arrive as stored.
    if (unzOpenCurrentFile2(zf, &method, &level, 1) != UNZ_OK) return false;
    bool beyond = false;
    // A stored entry has nothing to inflate, so it is never reported as beyond its size.
    if (method == Z_DEFLATED) {
        z_stream s{};
        // Negative window bits select raw deflate with no zlib header, which is how zip stores
        // deflated data.
        if (inflateInit2(&s, -MAX_WBITS) == Z_OK) {
            std::vector<unsigned char> in(1 << 16), out(1 << 16);
            uint64_t total = 0;
            bool done = false;
            while (!done && !beyond) {
                int n = unzReadCurrentFile(zf, in.data(), static_cast<unsigned>(in.size()));
                if (n <= 0) break;
                s.next_in = in.data();
                s.avail_in = static_cast<uInt>(n);
                // The inner loop drains output while a full buffer shows inflate may have more; a
                // declared size of 1000, for example, is passed on the first full 64 KiB chunk.
                do {
                    s.next_out = out.data();
                    s.avail_out = static_cast<uInt>(out.size());
                    int r = inflate(&s, Z_NO_FLUSH);
                    total += out.size() - s.avail_out;
                    if (total > declared) beyond = true;
                    // Stream end or an error stops inflation here, because only the byte count
                    // matters.
                    if (r != Z_OK) done = true;
                } while (!done && !beyond && s.avail_out == 0);
            }
            inflateEnd(&s);
        }
    }
    unzCloseCurrentFile(zf);
    return beyond;
}

// The standard ("traditional PKWARE") zip encryption. Debian's minizip is built without
// decryption, so encrypted entries are read raw and decrypted here.
class ZipCrypto {
public:
    // The keys start from fixed values and are stirred with each password byte, using zlib's
    // CRC-32 table.
    explicit ZipCrypto(const std::string& password) : table_(get_crc_table()) {
        for (unsigned char c : password) update(c);
    }
    unsigned char decrypt(unsigned char c) {
        // Only the low 16 bits of the third key feed the keystream byte.
        unsigned temp = (keys_[2] | 2u) & 0xffffu;
        unsigned char plain = static_cast<unsigned char>(c ^ static_cast<unsigned char>((temp * (temp ^ 1u)) >> 8));
        // The keys advance with the decrypted byte, so each byte must be decrypted exactly once
        // and in stream order.
        update(plain);
        return plain;
    }

private:
    uint32_t crc(uint32_t c, unsigned char b) const { return static_cast<uint32_t>(table_[(c ^ b) & 0xffu]) ^ (c >> 8); }
    void update(unsigned char c) {
        keys_[0] = crc(keys_[0], c);
        keys_[1] = (keys_[1] + (keys_[0] & 0xffu)) * 134775813u + 1u;
        keys_[2] = crc(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
    }
    const z_crc_t* table_;
    uint32_t keys_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

// Extracts the current (encrypted) entry to `target`; on failure returns the reason.
const char* extractEncrypted(unzFile zf, const unz_file_info64& info, const std::string& password,
                             const std::string& target) {
    int method = 0, level = 0;
    if (unzOpenCurrentFile2(zf, &method, &level, 1) != UNZ_OK) return "cannot open entry";
    // Only stored (0) and deflated data can be handled, since inflate is the one decompressor used
    // here.
    if (method != 0 && method != Z_DEFLATED) {
        unzCloseCurrentFile(zf);
        return "unsupported compression";
    }
    FILE* out = std::fopen(target.c_str(), "wb");
    if (!out) {
        unzCloseCurrentFile(zf);
        return "cannot write entry";
    }
    ZipCrypto crypto(password);
    z_stream s{};
    bool inflating = method == Z_DEFLATED;
    // If zlib cannot start, the data passes through uninflated, and the final size and checksum
    // checks judge the result.
    if (inflating && inflateInit2(&s, -MAX_WBITS) != Z_OK) inflating = false;
    std::vector<unsigned char> in(1 << 16), plain(1 << 16);
    const char* reason = nullptr;
    // Encrypted data starts with a 12-byte header that must be decrypted, which advances the keys,
    // but is not part of the entry.
    int headerLeft = 12;
    unsigned char lastHeaderByte = 0;
    uint64_t written = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    bool ended = false;
    // emit counts bytes before writing them, so a chunk that would pass the declared size never
    // reaches the file; the CRC covers the plain output.
    auto emit = [&](const unsigned char* data, size_t n) {
        written += n;
        if (written > info.uncompressed_size) {
            reason = "entry larger than declared (zip bomb)";
            return false;
        }
        crc = crc32(crc, data, static_cast<uInt>(n));
        if (std::fwrite(data, 1, n, out) != n) {
            reason = "cannot write entry";
            return false;
        }
        return true;
    };
    while (!reason && !ended) {
        int n = unzReadCurrentFile(zf, in.data(), static_cast<unsigned>(in.size()));
        if (n < 0) {
            reason = "damaged entry";
            break;
        }
        if (n == 0) break;
        size_t start = 0;
        // The whole chunk is decrypted first because the key stream runs on from the header into
        // the data without a break.
        for (int i = 0; i < n; ++i) in[static_cast<size_t>(i)] = crypto.decrypt(in[static_cast<size_t>(i)]);
        while (headerLeft > 0 && start < static_cast<size_t>(n)) {
            lastHeaderByte = in[start++];
            if (--headerLeft == 0) {
                // With flag bit 3 the CRC sits only in the data descriptor, so the header's last
                // byte is checked against the second byte of the DOS date-time instead.
                unsigned char check = (info.flag & 8) ? static_cast<unsigned char>((info.dosDate >> 8) & 0xff)
                                                      : static_cast<unsigned char>((info.crc >> 24) & 0xff);
                if (lastHeaderByte != check) reason = "wrong password";
            }
        }
        // A chunk taken up entirely by the header leaves nothing to write yet.
        if (reason || start >= static_cast<size_t>(n)) continue;
        if (!inflating) {
            emit(in.data() + start, static_cast<size_t>(n) - start);
            continue;
        }
        s.next_in = in.data() + start;
        s.avail_in = static_cast<uInt>(static_cast<size_t>(n) - start);
        do {
            s.next_out = plain.data();
            s.avail_out = static_cast<uInt>(plain.size());
            int r = inflate(&s, Z_NO_FLUSH);
            if (!emit(plain.data(), plain.size() - s.avail_out)) break;
            if (r == Z_STREAM_END) {
                ended = true;
                break;
            }
            // Z_BUF_ERROR only means inflate needs more input, so the next chunk is read.
            if (r != Z_OK && r != Z_BUF_ERROR) {
                reason = "wrong password or damaged entry";
                break;
            }
        } while (s.avail_out == 0 || s.avail_in > 0);
    }
    if (method == Z_DEFLATED && inflating) inflateEnd(&s);
    unzCloseCurrentFile(zf);
    bool closeOk = std::fclose(out) == 0;
    // The one-byte password check lets a wrong password through about 1 time in 256; size and CRC
    // catch those, as well as an entry too short to hold its header.
    if (!reason && (headerLeft > 0 || written != info.uncompressed_size || crc != info.crc || !closeOk))
        reason = "wrong password or damaged entry";
    if (reason) {
        // Any failure removes the partial file, so a refused entry leaves nothing behind.
        std::error_code ec;
        fs::remove(target, ec);
    }
    return reason;
}

}  // namespace

bool isSafeEntryName(const std::string& name) {
    // Examples: "a/b.dcm" passes, while "/etc/x", "C:x", "a\b" and "a/../b" fail.
    if (name.empty() || name.size() > kNameMax) return false;
    if (name[0] == '/' || name.find('\\') != std::string::npos) return false;
    if (name.size() >= 2 && name[1] == ':') return false;  // drive letter
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    size_t start = 0;
    // Each slash-separated part is checked, including an empty last part after a trailing slash;
    // only an exact ".." is refused, so "..a" passes.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::uint64_t maxExtractedBytes() {
    // The setting is in megabytes, and shifting by 20 gives bytes, so the default 4096 becomes 4
    // GiB.
    const int mb = NSUI::UILocalConfig::getConfigInt("zipMaxExtractMB", 4096);
    return static_cast<std::uint64_t>(mb > 0 ? mb : 4096) << 20;
}

std::string makeExtractionFolder() {
    std::string base = engine::getWritablePath() + "zv/tmp/unzip/";
    std::error_code ec;
    // An error here shows up as mkdtemp failing below.
    fs::create_directories(base, ec);
    std::string templ = base + archiveLeftovers::extractionPrefix() + "XXXXXX";
    // mkdtemp rewrites the X's in place, so it needs a writable copy of the template.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // mkdtemp creates the folder with a unique name in one step, so two extractions never get the
    // same one.
    if (!::mkdtemp(buf.data())) return std::string();
    return std::string(buf.data()) + "/";
}

bool unzip(const std::string& zipPath, const std::string& destFolder, const std::string& password,
           UnzipReport* report, std::uint64_t maxTotal) {
    if (maxTotal == 0) maxTotal = maxExtractedBytes();
    // The reason text is built once and shared by every capped entry.
    const std::string capReason =
        NSUI::formatText("archive expands beyond the extraction cap of %llu MB",
                         static_cast<unsigned long long>(maxTotal >> 20));
    std::uint64_t total = 0;        // bytes the extracted entries declared
    std::set<std::string> names;    // entry names extracted so far, as folders resolve them
    UnzipReport local;
    // Without a caller's report, a local one takes the results; either way it starts empty.
    UnzipReport& rep = report ? *report : local;
    rep = UnzipReport();
    // A path with no folder separator is refused outright.
    if (zipPath.find_first_of("/\\") == std::string::npos) return false;
    std::string dest = destFolder;
    if (dest.empty()) return false;
    // Entry names are appended to the folder directly, so it needs a trailing slash.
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
        // The buffer is zero-filled so the name stays terminated even when minizip fills it.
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
        // Each refused entry gets the first reason that applies, and the later checks never run
        // for it.
        if (info.size_filename > kNameMax) {
            skip("name too long");
        } else if (!isSafeEntryName(name)) {
            skip("path leaves the extraction folder");
        } else if (isSymlinkEntry(info)) {
            skip("symbolic link");
        } else if (!isDir && !names.insert(fs::path(name).lexically_normal().string()).second) {
            skip("duplicate entry name (the first is kept)");
        } else if (!isDir && (info.uncompressed_size > maxTotal || total + info.uncompressed_size > maxTotal)) {
            // An entry never writes more than it declares (see the bomb checks below), so
            // the declared sizes bound what lands on disk.
            rep.capped = true;
            skip(capReason.c_str());
        } else if (isDir) {
            // A folder that cannot be created ends the whole walk, not just this entry.
            fs::create_directories(dest + name, ec);
            if (ec) {
                unzClose(zf);
                return false;
            }
        } else {
            // The declared size is counted before writing, so an entry that later fails still uses
            // up its share of the cap.
            total += info.uncompressed_size;
            std::string target = dest + name;
            fs::create_directories(fs::path(target).parent_path(), ec);
            if (ec) {
                unzClose(zf);
                return false;
            }
            bool encryptedEntry = (info.flag & 1) != 0;
            // Encrypted entries are read raw and decrypted here whenever a password is given.
            if (encryptedEntry && !password.empty()) {
                if (const char* reason = extractEncrypted(zf, info, password, target)) {
                    skip(reason);
                } else {
                    ++rep.extracted;
                }
            } else if (encryptedEntry) {
                skip("encrypted entry (password needed)");
            } else if (unzOpenCurrentFile(zf) != UNZ_OK) {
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
                        // Counting before writing keeps any byte past the declared size off the
                        // disk.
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
                    // Closing the entry is where minizip reports a checksum mismatch.
                    int crc = unzCloseCurrentFile(zf);
                    // minizip stops at the declared size, so a read error or checksum failure may
                    // be a truncated bomb; inflatesBeyond tells the two apart.
                    if (!bomb && (failed || crc != UNZ_OK)) bomb = inflatesBeyond(zf, info.uncompressed_size);
                    if (bomb) {
                        fs::remove(target, ec);
                        skip("entry larger than declared (zip bomb)");
                    } else if (failed || !closeOk || crc != UNZ_OK || written != info.uncompressed_size) {
                        fs::remove(target, ec);
                        skip("damaged entry");
                    } else {
                        ++rep.extracted;
                    }
                }
            }
        }
        rc = unzGoToNextFile(zf);
    }
    unzClose(zf);
    // Reaching the end of the list is the normal finish and maps to 0; any other code means the
    // walk broke off.
    int result = rc == UNZ_END_OF_LIST_OF_FILE ? 0 : rc;
    rep.resultCode = result;
    engine::log("unzip result:%i", result);
    return result == 0;
}

}  // namespace archiveZip
