// dicomDB: its life (opening the index, closing it with nothing lost) and its queue (list
// queries and stored files handed to the database thread). Storing, queries and deletions,
// favourites and nodes are in the dicomDB*.cpp files beside this one.
#include "archive/dicomDB.h"

#include "archive/ArchivePaths.h"
#include "archive/Leftovers.h"
#include "archive/OwningNotificationData.h"
#include "archive/dicomDBRequest.h"
#include "archive/dicomDBText.h"
#include "archive/dicomDBThread.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSText.h"
#include "framework/UIJson.h"
#include "toolkit/dcmSDK.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using dicomDBText::toInt;
using NSUI::NSDBDataModel;

namespace {

// Each entry pairs a table name with its create statement. openDatabase creates only the tables
// that are missing, so an existing archive keeps its columns even if a statement here is later
// changed.
const char* const kTables[][2] = {
    {"patient",
     "create table patient (ID integer primary key autoincrement,name TEXT,sex  TEXT,birthday "
     "TEXT,patientIDHospital TEXT,updateTime TEXT);"},
    {"study",
     "create table study (ID integer primary key autoincrement,patientID integer,studyUID TEXT,studyIDHospital "
     "TEXT,studyDesc TEXT,date TEXT,time TEXT,updateTime TEXT);"},
    {"series",
     "create table series (ID integer primary key autoincrement,studyID integer,seriesUID TEXT,date TEXT,time "
     "TEXT,studyDesc,SeriesDesc TEXT,updateTime TEXT,path TEXT);"},
    {"image",
     "create table image (ID integer primary key autoincrement,seriesID integer,imageUID TEXT,instanceID "
     "TEXT,file TEXT);"},
    {"neighbor",
     "create table neighbor (ID integer primary key autoincrement,device integer,ip TEXT,port TEXT,name "
     "TEXT,saveType integer,lastTime TEXT,wifi TEXT,appid TEXT);"},
    {"favorite",
     "create table favorite (ID integer primary key autoincrement,type integer,message TEXT,icon TEXT,image "
     "TEXT,valid integer,updateTime datetime,scale float);"},
    {"favoriteDetail",
     "create table favoriteDetail (ID integer primary key autoincrement,type integer,message TEXT,icon TEXT,image "
     "TEXT,valid integer,updateTime datetime,scale float,favoriteID integer not null);"},
};

// The version table is meant to hold one row. kReadVersion reads the first row, and kWriteVersion
// has no where clause, so it rewrites every row.
const char* const kVersionTable = "create table version (ID integer primary key autoincrement,version integer);";
const char* const kReadVersion = "select version from version";
const char* const kWriteVersion = "update version set version=?";
const char* const kInsertVersion = "insert into version(version) values (?)";

// Lookups by UID and parent: without these every stored file scans whole tables.
const char* const kIndexes =
    "create index if not exists patient_lookup on patient(name,patientIDHospital);"
    "create index if not exists patient_update on patient(updateTime);"
    "create index if not exists study_lookup on study(studyUID,patientID);"
    "create index if not exists study_parent on study(patientID);"
    "create index if not exists series_lookup on series(seriesUID,studyID);"
    "create index if not exists series_parent on series(studyID);"
    "create index if not exists image_lookup on image(imageUID,seriesID);"
    "create index if not exists image_parent on image(seriesID);"
    "create index if not exists neighbor_lookup on neighbor(appid);"
    "create index if not exists favorite_parent on favoriteDetail(favoriteID);";

}  // namespace

// requestDone nulls userData after taking result(), so a model that was delivered is dealt with
// there. This only frees what a request still holds when its last reference goes, such as a result
// that was never delivered.
dicomDBRequest::~dicomDBRequest() { delete result(); }

// Runs on the database thread. The cast holds because every request this file queues is a
// dicomDBRequest.
void dicomDBThread::runRequest(NSUI::NSThreadRequest* request) {
    owner->runRequest(static_cast<dicomDBRequest*>(request));
}

// On failure the reason is copied out before the half-built object is released; it is reference
// counted, so it is released rather than deleted. The caller owns the reference returned on
// success.
dicomDB* dicomDB::create(std::string* reason) {
    auto* db = new dicomDB;
    if (!db->init()) {
        if (reason) *reason = db->initError();
        db->release();
        return nullptr;
    }
    return db;
}

dicomDB::dicomDB() = default;

dicomDB::~dicomDB() { close(); }

// The order matters: root folder, thread, database, leftovers, observers, and `ready` last. Until
// `ready` is set, the request calls and queueRecord do nothing.
bool dicomDB::init() {
    schemaVersion = kSchemaVersion;
    ready = false;
    closed_ = false;
    // The root ends with '/', so openDatabase can append "dicomDB" to get a file inside it.
    root = engine::getWritablePath() + "zv/dicom/";
    std::error_code ec;
    fs::create_directories(root, ec);
    engine::log("dicom folder:%s", root.c_str());

    dbThread = new dicomDBThread(this, &util);
    dbThread->onRequestDone = [this](NSUI::NSThreadRequest* r) { requestDone(r); };

    initError_.clear();
    if (!openDatabase()) {
        // Nothing may be stored into an archive whose index cannot be written.
        initError_ = "cannot open the archive database " + root + "dicomDB";
        // The driver's message is appended only when it is non-empty.
        if (util.errorMessage && *util.errorMessage) initError_ += std::string(": ") + util.errorMessage;
        engine::logError("failed to create dicomdb");
        util.close();
        stopThreadAndWait(dbThread);
        dbThread = nullptr;
        // Marked closed so that close(), which the destructor calls, returns at once instead of
        // touching the stopped thread and the closed connection.
        closed_ = true;
        return false;
    }

    // What an earlier run killed mid-work left in the temporary folders.
    archiveLeftovers::removeLeftovers(root);

    // Observers are registered only once the index is open, so no stored file or favourite can
    // arrive for a database that cannot write it. All three ids route to onNotification.
    auto* center = NSUI::NSNotificationCenter::getInstance();
    for (int32_t id : {NSUI::kNotifyStoredFile, NSUI::kNotifyCaptureWritten, NSUI::kNotifyFavoriteImage}) {
        center->addObserver(
            this, nullptr,
            [this](engine::Ref*, uint32_t nid, NSUI::NSNotificationData* data) { onNotification(nid, data); }, id);
    }
    ready = true;
    return true;
}

// Runs under dbLock. Any failing step returns false, and init turns that into the error text.
bool dicomDB::openDatabase() {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    if (!util.open(root + "dicomDB")) return false;
    if (util.tableExists("version")) {
        NSDBDataModel model;
        // A version table with no row counts as a failure. A stored version lower than
        // kSchemaVersion is raised (for example, stored 3 with kSchemaVersion 5 is rewritten to
        // 5). A higher stored version is left as it is.
        if (!util.query(kReadVersion, &model) || model.rowCount() < 1) return false;
        if (toInt(model.getText(0, 0)) < kSchemaVersion) {
            if (!util.execute(kWriteVersion, {int64_t{kSchemaVersion}})) {
                engine::logError("failed to update table 'version'.");
                return false;
            }
        }
    } else {
        if (!util.createTable(kVersionTable, "version") ||
            !util.execute(kInsertVersion, {int64_t{kSchemaVersion}})) {
            engine::logError("failed to create table 'version'.");
            return false;
        }
    }
    for (const auto& t : kTables) {
        if (util.tableExists(t[0])) continue;
        if (!util.createTable(t[1], t[0])) {
            engine::logError("failed to create table '%s'.", t[0]);
            return false;
        }
    }
    // Each index uses "if not exists", so running this on every open is harmless.
    if (!util.execute(kIndexes)) return false;
    return true;
}

// close() can be called more than once because closed_ guards it. It flips `ready` first, so a
// late queueRecord deletes its record instead of queueing it. It stops the thread before taking
// pending_, so no record can be written twice.
void dicomDB::close() {
    if (closed_) return;
    // Stored files announced in the last frames are still on the bus: take them now, so
    // that they are written below rather than freed with the bus.
    if (ready) NSUI::NSNotificationCenter::getInstance()->deliverPendingNow(this, NSUI::kNotifyStoredFile);
    closed_ = true;
    ready = false;
    NSUI::NSNotificationCenter::getInstance()->removeObservers(this);
    if (dbThread) {
        stopThreadAndWait(dbThread);
        dbThread = nullptr;
    }
    // Records the thread never reached are written now, before the connection goes.
    std::set<dcmSDK::DCM_MESSAGE*> left;
    {
        std::lock_guard<std::mutex> lock(pendingLock_);
        left.swap(pending_);
    }
    // The thread has stopped, so these records are written here on the caller's thread. Each one
    // is deleted whether or not storing it succeeded.
    for (dcmSDK::DCM_MESSAGE* record : left) {
        bool inserted = false;
        if (!storeRecord(*record, &inserted, nullptr)) engine::logError("failed to save new dicom record to DB");
        delete record;
    }
    // Requests still tracked are dropped without their callbacks ever running.
    for (dicomDBRequest* r : studyRequests_) r->release();
    studyRequests_.clear();
    // The connection is closed under the same lock that queries take.
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    util.close();
}

// ---------------------------------------------------------------------------------------
// Queued requests

void dicomDB::trackRequest(dicomDBRequest* request) {
    // The extra reference keeps a study request alive from queueing until requestDone untracks it.
    request->retain();
    studyRequests_.insert(request);
}

void dicomDB::untrackRequest(dicomDBRequest* request) {
    // The request is released only if it was actually tracked, so a second untrack does nothing.
    if (studyRequests_.erase(request)) request->release();
}

void dicomDB::requestPatients(ResultCallback callback) {
    // Before init has finished, or after close, the callback is never called.
    if (!ready) return;
    auto* r = new dicomDBRequest;
    r->type = dicomDBRequest::Patients;
    r->callback = std::move(callback);
    r->requestId = static_cast<int32_t>(NSUI::fileKey("db"));
    dbThread->addRequest(r);
    // Only this function's own reference is dropped here, once the request has been handed to the
    // thread.
    r->release();
}

void dicomDB::requestStudies(ResultCallback callback, const std::string& patientID, void* listener) {
    // An empty patient ID queues nothing.
    if (!ready || patientID.empty()) return;
    auto* r = new dicomDBRequest;
    r->type = dicomDBRequest::Studies;
    r->callback = std::move(callback);
    r->listener = listener;
    r->name = patientID;
    r->requestId = static_cast<int32_t>(NSUI::fileKey(patientID));
    trackRequest(r);
    // A request the thread refuses is untracked at once, so it is not held until close().
    if (!dbThread->addRequest(r)) untrackRequest(r);
    r->release();
    // The key passed here is the one just given as requestId.
    dbThread->promoteRequest(static_cast<int32_t>(NSUI::fileKey(patientID)));
}

void dicomDB::requestFavorites(ResultCallback callback) {
    if (!ready) return;
    auto* r = new dicomDBRequest;
    r->type = dicomDBRequest::Favorites;
    r->callback = std::move(callback);
    dbThread->addRequest(r);
    r->release();
}

// `done` receives one bool per key, in the order of `keys`, filled by runRequest. It is not called
// when not ready or when the request is cancelled.
void dicomDB::requestIndexed(std::vector<dicomImageKey> keys, std::function<void(const std::vector<bool>&)> done) {
    if (!ready) return;
    auto* r = new dicomDBRequest;
    r->type = dicomDBRequest::Indexed;
    r->keys = std::move(keys);
    r->indexedCallback = std::move(done);
    // Never promoted past the stored files it follows: no study request shares this key.
    r->requestId = static_cast<int32_t>(NSUI::fileKey("indexed images"));
    dbThread->addRequest(r);
    r->release();
}

// Clearing the listener makes requestDone skip the Studies callback while still freeing the model
// and untracking the request.
void dicomDB::detachListener(void* listener) {
    // Study requests are tracked from queueing to delivery, both on the main thread.
    for (dicomDBRequest* r : studyRequests_) {
        if (r->listener == listener) r->listener = nullptr;
    }
}

// Takes ownership of the record, which is deleted at once if the archive is not ready. It goes
// into pending_ before the request is queued, so close() can still write it if the thread never
// reaches it.
void dicomDB::queueRecord(dcmSDK::DCM_MESSAGE* record) {
    if (!record) return;
    if (!ready || !dbThread) {
        delete record;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(pendingLock_);
        pending_.insert(record);
    }
    auto* r = new dicomDBRequest;
    r->type = dicomDBRequest::StoredFile;
    r->record = record;
    // The key comes from the series folder, so every file of one series shares a requestId.
    r->requestId = static_cast<int32_t>(NSUI::fileKey(FIELD(*record, folder)));
    if (!dbThread->addRequest(r)) {
        // Thread stopping: close() writes whatever is still pending.
    }
    r->release();
}

// Whoever erases the record from pending_ first owns it, either the thread or close(), never both.
bool dicomDB::takePending(dcmSDK::DCM_MESSAGE* record) {
    std::lock_guard<std::mutex> lock(pendingLock_);
    return pending_.erase(record) > 0;
}

void dicomDB::onNotification(uint32_t id, NSUI::NSNotificationData* data) {
    if (!data) return;
    if (id == NSUI::kNotifyStoredFile) {
        // The pointer is taken over, and clearing it in the payload keeps the sender from freeing
        // the record as well.
        queueRecord(static_cast<dcmSDK::DCM_MESSAGE*>(data->pointer));
        data->pointer = nullptr;
    } else if (id == NSUI::kNotifyCaptureWritten) {
        float aspect = pictureAspect(data->text);
        // A favourite id below zero means nothing was added, so no kNotifyCaptureFavorite is
        // posted.
        int favoriteId = addCaptureFavorite(data->text, aspect);
        if (favoriteId >= 0) {
            auto* d = NSUI::NSNotificationData::create();
            d->text = data->text;
            d->floatValue = aspect;
            d->intValue = favoriteId;
            NSUI::NSNotificationCenter::getInstance()->post(nullptr, NSUI::kNotifyCaptureFavorite, d, nullptr, false);
            d->release();
        }
        ++favoritesAdded;
    } else if (id == NSUI::kNotifyFavoriteImage) {
        float scale = data->floatValue;
        // When intValue is 100 the scale is read from the file itself, falling back to 1.0 if the
        // file cannot be read.
        if (data->intValue == 100) {
            dcmSDK::dcmReadTag reader;
            scale = reader.setFile(data->text.c_str()) ? reader.getImageScale() : 1.0f;
        }
        addImageFavorite(data->text, scale);
        ++favoritesAdded;
    }
}

// Runs on the database thread, holding dbLock for the whole request.
void dicomDB::runRequest(dicomDBRequest* request) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    if (request->type == dicomDBRequest::StoredFile) {
        dcmSDK::DCM_MESSAGE* record = request->record;
        request->record = nullptr;
        // If takePending fails, close() has already taken this record and will write and free it.
        if (!record || !takePending(record)) return;  // close() has it
        // Cleared so that a failed store leaves no JSON, and requestDone then announces nothing.
        request->name.clear();
        // Written even while close() runs: the connection stays open until this returns.
        bool inserted = false;
        std::string json;
        auto* model = new NSDBDataModel;
        if (!storeRecordWithRow(*record, &inserted, &json, model)) {
            engine::logError("failed to save new dicom record to DB");
            delete record;
            delete model;
            return;
        }
        request->name = json;
        delete record;
        // A record that matched an existing row produces JSON but no model, so no
        // kNotifyNewImageRow follows.
        if (!inserted) {
            delete model;
            return;
        }
        request->userData = model;
        return;
    }
    if (request->type == dicomDBRequest::Indexed) {
        request->indexed.reserve(request->keys.size());
        for (const dicomImageKey& key : request->keys) request->indexed.push_back(imageIndexed(key));
        return;
    }
    // The model is attached before querying, so it reaches requestDone even if the query fails. An
    // unknown type gets an empty model.
    auto* model = new NSDBDataModel;
    request->userData = model;
    if (request->type == dicomDBRequest::Patients) {
        queryPatients(model);
    } else if (request->type == dicomDBRequest::Studies) {
        queryStudies(request->name, model);
    } else if (request->type == dicomDBRequest::Favorites) {
        queryFavorites(model);
    }
}

void dicomDB::requestDone(NSUI::NSThreadRequest* base) {
    auto* request = static_cast<dicomDBRequest*>(base);
    // The model is taken out first, so each branch below decides whether to deliver it or free it.
    NSDBDataModel* model = request->result();
    request->userData = nullptr;
    bool wasTracked = studyRequests_.count(request) > 0;
    // A cancelled request frees its model and untracks itself without calling anyone.
    if (request->cancelled) {
        delete model;
        if (wasTracked) untrackRequest(request);
        return;
    }
    switch (request->type) {
        case dicomDBRequest::Indexed:
            delete model;
            if (request->indexedCallback) request->indexedCallback(request->indexed);
            break;
        case dicomDBRequest::Studies:
            // The callback runs only while a listener is attached and there is at least one row.
            // It does not keep the model, which is freed right after.
            if (request->listener && model && model->rowCount() > 0 && request->callback) request->callback(model);
            delete model;
            untrackRequest(request);
            break;
        case dicomDBRequest::Patients:
        case dicomDBRequest::Favorites:
            if (model && model->rowCount() > 0 && request->callback) request->callback(model);
            delete model;
            break;
        case dicomDBRequest::StoredFile: {
            // The folder comes from the JSON's dcmFolder key. Empty JSON or a missing key means
            // there is no cache to clear and nothing to post.
            std::string folder = request->name.empty() ? std::string() : NSUI::UIJson::getJsonString(request->name, "dcmFolder");
            if (folder.empty()) {
                delete model;
                break;
            }
            // The series just gained an image, so its cached files are dropped.
            removeSeriesFiles(folder);
            auto* center = NSUI::NSNotificationCenter::getInstance();
            auto* d = NSUI::NSNotificationData::create();
            d->text = request->name;
            center->post(this, NSUI::kNotifyNewImageJson, d, nullptr, false);
            d->release();
            // The model is non-null only when runRequest inserted a new row.
            if (model) {
                // A receiver of kNotifyNewImageRow takes the model over by clearing `pointer`; otherwise it
                // goes with the payload.
                auto* d2 = OwningNotificationData<NSDBDataModel>::create(model);
                d2->text = request->name;
                center->post(nullptr, NSUI::kNotifyNewImageRow, d2, nullptr, false);
                d2->release();
            }
            break;
        }
        default:
            delete model;
    }
}

// Nothing is deleted for a folder that does not resolve inside the root. Six files, thrumb0 to
// thrumb5, are removed; the error_code overload ignores any that are missing.
void dicomDB::removeSeriesFiles(const std::string& folder) {
    std::string abs;
    if (!archivePaths::resolveInside(root, folder, abs)) return;
    archivePaths::deleteSeriesCache(abs);
    std::error_code ec;
    for (int i = 0; i <= 5; ++i) fs::remove(fs::path(abs) / NSUI::formatText("thrumb%d", i), ec);
}
