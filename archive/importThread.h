// The import worker: files one path per request into the archive and posts its
// DCM_MESSAGE with kNotifyStoredFile (next frame) for the database.
//
// A request whose `param` is kRemoveFolder removes the extraction folder named by `name`
// (only below <writable>/zv/tmp/unzip/) once the files queued before it are filed.
//
// The files of a folder are queued with kReportedFile and followed by a kFolderDone
// request named by the folder: the worker notes what became of each of those files and,
// at the kFolderDone, posts kNotifyImportFolderDone (next frame, after the folder's
// kNotifyStoredFile posts) with an importFolderReport. Requests are queued on the main
// thread only, a folder's files and its end at once, so the files noted between two ends
// are that folder's.
#pragma once

#include "archive/dcmImporter.h"
#include "archive/dicomDBLookup.h"
#include "framework/NSThread.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// What became of the files of one imported folder.
struct importFolderReport {
    struct File {
        std::string path;
        ImportStatus status = ImportStatus::NotDicom;
        std::string reason;  // empty when imported
        dicomImageKey key;   // imported and duplicate files: the row the archive keeps for it
    };
    std::string folder;
    std::vector<File> files;
};

class importThread : public NSUI::NSThread {
public:
    static constexpr int32_t kRemoveFolder = 1;
    static constexpr int32_t kReportedFile = 2;
    static constexpr int32_t kFolderDone = 3;

    // Called on the worker after each file (path, status), e.g. to count progress.
    using FileDone = std::function<void(const std::string& path, ImportStatus status)>;

    importThread() = default;

    dcmImporter importer;
    int32_t language = 0;
    std::string root;
    FileDone onFileDone;

protected:
    void runRequest(NSUI::NSThreadRequest* request) override;
    ~importThread() override = default;

private:
    std::unique_ptr<importFolderReport> report_;  // worker only
};
