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
    bool capped = false;  // entries were refused because the archive expands past the cap
    int resultCode = 0;  // minizip's result of the walk (0 = fine)
    std::vector<SkippedEntry> skipped;
};

// The setting "zipMaxExtractMB": how many megabytes one archive may expand to (4096 when
// unset or not a positive number).
std::uint64_t maxExtractedBytes();

// Extracts zipPath into destFolder (created when missing). False when the archive cannot be
// opened or walked or a folder cannot be created. An empty password reads plain entries.
// Entries that would take the extracted total past maxTotal bytes (0: maxExtractedBytes)
// are refused, as is an entry whose name repeats an earlier one (the first is kept).
bool unzip(const std::string& zipPath, const std::string& destFolder, const std::string& password,
           UnzipReport* report = nullptr, std::uint64_t maxTotal = 0);

// A new, empty, uniquely named folder below <writable>/zv/tmp/unzip/ (ends with '/'); "" on
// failure. Each archive gets its own, so two imports never share or delete each other's;
// its name carries the process id, so the next start removes it if the process dies.
std::string makeExtractionFolder();

// True when name is a safe relative entry name (see above).
bool isSafeEntryName(const std::string& name);

}  // namespace archiveZip
