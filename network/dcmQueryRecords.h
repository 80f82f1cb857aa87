// The study and series result records of a remote query, parsed from the toolkit's tag
// dump (message 5): each attribute appears as "gggg,eeee" followed by its value in
// brackets; the value is the text between the first "[" after the tag and the next "]".
#pragma once

#include <string>

struct dcmStudyRecord {
    std::string dateTime, institution, studyDescription, patientName, patientID, birthDate, sex, studyUID, studyID;
};

struct dcmSeriesRecord {
    std::string dateTime, modality, seriesDescription, studyUID, seriesUID, seriesNumber, instanceCount;
};

namespace dcmQueryRecords {

// The value of a tag ("0010,0010") in a dump, "" when absent.
std::string dumpValue(const std::string& dump, const std::string& tag);
// Date and time joined; 14 characters or more become "YYYY.MM.DD HH:MM:SS".
std::string dateTime(const std::string& date, const std::string& time);

// A dump with "0008,0060" is a series: true when its study and series UIDs are present.
bool parseSeries(const std::string& dump, dcmSeriesRecord& out);
// Otherwise, with "0010,0010", a study: true when its patient name and study UID are present.
bool parseStudy(const std::string& dump, dcmStudyRecord& out);
bool isSeriesDump(const std::string& dump);

}  // namespace dcmQueryRecords
