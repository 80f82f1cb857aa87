// The send screen (see dcmSendScreen.h): opened by the lists with what to send.
#pragma once

#include <string>

namespace screens {

// Opens the send screen over the running scene; path "" opens it without a target (the
// node list and the transfers only).
void openSendScreen(const std::string& path, const std::string& description);

// Lets scripts and tests wait for sends and retrievals (engine/IdleProbes.h): busy while a
// transfer waits or runs. Registered once.
void registerTransferProbe();

}  // namespace screens
