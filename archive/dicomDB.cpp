#include "archive/dicomDB.h"

#include "archive/ArchivePaths.h"
#include "archive/Leftovers.h"
#include "archive/OwningNotificationData.h"
#include "archive/dicomDBRequest.h"
#include "archive/dicomDBThread.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSText.h"
#include "framework/UIJson.h"
#include "toolkit/dcmSDK.h"

#include <cstdio>
#include <cstring>
#include <vector>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using NSUI::DBParams;
using NSUI::NSDBDataModel;
using NSUI::rowId;

namespace {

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

const char* const kVersionTable = "create table version (ID integer primary key autoincrement,version integer);";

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

// Statements; every value is a bound parameter in the place the template puts it.
const char* const L1 = "select ID,updateTime from patient where name=? and patientIDHospital=?";
const char* const L2 = "select ID from study where studyUID=? and patientID=?";
const char* const L3 = "select ID from series where seriesUID=? and studyID=?";
const char* const L4 = "select ID from image where imageUID=? and seriesID=?";
const char* const I1 = "update patient set updateTime=? where ID=?";
const char* const I2 =
    "insert into patient(name,patientIDHospital,birthday,sex,updateTime) values (?,?,?,?,?)";
const char* const I3 = "select ID from patient where name=? and patientIDHospital=?";
const char* const I4 = "update study set updateTime=? where ID=?";
const char* const I5 =
    "insert into study(patientID,studyUID,studyIDHospital,studyDesc,date,time,updateTime) values (?,?,?,?,?,?,?)";
const char* const I6 = "update series set updateTime=? where ID=?";
const char* const I7 =
    "insert into series(studyID,seriesUID,date,time,studyDesc,seriesDesc,updateTime,path) values "
    "(?,?,?,?,?,?,?,?)";
const char* const I8 = "insert into image(seriesID,imageUID,instanceID,file) values (?,?,?,?)";
const char* const Q1 = "select ID,patientIDHospital,name,birthday,sex from patient order by updateTime desc";
const char* const Q2 =
    "select series.updateTime,series.studyDesc,path from patient,study,series where patient.ID=study.patientID "
    "and study.ID=series.studyID and patient.ID=? order by series.updateTime";
const char* const Q3 = "select count() from patient,study where patient.ID=study.patientID and patient.ID=?";
const char* const Q4 =
    "select count() from patient,study,series where patient.ID=study.patientID and study.ID=series.studyID and "
    "patient.ID=?";
const char* const Q5 =
    "select count() from patient,study,series,image where patient.ID=study.patientID and "
    "study.ID=series.studyID and image.seriesID=series.ID and patient.ID=?";
const char* const Q6 =
    "select ID,patientID,studyIDHospital,date,time,studyDesc from study where patientID=? order by updateTime "
    "desc";
const char* const Q7 =
    "select series.ID,series.seriesUID,series.date,series.time,seriesDesc,path from study,series where "
    "study.ID=series.studyID and study.ID=? order by series.updateTime desc";
// The first image only: a series of 10,000 images is not read whole to find it.
const char* const Q8 =
    "select image.ID,imageUID,file from series,image where image.seriesID=series.ID and series.ID=? "
    "order by image.ID limit 1";
const char* const Q8count = "select count() from image where seriesID=?";
const char* const Q9 =
    "select series.ID,series.seriesUID,series.date,series.time,seriesDesc,path from series where series.ID=?";
const char* const Q10 =
    "select ID,type,message,icon,image,updateTime,scale from favorite where valid=1 order by updateTime "
    "asc,ID asc";
const char* const Q11 =
    "select instanceID,file from image where image.seriesID=? order by CAST(instanceID as UNSIGNED)";
const char* const F2 =
    "insert into favorite(ID,type,message,icon,image,valid,updateTime,scale) values (?,3,'','','',1,?,1.0)";
const char* const F3 =
    "insert into favorite(ID,type,message,icon,image,valid,updateTime,scale) values (?,?,'','',?,1,?,?)";
const char* const F4 = "delete from favorite where ID=?";
const char* const F5 = "delete from favoriteDetail where favoriteID=?";
const char* const D1 = "select studyID,path from series where id=?";
const char* const D2 = "select patientID from study where id=?";
const char* const D3 = "delete from image where seriesID=?";
const char* const D4 = "delete from series where id=?";
const char* const D5 = "select id from series where studyID=?";
const char* const D6 = "delete from study where id=?";
const char* const D7 = "select id from study where patientID=?";
const char* const D8 = "delete from patient where id=?";
const char* const D9 = "select id,path from series where studyID=?";
const char* const D10 = "delete from series where studyID=?";
const char* const D11 = "delete from study where patientID=?";
const char* const D12 = "select id from patient where id=?";
const char* const N1 = "select ID from neighbor where appid=?";
const char* const N2 = "update neighbor set device=?,name=?,wifi=?,port=?,ip=?  where ID=?";
const char* const N3 =
    "insert into neighbor(device,name,lastTime,saveType,ip,port,appid,wifi) values (?,?,'',3,?,?,?,?)";
const char* const N4 = "update neighbor set wifi=?  where ID=?";
const char* const N5 = "select device,name,lastTime,saveType,ip,ID,wifi,appid,port from neighbor order by lastTime desc";

// "YYYYMMDD" as "YYYY.MM.DD"; anything else as stored.
std::string displayDate(const std::string& d) {
    if (d.size() != 8) return d;
    return d.substr(0, 4) + "." + d.substr(4, 2) + "." + d.substr(6, 2);
}

std::string field(const char* text, size_t size) {
    size_t n = 0;
    while (n < size && text[n]) ++n;
    return std::string(text, n);
}

#define FIELD(rec, name) field((rec).name, sizeof((rec).name))

// root + folder + "/" + file without doubled separators.
std::string joinPath(const std::string& root, const std::string& folder, const std::string& file) {
    std::string p = root + folder;
    if (!p.empty() && p.back() != '/') p += '/';
    return p + file;
}

int toInt(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 10)); }

// A DICOM text without the blanks its value may be padded with.
std::string trimmed(const char* text) {
    std::string s(text);
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Values read from the first image of a series for the study list.
struct SeriesImageInfo {
    bool opened = false;
    bool hasSize = false;
    std::string columns, rows, institution, modality, exposure, seriesNumber;
};

SeriesImageInfo readSeriesImage(const std::string& path, int language) {
    SeriesImageInfo info;
    dcmSDK::dcmReader reader;
    reader.setLanguage(static_cast<dcmSDK::LanguageType>(language));
    if (!reader.setFile(path.c_str())) return info;
    info.opened = true;
    char buf[1024];
    uint16_t cols = 0, rows = 0;
    bool hasCols = reader.readDicomTagUint16(0x0028, 0x0011, cols);
    bool hasRows = reader.readDicomTagUint16(0x0028, 0x0010, rows);
    info.hasSize = hasCols && hasRows;
    info.columns = NSUI::formatText("%u", unsigned(cols));
    info.rows = NSUI::formatText("%u", unsigned(rows));
    if (reader.readDicomTagString(0x0008, 0x0080, buf, sizeof buf)) info.institution = buf;
    if (reader.readDicomTagString(0x0008, 0x0060, buf, sizeof buf)) info.modality = buf;
    if (info.modality.rfind("CT", 0) == 0) {
        // Only the values the file holds: "120kV 250mA", "120kV", "250mA" or nothing.
        std::string kv, ma;
        if (reader.readDicomTagString(0x0018, 0x0060, buf, sizeof buf)) kv = trimmed(buf);
        if (reader.readDicomTagString(0x0018, 0x1151, buf, sizeof buf)) ma = trimmed(buf);
        if (!kv.empty()) info.exposure = kv + "kV";
        if (!ma.empty()) info.exposure += (info.exposure.empty() ? "" : " ") + ma + "mA";
    }
    if (reader.readDicomTagString(0x0020, 0x0011, buf, sizeof buf)) info.seriesNumber = buf;
    return info;
}

}  // namespace

dicomDBRequest::~dicomDBRequest() { delete result(); }

void dicomDBThread::runRequest(NSUI::NSThreadRequest* request) {
    owner->runRequest(static_cast<dicomDBRequest*>(request));
}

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

bool dicomDB::init() {
    schemaVersion = kSchemaVersion;
    ready = false;
    closed_ = false;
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
        if (util.errorMessage && *util.errorMessage) initError_ += std::string(": ") + util.errorMessage;
        engine::logError("failed to create dicomdb");
        util.close();
        stopThreadAndWait(dbThread);
        dbThread = nullptr;
        closed_ = true;
        return false;
    }

    // What an earlier run killed mid-work left in the temporary folders.
    archiveLeftovers::removeLeftovers(root);

    auto* center = NSUI::NSNotificationCenter::getInstance();
    for (int32_t id : {NSUI::kNotifyStoredFile, NSUI::kNotifyCaptureWritten, NSUI::kNotifyFavoriteImage}) {
        center->addObserver(
            this, nullptr,
            [this](engine::Ref*, uint32_t nid, NSUI::NSNotificationData* data) { onNotification(nid, data); }, id);
    }
    ready = true;
    return true;
}

bool dicomDB::openDatabase() {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    if (!util.open(root + "dicomDB")) return false;
    if (util.tableExists("version")) {
        NSDBDataModel model;
        if (!util.query("select version from version", &model) || model.rowCount() < 1) return false;
        if (toInt(model.getText(0, 0)) < kSchemaVersion) {
            if (!util.execute("update version set version=?", {int64_t{kSchemaVersion}})) {
                engine::logError("failed to update table 'version'.");
                return false;
            }
        }
    } else {
        if (!util.createTable(kVersionTable, "version") ||
            !util.execute("insert into version(version) values (?)", {int64_t{kSchemaVersion}})) {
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
    if (!util.execute(kIndexes)) return false;
    return true;
}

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
    for (dcmSDK::DCM_MESSAGE* record : left) {
        bool inserted = false;
        if (!storeRecord(*record, &inserted, nullptr)) engine::logError("failed to save new dicom record to DB");
        delete record;
    }
    for (dicomDBRequest* r : studyRequests_) r->release();
    studyRequests_.clear();
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    util.close();
}

// ---------------------------------------------------------------------------------------
// Queued requests

void dicomDB::trackRequest(dicomDBRequest* request) {
    request->retain();
    studyRequests_.insert(request);
}

void dicomDB::untrackRequest(dicomDBRequest* request) {
    if (studyRequests_.erase(request)) request->release();
}

void dicomDB::requestPatients(ResultCallback callback) {
    if (!ready) return;
    auto* r = new dicomDBRequest;
    r->type = dicomDBRequest::Patients;
    r->callback = std::move(callback);
    r->requestId = static_cast<int32_t>(NSUI::fileKey("db"));
    dbThread->addRequest(r);
    r->release();
}

void dicomDB::requestStudies(ResultCallback callback, const std::string& patientID, void* listener) {
    if (!ready || patientID.empty()) return;
    auto* r = new dicomDBRequest;
    r->type = dicomDBRequest::Studies;
    r->callback = std::move(callback);
    r->listener = listener;
    r->name = patientID;
    r->requestId = static_cast<int32_t>(NSUI::fileKey(patientID));
    trackRequest(r);
    if (!dbThread->addRequest(r)) untrackRequest(r);
    r->release();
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

void dicomDB::detachListener(void* listener) {
    // Study requests are tracked from queueing to delivery, both on the main thread.
    for (dicomDBRequest* r : studyRequests_) {
        if (r->listener == listener) r->listener = nullptr;
    }
}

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
    r->requestId = static_cast<int32_t>(NSUI::fileKey(FIELD(*record, folder)));
    if (!dbThread->addRequest(r)) {
        // Thread stopping: close() writes whatever is still pending.
    }
    r->release();
}

bool dicomDB::takePending(dcmSDK::DCM_MESSAGE* record) {
    std::lock_guard<std::mutex> lock(pendingLock_);
    return pending_.erase(record) > 0;
}

void dicomDB::onNotification(uint32_t id, NSUI::NSNotificationData* data) {
    if (!data) return;
    if (id == NSUI::kNotifyStoredFile) {
        queueRecord(static_cast<dcmSDK::DCM_MESSAGE*>(data->pointer));
        data->pointer = nullptr;
    } else if (id == NSUI::kNotifyCaptureWritten) {
        float aspect = pictureAspect(data->text);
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
        if (data->intValue == 100) {
            dcmSDK::dcmReadTag reader;
            scale = reader.setFile(data->text.c_str()) ? reader.getImageScale() : 1.0f;
        }
        addImageFavorite(data->text, scale);
        ++favoritesAdded;
    }
}

void dicomDB::runRequest(dicomDBRequest* request) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    if (request->type == dicomDBRequest::StoredFile) {
        dcmSDK::DCM_MESSAGE* record = request->record;
        request->record = nullptr;
        if (!record || !takePending(record)) return;  // close() has it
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
        if (!inserted) {
            delete model;
            return;
        }
        request->userData = model;
        return;
    }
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
    NSDBDataModel* model = request->result();
    request->userData = nullptr;
    bool wasTracked = studyRequests_.count(request) > 0;
    if (request->cancelled) {
        delete model;
        if (wasTracked) untrackRequest(request);
        return;
    }
    switch (request->type) {
        case dicomDBRequest::Studies:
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
            std::string folder = request->name.empty() ? std::string() : NSUI::UIJson::getJsonString(request->name, "dcmFolder");
            if (folder.empty()) {
                delete model;
                break;
            }
            removeSeriesFiles(folder);
            auto* center = NSUI::NSNotificationCenter::getInstance();
            auto* d = NSUI::NSNotificationData::create();
            d->text = request->name;
            center->post(this, NSUI::kNotifyNewImageJson, d, nullptr, false);
            d->release();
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

void dicomDB::removeSeriesFiles(const std::string& folder) {
    std::string abs;
    if (!archivePaths::resolveInside(root, folder, abs)) return;
    archivePaths::deleteSeriesCache(abs);
    std::error_code ec;
    for (int i = 0; i <= 5; ++i) fs::remove(fs::path(abs) / NSUI::formatText("thrumb%d", i), ec);
}

// ---------------------------------------------------------------------------------------
// Queries

bool dicomDB::queryPatients(NSDBDataModel* model) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    model->clear();
    NSDBDataModel patients, series, count;
    if (!util.query(Q1, &patients)) {
        engine::logError("failed to search DB.");
        model->clear();
        return false;
    }
    for (int i = 0; i < patients.rowCount(); ++i) {
        auto id = rowId(patients.getText(i, 0));
        if (!util.query(Q2, &series, {id})) {
            engine::logError("failed to search DB.");
            model->clear();
            return false;
        }
        if (series.rowCount() == 0) continue;
        std::string counts[3];
        const char* countQueries[3] = {Q3, Q4, Q5};
        for (int c = 0; c < 3; ++c) {
            if (!util.query(countQueries[c], &count, {id})) {
                engine::logError("failed to search DB.");
                model->clear();
                return false;
            }
            counts[c] = count.getText(0, 0);
        }
        model->addText(patients.getText(i, 0));
        model->addText(patients.getText(i, 1));
        model->addText(patients.getText(i, 2));
        model->addText(displayDate(patients.getText(i, 3)));
        model->addText(patients.getText(i, 4));
        model->addText(series.getText(0, 0));
        model->addText(series.getText(0, 1));
        model->addText(series.getText(0, 2));
        for (auto& c : counts) model->addText(c);
        model->endRow();
    }
    return true;
}

bool dicomDB::hasPatients() {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    NSDBDataModel m;
    return util.query("select ID from patient limit 1", &m) && m.rowCount() > 0;
}

bool dicomDB::queryStudies(const std::string& patientID, NSDBDataModel* model) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    model->clear();
    NSDBDataModel studies, series, first, count;
    if (!util.query(Q6, &studies, {rowId(patientID)})) {
        engine::logError("failed to search DB.");
        model->clear();
        return false;
    }
    for (int s = 0; s < studies.rowCount(); ++s) {
        model->addText("study");
        model->addText(studies.getText(s, 0));
        model->addText(studies.getText(s, 1));
        model->addText(studies.getText(s, 2));
        model->addText(displayDate(studies.getText(s, 3)));
        model->addText(studies.getText(s, 5));
        model->endRow();
        if (!util.query(Q7, &series, {rowId(studies.getText(s, 0))})) {
            engine::logError("failed to search DB.");
            model->clear();
            return false;
        }
        for (int r = 0; r < series.rowCount(); ++r) {
            auto sid = rowId(series.getText(r, 0));
            if (!util.query(Q8, &first, {sid}) || !util.query(Q8count, &count, {sid})) {
                engine::logError("failed to search DB.");
                model->clear();
                return false;
            }
            if (first.rowCount() == 0) continue;
            std::string path = series.getText(r, 5);
            SeriesImageInfo info = readSeriesImage(joinPath(root, path, first.getText(0, 2)), language);
            if (!info.opened || !info.hasSize) continue;
            model->addText(series.getText(r, 0));
            model->addText(patientID);
            model->addText(series.getText(r, 2) + " " + series.getText(r, 3));
            model->addText(series.getText(r, 4));
            model->addText(path);
            model->addText(count.getText(0, 0));
            model->addText(info.columns);
            model->addText(info.rows);
            model->addText(info.institution.empty() ? "Unknown Institution" : info.institution);
            model->addText(info.modality.empty() ? "Unknown" : info.modality);
            model->addText(info.exposure);
            model->addText(info.seriesNumber);
            model->endRow();
        }
    }
    return true;
}

std::string dicomDB::seriesImageCount(const std::string& seriesID) {
    NSDBDataModel m;
    if (!util.query("pragma data_version", &m)) return std::string();
    long long version = std::atoll(m.getText(0, 0).c_str());
    if (version != dataVersion_) {
        imageCounts_.clear();
        dataVersion_ = version;
    }
    auto it = imageCounts_.find(seriesID);
    if (it != imageCounts_.end()) return NSUI::formatText("%lld", it->second);
    if (!util.query(Q8count, &m, {rowId(seriesID)}) || m.rowCount() == 0) return std::string();
    imageCounts_[seriesID] = std::atoll(m.getText(0, 0).c_str());
    return m.getText(0, 0);
}

bool dicomDB::newImageSeriesRow(const std::string& seriesID, NSDBDataModel* model) {
    model->clear();
    NSDBDataModel series, first;
    auto sid = rowId(seriesID);
    std::string images = seriesImageCount(seriesID);
    if (!util.query(Q9, &series, {sid}) || !util.query(Q8, &first, {sid}) || images.empty()) {
        engine::logError("failed to search DB.");
        model->clear();
        return false;
    }
    if (series.rowCount() == 0) return false;
    std::string path = series.getText(0, 5);
    SeriesImageInfo info;
    if (first.rowCount() > 0) info = readSeriesImage(joinPath(root, path, first.getText(0, 2)), language);
    model->addText(series.getText(0, 0));
    model->addText(series.getText(0, 2) + " " + series.getText(0, 3));
    model->addText(series.getText(0, 4));
    model->addText(path);
    model->addText(images);
    model->addText(info.columns);
    model->addText(info.rows);
    model->addText(info.institution);
    model->addText(info.modality);
    model->addText(info.exposure);
    model->addText(info.seriesNumber);
    model->endRow();
    return true;
}

bool dicomDB::queryFavorites(NSDBDataModel* model) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    model->clear();
    NSDBDataModel rows;
    if (!util.query(Q10, &rows)) {
        engine::logError("failed to search DB.");
        return false;
    }
    std::string writable = engine::getWritablePath();
    for (int i = 0; i < rows.rowCount(); ++i) {
        if (rows.columnCount(i) != 7) continue;
        for (int c = 0; c < 7; ++c) model->addText(c == 4 ? writable + rows.getText(i, c) : rows.getText(i, c));
        model->endRow();
    }
    return true;
}

void dicomDB::getSeriesImages(NSDBDataModel* model, const std::string& seriesID) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    model->clear();
    if (!util.query(Q11, model, {rowId(seriesID)})) {
        model->clear();
        engine::logError("failed to search DB.");
    }
}

// ---------------------------------------------------------------------------------------
// Stored files

bool dicomDB::lookupRecord(const dcmSDK::DCM_MESSAGE& rec, dicomDBLookup& lookup) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    lookup = dicomDBLookup();
    NSDBDataModel m;
    if (!util.query(L1, &m, {FIELD(rec, patientName), FIELD(rec, patientID)})) {
        engine::logError("failed to search DB.");
        return false;
    }
    if (m.rowCount() == 0) return true;
    lookup.found[0] = true;
    lookup.patientID = m.getText(0, 0);
    lookup.updateTime = m.getText(0, 1);
    if (!util.query(L2, &m, {FIELD(rec, studyUID), rowId(lookup.patientID)})) {
        engine::logError("failed to search DB.");
        return false;
    }
    if (m.rowCount() == 0) return true;
    lookup.found[1] = true;
    lookup.studyID = m.getText(0, 0);
    if (!util.query(L3, &m, {FIELD(rec, seriesUID), rowId(lookup.studyID)})) {
        engine::logError("failed to search DB.");
        return false;
    }
    if (m.rowCount() == 0) return true;
    lookup.found[2] = true;
    lookup.seriesID = m.getText(0, 0);
    if (!util.query(L4, &m, {FIELD(rec, sopInstanceUID), rowId(lookup.seriesID)})) {
        engine::logError("failed to search DB.");
        return false;
    }
    if (m.rowCount() == 0) return true;
    lookup.found[3] = true;
    lookup.imageID = m.getText(0, 0);
    return true;
}

bool dicomDB::insertRecord(const dcmSDK::DCM_MESSAGE& rec, dicomDBLookup& lookup) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    if (!util.beginTransaction()) return false;
    const std::string now = NSUI::nowText();
    NSDBDataModel m;
    auto fail = [&](const char* level) {
        engine::logError("failed to insert record into %s.", level);
        util.rollback();
        return false;
    };
    std::string patientID = lookup.patientID, studyID = lookup.studyID, seriesID = lookup.seriesID,
                imageID = lookup.imageID;
    if (lookup.found[0]) {
        if (!util.execute(I1, {now, rowId(patientID)})) return fail("patient");
    } else {
        if (!util.execute(I2, {FIELD(rec, patientName), FIELD(rec, patientID), FIELD(rec, birthDate), FIELD(rec, sex), now}) ||
            !util.query(I3, &m, {FIELD(rec, patientName), FIELD(rec, patientID)}) || m.rowCount() == 0)
            return fail("patient");
        patientID = m.getText(0, 0);
    }
    if (lookup.found[1]) {
        if (!util.execute(I4, {now, rowId(studyID)})) return fail("study");
    } else {
        if (!util.execute(I5, {rowId(patientID), FIELD(rec, studyUID), FIELD(rec, studyID), FIELD(rec, studyDescription),
                               FIELD(rec, studyDate), FIELD(rec, studyTime), now}) ||
            !util.query(L2, &m, {FIELD(rec, studyUID), rowId(patientID)}) || m.rowCount() == 0)
            return fail("study");
        studyID = m.getText(0, 0);
    }
    if (lookup.found[2]) {
        if (!util.execute(I6, {now, rowId(seriesID)})) return fail("series");
    } else {
        if (!util.execute(I7, {rowId(studyID), FIELD(rec, seriesUID), FIELD(rec, seriesDate), FIELD(rec, seriesTime),
                               FIELD(rec, studyDescription), FIELD(rec, seriesDescription), now, FIELD(rec, folder)}) ||
            !util.query(L3, &m, {FIELD(rec, seriesUID), rowId(studyID)}) || m.rowCount() == 0)
            return fail("series");
        seriesID = m.getText(0, 0);
    }
    if (!lookup.found[3]) {
        if (!util.execute(I8, {rowId(seriesID), FIELD(rec, sopInstanceUID), FIELD(rec, instanceNumber), FIELD(rec, fileName)}) ||
            !util.query(L4, &m, {FIELD(rec, sopInstanceUID), rowId(seriesID)}) || m.rowCount() == 0)
            return fail("image");
        imageID = m.getText(0, 0);
    }
    if (!util.commit()) {
        util.rollback();
        imageCounts_.clear();
        return false;
    }
    if (!lookup.found[3]) {
        auto it = imageCounts_.find(seriesID);
        if (it != imageCounts_.end()) ++it->second;
    }
    lookup.patientID = patientID;
    lookup.studyID = studyID;
    lookup.seriesID = seriesID;
    lookup.imageID = imageID;
    return true;
}

bool dicomDB::storeRecord(const dcmSDK::DCM_MESSAGE& rec, bool* inserted, std::string* json,
                          const dicomDBLookup* known) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    if (inserted) *inserted = false;
    dicomDBLookup lookup;
    if (known) {
        lookup = *known;
    } else if (!lookupRecord(rec, lookup)) {
        return false;
    }
    dicomDBLookup before = lookup;
    if (!lookup.found[3]) {
        if (!insertRecord(rec, lookup)) return false;
        if (inserted) *inserted = true;
    }
    if (json) {
        auto level = [&](int i) { return std::string(before.found[i] ? "0" : "1"); };
        const std::pair<const char*, std::string> members[] = {
            {"patientID", lookup.patientID},
            {"studyID", lookup.studyID},
            {"seriesID", lookup.seriesID},
            {"studyIDHospital", FIELD(rec, studyID)},
            {"patientIDHospital", FIELD(rec, patientID)},
            {"name", FIELD(rec, patientName)},
            {"sex", FIELD(rec, sex)},
            {"birthday", FIELD(rec, birthDate)},
            {"updateTime", before.updateTime},
            {"studyDate", displayDate(FIELD(rec, studyDate))},
            {"studyDesc", FIELD(rec, studyDescription)},
            {"studyNumber", level(1)},
            {"seriesNumber", level(2)},
            {"imageNumber", level(3)},
            {"dcmFolder", FIELD(rec, folder)},
        };
        json->clear();
        for (const auto& [key, value] : members) NSUI::UIJson::setJsonString(*json, key, value);
    }
    return true;
}

bool dicomDB::beginBatch() {
    dbLock.lock();
    if (!util.beginTransaction()) {
        dbLock.unlock();
        return false;
    }
    return true;
}

bool dicomDB::endBatch() {
    bool ok = util.commit();
    if (!ok) {
        util.rollback();
        imageCounts_.clear();
    }
    dbLock.unlock();
    return ok;
}

bool dicomDB::storeRecordWithRow(const dcmSDK::DCM_MESSAGE& rec, bool* inserted, std::string* json,
                                 NSDBDataModel* row) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    bool added = false;
    if (!storeRecord(rec, &added, json)) return false;
    if (inserted) *inserted = added;
    if (!added || !row) return true;
    // The series row is found again by its UIDs, which the insert just indexed.
    dicomDBLookup lookup;
    if (!lookupRecord(rec, lookup) || !lookup.found[2]) return true;
    newImageSeriesRow(lookup.seriesID, row);
    return true;
}

bool dicomDB::imageExists(const dcmSDK::DCM_MESSAGE& rec) {
    dicomDBLookup lookup;
    return lookupRecord(rec, lookup) && lookup.found[3];
}

// ---------------------------------------------------------------------------------------
// Deletions: rows first, committed, then the folders.

bool dicomDB::deleteSeries(const std::string& seriesID, std::string* reason) {
    std::string path;
    bool studyDeleted = false, patientDeleted = false;
    {
        std::lock_guard<std::recursive_mutex> lock(dbLock);
        imageCounts_.clear();
        if (!util.beginTransaction()) return databaseFailed(reason);
        NSDBDataModel m;
        auto fail = [&] {
            databaseFailed(reason);
            util.rollback();
            return false;
        };
        auto sid = rowId(seriesID);
        if (!util.query(D1, &m, {sid})) return fail();
        if (m.rowCount() == 0) {
            util.rollback();
            if (reason) *reason = "no such series " + seriesID;
            return false;
        }
        std::string studyID = m.getText(0, 0);
        path = m.getText(0, 1);
        if (!util.query(D2, &m, {rowId(studyID)})) return fail();
        std::string patientID = m.getText(0, 0);
        if (!util.execute(D3, {sid}) || !util.execute(D4, {sid})) return fail();
        if (!util.query(D5, &m, {rowId(studyID)})) return fail();
        if (m.rowCount() == 0) {
            if (!util.execute(D6, {rowId(studyID)})) return fail();
            studyDeleted = true;
            if (!patientID.empty()) {
                if (!util.query(D7, &m, {rowId(patientID)})) return fail();
                if (m.rowCount() == 0) {
                    if (!util.execute(D8, {rowId(patientID)})) return fail();
                    patientDeleted = true;
                }
            }
        }
        if (!util.commit()) return fail();
    }
    std::vector<std::string> kept;
    removeFolder(path, kept);
    std::string study = archivePaths::parentOf(path);
    if (patientDeleted) {
        removeFolder(archivePaths::parentOf(study), kept);
    } else if (studyDeleted) {
        std::string abs;
        std::error_code ec;
        if (archivePaths::resolveInside(root, study, abs)) fs::remove(abs, ec);  // only when empty
    }
    return foldersRemoved(kept, reason);
}

bool dicomDB::deletePatient(const std::string& patientID, std::string* reason) {
    std::vector<std::string> paths;
    {
        std::lock_guard<std::recursive_mutex> lock(dbLock);
        imageCounts_.clear();
        if (!util.beginTransaction()) return databaseFailed(reason);
        auto fail = [&] {
            databaseFailed(reason);
            util.rollback();
            return false;
        };
        auto pid = rowId(patientID);
        NSDBDataModel m, studies, series;
        if (!util.query(D12, &m, {pid})) return fail();
        if (m.rowCount() == 0) {
            util.rollback();
            if (reason) *reason = "no such patient " + patientID;
            return false;
        }
        if (!util.query(D7, &studies, {pid})) return fail();
        for (int s = 0; s < studies.rowCount(); ++s) {
            auto stid = rowId(studies.getText(s, 0));
            if (!util.query(D9, &series, {stid})) return fail();
            for (int r = 0; r < series.rowCount(); ++r) {
                if (!util.execute(D3, {rowId(series.getText(r, 0))})) return fail();
                paths.push_back(series.getText(r, 1));
            }
            if (!util.execute(D10, {stid})) return fail();
        }
        if (!util.execute(D11, {pid}) || !util.execute(D8, {pid})) return fail();
        if (!util.commit()) return fail();
    }
    std::vector<std::string> kept;
    std::set<std::string> patientFolders;
    for (const std::string& path : paths) {
        removeFolder(path, kept);
        std::string patient = archivePaths::parentOf(archivePaths::parentOf(path));
        if (!patient.empty()) patientFolders.insert(patient);
    }
    for (const std::string& p : patientFolders) removeFolder(p, kept);
    return foldersRemoved(kept, reason);
}

bool dicomDB::databaseFailed(std::string* reason) {
    if (reason) {
        *reason = "the archive database could not be changed";
        if (util.errorMessage && *util.errorMessage) *reason += std::string(": ") + util.errorMessage;
    }
    return false;
}

void dicomDB::removeFolder(const std::string& relative, std::vector<std::string>& kept) {
    std::string abs;
    // A path that leads outside the archive names nothing of the archive: nothing to remove.
    if (relative.empty() || !archivePaths::resolveInside(root, relative, abs)) return;
    archivePaths::deleteSeriesCache(abs);
    std::error_code ec;
    if (!fs::exists(root + relative, ec)) return;  // gone already: nothing kept
    if (!archivePaths::removeInside(root, relative, 1)) kept.push_back(root + relative);
}

bool dicomDB::foldersRemoved(const std::vector<std::string>& kept, std::string* reason) {
    if (kept.empty()) return true;
    for (const std::string& folder : kept) engine::logError("failed to remove %s", folder.c_str());
    if (reason) {
        *reason = "the rows are deleted but the files in " + kept.front() + " could not be removed";
        if (kept.size() > 1)
            *reason += NSUI::formatText(" (nor could %d other folder%s)", static_cast<int>(kept.size() - 1),
                                        kept.size() > 2 ? "s" : "");
    }
    return false;
}

bool dicomDB::patientExists(const std::string& patientID) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    if (!util.beginTransaction()) return false;
    NSDBDataModel m;
    if (util.query(D12, &m, {rowId(patientID)}) && m.rowCount() > 0) {
        util.commit();
        return true;
    }
    util.rollback();
    return false;
}

// ---------------------------------------------------------------------------------------
// Favourites

int dicomDB::maxValue(const std::string& table, const std::string& column, bool* ok) {
    NSDBDataModel m;
    // Table and column are fixed names of this file, never outside input.
    if (!util.query("select max(" + column + ") from " + table, &m)) {
        engine::logError("failed to search DB.");
        *ok = false;
        return 0;
    }
    *ok = true;
    return toInt(m.getText(0, 0));  // "None" on an empty table reads as 0
}

int dicomDB::addFavorite(int type, const std::string& path, float scale) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    if (!util.beginTransaction()) return -1;
    auto fail = [&] {
        engine::logError("failed to insert record into favorite.");
        util.rollback();
        return -1;
    };
    const std::string now = NSUI::nowText();
    bool ok = false;
    int32_t t = static_cast<int32_t>(std::time(nullptr));
    if (static_cast<int64_t>(t) - lastRunMark >= 30000000) {
        int id = maxValue("favorite", "ID", &ok) + 1;
        if (!ok || !util.execute(F2, {int64_t{id}, now})) return fail();
        lastRunMark = t;
    }
    int id = maxValue("favorite", "ID", &ok) + 1;
    if (!ok) return fail();
    std::string writable = engine::getWritablePath();
    std::string image = path;
    if (image.compare(0, writable.size(), writable) == 0) image = image.substr(writable.size());
    double scaleValue = std::strtod(NSUI::formatText("%.2f", scale).c_str(), nullptr);
    if (!util.execute(F3, {int64_t{id}, int64_t{type}, image, now, scaleValue})) return fail();
    if (!util.commit()) return fail();
    return id;
}

int dicomDB::addCaptureFavorite(const std::string& path, float aspect) { return addFavorite(1, path, aspect); }

// Width ÷ height of a PNG or JPEG picture from its header; 1 when it is neither or its
// size cannot be read.
float dicomDB::pictureAspect(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 1.0f;
    // A JPEG's frame header follows its tables; 256 KB holds it in every capture we write.
    std::vector<unsigned char> h(256 * 1024);
    const size_t n = std::fread(h.data(), 1, h.size(), f);
    std::fclose(f);
    auto be32 = [&](size_t o) {
        return (uint32_t(h[o]) << 24) | (uint32_t(h[o + 1]) << 16) | (uint32_t(h[o + 2]) << 8) | uint32_t(h[o + 3]);
    };
    auto be16 = [&](size_t o) { return static_cast<uint32_t>((h[o] << 8) | h[o + 1]); };
    auto ratio = [](uint32_t w, uint32_t ht) {
        return w == 0 || ht == 0 ? 1.0f : static_cast<float>(w) / static_cast<float>(ht);
    };
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n >= 24 && std::memcmp(h.data(), png, 8) == 0) return ratio(be32(16), be32(20));
    if (n < 4 || h[0] != 0xFF || h[1] != 0xD8) return 1.0f;
    // JPEG: walk the marker segments to the first start-of-frame.
    size_t o = 2;
    while (o + 4 <= n) {
        if (h[o] != 0xFF) return 1.0f;
        const unsigned char marker = h[o + 1];
        if (marker == 0xFF) {  // fill byte
            ++o;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            o += 2;
            continue;
        }
        const uint32_t length = be16(o + 2);
        if (length < 2) return 1.0f;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (o + 9 > n) return 1.0f;
            return ratio(be16(o + 7), be16(o + 5));
        }
        if (marker == 0xD9 || marker == 0xDA) return 1.0f;  // end or scan before any frame
        o += 2 + length;
    }
    return 1.0f;
}


int dicomDB::addImageFavorite(const std::string& path, float scale) { return addFavorite(2, path, scale); }

bool dicomDB::deleteFavorite(const std::string& ID) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    if (!util.beginTransaction()) return false;
    if (!util.execute(F4, {rowId(ID)}) || !util.execute(F5, {rowId(ID)}) || !util.commit()) {
        util.rollback();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Node table

void dicomDB::saveNeighbor(int device, const std::string& name, const std::string& ip, const std::string& port,
                           const std::string& appid) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    if (!util.beginTransaction()) return;
    NSDBDataModel m;
    const std::string now = NSUI::nowText();
    bool ok = util.query(N1, &m, {appid});
    if (ok) {
        if (m.rowCount() > 0) {
            ok = util.execute(N2, {int64_t{device}, name, now, port, ip, rowId(m.getText(0, 0))});
        } else {
            ok = util.execute(N3, {int64_t{device}, name, ip, port, appid, now});
        }
    }
    if (!ok || !util.commit()) util.rollback();
}

void dicomDB::markNeighborAbsent(const std::string& appid) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    if (!util.beginTransaction()) return;
    NSDBDataModel m;
    bool ok = util.query(N1, &m, {appid});
    if (ok && m.rowCount() > 0) ok = util.execute(N4, {NSUI::nowText().substr(0, 10) + " 00:00:00", rowId(m.getText(0, 0))});
    if (!ok || !util.commit()) util.rollback();
}

bool dicomDB::loadNeighbors(std::vector<dcmNodeRecord>& list, std::string* reason) {
    list.clear();
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    NSDBDataModel m;
    if (!util.query(N5, &m)) {
        engine::logError("failed to search DB.");
        if (reason) {
            *reason = "the archive database could not be searched";
            if (util.errorMessage && *util.errorMessage) *reason += std::string(": ") + util.errorMessage;
        }
        return false;
    }
    for (int i = 0; i < m.rowCount(); ++i) {
        dcmNodeRecord n;
        n.device = toInt(m.getText(i, 0));
        n.name = m.getText(i, 1);
        n.lastTime = m.getText(i, 2);
        n.saveType = toInt(m.getText(i, 3));
        n.ip = m.getText(i, 4);
        n.id = toInt(m.getText(i, 5));
        n.lastSeen = m.getText(i, 6);
        n.appid = m.getText(i, 7);
        n.port = m.getText(i, 8);
        list.push_back(std::move(n));
    }
    return true;
}
