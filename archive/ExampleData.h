// The example study a new user finds in the archive: the resource "example.zip", copied
// to <writable>/zv/tmp/example/1.tmp, extracted beside it and imported.
//
// Once per data folder. The setting "app_init_db" (written "1" on the first run of the
// installation) says the example is due; it becomes "0" once the study is in, and the
// example never comes back after the user deletes it. An archive that already holds
// patients when the example falls due (the user's first act was an import of their own)
// does not get it, and the setting is cleared as well. An install cut short, or one that
// failed, is tried again at the next start: while it runs the setting reads "2", which
// lets the next attempt finish it even though part of it is already in the archive.
#pragma once

#include <string>

class dicomDB;
class importDcm;

namespace exampleData {

// The example archive: the resource search paths first, then the copy the build made.
// "" when there is none.
std::string findArchive();

enum class Install {
    NotDue,     // installed before, or declined: nothing done (leftovers removed)
    Installed,  // the study is in the archive now
    Declined,   // the archive already held the user's own patients
    Failed,     // no archive, or it could not be extracted or imported; tried again next time
};

// Synchronous, on the caller's thread: the launch of the workstation and the command line.
// db may be null: the archive is then opened here, only when the example is due.
Install installOnFirstStart(dicomDB* db, const std::string& archivePath);

// The patient list's form: when due, writes "0", extracts the archive and queues its files
// on `importer` (the rows arrive through the bus); returns true when files were queued.
// Otherwise the folder zv/tmp/example/ left from the first run is removed.
bool installIfFirstRun(importDcm* importer, const std::string& archivePath);

}  // namespace exampleData
