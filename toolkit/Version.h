// The version of the DICOM library the toolkit was built with.
#pragma once

namespace dcmSDK {

// "DCMTK 3.6.7"
const char* toolkitVersion();

}  // namespace dcmSDK
