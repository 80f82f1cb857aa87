// The tag reader's header-only read (setHeader) against the full read (setFile): for every
// sample file, damaged file and header too long for the first read, both succeed or fail
// together and give the same values.
#include "TestFiles.h"
#include "tools/generator/SeriesGenerator.h"
#include "toolkit/dcmSDK.h"

#include <cstdint>
#include <filesystem>

namespace {

using testfiles::ScratchDir;

// A dataset without preamble and meta header (implicit VR little endian) whose patient name
// is `nameLength` characters long.
std::vector<char> implicitDataset(size_t nameLength) {
    std::vector<char> out;
    // Each element is written as group, element and a 32-bit length with no VR, as implicit VR
    // encodes it; the integers' bytes are copied as the machine stores them.
    auto element = [&](std::uint16_t group, std::uint16_t elem, const std::string& value) {
        std::string v = value;
        // Odd values get a trailing space so every length is even: "7" becomes "7 " with length 2,
        // while "ID-7" stays 4.
        if (v.size() % 2) v += ' ';
        const std::uint32_t length = static_cast<std::uint32_t>(v.size());
        const char* g = reinterpret_cast<const char*>(&group);
        const char* e = reinterpret_cast<const char*>(&elem);
        const char* l = reinterpret_cast<const char*>(&length);
        out.insert(out.end(), g, g + 2);
        out.insert(out.end(), e, e + 2);
        out.insert(out.end(), l, l + 4);
        out.insert(out.end(), v.begin(), v.end());
    };
    // Elements go in ascending tag order and end with 64 bytes of pixel data, so all header values
    // come before it.
    element(0x0008, 0x0005, "ISO_IR 100");
    element(0x0008, 0x0018, "1.2.826.0.1.3680043.2.1125.1");
    element(0x0008, 0x0060, "OT");
    // The name's length sets how far into the file the header values reach before the pixel data.
    element(0x0010, 0x0010, std::string(nameLength, 'N'));
    element(0x0010, 0x0020, "ID-7");
    element(0x0020, 0x000D, "1.2.826.0.1.3680043.2.1125.2");
    element(0x0020, 0x0013, "7");
    element(0x7FE0, 0x0010, std::string(64, '\x01'));
    return out;
}

TEST(HeaderRead, GivesTheValuesOfTheFullRead) {
    ScratchDir dir;
    std::vector<std::string> files;
    // A missing folder only sets ec and yields no entries, so the test still runs on the generated
    // files alone.
    for (const char* folder : {"/usr/lib/python3/dist-packages/pydicom/data/test_files/",
                               "/usr/lib/python3/dist-packages/pydicom/data/charset_files/"}) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.columns = o.rows = 64;
    ASSERT_TRUE(twgen::writeSlice(o, 0, 1, dir.file("good.dcm")));
    const std::vector<char> good = testfiles::readBytes(dir.file("good.dcm"));
    struct Variant {
        const char* name;
        std::vector<char> bytes;
    } variants[] = {
        {"empty.dcm", {}},
        {"garbage.dcm", [] {
             std::vector<char> b;
             // Deterministic noise, the same bytes on every run, so a failure can be reproduced.
             for (int i = 0; i < 5000; ++i) b.push_back(static_cast<char>((i * 2654435761u) >> 13));
             return b;
         }()},
        {"preamble-then-garbage.dcm", [] {
             // A zero preamble and "DICM" pass the magic check, so the refusal must come from the
             // noise that follows.
             std::vector<char> b(128, 0);
             b.insert(b.end(), {'D', 'I', 'C', 'M'});
             for (int i = 0; i < 12000; ++i) b.push_back(static_cast<char>((i * 7919) >> 3));
             return b;
         }()},
        {"first-300.dcm", std::vector<char>(good.begin(), good.begin() + 300)},
        {"half.dcm", std::vector<char>(good.begin(), good.begin() + good.size() / 2)},
        {"last-byte-cut.dcm", std::vector<char>(good.begin(), good.end() - 1)},
        {"stray-bytes.dcm", [&] {
             std::vector<char> b = implicitDataset(12);
             // Three stray bytes before the first element make the reader find where the dataset
             // starts.
             b.insert(b.begin(), {'x', 'y', 'z'});
             return b;
         }()},
        {"short-header.dcm", implicitDataset(12)},
        {"header-past-first-read.dcm", implicitDataset(20000)},
        {"header-past-second-read.dcm", implicitDataset(300000)},
    };
    for (const auto& v : variants) {
        testfiles::writeBytes(dir.file(v.name), v.bytes);
        files.push_back(dir.file(v.name));
    }
    files.push_back(dir.file("good.dcm"));
    files.push_back(dir.file("missing.dcm"));
    // A directory path must fail both reads, like the missing file.
    files.push_back(dir.path());

    const std::uint16_t tags[][2] = {
        {0x0002, 0x0010}, {0x0008, 0x0005}, {0x0008, 0x0018}, {0x0008, 0x0020}, {0x0008, 0x0021},
        {0x0008, 0x0030}, {0x0008, 0x0031}, {0x0008, 0x0060}, {0x0008, 0x1030}, {0x0008, 0x103E},
        {0x0010, 0x0010}, {0x0010, 0x0020}, {0x0010, 0x0030}, {0x0010, 0x0040}, {0x0020, 0x000D},
        {0x0020, 0x000E}, {0x0020, 0x0010}, {0x0020, 0x0013}, {0x0028, 0x0010},
    };
    // Because the reader is reused, a refused file must not show the previous file's values; the
    // check on the name below catches that.
    dcmSDK::dcmReadTag header;  // one reader for every file, as the importer uses it
    int opened = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        dcmSDK::dcmReadTag full;
        const bool fullOk = full.setFile(path.c_str());
        // Stops at the first file where the two reads disagree on success, since comparing tags
        // would mean nothing.
        ASSERT_EQ(header.setHeader(path.c_str()), fullOk);
        if (!fullOk) {
            EXPECT_STREQ(header.getTag(0x0010, 0x0010), "");
            continue;
        }
        ++opened;
        for (const auto& t : tags) {
            SCOPED_TRACE(testing::Message() << std::hex << t[0] << "," << t[1]);
            const std::string expected = full.getTag(t[0], t[1]);
            EXPECT_EQ(header.getTag(t[0], t[1]), expected);
        }
    }
    // At least five files must open, so the test cannot pass on refusals alone.
    EXPECT_GE(opened, 5);
    dcmSDK::dcmReadTag probe;
    // A fresh reader confirms the 300000-character name comes back whole, not cut at some read
    // boundary.
    ASSERT_TRUE(probe.setHeader(dir.file("header-past-second-read.dcm").c_str()));
    EXPECT_EQ(std::string(probe.getTag(0x0010, 0x0010)).size(), 300000u);
}

}  // namespace
