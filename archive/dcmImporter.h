// Files one DICOM file into the archive: reads its identifiers, picks the series folder and
// a safe file name, copies the bytes into place and fills the DCM_MESSAGE for the database.
//
// Nothing at the source is changed. Names from the file never choose a path: the folder
// comes from getDicomFolder (safe characters only) and the file name is the SOP instance
// UID only when that is a valid UID. A file without SOP instance UID is named, and indexed,
// by a hash of its content, so it gets its own row and importing it again is a duplicate.
// The destination is checked to lie inside the archive root before anything is written.
#pragma once

#include "toolkit/dcmSDK.h"

#include <functional>
#include <memory>
#include <string>

enum class ImportStatus { Imported, Duplicate, NotDicom, Unreadable, Empty, WriteFailed };

struct ImportOutcome {
    ImportStatus status = ImportStatus::NotDicom;
    std::string reason;                           // empty when imported
    std::unique_ptr<dcmSDK::DCM_MESSAGE> record;  // set when imported
};

class dcmImporter {
public:
    // Asked before writing: true when the archive already holds this image.
    using DuplicateCheck = std::function<bool(const dcmSDK::DCM_MESSAGE&)>;

    void setRoot(const std::string& root);
    const std::string& getRoot() const { return root_; }
    void setLanguage(int language) { language_ = language; }
    void setDuplicateCheck(DuplicateCheck check) { duplicateCheck_ = std::move(check); }

    // readFile then placeFile.
    ImportOutcome importFile(const std::string& path);
    // Reads the file's identifiers and fills its record (status Imported when it can be
    // filed); writes nothing. Uses the tag reader: one thread per importer.
    ImportOutcome readFile(const std::string& path);
    // Files what readFile gave: the duplicate check, then the copy into its series folder.
    // Other outcomes are returned as they are.
    ImportOutcome placeFile(const std::string& path, ImportOutcome read);

    // A short text for a status ("not a DICOM file", ...).
    static const char* describe(ImportStatus status);

private:
    // The absolute series folder (ending with '/') for a relative one, checked to lie inside
    // the root and created; the last one is kept, as a series arrives file after file.
    // again: forget the kept one and make it anew. Null when refused or not creatable.
    const std::string* seriesFolder(const std::string& folder, bool again);

    dcmSDK::dcmReadTag tagReader_;
    std::string lastFolder_, lastDestFolder_;
    std::string root_;
    int language_ = 0;
    DuplicateCheck duplicateCheck_;
};
