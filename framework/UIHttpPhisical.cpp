/*
 * Turns each call into an NSHttpRequest that carries the tag, the owner key, the headers and a
 * callback bound to this object, then hands it to the shared NSHttpClient. Every answer comes back
 * through one of three callbacks. Each wraps the raw response in a UIHttpResponse and passes it to
 * the single onHttpResponse hook. Download answers first get a JSON body naming the saved file,
 * and they also complete any image load waiting under the key carried in the tag. Pending loads
 * live in imageLoads_ between loadHttpImage and the answer.
 */
#include "framework/UIHttpPhisical.h"

#include "engine/Base64.h"
#include "engine/FileUtils.h"
#include "engine/Log.h"
#include "framework/NSHttpClient.h"
#include "framework/NSText.h"
#include "framework/UIJson.h"

#include <cctype>
#include <filesystem>

namespace NSUI {

namespace {

// Downloads started by loadHttpImage get this prefix on their tag, followed by the caller's key;
// onDownloadAnswer strips it to find the waiting callback.
constexpr const char* kImageTag = "internalLoadHttpImage.";
constexpr const char* kJsonContentType = "Content-Type: application/json; charset=utf-8";

bool isHttps(const std::string& url) {
    static const std::string prefix = "https://";
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
}

// Copies the fields a handler needs out of the client's response; the callers take the new object
// into a RefPtr.
UIHttpResponse* wrap(NSHttpResponse* response) {
    auto* out = new UIHttpResponse;
    out->tag = response->request->tag;
    out->succeeded = response->succeeded ? 1 : 0;
    out->code = response->responseCode;
    // An answer with no data carries the client's error text instead, so a handler still gets a
    // readable reason on failure.
    out->body = response->data.empty() ? response->errorText : response->dataText();
    return out;
}

}  // namespace

// The request callbacks capture this, so the owner's requests are cancelled here before the object
// goes away.
UIHttpPhisical::~UIHttpPhisical() {
    cancelHttpRequests();
}

void UIHttpPhisical::cancelHttpRequests() {
    // Without a client there is nothing to cancel (and no reason to start one).
    if (NSHttpClient* client = NSHttpClient::existingInstance()) client->cancelRequestsOf(httpOwner());
}

// Header order is Authorization first, then either customHeader or the JSON content type. Uploads
// pass contentType false, so they get no content type unless customHeader gives one.
void UIHttpPhisical::addHeaders(std::vector<std::string>& headers, const std::string& url,
                                const std::string& credentials, const std::string& customHeader, bool contentType) {
    if (!credentials.empty()) {
        if (isHttps(url)) {
            headers.push_back("Authorization: Basic " + engine::safeBase64EncodeString(credentials));
        } else {
            engine::logError("http: credentials left out of a request over plain http: %s", url.c_str());
        }
    }
    // A custom header replaces the JSON content type rather than adding to it.
    if (!customHeader.empty()) headers.push_back(customHeader);
    else if (contentType) headers.push_back(kJsonContentType);
}

// Shared path for the four verbs and downloads; only the kind, the file path and the answer
// callback differ between them.
void UIHttpPhisical::sendRequest(int32_t kind, const std::string& url, const std::string& body, const std::string& tag,
                                 const std::string& credentials, const std::string& customHeader,
                                 const std::string& filePath) {
    auto* r = new NSHttpRequest;
    r->kind = kind;
    r->url = url;
    r->setBody(body);
    r->tag = tag;
    r->target = httpOwner();
    r->filePath = filePath;
    addHeaders(r->headers, url, credentials, customHeader, true);
    // Downloads need their own callback, because their answers rewrite the body and complete image
    // loads.
    if (kind == NSHttpRequest::kDownload) {
        r->callback = [this](NSHttpClient* c, NSHttpResponse* resp) { onDownloadAnswer(c, resp); };
    } else {
        r->callback = [this](NSHttpClient* c, NSHttpResponse* resp) { onAnswer(c, resp); };
    }
    NSHttpClient::getInstance()->send(r);
    // Drops the reference taken by new once the request has been handed to the client.
    r->release();
}

void UIHttpPhisical::get(const std::string& url, const std::string& body, const std::string& tag,
                         const std::string& credentials, const std::string& customHeader) {
    sendRequest(NSHttpRequest::kGet, url, body, tag, credentials, customHeader, std::string());
}

void UIHttpPhisical::post(const std::string& url, const std::string& body, const std::string& tag,
                          const std::string& credentials, const std::string& customHeader) {
    sendRequest(NSHttpRequest::kPost, url, body, tag, credentials, customHeader, std::string());
}

void UIHttpPhisical::put(const std::string& url, const std::string& body, const std::string& tag,
                         const std::string& credentials, const std::string& customHeader) {
    sendRequest(NSHttpRequest::kPut, url, body, tag, credentials, customHeader, std::string());
}

void UIHttpPhisical::del(const std::string& url, const std::string& body, const std::string& tag,
                         const std::string& credentials, const std::string& customHeader) {
    sendRequest(NSHttpRequest::kDelete, url, body, tag, credentials, customHeader, std::string());
}

// The short forms pass empty credentials and an empty custom header, so addHeaders falls back to
// the JSON content type.
void UIHttpPhisical::get(const std::string& url, const std::string& tag) {
    get(url, std::string(), tag, std::string(), std::string());
}

void UIHttpPhisical::post(const std::string& url, const std::string& body, const std::string& tag) {
    post(url, body, tag, std::string(), std::string());
}

void UIHttpPhisical::put(const std::string& url, const std::string& body, const std::string& tag) {
    put(url, body, tag, std::string(), std::string());
}

void UIHttpPhisical::del(const std::string& url, const std::string& tag) {
    del(url, std::string(), tag, std::string(), std::string());
}

void UIHttpPhisical::download(const std::string& url, const std::string& body, const std::string& tag,
                              const std::string& credentials, const std::string& customHeader,
                              const std::string& filePath) {
    // Creates the target folder before sending. A bare file name such as "a.png" has an empty
    // parent, so nothing is created for it.
    std::string folder = std::filesystem::path(filePath).parent_path().string();
    if (!folder.empty() && !engine::FileUtils::getInstance()->isDirectoryExist(folder))
        engine::FileUtils::getInstance()->createDirectory(folder);
    sendRequest(NSHttpRequest::kDownload, url, body, tag, credentials, customHeader, filePath);
}

void UIHttpPhisical::upload(const std::string& fieldName, const std::string& info, const std::string& filePath,
                            const std::string& contentType, const std::string& tag, const std::string& url,
                            const std::string& credentials, const std::string& customHeader) {
    auto* r = new NSHttpRequest;
    r->kind = NSHttpRequest::kUpload;
    r->url = url;
    r->tag = tag;
    r->target = httpOwner();
    // Two form parts: the file under fieldName with its content type, and the text info under
    // "uploadInfo".
    r->form.push_back({fieldName, filePath, contentType, std::string()});
    r->form.push_back({"uploadInfo", std::string(), std::string(), info});
    addHeaders(r->headers, url, credentials, customHeader, false);
    r->callback = [this](NSHttpClient* c, NSHttpResponse* resp) { onUploadAnswer(c, resp); };
    NSHttpClient::getInstance()->send(r);
    r->release();
}

void UIHttpPhisical::onUploadAnswer(NSHttpClient*, NSHttpResponse* response) {
    // Upload answers are handled exactly like plain answers; the separate entry point only gives
    // subclasses an override.
    engine::RefPtr<UIHttpResponse> answer(wrap(response), true);
    onHttpResponse(answer.get());
}

void UIHttpPhisical::onAnswer(NSHttpClient*, NSHttpResponse* response) {
    engine::RefPtr<UIHttpResponse> answer(wrap(response), true);
    onHttpResponse(answer.get());
}

void UIHttpPhisical::onDownloadAnswer(NSHttpClient*, NSHttpResponse* response) {
    engine::RefPtr<UIHttpResponse> answer(wrap(response), true);
    const std::string& path = response->request->filePath;
    // Only a completed transfer with status 200 replaces the body, for example with
    // {"localFile":"/tmp/a.png","fileSize":"2048"}. Any other answer keeps its server body or
    // error text.
    if (answer->succeeded && answer->code == 200) {
        std::string body;
        UIJson::setJsonString(body, "localFile", path);
        UIJson::setJsonString(body, "fileSize", std::to_string(engine::FileUtils::getInstance()->getFileSize(path)));
        answer->body = body;
    }
    const std::string& tag = answer->tag;
    // rfind with position 0 tests for the prefix: "internalLoadHttpImage.avatar" yields the key
    // "avatar".
    if (tag.rfind(kImageTag, 0) == 0) {
        auto it = imageLoads_.find(tag.substr(std::char_traits<char>::length(kImageTag)));
        if (it != imageLoads_.end()) {
            // The callback is moved out and its entry erased before it runs. The entry is gone
            // even when the load failed, and a callback that starts a new load under the same key
            // registers a fresh entry.
            auto onLoaded = std::move(it->second);
            imageLoads_.erase(it);
            if (answer->succeeded && answer->code == 200 && onLoaded) onLoaded(path);
        }
    }
    // Image loads also reach onHttpResponse, so a handler sees the prefixed tags too.
    onHttpResponse(answer.get());
}

void UIHttpPhisical::onHttpResponse(UIHttpResponse*) {}

void UIHttpPhisical::loadHttpImage(const std::string& url, const std::string& filePath, const std::string& key,
                                   std::function<void(const std::string& path)> onLoaded) {
    // A second load under the same key replaces the earlier callback, and whichever of the
    // downloads answers first consumes it.
    imageLoads_[key] = std::move(onLoaded);
    download(url, std::string(), kImageTag + key, std::string(), std::string(), filePath);
}

}  // namespace NSUI
