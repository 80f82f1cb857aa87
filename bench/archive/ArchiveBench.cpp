// Archive speed: importing a 1,000-file series against `cp -r` of the same files, the
// patient list at 100 and at 10,000 patients (1,000,000 images), and filing one received
// image into a series of 10 and of 10,000 images; the import's header reading on its own.
//
//   bench_archive --benchmark_format=json
// ImportOverCp runs both in each iteration and reports the ratio; compare PatientList/10000 with PatientList/100 (per patient row:
// items_per_second), and StoreIntoSeries/10000 with StoreIntoSeries/10.
#include "archive/dcmBatchImport.h"
#include "archive/dcmImporter.h"
#include "archive/dicomDB.h"
#include "engine/Paths.h"
#include "tools/generator/SeriesGenerator.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

// Times the archive against plain file work: a batch import of a generated 1,000-slice CT series
// set against `cp -r` of the same folder, the import's header reading alone, listing patients from
// a database filled straight through SQL, and storing one record into a series that already
// exists. benchRoot makes one temporary directory per process; every benchmark writes below it,
// and main removes it at the end. seriesFolder writes the source files on first call, and each
// benchmark calls it before its timed loop, so that cost is never timed. resetHome empties a named
// folder and makes it the engine's writable path, and callers do this before creating a database.
std::string benchRoot() {
    static std::string root = [] {
        std::string templ = (fs::temp_directory_path() / "tw-archive-bench-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, so the template is copied into a
        // writable, nul-terminated buffer rather than passed from the string.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        std::string r = ::mkdtemp(buf.data());
        // The trailing slash lets callers append folder names by plain concatenation.
        return r + "/";
    }();
    return root;
}

// 1,000 CT slices of 256 × 256, written once.
const std::string& seriesFolder() {
    // The static lambda runs once per process, so later calls return the same path without writing
    // the files again.
    static std::string folder = [] {
        std::string f = benchRoot() + "series/";
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        o.columns = o.rows = 256;
        o.slices = 1000;
        o.sliceSpacing = 0.25;
        twgen::writeSeries(o, f);
        return f;
    }();
    return folder;
}

void resetHome(const std::string& name) {
    std::string home = benchRoot() + name + "/";
    std::error_code ec;
    // Errors go into ec and are ignored, so a folder that does not exist yet on first use is not a
    // failure.
    fs::remove_all(home, ec);
    fs::create_directories(home, ec);
    engine::setWritablePath(home);
}

void BM_Import(benchmark::State& state) {
    const std::string& src = seriesFolder();
    int imported = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetHome("import");
        dicomDB* db = dicomDB::create();
        state.ResumeTiming();
        dcmBatchImport batch(db);
        imported = batch.run({src}).imported;
        // close is timed as part of the import, while release is paused out.
        db->close();
        state.PauseTiming();
        db->release();
        state.ResumeTiming();
    }
    // This holds the count from the last iteration only.
    state.counters["files"] = imported;
    state.SetItemsProcessed(state.iterations() * imported);
}
// A fixed three iterations, since each one writes a full 1,000-file import.
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The import's header reading alone: every file of the series read for its record, nothing
// written (per file: items_per_second).
void BM_ReadHeaders(benchmark::State& state) {
    const std::string& src = seriesFolder();
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(src))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    // directory_iterator gives no set order, so the names are sorted to read the files in the same
    // order on every run.
    std::sort(files.begin(), files.end());
    dcmImporter importer;
    for (auto _ : state) {
        for (const std::string& f : files) {
            ImportOutcome out = importer.readFile(f);
            // A failed file marks the run as errored, but the loop still reads the rest.
            if (out.status != ImportStatus::Imported) state.SkipWithError("header not read");
            benchmark::DoNotOptimize(out.record);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}
BENCHMARK(BM_ReadHeaders)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyWithCp(benchmark::State& state) {
    const std::string& src = seriesFolder();
    const std::string dst = benchRoot() + "cp-copy";
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        // The old copy is removed first because cp -r into an existing folder would nest the
        // series inside it rather than recreate it.
        fs::remove_all(dst, ec);
        state.ResumeTiming();
        if (std::system(("cp -r '" + src + "' '" + dst + "'").c_str()) != 0) state.SkipWithError("cp failed");
    }
    // 1000 is the number of slices seriesFolder generates.
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_CopyWithCp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Sums user and system time; RUSAGE_CHILDREN covers only children already waited for, which
// std::system does before it returns.
double cpuSeconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // For an even count this takes the upper middle: with 8 ratios it returns index 4, the fifth
    // smallest.
    return v[v.size() / 2];
}

// Both in every iteration on the same files and disk, taking turns at going first, so that
// load from other processes and the other's write-back weigh on both alike. Counters:
// ratio = median over iterations of import time / `cp -r` time (wall clock); cpu_ratio =
// the import's processor time over that of cp and its shell.
void BM_ImportOverCp(benchmark::State& state) {
    const std::string& src = seriesFolder();
    const std::string dst = benchRoot() + "cp-copy";
    std::vector<double> ratios;
    double importWall = 0, cpWall = 0, importCpu = 0, cpCpu = 0;
    int n = 0;
    for (auto _ : state) {
        std::error_code ec;
        // This cleanup sits inside the loop but outside the manually measured spans, so it never
        // counts.
        fs::remove_all(dst, ec);
        resetHome("import");
        double wall[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            // cp goes first when n is even and second when n is odd: n = 0, k = 0 gives true ==
            // true, so cp; n = 1, k = 0 gives true == false, so the import.
            bool cpTurn = (k == 0) == (n % 2 == 0);
            auto t0 = std::chrono::steady_clock::now();
            if (cpTurn) {
                double c0 = cpuSeconds(RUSAGE_CHILDREN);
                if (std::system(("cp -r '" + src + "' '" + dst + "'").c_str()) != 0) state.SkipWithError("cp failed");
                cpCpu += cpuSeconds(RUSAGE_CHILDREN) - c0;
            } else {
                double c0 = cpuSeconds(RUSAGE_SELF);
                dicomDB* db = dicomDB::create();
                dcmBatchImport batch(db);
                if (batch.run({src}).imported != 1000) state.SkipWithError("import incomplete");
                db->close();
                db->release();
                importCpu += cpuSeconds(RUSAGE_SELF) - c0;
            }
            // Whatever the order, slot 0 always holds cp's time and slot 1 the import's.
            wall[cpTurn ? 0 : 1] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        cpWall += wall[0];
        importWall += wall[1];
        // An iteration whose cp time is zero adds no ratio, so median sees only finite values.
        if (wall[0] > 0) ratios.push_back(wall[1] / wall[0]);
        // With UseManualTime, the reported time is the sum of both runs, not the loop's wall
        // clock.
        state.SetIterationTime(wall[0] + wall[1]);
        ++n;
    }
    // n is at least 1 here because Iterations(8) fixes the count.
    state.counters["cp_ms"] = 1000 * cpWall / n;
    state.counters["import_ms"] = 1000 * importWall / n;
    state.counters["ratio"] = median(ratios);
    state.counters["cpu_ratio"] = cpCpu > 0 ? importCpu / cpCpu : 0;
}
BENCHMARK(BM_ImportOverCp)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();

// A database of `patients` patients, each with one study and one series of
// `imagesPerPatient` images, written straight into the tables.
dicomDB* fillDatabase(int patients, int imagesPerPatient) {
    resetHome("list" + std::to_string(patients));
    dicomDB* db = dicomDB::create();
    // The database lock is held for the whole fill, and one transaction wraps every insert, so up
    // to 1,000,000 image rows commit together.
    std::lock_guard<std::recursive_mutex> lock(db->dbLock);
    db->util.beginTransaction();
    for (int p = 1; p <= patients; ++p) {
        std::string id = std::to_string(p);
        // IDs line up across tables: study p belongs to patient p, series p to study p, and every
        // image of patient p to series p.
        db->util.execute("insert into patient(ID,name,patientIDHospital,birthday,sex,updateTime) values (?,?,?,?,?,?)",
                         {int64_t{p}, "Patient^" + id, "PID" + id, std::string("19700101"), std::string("F"),
                          std::string("2024-01-02 10:00:00")});
        db->util.execute("insert into study(ID,patientID,studyUID,updateTime) values (?,?,?,?)",
                         {int64_t{p}, int64_t{p}, "1.2." + id, std::string("2024-01-02 10:00:00")});
        db->util.execute("insert into series(ID,studyID,seriesUID,studyDesc,updateTime,path) values (?,?,?,?,?,?)",
                         {int64_t{p}, int64_t{p}, "1.2." + id + ".1", std::string("Head"),
                          std::string("2024-01-02 10:00:00"), "p" + id + "/s/r/"});
        for (int i = 0; i < imagesPerPatient; ++i) {
            db->util.execute("insert into image(seriesID,imageUID,instanceID,file) values (?,?,?,?)",
                             {int64_t{p}, "1.2." + id + ".1." + std::to_string(i), std::to_string(i),
                              std::string("f")});
        }
    }
    db->util.commit();
    return db;
}

void BM_PatientList(benchmark::State& state) {
    const int patients = static_cast<int>(state.range(0));
    // Each patient gets 100 images, so 10,000 patients gives 1,000,000 image rows.
    dicomDB* db = fillDatabase(patients, 100);
    NSUI::NSDBDataModel model;
    for (auto _ : state) {
        db->queryPatients(&model);
        benchmark::DoNotOptimize(model.rowCount());
    }
    if (model.rowCount() != patients) state.SkipWithError("wrong row count");
    state.SetItemsProcessed(state.iterations() * patients);  // patient rows per second
    db->close();
    db->release();
}
BENCHMARK(BM_PatientList)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreIntoSeries(benchmark::State& state) {
    const int existing = static_cast<int>(state.range(0));
    // A single patient with ID 1, whose series holds `existing` images; the record's fields below
    // repeat that row's name, IDs, UIDs and path.
    dicomDB* db = fillDatabase(1, existing);
    dcmSDK::DCM_MESSAGE rec;
    // Zeroing first keeps every char array terminated beyond what strcpy writes.
    std::memset(&rec, 0, sizeof rec);
    std::strcpy(rec.patientName, "Patient^1");
    std::strcpy(rec.patientID, "PID1");
    std::strcpy(rec.studyUID, "1.2.1");
    std::strcpy(rec.seriesUID, "1.2.1.1");
    std::strcpy(rec.folder, "p1/s/r/");
    int n = 0;
    for (auto _ : state) {
        // A new UID each iteration ("9.9.0", "9.9.1", …) makes every store a new image, so the
        // series grows as the run goes on.
        std::snprintf(rec.sopInstanceUID, sizeof rec.sopInstanceUID, "9.9.%d", n++);
        std::strcpy(rec.fileName, rec.sopInstanceUID);
        bool inserted = false;
        std::string json;
        NSUI::NSDBDataModel row;
        db->storeRecordWithRow(rec, &inserted, &json, &row);
        if (!inserted || row.rowCount() != 1) state.SkipWithError("not stored");
    }
    db->close();
    db->release();
}
BENCHMARK(BM_StoreIntoSeries)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // Removes the series, the copies and every database home in one call after all benchmarks have
    // run.
    fs::remove_all(benchRoot(), ec);
    return 0;
}
