// tarnwick get HOST PORT --study UID --series UID: C-GET of a series, then its import.
#include "archive/ArchiveFiles.h"
#include "archive/dcmBatchImport.h"
#include "archive/dcmImporter.h"
#include "archive/dicomDB.h"
#include "cli/Command.h"
#include "engine/Paths.h"
#include "framework/NSText.h"
#include "network/netSettings.h"
#include "network/toolkitMessages.h"
#include "toolkit/dcmNet.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

namespace {

struct Options {
    std::string host;
    int port = 0;
    std::string study, series, called, aet;
};

// Makes paths absolute, lexically normal and forward-slashed, so paths from the import summary and
// from directory iteration compare equal. The input is returned unchanged if this yields an empty
// string.
std::string normalPath(const std::string& path) {
    std::error_code ec;
    std::string p = std::filesystem::absolute(path, ec).lexically_normal().generic_string();
    return p.empty() ? path : p;
}

// Removes the downloaded files that are in the archive now and the folders left empty;
// returns how many files stay (those the import skipped for another reason than being in
// the archive already).
int clearDownloads(const std::string& folder, const BatchImportSummary& summary) {
    // Only files skipped for a reason other than Duplicate count as failed; duplicates are already
    // in the archive, so they are treated as archived.
    std::set<std::string> failed;
    const std::string duplicate = dcmImporter::describe(ImportStatus::Duplicate);
    for (const auto& skipped : summary.skipped)
        if (skipped.reason != duplicate) failed.insert(normalPath(skipped.path));
    namespace fs = std::filesystem;
    std::error_code ec;
    int kept = 0;
    std::vector<std::string> archived;
    // Iteration stops at the first error reported through ec.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec)) continue;
        // Failed files are counted as kept and left in place; every other file is listed for
        // removal.
        if (failed.count(normalPath(it->path().string())))
            ++kept;
        else
            archived.push_back(it->path().string());
    }
    // The entries of the list returned by removeFilesBelow are added to the kept count.
    kept += static_cast<int>(archiveFiles::removeFilesBelow(folder, archived).size());
    return kept;
}

int runGet(const Options& o) {
    // Any error from create_directories is ignored here, because the is_directory check on the
    // next lines decides.
    std::string down = engine::getWritablePath() + "tmp/dicomdown/";
    std::error_code ec;
    std::filesystem::create_directories(down, ec);
    if (!std::filesystem::is_directory(down)) return cli::fail("Failed to create buffer: cannot create %s", down.c_str());

    toolkitMessages messages;
    dcmSDK::dcmGet get;
    dcmSDK::dcmClientOptions options;
    options.callingTitle = o.aet.empty() ? netSettings::localTitle() : o.aet;
    get.setOptions(options);
    std::string port = std::to_string(o.port);
    if (!get.getSeriesByUID(o.host.c_str(), port.c_str(), "", o.called.c_str(), o.study.c_str(), o.series.c_str(),
                            down.c_str(), "", "", ""))
        return cli::fail("cannot start the retrieval");
    cli::Progress bar("Retrieving");
    std::string importPath, failure;
    bool finished = false;
    while (!finished) {
        toolkitMessages::Message m;
        // Waits up to one second for a message. On a timeout the loop ends only when no retrieval
        // is left queued; otherwise it keeps waiting.
        if (!messages.next(m, 1000)) {
            if (get.getListSize() == 0) break;
            continue;
        }
        if (m.code == dcmSDK::MSG_GET_PROGRESS) {
            long v[4] = {0, 0, 0, 0};
            // The four counters follow the first '|'. Without a '|', min() points at the end of
            // the string, so nothing matches and all counters stay 0. For example, "x|2|8|0|0"
            // gives a total of 10 and a fraction of (10 − 2) / 10 = 0.8.
            std::sscanf(m.text.c_str() + std::min(m.text.size(), m.text.find('|')), "|%ld|%ld|%ld|%ld", &v[0], &v[1],
                        &v[2], &v[3]);
            long total = v[0] + v[1] + v[2] + v[3];
            // A total of 0 skips the update, which avoids dividing by zero.
            if (total > 0) bar.update(double(total - v[0]) / double(total));
        } else if (m.code == dcmSDK::MSG_IMPORT_PATH) {
            // If several import paths arrive, the last one wins.
            importPath = m.text;
        } else if (m.code == dcmSDK::MSG_GET_DONE) {
            finished = true;
        } else if (m.code == dcmSDK::MSG_GET_FAILED) {
            // The failure is recorded, but whatever did arrive is still imported below.
            failure = "the series did not arrive complete";
            finished = true;
        }
    }
    // The bar's line is ended before the import summary is printed.
    bar.finish();
    int imported = 0;
    if (!importPath.empty()) {
        std::string dbError;
        dicomDB* db = dicomDB::create(&dbError);
        // The retrieved files stay in the download folder, and the message names that folder.
        if (!db) return cli::fail("%s; the retrieved files are kept in %s", dbError.c_str(), importPath.c_str());
        dcmBatchImport batch(db);
        BatchImportSummary s = batch.run({importPath});
        // The database is released before the downloads are cleared; the summary alone decides
        // what is removed.
        db->close();
        db->release();
        imported = s.imported;
        std::printf("%s\n", s.text().c_str());
        // The download folder is a buffer: what is in the archive now (imported, or there
        // already) goes; a file that could not be imported stays for the user.
        const int kept = clearDownloads(importPath, s);
        if (kept > 0) {
            if (!failure.empty()) failure += "; ";
            // Worked example: with kept = 1 this reads "1 retrieved file could not be imported and
            // is kept in …".
            failure += NSUI::formatText("%d retrieved file%s could not be imported and %s kept in %s", kept,
                                        kept == 1 ? "" : "s", kept == 1 ? "is" : "are", importPath.c_str());
        }
    }
    // The failure text is checked first, so a failed retrieval with no import path reports that
    // failure rather than "nothing was retrieved".
    if (!failure.empty()) return cli::fail("%s", failure.c_str());
    // This covers a loop that ended with no queued retrieval left and no import path or failure
    // message.
    if (importPath.empty()) return cli::fail("nothing was retrieved");
    std::printf("retrieved series %s: %d files imported\n", o.series.c_str(), imported);
    return 0;
}

cli::Registration reg("get", "Retrieve a series from a DICOM archive (C-GET) and import it", [](CLI::App& cmd) -> cli::Runner {
    auto o = std::make_shared<Options>();
    cmd.add_option("HOST", o->host, "Address of the archive")->required();
    cmd.add_option("PORT", o->port, "DICOM port of the archive")->required()->check(CLI::Range(1, 65535));
    cmd.add_option("--study", o->study, "Study instance UID")->required();
    cmd.add_option("--series", o->series, "Series instance UID")->required();
    cmd.add_option("--called", o->called, "The archive's AE title (default ANY-SCP)");
    cmd.add_option("--aet", o->aet, "Our AE title (default: the setting, TARNWICK)");
    return [o]() -> int { return runGet(*o); };
});

}  // namespace
