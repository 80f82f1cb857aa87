// tarnwick import PATH... : files, folders and zip archives into the local archive.
#include "archive/dcmBatchImport.h"
#include "archive/dicomDB.h"
#include "cli/Command.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

namespace {

// Filled in by CLI11 when the command line is parsed, then read by the runner. The runner captures
// a shared_ptr to it, so the values are still alive after the registration lambda has returned.
struct Options {
    std::vector<std::string> paths;
    std::string password;
    bool json = false;
};

// Opens the archive database and runs the batch import over every given path, showing a progress
// bar. The database is closed and released before anything is printed. The summary is then printed
// as JSON or text. The command succeeds when at least one file was imported, or when every skipped
// file was skipped as a duplicate.
int runImport(const Options& o) {
    std::string dbError;
    dicomDB* raw = dicomDB::create(&dbError);
    if (!raw) return cli::fail("%s", dbError.c_str());

    dcmBatchImport batch(raw);
    batch.setPassword(o.password);
    cli::Progress bar("Importing");
    // The bar takes a fraction from 0 to 1, so 3 of 12 files shows 0.25. A total of 0 is shown as
    // complete rather than dividing by zero.
    batch.setProgress([&](int done, int total) { bar.update(total > 0 ? double(done) / total : 1.0); });
    BatchImportSummary s = batch.run(o.paths);
    bar.finish();
    raw->close();
    raw->release();

    if (o.json) {
        nlohmann::ordered_json j;
        j["imported"] = s.imported;
        j["skipped"] = s.skipped.size();
        nlohmann::ordered_json reasons = nlohmann::ordered_json::object();
        for (const auto& [reason, count] : s.reasons()) reasons[reason] = count;
        j["reasons"] = reasons;
        nlohmann::ordered_json files = nlohmann::ordered_json::array();
        for (const auto& k : s.skipped) files.push_back({{"path", k.path}, {"reason", k.reason}});
        j["skippedFiles"] = files;
        // The replace error handler turns invalid UTF-8 in paths or reasons into replacement
        // characters instead of throwing during the dump.
        std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
        std::printf("%s\n", s.text().c_str());
    }
    if (s.imported == 0) {
        // Only duplicates: the archive already holds everything, which is not a failure.
        bool onlyDuplicates = !s.skipped.empty();
        for (const auto& k : s.skipped) {
            // rfind with position 0 is a prefix test, so any reason that begins with "duplicate"
            // counts as one. Any other reason makes the run a failure. An empty skip list with
            // nothing imported also fails, because onlyDuplicates starts out false in that case.
            if (k.reason.rfind("duplicate", 0) != 0) onlyDuplicates = false;
        }
        if (!onlyDuplicates) return cli::fail("nothing could be imported");
    }
    return 0;
}

cli::Registration reg("import", "Import DICOM files, folders and zip archives into the archive", [](CLI::App& cmd) -> cli::Runner {
    auto o = std::make_shared<Options>();
    cmd.add_option("PATH", o->paths, "Files, folders or zip archives")->required();
    cmd.add_option("--password", o->password, "Password of encrypted zip archives");
    cmd.add_flag("--json", o->json, "Print the summary as JSON");
    return [o]() { return runImport(*o); };
});

}  // namespace
