/*
 * Reports the DCMTK version the toolkit was compiled against.
 */
#include "toolkit/Version.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

namespace dcmSDK {

const char* toolkitVersion() { return "DCMTK " OFFIS_DCMTK_VERSION_STRING; }

}  // namespace dcmSDK
