// A UDP endpoint for small Base64 datagrams: one receive thread calling onMessage, and
// a send socket bound to the same local address.
//
// Promises: datagrams go only to the addresses callers pass; the socket is bound to the
// address set with setBindAddress (never to every interface unless asked); stopping the
// receive thread takes at most a few receive time-outs; the destructor stops and closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace NSUI {

class udpComm {
public:
    udpComm(int port, int maxLength);
    virtual ~udpComm();
    udpComm(const udpComm&) = delete;
    udpComm& operator=(const udpComm&) = delete;

    // The local address both sockets bind to ("" = every interface).
    void setBindAddress(const std::string& ip);
    const std::string& bindAddress() const { return bindAddress_; }

    // Starts the receive thread unless it runs. False when the socket cannot be bound.
    bool startReceiving();
    // Sets stopReceiving and waits for the thread (at most about a second).
    void stopReceivingAndWait();

    // Sends text (Base64-encoded) to ip:port twice. 0 on success, -4 when the encoded text
    // is longer than maxLength - 1, -3 when sending failed, -1 when no socket could be made.
    int send(const std::string& ip, const std::string& text);

    // Called on the receive thread with the decoded text and the datagram's source address.
    virtual void onMessage(const std::string& text, int length, const std::string& sourceIp);

    int port;
    int32_t maxLength;
    int32_t sendSocket = -1;
    std::atomic<bool> stopReceiving{false};
    std::atomic<bool> receiving{false};

private:
    void receiveLoop(int fd);

    std::string bindAddress_;
    std::mutex sendLock_;
    std::thread thread_;
};

}  // namespace NSUI
