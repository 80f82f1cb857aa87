// What a process killed in the middle of its work leaves behind, and its removal at the
// next start: zip extraction folders of imports, files a receive or a copy had not finished.
//
// Temporary names carry the id of the process that made them, so that a start never
// removes what another running process is still writing: an extraction folder is
// "zip-<pid>-XXXXXX" below zv/tmp/unzip/, a received file "<pid>-<n>.part" below the
// archive's ".incoming/". A copy into the archive writes "<name>.part" beside its target;
// those carry no process id and are removed once they are an hour old.
#pragma once

#include <string>

namespace archiveLeftovers {

// The prefix of this process's extraction folders ("zip-<pid>-").
std::string extractionPrefix();

// Removes the leftovers of processes that no longer run, below the writable path's
// zv/tmp/unzip/ and below the archive root. Returns how many entries were removed.
int removeLeftovers(const std::string& archiveRoot);

}  // namespace archiveLeftovers
