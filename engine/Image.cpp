/*
 * Decodes PNG and JPEG bytes into packed pixel rows and writes such rows back to PNG or JPEG
 * files. initWithFile reads the file through FileUtils and passes the bytes to initWithData, which
 * picks a decoder from the leading signature bytes. Each decoder replaces width_, height_,
 * channels_ and data_ as its last steps. saveToFile picks the encoder from the path's extension
 * instead. A buffer holds rows of width × channels bytes with no padding, and getPixelRGBA and
 * flipVertical index it that way.
 */
#include "engine/Image.h"

#include "engine/FileUtils.h"
#include "engine/Log.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>

namespace engine {

// On failure the new image is deleted and null is returned; on success it is autoreleased before
// being handed back.
Image* Image::createWithFile(const std::string& path) {
    auto* img = new Image();
    if (!img->initWithFile(path)) {
        delete img;
        return nullptr;
    }
    img->autorelease();
    return img;
}

bool Image::initWithFile(const std::string& path) {
    std::string full = FileUtils::getInstance()->fullPathForFilename(path);
    std::vector<std::uint8_t> bytes;
    // An empty full path and a failed read both log "image not found".
    if (full.empty() || !FileUtils::getInstance()->getDataFromFile(full, bytes)) {
        logError("image not found: %s", path.c_str());
        return false;
    }
    if (!initWithData(bytes.data(), bytes.size())) {
        logError("image could not be decoded: %s", path.c_str());
        return false;
    }
    return true;
}

// The PNG check needs the full 8-byte signature, so any input shorter than 8 bytes is never PNG.
bool Image::isPng(const std::uint8_t* d, size_t n) { return n >= 8 && png_sig_cmp(d, 0, 8) == 0; }
bool Image::isJpeg(const std::uint8_t* d, size_t n) { return n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }

// The format is taken from content, not from a name. Bytes that match neither check return false
// without a log here; initWithFile logs for them.
bool Image::initWithData(const std::uint8_t* data, size_t size) {
    if (isPng(data, size)) return decodePng(data, size);
    if (isJpeg(data, size)) return decodeJpeg(data, size);
    return false;
}

bool Image::initWithRaw(const std::uint8_t* pixels, int w, int h, int channels) {
    // Only positive sizes with 3 or 4 channels are accepted. Then w × h × channels bytes are
    // copied from pixels, for example 32 × 32 × 3 = 3072 for the gallery's magenta picture.
    if (w <= 0 || h <= 0 || (channels != 3 && channels != 4)) return false;
    width_ = w;
    height_ = h;
    channels_ = channels;
    data_.assign(pixels, pixels + static_cast<size_t>(w) * h * channels);
    return true;
}

std::uint32_t Image::getPixelRGBA(int x, int y) const {
    // Any point outside the picture gives 0.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    const std::uint8_t* p = &data_[(static_cast<size_t>(y) * width_ + x) * channels_];
    std::uint32_t a = channels_ == 4 ? p[3] : 255;
    // Red goes to the top byte and alpha to the low byte, so RGB (255, 0, 255) reads as
    // 0xFF00FFFF.
    return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | a;
}

void Image::flipVertical() {
    size_t row = static_cast<size_t>(width_) * channels_;
    std::vector<std::uint8_t> tmp(row);
    // Row y swaps with row height − 1 − y. For an odd height the middle row stays put, and for a
    // height of 0 or 1 nothing moves.
    for (int y = 0; y < height_ / 2; ++y) {
        std::uint8_t* a = &data_[y * row];
        std::uint8_t* b = &data_[(height_ - 1 - y) * row];
        std::memcpy(tmp.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp.data(), row);
    }
}

bool Image::decodePng(const std::uint8_t* data, size_t size) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data, size)) return false;
    // A picture with a zero side or a side above 16384 is refused before any pixel memory is
    // allocated.
    if (img.width == 0 || img.height == 0 || img.width > 16384 || img.height > 16384) {
        png_image_free(&img);
        return false;
    }
    // Asking for RGBA makes libpng convert every PNG colour type to 4 channels, so channels_ is
    // always 4 here. The zero row stride below means packed rows.
    img.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) {
        png_image_free(&img);
        return false;
    }
    width_ = static_cast<int>(img.width);
    height_ = static_cast<int>(img.height);
    channels_ = 4;
    data_ = std::move(px);
    return true;
}

namespace {
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
// This replaces the library's fatal-error handler. It jumps back to the setjmp in decodeJpeg
// instead of returning into the library.
void jpegErrorExit(j_common_ptr info) {
    auto* e = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(e->jump, 1);
}
// Drops the library's warning and error messages, so a corrupt JPEG logs nothing from libjpeg
// itself.
void jpegSilence(j_common_ptr) {}
}  // namespace

bool Image::decodeJpeg(const std::uint8_t* data, size_t size) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.output_message = jpegSilence;
    std::vector<std::uint8_t> px;
    // Any libjpeg error after this point lands here, which destroys the decompressor and returns
    // false. px is declared before setjmp so it is still in scope.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // This is set after the header is read, so grayscale and other colour spaces come out as
    // 3-byte RGB.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // The size is checked after start, once the output dimensions are known. A side over 16384 is
    // refused.
    if (cinfo.output_width > 16384 || cinfo.output_height > 16384) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    size_t row = static_cast<size_t>(cinfo.output_width) * 3;
    px.resize(row * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each scanline goes into its own row offset, so rows are stored top-down.
        JSAMPROW r = &px[cinfo.output_scanline * row];
        jpeg_read_scanlines(&cinfo, &r, 1);
    }
    width_ = static_cast<int>(cinfo.output_width);
    height_ = static_cast<int>(cinfo.output_height);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // Decoded JPEG data is always 3 channels.
    channels_ = 3;
    data_ = std::move(px);
    return true;
}

bool Image::saveToFile(const std::string& path, int quality) const {
    if (data_.empty()) return false;
    std::string lower = path;
    // The extension test is case-insensitive, so "SHOT.PNG" and "a.Jpeg" both match.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto ends = [&](const char* s) {
        size_t n = std::strlen(s);
        return lower.size() >= n && lower.compare(lower.size() - n, n, s) == 0;
    };
    if (ends(".png")) {
        png_image img;
        std::memset(&img, 0, sizeof img);
        img.version = PNG_IMAGE_VERSION;
        img.width = static_cast<png_uint_32>(width_);
        img.height = static_cast<png_uint_32>(height_);
        img.format = channels_ == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
        // A zero row stride tells libpng the rows are packed.
        if (!png_image_write_to_file(&img, path.c_str(), 0, data_.data(), 0, nullptr)) {
            logError("failed to write %s", path.c_str());
            return false;
        }
        return true;
    }
    if (ends(".jpg") || ends(".jpeg")) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) {
            logError("failed to write %s", path.c_str());
            return false;
        }
        std::vector<std::uint8_t> rgb;
        const std::uint8_t* src = data_.data();
        // JPEG carries no alpha, so for RGBA pixels the first 3 of each 4 bytes are copied and
        // alpha is dropped.
        if (channels_ == 4) {
            rgb.resize(static_cast<size_t>(width_) * height_ * 3);
            for (size_t i = 0, n = static_cast<size_t>(width_) * height_; i < n; ++i)
                std::memcpy(&rgb[i * 3], &data_[i * 4], 3);
            src = rgb.data();
        }
        jpeg_compress_struct cinfo;
        jpeg_error_mgr jerr;
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_compress(&cinfo);
        jpeg_stdio_dest(&cinfo, f);
        cinfo.image_width = static_cast<JDIMENSION>(width_);
        cinfo.image_height = static_cast<JDIMENSION>(height_);
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        // quality comes from the caller; the declaration defaults it to 90.
        jpeg_set_quality(&cinfo, quality, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        size_t row = static_cast<size_t>(width_) * 3;
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW r = const_cast<std::uint8_t*>(&src[cinfo.next_scanline * row]);
            jpeg_write_scanlines(&cinfo, &r, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        // A failed close counts as a failed write.
        bool ok = std::fclose(f) == 0;
        if (!ok) logError("failed to write %s", path.c_str());
        return ok;
    }
    logError("unknown picture type for %s (use .png or .jpg)", path.c_str());
    return false;
}

}  // namespace engine
