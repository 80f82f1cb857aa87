// Costs of the framework's controls:
//   BM_TableBuild10k         a list of 10,000 rows: insertion of every row and the first
//                            refresh (no GL needed)
//   BM_TableFlingFrame       one frame of a fling through 10,000 recycled rows: the scroll
//                            step, the visible range and the recycling (no GL needed); the
//                            counter allocs_per_frame counts heap allocations in the frame
//   BM_TableScrollFrame      one full frame (update, draw, glFinish) of a 10,000-row list with
//                            labels while it scrolls (needs a display)
//   BM_RichTextKeystroke     one keystroke into a text field of 2,000 characters: the insert
//                            and the relayout (no GL needed)
//   BM_AsyncThumbnails       50 pictures of 256 x 256 loaded through the picture loader while
//                            frames run; max_frame_ms is the longest frame, worst_frame_index
//                            its place (a systematic stall shows at the same index in every
//                            run; a busy machine's noise does not) (needs a display)
// Run: xvfb-run -a -s '-screen 0 1280x800x24' bench_framework_controls --benchmark_format=json
#include "engine/Director.h"
#include "engine/FileUtils.h"
#include "engine/GL.h"
#include "engine/GLView.h"
#include "engine/Image.h"
#include "engine/ImageView.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Scene.h"
#include "engine/TextureCache.h"
#include "framework/NSControls.h"
#include "framework/NSRichText.h"
#include "framework/NSTableView.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// The counting operator new below pairs malloc with free; GCC sees the inlined free at every
// delete and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> gAllocations{0};
}

void* operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace NSUI;
using engine::Size;

namespace {

bool ensureWindow() {
    static bool tried = false, ok = false;
    if (tried) return ok;
    tried = true;
    engine::GLView::Options o;
    o.vsync = false;
    o.resizable = false;
    o.highDensity = false;
    engine::GLView* v = engine::GLView::create("bench", 960, 640, o);
    if (!v) return false;
    engine::Director::getInstance()->setOpenGLView(v);
    engine::Director::getInstance()->setDesignResolutionSize(960, 640);
    ok = true;
    return ok;
}

class Row : public engine::Ref {};

// Rows of a colour layer (labels == false) or of a background and two labels, as a list
// screen has.
class BenchDelegate : public NSTableViewDelegate {
public:
    bool labels = false;
    Size cellSizeForIndex(NSTableView* t, int, engine::Ref*) override { return {t->getContentSize().width, 32}; }
    NSTableViewCell* cellAtIndex(NSTableView* t, int index, Size size) override {
        NSTableViewCell* c = t->dequeueCell();
        if (!c) {
            c = NSTableViewCell::create();
            c->addChild(engine::LayerColor::create(engine::Color4B(40, 40, 40, 255), size.width, size.height), -1, 1);
            if (labels) {
                auto* a = engine::Label::create("", "", 14);
                a->setPosition(100, 16);
                c->addChild(a, 1, 2);
                auto* b = engine::Label::create("", "", 14);
                b->setPosition(300, 16);
                c->addChild(b, 1, 3);
            }
        }
        c->getChildByTag(1)->setColor(index % 2 ? engine::Color3B(40, 40, 40) : engine::Color3B(50, 50, 50));
        if (labels) {
            static_cast<engine::Label*>(c->getChildByTag(2))->setString("Patient " + std::to_string(index));
            static_cast<engine::Label*>(c->getChildByTag(3))->setString(std::to_string(100000 + index));
        }
        return c;
    }
};

NSListView* makeList(engine::Node* parent, BenchDelegate& delegate, int rows) {
    NSListView* list = NSListView::create();
    list->setAnchorPoint({0, 0});
    list->setContentSize({600, 600});
    list->setDelegate(&delegate);
    list->reserveRows(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        auto* r = new Row();
        list->insertRow(-1, r);
        r->release();
    }
    if (parent) parent->addChild(list);
    list->refreshNow();
    return list;
}

void BM_TableBuild10k(benchmark::State& state) {
    BenchDelegate delegate;
    delegate.labels = true;
    for (auto _ : state) {
        engine::RefPtr<NSListView> list(makeList(nullptr, delegate, 10000));
        benchmark::DoNotOptimize(list->visibleCells().size());
        state.PauseTiming();
        list->setDelegate(nullptr);
        list.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TableBuild10k)->Unit(benchmark::kMillisecond);

void BM_TableFlingFrame(benchmark::State& state) {
    engine::Director* d = engine::Director::getInstance();
    engine::Scene* scene = engine::Scene::create();
    d->runWithScene(scene);
    d->stepFrame(0);
    BenchDelegate delegate;
    NSListView* list = makeList(scene, delegate, 10000);
    list->setMaxFlingSpeed(4000);
    // Warm up: one pass through the list fills the pool.
    for (float dist = 0; dist < 3000; dist += 50) list->setScrollDistance(dist);
    list->setScrollDistance(0);
    long frames = 0, allocations = 0;
    for (auto _ : state) {
        if (!list->isFlinging() || list->scrollDistance() > 300000) {
            state.PauseTiming();
            list->setScrollDistance(0);
            list->fling({0, 4000});
            state.ResumeTiming();
        }
        long before = gAllocations.load(std::memory_order_relaxed);
        list->update(1.0f / 60);
        allocations += gAllocations.load(std::memory_order_relaxed) - before;
        ++frames;
    }
    state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocations) / static_cast<double>(frames) : 0;
    list->setDelegate(nullptr);
    scene->removeAllChildren();
}
BENCHMARK(BM_TableFlingFrame)->Unit(benchmark::kMicrosecond);

void BM_TableScrollFrame(benchmark::State& state) {
    if (!ensureWindow()) {
        state.SkipWithError("no display");
        return;
    }
    engine::Director* d = engine::Director::getInstance();
    engine::Scene* scene = engine::Scene::create();
    d->runWithScene(scene);
    d->stepFrame(0);
    BenchDelegate delegate;
    delegate.labels = true;
    NSListView* list = makeList(scene, delegate, 10000);
    d->stepFrame(0.016f);
    float dist = 0;
    for (auto _ : state) {
        dist += 17;  // a steady scroll of about 1,000 points a second
        if (dist > 300000) dist = 0;
        list->setScrollDistance(dist);
        d->setNeedsRedraw();
        d->stepFrame(0.016f);
        glFinish();
    }
    list->setDelegate(nullptr);
    scene->removeAllChildren();
}
BENCHMARK(BM_TableScrollFrame)->Unit(benchmark::kMillisecond);

void BM_RichTextKeystroke(benchmark::State& state) {
    engine::Director* d = engine::Director::getInstance();
    engine::Scene* scene = engine::Scene::create();
    d->runWithScene(scene);
    d->stepFrame(0);
    NSTextField* field = NSTextField::create("", {0, 0}, 14, {0, 0}, 400);
    scene->addChild(field);
    std::string text;
    for (int i = 0; i < 2000; ++i) text += static_cast<char>('a' + i % 26);
    field->setText(text);
    bool insert = true;
    for (auto _ : state) {
        // Alternately type a character and delete it, so the text stays at 2,000 characters.
        if (insert) field->insertText("x");
        else field->deleteBackward();
        insert = !insert;
    }
    scene->removeAllChildren();
}
BENCHMARK(BM_RichTextKeystroke)->Unit(benchmark::kMicrosecond);

class LoaderPage : public NSLayout {
public:
    static LoaderPage* create() {
        auto* p = new LoaderPage();
        p->initLayout();
        p->autorelease();
        return p;
    }
};

void BM_AsyncThumbnails(benchmark::State& state) {
    if (!ensureWindow()) {
        state.SkipWithError("no display");
        return;
    }
    std::string dir = "/tmp/tw_bench_thumbs_" + std::to_string(::getpid()) + "/";
    engine::FileUtils::getInstance()->createDirectory(dir);
    std::vector<std::string> files;
    std::vector<std::uint8_t> px(256 * 256 * 3);
    for (int i = 0; i < 50; ++i) {
        for (size_t k = 0; k < px.size(); ++k) px[k] = static_cast<std::uint8_t>((k * 7 + static_cast<size_t>(i) * 13) % 251);
        engine::Image img;
        img.initWithRaw(px.data(), 256, 256, 3);
        files.push_back(dir + "t" + std::to_string(i) + ".png");
        img.saveToFile(files.back());
    }
    engine::Director* d = engine::Director::getInstance();
    double worst = 0, frames = 0, worstIndex = -1, worstStep = 0;
    std::vector<double> all;
    for (auto _ : state) {
        state.PauseTiming();
        for (const std::string& f : files) engine::TextureCache::getInstance()->removeTextureForKey(f);
        engine::Scene* scene = engine::Scene::create();
        d->runWithScene(scene);
        d->stepFrame(0);
        LoaderPage* page = LoaderPage::create();
        page->setContentSize({960, 640});
        scene->addChild(page);
        std::vector<engine::ImageView*> views;
        for (int i = 0; i < 50; ++i) {
            engine::ImageView* v = engine::ImageView::create();
            v->setPosition(40 + (i % 10) * 90.0f, 60 + (i / 10) * 110.0f);
            page->addChild(v);
            views.push_back(v);
        }
        // The page is on screen before its pictures are asked for, as a list screen is.
        for (int i = 0; i < 3; ++i) {
            d->setNeedsRedraw();
            d->stepFrame(0.016f);
        }
        glFinish();
        for (int i = 0; i < 50; ++i) page->loadImageFit(views[static_cast<size_t>(i)], files[static_cast<size_t>(i)], {80, 80});
        state.ResumeTiming();
        for (int guard = 0; guard < 2000 && (page->queuedLoads() > 0); ++guard) {
            auto t0 = std::chrono::steady_clock::now();
            page->controlTick();
            d->setNeedsRedraw();
            d->stepFrame(0.016f);
            auto t1 = std::chrono::steady_clock::now();
            glFinish();
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (ms > worst) worstStep = std::chrono::duration<double, std::milli>(t1 - t0).count();
            if (ms > worst) {
                worst = ms;
                worstIndex = guard;
            }
            all.push_back(ms);
            ++frames;
            ::usleep(1000);
        }
        state.PauseTiming();
        scene->removeAllChildren();
        state.ResumeTiming();
    }
    state.counters["max_frame_ms"] = worst;
    state.counters["worst_frame_index"] = worstIndex;
    state.counters["worst_frame_cpu_side_ms"] = worstStep;
    std::sort(all.begin(), all.end());
    if (!all.empty()) {
        state.counters["p50_frame_ms"] = all[all.size() / 2];
        state.counters["p95_frame_ms"] = all[all.size() * 95 / 100];
        state.counters["frames_over_33ms"] =
            static_cast<double>(all.end() - std::upper_bound(all.begin(), all.end(), 33.0));
    }
    state.counters["frames"] = frames;
    for (const std::string& f : files) ::unlink(f.c_str());
    ::rmdir(dir.c_str());
}
BENCHMARK(BM_AsyncThumbnails)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
