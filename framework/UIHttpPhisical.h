// UIHttpPhisical: a mix-in for screens and services that talk to a web service.
//
// It builds requests of six kinds (get, post, put, del, upload, download), adds the
// authentication and content-type headers, sends them through NSHttpClient and routes
// every answer, on the main thread, to one overridable handler, onHttpResponse.
//
// Headers: with non-empty credentials ("user:password"), "Authorization: Basic " and their
// Base64 -- only over https://; over plain http:// the credentials are left out (logged),
// never sent in the clear. Then customHeader when given, otherwise
// "Content-Type: application/json; charset=utf-8" (uploads add only the first two).
//
// Answers go to the owner (setHttpOwner; the mix-in itself by default). The destructor
// cancels the owner's requests, so no answer ever reaches a destroyed owner.
//
// Downloads: on success with status 200 the answer's body is the JSON text
// {"localFile":"<path>","fileSize":"<bytes>"}; a tag "internalLoadHttpImage.<key>" also
// hands the file to the image load registered under key (loadHttpImage).
#pragma once

#include "framework/UIHttpResponse.h"

#include <functional>
#include <map>
#include <vector>
#include <string>

namespace NSUI {

class NSHttpClient;
class NSHttpResponse;

class UIHttpPhisical {
public:
    UIHttpPhisical() = default;
    UIHttpPhisical(const UIHttpPhisical&) = delete;
    UIHttpPhisical& operator=(const UIHttpPhisical&) = delete;
    virtual ~UIHttpPhisical();

    virtual void upload(const std::string& fieldName, const std::string& info, const std::string& filePath,
                        const std::string& contentType, const std::string& tag, const std::string& url,
                        const std::string& credentials, const std::string& customHeader);
    virtual void download(const std::string& url, const std::string& body, const std::string& tag,
                          const std::string& credentials, const std::string& customHeader, const std::string& filePath);
    virtual void get(const std::string& url, const std::string& body, const std::string& tag,
                     const std::string& credentials, const std::string& customHeader);
    virtual void post(const std::string& url, const std::string& body, const std::string& tag,
                      const std::string& credentials, const std::string& customHeader);
    virtual void del(const std::string& url, const std::string& body, const std::string& tag,
                     const std::string& credentials, const std::string& customHeader);
    virtual void put(const std::string& url, const std::string& body, const std::string& tag,
                     const std::string& credentials, const std::string& customHeader);

    // Short forms: no credentials, the JSON content type.
    virtual void get(const std::string& url, const std::string& tag);
    virtual void post(const std::string& url, const std::string& body, const std::string& tag);
    virtual void del(const std::string& url, const std::string& tag);
    virtual void put(const std::string& url, const std::string& body, const std::string& tag);

    // Main-thread answers; each wraps the response and calls onHttpResponse.
    virtual void onUploadAnswer(NSHttpClient* client, NSHttpResponse* response);
    virtual void onAnswer(NSHttpClient* client, NSHttpResponse* response);
    virtual void onDownloadAnswer(NSHttpClient* client, NSHttpResponse* response);

    // Override to receive answers; does nothing here.
    virtual void onHttpResponse(UIHttpResponse* response);

    // Downloads url to filePath and calls onLoaded(filePath) when it arrived.
    void loadHttpImage(const std::string& url, const std::string& filePath, const std::string& key,
                       std::function<void(const std::string& path)> onLoaded);

    // The key that routes and cancels this object's requests (an engine object, usually
    // the object that derives from this mix-in). Set it before the first request.
    void setHttpOwner(const void* owner) { owner_ = owner; }
    const void* httpOwner() const { return owner_ ? owner_ : this; }
    // Drops this owner's waiting requests and undelivered answers.
    void cancelHttpRequests();

private:
    void sendRequest(int32_t kind, const std::string& url, const std::string& body, const std::string& tag,
                     const std::string& credentials, const std::string& customHeader, const std::string& filePath);
    void addHeaders(std::vector<std::string>& headers, const std::string& url, const std::string& credentials,
                    const std::string& customHeader, bool contentType);

    const void* owner_ = nullptr;
    std::map<std::string, std::function<void(const std::string&)>> imageLoads_;
};

}  // namespace NSUI
