// Small hostile DICOM files built byte by byte for the tests: sequences nested to any depth.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

inline void put16(std::vector<char>& b, std::uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}

inline void put32(std::vector<char>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Explicit little endian element with a short length (the value is padded to even length).
inline void element(std::vector<char>& b, std::uint16_t g, std::uint16_t e, const char* vr, std::string value) {
    if (value.size() % 2) value += (vr[0] == 'U' && vr[1] == 'I') ? '\0' : ' ';
    put16(b, g);
    put16(b, e);
    b.push_back(vr[0]);
    b.push_back(vr[1]);
    put16(b, static_cast<std::uint16_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
}

// A Secondary Capture instance (explicit little endian, with preamble and meta header)
// whose Content Sequence nests `depth` levels deep, every sequence and item of undefined
// length. Patient name and instance UID can be chosen.
inline std::vector<char> deeplyNested(int depth, const std::string& sopUID = "1.2.826.0.1.3680043.2.1143.7.1",
                                      const std::string& patient = "Deep^Nesting") {
    const std::string preamble = std::string(128, '\0') + "DICM";
    std::vector<char> b(preamble.begin(), preamble.end());
    std::vector<char> meta;
    element(meta, 0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7");
    element(meta, 0x0002, 0x0003, "UI", sopUID);
    element(meta, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    put16(b, 0x0002);
    put16(b, 0x0000);
    b.push_back('U');
    b.push_back('L');
    put16(b, 4);
    put32(b, static_cast<std::uint32_t>(meta.size()));
    b.insert(b.end(), meta.begin(), meta.end());
    element(b, 0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
    element(b, 0x0008, 0x0018, "UI", sopUID);
    element(b, 0x0008, 0x0060, "CS", "OT");
    element(b, 0x0010, 0x0010, "PN", patient);
    element(b, 0x0010, 0x0020, "LO", "DEEP1");
    element(b, 0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.2.1143.7.2");
    element(b, 0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.2.1143.7.3");
    for (int i = 0; i < depth; ++i) {
        put16(b, 0x0040);
        put16(b, 0xA730);
        b.push_back('S');
        b.push_back('Q');
        put16(b, 0);
        put32(b, 0xFFFFFFFFu);
        put16(b, 0xFFFE);
        put16(b, 0xE000);
        put32(b, 0xFFFFFFFFu);
    }
    for (int i = 0; i < depth; ++i) {
        put16(b, 0xFFFE);
        put16(b, 0xE00D);
        put32(b, 0);
        put16(b, 0xFFFE);
        put16(b, 0xE0DD);
        put32(b, 0);
    }
    return b;
}

}  // namespace hostile
