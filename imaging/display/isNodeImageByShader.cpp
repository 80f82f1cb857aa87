#include "imaging/display/isNodeImageByShader.h"

#include "engine/Director.h"
#include "engine/GL.h"
#include "engine/GLProgram.h"
#include "engine/Renderer.h"
#include "engine/Texture2D.h"
#include "imaging/display/isWindowing.h"

namespace isImageSDK {

namespace {
// Cache names of the window programs, by texel layout and curve.
constexpr const char* kProgramNames[3] = {"isImageWindow", "isImageWindowLog", "isImageWindowLogInverse"};
constexpr const char* kProgramNames16[3] = {"isImageWindow16", "isImageWindow16Log", "isImageWindow16LogInverse"};

double directorDrawSeconds() { return engine::Director::getInstance()->getLastDrawSeconds(); }
double (*gFrameTimeSource)() = directorDrawSeconds;
}  // namespace

void isNodeImageByShader::setFrameTimeSource(double (*source)()) {
    gFrameTimeSource = source ? source : directorDrawSeconds;
}

isNodeImageByShader* isNodeImageByShader::create() {
    auto* n = new isNodeImageByShader();
    n->setFlippedY(true);
    n->init();  // never fails: without the program the node works on the CPU path
    n->autorelease();
    return n;
}

isNodeImageByShader::~isNodeImageByShader() {
    for (engine::GLProgram*& p : windowPrograms) engine::safeRelease(p);
    engine::safeRelease(paletteTexture);
}

bool isNodeImageByShader::init() {
    if (!cubicShaderEnabled() || !engine::Texture2D::isGLAvailable()) {
        cpuMode = true;
        return true;
    }
    // One 16-bit channel filtered by the texture unit where the GL has such textures,
    // else two 8-bit channels decoded and filtered by the program.
    singleChannel = GLEW_VERSION_3_0 || GLEW_ARB_texture_rg;
    auto* cache = engine::GLProgramCache::getInstance();
    for (int32_t curve = 0; curve < 3; ++curve) {
        const char* name = singleChannel ? kProgramNames16[curve] : kProgramNames[curve];
        engine::GLProgram* p = cache->getProgram(name);
        if (!p) {
            p = engine::GLProgram::createWithSources(windowVertexShader(), singleChannel
                                                                              ? windowFragmentShaderFiltered(curve)
                                                                              : windowFragmentShader(curve));
            if (p) cache->addProgram(name, p);
        }
        if (!p) {
            for (engine::GLProgram*& q : windowPrograms) engine::safeRelease(q);
            cpuMode = true;
            return true;
        }
        p->retain();
        windowPrograms[curve] = p;
    }
    const uint8_t black[768] = {};
    paletteTexture = engine::Texture2D::createWithData(engine::Texture2D::PixelFormat::RGB888, 256, 1, black);
    if (!paletteTexture) {
        switchToCpuMode();
        return true;
    }
    paletteTexture->retain();
    paletteDirty = true;
    return true;
}

void isNodeImageByShader::onWindowChanged() {
    if (cpuMode || !gpuTexture) dirty = true;
    setNeedsRedraw();
}

void isNodeImageByShader::onClutChanged() {
    if (cpuMode || !gpuTexture) dirty = true;
    else if (engine::GLProgram* p = curveProgram(); p && p != program_) setGLProgram(p);
    paletteDirty = true;
    setNeedsRedraw();
}

bool isNodeImageByShader::checkFrameTime(double secondsPerFrame) {
    if (cpuMode) return true;
    // One slow frame alone (the driver compiling the program at its first draw, a busy
    // moment of the machine) does not count; two in a row do.
    slowDraws = secondsPerFrame > kSlowFrameSeconds ? slowDraws + 1 : 0;
    if (!cubicShaderEnabled() || (slowDraws >= 2 && checkSlowFrame(secondsPerFrame))) switchToCpuMode();
    return cpuMode;
}

void isNodeImageByShader::switchToCpuMode() {
    cpuMode = true;
    setGLProgram(nullptr);
    for (engine::GLProgram*& p : windowPrograms) engine::safeRelease(p);
    engine::safeRelease(paletteTexture);
    // The texture on show may hold 16-bit values: rebuild it as RGB.
    if (gpuTexture) {
        gpuTexture = false;
        refreshTexture();
    }
}

bool isNodeImageByShader::buildTexture() {
    if (cpuMode || !image || image->pixelType == kPixelRGB || image->pixelType > kPixelU16 || !image->pixels) {
        gpuTexture = false;
        setGLProgram(nullptr);
        return buildRGBTexture();
    }
    if (image->columns <= 0 || image->rows <= 0) return false;
    if (!encodeTexels16(*image, frame, texels, valueScale, valueOffset)) return false;
    if (singleChannel) {
        putTexture(static_cast<int>(engine::Texture2D::PixelFormat::R16), image->columns, image->rows, texels.data());
        if (texture_) texture_->setAntiAliasTexParameters();
    } else {
        // Two bytes a texel, low byte first (the values are little-endian in memory).
        putTexture(static_cast<int>(engine::Texture2D::PixelFormat::LuminanceAlpha88), image->columns, image->rows,
                   texels.data());
        // Nearest texel reads: the program decodes the two bytes and interpolates the values.
        if (texture_) texture_->setAliasTexParameters();
    }
    gpuTexture = true;
    setGLProgram(curveProgram());
    return true;
}

engine::GLProgram* isNodeImageByShader::curveProgram() const {
    return windowPrograms[windowProgramCurve(clut ? clut->curve : 0)];
}

void isNodeImageByShader::uploadPalette() {
    if (!paletteTexture || !clut) return;
    uint8_t rgb768[768];
    clut->getPaletteRGB(rgb768);
    paletteTexture->updateData(rgb768);
    paletteDirty = false;
}

void isNodeImageByShader::draw(engine::Renderer* renderer, const engine::Mat4& transform) {
    if (!cpuMode) checkFrameTime(gFrameTimeSource());
    if (cpuMode || !gpuTexture || !windowPrograms[0] || !clut || !image) {
        isNodeImage::draw(renderer, transform);
        return;
    }
    const isWindowUniforms u =
        windowUniforms(*clut, image->pixelType, valueScale, valueOffset, image->columns, image->rows);
    engine::GLProgram* program = windowPrograms[windowProgramCurve(u.opacity)];
    if (program != program_) setGLProgram(program);
    engine::Texture2D* palette = paletteTexture;
    const float z = getGlobalZOrder();
    // Before the sprite's quad: palette upload when changed, uniforms, palette on unit 1.
    renderer->addCommand(z, [this, renderer, program, palette, u] {
        renderer->flush();
        if (paletteDirty) uploadPalette();
        program->use();
        program->setUniform("u_palette", 1);
        program->setUniform("u_opacity", u.opacity);
        program->setUniform("u_wwMin", u.wwMin);
        program->setUniform("u_wwLinear", u.wwLinear);
        program->setUniform("u_wwMax", u.wwMax);
        program->setUniform("u_wwLogRatio", u.wwLogRatio);
        program->setUniform("u_pt", u.pt);
        program->setUniform("u_fs", u.fs);
        program->setUniform("u_vw", u.vw);
        program->setUniform("u_vh", u.vh);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, palette->getName());
        glActiveTexture(GL_TEXTURE0);
    });
    // The program writes opaque pixels: an opaque node replaces what lies under it, so the
    // quad is drawn without blending (the same pixels for less work on software GL).
    const engine::BlendFunc blend = getBlendFunc();
    if (getDisplayedOpacity() == 255 && blend == engine::kAlphaNonPremultiplied) blend_ = engine::kBlendDisable;
    isNodeImage::draw(renderer, transform);
    blend_ = blend;
    // After it: draw now, while the uniforms are this node's, and free unit 1.
    renderer->addCommand(z, [renderer] {
        renderer->flush();
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
    });
}

}  // namespace isImageSDK
