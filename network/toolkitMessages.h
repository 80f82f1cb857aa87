// A queue of the toolkit's asynchronous messages for code that waits on them on its own
// thread (the command line): installs itself as the message callback while it lives.
// Records of message 3 are handed to the `stored` function (which owns them) or freed.
#pragma once

#include "toolkit/dcmNet.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

class toolkitMessages {
public:
    struct Message {
        unsigned code = 0;
        std::string text;
    };

    toolkitMessages();
    ~toolkitMessages();
    toolkitMessages(const toolkitMessages&) = delete;
    toolkitMessages& operator=(const toolkitMessages&) = delete;

    // Waits up to `ms` milliseconds for the next message; false on time-out.
    bool next(Message& out, int ms);

    std::function<void(dcmSDK::DCM_MESSAGE* record)> stored;

private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<Message> queue_;
};
