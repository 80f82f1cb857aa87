// Path checks for everything the archive writes or deletes.
//
// Names that come from files or peers never choose where data goes: every path is resolved
// (symbolic links followed) and must lie strictly inside the archive root before it is
// written or removed.
#pragma once

#include <string>

namespace archivePaths {

// root + relative when the result lies strictly inside root (not root itself); false for
// empty, absolute or escaping relative paths. The result keeps a trailing '/' when
// relative has one.
bool resolveInside(const std::string& root, const std::string& relative, std::string& out);

// Removes root + relative (a folder tree or a file) when it resolves strictly inside root
// and at least `minDepth` levels below it. False when refused or when removal failed.
bool removeInside(const std::string& root, const std::string& relative, int minDepth);

// A DICOM UID: 1 to 64 characters of digits and dots, no empty component.
bool isValidUID(const std::string& uid);

// Removes the series' ".prebin" and ".raw" caches below <writable>/zv/tmp/dcmbuf/.
void deleteSeriesCache(const std::string& absoluteFolder);

// Parent of a relative folder: "a/b/c/" -> "a/b/"; "" when there is none.
std::string parentOf(const std::string& relative);

}  // namespace archivePaths
