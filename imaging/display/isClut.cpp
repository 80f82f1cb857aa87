/*
 * Keeps a clut's window, its value table for integer pixel types and its RGBA palette, and
 * announces window changes. setWindow stores the window, rebuilds the table when autoUpdate is
 * set, and posts the width and level as text. setDataKind fixes the value range and table size the
 * next rebuild uses. updateTable maps every stored value of that range to a grey index through the
 * window and the curve. The clut owns both arrays, and releaseBuffers frees them.
 */
#include "imaging/display/isClut.h"

#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSText.h"
#include "framework/UIJson.h"
#include "imaging/data/isTypes.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace isImageSDK {

namespace {

// The JSON holds both values as strings. The previous queued post to the same target is cancelled
// first.
void postWindow(isClut* clut, const std::string& ww, const std::string& wl) {
    std::string json;
    NSUI::UIJson::setJsonString(json, "ww", ww);
    NSUI::UIJson::setJsonString(json, "wl", wl);
    // A drag changes the window at every mouse move: only the newest text waits for delivery.
    NSUI::NSNotificationCenter* centre = NSUI::NSNotificationCenter::getInstance();
    centre->cancelPosts(clut, NSUI::kNotifyWindowChanged, clut->notifyTarget);
    centre->postText(clut, NSUI::kNotifyWindowChanged, json, clut->notifyTarget, false);
}

}  // namespace

// Nothrow allocation, so an out-of-memory condition returns null instead of throwing.
isClut* isClut::create() {
    auto* c = new (std::nothrow) isClut();
    if (!c) return nullptr;
    if (!c->init()) {
        c->release();
        return nullptr;
    }
    c->autorelease();
    return c;
}

isClut::~isClut() { releaseBuffers(); }

// Nulling the pointers lets the destructor, releaseResources and init each call this in any order
// without freeing twice.
void isClut::releaseBuffers() {
    delete[] palette;
    palette = nullptr;
    delete[] valueTable;
    valueTable = nullptr;
}

// Resets to an 8-bit range and an ascending grey palette (entry 128 becomes 0x808080FF). With
// level 128 and width 255 the table comes out as the identity: lo = trunc(0.5) = 0, hi =
// trunc(255.5) = 255, a = 1, b = 0.
bool isClut::init() {
    isObject::init();
    dataKind = 0;
    tableSize = 256;
    outHigh = 255;
    outLow = 0;
    rangeMax = 255;
    rangeMin = 0;
    windowLevel = 128.0f;
    windowWidth = 255.0f;
    dirty = true;
    autoUpdate = true;
    notifyTarget = nullptr;
    curve = kCurveLinear;
    releaseBuffers();
    palette = new uint32_t[256];
    for (uint32_t i = 0; i < 256; ++i) palette[i] = (i << 24) | (i << 16) | (i << 8) | 0xFFu;
    updateTable();
    return true;
}

// For float data a width that is not positive (NaN included) becomes the smallest positive normal
// float, and no table is built. Other kinds go through the integer form; NaN becomes 0, and values
// at or beyond ±2147483520 saturate to the int limits instead of overflowing the cast.
void isClut::setWindow(float width, float level) {
    if (dataKind == kPixelF32) {
        if (!(width > 0)) width = std::numeric_limits<float>::min();
        windowWidth = width;
        windowLevel = level;
        NSUI::NSNotificationCenter::getInstance()->cancelPosts(this, NSUI::kNotifyWindowChanged, notifyTarget);
        postWindow(this, NSUI::formatText("%.1f", width), NSUI::formatText("%.1f", level));
        return;
    }
    auto toInt = [](float v) {
        if (!(v == v)) return 0;
        if (v >= 2147483520.0f) return std::numeric_limits<int>::max();
        if (v <= -2147483520.0f) return std::numeric_limits<int>::min();
        return static_cast<int>(v);
    };
    setWindow(toInt(width), toInt(level));
}

// State changes only when width or level moves by 0.01 or more, but the post goes out every time,
// even for an unchanged window.
void isClut::setWindow(int width, int level) {
    if (width < 1) width = 1;  // the smallest positive whole width
    if (std::fabs(windowLevel - static_cast<float>(level)) >= 0.01f ||
        std::fabs(windowWidth - static_cast<float>(width)) >= 0.01f) {
        windowLevel = static_cast<float>(level);
        windowWidth = static_cast<float>(width);
        dirty = true;
        if (autoUpdate) updateTable();
    }
    postWindow(this, NSUI::formatText("%i", width), NSUI::formatText("%i", level));
}

// Returns early only when the kind is unchanged and a table exists. Every kind other than the two
// named ones, float included, gets the 0..65535 range with 65536 entries.
void isClut::setDataKind(int32_t pixelType) {
    if (pixelType == dataKind && valueTable) return;
    dataKind = pixelType;
    if (pixelType == kPixelU8) {
        rangeMin = 0;
        rangeMax = 255;
        tableSize = 256;
    } else if (pixelType == kPixelS16) {
        rangeMin = -32768;
        rangeMax = 32767;
        tableSize = 65536;
    } else {
        rangeMin = 0;
        rangeMax = 65535;
        tableSize = 65536;
    }
    dirty = true;
    if (autoUpdate) updateTable();
}

void isClut::setCurve(int32_t c) {
    if (c == curve) return;
    curve = c;
    dirty = true;
    if (autoUpdate) updateTable();
}

// Each rebuild allocates a fresh zeroed table of tableSize bytes; float data keeps it all zero. lo
// and hi are truncated, clamped to the range and kept at least one apart. Linear example for a
// signed 16-bit range, level 40, width 400: lo -160, hi 240, a 0.6375, b 102, so value 40 maps to
// 127. The log curves scale the window to 0..9, so log10(k + 1) runs from 0 to 1; the midpoint
// gives log10(5.5) × 255 ≈ 188. Values below lo give 0 and values above hi give 255, whatever
// outLow and outHigh are.
void isClut::updateTable() {
    if (!dirty && valueTable) return;
    delete[] valueTable;
    valueTable = new uint8_t[static_cast<size_t>(tableSize)];
    std::memset(valueTable, 0, static_cast<size_t>(tableSize));
    dirty = false;
    if (dataKind == kPixelF32) return;

    const double width = windowWidth > 0 ? windowWidth : 1.0;
    double lo = std::trunc(static_cast<double>(windowLevel) - 0.5 * width);
    double hi = std::trunc(static_cast<double>(windowLevel) + 0.5 * width);
    if (lo < rangeMin) lo = rangeMin;
    if (hi > rangeMax) hi = rangeMax;
    if (hi <= lo) hi = lo + 1;
    const int64_t ilo = static_cast<int64_t>(lo), ihi = static_cast<int64_t>(hi);

    const double a = (outHigh - outLow) / (hi - lo);
    const double b = (outLow * hi - outHigh * lo) / (hi - lo);
    const int64_t n = ihi - ilo;
    const float step = static_cast<float>(9.0 / static_cast<double>(n));
    for (int64_t x = rangeMin; x <= rangeMax; ++x) {
        const int64_t pos = x - rangeMin;
        if (pos < 0 || pos >= tableSize) continue;
        int v;
        if (x < ilo) {
            v = 0;
        } else if (x > ihi) {
            v = 255;
        } else if (x == ihi) {
            // The upper bound is the top of every curve; the formulas below can fall a
            // rounding step short of it.
            v = curve == kCurveLinear ? outHigh : 255;
        } else if (curve == kCurveLog10) {
            const float ks = static_cast<float>(x - ilo) * step;
            v = static_cast<int>(std::log10(ks + 1.0f) * 255.0f);
        } else if (curve == kCurveLog10Inverse) {
            const float js = static_cast<float>(ihi - x) * step;
            v = static_cast<int>((1.0 - static_cast<double>(std::log10(js + 1.0f))) * 255.0);
        } else {
            v = static_cast<int>(static_cast<double>(x) * a + b);
        }
        valueTable[pos] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

// Drops the alpha byte. Without a palette it produces the same ascending grey that init stores.
void isClut::getPaletteRGB(uint8_t out[768]) const {
    for (int i = 0; i < 256; ++i) {
        const uint32_t c = palette ? palette[i] : (static_cast<uint32_t>(i) * 0x01010100u) | 0xFFu;
        out[3 * i] = static_cast<uint8_t>(c >> 24);
        out[3 * i + 1] = static_cast<uint8_t>(c >> 16);
        out[3 * i + 2] = static_cast<uint8_t>(c >> 8);
    }
}

// Allocates the palette on first use; alpha is always 0xFF.
void isClut::setPaletteRGB(const uint8_t rgb[768]) {
    if (!palette) palette = new uint32_t[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = (static_cast<uint32_t>(rgb[3 * i]) << 24) | (static_cast<uint32_t>(rgb[3 * i + 1]) << 16) |
                     (static_cast<uint32_t>(rgb[3 * i + 2]) << 8) | 0xFFu;
}

}  // namespace isImageSDK
