/*
 * Turns a path into work for the importThread. A folder is listed into one request per file
 * followed by a folder-end request, while a single file goes alone. A zip archive is first
 * extracted on a one-shot thread, whose kNotifyUnzipDone post brings control back here to import
 * the extracted folder and queue its removal. The worker is created in init and stopped once in
 * shutdown; after that the thread-dependent methods do nothing.
 */
#include "archive/importDcm.h"

#include "archive/ArchiveFiles.h"
#include "archive/ZipExtract.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "framework/UIJson.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

// A failed init releases the new object; otherwise it is autoreleased, so the caller must retain
// it to keep it.
importDcm* importDcm::create() {
    auto* p = new importDcm;
    if (!p->init()) {
        p->release();
        return nullptr;
    }
    p->autorelease();
    return p;
}

importDcm::~importDcm() { shutdown(); }

bool importDcm::init() {
    thread = new importThread;
    auto* center = NSUI::NSNotificationCenter::getInstance();
    // Registered with this controller as the object, matching the kNotifyUnzipDone posts
    // importFromPath makes.
    center->addObserver(
        this, this, [this](engine::Ref*, uint32_t, NSUI::NSNotificationData* d) { onUnzipDone(d); },
        NSUI::kNotifyUnzipDone);
    // Null object: a path posted by any sender is imported.
    center->addObserver(
        this, nullptr,
        [this](engine::Ref*, uint32_t, NSUI::NSNotificationData* d) {
            if (d) importFromPath(d->text);
        },
        NSUI::kNotifyImportPath);
    return true;
}

// Runs once. Observers go before the worker stops, so no handler can queue onto a stopping thread.
void importDcm::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    NSUI::NSNotificationCenter::getInstance()->removeObservers(this);
    if (thread) {
        stopThreadAndWait(thread);
        thread = nullptr;
    }
}

void importDcm::setRoot(const std::string& root) {
    if (thread) thread->root = root;
}

void importDcm::setDuplicateCheck(dcmImporter::DuplicateCheck check) {
    if (thread) thread->importer.setDuplicateCheck(std::move(check));
}

// Counts only the file requests addRequest accepted; the folder-end request is queued but not
// counted.
int importDcm::importPath(const std::string& path) {
    if (!thread) return 0;
    std::vector<std::string> files;
    const bool folder = archiveFiles::isFolder(path);
    if (folder) {
        archiveFiles::listFiles(path, files, true, true);
    } else {
        files.push_back(path);
    }
    int queued = 0;
    for (const std::string& f : files) {
        auto* r = new NSUI::NSThreadRequest;
        r->name = f;
        // Only a folder's files are reported; a single file keeps the default param.
        if (folder) r->param = importThread::kReportedFile;
        if (thread->addRequest(r)) ++queued;
        r->release();
    }
    if (folder) {
        // The end of the folder, reported once its files are filed.
        auto* r = new NSUI::NSThreadRequest;
        r->name = path;
        r->param = importThread::kFolderDone;
        thread->addRequest(r);
        r->release();
    }
    return queued;
}

void importDcm::importFromPath(const std::string& input, const std::string& password) {
    std::string path = input;
    if (path.rfind("file:///storage", 0) == 0) path = path.substr(7);
    if (archiveFiles::isFolder(path)) {
        importPath(path);
        return;
    }
    if (!archiveFiles::isFile(path)) return;
    // The last four characters, lowercased, so "scan.ZIP" goes the zip way; paths shorter than
    // four characters are imported directly.
    std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext != ".zip") {
        importPath(path);
        return;
    }
    std::string folder = archiveZip::makeExtractionFolder();
    std::string json;
    NSUI::UIJson::setJsonString(json, "file", path);
    NSUI::UIJson::setJsonString(json, "path", folder);
    // A failure to create the folder is reported at once with value 0 and no text, so onUnzipDone
    // stops at its empty-folder check.
    if (folder.empty()) {
        NSUI::NSNotificationCenter::getInstance()->postInt(nullptr, NSUI::kNotifyUnzipDone, 0, this, false);
        return;
    }
    void* self = this;
    // The worker holds only texts; the result reaches this controller through the bus,
    // which drops it if the controller is gone by then.
    new NSUI::NSRunableThread(
        [json, password, self](void*) {
            std::string file = NSUI::UIJson::getJsonString(json, "file");
            std::string dest = NSUI::UIJson::getJsonString(json, "path");
            bool ok = archiveZip::unzip(file, dest, password);
            auto* d = NSUI::NSNotificationData::create();
            d->intValue = ok ? 1 : 0;
            d->text = json;
            NSUI::NSNotificationCenter::getInstance()->post(nullptr, NSUI::kNotifyUnzipDone, d, self, false);
            d->release();
        },
        nullptr);
}

void importDcm::onUnzipDone(NSUI::NSNotificationData* data) {
    if (!data || !thread) return;
    std::string folder = NSUI::UIJson::getJsonString(data->text, "path");
    if (folder.empty()) return;
    // A failed extraction imports nothing but still queues the folder's removal.
    if (data->intValue > 0) importPath(folder);
    // Removed after the files queued before it are filed (or at once after a failure).
    auto* r = new NSUI::NSThreadRequest;
    r->name = folder;
    r->param = importThread::kRemoveFolder;
    thread->addRequest(r);
    r->release();
}
