// The patient list's data side at the sizes users keep: 10,000 patients with 1,000,000
// images. First screen: the patient query and the rows made from it (goal <= 1 s); search
// as you type: one keystroke's filtering of the rows (goal <= 50 ms).
#include "archive/NSDBDataModel.h"
#include "archive/dicomDB.h"
#include "engine/Paths.h"
#include "screens/patientRows.h"
#include "screens/seriesThumbnails.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The archive is built on the first call to archiveOf and reused by every later call; it is kept
// until the process exits.
dicomDB* g_db = nullptr;

// An archive of `patients` patients, one series each, `images` images a series.
dicomDB* archiveOf(int patients, int images) {
    // A cached archive is returned whatever the arguments are, so sizes passed after the first
    // call have no effect.
    if (g_db) return g_db;
    // The process ID in the folder name keeps concurrent runs apart; the trailing '/' is part of
    // the path handed to engine::setWritablePath.
    const std::string home = (fs::temp_directory_path() / ("tw_bench_screens_" + std::to_string(::getpid()))).string() + "/";
    // This clears anything left in a folder of the same name before the new database is created
    // there.
    fs::remove_all(home);
    fs::create_directories(home);
    engine::setWritablePath(home);
    g_db = dicomDB::create();
    if (!g_db) return nullptr;
    // The lock is held for the whole fill, and all inserts run in one transaction that is
    // committed once at the end.
    std::lock_guard<std::recursive_mutex> lock(g_db->dbLock);
    g_db->util.beginTransaction();
    for (int p = 1; p <= patients; ++p) {
        const std::string id = std::to_string(p);
        // Patients whose number divides by 7 are named ^Jones and the rest ^Smith; for example p=7
        // gives "Patient^7^Jones" and p=8 gives "Patient^8^Smith".
        g_db->util.execute("insert into patient(ID,name,patientIDHospital,birthday,sex,updateTime) values (?,?,?,?,?,?)",
                           {int64_t{p}, "Patient^" + id + (p % 7 ? "^Smith" : "^Jones"), "PID" + id,
                            std::string("19700101"), std::string("F"), std::string("2024-01-02 10:00:00")});
        // Patient, study and series all use the row ID p, so each patient has exactly one study
        // and one series.
        g_db->util.execute("insert into study(ID,patientID,studyUID,updateTime) values (?,?,?,?)",
                           {int64_t{p}, int64_t{p}, "1.2." + id, std::string("2024-01-02 10:00:00")});
        g_db->util.execute("insert into series(ID,studyID,seriesUID,studyDesc,updateTime,path) values (?,?,?,?,?,?)",
                           {int64_t{p}, int64_t{p}, "1.2." + id + ".1", std::string("Head"),
                            std::string("2024-01-02 10:00:00"), "p" + id + "/s/r/"});
        for (int i = 0; i < images; ++i)
            g_db->util.execute("insert into image(seriesID,imageUID,instanceID,file) values (?,?,?,?)",
                               {int64_t{p}, "1.2." + id + ".1." + std::to_string(i), std::to_string(i), std::string("f")});
    }
    g_db->util.commit();
    return g_db;
}

void BM_PatientListFirstScreen(benchmark::State& state) {
    // 10,000 patients × 100 images gives 1,000,000 image rows. The archive is built before the
    // timing loop starts.
    dicomDB* db = archiveOf(10000, 100);
    if (!db) {
        state.SkipWithError("no database");
        return;
    }
    // Each iteration starts from a fresh model, runs the query, builds the rows and filters them
    // with empty text, which stands for the unfiltered first screen.
    for (auto _ : state) {
        NSUI::NSDBDataModel model;
        db->queryPatients(&model);
        std::vector<screens::patientRow*> rows = screens::rowsFromModel(model);
        benchmark::DoNotOptimize(screens::filterRows(rows, ""));
        state.counters["rows"] = static_cast<double>(rows.size());
        // The rows are released in every iteration, so memory does not build up across the three
        // runs.
        for (auto* r : rows) r->release();
    }
}
// Three fixed iterations are used because each one queries and builds all 10,000 rows; wall time
// is measured.
BENCHMARK(BM_PatientListFirstScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SearchKeystroke(benchmark::State& state) {
    std::vector<screens::patientRow*> rows;
    // These rows are built in memory with no database, using the same Smith/Jones naming rule as
    // the archive.
    for (int p = 1; p <= 10000; ++p) {
        auto* r = new screens::patientRow;
        r->name = "Patient^" + std::to_string(p) + (p % 7 ? "^Smith" : "^Jones");
        r->patientIDHospital = "PID" + std::to_string(p);
        r->birthday = "1970-01-01";
        r->updateSearchKey();
        rows.push_back(r);
    }
    // These are successive prefixes of one search, as a user would type them; iteration k uses
    // typed[k % 6], so the seventh iteration starts again at "j".
    const char* typed[] = {"j", "jo", "jon", "jone", "jones", "jones 12"};
    size_t k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(screens::filterRows(rows, typed[k++ % 6]));
    // The rows are released only after timing ends, so the release is not counted in the
    // measurement.
    for (auto* r : rows) r->release();
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
