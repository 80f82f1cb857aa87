// The example study a new user finds in the archive: the resource "example.zip", copied
// and extracted below <writable>/zv/tmp/example/ and imported on the first start.
#pragma once

#include <string>

class importDcm;

namespace exampleData {

// The example archive: the resource search paths first, then the copy the build made.
// "" when there is none.
std::string findArchive();

// Once per start of the patient list. When the setting "app_init_db" reads 1 or more:
// writes "0", copies the archive to zv/tmp/example/1.tmp, extracts it into zv/tmp/example/
// and queues its files on `importer`; returns true when files were queued. Otherwise the
// folder zv/tmp/example/ left from the first run is removed and nothing else happens.
bool installIfFirstRun(importDcm* importer, const std::string& archivePath);

}  // namespace exampleData
