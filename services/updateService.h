// updateService: resource updates into two alternating folders, switched in at the next
// start.
//
// The folders are "update_nowPath1" and "update_nowPath2" under zv/ (update/temp1 and
// update/temp2 by default). They must lie under zv/update/ and differ; otherwise the
// defaults are used (logged). One is active ("update_now", 1 or 2) and first in the search
// paths; the other receives the next update.
//
// init(atLaunch):
//   at launch, a finished update ("update_hasValidUpdate" 1 or 2) becomes active, the other
//   folder is refreshed as its copy on a worker, and then a new check follows. Returning to
//   the foreground never switches folders: a pending update waits for the next start.
// A check (only with a service configured) posts "verCheck" (/ud/cv2.php: app_version,
// device_info) and "updater" (/ud/u.php). The manifest must verify (UpdateManifest); each
// file is then downloaded (/ud/f.php: version, name) into zv/update/incoming/, and on a
// worker every file's size and SHA-256 are checked before any of them is moved into the
// inactive folder with the manifest. Any refusal removes the downloads and leaves both
// folders as they were. A manifest whose version is not newer than "update_version" is
// the latest already.
//
// stop() waits for a running worker and cancels the queued requests.
#pragma once

#include "framework/NSObject.h"
#include "framework/NSThread.h"
#include "framework/UIHttpPhisical.h"
#include "framework/UIJson.h"
#include "framework/UILocalConfig.h"
#include "services/updateManifest.h"

#include <memory>
#include <string>

namespace services {

class updateService : public NSUI::NSObject,
                      public NSUI::UIJson,
                      public NSUI::UILocalConfig,
                      public NSUI::UIHttpPhisical {
public:
    enum class Result { None, Checking, UpToDate, Downloaded, Refused, Failed };

    // Created and started; atLaunch allows switching in a finished update.
    static updateService* create(bool atLaunch);

    bool init(bool atLaunch);
    // Waits for a running worker, cancels the queued requests; answers are ignored after it.
    void stop();

    bool busy() const { return busy_; }
    Result result() const { return result_; }
    const std::string& reason() const { return reason_; }
    const std::string& activePath() const { return activePath_; }
    const std::string& storagePath() const { return storagePath_; }

    void onHttpResponse(NSUI::UIHttpResponse* response) override;

    // The two folder names as they will be used (validated settings, else the defaults).
    static void folderNames(std::string& p1, std::string& p2);
    static std::string dataRoot();  // <writable path>/zv/
    static std::string incomingPath();

private:
    updateService();
    ~updateService() override;

    void checkVersion();
    void downloadNext();
    void finish(Result result, const std::string& reason);
    void installOnWorker();

    NSUI::NSThreadSafeDestroy waiter_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::string storagePath_, activePath_;
    bool busy_ = false;
    bool released_ = false;
    Result result_ = Result::None;
    std::string reason_;
    UpdateManifest manifest_;
    size_t next_ = 0;
};

}  // namespace services
