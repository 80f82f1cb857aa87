// The header summary of one DICOM file of a series, as the folder scan fills it and as the
// series cache (".prebin") stores it.
//
// The record body has a fixed 712-byte little-endian layout (encode/decode below); in
// memory it is followed by the file's path below the series folder and the folder itself.
// Texts are NUL-terminated within their fixed field. A fresh record is all zero except
// `frames` = 1 (its date-times included: a series without a date stores zeros).
#pragma once

#include "engine/Math.h"
#include "imaging/data/isImageData.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace isImageSDK {

constexpr std::size_t kScanRecordSize = 712;

// An all-zero date-time (the stored form of "absent").
constexpr isDateTime kZeroDateTime{0, 0, 0, 0, 0, 0};

struct isScanRecord {
    int32_t columns = 0;
    int32_t rows = 0;
    float spacingX = 0.0f;
    float spacingY = 0.0f;
    int16_t frames = 1;
    int32_t posture = 0;
    int32_t headFeet = 0;
    engine::Mat4 matrix;  // slice to world (column-major in memory, stored row by row)
    bool geometryValid = false;
    int32_t modality = 0;
    char institution[100] = {};
    char seriesDescription[256] = {};
    isDateTime seriesTime = kZeroDateTime;
    char patientName[20] = {};
    char patientID[20] = {};
    char sex = 0;  // 'F', 'M', 'U' or 0
    char patientAge[10] = {};
    float patientWeight = 0.0f;
    float patientSize = 0.0f;
    char studyID[20] = {};
    char seriesNumber[20] = {};
    int16_t instanceNumber = 0;
    int32_t pixelType = 0;
    int32_t bitsAllocated = 0;
    float rescaleIntercept = 0.0f;
    float rescaleSlope = 0.0f;
    int32_t signMode = 0;
    float windowWidth = 0.0f;
    float windowCenter = 0.0f;
    isDateTime acquisitionTime = kZeroDateTime;
    isDateTime injectionTime = kZeroDateTime;
    bool timesValid = false;
    float halfLife = 0.0f;
    int32_t decayCorrection = 0;
    float decayFactor = 0.0f;
    float totalDose = 0.0f;
    int32_t units = 0;
    float suvFactor = 0.0f;
    char scanOptions[10] = {};
    int16_t triggerTime = 0;

    // Not part of the stored body.
    std::string relativeName;
    std::string folder;

    // Image position (world) and the three direction columns of the matrix.
    engine::Vec3 position() const;
    engine::Vec3 rowDirection() const;
    engine::Vec3 columnDirection() const;
    engine::Vec3 normal() const;
};

// Copies text into a fixed field of n bytes: at most n - 1 bytes, zero-filled after.
void setFixedText(char* field, std::size_t n, const char* text);
// The text of a fixed field of n bytes (stops at the first NUL or after n bytes).
std::string fixedText(const char* field, std::size_t n);

// Writes the 712-byte body of a record.
void encodeScanRecord(const isScanRecord& record, uint8_t* out);
// Reads a 712-byte body; relativeName and folder are left empty.
void decodeScanRecord(const uint8_t* in, isScanRecord& record);

// Little-endian field helpers shared by the cache formats.
namespace le {
void putI16(uint8_t* p, int16_t v);
void putI32(uint8_t* p, int32_t v);
void putF32(uint8_t* p, float v);
int16_t getI16(const uint8_t* p);
int32_t getI32(const uint8_t* p);
float getF32(const uint8_t* p);
void putDateTime(uint8_t* p, const isDateTime& t);
isDateTime getDateTime(const uint8_t* p);
// 16 floats: the matrix row by row.
void putMatrix(uint8_t* p, const engine::Mat4& m);
engine::Mat4 getMatrix(const uint8_t* p);
}  // namespace le

}  // namespace isImageSDK
