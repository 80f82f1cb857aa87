// The DICOM tag list of one file.
#pragma once

#include <string>

namespace screens {

// Opens the tag list of a DICOM file over the running scene (the viewer and the study list
// call it). A path shorter than 3 characters shows an empty list.
void openTagList(const std::string& file);

}  // namespace screens
