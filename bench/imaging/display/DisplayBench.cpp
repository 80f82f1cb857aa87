// What a reader of images waits for, each beside its yardstick:
//   a frame after a window/level change and a frame after a slice change, in a 1280 × 800
//   window showing a 512 × 512 CT slice with its corner annotations, on the GPU path (16-bit
//   texture, windowed by the program) and on the CPU path (RGB texture through the table);
//   goal 16 ms; the counter "uploads" gives slice textures uploaded per change (goal <= 1);
//   the time from asking for a slice that is not decoded yet to its pixels, while the loader
//   decodes a 200-slice series from its middle (the slice is promoted to the front), against
//   decoding that one file alone; goal <= 2x.
//
// Run under xvfb-run -a -s '-screen 0 1280x800x24' with Mesa's software GL. The GPU cases
// are registered first: the CPU cases switch the process to the CPU path for good.
#include "engine/Director.h"
#include "engine/GL.h"
#include "engine/GLView.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "engine/Scene.h"
#include "framework/NSNotificationCenter.h"
#include "imaging/data/isBinReader.h"
#include "imaging/data/isGeometry.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isSeriesOpener.h"
#include "imaging/display/isActorImage.h"
#include "imaging/display/isImageWindow.h"
#include "imaging/display/isNodeImageByShader.h"
#include "toolkit/dcmSDK.h"
#include "tools/generator/SeriesGenerator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace isImageSDK;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

engine::GLView* view() {
    static engine::GLView* v = [] {
        engine::setLogLevel(engine::LogLevel::Error);
        engine::GLView::Options o;
        o.resizable = false;
        o.vsync = false;
        o.highDensity = false;
        engine::GLView* g = engine::GLView::create("display bench", 1280, 800, o);
        if (g) {
            engine::Director::getInstance()->setOpenGLView(g);
            engine::Director::getInstance()->setDesignResolutionSize(1280, 800);
            // Never switch paths because of this machine's load; the CPU cases switch on purpose.
            isNodeImageByShader::setFrameTimeSource([] { return 0.0; });
            NSUI::NSNotificationCenter::getInstance();
            for (int i = 0; i < 3; ++i) engine::Director::getInstance()->stepFrame(0.6f);
        }
        return g;
    }();
    return v;
}

// A 512 × 512 × 8 CT volume (signed 16-bit, a ramp with structure) in memory.
engine::RefPtr<isImageData> ctVolume() {
    engine::RefPtr<isImageData> v(new isImageData(), true);
    v->init();
    const engine::Mat4 m = sliceMatrix(kSupine, kHeadFirst, {1, 0, 0}, {0, 1, 0}, {-128, -128, 0});
    v->allocateVolume(512, 512, 8, 0.5f, 0.5f, 1, kPixelS16, kSupine, kHeadFirst, m);
    for (int k = 0; k < 8; ++k) {
        isSliceInfo* s = v->sliceAt(k);
        s->modality = kModalityCT;
        s->windowWidth = 400;
        s->windowCenter = 40;
        auto* p = reinterpret_cast<int16_t*>(s->pixels);
        for (int r = 0; r < 512; ++r)
            for (int c = 0; c < 512; ++c) p[r * 512 + c] = static_cast<int16_t>(((r * 7 + c * 3 + k * 50) % 2000) - 1000);
    }
    v->valid = true;
    return v;
}

// One drawn frame, finished on the GPU.
double drawFrame() {
    engine::Director* d = engine::Director::getInstance();
    const Clock::time_point t = Clock::now();
    d->setNeedsRedraw();
    d->stepFrame(0.016f);
    glFinish();
    return secondsSince(t);
}

void frameBench(benchmark::State& state, bool cpu, bool sliceChange) {
    if (!view()) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    if (cpu) {
        // Switch the process to the CPU path, as a too slow machine would.
        engine::RefPtr<isNodeImageByShader> probe(isNodeImageByShader::create());
        for (int i = 0; i < 3; ++i) probe->checkFrameTime(10.0);
    }
    engine::RefPtr<isImageData> volume = ctVolume();
    engine::Director* d = engine::Director::getInstance();
    engine::Scene* scene = engine::Scene::create();
    d->runWithScene(scene);
    isImageWindow* w = isImageWindow::create();
    w->setAnchorPoint({0, 0});
    w->setContentSize(d->getWinSize());
    scene->addChild(w);
    w->showSeries(volume.get());
    for (int i = 0; i < 10; ++i) drawFrame();
    isActorImage* actor = w->getImageActor();
    int step = 0;
    const uint64_t uploads0 = isNodeImage::textureUploads();
    for (auto _ : state) {
        ++step;
        if (sliceChange) actor->setSliceIndex(step % 8);
        else actor->setWindow(static_cast<float>(300 + (step % 50) * 4), static_cast<float>(40 + step % 20));
        state.SetIterationTime(drawFrame());
    }
    state.counters["uploads"] = benchmark::Counter(static_cast<double>(isNodeImage::textureUploads() - uploads0) /
                                                   static_cast<double>(std::max<int64_t>(1, state.iterations())));
    state.SetLabel(cpu ? "CPU path" : (dynamic_cast<isNodeImageByShader*>(actor->getImageNode()) &&
                                               static_cast<isNodeImageByShader*>(actor->getImageNode())->isWindowedOnGpu()
                                           ? "GPU path"
                                           : "CPU path (no GPU program)"));
    d->runWithScene(engine::Scene::create());
    for (int i = 0; i < 3; ++i) d->stepFrame(0.016f);
}

void BM_WindowChangeFrameGpu(benchmark::State& s) { frameBench(s, false, false); }
void BM_SliceChangeFrameGpu(benchmark::State& s) { frameBench(s, false, true); }
void BM_WindowChangeFrameCpu(benchmark::State& s) { frameBench(s, true, false); }
void BM_SliceChangeFrameCpu(benchmark::State& s) { frameBench(s, true, true); }

// --- Slice-first latency -----------------------------------------------------------------

const std::string& root() {
    static const std::string r = (fs::temp_directory_path() / "tw-bench-display").string() + "/";
    return r;
}
std::string folder() { return root() + "zv/dicom/bench/ct200/"; }

void ensureSeries() {
    static bool done = [] {
        engine::setWritablePath(root());
        engine::setLogLevel(engine::LogLevel::Error);
        const std::string marker = folder() + ".complete";
        if (fs::exists(marker)) return true;
        fs::remove_all(folder());
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        o.columns = o.rows = 512;
        o.slices = 200;
        o.spacingX = o.spacingY = 0.5;
        o.sliceSpacing = 1;
        if (!twgen::writeSeries(o, folder().substr(0, folder().size() - 1))) {
            std::fprintf(stderr, "cannot generate %s\n", folder().c_str());
            std::abort();
        }
        std::ofstream(marker) << "ok";
        return true;
    }();
    (void)done;
}

void pump() {
    engine::Director::getInstance()->stepFrame(0.016f);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// From the request of a slice far from the middle to its pixels, while the loader decodes
// the series outwards from the middle. The slice is asked for the way a person asks for it:
// a window shows the series and steps to the slice, and the main loop runs frames as fast
// as it can (a frame, then 0.1 ms for the other threads). The time is taken to the frame that uploads the slice's pixels to the screen;
// the counter "to_memory_ms" is the time until the pixels were stored in the volume.
void BM_UndecodedSliceLatency(benchmark::State& state) {
    ensureSeries();
    if (!view()) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    engine::Director* d = engine::Director::getInstance();
    double toMemory = 0;
    for (auto _ : state) {
        state.PauseTiming();
        isBinReader* reader = openSeries(folder());
        if (!reader) {
            state.SkipWithError("cannot open the series");
            return;
        }
        fs::remove(reader->pixelCachePath());
        {
            engine::Scene* scene = engine::Scene::create();
            d->runWithScene(scene);
            isImageWindow* w = isImageWindow::create();
            w->setAnchorPoint({0, 0});
            w->setContentSize(d->getWinSize());
            scene->addChild(w);
            w->showSeries(reader->getOutputImage());  // the middle slice is asked for first
            // The loader is under way (past its start-up) when the user turns to another slice.
            while (reader->getLoadedCount() < 3) pump();
            const int target = 10 + static_cast<int>(state.iterations() % 20);
            isActorImage* actor = w->getImageActor();
            isSliceInfo* s = reader->getOutputImage()->sliceAt(target);
            state.ResumeTiming();
            const Clock::time_point t = Clock::now();
            const uint64_t uploads0 = isNodeImage::textureUploads();
            actor->setSliceIndex(target);
            bool stored = false;
            for (;;) {
                if (!stored && s->loaded.load()) {
                    stored = true;
                    toMemory += secondsSince(t);
                }
                const isSliceInfo* shown = actor->getImageNode()->getImage();
                if (isNodeImage::textureUploads() > uploads0 && shown && shown->filePath == s->filePath &&
                    shown->loaded.load())
                    break;
                if (secondsSince(t) > 10) {
                    state.SkipWithError("the slice never reached the screen");
                    reader->release();
                    return;
                }
                pump();
            }
            state.SetIterationTime(secondsSince(t));
            state.PauseTiming();
            d->runWithScene(engine::Scene::create());
            for (int i = 0; i < 3; ++i) pump();
        }
        reader->release();
        for (int i = 0; i < 3; ++i) pump();
        state.ResumeTiming();
    }
    state.counters["to_memory_ms"] = toMemory * 1e3 / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}

// The yardstick: the toolkit decoding that one file alone.
void BM_DecodeOneFile(benchmark::State& state) {
    ensureSeries();
    dcmSDK::dcmReader reader;
    const std::string file = folder() + "IM0011.dcm";
    for (auto _ : state) {
        const Clock::time_point t = Clock::now();
        dcmSDK::PixelType type;
        int count = 0;
        if (!reader.setFile(file.c_str()) || !reader.readDicomPixelPointer(type, count)) {
            state.SkipWithError("cannot decode the file");
            return;
        }
        state.SetIterationTime(secondsSince(t));
    }
}

}  // namespace

BENCHMARK(BM_WindowChangeFrameGpu)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SliceChangeFrameGpu)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WindowChangeFrameCpu)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SliceChangeFrameCpu)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UndecodedSliceLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DecodeOneFile)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
