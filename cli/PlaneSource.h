// The image behind the `render` and `roi` commands: a DICOM file or a series folder,
// loaded as the viewer loads it, and the plane of it a view shows (the stored slice, an
// axial, sagittal or coronal plane with an optional slab, or an oblique plane rotated
// about the volume centre).
#pragma once

#include "engine/Ref.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isObject.h"

#include <string>

namespace cli {

struct PlaneInput {
    engine::RefPtr<isImageSDK::isImageFilter> source;  // the file or series reader
    isImageSDK::isImageData* image = nullptr;          // its output, every slice loaded
    bool isFolder = false;
    double loadMs = 0;
};

// Loads a file or a folder; false with a one-line reason.
bool loadPlaneInput(const std::string& path, PlaneInput& in, std::string& error);

struct PlaneRequest {
    std::string view;  // slice, axial, sagittal, coronal, oblique ("" = slice for a file, axial for a folder)
    int index = -1;    // -1: the middle
    int frame = 0;
    int slab = 1;
    int32_t slabMode = 1;
    int32_t interpolation = 1;
    float rotate[3] = {0, 0, 0};
};

struct PlaneOutput {
    engine::RefPtr<isImageSDK::isImageFilter> filter;  // keeps the plane alive
    engine::RefPtr<isImageSDK::isImageData> shown;     // the plane laid out as the viewer shows it
    isImageSDK::isSliceInfo* slice = nullptr;
    int frame = 0;
    double ms = 0;
};

// True when the view is one of the plane views above.
bool isPlaneView(const std::string& view);
// The default view of an input.
std::string defaultView(const PlaneInput& in);
// Cuts the plane; false with a one-line reason (index or frame out of range, a view the
// input cannot give). Every view but the oblique one comes out as the image viewer shows
// it (imaging/display/isDisplayOrientation.h): picture x to the right, y down, and the
// slice's matrix placing picture pixel (x, y) at x * spacingX, y * spacingY.
bool cutPlane(PlaneInput& in, const PlaneRequest& request, PlaneOutput& out, std::string& error);

// Splits "a,b,c" into numbers; false unless every piece is a number and the count matches
// (count 0: any count).
bool parseNumbers(const std::string& text, size_t count, std::vector<double>& values);

}  // namespace cli
