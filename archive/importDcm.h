// The import controller: turns a user's or the platform's path (a file, a folder tree or a
// zip archive) into one import request per file for its importThread.
//
// Zip archives are extracted on a one-shot thread into a folder of their own below
// <writable>/zv/tmp/unzip/; kNotifyUnzipDone (queued, object = this controller) reports
// the end with intValue 1 or 0 and text = {"file": archive, "path": folder}. The controller
// observes its own kNotifyUnzipDone and imports the extracted files, then removes the
// folder; it also observes kNotifyImportPath (text = a path to import). Screens observe
// kNotifyUnzipDone for their overlay.
#pragma once

#include "archive/importThread.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSObject.h"
#include "framework/NSThread.h"

#include <string>

class importDcm : public NSUI::NSObject, public NSUI::NSThreadSafeDestroy {
public:
    // Constructs, initialises and autoreleases; null when init fails.
    static importDcm* create();

    importDcm() = default;
    ~importDcm() override;

    virtual bool init();
    // Stops the worker and waits for the file being copied; queued files are dropped.
    virtual void shutdown();

    void setRoot(const std::string& root);
    // Skip files the archive already indexes (e.g. [db](m) { return db->imageExists(m); }),
    // so a re-import does not write them again. Set before the first import.
    void setDuplicateCheck(dcmImporter::DuplicateCheck check);
    // Queues every file below a folder (or the one file); returns the number queued. The
    // end of a folder is posted as kNotifyImportFolderDone (importThread.h).
    int importPath(const std::string& path);
    // Files, folders and zip archives (".zip" in any case); "file:///storage..." paths lose
    // their "file://" prefix. A path that is neither a file nor a folder is ignored.
    void importFromPath(const std::string& path, const std::string& password = std::string());

    // The notification handlers (public for screens that forward them).
    void onUnzipDone(NSUI::NSNotificationData* data);

    importThread* thread = nullptr;

private:
    bool shutDown_ = false;
};
