// Zip extraction: entries that leave the folder, links, bombs and encryption.
#include "ArchiveTestSupport.h"
#include "archive/ZipExtract.h"

#include <zip.h>
#include <zlib.h>

#include <fstream>

using namespace archivetest;

namespace {

// One archive member for makeZip: a plain file by default, a Unix symbolic link when link is set,
// or, when declared is non-zero, a raw-written entry whose header claims that size instead of the
// real one.
struct Entry {
    Entry(std::string n, std::string d, bool link = false, uint64_t declared = 0)
        : name(std::move(n)), data(std::move(d)), symlink(link), declaredSize(declared) {}
    std::string name;
    std::string data;
    bool symlink = false;          // Unix symbolic link whose target is `data`
    uint64_t declaredSize = 0;     // when non-zero: written raw, declaring this size
};

// Writes a zip archive with minizip; deliberately able to write hostile entries.
bool makeZip(const std::string& path, const std::vector<Entry>& entries) {
    // APPEND_STATUS_CREATE starts a new archive at path; a null handle means the file could not be
    // created, so nothing is written.
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) return false;
    for (const Entry& e : entries) {
        zip_fileinfo info{};
        // The CRC of the real data is computed for every entry; the raw branch needs it to close
        // its entry by hand.
        uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
        int rc;
        if (e.declaredSize) {
            // Raw deflate of the data, closed with a false uncompressed size.
            std::vector<unsigned char> out(compressBound(e.data.size()) + 64);
            z_stream s{};
            // Negative window bits give raw deflate with no zlib header, the form a zip entry
            // stores.
            deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.data.data()));
            s.avail_in = static_cast<uInt>(e.data.size());
            s.next_out = out.data();
            s.avail_out = static_cast<uInt>(out.size());
            deflate(&s, Z_FINISH);
            // The bytes produced are the buffer size minus the space deflate left unused.
            size_t n = out.size() - s.avail_out;
            deflateEnd(&s);
            // The 1 after level 9 is the raw flag: minizip stores the written bytes as already
            // compressed, so the sizes and CRC are supplied at close instead of being computed.
            rc = zipOpenNewFileInZip2_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1, 0);
            if (rc == ZIP_OK) rc = zipWriteInFileInZip(zf, out.data(), static_cast<unsigned>(n));
            // Closing raw writes declaredSize as the uncompressed size. For bomb.bin the header
            // claims 1000 bytes while the data inflates to 8 MiB, with a CRC that matches the real
            // data.
            if (rc == ZIP_OK) rc = zipCloseFileInZipRaw64(zf, e.declaredSize, crc);
        } else {
            // Zip external attributes hold the Unix mode in their high 16 bits. 0120777 is the
            // symbolic-link file type with all permission bits, so the stored data reads as the
            // link target.
            if (e.symlink) info.external_fa = static_cast<uLong>(0120777) << 16;
            // In version-made-by, the high byte 3 marks a Unix host, which is what lets the mode
            // bits above be read; the low byte 20 is version 2.0.
            uLong madeBy = e.symlink ? ((3u << 8) | 20u) : 20u;
            rc = zipOpenNewFileInZip4_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0,
                                         -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                         nullptr, crc, madeBy, 0, 0);
            if (rc == ZIP_OK) rc = zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size()));
            if (rc == ZIP_OK) rc = zipCloseFileInZip(zf);
        }
        // A failed entry still closes the handle before reporting failure.
        if (rc != ZIP_OK) {
            zipClose(zf, nullptr);
            return false;
        }
    }
    // Success also needs zipClose, which writes the central directory that readers use to find
    // entries.
    return zipClose(zf, nullptr) == ZIP_OK;
}

// Maps each skipped name to its reason. A repeated name keeps only the last reason, so tests that
// check order read report.skipped directly.
std::map<std::string, std::string> reasonsOf(const archiveZip::UnzipReport& r) {
    std::map<std::string, std::string> out;
    for (const auto& s : r.skipped) out[s.name] = s.reason;
    return out;
}

// The two good/ files extract while the escaping paths and the link are refused. unzip still
// returns true because refusals are recorded in the report, not treated as fatal.
TEST(ZipTest, EntriesLeavingTheFolderAndLinksAreRefusedTheRestExtracted) {
    TempHome home;
    const std::string zip = home.path + "slip.zip";
    ASSERT_TRUE(makeZip(zip, {
                                 {"good/a.txt", "a"},
                                 {"../escape.txt", "evil"},
                                 {"good/../../escape2.txt", "evil"},
                                 {"/tmp/tw-absolute-escape.txt", "evil"},
                                 {"link", "/etc", true},
                                 {"good/b.txt", "b"},
                             }));
    const std::string dest = archiveZip::makeExtractionFolder();
    ASSERT_FALSE(dest.empty());
    archiveZip::UnzipReport report;
    // A snapshot of the home's outside tree, compared after extraction to show that nothing was
    // written elsewhere.
    auto before = treeOf(home.outside());
    EXPECT_TRUE(archiveZip::unzip(zip, dest, "", &report));
    EXPECT_EQ(report.extracted, 2);
    auto reasons = reasonsOf(report);
    EXPECT_EQ(reasons.size(), 4u);
    EXPECT_EQ(reasons["../escape.txt"], "path leaves the extraction folder");
    EXPECT_EQ(reasons["/tmp/tw-absolute-escape.txt"], "path leaves the extraction folder");
    EXPECT_EQ(reasons["link"], "symbolic link");
    EXPECT_FALSE(fs::exists("/tmp/tw-absolute-escape.txt"));
    EXPECT_FALSE(fs::exists(fs::path(dest).parent_path().parent_path() / "escape.txt"));
    EXPECT_EQ(treeOf(dest), (std::vector<std::string>{"good", "good/a.txt", "good/b.txt"}));
    // Nothing appeared outside the extraction folder.
    auto after = treeOf(home.outside());
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    // Any new path must lie inside the zv/tmp/unzip/ area where extraction folders are made.
    for (const auto& a : added) EXPECT_NE(a.find("zv/tmp/unzip/"), std::string::npos) << a;
}

// bomb.bin holds 8 MiB of zeros but declares 1000 bytes. unzip must notice the overrun, drop that
// entry and still extract fine.txt.
TEST(ZipTest, BombsAndDamagedEntriesAreSkippedWithAReason) {
    TempHome home;
    const std::string zip = home.path + "bomb.zip";
    ASSERT_TRUE(makeZip(zip, {
                                 {"bomb.bin", std::string(8 << 20, '\0'), false, 1000},
                                 {"fine.txt", "fine"},
                             }));
    const std::string dest = archiveZip::makeExtractionFolder();
    archiveZip::UnzipReport report;
    EXPECT_TRUE(archiveZip::unzip(zip, dest, "", &report));
    EXPECT_EQ(reasonsOf(report)["bomb.bin"], "entry larger than declared (zip bomb)");
    EXPECT_FALSE(fs::exists(dest + "bomb.bin"));
    EXPECT_TRUE(fs::exists(dest + "fine.txt"));

    // Not a zip at all.
    std::ofstream(home.path + "not.zip") << "plain text";
    // A file that is not a zip fails as a whole, so unzip returns false instead of skipping
    // entries.
    EXPECT_FALSE(archiveZip::unzip(home.path + "not.zip", archiveZip::makeExtractionFolder(), "", &report));
    // No separator in the archive path.
    EXPECT_FALSE(archiveZip::unzip("relative.zip", dest, ""));
}

// Sizes here are truthful. big.bin's 3 MiB (3 << 20) passes the 2 MiB cap given as the last
// argument (2u << 20), so it is refused and capped is set, but later small entries still extract:
// small.txt, the first a.txt and after.txt make 3.
TEST(ZipTest, HonestBombsStopAtTheCapAndRepeatedNamesKeepTheFirst) {
    TempHome home;
    const std::string zip = home.path + "honest.zip";
    // Sizes declared truthfully: 3 MB of zeros in a few kilobytes, past a 2 MB cap.
    ASSERT_TRUE(makeZip(zip, {
                                 {"small.txt", "small"},
                                 {"a.txt", "first"},
                                 {"big.bin", std::string(3 << 20, '\0')},
                                 {"a.txt", "second"},
                                 {"./a.txt", "third"},
                                 {"after.txt", "after"},
                             }));
    // This checks the premise: the archive itself stays under 64 KiB, so the cap is reached by
    // expansion, not by archive size.
    ASSERT_LT(fs::file_size(zip), 64u * 1024);
    const std::string dest = archiveZip::makeExtractionFolder();
    archiveZip::UnzipReport report;
    EXPECT_TRUE(archiveZip::unzip(zip, dest, "", &report, 2u << 20));
    EXPECT_TRUE(report.capped);
    std::vector<std::string> reasons;
    for (const auto& k : report.skipped) reasons.push_back(k.name + ": " + k.reason);
    // skipped keeps the order in which entries were met, and ./a.txt is expected to count as the
    // same name as a.txt.
    EXPECT_EQ(reasons, (std::vector<std::string>{
                           "big.bin: archive expands beyond the extraction cap of 2 MB",
                           "a.txt: duplicate entry name (the first is kept)",
                           "./a.txt: duplicate entry name (the first is kept)",
                       }));
    EXPECT_FALSE(fs::exists(dest + "big.bin"));
    std::ifstream in(dest + "a.txt");
    std::string first((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(first, "first");
    EXPECT_EQ(report.extracted, 3);
    // The cap is a setting with a generous default.
    EXPECT_EQ(archiveZip::maxExtractedBytes(), 4096ull << 20);
}

TEST(ZipTest, EncryptedEntriesNeedTheRightPassword) {
    // Encrypted by Info-ZIP's zip, the common producer of such archives.
    if (std::system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip not installed";
    TempHome home;
    fs::create_directories(home.path + "s");
    std::string text(100000, 'p');
    // Every seventh character is varied so the text is not one repeated byte; the decrypted copy
    // is compared byte for byte.
    for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
    std::ofstream(home.path + "s/secret.txt") << text;
    std::ofstream(home.path + "s/tiny.txt") << "x";
    const std::string zip = home.path + "secret.zip";
    // -P sets the encryption password. The sources are deleted next, so only the archive can
    // supply the content.
    ASSERT_EQ(std::system(("cd '" + home.path + "' && zip -q -P pa55word secret.zip s/secret.txt s/tiny.txt").c_str()), 0);
    fs::remove_all(home.path + "s");

    archiveZip::UnzipReport report;
    std::string dest = archiveZip::makeExtractionFolder();
    // Without a password, the return value is not checked; only the skip reason is.
    archiveZip::unzip(zip, dest, "", &report);
    EXPECT_EQ(reasonsOf(report)["s/secret.txt"], "encrypted entry (password needed)");
    EXPECT_FALSE(fs::exists(dest + "s/secret.txt"));
    dest = archiveZip::makeExtractionFolder();
    // A wrong password must extract nothing. The reason text is only required to be non-empty.
    archiveZip::unzip(zip, dest, "wrong", &report);
    EXPECT_EQ(report.extracted, 0);
    EXPECT_FALSE(reasonsOf(report)["s/secret.txt"].empty());
    EXPECT_FALSE(fs::exists(dest + "s/secret.txt"));
    dest = archiveZip::makeExtractionFolder();
    // With the right password, both entries extract and the 100000-character text survives
    // decryption and inflation intact.
    EXPECT_TRUE(archiveZip::unzip(zip, dest, "pa55word", &report));
    EXPECT_EQ(report.extracted, 2);
    std::ifstream in(dest + "s/secret.txt");
    std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, text);
}

// Relative names pass, even ones with dots inside a component such as ..a/b... Names that climb
// out, are absolute, carry a drive prefix, use backslash .. parts, hold a newline, are empty or
// are 513 characters long all fail.
TEST(ZipTest, EntryNames) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.dcm", true},     {"a/b/c.dcm", true},  {"a/./b", true},      {"..", false},
        {"../a", false},     {"a/../../b", false}, {"a/..", false},      {"/abs", false},
        {"C:/x", false},     {"a\\..\\b", false},  {"a\nb", false},      {"", false},
        {std::string(513, 'a'), false},            {"..a/b..", true},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(archiveZip::isSafeEntryName(name), ok) << name;
}

}  // namespace
