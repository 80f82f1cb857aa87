// The series cache file (".prebin"): writing it, and reading it back as outside input.
//
// Layout (little-endian): a 68-byte header (signature "ISImage.prebin", "v3.0", the time it
// was written, the kind "series" or "volume", an int16 count at offset 64); then either
// `count` 712-byte scan records (series kind) or one 596-byte volume record and `count`
// 96-byte slice records (volume kind); then the name block: an int32 length L in a 16-byte
// field and L bytes of relative file names joined with ",".
//
// Names are written with "%" and "," escaped as "%25" and "%2C", so that a file name with a
// comma still gives one name per record; names without either character are stored as
// they are. Reading checks everything a hostile file could get wrong (sizes, counts,
// dimensions, pixel types, non-finite numbers, names that would leave the series folder)
// and rejects the file as a whole; writing goes through a temporary file and a rename, so
// a cache path never holds a half-written file.
#pragma once

#include "imaging/data/isScanRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace isImageSDK {

constexpr std::size_t kPrebinHeaderSize = 68;
constexpr std::size_t kVolumeRecordSize = 596;
constexpr std::size_t kSliceRecordSize = 96;
constexpr std::size_t kNameBlockHeaderSize = 16;
constexpr int kPrebinMaxCount = 32767;

// The volume record: series-wide values taken from the first slice of the ordered stack.
struct isVolumeRecord {
    int32_t columns = 0;
    int32_t rows = 0;
    int32_t slices = 0;
    float spacingX = 1.0f;
    float spacingY = 1.0f;
    float spacingZ = 1.0f;
    int32_t posture = 0;
    int32_t headFeet = 0;
    engine::Mat4 matrix;
    int32_t modality = 0;
    std::string institution;
    std::string seriesDescription;
    isDateTime seriesTime = kZeroDateTime;
    std::string patientName;
    std::string patientID;
    char sex = 0;
    std::string patientAge;
    float patientWeight = 0.0f;
    float patientSize = 0.0f;
    std::string studyID;
    std::string seriesNumber;
    int32_t pixelType = 0;
    float windowWidth = 0.0f;
    float windowCenter = 0.0f;
};

// The per-slice values of the volume kind.
struct isSliceRecord {
    int32_t instanceNumber = 0;
    int32_t bitsAllocated = 0;
    float rescaleIntercept = 0.0f;
    float rescaleSlope = 1.0f;
    int32_t signMode = 0;
    isDateTime acquisitionTime = kZeroDateTime;
    isDateTime injectionTime = kZeroDateTime;
    bool timesValid = false;
    float halfLife = 0.0f;
    int32_t decayCorrection = 0;
    float decayFactor = 0.0f;
    float totalDose = 0.0f;
    int32_t units = 0;
    float suvFactor = 0.0f;
};

// What a series cache holds.
struct isPrebinContents {
    bool isVolume = false;
    isDateTime written = kZeroDateTime;
    std::vector<isScanRecord> records;   // series kind
    isVolumeRecord volume;               // volume kind
    std::vector<isSliceRecord> slices;   // volume kind
    std::vector<std::string> names;      // one per record or slice, relative to the series folder

    int count() const { return static_cast<int>(names.size()); }
    // Bytes of the pixel cache of this series: every slice's columns × rows × frames ×
    // bytes a sample, in 64 bits.
    uint64_t pixelCacheSize() const;
};

enum class isPrebinStatus {
    ok,
    unreadable,    // missing file or short header
    badSignature,  // not a series cache
    badKind,       // neither "series" nor "volume": left alone
    invalid,       // a cache, but damaged or inconsistent
};

class isPrebinFile {
public:
    // The file image of a series cache of these records, in this order.
    static std::vector<uint8_t> encodeSeries(const std::vector<isScanRecord>& records);
    // The file image of a volume cache: `ordered` are the slices in volume order.
    static std::vector<uint8_t> encodeVolume(const std::vector<isScanRecord>& ordered, float spacingZ);

    // Write the file image to path (through a temporary file and a rename). False, with no
    // file left at path, when anything fails or the records do not fit the format.
    static bool writeSeries(const std::string& path, const std::vector<isScanRecord>& records);
    static bool writeVolume(const std::string& path, const std::vector<isScanRecord>& ordered, float spacingZ);

    // Parses a whole file image. On failure `reason` (when given) says what was wrong.
    static isPrebinStatus parse(const uint8_t* data, std::size_t size, isPrebinContents& out,
                                std::string* reason = nullptr);
    static isPrebinStatus read(const std::string& path, isPrebinContents& out, std::string* reason = nullptr);

    // True when the file at path starts with a full header carrying the signature.
    static bool hasSignature(const std::string& path);

    // Name escaping of the name block.
    static std::string joinNames(const std::vector<std::string>& names);
    static bool splitNames(const std::string& block, std::vector<std::string>& names);
    // A relative name that stays inside its folder: not empty, not absolute, no NUL, no
    // ".." component.
    static bool isSafeName(const std::string& name);
};

}  // namespace isImageSDK
