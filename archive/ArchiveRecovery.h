// Files the archive holds without their rows, filed at start.
//
// A file reaches its rows after it is written (a received file through the bus, an
// imported one after its copy), so a process that ended in between leaves a file in its
// series folder that no row names. fileUnindexedFiles finds them and writes their rows, so
// that the index and the folder tree agree again.
#pragma once

class dicomDB;

// Walks the archive's series folders (<root>/<patient>/<study>/<series>/<file>) and stores
// the rows of every DICOM file no image row names, when the file sits where its own
// identifiers put it. Partial writes (".part"), thumbnails and files elsewhere are left
// alone. Returns how many files were filed; -1 when the index could not be read.
int fileUnindexedFiles(dicomDB* db);
