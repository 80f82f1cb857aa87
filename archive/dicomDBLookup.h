// What the database already holds for one stored file: which levels exist and their row IDs.
#pragma once

#include <string>

struct dicomDBLookup {
    // patient, study, series, image
    bool found[4] = {false, false, false, false};
    std::string patientID;
    std::string studyID;
    std::string seriesID;
    std::string imageID;
    std::string updateTime;  // the patient's updateTime before this file
};
