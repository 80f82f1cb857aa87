// The rows of the patient list: filled from the database's patient rows or from the summary
// of a newly stored image, searched as the user types. No scene objects: the benchmarks and
// tests use it alone.
#pragma once

#include "engine/Ref.h"

#include <string>
#include <vector>

namespace NSUI {
class NSDBDataModel;
}

namespace screens {

class patientRow : public engine::Ref {
public:
    std::string patientID;          // database row ID
    std::string patientIDHospital;  // the hospital's patient ID
    std::string name, birthday, sex;
    std::string seriesDate;         // the last update, to the minute
    std::string studyDesc;
    std::string path;               // a series folder of the patient, relative to the archive root
    int studyCount = 0, seriesCount = 0, imageCount = 0;
    bool hasNewFiles = false;
    std::string searchKey;          // name and IDs in lower case, for the search

    void updateSearchKey();
    // The folder holding all the patient's studies (relative, ending with '/'): the
    // series folder's grandparent.
    std::string patientFolder() const;
};

// One row per database row (request type 0 columns), in order; new rows, count 1 each.
std::vector<patientRow*> rowsFromModel(const NSUI::NSDBDataModel& model);

// Applies the summary JSON of a newly stored image (notification kNotifyNewImageJson) to
// the rows: the row of that patient gets the counts added, the new update time and the
// new-files mark; a patient not listed gets a new row at the front. Returns the row (the
// list keeps it). `now` is the update time to show ("YYYY-MM-DD hh:mm").
patientRow* applyNewImage(std::vector<patientRow*>& rows, const std::string& json, const std::string& now,
                          bool* added);

// The counts of a patient row for people: "1 study · 3 series · 120 images", each word in
// the singular or plural its number asks for, through the translation table.
std::string countsText(int studies, int series, int images);

// Lower-case ASCII and keeps other bytes; the search ignores case of Latin letters.
std::string foldCase(const std::string& text);

// The rows whose name, hospital ID or birthday contain every word of `query` (case
// ignored); all rows for an empty query. Order kept.
std::vector<patientRow*> filterRows(const std::vector<patientRow*>& rows, const std::string& query);

}  // namespace screens
