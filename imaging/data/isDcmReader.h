// The single-image DICOM reader: a pipeline source that turns one DICOM file into an
// isImageData holding one image record (a slice or a multi-frame image) with its geometry,
// display defaults, PET values and pixels converted to stored output units (HU for CT).
//
// A file that cannot be read, has no rows or columns, an unsupported pixel layout or a
// pixel count that does not match leaves the output without images: callers test for a
// null first slice. The reader never reports to the user itself.
#pragma once

#include "imaging/data/isImageData.h"
#include "imaging/data/isObject.h"

#include <string>

namespace dcmSDK {
class dcmReader;
}

namespace isImageSDK {

class isDcmReader : public isImageFilter {
public:
    static isDcmReader* create();
    bool init() override;
    bool isReader() const override { return true; }

    // Stores the path and marks the structure and the content stale.
    void setFileName(const std::string& path);
    const std::string& getFileName() const { return fileName; }

    std::string fileName;

protected:
    // Reads the header and the pixels (the pixels are read here, not in produceContent).
    void executeStructure() override;
};

// Fills a record from the file's tags with the rules of the slice reader. False when
// rows or columns are missing (no image). Shared with the tests and the `info` command.
bool readSliceTags(dcmSDK::dcmReader& reader, isSliceInfo& record, int& bitsAllocated);

// Chooses the pixel type for a toolkit pixel kind (-1: no image).
int32_t choosePixelType(int bitsAllocated, int toolkitKind, const isSliceInfo& record);

// Converts n toolkit samples of a toolkit kind into the slice's pixels (already allocated
// for its type, of a type choosePixelType gave for that kind). Integer types saturate.
void convertSamples(const char* samples, int64_t n, int toolkitKind, isSliceInfo& slice);

}  // namespace isImageSDK
