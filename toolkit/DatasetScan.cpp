#include "toolkit/DatasetScan.h"

#include "toolkit/Context.h"
#include "toolkit/dcmSDK.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctag.h>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace dcmSDK::detail {

namespace {

constexpr std::uint32_t kUndefined = 0xFFFFFFFFu;

// Sequential bytes with forward skips.
class Input {
public:
    virtual ~Input() = default;
    // Exactly n bytes, or false at the end of the data.
    virtual bool read(unsigned char* dst, size_t n) = 0;
    // False when the data ends before n more bytes.
    virtual bool skip(std::uint64_t n) = 0;
    virtual std::uint64_t offset() const = 0;
};

class MemoryInput : public Input {
public:
    MemoryInput(const unsigned char* data, size_t size, size_t offset) : data_(data), size_(size), off_(offset) {}
    bool read(unsigned char* dst, size_t n) override {
        if (off_ > size_ || size_ - off_ < n) return false;
        std::memcpy(dst, data_ + off_, n);
        off_ += n;
        return true;
    }
    bool skip(std::uint64_t n) override {
        if (off_ > size_ || size_ - off_ < n) return false;
        off_ += n;
        return true;
    }
    std::uint64_t offset() const override { return off_; }
    void seek(size_t offset) { off_ = offset; }

private:
    const unsigned char* data_;
    size_t size_;
    size_t off_;
};

class FileInput : public Input {
public:
    FileInput(int fd, std::uint64_t size, std::uint64_t offset) : fd_(fd), size_(size), off_(offset), buf_(64 * 1024) {}
    bool read(unsigned char* dst, size_t n) override {
        while (n > 0) {
            if (off_ < bufStart_ || off_ >= bufStart_ + bufLen_) {
                if (off_ >= size_) return false;
                const ssize_t got = ::pread(fd_, buf_.data(), buf_.size(), static_cast<off_t>(off_));
                if (got <= 0) return false;
                bufStart_ = off_;
                bufLen_ = static_cast<size_t>(got);
            }
            const size_t at = static_cast<size_t>(off_ - bufStart_);
            const size_t take = std::min(n, bufLen_ - at);
            std::memcpy(dst, buf_.data() + at, take);
            dst += take;
            n -= take;
            off_ += take;
        }
        return true;
    }
    bool skip(std::uint64_t n) override {
        if (off_ > size_ || size_ - off_ < n) return false;
        off_ += n;
        return true;
    }
    std::uint64_t offset() const override { return off_; }
    void seek(std::uint64_t offset) { off_ = offset; }

private:
    int fd_;
    std::uint64_t size_;
    std::uint64_t off_;
    std::vector<unsigned char> buf_;
    std::uint64_t bufStart_ = 0;
    size_t bufLen_ = 0;
};

// A deflated dataset (raw deflate after the meta header), inflated as it is read.
class InflateInput : public Input {
public:
    explicit InflateInput(Input& source) : source_(source), in_(16 * 1024), out_(64 * 1024) {
        ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
    }
    ~InflateInput() override {
        if (ok_) inflateEnd(&z_);
    }
    bool read(unsigned char* dst, size_t n) override {
        while (n > 0) {
            if (pos_ == len_ && !refill()) return false;
            const size_t take = std::min(n, len_ - pos_);
            if (dst) {
                std::memcpy(dst, out_.data() + pos_, take);
                dst += take;
            }
            pos_ += take;
            n -= take;
            off_ += take;
        }
        return true;
    }
    bool skip(std::uint64_t n) override {
        while (n > 0) {
            const size_t step = static_cast<size_t>(std::min<std::uint64_t>(n, out_.size()));
            if (!read(nullptr, step)) return false;
            n -= step;
        }
        return true;
    }
    std::uint64_t offset() const override { return off_; }

    // Whether the compressed data runs on to its end marker, reading what is left of it.
    bool endsWithMarker() {
        while (pos_ < len_ || refill()) {
            off_ += len_ - pos_;
            pos_ = len_;
        }
        return ended_;
    }

private:
    bool refill() {
        if (!ok_ || ended_) return false;
        pos_ = len_ = 0;
        while (len_ == 0) {
            if (z_.avail_in == 0) {
                // Read what the source still has, a block at a time.
                size_t got = 0;
                while (got < in_.size() && source_.read(in_.data() + got, 1)) ++got;
                if (got == 0) return false;
                z_.next_in = in_.data();
                z_.avail_in = static_cast<uInt>(got);
            }
            z_.next_out = out_.data();
            z_.avail_out = static_cast<uInt>(out_.size());
            const int r = inflate(&z_, Z_NO_FLUSH);
            len_ = out_.size() - z_.avail_out;
            if (r == Z_STREAM_END) {
                ended_ = true;
                return len_ > 0;
            }
            if (r != Z_OK && r != Z_BUF_ERROR) return false;
            if (r == Z_BUF_ERROR && len_ == 0 && z_.avail_in != 0) return false;
        }
        return true;
    }

    Input& source_;
    z_stream z_{};
    bool ok_ = false;
    bool ended_ = false;
    std::vector<unsigned char> in_, out_;
    size_t pos_ = 0, len_ = 0;
    std::uint64_t off_ = 0;
};

enum class Syntax { ExplicitLittle, ImplicitLittle, ExplicitBig, ImplicitBig };

bool isBig(Syntax s) { return s == Syntax::ExplicitBig || s == Syntax::ImplicitBig; }
bool isExplicit(Syntax s) { return s == Syntax::ExplicitLittle || s == Syntax::ExplicitBig; }

std::uint16_t u16(const unsigned char* b, bool big) {
    return big ? static_cast<std::uint16_t>(b[0] << 8 | b[1]) : static_cast<std::uint16_t>(b[1] << 8 | b[0]);
}

std::uint32_t u32(const unsigned char* b, bool big) {
    return big ? static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
                     static_cast<std::uint32_t>(b[2]) << 8 | b[3]
               : static_cast<std::uint32_t>(b[3]) << 24 | static_cast<std::uint32_t>(b[2]) << 16 |
                     static_cast<std::uint32_t>(b[1]) << 8 | b[0];
}

// Value representations written with two reserved bytes and a 4-byte length.
bool hasLongLength(const unsigned char* vr) {
    static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* v : kLong)
        if (vr[0] == v[0] && vr[1] == v[1]) return true;
    return false;
}

// The value representations of the standard. The parser, as set up here, reads an element
// whose two VR characters are anything else as implicit: those two bytes and the next two
// are then its 4-byte length, and its VR comes from the dictionary.
bool isStandardVr(const unsigned char* vr) {
    static const char* const kStandard[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO",
                                            "LT", "OB", "OD", "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ",
                                            "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT",
                                            "UV"};
    for (const char* v : kStandard)
        if (vr[0] == v[0] && vr[1] == v[1]) return true;
    return false;
}

bool dictionarySaysSequence(std::uint16_t group, std::uint16_t element) {
    return DcmTag(group, element).getEVR() == EVR_SQ;
}

// A value whose declared length runs past the end of the data.
struct CutValue {
    bool found = false;
    bool streamCut = false;  // the compressed data ends before its end marker
    std::uint16_t group = 0, element = 0;
    std::uint32_t length = 0;
};

// The deepest nesting of sequences in the dataset read from `in` under `syntax`, stopping
// as soon as it passes `limit`. Anything the walk cannot follow ends it: the parse that
// follows refuses such bytes on its own. A value that declares more bytes than the data
// still holds ends it too and is noted in `cut` when given.
int nestingUnder(Input& in, Syntax syntax, int limit, CutValue* cut = nullptr) {
    struct Open {
        std::uint64_t end;  // for defined lengths
        bool undefined;
        bool sequence;      // a sequence (else an item)
        bool pixelItems;    // a sequence of pixel fragments: its items hold raw bytes
        Syntax outer;       // the encoding to restore when it closes
    };
    std::vector<Open> open;
    int sequences = 0, deepest = 0;
    auto pop = [&] {
        if (open.back().sequence) --sequences;
        syntax = open.back().outer;
        open.pop_back();
    };
    auto cutShort = [&](std::uint16_t group, std::uint16_t element, std::uint32_t length) {
        if (cut) *cut = CutValue{true, false, group, element, length};
    };
    unsigned char b[8];
    for (;;) {
        while (!open.empty() && !open.back().undefined && in.offset() >= open.back().end) pop();
        if (!in.read(b, 4)) break;
        const bool big = isBig(syntax);
        const std::uint16_t group = u16(b, big), element = u16(b + 2, big);
        if (group == 0xFFFE) {
            if (!in.read(b, 4)) break;
            const std::uint32_t length = u32(b, big);
            if (element == 0xE000) {
                const bool fragments = !open.empty() && open.back().sequence && open.back().pixelItems;
                if (fragments) {
                    if (length == kUndefined) break;
                    if (!in.skip(length)) {
                        cutShort(group, element, length);
                        break;
                    }
                } else if (length == kUndefined) {
                    open.push_back({0, true, false, false, syntax});
                } else if (length > 0) {
                    open.push_back({in.offset() + length, false, false, false, syntax});
                }
            } else if (element == 0xE00D) {
                if (!open.empty() && !open.back().sequence && open.back().undefined) pop();
            } else if (element == 0xE0DD) {
                while (!open.empty() && !open.back().sequence) pop();
                if (!open.empty()) pop();
            }
            continue;
        }
        std::uint32_t length = 0;
        bool sequence = false, unknown = false;
        if (isExplicit(syntax)) {
            if (!in.read(b, 2)) break;
            const unsigned char vr[2] = {b[0], b[1]};
            if (!isStandardVr(vr)) {
                if (!in.read(b + 2, 2)) break;
                length = u32(b, big);
                sequence = dictionarySaysSequence(group, element);
            } else {
                if (hasLongLength(vr)) {
                    if (!in.read(b, 6)) break;
                    length = u32(b + 2, big);
                } else {
                    if (!in.read(b, 2)) break;
                    length = u16(b, big);
                }
                sequence = vr[0] == 'S' && vr[1] == 'Q';
                unknown = vr[0] == 'U' && vr[1] == 'N';
            }
        } else {
            if (!in.read(b, 4)) break;
            length = u32(b, big);
            sequence = dictionarySaysSequence(group, element);
        }
        const bool pixels = group == 0x7FE0 && element == 0x0010;
        if (length == kUndefined || sequence) {
            // Items follow (an undefined length on any element is read as a sequence).
            Syntax inner = syntax;
            if (unknown && length == kUndefined) inner = Syntax::ImplicitLittle;
            if (length == 0) continue;
            open.push_back({length == kUndefined ? 0 : in.offset() + length, length == kUndefined, true,
                            pixels && length == kUndefined, syntax});
            syntax = inner;
            deepest = std::max(deepest, ++sequences);
            if (deepest > limit) return deepest;
            continue;
        }
        if (!in.skip(length)) {
            cutShort(group, element, length);
            break;
        }
    }
    return deepest;
}

// Where the dataset starts after the preamble and meta header, and whether it is deflated.
// `in` is positioned at the start of the data (0 or past stray bytes).
template <class Seekable>
std::uint64_t datasetStart(Seekable& in, bool& deflated, std::string* syntax = nullptr) {
    deflated = false;
    const std::uint64_t start = in.offset();
    unsigned char head[132];
    if (start != 0 || !in.read(head, sizeof head) || std::memcmp(head + 128, "DICM", 4) != 0) {
        in.seek(start);
        return start;
    }
    // The meta header, explicit little endian. The parser reads it to the end its group
    // length gives, whatever elements it meets there, or without one while the group is
    // 0002; like elsewhere, an element whose VR is not a standard one is read as implicit.
    std::uint64_t metaEnd = 0;  // none known
    for (;;) {
        const std::uint64_t at = in.offset();
        if (metaEnd != 0 && at >= metaEnd) return at;
        unsigned char b[8];
        if (!in.read(b, 6) || (metaEnd == 0 && u16(b, false) != 0x0002)) {
            in.seek(at);
            return at;
        }
        const std::uint16_t group = u16(b, false), element = u16(b + 2, false);
        std::uint32_t length;
        if (!isStandardVr(b + 4)) {
            if (!in.read(b + 6, 2)) return at;
            length = u32(b + 4, false);
        } else if (hasLongLength(b + 4)) {
            if (!in.read(b, 6)) return at;
            length = u32(b + 2, false);
        } else {
            if (!in.read(b, 2)) return at;
            length = u16(b, false);
        }
        if (group == 0x0002 && element == 0x0000 && at == start + sizeof head && length == 4) {
            if (!in.read(b, 4)) return at;
            metaEnd = in.offset() + u32(b, false);
            continue;
        }
        const std::uint64_t valueAt = in.offset();
        if (group == 0x0002 && element == 0x0010 && length < 128) {
            std::string value(length, '\0');
            if (!in.read(reinterpret_cast<unsigned char*>(value.data()), length)) return valueAt;
            while (!value.empty() && (value.back() == '\0' || value.back() == ' ')) value.pop_back();
            deflated = value == "1.2.840.10008.1.2.1.99";
            if (syntax) *syntax = value;
        } else if (length == kUndefined || !in.skip(length)) {
            return valueAt;
        }
    }
}

// The nesting of the dataset in `in`. For a deflated dataset `cut` tells whether a value
// declares more bytes than the inflated data holds: DCMTK cannot leave the values of a
// compressed stream on disk and reserves each one's declared length before reading it, so
// such a length (up to 4 GB) must be refused before the parse.
template <class Seekable>
int nestingOf(Seekable& in, int limit, CutValue& cut) {
    cut = CutValue{};
    bool deflated = false;
    const std::uint64_t start = datasetStart(in, deflated);
    if (deflated) {
        InflateInput inflated(in);
        const int deepest = nestingUnder(inflated, Syntax::ExplicitLittle, limit, &cut);
        // The parser reads on past a cut stream from stale bytes of its own buffer, where
        // no check made here can follow it.
        if (deepest <= limit && !cut.found && !inflated.endsWithMarker()) cut.streamCut = true;
        return deepest;
    }
    int deepest = 0;
    for (Syntax s : {Syntax::ExplicitLittle, Syntax::ImplicitLittle, Syntax::ExplicitBig, Syntax::ImplicitBig}) {
        in.seek(start);
        deepest = std::max(deepest, nestingUnder(in, s, limit));
        if (deepest > limit) break;
    }
    return deepest;
}

std::string tooDeep() {
    return "sequences nested deeper than " + std::to_string(kMaxSequenceNesting) + " levels";
}

// The outcome of the checks made before a parse: false with the reason.
bool judge(int deepest, const CutValue& cut, std::string& reason) {
    if (deepest > kMaxSequenceNesting) {
        reason = tooDeep();
        return false;
    }
    if (cut.streamCut) {
        reason = "damaged deflated dataset: the compressed data ends before its end marker";
        return false;
    }
    if (cut.found) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "damaged deflated dataset: element (%04X,%04X) declares %u bytes, more than the data holds",
                      cut.group, cut.element, cut.length);
        reason = text;
        return false;
    }
    return true;
}

}  // namespace

bool valuesFitFile(const unsigned char* data, size_t size, std::uint64_t fileSize) {
    MemoryInput in(data, size, 0);
    bool deflated = false;
    std::string ts;
    const std::uint64_t start = datasetStart(in, deflated, &ts);
    if (start == 0 || deflated || ts.empty()) return false;  // no meta header: the full read decides
    // The parser reads the meta header up to its group length, whatever the elements there
    // are: a length that does not end where group 0002 ends puts dataset elements (pixel
    // data too) into the meta header, read to their full declared length. The full read,
    // which leaves long values on disk, decides such files.
    if (size >= 144 && u16(data + 132, false) == 0x0002 && u16(data + 134, false) == 0x0000 &&
        (std::memcmp(data + 136, "UL", 2) != 0 || u16(data + 138, false) != 4 ||
         144 + static_cast<std::uint64_t>(u32(data + 140, false)) != start))
        return false;
    const Syntax syntax = ts == "1.2.840.10008.1.2"   ? Syntax::ImplicitLittle
                          : ts == "1.2.840.10008.1.2.2" ? Syntax::ExplicitBig
                                                        : Syntax::ExplicitLittle;
    const bool big = isBig(syntax);
    unsigned char b[8];
    // Where each open sequence or item ends (kOpenEnd: at its delimiter). Pixel data ends
    // the header only outside them: inside an item it is one more element, and the parser
    // reads on past it.
    constexpr std::uint64_t kOpenEnd = ~std::uint64_t{0};
    std::vector<std::uint64_t> ends;
    for (;;) {
        while (!ends.empty() && ends.back() != kOpenEnd && in.offset() >= ends.back()) ends.pop_back();
        if (!in.read(b, 4)) return true;
        const std::uint16_t group = u16(b, big), element = u16(b + 2, big);
        std::uint32_t length = 0;
        if (group == 0xFFFE) {
            if (!in.read(b, 4)) return true;
            // Item and delimiter headers: their content follows. Any other element of this
            // group is read as a plain value of the declared length.
            if (element == 0xE000) {
                const std::uint32_t itemLength = u32(b, big);
                ends.push_back(itemLength == kUndefined ? kOpenEnd : in.offset() + itemLength);
                continue;
            }
            if (element == 0xE00D || element == 0xE0DD) {
                if (!ends.empty() && ends.back() == kOpenEnd) ends.pop_back();
                continue;
            }
            length = u32(b, big);
            if (length == kUndefined) continue;
            if (in.offset() + length > fileSize) return false;
            if (!in.skip(length)) return true;
            continue;
        }
        bool sequence = false;
        if (isExplicit(syntax)) {
            if (!in.read(b, 2)) return true;
            const unsigned char vr[2] = {b[0], b[1]};
            if (!isStandardVr(vr)) {
                if (!in.read(b + 2, 2)) return true;
                length = u32(b, big);
                sequence = dictionarySaysSequence(group, element);
            } else if (hasLongLength(vr)) {
                if (!in.read(b, 6)) return true;
                length = u32(b + 2, big);
                sequence = vr[0] == 'S' && vr[1] == 'Q';
            } else {
                if (!in.read(b, 2)) return true;
                length = u16(b, big);
            }
        } else {
            if (!in.read(b, 4)) return true;
            length = u32(b, big);
            sequence = dictionarySaysSequence(group, element);
        }
        if (group == 0x7FE0 && element == 0x0010 && ends.empty()) return true;  // the header ends here
        if (length == kUndefined || sequence) {  // items follow
            ends.push_back(length == kUndefined ? kOpenEnd : in.offset() + length);
            continue;
        }
        if (in.offset() + length > fileSize) return false;
        if (!in.skip(length)) return true;
    }
}

bool looksLikeDicom(const unsigned char* head, size_t size) {
    if (size >= 132 && std::memcmp(head + 128, "DICM", 4) == 0) return true;
    // An element header at `at`: a group between the meta header's and the pixel data's.
    auto plausible = [&](size_t at) {
        if (at + 8 > size) return false;
        for (bool big : {false, true}) {
            const std::uint16_t group = u16(head + at, big);
            if (group >= 0x0002 && group <= 0x7FE0) return true;
        }
        return false;
    };
    if (plausible(0)) return true;
    // A few stray bytes before an element of group 0008 (see DicomFile's recovery).
    for (size_t k = 1; k + 8 <= size && k < 256; ++k)
        if (head[k] == 0x08 && head[k + 1] == 0x00 && head[k + 3] == 0x00 && head[k + 2] < 0x80) return true;
    return false;
}

int sequenceNesting(const unsigned char* data, size_t size, int limit) {
    MemoryInput in(data, size, 0);
    CutValue cut;
    return nestingOf(in, limit, cut);
}

bool checkBufferNesting(const unsigned char* data, size_t size, std::string& reason) {
    MemoryInput in(data, size, 0);
    CutValue cut;
    const int deepest = nestingOf(in, kMaxSequenceNesting, cut);
    return judge(deepest, cut, reason);
}

namespace {

// Opens a regular file without blocking (a FIFO or a device is refused, never waited on).
int openRegular(const std::string& path, struct stat& st, std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = std::string("cannot open: ") + std::strerror(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reason = "not a regular file";
        return -1;
    }
    return fd;
}

}  // namespace

bool checkFile(const std::string& path, std::string& reason) {
    struct stat st {};
    const int fd = openRegular(path, st, reason);
    if (fd < 0) return false;
    if (st.st_size == 0) {
        ::close(fd);
        reason = "empty file";
        return false;
    }
    unsigned char head[264];
    size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::pread(fd, head + got, sizeof head - got, static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (!looksLikeDicom(head, got)) {
        ::close(fd);
        reason = "not a DICOM file";
        return false;
    }
    FileInput in(fd, static_cast<std::uint64_t>(st.st_size), 0);
    CutValue cut;
    const int deepest = nestingOf(in, kMaxSequenceNesting, cut);
    ::close(fd);
    return judge(deepest, cut, reason);
}

bool checkFileNesting(const std::string& path, long offset, std::string& reason) {
    struct stat st {};
    const int fd = openRegular(path, st, reason);
    if (fd < 0) return false;
    FileInput in(fd, static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(std::max(0L, offset)));
    CutValue cut;
    const int deepest = nestingOf(in, kMaxSequenceNesting, cut);
    ::close(fd);
    return judge(deepest, cut, reason);
}

}  // namespace dcmSDK::detail

namespace dcmSDK {

bool checkDicomFile(const char* path, std::string& reason) {
    reason.clear();
    return detail::checkFile(path ? path : "", reason);
}

}  // namespace dcmSDK
