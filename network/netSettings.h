// The networking settings, read from the application's settings store.
//
//   "dicomLocalAddress"   the address the receiving server listens on
//                         ("" or "0.0.0.0": every interface, the default)
//   "dicomLocalPort"      the receiving server's port            (default 4587)
//   "dicomLocalTitle"     the receiving server's AE title        (default "TARNWICK")
//   "dicomPeerTitle"      the AE title the service calls nodes by when it sends to or
//                         echoes them (default "TARNWICK", the title of peer workstations)
//   "dicomAcceptCallers"  "any" or "known": which calling titles the server accepts
//                         ("known": the names of nodes in the neighbor table)
//   "dicomDiscovery"      1 turns on UDP discovery and echo sweeps (default 0)
//   "app_identifier"      the installation identifier announced by discovery
#pragma once

#include <string>

namespace netSettings {

std::string localAddress();
std::string localPort();
std::string localTitle();
std::string peerTitle();
bool acceptKnownCallersOnly();
bool discoveryEnabled();
// Made and stored on first use when missing.
std::string appIdentifier();

}  // namespace netSettings
