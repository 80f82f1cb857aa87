#include "toolkit/DicomFolder.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace dcmSDK {

namespace {

uint64_t fnv1a(const std::string& text, uint64_t h = 0xcbf29ce484222325ull) {
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Safe characters of `text`, at most `limit` of them; runs of anything else become one '_'.
std::string sanitise(const std::string& text, size_t limit) {
    std::string out;
    bool gap = false;
    for (unsigned char c : text) {
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
        if (safe) {
            if (gap && !out.empty()) out += '_';
            gap = false;
            out += static_cast<char>(c);
        } else {
            gap = true;
        }
        if (out.size() >= limit) break;
    }
    if (out.size() > limit) out.resize(limit);
    // Dots only at the inside: never ".", "..", or a hidden name.
    while (!out.empty() && out.front() == '.') out.erase(out.begin());
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

// One level: readable part, '_', 16 hex digits of the hash of the exact identifiers.
std::string level(const std::string& readable, uint64_t hash) {
    std::string name = sanitise(readable, kDicomFolderLevelMax - 17);
    if (name.empty()) name = "x";
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "_%016llx", static_cast<unsigned long long>(hash));
    return name + suffix;
}

}  // namespace

std::string getDicomFolder(const std::string& patientName, const std::string& patientID,
                           const std::string& studyUID, const std::string& seriesUID) {
    // Each level hashes its own identifiers and those of the levels above, separated by a
    // byte that cannot occur in them, so ("ab","c") and ("a","bc") differ.
    uint64_t hp = fnv1a(patientID, fnv1a(std::string(1, '\0'), fnv1a(patientName)));
    uint64_t hs = fnv1a(studyUID, fnv1a(std::string(1, '\0'), hp));
    uint64_t hr = fnv1a(seriesUID, fnv1a(std::string(1, '\0'), hs));
    std::string patient = sanitise(patientID, 20);
    std::string readableName = sanitise(patientName, 20);
    std::string patientPart = readableName.empty() ? patient : (patient.empty() ? readableName : readableName + "_" + patient);
    return level(patientPart, hp) + "/" + level(studyUID, hs) + "/" + level(seriesUID, hr) + "/";
}

bool getDicomFolder(const char* patientName, const char* patientID, const char* studyUID, const char* seriesUID,
                    char* out, size_t size) {
    if (!out || size == 0) return false;
    std::string folder = getDicomFolder(patientName ? patientName : "", patientID ? patientID : "",
                                        studyUID ? studyUID : "", seriesUID ? seriesUID : "");
    std::memset(out, 0, size);
    if (folder.size() + 1 > size) return false;
    std::memcpy(out, folder.data(), folder.size());
    return true;
}

}  // namespace dcmSDK
