/*
 * Reads and writes a binary cache describing a scanned series: one full record per independent
 * image ("series"), or one shared volume record followed by one short record per slice ("volume").
 * A file is a fixed-size header (signature, version, write time, kind, record count), then the
 * records, then a length-prefixed block of comma-joined relative file names, one per record.
 * Writers check the record list, encode everything into one buffer and replace the file through a
 * temporary file. Readers load the whole file, and parse checks every size, geometry, rescale and
 * name before reporting ok.
 */
#include "imaging/data/isPrebinFile.h"

#include "engine/Log.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace isImageSDK {

namespace {

constexpr char kSignature[] = "ISImage.prebin";
constexpr char kVersion[] = "v3.0";
// A cache larger than this is not one we wrote (32767 records and long names stay far below).
constexpr std::size_t kMaxFileSize = 256u * 1024u * 1024u;

isDateTime localNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm counts years from 1900 and months from zero, hence the +1900 and +1 before the fields are
    // stored.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Byte layout, matched by parse: the signature with its terminating zero at 0, the version with
// its zero at 15, the write time at 20, the kind (six letters and a zero) at 44, and the 16-bit
// record count at 64; every other header byte stays zero.
void writeHeader(uint8_t* out, const char* kind, int count) {
    std::memset(out, 0, kPrebinHeaderSize);
    std::memcpy(out, kSignature, sizeof(kSignature));
    std::memcpy(out + 15, kVersion, sizeof(kVersion));
    le::putDateTime(out + 20, localNow());
    std::memcpy(out + 44, kind, 7);
    // The count is stored in 16 bits; fitsFormat caps the record list at kPrebinMaxCount before
    // any write.
    le::putI16(out + 64, static_cast<int16_t>(count));
}

// The block is a 32-bit byte length followed by the escaped text, and parse requires that length
// to run exactly to the end of the file.
void appendNameBlock(std::vector<uint8_t>& out, const std::vector<std::string>& names) {
    std::string text = isPrebinFile::joinNames(names);
    std::size_t at = out.size();
    out.resize(at + kNameBlockHeaderSize + text.size(), 0);
    le::putI32(out.data() + at, static_cast<int32_t>(text.size()));
    std::memcpy(out.data() + at + kNameBlockHeaderSize, text.data(), text.size());
}

std::vector<std::string> namesOf(const std::vector<isScanRecord>& records) {
    std::vector<std::string> names;
    names.reserve(records.size());
    for (const isScanRecord& r : records) names.push_back(r.relativeName);
    return names;
}

// Empty lists, lists longer than kPrebinMaxCount and any name that isSafeName refuses are never
// written.
bool fitsFormat(const std::vector<isScanRecord>& records) {
    if (records.empty() || records.size() > static_cast<std::size_t>(kPrebinMaxCount)) return false;
    for (const isScanRecord& r : records)
        if (!isPrebinFile::isSafeName(r.relativeName)) return false;
    return true;
}

bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The process id in the temporary name keeps two processes writing the same cache from sharing
    // one temporary file; the rename then swaps in the complete file in one step.
    std::string tmp = path + ".tmp" + std::to_string(static_cast<long>(::getpid()));
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose is checked too, since buffered data that fails to reach the file is reported only
    // there.
    ok = (std::fclose(f) == 0) && ok;
    std::error_code ec;
    if (ok) std::filesystem::rename(tmp, path, ec);
    if (!ok || ec) {
        std::filesystem::remove(tmp, ec);
        // On any failure the target is removed as well, so an older cache is not left standing in
        // place of the one that could not be written.
        std::filesystem::remove(path, ec);
        return false;
    }
    return true;
}

bool finite(float v) { return std::isfinite(v); }

// Rescale values beyond this cannot come from a DICOM file and would overflow the
// 16-bit conversion.
bool saneRescale(float slope, float intercept) {
    return std::isfinite(slope) && std::isfinite(intercept) && std::fabs(slope) < 1e6f && std::fabs(intercept) < 1e9f;
}

bool finiteMatrix(const engine::Mat4& m) {
    for (float v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

// Frames are only checked to be positive; the volume path passes 1 because its record stores no
// frame count.
bool validImage(int32_t columns, int32_t rows, int32_t frames, int32_t pixelType) {
    return columns > 0 && columns <= 65535 && rows > 0 && rows <= 65535 && frames > 0 && pixelType >= 0 &&
           pixelType <= kPixelRGB;
}

// Offsets here must stay identical to decodeVolumeRecord. Geometry, patient and window values come
// from r, the first slice of the ordered list; count and spacingZ are the volume's.
void encodeVolumeRecord(const isScanRecord& r, int count, float spacingZ, uint8_t* out) {
    using namespace le;
    std::memset(out, 0, kVolumeRecordSize);
    putI32(out + 0, r.columns);
    putI32(out + 4, r.rows);
    putI32(out + 8, count);
    putF32(out + 12, r.spacingX);
    putF32(out + 16, r.spacingY);
    putF32(out + 20, spacingZ);
    putI32(out + 24, r.posture);
    putI32(out + 28, r.headFeet);
    putMatrix(out + 32, r.matrix);
    putI32(out + 96, r.modality);
    setFixedText(reinterpret_cast<char*>(out + 100), 100, fixedText(r.institution, 100).c_str());
    setFixedText(reinterpret_cast<char*>(out + 200), 256, fixedText(r.seriesDescription, 256).c_str());
    putDateTime(out + 456, r.seriesTime);
    setFixedText(reinterpret_cast<char*>(out + 480), 20, fixedText(r.patientName, 20).c_str());
    setFixedText(reinterpret_cast<char*>(out + 500), 20, fixedText(r.patientID, 20).c_str());
    out[520] = static_cast<uint8_t>(r.sex);
    setFixedText(reinterpret_cast<char*>(out + 521), 10, fixedText(r.patientAge, 10).c_str());
    putF32(out + 532, r.patientWeight);
    putF32(out + 536, r.patientSize);
    setFixedText(reinterpret_cast<char*>(out + 540), 20, fixedText(r.studyID, 20).c_str());
    setFixedText(reinterpret_cast<char*>(out + 560), 20, fixedText(r.seriesNumber, 20).c_str());
    putI32(out + 580, r.pixelType);
    putF32(out + 584, r.windowWidth);
    putF32(out + 588, r.windowCenter);
}

// Holds the values that may differ from slice to slice inside a volume: instance number, rescale,
// sign mode and the timing and dose fields. Offsets must match decodeSliceRecord; byte 68 is the
// timesValid flag.
void encodeSliceRecord(const isScanRecord& r, uint8_t* out) {
    using namespace le;
    std::memset(out, 0, kSliceRecordSize);
    putI32(out + 0, r.instanceNumber);
    putI32(out + 4, r.bitsAllocated);
    putF32(out + 8, r.rescaleIntercept);
    putF32(out + 12, r.rescaleSlope);
    putI32(out + 16, r.signMode);
    putDateTime(out + 20, r.acquisitionTime);
    putDateTime(out + 44, r.injectionTime);
    out[68] = r.timesValid ? 1 : 0;
    putF32(out + 72, r.halfLife);
    putI32(out + 76, r.decayCorrection);
    putF32(out + 80, r.decayFactor);
    putF32(out + 84, r.totalDose);
    putI32(out + 88, r.units);
    putF32(out + 92, r.suvFactor);
}

std::string textAt(const uint8_t* p, std::size_t n) { return fixedText(reinterpret_cast<const char*>(p), n); }

void decodeVolumeRecord(const uint8_t* in, isVolumeRecord& v) {
    using namespace le;
    v.columns = getI32(in + 0);
    v.rows = getI32(in + 4);
    v.slices = getI32(in + 8);
    v.spacingX = getF32(in + 12);
    v.spacingY = getF32(in + 16);
    v.spacingZ = getF32(in + 20);
    v.posture = getI32(in + 24);
    v.headFeet = getI32(in + 28);
    v.matrix = getMatrix(in + 32);
    v.modality = getI32(in + 96);
    v.institution = textAt(in + 100, 100);
    v.seriesDescription = textAt(in + 200, 256);
    v.seriesTime = getDateTime(in + 456);
    v.patientName = textAt(in + 480, 20);
    v.patientID = textAt(in + 500, 20);
    v.sex = static_cast<char>(in[520]);
    v.patientAge = textAt(in + 521, 10);
    v.patientWeight = getF32(in + 532);
    v.patientSize = getF32(in + 536);
    v.studyID = textAt(in + 540, 20);
    v.seriesNumber = textAt(in + 560, 20);
    v.pixelType = getI32(in + 580);
    v.windowWidth = getF32(in + 584);
    v.windowCenter = getF32(in + 588);
}

void decodeSliceRecord(const uint8_t* in, isSliceRecord& s) {
    using namespace le;
    s.instanceNumber = getI32(in + 0);
    s.bitsAllocated = getI32(in + 4);
    s.rescaleIntercept = getF32(in + 8);
    s.rescaleSlope = getF32(in + 12);
    s.signMode = getI32(in + 16);
    s.acquisitionTime = getDateTime(in + 20);
    s.injectionTime = getDateTime(in + 44);
    s.timesValid = in[68] != 0;
    s.halfLife = getF32(in + 72);
    s.decayCorrection = getI32(in + 76);
    s.decayFactor = getF32(in + 80);
    s.totalDose = getF32(in + 84);
    s.units = getI32(in + 88);
    s.suvFactor = getF32(in + 92);
}

isPrebinStatus fail(std::string* reason, const char* text) {
    if (reason) *reason = text;
    return isPrebinStatus::invalid;
}

}  // namespace

// All products are taken in 64 bits: 512 x 512 x 300 slices at two bytes a sample gives 157286400
// bytes without overflow. A volume multiplies by the number of parsed slice records; a series sums
// each record, counting a frame count below 1 as one frame.
uint64_t isPrebinContents::pixelCacheSize() const {
    uint64_t total = 0;
    if (isVolume) {
        total = static_cast<uint64_t>(volume.columns) * static_cast<uint64_t>(volume.rows) *
                static_cast<uint64_t>(slices.size()) * static_cast<uint64_t>(bytesPerSample(volume.pixelType));
    } else {
        for (const isScanRecord& r : records)
            total += static_cast<uint64_t>(r.columns) * static_cast<uint64_t>(r.rows) *
                     static_cast<uint64_t>(r.frames < 1 ? 1 : r.frames) *
                     static_cast<uint64_t>(bytesPerSample(r.pixelType));
    }
    return total;
}

// Example: {"a,b", "c%"} becomes "a%2Cb,c%25"; '%' is escaped too, so splitNames can tell an
// escape from a literal percent sign.
std::string isPrebinFile::joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ',';
        for (char c : names[i]) {
            if (c == '%')
                out += "%25";
            else if (c == ',')
                out += "%2C";
            else
                out += c;
        }
    }
    return out;
}

// Inverse of joinNames: a comma ends a name, "%2C", "%2c" and "%25" decode, and any other '%' is
// kept as it is. The last name is pushed after the loop, so "a," yields "a" and an empty name,
// which isSafeName then refuses.
bool isPrebinFile::splitNames(const std::string& block, std::vector<std::string>& names) {
    names.clear();
    std::string current;
    for (std::size_t i = 0; i < block.size(); ++i) {
        char c = block[i];
        if (c == ',') {
            names.push_back(std::move(current));
            current.clear();
        } else if (c == '%' && i + 2 < block.size() && block[i + 1] == '2' &&
                   (block[i + 2] == 'C' || block[i + 2] == 'c' || block[i + 2] == '5')) {
            current += block[i + 2] == '5' ? '%' : ',';
            i += 2;
        } else {
            current += c;
        }
    }
    names.push_back(std::move(current));
    for (const std::string& n : names)
        if (!isSafeName(n)) return false;
    return true;
}

// Accepts only relative paths with no NUL and no component that is exactly ".."; "a/../b" is
// refused, while "a/..b" and "./a" pass.
bool isPrebinFile::isSafeName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

std::vector<uint8_t> isPrebinFile::encodeSeries(const std::vector<isScanRecord>& records) {
    // Sized and zero-filled up front for the header and every fixed record; the name block is
    // appended after them.
    std::vector<uint8_t> out(kPrebinHeaderSize + records.size() * kScanRecordSize);
    writeHeader(out.data(), "series", static_cast<int>(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i)
        encodeScanRecord(records[i], out.data() + kPrebinHeaderSize + i * kScanRecordSize);
    appendNameBlock(out, namesOf(records));
    return out;
}

std::vector<uint8_t> isPrebinFile::encodeVolume(const std::vector<isScanRecord>& ordered, float spacingZ) {
    std::vector<uint8_t> out(kPrebinHeaderSize + kVolumeRecordSize + ordered.size() * kSliceRecordSize);
    writeHeader(out.data(), "volume", static_cast<int>(ordered.size()));
    // Only the first slice's geometry and patient values are stored, so every slice is described
    // by them; the list must already be in slice order.
    if (!ordered.empty())
        encodeVolumeRecord(ordered.front(), static_cast<int>(ordered.size()), spacingZ, out.data() + kPrebinHeaderSize);
    for (std::size_t i = 0; i < ordered.size(); ++i)
        encodeSliceRecord(ordered[i], out.data() + kPrebinHeaderSize + kVolumeRecordSize + i * kSliceRecordSize);
    appendNameBlock(out, namesOf(ordered));
    return out;
}

bool isPrebinFile::writeSeries(const std::string& path, const std::vector<isScanRecord>& records) {
    // An unwritable list also deletes any existing cache at path, so the old file cannot stand for
    // a different set of files.
    if (!fitsFormat(records)) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return false;
    }
    return writeFileAtomically(path, encodeSeries(records));
}

bool isPrebinFile::writeVolume(const std::string& path, const std::vector<isScanRecord>& ordered, float spacingZ) {
    // spacingZ must be finite and positive, the same rule parse applies when reading.
    if (!fitsFormat(ordered) || !std::isfinite(spacingZ) || spacingZ <= 0.0f) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return false;
    }
    return writeFileAtomically(path, encodeVolume(ordered, spacingZ));
}

isPrebinStatus isPrebinFile::parse(const uint8_t* data, std::size_t size, isPrebinContents& out, std::string* reason) {
    out = isPrebinContents();
    // Failing to get the bytes or to recognise the signature or kind has its own status; every
    // structural problem after that returns invalid through fail.
    if (!data || size < kPrebinHeaderSize) {
        if (reason) *reason = "short header";
        return isPrebinStatus::unreadable;
    }
    if (std::memcmp(data, kSignature, sizeof(kSignature)) != 0) {
        if (reason) *reason = "not a series cache";
        return isPrebinStatus::badSignature;
    }
    out.written = le::getDateTime(data + 20);
    if (std::memcmp(data + 44, "volume\0", 7) == 0) {
        out.isVolume = true;
    } else if (std::memcmp(data + 44, "series\0", 7) == 0) {
        out.isVolume = false;
    } else {
        if (reason) *reason = "unknown kind";
        return isPrebinStatus::badKind;
    }
    // count is a signed 16-bit value, so n is at most 32767 and n times a record size cannot
    // overflow. size - at cannot underflow, because at only moves past bytes already checked.
    const int count = le::getI16(data + 64);
    if (count < 1) return fail(reason, "no records");
    const auto n = static_cast<std::size_t>(count);
    std::size_t at = kPrebinHeaderSize;
    if (!out.isVolume) {
        if (size - at < n * kScanRecordSize) return fail(reason, "short records");
        out.records.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            isScanRecord& r = out.records[i];
            decodeScanRecord(data + at + i * kScanRecordSize, r);
            if (!validImage(r.columns, r.rows, r.frames, r.pixelType)) return fail(reason, "bad image size or type");
            if (!finite(r.spacingX) || !finite(r.spacingY) || r.spacingX <= 0 || r.spacingY <= 0 ||
                !finiteMatrix(r.matrix))
                return fail(reason, "bad geometry");
            if (!saneRescale(r.rescaleSlope, r.rescaleIntercept)) return fail(reason, "bad rescale");
        }
        at += n * kScanRecordSize;
    } else {
        if (size - at < kVolumeRecordSize) return fail(reason, "short volume record");
        decodeVolumeRecord(data + at, out.volume);
        at += kVolumeRecordSize;
        const isVolumeRecord& v = out.volume;
        // The header count and the volume's slice count must agree, since the slice records and
        // names are sized by the header count.
        if (v.slices != count) return fail(reason, "slice count differs from the header");
        // Size and type are checked once for the whole volume; slice records carry no geometry, so
        // only their rescale is checked.
        if (!validImage(v.columns, v.rows, 1, v.pixelType)) return fail(reason, "bad image size or type");
        if (!finite(v.spacingX) || !finite(v.spacingY) || !finite(v.spacingZ) || v.spacingX <= 0 ||
            v.spacingY <= 0 || v.spacingZ <= 0 || !finiteMatrix(v.matrix))
            return fail(reason, "bad geometry");
        if (size - at < n * kSliceRecordSize) return fail(reason, "short slice records");
        out.slices.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            decodeSliceRecord(data + at + i * kSliceRecordSize, out.slices[i]);
            if (!saneRescale(out.slices[i].rescaleSlope, out.slices[i].rescaleIntercept))
                return fail(reason, "bad rescale");
        }
        at += n * kSliceRecordSize;
    }
    if (size - at < kNameBlockHeaderSize) return fail(reason, "short name block");
    const int32_t length = le::getI32(data + at);
    at += kNameBlockHeaderSize;
    if (length < 1) return fail(reason, "empty name block");
    // The name block must end exactly at the end of the file; trailing bytes are refused.
    if (static_cast<std::size_t>(length) != size - at) return fail(reason, "name block length differs from the file");
    std::string block(reinterpret_cast<const char*>(data + at), static_cast<std::size_t>(length));
    if (!splitNames(block, out.names)) return fail(reason, "unsafe file name");
    if (out.names.size() != n) return fail(reason, "name count differs from the record count");
    return isPrebinStatus::ok;
}

isPrebinStatus isPrebinFile::read(const std::string& path, isPrebinContents& out, std::string* reason) {
    out = isPrebinContents();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (reason) *reason = "cannot open";
        return isPrebinStatus::unreadable;
    }
    in.seekg(0, std::ios::end);
    std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    // tellg gives -1 on failure; that is refused along with files above kMaxFileSize, before any
    // buffer is allocated.
    if (end < 0 || static_cast<uint64_t>(end) > kMaxFileSize) return fail(reason, "too large");
    std::vector<uint8_t> bytes(static_cast<std::size_t>(end));
    // An empty file skips the read and reaches parse with zero bytes, which reports a short header
    // as unreadable.
    if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), end)) {
        if (reason) *reason = "short read";
        return isPrebinStatus::unreadable;
    }
    return parse(bytes.data(), bytes.size(), out, reason);
}

// A quick probe: reads only one header's worth of bytes and compares the signature, without
// checking the kind, count or records.
bool isPrebinFile::hasSignature(const std::string& path) {
    uint8_t header[kPrebinHeaderSize];
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::size_t got = std::fread(header, 1, sizeof(header), f);
    std::fclose(f);
    return got == sizeof(header) && std::memcmp(header, kSignature, sizeof(kSignature)) == 0;
}

}  // namespace isImageSDK
