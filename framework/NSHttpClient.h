// NSHttpClient: HTTP requests on one background thread, answers on the main thread.
//
// Requests (NSHttpRequest) are queued with send() and performed one at a time, in queue
// order, by a libcurl worker started on the first send. Each finished request becomes an
// NSHttpResponse that is handed back on the main thread: the request's callback is called
// with it when the request has both a target and a callback. Requests without either are
// performed and their answers dropped.
//
// Transport rules (always on):
//   - Only https:// addresses are fetched; http:// is accepted for loopback hosts only
//     (127.0.0.0/8, ::1, localhost), for tests. Any other address fails at once with an
//     error text and sends nothing.
//   - Certificates and host names are checked against the system's authorities, or against
//     the CA bundle file given to setCABundleFile (which then replaces them).
//   - Redirects are followed only to https:// addresses (and never for PUT).
//   - A POST with an empty body sends an empty body.
//   - Time-outs: connect 5 s, whole transfer 60 s (setTimeouts).
//   - Downloads (kind 5) are written to "<filePath>.part" and renamed over filePath only
//     when the transfer succeeded with a 2xx status, so a failed download never replaces a
//     good file.
//   - Size cap: an answer body larger than the cap (setMaxResponseBytes, 256 MiB unless
//     changed; a request's own maxBytes when set) fails: the transfer stops as soon as the
//     announced length or the bytes received pass the cap, errorText says
//     "the answer is larger than the limit of N bytes", and a download writes nothing.
//
// Cancelling: cancelRequestsOf(target) drops the target's waiting requests and undelivered
// answers, and aborts its request in progress, whose answer is then dropped too; after it
// returns (on the main thread), no answer reaches that target.
#pragma once

#include "framework/NSObject.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace NSUI {

class NSHttpClient;
class NSHttpResponse;

class NSHttpRequest : public NSObject {
public:
    enum Kind : int32_t { kGet = 0, kPost = 1, kPut = 2, kDelete = 3, kUpload = 4, kDownload = 5, kUnset = 6 };
    using Callback = std::function<void(NSHttpClient*, NSHttpResponse*)>;

    NSHttpRequest() = default;
    ~NSHttpRequest() override = default;

    // A multipart upload part: a file (filePath set) or a text (data set).
    struct FormPart {
        std::string name;
        std::string filePath;
        std::string contentType;
        std::string data;
    };

    std::vector<FormPart> form;        // parts of an upload
    int32_t kind = kUnset;
    std::string url;
    std::vector<char> body;            // POST, PUT, download
    std::string tag;                   // copied into the answer
    const void* target = nullptr;      // owner, not retained; routes and cancels
    Callback callback;                 // main-thread completion
    std::vector<std::string> headers;  // "Name: value" lines
    std::string filePath;              // destination of a download
    int64_t maxBytes = 0;              // body size cap; 0: the client's (setMaxResponseBytes)

    void setBody(const std::string& text) { body.assign(text.begin(), text.end()); }

private:
    friend class NSHttpClient;
    std::atomic<bool> cancelled_{false};
};

class NSHttpResponse : public NSObject {
public:
    explicit NSHttpResponse(NSHttpRequest* request);
    ~NSHttpResponse() override;

    NSHttpRequest* request;            // retained
    bool succeeded = false;
    std::vector<char> data;            // the body (not for downloads)
    std::vector<char> headerData;      // raw header lines
    int32_t responseCode = -1;         // HTTP status; -1 when none was received
    std::string errorText;             // why it failed

    std::string dataText() const { return std::string(data.begin(), data.end()); }
    std::string headerText() const { return std::string(headerData.begin(), headerData.end()); }

private:
    friend class NSHttpClient;
    FILE* file = nullptr;              // the ".part" file of a download
};

class NSHttpClient {
public:
    static NSHttpClient* getInstance();
    // The instance when one exists, null otherwise (never creates one).
    static NSHttpClient* existingInstance();
    // Ends the worker (aborting a transfer in progress), drops every waiting request and
    // undelivered answer, and forgets the instance. Main thread.
    static void destroyInstance();

    // Queues a request; the client keeps its own reference.
    void send(NSHttpRequest* request);
    // Main thread: see the header comment.
    void cancelRequestsOf(const void* target);

    void setTimeouts(int32_t connectSeconds, int32_t readSeconds);
    int32_t getConnectTimeout() const { return connectTimeout_; }
    int32_t getReadTimeout() const { return readTimeout_; }
    // A PEM file of trusted authorities used instead of the system's ("" for the system's).
    void setCABundleFile(const std::string& path);
    // A file that keeps cookies between requests ("" for none).
    void setCookieFile(const std::string& path);
    // The largest answer body taken (bytes, above 0); larger answers fail.
    void setMaxResponseBytes(int64_t bytes);
    int64_t getMaxResponseBytes() const { return maxResponseBytes_; }
    static constexpr int64_t kDefaultMaxResponseBytes = 256LL * 1024 * 1024;
    // The error text of an answer over the cap.
    static std::string tooLargeText(int64_t limit);

    // Whether url may be fetched: https://, or http:// to a loopback host.
    static bool isAllowedUrl(const std::string& url);
    // Whether url names a loopback host.
    static bool isLoopbackUrl(const std::string& url);

    // Waiting, running and undelivered requests (tests, diagnostics and the idle probe
    // "http requests" that a play script's wait-idle consults).
    size_t pendingCount();

private:
    NSHttpClient();
    ~NSHttpClient();
    NSHttpClient(const NSHttpClient&) = delete;
    NSHttpClient& operator=(const NSHttpClient&) = delete;

    void startThread();
    void threadLoop();
    void perform(NSHttpRequest* request, NSHttpResponse* response);
    void dispatch();
    static int progress(void* client, long long, long long, long long, long long);

    std::atomic<int32_t> connectTimeout_{5};
    std::atomic<int32_t> readTimeout_{60};
    std::atomic<int64_t> maxResponseBytes_{kDefaultMaxResponseBytes};
    std::mutex configLock_;
    std::string caBundle_;
    std::string cookieFile_;

    std::mutex requestLock_;   // requests_, current_, quit_
    std::mutex responseLock_;  // responses_
    std::condition_variable wake_;
    std::deque<NSHttpRequest*> requests_;
    std::deque<NSHttpResponse*> responses_;
    NSHttpRequest* current_ = nullptr;
    bool quit_ = false;
    std::atomic<bool> aborting_{false};
    std::thread thread_;
};

}  // namespace NSUI
