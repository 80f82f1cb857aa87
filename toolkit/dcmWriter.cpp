/*
 * Builds a DICOM dataset inside a DCMTK DcmFileFormat held by Impl and saves it with file meta
 * information. The setters insert or replace elements directly in that dataset. setPixels also
 * writes the Image Pixel attributes and keeps its own copy of the samples and their geometry,
 * because the JPEG 2000 path encodes those frames here instead of through a DCMTK codec. For that
 * syntax, setPixels must therefore come before save. save fills in a missing SOP Instance UID,
 * converts the pixel data to the chosen transfer syntax and writes the file; failures are logged
 * and return false.
 */
#include "toolkit/Context.h"
#include "toolkit/Jpeg2000.h"
#include "toolkit/dcmSDK.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpath.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmjpeg/djrploss.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpls/djrparam.h>

#include <vector>

namespace dcmSDK {

// Root of the UIDs this workstation makes.
static const char* kUidRoot = "1.2.826.0.1.3680043.10.1149";

// The geometry fields and pixels mirror the last successful setPixels call; only the JPEG 2000
// branch of save reads them.
struct dcmWriter::Impl {
    DcmFileFormat format;
    int columns = 0, rows = 0, frames = 0, samples = 0, bits = 0;
    bool isSigned = false;
    std::vector<std::uint8_t> pixels;
};

dcmWriter::dcmWriter() : impl_(std::make_unique<Impl>()) { detail::ensureInitialised(); }
dcmWriter::~dcmWriter() = default;

// dcmGenerateUniqueIdentifier appends unique components to kUidRoot; the 100-byte buffer is longer
// than the 64 characters a UID may have.
std::string dcmWriter::newUID() {
    char buf[100];
    dcmGenerateUniqueIdentifier(buf, kUidRoot);
    return buf;
}

bool dcmWriter::setString(unsigned short group, unsigned short element, const std::string& value) {
    DcmDataset* ds = impl_->format.getDataset();
    // Any byte of 0x80 or above means a non-ASCII UTF-8 text, e.g. 0xC3 in "Müller". The character
    // set is then set once and stays set for later ASCII values. Pure ASCII values leave the
    // element as it is.
    for (unsigned char c : value)
        if (c >= 0x80) {
            ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
            break;
        }
    // DcmTag takes the VR from the dictionary, and an existing element with this tag is replaced.
    OFCondition cond = ds->putAndInsertString(DcmTag(group, element), value.c_str());
    if (cond.bad()) detail::logf("dcmSDK: cannot set (%04X,%04X): %s", group, element, cond.text());
    return cond.good();
}

bool dcmWriter::setUint16(unsigned short group, unsigned short element, std::uint16_t value) {
    // Unlike setString, a failure here is not logged.
    return impl_->format.getDataset()->putAndInsertUint16(DcmTag(group, element), value).good();
}

bool dcmWriter::setPath(const std::string& path, const std::string& value) {
    DcmPathProcessor proc;
    // OFTrue makes DcmPathProcessor create missing sequences and items on the way. With
    // "(0054,0016)[0].(0018,1072)", item 0 of the sequence is added if absent.
    OFCondition cond = proc.findOrCreatePath(impl_->format.getDataset(), path.c_str(), OFTrue);
    if (cond.good()) {
        OFList<DcmPath*> results;
        proc.getResults(results);
        if (results.empty()) return false;
        // The last node of the first matching path is the target. A path that ends in an item,
        // such as "(0054,0016)[0]", holds no DcmElement there, so the cast fails and the call
        // returns false without a log line.
        DcmObject* last = results.front()->back()->m_obj;
        auto* e = dynamic_cast<DcmElement*>(last);
        if (!e) return false;
        cond = e->putString(value.c_str());
    }
    if (cond.bad()) detail::logf("dcmSDK: cannot set %s: %s", path.c_str(), cond.text());
    return cond.good();
}

void dcmWriter::remove(unsigned short group, unsigned short element) {
    // Deleting an absent element is ignored.
    impl_->format.getDataset()->findAndDeleteElement(DcmTagKey(group, element));
}

bool dcmWriter::setPixels(const void* data, int columns, int rows, int frames, int samplesPerPixel, int bitsAllocated,
                          bool isSigned, const char* photometric) {
    // Rows and Columns are US values, hence the 65535 limit. Only 1 or 3 samples and 8 or 16 bits
    // are accepted.
    if (!data || columns <= 0 || rows <= 0 || frames <= 0 || columns > 65535 || rows > 65535 ||
        (samplesPerPixel != 1 && samplesPerPixel != 3) || (bitsAllocated != 8 && bitsAllocated != 16))
        return false;
    // Computed in 64 bits, e.g. 512 × 512 × 100 frames × 1 sample × 2 bytes = 52,428,800. The cap
    // keeps the length within a 32-bit value length.
    const std::uint64_t bytes = static_cast<std::uint64_t>(columns) * rows * frames * samplesPerPixel * (bitsAllocated / 8);
    if (bytes > 0xFFFFFFF0ull) return false;
    DcmDataset* ds = impl_->format.getDataset();
    ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rows));
    ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(columns));
    ds->putAndInsertUint16(DCM_SamplesPerPixel, static_cast<Uint16>(samplesPerPixel));
    ds->putAndInsertUint16(DCM_BitsAllocated, static_cast<Uint16>(bitsAllocated));
    // Every allocated bit is stored, so 16-bit samples give BitsStored 16 and HighBit 15.
    ds->putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(bitsAllocated));
    ds->putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(bitsAllocated - 1));
    ds->putAndInsertUint16(DCM_PixelRepresentation, isSigned ? 1 : 0);
    ds->putAndInsertString(DCM_PhotometricInterpretation,
                           photometric ? photometric : (samplesPerPixel == 3 ? "RGB" : "MONOCHROME2"));
    // Planar Configuration 0 means interleaved samples (R,G,B per pixel). It is removed for
    // single-sample images, where it does not apply.
    if (samplesPerPixel == 3)
        ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    else
        ds->findAndDeleteElement(DCM_PlanarConfiguration);
    if (frames > 1)
        ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
    // Private copy, read again by save when it encodes JPEG 2000 frames.
    impl_->pixels.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + bytes);
    impl_->columns = columns;
    impl_->rows = rows;
    impl_->frames = frames;
    impl_->samples = samplesPerPixel;
    impl_->bits = bitsAllocated;
    impl_->isSigned = isSigned;
    // 16-bit samples are passed as a Uint16 array of bytes ÷ 2 values, read in host byte order.
    OFCondition cond = bitsAllocated == 8
        ? ds->putAndInsertUint8Array(DCM_PixelData, impl_->pixels.data(), static_cast<unsigned long>(bytes))
        : ds->putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(impl_->pixels.data()),
                                      static_cast<unsigned long>(bytes / 2));
    return cond.good();
}

namespace {

// Replaces the native pixel data with an encapsulated sequence: an empty offset-table item, then
// one JPEG 2000 codestream fragment per frame. On an encoder failure the sequence is deleted and
// the dataset keeps its native pixels.
bool encapsulateJpeg2000(DcmDataset* ds, const std::vector<std::uint8_t>& pixels, int columns, int rows, int frames,
                         int samples, int bits, bool isSigned) {
    DcmElement* element = nullptr;
    if (ds->findAndGetElement(DCM_PixelData, element).bad()) return false;
    auto* pd = dynamic_cast<DcmPixelData*>(element);
    if (!pd) return false;
    auto* seq = new DcmPixelSequence(DCM_PixelSequenceTag);
    seq->insert(new DcmPixelItem(DCM_PixelItemTag));  // empty basic offset table
    // Bytes of one frame, e.g. 512 × 512 × 1 × 2 = 524,288; frame f starts at f × frameBytes.
    const size_t frameBytes = static_cast<size_t>(columns) * rows * samples * (bits / 8);
    for (int f = 0; f < frames; ++f) {
        std::vector<std::uint8_t> code;
        std::string error;
        if (!detail::encodeJpeg2000Lossless(pixels.data() + f * frameBytes, columns, rows, samples, bits, bits, isSigned, code,
                                            error)) {
            detail::logf("dcmSDK: %s", error.c_str());
            delete seq;
            return false;
        }
        // Item lengths must be even, so an odd-length codestream gets one zero byte.
        if (code.size() & 1) code.push_back(0);
        auto* item = new DcmPixelItem(DCM_PixelItemTag);
        item->putUint8Array(code.data(), static_cast<Uint32>(code.size()));
        seq->insert(item);
    }
    // Registers the sequence as the pixel data's representation for JPEG 2000 lossless, which
    // saveFile then writes as it stands.
    pd->putOriginalRepresentation(EXS_JPEG2000LosslessOnly, nullptr, seq);
    if (samples == 3) ds->putAndInsertString(DCM_PhotometricInterpretation, "YBR_RCT");
    return true;
}

}  // namespace

bool dcmWriter::save(const char* path, TransferSyntax syntax) {
    if (!path || !*path) return false;
    DcmDataset* ds = impl_->format.getDataset();
    // A UID is generated only when a SOP Class is set and no instance UID exists, so an explicitly
    // set UID is kept on every save.
    if (ds->tagExists(DCM_SOPClassUID) && !ds->tagExists(DCM_SOPInstanceUID))
        ds->putAndInsertString(DCM_SOPInstanceUID, newUID().c_str());
    E_TransferSyntax xfer = EXS_LittleEndianExplicit;
    OFCondition cond = EC_Normal;
    switch (syntax) {
        case TransferSyntax::ImplicitLittle: xfer = EXS_LittleEndianImplicit; break;
        case TransferSyntax::ExplicitLittle: xfer = EXS_LittleEndianExplicit; break;
        case TransferSyntax::ExplicitBig: xfer = EXS_BigEndianExplicit; break;
        case TransferSyntax::Deflated: xfer = EXS_DeflatedLittleEndianExplicit; break;
        case TransferSyntax::JpegBaseline: {
            xfer = EXS_JPEGProcess1;
            DJ_RPLossy params(95);
            // chooseRepresentation converts the pixel data in place through DCMTK's registered
            // codec, here lossy JPEG with quality 95.
            cond = ds->chooseRepresentation(xfer, &params);
            break;
        }
        case TransferSyntax::JpegLossless: {
            xfer = EXS_JPEGProcess14SV1;
            DJ_RPLossless params;
            cond = ds->chooseRepresentation(xfer, &params);
            break;
        }
        case TransferSyntax::JpegLsLossless: {
            xfer = EXS_JPEGLSLossless;
            DJLSRepresentationParameter params(0, OFTrue);
            cond = ds->chooseRepresentation(xfer, &params);
            break;
        }
        case TransferSyntax::Rle:
            xfer = EXS_RLELossless;
            cond = ds->chooseRepresentation(xfer, nullptr);
            break;
        case TransferSyntax::Jpeg2000Lossless:
            xfer = EXS_JPEG2000LosslessOnly;
            if (impl_->pixels.empty() ||
                !encapsulateJpeg2000(ds, impl_->pixels, impl_->columns, impl_->rows, impl_->frames, impl_->samples,
                                     impl_->bits, impl_->isSigned))
                cond = EC_IllegalCall;
            break;
    }
    // The JPEG 2000 data was encapsulated above, so only the other syntaxes are checked with
    // canWriteXfer.
    if (cond.bad() || (syntax != TransferSyntax::Jpeg2000Lossless && !ds->canWriteXfer(xfer))) {
        detail::logf("dcmSDK: cannot encode %s in %s", path, DcmXfer(xfer).getXferName());
        return false;
    }
    // Explicit lengths, group lengths recalculated, no padding; DcmFileFormat adds the file meta
    // information.
    cond = impl_->format.saveFile(path, xfer, EET_ExplicitLength, EGL_recalcGL, EPD_withoutPadding);
    if (cond.bad()) {
        detail::logf("dcmSDK: cannot write %s: %s", path, cond.text());
        return false;
    }
    return true;
}

}  // namespace dcmSDK
