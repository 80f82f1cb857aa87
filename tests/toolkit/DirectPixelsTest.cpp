// The pixel reader's header-only read (setFileHeader), which reads uncompressed samples
// straight from the file, against the full read (setFile): for every kind of stored value,
// every sample file and damaged files, both give the same kind, count and bytes, or both
// fail.
#include "TestFiles.h"
#include "tools/generator/SeriesGenerator.h"
#include "toolkit/dcmSDK.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using testfiles::ScratchDir;

struct Pixels {
    bool ok = false;
    dcmSDK::PixelType kind = dcmSDK::PIXEL_8BIT;
    int count = 0;
    std::vector<std::uint8_t> bytes;
};

int sampleBytes(dcmSDK::PixelType kind) {
    return kind == dcmSDK::PIXEL_8BIT ? 1 : kind == dcmSDK::PIXEL_16BIT ? 2 : kind == dcmSDK::PIXEL_RGB ? 3 : 4;
}

// The reference: the whole file parsed, the decoded buffer of the reader.
Pixels fullRead(const std::string& path) {
    Pixels p;
    dcmSDK::dcmReader r;
    if (!r.setFile(path.c_str())) return p;
    const char* data = r.readDicomPixelPointer(p.kind, p.count);
    if (!data || p.count <= 0) return p;
    p.bytes.assign(data, data + static_cast<size_t>(p.count) * sampleBytes(p.kind));
    p.ok = true;
    return p;
}

// The header read, then the samples straight into the caller's memory.
Pixels headerRead(dcmSDK::dcmReader& r, const std::string& path) {
    Pixels p;
    if (!r.setFileHeader(path.c_str())) return p;
    dcmSDK::PixelType kind;
    if (!r.readDicomPixelType(kind)) return p;
    std::uint16_t rows = 0, columns = 0;
    char frames[32] = "1";
    if (!r.readDicomTagUint16(0x0028, 0x0010, rows) || !r.readDicomTagUint16(0x0028, 0x0011, columns)) return p;
    r.readDicomTagString(0x0028, 0x0008, frames, sizeof frames);
    const size_t n = static_cast<size_t>(rows) * columns * std::max(1, std::atoi(frames));
    p.bytes.assign(n * sampleBytes(kind), 0xEE);
    if (!r.readDicomPixels(p.bytes.data(), p.bytes.size(), p.kind, p.count)) return p;
    EXPECT_EQ(p.kind, kind) << "the header's kind is the decoded kind";
    p.bytes.resize(static_cast<size_t>(p.count) * sampleBytes(p.kind));
    p.ok = true;
    return p;
}

void expectSame(const Pixels& full, const Pixels& header) {
    ASSERT_EQ(header.ok, full.ok);
    if (!full.ok) return;
    EXPECT_EQ(header.kind, full.kind);
    EXPECT_EQ(header.count, full.count);
    EXPECT_TRUE(header.bytes == full.bytes) << "samples differ";
}

TEST(DirectPixels, EveryKindOfStoredValueReadsLikeTheFullParse) {
    ScratchDir dir;
    struct Case {
        const char* name;
        int bits;
        bool isSigned;
        double slope, intercept;
        dcmSDK::TransferSyntax syntax;
        std::vector<twgen::SeriesOptions::Tag> tags;
        bool multiFrame;
    };
    using TS = dcmSDK::TransferSyntax;
    const Case cases[] = {
        {"unsigned16", 16, false, 1, 0, TS::ExplicitLittle, {}, false},
        {"signed16", 16, true, 1, 0, TS::ExplicitLittle, {}, false},
        {"rescaled", 16, false, 1, -1024, TS::ExplicitLittle, {}, false},
        {"fractional-slope", 16, true, 2.5, -3.25, TS::ExplicitLittle, {}, false},
        {"implicit", 16, true, 1, 0, TS::ImplicitLittle, {}, false},
        {"eight-bit", 8, false, 1, 0, TS::ExplicitLittle, {}, false},
        {"big-endian", 16, true, 1, -1024, TS::ExplicitBig, {}, false},
        {"signed-12-of-16", 16, true, 1, 0, TS::ExplicitLittle, {{0x0028, 0x0101, "12"}, {0x0028, 0x0102, "11"}}, false},
        {"unsigned-12-high", 16, false, 1, 0, TS::ExplicitLittle, {{0x0028, 0x0101, "12"}, {0x0028, 0x0102, "15"}}, false},
        {"multi-frame", 16, true, 1, 0, TS::ExplicitLittle, {}, true},
        {"jpeg-ls", 16, true, 1, 0, TS::JpegLsLossless, {}, false},
        {"deflated", 16, true, 1, 0, TS::Deflated, {}, false},
    };
    dcmSDK::dcmReader reader;  // one reader for every file, as the loading thread uses it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        o.columns = 40;
        o.rows = 24;
        o.slices = 3;
        o.bitsAllocated = c.bits;
        o.isSigned = c.isSigned;
        o.rescaleSlope = c.slope;
        o.rescaleIntercept = c.intercept;
        o.syntax = c.syntax;
        o.extraTags = c.tags;
        o.multiFrame = c.multiFrame;
        const std::string path = dir.file(std::string(c.name) + ".dcm");
        if (c.multiFrame) {
            std::vector<twgen::GeneratedFile> files;
            ASSERT_TRUE(twgen::writeSeries(o, dir.file(c.name), &files));
            ASSERT_EQ(files.size(), 1u);
            std::filesystem::copy_file(files[0].path, path);
        } else {
            ASSERT_TRUE(twgen::writeSlice(o, 1, 2, path));
        }
        const Pixels full = fullRead(path);
        ASSERT_TRUE(full.ok);
        const Pixels header = headerRead(reader, path);
        expectSame(full, header);
        // Where the header read found plain samples, reading them again from there later,
        // without a parse, gives the same samples.
        dcmSDK::PlainPixels where;
        ASSERT_TRUE(reader.setFileHeader(path.c_str()));
        const bool plain = reader.plainPixels(where);
        if (c.syntax == TS::ExplicitLittle) {
            EXPECT_TRUE(plain) << "plain samples not found";
        }
        if (c.syntax == TS::JpegLsLossless || c.syntax == TS::ExplicitBig) {
            EXPECT_FALSE(plain);
        }
        if (plain) {
            std::vector<std::uint8_t> again(full.bytes.size(), 0xEE);
            int count = 0;
            std::string error;
            EXPECT_TRUE(dcmSDK::dcmReader::readPlainPixels(path.c_str(), where, again.data(), again.size(), count, error))
                << error;
            EXPECT_EQ(count, full.count);
            EXPECT_TRUE(again == full.bytes) << "samples read again differ";
        }
        // The reader's own buffer holds the same samples.
        dcmSDK::dcmReader own;
        ASSERT_TRUE(own.setFileHeader(path.c_str()));
        dcmSDK::PixelType kind;
        int count = 0;
        const char* data = own.readDicomPixelPointer(kind, count);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(0, std::memcmp(data, full.bytes.data(), full.bytes.size()));
    }
}

TEST(DirectPixels, SampleFilesAndDamagedFilesReadLikeTheFullParse) {
    ScratchDir dir;
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator("/usr/lib/python3/dist-packages/pydicom/data/test_files/", ec))
        if (entry.is_regular_file() && entry.path().extension() == ".dcm") files.push_back(entry.path().string());

    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.columns = o.rows = 64;
    ASSERT_TRUE(twgen::writeSlice(o, 0, 1, dir.file("good.dcm")));
    const std::vector<char> good = testfiles::readBytes(dir.file("good.dcm"));
    testfiles::writeBytes(dir.file("last-byte-cut.dcm"), std::vector<char>(good.begin(), good.end() - 1));
    testfiles::writeBytes(dir.file("half.dcm"), std::vector<char>(good.begin(), good.begin() + good.size() / 2));
    for (const char* name : {"good.dcm", "last-byte-cut.dcm", "half.dcm", "missing.dcm"}) files.push_back(dir.file(name));

    dcmSDK::dcmReader reader;
    int decoded = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const Pixels full = fullRead(path);
        expectSame(full, headerRead(reader, path));
        decoded += full.ok;
    }
    EXPECT_GE(decoded, 1);

    // A file cut after the header read: the samples are missing and the read says so.
    const std::string cut = dir.file("cut-later.dcm");
    testfiles::writeBytes(cut, good);
    ASSERT_TRUE(reader.setFileHeader(cut.c_str()));
    std::filesystem::resize_file(cut, good.size() - 100);
    std::vector<std::uint8_t> target(64 * 64 * 2);
    dcmSDK::PixelType kind;
    int count = 0;
    EXPECT_FALSE(reader.readDicomPixels(target.data(), target.size(), kind, count));
    EXPECT_FALSE(reader.lastError().empty());
    // Too small a target is refused, not overrun.
    ASSERT_TRUE(reader.setFileHeader(dir.file("good.dcm").c_str()));
    EXPECT_FALSE(reader.readDicomPixels(target.data(), target.size() - 2, kind, count));
}

// Samples found by a header read are read again only from the very file that was read: a
// file rewritten, replaced or cut since is refused, so that its caller parses it anew.
TEST(DirectPixels, PlainSamplesAreReadAgainOnlyFromTheUnchangedFile) {
    ScratchDir dir;
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.columns = o.rows = 32;
    const std::string path = dir.file("slice.dcm");
    ASSERT_TRUE(twgen::writeSlice(o, 0, 2, path));
    ASSERT_TRUE(twgen::writeSlice(o, 1, 2, dir.file("other.dcm")));
    const std::vector<char> bytes = testfiles::readBytes(path);
    std::vector<std::uint8_t> target(32 * 32 * 2);
    int count = 0;
    std::string error;
    dcmSDK::dcmReader reader;
    dcmSDK::PlainPixels where;
    auto findAgain = [&] {
        ASSERT_TRUE(reader.setFileHeader(path.c_str()));
        ASSERT_TRUE(reader.plainPixels(where));
        // Timestamps may be as coarse as a clock tick: let one pass before any change.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    findAgain();
    EXPECT_TRUE(dcmSDK::dcmReader::readPlainPixels(path.c_str(), where, target.data(), target.size(), count, error));
    EXPECT_EQ(count, 32 * 32);

    const std::vector<std::function<void()>> changes = {
        [&] { testfiles::writeBytes(path, bytes); },  // the same bytes written again
        [&] {
            std::filesystem::copy_file(dir.file("other.dcm"), dir.file("moved.dcm"));
            std::filesystem::rename(dir.file("moved.dcm"), path);  // another file of the same size
        },
        [&] { std::filesystem::resize_file(path, bytes.size() - 10); },
        [&] { std::filesystem::remove(path); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        testfiles::writeBytes(path, bytes);
        findAgain();
        changes[i]();
        error.clear();
        EXPECT_FALSE(dcmSDK::dcmReader::readPlainPixels(path.c_str(), where, target.data(), target.size(), count, error));
        EXPECT_FALSE(error.empty());
    }
    // Too small a target is refused before anything is read.
    testfiles::writeBytes(path, bytes);
    findAgain();
    EXPECT_FALSE(dcmSDK::dcmReader::readPlainPixels(path.c_str(), where, target.data(), target.size() - 2, count, error));
}

}  // namespace
