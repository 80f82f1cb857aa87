// Extraction of zip archives (minizip), with the standard zip encryption.
//
// Every entry is checked before anything is written: names that are absolute, contain "..",
// backslashes or control characters, and entries that are symbolic links, are refused; an
// entry that inflates to more than it declares (a zip bomb) is cut off and removed. Refused
// entries are reported and the rest of the archive goes on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace archiveZip {

struct SkippedEntry {
    std::string name;
    std::string reason;
};

struct UnzipReport {
    int extracted = 0;
    int resultCode = 0;  // minizip's result of the walk (0 = fine)
    std::vector<SkippedEntry> skipped;
};

// Extracts zipPath into destFolder (created when missing). False when the archive cannot be
// opened or walked or a folder cannot be created. An empty password reads plain entries.
bool unzip(const std::string& zipPath, const std::string& destFolder, const std::string& password,
           UnzipReport* report = nullptr);

// A new, empty, uniquely named folder below <writable>/zv/tmp/unzip/ (ends with '/'); "" on
// failure. Each archive gets its own, so two imports never share or delete each other's.
std::string makeExtractionFolder();

// True when name is a safe relative entry name (see above).
bool isSafeEntryName(const std::string& name);

}  // namespace archiveZip
