// Frame costs of the layouts of views while the reader scrolls, beside their yardsticks:
//   the MPR layout with a volume rendering ("mpr3d": axial, coronal, rendering, sagittal)
//   at 1280 x 800 over a 512 x 512 x 256 CT, one axial slice step per frame (the step moves
//   the cross point, so the sagittal and coronal views follow and redraw their cross lines);
//   goal <= 33 ms of CPU time per frame;
//   a 4 x 4 browser of the same CT at 1280 x 800 scrolled one row (four slices) per frame;
//   goal <= 33 ms of CPU time per frame.
//
// Run under xvfb-run -a -s '-screen 0 1280x800x24' with Mesa's software GL. CPU time is the
// process's (Google Benchmark's "CPU" column): the rendering view's threads count too.
#include "ViewerSetup.h"
#include "engine/Director.h"
#include "engine/IdleProbes.h"
#include "engine/Scene.h"
#include "framework/NSNotificationCenter.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/appManager.h"
#include "imaging/display/isLayout.h"
#include "imaging/display/isViewerBrowser.h"
#include "imaging/display/isViewerImage.h"
#include "imaging/display/isViewerMulti.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

using namespace isImageSDK;

namespace {

// Frames until no background work is left (the first rendering, the first textures), at
// most a few seconds.
void settle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        benchsetup::frames(1);
        if (engine::busyIdleSources().empty() && NSUI::NSNotificationCenter::getInstance()->pendingCount() == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    benchsetup::frames(3);
}

engine::RefPtr<appManager> makeLayout(int32_t mode) {
    engine::Scene* scene = engine::Scene::create();
    engine::Director::getInstance()->runWithScene(scene);
    engine::Director::getInstance()->stepFrame(0);
    engine::RefPtr<appManager> m(appManager::create());
    m->setup(benchsetup::ctVolume(), engine::Rect(0, 0, 1280, 800), mode);
    scene->addChild(m->getViewer());
    settle();
    return m;
}

void tearDown(engine::RefPtr<appManager>& m) {
    if (m->getViewer()) m->getViewer()->removeFromParent();
    m.reset();
    engine::Director::getInstance()->runWithScene(engine::Scene::create());
    benchsetup::frames(2);
}

// Steps the slices of the first view back and forth, one frame drawn after each step: a
// slice step command (steps 1, through the layout, so the other planes follow) or a jump of
// the whole grid by `steps` slices.
void scrollFrames(benchmark::State& state, int32_t mode, int rows, int columns, int steps) {
    if (!benchsetup::view()) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    engine::RefPtr<appManager> m = makeLayout(mode);
    isViewerMulti* viewer = m->getViewer();
    KeyViewProperty* axial = viewer->allViews().empty() ? nullptr : viewer->allViews().front();
    isViewerBrowser* browser = axial ? axial->getBrowser() : nullptr;
    if (!browser) {
        state.SkipWithError("no axial view");
        tearDown(m);
        return;
    }
    browser->setGrid(rows, columns);
    browser->resetSlices();
    settle();
    int i = 0;
    for (auto _ : state) {
        // Back and forth over 20 frames, so the run stays inside the volume.
        const int32_t id = (i / 20) % 2 == 0 ? 9001 : 9002;
        ++i;
        if (steps == 1) {
            viewer->onCommand(id, nullptr, browser);
        } else {
            // A row on: every tile shows the slice `steps` further.
            browser->setFirstSlice(browser->moviePosition + (id == 9001 ? steps : -steps), true);
        }
        benchsetup::frames(1);
    }
    state.counters["views"] = static_cast<double>(viewer->viewCount());
    state.counters["tiles"] = static_cast<double>(browser->getTiles().size());
    tearDown(m);
}

void BM_Mpr3DAxialScrollFrame(benchmark::State& state) { scrollFrames(state, kLayoutMpr3D, 1, 1, 1); }
void BM_Browser4x4ScrollRowFrame(benchmark::State& state) { scrollFrames(state, kLayoutCompare2D, 4, 4, 4); }

}  // namespace

BENCHMARK(BM_Mpr3DAxialScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(200)->MeasureProcessCPUTime();
BENCHMARK(BM_Browser4x4ScrollRowFrame)->Unit(benchmark::kMillisecond)->Iterations(100)->MeasureProcessCPUTime();

BENCHMARK_MAIN();
