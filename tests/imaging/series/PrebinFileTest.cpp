// The ".prebin" format byte by byte, its name escaping, and its rejection of damaged input.
#include "imaging/data/isPrebinFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace isImageSDK;

namespace {

// Builds one fully populated record so that every field of the on-disk layout carries a value that
// differs from zero and can be found again. Only the instance number, the position y and the file
// name vary between calls.
isScanRecord sampleRecord(int instance, float z, const std::string& name) {
    isScanRecord r;
    r.columns = 512;
    r.rows = 256;
    r.spacingX = 0.5f;
    r.spacingY = 0.75f;
    r.frames = 1;
    r.posture = 1;
    r.headFeet = 2;
    r.matrix.setColumn(0, {1, 0, 0}, 0);
    r.matrix.setColumn(1, {0, 0, -1}, 0);
    r.matrix.setColumn(2, {0, 1, 0}, 0);
    // The four columns are the row direction, column direction, normal and position, so z lands in
    // row 1, column 3. With z = 20 the matrix stored row by row is (1,0,0,10), (0,0,1,20),
    // (0,-1,0,30), (0,0,0,1).
    r.matrix.setColumn(3, {10, z, 30}, 1);
    r.geometryValid = true;
    r.modality = kModalityPT;
    setFixedText(r.institution, sizeof r.institution, "General Hospital");
    setFixedText(r.seriesDescription, sizeof r.seriesDescription, "WB PET");
    r.seriesTime = {2024, 5, 6, 7, 8, 9};
    setFixedText(r.patientName, sizeof r.patientName, "Doe^Jane");
    setFixedText(r.patientID, sizeof r.patientID, "ID42");
    r.sex = 'F';
    setFixedText(r.patientAge, sizeof r.patientAge, "054Y");
    r.patientWeight = 61.5f;
    r.patientSize = 1.68f;
    setFixedText(r.studyID, sizeof r.studyID, "S7");
    setFixedText(r.seriesNumber, sizeof r.seriesNumber, "3");
    r.instanceNumber = static_cast<int16_t>(instance);
    r.pixelType = kPixelF32;
    r.bitsAllocated = 16;
    r.rescaleIntercept = -3.5f;
    r.rescaleSlope = 0.25f;
    r.signMode = 1;
    r.windowWidth = 20000;
    r.windowCenter = 10000;
    r.acquisitionTime = {2024, 5, 6, 10, 11, 12};
    r.injectionTime = {2024, 5, 6, 9, 0, 1};
    r.timesValid = true;
    r.halfLife = 6586.2f;
    r.decayCorrection = 2;
    r.decayFactor = 1.25f;
    r.totalDose = 3.7e8f;
    r.units = 1;
    r.suvFactor = 0.0125f;
    setFixedText(r.scanOptions, sizeof r.scanOptions, "AXIAL");
    r.triggerTime = 321;
    // The name is not part of the fixed-size record; the encoders gather it into the trailing name
    // block.
    r.relativeName = name;
    return r;
}

// These readers take an absolute byte offset into the encoded buffer and decode little-endian
// values, so each expected offset in the tests below is a layout fact of the format.
int32_t i32(const std::vector<uint8_t>& b, size_t at) { return le::getI32(b.data() + at); }
float f32(const std::vector<uint8_t>& b, size_t at) { return le::getF32(b.data() + at); }
int16_t i16(const std::vector<uint8_t>& b, size_t at) { return le::getI16(b.data() + at); }
std::string text(const std::vector<uint8_t>& b, size_t at, size_t n) {
    return fixedText(reinterpret_cast<const char*>(b.data() + at), n);
}
// Checks padding and reserved bytes, which the writer must leave as zero. The caller must keep at
// + n within the buffer, since operator[] does no bounds check.
bool zeros(const std::vector<uint8_t>& b, size_t at, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (b[at + i] != 0) return false;
    return true;
}
// A date-time is six consecutive int32 fields, 24 bytes in all, in the order year, month, day,
// hour, minute, second.
void expectDateTime(const std::vector<uint8_t>& b, size_t at, isDateTime t) {
    EXPECT_EQ(i32(b, at), t.year);
    EXPECT_EQ(i32(b, at + 4), t.month);
    EXPECT_EQ(i32(b, at + 8), t.day);
    EXPECT_EQ(i32(b, at + 12), t.hour);
    EXPECT_EQ(i32(b, at + 16), t.minute);
    EXPECT_EQ(i32(b, at + 20), t.second);
}

// The header is 68 bytes: signature, version, write year, kind, reserved zeros and the record
// count. Bytes 24 to 43 are not checked here. ASSERT_GE returns only from this helper, so the
// caller still runs its own checks on a short buffer.
void expectHeader(const std::vector<uint8_t>& b, const char* kind, int count) {
    ASSERT_GE(b.size(), kPrebinHeaderSize);
    // Both comparisons include the terminating NUL, so a longer signature or version with the same
    // prefix does not match.
    EXPECT_EQ(0, std::memcmp(b.data(), "ISImage.prebin\0", 15));
    EXPECT_EQ(0, std::memcmp(b.data() + 15, "v3.0\0", 5));
    EXPECT_GE(i32(b, 20), 2000);  // the year the file was written
    // The kind is a 7-byte field, and "series" and "volume" each fill it with their NUL.
    EXPECT_EQ(0, std::memcmp(b.data() + 44, kind, 7));
    EXPECT_TRUE(zeros(b, 51, 13));
    // The count is an int16 followed by 2 padding bytes, which ends the header at offset 68.
    EXPECT_EQ(i16(b, 64), count);
    EXPECT_TRUE(zeros(b, 66, 2));
}

}  // namespace

TEST(PrebinFile, SeriesKindIsWrittenFieldByField) {
    std::vector<uint8_t> b = isPrebinFile::encodeSeries({sampleRecord(7, 20, "a/IM1.dcm"), sampleRecord(8, 22, "b.dcm")});
    expectHeader(b, "series\0", 2);
    // 68 header bytes, plus 712 per record, plus the 16-byte name block header, plus the 15 bytes
    // of "a/IM1.dcm,b.dcm" gives 68 + 1424 + 16 + 15 = 1523.
    ASSERT_EQ(b.size(), 68u + 2 * 712 + 16 + std::string("a/IM1.dcm,b.dcm").size());
    const size_t r = 68;
    EXPECT_EQ(i32(b, r + 0), 512);
    EXPECT_EQ(i32(b, r + 4), 256);
    EXPECT_FLOAT_EQ(f32(b, r + 8), 0.5f);
    EXPECT_FLOAT_EQ(f32(b, r + 12), 0.75f);
    EXPECT_EQ(i16(b, r + 16), 1);
    // Frames is an int16 padded to 4 bytes. The same pattern recurs for the instance number at 580
    // and the flag bytes at 92 and 664.
    EXPECT_TRUE(zeros(b, r + 18, 2));
    EXPECT_EQ(i32(b, r + 20), 1);
    EXPECT_EQ(i32(b, r + 24), 2);
    // Row by row: row 0 is (row dir x, column dir x, normal x, position x).
    const float expected[16] = {1, 0, 0, 10, 0, 0, 1, 20, 0, -1, 0, 30, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(f32(b, r + 28 + 4 * i), expected[i]) << "matrix element " << i;
    EXPECT_EQ(b[r + 92], 1);
    EXPECT_TRUE(zeros(b, r + 93, 3));
    EXPECT_EQ(i32(b, r + 96), kModalityPT);
    EXPECT_EQ(text(b, r + 100, 100), "General Hospital");
    EXPECT_EQ(text(b, r + 200, 256), "WB PET");
    expectDateTime(b, r + 456, {2024, 5, 6, 7, 8, 9});
    EXPECT_EQ(text(b, r + 480, 20), "Doe^Jane");
    EXPECT_EQ(text(b, r + 500, 20), "ID42");
    EXPECT_EQ(b[r + 520], 'F');
    EXPECT_EQ(text(b, r + 521, 10), "054Y");
    // The age field is 10 bytes and is followed by one zero byte, so the weight float starts
    // 4-byte aligned at 532.
    EXPECT_EQ(b[r + 531], 0);
    EXPECT_FLOAT_EQ(f32(b, r + 532), 61.5f);
    EXPECT_FLOAT_EQ(f32(b, r + 536), 1.68f);
    EXPECT_EQ(text(b, r + 540, 20), "S7");
    EXPECT_EQ(text(b, r + 560, 20), "3");
    EXPECT_EQ(i16(b, r + 580), 7);
    EXPECT_TRUE(zeros(b, r + 582, 2));
    EXPECT_EQ(i32(b, r + 584), kPixelF32);
    EXPECT_EQ(i32(b, r + 588), 16);
    EXPECT_FLOAT_EQ(f32(b, r + 592), -3.5f);
    EXPECT_FLOAT_EQ(f32(b, r + 596), 0.25f);
    EXPECT_EQ(i32(b, r + 600), 1);
    EXPECT_FLOAT_EQ(f32(b, r + 604), 20000);
    EXPECT_FLOAT_EQ(f32(b, r + 608), 10000);
    EXPECT_TRUE(zeros(b, r + 612, 4));
    expectDateTime(b, r + 616, {2024, 5, 6, 10, 11, 12});
    expectDateTime(b, r + 640, {2024, 5, 6, 9, 0, 1});
    EXPECT_EQ(b[r + 664], 1);
    EXPECT_TRUE(zeros(b, r + 665, 3));
    EXPECT_FLOAT_EQ(f32(b, r + 668), 6586.2f);
    EXPECT_EQ(i32(b, r + 672), 2);
    EXPECT_FLOAT_EQ(f32(b, r + 676), 1.25f);
    EXPECT_FLOAT_EQ(f32(b, r + 680), 3.7e8f);
    EXPECT_EQ(i32(b, r + 684), 1);
    EXPECT_FLOAT_EQ(f32(b, r + 688), 0.0125f);
    EXPECT_EQ(text(b, r + 692, 10), "AXIAL");
    EXPECT_EQ(i16(b, r + 702), 321);
    // Each record ends with 8 reserved zero bytes after the trigger time, which brings the record
    // to 712 bytes.
    EXPECT_TRUE(zeros(b, r + 704, 8));
    // Records are packed with no separator, so record i starts at 68 + i * 712.
    EXPECT_EQ(i16(b, 68 + 712 + 580), 8);  // the second record follows directly

    // The name block starts with an int32 byte length of the joined text and 12 reserved zero
    // bytes, followed by the text itself with no terminator.
    const size_t names = 68 + 2 * 712;
    EXPECT_EQ(i32(b, names), 15);
    EXPECT_TRUE(zeros(b, names + 4, 12));
    EXPECT_EQ(std::string(b.begin() + names + 16, b.end()), "a/IM1.dcm,b.dcm");

    isPrebinContents c;
    ASSERT_EQ(isPrebinFile::parse(b.data(), b.size(), c), isPrebinStatus::ok);
    ASSERT_EQ(c.records.size(), 2u);
    const isScanRecord& back = c.records[0];
    // The name does not affect the matrix, so a fresh record with the same instance and z serves
    // as the expected value.
    EXPECT_EQ(back.matrix, sampleRecord(7, 20, "").matrix);
    EXPECT_EQ(fixedText(back.patientName, 20), "Doe^Jane");
    EXPECT_EQ(back.suvFactor, 0.0125f);
    EXPECT_EQ(back.triggerTime, 321);
    EXPECT_EQ(c.names, (std::vector<std::string>{"a/IM1.dcm", "b.dcm"}));
}

// A volume stores the shared fields once in a 596-byte header and then a 96-byte record per slice
// for the values that may differ between slices.
TEST(PrebinFile, VolumeKindIsWrittenFieldByField) {
    std::vector<isScanRecord> slices = {sampleRecord(1, 20, "1.dcm"), sampleRecord(2, 22.5f, "2.dcm"),
                                        sampleRecord(3, 25, "3.dcm")};
    // Changing only the third slice shows that per-slice values are stored in each slice record,
    // not taken from the first slice.
    slices[2].rescaleIntercept = -1024;
    // The z spacing is given by the caller here, not computed from the slice positions.
    std::vector<uint8_t> b = isPrebinFile::encodeVolume(slices, 2.5f);
    expectHeader(b, "volume\0", 3);
    // 68 + 596 + 3 * 96 + 16 + 17 = 985, where 17 is the length of "1.dcm,2.dcm,3.dcm".
    ASSERT_EQ(b.size(), 68u + 596 + 3 * 96 + 16 + 17);
    const size_t v = 68;
    EXPECT_EQ(i32(b, v + 0), 512);
    EXPECT_EQ(i32(b, v + 4), 256);
    EXPECT_EQ(i32(b, v + 8), 3);
    EXPECT_FLOAT_EQ(f32(b, v + 12), 0.5f);
    EXPECT_FLOAT_EQ(f32(b, v + 16), 0.75f);
    EXPECT_FLOAT_EQ(f32(b, v + 20), 2.5f);
    EXPECT_EQ(i32(b, v + 24), 1);
    EXPECT_EQ(i32(b, v + 28), 2);
    // The volume matrix starts at offset 32 and holds the first slice's geometry; element 7 is the
    // position y, which is 20.
    EXPECT_FLOAT_EQ(f32(b, v + 32 + 4 * 7), 20.0f);  // row 1, column 3: position y of the first slice
    // From offset 96 the patient and series fields use the same offsets as in a series record.
    // After 580 the volume header continues with the pixel type and window values instead of the
    // instance number.
    EXPECT_EQ(i32(b, v + 96), kModalityPT);
    EXPECT_EQ(text(b, v + 100, 100), "General Hospital");
    EXPECT_EQ(text(b, v + 200, 256), "WB PET");
    expectDateTime(b, v + 456, {2024, 5, 6, 7, 8, 9});
    EXPECT_EQ(text(b, v + 480, 20), "Doe^Jane");
    EXPECT_EQ(text(b, v + 500, 20), "ID42");
    EXPECT_EQ(b[v + 520], 'F');
    EXPECT_EQ(text(b, v + 521, 10), "054Y");
    EXPECT_FLOAT_EQ(f32(b, v + 532), 61.5f);
    EXPECT_FLOAT_EQ(f32(b, v + 536), 1.68f);
    EXPECT_EQ(text(b, v + 540, 20), "S7");
    EXPECT_EQ(text(b, v + 560, 20), "3");
    EXPECT_EQ(i32(b, v + 580), kPixelF32);
    EXPECT_FLOAT_EQ(f32(b, v + 584), 20000);
    EXPECT_FLOAT_EQ(f32(b, v + 588), 10000);
    EXPECT_TRUE(zeros(b, v + 592, 4));

    // 68 + 596 + 2 * 96 = 856.
    const size_t s = 68 + 596 + 2 * 96;  // the third slice record
    // In a slice record the instance number is an int32, while in a series record it is an int16.
    EXPECT_EQ(i32(b, s + 0), 3);
    EXPECT_EQ(i32(b, s + 4), 16);
    EXPECT_FLOAT_EQ(f32(b, s + 8), -1024);
    EXPECT_FLOAT_EQ(f32(b, s + 12), 0.25f);
    EXPECT_EQ(i32(b, s + 16), 1);
    expectDateTime(b, s + 20, {2024, 5, 6, 10, 11, 12});
    expectDateTime(b, s + 44, {2024, 5, 6, 9, 0, 1});
    EXPECT_EQ(b[s + 68], 1);
    EXPECT_TRUE(zeros(b, s + 69, 3));
    EXPECT_FLOAT_EQ(f32(b, s + 72), 6586.2f);
    EXPECT_EQ(i32(b, s + 76), 2);
    EXPECT_FLOAT_EQ(f32(b, s + 80), 1.25f);
    EXPECT_FLOAT_EQ(f32(b, s + 84), 3.7e8f);
    EXPECT_EQ(i32(b, s + 88), 1);
    EXPECT_FLOAT_EQ(f32(b, s + 92), 0.0125f);
    EXPECT_EQ(std::string(b.end() - 17, b.end()), "1.dcm,2.dcm,3.dcm");

    isPrebinContents c;
    ASSERT_EQ(isPrebinFile::parse(b.data(), b.size(), c), isPrebinStatus::ok);
    EXPECT_TRUE(c.isVolume);
    EXPECT_EQ(c.volume.slices, 3);
    EXPECT_FLOAT_EQ(c.volume.spacingZ, 2.5f);
    EXPECT_FLOAT_EQ(c.slices[2].rescaleIntercept, -1024);
    // The cache size comes from the float pixel type at 4 bytes per pixel, not from bitsAllocated,
    // which is 16: 512 * 256 * 3 * 4 = 1572864 bytes.
    EXPECT_EQ(c.pixelCacheSize(), 512u * 256u * 3u * 4u);
}

// Commas separate names in the block, so the names must be escaped for each one to come back whole
// after parsing.
TEST(PrebinFile, NamesWithCommasAndPercentSignsKeepOneNamePerRecord) {
    // "a%2Cb" must come back as the same literal text, so a percent sign in a name is itself
    // escaped rather than read as an escape sequence.
    const std::vector<std::string> names = {"scan,1.dcm", "100%.dcm", "a%2Cb", "sub dir/plain.dcm"};
    std::vector<isScanRecord> records;
    for (size_t i = 0; i < names.size(); ++i) records.push_back(sampleRecord(static_cast<int>(i), 0, names[i]));
    std::vector<uint8_t> b = isPrebinFile::encodeSeries(records);
    isPrebinContents c;
    ASSERT_EQ(isPrebinFile::parse(b.data(), b.size(), c), isPrebinStatus::ok);
    EXPECT_EQ(c.names, names);
    // Names without either character are stored exactly as they are.
    EXPECT_EQ(isPrebinFile::joinNames({"IM1.dcm", "x/y.dcm"}), "IM1.dcm,x/y.dcm");
}

// Each case starts from a good file and damages one field, so parse is expected to fail on exactly
// that check. Only the signature and the kind have their own status codes; every other failure is
// reported as invalid.
TEST(PrebinFile, DamagedOrHostileCachesAreRejected) {
    const std::vector<uint8_t> series =
        isPrebinFile::encodeSeries({sampleRecord(1, 0, "1.dcm"), sampleRecord(2, 2, "2.dcm")});
    const std::vector<uint8_t> volume =
        isPrebinFile::encodeVolume({sampleRecord(1, 0, "1.dcm"), sampleRecord(2, 2, "2.dcm")}, 2.0f);
    // Offsets of the name block in the two-record files: 1492 for the series and 924 for the
    // volume.
    const size_t seriesNames = 68 + 2 * 712;
    const size_t volumeNames = 68 + 596 + 2 * 96;

    // Takes the buffer by value so each case works on its own copy. It cuts the buffer back to the
    // 16-byte block header, keeping its 12 zero bytes, rewrites the length to match the new text,
    // and appends that text.
    auto withNames = [](std::vector<uint8_t> b, size_t at, const std::string& names) {
        b.resize(at + 16);
        le::putI32(b.data() + at, static_cast<int32_t>(names.size()));
        b.insert(b.end(), names.begin(), names.end());
        return b;
    };
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> make;
        isPrebinStatus expected;
    };
    // Offset 68 + 40 is matrix element 3, the position x, and 68 + 584 is the pixel type.
    // "1.dcm,2,x.dcm" splits into three names for two records.
    const std::vector<Case> cases = {
        {"signature differs in one character", [&] { auto b = series; b[3] = 'X'; return b; }, isPrebinStatus::badSignature},
        {"unknown kind", [&] { auto b = series; b[44] = 'x'; return b; }, isPrebinStatus::badKind},
        {"count zero", [&] { auto b = series; le::putI16(b.data() + 64, 0); return b; }, isPrebinStatus::invalid},
        {"count negative", [&] { auto b = series; le::putI16(b.data() + 64, -5); return b; }, isPrebinStatus::invalid},
        {"count larger than the records", [&] { auto b = series; le::putI16(b.data() + 64, 3); return b; }, isPrebinStatus::invalid},
        {"one name fewer than records", [&] { return withNames(series, seriesNames, "1.dcm"); }, isPrebinStatus::invalid},
        {"unescaped comma in a name", [&] { return withNames(series, seriesNames, "1.dcm,2,x.dcm"); }, isPrebinStatus::invalid},
        {"empty name block", [&] { return withNames(series, seriesNames, ""); }, isPrebinStatus::invalid},
        {"empty name", [&] { return withNames(series, seriesNames, "1.dcm,"); }, isPrebinStatus::invalid},
        {"name leaving the folder", [&] { return withNames(series, seriesNames, "1.dcm,../../etc/passwd"); }, isPrebinStatus::invalid},
        {"absolute name", [&] { return withNames(series, seriesNames, "/etc/passwd,2.dcm"); }, isPrebinStatus::invalid},
        {"name block longer than the file", [&] { auto b = series; le::putI32(b.data() + seriesNames, 1000); return b; }, isPrebinStatus::invalid},
        {"name block length negative", [&] { auto b = series; le::putI32(b.data() + seriesNames, -1); return b; }, isPrebinStatus::invalid},
        {"zero columns", [&] { auto b = series; le::putI32(b.data() + 68, 0); return b; }, isPrebinStatus::invalid},
        {"huge rows", [&] { auto b = series; le::putI32(b.data() + 68 + 4, 1 << 30); return b; }, isPrebinStatus::invalid},
        {"zero frames", [&] { auto b = series; le::putI16(b.data() + 68 + 16, 0); return b; }, isPrebinStatus::invalid},
        {"unknown pixel type", [&] { auto b = series; le::putI32(b.data() + 68 + 584, 9); return b; }, isPrebinStatus::invalid},
        {"NaN spacing", [&] { auto b = series; le::putF32(b.data() + 68 + 8, NAN); return b; }, isPrebinStatus::invalid},
        {"infinite matrix", [&] { auto b = series; le::putF32(b.data() + 68 + 40, INFINITY); return b; }, isPrebinStatus::invalid},
        {"volume slices differ from the header", [&] { auto b = volume; le::putI32(b.data() + 68 + 8, 3); return b; }, isPrebinStatus::invalid},
        {"volume zero spacing z", [&] { auto b = volume; le::putF32(b.data() + 68 + 20, 0); return b; }, isPrebinStatus::invalid},
        {"volume with one name fewer", [&] { return withNames(volume, volumeNames, "1.dcm"); }, isPrebinStatus::invalid},
        {"trailing bytes", [&] { auto b = volume; b.push_back('x'); return b; }, isPrebinStatus::invalid},
    };
    // Every case uses a fresh output, so nothing left from an earlier parse can affect the result.
    for (const Case& c : cases) {
        std::vector<uint8_t> b = c.make();
        isPrebinContents out;
        EXPECT_EQ(isPrebinFile::parse(b.data(), b.size(), out), c.expected) << c.what;
    }
    // Every truncation of a good file is refused.
    for (const auto* good : {&series, &volume}) {
        // Tries every prefix length from 0 up to one byte short of the full file. ASSERT_NE stops
        // at the first prefix that parse accepts.
        for (size_t n = 0; n < good->size(); ++n) {
            isPrebinContents out;
            ASSERT_NE(isPrebinFile::parse(good->data(), n, out), isPrebinStatus::ok) << "truncated to " << n;
        }
    }
}
