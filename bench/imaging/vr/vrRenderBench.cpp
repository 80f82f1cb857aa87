// Volume-rendering passes on the phantoms the performance goals name:
// - a 512 x 512 x 256 signed 16-bit CT (body, lungs, spine, ribs, contrast vessels), output
//   512 x 512: best quality (trilinear, full resolution) and interactive (nearest, scale 1),
//   each unshaded and shaded (head light, gradients computed on the fly);
// - a 256 x 256 x 300 float PT, maximum intensity projection.
// The VR actor: the time from a drag's camera change to its interactive picture.
// Counters: ms of a pass, cpu_ms (processor time of all its threads), rays, samples,
// samples per second per core (2 cores) and per processor second, and busiest_range (the
// busiest of the four ray ranges over their mean processor time; 1 is a perfect split).
//
// `bench_imaging_vr --dump_phantom=PATH` writes the CT phantom as raw little-endian int16
// (x fastest) for compare_vtk.py, which renders the same view with VTK.
// `--dump_picture=PATH [--dump_view=best|shaded|interactive|mip] [--dump_rotate=RX,RY,RZ]` writes
// one rendering of a benchmark volume as binary PPM, to compare pictures across versions.
#include "imaging/data/isGeometry.h"
#include "imaging/data/isImageData.h"
#include "engine/Director.h"
#include "imaging/vr/isActorVR.h"
#include "imaging/vr/vrRenderView.h"
#include "imaging/vr/vrRenderer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

using namespace isImageSDK;
using engine::Vec3;

namespace {

constexpr int kCtX = 512, kCtY = 512, kCtZ = 256;
constexpr float kCtSpacing[3] = {0.7f, 0.7f, 1.25f};
// The window both sides use: soft tissue faint, contrast and bone opaque.
constexpr float kWindowWidth = 600.0f, kWindowLevel = 300.0f;

inline bool inEllipse(float x, float y, float cx, float cy, float ax, float ay) {
    const float dx = (x - cx) / ax, dy = (y - cy) / ay;
    return dx * dx + dy * dy <= 1.0f;
}

// Hounsfield value of the CT phantom at voxel (i, j, k); millimetres from the first voxel.
int16_t ctValue(int i, int j, int k) {
    const float x = i * kCtSpacing[0], y = j * kCtSpacing[1], z = k * kCtSpacing[2];
    const float cx = 179.0f, cy = 179.0f;
    if (!inEllipse(x, y, cx, cy, 160.0f, 115.0f)) return -1000;
    int16_t v = 40;
    if (z > 80 && z < 300) {
        if (inEllipse(x, y, cx - 70, cy - 5, 50, 70) || inEllipse(x, y, cx + 70, cy - 5, 50, 70)) v = -820;
        // Ribs: a ring of bone every 25 mm.
        const float ringPhase = std::fmod(z, 25.0f);
        if (ringPhase < 8.0f && inEllipse(x, y, cx, cy, 150, 105) && !inEllipse(x, y, cx, cy, 138, 95)) v = 900;
    }
    if (inEllipse(x, y, cx, cy + 80, 20, 20)) v = 1100;                  // vertebrae
    if (inEllipse(x, y, cx, cy + 80, 9, 9)) v = 30;                      // spinal canal
    if (inEllipse(x, y, cx + 20, cy + 45, 13, 13)) v = 350;              // aorta with contrast
    if (z > 180 && z < 280 && inEllipse(x, y, cx - 15, cy - 30, 45, 38)) v = 320;  // heart chambers
    // Small noise so that blocks are not trivially uniform.
    const uint32_t h = uint32_t(i) * 73856093u ^ uint32_t(j) * 19349663u ^ uint32_t(k) * 83492791u;
    return static_cast<int16_t>(v + int(h % 21) - 10);
}

isImageData* makeCt() {
    static isImageData* volume = [] {
        auto* v = new isImageData();
        v->init();
        // An axial series of a supine, head-first patient.
        const engine::Mat4 m = sliceMatrix(0, 0, Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 0));
        v->allocateVolume(kCtX, kCtY, kCtZ, kCtSpacing[0], kCtSpacing[1], kCtSpacing[2], kPixelS16, 0, 0, m);
        auto* vox = reinterpret_cast<int16_t*>(v->volumeBuffer);
        for (int k = 0; k < kCtZ; ++k)
            for (int j = 0; j < kCtY; ++j)
                for (int i = 0; i < kCtX; ++i) vox[(size_t(k) * kCtY + j) * kCtX + i] = ctValue(i, j, k);
        for (auto* s : v->slices) s->modality = kModalityCT;
        return v;
    }();
    return volume;
}

isImageData* makePt() {
    static isImageData* volume = [] {
        auto* v = new isImageData();
        v->init();
        const engine::Mat4 m = sliceMatrix(0, 0, Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 0));
        v->allocateVolume(256, 256, 300, 2.7f, 2.7f, 3.0f, kPixelF32, 0, 0, m);
        auto* vox = reinterpret_cast<float*>(v->volumeBuffer);
        for (int k = 0; k < 300; ++k)
            for (int j = 0; j < 256; ++j)
                for (int i = 0; i < 256; ++i) {
                    const float x = i * 2.7f, y = j * 2.7f, z = k * 3.0f;
                    float a = 0.0f;
                    if (inEllipse(x, y, 345, 345, 170, 120)) a = 1500.0f;                   // body background
                    if (inEllipse(x, y, 345, 300, 60, 50) && z > 500 && z < 620) a = 9000;  // heart
                    const float dx = x - 300, dy = y - 380, dz = z - 400;
                    if (dx * dx + dy * dy + dz * dz < 400) a = 30000;  // a hot lesion
                    if (z > 820 && inEllipse(x, y, 345, 345, 80, 90)) a = 12000;  // brain
                    const uint32_t h = uint32_t(i) * 73856093u ^ uint32_t(j) * 19349663u ^ uint32_t(k) * 83492791u;
                    vox[(size_t(k) * 256 + j) * 256 + i] = a * (0.9f + 0.2f * float(h % 1000) / 1000.0f);
                }
        for (auto* s : v->slices) s->modality = kModalityPT;
        return v;
    }();
    return volume;
}

struct Setup {
    vrRenderer renderer;
    Setup(isImageData* volume, int mode, bool trilinear, float ww, float wl, const float rotate[3] = nullptr,
          bool shade = false) {
        renderer.init();
        renderer.setShading(shade);
        renderer.setVolume(volume);
        renderer.setMode(mode);
        renderer.setInterpolate(trilinear);
        uint8_t grey[768];
        for (int i = 0; i < 256; ++i) grey[i * 3] = grey[i * 3 + 1] = grey[i * 3 + 2] = uint8_t(i);
        renderer.setPalette(grey);
        renderer.setWindow(ww, wl);
        vrViewOptions o;  // anterior view, 512 x 512, the bounding sphere fitted
        if (rotate)
            for (int a = 0; a < 3; ++a) o.rotate[a] = rotate[a];
        vrVolumeInfo info;
        info.fromImageData(volume);
        isCamera cam;
        cam.init();
        vrSetUpViewCamera(info, o, cam);
        renderer.syncCamera(cam, true);
        renderer.targetMs = 1e9f;  // keep the scale where the benchmark puts it
        renderer.resolutionScale = 1.0f;
        renderer.render();  // builds the block maxima once, as a loaded series would
    }
};

void report(benchmark::State& state, const vrRenderer& r, double totalMs, double totalCpuMs, int64_t passes) {
    const double ms = totalMs / double(passes);
    state.counters["ms"] = ms;
    state.counters["cpu_ms"] = totalCpuMs / double(passes);
    state.counters["rays"] = double(r.lastPass.rays);
    state.counters["samples"] = double(r.lastPass.samples);
    const unsigned cores = std::max(1u, std::min(2u, std::thread::hardware_concurrency()));
    state.counters["samples_per_s_per_core"] = double(r.lastPass.samples) / (ms / 1000.0) / cores;
    // The same from processor time: what one core does when it is not shared.
    state.counters["samples_per_cpu_s"] = double(r.lastPass.samples) / (totalCpuMs / double(passes) / 1000.0);
    // Balance of the last pass: the busiest range's processor time over the mean of all.
    double most = 0, all = 0;
    for (int i = 0; i < r.lastPass.ranges; ++i) {
        most = std::max(most, r.lastPass.rangeCpuMilliseconds[i]);
        all += r.lastPass.rangeCpuMilliseconds[i];
    }
    if (all > 0) state.counters["busiest_range"] = most / (all / r.lastPass.ranges);
}

void runPasses(benchmark::State& state, vrRenderer& r) {
    double total = 0, cpu = 0;
    int64_t passes = 0;
    for (auto _ : state) {
        r.resolutionScale = 1.0f;
        r.render();
        total += r.lastPass.milliseconds;
        cpu += r.lastPass.cpuMilliseconds;
        ++passes;
    }
    report(state, r, total, cpu, passes);
}

void BM_CtBestQuality(benchmark::State& state) {
    static Setup s(makeCt(), vrRenderer::kComposite, true, kWindowWidth, kWindowLevel);
    runPasses(state, s.renderer);
}

// The same view lit by the head light (gradients on the fly).
void BM_CtBestQualityShaded(benchmark::State& state) {
    static Setup s(makeCt(), vrRenderer::kComposite, true, kWindowWidth, kWindowLevel, nullptr, true);
    runPasses(state, s.renderer);
}

// Interactive passes: the argument is the sample step factor (1: the best pass's step; the
// VR actor's interactive renderer uses isActorVR::kInteractiveStepFactor).
void BM_CtInteractiveShaded(benchmark::State& state) {
    static Setup s(makeCt(), vrRenderer::kComposite, false, kWindowWidth, kWindowLevel, nullptr, true);
    s.renderer.setSampleStepFactor(float(state.range(0)));
    runPasses(state, s.renderer);
}

void BM_CtInteractiveFullScale(benchmark::State& state) {
    static Setup s(makeCt(), vrRenderer::kComposite, false, kWindowWidth, kWindowLevel);
    s.renderer.setSampleStepFactor(float(state.range(0)));
    runPasses(state, s.renderer);
}

// The scale the interactive renderer settles on within its 30 ms budget.
void BM_CtInteractiveAdaptive(benchmark::State& state) {
    static Setup s(makeCt(), vrRenderer::kComposite, false, kWindowWidth, kWindowLevel);
    vrRenderer& r = s.renderer;
    r.setSampleStepFactor(float(state.range(0)));
    r.targetMs = 30.0f;
    r.resolutionScale = 0.1f;
    for (int i = 0; i < 10; ++i) r.render();
    double total = 0, cpu = 0;
    int64_t passes = 0;
    for (auto _ : state) {
        r.render();
        total += r.lastPass.milliseconds;
        cpu += r.lastPass.cpuMilliseconds;
        ++passes;
    }
    report(state, r, total, cpu, passes);
    state.counters["resolutionScale"] = r.resolutionScale;
    r.targetMs = 1e9f;
}

// The same, lit: VR views are shaded by default.
void BM_CtInteractiveAdaptiveShaded(benchmark::State& state) {
    static Setup s(makeCt(), vrRenderer::kComposite, false, kWindowWidth, kWindowLevel, nullptr, true);
    vrRenderer& r = s.renderer;
    r.setSampleStepFactor(float(state.range(0)));
    r.targetMs = 30.0f;
    r.resolutionScale = 0.1f;
    for (int i = 0; i < 10; ++i) r.render();
    double total = 0, cpu = 0;
    int64_t passes = 0;
    for (auto _ : state) {
        r.render();
        total += r.lastPass.milliseconds;
        cpu += r.lastPass.cpuMilliseconds;
        ++passes;
    }
    report(state, r, total, cpu, passes);
    state.counters["resolutionScale"] = r.resolutionScale;
    r.targetMs = 1e9f;
}

// A drag on the VR actor: from the camera change to the interactive picture delivered on
// the main thread (engine frames pumped every millisecond), once the scale has settled.
void BM_ActorDragToPicture(benchmark::State& state) {
    static isActorVR* actor = [] {
        isActorVR* a = isActorVR::create();
        a->setVolume(makeCt());
        a->setWindow(kWindowWidth, kWindowLevel);
        return a;
    }();
    vrVolumeInfo info;
    info.fromImageData(makeCt());
    isCamera cam;
    cam.init();
    vrViewOptions o;
    int turn = 0;
    const auto dragOnce = [&]() -> double {
        o.rotate[1] = float(turn++ % 90);
        vrSetUpViewCamera(info, o, cam);
        const int before = actor->counters().interactiveShown;
        const auto t0 = std::chrono::steady_clock::now();
        actor->onCameraChanged(cam);
        while (actor->counters().interactiveShown == before) {
            engine::Director::getInstance()->stepFrame(0.001f);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    for (int i = 0; i < 10; ++i) dragOnce();
    double total = 0;
    int64_t n = 0;
    for (auto _ : state) {
        total += dragOnce();
        ++n;
    }
    state.counters["ms"] = total / double(n);
    state.counters["resolutionScale"] = actor->rtRenderer.resolutionScale;
}

void BM_PtMaximumIntensity(benchmark::State& state) {
    static Setup s(makePt(), vrRenderer::kMaximumIntensity, true, 30000.0f, 15000.0f);
    runPasses(state, s.renderer);
}

}  // namespace

BENCHMARK(BM_CtBestQuality)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CtBestQualityShaded)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CtInteractiveShaded)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CtInteractiveFullScale)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CtInteractiveAdaptive)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CtInteractiveAdaptiveShaded)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ActorDragToPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PtMaximumIntensity)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--dump_phantom=", 15) == 0) {
            isImageData* v = makeCt();
            FILE* f = std::fopen(argv[i] + 15, "wb");
            if (!f) return 1;
            const size_t n = size_t(kCtX) * kCtY * kCtZ;
            const bool ok = std::fwrite(v->volumeBuffer, 2, n, f) == n;
            return std::fclose(f) == 0 && ok ? 0 : 1;
        }
        if (std::strncmp(argv[i], "--dump_picture=", 15) == 0) {
            // One picture of a benchmark volume as binary PPM, for comparing renderer
            // versions: --dump_view=best|shaded|interactive|mip (best: the timed CT view),
            // --dump_rotate=RX,RY,RZ turns the anterior view (degrees).
            std::string view = "best";
            float rotate[3] = {0, 0, 0};
            for (int j = 1; j < argc; ++j) {
                if (std::strncmp(argv[j], "--dump_view=", 12) == 0) view = argv[j] + 12;
                if (std::strncmp(argv[j], "--dump_rotate=", 14) == 0 &&
                    std::sscanf(argv[j] + 14, "%f,%f,%f", &rotate[0], &rotate[1], &rotate[2]) != 3)
                    return 2;
            }
            std::unique_ptr<Setup> s;
            if (view == "best")
                s = std::make_unique<Setup>(makeCt(), vrRenderer::kComposite, true, kWindowWidth, kWindowLevel, rotate);
            else if (view == "shaded")
                s = std::make_unique<Setup>(makeCt(), vrRenderer::kComposite, true, kWindowWidth, kWindowLevel, rotate, true);
            else if (view == "interactive")
                s = std::make_unique<Setup>(makeCt(), vrRenderer::kComposite, false, kWindowWidth, kWindowLevel, rotate);
            else if (view == "mip")
                s = std::make_unique<Setup>(makePt(), vrRenderer::kMaximumIntensity, true, 30000.0f, 15000.0f, rotate);
            else
                return 2;
            FILE* f = std::fopen(argv[i] + 15, "wb");
            if (!f) return 1;
            const vrRenderer& r = s->renderer;
            std::fprintf(f, "P6\n%d %d\n255\n", r.outWidth, r.outHeight);
            const bool ok = std::fwrite(r.image.data(), 1, r.image.size(), f) == r.image.size();
            return std::fclose(f) == 0 && ok ? 0 : 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
