/*
 * Runs the one-time example import, driven by the setting under kDueKey: below 1 nothing is due
 * and leftovers go, 1 means due, 2 means an attempt began. unpack copies and extracts the bundled
 * archive. installOnFirstStart imports it through a batch import and clears the setting only on
 * success. installIfFirstRun clears it first and hands the folder to a queued importer.
 */
#include "archive/ExampleData.h"

#include "archive/ArchiveFiles.h"
#include "archive/ZipExtract.h"
#include "archive/dcmBatchImport.h"
#include "archive/dicomDB.h"
#include "archive/importDcm.h"
#include "engine/FileUtils.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "framework/UILocalConfig.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using NSUI::UILocalConfig;

namespace exampleData {

namespace {

constexpr const char* kDueKey = "app_init_db";

std::string exampleFolder() { return engine::getWritablePath() + "zv/tmp/example/"; }

void removeLeftovers() {
    std::error_code ec;
    fs::remove_all(exampleFolder(), ec);
}

// Copies the archive to zv/tmp/example/1.tmp and extracts it into a folder beside the copy
// (so the copy is not imported itself); that folder, or "" on failure.
std::string unpack(const std::string& archivePath) {
    if (archivePath.empty()) return std::string();
    engine::log("Copy Example:%s", archivePath.c_str());
    const std::string folder = exampleFolder();
    std::error_code ec;
    // Starts from an empty folder, so files from an earlier attempt do not mix with this
    // extraction.
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    const std::string copy = folder + "1.tmp";
    if (!archiveFiles::copyFile(archivePath, copy)) return std::string();
    const std::string extracted = folder + "files/";
    if (!archiveZip::unzip(copy, extracted, std::string())) return std::string();
    return extracted;
}

}  // namespace

std::string findArchive() {
    std::string path = engine::FileUtils::getInstance()->fullPathForFilename("example.zip");
    return path;
}

Install installOnFirstStart(dicomDB* db, const std::string& archivePath) {
    const int due = UILocalConfig::getConfigInt(kDueKey, 0);
    if (due < 1) {
        removeLeftovers();
        return Install::NotDue;
    }
    // When no index is given, one opened here is closed and released before returning, whatever
    // the result.
    dicomDB* own = nullptr;
    if (!db) {
        own = dicomDB::create();
        if (!own) return Install::Failed;
        db = own;
    }
    Install result = Install::Failed;
    // "2": an attempt began; the patients it left are the example's own, not the user's.
    if (due < 2 && db->hasPatients()) {
        UILocalConfig::setConfigString(kDueKey, "0");
        result = Install::Declined;
    } else {
        const std::string files = unpack(archivePath);
        if (!files.empty()) {
            // Written before the import, so a run killed during it is resumed at the next start
            // instead of being declined.
            UILocalConfig::setConfigString(kDueKey, "2");
            BatchImportSummary summary = dcmBatchImport(db).run({files});
            // Every file in, some perhaps by an attempt cut short before this one.
            bool complete = summary.imported + static_cast<int>(summary.skipped.size()) > 0;
            for (const auto& s : summary.skipped) {
                if (s.reason.rfind("duplicate", 0) != 0) complete = false;
            }
            if (complete) result = Install::Installed;
            if (result != Install::Installed) engine::logError("example study: %s", summary.text().c_str());
        } else {
            engine::logError("example study: no readable example archive (%s)",
                             archivePath.empty() ? "none found" : archivePath.c_str());
        }
        if (result == Install::Installed) UILocalConfig::setConfigString(kDueKey, "0");
        removeLeftovers();
    }
    if (own) {
        own->close();
        own->release();
    }
    return result;
}

bool installIfFirstRun(importDcm* importer, const std::string& archivePath) {
    if (UILocalConfig::getConfigInt(kDueKey, 0) < 1) {
        removeLeftovers();
        return false;
    }
    // Cleared before extraction, so a failure on this path is not retried.
    UILocalConfig::setConfigString(kDueKey, "0");
    if (!importer) return false;
    const std::string files = unpack(archivePath);
    if (files.empty()) return false;
    return importer->importPath(files) > 0;
}

}  // namespace exampleData
