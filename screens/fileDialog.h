// The import file dialog.
#pragma once

#include <functional>
#include <string>

namespace screens {

// Opens the dialog over the running scene; `chosen` gets the file or folder the user
// picked (not called when the dialog is cancelled).
void openImportDialog(std::function<void(const std::string& path)> chosen);

}  // namespace screens
