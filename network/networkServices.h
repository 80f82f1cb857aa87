// Start and stop of the networking services at application launch and shutdown.
//
// startServices() makes the receiving service (archive database, DICOM server, the
// one-second tick), routes the toolkit's messages to it, and, when the setting
// "dicomDiscovery" is on, starts node discovery and hands it to the service; then it asks
// the known nodes for an echo. stopServices() undoes this in the shutdown order: discovery
// first (its stop flag, a bounded wait), then the service.
//
// All run on the main thread; calling any of them twice is harmless.
#pragma once

class dataService;

namespace network {

// The running service, or null when its database cannot be opened.
dataService* startServices();
// Back in the foreground: discovery restarted if it stopped (when switched on), and the
// known nodes echoed again. Nothing happens before startServices.
void resumeServices();
void stopServices();

}  // namespace network
