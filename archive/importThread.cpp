/*
 * Runs one request on the worker and dispatches on param: kRemoveFolder deletes an extraction
 * folder, and kFolderDone posts the report gathered so far. Any other value reads and files the
 * named path, posting the record when it was imported. report_ collects the kReportedFile outcomes
 * between folder ends, which relies on requests running in queue order.
 */
#include "archive/importThread.h"

#include "archive/ArchivePaths.h"
#include "archive/OwningNotificationData.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"

void importThread::runRequest(NSUI::NSThreadRequest* request) {
    if (request->param == kRemoveFolder) {
        std::string unzipRoot = engine::getWritablePath() + "zv/tmp/unzip/";
        std::string name = request->name;
        // Names outside the unzip root are ignored; only the part below the root is handed to
        // removeInside.
        if (name.compare(0, unzipRoot.size(), unzipRoot) == 0)
            archivePaths::removeInside(unzipRoot, name.substr(unzipRoot.size()), 1);
        return;
    }
    if (request->param == kFolderDone) {
        // A folder whose files produced no entries still gets an empty report, and moving report_
        // out lets the next folder start fresh.
        auto report = report_ ? std::move(report_) : std::make_unique<importFolderReport>();
        report->folder = request->name;
        // Posted in the same mode as the stored files, so it arrives after the last of them.
        auto* data = OwningNotificationData<importFolderReport>::create(report.release());
        data->text = request->name;
        NSUI::NSNotificationCenter::getInstance()->post(nullptr, NSUI::kNotifyImportFolderDone, data, nullptr, true);
        data->release();
        return;
    }
    // Root and language are applied again for every file, so a change reaches the next file read.
    importer.setRoot(root);
    importer.setLanguage(language);
    ImportOutcome read = importer.readFile(request->name);
    dicomImageKey key;
    // The key is taken before placeFile consumes the read outcome.
    if (read.record) key = dicomImageKey::of(*read.record);
    ImportOutcome outcome = importer.placeFile(request->name, std::move(read));
    if (request->param == kReportedFile) {
        if (!report_) report_ = std::make_unique<importFolderReport>();
        importFolderReport::File file;
        file.path = request->name;
        file.status = outcome.status;
        file.reason = outcome.reason;
        if (outcome.status == ImportStatus::Imported || outcome.status == ImportStatus::Duplicate) file.key = key;
        report_->files.push_back(std::move(file));
    }
    if (outcome.status == ImportStatus::Imported) {
        // The database takes the record over; unobserved, it goes with the payload.
        auto* data = OwningNotificationData<dcmSDK::DCM_MESSAGE>::create(outcome.record.release());
        NSUI::NSNotificationCenter::getInstance()->post(nullptr, NSUI::kNotifyStoredFile, data, nullptr, true);
        data->release();
    } else {
        engine::log("import skipped %s: %s", request->name.c_str(), outcome.reason.c_str());
    }
    // Called on the worker for every file, whatever its status, after any post.
    if (onFileDone) onFileDone(request->name, outcome.status);
}
