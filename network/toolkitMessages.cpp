/*
 * Queues the toolkit's messages, which arrive on the callback's thread, for a consumer that polls
 * next(). Stored-file records bypass the queue and are passed on or freed.
 */
#include "network/toolkitMessages.h"

#include <chrono>

toolkitMessages::toolkitMessages() {
    dcmSDK::setMsgCallback([this](unsigned code, const char* text) {
        if (code == dcmSDK::MSG_FILE_STORED) {
            // For this code the pointer carries a record rather than text, so it is handed over
            // instead of copied into the queue.
            auto* rec = reinterpret_cast<dcmSDK::DCM_MESSAGE*>(const_cast<char*>(text));
            if (stored)
                stored(rec);
            else
                delete rec;
            return;
        }
        std::lock_guard<std::mutex> g(lock_);
        queue_.push_back({code, text ? text : ""});
        cv_.notify_all();
    });
}

toolkitMessages::~toolkitMessages() {
    dcmSDK::setMsgCallback(nullptr);
}

bool toolkitMessages::next(Message& out, int ms) {
    std::unique_lock<std::mutex> g(lock_);
    // The predicate guards against spurious wake-ups and returns at once when messages are already
    // queued.
    if (!cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return !queue_.empty(); })) return false;
    out = queue_.front();
    queue_.pop_front();
    return true;
}
