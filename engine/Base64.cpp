/*
 * Encodes bytes to padded Base64 in the standard alphabet, and decodes it strictly through one
 * template shared by the byte-vector and string outputs. The encoder turns each 3-byte group into
 * four 6-bit indices and pads a trailing one or two bytes. The decoder rejects a bad length,
 * unknown characters, misplaced padding and non-zero leftover bits, and empties the output on
 * failure.
 */
#include "engine/Base64.h"

namespace engine {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its 6-bit value, or to -1. '=' also gives -1, so padding anywhere but the
// last group fails.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

template <class Out>
bool decodeInto(std::string_view text, Out& out) {
    out.clear();
    // Empty text passes this check and skips the loop, so it returns true with empty output.
    if (text.size() % 4 != 0) return false;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        if (last) {
            // Padding is looked for only in the final group: two trailing '=' give 2, and one
            // gives 1.
            if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        }
        int v[4];
        for (int k = 0; k < 4 - pad; ++k) {
            v[k] = sextet(text[i + k]);
            if (v[k] < 0) {
                out.clear();
                return false;
            }
        }
        if (pad == 2) {
            // QQ== decodes to the single byte 65, while QR== is refused because R leaves 1 in the
            // low four bits.
            if (v[1] & 0x0F) { out.clear(); return false; }  // unused bits must be zero
            out.push_back(static_cast<typename Out::value_type>((v[0] << 2) | (v[1] >> 4)));
        } else if (pad == 1) {
            if (v[2] & 0x03) { out.clear(); return false; }
            out.push_back(static_cast<typename Out::value_type>((v[0] << 2) | (v[1] >> 4)));
            out.push_back(static_cast<typename Out::value_type>(((v[1] & 0x0F) << 4) | (v[2] >> 2)));
        } else {
            out.push_back(static_cast<typename Out::value_type>((v[0] << 2) | (v[1] >> 4)));
            out.push_back(static_cast<typename Out::value_type>(((v[1] & 0x0F) << 4) | (v[2] >> 2)));
            out.push_back(static_cast<typename Out::value_type>(((v[2] & 0x03) << 6) | v[3]));
        }
    }
    return true;
}

}  // namespace

std::string safeBase64Encode(const std::uint8_t* data, size_t size) {
    std::string out;
    // Reserves four characters for every started group of three bytes, so 4 bytes reserve 8.
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // For "Man" (77, 97, 110), n is 0x4D616E, giving indices 19, 22, 5 and 46, which spell
        // "TWFu".
        std::uint32_t n = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    // One leftover byte makes two characters plus two '='; two leftover bytes make three
    // characters plus one '='.
    if (size - i == 1) {
        std::uint32_t n = std::uint32_t(data[i]) << 16;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out += "==";
    } else if (size - i == 2) {
        std::uint32_t n = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::string safeBase64Encode(const std::vector<std::uint8_t>& data) {
    return safeBase64Encode(data.data(), data.size());
}

bool safeBase64Decode(std::string_view text, std::vector<std::uint8_t>& out) {
    return decodeInto(text, out);
}

std::string safeBase64EncodeString(std::string_view text) {
    return safeBase64Encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

bool safeBase64DecodeString(std::string_view text, std::string& out) {
    return decodeInto(text, out);
}

}  // namespace engine
