// The import worker: files one path per request into the archive and posts its
// DCM_MESSAGE with kNotifyStoredFile (next frame) for the database.
//
// A request whose `param` is kRemoveFolder removes the extraction folder named by `name`
// (only below <writable>/zv/tmp/unzip/) once the files queued before it are filed.
#pragma once

#include "archive/dcmImporter.h"
#include "framework/NSThread.h"

#include <functional>
#include <string>

class importThread : public NSUI::NSThread {
public:
    static constexpr int32_t kRemoveFolder = 1;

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
};
