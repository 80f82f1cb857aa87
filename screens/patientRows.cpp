/*
 * Builds and keeps the patient list's row objects without any scene objects. rowsFromModel makes
 * one new row per database row, applyNewImage folds a stored image's summary into the matching row
 * or puts a new row at the front, and filterRows narrows the rows to those matching every search
 * word. Both ways of making a row call updateSearchKey, because filterRows only looks at
 * searchKey. foldCase is applied to both the key and the query, so the two are compared in the
 * same case. countsText turns a row's three counts into its label.
 */
#include "screens/patientRows.h"

#include "archive/ArchivePaths.h"
#include "archive/NSDBDataModel.h"
#include "framework/UIJson.h"
#include "screens/screenCommon.h"
#include "toolkit/PersonName.h"

#include <cstdlib>
#include <sstream>

namespace screens {

// The fields are joined with newlines, and search words are split on whitespace, so a word can
// never match across two fields. Call this again after changing the name, hospital ID or birthday.
void patientRow::updateSearchKey() {
    // The name as stored and as shown: "smith^ann" and "smith, ann" both find it.
    searchKey = foldCase(name + "\n" + dcmSDK::displayPersonName(name) + "\n" + patientIDHospital + "\n" + birthday);
}

std::string patientRow::patientFolder() const {
    std::string p = path;
    // The series folder is made to end with '/' before climbing two levels; an empty path stays
    // empty.
    if (!p.empty() && p.back() != '/') p += '/';
    std::string study = archivePaths::parentOf(p);
    std::string patient = archivePaths::parentOf(study);
    // If a parent comes back empty (a path only one or two levels deep), the study folder is used,
    // and then the path itself.
    return patient.empty() ? (study.empty() ? p : study) : patient;
}

std::vector<patientRow*> rowsFromModel(const NSUI::NSDBDataModel& model) {
    std::vector<patientRow*> rows;
    // The column numbers below follow the column order of request type 0.
    rows.reserve(static_cast<size_t>(model.rowCount()));
    for (int i = 0; i < model.rowCount(); ++i) {
        auto* r = new patientRow;
        r->patientID = model.getText(i, 0);
        r->patientIDHospital = model.getText(i, 1);
        r->name = model.getText(i, 2);
        r->birthday = model.getText(i, 3);
        r->sex = model.getText(i, 4);
        // Keeps "YYYY-MM-DD hh:mm"; a shorter value is kept whole.
        r->seriesDate = model.getText(i, 5).substr(0, 16);
        r->studyDesc = model.getText(i, 6);
        r->path = model.getText(i, 7);
        // atoi gives 0 for empty or non-numeric text.
        r->studyCount = std::atoi(model.getText(i, 8).c_str());
        r->seriesCount = std::atoi(model.getText(i, 9).c_str());
        r->imageCount = std::atoi(model.getText(i, 10).c_str());
        r->updateSearchKey();
        rows.push_back(r);
    }
    return rows;
}

patientRow* applyNewImage(std::vector<patientRow*>& rows, const std::string& json, const std::string& now,
                          bool* added) {
    using NSUI::UIJson;
    // Reset first, so the caller sees false on every early return.
    if (added) *added = false;
    const std::string id = UIJson::getJsonString(json, "patientID");
    // A summary without a patientID changes nothing and gives nullptr.
    if (id.empty()) return nullptr;
    const int studies = std::atoi(UIJson::getJsonString(json, "studyNumber").c_str());
    const int series = std::atoi(UIJson::getJsonString(json, "seriesNumber").c_str());
    const int images = std::atoi(UIJson::getJsonString(json, "imageNumber").c_str());
    // The first row with the same database ID wins. Its name and IDs are not touched, so its
    // searchKey stays valid. Example: counts 1/3/120 and a summary with 0/1/1 become 1/4/121.
    for (patientRow* r : rows) {
        if (r->patientID != id) continue;
        // The summary carries what this image added (0 or 1 at each level).
        r->studyCount += studies;
        r->seriesCount += series;
        r->imageCount += images;
        r->seriesDate = now.substr(0, 16);
        r->hasNewFiles = true;
        return r;
    }
    auto* r = new patientRow;
    r->patientID = id;
    r->name = UIJson::getJsonString(json, "name");
    r->patientIDHospital = UIJson::getJsonString(json, "patientIDHospital");
    r->birthday = UIJson::getJsonString(json, "birthday");
    r->sex = UIJson::getJsonString(json, "sex");
    r->seriesDate = now.substr(0, 16);
    r->studyDesc = UIJson::getJsonString(json, "studyDesc");
    r->path = UIJson::getJsonString(json, "dcmFolder");
    r->studyCount = studies;
    r->seriesCount = series;
    r->imageCount = images;
    r->hasNewFiles = true;
    r->updateSearchKey();
    // The front matches the list's newest-activity-first order.
    rows.insert(rows.begin(), r);
    if (added) *added = true;
    return r;
}

std::string countsText(int studies, int series, int images) {
    struct Count {
        int n;
        const char* one;
        const char* oneText;
        const char* many;
        const char* manyText;
    };
    // Each entry has a translation key and fallback text for the singular and for the plural;
    // "series" has the same English word for both.
    const Count counts[] = {{studies, "pl.countStudy", "%d study", "pl.countStudies", "%d studies"},
                            {series, "pl.countSeriesOne", "%d series", "pl.countSeries", "%d series"},
                            {images, "pl.countImage", "%d image", "pl.countImages", "%d images"}};
    std::string out;
    for (const Count& c : counts) {
        // Only exactly 1 takes the singular, so 0 reads "0 studies".
        std::string text = c.n == 1 ? tr(c.one, c.oneText) : tr(c.many, c.manyText);
        // The number goes where the translation puts "%d" (never used as a format).
        const size_t at = text.find("%d");
        if (at != std::string::npos) text.replace(at, 2, std::to_string(c.n));
        if (!out.empty()) out += " \u00b7 ";
        out += text;
    }
    return out;
}

std::string foldCase(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<patientRow*> filterRows(const std::vector<patientRow*>& rows, const std::string& query) {
    std::vector<std::string> words;
    std::istringstream in(foldCase(query));
    // Splits on any run of whitespace: "Smith  Ann" gives "smith" and "ann".
    for (std::string w; in >> w;) words.push_back(w);
    // A blank query returns a copy of all rows.
    if (words.empty()) return rows;
    std::vector<patientRow*> out;
    for (patientRow* r : rows) {
        bool all = true;
        for (const std::string& w : words)
            if (r->searchKey.find(w) == std::string::npos) {
                all = false;
                break;
            }
        if (all) out.push_back(r);
    }
    return out;
}

}  // namespace screens
