// Hostile files: deep nesting, special files, large files of zeros, directory files. Each is
// refused (or read) with a clear reason, never a crash or a hang.
#include "HostileFiles.h"
#include "TestFiles.h"
#include "toolkit/DatasetScan.h"
#include "toolkit/dcmSDK.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

namespace {

using testfiles::ScratchDir;

struct ReadResult {
    bool reader = false, tags = false, header = false, check = false;
    std::string reason;
};

ReadResult readAll(const std::string& path) {
    ReadResult r;
    dcmSDK::dcmReader reader;
    r.reader = reader.setFile(path.c_str());
    dcmSDK::dcmReadTag tags;
    r.tags = tags.setFile(path.c_str());
    if (r.tags) {
        int n = 0;
        tags.getTagList(n);
    }
    dcmSDK::dcmReadTag header;
    r.header = header.setHeader(path.c_str());
    r.check = dcmSDK::checkDicomFile(path.c_str(), r.reason);
    return r;
}

TEST(HostileInput, DeepNestingIsRefusedBeforeTheParse) {
    ScratchDir dir;
    // 10,000 levels overflow the recursive reader's stack; the bound is refused just past it.
    for (int depth : {10000, dcmSDK::detail::kMaxSequenceNesting + 1}) {
        SCOPED_TRACE(depth);
        const std::string path = dir.file("deep.dcm");
        testfiles::writeBytes(path, hostile::deeplyNested(depth));
        ReadResult r = readAll(path);
        EXPECT_FALSE(r.reader);
        EXPECT_FALSE(r.tags);
        EXPECT_FALSE(r.header);
        EXPECT_FALSE(r.check);
        EXPECT_NE(r.reason.find("nested deeper than"), std::string::npos) << r.reason;
    }
    // Nesting within the bound reads as before, its deepest element listed.
    const std::string path = dir.file("nested.dcm");
    testfiles::writeBytes(path, hostile::deeplyNested(40));
    ReadResult r = readAll(path);
    EXPECT_TRUE(r.reader);
    EXPECT_TRUE(r.tags);
    EXPECT_TRUE(r.header);
    EXPECT_TRUE(r.check) << r.reason;
    dcmSDK::dcmReadTag tags;
    ASSERT_TRUE(tags.setFile(path.c_str()));
    EXPECT_STREQ(tags.getTag(0x0010, 0x0010), "Deep^Nesting");
}

TEST(HostileInput, NestingIsCountedUnderEveryEncodingTheReaderMightChoose) {
    // The same nesting without preamble and meta header, behind a stray byte (the reader's
    // recovery parses from the first element), and in a defined-length form.
    std::vector<char> full = hostile::deeplyNested(300);
    std::uint32_t metaLength = 0;
    std::memcpy(&metaLength, full.data() + 140, 4);
    std::vector<char> bare(full.begin() + 144 + metaLength, full.end());
    std::vector<char> stray{' '};
    stray.insert(stray.end(), bare.begin(), bare.end());
    auto depthOf = [](const std::vector<char>& b) {
        return dcmSDK::detail::sequenceNesting(reinterpret_cast<const unsigned char*>(b.data()), b.size(), 1000);
    };
    EXPECT_EQ(depthOf(full), 300);
    EXPECT_EQ(depthOf(bare), 300);
    EXPECT_EQ(depthOf(hostile::deeplyNested(3)), 3);

    // Implicit VR: sequences are known from the dictionary, with defined lengths.
    std::vector<char> implicit;
    std::function<std::vector<char>(int)> nest = [&](int level) {
        std::vector<char> item;
        if (level > 0) {
            std::vector<char> inner = nest(level - 1);
            hostile::put16(item, 0x0040);
            hostile::put16(item, 0xA730);
            hostile::put32(item, static_cast<std::uint32_t>(inner.size() + 8));
            hostile::put16(item, 0xFFFE);
            hostile::put16(item, 0xE000);
            hostile::put32(item, static_cast<std::uint32_t>(inner.size()));
            item.insert(item.end(), inner.begin(), inner.end());
        }
        return item;
    };
    implicit = nest(50);
    EXPECT_EQ(depthOf(implicit), 50);

    ScratchDir dir;
    const std::string path = dir.file("stray.dcm");
    testfiles::writeBytes(path, stray);
    std::string reason;
    EXPECT_FALSE(dcmSDK::detail::checkFileNesting(path, 1, reason));
    dcmSDK::dcmReader reader;
    EXPECT_FALSE(reader.setFile(path.c_str()));
}

// A deflated file whose Content Sequence item holds an Encapsulated Document declaring
// `declared` bytes, of which 16 follow.
std::vector<char> deflatedWithDocument(std::uint32_t declared) {
    const std::string preamble = std::string(128, '\0') + "DICM";
    std::vector<char> b(preamble.begin(), preamble.end());
    std::vector<char> meta;
    hostile::element(meta, 0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7");
    hostile::element(meta, 0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.2.1143.7.9");
    hostile::element(meta, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1.99");
    hostile::put16(b, 0x0002);
    hostile::put16(b, 0x0000);
    b.push_back('U');
    b.push_back('L');
    hostile::put16(b, 4);
    hostile::put32(b, static_cast<std::uint32_t>(meta.size()));
    b.insert(b.end(), meta.begin(), meta.end());
    std::vector<char> ds;
    hostile::element(ds, 0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
    hostile::element(ds, 0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.2.1143.7.9");
    hostile::element(ds, 0x0008, 0x0060, "CS", "OT");
    hostile::element(ds, 0x0010, 0x0010, "PN", "Deflated^Document");
    auto header = [&](std::uint16_t g, std::uint16_t e, const char* vr, std::uint32_t length) {
        hostile::put16(ds, g);
        hostile::put16(ds, e);
        ds.push_back(vr[0]);
        ds.push_back(vr[1]);
        hostile::put16(ds, 0);
        hostile::put32(ds, length);
    };
    header(0x0040, 0xA730, "SQ", 0xFFFFFFFFu);
    hostile::put16(ds, 0xFFFE);
    hostile::put16(ds, 0xE000);
    hostile::put32(ds, 0xFFFFFFFFu);
    header(0x0042, 0x0011, "OB", declared);
    ds.insert(ds.end(), 16, 'x');
    for (std::uint16_t delimiter : {0xE00D, 0xE0DD}) {
        hostile::put16(ds, 0xFFFE);
        hostile::put16(ds, delimiter);
        hostile::put32(ds, 0);
    }
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<char> packed(deflateBound(&z, static_cast<uLong>(ds.size())));
    z.next_in = reinterpret_cast<Bytef*>(ds.data());
    z.avail_in = static_cast<uInt>(ds.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(packed.size() - z.avail_out);
    deflateEnd(&z);
    b.insert(b.end(), packed.begin(), packed.end());
    if (b.size() % 2) b.push_back('\0');
    return b;
}

TEST(HostileInput, DeflatedValueLongerThanItsDataIsRefusedBeforeTheParse) {
    // DCMTK reserves a deflated value's declared length before reading it: 2.8 GB for 16
    // bytes of data, or any length up to 4 GB, must never reach it.
    ScratchDir dir;
    for (std::uint32_t declared : {0xA7300000u, 0xFFFFFFF0u, 18u}) {
        SCOPED_TRACE(declared);
        const std::string path = dir.file("deflated.dcm");
        testfiles::writeBytes(path, deflatedWithDocument(declared));
        ReadResult r = readAll(path);
        EXPECT_FALSE(r.reader);
        EXPECT_FALSE(r.tags);
        EXPECT_FALSE(r.header);
        EXPECT_FALSE(r.check);
        // (Two bytes too many take the delimiter after it: another element comes up short.)
        EXPECT_NE(r.reason.find(declared > 18 ? "(0042,0011) declares" : "declares"), std::string::npos) << r.reason;
        dcmSDK::dcmReader reader;
        EXPECT_FALSE(reader.setFile(path.c_str()));
        EXPECT_NE(reader.lastError().find("more than the data holds"), std::string::npos) << reader.lastError();
    }
    // The same file with its value whole reads, the document in its item.
    const std::string path = dir.file("whole.dcm");
    testfiles::writeBytes(path, deflatedWithDocument(16));
    ReadResult r = readAll(path);
    EXPECT_TRUE(r.reader);
    EXPECT_TRUE(r.tags);
    EXPECT_TRUE(r.header);
    EXPECT_TRUE(r.check) << r.reason;
    dcmSDK::dcmReadTag tags;
    ASSERT_TRUE(tags.setFile(path.c_str()));
    EXPECT_STREQ(tags.getTag(0x0010, 0x0010), "Deflated^Document");
}

TEST(HostileInput, SpecialAndEmptyFilesAreRefusedWithoutWaiting) {
    ScratchDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.file("link.dcm");
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    // Nobody ever writes to the FIFO: any blocking open would hang here.
    for (const std::string& path : {fifo, link}) {
        SCOPED_TRACE(path);
        ReadResult r = readAll(path);
        EXPECT_FALSE(r.reader || r.tags || r.header || r.check);
        EXPECT_EQ(r.reason, "not a regular file");
    }
    testfiles::writeBytes(dir.file("empty.dcm"), {});
    ReadResult r = readAll(dir.file("empty.dcm"));
    EXPECT_FALSE(r.reader || r.tags || r.header || r.check);
    EXPECT_EQ(r.reason, "empty file");
}

TEST(HostileInput, LargeFileOfZerosIsRefusedFromItsFirstBytes) {
    ScratchDir dir;
    // A sparse gigabyte: costs no disk, but a parse of it takes most of a minute.
    const std::string path = dir.file("zeros.dcm");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 1LL << 30), 0);
    ::close(fd);
    ReadResult r = readAll(path);
    EXPECT_FALSE(r.reader || r.tags || r.header || r.check);
    EXPECT_EQ(r.reason, "not a DICOM file");
}

TEST(HostileInput, DirectoryFilesAreRead) {
    // A DICOMDIR holds only group 0004 elements besides its meta header.
    const std::string preamble = std::string(128, '\0') + "DICM";
    std::vector<char> b(preamble.begin(), preamble.end());
    std::vector<char> meta;
    hostile::element(meta, 0x0002, 0x0002, "UI", "1.2.840.10008.1.3.10");
    hostile::element(meta, 0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.2.1143.9");
    hostile::element(meta, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    hostile::put16(b, 0x0002);
    hostile::put16(b, 0x0000);
    b.insert(b.end(), {'U', 'L'});
    hostile::put16(b, 4);
    hostile::put32(b, static_cast<std::uint32_t>(meta.size()));
    b.insert(b.end(), meta.begin(), meta.end());
    hostile::element(b, 0x0004, 0x1130, "CS", "TARNWICK");
    hostile::element(b, 0x0004, 0x1200, "UL", std::string("\0\0\0\0", 4));
    hostile::element(b, 0x0004, 0x1202, "UL", std::string("\0\0\0\0", 4));
    hostile::element(b, 0x0004, 0x1212, "US", std::string("\0\0", 2));
    hostile::put16(b, 0x0004);
    hostile::put16(b, 0x1220);
    b.insert(b.end(), {'S', 'Q', 0, 0});
    hostile::put32(b, 0);
    ScratchDir dir;
    std::vector<std::string> paths{dir.file("DICOMDIR")};
    testfiles::writeBytes(paths[0], b);
    if (std::string p = testfiles::pydicomFile("dicomdirtests/DICOMDIR"); !p.empty()) paths.push_back(p);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        dcmSDK::dcmReadTag tags;
        ASSERT_TRUE(tags.setFile(path.c_str()));
        int n = 0;
        dcmSDK::DicomTags** list = tags.getTagList(n);
        bool records = false;
        for (int i = 0; i < n; ++i)
            if (list[i]->tag == "(0004,1220)") records = true;
        EXPECT_TRUE(records);
    }
}

}  // namespace

TEST(HostileInput, ElementWithAnUnknownVrIsMeasuredAsTheParserReadsIt) {
    // The parser reads an element whose VR characters are not a standard VR as implicit:
    // "\0\0" followed by 00 01 declares 16 MB there, and the parser reserves it at once when
    // it reads from memory. Read as a short explicit length the same bytes say 256.
    auto file = [](const char* vr) {
        std::vector<char> b = hostile::deeplyNested(0);
        hostile::put16(b, 0x0009);
        hostile::put16(b, 0x1010);
        b.push_back(vr[0]);
        b.push_back(vr[1]);
        hostile::put16(b, 0x0100);
        b.insert(b.end(), 256, ' ');
        hostile::put16(b, 0x0009);
        hostile::put16(b, 0x1011);
        b.push_back('O');
        b.push_back('B');
        hostile::put16(b, 0);
        hostile::put32(b, 100000);
        b.insert(b.end(), 100000, 'x');
        return b;
    };
    const std::vector<char> unknown = file("\0\0");
    const auto* bytes = reinterpret_cast<const unsigned char*>(unknown.data());
    EXPECT_FALSE(dcmSDK::detail::valuesFitFile(bytes, unknown.size(), unknown.size()));
    for (const char* vr : {"QQ", "ox"}) {
        std::vector<char> b = file(vr);
        EXPECT_FALSE(dcmSDK::detail::valuesFitFile(reinterpret_cast<const unsigned char*>(b.data()), b.size(), b.size()))
            << vr;
    }
    // A standard VR with the same bytes is a 256-byte value that fits.
    const std::vector<char> known = file("LO");
    EXPECT_TRUE(dcmSDK::detail::valuesFitFile(reinterpret_cast<const unsigned char*>(known.data()), known.size(),
                                              known.size()));
    // Files of both kinds are read or refused without reserving what they do not hold.
    ScratchDir dir;
    const std::string path = dir.file("unknown-vr.dcm");
    testfiles::writeBytes(path, unknown);
    dcmSDK::dcmReadTag header;
    (void)header.setHeader(path.c_str());
}

TEST(HostileInput, MetaHeaderLongerThanItsGroupIsLeftToTheFullRead) {
    // The parser reads the meta header to its group length: one that runs past group 0002
    // takes dataset elements into it, pixel data included, at their full declared length.
    std::vector<char> b = hostile::deeplyNested(0);
    auto fits = [&] {
        return dcmSDK::detail::valuesFitFile(reinterpret_cast<const unsigned char*>(b.data()), b.size(), b.size());
    };
    EXPECT_TRUE(fits());
    std::uint32_t length;
    std::memcpy(&length, b.data() + 140, 4);
    for (std::uint32_t wrong : {length + 2000, length - 2}) {
        std::memcpy(b.data() + 140, &wrong, 4);
        EXPECT_FALSE(fits()) << wrong;
    }
}

TEST(HostileInput, DeflatedDataCutBeforeItsEndIsRefused) {
    // Past the end of a cut stream the parser goes on reading stale bytes of its own buffer,
    // which may declare any length.
    ScratchDir dir;
    const std::vector<char> whole = deflatedWithDocument(16);
    for (size_t cut : {2, 6, 12}) {
        SCOPED_TRACE(cut);
        std::vector<char> b(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut));
        const std::string path = dir.file("cut.dcm");
        testfiles::writeBytes(path, b);
        ReadResult r = readAll(path);
        EXPECT_FALSE(r.reader);
        EXPECT_FALSE(r.tags);
        EXPECT_FALSE(r.header);
        EXPECT_FALSE(r.check);
        EXPECT_NE(r.reason.find("damaged deflated dataset"), std::string::npos) << r.reason;
    }
}

TEST(HostileInput, FilesTheFuzzerFoundAreRefusedBeforeTheParseReservesTheirLengths) {
    // Each declares a length of gigabytes that the parser, reading from memory or from a
    // deflated stream, would reserve before reading: from a meta header read past its group,
    // a non-standard VR read as implicit, or a cut deflated stream.
    const std::string corpus = std::string(TARNWICK_SOURCE_DIR) + "/fuzz/corpus/dcm_reader/";
    struct Case {
        const char* seed;
        bool bufferRefused;  // refused by the nesting and stream checks (else: values do not fit)
        const char* reason;
    };
    const Case cases[] = {
        {"seed-oom-unknown-vr-read-as-implicit", false, ""},
        {"seed-oom-meta-group-length-past-group", false, ""},
        {"seed-slow-deflated-stream-cut", true, "ends before its end marker"},
        {"seed-oom-deflated-meta-unknown-vr", true, "(0040,FF30) declares 2804940864 bytes"},
        // Pixel data inside an item does not end the header: gigabytes declared after it.
        {"seed-oom-pixel-data-inside-an-item", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        const std::vector<char> b = testfiles::readBytes(corpus + c.seed);
        ASSERT_FALSE(b.empty());
        const auto* bytes = reinterpret_cast<const unsigned char*>(b.data());
        std::string reason;
        EXPECT_EQ(dcmSDK::detail::checkBufferNesting(bytes, b.size(), reason), !c.bufferRefused);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_FALSE(dcmSDK::detail::valuesFitFile(bytes, b.size(), b.size()));
    }
}
