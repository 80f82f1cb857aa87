// Texture2D: a GL texture made from a pixel buffer or a picture.
//
//   initWithData(format, width, height, pixels)   row 0 of the buffer shows at the top edge
//       of a sprite (setFlippedY turns it over); formats: RGB888, RGBA8888, LuminanceAlpha88 (two 8-bit
//       channels, e.g. a 16-bit value split low/high byte), Alpha8, R16 (one 16-bit channel)
//   updateData(pixels)     replaces the whole content (same size and format), cheaply: the
//                          texture storage is kept (glTexSubImage2D)
//   initWithImage(image)   from a decoded PNG/JPEG (Image.h)
// Filtering is linear and wrapping clamps to the edge; setAliasTexParameters() switches to
// nearest. Without a GL context (logic tests) a texture keeps its size and draws nothing.
#pragma once

#include "engine/Ref.h"
#include "engine/Types.h"

#include <cstdint>

namespace engine {

class Image;

class Texture2D : public Ref {
public:
    enum class PixelFormat { RGB888, RGBA8888, LuminanceAlpha88, Alpha8, R16 };

    static Texture2D* createWithData(PixelFormat format, int width, int height, const void* pixels);
    static Texture2D* createWithImage(Image* image);
    Texture2D() = default;
    ~Texture2D() override;

    bool initWithData(PixelFormat format, int width, int height, const void* pixels);
    bool initWithImage(Image* image);
    bool updateData(const void* pixels);

    void setAntiAliasTexParameters();  // linear (the default)
    void setAliasTexParameters();      // nearest

    unsigned getName() const { return name_; }
    int getPixelsWide() const { return width_; }
    int getPixelsHigh() const { return height_; }
    Size getContentSize() const { return {static_cast<float>(width_), static_cast<float>(height_)}; }
    PixelFormat getPixelFormat() const { return format_; }
    bool hasPremultipliedAlpha() const { return premultiplied_; }
    void setPremultipliedAlpha(bool p) { premultiplied_ = p; }
    static size_t bytesPerPixel(PixelFormat f);
    // Whether GL calls can be made (a context exists and GLEW is initialised).
    static bool isGLAvailable();
    // The largest width or height a texture may have (GL_MAX_TEXTURE_SIZE; 0 without GL).
    static int maxSize();

private:
    unsigned name_ = 0;
    int width_ = 0, height_ = 0;
    PixelFormat format_ = PixelFormat::RGBA8888;
    bool premultiplied_ = false;
};

}  // namespace engine
