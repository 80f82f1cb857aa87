/*
 * Converts DICOM text bytes to UTF-8 by tracking which character sets are designated to G0 and G1.
 * decodeDicomText takes its starting State from the first Specific Character Set value and then
 * walks the bytes. ESC sequences change the state through applyEscape. Bytes in multi-byte or
 * single-byte upper sets are gathered into a pending run, which one Converter passes to iconv.
 * ASCII bytes are copied directly, and a run is flushed when the encoding changes, an escape or
 * ASCII byte arrives, or the text ends.
 */
#include "toolkit/TextDecoder.h"

#include <iconv.h>

#include <cstring>

namespace dcmSDK::detail {
namespace {

// A graphic character set as the decoder switches between them.
enum class Set {
    Ascii,      // ISO 646 (and JIS X 0201 Roman, read as ASCII)
    Katakana,   // JIS X 0201 Katakana in G1
    Jis0208,    // two bytes, G0
    Jis0212,    // two bytes, G0
    Ksc5601,    // two bytes, G1
    Gb2312,     // two bytes, G1
    Upper,      // a single-byte set in G1 decoded by iconv (`encoding`)
    Whole,      // the text is in one encoding without code extensions (`encoding`)
    Invalid,
};

// G0 governs bytes below 0x80 and G1 bytes from 0x80; g1Encoding is read only while g1 is
// Set::Upper.
struct State {
    Set g0 = Set::Ascii;
    Set g1 = Set::Ascii;
    const char* g1Encoding = nullptr;  // for Set::Upper
};

// The single-byte ISO 8859 families and Thai, by the ISO-IR number in a defined term.
const char* upperEncoding(const std::string& ir) {
    static const struct {
        const char* ir;
        const char* encoding;
    } table[] = {{"100", "ISO-8859-1"}, {"101", "ISO-8859-2"}, {"109", "ISO-8859-3"}, {"110", "ISO-8859-4"},
                 {"144", "ISO-8859-5"}, {"127", "ISO-8859-6"}, {"126", "ISO-8859-7"}, {"138", "ISO-8859-8"},
                 {"148", "ISO-8859-9"}, {"203", "ISO-8859-15"}, {"166", "TIS-620"}};
    for (const auto& t : table)
        if (ir == t.ir) return t.encoding;
    return nullptr;
}

// Strips only spaces at both ends; a value made only of spaces becomes empty, which initialState
// reads as ASCII.
std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The initial state a defined term gives; `whole` receives the encoding of terms without
// code extensions (ISO_IR 192, GB18030, GBK and the single-byte ISO_IR sets).
State initialState(const std::string& term0, std::string& whole) {
    State st;
    whole.clear();
    const std::string term = trimmed(term0);
    // With no first value or an ASCII term, both G0 and G1 stay ASCII.
    if (term.empty() || term == "ISO_IR 6" || term == "ISO 2022 IR 6") return st;
    // Terms with a whole-text encoding return an ordinary state; the caller sees `whole` set and
    // skips escape handling.
    if (term == "ISO_IR 192") { whole = "UTF-8"; return st; }
    if (term == "GB18030" || term == "GBK") { whole = term; return st; }
    if (term == "ISO_IR 13" || term == "ISO 2022 IR 13") {
        st.g1 = Set::Katakana;
        return st;
    }
    // rfind at position 0 tests for a prefix; 12 and 7 are the two prefix lengths, so "ISO 2022 IR
    // 149" yields "149".
    const bool extended = term.rfind("ISO 2022 IR ", 0) == 0;
    const bool plain = term.rfind("ISO_IR ", 0) == 0;
    if (extended || plain) {
        const std::string ir = term.substr(extended ? 12 : 7);
        if (const char* enc = upperEncoding(ir)) {
            st.g1 = Set::Upper;
            st.g1Encoding = enc;
            return st;
        }
        // The multi-byte sets are recognised only with the ISO 2022 prefix; "ISO_IR 87" ends as
        // Invalid.
        if (extended && ir == "87") { st.g0 = Set::Jis0208; return st; }
        if (extended && ir == "159") { st.g0 = Set::Jis0212; return st; }
        if (extended && ir == "149") { st.g1 = Set::Ksc5601; return st; }
        if (extended && ir == "58") { st.g1 = Set::Gb2312; return st; }
    }
    // decodeDicomText returns the raw bytes unchanged, with false, for any state marked Invalid
    // here.
    st.g0 = Set::Invalid;
    return st;
}

// Keeps one iconv descriptor and reopens it only when the encoding name differs by content, so
// consecutive runs in one encoding share it.
class Converter {
public:
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    // Appends the UTF-8 form of `bytes` in `encoding`; false (and U+FFFD) on failure.
    bool append(const char* encoding, const std::string& bytes, std::string& out) {
        if (bytes.empty()) return true;
        if (!encoding_ || std::strcmp(encoding_, encoding) != 0) {
            if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
            cd_ = iconv_open("UTF-8", encoding);
            encoding_ = encoding;
        }
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            out += "\xEF\xBF\xBD";
            return false;
        }
        // Clears the descriptor's shift state so that no run inherits state from an earlier one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // Output room is four bytes per input byte plus 16; for example, 3 input bytes get 28
        // bytes.
        std::string buf(bytes.size() * 4 + 16, '\0');
        char* in = const_cast<char*>(bytes.data());
        size_t inLeft = bytes.size();
        char* o = buf.data();
        size_t outLeft = buf.size();
        bool ok = true;
        while (inLeft > 0) {
            // iconv returns -1 when it stops before the end of the input; any other return means
            // the whole run was converted.
            if (iconv(cd_, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) break;
            // Skip an invalid or incomplete byte and mark it.
            ok = false;
            // Without room for a replacement, conversion stops, and what was converted so far is
            // still appended.
            if (outLeft < 3) break;
            std::memcpy(o, "\xEF\xBF\xBD", 3);
            o += 3;
            outLeft -= 3;
            ++in;
            --inLeft;
            // After the bad byte is skipped, the descriptor is reset before conversion resumes at
            // the next byte.
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        out.append(buf.data(), static_cast<size_t>(o - buf.data()));
        return ok;
    }

private:
    // (iconv_t)-1 is iconv_open's failure value and means "no descriptor" to both the destructor
    // and append.
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
    const char* encoding_ = nullptr;
};

// Encodes code points below 0x10000 in one to three bytes; for example, U+FF61 becomes EF BD A1.
void appendCodePoint(unsigned cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Applies one escape sequence starting at raw[i] (ESC). Returns its length, 0 if unknown.
size_t applyEscape(const std::string& raw, size_t i, State& st) {
    // Past the end, at() yields NUL, so a truncated escape matches nothing and returns 0 rather
    // than reading beyond raw.
    auto at = [&](size_t k) { return i + k < raw.size() ? raw[i + k] : '\0'; };
    const char a = at(1), b = at(2), c = at(3);
    if (a == '(' && (b == 'B' || b == 'J')) { st.g0 = Set::Ascii; return 3; }
    if (a == ')' && b == 'I') { st.g1 = Set::Katakana; return 3; }
    if (a == '$' && (b == 'B' || b == '@')) { st.g0 = Set::Jis0208; return 3; }
    if (a == '$' && b == '(' && c == 'D') { st.g0 = Set::Jis0212; return 4; }
    if (a == '$' && b == ')' && c == 'C') { st.g1 = Set::Ksc5601; return 4; }
    if (a == '$' && b == ')' && c == 'A') { st.g1 = Set::Gb2312; return 4; }
    // ESC - followed by a final byte designates a 96-character set to G1, and that final byte
    // selects the iconv encoding.
    if (a == '-') {
        static const struct {
            char final;
            const char* encoding;
        } table[] = {{'A', "ISO-8859-1"}, {'B', "ISO-8859-2"}, {'C', "ISO-8859-3"}, {'D', "ISO-8859-4"},
                     {'L', "ISO-8859-5"}, {'G', "ISO-8859-6"}, {'F', "ISO-8859-7"}, {'H', "ISO-8859-8"},
                     {'M', "ISO-8859-9"}, {'b', "ISO-8859-15"}, {'T', "TIS-620"}};
        for (const auto& t : table)
            if (b == t.final) {
                st.g1 = Set::Upper;
                st.g1Encoding = t.encoding;
                return 3;
            }
    }
    return 0;
}

}  // namespace

bool decodeDicomText(const std::string& raw, const std::vector<std::string>& charset, bool personName, std::string& out) {
    out.clear();
    std::string whole;
    const State initial = initialState(charset.empty() ? std::string() : charset[0], whole);
    Converter conv;
    // For encodings without code extensions, the whole text goes to iconv in one call and no
    // escapes are parsed.
    if (!whole.empty()) return conv.append(whole.c_str(), raw, out);
    if (initial.g0 == Set::Invalid) {
        out = raw;
        return false;
    }
    bool ok = true;
    State st = initial;
    std::string pending;  // bytes of a run in one multi-byte or upper set
    const char* pendingEncoding = nullptr;
    // Converts the pending run; a failure clears ok, but the UTF-8 already produced stays in out.
    auto flush = [&] {
        if (!pending.empty() && pendingEncoding && !conv.append(pendingEncoding, pending, out)) ok = false;
        pending.clear();
        pendingEncoding = nullptr;
    };
    auto push = [&](const char* encoding, const std::string& bytes) {
        // A run continues only while the encoding name matches, so EUC-KR bytes followed by
        // ISO-8859 bytes become two conversions.
        if (pendingEncoding && std::strcmp(pendingEncoding, encoding) != 0) flush();
        pendingEncoding = encoding;
        pending += bytes;
    };
    for (size_t i = 0; i < raw.size();) {
        const auto byte = static_cast<unsigned char>(raw[i]);
        if (byte == 0x1B) {
            flush();
            const size_t n = applyEscape(raw, i, st);
            if (n == 0) {
                ok = false;
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                i += n;
            }
            continue;
        }
        const bool twoByteG0 = st.g0 == Set::Jis0208 || st.g0 == Set::Jis0212;
        // In a JIS set, G0 bytes 0x21-0x7E come in pairs, and setting each high bit gives EUC-JP
        // (0x30 0x21 becomes 0xB0 0xA1); JIS X 0212 pairs also get the 0x8F prefix. Space and
        // control bytes fall through to the ASCII path.
        if (byte < 0x80 && twoByteG0 && byte >= 0x21 && byte <= 0x7E) {
            // A lone final byte is dropped, and the result becomes false.
            if (i + 1 >= raw.size()) {
                ok = false;
                ++i;
                continue;
            }
            std::string pair;
            if (st.g0 == Set::Jis0212) pair += '\x8F';
            pair += static_cast<char>(byte | 0x80);
            pair += static_cast<char>(static_cast<unsigned char>(raw[i + 1]) | 0x80);
            push("EUC-JP", pair);
            i += 2;
            continue;
        }
        if (byte < 0x80) {
            flush();
            out += static_cast<char>(byte);
            // Values, lines and person name components start again in the initial sets.
            if (byte == '\\' || byte == '\r' || byte == '\n' || byte == '\f' || byte == '\t' ||
                (personName && (byte == '^' || byte == '='))) {
                st = initial;
            }
            ++i;
            continue;
        }
        switch (st.g1) {
            case Set::Katakana:
                flush();
                // Katakana bytes 0xA1-0xDF map onto the halfwidth forms starting at U+FF61; for
                // example, 0xB1 gives U+FF71.
                if (byte >= 0xA1 && byte <= 0xDF) {
                    appendCodePoint(0xFF61 + (byte - 0xA1), out);
                } else {
                    ok = false;
                    out += "\xEF\xBF\xBD";
                }
                ++i;
                break;
            case Set::Ksc5601:
            case Set::Gb2312:
                if (i + 1 >= raw.size()) {
                    ok = false;
                    ++i;
                    break;
                }
                // Both bytes are passed as they stand, because EUC-KR and EUC-CN already use the
                // high-bit form.
                push(st.g1 == Set::Ksc5601 ? "EUC-KR" : "EUC-CN", raw.substr(i, 2));
                i += 2;
                break;
            case Set::Upper:
                push(st.g1Encoding, std::string(1, static_cast<char>(byte)));
                ++i;
                break;
            // While G1 has no upper set (still ASCII), each byte from 0x80 becomes U+FFFD.
            default:
                flush();
                ok = false;
                out += "\xEF\xBF\xBD";
                ++i;
                break;
        }
    }
    // Converts the run the text ends with.
    flush();
    return ok;
}

}  // namespace dcmSDK::detail
