// dicomDB: the list queries (patients, studies, the images of a series) and the deletions.
#include "archive/dicomDB.h"

#include "archive/ArchivePaths.h"
#include "archive/dicomDBText.h"
#include "engine/Log.h"
#include "framework/NSText.h"
#include "toolkit/dcmSDK.h"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using dicomDBText::displayDate;
using NSUI::NSDBDataModel;
using NSUI::rowId;

namespace {

// Statements; every value is a bound parameter in the place the template puts it.
const char* const kListPatients = "select ID,patientIDHospital,name,birthday,sex from patient order by updateTime desc";
// Ascending updateTime: queryPatients shows row 0, the patient's earliest series, and skips a
// patient when the result is empty.
const char* const kPatientSeries =
    "select series.updateTime,series.studyDesc,path from patient,study,series where patient.ID=study.patientID "
    "and study.ID=series.studyID and patient.ID=? order by series.updateTime";
// Each count statement yields one row. queryPatients appends the study, series and image counts in
// that order.
const char* const kCountPatientStudies =
    "select count() from patient,study where patient.ID=study.patientID and patient.ID=?";
const char* const kCountPatientSeries =
    "select count() from patient,study,series where patient.ID=study.patientID and study.ID=series.studyID and "
    "patient.ID=?";
const char* const kCountPatientImages =
    "select count() from patient,study,series,image where patient.ID=study.patientID and "
    "study.ID=series.studyID and image.seriesID=series.ID and patient.ID=?";
// Column 4 (time) is selected, but queryStudies does not emit it.
const char* const kListPatientStudies =
    "select ID,patientID,studyIDHospital,date,time,studyDesc from study where patientID=? order by updateTime "
    "desc";
const char* const kListStudySeries =
    "select series.ID,series.seriesUID,series.date,series.time,seriesDesc,path from study,series where "
    "study.ID=series.studyID and study.ID=? order by series.updateTime desc";
// The first image only: a series of 10,000 images is not read whole to find it.
const char* const kFirstSeriesImage =
    "select image.ID,imageUID,file from series,image where image.seriesID=series.ID and series.ID=? "
    "order by image.ID limit 1";
// Counted separately from kFirstSeriesImage, so the first-image lookup stays limited to one row.
const char* const kCountSeriesImages = "select count() from image where seriesID=?";
const char* const kAnyPatient = "select ID from patient limit 1";
// Moves whenever another connection has written to the database.
const char* const kDataVersion = "pragma data_version";
// Same column order as kListStudySeries, so newImageSeriesRow reads its row by the same indices.
const char* const kSeriesById =
    "select series.ID,series.seriesUID,series.date,series.time,seriesDesc,path from series where series.ID=?";
// appendFolders binds the same key to both parameters, so a row ID or a series UID matches.
const char* const kSeriesFolder = "select path from series where ID=? or seriesUID=?";
// archivedFiles concatenates path and file as stored, with no separator added, unlike joinPath.
const char* const kArchivedFiles = "select series.path, image.file from image, series where image.seriesID = series.ID";
const char* const kPatientSeriesFolders =
    "select series.path from series,study,patient where series.studyID=study.ID and "
    "study.patientID=patient.ID and (patient.ID=? or patient.patientIDHospital=?)";
// The cast gives the text numeric affinity under SQLite's rules, so "10" sorts after "9" rather
// than before it.
const char* const kListSeriesImages =
    "select instanceID,file from image where image.seriesID=? order by CAST(instanceID as UNSIGNED)";
// Column 0 leads deleteSeries to the study; column 1 is the folder it removes after the commit.
const char* const kSeriesStudyAndPath = "select studyID,path from series where id=?";
const char* const kStudyPatient = "select patientID from study where id=?";
const char* const kDeleteSeriesImages = "delete from image where seriesID=?";
const char* const kDeleteSeries = "delete from series where id=?";
const char* const kStudySeriesIds = "select id from series where studyID=?";
const char* const kDeleteStudy = "delete from study where id=?";
const char* const kPatientStudyIds = "select id from study where patientID=?";
const char* const kDeletePatient = "delete from patient where id=?";
// IDs drive the image deletes, and paths are collected for removing folders after the commit.
const char* const kStudySeriesPaths = "select id,path from series where studyID=?";
const char* const kDeleteStudySeries = "delete from series where studyID=?";
const char* const kDeletePatientStudies = "delete from study where patientID=?";
const char* const kFindPatientById = "select id from patient where id=?";

// root + folder + "/" + file without doubled separators.
std::string joinPath(const std::string& root, const std::string& folder, const std::string& file) {
    std::string p = root + folder;
    if (!p.empty() && p.back() != '/') p += '/';
    return p + file;
}

// A DICOM text without the blanks its value may be padded with.
std::string trimmed(const char* text) {
    // Only spaces are removed: "  120 " gives "120", and an empty or all-blank text gives "".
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

// opened says whether the reader took the file; when it did not, every text field stays empty.
// language is passed to the reader as its LanguageType.
SeriesImageInfo readSeriesImage(const std::string& path, int language) {
    SeriesImageInfo info;
    dcmSDK::dcmReader reader;
    reader.setLanguage(static_cast<dcmSDK::LanguageType>(language));
    if (!reader.setFile(path.c_str())) return info;
    info.opened = true;
    char buf[1024];
    uint16_t cols = 0, rows = 0;
    // These are the standard Columns (0028,0011) and Rows (0028,0010) tags. hasSize needs both,
    // but both are formatted even when unread, from values that start at 0.
    bool hasCols = reader.readDicomTagUint16(0x0028, 0x0011, cols);
    bool hasRows = reader.readDicomTagUint16(0x0028, 0x0010, rows);
    info.hasSize = hasCols && hasRows;
    info.columns = NSUI::formatText("%u", unsigned(cols));
    info.rows = NSUI::formatText("%u", unsigned(rows));
    // These are Institution Name (0008,0080) and Modality (0008,0060). A tag that cannot be read
    // leaves its field empty.
    if (reader.readDicomTagString(0x0008, 0x0080, buf, sizeof buf)) info.institution = buf;
    if (reader.readDicomTagString(0x0008, 0x0060, buf, sizeof buf)) info.modality = buf;
    // Exposure is filled only for modalities whose text starts with "CT".
    if (info.modality.rfind("CT", 0) == 0) {
        // Only the values the file holds: "120kV 250mA", "120kV", "250mA" or nothing.
        std::string kv, ma;
        // These are KVP (0018,0060) and X-Ray Tube Current (0018,1151), trimmed before the units
        // are added.
        if (reader.readDicomTagString(0x0018, 0x0060, buf, sizeof buf)) kv = trimmed(buf);
        if (reader.readDicomTagString(0x0018, 0x1151, buf, sizeof buf)) ma = trimmed(buf);
        if (!kv.empty()) info.exposure = kv + "kV";
        if (!ma.empty()) info.exposure += (info.exposure.empty() ? "" : " ") + ma + "mA";
    }
    // Series Number (0020,0011), copied untrimmed.
    if (reader.readDicomTagString(0x0020, 0x0011, buf, sizeof buf)) info.seriesNumber = buf;
    return info;
}

}  // namespace

// Builds one row of 11 texts per patient with at least one series, newest patient first. The
// columns are: ID, hospital ID, name, display birthday, sex; the earliest series' updateTime,
// description and path; then the study, series and image counts. Any failed search clears the
// model and returns false, so a partial list is never returned.
bool dicomDB::queryPatients(NSDBDataModel* model) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    model->clear();
    NSDBDataModel patients, series, count;
    if (!util.query(kListPatients, &patients)) {
        engine::logError("failed to search DB.");
        model->clear();
        return false;
    }
    for (int i = 0; i < patients.rowCount(); ++i) {
        auto id = rowId(patients.getText(i, 0));
        if (!util.query(kPatientSeries, &series, {id})) {
            engine::logError("failed to search DB.");
            model->clear();
            return false;
        }
        // A patient whose studies hold no series is left out of the list.
        if (series.rowCount() == 0) continue;
        std::string counts[3];
        const char* countQueries[3] = {kCountPatientStudies, kCountPatientSeries, kCountPatientImages};
        for (int c = 0; c < 3; ++c) {
            if (!util.query(countQueries[c], &count, {id})) {
                engine::logError("failed to search DB.");
                model->clear();
                return false;
            }
            // count() always yields exactly one row, so row 0 is read without a check.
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

// kAnyPatient stops at one row, so the table is not scanned whole.
bool dicomDB::hasPatients() {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    NSDBDataModel m;
    return util.query(kAnyPatient, &m) && m.rowCount() > 0;
}

// For each study, emits a 6-text row ("study", ID, patient ID, hospital study ID, display date,
// description), then one 12-text row for each series that can be shown.
bool dicomDB::queryStudies(const std::string& patientID, NSDBDataModel* model) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    model->clear();
    NSDBDataModel studies, series, first, count;
    if (!util.query(kListPatientStudies, &studies, {rowId(patientID)})) {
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
        if (!util.query(kListStudySeries, &series, {rowId(studies.getText(s, 0))})) {
            engine::logError("failed to search DB.");
            model->clear();
            return false;
        }
        for (int r = 0; r < series.rowCount(); ++r) {
            auto sid = rowId(series.getText(r, 0));
            if (!util.query(kFirstSeriesImage, &first, {sid}) || !util.query(kCountSeriesImages, &count, {sid})) {
                engine::logError("failed to search DB.");
                model->clear();
                return false;
            }
            // A series is shown only when it has an image row and its first file opens with both
            // Columns and Rows. Other series are skipped silently, so a study row may have no
            // series rows after it.
            if (first.rowCount() == 0) continue;
            std::string path = series.getText(r, 5);
            SeriesImageInfo info = readSeriesImage(joinPath(root, path, first.getText(0, 2)), language);
            if (!info.opened || !info.hasSize) continue;
            model->addText(series.getText(r, 0));
            model->addText(patientID);
            model->addText(series.getText(r, 2) + " " + series.getText(r, 3));
            model->addText(series.getText(r, 4));
            model->addText(path);
            // count still holds this series' kCountSeriesImages result from the search above.
            model->addText(count.getText(0, 0));
            model->addText(info.columns);
            model->addText(info.rows);
            // Missing institution and modality get placeholder texts here; newImageSeriesRow
            // leaves them empty.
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
    if (!util.query(kDataVersion, &m)) return std::string();
    // The first call finds dataVersion_ at -1, so it always starts from an empty cache.
    long long version = std::atoll(m.getText(0, 0).c_str());
    if (version != dataVersion_) {
        imageCounts_.clear();
        dataVersion_ = version;
    }
    auto it = imageCounts_.find(seriesID);
    if (it != imageCounts_.end()) return NSUI::formatText("%lld", it->second);
    // An empty count result caches nothing and is reported as "".
    if (!util.query(kCountSeriesImages, &m, {rowId(seriesID)}) || m.rowCount() == 0) return std::string();
    imageCounts_[seriesID] = std::atoll(m.getText(0, 0).c_str());
    return m.getText(0, 0);
}

// Builds the single 11-text series row for a new image. It is queryStudies' series row without the
// patient ID, and without its skips or placeholders. Returns false with the model cleared and an
// error logged when a search or the count fails, and false without a log when the series row does
// not exist.
bool dicomDB::newImageSeriesRow(const std::string& seriesID, NSDBDataModel* model) {
    model->clear();
    NSDBDataModel series, first;
    auto sid = rowId(seriesID);
    std::string images = seriesImageCount(seriesID);
    if (!util.query(kSeriesById, &series, {sid}) || !util.query(kFirstSeriesImage, &first, {sid}) || images.empty()) {
        engine::logError("failed to search DB.");
        model->clear();
        return false;
    }
    if (series.rowCount() == 0) return false;
    std::string path = series.getText(0, 5);
    SeriesImageInfo info;
    // A series without image rows still gets a row, with its image fields empty.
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

// The model receives the query result itself, instanceID and file per image. A failed search
// leaves it empty, and only the log records the failure.
void dicomDB::getSeriesImages(NSDBDataModel* model, const std::string& seriesID) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    model->clear();
    if (!util.query(kListSeriesImages, model, {rowId(seriesID)})) {
        model->clear();
        engine::logError("failed to search DB.");
    }
}

bool dicomDB::seriesFolders(const std::string& series, std::vector<std::string>& folders, std::string* reason) {
    return appendFolders(kSeriesFolder, series, folders, reason);
}

bool dicomDB::patientSeriesFolders(const std::string& patient, std::vector<std::string>& folders,
                                   std::string* reason) {
    return appendFolders(kPatientSeriesFolders, patient, folders, reason);
}

// files is not cleared, so several calls accumulate; duplicates collapse in the set.
bool dicomDB::archivedFiles(std::unordered_set<std::string>& files, std::string* reason) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    NSDBDataModel m;
    if (!util.query(kArchivedFiles, &m)) {
        if (reason) {
            *reason = "the archive database could not be searched";
            if (util.errorMessage && *util.errorMessage) *reason += std::string(": ") + util.errorMessage;
        }
        return false;
    }
    for (int r = 0; r < m.rowCount(); ++r) files.insert(m.getText(r, 0) + m.getText(r, 1));
    return true;
}

// Appends root + path for each stored path without clearing the vector, so series and patient
// folders can be gathered into one list.
bool dicomDB::appendFolders(const char* statement, const std::string& key, std::vector<std::string>& folders,
                            std::string* reason) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    NSDBDataModel m;
    // The key is bound twice: it may be a row ID or the UID / hospital ID the statement names.
    if (!util.query(statement, &m, {key, key})) {
        if (reason) {
            *reason = "the archive database could not be searched";
            if (util.errorMessage && *util.errorMessage) *reason += std::string(": ") + util.errorMessage;
        }
        return false;
    }
    // An empty path would add the bare root, so it is skipped.
    for (int r = 0; r < m.rowCount(); ++r)
        if (!m.getText(r, 0).empty()) folders.push_back(root + m.getText(r, 0));
    return true;
}

// ---------------------------------------------------------------------------------------
// Deletions: rows first, committed, then the folders.

bool dicomDB::deleteSeries(const std::string& seriesID, std::string* reason) {
    // Example: series 7 is the last series of study 3, and patient 2 has another study. Series 7's
    // images, series 7 and study 3 are deleted in one transaction, and patient 2 stays. The series
    // folder is then removed, and the study folder only if it is empty.
    std::string path;
    bool studyDeleted = false, patientDeleted = false;
    {
        std::lock_guard<std::recursive_mutex> lock(dbLock);
        // Cached counts are dropped because rows are about to disappear.
        imageCounts_.clear();
        if (!util.beginTransaction()) return databaseFailed(reason);
        NSDBDataModel m;
        auto fail = [&] {
            databaseFailed(reason);
            util.rollback();
            return false;
        };
        auto sid = rowId(seriesID);
        if (!util.query(kSeriesStudyAndPath, &m, {sid})) return fail();
        // No such row means nothing changed: rollback, with a specific reason instead of
        // databaseFailed's.
        if (m.rowCount() == 0) {
            util.rollback();
            if (reason) *reason = "no such series " + seriesID;
            return false;
        }
        std::string studyID = m.getText(0, 0);
        path = m.getText(0, 1);
        if (!util.query(kStudyPatient, &m, {rowId(studyID)})) return fail();
        // An empty patient ID skips the patient check below.
        std::string patientID = m.getText(0, 0);
        // Images go before their series; both are in the open transaction, so a failure rolls back
        // both.
        if (!util.execute(kDeleteSeriesImages, {sid}) || !util.execute(kDeleteSeries, {sid})) return fail();
        if (!util.query(kStudySeriesIds, &m, {rowId(studyID)})) return fail();
        // The study, and then the patient, are removed only when this delete left them with no
        // series or no studies.
        if (m.rowCount() == 0) {
            if (!util.execute(kDeleteStudy, {rowId(studyID)})) return fail();
            studyDeleted = true;
            if (!patientID.empty()) {
                if (!util.query(kPatientStudyIds, &m, {rowId(patientID)})) return fail();
                if (m.rowCount() == 0) {
                    if (!util.execute(kDeletePatient, {rowId(patientID)})) return fail();
                    patientDeleted = true;
                }
            }
        }
        if (!util.commit()) return fail();
    }
    std::vector<std::string> kept;
    removeFolder(path, kept);
    // The study folder is taken as the series folder's parent, and the patient folder as the study
    // folder's parent.
    std::string study = archivePaths::parentOf(path);
    // A deleted patient loses its whole folder, including the study folder. A deleted study loses
    // only its own folder, and only when that folder is empty.
    if (patientDeleted) {
        removeFolder(archivePaths::parentOf(study), kept);
    } else if (studyDeleted) {
        std::string abs;
        std::error_code ec;
        if (archivePaths::resolveInside(root, study, abs)) fs::remove(abs, ec);  // only when empty
    }
    return foldersRemoved(kept, reason);
}

// In one transaction, deletes each series' images, each study's series, the studies and the
// patient row, collecting every series path on the way. Only after the commit, outside dbLock, are
// the series folders and then each distinct patient folder removed. An unknown ID returns false
// with "no such patient" and changes nothing.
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
        if (!util.query(kFindPatientById, &m, {pid})) return fail();
        if (m.rowCount() == 0) {
            util.rollback();
            if (reason) *reason = "no such patient " + patientID;
            return false;
        }
        if (!util.query(kPatientStudyIds, &studies, {pid})) return fail();
        for (int s = 0; s < studies.rowCount(); ++s) {
            auto stid = rowId(studies.getText(s, 0));
            if (!util.query(kStudySeriesPaths, &series, {stid})) return fail();
            for (int r = 0; r < series.rowCount(); ++r) {
                if (!util.execute(kDeleteSeriesImages, {rowId(series.getText(r, 0))})) return fail();
                paths.push_back(series.getText(r, 1));
            }
            if (!util.execute(kDeleteStudySeries, {stid})) return fail();
        }
        if (!util.execute(kDeletePatientStudies, {pid}) || !util.execute(kDeletePatient, {pid})) return fail();
        if (!util.commit()) return fail();
    }
    std::vector<std::string> kept;
    // A set, so a patient folder reached from many series is removed only once.
    std::set<std::string> patientFolders;
    for (const std::string& path : paths) {
        removeFolder(path, kept);
        std::string patient = archivePaths::parentOf(archivePaths::parentOf(path));
        if (!patient.empty()) patientFolders.insert(patient);
    }
    for (const std::string& p : patientFolders) removeFolder(p, kept);
    return foldersRemoved(kept, reason);
}

// Always returns false, so callers can return its result directly; the SQLite error text is
// appended when there is one.
bool dicomDB::databaseFailed(std::string* reason) {
    if (reason) {
        *reason = "the archive database could not be changed";
        if (util.errorMessage && *util.errorMessage) *reason += std::string(": ") + util.errorMessage;
    }
    return false;
}

// The series cache is deleted for every path that resolves inside the root, even when the folder
// itself is already gone.
void dicomDB::removeFolder(const std::string& relative, std::vector<std::string>& kept) {
    std::string abs;
    // A path that leads outside the archive names nothing of the archive: nothing to remove.
    if (relative.empty() || !archivePaths::resolveInside(root, relative, abs)) return;
    archivePaths::deleteSeriesCache(abs);
    std::error_code ec;
    if (!fs::exists(root + relative, ec)) return;  // gone already: nothing kept
    // A folder that stays is recorded as root + relative for foldersRemoved to report.
    if (!archivePaths::removeInside(root, relative, 1)) kept.push_back(root + relative);
}

// Logs every kept folder, but the reason names only the first. Three kept folders give "… files in
// A could not be removed (nor could 2 other folders)"; two give "(nor could 1 other folder)".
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

// The search runs in a transaction, committed on a hit and rolled back otherwise. False covers an
// unknown ID, a failed search and a transaction that could not start.
bool dicomDB::patientExists(const std::string& patientID) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    if (!util.beginTransaction()) return false;
    NSDBDataModel m;
    if (util.query(kFindPatientById, &m, {rowId(patientID)}) && m.rowCount() > 0) {
        util.commit();
        return true;
    }
    util.rollback();
    return false;
}
