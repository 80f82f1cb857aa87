/*
 * Turns a frame of a stored slice into display values by two routes. windowToRGB fills an RGB
 * buffer on the processor. encodeTexels16, windowUniforms and the shader sources feed a GPU
 * program that repeats the same mapping. Both routes use the clut's width, level and curve. For
 * float data, the scale and offset from floatTextureScale must be passed on to windowUniforms so
 * that the window bounds land in texel units. A process-wide atomic flag says whether the GPU
 * program may still be used, and checkSlowFrame clears it at most once.
 */
#include "imaging/display/isWindowing.h"

#include "engine/Log.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace isImageSDK {

namespace {

// Starts true and nothing in this file sets it back, so once checkSlowFrame clears it, the CPU
// path holds for the rest of the run.
std::atomic<bool> gCubicShaderEnabled{true};

template <class T>
void tableToRGB(const T* src, size_t n, const uint8_t* table, int32_t rangeMin, const uint8_t pal[768], uint8_t* out) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t idx = table[static_cast<int32_t>(src[i]) - rangeMin];
        const uint8_t* c = pal + 3 * idx;
        out[0] = c[0];
        out[1] = c[1];
        out[2] = c[2];
        out += 3;
    }
}

}  // namespace

int floatGreyIndex(float v, float width, float level, int32_t curve) {
    // A zero, negative or NaN width becomes the smallest positive float, so the window collapses
    // to a step at the level.
    if (!(width > 0)) width = std::numeric_limits<float>::min();
    const float lo = level - 0.5f * width;
    const float hi = level + 0.5f * width;
    if (v >= hi) return 255;
    if (!(v > lo)) return 0;
    float g;
    // With width 100 and level 50 (lo 0, hi 100), v = 50 gives log10(50 × 0.09 + 1) × 255 = 188.8,
    // so index 188; the linear rule gives 127.
    if (curve == kCurveLog10) {
        g = std::log10((v - lo) * (9.0f / (hi - lo)) + 1.0f) * 255.0f;
    } else if (curve == kCurveLog10Inverse) {
        // The same window and v = 50 give (1 − log10(5.5)) × 255 = 66.2, so index 66. The curve
        // rises fast near the upper bound instead of the lower.
        g = static_cast<float>((1.0 - std::log10((hi - v) * (9.0f / (hi - lo)) + 1.0f)) * 255.0);
    } else {
        g = (v - lo) * (1.0f / width) * 255.0f;
    }
    if (!(g > 0.0f)) return 0;  // also NaN
    if (g >= 255.0f) return 255;
    return static_cast<int>(g);
}

bool windowToRGB(const isSliceInfo& slice, int frame, isClut& clut, uint8_t* out) {
    // A frame count of zero or less counts as one frame, so frame 0 is accepted for a single-frame
    // slice.
    if (frame < 0 || frame >= std::max<int>(1, slice.frames) || slice.columns <= 0 || slice.rows <= 0) return false;
    const size_t n = static_cast<size_t>(slice.columns) * slice.rows;
    if (!slice.pixels) {
        const uint8_t v = (slice.modality == kModalityPT || slice.modality == kModalityNM) ? 255 : 0;
        std::memset(out, v, n * 3);
        return true;
    }
    // Frames are stored back to back. For a 512 × 512 s16 slice, each frame is 524288 bytes, so
    // frame 2 starts at byte 1048576.
    const uint8_t* frameBase = slice.pixels + n * bytesPerSample(slice.pixelType) * static_cast<size_t>(frame);
    if (slice.pixelType == kPixelRGB) {
        std::memcpy(out, frameBase, n * 3);
        return true;
    }
    clut.setDataKind(slice.pixelType);
    clut.dirty = clut.dirty || !clut.valueTable;
    clut.updateTable();
    uint8_t pal[768];
    clut.getPaletteRGB(pal);
    switch (slice.pixelType) {
        case kPixelU8:
            tableToRGB(frameBase, n, clut.valueTable, clut.rangeMin, pal, out);
            break;
        case kPixelS16:
            tableToRGB(reinterpret_cast<const int16_t*>(frameBase), n, clut.valueTable, clut.rangeMin, pal, out);
            break;
        case kPixelU16:
            tableToRGB(reinterpret_cast<const uint16_t*>(frameBase), n, clut.valueTable, clut.rangeMin, pal, out);
            break;
        // Float samples have no value table, so each one is windowed through floatGreyIndex and
        // only the palette lookup remains.
        case kPixelF32: {
            const float* src = reinterpret_cast<const float*>(frameBase);
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* c = pal + 3 * floatGreyIndex(src[i], clut.windowWidth, clut.windowLevel, clut.curve);
                out[3 * i] = c[0];
                out[3 * i + 1] = c[1];
                out[3 * i + 2] = c[2];
            }
            break;
        }
        default:
            return false;
    }
    return true;
}

void floatTextureScale(const float* values, size_t count, float& scale, float& offset) {
    float m = 1e8f, M = -1e8f;
    for (size_t i = 0; i < count; ++i) {
        if (values[i] < m) m = values[i];
        if (values[i] > M) M = values[i];
    }
    // A constant frame gets a span of one instead of zero. All values 5 give scale 65535 and
    // offset −327675, which maps 5 to 0. For the range −1000..3000, value 1000 maps to 32767.5.
    const float r = m >= M ? (m + 1.0f) - m : M - m;
    scale = 65535.0f / r;
    offset = -m * 65535.0f / r;
}

bool encodeTexels16(const isSliceInfo& slice, int frame, std::vector<uint16_t>& texels, float& scale, float& offset) {
    scale = 1.0f;
    offset = 0.0f;
    if (!slice.pixels || slice.pixelType == kPixelRGB || frame < 0 || frame >= std::max<int>(1, slice.frames))
        return false;
    const size_t n = static_cast<size_t>(slice.columns) * slice.rows;
    const uint8_t* base = slice.pixels + n * bytesPerSample(slice.pixelType) * static_cast<size_t>(frame);
    texels.resize(n);
    switch (slice.pixelType) {
        case kPixelU8:
            for (size_t i = 0; i < n; ++i) texels[i] = base[i];
            break;
        case kPixelS16: {
            const int16_t* s = reinterpret_cast<const int16_t*>(base);
            // Flipping the sign bit adds 32768 modulo 65536, so −1000 becomes 31768 and 32767
            // becomes 65535. Signed order is kept in the unsigned texels.
            for (size_t i = 0; i < n; ++i) texels[i] = static_cast<uint16_t>(static_cast<uint16_t>(s[i]) ^ 0x8000u);
            break;
        }
        case kPixelU16:
            std::memcpy(texels.data(), base, n * 2);
            break;
        case kPixelF32: {
            const float* f = reinterpret_cast<const float*>(base);
            floatTextureScale(f, n, scale, offset);
            for (size_t i = 0; i < n; ++i) {
                const float t = f[i] * scale + offset;
                // Results below zero, and NaN (which fails t > 0), become 0; results at or above
                // 65535 clamp to 65535.
                texels[i] = static_cast<uint16_t>(!(t > 0.0f) ? 0.0f : (t >= 65535.0f ? 65535.0f : std::trunc(t)));
            }
            break;
        }
        default:
            return false;
    }
    return true;
}

isWindowUniforms windowUniforms(const isClut& clut, int32_t pixelType, float valueScale, float valueOffset, int width,
                                int height) {
    isWindowUniforms u;
    const float W = clut.windowWidth > 0 ? clut.windowWidth : 1.0f;
    float L = clut.windowLevel;
    float lo, hi, span = W;
    // S16 texels were shifted by 32768 in encodeTexels16, so the level moves by the same amount.
    // Level 40 and width 400 give bounds 32608 and 33008.
    if (pixelType == kPixelS16) {
        L += 32768.0f;
        lo = L - 0.5f * W;
        hi = L + 0.5f * W;
    } else {
        lo = L - 0.5f * W;
        hi = lo + W;
    }
    // Float bounds are carried into texel units with the frame's scale and offset, so the span is
    // recomputed from them. U8 recomputes it too, which equals W up to rounding; U16 and S16 keep
    // span = W.
    if (pixelType == kPixelF32) {
        lo = lo * valueScale + valueOffset;
        hi = hi * valueScale + valueOffset;
        span = hi - lo;
    } else if (pixelType == kPixelU8) {
        span = hi - lo;
    }
    // Keeps the 255/span and 9/span factors finite when the float mapping collapses the window.
    if (!(span > 0)) span = std::numeric_limits<float>::min();
    // Curves outside 0..2 fall back to linear, matching the program choice in windowProgramCurve.
    u.opacity = (clut.curve >= 0 && clut.curve <= 2) ? clut.curve : 0;
    u.wwMin = lo;
    u.wwMax = hi;
    u.wwLinear = 255.0f / span;
    // Matches the CPU log rule: log10(x × 9/span + 1) runs from 0 at the lower bound to 1 at the
    // upper.
    u.wwLogRatio = 9.0f / span;
    u.pt = pixelType == kPixelRGB ? 2 : 1;
    u.fs = 0;
    u.vw = static_cast<float>(width);
    u.vh = static_cast<float>(height);
    return u;
}

bool cubicShaderEnabled() { return gCubicShaderEnabled.load(); }

// Once the flag is clear, every call answers true without checking the time. The first frame over
// kSlowFrameSeconds clears it. compare_exchange lets only the caller that actually flips the flag
// write the log line, even when several callers race.
bool checkSlowFrame(double secondsPerFrame) {
    if (!gCubicShaderEnabled.load()) return true;
    if (secondsPerFrame > kSlowFrameSeconds) {
        bool expected = true;
        if (gCubicShaderEnabled.compare_exchange_strong(expected, false))
            engine::log("Rendering is too slow. Disable cubic shader program.");
        return true;
    }
    return false;
}

const char* windowVertexShader() {
    return R"(#version 120
attribute vec4 a_position;
attribute vec2 a_texCoord;
attribute vec4 a_color;
uniform mat4 u_MVPMatrix;
varying vec2 v_texCoord;
varying vec4 v_color;
void main() {
    gl_Position = u_MVPMatrix * a_position;
    v_texCoord = a_texCoord;
    v_color = a_color;
}
)";
}

namespace {

const char* const kFragmentHead = R"(#version 120
uniform sampler2D u_texture;
uniform sampler2D u_palette;
uniform int u_opacity;
uniform float u_wwMin;
uniform float u_wwLinear;
uniform float u_wwMax;
uniform float u_wwLogRatio;
uniform int u_pt;
uniform int u_fs;
uniform float u_vw;
uniform float u_vh;
varying vec2 v_texCoord;
varying vec4 v_color;
)";

// Texels are 16-bit values uploaded as two bytes a pixel, low byte first: the low byte
// arrives as luminance, the high byte as alpha. Filtering the bytes would mix them, so the
// texture is read nearest and the decoded values are interpolated here, with the fraction
// on a 1/256 grid as filtering hardware does (texel centres read exactly).
const char* const kValueFromBytes = R"(float texel(vec2 ij) {
    ij = clamp(ij, vec2(0.0), vec2(u_vw - 1.0, u_vh - 1.0));
    vec4 t = texture2D(u_texture, (ij + 0.5) / vec2(u_vw, u_vh));
    return floor(t.a * 255.0 + 0.5) * 256.0 + floor(t.r * 255.0 + 0.5);
}
float value() {
    vec2 p = v_texCoord * vec2(u_vw, u_vh) - 0.5;
    vec2 i0 = floor(p);
    vec2 f = floor((p - i0) * 256.0 + 0.5) / 256.0;
    float top = mix(texel(i0), texel(i0 + vec2(1.0, 0.0)), f.x);
    float bottom = mix(texel(i0 + vec2(0.0, 1.0)), texel(i0 + vec2(1.0, 1.0)), f.x);
    return mix(top, bottom, f.y);
}
)";

// Texels in one 16-bit channel, read through the texture unit's own linear filter: one read
// a fragment instead of four plus the decoding of their bytes. Software GL runs the program
// on the processor, where those reads are most of a frame's cost.
const char* const kValueFiltered = R"(float value() {
    return texture2D(u_texture, v_texCoord).r * 65535.0;
}
)";

// The body of main(), one program a curve. Software GL runs every branch of a program on
// every fragment, so a curve chosen by a uniform would cost each fragment both logarithms.
// RGB slices never reach these programs (they are windowed on the processor).
const char* const kFragmentMainHead = R"(void main() {
    float v = value();
    float g;
    if (v <= u_wwMin) g = 0.0;
    else if (v >= u_wwMax) g = 255.0;
)";
const char* const kGreyLinear = R"(    else g = (v - u_wwMin) * u_wwLinear;
)";
const char* const kGreyLog = R"(    else g = log((v - u_wwMin) * u_wwLogRatio + 1.0) / log(10.0) * 255.0;
)";
const char* const kGreyLogInverse = R"(    else g = (1.0 - log((u_wwMax - v) * u_wwLogRatio + 1.0) / log(10.0)) * 255.0;
)";
const char* const kFragmentMainTail = R"(    g = clamp(floor(g), 0.0, 255.0);
    vec3 c = texture2D(u_palette, vec2((g + 0.5) / 256.0, 0.5)).rgb;
    gl_FragColor = vec4(c, 1.0) * v_color;
}
)";

// The else-branches of the grey rules continue the if/else opened in kFragmentMainHead. The pieces
// therefore form a valid program only in this order.
std::string fragmentSource(const char* value, int32_t curve) {
    const char* body = curve == kCurveLog10 ? kGreyLog : curve == kCurveLog10Inverse ? kGreyLogInverse : kGreyLinear;
    return std::string(kFragmentHead) + value + kFragmentMainHead + body + kFragmentMainTail;
}

}  // namespace

const char* windowFragmentShader(int32_t curve) {
    // Built once on first use as function-local statics, so the returned pointers stay valid for
    // the whole run; the curve is reduced to 0..2 before indexing.
    static const std::string sources[3] = {fragmentSource(kValueFromBytes, 0), fragmentSource(kValueFromBytes, 1),
                                           fragmentSource(kValueFromBytes, 2)};
    return sources[windowProgramCurve(curve)].c_str();
}

const char* windowFragmentShaderFiltered(int32_t curve) {
    static const std::string sources[3] = {fragmentSource(kValueFiltered, 0), fragmentSource(kValueFiltered, 1),
                                           fragmentSource(kValueFiltered, 2)};
    return sources[windowProgramCurve(curve)].c_str();
}

int32_t windowProgramCurve(int32_t curve) { return curve >= 0 && curve <= 2 ? curve : 0; }

}  // namespace isImageSDK
