// Sharing a folder of the archive as a zip archive.
#pragma once

#include <string>

namespace screens {

// Compresses `folder` into a zip archive (progress and cancel over the running scene), then
// hands it to the desktop's mail composer. An empty folder does nothing.
void shareFolder(const std::string& folder, const std::string& name);

}  // namespace screens
