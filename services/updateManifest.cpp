/*
 * Verifies and parses a signed update manifest, and supplies the name, version and hash checks the
 * updater relies on. parse() Base64-decodes the service's answer, takes the manifest and its
 * detached signature from the JSON, and checks the Ed25519 signature with libsodium. Only then
 * does it hand the text to parseText(), which fills version, files and text and rejects the whole
 * manifest at the first bad line. sha256File() and sha256Hex() produce the lower-case hex form
 * that parseText() demands, so downloaded files can be compared with the manifest as plain
 * strings.
 */
#include "services/updateManifest.h"

#include "engine/Base64.h"
#include "framework/UIJson.h"
#include "framework/UILocalConfig.h"
#include "services/serviceCommon.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace services {

namespace {

// sodium_init() runs only on the first call, because a static local is initialised once. Its
// result is cached, so a failed init is reported by every later call too.
bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Writes two lower-case hex digits per byte, high nibble first; for example, byte 0xA3 becomes
// "a3", which is the only case isHex64 accepts.
std::string hex(const unsigned char* bytes, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Only exactly 64 lower-case hex digits pass, the length of a 32-byte SHA-256 written by hex().
bool isHex64(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Accepts decimal digits only, at most 12 of them, so the largest value is 999,999,999,999 and the
// uint64_t cannot overflow. An empty string, a sign or a space fails.
bool parseSize(const std::string& s, uint64_t& out) {
    if (s.empty() || s.size() > 12) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Accepts digits and single dots, with no leading or trailing dot and at most 40 characters.
// "1.10.2" passes, while "1..2", ".1" and "1.a" fail.
bool isVersion(const std::string& v) {
    if (v.empty() || v.size() > 40 || v.front() == '.' || v.back() == '.') return false;
    for (char c : v)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    return v.find("..") == std::string::npos;
}

}  // namespace

std::string sha256Hex(const std::string& bytes) {
    sodiumReady();
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hex(out, sizeof out);
}

// Hashes the file in 64 KiB chunks. A read error found by ferror after the loop returns "" just as
// an unopenable file does, and "" never equals a 64-digit hash.
std::string sha256File(const std::string& path) {
    sodiumReady();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::string();
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) crypto_hash_sha256_update(&state, buffer, n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::string();
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, out);
    return hex(out, sizeof out);
}

// Only the extension of the last path segment counts, case-insensitively. "shaders/Blur.FSH" is a
// shader; a last segment without a dot never is.
bool UpdateManifest::isShaderName(const std::string& name) {
    size_t slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = base.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char* const shaders[] = {"v", "f", "vs", "fs", "vsh", "fsh", "vert", "frag", "glsl", "shader", "geom"};
    for (const char* s : shaders)
        if (ext == s) return true;
    return false;
}

// Splitting on '/' makes "a//b" produce an empty segment, which is refused, as are "." and "..".
// The character set also excludes spaces and backslashes.
bool UpdateManifest::isSafeName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameLength || name.front() == '/' || name.back() == '/') return false;
    if (name == "project.manifest") return false;  // written by the updater itself
    std::stringstream in(name);
    std::string segment;
    while (std::getline(in, segment, '/')) {
        if (segment.empty() || segment == "." || segment == "..") return false;
        for (char c : segment) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                      c == '_' || c == '-';
            if (!ok) return false;
        }
    }
    return true;
}

// Compares numeric fields left to right, counting a missing field as 0. So "1.2" equals "1.2.0",
// and "1.10" beats "1.4" because 10 > 4.
int UpdateManifest::compareVersions(const std::string& a, const std::string& b) {
    std::stringstream sa(a), sb(b);
    std::string pa, pb;
    for (;;) {
        bool ha = static_cast<bool>(std::getline(sa, pa, '.'));
        bool hb = static_cast<bool>(std::getline(sb, pb, '.'));
        if (!ha && !hb) return 0;
        long va = ha ? std::strtol(pa.c_str(), nullptr, 10) : 0;
        long vb = hb ? std::strtol(pb.c_str(), nullptr, 10) : 0;
        if (va != vb) return va < vb ? -1 : 1;
    }
}

std::string UpdateManifest::publicKey() {
    std::string key = NSUI::UILocalConfig::getConfigString(kPublicKeyKey, "");
    return key.empty() ? std::string(kDefaultPublicKey) : key;
}

bool UpdateManifest::parse(const std::string& answerBody, const std::string& publicKeyBase64, std::string& reason) {
    std::string json;
    if (!decodeAnswer(answerBody, json)) {
        reason = "the answer is not a signed manifest";
        return false;
    }
    std::string manifest, signature;
    std::vector<uint8_t> key;
    if (!engine::safeBase64DecodeString(NSUI::UIJson::getJsonString(json, "manifest"), manifest) || manifest.empty() ||
        !engine::safeBase64DecodeString(NSUI::UIJson::getJsonString(json, "signature"), signature)) {
        reason = "the answer is not a signed manifest";
        return false;
    }
    if (!engine::safeBase64Decode(publicKeyBase64, key) || key.size() != crypto_sign_PUBLICKEYBYTES) {
        reason = "the update public key is not 32 bytes of Base64";
        return false;
    }
    // The signature must be exactly crypto_sign_BYTES long, and it covers the decoded manifest
    // bytes, not their Base64.
    if (!sodiumReady() || signature.size() != crypto_sign_BYTES ||
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                    reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(),
                                    key.data()) != 0) {
        reason = "the manifest's signature does not verify";
        return false;
    }
    return parseText(manifest, reason);
}

// Clears files and version first, so a failed parse never keeps a previous manifest's entries;
// text is assigned only on success.
bool UpdateManifest::parseText(const std::string& manifestText, std::string& reason) {
    files.clear();
    version.clear();
    std::stringstream in(manifestText);
    std::string line;
    if (!std::getline(in, line) || line != "tarnwick-update 1") {
        reason = "unknown manifest format";
        return false;
    }
    uint64_t total = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line.rfind("version ", 0) == 0) {
            version = line.substr(8);
            if (!isVersion(version)) {
                reason = "bad version in the manifest";
                return false;
            }
            continue;
        }
        if (line.rfind("file ", 0) != 0) {
            reason = "unknown manifest line";
            return false;
        }
        // Splits the line at the first two spaces after "file " and takes the name as everything
        // after the second. For example, "file 12 <64 hex> img/a.png" gives size 12 and the name
        // img/a.png; a name containing a space then fails isSafeName.
        size_t s1 = line.find(' ', 5);
        size_t s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
        if (s2 == std::string::npos) {
            reason = "bad file line in the manifest";
            return false;
        }
        UpdateFile f;
        f.sha256 = line.substr(s1 + 1, s2 - s1 - 1);
        f.name = line.substr(s2 + 1);
        if (!parseSize(line.substr(5, s1 - 5), f.size) || !isHex64(f.sha256)) {
            reason = "bad file line in the manifest";
            return false;
        }
        if (!isSafeName(f.name)) {
            reason = "file name outside the update folder: " + f.name;
            return false;
        }
        if (isShaderName(f.name)) {
            reason = "shaders are never taken from an update: " + f.name;
            return false;
        }
        if (f.size > kMaxFileSize) {
            reason = "file too large: " + f.name;
            return false;
        }
        // The caps are checked after push_back, so they count this file: the 2001st file, or a
        // total past 128 MiB, fails.
        total += f.size;
        for (const auto& other : files)
            if (other.name == f.name) {
                reason = "file named twice: " + f.name;
                return false;
            }
        files.push_back(f);
        if (files.size() > kMaxFiles || total > kMaxTotalSize) {
            reason = "the update is too large";
            return false;
        }
    }
    if (version.empty()) {
        reason = "no version in the manifest";
        return false;
    }
    text = manifestText;
    return true;
}

}  // namespace services
