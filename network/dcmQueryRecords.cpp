/*
 * Turns toolkit tag dumps into study and series records. dumpValue pulls the bracketed value that
 * follows a tag, and dateTime formats date and time pairs. The parse functions fill a record and
 * report whether its identifying fields were found.
 */
#include "network/dcmQueryRecords.h"

namespace dcmQueryRecords {

std::string dumpValue(const std::string& dump, const std::string& tag) {
    size_t p = dump.find(tag);
    if (p == std::string::npos) return "";
    // The search starts after the tag text, so "0008,0060 CS [CT]" gives "CT". A missing tag, "["
    // or "]" gives an empty string.
    size_t open = dump.find('[', p + tag.size());
    if (open == std::string::npos) return "";
    size_t close = dump.find(']', open + 1);
    if (close == std::string::npos) return "";
    return dump.substr(open + 1, close - open - 1);
}

std::string dateTime(const std::string& date, const std::string& time) {
    std::string t = date + time;
    // An 8-character date and a 6-character time make 14 characters, cut by position into year,
    // month, day, hour, minute and second. Anything past 14, such as fractions of a second, is
    // dropped; shorter joins, such as a date without a time, come back unchanged.
    if (t.size() < 14) return t;
    return t.substr(0, 4) + "." + t.substr(4, 2) + "." + t.substr(6, 2) + " " + t.substr(8, 2) + ":" + t.substr(10, 2) +
           ":" + t.substr(12, 2);
}

bool isSeriesDump(const std::string& dump) {
    return dump.find("0008,0060") != std::string::npos;
}

bool parseSeries(const std::string& d, dcmSeriesRecord& r) {
    if (!isSeriesDump(d)) return false;
    r.dateTime = dateTime(dumpValue(d, "0008,0021"), dumpValue(d, "0008,0031"));
    r.modality = dumpValue(d, "0008,0060");
    r.seriesDescription = dumpValue(d, "0008,103e");
    r.studyUID = dumpValue(d, "0020,000d");
    r.seriesUID = dumpValue(d, "0020,000e");
    r.seriesNumber = dumpValue(d, "0020,0011");
    r.instanceCount = dumpValue(d, "0020,1209");
    // Every field is written before the check, so a false result still leaves the record partly
    // filled.
    return !r.studyUID.empty() && !r.seriesUID.empty();
}

bool parseStudy(const std::string& d, dcmStudyRecord& r) {
    if (isSeriesDump(d) || d.find("0010,0010") == std::string::npos) return false;
    r.dateTime = dateTime(dumpValue(d, "0008,0020"), dumpValue(d, "0008,0030"));
    r.institution = dumpValue(d, "0008,0080");
    r.studyDescription = dumpValue(d, "0008,1030");
    r.patientName = dumpValue(d, "0010,0010");
    r.patientID = dumpValue(d, "0010,0020");
    r.birthDate = dumpValue(d, "0010,0030");
    r.sex = dumpValue(d, "0010,0040");
    r.studyUID = dumpValue(d, "0020,000d");
    r.studyID = dumpValue(d, "0020,0010");
    return !r.patientName.empty() && !r.studyUID.empty();
}

}  // namespace dcmQueryRecords
