// One parsed DICOM file, private to the toolkit: the DCMTK file format object with the
// helpers every reader needs (UTF-8 texts, numbers, the original transfer syntax).
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dcmSDK {

class DicomFile {
public:
    // Elements longer than this stay on disk until they are asked for, so that reading a
    // header does not read the pixel data.
    static constexpr Uint32 kLazyLength = 4096;

    // Parses the file. False (and a log line) for missing, unreadable or non-DICOM files.
    bool load(const char* path);
    // Parses what comes before the pixel data, for readers that only ask for a few tags: the
    // file's first bytes are read once and parsed in memory. A file whose header does not
    // parse from them (longer header, damaged or unusual file) takes the path of load, so
    // the outcome and the log are those of load. The pixel data is then absent.
    bool loadHeader(const char* path);

    // After loadHeader stopped at the pixel data: where its value lies in the file (a native
    // little endian value of defined length that runs to the end of the file). False when
    // the dataset was parsed whole (load, or a file that fit the first read), so that the
    // pixel data, if any, is in the dataset.
    bool pixelValueInFile(std::uint64_t& offset, std::uint64_t& length) const;

    DcmFileFormat& fileFormat() { return format_; }
    DcmDataset* dataset() { return format_.getDataset(); }
    const std::string& path() const { return path_; }
    // Why the last load or loadHeader failed, as DCMTK put it ("" after a success).
    const std::string& lastError() const { return error_; }

    // The element at the top level of the dataset (or of the meta header for group 2).
    DcmElement* findElement(std::uint16_t group, std::uint16_t element);
    // Its value as UTF-8 text, values joined by '\'. False when absent.
    bool getString(std::uint16_t group, std::uint16_t element, std::string& out);
    bool getUint16(std::uint16_t group, std::uint16_t element, std::uint16_t& out);

    // Converts every text of the dataset to UTF-8 once (no-op for ASCII and UTF-8 files).
    void ensureUtf8();
    // The file's own top-level Specific Character Set (before any conversion); false when
    // the file has none. Valid after ensureUtf8.
    bool originalCharset(std::string& out) const;

private:
    // Parses the file from `offset` (0: a normal file). False with a reason.
    bool parse(long offset, std::string& reason);
    // True when the dataset holds an element with a known tag (any byte stream parses as
    // a meta-less implicit dataset).
    bool hasKnownElement();
    // After loadHeader's parse stopped at the pixel data: whether the file is one the full
    // parse would take as well (see the definition).
    bool pixelDataEndsFile(size_t got, long stop, long fileSize) const;

    DcmFileFormat format_;
    std::string path_;
    bool utf8Done_ = false;
    bool hasCharset_ = false;
    std::string originalCharset_;
    std::vector<char> head_;  // loadHeader's buffer, kept for the next file
    std::uint64_t pixelOffset_ = 0, pixelLength_ = 0;
    bool pixelInFile_ = false;
    std::string error_;
};

// Replaces every byte that does not belong to a valid UTF-8 sequence by U+FFFD, so that
// texts of files with an undeclared or unconvertible character set stay printable.
void makeValidUtf8(std::string& text);

// The text of one element as a tag list shows it: binary values abbreviated.
std::string elementValueText(DcmElement* element, size_t maxLength);

}  // namespace dcmSDK
