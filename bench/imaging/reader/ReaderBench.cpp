// The cost of the slice reader's conversion to stored values on an uncompressed CT slice
// (intercept -1024, so every sample is rescaled): Read/Toolkit is the toolkit read alone,
// Read/Reader the whole isDcmReader pass. The reader should add no more than 10%.
#include "imaging/data/isDcmReader.h"
#include "tools/generator/SeriesGenerator.h"
#include "toolkit/dcmSDK.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

struct File {
    std::string dir, path;
    File() {
        dir = (std::filesystem::temp_directory_path() / "tw-bench-reader").string();
        std::filesystem::create_directories(dir);
        path = dir + "/ct.dcm";
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        o.columns = o.rows = 512;
        o.slices = 1;
        twgen::writeSlice(o, 0, 1, path);
    }
    ~File() { std::filesystem::remove_all(dir); }
};

const std::string& path() {
    static File f;
    return f.path;
}

void Read_Toolkit(benchmark::State& state) {
    for (auto _ : state) {
        dcmSDK::dcmReader r;
        r.setFile(path().c_str());
        dcmSDK::PixelType type;
        int count = 0;
        benchmark::DoNotOptimize(r.readDicomPixelPointer(type, count));
    }
    state.SetBytesProcessed(state.iterations() * 512 * 512 * 2);
}
BENCHMARK(Read_Toolkit);

void Read_Reader(benchmark::State& state) {
    for (auto _ : state) {
        isImageSDK::isDcmReader* reader = isImageSDK::isDcmReader::create();
        reader->setFileName(path());
        benchmark::DoNotOptimize(reader->getOutputImage()->getSlice(0));
        reader->release();
    }
    state.SetBytesProcessed(state.iterations() * 512 * 512 * 2);
}
BENCHMARK(Read_Reader);

}  // namespace

BENCHMARK_MAIN();
