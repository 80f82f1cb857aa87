/*
 * Reads DICOM pixel data and tag values, and renders a frame to PNG. A file is loaded whole with
 * setFile or header only with setFileHeader. decode() then fills the owned pixel buffer once, in
 * one of two ways: it reads uncompressed greyscale samples straight from the file range where the
 * header read stopped, or it loads the whole file and decodes it. A failure is remembered so later
 * calls do not retry, and readDicomPixels decodes into a caller's buffer instead. plainPixels and
 * readPlainPixels let a caller locate such samples after a header read and fetch them later,
 * checked against the file's recorded identity.
 */
#include "toolkit/Context.h"
#include "toolkit/DicomFile.h"
#include "toolkit/PixelDecoder.h"
#include "toolkit/dcmSDK.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace dcmSDK {

namespace {

// Captures what must match for a later read to see the same file: device, inode, size, and the
// modification and change times in nanoseconds.
void identityOf(const struct stat& st, PlainPixels& id) {
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

bool fileIdentity(const char* path, PlainPixels& id) {
    struct stat st {};
    // Only regular files get an identity; a missing path or a directory leaves identityKnown_
    // false.
    if (!path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    identityOf(st, id);
    return true;
}

}  // namespace

dcmReader::dcmReader() = default;
dcmReader::~dcmReader() = default;

bool dcmReader::setFile(const char* path) {
    file_.reset();
    // A full load clears the identity, so plainPixels answers only after setFileHeader.
    identityKnown_ = false;
    pixels_.clear();
    pixels_.shrink_to_fit();
    rows_ = columns_ = frames_ = 0;
    decoded_ = decodeFailed_ = false;
    plainRead_ = false;
    error_.clear();
    auto file = std::make_unique<DicomFile>();
    if (!file->load(path)) {
        error_ = file->lastError();
        return false;
    }
    file_ = std::move(file);
    return true;
}

bool dcmReader::setFileHeader(const char* path) {
    file_.reset();
    pixels_.clear();
    pixels_.shrink_to_fit();
    rows_ = columns_ = frames_ = 0;
    decoded_ = decodeFailed_ = false;
    plainRead_ = false;
    error_.clear();
    // The identity is taken before the read: a change during or after it changes the times.
    identityKnown_ = fileIdentity(path, identity_);
    auto file = std::make_unique<DicomFile>();
    // On failure file_ stays empty and, unlike setFile, error_ is not set.
    if (!file->loadHeader(path)) return false;
    file_ = std::move(file);
    return true;
}

// Describes where plain greyscale samples lie in the file, so readPlainPixels can fetch them
// without this reader. It needs a recorded identity, a header read that stopped at uncompressed
// pixel data, a plain grey layout and a length that fits that layout. where is filled before the
// last test, but true is returned only when the pixel value runs exactly to the end of the file.
bool dcmReader::plainPixels(PlainPixels& where) const {
    std::uint64_t offset = 0, length = 0;
    if (!identityKnown_ || !file_ || !file_->pixelValueInFile(offset, length)) return false;
    detail::PixelLayout L;
    std::string error;
    PixelType kind = PIXEL_8BIT;
    if (!detail::readPixelLayout(file_->dataset(), L, error) || !detail::isPlainGrey(L) ||
        !detail::nativeKind(L, length, kind, error))
        return false;
    where = identity_;
    where.offset = offset;
    where.length = length;
    where.rows = L.rows;
    where.columns = L.columns;
    where.frames = L.frames;
    where.bitsAllocated = L.bitsAllocated;
    where.bitsStored = L.bitsStored;
    where.highBit = L.highBit;
    where.pixelRepresentation = L.pixelRepresentation;
    where.kind = kind;
    return offset + length == where.size;
}

// Checks the description before touching the file. Allocated bits must be 8, 16 or 32, bitsStored
// must lie between 1 and that, and highBit must lie from bitsStored - 1 to bits - 1, so 16/12/11
// passes and 16/12/10 fails. For 512 × 512 × 1 at 16 bits, samples is 262144 and bytes is 524288,
// which must fit both capacity and the recorded length.
bool dcmReader::readPlainPixels(const char* path, const PlainPixels& where, void* target, std::uint64_t capacity,
                                int& count, std::string& error) {
    count = 0;
    const std::uint64_t samples = static_cast<std::uint64_t>(where.rows) * static_cast<std::uint64_t>(where.columns) *
                                  static_cast<std::uint64_t>(where.frames);
    const std::uint64_t bytes = samples * static_cast<std::uint64_t>(where.bitsAllocated / 8);
    const int bits = where.bitsAllocated;
    if ((bits != 8 && bits != 16 && bits != 32) || where.bitsStored < 1 || where.bitsStored > bits ||
        where.highBit < where.bitsStored - 1 || where.highBit >= bits || where.rows <= 0 || where.columns <= 0 ||
        where.frames <= 0) {
        error = "no plain samples";
        return false;
    }
    // samples must fit in an int because count reports it.
    if (!path || !target || bytes > capacity || bytes > where.length || samples > INT32_MAX) {
        error = "the samples do not fit the target";
        return false;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // The identity is checked on the open descriptor, so the file compared is the file then read.
    // Any change in device, inode, size or either time since the header read refuses the read.
    struct stat st {};
    PlainPixels now;
    const bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (identityOf(st, now), true) &&
                      now.device == where.device && now.inode == where.inode && now.size == where.size &&
                      now.modifiedNs == where.modifiedNs && now.changedNs == where.changedNs;
    if (!same) {
        ::close(fd);
        error = "the file changed since its header was read";
        return false;
    }
    auto* out = static_cast<std::uint8_t*>(target);
    const bool read = detail::readOpenFileRange(fd, where.offset, out, bytes, error);
    ::close(fd);
    if (!read) return false;
    detail::PixelLayout L;
    L.rows = where.rows;
    L.columns = where.columns;
    L.frames = where.frames;
    L.bitsAllocated = where.bitsAllocated;
    L.bitsStored = where.bitsStored;
    L.highBit = where.highBit;
    L.pixelRepresentation = where.pixelRepresentation;
    // The raw samples go through maskStoredValues with the described layout, as readPlainSamples
    // does.
    detail::maskStoredValues(out, samples, L);
    count = static_cast<int>(samples);
    return true;
}

// A header read that stopped at pixel data is replaced by a full load of the same path, while a
// file already loaded whole is kept. A failed reload leaves no file, so every later call sees
// none.
bool dcmReader::loadWholeFile() {
    std::uint64_t offset = 0, length = 0;
    if (!file_ || !file_->pixelValueInFile(offset, length)) return file_ != nullptr;
    const std::string path = file_->path();
    if (file_->load(path.c_str())) return true;
    file_.reset();
    return false;
}

// handled becomes true once the layout is plain grey. From then on a failure (wrong length, short
// target, read error) is final, and callers do not fall back to the general decoder. With no
// target the samples go into pixels_; a given target must hold them within capacity. The range is
// read by path, with no identity check.
bool dcmReader::readPlainSamples(std::uint8_t* target, std::uint64_t capacity, PixelType& type, int& count,
                                 bool& handled) {
    handled = false;
    std::uint64_t offset = 0, length = 0;
    if (!file_ || !file_->pixelValueInFile(offset, length)) return false;
    detail::PixelLayout L;
    std::string error;
    if (!detail::readPixelLayout(file_->dataset(), L, error) || !detail::isPlainGrey(L)) return false;
    handled = true;
    PixelType kind = PIXEL_8BIT;
    if (!detail::nativeKind(L, length, kind, error_)) return false;
    const std::uint64_t samples = static_cast<std::uint64_t>(L.rows) * L.columns * L.frames;
    const std::uint64_t bytes = samples * static_cast<std::uint64_t>(L.bitsAllocated / 8);
    if (!target) {
        pixels_.resize(bytes);
        target = pixels_.data();
    } else if (bytes > capacity) {
        error_ = "decoded pixels do not fit the target";
        return false;
    }
    if (!detail::readFileRange(file_->path(), offset, target, bytes, error_)) {
        detail::logf("dcmSDK: cannot read pixels of %s: %s", file_->path().c_str(), error_.c_str());
        return false;
    }
    detail::maskStoredValues(target, samples, L);
    plainRead_ = true;
    type = kind;
    count = static_cast<int>(samples);
    rows_ = L.rows;
    columns_ = L.columns;
    frames_ = L.frames;
    return true;
}

// buf is emptied first, so it holds "" on every failure. A value longer than size - 1 bytes is
// cut, then moved back past UTF-8 continuation bytes. With size 4 and "ab€" (E2 82 AC), n is 3,
// value[3] is a continuation byte, so n becomes 2 and buf holds "ab".
bool dcmReader::readDicomTagString(unsigned short group, unsigned short element, char* buf, int size) {
    if (buf && size > 0) buf[0] = '\0';
    if (!file_ || !buf || size <= 0) return false;
    std::string value;
    if (!file_->getString(group, element, value)) return false;
    size_t n = std::min(value.size(), static_cast<size_t>(size - 1));
    // Do not leave half a UTF-8 sequence at the end of a cut text.
    if (n < value.size())
        while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buf, value.data(), n);
    buf[n] = '\0';
    return true;
}

bool dcmReader::readDicomTagUint16(unsigned short group, unsigned short element, std::uint16_t& value) {
    if (!file_) return false;
    return file_->getUint16(group, element, value);
}

// Decodes at most once per loaded file: success is cached in decoded_ and failure in decodeFailed_
// until the next setFile or setFileHeader. The plain path is tried first, and only data it does
// not handle goes through a full load and decodePixels.
bool dcmReader::decode() {
    if (decoded_) return true;
    if (decodeFailed_ || !file_) return false;
    bool handled = false;
    PixelType kind = PIXEL_8BIT;
    int count = 0;
    if (readPlainSamples(nullptr, 0, kind, count, handled)) {
        pixelType_ = kind;
        decoded_ = true;
        return true;
    }
    if (handled || !loadWholeFile()) {
        pixels_.clear();
        rows_ = columns_ = frames_ = 0;
        decodeFailed_ = true;
        return false;
    }
    detail::DecodedPixels out;
    if (!detail::decodePixels(file_->dataset(), out, error_)) {
        decodeFailed_ = true;
        detail::logf("dcmSDK: cannot decode pixels of %s: %s", file_->path().c_str(), error_.c_str());
        return false;
    }
    pixels_ = std::move(out.data);
    pixelType_ = out.type;
    rows_ = out.rows;
    columns_ = out.columns;
    frames_ = out.frames;
    decoded_ = true;
    return true;
}

// Answers without decoding where possible. After a header read that stopped at uncompressed pixel
// data, the type follows from the layout and the value length; otherwise pixelKind reads it from
// the dataset.
bool dcmReader::readDicomPixelType(PixelType& type) {
    if (decoded_) {
        type = pixelType_;
        return true;
    }
    if (!file_ || decodeFailed_) return false;
    std::string error;
    std::uint64_t offset = 0, length = 0;
    if (file_->pixelValueInFile(offset, length)) {
        // The header read stopped at uncompressed pixel data of this length.
        detail::PixelLayout L;
        if (!detail::readPixelLayout(file_->dataset(), L, error) || !detail::nativeKind(L, length, type, error)) {
            error_ = error;
            return false;
        }
        return true;
    }
    if (!detail::pixelKind(file_->dataset(), type, error)) {
        error_ = error;
        return false;
    }
    return true;
}

// The pointer is into pixels_ and is valid until the next setFile or setFileHeader clears it.
// count is rows × columns × frames.
char* dcmReader::readDicomPixelPointer(PixelType& type, int& count) {
    count = 0;
    if (!decode() || pixels_.empty()) return nullptr;
    type = pixelType_;
    count = rows_ * columns_ * frames_;
    return reinterpret_cast<char*>(pixels_.data());
}

// Before decode() has run, the pixels are written straight into target and pixels_ stays empty, so
// decoded_ stays false and the accessors below still return 0. After decode(), pixels_ is copied,
// and a target smaller than it is refused.
bool dcmReader::readDicomPixels(void* target, std::uint64_t capacity, PixelType& type, int& count) {
    count = 0;
    if (!target || !file_) return false;
    if (!decoded_) {
        if (decodeFailed_) return false;
        bool handled = false;
        if (readPlainSamples(static_cast<std::uint8_t*>(target), capacity, type, count, handled)) return true;
        if (handled) {
            count = 0;
            decodeFailed_ = true;
            return false;
        }
        if (!loadWholeFile()) {
            decodeFailed_ = true;
            return false;
        }
        detail::DecodedPixels out;
        out.target = static_cast<std::uint8_t*>(target);
        out.targetCapacity = capacity;
        if (!detail::decodePixels(file_->dataset(), out, error_)) {
            decodeFailed_ = true;
            detail::logf("dcmSDK: cannot decode pixels of %s: %s", file_->path().c_str(), error_.c_str());
            return false;
        }
        // A target too small for the decoded output is reported in error_ without setting
        // decodeFailed_, so a later call with a larger buffer can still succeed.
        if (!out.wroteTarget) {
            error_ = "decoded pixels do not fit the target";
            return false;
        }
        type = out.type;
        count = out.rows * out.columns * out.frames;
        return true;
    }
    const std::uint64_t bytes = pixels_.size();
    if (bytes > capacity) return false;
    std::memcpy(target, pixels_.data(), bytes);
    type = pixelType_;
    count = rows_ * columns_ * frames_;
    return true;
}

int dcmReader::decodedRows() const { return decoded_ ? rows_ : 0; }
int dcmReader::decodedColumns() const { return decoded_ ? columns_ : 0; }
int dcmReader::decodedFrames() const { return decoded_ ? frames_ : 0; }

namespace {

// Parses the leading number of a text that may hold several values: strtod stops at the first
// backslash, so "40\400" gives 40. found is true only for a finite parsed number; otherwise
// fallback is returned.
double firstNumber(DicomFile& f, std::uint16_t group, std::uint16_t element, double fallback, bool& found) {
    std::string text;
    found = false;
    if (!f.getString(group, element, text) || text.empty()) return fallback;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(v)) return fallback;
    found = true;
    return v;
}

// Box-filtered reduction of an RGB picture so that it fits max × max.
std::vector<std::uint8_t> shrink(const std::vector<std::uint8_t>& rgb, int w, int h, int max, int& ow, int& oh) {
    // The scale never exceeds 1, so pictures are only reduced, and one that already fits is
    // returned unchanged. For example, 512 × 384 with max 256 gives scale 0.5 and 256 × 192, each
    // output pixel averaging a 2 × 2 block.
    double scale = std::min(1.0, std::min(static_cast<double>(max) / w, static_cast<double>(max) / h));
    ow = std::max(1, static_cast<int>(w * scale + 0.5));
    oh = std::max(1, static_cast<int>(h * scale + 0.5));
    if (ow == w && oh == h) return rgb;
    std::vector<std::uint8_t> out(static_cast<size_t>(ow) * oh * 3);
    for (int y = 0; y < oh; ++y) {
        // Each box spans at least one source row and one source column, so n is never 0 in the
        // division below.
        int y0 = static_cast<int>(static_cast<long>(y) * h / oh), y1 = std::max(y0 + 1, static_cast<int>(static_cast<long>(y + 1) * h / oh));
        for (int x = 0; x < ow; ++x) {
            int x0 = static_cast<int>(static_cast<long>(x) * w / ow), x1 = std::max(x0 + 1, static_cast<int>(static_cast<long>(x + 1) * w / ow));
            unsigned sum[3] = {0, 0, 0};
            unsigned n = 0;
            for (int yy = y0; yy < y1; ++yy)
                for (int xx = x0; xx < x1; ++xx, ++n)
                    for (int c = 0; c < 3; ++c) sum[c] += rgb[(static_cast<size_t>(yy) * w + xx) * 3 + c];
            for (int c = 0; c < 3; ++c) out[(static_cast<size_t>(y) * ow + x) * 3 + c] = static_cast<std::uint8_t>(sum[c] / n);
        }
    }
    return out;
}

}  // namespace

// Converts the first w × h samples of the decoded pixels to 8-bit RGB. Colour data is copied as it
// is. Greyscale samples are read as signed when pixel representation (0028,0103) is non-zero, then
// scaled by the rescale slope (0028,1053), where 0 counts as 1, and the intercept (0028,1052).
bool dcmReader::convertToPngFile(const char* path, bool thumbnail) {
    if (!path || !*path || !decode()) return false;
    const int w = columns_, h = rows_;
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<std::uint8_t> rgb(n * 3);
    if (pixelType_ == PIXEL_RGB) {
        std::memcpy(rgb.data(), pixels_.data(), n * 3);
    } else {
        std::uint16_t rep = 0;
        file_->getUint16(0x0028, 0x0103, rep);
        bool found = false;
        const double slope0 = firstNumber(*file_, 0x0028, 0x1053, 1.0, found);
        const double slope = slope0 == 0.0 ? 1.0 : slope0;
        const double intercept = firstNumber(*file_, 0x0028, 0x1052, 0.0, found);
        std::vector<float> values(n);
        for (size_t i = 0; i < n; ++i) {
            double s;
            if (pixelType_ == PIXEL_8BIT) {
                s = pixels_[i];
            } else if (pixelType_ == PIXEL_32BIT) {
                std::uint32_t raw;
                std::memcpy(&raw, pixels_.data() + 4 * i, 4);
                s = rep ? static_cast<double>(static_cast<std::int32_t>(raw)) : raw;
            } else {
                std::uint16_t raw;
                std::memcpy(&raw, pixels_.data() + 2 * i, 2);
                s = rep ? static_cast<double>(static_cast<std::int16_t>(raw)) : raw;
            }
            values[i] = static_cast<float>(s * slope + intercept);
        }
        bool hasCenter = false, hasWidth = false;
        double center = firstNumber(*file_, 0x0028, 0x1050, 0.0, hasCenter);
        double width = firstNumber(*file_, 0x0028, 0x1051, 0.0, hasWidth);
        // Without a usable window centre (0028,1050) and width (0028,1051), the window spans the
        // value range. Values from 0 to 1000 give centre 500 and width 1000, so 250 maps to 63.75
        // and rounds to 64.
        if (!hasCenter || !hasWidth || width <= 0.0) {
            auto [lo, hi] = std::minmax_element(values.begin(), values.end());
            center = (static_cast<double>(*lo) + *hi) / 2.0;
            width = std::max(1.0, static_cast<double>(*hi) - *lo);
        }
        std::string pi;
        file_->getString(0x0028, 0x0004, pi);
        // MONOCHROME1 shows low values bright, so the grey levels are inverted.
        const bool invert = pi.rfind("MONOCHROME1", 0) == 0;
        const double low = center - width / 2.0;
        for (size_t i = 0; i < n; ++i) {
            double t = (values[i] - low) / width * 255.0;
            auto g = static_cast<std::uint8_t>(std::clamp(t, 0.0, 255.0) + 0.5);
            if (invert) g = static_cast<std::uint8_t>(255 - g);
            rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = g;
        }
    }
    int ow = w, oh = h;
    // A thumbnail is shrunk to fit within 256 × 256, keeping its aspect ratio.
    if (thumbnail) rgb = shrink(rgb, w, h, 256, ow, oh);
    if (!detail::savePng(ow, oh, rgb.data(), path)) {
        detail::logf("dcmSDK: cannot write PNG %s", path);
        return false;
    }
    return true;
}

}  // namespace dcmSDK
