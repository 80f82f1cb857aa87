// Process-wide toolkit state shared by the toolkit's classes: DCMTK set-up (dictionary,
// codecs, quiet logging), the registered callbacks and the toolkit log.
#pragma once

#include "toolkit/dcmSDK.h"

namespace dcmSDK::detail {

// Loads the data dictionary and registers the decoders and encoders, once per process.
// False when no data dictionary could be found.
bool ensureInitialised();

// Formats one line and hands it to the log callback (nothing when none is set).
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Hands one asynchronous result to the message callback; false when none is registered.
bool postMessage(unsigned code, const char* text);

// The save-PNG callback, or the built-in libpng writer.
bool savePng(int width, int height, const unsigned char* rgb, const char* path);

}  // namespace dcmSDK::detail
