// The networking settings, read from the application's settings store.
//
//   "dicomLocalPort"      the receiving server's port            (default 4587)
//   "dicomLocalTitle"     the receiving server's AE title        (default "TARNWICK")
//   "dicomAcceptCallers"  "any" or "known": which calling titles the server accepts
//                         ("known": the names of nodes in the neighbor table)
//   "dicomDiscovery"      1 turns on UDP discovery and echo sweeps (default 0)
//   "app_identifier"      the installation identifier announced by discovery
#pragma once

#include <string>

namespace netSettings {

std::string localPort();
std::string localTitle();
bool acceptKnownCallersOnly();
bool discoveryEnabled();
// Made and stored on first use when missing.
std::string appIdentifier();

}  // namespace netSettings
