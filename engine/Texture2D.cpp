/*
 * Wraps one OpenGL 2D texture: the init methods validate the size, record width, height and
 * format, then create and fill GL storage through the format mapping in glFormat. updateData
 * overwrites that storage in place using the recorded size and format. When no GL context is
 * available, the sizes are still recorded but no GL call is made, so logic tests can use textures.
 * The create factories hand out autoreleased objects and delete them outright when init fails.
 */
#include "engine/Texture2D.h"

#include "engine/GL.h"
#include "engine/Image.h"
#include "engine/Log.h"

namespace engine {

namespace {
struct GLFormat {
    GLint internal;
    GLenum format, type;
};
// Maps each pixel format to the internal format, pixel layout and component type that glTexImage2D
// needs; the return after the switch covers values outside the enum.
GLFormat glFormat(Texture2D::PixelFormat f) {
    switch (f) {
        case Texture2D::PixelFormat::RGB888: return {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE};
        case Texture2D::PixelFormat::RGBA8888: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
        case Texture2D::PixelFormat::LuminanceAlpha88: return {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE};
        case Texture2D::PixelFormat::Alpha8: return {GL_ALPHA8, GL_ALPHA, GL_UNSIGNED_BYTE};
        case Texture2D::PixelFormat::R16: return {GL_R16, GL_RED, GL_UNSIGNED_SHORT};
    }
    return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
}
}  // namespace

// GL counts as available once the glCreateShader entry point has been loaded, not merely when a
// context exists.
bool Texture2D::isGLAvailable() { return glCreateShader != nullptr; }

int Texture2D::maxSize() {
    if (!isGLAvailable()) return 0;
    // The limit is queried once and cached; a query that yields 0 is repeated on the next call.
    static int size = 0;
    if (size == 0) {
        GLint v = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
        size = v;
    }
    return size;
}

// Bytes per pixel, for sizing buffers: an RGB888 image 5 pixels wide has rows of 15 bytes.
size_t Texture2D::bytesPerPixel(PixelFormat f) {
    switch (f) {
        case PixelFormat::RGB888: return 3;
        case PixelFormat::RGBA8888: return 4;
        case PixelFormat::LuminanceAlpha88: return 2;
        case PixelFormat::Alpha8: return 1;
        case PixelFormat::R16: return 2;
    }
    return 4;
}

Texture2D* Texture2D::createWithData(PixelFormat format, int w, int h, const void* pixels) {
    auto* t = new Texture2D();
    if (!t->initWithData(format, w, h, pixels)) {
        // A failed object is deleted directly, because no reference to it was ever handed out.
        delete t;
        return nullptr;
    }
    t->autorelease();
    return t;
}

Texture2D* Texture2D::createWithImage(Image* image) {
    auto* t = new Texture2D();
    if (!t->initWithImage(image)) {
        delete t;
        return nullptr;
    }
    t->autorelease();
    return t;
}

Texture2D::~Texture2D() {
    // name_ stays 0 when GL was never available, so no GL call is made then.
    if (name_) glDeleteTextures(1, &name_);
}

bool Texture2D::initWithData(PixelFormat format, int w, int h, const void* pixels) {
    // Sizes up to 0 or over 16384 in either direction are refused before any state changes.
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
        logError("texture size %dx%d refused", w, h);
        return false;
    }
    width_ = w;
    height_ = h;
    format_ = format;
    // Without GL, the recorded size still counts as success, so callers can lay out sprites.
    if (!isGLAvailable()) return true;
    // Init can run again on an existing texture, and it reuses the same GL name.
    if (!name_) glGenTextures(1, &name_);
    glBindTexture(GL_TEXTURE_2D, name_);
    // Alignment 1 lets rows of any byte length be read tightly packed, such as the 15-byte rows of
    // a 5-pixel RGB888 image.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLFormat f = glFormat(format);
    glTexImage2D(GL_TEXTURE_2D, 0, f.internal, w, h, 0, f.format, f.type, pixels);
    return true;
}

bool Texture2D::updateData(const void* pixels) {
    if (!pixels) return false;
    // With no GL name, the call succeeds only when GL is absent; with GL present, a texture that
    // was never initialised reports failure.
    if (!name_) return isGLAvailable() ? false : true;
    glBindTexture(GL_TEXTURE_2D, name_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLFormat f = glFormat(format_);
    // The buffer must match the size and format recorded at init, because the whole texture is
    // overwritten.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, f.format, f.type, pixels);
    return true;
}

bool Texture2D::initWithImage(Image* image) {
    if (!image || image->getData().empty()) return false;
    // Pictures are stored top-down; sprites map texture row 0 to their top edge.
    return initWithData(image->getChannels() == 4 ? PixelFormat::RGBA8888 : PixelFormat::RGB888, image->getWidth(),
                        image->getHeight(), image->getData().data());
}

void Texture2D::setAntiAliasTexParameters() {
    // Each filter setter does nothing before a GL name exists; it binds the texture, and the
    // texture stays bound afterwards.
    if (!name_) return;
    glBindTexture(GL_TEXTURE_2D, name_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

void Texture2D::setAliasTexParameters() {
    if (!name_) return;
    glBindTexture(GL_TEXTURE_2D, name_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

}  // namespace engine
