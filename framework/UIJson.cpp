/*
 * Reads and writes single members of flat JSON text by scanning for the quoted key, with no parse
 * tree. findValue walks from one quoted key to the next, using Scanner to skip each value or
 * bracketed array. It reports the value's two delimiters: its quotes, or the colon and the
 * following ',', ']' or '}' for bare values. Getters cut the text between those delimiters and
 * unescape it when it was quoted. setJsonString rewrites the value in place, or appends a new
 * quoted member before the closing brace, so numbers it writes end up as quoted text.
 */
#include "framework/UIJson.h"

#include "framework/NSText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace NSUI {

namespace {

constexpr size_t npos = std::string::npos;

// The scanning primitives over one text. Each looks forward from a position and reports
// the two delimiters of what it found. The caches keep a search over hostile input
// (unterminated quotes, unmatched brackets) linear instead of quadratic.
class Scanner {
public:
    // Holds a reference only, so the scanned text must outlive the Scanner; each findValue builds
    // a fresh one, so the caches never span different texts.
    explicit Scanner(const std::string& text) : s_(text) {}

    // The closing quote of the quoted text opened at `open`, skipping escaped characters.
    size_t closingQuote(size_t open) {
        if (open >= noCloseFrom_) return npos;
        for (size_t i = open + 1; i < s_.size(); ++i) {
            // A backslash skips the character after it, so \" inside a text does not close it.
            if (s_[i] == '\\') {
                ++i;
            } else if (s_[i] == '"') {
                return i;
            }
        }
        // Every later quote was consumed as an escaped character by this scan, so a scan
        // opened at any of them would end the same way.
        noCloseFrom_ = open;
        return npos;
    }

    bool quotedToken(size_t p, size_t& open, size_t& close) {
        open = s_.find('"', p);
        if (open == npos) return false;
        close = closingQuote(open);
        return close != npos;
    }

    // A colon and the first ',', ']' or '}' after it.
    bool bareSpan(size_t p, size_t& open, size_t& close) {
        open = s_.find(':', p);
        if (open == npos) return false;
        // Once a colon is known to have no terminator after it, no later colon has one either.
        if (open >= noTerminatorFrom_) return false;
        close = s_.find_first_of(",]}", open + 1);
        if (close == npos) {
            noTerminatorFrom_ = open;
            return false;
        }
        return true;
    }

    // The first '[' and its matching ']', counting nested brackets outside quoted texts.
    // Every bracket met on the way is remembered, so later searches that start at one of
    // them need no second scan.
    bool arraySpan(size_t p, size_t& open, size_t& close) {
        open = s_.find('[', p);
        if (open == npos) return false;
        // The table is allocated on the first array search, with one slot per character of the
        // text.
        if (match_.empty()) match_.assign(s_.size(), kUnknown);
        if (match_[open] == kUnknown) {
            std::vector<size_t> stack;
            for (size_t i = open; i < s_.size(); ++i) {
                char c = s_[i];
                if (c == '"') {
                    // Brackets inside quoted texts are not counted. An unterminated quote stops
                    // the scan, and every bracket still open is then marked unmatched.
                    i = closingQuote(i);
                    if (i == npos) break;
                } else if (c == '[') {
                    stack.push_back(i);
                } else if (c == ']' && !stack.empty()) {
                    match_[stack.back()] = i;
                    stack.pop_back();
                    // Stops at the outermost match, so brackets after it stay kUnknown until a
                    // later search reaches them.
                    if (stack.empty()) break;
                }
            }
            for (size_t unmatched : stack) match_[unmatched] = kUnmatched;
        }
        close = match_[open];
        return close != kUnmatched;
    }

    // The value after a member's key: a quoted text when a quote comes before the end of
    // the bare span, otherwise the bare span itself.
    bool valueSpan(size_t p, size_t& open, size_t& close) {
        size_t colon, separator;
        if (!bareSpan(p, colon, separator)) return false;
        // Decides between quoted and bare by whichever comes first after the colon: a quote, or a
        // separator.
        size_t first = s_.find_first_of("\",]}", colon + 1);
        if (first != npos && s_[first] == '"') {
            size_t q = closingQuote(first);
            if (q != npos) {
                open = first;
                close = q;
                return true;
            }
        }
        // Bare values return the colon and the separator as delimiters, so the value text lies
        // strictly between them and may include spaces.
        open = colon;
        close = separator;
        return true;
    }

private:
    const std::string& s_;
    // Scan start from which closingQuote is known to fail.
    size_t noCloseFrom_ = npos;
    // Colon position from which no ',', ']' or '}' follows.
    size_t noTerminatorFrom_ = npos;
    static constexpr size_t kUnknown = npos;
    static constexpr size_t kUnmatched = npos - 1;
    std::vector<size_t> match_;  // per '[': its ']', kUnmatched, or kUnknown
};

// Example: in {"a":"x","b":1} with key "b", "a" does not match. Its value spans the quotes at 5
// and 7, no '[' exists, so the search resumes at 8 and finds "b" at 9..11. valueSpan then returns
// colon 12 and brace 14, whose inner text is "1".
bool findValue(const std::string& json, const std::string& key, size_t& start, size_t& end) {
    Scanner scan(json);
    // The key is escaped so it compares against the raw, still escaped text of the document.
    const std::string wanted = UIJson::escapeJsonText(key);
    size_t open, close;
    if (!scan.quotedToken(0, open, close)) return false;
    for (;;) {
        if (json.compare(open + 1, close - open - 1, wanted) == 0) {
            return scan.valueSpan(close + 1, start, end);
        }
        size_t vOpen = 0, vClose = 0, aOpen = 0, aClose = 0;
        bool hasValue = scan.valueSpan(close + 1, vOpen, vClose);
        bool hasArray = scan.arraySpan(close + 1, aOpen, aClose);
        size_t next;
        if (hasValue && hasArray) {
            // When the array opens no later than the found colon, the walk resumes after the
            // array's closing bracket; otherwise it resumes after the value.
            next = vOpen >= aOpen ? aClose + 1 : vClose + 1;
        } else if (hasValue) {
            next = vClose + 1;
        } else if (hasArray) {
            next = aClose + 1;
        } else {
            return false;
        }
        if (!scan.quotedToken(next, open, close)) return false;
    }
}

// Standard UTF-8 encoding by code point range, one to four bytes. For example, U+00E9 becomes 0xC3
// 0xA9.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Four hex digits at text[i..i+3]; -1 when they are not.
int32_t hex4(const std::string& text, size_t i) {
    if (i + 4 > text.size()) return -1;
    int32_t v = 0;
    for (size_t k = i; k < i + 4; ++k) {
        char c = text[k];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return -1;
        v = v * 16 + d;
    }
    return v;
}

// Takes the text strictly inside the delimiters. Only values that started with a quote are
// unescaped, so bare values come back raw.
std::string valueText(const std::string& json, size_t start, size_t end) {
    std::string raw = json.substr(start + 1, end - start - 1);
    return json[start] == '"' ? UIJson::unescapeJsonText(raw) : raw;
}

}  // namespace

std::string UIJson::escapeJsonText(const std::string& text) {
    // Quotes, backslashes and bytes below 0x20 need escaping. Bytes at or above 0x80 pass through,
    // so UTF-8 text stays as is.
    auto needsEscape = [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; };
    size_t first = 0;
    while (first < text.size() && !needsEscape(text[first])) ++first;
    // Fast path: text with nothing to escape is returned unchanged, and otherwise the clean prefix
    // is copied in one step.
    if (first == text.size()) return text;
    std::string out(text, 0, first);
    out.reserve(text.size() + 8);
    for (size_t i = first; i < text.size(); ++i) {
        const char c = text[i];
        if (!needsEscape(c)) {
            out.push_back(c);
            continue;
        }
        out.push_back('\\');
        switch (c) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '\b': out.push_back('b'); break;
            case '\f': out.push_back('f'); break;
            case '\n': out.push_back('n'); break;
            case '\r': out.push_back('r'); break;
            case '\t': out.push_back('t'); break;
            default: {
                // Other control characters, which strict JSON readers refuse raw.
                static const char kHex[] = "0123456789abcdef";
                const unsigned char u = static_cast<unsigned char>(c);
                out += "u00";
                out.push_back(kHex[u >> 4]);
                out.push_back(kHex[u & 15]);
            }
        }
    }
    return out;
}

std::string UIJson::unescapeJsonText(const std::string& text) {
    if (text.find('\\') == npos) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash at the very end has nothing to escape and is kept as written.
        if (c != '\\' || i + 1 >= text.size()) {
            out.push_back(c);
            continue;
        }
        char e = text[++i];
        switch (e) {
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                int32_t hi = hex4(text, i + 1);
                if (hi < 0) {  // not an escape after all: keep it as written
                    out.push_back('\\');
                    out.push_back('u');
                    break;
                }
                // Leaves i on the last hex digit, so the loop's ++i moves past the escape.
                i += 4;
                uint32_t cp = static_cast<uint32_t>(hi);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    int32_t lo = (i + 2 < text.size() && text[i + 1] == '\\' && text[i + 2] == 'u') ? hex4(text, i + 3) : -1;
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(lo) - 0xDC00);
                        i += 6;
                    } else {
                        // An unpaired high surrogate becomes U+FFFD, and the text after it is read
                        // normally.
                        cp = 0xFFFD;
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    cp = 0xFFFD;
                }
                appendUtf8(out, cp);
                break;
            }
            default: out.push_back(e); break;  // \" \\ \/ and anything unknown: the character itself
        }
    }
    return out;
}

bool UIJson::findJsonValue(const std::string& json, const std::string& key, int32_t& start, int32_t& end) {
    // Positions must fit in int32_t, so longer texts report not found.
    if (json.size() > static_cast<size_t>(INT32_MAX)) return false;
    size_t s, e;
    if (!findValue(json, key, s, e)) return false;
    // start and end are the value's delimiters, either its quotes or the colon and the separator,
    // not the first and last characters of the value.
    start = static_cast<int32_t>(s);
    end = static_cast<int32_t>(e);
    return true;
}

std::string UIJson::getJsonString(const std::string& json, const std::string& key) {
    return getJsonString(json, key, std::string());
}

std::string UIJson::getJsonString(const std::string& json, const std::string& key, const std::string& def) {
    size_t s, e;
    if (!findValue(json, key, s, e)) return def;
    return valueText(json, s, e);
}

int32_t UIJson::getJsonInt(const std::string& json, const std::string& key, int32_t def) {
    size_t s, e;
    if (!findValue(json, key, s, e)) return def;
    std::string text = valueText(json, s, e);
    errno = 0;
    // Leading spaces of a bare value are skipped by strtoll. Text without digits gives 0, not def,
    // and out-of-range values are clamped to the int32_t limits.
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

float UIJson::getJsonFloat(const std::string& json, const std::string& key, float def) {
    size_t s, e;
    if (!findValue(json, key, s, e)) return def;
    std::string text = valueText(json, s, e);
    // As with integers, a present but non-numeric value gives 0, not def.
    return std::strtof(text.c_str(), nullptr);
}

void UIJson::setJsonString(std::string& json, const std::string& key, const std::string& value) {
    const std::string k = escapeJsonText(key);
    const std::string v = escapeJsonText(value);
    // An empty text becomes a one-member object.
    if (json.empty()) {
        json = "{\"" + k + "\":\"" + v + "\"}";
        return;
    }
    size_t s, e;
    if (findValue(json, key, s, e)) {
        // A quoted value is replaced along with its quotes. For example, {"a":"x"} set to "yz"
        // gives {"a":"yz"}.
        if (json[s] == '"') {
            json.replace(s, e - s + 1, "\"" + v + "\"");
        } else {
            // A bare value is replaced from the colon through the separator, and the separator is
            // put back. {"a":5,"b":1} set a to 7 gives {"a":"7","b":1}.
            std::string piece = ":\"" + v + "\"";
            piece.push_back(json[e]);
            json.replace(s, e - s + 1, piece);
        }
        return;
    }
    // Appends a new member in place of the last character, which is taken to be the closing brace.
    json.pop_back();  // the closing brace
    // An empty object gets its first member without a stray comma.
    if (json.empty() || json.back() != '{') json += ",";
    json += "\"" + k + "\":\"" + v + "\"}";
}

void UIJson::setJsonInt(std::string& json, const std::string& key, int32_t value) {
    // Stored as quoted text such as "42"; getJsonInt reads it back because quoted values are
    // unescaped before strtoll.
    setJsonString(json, key, formatText("%i", value));
}

void UIJson::setJsonFloat(std::string& json, const std::string& key, float value) {
    // Always six decimals, so 1.5 is stored as "1.500000".
    setJsonString(json, key, formatText("%.6f", static_cast<double>(value)));
}

}  // namespace NSUI
