// Image: pixels in memory, decoded from or encoded to PNG and JPEG.
//
//   initWithFile(path) / initWithData(bytes)   PNG or JPEG (recognised by content), decoded to
//                                              RGBA8 (PNG) or RGB8 (JPEG); false + logged error
//   initWithRaw(pixels, w, h, channels)         copies a buffer (rows bottom-up or top-down as given)
//   saveToFile(path)                            ".png" or ".jpg"/".jpeg" by extension; false on error
//   flipVertical()                              GL reads rows bottom-up; files store top-down
// Rows are stored top-down (row 0 is the top of the picture) unless the creator says otherwise.
#pragma once

#include "engine/Ref.h"

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

class Image : public Ref {
public:
    static Image* createWithFile(const std::string& path);
    bool initWithFile(const std::string& path);
    bool initWithData(const std::uint8_t* data, size_t size);
    bool initWithRaw(const std::uint8_t* pixels, int width, int height, int channels);

    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    int getChannels() const { return channels_; }  // 3 (RGB) or 4 (RGBA)
    const std::vector<std::uint8_t>& getData() const { return data_; }
    std::vector<std::uint8_t>& data() { return data_; }
    // Pixel at (x, y) from the top-left, as RGBA (alpha 255 for RGB images).
    std::uint32_t getPixelRGBA(int x, int y) const;

    bool saveToFile(const std::string& path, int jpegQuality = 90) const;
    void flipVertical();

    static bool isPng(const std::uint8_t* data, size_t size);
    static bool isJpeg(const std::uint8_t* data, size_t size);

private:
    bool decodePng(const std::uint8_t* data, size_t size);
    bool decodeJpeg(const std::uint8_t* data, size_t size);
    int width_ = 0, height_ = 0, channels_ = 0;
    std::vector<std::uint8_t> data_;
};

}  // namespace engine
