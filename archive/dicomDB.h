// The local archive: the folder tree below <writable>/zv/dicom/ and its SQLite index of
// patients, studies, series, images, known nodes and favourites (schema version 4).
//
// One dicomDB exists; the receiving service creates it. It promises:
//  - every statement runs under dbLock, with its values bound (never spliced into SQL);
//  - a file reaches it as a DCM_MESSAGE (kNotifyStoredFile, or storeRecord) and becomes at
//    most one image row; rows are written only for files already in the archive;
//  - deletions commit the rows first and only then remove folders, and never remove
//    anything outside the archive root;
//  - records still queued when close() runs are written before the connection closes;
//  - init fails when the database cannot be opened or set up, so nothing is stored into
//    an archive without an index.
//
// The list queries (patients, studies, favourites) run on dbThread and answer on the main
// thread; the synchronous operations run on the caller's thread. A stored file that added
// an image posts kNotifyNewImageJson (its summary JSON) and, when it made a series row,
// kNotifyNewImageRow (the same text, with the series row as an NSDBDataModel in
// `pointer`): the receiver that keeps the row sets `pointer` to null; a row nobody took is
// freed with the notification.
#pragma once

#include "archive/NSDBDataModel.h"
#include "archive/NSDBUtil.h"
#include "archive/dcmNodeRecord.h"
#include "archive/dicomDBLookup.h"
#include "engine/Ref.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSThread.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace dcmSDK {
struct DCM_MESSAGE;
class dcmServer;
}  // namespace dcmSDK

class dicomDBThread;
class dicomDBRequest;

class dicomDB : public engine::Ref, public NSUI::NSThreadSafeDestroy {
public:
    using ResultCallback = std::function<void(NSUI::NSDBDataModel*)>;

    static constexpr int kSchemaVersion = 4;

    // Constructs and initialises; null when init fails, with the reason in `reason` (may be
    // null). Count 1, owned by the caller.
    static dicomDB* create(std::string* reason = nullptr);

    dicomDB();
    ~dicomDB() override;

    virtual bool init();
    virtual void close();

    // The archive root, ending with '/'.
    std::string getRoot() const { return root; }

    // The toolkit's receiving server, whose storage root is this archive (not owned; the
    // receiving service starts and stops it).
    void setServer(dcmSDK::dcmServer* s) { server = s; }
    dcmSDK::dcmServer* getServer() const { return server; }

    // Queued list queries; the callback runs on the main thread with a non-empty result.
    void requestPatients(ResultCallback callback);
    void requestStudies(ResultCallback callback, const std::string& patientID, void* listener);
    void requestFavorites(ResultCallback callback);
    // Forgets a screen: its study results are dropped instead of delivered.
    void detachListener(void* listener);

    // Synchronous versions of the list queries (the command line uses them).
    bool queryPatients(NSUI::NSDBDataModel* model);
    // True when at least one patient row exists (false also when the search failed).
    bool hasPatients();
    bool queryStudies(const std::string& patientID, NSUI::NSDBDataModel* model);
    bool queryFavorites(NSUI::NSDBDataModel* model);

    void getSeriesImages(NSUI::NSDBDataModel* model, const std::string& seriesID);
    // The folders (root + stored path) of the series whose row ID or series UID is `series`,
    // and of every series of the patient whose row ID or hospital patient ID is `patient`,
    // appended to `folders`. False, with the reason (may be null), when the search failed.
    bool seriesFolders(const std::string& series, std::vector<std::string>& folders, std::string* reason = nullptr);
    bool patientSeriesFolders(const std::string& patient, std::vector<std::string>& folders,
                              std::string* reason = nullptr);
    // Every image file the index knows, as its path below the root (series folder + file
    // name), added to `files`. False, with the reason (may be null), when the search failed.
    bool archivedFiles(std::unordered_set<std::string>& files, std::string* reason = nullptr);
    // Deletions commit the rows first and only then remove the folders. False, with the
    // reason (may be null), when nothing was deleted (no such row, or the database could
    // not be changed) and when the rows are gone but a folder could not be removed (its
    // files stay where they are).
    bool deleteSeries(const std::string& seriesID, std::string* reason = nullptr);
    bool deletePatient(const std::string& patientID, std::string* reason = nullptr);
    bool deleteFavorite(const std::string& ID);
    bool patientExists(const std::string& patientID);

    // Stores one archived file's rows now. inserted: a new image row was added (false for a
    // duplicate). json (may be null) receives the record's summary text. known (may be
    // null): the record's lookup, taken under dbLock held since (lookup), not repeated.
    bool storeRecord(const dcmSDK::DCM_MESSAGE& record, bool* inserted, std::string* json,
                     const dicomDBLookup* known = nullptr);
    // Groups the rows of many stored files into one transaction (bulk imports): between
    // beginBatch and endBatch this thread holds dbLock. endBatch commits; false when the
    // commit failed (the batch's rows are then not written).
    bool beginBatch();
    bool endBatch();

    // storeRecord, then, when a new image row was added, the series row of the new image
    // (what the study list appends) into `row`: the work of one received file.
    bool storeRecordWithRow(const dcmSDK::DCM_MESSAGE& record, bool* inserted, std::string* json,
                            NSUI::NSDBDataModel* row);
    // True when this SOP instance is already indexed under the record's patient/study/series.
    bool imageExists(const dcmSDK::DCM_MESSAGE& record);
    // The same for a kept key (false for an empty key or a failed search).
    bool imageIndexed(const dicomImageKey& key);
    // Asks on the database thread, after the stored files queued before it are written,
    // which of these images have their row; `done` gets one answer per key on the main
    // thread. Never answered when the database closes first.
    void requestIndexed(std::vector<dicomImageKey> keys, std::function<void(const std::vector<bool>&)> done);
    // Which of the record's patient, study, series and image rows exist; false when the
    // database could not be searched.
    bool lookup(const dcmSDK::DCM_MESSAGE& record, dicomDBLookup& found) { return lookupRecord(record, found); }

    void saveNeighbor(int device, const std::string& name, const std::string& ip, const std::string& port,
                      const std::string& appid);
    void markNeighborAbsent(const std::string& appid);
    // The known nodes; false (and an empty list), with the reason, when the search failed.
    bool loadNeighbors(std::vector<dcmNodeRecord>& list, std::string* reason = nullptr);

    int addCaptureFavorite(const std::string& path, float aspect);
    // Width / height of a PNG or JPEG picture from its header; 1 when it is neither or
    // its size cannot be read (what a capture's row gets as its aspect).
    static float pictureAspect(const std::string& path);
    int addImageFavorite(const std::string& path, float scale);

    // Takes a record for the database thread (ownership passes here); as kNotifyStoredFile.
    void queueRecord(dcmSDK::DCM_MESSAGE* record);

    bool isReady() const { return ready; }
    // Why the last init failed ("" after a successful one).
    const std::string& initError() const { return initError_; }

    bool ready = false;
    int32_t schemaVersion = kSchemaVersion;
    std::string root;
    NSUI::NSDBUtil util;
    dcmSDK::dcmServer* server = nullptr;
    dicomDBThread* dbThread = nullptr;
    std::recursive_mutex dbLock;
    int32_t language = 0;
    int32_t lastRunMark = 0;
    int32_t favoritesAdded = 0;

private:
    friend class dicomDBThread;

    bool openDatabase();
    bool lookupRecord(const dcmSDK::DCM_MESSAGE& record, dicomDBLookup& lookup);
    bool insertRecord(const dcmSDK::DCM_MESSAGE& record, dicomDBLookup& lookup);
    bool newImageSeriesRow(const std::string& seriesID, NSUI::NSDBDataModel* model);
    int addFavorite(int type, const std::string& path, float scale);
    int maxFavoriteId(bool* ok);
    void runRequest(dicomDBRequest* request);
    void requestDone(NSUI::NSThreadRequest* request);
    void onNotification(uint32_t id, NSUI::NSNotificationData* data);
    bool takePending(dcmSDK::DCM_MESSAGE* record);
    void trackRequest(dicomDBRequest* request);
    void untrackRequest(dicomDBRequest* request);
    void removeSeriesFiles(const std::string& folder);
    // Deletion steps: the reason of a failed statement; removal of one archive folder (and
    // its caches), remembering it in `kept` when it stays; the outcome of the removals.
    bool databaseFailed(std::string* reason);
    // Runs a statement that takes `key` for both of its parameters and appends the folders
    // of the series paths it selects.
    bool appendFolders(const char* statement, const std::string& key, std::vector<std::string>& folders,
                       std::string* reason);
    void removeFolder(const std::string& relative, std::vector<std::string>& kept);
    bool foldersRemoved(const std::vector<std::string>& kept, std::string* reason);

    // Images per series for filing received files without counting a large series again;
    // dropped whenever another connection has written (SQLite's data_version moves).
    std::string seriesImageCount(const std::string& seriesID);
    std::map<std::string, long long> imageCounts_;
    long long dataVersion_ = -1;

    std::mutex pendingLock_;
    std::set<dcmSDK::DCM_MESSAGE*> pending_;     // records queued, not yet taken by the thread
    std::set<dicomDBRequest*> studyRequests_;   // type 1 requests not yet delivered (main thread)
    bool closed_ = false;
    std::string initError_;
};
