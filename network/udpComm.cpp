/*
 * Exchanges Base64-encoded datagrams on one UDP port. startReceiving binds a socket and runs
 * receiveLoop on its own thread, which decodes each datagram and calls the virtual onMessage with
 * the sender's address. send lazily makes a second socket bound to the same local address and
 * sends each message twice. The receive socket belongs to the thread and is closed when the loop
 * ends; the send socket lives until destruction. setBindAddress must precede startReceiving and
 * the first send to affect them.
 */
#include "network/udpComm.h"

#include "engine/Base64.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace NSUI {

namespace {

bool fillAddress(const std::string& ip, int port, sockaddr_in& sa) {
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // An empty address binds to every interface; send rejects an empty destination separately.
    if (ip.empty()) {
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) == 1;
}

}  // namespace

udpComm::udpComm(int p, int maxLen) : port(p), maxLength(maxLen) {}

udpComm::~udpComm() {
    stopReceivingAndWait();
    if (sendSocket >= 0) ::close(sendSocket);
    sendSocket = -1;
}

void udpComm::setBindAddress(const std::string& ip) {
    bindAddress_ = ip;
}

bool udpComm::startReceiving() {
    if (receiving) return true;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa;
    if (!fillAddress(bindAddress_, port, sa) || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return false;
    }
    // A 20 ms receive time-out makes the loop check stopReceiving regularly, which bounds how long
    // stopping takes.
    timeval tv{0, 20000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // A previous thread whose loop has ended is joined first, because assigning to a joinable
    // std::thread terminates the program.
    if (thread_.joinable()) thread_.join();
    stopReceiving = false;
    receiving = true;
    thread_ = std::thread(&udpComm::receiveLoop, this, fd);
    return true;
}

void udpComm::stopReceivingAndWait() {
    stopReceiving = true;
    if (thread_.joinable()) thread_.join();
}

void udpComm::receiveLoop(int fd) {
    std::vector<char> buf(static_cast<size_t>(maxLength));
    while (!stopReceiving) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;  // time-out (or an empty datagram)
        // The text ends at the first NUL byte, e.g. 10 received bytes with a NUL at index 6 are
        // decoded as 6 bytes.
        size_t size = strnlen(buf.data(), static_cast<size_t>(n));
        std::string text;
        if (!engine::safeBase64DecodeString(std::string_view(buf.data(), size), text)) continue;
        char ip[INET_ADDRSTRLEN] = {0};
        ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        if (!text.empty()) onMessage(text, static_cast<int>(text.size()), ip);
    }
    ::close(fd);
    receiving = false;
}

int udpComm::send(const std::string& ip, const std::string& text) {
    sockaddr_in to;
    if (!fillAddress(ip, port, to) || ip.empty()) return -3;
    std::string encoded = engine::safeBase64EncodeString(text);
    std::lock_guard<std::mutex> g(sendLock_);
    if (sendSocket < 0) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        // Bound to our address so that peers see it as the source of our datagrams.
        sockaddr_in local;
        if (!bindAddress_.empty() && fillAddress(bindAddress_, 0, local) &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
        sendSocket = fd;
    }
    // maxLength also sizes the receive buffer; with 1024, at most 1023 encoded bytes may be sent.
    if (static_cast<int>(encoded.size()) > maxLength - 1) return -4;
    // Each datagram is sent twice, so a receiver may see every message twice.
    for (int i = 0; i < 2; ++i) {
        if (::sendto(sendSocket, encoded.data(), encoded.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
            return -3;
    }
    return 0;
}

void udpComm::onMessage(const std::string&, int, const std::string&) {}

}  // namespace NSUI
