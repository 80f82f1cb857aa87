// What the database already holds for one stored file: which levels exist and their row IDs.
#pragma once

#include <string>

namespace dcmSDK {
struct DCM_MESSAGE;
}

struct dicomDBLookup {
    // patient, study, series, image
    bool found[4] = {false, false, false, false};
    std::string patientID;
    std::string studyID;
    std::string seriesID;
    std::string imageID;
    std::string updateTime;  // the patient's updateTime before this file
};

// The identifiers an image row is found by (patient name and ID, study, series and SOP
// instance UIDs): what is kept of a stored file's record to ask later whether its row exists.
struct dicomImageKey {
    std::string patientName, patientID, studyUID, seriesUID, sopInstanceUID;

    static dicomImageKey of(const dcmSDK::DCM_MESSAGE& record);
    bool empty() const { return sopInstanceUID.empty(); }
};
