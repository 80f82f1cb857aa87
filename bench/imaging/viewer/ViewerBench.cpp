// What a reader feels while dragging, each beside its yardstick:
//   one frame of a window/level drag in a 1280 x 800 viewer showing a 512 x 512 x 256 CT
//   (the drag step goes through the interactor, the command and the redraw); goal <= 16 ms
//   of CPU time per frame;
//   one frame of an oblique-plane rotation drag in the same view (the plane is resampled
//   from the volume every frame); goal <= 33 ms of CPU time per frame;
//   the statistics of a 100-vertex polygon covering about 1 Mpx of a 1024 x 1024 slice (what
//   a dragged polygon asks for on every change); goal <= 5 ms.
//
// Run under xvfb-run -a -s '-screen 0 1280x800x24' with Mesa's software GL. CPU time is
// the process's (Google Benchmark's "CPU" column), so work on helper threads counts too.
#include "ViewerSetup.h"
#include "engine/Director.h"
#include "engine/GLView.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "framework/NSNotificationCenter.h"
#include "imaging/data/isGeometry.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/isInteractor.h"
#include "imaging/display/isNodeImageByShader.h"
#include "imaging/display/isViewerImage.h"
#include "imaging/roi/ROIShapes.h"
#include "imaging/roi/isRegionStatistics.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace isImageSDK;
using TP = isInteractorBase::TouchPoint;

namespace {

using benchsetup::ctVolume;
using benchsetup::view;

isViewerImage* makeViewer() {
    engine::Scene* scene = engine::Scene::create();
    engine::Director::getInstance()->runWithScene(scene);
    engine::Director::getInstance()->stepFrame(0);
    isViewerImage* viewer = isViewerImage::create();
    viewer->setAnchorPoint({0, 0});
    viewer->setContentSize({1280, 800});
    scene->addChild(viewer);
    viewer->setSeries(ctVolume());
    for (int i = 0; i < 5; ++i) {
        engine::Director::getInstance()->setNeedsRedraw();
        engine::Director::getInstance()->stepFrame(0.016f);
    }
    return viewer;
}

// Drags with the current tool: one move and one drawn frame per iteration.
void dragFrames(benchmark::State& state, int32_t mode) {
    if (!view()) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    isViewerImage* viewer = makeViewer();
    viewer->setToolMode(mode);
    isInteractorImage* in = viewer->getInteractor();
    engine::Vec2 p(640, 400);
    in->touchesBegan({TP{1, p}});
    engine::Director* d = engine::Director::getInstance();
    int i = 0;
    for (auto _ : state) {
        // Back and forth, so the window and the plane stay in a sensible range.
        p.x += ((i / 40) % 2 == 0) ? 2.0f : -2.0f;
        p.y += ((i / 40) % 2 == 0) ? 1.0f : -1.0f;
        ++i;
        in->touchesMoved({TP{1, p}});
        d->setNeedsRedraw();
        d->stepFrame(0.016f);
    }
    in->touchesEnded({TP{1, p}});
    d->runWithScene(engine::Scene::create());
    d->stepFrame(0.016f);
}

void BM_WindowLevelDragFrame(benchmark::State& state) { dragFrames(state, isInteractorImage::kWindowLevel); }
void BM_ObliqueTurnDragFrame(benchmark::State& state) { dragFrames(state, isInteractorImage::kTurnPlane); }

// A 1024 x 1024 slice of 0.5 mm pixels and a 100-vertex star-shaped polygon inscribed in it.
void BM_PolygonStatistics100(benchmark::State& state) {
    static isImageData* image = [] {
        auto* d = new isImageData();
        d->init();
        const engine::Mat4 m = sliceMatrix(kSupine, kHeadFirst, {1, 0, 0}, {0, 1, 0}, {0, 0, 0});
        d->allocateVolume(1024, 1024, 1, 0.5f, 0.5f, 1, kPixelS16, kSupine, kHeadFirst, m);
        auto* p = reinterpret_cast<int16_t*>(d->sliceAt(0)->pixels);
        for (int i = 0; i < 1024 * 1024; ++i) p[i] = static_cast<int16_t>((i * 13) % 3000 - 1000);
        return d;
    }();
    engine::RefPtr<ROIPolygon> polygon(ROIPolygon::create(), true);
    const double c = 255.75, r = 255.0;
    for (int k = 0; k < 100; ++k) {
        const double a = 2 * M_PI * k / 100, rr = r * (k % 2 ? 0.97 : 1.0);
        polygon->addVertex(image->sliceAt(0)->matrix.transformPoint(
            {static_cast<float>(c + rr * std::cos(a)), static_cast<float>(c + rr * std::sin(a)), 0}));
    }
    int64_t pixels = 0;
    for (auto _ : state) {
        isRegionStatistics s = computeRegionStatistics(*image->sliceAt(0), *polygon);
        pixels = s.count;
        benchmark::DoNotOptimize(s.mean);
    }
    state.counters["pixels"] = static_cast<double>(pixels);
}

}  // namespace

BENCHMARK(BM_WindowLevelDragFrame)->Unit(benchmark::kMillisecond)->Iterations(200)->MeasureProcessCPUTime();
BENCHMARK(BM_ObliqueTurnDragFrame)->Unit(benchmark::kMillisecond)->Iterations(100)->MeasureProcessCPUTime();
BENCHMARK(BM_PolygonStatistics100)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
