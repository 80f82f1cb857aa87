// The patient and study texts of the corner annotations, read from the DICOM file of a
// series' first slice, and the workers that read them.
//
// buildAnnotationJson reads the tags into a flat JSON object text (UIJson): "studyID",
// "seriesID", "hospital", "seriesTime", "patient", "patientInfo", "imageDesc"; the
// patient-identifying members only with showPatientInfo. Values are written escaped, so a
// name with quotes or commas ("CHEST, ABDOMEN") reads back whole and cannot add members.
//
// isAnnotationWorkers runs at most one reader per volume at a time: a second request for a
// volume whose reader is still running only adds its target. When the reader finishes it
// stores the text as the volume's annotationText (on the main thread) and posts
// kNotifyAnnotationValues (queued, text = the JSON) to every target. joinAll() waits for
// every reader and is called before the DICOM toolkit is destroyed at shutdown.
#pragma once

#include "imaging/data/isImageData.h"

#include <string>

namespace isImageSDK {

// The JSON of one file; "" when the file cannot be read.
std::string buildAnnotationJson(const std::string& dicomPath, bool showPatientInfo);

// "YYYYMMDD" -> "YYYY.MM.DD", "hhmmss[.ffff]" -> "hh:mm:ss"; shorter texts are kept as they are.
std::string formatDicomDate(const std::string& date);
std::string formatDicomTime(const std::string& time);

class isAnnotationWorkers {
public:
    // Starts (or joins) the reader of a volume; kNotifyAnnotationValues goes to target
    // when it is done. The volume is retained while its reader runs. False without a
    // first slice.
    static bool request(isImageData* volume, void* target, bool showPatientInfo);
    // Forgets a target (a view that goes away before its reply).
    static void cancelTarget(void* target);
    // Readers running or not yet delivered.
    static int pending();
    // Waits for every reader to finish (their posts still go out).
    static void joinAll();
};

}  // namespace isImageSDK
