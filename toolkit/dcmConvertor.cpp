/*
 * Builds a Secondary Capture DICOM file from a single-frame 16-bit greyscale image held in memory
 * and described by a PIXEL_Mem_ConvertorData record. convert checks the record and copies patient
 * and study attributes from an optional source file through dcmReader. It then fills a dcmWriter
 * with identity, geometry, timing, rescale and window attributes and saves it as explicit VR
 * little endian. The record's text fields are fixed char arrays, read with fixedText up to their
 * size even without a terminator.
 */
#include "toolkit/Context.h"
#include "toolkit/PixelDecoder.h"
#include "toolkit/dcmSDK.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace dcmSDK {
namespace {

std::string fixedText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Accepts 1 to 64 characters, only digits and dots, and requires that the value neither start nor
// end with a dot.
bool validUid(const std::string& uid) {
    if (uid.empty() || uid.size() > 64) return false;
    for (char c : uid)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    return uid.front() != '.' && uid.back() != '.';
}

// Non-finite values become 0, and %.6g keeps six significant digits, so 0.4882812 gives "0.488281"
// and 1e-7 gives "1e-07".
std::string decimal(double v) {
    if (!std::isfinite(v)) v = 0.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);  // at most 16 characters (DS)
    return buf;
}

// Joins three values with the DICOM multi-value backslash; for example, {0, 1, 0} gives "0\1\0".
std::string triple(const float* v) { return decimal(v[0]) + "\\" + decimal(v[1]) + "\\" + decimal(v[2]); }

}  // namespace

bool dcmConvertor::convert(const PIXEL_Mem_ConvertorData& d) {
    const std::string out = fixedText(d.outputPath, sizeof d.outputPath);
    // Rows and columns must fit the 16-bit image attributes, and two bytes per sample must stay
    // within kMaxPixelBytes; for example, 512 by 512 needs 524288 bytes.
    if (out.empty() || !d.pixels || d.rows <= 0 || d.columns <= 0 || d.rows > 65535 || d.columns > 65535 ||
        static_cast<std::uint64_t>(d.rows) * d.columns * 2 > detail::kMaxPixelBytes) {
        detail::logf("dcmSDK: convert: bad image record for %s", out.c_str());
        return false;
    }
    std::string studyUID = fixedText(d.studyUID, sizeof d.studyUID);
    std::string seriesUID = fixedText(d.seriesUID, sizeof d.seriesUID);
    // A missing UID is replaced with a fresh one before validation, so only supplied UIDs can fail
    // the check.
    if (studyUID.empty()) studyUID = dcmWriter::newUID();
    if (seriesUID.empty()) seriesUID = dcmWriter::newUID();
    if (!validUid(studyUID) || !validUid(seriesUID)) {
        detail::logf("dcmSDK: convert: invalid study or series UID for %s", out.c_str());
        return false;
    }

    dcmWriter w;
    // Patient and study attributes come from the source image when it can be read.
    const std::string source = fixedText(d.sourcePath, sizeof d.sourcePath);
    dcmReader src;
    // When the source path is empty or cannot be opened, every copied attribute gets its fallback.
    const bool haveSource = !source.empty() && src.setFile(source.c_str());
    auto copy = [&](unsigned short g, unsigned short e, const char* fallback) {
        char buf[1024];
        // Each attribute is read on its own, so one that cannot be read falls back without
        // affecting the others.
        if (haveSource && src.readDicomTagString(g, e, buf, sizeof buf))
            w.setString(g, e, buf);
        else
            w.setString(g, e, fallback);
    };
    copy(0x0010, 0x0010, "");  // Patient's Name
    copy(0x0010, 0x0020, "");  // Patient ID
    copy(0x0010, 0x0030, "");  // Patient's Birth Date
    copy(0x0010, 0x0040, "");  // Patient's Sex
    copy(0x0008, 0x0020, "");  // Study Date
    copy(0x0008, 0x0030, "");  // Study Time
    copy(0x0008, 0x0050, "");  // Accession Number
    copy(0x0008, 0x0090, "");  // Referring Physician's Name
    copy(0x0008, 0x1030, "");  // Study Description
    copy(0x0008, 0x0060, "OT");  // Modality

    char now[32];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // The date and time are formatted from the same instant, so the Content and Secondary Capture
    // values agree.
    localtime_r(&t, &tm);
    std::strftime(now, sizeof now, "%Y%m%d", &tm);
    const std::string date = now;
    std::strftime(now, sizeof now, "%H%M%S", &tm);
    const std::string time = now;

    w.setString(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7");  // Secondary Capture Image Storage
    w.setString(0x0008, 0x0018, dcmWriter::newUID());
    w.setString(0x0008, 0x0064, "WSD");  // Conversion Type: workstation
    w.setString(0x0008, 0x0070, "");     // Manufacturer
    w.setString(0x0008, 0x0023, date);   // Content Date
    w.setString(0x0008, 0x0033, time);   // Content Time
    w.setString(0x0018, 0x1012, date);   // Date of Secondary Capture
    w.setString(0x0018, 0x1014, time);   // Time of Secondary Capture
    w.setString(0x0020, 0x000D, studyUID);
    w.setString(0x0020, 0x000E, seriesUID);
    w.setString(0x0020, 0x0010, fixedText(d.studyID, sizeof d.studyID));
    w.setString(0x0020, 0x0011, fixedText(d.seriesNumber, sizeof d.seriesNumber));
    w.setString(0x0020, 0x0013, fixedText(d.instanceNumber, sizeof d.instanceNumber));
    w.setString(0x0020, 0x0020, "");  // Patient Orientation
    w.setString(0x0020, 0x0060, "");  // Laterality
    w.setString(0x0020, 0x0032, triple(d.origin));
    // Image Orientation holds six values, the row direction cosines followed by the column ones.
    w.setString(0x0020, 0x0037, triple(d.rowDirection) + "\\" + triple(d.columnDirection));
    // A spacing that is zero, negative or non-finite defaults to 1.
    const double sx = std::isfinite(d.spacingX) && d.spacingX > 0 ? d.spacingX : 1.0;
    const double sy = std::isfinite(d.spacingY) && d.spacingY > 0 ? d.spacingY : 1.0;
    w.setString(0x0028, 0x0030, decimal(sy) + "\\" + decimal(sx));  // row spacing first

    const bool isSigned = d.isSigned != 0;
    // The arguments are columns, rows, one frame, one sample per pixel and 16 bits allocated.
    if (!w.setPixels(d.pixels, d.columns, d.rows, 1, 1, 16, isSigned, "MONOCHROME2")) {
        detail::logf("dcmSDK: convert: cannot set the pixels of %s", out.c_str());
        return false;
    }
    // A High Bit outside 1-15 falls back to 15, and Bits Stored is always High Bit + 1, so 11
    // gives 12 bits stored.
    const int highBit = d.highBit > 0 && d.highBit < 16 ? d.highBit : 15;
    w.setUint16(0x0028, 0x0101, static_cast<std::uint16_t>(highBit + 1));  // Bits Stored
    w.setUint16(0x0028, 0x0102, static_cast<std::uint16_t>(highBit));      // High Bit
    // A zero or non-finite slope becomes 1, while the intercept is written as given through
    // decimal.
    const double slope = std::isfinite(d.rescaleSlope) && d.rescaleSlope != 0.f ? d.rescaleSlope : 1.0;
    w.setString(0x0028, 0x1052, decimal(d.rescaleIntercept));
    w.setString(0x0028, 0x1053, decimal(slope));
    w.setString(0x0028, 0x1054, "US");
    // The window attributes are written only for a finite width of at least 1; otherwise neither
    // is written.
    if (std::isfinite(d.windowWidth) && d.windowWidth >= 1.f) {
        w.setString(0x0028, 0x1050, decimal(d.windowCenter));
        w.setString(0x0028, 0x1051, decimal(d.windowWidth));
    }
    return w.save(out.c_str(), TransferSyntax::ExplicitLittle);
}

}  // namespace dcmSDK
