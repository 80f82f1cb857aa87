// The image container of the imaging core.
//
// An isImageData is either a regular volume (all slices share size, spacing, pixel type
// and one placement; usually one contiguous pixel buffer) or an ordered stack of
// independent images, each with its own geometry. Each slice (or multi-frame image) is an
// isSliceInfo record with its pixels and everything a viewer needs to place and window it.
//
// `matrix` maps volume index space to world millimetres: column 0 is the row direction
// (image x), column 1 the column direction (image y), column 2 the slice direction, column
// 3 the world position of the first voxel of the first slice.
//
// Reading accessors (getSlice, getVolumeBuffer, isInverted, getDefaultWindow) pull the
// pipeline first; getSpacing, getDimensions and isVolume update the structure first.
// Pixel allocations are limited to kMemoryLimit bytes each; a refusal posts
// kNotifyOutOfMemory.
#pragma once

#include "engine/Math.h"
#include "imaging/data/isObject.h"
#include "imaging/data/isTypes.h"

#include <atomic>
#include <string>
#include <vector>

namespace isImageSDK {

struct isDateTime {
    int32_t year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The record of one slice or one multi-frame image.
struct isSliceInfo {
    isSliceInfo() = default;
    ~isSliceInfo();
    isSliceInfo(const isSliceInfo&) = delete;
    isSliceInfo& operator=(const isSliceInfo&) = delete;

    // Copies every value but the pixels (and the ownership of pixels) from another record.
    void copyValuesFrom(const isSliceInfo& o);
    size_t pixelBytes() const;  // frames * rows * columns * bytes a sample, in 64 bits

    uint8_t* pixels = nullptr;  // owned unless it points into the volume buffer
    bool ownsPixels = false;
    int32_t columns = 0;
    int32_t rows = 0;
    float spacingX = 1.0f;
    float spacingY = 1.0f;
    bool spacingKnown = true;
    int16_t frames = 1;
    int32_t pixelType = 0;
    int32_t posture = 0;
    int32_t headFeet = 0;
    engine::Mat4 matrix;
    bool geometryValid = true;
    std::string filePath;
    int32_t modality = kModalityOther;
    float rescaleIntercept = 0.0f;
    float rescaleSlope = 1.0f;
    float windowWidth = 255.0f;
    float windowCenter = 128.0f;
    int32_t signMode = 1;  // pixel representation, plus 2 for MONOCHROME1
    std::atomic<bool> loaded{true};
    isDateTime acquisitionTime;
    isDateTime injectionTime;
    bool timesValid = false;
    float halfLife = 0.0f;
    int32_t decayCorrection = 0;  // 1 ADMIN, 2 START, 3 NONE, 4 other or absent
    float decayFactor = 0.0f;
    int16_t patientSex = 3;  // 1 male, 2 female, 3 other
    int32_t units = 3;       // 1 BQML, 2 CNTS, 3 other
    float totalDose = -1.0f;
    float patientWeight = -1.0f;
    float patientSize = -1.0f;
    float suvFactor = 0.0f;
    std::string scanOptions;
    int16_t triggerTime = 0;
};

class isImageData : public isFilterObject {
public:
    isImageData() = default;
    ~isImageData() override;

    bool init() override;               // resets the geometry
    void releaseResources() override;   // frees the slices
    isFilterObject* getOutput() override { return nullptr; }  // a sink

    void clearSlices();
    void resetGeometry();

    // A regular volume of n slices (one buffer when n > 1 and it fits the limit, else one
    // buffer a slice). False, with kNotifyOutOfMemory posted, when the pixels cannot be
    // allocated.
    bool allocateVolume(int columns, int rows, int n, float spacingX, float spacingY, float spacingZ,
                        int32_t pixelType, int32_t posture, int32_t headFeet, const engine::Mat4& matrix);
    // Appends an independent image; null (kNotifyOutOfMemory posted) when its pixels cannot
    // be allocated.
    isSliceInfo* appendSlice(int columns, int rows, int frames, float spacingX, float spacingY, int32_t pixelType,
                             int32_t posture, int32_t headFeet, const engine::Mat4& matrix);
    // appendSlice with the record's geometry, its values, its pixels (zeros when it has
    // none) and its loaded flag.
    bool addSliceCopy(const isSliceInfo& record);
    // Points the slices of a volume held in one buffer at `mapping` (a private mapping of
    // `length` bytes, at least the volume's) and frees the volume's own buffer; the mapping
    // is unmapped with the slices. False, and nothing changed, when the volume is not one
    // buffer or the mapping is shorter than its pixels.
    bool adoptMappedPixels(uint8_t* mapping, size_t length);

    // Pipeline-pulling accessors.
    isSliceInfo* getSlice(int index);
    engine::Vec3 getSpacing();
    void getDimensions(int dims[3]);
    bool isVolume();
    uint8_t* getVolumeBuffer();  // null unless a volume
    bool isInverted();           // MONOCHROME1
    void getDefaultWindow(float& width, float& center);

    // Plain accessors (no pipeline pull), for producers and loops.
    isSliceInfo* sliceAt(int index) const {
        return index >= 0 && index < static_cast<int>(slices.size()) ? slices[static_cast<size_t>(index)] : nullptr;
    }
    int sliceCount() const { return static_cast<int>(slices.size()); }

    const std::string& getSeriesLabel() const { return seriesLabel; }
    void setSeriesLabel(const std::string& s) { seriesLabel = s; }
    const std::string& getAnnotationText() const { return annotationText; }
    void setAnnotationText(const std::string& s) { annotationText = s; }

    engine::Mat4 matrix;
    uint8_t* volumeBuffer = nullptr;
    float spacing[3] = {1, 1, 1};
    int32_t dimensions[3] = {0, 0, 0};
    bool volume = false;  // "isVolume": a regular volume of more than one slice
    bool contiguous = false;
    std::atomic<bool> valid{false};
    int32_t posture = 0;
    int32_t headFeet = 0;
    int32_t pixelType = 1;
    std::vector<isSliceInfo*> slices;
    std::string seriesLabel;
    std::string annotationText;
    // The file mapping the slices point into (adoptMappedPixels), or null.
    uint8_t* mappedPixels = nullptr;
    size_t mappedBytes = 0;
};

}  // namespace isImageSDK
