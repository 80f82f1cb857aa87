// dicomDB: filing stored files as patient, study, series and image rows.
#include "archive/dicomDB.h"

#include "archive/dicomDBText.h"
#include "engine/Log.h"
#include "framework/NSText.h"
#include "framework/UIJson.h"
#include "toolkit/dcmSDK.h"

#include <algorithm>
#include <cstring>
#include <memory>

using dicomDBText::displayDate;
using NSUI::NSDBDataModel;
using NSUI::rowId;

namespace {

// Statements; every value is a bound parameter in the place the template puts it.
const char* const kFindPatient = "select ID,updateTime from patient where name=? and patientIDHospital=?";
const char* const kFindStudy = "select ID from study where studyUID=? and patientID=?";
const char* const kFindSeries = "select ID from series where seriesUID=? and studyID=?";
const char* const kFindImage = "select ID from image where imageUID=? and seriesID=?";
const char* const kTouchPatient = "update patient set updateTime=? where ID=?";
const char* const kInsertPatient =
    "insert into patient(name,patientIDHospital,birthday,sex,updateTime) values (?,?,?,?,?)";
// Same match as kFindPatient but selecting only ID; insertRecord uses it to read back the row it
// has just inserted.
const char* const kFindPatientId = "select ID from patient where name=? and patientIDHospital=?";
const char* const kTouchStudy = "update study set updateTime=? where ID=?";
const char* const kInsertStudy =
    "insert into study(patientID,studyUID,studyIDHospital,studyDesc,date,time,updateTime) values (?,?,?,?,?,?,?)";
const char* const kTouchSeries = "update series set updateTime=? where ID=?";
const char* const kInsertSeries =
    "insert into series(studyID,seriesUID,date,time,studyDesc,seriesDesc,updateTime,path) values "
    "(?,?,?,?,?,?,?,?)";
const char* const kInsertImage = "insert into image(seriesID,imageUID,instanceID,file) values (?,?,?,?)";

}  // namespace

// Walks down the patient, study, series and image levels, each keyed by the record's UID and the
// ID found one level up, so found[i] implies every earlier level was found. It stops with true at
// the first missing level and returns false only when a query fails. For example, a known patient
// and study with a new series gives found {true, true, false, false}, with patientID, studyID and
// updateTime set and the series and image IDs left empty.
bool dicomDB::lookupRecord(const dcmSDK::DCM_MESSAGE& rec, dicomDBLookup& lookup) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    // Reset first so no ID or flag from an earlier lookup survives into this one.
    lookup = dicomDBLookup();
    NSDBDataModel m;
    if (!util.query(kFindPatient, &m, {FIELD(rec, patientName), FIELD(rec, patientID)})) {
        engine::logError("failed to search DB.");
        return false;
    }
    // No match is not an error: true with found[0] false, and every ID left empty.
    if (m.rowCount() == 0) return true;
    lookup.found[0] = true;
    // Only row 0 is read, so if several patient rows match, the first one returned is used.
    lookup.patientID = m.getText(0, 0);
    lookup.updateTime = m.getText(0, 1);
    if (!util.query(kFindStudy, &m, {FIELD(rec, studyUID), rowId(lookup.patientID)})) {
        engine::logError("failed to search DB.");
        return false;
    }
    if (m.rowCount() == 0) return true;
    lookup.found[1] = true;
    lookup.studyID = m.getText(0, 0);
    if (!util.query(kFindSeries, &m, {FIELD(rec, seriesUID), rowId(lookup.studyID)})) {
        engine::logError("failed to search DB.");
        return false;
    }
    if (m.rowCount() == 0) return true;
    lookup.found[2] = true;
    lookup.seriesID = m.getText(0, 0);
    if (!util.query(kFindImage, &m, {FIELD(rec, sopInstanceUID), rowId(lookup.seriesID)})) {
        engine::logError("failed to search DB.");
        return false;
    }
    if (m.rowCount() == 0) return true;
    lookup.found[3] = true;
    lookup.imageID = m.getText(0, 0);
    return true;
}

// Expects lookup as lookupRecord left it for the same rec. Levels already found only get their
// updateTime set to now; missing levels are inserted and their IDs read back. Every write sits in
// one transaction, and any failure rolls back and returns false with lookup untouched.
bool dicomDB::insertRecord(const dcmSDK::DCM_MESSAGE& rec, dicomDBLookup& lookup) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    if (!util.beginTransaction()) return false;
    const std::string now = NSUI::nowText();
    NSDBDataModel m;
    // Logs the failing level and rolls back, returning false so each step can end with return
    // fail(...).
    auto fail = [&](const char* level) {
        engine::logError("failed to insert record into %s.", level);
        util.rollback();
        return false;
    };
    // Working copies, so that lookup is changed only after a successful commit.
    std::string patientID = lookup.patientID, studyID = lookup.studyID, seriesID = lookup.seriesID,
                imageID = lookup.imageID;
    if (lookup.found[0]) {
        if (!util.execute(kTouchPatient, {now, rowId(patientID)})) return fail("patient");
    } else {
        // The new ID is read back by querying again, and an empty result counts as a failure too.
        if (!util.execute(kInsertPatient, {FIELD(rec, patientName), FIELD(rec, patientID), FIELD(rec, birthDate),
                                           FIELD(rec, sex), now}) ||
            !util.query(kFindPatientId, &m, {FIELD(rec, patientName), FIELD(rec, patientID)}) || m.rowCount() == 0)
            return fail("patient");
        patientID = m.getText(0, 0);
    }
    if (lookup.found[1]) {
        if (!util.execute(kTouchStudy, {now, rowId(studyID)})) return fail("study");
    } else {
        if (!util.execute(kInsertStudy, {rowId(patientID), FIELD(rec, studyUID), FIELD(rec, studyID),
                                         FIELD(rec, studyDescription), FIELD(rec, studyDate), FIELD(rec, studyTime),
                                         now}) ||
            !util.query(kFindStudy, &m, {FIELD(rec, studyUID), rowId(patientID)}) || m.rowCount() == 0)
            return fail("study");
        studyID = m.getText(0, 0);
    }
    if (lookup.found[2]) {
        if (!util.execute(kTouchSeries, {now, rowId(seriesID)})) return fail("series");
    } else {
        if (!util.execute(kInsertSeries, {rowId(studyID), FIELD(rec, seriesUID), FIELD(rec, seriesDate),
                                          FIELD(rec, seriesTime), FIELD(rec, studyDescription),
                                          FIELD(rec, seriesDescription), now, FIELD(rec, folder)}) ||
            !util.query(kFindSeries, &m, {FIELD(rec, seriesUID), rowId(studyID)}) || m.rowCount() == 0)
            return fail("series");
        seriesID = m.getText(0, 0);
    }
    // For an image already present nothing is written, but the parents' updateTime values above
    // have still been touched.
    if (!lookup.found[3]) {
        if (!util.execute(kInsertImage, {rowId(seriesID), FIELD(rec, sopInstanceUID), FIELD(rec, instanceNumber),
                                         FIELD(rec, fileName)}) ||
            !util.query(kFindImage, &m, {FIELD(rec, sopInstanceUID), rowId(seriesID)}) || m.rowCount() == 0)
            return fail("image");
        imageID = m.getText(0, 0);
    }
    // Same recovery as endBatch: roll back and empty the whole imageCounts_ cache.
    if (!util.commit()) {
        util.rollback();
        imageCounts_.clear();
        return false;
    }
    // Only a new image bumps a count, and only for a series already cached; a series with no entry
    // gets none here.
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

// A caller holding a lookup for rec passes it as known to skip the queries. An image already
// indexed writes nothing and still returns true with *inserted false. The JSON is built for
// duplicates as well; for instance a new series in a known study gives studyNumber "0",
// seriesNumber "1" and imageNumber "1".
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
    // Snapshot before inserting, so the level flags and updateTime describe what existed before
    // this call; updateTime is empty for a new patient.
    dicomDBLookup before = lookup;
    if (!lookup.found[3]) {
        if (!insertRecord(rec, lookup)) return false;
        if (inserted) *inserted = true;
    }
    if (json) {
        // "1" marks a level this call created, "0" one that was already there.
        auto level = [&](int i) { return std::string(before.found[i] ? "0" : "1"); };
        const std::pair<const char*, std::string> members[] = {
            {"patientID", lookup.patientID},
            {"studyID", lookup.studyID},
            {"seriesID", lookup.seriesID},
            {"studyIDHospital", FIELD(rec, studyID)},
            {"patientIDHospital", FIELD(rec, patientID)},
            {"name", FIELD(rec, patientName)},
            {"sex", FIELD(rec, sex)},
            {"birthday", displayDate(FIELD(rec, birthDate))},  // as the patient list query gives it
            {"updateTime", before.updateTime},
            {"studyDate", displayDate(FIELD(rec, studyDate))},
            {"studyDesc", FIELD(rec, studyDescription)},
            {"studyNumber", level(1)},
            {"seriesNumber", level(2)},
            {"imageNumber", level(3)},
            {"dcmFolder", FIELD(rec, folder)},
        };
        // Cleared so that the members replace whatever the string held.
        json->clear();
        for (const auto& [key, value] : members) NSUI::UIJson::setJsonString(*json, key, value);
    }
    return true;
}

// Takes dbLock by hand and keeps it until endBatch, so the two calls must pair on the same thread.
// Calls made in between re-enter the recursive mutex. If the transaction fails to start, the lock
// is released and false returned, and endBatch must then not be called.
bool dicomDB::beginBatch() {
    dbLock.lock();
    if (!util.beginTransaction()) {
        dbLock.unlock();
        return false;
    }
    return true;
}

// The lock is released whether or not the commit succeeds.
bool dicomDB::endBatch() {
    bool ok = util.commit();
    if (!ok) {
        util.rollback();
        imageCounts_.clear();
    }
    dbLock.unlock();
    return ok;
}

// The lock is held across the store and the lookup, so no other writer runs between them. row is
// filled only for a newly inserted image; a failed lookup afterwards still returns true, since the
// store itself succeeded.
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

// A failed query reads as "not present".
bool dicomDB::imageExists(const dcmSDK::DCM_MESSAGE& rec) {
    dicomDBLookup lookup;
    return lookupRecord(rec, lookup) && lookup.found[3];
}

dicomImageKey dicomImageKey::of(const dcmSDK::DCM_MESSAGE& rec) {
    return {FIELD(rec, patientName), FIELD(rec, patientID), FIELD(rec, studyUID), FIELD(rec, seriesUID),
            FIELD(rec, sopInstanceUID)};
}

// Rebuilds a zeroed record holding just the five texts lookupRecord queries by. An empty key
// answers false without touching the database.
bool dicomDB::imageIndexed(const dicomImageKey& key) {
    if (key.empty()) return false;
    auto rec = std::make_unique<dcmSDK::DCM_MESSAGE>();
    std::memset(rec.get(), 0, sizeof(dcmSDK::DCM_MESSAGE));
    // The key came from such a record: every text fits its field.
    auto put = [](char* field, size_t size, const std::string& value) {
        // At most size - 1 bytes are copied, so the final zero from the memset keeps each field
        // terminated.
        std::memcpy(field, value.data(), std::min(value.size(), size - 1));
    };
    put(rec->patientName, sizeof rec->patientName, key.patientName);
    put(rec->patientID, sizeof rec->patientID, key.patientID);
    put(rec->studyUID, sizeof rec->studyUID, key.studyUID);
    put(rec->seriesUID, sizeof rec->seriesUID, key.seriesUID);
    put(rec->sopInstanceUID, sizeof rec->sopInstanceUID, key.sopInstanceUID);
    return imageExists(*rec);
}
