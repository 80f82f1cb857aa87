// Speed of the road from a folder to a volume in memory, each beside its yardstick:
//   scan of 1,000 files of 512 × 512 (headers only) vs a bare toolkit header-load loop;
//   reopen of a 512 × 512 × 500 volume from its ".raw" vs reading as many bytes from disk;
//   the slice on screen after opening a 500-slice series vs decoding one of its files;
//   a full load of 500 slices, uncompressed and JPEG-LS, in slices per second;
//   a cold open of a 512 × 512 × 256 folder (scan, decode of every slice, series and pixel
//   caches written) vs reading the same files' bytes (`cat`), and of JPEG-LS and JPEG 2000
//   series of 64 slices with one and with two decoding threads.
//
// The series are generated once below $TMPDIR/tw-bench-series (about 800 MB) and reused.
#include "engine/Director.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "imaging/data/dcmLoadingThread.h"
#include "imaging/data/isBinReader.h"
#include "imaging/data/isDcmScan.h"
#include "imaging/data/isSeriesOpener.h"
#include "toolkit/dcmSDK.h"
#include "tools/generator/SeriesGenerator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace isImageSDK;

namespace {

const std::string& root() {
    static const std::string r = (fs::temp_directory_path() / "tw-bench-series").string() + "/";
    return r;
}
std::string archive() { return root() + "zv/dicom/"; }
std::string plainFolder() { return archive() + "bench/plain/"; }
std::string jlsFolder() { return archive() + "bench/jpegls/"; }
std::string scanFolder() { return archive() + "bench/"; }

twgen::SeriesOptions options(dcmSDK::TransferSyntax syntax) {
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.columns = o.rows = 512;
    o.slices = 500;
    o.spacingX = o.spacingY = 0.5;
    o.sliceSpacing = 0.5;
    o.syntax = syntax;
    return o;
}

void ensureSeries() {
    static bool done = [] {
        engine::setWritablePath(root());
        engine::setLogLevel(engine::LogLevel::Error);
        for (auto [folder, syntax] : {std::pair{plainFolder(), dcmSDK::TransferSyntax::ExplicitLittle},
                                      std::pair{jlsFolder(), dcmSDK::TransferSyntax::JpegLsLossless}}) {
            const std::string marker = folder + ".complete";
            if (fs::exists(marker)) continue;
            fs::remove_all(folder);
            if (!twgen::writeSeries(options(syntax), folder.substr(0, folder.size() - 1))) {
                std::fprintf(stderr, "cannot generate %s\n", folder.c_str());
                std::abort();
            }
            std::ofstream(marker) << "ok";
        }
        return true;
    }();
    (void)done;
}

std::vector<std::string> seriesFiles(const std::string& folder) {
    std::vector<std::string> files;
    for (const std::string& n : isDcmScan::listFolder(folder))
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dcm") == 0) files.push_back(folder + n);
    return files;
}

void pump() {
    engine::Director::getInstance()->stepFrame(0.016f);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Loads a series completely from its files (no pixel cache) and returns the reader.
isBinReader* loadFully(const std::string& folder, bool keepPixelCache) {
    isBinReader* reader = openSeries(folder);
    if (!reader) std::abort();
    reader->getOutputImage()->getSlice(0);
    while (!reader->isComplete()) {
        if (!reader->isLoading()) std::abort();
        pump();
    }
    if (!keepPixelCache) fs::remove(reader->pixelCachePath());
    return reader;
}

void BM_ScanThousandFiles(benchmark::State& state) {
    ensureSeries();
    const std::vector<std::string> names = isDcmScan::listFolder(scanFolder());
    for (auto _ : state) {
        isDcmScan scan;
        if (!scan.scanFiles(scanFolder(), names)) state.SkipWithError("scan failed");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
    state.counters["files"] = static_cast<double>(names.size());
}
BENCHMARK(BM_ScanThousandFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The yardstick: the toolkit's header load (DCMTK with pixel data left on disk) and the
// image size, nothing else.
void BM_HeaderLoopThousandFiles(benchmark::State& state) {
    ensureSeries();
    std::vector<std::string> files;
    for (const std::string& n : isDcmScan::listFolder(scanFolder())) files.push_back(scanFolder() + n);
    dcmSDK::dcmReader reader;
    for (auto _ : state) {
        for (const std::string& f : files) {
            uint16_t rows = 0;
            if (reader.setFile(f.c_str())) reader.readDicomTagUint16(0x0028, 0x0010, rows);
            benchmark::DoNotOptimize(rows);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}
BENCHMARK(BM_HeaderLoopThousandFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReopenFromPixelCache(benchmark::State& state) {
    ensureSeries();
    {
        isBinReader* r = openSeries(plainFolder());
        r->getOutputImage()->getSlice(0);
        if (!r->loadedFromPixelCache()) {
            while (!r->isComplete()) pump();
        }
        r->release();
    }
    for (auto _ : state) {
        isBinReader* reader = openSeries(plainFolder());
        isImageData* image = reader->getOutputImage();
        image->getSlice(0);
        if (!reader->loadedFromPixelCache()) state.SkipWithError("pixel cache not used");
        benchmark::DoNotOptimize(image->volumeBuffer);
        reader->release();
    }
    state.SetBytesProcessed(state.iterations() * 512 * 512 * 500 * 2);
}
BENCHMARK(BM_ReopenFromPixelCache)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The yardstick: the same bytes read from the same file into memory.
void BM_ReadSameBytes(benchmark::State& state) {
    ensureSeries();
    const std::string raw = isDcmScan::pixelCachePathOf(isDcmScan::cachePathOf(plainFolder()));
    if (!fs::exists(raw)) {
        state.SkipWithError("run BM_ReopenFromPixelCache first");
        return;
    }
    const size_t bytes = fs::file_size(raw);
    for (auto _ : state) {
        std::vector<uint8_t>* buffer = new std::vector<uint8_t>();
        buffer->resize(bytes);
        FILE* f = std::fopen(raw.c_str(), "rb");
        size_t got = std::fread(buffer->data(), 1, bytes, f);
        std::fclose(f);
        if (got != bytes) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer->data());
        delete buffer;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ReadSameBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Time from opening the cached series (no pixel cache) until the slice on screen (the
// middle one, requested as a view does) is in memory.
void BM_FirstSliceOnScreen(benchmark::State& state) {
    ensureSeries();
    isBinReader* warm = openSeries(plainFolder());  // the ".prebin" exists from here on
    warm->release();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(isDcmScan::pixelCachePathOf(isDcmScan::cachePathOf(plainFolder())));
        state.ResumeTiming();
        isBinReader* reader = openSeries(plainFolder());
        isImageData* image = reader->getOutputImage();
        image->getSlice(0);
        const int middle = image->sliceCount() / 2;
        int view = 0;
        reader->requestSlice(&view, image->sliceAt(middle)->filePath);
        while (!image->sliceAt(middle)->loaded) std::this_thread::yield();
        state.PauseTiming();
        reader->release();  // stops the loader
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstSliceOnScreen)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The yardstick: decoding one file of the series.
void BM_DecodeOneFile(benchmark::State& state) {
    ensureSeries();
    const std::vector<std::string> files = seriesFiles(plainFolder());
    dcmSDK::dcmReader reader;
    size_t i = 0;
    for (auto _ : state) {
        dcmSDK::PixelType kind;
        int count = 0;
        reader.setFile(files[i++ % files.size()].c_str());
        benchmark::DoNotOptimize(reader.readDicomPixelPointer(kind, count));
    }
}
BENCHMARK(BM_DecodeOneFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void fullLoad(benchmark::State& state, const std::string& folder) {
    ensureSeries();
    isBinReader* warm = openSeries(folder);
    warm->release();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(isDcmScan::pixelCachePathOf(isDcmScan::cachePathOf(folder)));
        state.ResumeTiming();
        isBinReader* reader = loadFully(folder, true);
        state.PauseTiming();
        reader->release();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
void BM_FullLoadUncompressed(benchmark::State& state) { fullLoad(state, plainFolder()); }
void BM_FullLoadJpegLs(benchmark::State& state) { fullLoad(state, jlsFolder()); }
BENCHMARK(BM_FullLoadUncompressed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FullLoadJpegLs)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The cold-open folders: 256 uncompressed slices, and 64 slices of each codec. The codec
// series carry CT-like noise (10 HU): the phantom's flat regions alone compress to a few
// kilobytes a slice, which leaves the codec almost nothing to do, unlike a real scan.
std::string coldFolder(const std::string& name) { return archive() + "cold/" + name + "/"; }

void ensureColdSeries() {
    static bool done = [] {
        engine::setWritablePath(root());
        engine::setLogLevel(engine::LogLevel::Error);
        const std::pair<const char*, dcmSDK::TransferSyntax> kinds[] = {
            {"plain", dcmSDK::TransferSyntax::ExplicitLittle},
            {"jpegls-noise", dcmSDK::TransferSyntax::JpegLsLossless},
            {"jpeg2000-noise", dcmSDK::TransferSyntax::Jpeg2000Lossless}};
        for (auto [name, syntax] : kinds) {
            const std::string folder = coldFolder(name);
            const std::string marker = folder + ".complete";
            if (fs::exists(marker)) continue;
            fs::remove_all(folder);
            twgen::SeriesOptions o = options(syntax);
            o.slices = syntax == dcmSDK::TransferSyntax::ExplicitLittle ? 256 : 64;
            o.sliceSpacing = 1.0;
            if (syntax != dcmSDK::TransferSyntax::ExplicitLittle) o.noise = 10.0;
            if (!twgen::writeSeries(o, folder.substr(0, folder.size() - 1))) {
                std::fprintf(stderr, "cannot generate %s\n", folder.c_str());
                std::abort();
            }
            std::ofstream(marker) << "ok";
        }
        return true;
    }();
    (void)done;
}

// A first opening of a folder, as `tarnwick info FOLDER` does it: no series cache and no
// pixel cache; the scan writes the first, the slice on screen (the middle one) is asked for,
// and the open ends when every slice is in memory and the pixel cache is written.
void coldOpen(benchmark::State& state, const std::string& folder, int slices) {
    ensureColdSeries();
    const int saved = dcmLoadingThread::decoderCount();
    dcmLoadingThread::setDecoderCount(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        isDcmScan::deleteCache(folder);
        state.ResumeTiming();
        isBinReader* reader = openSeries(folder);
        if (!reader) std::abort();
        isImageData* image = reader->getOutputImage();
        image->getSlice(0);
        int view = 0;
        reader->requestSlice(&view, image->sliceAt(image->sliceCount() / 2)->filePath);
        while (!reader->isComplete() || !reader->hasPixelCache()) {
            if (!reader->isLoading() && !reader->isComplete()) std::abort();
            pump();
        }
        state.PauseTiming();
        reader->release();
        state.ResumeTiming();
    }
    dcmLoadingThread::setDecoderCount(saved);
    state.SetItemsProcessed(state.iterations() * slices);
}
void BM_ColdOpenUncompressed(benchmark::State& state) { coldOpen(state, coldFolder("plain"), 256); }
void BM_ColdOpenJpegLs(benchmark::State& state) { coldOpen(state, coldFolder("jpegls-noise"), 64); }
void BM_ColdOpenJpeg2000(benchmark::State& state) { coldOpen(state, coldFolder("jpeg2000-noise"), 64); }
BENCHMARK(BM_ColdOpenUncompressed)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(3.0)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ColdOpenJpegLs)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(3.0)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ColdOpenJpeg2000)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(3.0)->MeasureProcessCPUTime()->UseRealTime();

// The yardstick of the cold open: every file of the folder read whole, as `cat` reads it.
void BM_CatSameFiles(benchmark::State& state) {
    ensureColdSeries();
    const std::vector<std::string> files = seriesFiles(coldFolder("plain"));
    std::vector<char> buffer(128 * 1024);
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& f : files) {
            const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) std::abort();
            for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<size_t>(n);
            ::close(fd);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}
BENCHMARK(BM_CatSameFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
