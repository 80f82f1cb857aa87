// The colour lookup of a 2D image: window width and level, opacity curve, the value table
// from stored value to grey index, and the 256-entry colour palette.
//
// For integer data the value table maps every stored value of the pixel type's range to a
// grey index 0..255 (lo and below -> 0, hi and above -> 255, the curve in between), so
// windowing costs two lookups a pixel. Float data (dataKind 2) builds no table; it is
// windowed directly (see isWindowing.h).
//
// Every setWindow posts notification kNotifyWindowChanged (queued, sender the clut, object
// `notifyTarget`, text {"ww":"...","wl":"..."}). A width of 0 or below is stored as the
// smallest positive width (1 for whole-number windows), so no consumer ever divides by
// zero.
#pragma once

#include "imaging/data/isObject.h"

#include <cstdint>

namespace isImageSDK {

enum isOpacityCurve : int32_t { kCurveLinear = 0, kCurveLog10 = 1, kCurveLog10Inverse = 2 };

class isClut : public isObject {
public:
    // Allocated, initialised and autoreleased; null when init fails.
    static isClut* create();
    ~isClut() override;

    bool init() override;
    void releaseResources() override { releaseBuffers(); }
    void releaseBuffers();

    // Float form: stored as is for float data (dataKind 2), else truncated to the integer form.
    void setWindow(float width, float level);
    void setWindow(int width, int level);
    // Rebuilds the value table when dirty.
    void updateTable();
    // Brings the table's range to a pixel type (0..4); marks the table dirty when it changes.
    void setDataKind(int32_t pixelType);
    void setCurve(int32_t c);
    void getPaletteRGB(uint8_t out[768]) const;
    void setPaletteRGB(const uint8_t rgb[768]);

    int32_t dataKind = 0;
    uint8_t* valueTable = nullptr;
    int32_t tableSize = 256;
    int32_t outHigh = 255;
    int32_t outLow = 0;
    int32_t rangeMax = 255;
    int32_t rangeMin = 0;
    float windowLevel = 128.0f;
    float windowWidth = 255.0f;
    uint32_t* palette = nullptr;  // 0xRRGGBBAA
    bool dirty = true;
    bool autoUpdate = true;
    void* notifyTarget = nullptr;
    int32_t curve = kCurveLinear;
};

}  // namespace isImageSDK
