/*
 * Runs HTTP transfers with libcurl on one worker thread and hands their answers to the main
 * thread. send() retains a request and queues it; the worker takes one at a time as current_,
 * performs it, queues the response and posts dispatch() through the scheduler, which pops one
 * answer per call and runs the request's callback. requestLock_ guards the request queue, current_
 * and quit_; responseLock_ guards the answer queue; configLock_ guards the CA bundle and cookie
 * paths. cancelRequestsOf removes queued work for a target and flags the running transfer, which
 * the progress callback then aborts.
 */
#include "framework/NSHttpClient.h"

#include "engine/Director.h"
#include "engine/IdleProbes.h"
#include "engine/Log.h"
#include "framework/NSText.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace NSUI {

namespace {

std::mutex gInstanceLock;
NSHttpClient* gInstance = nullptr;

// A script's wait-idle also waits for requests queued, in progress or not yet delivered.
[[maybe_unused]] const int kIdleProbe = engine::addIdleProbe("http requests", [] {
    // existingInstance is used so that polling never creates a client.
    NSHttpClient* client = NSHttpClient::existingInstance();
    return client && client->pendingCount() > 0;
});

// Appends raw header bytes; returning the full count lets curl continue.
size_t appendTo(char* data, size_t size, size_t count, void* out) {
    auto* v = static_cast<std::vector<char>*>(out);
    v->insert(v->end(), data, data + size * count);
    return size * count;
}

// Where an answer body goes (memory or the download file), and its size cap.
struct BodySink {
    std::vector<char>* data = nullptr;
    FILE* file = nullptr;
    int64_t received = 0;
    int64_t limit = 0;
    bool tooLarge = false;
};

// Returning less than given stops the transfer (a write error), as the cap needs.
size_t writeBody(char* data, size_t size, size_t count, void* out) {
    auto* sink = static_cast<BodySink*>(out);
    const size_t n = size * count;
    // The cap counts the whole body: with a 1000-byte limit and 900 received, a 200-byte chunk
    // makes 1100 and stops the transfer, with nothing of that chunk kept.
    if (sink->received + static_cast<int64_t>(n) > sink->limit) {
        sink->tooLarge = true;
        return 0;
    }
    sink->received += static_cast<int64_t>(n);
    // A short fwrite also returns less than given and stops the transfer.
    if (sink->file) return std::fwrite(data, 1, n, sink->file);
    sink->data->insert(sink->data->end(), data, data + n);
    return n;
}

// The host part of url ("" when url does not parse) and its scheme, lower case.
bool splitUrl(const std::string& url, std::string& scheme, std::string& host) {
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* s = nullptr;
    char* h = nullptr;
    // Both a scheme and a host must be present; only the scheme is lower-cased, and loopback
    // matching takes care of the host's case itself.
    if (ok) ok = curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK && curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK;
    if (ok) {
        scheme = s;
        host = h;
        for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    curl_free(s);
    curl_free(h);
    curl_url_cleanup(u);
    return ok;
}

bool isLoopbackHost(const std::string& host) {
    if (strcasecmp(host.c_str(), "localhost") == 0) return true;
    // The IPv6 loopback is matched only in its bracketed form.
    if (host == "[::1]") return true;
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
    return false;
}

// Per-transfer data for the progress callback: aborts cancelled requests and everything
// when the client is being destroyed.
struct TransferState {
    const std::atomic<bool>* cancelled;
    const std::atomic<bool>* aborting;
};

int onProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<TransferState*>(p);
    // A non-zero return makes curl stop with CURLE_ABORTED_BY_CALLBACK.
    return (t->cancelled->load() || t->aborting->load()) ? 1 : 0;
}

}  // namespace

NSHttpResponse::NSHttpResponse(NSHttpRequest* r) : request(r) {
    // The response holds its own reference, so the request outlives its removal from the queue.
    if (request) request->retain();
}

NSHttpResponse::~NSHttpResponse() {
    if (file) std::fclose(file);
    if (request) request->release();
}

NSHttpClient* NSHttpClient::getInstance() {
    std::lock_guard<std::mutex> lock(gInstanceLock);
    if (!gInstance) {
        static std::once_flag curlInit;
        // curl's global setup runs once per process, even when the client is destroyed and created
        // again.
        std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        gInstance = new NSHttpClient;
    }
    return gInstance;
}

NSHttpClient* NSHttpClient::existingInstance() {
    std::lock_guard<std::mutex> lock(gInstanceLock);
    return gInstance;
}

void NSHttpClient::destroyInstance() {
    NSHttpClient* c;
    {
        std::lock_guard<std::mutex> lock(gInstanceLock);
        // The pointer is cleared under the lock, so existingInstance and the idle probe see null
        // during teardown; deletion happens outside the lock.
        c = gInstance;
        gInstance = nullptr;
    }
    delete c;
}

NSHttpClient::NSHttpClient() {
    // Binds the director's main thread before the worker can be the first to ask.
    engine::Director::getInstance();
}

NSHttpClient::~NSHttpClient() {
    {
        std::lock_guard<std::mutex> lock(requestLock_);
        // quit_ is set under requestLock_ so the worker's wait predicate cannot miss it; aborting_
        // then ends a running transfer through the progress callback.
        quit_ = true;
    }
    aborting_ = true;
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // After the join no new dispatch can be posted, and any already posted, which capture this,
    // are removed.
    engine::Director::getInstance()->getScheduler()->removeFunctionsInMainThread(this);
    for (auto* r : requests_) r->release();
    requests_.clear();
    for (auto* r : responses_) r->release();
    responses_.clear();
}

void NSHttpClient::setTimeouts(int32_t connectSeconds, int32_t readSeconds) {
    // These are read atomically at the start of each transfer, so a change affects only later
    // transfers.
    connectTimeout_ = connectSeconds;
    readTimeout_ = readSeconds;
}

void NSHttpClient::setCABundleFile(const std::string& path) {
    // Under configLock_ because the worker copies the path at the start of each transfer.
    std::lock_guard<std::mutex> lock(configLock_);
    caBundle_ = path;
}

void NSHttpClient::setCookieFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(configLock_);
    cookieFile_ = path;
}

bool NSHttpClient::isLoopbackUrl(const std::string& url) {
    std::string scheme, host;
    return splitUrl(url, scheme, host) && isLoopbackHost(host);
}

bool NSHttpClient::isAllowedUrl(const std::string& url) {
    std::string scheme, host;
    if (!splitUrl(url, scheme, host)) return false;
    // https reaches any host; plain http only a loopback host; every other scheme is refused.
    if (scheme == "https") return true;
    return scheme == "http" && isLoopbackHost(host);
}

void NSHttpClient::startThread() {
    // The worker starts with the first send.
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { threadLoop(); });
}

void NSHttpClient::send(NSHttpRequest* request) {
    if (!request) return;
    request->retain();
    {
        std::lock_guard<std::mutex> lock(requestLock_);
        // Once the destructor has set quit_, requests are released and dropped.
        if (quit_) {
            request->release();
            return;
        }
        startThread();
        requests_.push_back(request);
    }
    // Notified after the lock is released, so the woken worker does not block on it at once.
    wake_.notify_one();
}

void NSHttpClient::cancelRequestsOf(const void* target) {
    if (!target) return;
    std::vector<engine::Ref*> dropped;
    {
        std::lock_guard<std::mutex> requestLock(requestLock_);
        // Both locks are taken in the same order as in pendingCount; the worker never holds both
        // at once.
        std::lock_guard<std::mutex> responseLock(responseLock_);
        for (auto it = requests_.begin(); it != requests_.end();) {
            if ((*it)->target == target) {
                engine::log("clear %s", (*it)->url.c_str());
                dropped.push_back(*it);
                it = requests_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = responses_.begin(); it != responses_.end();) {
            if ((*it)->request->target == target) {
                dropped.push_back(*it);
                it = responses_.erase(it);
            } else {
                ++it;
            }
        }
        // The transfer in progress is aborted; the worker drops its answer.
        if (current_ && current_->target == target) current_->cancelled_ = true;
    }
    // Releases run after both locks are dropped, so destructors of requests and answers run with
    // neither lock held.
    for (auto* r : dropped) r->release();
}

size_t NSHttpClient::pendingCount() {
    std::lock_guard<std::mutex> requestLock(requestLock_);
    std::lock_guard<std::mutex> responseLock(responseLock_);
    // A transfer in progress counts as one.
    return requests_.size() + responses_.size() + (current_ ? 1 : 0);
}

void NSHttpClient::threadLoop() {
    engine::Scheduler* scheduler = engine::Director::getInstance()->getScheduler();
    for (;;) {
        NSHttpRequest* request;
        {
            std::unique_lock<std::mutex> lock(requestLock_);
            wake_.wait(lock, [this] { return quit_ || !requests_.empty(); });
            // On quit the worker exits even with requests still queued; the destructor releases
            // them.
            if (quit_) return;
            request = requests_.front();
            requests_.pop_front();
            // current_ is set under the same lock cancelRequestsOf takes, so a cancel sees either
            // the queued request or the running one.
            current_ = request;
        }
        auto* response = new NSHttpResponse(request);
        // A request cancelled before its turn is not performed and its empty response is dropped
        // below.
        if (!request->cancelled_) perform(request, response);
        bool deliver;
        {
            std::lock_guard<std::mutex> lock(responseLock_);
            // The check and the push share responseLock_, so a cancel either finds the answer in
            // responses_ or had already set the flag.
            deliver = request->target && request->callback && !request->cancelled_;
            if (deliver) responses_.push_back(response);
        }
        if (!deliver) response->release();
        {
            std::lock_guard<std::mutex> lock(requestLock_);
            current_ = nullptr;
        }
        request->release();  // the queue's reference; the response holds its own
        // One dispatch is posted per queued answer and each pops the front, so callbacks run in
        // completion order.
        if (deliver) scheduler->performFunctionInMainThread(this, [this] { dispatch(); });
    }
}

void NSHttpClient::dispatch() {
    NSHttpResponse* response = nullptr;
    {
        std::lock_guard<std::mutex> lock(responseLock_);
        if (responses_.empty()) return;  // cancelled meanwhile
        response = responses_.front();
        responses_.pop_front();
    }
    NSHttpRequest* r = response->request;
    // Callbacks always run on the main thread with the client and the answer; the answer is
    // released afterwards.
    if (r->target && r->callback && !r->cancelled_) r->callback(this, response);
    response->release();
}

std::string NSHttpClient::tooLargeText(int64_t limit) {
    return formatText("the answer is larger than the limit of %lld bytes", static_cast<long long>(limit));
}

void NSHttpClient::setMaxResponseBytes(int64_t bytes) {
    // Zero and negative limits leave the previous cap in place.
    if (bytes > 0) maxResponseBytes_ = bytes;
}

void NSHttpClient::perform(NSHttpRequest* r, NSHttpResponse* response) {
    // A refused address fails before any file or curl work, leaving the response code at its
    // initial value.
    if (!isAllowedUrl(r->url)) {
        response->errorText = "refused: only https:// addresses, or http:// on this machine, are fetched: " + r->url;
        engine::logError("http: %s", response->errorText.c_str());
        return;
    }
    std::string caBundle, cookieFile;
    {
        std::lock_guard<std::mutex> lock(configLock_);
        caBundle = caBundle_;
        cookieFile = cookieFile_;
    }

    // Uploads: every file must be readable before anything is sent.
    for (const auto& part : r->form) {
        // Only file parts are checked, and only that they open for reading now.
        if (part.filePath.empty()) continue;
        FILE* f = std::fopen(part.filePath.c_str(), "rb");
        if (!f) {
            response->errorText = "cannot read " + part.filePath;
            return;
        }
        std::fclose(f);
    }
    std::string partPath;
    if (r->kind == NSHttpRequest::kDownload) {
        // A download is written to path plus ".part" and renamed only after a successful transfer.
        partPath = r->filePath + ".part";
        response->file = std::fopen(partPath.c_str(), "wb");
        if (!response->file) {
            response->errorText = "cannot write " + partPath;
            return;
        }
    }

    CURL* h = curl_easy_init();
    if (!h) {
        response->errorText = "out of memory";
        return;
    }
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_URL, r->url.c_str());
    // Transfers use only http and https, and redirects may lead only to https, at most ten times.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Stops curl from using signals for timeouts, which this worker thread needs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(readTimeout_.load()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeout_.load()));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caBundle.c_str());
    if (!cookieFile.empty()) {
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, cookieFile.c_str());
        curl_easy_setopt(h, CURLOPT_COOKIEJAR, cookieFile.c_str());
    }
    // Requests to this machine never go through a proxy from the environment.
    if (isLoopbackUrl(r->url)) curl_easy_setopt(h, CURLOPT_PROXY, "");

    curl_slist* headers = nullptr;
    for (const auto& line : r->headers) headers = curl_slist_append(headers, line.c_str());
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, appendTo);
    // Header lines are collected as raw bytes, including each status line.
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &response->headerData);
    BodySink sink;
    sink.data = &response->data;
    sink.file = response->file;
    // A positive per-request maxBytes overrides the client-wide cap.
    sink.limit = r->maxBytes > 0 ? r->maxBytes : maxResponseBytes_.load();
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // An announced length over the cap stops the transfer before the body.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
    // Lives on this stack frame, which outlasts curl_easy_perform, the only time the callback
    // runs.
    TransferState state{&r->cancelled_, &aborting_};
    // The transfer progress callback is called only when this option is off.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);

    // The body pointer is always set: without one, curl would read the body from stdin.
    static const char kEmpty[] = "";
    const char* body = r->body.empty() ? kEmpty : r->body.data();
    const auto bodySize = static_cast<curl_off_t>(r->body.size());
    curl_mime* mime = nullptr;
    switch (r->kind) {
        case NSHttpRequest::kGet:
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
            break;
        case NSHttpRequest::kPost:
        case NSHttpRequest::kDownload:
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            // The explicit size lets bodies with zero bytes or binary content be sent as they are.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, bodySize);
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
            break;
        // PUT and upload requests do not follow redirects; GET, POST, download and DELETE do.
        case NSHttpRequest::kPut:
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, bodySize);
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
            break;
        case NSHttpRequest::kDelete:
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
            break;
        case NSHttpRequest::kUpload:
            // Each form part is sent from a file or from memory, with its content type when one is
            // given.
            mime = curl_mime_init(h);
            for (const auto& part : r->form) {
                curl_mimepart* p = curl_mime_addpart(mime);
                curl_mime_name(p, part.name.c_str());
                if (!part.filePath.empty()) curl_mime_filedata(p, part.filePath.c_str());
                else curl_mime_data(p, part.data.data(), part.data.size());
                if (!part.contentType.empty()) curl_mime_type(p, part.contentType.c_str());
            }
            curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
            break;
        default:
            break;
    }

    CURLcode rc = curl_easy_perform(h);
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    // -1 when no status was received, for example after a connection failure.
    response->responseCode = code > 0 ? static_cast<int32_t>(code) : -1;
    // Success needs both a completed transfer and a 2xx status; a completed 404 ends up with the
    // text "HTTP status 404".
    response->succeeded = rc == CURLE_OK && code >= 200 && code < 300;
    // The size cap is checked first so its message wins over the write error it caused, and the
    // partial body is discarded.
    if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        response->succeeded = false;
        response->data.clear();
        response->errorText = tooLargeText(sink.limit);
        engine::logError("http: %s: %s", response->errorText.c_str(), r->url.c_str());
    } else if (!response->succeeded) {
        // Covers both a cancel and the client's shutdown.
        if (rc == CURLE_ABORTED_BY_CALLBACK) response->errorText = "cancelled";
        else if (rc != CURLE_OK) response->errorText = error[0] ? error : curl_easy_strerror(rc);
        else response->errorText = formatText("HTTP status %ld", code);
    }
    curl_mime_free(mime);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);

    if (response->file) {
        // The close result counts, since buffered data is written then.
        bool written = std::fclose(response->file) == 0;
        response->file = nullptr;
        // On any failure, including a failed close or rename, the partial ".part" file is removed
        // and the target path is left untouched.
        if (response->succeeded && written && std::rename(partPath.c_str(), r->filePath.c_str()) == 0) return;
        if (response->succeeded) {
            response->succeeded = false;
            response->errorText = "cannot write " + r->filePath;
        }
        ::unlink(partPath.c_str());
    }
}

}  // namespace NSUI
