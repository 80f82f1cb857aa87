// Where discovery may speak: the IPv4 interfaces it is given, and the subnet addresses it
// may sweep.
//
// Discovery never looks at the machine's interfaces by itself: a source function supplies
// them (tests inject loopback addresses such as 127.0.0.2). The default source reads the
// system's interfaces and is used only when discovery is switched on in the settings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct netInterface {
    std::string name;     // "eth0"
    std::string address;  // dotted IPv4
    std::string mask;     // dotted IPv4
};

using netInterfaceSource = std::function<std::vector<netInterface>()>;

namespace netInterfaces {

// The system's IPv4 interfaces that are up, loopback and 0.0.0.0 excluded, in system order.
std::vector<netInterface> systemInterfaces();

// The host name with '"', ':', '{', '}', '[' and ']' removed and ',' replaced by '_';
// "Linux" when it cannot be read.
std::string hostName();
std::string cleanHostName(const std::string& raw);

// Addresses to sweep for one interface: nearest first, alternating above and below, never
// the own address, network or broadcast address. Masks shorter than /24 are swept as the
// /24 around the own address (at most 254 addresses); /31, /32 and invalid masks give none.
std::vector<std::string> subnetHosts(const std::string& address, const std::string& mask);

bool parseIPv4(const std::string& text, std::uint32_t& out);
std::string formatIPv4(std::uint32_t value);

}  // namespace netInterfaces
