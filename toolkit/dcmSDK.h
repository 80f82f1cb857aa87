// The DICOM toolkit interface, file side (namespace dcmSDK).
//
// Index
//   Records        DCM_MESSAGE, PIXEL_Mem_ConvertorData, DicomTags, TagNode
//   Callbacks      setLogCallback, setMsgCallback, setgb2utf8Callback, setReadFileCallback,
//                  setSavePngCallback, convertAnsiToUtf8, dcmsdk_destroy
//   Reading        dcmReader    one file: tags as UTF-8 text, decoded pixels, PNG rendering
//                  dcmReadTag   one file: the tag list as a tree or a flat list
//   Writing        dcmConvertor a 16-bit memory image to a Secondary Capture file
//                  dcmWriter    a general dataset builder (used by the series generator)
//
// The network services (server, echo, store, find, get) live in their own header beside
// this one. Nothing here throws: operations return bool, null or an empty text, and failures
// are reported through the log callback.
//
// Every transfer syntax a user meets is decoded: implicit and explicit little endian,
// explicit big endian, deflated, JPEG baseline, extended and lossless, JPEG-LS, RLE and
// JPEG 2000. Texts come out as UTF-8 whatever the file's Specific Character Set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dcmSDK {

// ---------------------------------------------------------------------------------------
// Records

// One stored or imported file: NUL-terminated texts at fixed offsets (6144 bytes).
struct DCM_MESSAGE {
    char modality[256];
    char studyUID[256];
    char studyID[256];
    char studyDate[256];
    char studyTime[256];  // 6 characters
    char seriesUID[256];
    char seriesDate[256];
    char seriesTime[256];  // 6 characters
    char studyDescription[256];
    char seriesDescription[256];
    char sopInstanceUID[256];
    char patientName[256];
    char patientID[256];
    char birthDate[256];
    char sex[256];  // "F", "M" or "U"
    char instanceNumber[256];
    char fileName[1024];
    char folder[1024];  // archive-relative
};
static_assert(sizeof(DCM_MESSAGE) == 6144, "DCM_MESSAGE layout");

// A memory image handed to dcmConvertor (2944 bytes, zero it first).
struct PIXEL_Mem_ConvertorData {
    char outputPath[1024];
    const std::int16_t* pixels;  // rows × columns samples, row by row
    char sourcePath[1024];       // patient and study attributes are copied from it when readable
    char studyUID[256];
    char seriesUID[256];
    char studyID[100];         // "1"
    char seriesNumber[100];    // "1"
    char instanceNumber[100];  // "9000"
    std::int32_t rows;
    std::int32_t columns;
    float windowWidth;
    float windowCenter;
    float spacingX;
    float spacingY;
    float origin[3];        // patient space
    float rowDirection[3];  // patient space
    float columnDirection[3];
    std::int32_t highBit;  // 15
    float rescaleSlope;
    float rescaleIntercept;
    std::int32_t isSigned;  // 1 for signed samples
};
static_assert(sizeof(PIXEL_Mem_ConvertorData) == 2944, "PIXEL_Mem_ConvertorData layout");
static_assert(offsetof(PIXEL_Mem_ConvertorData, pixels) == 1024, "layout");
static_assert(offsetof(PIXEL_Mem_ConvertorData, rows) == 2868, "layout");
static_assert(offsetof(PIXEL_Mem_ConvertorData, origin) == 2892, "layout");
static_assert(offsetof(PIXEL_Mem_ConvertorData, isSigned) == 2940, "layout");

// One entry of the flat tag list. Nested elements (inside sequence items) carry their
// depth and have their tag text prefixed by one '>' for each level, as a list shows them.
struct DicomTags {
    std::string tag;          // "(0010,0010)", ">(0008,1150)" when nested
    std::string description;  // dictionary name, "Unknown Tag" or "Private Tag"
    std::string value;        // UTF-8; several values separated by '\'
    bool flag = false;        // private element (odd group): tag lists show them last
    int depth = 0;            // 0 at the top level
};

// One element of the tag tree: a sequence holds its items, each item its elements.
struct TagNode {
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    std::string vr;           // "PN", "SQ", ...
    std::string description;
    std::string value;        // a sequence's value is its item count, e.g. "2 items"
    std::vector<std::vector<TagNode>> items;  // sequences only
};

// ---------------------------------------------------------------------------------------
// Process-wide callbacks (register at start-up; all may be left unset)

using LogCallback = std::function<void(const char* text)>;
using MsgCallback = std::function<void(unsigned code, const char* text)>;
using Gb2Utf8Callback = std::function<void(const char* src, char* dst, int size)>;
using ReadFileCallback = std::function<char*(const char* path, int& size, bool raw)>;
// Writes an 8-bit RGB PNG: `height` rows of `width` × 3 bytes, top row first.
using SavePngCallback = std::function<bool(int width, int height, const unsigned char* rgb, const char* path)>;

void setLogCallback(LogCallback fn);
void setMsgCallback(MsgCallback fn);
void setgb2utf8Callback(Gb2Utf8Callback fn);
void setReadFileCallback(ReadFileCallback fn);
void setSavePngCallback(SavePngCallback fn);

// Converts a text of the system code page to UTF-8 through the registered callback: dst is
// zero-filled and receives at most size − 1 bytes. Without a callback (and on this UTF-8
// platform) the text is copied unchanged.
void convertAnsiToUtf8(const char* src, char* dst, int size);

// The default PNG writer (libpng), used by convertToPngFile when no callback is registered.
bool writePngFile(int width, int height, const unsigned char* rgb, const char* path);

// Releases the toolkit's process-wide state (codecs, callbacks). Call once at shutdown.
void dcmsdk_destroy();

// Languages of the application (the engine's language codes); the toolkit keeps the
// setting but decodes every text to UTF-8 whatever it is.
enum LanguageType : int {
    LANGUAGE_ENGLISH = 0,
    LANGUAGE_CHINESE = 1,
};

// Toolkit pixel kinds.
enum PixelType : int {
    PIXEL_8BIT = 0,   // one byte a sample
    PIXEL_16BIT = 1,  // two bytes a sample (stored values, host order)
    PIXEL_RGB = 2,    // 8-bit RGB triplets
    PIXEL_32BIT = 3,  // four bytes a sample (32-bit stored values, host order)
};

// ---------------------------------------------------------------------------------------
// Reading

class DicomFile;  // the parsed file, private to the toolkit

// The checks every read of a file starts with, before anything is parsed: a regular,
// non-empty file (a FIFO or device is refused, never waited on) whose first bytes look like
// DICOM and whose sequences do not nest deeper than a few hundred levels. False with a
// reason a user can act on ("not a regular file", "empty file", "not a DICOM file",
// "sequences nested deeper than 256 levels", ...).
bool checkDicomFile(const char* path, std::string& reason);

namespace detail {
// Leaves bytes uninitialised on resize: decoded pixel buffers are always overwritten whole.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using ByteBuffer = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;
}  // namespace detail

// Where a file's plain grey samples lie (uncompressed little endian, one sample a pixel),
// as a header read found them, and the file as it was then: enough to read the samples
// again later without parsing the header, as long as the file has not changed.
struct PlainPixels {
    std::uint64_t offset = 0, length = 0;  // the pixel element's value, which ends the file
    int rows = 0, columns = 0, frames = 1;
    int bitsAllocated = 0, bitsStored = 0, highBit = 0, pixelRepresentation = 0;
    int kind = 0;  // a PixelType
    // The file's identity when its header was read.
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0, changedNs = 0;
};

// Reads one DICOM file. setFile parses the header only; the pixel data is read and decoded
// on the first pixel call. Every call on a reader whose setFile failed returns false/null.
class dcmReader {
public:
    dcmReader();
    ~dcmReader();
    dcmReader(const dcmReader&) = delete;
    dcmReader& operator=(const dcmReader&) = delete;

    // False for missing, unreadable or non-DICOM files.
    bool setFile(const char* path);
    // Like setFile, but reads only what comes before the pixel data, for a caller that wants
    // the pixels: uncompressed little endian grey samples are then read straight from the
    // file into the caller's memory (no parsed element, no copy); any other pixel data makes
    // the first pixel call parse the whole file, as setFile would have. Tags are the same.
    bool setFileHeader(const char* path);
    void setLanguage(LanguageType language) { language_ = language; }

    // The value as UTF-8 text, several values joined by '\', NUL-terminated and cut to
    // size − 1 bytes. False when absent (buf then holds an empty text).
    bool readDicomTagString(unsigned short group, unsigned short element, char* buf, int size);
    bool readDicomTagUint16(unsigned short group, unsigned short element, std::uint16_t& value);

    // The kind of samples readDicomPixelPointer delivers, from the header alone (no pixel
    // data is read or decoded). False when there is no pixel data or its layout is not
    // supported; a file that passes may still fail to decode.
    bool readDicomPixelType(PixelType& type);
    // Decoded pixels of every frame, owned by the reader (valid until the next setFile or
    // the reader's end); count = rows × columns × frames. Null and count 0 on failure.
    char* readDicomPixelPointer(PixelType& type, int& count);
    // Decodes the pixels of every frame straight into `target` (at least count × bytes a
    // sample of the kind readDicomPixelType gives), sparing the reader's own buffer and a
    // copy. False (target unspecified) when decoding fails or the samples do not fit.
    bool readDicomPixels(void* target, std::uint64_t capacity, PixelType& type, int& count);
    // After setFileHeader: where the plain grey samples lie, when the file holds such
    // samples in a value that ends it. False for any other pixel data.
    bool plainPixels(PlainPixels& where) const;
    // Reads samples described by plainPixels straight from the file into `target` (at least
    // `capacity` bytes), masked as readDicomPixels masks them. False, with a reason, when
    // the file is no longer the one whose header was read (another file, another size, or
    // written or changed since), or when the read fails; the target is then unspecified.
    static bool readPlainPixels(const char* path, const PlainPixels& where, void* target, std::uint64_t capacity,
                                int& count, std::string& error);
    // The reason of the last failure of setFile or of a pixel call, as DCMTK gives it ("" when
    // none).
    const std::string& lastError() const { return error_; }

    // Renders the first frame with its default window (or min/max when it has none) as an
    // 8-bit RGB PNG through the save-PNG callback. With `thumbnail` the picture is reduced
    // to fit 256 × 256.
    bool convertToPngFile(const char* path, bool thumbnail);

    // True when the last pixel call read plain stored values straight from the file (no
    // codec, no conversion): the cheapest kind of decoding.
    bool readPlainValues() const { return plainRead_; }

    // Rows, columns and frames of the decoded pixels (0 before a pixel call succeeded).
    int decodedRows() const;
    int decodedColumns() const;
    int decodedFrames() const;

private:
    bool decode();
    // After setFileHeader: parses the whole file, once, for what the header read lacks.
    bool loadWholeFile();
    // Reads plain grey samples straight from the file into `target` when the header read
    // found them there (see setFileHeader). `handled` false: not such a file.
    bool readPlainSamples(std::uint8_t* target, std::uint64_t capacity, PixelType& type, int& count, bool& handled);

    std::unique_ptr<DicomFile> file_;
    PlainPixels identity_;  // the file's identity before setFileHeader read it
    bool identityKnown_ = false;
    LanguageType language_ = LANGUAGE_ENGLISH;
    detail::ByteBuffer pixels_;
    PixelType pixelType_ = PIXEL_8BIT;
    int rows_ = 0, columns_ = 0, frames_ = 0;
    bool decoded_ = false, decodeFailed_ = false;
    bool plainRead_ = false;
    std::string error_;
};

// The tag list of one file, for tag list screens and the `tags` command.
class dcmReadTag {
public:
    dcmReadTag();
    ~dcmReadTag();
    dcmReadTag(const dcmReadTag&) = delete;
    dcmReadTag& operator=(const dcmReadTag&) = delete;

    bool setFile(const char* path);
    // Reads what comes before the pixel data only, for a caller that asks for a few tags
    // with getTag (an importer reading file after file): cheaper than setFile, the same
    // values. The list and the tree then lack the pixel data.
    bool setHeader(const char* path);
    void setLanguage(LanguageType language) { language_ = language; }

    // The value as UTF-8 text; an empty text when absent. Valid until the next call.
    const char* getTag(unsigned short group, unsigned short element);
    // Every element in file order (file meta information first), sequences followed by
    // their items' elements. Owned by the reader; count 0 and null when nothing is loaded.
    DicomTags** getTagList(int& count);
    // The same elements as a tree.
    const std::vector<TagNode>& getTagTree();
    // Columns ÷ rows of the image; 1 when unknown.
    float getImageScale();

private:
    std::unique_ptr<DicomFile> file_;
    std::unique_ptr<DicomFile> spare_;  // setHeader's file object, kept for the next file
    LanguageType language_ = LANGUAGE_ENGLISH;
    std::string lastValue_;
    std::vector<TagNode> tree_;
    bool treeBuilt_ = false;
    std::vector<DicomTags> list_;
    std::vector<DicomTags*> listPointers_;
};

// Writes a memory image as a Secondary Capture DICOM file.
class dcmConvertor {
public:
    bool convert(const PIXEL_Mem_ConvertorData& data);
};

// Transfer syntaxes a dcmWriter can write.
enum class TransferSyntax {
    ImplicitLittle,
    ExplicitLittle,
    ExplicitBig,
    Deflated,
    JpegBaseline,   // 8-bit only, lossy
    JpegLossless,   // process 14, first-order prediction
    JpegLsLossless,
    Rle,
    Jpeg2000Lossless,
};

// Builds one dataset element by element and saves it with chosen transfer syntax. Values
// are UTF-8 texts (Specific Character Set ISO_IR 192 is set when a text needs it).
class dcmWriter {
public:
    dcmWriter();
    ~dcmWriter();
    dcmWriter(const dcmWriter&) = delete;
    dcmWriter& operator=(const dcmWriter&) = delete;

    // Text value of any string or numeric-string VR (several values joined by '\').
    bool setString(unsigned short group, unsigned short element, const std::string& value);
    bool setUint16(unsigned short group, unsigned short element, std::uint16_t value);
    // Text value of an element inside sequence items, by path: "(0054,0016)[0].(0018,1072)".
    // Missing sequences and items are created.
    bool setPath(const std::string& path, const std::string& value);
    void remove(unsigned short group, unsigned short element);
    // Native pixel data of frames × rows × columns × samples samples (8- or 16-bit); also
    // writes the Image Pixel attributes.
    bool setPixels(const void* data, int columns, int rows, int frames, int samplesPerPixel,
                   int bitsAllocated, bool isSigned, const char* photometric);
    // Saves with file meta information.
    bool save(const char* path, TransferSyntax syntax);

    // A new globally unique UID.
    static std::string newUID();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dcmSDK
