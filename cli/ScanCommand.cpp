// `tarnwick scan FOLDER [--json]`: scans a series folder into its series cache, as the
// viewer does before it first shows the series, and prints what the cache holds.
#include "cli/Command.h"
#include "cli/SeriesInfo.h"
#include "engine/Director.h"
#include "engine/Log.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "imaging/data/isDcmScan.h"
#include "imaging/data/isPrebinFile.h"
#include "toolkit/dcmSDK.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

// Folder to scan, and whether to print JSON.
struct ScanOptions {
    std::string folder;
    bool json = false;
};

// Routes toolkit log lines to the engine log and checks the folder. It rebuilds the folder's cache
// on a worker thread while showing progress. It then reads the cache back and prints its kind,
// record count, spacing and file names.
int runScan(const ScanOptions& o) {
    dcmSDK::setLogCallback([](const char* text) { engine::log("%s", text); });
    std::error_code ec;
    if (!std::filesystem::is_directory(o.folder, ec)) return cli::fail("no such folder: %s", o.folder.c_str());
    // The absolute, normalised form that ends in a slash.
    const std::string folder = cli::seriesFolderPath(o.folder);

    // A fresh scan: the old caches go, as when a series is imported again.
    isImageSDK::isDcmScan::deleteCache(folder);
    isImageSDK::isDcmScan::findCache(folder);

    // The scan runs on a worker while this thread shows its progress posts
    // (kNotifyActivityCount).
    cli::Progress progress("scanning");
    // Only its address is used: it identifies this observer for removeObservers.
    int observer = 0;
    auto* bus = NSUI::NSNotificationCenter::getInstance();
    // Progress posts carry a percentage in intValue; dividing by 100 gives the fraction the bar
    // takes.
    bus->addObserver(&observer, nullptr,
                     [&progress](engine::Ref*, uint32_t, NSUI::NSNotificationData* d) { progress.update(d->intValue / 100.0); },
                     NSUI::kNotifyActivityCount);
    std::atomic<bool> done{false};
    bool ok = false;
    // ok is written before the atomic done is set, and it is read only after join.
    std::thread worker([&] {
        isImageSDK::isDcmScan scan;
        ok = scan.scanFolder(folder);
        done = true;
    });
    // Stepping engine frames on this thread lets the progress posts reach the callback while the
    // worker scans.
    while (!done) {
        engine::Director::getInstance()->stepFrame(0.016f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.join();
    // Removed before observer and progress leave scope, because the callback holds a reference to
    // progress.
    bus->removeObservers(&observer);
    progress.finish();
    if (!ok) return cli::fail("cannot list %s", folder.c_str());

    // An empty path after a successful scan means no cache was written, which is reported as no
    // usable image.
    const std::string cache = isImageSDK::isDcmScan::findCache(folder);
    if (cache.empty()) return cli::fail("no usable DICOM image in %s", folder.c_str());
    isImageSDK::isPrebinContents contents;
    std::string reason;
    if (isImageSDK::isPrebinFile::read(cache, contents, &reason) != isImageSDK::isPrebinStatus::ok)
        return cli::fail("cannot read back %s: %s", cache.c_str(), reason.c_str());

    nlohmann::ordered_json j;
    j["folder"] = folder;
    j["cache"] = cache;
    // A volume cache also reports its slice spacing.
    j["kind"] = contents.isVolume ? "volume" : "series";
    j["count"] = contents.count();
    if (contents.isVolume) j["spacingZ"] = contents.volume.spacingZ;
    j["files"] = contents.names;
    if (o.json) {
        std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return 0;
    }
    std::printf("cache    %s\nkind     %s\nrecords  %d\n", cache.c_str(), contents.isVolume ? "volume" : "series",
                contents.count());
    if (contents.isVolume) std::printf("spacingZ %g\n", contents.volume.spacingZ);
    for (const std::string& name : contents.names) std::printf("%s\n", name.c_str());
    return 0;
}

cli::Registration reg("scan", "Scan a series folder into its series cache and print the order",
                      [](CLI::App& cmd) -> cli::Runner {
                          auto opts = std::make_shared<ScanOptions>();
                          cmd.add_option("FOLDER", opts->folder, "Series folder")->required();
                          cmd.add_flag("--json", opts->json, "Print the result as JSON");
                          return [opts]() { return runScan(*opts); };
                      });

}  // namespace
