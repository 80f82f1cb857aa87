// The display paths of a 2D slice: stored values to RGB pixels.
//
// CPU path (windowToRGB): integer data goes through the clut's value table and palette, two
// lookups a pixel; float data is windowed directly with the clut's width, level and curve;
// RGB data is shown as stored; a slice without pixels gives a uniform picture (white for PT
// and NM, black otherwise). Output rows follow the slice's rows: row 0 first.
//
// GPU path support (no GL here): encodeTexels16 builds the 16-bit texel values of a frame
// and windowUniforms the values of the fragment program's uniforms, so the program can
// reproduce the CPU mapping. The GL node that uploads them is isNodeImageByShader.
#pragma once

#include "imaging/data/isImageData.h"
#include "imaging/display/isClut.h"

#include <cstdint>
#include <vector>

namespace isImageSDK {

// Converts frame `frame` of a slice to 8-bit RGB (columns x rows x 3 bytes, written to out).
// Brings the clut's range to the slice's pixel type first. Returns false when the frame
// does not exist (out is then left untouched).
bool windowToRGB(const isSliceInfo& slice, int frame, isClut& clut, uint8_t* out);

// Grey index 0..255 of a float value under a window and curve (the float CPU rule).
int floatGreyIndex(float v, float width, float level, int32_t curve);

// Float slices: the value scale and offset that map the frame's [min, max] to 0..65535.
void floatTextureScale(const float* values, size_t count, float& scale, float& offset);

// 16-bit texel values of one frame (pixel types 0..3): u8 widened, s16 + 32768, u16 as is,
// float trunc(v * scale + offset) clamped to 0..65535. False for RGB or a missing frame.
bool encodeTexels16(const isSliceInfo& slice, int frame, std::vector<uint16_t>& texels, float& scale,
                    float& offset);

// Uniform values of the window fragment program for one draw.
struct isWindowUniforms {
    int32_t opacity = 0;  // u_opacity: the curve, 0 for unknown values
    float wwMin = 0;      // u_wwMin
    float wwLinear = 1;   // u_wwLinear
    float wwMax = 255;    // u_wwMax
    float wwLogRatio = 0; // u_wwLogRatio
    int32_t pt = 1;       // u_pt: 1 grey, 2 RGB
    int32_t fs = 0;       // u_fs
    float vw = 1, vh = 1; // u_vw, u_vh: texture size
};
isWindowUniforms windowUniforms(const isClut& clut, int32_t pixelType, float valueScale, float valueOffset,
                                int width, int height);

// Process-wide: true until a GPU frame takes longer than kSlowFrameSeconds; then every
// node uses the CPU path for the rest of the run.
constexpr double kSlowFrameSeconds = 0.3;
bool cubicShaderEnabled();
// Called by a GPU node before each draw with the engine's seconds per frame; true when the
// node must switch to the CPU path (logs once when the switch happens).
bool checkSlowFrame(double secondsPerFrame);

// The fragment and vertex programs of the GPU path ("i.v", "id.f"), built into the program.
// There is one fragment program a curve (windowProgramCurve: 0 linear, 1 log10, 2 inverse
// log10; other values linear, as the u_opacity rule), each with the same uniforms.
const char* windowVertexShader();
const char* windowFragmentShader(int32_t curve);
// The same for texels in one 16-bit channel (where the GL has such textures), filtered by
// the texture unit.
const char* windowFragmentShaderFiltered(int32_t curve);
int32_t windowProgramCurve(int32_t curve);

}  // namespace isImageSDK
