// Extracts arbitrary bytes as a zip archive (with and without a password) and checks that
// nothing was written outside the extraction folder.
#include "archive/ZipExtract.h"
#include "engine/Paths.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string& base() {
    static std::string b = [] {
        char templ[] = "/tmp/tw-zipfuzz-XXXXXX";
        std::string d = ::mkdtemp(templ);
        engine::setWritablePath(d + "/home/");
        return d + "/";
    }();
    return b;
}

size_t entriesBelow(const std::string& folder) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        ++n;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& b = base();
    const std::string zip = b + "in.zip";
    FILE* f = std::fopen(zip.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (const char* password : {"", "pw"}) {
        std::string dest = archiveZip::makeExtractionFolder();
        if (dest.empty()) return 0;
        archiveZip::UnzipReport report;
        archiveZip::unzip(zip, dest, password, &report);
        std::error_code ec;
        fs::remove_all(dest, ec);
    }
    // Only the archive itself and the (now empty) extraction root may remain.
    size_t outside = entriesBelow(b);
    if (outside > 6) std::abort();
    return 0;
}
