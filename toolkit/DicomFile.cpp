#include "toolkit/DicomFile.h"

#include "toolkit/Context.h"
#include "toolkit/DatasetScan.h"
#include "toolkit/TextDecoder.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcspchrs.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcvrat.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace dcmSDK {

namespace {

// True when the file starts with the 128-byte preamble and "DICM".
bool hasPreamble(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char head[132];
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return n == sizeof head && std::memcmp(head + 128, "DICM", 4) == 0;
}

// Offsets within the first bytes of a file where a dataset without preamble and meta header
// may start: an element of group 0008 with a small element number, as every image's first
// element is. Offset 0 is not listed (the normal load already tried it).
std::vector<long> datasetStarts(const std::string& path) {
    std::vector<long> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    unsigned char head[256];
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    for (size_t k = 1; k + 8 <= n && out.size() < 4; ++k)
        if (head[k] == 0x08 && head[k + 1] == 0x00 && head[k + 3] == 0x00 && head[k + 2] < 0x80) out.push_back(static_cast<long>(k));
    return out;
}

// An in-memory file holding the bytes of `path` from `offset` on; -1 on failure.
int copyTail(const std::string& path, long offset) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    const int out = ::memfd_create("tarnwick-dataset", MFD_CLOEXEC);
    bool ok = out >= 0 && ::lseek(in, offset, SEEK_SET) == offset;
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = ::write(out, buf, static_cast<size_t>(n)) == n;
    }
    ::close(in);
    if (!ok) {
        if (out >= 0) ::close(out);
        return -1;
    }
    return out;
}

}  // namespace

bool DicomFile::parse(long offset, std::string& reason) {
    format_.clear();
    // DCMTK reads nested sequences recursively: deep nesting is refused before it parses.
    if (offset != 0 && !detail::checkFileNesting(path_, offset, reason)) return false;
    OFCondition cond;
    if (offset == 0) {
        cond = format_.loadFile(path_.c_str(), EXS_Unknown, EGL_noChange, kLazyLength);
    } else {
        // The bytes from the offset on go to an in-memory file that is parsed like any other
        // (with its checks of element lengths against the file size), then read whole.
        int fd = copyTail(path_, offset);
        if (fd < 0) {
            reason = "cannot copy the dataset";
            format_.clear();
            return false;
        }
        const std::string tail = "/proc/self/fd/" + std::to_string(fd);
        cond = format_.loadFile(tail.c_str(), EXS_Unknown, EGL_noChange, kLazyLength);
        if (cond.good()) cond = format_.loadAllDataIntoMemory();
        ::close(fd);
    }
    if (cond.bad()) {
        reason = cond.text();
        format_.clear();
        return false;
    }
    if (!hasKnownElement()) {
        reason = "not a DICOM file";
        format_.clear();
        return false;
    }
    return true;
}

bool DicomFile::hasKnownElement() {
    // DCMTK accepts any byte stream as a (meta-less) implicit dataset; a file that yielded no
    // element with a known tag is not DICOM.
    DcmDataset* ds = format_.getDataset();
    for (DcmObject* obj = ds ? ds->nextInContainer(nullptr) : nullptr; obj; obj = ds->nextInContainer(obj)) {
        const DcmTag& tag = obj->getTag();
        // Group 0004 holds a DICOMDIR's directory records.
        if (tag.getGroup() >= 0x0004 && tag.getGroup() < 0x7FE1 && tag.getEVR() != EVR_UNKNOWN && tag.getEVR() != EVR_UN)
            return true;
    }
    return false;
}

bool DicomFile::pixelDataEndsFile(size_t got, long stop, long fileSize) const {
    // The parse stopped after the pixel data's tag and length. Only the common layout is
    // taken as it stands: a little endian, not deflated file whose pixel data has a defined
    // length reaching exactly to the end of the file. The full parse checks everything else
    // (a value cut short, fragments, elements after the pixel data).
    const DcmDataset* ds = const_cast<DcmFileFormat&>(format_).getDataset();
    if (!ds) return false;
    const E_TransferSyntax xfer = ds->getOriginalXfer();
    if (xfer != EXS_LittleEndianImplicit && xfer != EXS_LittleEndianExplicit) return false;
    if (stop < 12 || static_cast<size_t>(stop) > got) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(head_.data()) + stop;
    static const unsigned char pixelTag[4] = {0xE0, 0x7F, 0x10, 0x00};
    const bool implicitTag = std::memcmp(b - 8, pixelTag, 4) == 0;
    const bool explicitTag = std::memcmp(b - 12, pixelTag, 4) == 0 && b[-8] == 'O' && (b[-7] == 'B' || b[-7] == 'W');
    if (xfer == EXS_LittleEndianImplicit ? !implicitTag : !explicitTag) return false;
    const std::uint32_t length = static_cast<std::uint32_t>(b[-4]) | static_cast<std::uint32_t>(b[-3]) << 8 |
                                 static_cast<std::uint32_t>(b[-2]) << 16 | static_cast<std::uint32_t>(b[-1]) << 24;
    return length != 0xFFFFFFFFu && static_cast<long>(stop) + static_cast<long>(length) == fileSize;
}

bool DicomFile::pixelValueInFile(std::uint64_t& offset, std::uint64_t& length) const {
    offset = pixelOffset_;
    length = pixelLength_;
    return pixelInFile_;
}

bool DicomFile::loadHeader(const char* path) {
    path_ = path ? path : "";
    utf8Done_ = false;
    pixelInFile_ = false;
    pixelOffset_ = pixelLength_ = 0;
    error_.clear();
    detail::ensureInitialised();
    const int fd = path_.empty() ? -1 : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return load(path);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return load(path);
    }
    // The header of an ordinary image fits in the first read; a longer one gets one more
    // try with more bytes. (The file stream's seeks and small reads cost more than parsing.)
    bool parsed = false;
    size_t got = 0;
    for (size_t want : {size_t{8} * 1024, size_t{128} * 1024}) {
        if (got == static_cast<size_t>(st.st_size)) break;  // already all there was
        head_.resize(want);
        bool readOk = true;
        while (got < want) {
            const ssize_t n = ::pread(fd, head_.data() + got, want - got, static_cast<off_t>(got));
            if (n < 0) readOk = false;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (!readOk || got == 0) break;
        // What is not DICOM, or nests too deeply, is refused by the full read with its reason.
        const auto* bytes = reinterpret_cast<const unsigned char*>(head_.data());
        std::string reason;
        if (!detail::looksLikeDicom(bytes, got) || !detail::checkBufferNesting(bytes, got, reason) ||
            !detail::valuesFitFile(bytes, got, static_cast<std::uint64_t>(st.st_size)))
            break;
        DcmInputBufferStream in;
        in.setBuffer(head_.data(), static_cast<offile_off_t>(got));
        // With the whole file in the buffer its end is the end of the data; otherwise a
        // header running past the buffer stops the parse with a request for more.
        if (got == static_cast<size_t>(st.st_size)) in.setEos();
        format_.clear();
        format_.transferInit();
        const OFCondition cond = format_.readUntilTag(in, EXS_Unknown, EGL_noChange, kLazyLength, DCM_PixelData);
        format_.transferEnd();
        const offile_off_t stop = in.tell();
        in.releaseBuffer();
        if (cond != EC_StreamNotifyClient) {
            const bool whole = static_cast<off_t>(stop) == st.st_size;
            parsed = cond.good() && (whole || pixelDataEndsFile(got, stop, st.st_size));
            if (parsed && !whole) {
                pixelInFile_ = true;
                pixelOffset_ = static_cast<std::uint64_t>(stop);
                pixelLength_ = static_cast<std::uint64_t>(st.st_size) - pixelOffset_;
            }
            break;
        }
    }
    ::close(fd);
    if (parsed && hasKnownElement()) return true;
    pixelInFile_ = false;
    // Anything else (damaged, unusual or very long headers) gets the full parse with its
    // recovery and its log.
    return load(path);
}

bool DicomFile::load(const char* path) {
    path_ = path ? path : "";
    utf8Done_ = false;
    pixelInFile_ = false;
    pixelOffset_ = pixelLength_ = 0;
    error_.clear();
    detail::ensureInitialised();
    struct stat st;
    if (path_.empty() || ::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = path_.empty() || ::stat(path_.c_str(), &st) != 0 ? "no such file" : "not a regular file";
        detail::logf("dcmSDK: no such file: %s", path_.c_str());
        return false;
    }
    std::string reason;
    if (!detail::checkFile(path_, reason)) {
        detail::logf("dcmSDK: cannot read %s: %s", path_.c_str(), reason.c_str());
        error_ = reason;
        return false;
    }
    if (parse(0, reason)) return true;
    // A dataset saved without preamble and meta header sometimes keeps a few stray bytes in
    // front of its first element (cut from a stream at the wrong place). Parsing from where
    // that element starts recovers it; the whole dataset must then parse cleanly.
    // (The recovery copies the file into memory: only for files of ordinary size.)
    if (!hasPreamble(path_) && st.st_size <= 256L * 1024 * 1024) {
        std::string ignored;
        for (long offset : datasetStarts(path_))
            if (parse(offset, ignored)) {
                detail::logf("dcmSDK: %s: dataset found after %ld stray bytes", path_.c_str(), offset);
                return true;
            }
    }
    detail::logf("dcmSDK: cannot read %s: %s", path_.c_str(), reason.c_str());
    error_ = reason.empty() ? "not a DICOM file" : reason;
    return false;
}

DcmElement* DicomFile::findElement(std::uint16_t group, std::uint16_t element) {
    DcmItem* item = group == 0x0002 ? static_cast<DcmItem*>(format_.getMetaInfo())
                                    : static_cast<DcmItem*>(format_.getDataset());
    if (!item) return nullptr;
    DcmElement* e = nullptr;
    if (item->findAndGetElement(DcmTagKey(group, element), e, OFFalse).good()) return e;
    // Attributes such as the radiopharmaceutical's dose and times live in sequence items;
    // image attributes (group 0028, pixel data) are only taken from the top level so that
    // an icon image is never mistaken for the image itself.
    if (group == 0x0002 || group == 0x0028 || group == 0x7FE0) return nullptr;
    if (item->findAndGetElement(DcmTagKey(group, element), e, OFTrue).good()) return e;
    return nullptr;
}

namespace {

std::vector<std::string> splitTerms(const OFString& value) {
    std::vector<std::string> terms;
    std::string v(value.c_str(), value.length());
    size_t start = 0;
    for (;;) {
        const size_t end = v.find('\\', start);
        terms.push_back(v.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return terms;
}

bool isPlainTerm(const std::string& term) {
    const size_t b = term.find_first_not_of(' ');
    const std::string t = b == std::string::npos ? std::string() : term.substr(b, term.find_last_not_of(' ') - b + 1);
    return t.empty() || t == "ISO_IR 6" || t == "ISO 2022 IR 6" || t == "ISO_IR 192";
}

// Decodes every text of an item (and of the items of its sequences) with our own decoder.
// Items that declare their own Specific Character Set use it for their content.
void decodeItemTexts(DcmItem* item, std::vector<std::string> terms, int depth) {
    if (!item || depth > 64) return;
    OFString own;
    if (item->findAndGetOFStringArray(DCM_SpecificCharacterSet, own, OFFalse).good()) terms = splitTerms(own);
    const unsigned long count = item->card();
    for (unsigned long i = 0; i < count; ++i) {
        DcmElement* e = item->getElement(i);
        if (!e) continue;
        if (e->ident() == EVR_SQ) {
            auto* sq = static_cast<DcmSequenceOfItems*>(e);
            for (unsigned long k = 0; k < sq->card(); ++k) decodeItemTexts(sq->getItem(k), terms, depth + 1);
            continue;
        }
        if (e->getTag() == DCM_SpecificCharacterSet || !e->isAffectedBySpecificCharacterSet()) continue;
        OFString raw;
        if (e->getOFStringArray(raw).bad() || raw.empty()) continue;
        std::string text;
        detail::decodeDicomText(std::string(raw.c_str(), raw.length()), terms, e->ident() == EVR_PN, text);
        e->putString(text.c_str(), static_cast<Uint32>(text.size()));
    }
}

}  // namespace

void DicomFile::ensureUtf8() {
    if (utf8Done_) return;
    utf8Done_ = true;
    DcmDataset* ds = format_.getDataset();
    if (!ds) return;
    OFString top;
    hasCharset_ = ds->findAndGetOFStringArray(DCM_SpecificCharacterSet, top, OFFalse).good();
    originalCharset_.assign(top.c_str(), top.length());
    // Every Specific Character Set of the file (items may declare their own).
    DcmStack found;
    std::vector<std::string> declared;
    if (ds->findAndGetElements(DCM_SpecificCharacterSet, found).good()) {
        while (!found.empty()) {
            OFString value;
            auto* e = dynamic_cast<DcmElement*>(found.pop());
            if (e && e->getOFStringArray(value).good()) declared.emplace_back(value.c_str(), value.length());
        }
    }
    bool plain = true;
    for (const std::string& value : declared)
        for (const std::string& term : splitTerms(OFString(value.c_str())))
            if (!isPlainTerm(term)) plain = false;
    if (plain) return;
    // DCMTK converts the sets its character encoding library knows; check all of them first,
    // so that a conversion never stops half way through the dataset.
    bool dcmtkCan = true;
    for (const std::string& value : declared) {
        DcmSpecificCharacterSet converter;
        if (converter.selectCharacterSet(value.c_str(), "ISO_IR 192").bad()) dcmtkCan = false;
    }
    if (dcmtkCan && ds->convertToUTF8().good()) return;
    decodeItemTexts(ds, {}, 0);
}

bool DicomFile::originalCharset(std::string& out) const {
    out = originalCharset_;
    return hasCharset_;
}

bool DicomFile::getString(std::uint16_t group, std::uint16_t element, std::string& out) {
    out.clear();
    if (group != 0x0002) ensureUtf8();
    if (group == 0x0008 && element == 0x0005 && hasCharset_) {
        out = originalCharset_;  // the declared set, not the one the texts were converted to
        return true;
    }
    DcmElement* e = findElement(group, element);
    if (!e) return false;
    if (e->ident() == EVR_SQ || e->getTag() == DCM_PixelData) return false;
    OFString value;
    if (e->getOFStringArray(value).bad()) return false;
    out.assign(value.c_str(), value.length());
    makeValidUtf8(out);
    return true;
}

void makeValidUtf8(std::string& text) {
    size_t i = 0;
    const size_t n = text.size();
    bool clean = true;
    for (; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            clean = false;
            break;
        }
    if (clean) return;
    std::string out = text.substr(0, i);
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (ok && len == 2) ok = c >= 0xC2;
        if (ok && len == 3) {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
        }
        if (ok && len == 4) {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    text.swap(out);
}

bool DicomFile::getUint16(std::uint16_t group, std::uint16_t element, std::uint16_t& out) {
    DcmElement* e = findElement(group, element);
    if (!e || e->getVM() == 0) return false;
    Uint16 v = 0;
    if (e->getUint16(v).good()) {
        out = v;
        return true;
    }
    Sint16 s = 0;
    if (e->getSint16(s).good()) {
        out = static_cast<std::uint16_t>(s);
        return true;
    }
    // Numbers stored as text (IS) are accepted when they fit.
    OFString text;
    if (e->getOFString(text, 0).bad()) return false;
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || n < 0 || n > 0xFFFF) return false;
    out = static_cast<std::uint16_t>(n);
    return true;
}

std::string elementValueText(DcmElement* e, size_t maxLength) {
    if (!e) return {};
    const DcmEVR vr = e->ident();
    const Uint32 length = e->getLength();
    if (e->getTag() == DCM_PixelData || vr == EVR_OB || vr == EVR_OW || vr == EVR_OF || vr == EVR_OD ||
        vr == EVR_OL || vr == EVR_OV || vr == EVR_UN || vr == EVR_pixelSQ || vr == EVR_pixelItem) {
        if (e->getTag() == DCM_PixelData || length > 64) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "(%u bytes of binary data)", static_cast<unsigned>(length));
            return buf;
        }
    }
    OFString value;
    if (e->getOFStringArray(value).bad()) return {};
    std::string out(value.c_str(), value.length());
    makeValidUtf8(out);
    if (out.size() > maxLength) {
        size_t cut = maxLength;
        // Do not split a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
        out += "...";
    }
    return out;
}

}  // namespace dcmSDK
