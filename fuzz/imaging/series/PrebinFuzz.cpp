// Fuzzes the series cache reader: a ".prebin" on disk is outside input (damaged by a crash,
// a full disk or a hostile user). Beyond not crashing, an accepted cache must hold one safe
// name per record and, when small, build an image through the series reader without
// reading past any buffer.
#include "engine/Paths.h"
#include "imaging/data/isBinReader.h"
#include "imaging/data/isPrebinFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace isImageSDK;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    isPrebinContents contents;
    const isPrebinStatus status = isPrebinFile::parse(data, size, contents);
    if (status != isPrebinStatus::ok) return 0;
    if (contents.count() < 1 || contents.count() > kPrebinMaxCount) std::abort();
    if (contents.isVolume ? contents.slices.size() != contents.names.size()
                          : contents.records.size() != contents.names.size())
        std::abort();
    for (const std::string& n : contents.names)
        if (!isPrebinFile::isSafeName(n)) std::abort();
    // Names survive the escaping both ways.
    std::vector<std::string> again;
    if (!isPrebinFile::splitNames(isPrebinFile::joinNames(contents.names), again) || again != contents.names)
        std::abort();

    // Small caches go through the reader itself (large ones would only measure malloc).
    if (contents.pixelCacheSize() > (8u << 20)) return 0;
    static const std::string dir = [] {
        std::string d = std::filesystem::temp_directory_path().string() + "/tw-fuzz-prebin-" +
                        std::to_string(static_cast<long>(::getpid())) + "/";
        std::filesystem::create_directories(d);
        engine::setWritablePath(d);
        return d;
    }();
    const std::string path = dir + "case.prebin";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    isBinReader* reader = isBinReader::create();
    if (reader->setPaths(dir + "series/", path)) {
        isImageData* image = reader->getOutputImage();
        image->update();
        if (image->sliceCount() != contents.count()) std::abort();
    }
    reader->release();
    return 0;
}
