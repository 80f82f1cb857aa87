// Shared fixture pieces of the archive tests: a private writable folder, a frame pump and
// a small DICOM file writer.
#pragma once

#include "engine/Director.h"
#include "engine/Paths.h"
#include "framework/NSNotificationCenter.h"
#include "toolkit/dcmSDK.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace archivetest {

namespace fs = std::filesystem;

// A fresh writable path below /tmp, removed at the end.
class TempHome {
public:
    TempHome() {
        std::string templ = (fs::temp_directory_path() / "tw-archive-XXXXXX").string();
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        path = ::mkdtemp(buf.data());
        path += "/home/";
        fs::create_directories(path);
        engine::setWritablePath(path);
    }
    ~TempHome() {
        std::error_code ec;
        fs::remove_all(fs::path(path).parent_path().parent_path(), ec);
    }
    std::string outside() const { return fs::path(path).parent_path().parent_path().string() + "/"; }
    std::string path;
};

// Runs frames until pred holds or the time-out passes.
inline bool pumpUntil(const std::function<bool()>& pred, double seconds = 20.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        engine::Director::getInstance()->stepFrame(0.016f);
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

inline void pumpFrames(int n) {
    for (int i = 0; i < n; ++i) engine::Director::getInstance()->stepFrame(0.016f);
}

// Tags of a small test image; a value of "" leaves the tag out.
using Tags = std::map<std::pair<unsigned short, unsigned short>, std::string>;

inline Tags defaultTags() {
    return {
        {{0x0008, 0x0016}, "1.2.840.10008.5.1.4.1.1.2"},
        {{0x0008, 0x0018}, dcmSDK::dcmWriter::newUID()},
        {{0x0008, 0x0060}, "CT"},
        {{0x0008, 0x0020}, "20240102"},
        {{0x0008, 0x0030}, "101530.123"},
        {{0x0008, 0x0021}, "20240102"},
        {{0x0008, 0x0031}, "102000"},
        {{0x0008, 0x0080}, "Tarnwick Test Hospital"},
        {{0x0008, 0x1030}, "Head"},
        {{0x0008, 0x103E}, "Axial 5mm"},
        {{0x0010, 0x0010}, "Doe^Jane"},
        {{0x0010, 0x0020}, "P001"},
        {{0x0010, 0x0030}, "19700101"},
        {{0x0010, 0x0040}, "F"},
        {{0x0018, 0x0060}, "120"},
        {{0x0018, 0x1151}, "200"},
        {{0x0020, 0x000D}, "1.2.826.0.1.3680043.8.498.1"},
        {{0x0020, 0x000E}, "1.2.826.0.1.3680043.8.498.1.1"},
        {{0x0020, 0x0010}, "S1"},
        {{0x0020, 0x0011}, "3"},
        {{0x0020, 0x0013}, "1"},
    };
}

// Writes a 16 × 16 image with the given tags; returns false on failure.
inline bool writeImage(const std::string& path, const Tags& tags, int size = 16) {
    dcmSDK::dcmWriter w;
    for (const auto& [tag, value] : tags) {
        if (!value.empty()) w.setString(tag.first, tag.second, value);
    }
    std::vector<uint16_t> pixels(static_cast<size_t>(size * size), 100);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i % 4096);
    if (!w.setPixels(pixels.data(), size, size, 1, 1, 16, false, "MONOCHROME2")) return false;
    fs::create_directories(fs::path(path).parent_path());
    return w.save(path.c_str(), dcmSDK::TransferSyntax::ExplicitLittle);
}

// Every file below a folder (relative names), to compare trees before and after.
inline std::vector<std::string> treeOf(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(folder, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        out.push_back(fs::relative(it->path(), folder, ec).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline const char* pydicomFiles() { return "/usr/lib/python3/dist-packages/pydicom/data/test_files/"; }

}  // namespace archivetest
