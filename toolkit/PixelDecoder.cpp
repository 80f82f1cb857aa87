/*
 * Reads a dataset's pixel layout attributes and turns its pixel data into the toolkit's output
 * buffers. Grey images come out as 8-, 16- or 32-bit samples holding only their stored bits, and
 * colour and palette images come out as 8-bit interleaved RGB. readPixelLayout checks and
 * normalises the attributes and bounds the size. decodePixels takes native data directly, decodes
 * JPEG 2000 frames itself through decodeJpeg2000, and leaves other compressed syntaxes to DCMTK's
 * decoders, rereading the layout afterwards. Every path ends in convertNative, which checks the
 * source length and then unpacks bits, masks grey samples, looks up a palette, or converts colour.
 * pixelKind and nativeKind report the output type without decoding.
 */
#include "toolkit/PixelDecoder.h"

#include "toolkit/Jpeg2000.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace dcmSDK::detail {
namespace {

// Falls back to the given value when the attribute is missing or unreadable; readPixelLayout uses
// this to supply its defaults.
int getUS(DcmDataset* ds, const DcmTagKey& key, int fallback) {
    Uint16 v = 0;
    if (ds->findAndGetUint16(key, v).good()) return v;
    return fallback;
}

// Clamps to 0..255 and rounds to the nearest value, e.g. 254.6 gives 255 and -3 gives 0.
std::uint8_t clamp8(float v) {
    return static_cast<std::uint8_t>(v < 0.f ? 0.f : (v > 255.f ? 255.f : v + 0.5f));
}

// YCbCr (full range) to RGB in place on interleaved triplets.
void ybrToRgb(std::uint8_t* p, size_t pixels) {
    // Full-range coefficients with Cb and Cr centred at 128: Y 100, Cb 128, Cr 228 gives red 240,
    // green 29, blue 100.
    for (size_t i = 0; i < pixels; ++i, p += 3) {
        const float y = p[0], cb = p[1] - 128.f, cr = p[2] - 128.f;
        p[0] = clamp8(y + 1.402f * cr);
        p[1] = clamp8(y - 0.344136f * cb - 0.714136f * cr);
        p[2] = clamp8(y + 1.772f * cb);
    }
}

// Grey stored values: keep Bits Stored below High Bit and sign-extend signed data.
// src may equal dst (the samples are then masked where they lie).
template <class T>
void maskSamples(const std::uint8_t* src, std::uint8_t* dst, size_t n, const PixelLayout& L) {
    // Full-width samples need no masking and are only copied, and only when src and dst differ.
    const int bits = static_cast<int>(sizeof(T) * 8);
    if (L.bitsStored == bits) {
        if (src != dst) std::memcpy(dst, src, n * sizeof(T));
        return;
    }
    using U = std::uint64_t;
    // The Bits Stored bits ending at High Bit are shifted down to bit 0, and for signed data bit
    // Bits Stored − 1 is copied upward. With 16 bits allocated, 12 stored, High Bit 11 and signed
    // data, raw 0x0FFF becomes 0xFFFF (−1) and 0x07FF stays 2047.
    const int shift = L.highBit + 1 - L.bitsStored;
    const U mask = (U{1} << L.bitsStored) - 1u;
    const U signBit = U{1} << (L.bitsStored - 1);
    const U extend = L.pixelRepresentation ? ~mask : 0u;
    for (size_t i = 0; i < n; ++i) {
        T raw;
        std::memcpy(&raw, src + i * sizeof(T), sizeof(T));
        U v = (static_cast<U>(raw) >> shift) & mask;
        v |= (v & signBit) ? extend : 0u;
        T out = static_cast<T>(v);
        std::memcpy(dst + i * sizeof(T), &out, sizeof(T));
    }
}

// One-bit samples (segmentations, overlays kept as images): packed eight a byte, least
// significant bit first, frames following each other without padding. Each becomes a byte
// of value 0 or 1.
void unpackBits(const std::uint8_t* src, std::uint8_t* dst, std::uint64_t n) {
    // Whole bytes are unpacked first, then the remaining bits of a final partial byte. n counts
    // samples over all frames, so n = 10 reads two source bytes and writes 10 bytes.
    const std::uint64_t whole = n / 8;
    for (std::uint64_t b = 0; b < whole; ++b) {
        const unsigned v = src[b];
        std::uint8_t* d = dst + 8 * b;
        for (int k = 0; k < 8; ++k) d[k] = static_cast<std::uint8_t>((v >> k) & 1u);
    }
    for (std::uint64_t i = whole * 8; i < n; ++i) dst[i] = static_cast<std::uint8_t>((src[i / 8] >> (i % 8)) & 1u);
}

// Three tables of 8-bit entries plus the stored value that maps to entry 0; first ends up holding
// the value from the blue descriptor, the last one read.
struct Palette {
    std::vector<std::uint8_t> channel[3];
    int first = 0;
};

// Each descriptor number (entry count, first mapped value, bits per entry) is read as US and,
// failing that, as SS. A missing descriptor or data element fails the whole palette.
bool readPalette(DcmDataset* ds, const PixelLayout& L, Palette& pal, std::string& error) {
    const DcmTagKey desc[3] = {DCM_RedPaletteColorLookupTableDescriptor, DCM_GreenPaletteColorLookupTableDescriptor,
                               DCM_BluePaletteColorLookupTableDescriptor};
    const DcmTagKey data[3] = {DCM_RedPaletteColorLookupTableData, DCM_GreenPaletteColorLookupTableData,
                               DCM_BluePaletteColorLookupTableData};
    for (int c = 0; c < 3; ++c) {
        Uint16 d[3] = {0, 0, 0};
        for (unsigned long k = 0; k < 3; ++k) {
            if (ds->findAndGetUint16(desc[c], d[k], k).bad()) {
                Sint16 s = 0;
                if (ds->findAndGetSint16(desc[c], s, k).bad()) {
                    error = "palette colour image without a lookup table descriptor";
                    return false;
                }
                d[k] = static_cast<Uint16>(s);
            }
        }
        // A descriptor count of 0 means 65536 entries, and the first mapped value is read as
        // signed when the pixel data is signed.
        const size_t entries = d[0] == 0 ? 65536 : d[0];
        pal.first = L.pixelRepresentation ? static_cast<Sint16>(d[1]) : d[1];
        const int bits = d[2];
        DcmElement* e = nullptr;
        if (ds->findAndGetElement(data[c], e).bad() || !e) {
            error = "palette colour image without lookup table data (segmented tables are not supported)";
            return false;
        }
        Uint8* bytes = nullptr;
        if (e->getUint8Array(bytes).bad() || !bytes) {
            error = "unreadable palette lookup table";
            return false;
        }
        const size_t length = e->getLength();
        std::vector<std::uint8_t>& out = pal.channel[c];
        out.resize(entries);
        // Tables are reduced to 8 bits. A table with one byte per entry is copied as it is;
        // otherwise entries are read as 16-bit words, keeping the low byte for tables of at most 8
        // bits and the high byte for wider ones (0xABCD in a 16-bit table gives 0xAB).
        if (bits <= 8 && length == entries) {
            std::memcpy(out.data(), bytes, entries);  // one byte an entry
        } else if (length >= entries * 2) {
            for (size_t i = 0; i < entries; ++i) {
                Uint16 w;
                std::memcpy(&w, bytes + 2 * i, 2);
                out[i] = bits <= 8 ? static_cast<std::uint8_t>(w & 0xFF) : static_cast<std::uint8_t>(w >> 8);
            }
        } else {
            error = "palette lookup table shorter than its descriptor";
            return false;
        }
    }
    return true;
}

// Converts native (uncompressed, host-order) samples into the toolkit's output.
bool convertNative(DcmDataset* ds, const std::uint8_t* src, std::uint64_t srcLength, const PixelLayout& L,
                   DecodedPixels& out, std::string& error) {
    // pixels counts every frame, and each branch below checks srcLength against what it will read
    // before it touches src.
    const std::uint64_t pixels = static_cast<std::uint64_t>(L.rows) * L.columns * L.frames;
    const int bytes = L.bitsAllocated / 8;
    out.rows = L.rows;
    out.columns = L.columns;
    out.frames = L.frames;

    if (L.bitsAllocated == 1) {
        // One-bit data needs one byte per eight samples, rounded up, e.g. 10 × 10 × 1 = 100
        // samples need 13 bytes.
        if (srcLength < (pixels + 7) / 8) {
            error = "pixel data shorter than rows x columns x frames";
            return false;
        }
        out.type = PIXEL_8BIT;
        unpackBits(src, out.allocate(pixels), pixels);
        return true;
    }

    // Grey samples keep their allocated width and are masked down to their stored bits.
    if (L.samplesPerPixel == 1 && L.photometric != "PALETTE COLOR") {
        const std::uint64_t need = pixels * bytes;
        if (srcLength < need) {
            error = "pixel data shorter than rows x columns x frames";
            return false;
        }
        out.type = bytes == 1 ? PIXEL_8BIT : bytes == 2 ? PIXEL_16BIT : PIXEL_32BIT;
        std::uint8_t* dst = out.allocate(need);
        if (bytes == 1)
            maskSamples<std::uint8_t>(src, dst, pixels, L);
        else if (bytes == 2)
            maskSamples<std::uint16_t>(src, dst, pixels, L);
        else
            maskSamples<std::uint32_t>(src, dst, pixels, L);
        return true;
    }

    if (L.samplesPerPixel == 1) {  // palette colour
        const std::uint64_t need = pixels * bytes;
        if (srcLength < need) {
            error = "pixel data shorter than rows x columns x frames";
            return false;
        }
        Palette pal;
        if (!readPalette(ds, L, pal, error)) return false;
        out.type = PIXEL_RGB;
        std::uint8_t* dst = out.allocate(pixels * 3);
        // Each index is shifted by the first mapped value and clamped into the table. With first
        // 100 and 256 entries, 90 maps to entry 0, 150 to 50 and 400 to 255. A green or blue table
        // shorter than the red one gives 0 for the missing entries.
        const long entries = static_cast<long>(pal.channel[0].size());
        for (std::uint64_t i = 0; i < pixels; ++i) {
            long v;
            if (bytes == 1) {
                v = src[i];
            } else {
                Uint16 w;
                std::memcpy(&w, src + 2 * i, 2);
                v = L.pixelRepresentation ? static_cast<Sint16>(w) : w;
            }
            long k = std::clamp(v - pal.first, 0L, entries - 1);
            dst[3 * i] = pal.channel[0][k];
            dst[3 * i + 1] = pal.channel[1].size() > static_cast<size_t>(k) ? pal.channel[1][k] : 0;
            dst[3 * i + 2] = pal.channel[2].size() > static_cast<size_t>(k) ? pal.channel[2][k] : 0;
        }
        return true;
    }

    // Three samples a pixel.
    out.type = PIXEL_RGB;
    std::uint8_t* dst = out.allocate(pixels * 3);
    const std::uint64_t full = pixels * 3 * bytes;
    // YBR_FULL_422 data counts as horizontally subsampled only when it is too short for full
    // triplets yet long enough for four bytes per pixel pair. For example, 3 columns make 2 pairs,
    // so a row takes 8 bytes instead of 9.
    const bool subsampled = L.photometric == "YBR_FULL_422" && bytes == 1 && srcLength < full &&
                            srcLength >= static_cast<std::uint64_t>(L.rows) * ((L.columns + 1) / 2) * 4 * L.frames;
    if (subsampled) {
        // Y1 Y2 Cb Cr for each pair of pixels of a row.
        const int pairs = (L.columns + 1) / 2;
        const std::uint8_t* s = src;
        for (int f = 0; f < L.frames; ++f)
            for (int y = 0; y < L.rows; ++y) {
                std::uint8_t* row = dst + ((static_cast<std::uint64_t>(f) * L.rows + y) * L.columns) * 3;
                for (int p = 0; p < pairs; ++p, s += 4) {
                    for (int k = 0; k < 2; ++k) {
                        int x = 2 * p + k;
                        if (x >= L.columns) break;
                        row[3 * x] = s[k];
                        row[3 * x + 1] = s[2];
                        row[3 * x + 2] = s[3];
                    }
                }
            }
        ybrToRgb(dst, pixels);
        return true;
    }
    if (srcLength < full) {
        error = "pixel data shorter than rows x columns x frames";
        return false;
    }
    // Wider colour samples are brought to 8 bits by dropping the stored bits above 8, so Bits
    // Stored 12 shifts by 4 and 4095 becomes 255; any larger result is clamped to 255.
    const int shift = bytes > 1 ? std::max(0, L.bitsStored - 8) : 0;
    const std::uint64_t framePixels = static_cast<std::uint64_t>(L.rows) * L.columns;
    for (int f = 0; f < L.frames; ++f) {
        // Frames are handled one at a time because planar data is planar within each frame: an R
        // plane, then G, then B.
        const std::uint8_t* fs = src + f * framePixels * 3 * bytes;
        std::uint8_t* fd = dst + f * framePixels * 3;
        for (std::uint64_t i = 0; i < framePixels; ++i)
            for (int c = 0; c < 3; ++c) {
                const std::uint64_t at = L.planarConfiguration ? c * framePixels + i : 3 * i + c;
                if (bytes == 1) {
                    fd[3 * i + c] = fs[at];
                } else if (bytes == 2) {
                    Uint16 w;
                    std::memcpy(&w, fs + 2 * at, 2);
                    fd[3 * i + c] = static_cast<std::uint8_t>(std::min<unsigned>(w >> shift, 255u));
                } else {
                    Uint32 w;
                    std::memcpy(&w, fs + 4 * at, 4);
                    fd[3 * i + c] = static_cast<std::uint8_t>(std::min<Uint32>(w >> shift, 255u));
                }
            }
    }
    // Only the YBR_FULL models are converted; other three-sample models are copied as they are.
    if (L.photometric == "YBR_FULL" || L.photometric == "YBR_FULL_422") ybrToRgb(dst, pixels);
    return true;
}

// The fragments of each frame of an encapsulated pixel sequence.
bool frameFragments(DcmPixelSequence* seq, int frames, std::vector<std::vector<DcmPixelItem*>>& out,
                    std::string& error) {
    // Item 0 of the sequence is the offset table and is skipped. With one frame, all fragments
    // form it; with as many fragments as frames, each fragment is one frame. Otherwise a new frame
    // begins at each fragment that starts with a J2K or JP2 signature, and a leading fragment
    // without one opens the first frame.
    out.clear();
    const unsigned long count = seq->card();
    if (count < 2) {
        error = "encapsulated pixel data without fragments";
        return false;
    }
    std::vector<DcmPixelItem*> items;
    for (unsigned long i = 1; i < count; ++i) {
        DcmPixelItem* item = nullptr;
        if (seq->getItem(item, i).bad() || !item) {
            error = "unreadable pixel data fragment";
            return false;
        }
        items.push_back(item);
    }
    if (frames == 1) {
        out.push_back(items);
        return true;
    }
    if (static_cast<int>(items.size()) == frames) {
        for (auto* it : items) out.push_back({it});
        return true;
    }
    // Several fragments a frame: a new frame starts where a codestream starts.
    for (auto* it : items) {
        Uint8* p = nullptr;
        bool starts = it->getUint8Array(p).good() && p && it->getLength() >= 2 &&
                      ((p[0] == 0xFF && p[1] == 0x4F) || (it->getLength() >= 8 && std::memcmp(p + 4, "jP  ", 4) == 0));
        if (starts || out.empty()) out.emplace_back();
        out.back().push_back(it);
    }
    if (static_cast<int>(out.size()) != frames) {
        error = "number of JPEG 2000 frames does not match Number of Frames";
        return false;
    }
    return true;
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void putBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// A raw codestream whose image size (SIZ) disagrees with Rows and Columns while its
// offsets are zero has a damaged header (seen where bytes of the size were overwritten):
// the DICOM attributes are the size the frame must have, so the header is set to them.
void repairImageSize(std::vector<std::uint8_t>& cs, int columns, int rows) {
    // Only raw codestreams whose SIZ segment directly follows the start marker (FF 4F FF 51), and
    // that are long enough for the fields read below, are touched.
    if (cs.size() < 42 || cs[0] != 0xFF || cs[1] != 0x4F || cs[2] != 0xFF || cs[3] != 0x51) return;
    // Big-endian offsets from siz: Rsiz at 2, Xsiz 4, Ysiz 8, XOsiz 12, YOsiz 16, XTsiz 20, YTsiz
    // 24, XTOsiz 28, YTOsiz 32.
    std::uint8_t* siz = cs.data() + 4;  // Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz, XTOsiz, YTOsiz
    if (be32(siz + 12) != 0 || be32(siz + 16) != 0 || be32(siz + 28) != 0 || be32(siz + 32) != 0) return;
    const std::uint32_t x = be32(siz + 4), y = be32(siz + 8);
    const std::uint32_t tx = be32(siz + 20), ty = be32(siz + 24);
    if (x == static_cast<std::uint32_t>(columns) && y == static_cast<std::uint32_t>(rows)) return;
    // Only a single-tile image can be re-sized without changing its tile grid.
    if (tx < static_cast<std::uint32_t>(columns) || ty < static_cast<std::uint32_t>(rows)) return;
    putBe32(siz + 4, static_cast<std::uint32_t>(columns));
    putBe32(siz + 8, static_cast<std::uint32_t>(rows));
    // When the top bit of Rsiz is set and Rsiz is not all ones, the capabilities are reset to
    // zero.
    const std::uint16_t rsiz = static_cast<std::uint16_t>((siz[2] << 8) | siz[3]);
    if (rsiz & 0x8000u && rsiz != 0xFFFFu) siz[2] = siz[3] = 0;  // capabilities damaged with the size
}

// Joins each frame's fragments into one buffer, decodes it, and writes the planes back as
// interleaved samples in host order, so that convertNative can treat the result as uncompressed
// data.
bool decodeJpeg2000Frames(DcmPixelData* pd, E_TransferSyntax xfer, const PixelLayout& L, std::vector<std::uint8_t>& native,
                          std::string& error) {
    DcmPixelSequence* seq = nullptr;
    // Fetches the compressed fragments in the dataset's own transfer syntax.
    if (pd->getEncapsulatedRepresentation(xfer, nullptr, seq).bad() || !seq) {
        error = "unreadable encapsulated pixel data";
        return false;
    }
    std::vector<std::vector<DcmPixelItem*>> frames;
    if (!frameFragments(seq, L.frames, frames, error)) return false;
    const int bytes = L.bitsAllocated / 8;
    const std::uint64_t frameSamples = static_cast<std::uint64_t>(L.rows) * L.columns * L.samplesPerPixel;
    native.assign(frameSamples * bytes * L.frames, 0);
    std::vector<std::uint8_t> stream;
    for (int f = 0; f < L.frames; ++f) {
        stream.clear();
        for (DcmPixelItem* item : frames[f]) {
            Uint8* p = nullptr;
            if (item->getUint8Array(p).bad()) {
                error = "unreadable pixel data fragment";
                return false;
            }
            if (p) stream.insert(stream.end(), p, p + item->getLength());
        }
        repairImageSize(stream, L.columns, L.rows);
        J2kFrame frame;
        if (!decodeJpeg2000(stream.data(), stream.size(), frame, error)) return false;
        // A frame with more components than Samples per Pixel is accepted, and only the first
        // Samples per Pixel planes are kept.
        if (frame.width != L.columns || frame.height != L.rows || frame.components < L.samplesPerPixel) {
            error = "JPEG 2000 frame size does not match the image attributes";
            return false;
        }
        std::uint8_t* dst = native.data() + f * frameSamples * bytes;
        const size_t n = static_cast<size_t>(L.rows) * L.columns;
        for (int c = 0; c < L.samplesPerPixel; ++c) {
            const std::int32_t* plane = frame.planes[c].data();
            for (size_t i = 0; i < n; ++i) {
                const size_t k = i * L.samplesPerPixel + c;
                if (bytes == 1) {
                    // Values are truncated to the sample width here; masking to Bits Stored comes
                    // later in convertNative.
                    dst[k] = static_cast<std::uint8_t>(plane[i]);
                } else {
                    Uint16 w = static_cast<Uint16>(plane[i]);
                    std::memcpy(dst + 2 * k, &w, 2);
                }
            }
        }
    }
    return true;
}

}  // namespace

// Gives the output type without decoding: colour and palette images give RGB, grey images of up to
// 8 bits (including 1-bit) give 8-bit, and the rest give 16 or 32 bits.
PixelType layoutKind(const PixelLayout& L) {
    if (L.samplesPerPixel == 3 || L.photometric == "PALETTE COLOR") return PIXEL_RGB;
    if (L.bitsAllocated <= 8) return PIXEL_8BIT;
    return L.bitsAllocated == 16 ? PIXEL_16BIT : PIXEL_32BIT;
}

// Missing attributes get defaults: one sample, Bits Stored equal to Bits Allocated, High Bit one
// below Bits Stored, unsigned and interleaved. The colour model defaults to RGB for three samples
// and MONOCHROME2 otherwise.
bool readPixelLayout(DcmDataset* ds, PixelLayout& L, std::string& error) {
    L = PixelLayout{};
    Uint16 rows = 0, columns = 0;
    if (ds->findAndGetUint16(DCM_Rows, rows).bad() || ds->findAndGetUint16(DCM_Columns, columns).bad() || rows == 0 ||
        columns == 0) {
        error = "missing or zero Rows or Columns";
        return false;
    }
    L.rows = rows;
    L.columns = columns;
    L.samplesPerPixel = getUS(ds, DCM_SamplesPerPixel, 1);
    L.bitsAllocated = getUS(ds, DCM_BitsAllocated, 0);
    L.bitsStored = getUS(ds, DCM_BitsStored, L.bitsAllocated);
    L.highBit = getUS(ds, DCM_HighBit, L.bitsStored - 1);
    L.pixelRepresentation = getUS(ds, DCM_PixelRepresentation, 0) ? 1 : 0;
    L.planarConfiguration = getUS(ds, DCM_PlanarConfiguration, 0) ? 1 : 0;
    OFString pi;
    if (ds->findAndGetOFString(DCM_PhotometricInterpretation, pi).good()) L.photometric = pi.c_str();
    if (L.photometric.empty()) L.photometric = L.samplesPerPixel == 3 ? "RGB" : "MONOCHROME2";
    OFString frames;
    if (ds->findAndGetOFString(DCM_NumberOfFrames, frames).good()) {
        // Number of Frames is a decimal string. Values below 1, including unparsable ones, become
        // 1, and values above a million are capped.
        long n = std::strtol(frames.c_str(), nullptr, 10);
        L.frames = n < 1 ? 1 : (n > 1000000 ? 1000000 : static_cast<int>(n));
    }
    if (L.samplesPerPixel != 1 && L.samplesPerPixel != 3) {
        error = "unsupported Samples per Pixel " + std::to_string(L.samplesPerPixel);
        return false;
    }
    const bool palette = L.photometric == "PALETTE COLOR";
    // One-bit images are grey only; 32-bit samples are grey values or colour channels
    // (which come out as 8-bit RGB anyway); palettes index with 8 or 16 bits.
    const bool supported = L.bitsAllocated == 8 || L.bitsAllocated == 16 ||
                           (L.bitsAllocated == 1 && L.samplesPerPixel == 1 && !palette) ||
                           (L.bitsAllocated == 32 && !palette);
    if (!supported) {
        error = "unsupported Bits Allocated " + std::to_string(L.bitsAllocated);
        return false;
    }
    // Inconsistent values are reset, e.g. Bits Stored 20 with 16 allocated becomes 16, and High
    // Bit 3 with 12 stored becomes 11.
    if (L.bitsStored < 1 || L.bitsStored > L.bitsAllocated) L.bitsStored = L.bitsAllocated;
    if (L.highBit < L.bitsStored - 1 || L.highBit >= L.bitsAllocated) L.highBit = L.bitsStored - 1;
    const bool rgbOut = L.samplesPerPixel == 3 || palette;
    const std::uint64_t pixels = static_cast<std::uint64_t>(L.rows) * L.columns * L.frames;
    // The output size and the source size are both bounded by kMaxPixelBytes, and the pixel count
    // by 2^31 − 1, before any buffer is allocated.
    const std::uint64_t outBytes = pixels * (rgbOut ? 3 : std::max(1, L.bitsAllocated / 8));
    const std::uint64_t inBytes =
        L.bitsAllocated == 1 ? (pixels + 7) / 8 : pixels * L.samplesPerPixel * (L.bitsAllocated / 8);
    if (outBytes > kMaxPixelBytes || inBytes > kMaxPixelBytes || pixels > 0x7FFFFFFFull) {
        error = "image too large";
        return false;
    }
    return true;
}

namespace {

// The pixel layout of a dataset and its top-level pixel data element.
bool layoutAndPixelData(DcmDataset* ds, PixelLayout& L, DcmElement*& element, std::string& error) {
    if (!ds) {
        error = "no dataset";
        return false;
    }
    if (!readPixelLayout(ds, L, error)) return false;
    element = nullptr;
    // OFFalse limits the search to the top level, so pixel data nested inside sequences is not
    // picked up.
    if (ds->findAndGetElement(DCM_PixelData, element, OFFalse).bad() || !element) {
        error = "no pixel data";
        return false;
    }
    return true;
}

}  // namespace

// Checks only that length covers the layout. 8-bit YBR_FULL_422 colour may be subsampled, so it is
// held to the shorter minimum of four bytes per pixel pair.
bool nativeKind(const PixelLayout& L, std::uint64_t length, PixelType& kind, std::string& error) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(L.rows) * L.columns * L.frames;
    std::uint64_t need = L.bitsAllocated == 1 ? (pixels + 7) / 8
                                              : pixels * L.samplesPerPixel * static_cast<std::uint64_t>(L.bitsAllocated / 8);
    if (L.photometric == "YBR_FULL_422" && L.samplesPerPixel == 3 && L.bitsAllocated == 8)
        need = static_cast<std::uint64_t>(L.rows) * ((L.columns + 1) / 2) * 4 * L.frames;
    if (length < need) {
        error = "pixel data shorter than rows x columns x frames";
        return false;
    }
    kind = layoutKind(L);
    return true;
}

// Only the layout decides the kind when the data is encapsulated or of undefined length, since
// such data cannot be measured without decoding.
bool pixelKind(DcmDataset* ds, PixelType& kind, std::string& error) {
    PixelLayout L;
    DcmElement* element = nullptr;
    if (!layoutAndPixelData(ds, L, element, error)) return false;
    // Uncompressed data shorter than the image is told from the element's length alone.
    if (!DcmXfer(ds->getOriginalXfer()).isEncapsulated() && element->getLength() != DCM_UndefinedLength)
        return nativeKind(L, element->getLength(), kind, error);
    kind = layoutKind(L);
    return true;
}

// True for grey layouts whose samples can be used as stored apart from masking: one sample, no
// palette, and 8, 16 or 32 bits.
bool isPlainGrey(const PixelLayout& L) {
    return L.samplesPerPixel == 1 && L.photometric != "PALETTE COLOR" &&
           (L.bitsAllocated == 8 || L.bitsAllocated == 16 || L.bitsAllocated == 32);
}

// Reads exactly bytes bytes from offset with pread, which leaves the file position untouched.
// Reads cut short by a signal are retried, partial reads continue, and reaching end of file early
// is an error.
bool readOpenFileRange(int fd, std::uint64_t offset, std::uint8_t* target, std::uint64_t bytes, std::string& error) {
    std::uint64_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::pread(fd, target + got, static_cast<size_t>(bytes - got), static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "premature end of file";
            return false;
        }
        got += static_cast<std::uint64_t>(n);
    }
    return true;
}

// The file is opened only for this read and closed whatever the outcome.
bool readFileRange(const std::string& path, std::uint64_t offset, std::uint8_t* target, std::uint64_t bytes,
                   std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const bool ok = readOpenFileRange(fd, offset, target, bytes, error);
    ::close(fd);
    return ok;
}

// Masks in place; Bits Allocated values other than 8, 16 and 32, such as 1, are left unchanged.
void maskStoredValues(std::uint8_t* samples, std::uint64_t count, const PixelLayout& L) {
    const size_t n = static_cast<size_t>(count);
    if (L.bitsAllocated == 8)
        maskSamples<std::uint8_t>(samples, samples, n, L);
    else if (L.bitsAllocated == 16)
        maskSamples<std::uint16_t>(samples, samples, n, L);
    else if (L.bitsAllocated == 32)
        maskSamples<std::uint32_t>(samples, samples, n, L);
}

// out is reset first. JPEG 2000 syntaxes are decoded here, other encapsulated syntaxes go through
// DCMTK's decoders, and native data passes straight to convertNative.
bool decodePixels(DcmDataset* ds, DecodedPixels& out, std::string& error) {
    out.reset();
    PixelLayout L;
    DcmElement* element = nullptr;
    if (!layoutAndPixelData(ds, L, element, error)) return false;
    // pd is null when the element is not a DcmPixelData, and such data is then read as native
    // below.
    auto* pd = dynamic_cast<DcmPixelData*>(element);
    const E_TransferSyntax xfer = ds->getOriginalXfer();
    const DcmXfer xf(xfer);
    if (pd && xf.isEncapsulated()) {
        if (xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000 || xfer == EXS_JPEG2000MulticomponentLosslessOnly ||
            xfer == EXS_JPEG2000Multicomponent) {
            std::vector<std::uint8_t> native;
            if (!decodeJpeg2000Frames(pd, xfer, L, native, error)) return false;
            // The decoded buffer is interleaved, so the layout passed on states this.
            PixelLayout J = L;
            J.planarConfiguration = 0;
            // OpenJPEG already undid the reversible or irreversible colour transform.
            if (J.photometric == "YBR_RCT" || J.photometric == "YBR_ICT") J.photometric = "RGB";
            return convertNative(ds, native.data(), native.size(), J, out, error);
        }
        // Asks DCMTK to decompress the pixel data to explicit little endian; this changes the
        // dataset in memory.
        if (ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad() || !ds->canWriteXfer(EXS_LittleEndianExplicit)) {
            error = std::string("cannot decode pixel data of transfer syntax ") + xf.getXferName();
            return false;
        }
        // The decoders may have changed the colour model or the planar configuration.
        if (!readPixelLayout(ds, L, error)) return false;
        if (ds->findAndGetElement(DCM_PixelData, element).bad() || !element) {
            error = "no pixel data";
            return false;
        }
    }
    Uint8* bytes = nullptr;
    OFCondition cond = element->getUint8Array(bytes);
    if (cond.bad() || !bytes) {
        error = std::string("unreadable pixel data: ") + cond.text();
        return false;
    }
    if (L.bitsAllocated == 32 && element->getTag().getEVR() == EVR_OW && ds->getOriginalXfer() == EXS_BigEndianExplicit) {
        // Big endian OW data comes swapped in 16-bit words; 32-bit samples also need their
        // two halves exchanged.
        std::vector<std::uint8_t> swapped(bytes, bytes + (element->getLength() & ~Uint32{3}));
        // The length is rounded down to a multiple of 4 so that only whole samples are swapped,
        // e.g. bytes 01 02 03 04 become 03 04 01 02.
        for (size_t i = 0; i + 4 <= swapped.size(); i += 4) {
            std::swap(swapped[i], swapped[i + 2]);
            std::swap(swapped[i + 1], swapped[i + 3]);
        }
        return convertNative(ds, swapped.data(), swapped.size(), L, out, error);
    }
    return convertNative(ds, bytes, element->getLength(), L, out, error);
}

}  // namespace dcmSDK::detail
