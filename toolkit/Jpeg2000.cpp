/*
 * Adapts OpenJPEG to in-memory buffers in both directions. decodeJpeg2000 picks J2K or JP2 from
 * the first bytes and feeds the data to the library through MemoryStream callbacks. It then copies
 * each component into a full-resolution plane of J2kFrame, repeating the samples of subsampled
 * components. encodeJpeg2000Lossless copies interleaved 8- or 16-bit samples into per-component
 * planes and sets up one reversible layer, and WriteStream callbacks write the codestream into a
 * growing vector. Codecs, streams and images are held in unique_ptrs with the library's destroy
 * functions, so every early return releases them, and library messages go to a handler that drops
 * them.
 */
#include "toolkit/Jpeg2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace dcmSDK::detail {
namespace {

// Read cursor over a caller's buffer, which must outlive any stream that points at it. readMem,
// skipMem and seekMem never move offset past length.
struct MemoryStream {
    const std::uint8_t* data;
    size_t length;
    size_t offset;
};

// Copies up to n bytes from the cursor, e.g. 10 bytes when 10 remain and n is 64. Once the cursor
// sits at the end it returns (OPJ_SIZE_T)-1, which OpenJPEG reads as end of stream.
OPJ_SIZE_T readMem(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (s->offset >= s->length) return static_cast<OPJ_SIZE_T>(-1);
    size_t k = std::min(n, s->length - s->offset);
    std::memcpy(buffer, s->data + s->offset, k);
    s->offset += k;
    return k;
}

// Moves the cursor by n and returns how far it really moved. Backward skips stop at the start and
// forward skips at the end, e.g. offset 5 with n = -8 moves back 5 and returns -5.
OPJ_OFF_T skipMem(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (n < 0) {
        size_t back = std::min(static_cast<size_t>(-n), s->offset);
        s->offset -= back;
        return -static_cast<OPJ_OFF_T>(back);
    }
    size_t k = std::min(static_cast<size_t>(n), s->length - s->offset);
    s->offset += k;
    return static_cast<OPJ_OFF_T>(k);
}

// Absolute seek: negative positions and positions past the end are refused, but the end itself is
// allowed.
OPJ_BOOL seekMem(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (n < 0 || static_cast<size_t>(n) > s->length) return OPJ_FALSE;
    s->offset = static_cast<size_t>(n);
    return OPJ_TRUE;
}

// Write cursor into a vector that grows to cover whatever is written or skipped. After a backward
// seek, offset lies inside the vector and earlier bytes are overwritten.
struct WriteStream {
    std::vector<std::uint8_t>* out;
    size_t offset;
};

// Grows the vector first so the memcpy stays inside it, then overwrites or appends n bytes; it
// always reports all n as written.
OPJ_SIZE_T writeMem(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<WriteStream*>(user);
    if (s->offset + n > s->out->size()) s->out->resize(s->offset + n);
    std::memcpy(s->out->data() + s->offset, buffer, n);
    s->offset += n;
    return n;
}

// A backward skip past the start fails with -1. A forward skip past the end grows the vector with
// zero bytes, so later writes and seeks land inside it.
OPJ_OFF_T skipWrite(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<WriteStream*>(user);
    if (n < 0 && static_cast<size_t>(-n) > s->offset) return -1;
    s->offset = static_cast<size_t>(static_cast<OPJ_OFF_T>(s->offset) + n);
    if (s->offset > s->out->size()) s->out->resize(s->offset);
    return n;
}

// Absolute move that grows the vector when the target lies beyond its end; negative targets fail.
OPJ_BOOL seekWrite(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<WriteStream*>(user);
    if (n < 0) return OPJ_FALSE;
    s->offset = static_cast<size_t>(n);
    if (s->offset > s->out->size()) s->out->resize(s->offset);
    return OPJ_TRUE;
}

// Discards info, warning and error texts, so OpenJPEG prints nothing; failures reach the caller
// only through return values and the error strings set below.
void quiet(const char*, void*) {}

// These deleters let unique_ptr free each OpenJPEG object with its own destroy function on every
// return path.
struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

}  // namespace

// The frame is reset so that no value from an earlier call survives. Fewer than 12 bytes are
// refused before the signature checks, which read bytes 0, 1 and 4 to 7.
bool decodeJpeg2000(const std::uint8_t* data, size_t length, J2kFrame& frame, std::string& error) {
    frame = J2kFrame{};
    if (!data || length < 12) {
        error = "JPEG 2000 frame too short";
        return false;
    }
    OPJ_CODEC_FORMAT format;
    // A raw codestream begins with the FF 4F start-of-codestream marker, while a JP2 file carries
    // its signature box type at bytes 4 to 7.
    if (data[0] == 0xFF && data[1] == 0x4F)
        format = OPJ_CODEC_J2K;
    else if (std::memcmp(data + 4, "jP  ", 4) == 0)
        format = OPJ_CODEC_JP2;
    else {
        error = "not a JPEG 2000 codestream";
        return false;
    }
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(format));
    if (!codec) {
        error = "cannot create the JPEG 2000 decoder";
        return false;
    }
    opj_set_info_handler(codec.get(), quiet, nullptr);
    opj_set_warning_handler(codec.get(), quiet, nullptr);
    opj_set_error_handler(codec.get(), quiet, nullptr);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(codec.get(), &params)) {
        error = "cannot set up the JPEG 2000 decoder";
        return false;
    }
    MemoryStream ms{data, length, 0};
    // Input stream with a 64 KiB buffer; the declared length tells OpenJPEG where the data ends.
    // Because stream is declared after ms, it is destroyed before ms goes out of scope.
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(64 * 1024, OPJ_TRUE));
    opj_stream_set_user_data(stream.get(), &ms, nullptr);
    opj_stream_set_user_data_length(stream.get(), length);
    opj_stream_set_read_function(stream.get(), readMem);
    opj_stream_set_skip_function(stream.get(), skipMem);
    opj_stream_set_seek_function(stream.get(), seekMem);

    // raw comes to be owned by a unique_ptr only after the header has been read.
    opj_image_t* raw = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &raw)) {
        error = "bad JPEG 2000 header";
        return false;
    }
    std::unique_ptr<opj_image_t, ImageDeleter> image(raw);
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get())) {
        error = "JPEG 2000 decoding failed";
        return false;
    }
    // At most four components are accepted, and component 0 alone sets the frame's precision and
    // sign.
    if (image->numcomps == 0 || image->numcomps > 4 || !image->comps[0].data) {
        error = "JPEG 2000 image without usable components";
        return false;
    }
    // The full-resolution size is the first component's size times its subsampling, e.g. w = 256
    // with dx = 2 gives width 512.
    const int width = static_cast<int>(image->comps[0].w * image->comps[0].dx);
    const int height = static_cast<int>(image->comps[0].h * image->comps[0].dy);
    if (width <= 0 || height <= 0) {
        error = "empty JPEG 2000 image";
        return false;
    }
    frame.width = width;
    frame.height = height;
    frame.components = static_cast<int>(image->numcomps);
    frame.precision = static_cast<int>(image->comps[0].prec);
    frame.isSigned = image->comps[0].sgnd != 0;
    frame.planes.resize(image->numcomps);
    // Each component is expanded to width × height by repeating samples. Pixel (x, y) takes sample
    // (x / dx, y / dy), clamped to the component's last column and row, so with dx = 2, x = 5
    // reads column 2.
    for (unsigned c = 0; c < image->numcomps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        // Checked again for each component because a dx or dy of zero would divide by zero in the
        // loops below.
        if (!comp.data || comp.dx == 0 || comp.dy == 0) {
            error = "JPEG 2000 component without data";
            return false;
        }
        std::vector<std::int32_t>& plane = frame.planes[c];
        plane.resize(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            unsigned sy = std::min(static_cast<unsigned>(y) / comp.dy, comp.h ? comp.h - 1 : 0);
            for (int x = 0; x < width; ++x) {
                unsigned sx = std::min(static_cast<unsigned>(x) / comp.dx, comp.w ? comp.w - 1 : 0);
                plane[static_cast<size_t>(y) * width + x] = comp.data[static_cast<size_t>(sy) * comp.w + sx];
            }
        }
    }
    return true;
}

// Only 1 or 3 components of 8 or 16 allocated bits are accepted. Samples are interleaved pixel by
// pixel, and precision and sign go into the codestream as given.
bool encodeJpeg2000Lossless(const void* samples, int width, int height, int components, int bitsAllocated,
                            int precision, bool isSigned, std::vector<std::uint8_t>& out, std::string& error) {
    out.clear();
    if (!samples || width <= 0 || height <= 0 || (components != 1 && components != 3) ||
        (bitsAllocated != 8 && bitsAllocated != 16)) {
        error = "unsupported image for JPEG 2000";
        return false;
    }
    // Every component gets the full image size with no subsampling, and memset clears the fields
    // that are not set here.
    std::vector<opj_image_cmptparm_t> parms(static_cast<size_t>(components));
    for (auto& p : parms) {
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = static_cast<OPJ_UINT32>(width);
        p.h = static_cast<OPJ_UINT32>(height);
        p.prec = static_cast<OPJ_UINT32>(precision);
        p.sgnd = isSigned ? 1 : 0;
    }
    std::unique_ptr<opj_image_t, ImageDeleter> image(
        opj_image_create(static_cast<OPJ_UINT32>(components), parms.data(), components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
    if (!image) {
        error = "cannot create the JPEG 2000 image";
        return false;
    }
    // The image area starts at the origin and covers exactly width × height.
    image->x0 = image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(width);
    image->y1 = static_cast<OPJ_UINT32>(height);
    // Deinterleaving puts sample c of pixel i at index i × components + c, so with 3 components
    // the second sample of pixel 10 is element 31. Signed data is read through signed types so
    // that negative values keep their sign in the 32-bit plane.
    const size_t n = static_cast<size_t>(width) * height;
    for (int c = 0; c < components; ++c) {
        OPJ_INT32* dst = image->comps[c].data;
        for (size_t i = 0; i < n; ++i) {
            size_t k = i * components + c;
            if (bitsAllocated == 8)
                dst[i] = isSigned ? static_cast<const std::int8_t*>(samples)[k] : static_cast<const std::uint8_t*>(samples)[k];
            else
                dst[i] = isSigned ? static_cast<const std::int16_t*>(samples)[k] : static_cast<const std::uint16_t*>(samples)[k];
        }
    }
    // The output is always a raw J2K codestream, never a JP2 file.
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_compress(OPJ_CODEC_J2K));
    opj_set_info_handler(codec.get(), quiet, nullptr);
    opj_set_warning_handler(codec.get(), quiet, nullptr);
    opj_set_error_handler(codec.get(), quiet, nullptr);
    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    // One layer at rate 0 with the reversible wavelet (irreversible = 0) gives lossless coding.
    // The multi-component transform is switched on only for three components.
    params.tcp_numlayers = 1;
    params.tcp_rates[0] = 0;  // lossless
    params.cp_disto_alloc = 1;
    params.irreversible = 0;
    params.tcp_mct = components == 3 ? 1 : 0;
    if (!opj_setup_encoder(codec.get(), &params, image.get())) {
        error = "cannot set up the JPEG 2000 encoder";
        return false;
    }
    // ws points into out and lives until return, longer than the output stream (created with
    // OPJ_FALSE) that writes through it.
    WriteStream ws{&out, 0};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(64 * 1024, OPJ_FALSE));
    opj_stream_set_user_data(stream.get(), &ws, nullptr);
    opj_stream_set_write_function(stream.get(), writeMem);
    opj_stream_set_skip_function(stream.get(), skipWrite);
    opj_stream_set_seek_function(stream.get(), seekWrite);
    // Start, encode and end must run in this order, and any failure clears out so that no partial
    // codestream is returned.
    if (!opj_start_compress(codec.get(), image.get(), stream.get()) || !opj_encode(codec.get(), stream.get()) ||
        !opj_end_compress(codec.get(), stream.get())) {
        error = "JPEG 2000 encoding failed";
        out.clear();
        return false;
    }
    // The stream is destroyed here while ws is still alive.
    stream.reset();
    return true;
}

}  // namespace dcmSDK::detail
