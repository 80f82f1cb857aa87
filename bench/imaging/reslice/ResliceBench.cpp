// The 2D imaging core on a 512 x 512 x 256 signed 16-bit volume: oblique planes (trilinear,
// tricubic), a 20-layer maximum slab, an orthogonal slab, CPU windowing, and the statistics
// of a circle of radius 200 pixels on a 4096 x 4096 slice. vtk_compare.py runs the same
// planes through VTK's vtkImageReslice and prints the ratios.
//
// The "Reopened" cases take the same volume the way a series opened a second time has it:
// written to a series cache and its pixel cache, and read back by the series reader. They
// pull the plane through the pipeline, as a viewer does.
#include "engine/Paths.h"
#include "imaging/data/isBinReader.h"
#include "imaging/data/isDcmScan.h"
#include "imaging/data/isGeometry.h"
#include "imaging/data/isPrebinFile.h"
#include "imaging/display/isClut.h"
#include "imaging/display/isWindowing.h"
#include "imaging/reslice/isImagePlane.h"
#include "imaging/reslice/isImageReslice2D.h"
#include "imaging/roi/ROIShapes.h"
#include "imaging/roi/isRegionStatistics.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace isImageSDK;

namespace {

constexpr int kNx = 512, kNy = 512, kNz = 256;

// The same smooth test pattern vtk_compare.py builds: v = (x * 7 + y * 3 + z * 11) % 4096 - 1024.
isImageData* benchVolume() {
    static isImageData* vol = [] {
        auto* v = new isImageData();
        v->init();
        v->allocateVolume(kNx, kNy, kNz, 1.0f, 1.0f, 1.0f, kPixelS16, 0, 0, engine::Mat4());
        int16_t* p = reinterpret_cast<int16_t*>(v->volumeBuffer);
        for (int z = 0; z < kNz; ++z)
            for (int y = 0; y < kNy; ++y)
                for (int x = 0; x < kNx; ++x) *p++ = static_cast<int16_t>((x * 7 + y * 3 + z * 11) % 4096 - 1024);
        return v;
    }();
    return vol;
}

// benchVolume() as a reopened series: a volume cache and a pixel cache below the temporary
// folder, read by the series reader. The reader stays alive (the volume is its output).
std::string reopenedFolder() {
    return (std::filesystem::temp_directory_path() / "tw-bench-reslice").string() + "/series/";
}

isImageData* reopenedVolume() {
    static isBinReader* reader = [] {
        namespace fs = std::filesystem;
        const std::string root = (fs::temp_directory_path() / "tw-bench-reslice").string() + "/";
        const std::string folder = root + "series/";
        fs::create_directories(folder);
        engine::setWritablePath(root);
        isImageData* v = benchVolume();
        std::vector<isScanRecord> records(kNz);
        for (int z = 0; z < kNz; ++z) {
            isScanRecord& r = records[static_cast<size_t>(z)];
            r.columns = kNx;
            r.rows = kNy;
            r.spacingX = r.spacingY = 1.0f;
            r.matrix = v->sliceAt(z)->matrix;
            r.geometryValid = true;
            r.pixelType = kPixelS16;
            r.bitsAllocated = 16;
            r.rescaleSlope = 1.0f;
            r.signMode = 1;
            r.windowWidth = 400;
            r.windowCenter = 40;
            char name[32];
            std::snprintf(name, sizeof name, "IM%04d.dcm", z + 1);
            r.relativeName = name;
        }
        const std::string cache = isDcmScan::cachePathOf(folder);
        fs::create_directories(fs::path(cache).parent_path());
        const size_t bytes = static_cast<size_t>(kNx) * kNy * kNz * 2;
        FILE* f = std::fopen(isDcmScan::pixelCachePathOf(cache).c_str(), "wb");
        const bool written = isPrebinFile::writeVolume(cache, records, 1.0f) && f &&
                             std::fwrite(v->volumeBuffer, 1, bytes, f) == bytes;
        if (f) std::fclose(f);
        isBinReader* r = isBinReader::create();
        if (!written || !r->setPaths(folder, cache) || !r->getOutputImage()->getSlice(0) || !r->loadedFromPixelCache()) {
            std::fprintf(stderr, "cannot reopen the bench volume from %s\n", cache.c_str());
            std::abort();
        }
        return r;
    }();
    return reader->getOutputImage();
}

// The oblique plane of the comparison: rotated 30, 20, 10 degrees about the volume centre,
// 512 x 512 pixels of 1 mm centred on it.
engine::Mat4 obliqueAxes() {
    const engine::Vec3 centre((kNx - 1) * 0.5f, (kNy - 1) * 0.5f, (kNz - 1) * 0.5f);
    engine::Mat4 axes = matrixFromEuler(centre, 30, 20, 10);
    const engine::Vec3 origin = centre - axes.column(0) * 256.0f - axes.column(1) * 256.0f;
    axes.setColumn(3, origin, 1);
    return axes;
}

// With `pull` the plane is cut once here; without, only its geometry is set up.
isImageReslice2D* obliqueFilter(int interpolation, int slab, int threads, isImageData* volume = benchVolume(),
                                bool pull = true) {
    isImageReslice2D* r = isImageReslice2D::create();
    r->setInputImage(volume);
    r->setResliceAxes(engine::Mat4());
    // Fixed output geometry, as the comparison uses: 512 x 512, 1 mm steps.
    r->resliceAxes = obliqueAxes();
    r->outputWidth = r->outputHeight = 512;
    r->stepX = r->stepY = 1.0f;
    r->slabCount = slab;
    r->slabStep = 1.0f;
    r->slabMode = kSlabMax;
    r->interpolation = interpolation;
    r->setThreadCount(threads);
    r->markModified();
    r->markContentModified();
    if (pull) r->getOutputImage()->getSlice(0);
    return r;
}

void runOblique(benchmark::State& state, int interpolation, int slab) {
    isImageReslice2D* r = obliqueFilter(interpolation, slab, static_cast<int>(state.range(0)));
    isImageData* out = r->getOutputImage();
    for (auto _ : state) {
        r->produceContent(benchVolume(), out);
        benchmark::DoNotOptimize(out->sliceAt(0)->pixels);
    }
    state.SetItemsProcessed(state.iterations() * 512 * 512);
    r->release();
}

// Through the pipeline: the plane is marked changed and pulled, as a viewer pulls it.
void runPulled(benchmark::State& state, int interpolation, int slab, isImageData* volume) {
    isImageReslice2D* r = obliqueFilter(interpolation, slab, static_cast<int>(state.range(0)), volume);
    isImageData* out = r->getOutputImage();
    for (auto _ : state) {
        r->markContentModified();
        benchmark::DoNotOptimize(out->getSlice(0)->pixels);
    }
    state.SetItemsProcessed(state.iterations() * 512 * 512);
    r->release();
}

// The first plane of a series just reopened from its caches: each iteration reads the pixel
// cache into a new volume (not timed) and cuts one plane from it.
void BM_FirstObliqueAfterReopen(benchmark::State& state) {
    reopenedVolume();  // writes the caches once
    const std::string folder = reopenedFolder();
    const std::string cache = isDcmScan::cachePathOf(folder);
    for (auto _ : state) {
        state.PauseTiming();
        isBinReader* reader = isBinReader::create();
        if (!reader->setPaths(folder, cache) || !reader->getOutputImage()->getSlice(0) || !reader->loadedFromPixelCache())
            std::abort();
        isImageReslice2D* r =
            obliqueFilter(kInterpLinear, 1, static_cast<int>(state.range(0)), reader->getOutputImage(), false);
        state.ResumeTiming();
        benchmark::DoNotOptimize(r->getOutputImage()->getSlice(0)->pixels);
        state.PauseTiming();
        r->release();
        reader->release();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 512 * 512);
}

void BM_ObliqueTrilinear(benchmark::State& state) { runOblique(state, kInterpLinear, 1); }
void BM_ObliqueTrilinearPulled(benchmark::State& state) { runPulled(state, kInterpLinear, 1, benchVolume()); }
void BM_ObliqueTrilinearReopened(benchmark::State& state) { runPulled(state, kInterpLinear, 1, reopenedVolume()); }
void BM_ObliqueTricubicReopened(benchmark::State& state) { runPulled(state, kInterpCubic, 1, reopenedVolume()); }
void BM_ObliqueTricubic(benchmark::State& state) { runOblique(state, kInterpCubic, 1); }
void BM_ObliqueSlabMax20(benchmark::State& state) { runOblique(state, kInterpLinear, 20); }

void BM_AxialSlabMax20(benchmark::State& state) {
    isImagePlane* p = isImagePlane::create();
    p->setInputImage(benchVolume());
    p->setSliceIndex(128);
    p->slabCount = 20;
    p->setSlabMode(kSlabMax);
    isImageData* out = p->getOutputImage();
    out->getSlice(0);
    for (auto _ : state) {
        p->produceContent(benchVolume(), out);
        benchmark::DoNotOptimize(out->sliceAt(0)->pixels);
    }
    state.SetItemsProcessed(state.iterations() * 512 * 512);
    p->release();
}

void BM_WindowS16(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    isImageData img;
    img.init();
    isSliceInfo* s = img.appendSlice(n, n, 1, 1, 1, kPixelS16, 0, 0, engine::Mat4());
    int16_t* p = reinterpret_cast<int16_t*>(s->pixels);
    for (int i = 0; i < n * n; ++i) p[i] = static_cast<int16_t>((i * 37) % 4096 - 1024);
    isClut* clut = new isClut();
    clut->init();
    clut->setDataKind(kPixelS16);
    clut->setWindow(400, 40);
    std::vector<uint8_t> rgb(static_cast<size_t>(n) * n * 3);
    for (auto _ : state) {
        windowToRGB(*s, 0, *clut, rgb.data());
        benchmark::DoNotOptimize(rgb.data());
    }
    state.SetItemsProcessed(state.iterations() * n * n);
    clut->release();
}

void BM_CircleStatistics(benchmark::State& state) {
    isImageData img;
    img.init();
    isSliceInfo* s = img.appendSlice(4096, 4096, 1, 1, 1, kPixelS16, 0, 0, engine::Mat4());
    int16_t* p = reinterpret_cast<int16_t*>(s->pixels);
    for (int i = 0; i < 4096 * 4096; ++i) p[i] = static_cast<int16_t>((i * 13) % 2000);
    ROICircle* c = ROICircle::create();
    c->centre = engine::Vec3(2048, 2048, 0);
    c->rim = engine::Vec3(2248, 2048, 0);
    int64_t pixels = 0;
    for (auto _ : state) {
        isRegionStatistics st = computeRegionStatistics(*s, *c);
        pixels = st.count;
        benchmark::DoNotOptimize(st.mean);
    }
    state.counters["pixels"] = static_cast<double>(pixels);
    c->release();
}

}  // namespace

// The argument is the thread count; processor time counts every thread of the process.
BENCHMARK(BM_ObliqueTrilinear)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ObliqueTrilinearPulled)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ObliqueTrilinearReopened)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ObliqueTricubicReopened)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FirstObliqueAfterReopen)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(10);
BENCHMARK(BM_ObliqueTricubic)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ObliqueSlabMax20)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_AxialSlabMax20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowS16)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CircleStatistics)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
