// Writing a zip archive of a folder (minizip, deflate level 9).
//
// Entry names are relative to the folder: its files and subfolders (subfolders with a
// trailing '/'), never an absolute path or a name of the folders above; a file given as
// the folder becomes one entry of its own name. Series preview pictures ("thrumb0" …
// "thrumb5") and partial files (".part") stay out. The archive is written beside its final
// name and renamed when complete, so a half-written archive never carries the final name.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace screens {

// The entries to store for a folder (or a file), in a stable order.
std::vector<std::string> zipEntries(const std::string& folder);

// Writes zipPath from folder. `cancel` is checked before each entry; `progress` (may be
// empty) gets entries done × 100 ÷ entries. False with the reason when cancelled or failed
// (nothing is left at zipPath then).
bool zipFolder(const std::string& folder, const std::string& zipPath, const std::atomic<bool>& cancel,
               const std::function<void(int percent)>& progress, std::string& reason);

}  // namespace screens
