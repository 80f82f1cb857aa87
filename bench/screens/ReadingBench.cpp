// What a reader waits for on the reading screen, in the screen's own code path (the
// application's viewer hook, the screen, its loader, layouts and views), each beside its
// yardstick:
//   a series opened from the study list (the call its double click makes) to its first
//   slice on screen, 512 x 512 x 256 CT: cold, without the pixel cache, first opening
//   after import (no series cache either, argument 0) and with the series cache kept
//   (argument 1); goal <= 3x the decoding of one of its files (BM_DecodeOneFile, same run);
//   warm, from the pixel cache; goal <= 300 ms;
//   the layout switched to MPR with a volume rendering ("mpr3d"): the three planes on
//   screen (goal <= 200 ms, counter planes_ms) and the first volume-rendered picture
//   after them (goal <= 300 ms, counter vr_after_planes_ms);
//   cine of a 512 x 512 series at the fastest speed on the CPU display path: slices shown
//   per second (goal >= 30) and slices the movie passed without a frame showing them
//   (counter skipped, goal 0), beside frames per second.
//
// The main loop runs as the application's: a frame every 1/60 s (no catching up), the
// wait in between slept. Times are wall times from the request; the CPU column is the
// process's (the loader, the renderers and llvmpipe's threads count too). The series'
// files stay in the operating system's page cache between runs (they are read often
// enough): "cold" means no pixel cache, not a cold disk.
//
// Run under xvfb-run -a -s '-screen 0 1280x800x24' with Mesa's software GL. The cine case
// comes last: it switches the process to the CPU display path for good. The CT is
// generated once below $TMPDIR/tw-bench-reading (about 130 MB, the same series as
// `tarnwick-gen --modality CT --size 512x512 --slices 256 --spacing 0.7 --slice-spacing 1`).
#include "app/ScreenHooks.h"
#include "engine/Director.h"
#include "engine/FileUtils.h"
#include "engine/GLView.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "engine/Scene.h"
#include "framework/NSControls.h"
#include "framework/NSNotificationCenter.h"
#include "imaging/data/isDcmScan.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isSharedObjects.h"
#include "imaging/display/isActorImage.h"
#include "imaging/display/isNodeImage.h"
#include "imaging/display/isNodeImageByShader.h"
#include "imaging/display/isVRView.h"
#include "imaging/display/isViewerBrowser.h"
#include "imaging/display/isViewerImage.h"
#include "imaging/display/isViewerMulti.h"
#include "imaging/vr/isActorVR.h"
#include "imaging/vr/isViewerVR.h"
#include "screens/imageViewerPC.h"
#include "screens/screenCommon.h"
#include "toolkit/dcmSDK.h"
#include "tools/generator/SeriesGenerator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using namespace isImageSDK;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kFrameSeconds = 1.0 / 60;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

const std::string& root() {
    static const std::string r = (fs::temp_directory_path() / "tw-bench-reading").string() + "/";
    return r;
}
std::string ctFolder() { return root() + "ct/"; }

// The window, the application's resource search paths and viewer hook, and the CT.
bool ready() {
    static bool ok = [] {
        engine::setLogLevel(engine::LogLevel::Error);
        engine::setWritablePath(root());
        const std::string marker = ctFolder() + ".complete";
        if (!fs::exists(marker)) {
            fs::remove_all(ctFolder());
            twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
            o.columns = o.rows = 512;
            o.slices = 256;
            o.spacingX = o.spacingY = 0.7;
            o.sliceSpacing = 1;
            if (!twgen::writeSeries(o, ctFolder().substr(0, ctFolder().size() - 1))) {
                std::fprintf(stderr, "cannot generate %s\n", ctFolder().c_str());
                return false;
            }
            std::ofstream(marker) << "ok";
        }
        engine::GLView::Options options;
        options.resizable = false;
        options.vsync = false;
        options.highDensity = false;
        engine::GLView* view = engine::GLView::create("reading bench", 1280, 800, options);
        if (!view) return false;
        engine::Director* d = engine::Director::getInstance();
        d->setOpenGLView(view);
        d->setDesignResolutionSize(1280, 800);
        d->setAnimationInterval(kFrameSeconds);
        engine::FileUtils::getInstance()->setSearchPaths({"res/pad", "imageSDK", "dcmtk", "UIRes", "test"});
        // The GPU display path stays on whatever this machine's load does to a frame; the
        // cine case switches to the CPU path on purpose.
        isNodeImageByShader::setFrameTimeSource([] { return 0.0; });
        NSUI::NSNotificationCenter::getInstance();
        appScreens::install();
        d->runWithScene(engine::Scene::create());
        for (int i = 0; i < 3; ++i) d->stepFrame(0.016f);
        return true;
    }();
    return ok;
}

// The application's main loop until `done` (checked after every frame) or the time limit:
// a frame every 1/60 s, the time in between slept. False on the time limit.
bool runFrames(const std::function<bool()>& done, double limitSeconds = 20) {
    engine::Director* d = engine::Director::getInstance();
    const Clock::time_point start = Clock::now();
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kFrameSeconds));
    Clock::time_point next = Clock::now();
    for (;;) {
        std::this_thread::sleep_until(next);
        const Clock::time_point now = Clock::now();
        d->stepFrame();
        next += interval;
        if (next < now) next = now + interval;  // fell behind: no catching up
        if (done()) return true;
        if (secondsSince(start) > limitSeconds) return false;
    }
}

screens::imageViewerPC* runningScreen() {
    engine::Scene* scene = engine::Director::getInstance()->getRunningScene();
    return scene ? dynamic_cast<screens::imageViewerPC*>(scene->getChildByName("imageViewPC")) : nullptr;
}

// The 2D views of the screen, and how many of them show a slice in memory with its
// texture made.
struct Shown {
    int views = 0, showing = 0;
};
Shown planesShown(screens::imageViewerPC* screen) {
    Shown s;
    isViewerMulti* viewer = screen ? screen->getViewer() : nullptr;
    if (!viewer || !viewer->isVisible()) return s;
    for (KeyViewProperty* r : viewer->allViews()) {
        isViewerBrowser* browser = r->getBrowser();
        if (!browser || browser->getTiles().empty()) continue;
        ++s.views;
        isActorImage* actor = browser->getTiles().front()->getImageActor();
        isNodeImage* node = actor ? actor->getImageNode() : nullptr;
        const isSliceInfo* slice = node ? node->getImage() : nullptr;
        if (slice && slice->loaded.load() && node->getTexture() && node->isVisibleInTree()) ++s.showing;
    }
    return s;
}

isVRView* vrViewOf(screens::imageViewerPC* screen) {
    isViewerMulti* viewer = screen ? screen->getViewer() : nullptr;
    if (!viewer) return nullptr;
    for (KeyViewProperty* r : viewer->allViews())
        if (isVRView* vr = r->getVRView()) return vr;
    return nullptr;
}

// Back to a plain scene (as the lists are), the viewer screen and its series gone.
void leaveScreen() {
    engine::Director* d = engine::Director::getInstance();
    d->replaceScene(engine::Scene::create());
    runFrames([] { return runningScreen() == nullptr; }, 5);
    for (int i = 0; i < 3; ++i) d->stepFrame(0.016f);
}

// The request the study list makes on a double click on the series.
bool openFromList(const std::string& mode, std::string& error) {
    screens::viewerRequest request;
    request.folder = ctFolder();
    request.mode = mode;
    request.study.push_back({ctFolder(), "1", "Phantom", 256});
    if (!screens::hooks().openViewer) {
        error = "no viewer hook";
        return false;
    }
    return screens::hooks().openViewer(request, error);
}

bool waitForPixelCache() {
    return runFrames([] {
        screens::imageViewerPC* s = runningScreen();
        return s && s->getViewer() && fs::exists(isDcmScan::pixelCachePathOf(isDcmScan::cachePathOf(ctFolder())));
    }, 60);
}

// Both caches in place: opened once and loaded whole.
bool ensureCaches() {
    const std::string raw = isDcmScan::pixelCachePathOf(isDcmScan::cachePathOf(ctFolder()));
    if (fs::exists(raw)) return true;
    std::string error;
    if (!openFromList("", error)) return false;
    const bool ok = waitForPixelCache();
    leaveScreen();
    return ok;
}

void BM_OpenSeriesToFirstSlice(benchmark::State& state, bool warm) {
    if (!ready()) {
        state.SkipWithError("no display (run under xvfb-run) or no series");
        return;
    }
    const bool keepSeriesCache = state.range(0) == 1;
    double toViews = 0, toMemory = 0, cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (warm) {
            if (!ensureCaches()) {
                state.SkipWithError("the series could not be loaded");
                return;
            }
        } else if (keepSeriesCache) {
            ensureCaches();
            fs::remove(isDcmScan::pixelCachePathOf(isDcmScan::cachePathOf(ctFolder())));
        } else {
            isDcmScan::deleteCache(ctFolder());
        }
        state.ResumeTiming();
        const double cpu0 = processCpuSeconds();
        const Clock::time_point t = Clock::now();
        std::string error;
        if (!openFromList("", error)) {
            state.SkipWithError(("the viewer did not open: " + error).c_str());
            return;
        }
        bool viewsSeen = false, memorySeen = false;
        const bool shown = runFrames([&] {
            screens::imageViewerPC* s = runningScreen();
            if (!viewsSeen && s && s->getViewer() && s->getViewer()->isVisible()) {
                viewsSeen = true;
                toViews += secondsSince(t);
            }
            const Shown p = planesShown(s);
            if (!memorySeen && p.showing > 0) {
                memorySeen = true;
                toMemory += secondsSince(t);
            }
            return p.showing > 0;
        });
        const double elapsed = secondsSince(t);
        cpu += processCpuSeconds() - cpu0;
        state.SetIterationTime(elapsed);
        if (!shown) {
            state.SkipWithError("no slice reached the screen");
            return;
        }
        state.PauseTiming();
        leaveScreen();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["to_views_ms"] = toViews * 1e3 / n;
    state.counters["cpu_ms"] = cpu * 1e3 / n;
    state.SetLabel(warm ? "pixel cache" : keepSeriesCache ? "no pixel cache, series cache kept"
                                                          : "no caches (first opening)");
}
void BM_OpenSeriesCold(benchmark::State& state) { BM_OpenSeriesToFirstSlice(state, false); }
void BM_OpenSeriesWarm(benchmark::State& state) { BM_OpenSeriesToFirstSlice(state, true); }

// The yardstick: the toolkit decoding one file of the series (the middle one), alone.
void BM_DecodeOneFile(benchmark::State& state) {
    if (!ready()) {
        state.SkipWithError("no series");
        return;
    }
    dcmSDK::dcmReader reader;
    const std::string file = ctFolder() + "IM0128.dcm";
    for (auto _ : state) {
        dcmSDK::PixelType type;
        int count = 0;
        if (!reader.setFile(file.c_str()) || !reader.readDicomPixelPointer(type, count)) {
            state.SkipWithError(("cannot decode " + file).c_str());
            return;
        }
        benchmark::DoNotOptimize(count);
    }
}

// The screen open on the warm series in `mode`, every slice in memory and the frames idle.
screens::imageViewerPC* openSettled(const std::string& mode) {
    if (!ensureCaches()) return nullptr;
    std::string error;
    if (!openFromList(mode, error)) return nullptr;
    if (!runFrames([] { return planesShown(runningScreen()).showing > 0; })) return nullptr;
    for (int i = 0; i < 30; ++i) runFrames([] { return true; });
    return runningScreen();
}

bool clickTool(screens::imageViewerPC* screen, const std::string& name) {
    auto* button = screen ? screen->findChild<NSUI::NSButton>(name) : nullptr;
    if (!button) return false;
    button->click();
    return true;
}

void BM_LayoutToMprWithVR(benchmark::State& state) {
    if (!ready()) {
        state.SkipWithError("no display (run under xvfb-run) or no series");
        return;
    }
    screens::imageViewerPC* screen = openSettled("mpr");
    if (!screen) {
        state.SkipWithError("the series did not open");
        return;
    }
    double planes = 0, vrAfter = 0, cpu = 0, cpuPlanes = 0;
    for (auto _ : state) {
        const double cpu0 = processCpuSeconds();
        const Clock::time_point t = Clock::now();
        if (!clickTool(screen, "btnLayoutMpr3d")) {
            state.SkipWithError("no btnLayoutMpr3d button");
            break;
        }
        double planesAt = -1;
        const bool ok = runFrames([&] {
            const Shown p = planesShown(screen);
            if (planesAt < 0 && p.views >= 3 && p.showing >= 3) {
                planesAt = secondsSince(t);
                cpuPlanes += processCpuSeconds() - cpu0;
            }
            isVRView* vr = vrViewOf(screen);
            isActorVR* actor = vr && vr->getViewer() ? vr->getViewer()->getActor() : nullptr;
            return planesAt >= 0 && actor && actor->counters().interactiveShown > 0 && actor->getSprite() &&
                   actor->getSprite()->isVisible();
        });
        const double elapsed = secondsSince(t);
        cpu += processCpuSeconds() - cpu0;
        if (!ok) {
            state.SkipWithError(planesAt < 0 ? "the three planes never showed" : "no volume rendering showed");
            break;
        }
        planes += planesAt;
        vrAfter += elapsed - planesAt;
        state.SetIterationTime(elapsed);
        state.PauseTiming();
        clickTool(screen, "btnLayoutMpr");
        runFrames([&] { return planesShown(screen).showing >= 3 && vrViewOf(screen) == nullptr; });
        for (int i = 0; i < 20; ++i) runFrames([] { return true; });
        state.ResumeTiming();
    }
    const double n = static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["planes_ms"] = planes * 1e3 / n;
    state.counters["vr_after_planes_ms"] = vrAfter * 1e3 / n;
    state.counters["cpu_ms"] = cpu * 1e3 / n;
    state.counters["cpu_planes_ms"] = cpuPlanes * 1e3 / n;
    leaveScreen();
}

// Cine of the axial series in one 512 x 512 view at the fastest speed, on the CPU display
// path, for `seconds`: the slice drawn at every frame is compared with the one before.
void BM_CineCpuPath(benchmark::State& state) {
    if (!ready()) {
        state.SkipWithError("no display (run under xvfb-run) or no series");
        return;
    }
    {
        // Switch the process to the CPU path, as a machine too slow for the GPU path does.
        engine::RefPtr<isNodeImageByShader> probe(isNodeImageByShader::create());
        for (int i = 0; i < 3; ++i) probe->checkFrameTime(10.0);
    }
    screens::imageViewerPC* screen = openSettled("compare2d");
    isViewerBrowser* browser = nullptr;
    if (screen && screen->getViewer() && !screen->getViewer()->allViews().empty())
        browser = screen->getViewer()->allViews().front()->getBrowser();
    if (!browser || browser->getTiles().empty()) {
        state.SkipWithError("no 2D view");
        leaveScreen();
        return;
    }
    isViewerImage* tile = browser->getTiles().front();
    auto* node = dynamic_cast<isNodeImageByShader*>(tile->getImageActor()->getImageNode());
    const bool cpuPath = !node || node->isCpuMode();
    engine::Director* d = engine::Director::getInstance();
    const double seconds = 3.0;
    double shownTotal = 0, skippedTotal = 0, framesTotal = 0, timeTotal = 0, cpu = 0;
    for (auto _ : state) {
        // Space starts the movie; the cine tool's "faster" button is pressed until the
        // fastest speed.
        if (!clickTool(screen, "btnCmdPlay")) {
            state.SkipWithError("no btnCmdPlay button");
            break;
        }
        for (int i = 0; i < 5; ++i) clickTool(screen, "btnCmdNext");
        const int32_t count = tile->getSliceCount();
        int32_t last = tile->getSliceIndex();
        int shown = 0, skipped = 0;
        const unsigned drawn0 = d->getDrawnFrames();
        const double cpu0 = processCpuSeconds();
        const Clock::time_point t = Clock::now();
        unsigned drawnSeen = drawn0;
        runFrames([&] {
            if (d->getDrawnFrames() != drawnSeen) {
                drawnSeen = d->getDrawnFrames();
                const int32_t now = tile->getSliceIndex();
                if (now != last) {
                    ++shown;
                    skipped += ((now - last + count) % count) - 1;
                    last = now;
                }
            }
            return secondsSince(t) >= seconds;
        }, seconds + 1);
        const double elapsed = secondsSince(t);
        cpu += processCpuSeconds() - cpu0;
        clickTool(screen, "btnCmdPlay");
        shownTotal += shown;
        skippedTotal += skipped;
        framesTotal += d->getDrawnFrames() - drawn0;
        timeTotal += elapsed;
        state.SetIterationTime(elapsed / std::max(1, shown));
        state.PauseTiming();
        for (int i = 0; i < 5; ++i) runFrames([] { return true; });
        state.ResumeTiming();
    }
    if (timeTotal > 0) {
        state.counters["slices_per_s"] = shownTotal / timeTotal;
        state.counters["frames_per_s"] = framesTotal / timeTotal;
        state.counters["skipped"] = skippedTotal / static_cast<double>(std::max<int64_t>(1, state.iterations()));
        state.counters["cpu_ms_per_slice"] = cpu * 1e3 / std::max(1.0, shownTotal);
    }
    state.SetLabel(cpuPath ? "CPU path" : "GPU path (switch failed)");
    leaveScreen();
}

}  // namespace

BENCHMARK(BM_DecodeOneFile)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_OpenSeriesCold)->Arg(0)->Arg(1)->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenSeriesWarm)->Arg(1)->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LayoutToMprWithVR)->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CineCpuPath)->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
