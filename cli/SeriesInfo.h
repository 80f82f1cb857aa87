// `tarnwick info FOLDER`: the volume a series folder opens as, through its cache and the
// loading thread. Called by the info command when its argument is a folder.
#pragma once

#include <string>

namespace cli {

// Prints the volume (JSON with `json`); with `stats` also the milliseconds spent scanning,
// until the slice on screen was in memory, until every slice was, and writing the pixel
// cache. Returns the exit code.
int runSeriesFolderInfo(const std::string& folder, bool json, bool stats);

// The absolute, normalised form of a folder path, ending with "/".
std::string seriesFolderPath(const std::string& folder);

}  // namespace cli
