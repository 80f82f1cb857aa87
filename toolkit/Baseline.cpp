/*
 * Times DCMTK on its own: each function first runs ensureInitialised so the dictionary and codecs
 * are registered, then loads the file with DcmFileFormat. loadHeader looks up the header
 * attributes and discards them. decodePixels converts the dataset to native explicit little endian
 * and copies the pixel bytes out.
 */
#include "toolkit/Baseline.h"

#include "toolkit/Context.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

namespace dcmSDK::baseline {

bool loadHeader(const char* path) {
    detail::ensureInitialised();
    DcmFileFormat ff;
    if (ff.loadFile(path).bad()) return false;
    DcmDataset* ds = ff.getDataset();
    OFString text;
    Uint16 v = 0;
    // Every lookup writes into the same scratch values and its result is ignored, so only the
    // lookup cost is measured and a missing attribute does not fail the call.
    ds->findAndGetOFString(DCM_Modality, text);
    ds->findAndGetOFStringArray(DCM_ImagePositionPatient, text);
    ds->findAndGetOFStringArray(DCM_ImageOrientationPatient, text);
    ds->findAndGetOFStringArray(DCM_PixelSpacing, text);
    ds->findAndGetOFString(DCM_RescaleSlope, text);
    ds->findAndGetOFString(DCM_RescaleIntercept, text);
    ds->findAndGetUint16(DCM_Rows, v);
    ds->findAndGetUint16(DCM_Columns, v);
    ds->findAndGetUint16(DCM_BitsAllocated, v);
    return true;
}

bool decodePixels(const char* path, std::vector<std::uint8_t>& out) {
    detail::ensureInitialised();
    DcmFileFormat ff;
    if (ff.loadFile(path).bad()) return false;
    DcmDataset* ds = ff.getDataset();
    // chooseRepresentation decompresses through the registered codecs. canWriteXfer confirms the
    // dataset can now be written natively, so the bytes read next are uncompressed.
    if (ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad() || !ds->canWriteXfer(EXS_LittleEndianExplicit))
        return false;
    const Uint8* data = nullptr;
    unsigned long count = 0;
    if (ds->findAndGetUint8Array(DCM_PixelData, data, &count).bad() || !data) return false;
    // The pixel buffer belongs to ff, which is destroyed on return, so it is copied out.
    out.assign(data, data + count);
    return true;
}

}  // namespace dcmSDK::baseline
