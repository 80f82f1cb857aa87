// The signed manifest of a resource update.
//
// The service answers /ud/u.php with Base64 of the flat JSON
//   {"manifest":"<Base64 of the manifest text>","signature":"<Base64 of its Ed25519 signature>"}
// The manifest text, '\n'-separated lines:
//   tarnwick-update 1
//   version <dotted numbers>
//   file <size in bytes> <SHA-256, 64 lower-case hex digits> <relative name>
//   ...
// parse() accepts it only when the signature verifies with the public key (Base64 of 32
// bytes; the setting "update_public_key", else kDefaultPublicKey), every name is a safe
// relative path inside the update folder (segments of [A-Za-z0-9._-], no "." or "..", no
// absolute path, no backslash), no name is a shader source or one of the folder's own
// files, and the sizes stay within the caps. Anything else is refused with a reason and
// nothing downloaded or written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace services {

struct UpdateFile {
    std::string name;
    uint64_t size = 0;
    std::string sha256;  // lower-case hex
};

struct UpdateManifest {
    static constexpr uint64_t kMaxFileSize = 32ull << 20;
    static constexpr uint64_t kMaxTotalSize = 128ull << 20;
    static constexpr size_t kMaxFiles = 2000;
    static constexpr size_t kMaxNameLength = 200;
    static constexpr const char* kPublicKeyKey = "update_public_key";
    // The public key that ships with the workstation (the service's signing key).
    static constexpr const char* kDefaultPublicKey = "XL/i9ljVUz4I/iub/kxSZXPo1xFycyJYTOcTwjk3mdk=";

    std::string version;
    std::string text;  // the verified manifest text
    std::vector<UpdateFile> files;

    // Parses and verifies an answer of /ud/u.php (its body as received).
    bool parse(const std::string& answerBody, const std::string& publicKeyBase64, std::string& reason);
    // Parses manifest text already verified (no signature check).
    bool parseText(const std::string& manifestText, std::string& reason);

    static bool isSafeName(const std::string& name);
    static bool isShaderName(const std::string& name);
    // -1, 0, 1 comparing dotted numeric versions ("1.10" > "1.4").
    static int compareVersions(const std::string& a, const std::string& b);
    // The configured public key (setting, else the shipped default).
    static std::string publicKey();
};

// Lower-case hex SHA-256 of a file; "" when it cannot be read.
std::string sha256File(const std::string& path);
std::string sha256Hex(const std::string& bytes);

}  // namespace services
