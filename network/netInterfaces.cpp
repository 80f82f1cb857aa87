/*
 * Lists the machine's up, non-loopback IPv4 adapters, gives a cleaned host name and computes the
 * addresses to sweep around a local address. Addresses are handled as host-order 32-bit numbers,
 * parsed and formatted by the first two helpers.
 */
#include "network/netInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>

namespace netInterfaces {

bool parseIPv4(const std::string& text, std::uint32_t& out) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    out = ntohl(a.s_addr);
    return true;
}

std::string formatIPv4(std::uint32_t v) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (v >> 24) & 255u, (v >> 16) & 255u, (v >> 8) & 255u, v & 255u);
    return buf;
}

std::vector<netInterface> systemInterfaces() {
    std::vector<netInterface> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        if (i->ifa_flags & IFF_LOOPBACK) continue;
        auto* a = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
        auto* m = reinterpret_cast<sockaddr_in*>(i->ifa_netmask);
        std::string address = formatIPv4(ntohl(a->sin_addr.s_addr));
        if (address == "0.0.0.0" || address == "127.0.0.1") continue;
        bool seen = false;
        for (const auto& o : out) seen = seen || o.name == i->ifa_name;
        if (seen) continue;  // the first address of each adapter
        out.push_back({i->ifa_name, address, m ? formatIPv4(ntohl(m->sin_addr.s_addr)) : "255.255.255.255"});
    }
    ::freeifaddrs(list);
    return out;
}

std::string cleanHostName(const std::string& raw) {
    std::string out;
    for (char c : raw) {
        // Quotes, colons, braces and brackets are dropped and commas become underscores: "a,b:c"
        // gives "a_bc".
        if (c == '"' || c == ':' || c == '{' || c == '}' || c == '[' || c == ']') continue;
        out += c == ',' ? '_' : c;
    }
    return out;
}

std::string hostName() {
    char buf[256] = {0};
    // The buffer always keeps a final zero byte, even if the name is cut; a failed call gives
    // "Linux".
    if (::gethostname(buf, sizeof buf - 1) != 0) return "Linux";
    return cleanHostName(buf);
}

std::vector<std::string> subnetHosts(const std::string& address, const std::string& maskText) {
    std::vector<std::string> out;
    std::uint32_t addr = 0, mask = 0;
    if (!parseIPv4(address, addr) || !parseIPv4(maskText, mask)) return out;
    // A valid mask is a run of ones followed by zeros.
    if (mask != 0 && ((~mask + 1) & ~mask) != 0) return out;
    if ((mask & 0xFF) != 0 && (mask & 0xFF) >= 0xFE) return out;  // /31 and /32: nobody to sweep
    // A /16 is narrowed to the /24 holding addr; masks with longer prefixes are kept.
    if (mask < 0xFFFFFF00u) mask = 0xFFFFFF00u;                  // never more than the /24 around us
    std::uint32_t first = addr & mask;
    std::uint32_t last = first | ~mask;
    if ((first & 0xFF) == 0) first += 1;
    if ((last & 0xFF) == 255) last -= 1;
    // Addresses come out nearest first, alternating above and below. For x.y.z.10 in a /24, first
    // is .1, last is .254 and span is 245, giving .11, .9, .12, .8 and so on down to .1 and up to
    // .254.
    std::uint32_t span = std::max(addr - first + 1, last - addr + 1);
    auto usable = [&](std::uint32_t v) {
        return v >= first && v <= last && (v & 0xFF) != 0 && (v & 0xFF) != 255 && v != addr;
    };
    for (std::uint32_t d = 1; d < span; ++d) {
        // addr + d > addr stops wrapping past the top of the address space, and addr >= d stops
        // wrapping below zero.
        if (addr + d > addr && usable(addr + d)) out.push_back(formatIPv4(addr + d));
        if (addr >= d && usable(addr - d)) out.push_back(formatIPv4(addr - d));
    }
    return out;
}

}  // namespace netInterfaces
