// Receiving and sending throughput over loopback, side by side with DCMTK's own tools:
//   Receive/Tarnwick   storescu -> our server, every file stored and indexed in the archive
//   Receive/storescp   storescu -> storescp writing the same files to disk
//   Send/Tarnwick      our sender -> storescp
//   Send/storescu      storescu   -> storescp
// 500 files of 512 KB (TW_BENCH_FILES overrides the count). Bytes per second are reported;
// compare the pairs from one run.
#include "archive/dicomDB.h"
#include "engine/Paths.h"
#include "tests/network/NetTestUtil.h"
#include "tools/generator/SeriesGenerator.h"
#include "toolkit/dcmNet.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

using namespace nettest;

namespace {

struct Data {
    TempDir tmp;
    std::string files;
    int count = 0;
    int64_t bytes = 0;
    Data() {
        count = std::getenv("TW_BENCH_FILES") ? std::atoi(std::getenv("TW_BENCH_FILES")) : 500;
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        o.columns = o.rows = 512;  // 512 KB of pixels a file
        o.slices = count;
        files = tmp.sub("files");
        twgen::writeSeries(o, files);
        for (const auto& f : filesBelow(files)) bytes += static_cast<int64_t>(std::filesystem::file_size(f));
    }
};

Data& data() {
    static Data d;
    return d;
}

int storescu(int port, const char* called) {
    return run({"storescu", "-aec", called, "+sd", "127.0.0.1", std::to_string(port), data().files});
}

// Our server filing into a fresh archive each round (set up outside the timing), so every
// round inserts every row instead of finding the files already archived.
void Receive_Tarnwick(benchmark::State& state) {
    Data& d = data();
    std::atomic<int> stored{0};
    std::atomic<int> notIndexed{0};
    dicomDB* db = nullptr;
    dcmSDK::setMsgCallback([&](unsigned code, const char* text) {
        if (code != dcmSDK::MSG_FILE_STORED) return;
        auto* rec = reinterpret_cast<dcmSDK::DCM_MESSAGE*>(const_cast<char*>(text));
        bool inserted = false;
        if (!db || !db->storeRecord(*rec, &inserted, nullptr) || !inserted) ++notIndexed;
        delete rec;
        ++stored;
    });
    for (auto _ : state) {
        state.PauseTiming();
        TempDir home;
        engine::setWritablePath(home.path);
        db = dicomDB::create();
        int port = freePort();
        dcmSDK::dcmServer server;
        server.setPort("127.0.0.1", std::to_string(port).c_str(), "TARNWICK");
        server.setRoot(db ? db->getRoot().c_str() : home.sub("root").c_str());
        if (!db || !server.BeginDicomServer()) {
            state.SkipWithError("archive or server did not start");
            break;
        }
        stored = 0;
        state.ResumeTiming();
        if (storescu(port, "TARNWICK") != 0) state.SkipWithError("storescu failed");
        while (stored < d.count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.PauseTiming();
        server.StopDicomServer();
        db->close();
        db->release();
        db = nullptr;
        state.ResumeTiming();
    }
    dcmSDK::setMsgCallback(nullptr);
    if (notIndexed > 0) state.SkipWithError("files were not indexed");
    state.SetBytesProcessed(state.iterations() * d.bytes);
    state.counters["files"] = d.count;
}

// The DCMTK baseline of both directions: storescu sending to storescp.
void StorescuToStorescp(benchmark::State& state) {
    Data& d = data();
    TempDir out;
    int port = freePort();
    pid_t pid = spawn({"storescp", "-aet", "PEER", "-od", out.path, std::to_string(port)});
    waitForPort(port);
    for (auto _ : state)
        if (storescu(port, "PEER") != 0) state.SkipWithError("storescu failed");
    stop(pid);
    state.SetBytesProcessed(state.iterations() * d.bytes);
}

void Send_Tarnwick(benchmark::State& state) {
    Data& d = data();
    TempDir out;
    int port = freePort();
    pid_t pid = spawn({"storescp", "-aet", "PEER", "-od", out.path, std::to_string(port)});
    waitForPort(port);
    dcmSDK::dcmSender sender;
    sender.setCalledTitle("PEER");
    sender.setIP("127.0.0.1", std::to_string(port).c_str());
    for (auto _ : state) {
        sender.send(1, d.files.c_str());
        sender.wait();
        if (sender.lastFailed() != 0) state.SkipWithError("files refused");
    }
    stop(pid);
    state.SetBytesProcessed(state.iterations() * d.bytes);
}

}  // namespace

BENCHMARK(Receive_Tarnwick)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(StorescuToStorescp)->Name("Receive_storescp")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Send_Tarnwick)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(StorescuToStorescp)->Name("Send_storescu")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
