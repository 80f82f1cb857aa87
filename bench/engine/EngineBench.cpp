// Engine costs on the machine's GL (Mesa llvmpipe under Xvfb in CI):
//   BM_FrameSpritesAndLabels   one full frame of 2,000 sprites and 200 labels (glFinish'ed)
//   BM_UploadTexture16         replacing a 512 × 512 16-bit texture, as a cine frame does
//   BM_LabelLayout             laying out and rasterising 1,000 labels (no GL needed)
// Run: xvfb-run -a -s '-screen 0 1280x800x24' bench_engine --benchmark_format=json
#include "engine/Director.h"
#include "engine/GL.h"
#include "engine/GLView.h"
#include "engine/Label.h"
#include "engine/Scene.h"
#include "engine/Sprite.h"
#include "engine/Texture2D.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace engine;

namespace {

// Times the engine's drawing, texture replacement and label layout. ensureWindow tries once per
// process to create a 960 × 640 window and caches the outcome, so after a failure every GL
// benchmark skips with "no display" without trying again; label layout never calls it. The GL
// benchmarks end each iteration with glFinish, so the time includes the GL work that iteration
// queued, not only its submission.
bool ensureWindow() {
    static bool tried = false, ok = false;
    if (tried) return ok;
    tried = true;
    GLView::Options o;
    // Vsync off keeps frame timing from being held to the display's refresh rate.
    o.vsync = false;
    o.resizable = false;
    o.highDensity = false;
    GLView* v = GLView::create("bench", 960, 640, o);
    if (!v) return false;
    Director::getInstance()->setOpenGLView(v);
    Director::getInstance()->setDesignResolutionSize(960, 640);
    ok = true;
    return ok;
}

void BM_FrameSpritesAndLabels(benchmark::State& state) {
    if (!ensureWindow()) {
        state.SkipWithError("no display");
        return;
    }
    Director* d = Director::getInstance();
    Scene* scene = Scene::create();
    d->runWithScene(scene);
    d->stepFrame(0);
    std::vector<std::uint8_t> px(32 * 32 * 4, 200);
    Texture2D* tex = Texture2D::createWithData(Texture2D::PixelFormat::RGBA8888, 32, 32, px.data());
    for (int i = 0; i < 2000; ++i) {
        Sprite* s = Sprite::createWithTexture(tex);
        // Multipliers 37 and 53, taken modulo the window size, scatter the sprites: i = 30 gives
        // (1110 % 960, 1590 % 640) = (150, 310).
        s->setPosition(static_cast<float>((i * 37) % 960), static_cast<float>((i * 53) % 640));
        s->setRotation(static_cast<float>(i % 360));
        scene->addChild(s);
    }
    for (int i = 0; i < 200; ++i) {
        Label* l = Label::create("Label " + std::to_string(i), "", 16);
        l->setPosition(static_cast<float>((i * 91) % 960), static_cast<float>((i * 29) % 640));
        scene->addChild(l);
    }
    d->stepFrame(0);  // rasterises the labels once
    for (auto _ : state) {
        // The scene is marked for redraw before every step, so each iteration asks for a full
        // redraw even though nothing changes.
        d->setNeedsRedraw();
        d->stepFrame(0.016f);
        glFinish();
    }
    scene->removeAllChildren();
}
BENCHMARK(BM_FrameSpritesAndLabels)->Unit(benchmark::kMillisecond);

void BM_UploadTexture16(benchmark::State& state) {
    if (!ensureWindow()) {
        state.SkipWithError("no display");
        return;
    }
    std::vector<std::uint16_t> a(512 * 512), b(512 * 512);
    for (size_t i = 0; i < a.size(); ++i) {
        // b counts down while a counts up, so every upload replaces the texture with different
        // data; the unsigned 65535 - i wraps modulo 65536 once it passes 65535.
        a[i] = static_cast<std::uint16_t>(i);
        b[i] = static_cast<std::uint16_t>(65535 - i);
    }
    RefPtr<Texture2D> t(Texture2D::createWithData(Texture2D::PixelFormat::R16, 512, 512, a.data()));
    bool flip = false;
    for (auto _ : state) {
        t->updateData(flip ? a.data() : b.data());
        flip = !flip;
        glFinish();
    }
    // 512 × 512 pixels at 2 bytes each is 524,288 bytes per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 512 * 512 * 2);
}
BENCHMARK(BM_UploadTexture16)->Unit(benchmark::kMillisecond);

void BM_LabelLayout(benchmark::State& state) {
    std::vector<std::string> texts;
    // The text mixes ASCII, accented Latin and CJK characters, so layout covers more than one
    // script.
    for (int i = 0; i < 1000; ++i) texts.push_back("Patient " + std::to_string(i) + " CT 2024-03-05 série 中文");
    for (auto _ : state) {
        std::vector<RefPtr<Label>> labels;
        labels.reserve(texts.size());
        for (const auto& t : texts) {
            RefPtr<Label> l(Label::create(t, "", 18));
            l->setMaxLineWidth(200);
            // Each label is laid out and rasterised here directly; no frame is stepped.
            l->updateTexture();
            labels.push_back(l);
        }
        benchmark::DoNotOptimize(labels.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_LabelLayout)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
