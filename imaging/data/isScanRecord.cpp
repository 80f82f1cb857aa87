/*
 * Implements the scan record's geometry accessors, the fixed-width text helpers, the little-endian
 * field helpers and the encoder and decoder of the 712-byte record body. encodeScanRecord and
 * decodeScanRecord use the same offsets, field by field, so a change to one must be made to the
 * other. Text fields are copied at full width and their last byte is forced to NUL on both write
 * and read, so a body read from a file always yields terminated strings. Floats pass through the
 * integer helpers as bit patterns, so the stored byte order does not depend on the host.
 */
#include "imaging/data/isScanRecord.h"

#include <cstring>

namespace isImageSDK {

// Each accessor reads one matrix column: 0 and 1 are the in-plane directions, 2 the normal, and 3
// the image position.
engine::Vec3 isScanRecord::position() const { return matrix.column(3); }
engine::Vec3 isScanRecord::rowDirection() const { return matrix.column(0); }
engine::Vec3 isScanRecord::columnDirection() const { return matrix.column(1); }
engine::Vec3 isScanRecord::normal() const { return matrix.column(2); }

void setFixedText(char* field, std::size_t n, const char* text) {
    // The whole field is cleared first, so every byte after the text is zero and the last byte is
    // always a NUL.
    std::memset(field, 0, n);
    if (!text || n == 0) return;
    std::size_t len = std::strlen(text);
    // Cutting to n - 1 leaves room for the NUL. For example, with n = 4 and the bytes a, b, C3,
    // A9: len becomes 3, text[3] = A9 is a continuation byte so len drops to 2, text[2] = C3 is a
    // lead byte, and "ab" is copied.
    if (len > n - 1) {
        len = n - 1;
        // Never leave half a UTF-8 sequence at the end of a cut text.
        while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) --len;
    }
    std::memcpy(field, text, len);
}

// A field filled to the last byte has no NUL, so all n bytes are taken.
std::string fixedText(const char* field, std::size_t n) {
    const void* end = std::memchr(field, 0, n);
    return std::string(field, end ? static_cast<const char*>(end) - field : n);
}

namespace le {

void putI16(uint8_t* p, int16_t v) {
    auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
}

void putI32(uint8_t* p, int32_t v) {
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

void putF32(uint8_t* p, float v) {
    uint32_t u;
    // memcpy moves the float's bit pattern without aliasing the two types, and putI32 then stores
    // it low byte first.
    std::memcpy(&u, &v, 4);
    putI32(p, static_cast<int32_t>(u));
}

// The shift promotes to int, and the casts through uint16_t restore the sign. For example, the
// bytes FF FF give -1.
int16_t getI16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }

int32_t getI32(const uint8_t* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

float getF32(const uint8_t* p) {
    auto u = static_cast<uint32_t>(getI32(p));
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

// Six int32 fields take 24 bytes, which is why the date-times sit at 456, 616 and 640 with the
// next field 24 bytes later.
void putDateTime(uint8_t* p, const isDateTime& t) {
    putI32(p, t.year);
    putI32(p + 4, t.month);
    putI32(p + 8, t.day);
    putI32(p + 12, t.hour);
    putI32(p + 16, t.minute);
    putI32(p + 20, t.second);
}

isDateTime getDateTime(const uint8_t* p) {
    return {getI32(p), getI32(p + 4), getI32(p + 8), getI32(p + 12), getI32(p + 16), getI32(p + 20)};
}

// The file holds the matrix row by row, but m.m is column-major, so element (row, col) is m.m[col
// * 4 + row]. The 64 bytes fill offsets 28 to 91.
void putMatrix(uint8_t* p, const engine::Mat4& m) {
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) putF32(p + 4 * (row * 4 + col), m.m[col * 4 + row]);
}

engine::Mat4 getMatrix(const uint8_t* p) {
    engine::Mat4 m;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) m.m[col * 4 + row] = getF32(p + 4 * (row * 4 + col));
    return m;
}

}  // namespace le

void encodeScanRecord(const isScanRecord& r, uint8_t* out) {
    using namespace le;
    // Clearing first zeroes the gaps between fields (18-19, 93-95, 531, 612-615, 665-667,
    // 704-711), so equal records give identical bytes.
    std::memset(out, 0, kScanRecordSize);
    putI32(out + 0, r.columns);
    putI32(out + 4, r.rows);
    putF32(out + 8, r.spacingX);
    putF32(out + 12, r.spacingY);
    putI16(out + 16, r.frames);
    putI32(out + 20, r.posture);
    putI32(out + 24, r.headFeet);
    putMatrix(out + 28, r.matrix);
    out[92] = r.geometryValid ? 1 : 0;
    putI32(out + 96, r.modality);
    // The whole field is copied, including any bytes after its NUL, and the terminator is forced
    // at the end.
    std::memcpy(out + 100, r.institution, 100);
    std::memcpy(out + 200, r.seriesDescription, 256);
    putDateTime(out + 456, r.seriesTime);
    std::memcpy(out + 480, r.patientName, 20);
    std::memcpy(out + 500, r.patientID, 20);
    out[520] = static_cast<uint8_t>(r.sex);
    std::memcpy(out + 521, r.patientAge, 10);
    putF32(out + 532, r.patientWeight);
    putF32(out + 536, r.patientSize);
    std::memcpy(out + 540, r.studyID, 20);
    std::memcpy(out + 560, r.seriesNumber, 20);
    putI16(out + 580, r.instanceNumber);
    putI32(out + 584, r.pixelType);
    putI32(out + 588, r.bitsAllocated);
    putF32(out + 592, r.rescaleIntercept);
    putF32(out + 596, r.rescaleSlope);
    putI32(out + 600, r.signMode);
    putF32(out + 604, r.windowWidth);
    putF32(out + 608, r.windowCenter);
    putDateTime(out + 616, r.acquisitionTime);
    putDateTime(out + 640, r.injectionTime);
    out[664] = r.timesValid ? 1 : 0;
    putF32(out + 668, r.halfLife);
    putI32(out + 672, r.decayCorrection);
    putF32(out + 676, r.decayFactor);
    putF32(out + 680, r.totalDose);
    putI32(out + 684, r.units);
    putF32(out + 688, r.suvFactor);
    std::memcpy(out + 692, r.scanOptions, 10);
    putI16(out + 702, r.triggerTime);
    // Text fields always end in a NUL on disk, whatever the memory held.
    out[100 + 99] = out[200 + 255] = out[480 + 19] = out[500 + 19] = 0;
    out[521 + 9] = out[540 + 19] = out[560 + 19] = out[692 + 9] = 0;
}

namespace {
void copyText(char* field, std::size_t n, const uint8_t* in) {
    // Forcing the last byte to NUL keeps a hostile body from giving an unterminated text. For
    // example, a patientAge field of 10 non-zero bytes reads as 9 characters.
    std::memcpy(field, in, n);
    field[n - 1] = 0;
}
}  // namespace

void decodeScanRecord(const uint8_t* in, isScanRecord& r) {
    using namespace le;
    // Values are taken exactly as stored: nothing here checks sizes, counts or finiteness.
    r.columns = getI32(in + 0);
    r.rows = getI32(in + 4);
    r.spacingX = getF32(in + 8);
    r.spacingY = getF32(in + 12);
    r.frames = getI16(in + 16);
    r.posture = getI32(in + 20);
    r.headFeet = getI32(in + 24);
    r.matrix = getMatrix(in + 28);
    r.geometryValid = in[92] != 0;
    r.modality = getI32(in + 96);
    copyText(r.institution, 100, in + 100);
    copyText(r.seriesDescription, 256, in + 200);
    r.seriesTime = getDateTime(in + 456);
    copyText(r.patientName, 20, in + 480);
    copyText(r.patientID, 20, in + 500);
    r.sex = static_cast<char>(in[520]);
    copyText(r.patientAge, 10, in + 521);
    r.patientWeight = getF32(in + 532);
    r.patientSize = getF32(in + 536);
    copyText(r.studyID, 20, in + 540);
    copyText(r.seriesNumber, 20, in + 560);
    r.instanceNumber = getI16(in + 580);
    r.pixelType = getI32(in + 584);
    r.bitsAllocated = getI32(in + 588);
    r.rescaleIntercept = getF32(in + 592);
    r.rescaleSlope = getF32(in + 596);
    r.signMode = getI32(in + 600);
    r.windowWidth = getF32(in + 604);
    r.windowCenter = getF32(in + 608);
    r.acquisitionTime = getDateTime(in + 616);
    r.injectionTime = getDateTime(in + 640);
    r.timesValid = in[664] != 0;
    r.halfLife = getF32(in + 668);
    r.decayCorrection = getI32(in + 672);
    r.decayFactor = getF32(in + 676);
    r.totalDose = getF32(in + 680);
    r.units = getI32(in + 684);
    r.suvFactor = getF32(in + 688);
    copyText(r.scanOptions, 10, in + 692);
    r.triggerTime = getI16(in + 702);
    // These members are not part of the body. Clearing them keeps a reused record from carrying
    // the names of an earlier one.
    r.relativeName.clear();
    r.folder.clear();
}

}  // namespace isImageSDK
