// File helpers of the archive and of the import: listing, copying, parent folders.
#pragma once

#include <string>
#include <vector>

namespace archiveFiles {

// Appends every file of `folder` to `out` (a trailing '/' of folder is ignored). Folders
// whose name begins with '.' are never entered; others only when recursive. Entries are
// sorted by name within each folder so that the order is stable. Files are appended as
// folder + "/" + name with fullPaths, else as the bare name. Symbolic links to folders are
// not followed.
void listFiles(const std::string& folder, std::vector<std::string>& out, bool recursive, bool fullPaths);

// Copies src to dst (nothing to do when they are the same file). A new dst is written in
// place; an existing one is replaced through a temporary name beside it and a rename, so
// it is either the old file or the whole new one. A failed copy removes what it wrote.
// Logs "copy file: faild" when writing fails.
bool copyFile(const std::string& src, const std::string& dst);

// Removes every trailing '/', then cuts at the last '/' or '\' (the separator is dropped);
// a text without separator is returned unchanged.
std::string parentFolder(const std::string& path);

// Removes the listed files that lie below `folder` (others are left alone), then every
// folder below `folder` left empty, deepest first, and `folder` itself when empty. Returns
// the listed files still there afterwards (outside the folder, or not removable).
std::vector<std::string> removeFilesBelow(const std::string& folder, const std::vector<std::string>& files);

bool isFolder(const std::string& path);
bool isFile(const std::string& path);

}  // namespace archiveFiles
