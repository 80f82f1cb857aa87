// Shows one frame of a slice record, windowed on the GPU: the frame is uploaded once as a
// 16-bit texture (one 16-bit channel filtered by the texture unit where the GL has such
// textures, else two 8-bit channels, low byte first, filtered by the program), the palette as a 256 × 1 RGB texture
// on texture unit 1, and a window change costs only new uniform values. The fragment
// program reproduces the CPU path's grey index and palette lookup (isWindowing.h).
//
// Falls back to the CPU path of isNodeImage (cpuMode) when there is no GL, when the
// program cannot be built, for RGB and pixel-less slices, and for good once a drawn frame
// take longer than kSlowFrameSeconds two draws in a row: that switches the whole process
// (cubicShaderEnabled), and nodes created later start in cpuMode.
#pragma once

#include "imaging/display/isNodeImage.h"

namespace engine {
class GLProgram;
class Texture2D;
}  // namespace engine

namespace isImageSDK {

class isNodeImageByShader : public isNodeImage {
public:
    // Null only when allocation fails; without GL or a program the node is in cpuMode.
    static isNodeImageByShader* create();
    ~isNodeImageByShader() override;
    bool init() override;

    void onWindowChanged() override;
    void onClutChanged() override;
    // Checks the measured frame time before a draw; switches to cpuMode when it was too
    // slow for this draw and the one before (or another node already switched the
    // process). True when in cpuMode after it.
    bool checkFrameTime(double secondsPerFrame);
    bool isCpuMode() const { return cpuMode; }
    // Where draws read the frame time (default: the director's last draw time).
    static void setFrameTimeSource(double (*source)());
    // True when the texture shown is the 16-bit one windowed by the program.
    bool isWindowedOnGpu() const { return !cpuMode && gpuTexture; }

    void draw(engine::Renderer* renderer, const engine::Mat4& transform) override;

    bool cpuMode = false;
    bool paletteDirty = true;
    float valueScale = 1.0f;
    float valueOffset = 0.0f;

protected:
    bool buildTexture() override;

private:
    void switchToCpuMode();
    void uploadPalette();

    // The window program of the clut's curve.
    engine::GLProgram* curveProgram() const;

    engine::GLProgram* windowPrograms[3] = {};  // by curve (windowProgramCurve)
    engine::Texture2D* paletteTexture = nullptr;
    bool gpuTexture = false;  // the current texture holds 16-bit values (else RGB)
    bool singleChannel = false;  // 16-bit values in one channel (else two 8-bit ones)
    int slowDraws = 0;        // consecutive draws after a too slow frame
    std::vector<uint16_t> texels;
};

}  // namespace isImageSDK
