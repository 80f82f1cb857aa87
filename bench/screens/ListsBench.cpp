// The archive screens in a window, on an archive of real files:
//   BM_StudyList50Series   the study list of a patient with 50 series of 512 x 512 CT: from
//                          the request to the rows in the table (ms_to_rows, goal <= 300 ms),
//                          then the frames while the six pictures of every series are made
//                          and shown (max_frame_ms, p95_frame_ms, frames_over_33ms: goal none
//                          over 33 ms; ms_to_thumbnails: until the last one is shown;
//                          idle_p95_frame_ms: the same list's frames with nothing to do, just
//                          before, as the measure of what the machine gives a frame)
//   BM_Thumbnails500       the six pictures of a 500-image series of 512 x 512 CT as the
//                          worker makes them: the image rows from the database, then the
//                          pictures (goal <= 0.5 s)
// Run: xvfb-run -a -s '-screen 0 1280x800x24' bench_screens_lists --benchmark_format=json
#include "archive/NSDBDataModel.h"
#include "archive/dcmBatchImport.h"
#include "archive/dicomDB.h"
#include "engine/Director.h"
#include "engine/GL.h"
#include "engine/GLView.h"
#include "engine/IdleProbes.h"
#include "engine/Paths.h"
#include "engine/Scene.h"
#include "engine/TextureCache.h"
#include "framework/NSTableView.h"
#include "framework/UILocalConfig.h"
#include "network/dataService.h"
#include "screens/seriesThumbnails.h"
#include "screens/studyList.h"
#include "tools/generator/SeriesGenerator.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

bool ensureWindow() {
    static bool tried = false, ok = false;
    if (tried) return ok;
    tried = true;
    engine::GLView::Options o;
    o.vsync = false;
    o.resizable = false;
    o.highDensity = false;
    engine::GLView* v = engine::GLView::create("bench", 1280, 800, o);
    if (!v) return false;
    engine::Director::getInstance()->setOpenGLView(v);
    engine::Director::getInstance()->setDesignResolutionSize(1280, 800);
    ok = true;
    return ok;
}

int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    const int port = ntohs(sa.sin_port);
    ::close(fd);
    return port > 10000 ? port : freeLoopbackPort();
}

struct Archive {
    dicomDB* db = nullptr;
    std::string patient50, name50;  // the patient with 50 series
    std::string series500, folder500;
};

twgen::SeriesOptions ct(const std::string& patient, const std::string& id, int slices, int number) {
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.columns = o.rows = 512;
    o.slices = slices;
    o.patientName = patient;
    o.patientID = id;
    o.seriesNumber = number;
    return o;
}

// Written and imported once: a patient with 50 series of 12 slices in one study, and one of
// 500 slices. The workstation's service is the one the screens use; its server listens on a
// free loopback port.
const Archive* archiveOnce() {
    static Archive a;
    static bool made = false;
    if (made) return a.db ? &a : nullptr;
    made = true;
    char templ[] = "/tmp/tw-bench-lists-XXXXXX";
    static const std::string root = std::string(::mkdtemp(templ)) + "/";
    // Half a gigabyte of generated series: gone when the run ends.
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(root, ec);
    });
    engine::setWritablePath(root + "home/");
    fs::create_directories(root + "home/");
    NSUI::UILocalConfig::setConfigString("dicomLocalAddress", "127.0.0.1");
    NSUI::UILocalConfig::setConfigString("dicomLocalPort", std::to_string(freeLoopbackPort()));
    dataService* service = dataService::getInstance();
    if (!service || !service->db) return nullptr;
    a.db = service->db;
    std::vector<std::string> folders;
    const std::string study = "1.2.826.0.1.3680043.2.1125.90.1";
    for (int s = 0; s < 50; ++s) {
        twgen::SeriesOptions o = ct("Fifty^Series", "F50", 12, s + 1);
        o.studyUID = study;
        o.seriesUID = study + "." + std::to_string(s + 1);
        folders.push_back(root + "src/s" + std::to_string(s) + "/");
        if (!twgen::writeSeries(o, folders.back())) return nullptr;
    }
    twgen::SeriesOptions big = ct("Five^Hundred", "F500", 500, 1);
    big.studyUID = "1.2.826.0.1.3680043.2.1125.90.2";
    big.seriesUID = big.studyUID + ".1";
    folders.push_back(root + "src/big/");
    if (!twgen::writeSeries(big, folders.back())) return nullptr;
    dcmBatchImport batch(a.db);
    batch.run(folders);
    for (const std::string& f : folders) fs::remove_all(f);

    NSUI::NSDBDataModel patients;
    a.db->queryPatients(&patients);
    for (int i = 0; i < patients.rowCount(); ++i) {
        if (patients.getText(i, 2) == "Fifty^Series") {
            a.patient50 = patients.getText(i, 0);
            a.name50 = patients.getText(i, 2);
        } else if (patients.getText(i, 2) == "Five^Hundred") {
            NSUI::NSDBDataModel studies;
            a.db->queryStudies(patients.getText(i, 0), &studies);
            for (int r = 0; r < studies.rowCount(); ++r)
                if (studies.getText(r, 0) != "study") {
                    a.series500 = studies.getText(r, 0);
                    a.folder500 = a.db->getRoot() + studies.getText(r, 4);
                    if (a.folder500.back() != '/') a.folder500 += '/';
                }
        }
    }
    if (a.patient50.empty() || a.series500.empty()) a.db = nullptr;
    return a.db ? &a : nullptr;
}

// Removes every series' pictures below the archive, so the next list makes them again.
void removeThumbnails(const std::string& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().rfind("thrumb", 0) == 0) {
            engine::TextureCache::getInstance()->removeTextureForKey(it->path().string());
            fs::remove(it->path(), ec);
        }
}

void BM_StudyList50Series(benchmark::State& state) {
    if (!ensureWindow()) {
        state.SkipWithError("no display");
        return;
    }
    const Archive* a = archiveOnce();
    if (!a) {
        state.SkipWithError("the archive could not be made");
        return;
    }
    engine::Director* d = engine::Director::getInstance();
    std::vector<double> frames, idle, toRows, toThumbs;
    for (auto _ : state) {
        state.PauseTiming();
        removeThumbnails(a->db->getRoot());
        engine::Scene* scene = engine::Scene::create();
        d->runWithScene(scene);
        screens::studyList* list = screens::studyList::create();
        scene->addChild(list);
        list->setSize({1280, 800}, false);
        for (int i = 0; i < 3; ++i) {
            d->setNeedsRedraw();
            d->stepFrame(0.016f);
        }
        glFinish();
        // The same frames with nothing to do: what the machine gives a frame at the moment.
        for (int i = 0; i < 30; ++i) {
            const auto f0 = Clock::now();
            d->setNeedsRedraw();
            d->stepFrame(0.016f);
            glFinish();
            idle.push_back(msSince(f0));
            ::usleep(1000);
        }
        state.ResumeTiming();
        const auto t0 = Clock::now();
        list->showPatient(a->patient50, a->name50);
        bool rows = false;
        for (int guard = 0; guard < 100000; ++guard) {
            const auto f0 = Clock::now();
            d->setNeedsRedraw();
            d->stepFrame(0.016f);
            glFinish();
            frames.push_back(msSince(f0));
            if (!rows && list->getTable()->getRowCount() == 51) {
                rows = true;
                toRows.push_back(msSince(t0));
            }
            if (rows && engine::busyIdleSources().empty()) break;
            ::usleep(1000);
        }
        toThumbs.push_back(msSince(t0));
        state.PauseTiming();
        scene->removeAllChildren();
        d->stepFrame(0.016f);
        state.ResumeTiming();
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["ms_to_rows"] = median(toRows);
    state.counters["ms_to_thumbnails"] = median(toThumbs);
    std::sort(frames.begin(), frames.end());
    if (!frames.empty()) {
        state.counters["max_frame_ms"] = frames.back();
        state.counters["p95_frame_ms"] = frames[frames.size() * 95 / 100];
        state.counters["frames_over_33ms"] =
            static_cast<double>(frames.end() - std::upper_bound(frames.begin(), frames.end(), 33.0));
    }
    state.counters["frames"] = static_cast<double>(frames.size());
    std::sort(idle.begin(), idle.end());
    if (!idle.empty()) state.counters["idle_p95_frame_ms"] = idle[idle.size() * 95 / 100];
}
BENCHMARK(BM_StudyList50Series)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Thumbnails500(benchmark::State& state) {
    const Archive* a = archiveOnce();
    if (!a) {
        state.SkipWithError("the archive could not be made");
        return;
    }
    int written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        removeThumbnails(a->folder500);
        state.ResumeTiming();
        NSUI::NSDBDataModel images;
        a->db->getSeriesImages(&images, a->series500);
        std::vector<std::string> files;
        for (int i = 0; i < images.rowCount(); ++i) files.push_back(images.getText(i, 1));
        written = screens::makeThumbnails(a->folder500, files);
    }
    state.counters["pictures"] = written;
}
BENCHMARK(BM_Thumbnails500)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
