// statApplication: usage events kept in SQLite ("statDB" in zv/stat/) and uploaded in
// batches.
//
// record(type) stores one event with its local time; types 0 (launch) and 1 (foreground)
// then start an upload. Nothing is recorded or sent while no service is configured.
//
// start() opens the database and asks the service for the upload address ("getStatUrl",
// /st/gi.php). The address is used only when it is https:// on the service's own host
// (http:// only when the service itself is on this machine); another answer is ignored.
//
// upload() sends the events of earlier days (at most kBatch, oldest first) as Base64 of the
// flat JSON {"number","appid","type0","time0",...}. At most one upload is in flight. The
// events sent are deleted by their ids, and only when the answer is the service's (Base64
// of a JSON object) with "Status" present and 0; any other answer or failure keeps them for
// the next upload. Main thread; SQL is prepared with bound values.
#pragma once

#include "framework/NSObject.h"
#include "framework/UIHttpPhisical.h"
#include "framework/UIJson.h"

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace services {

class statApplication : public NSUI::NSObject, public NSUI::UIJson, public NSUI::UIHttpPhisical {
public:
    static constexpr int kBatch = 1000;
    static constexpr int32_t kSchemaVersion = 1;

    static statApplication* getInstance();
    // Closes the database, cancels the queued requests and forgets the instance.
    static void destroyInstance();

    void start();
    void record(int32_t type);
    void upload();
    void shutdown();
    void onHttpResponse(NSUI::UIHttpResponse* response) override;

    const std::string& statUrl() const { return statUrl_; }
    bool opened() const { return db_ != nullptr; }
    bool uploading() const { return !inFlight_.empty(); }
    // Events stored (tests, diagnostics); -1 without a database.
    int64_t count();

    // Whether url may receive statistics from a service at base.
    static bool acceptableStatUrl(const std::string& url, const std::string& base);

private:
    statApplication();
    ~statApplication() override;

    bool open();
    bool exec(const char* sql);

    std::string statUrl_;
    sqlite3* db_ = nullptr;
    bool triedOpen_ = false;
    bool askingUrl_ = false;
    std::vector<int64_t> inFlight_;
};

}  // namespace services
