/*
 * Imports a list of paths in two passes. First each path becomes a list of files: folders are
 * listed, and each zip archive is extracted into a fresh folder of its own, with refused entries
 * recorded. Then each file goes through dcmImporter, and its record is stored inside database
 * batches of up to 100 files; those files count as imported only once their batch ends.
 * BatchImportSummary gathers the skipped files with their reasons and renders the counts as one
 * line.
 */
#include "archive/dcmBatchImport.h"

#include "archive/ArchiveFiles.h"
#include "archive/ArchivePaths.h"
#include "archive/ZipExtract.h"
#include "archive/dcmImporter.h"
#include "archive/dicomDB.h"
#include "engine/Paths.h"
#include "framework/NSText.h"

#include <algorithm>
#include <cctype>

// Counts skipped files per reason; std::map keeps the reasons in text order for text().
std::map<std::string, int> BatchImportSummary::reasons() const {
    std::map<std::string, int> r;
    for (const auto& s : skipped) ++r[s.reason];
    return r;
}

std::string BatchImportSummary::text() const {
    // Example: 1 imported and two skipped as damaged entry give "imported 1 file, skipped 2: 2
    // damaged entry".
    std::string t = NSUI::formatText("imported %d file%s, skipped %d", imported, imported == 1 ? "" : "s",
                                     static_cast<int>(skipped.size()));
    auto r = reasons();
    if (!r.empty()) {
        t += ":";
        bool first = true;
        for (const auto& [reason, count] : r) {
            t += first ? " " : ", ";
            t += NSUI::formatText("%d %s", count, reason.c_str());
            first = false;
        }
    }
    return t;
}

namespace {

bool isZipName(const std::string& path) {
    // The extension check ignores case, so "SCAN.ZIP" counts as a zip.
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".zip";
}

}  // namespace

BatchImportSummary dcmBatchImport::run(const std::vector<std::string>& paths) {
    BatchImportSummary summary;
    struct Work {
        std::vector<std::string> files;
        std::string extractionFolder;  // removed when done
    };
    std::vector<Work> work;
    int total = 0;
    for (std::string path : paths) {
        if (path.rfind("file:///storage", 0) == 0) path = path.substr(7);
        Work w;
        if (archiveFiles::isFolder(path)) {
            archiveFiles::listFiles(path, w.files, true, true);
        } else if (archiveFiles::isFile(path) && isZipName(path)) {
            std::string folder = archiveZip::makeExtractionFolder();
            archiveZip::UnzipReport report;
            bool ok = !folder.empty() && archiveZip::unzip(path, folder, password_, &report);
            for (const auto& s : report.skipped) summary.skipped.push_back({path + ":" + s.name, s.reason});
            // Entries refused inside the archive count toward the total, as well as the files that
            // were extracted.
            summary.total += static_cast<int>(report.skipped.size());
            if (!ok) summary.skipped.push_back({path, "not a readable zip archive"});
            // Files that did extract are imported even when unzip reported a failure.
            if (!folder.empty()) {
                archiveFiles::listFiles(folder, w.files, true, true);
                w.extractionFolder = folder;
            }
        } else if (archiveFiles::isFile(path)) {
            w.files.push_back(path);
        } else {
            summary.skipped.push_back({path, "no such file or folder"});
        }
        total += static_cast<int>(w.files.size());
        work.push_back(std::move(w));
    }
    summary.total += total;

    dcmImporter importer;
    importer.setRoot(db_->getRoot());
    // The duplicate check's lookup is kept for the row: while a group is open this thread
    // holds the database lock, so nothing can change in between.
    dicomDBLookup looked;
    bool lookedValid = false;
    // The check keeps its lookup in looked, so storeRecord can reuse it for the same record.
    importer.setDuplicateCheck([&](const dcmSDK::DCM_MESSAGE& r) {
        lookedValid = db_->lookup(r, looked);
        return lookedValid && looked.found[3];
    });
    int done = 0;
    if (progress_) progress_(0, total);
    // Rows are committed in groups: one commit per file would cost more than the copy.
    // Files are always in place before their group commits, so a cut leaves no row
    // without its file.
    constexpr int kGroup = 100;
    std::vector<std::string> group;  // imported files of the open group
    bool batchOpen = false;
    auto closeGroup = [&] {
        if (!batchOpen) return;
        batchOpen = false;
        if (db_->endBatch()) {
            summary.imported += static_cast<int>(group.size());
        } else {
            for (const auto& f : group) summary.skipped.push_back({f, "database write failed"});
        }
        group.clear();
    };
    for (const Work& w : work) {
        for (const std::string& file : w.files) {
            if (!batchOpen) batchOpen = db_->beginBatch();
            // Cleared for each file, so a lookup from the previous file is never passed on.
            lookedValid = false;
            ImportOutcome outcome = importer.importFile(file);
            if (outcome.status == ImportStatus::Imported) {
                bool inserted = false;
                // The lookup is reused only while a batch is open; otherwise null is passed.
                const dicomDBLookup* known = batchOpen && lookedValid ? &looked : nullptr;
                if (!db_->storeRecord(*outcome.record, &inserted, nullptr, known)) {
                    summary.skipped.push_back({file, "database write failed"});
                } else if (!inserted) {
                    summary.skipped.push_back({file, dcmImporter::describe(ImportStatus::Duplicate)});
                } else if (batchOpen) {
                    group.push_back(file);
                } else {
                    ++summary.imported;
                }
            } else {
                summary.skipped.push_back({file, outcome.reason});
            }
            ++done;
            // With kGroup at 100, the 100th stored file closes the group, and the next file opens
            // a new batch.
            if (static_cast<int>(group.size()) >= kGroup) closeGroup();
            if (progress_) progress_(done, total);
        }
        // Each path's group is closed before its extraction folder is removed, so all its rows are
        // settled first.
        closeGroup();
        if (!w.extractionFolder.empty()) {
            std::string unzipRoot = engine::getWritablePath() + "zv/tmp/unzip/";
            // Removal is limited to folders that lie under the unzip root.
            if (w.extractionFolder.compare(0, unzipRoot.size(), unzipRoot) == 0)
                archivePaths::removeInside(unzipRoot, w.extractionFolder.substr(unzipRoot.size()), 1);
        }
    }
    return summary;
}
