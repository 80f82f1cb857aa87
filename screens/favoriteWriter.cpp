/*
 * Turns the slice shown in a view into a single-image DICOM file for the favourites.
 * copyShownSlice makes an owning copy of the slice with the chosen frame at the front.
 * buildFavoriteRecord converts the samples to 16-bit values, using a rescale slope for float data,
 * and fills the converter record with fixed identifiers, window, spacing and patient-space
 * geometry. writeFavoriteImage validates through that record first, then reserves a file name and
 * runs the converter, deleting the file if conversion fails.
 */
#include "screens/favoriteWriter.h"

#include "engine/Log.h"
#include "imaging/data/isGeometry.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isTypes.h"
#include "screens/screenCapture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace screens {

using isImageSDK::isSliceInfo;

// Every record built here carries these same study and series identifiers, together with study ID
// "1", series number "1" and instance number "9000".
const char* const kFavoriteStudyUID = "1.2.826.0.1.3680043.10.1138.1";
const char* const kFavoriteSeriesUID = "1.2.826.0.1.3680043.10.1138.1.1";

namespace {

// The slice matrix maps to table coordinates; the file wants patient coordinates. The
// mapping is a signed permutation, so its inverse is its transpose.
engine::Vec3 worldToPatient(int32_t posture, int32_t headFeet, engine::Vec3 w) {
    // Each output component is the dot product of w with the world image of one patient axis. For
    // example, if patient x maps to world (0, -1, 0), then world (0, 5, 0) gives a patient x of
    // -5.
    const engine::Vec3 ex = isImageSDK::patientToWorld(posture, headFeet, {1, 0, 0});
    const engine::Vec3 ey = isImageSDK::patientToWorld(posture, headFeet, {0, 1, 0});
    const engine::Vec3 ez = isImageSDK::patientToWorld(posture, headFeet, {0, 0, 1});
    return {ex.dot(w), ey.dot(w), ez.dot(w)};
}

void copyText(char* field, size_t size, const std::string& text) {
    // snprintf truncates text longer than size - 1 and always terminates the field.
    std::snprintf(field, size, "%s", text.c_str());
}

}  // namespace

// Null on missing pixels, an empty size or an unknown sample type. The whole pixel block is
// copied, then the first frame's bytes are overwritten with the requested frame. Frame 0, or a
// frame outside 1..frames-1, leaves the first frame in front. The copy owns its pixels.
isSliceInfo* copyShownSlice(const isSliceInfo& slice, int frame) {
    if (!slice.pixels || slice.rows <= 0 || slice.columns <= 0 || isImageSDK::bytesPerSample(slice.pixelType) == 0)
        return nullptr;
    auto* copy = new isSliceInfo();
    copy->copyValuesFrom(slice);
    const size_t bytes = slice.pixelBytes();
    copy->pixels = isImageSDK::allocatePixels(bytes);
    if (!copy->pixels) {
        delete copy;
        return nullptr;
    }
    copy->ownsPixels = true;
    std::memcpy(copy->pixels, slice.pixels, bytes);
    const size_t frameBytes = static_cast<size_t>(slice.rows) * static_cast<size_t>(slice.columns) *
                              static_cast<size_t>(isImageSDK::bytesPerSample(slice.pixelType));
    if (frame > 0 && frame < slice.frames) std::memcpy(copy->pixels, slice.pixels + frameBytes * frame, frameBytes);
    return copy;
}

bool buildFavoriteRecord(const isSliceInfo& s, const std::string& outputPath, std::vector<int16_t>& samples,
                         dcmSDK::PIXEL_Mem_ConvertorData& r, std::string& reason) {
    // Zeroing the record first makes every field that is not set below zero, and makes every text
    // field empty.
    std::memset(&r, 0, sizeof r);
    if (!s.pixels || s.rows <= 0 || s.columns <= 0) {
        reason = "the view shows no image";
        return false;
    }
    const size_t n = static_cast<size_t>(s.rows) * static_cast<size_t>(s.columns);
    samples.assign(n, 0);
    float slope = 1, intercept = 0;
    int32_t isSigned = 1;
    switch (s.pixelType) {
        case isImageSDK::kPixelS16:
            std::memcpy(samples.data(), s.pixels, n * 2);
            break;
        case isImageSDK::kPixelU16:
            // Stored as they are; the file says they are unsigned.
            std::memcpy(samples.data(), s.pixels, n * 2);
            isSigned = 0;
            break;
        case isImageSDK::kPixelU8:
            for (size_t i = 0; i < n; ++i) samples[i] = s.pixels[i];
            break;
        case isImageSDK::kPixelRGB:
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = s.pixels + i * 3;
                // Colour pixels are three bytes each and are reduced to one grey value with the
                // 0.299/0.587/0.114 luminance weights; white (255, 255, 255) gives 255.
                samples[i] = static_cast<int16_t>(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
            }
            break;
        case isImageSDK::kPixelF32: {
            const float* v = reinterpret_cast<const float*>(s.pixels);
            float maxAbs = 0;
            for (size_t i = 0; i < n; ++i)
                if (std::isfinite(v[i])) maxAbs = std::max(maxAbs, std::fabs(v[i]));
            // The largest finite magnitude is scaled to 32000, and the slope undoes the scaling.
            // For maxAbs = 4, factor = 8000, so 2.5 is stored as 20000 and the slope is 0.000125.
            // Below 0.01 the values are only rounded, and non-finite values become 0.
            const float factor = maxAbs < 0.01f ? 1.0f : 32000.0f / maxAbs;
            for (size_t i = 0; i < n; ++i)
                samples[i] = std::isfinite(v[i]) ? static_cast<int16_t>(std::lround(v[i] * factor)) : 0;
            slope = 1.0f / factor;
            break;
        }
        default:
            reason = "the image has a pixel type that cannot be kept";
            return false;
    }
    copyText(r.outputPath, sizeof r.outputPath, outputPath);
    r.pixels = samples.data();
    copyText(r.sourcePath, sizeof r.sourcePath, s.filePath);
    copyText(r.studyUID, sizeof r.studyUID, kFavoriteStudyUID);
    copyText(r.seriesUID, sizeof r.seriesUID, kFavoriteSeriesUID);
    copyText(r.studyID, sizeof r.studyID, "1");
    copyText(r.seriesNumber, sizeof r.seriesNumber, "1");
    copyText(r.instanceNumber, sizeof r.instanceNumber, "9000");
    r.rows = s.rows;
    r.columns = s.columns;
    r.windowWidth = s.windowWidth;
    r.windowCenter = s.windowCenter;
    r.spacingX = s.spacingX;
    r.spacingY = s.spacingY;
    // The matrix's fourth column is the slice origin, and its first two columns are the row and
    // column directions. Only the directions are normalised, because the spacing is written
    // separately.
    const engine::Vec3 origin = worldToPatient(s.posture, s.headFeet, s.matrix.column(3));
    const engine::Vec3 rowDir = worldToPatient(s.posture, s.headFeet, s.matrix.column(0)).normalized();
    const engine::Vec3 colDir = worldToPatient(s.posture, s.headFeet, s.matrix.column(1)).normalized();
    const float o[3] = {origin.x, origin.y, origin.z}, rd[3] = {rowDir.x, rowDir.y, rowDir.z},
                cd[3] = {colDir.x, colDir.y, colDir.z};
    std::memcpy(r.origin, o, sizeof o);
    std::memcpy(r.rowDirection, rd, sizeof rd);
    std::memcpy(r.columnDirection, cd, sizeof cd);
    r.highBit = 15;
    r.rescaleSlope = slope;
    r.rescaleIntercept = intercept;
    r.isSigned = isSigned;
    return true;
}

bool writeFavoriteImage(const isSliceInfo& slice, const std::string& folder, std::string& path, std::string& reason) {
    path.clear();
    std::vector<int16_t> samples;
    dcmSDK::PIXEL_Mem_ConvertorData record;
    // Check the image before a name is taken, so a refusal leaves no empty file.
    if (!buildFavoriteRecord(slice, "", samples, record, reason)) return false;
    const std::string file = reserveMediaFile(folder, "dcm");
    // An empty name from reserveMediaFile is taken to mean that no file could be made in the
    // folder.
    if (file.empty()) {
        reason = "cannot create a file in " + folder;
        return false;
    }
    std::snprintf(record.outputPath, sizeof record.outputPath, "%s", file.c_str());
    dcmSDK::dcmConvertor convertor;
    if (!convertor.convert(record)) {
        std::error_code ec;
        // The reserved file is removed with an error_code, so a failed removal throws nothing and
        // still leaves the write reported as failed.
        std::filesystem::remove(file, ec);
        reason = "the favourite image could not be written to " + file;
        engine::logError("failed to write favorite:%s", file.c_str());
        return false;
    }
    // path is set only on success, so on every failure the caller sees it empty.
    path = file;
    return true;
}

}  // namespace screens
