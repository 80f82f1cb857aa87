// Writes synthetic CT, MR and PT series (or single files) filled with a known phantom.
//
// Every geometric choice is an option (size, spacing, orientation, patient position,
// instance order, gaps, gantry tilt, multi-frame, missing tags, transfer syntax), and the
// helpers below give the patient-space point of any pixel and the stored value written
// there, so that a test can compute what a reader must return without trusting it.
#pragma once

#include "tools/generator/Phantom.h"
#include "toolkit/dcmSDK.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace twgen {

enum class InstanceOrder { Ascending, Descending, Shuffled };

struct SeriesOptions {
    std::string modality = "CT";  // "CT", "MR" or "PT"
    int columns = 64;
    int rows = 64;
    int slices = 20;
    double spacingX = 4.0;  // mm between columns
    double spacingY = 4.0;  // mm between rows
    double sliceSpacing = 5.0;
    Point rowDirection{1, 0, 0};
    Point columnDirection{0, 1, 0};
    // Position of the first pixel of slice 0; when `centered`, chosen so that the volume is
    // centred on the patient-space origin (where the phantom is).
    bool centered = true;
    Point origin{0, 0, 0};
    std::string patientPosition = "HFS";
    InstanceOrder order = InstanceOrder::Ascending;
    unsigned seed = 1;
    // Standard deviation of Gaussian noise added to every pixel, in output units (HU for
    // CT); 0 writes the phantom's exact values. The noise of a slice depends only on the
    // seed and the slice, so a series is written the same way every time.
    double noise = 0.0;
    std::vector<int> gaps;     // slice indices left out
    double tiltDegrees = 0.0;  // gantry tilt: slices shear along the column direction
    bool multiFrame = false;   // one file holding every slice as a frame, each with its position
    std::vector<std::pair<std::uint16_t, std::uint16_t>> missingTags;
    // Texts set on every file after the standard attributes (override or add), e.g.
    // {0x0028, 0x0004, "MONOCHROME1"}.
    struct Tag {
        std::uint16_t group, element;
        std::string value;
    };
    std::vector<Tag> extraTags;
    dcmSDK::TransferSyntax syntax = dcmSDK::TransferSyntax::ExplicitLittle;
    int bitsAllocated = 16;  // 8 or 16
    bool isSigned = false;
    double rescaleSlope = 1.0;
    double rescaleIntercept = 0.0;
    double windowCenter = 40.0;
    double windowWidth = 400.0;  // 0: no window written
    std::string patientName = "Phantom^Test";
    std::string patientID = "PHANTOM1";
    std::string studyUID;  // generated when empty
    std::string seriesUID;
    int seriesNumber = 1;
    Phantom phantom = Phantom::ct();

    // Sensible defaults for a modality: CT unsigned with intercept -1024, MR unsigned,
    // PT signed with a fractional slope.
    static SeriesOptions forModality(const std::string& modality);
};

struct GeneratedFile {
    std::string path;
    int slice = 0;           // geometric index (0 = first position)
    int instanceNumber = 0;
};

// Patient-space position of the first pixel of slice k.
Point slicePosition(const SeriesOptions& o, int k);
// Patient-space centre of pixel (column i, row j) of slice k.
Point pixelPoint(const SeriesOptions& o, int k, int i, int j);
// The value of the phantom there (output units) and the stored value written for it.
double phantomValue(const SeriesOptions& o, int k, int i, int j);
std::int32_t storedValue(const SeriesOptions& o, double value);

// Writes the series into `folder` (created when missing) as IM0001.dcm, IM0002.dcm, ...
// numbered by instance. False when any file cannot be written.
bool writeSeries(const SeriesOptions& o, const std::string& folder, std::vector<GeneratedFile>* files = nullptr);
// Writes slice k alone to `path`.
bool writeSlice(const SeriesOptions& o, int k, int instanceNumber, const std::string& path);

}  // namespace twgen
