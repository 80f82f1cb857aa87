/*
 * Reconciles the archive index with its folder tree. It loads every indexed relative path, then
 * walks the tree for files at series depth that the index lacks. It parses each one with an
 * importer rooted at the archive and stores its rows only when the record's own folder and file
 * name rebuild exactly that relative path.
 */
#include "archive/ArchiveRecovery.h"

#include "archive/dcmImporter.h"
#include "archive/dicomDB.h"
#include "engine/Log.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

// Reads a fixed-size text field up to its first NUL, or the full size when it has none.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// Names in series folders that are never images: thumbnails and partial writes.
bool isImageCandidate(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    if (name.rfind("thrumb", 0) == 0) return false;
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) return false;
    return true;
}

}  // namespace

int fileUnindexedFiles(dicomDB* db) {
    if (!db || !db->isReady()) return -1;
    const std::string root = db->getRoot();
    std::unordered_set<std::string> indexed;
    std::string reason;
    if (!db->archivedFiles(indexed, &reason)) {
        engine::logError("cannot file unindexed archive files: %s", reason.c_str());
        return -1;
    }
    dcmImporter reader;
    reader.setRoot(root);
    reader.setLanguage(db->language);
    int filed = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Series folders are three levels down; their files are the images.
        if (it.depth() < 3) continue;
        // Folders at series depth or below are not entered, so only files at depth 3 are ever
        // considered.
        if (it->is_directory(ec)) it.disable_recursion_pending();
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        const std::string name = it->path().filename().string();
        if (!isImageCandidate(name)) continue;
        // The generic form uses '/' separators, as the comparison with the record's folder and
        // name below needs.
        const std::string relative = it->path().lexically_relative(root).generic_string();
        if (indexed.count(relative)) continue;
        ImportOutcome read = reader.readFile(it->path().string());
        if (read.status != ImportStatus::Imported || !read.record) continue;
        const dcmSDK::DCM_MESSAGE& r = *read.record;
        // Only a file at the place its identifiers give it belongs to the archive's tree.
        if (field(r.folder, sizeof r.folder) + field(r.fileName, sizeof r.fileName) != relative) continue;
        bool inserted = false;
        if (!db->storeRecord(r, &inserted, nullptr)) {
            engine::logError("failed to save new dicom record to DB");
            continue;
        }
        // Only new rows count; a row that already existed leaves inserted false.
        if (inserted) {
            ++filed;
            engine::log("filed %s", relative.c_str());
        }
    }
    return filed;
}
