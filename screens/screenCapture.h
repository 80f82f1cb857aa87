// Screen captures and the files of the user's collection.
//
// Captures are JPEG pictures below <writable>/zv/tmp/capture/, favourite images DICOM files
// below <writable>/zv/favorite/ (the archive's sibling). Both are named by the time in
// seconds; a second file of the same second gets "-1", "-2", ... appended, and the name is
// taken by creating the file exclusively, so two writers (the capture on the main thread,
// a favourite on a worker) never share a file and removing one never removes the other.
//
//   captureScreenArea(x, y, w, h)  the rectangle (design units, origin bottom left, as node
//       positions and getActiveRect give them) of the current frame, written as JPEG; on
//       success posts kNotifyCaptureWritten (queued, text = the file) for the database and the screens.
//       False, with nothing posted and no file left, when the frame cannot be read or written.
//   captureWholeWindow()           the same for the whole window.
//   reserveMediaFile(folder, ext)  a new empty file "<seconds>[-n].<ext>" in folder (created
//       when missing); "" when it cannot be made. Safe on any thread.
//   removeDataFile(path)           deletes a file only when it lies inside the writable
//       folder (after resolving "..", symbolic links and the like); false otherwise.
#pragma once

#include <string>

namespace screens {

std::string captureFolder();
std::string favoriteFolder();

std::string reserveMediaFile(const std::string& folder, const std::string& ext);

bool captureScreenArea(float x, float y, float width, float height);
bool captureWholeWindow();

// True when path names something strictly inside the writable folder.
bool isInsideDataFolder(const std::string& path);
bool removeDataFile(const std::string& path);

}  // namespace screens
