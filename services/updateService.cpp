/*
 * Runs resource updates. It picks the active and storage folders from settings, switches a
 * finished update in at launch, asks the service for a newer signed manifest, downloads the listed
 * files one by one, and installs them on a worker into the inactive folder. HTTP answers drive the
 * flow: "updater" starts downloadNext(), each "file.N" answer advances next_, and the last one
 * calls installOnWorker(). Each path ends in finish(), or leaves busy_ false directly. Worker
 * completions check alive_ and released_, which stop() sets, so they do nothing after the service
 * has stopped.
 */
#include "services/updateService.h"

#include "engine/Base64.h"
#include "engine/FileUtils.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "engine/UserDefault.h"
#include "services/serviceCommon.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace services {

namespace {

bool validFolderName(const std::string& name) {
    // "update/<safe relative path>", nothing else.
    return name.rfind("update/", 0) == 0 && name.size() > 7 && UpdateManifest::isSafeName(name.substr(7));
}

// True when a equals b or lies below it. The appended slash keeps "update/temp10" from counting as
// inside "update/temp1".
bool inside(const std::string& a, const std::string& b) { return a == b || a.rfind(b + "/", 0) == 0; }

void flush() { engine::UserDefault::getInstance()->flush(); }

}  // namespace

// Appends a slash only when one is missing, so "/home/u" and "/home/u/" both give "/home/u/zv/".
std::string updateService::dataRoot() {
    std::string root = engine::getWritablePath();
    if (!root.empty() && root.back() != '/') root += '/';
    return root + "zv/";
}

std::string updateService::incomingPath() { return dataRoot() + "update/incoming"; }

// Both names fall back together, so a valid setting is never paired with a default it might
// overlap.
void updateService::folderNames(std::string& p1, std::string& p2) {
    p1 = getConfigString("update_nowPath1", "update/temp1");
    p2 = getConfigString("update_nowPath2", "update/temp2");
    if (!validFolderName(p1) || !validFolderName(p2) || inside(p1, p2) || inside(p2, p1) ||
        inside(p1, "update/incoming") || inside(p2, "update/incoming")) {
        engine::logError("update folders must be two different folders under update/; using update/temp1 and update/temp2");
        p1 = "update/temp1";
        p2 = "update/temp2";
    }
}

updateService* updateService::create(bool atLaunch) {
    auto* u = new updateService;
    u->init(atLaunch);
    return u;
}

updateService::updateService() { setHttpOwner(this); }

updateService::~updateService() { stop(); }

bool updateService::init(bool atLaunch) {
    busy_ = true;
    int h = getConfigInt("update_hasValidUpdate", -1);
    // update_hasValidUpdate holds the number of the folder that received the finished update. At
    // launch it is written to update_now before the paths are computed; for example, h == 2 makes
    // p2 active and p1 the storage folder.
    if (atLaunch && (h == 1 || h == 2)) {
        setConfigInt("update_now", h);
        flush();
    }
    std::string p1, p2;
    folderNames(p1, p2);
    int n = getConfigInt("update_now", 1);
    std::string root = dataRoot();
    // Any update_now other than 2 makes the first folder active.
    activePath_ = root + (n == 2 ? p2 : p1);
    storagePath_ = root + (n == 2 ? p1 : p2);
    auto* files = engine::FileUtils::getInstance();
    files->createDirectory(activePath_);
    if (atLaunch) files->addSearchPath(activePath_, true);

    std::string ci;
    {
        std::ifstream in(activePath_ + "/c.i", std::ios::binary);
        if (in) ci.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    while (!ci.empty() && (ci.back() == '\n' || ci.back() == '\r')) ci.pop_back();
    std::string config;
    if (!ci.empty() && engine::safeBase64DecodeString(ci, config)) {
        setConfigString("app_config_ini", config);
        flush();
    }

    // h < 0 means nothing is pending, so the check starts at once. After a switch at launch, the
    // worker makes storage a fresh copy of the now-active folder and clears the flag only when
    // that copy succeeds. If it fails, no check runs and the same switch is repeated at the next
    // launch.
    if (h < 0) {
        checkVersion();
    } else if (atLaunch) {
        std::string active = activePath_, storage = storagePath_;
        std::weak_ptr<bool> alive = alive_;
        NSUI::NSRunableThread::create(
            [active, storage](void*) {
                std::error_code ec;
                fs::remove_all(storage, ec);
                fs::create_directories(storage, ec);
                fs::copy(active, storage, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
                if (ec) {
                    engine::logError("failed to copy the update folder: %s", ec.message().c_str());
                    return;
                }
                setConfigInt("update_hasValidUpdate", -1);
                flush();
            },
            nullptr, &waiter_,
            [this, alive] {
                // alive expires once stop() resets alive_ or the service is destroyed. It is
                // tested before released_ is read.
                if (alive.expired() || released_) return;
                if (getConfigInt("update_hasValidUpdate", -1) < 0)
                    checkVersion();
                else
                    busy_ = false;
            });
    } else {
        busy_ = false;  // an update waits for the next start
    }
    return true;
}

// Both requests go out together. Only the "updater" answer drives the update; "verCheck" just
// records the latest app version.
void updateService::checkVersion() {
    std::string base = onlineBaseUrl();
    if (base.empty()) {
        busy_ = false;
        return;
    }
    busy_ = true;
    result_ = Result::Checking;
    AppInfo info = appInfo();
    std::string json;
    setJsonString(json, "app_version", info.version);
    setJsonString(json, "device_info", engine::safeBase64EncodeString(info.deviceInfo));
    post(base + "/ud/cv2.php", engine::safeBase64EncodeString(json), "verCheck", "", "");
    post(base + "/ud/u.php", "", "updater", "", "");
}

void updateService::finish(Result result, const std::string& reason) {
    result_ = result;
    reason_ = reason;
    busy_ = false;
    std::error_code ec;
    // Every outcome empties the incoming folder, so partial downloads never reach a later check.
    fs::remove_all(incomingPath(), ec);
    switch (result) {
        case Result::UpToDate: engine::log("Already is the latest version"); break;
        case Result::Downloaded: engine::log("update over. restart."); break;
        case Result::Refused: engine::logError("update refused: %s", reason.c_str()); break;
        case Result::Failed: engine::logError("Error: failed to complete the update..%s", reason.c_str()); break;
        default: break;
    }
}

void updateService::onHttpResponse(NSUI::UIHttpResponse* r) {
    if (released_) return;
    if (r->tag == "verCheck") {
        std::string json;
        // A failed version check is ignored and does not end the update flow.
        if (!r->succeeded || r->code != 200 || !decodeAnswer(r->body, json)) return;
        std::string v = getJsonString(json, "app_latest_version");
        if (v != getConfigString("app_latest_version", "")) {
            setConfigString("app_latest_version", v);
            setConfigString("app_ver_check_count", "0");
        }
        return;
    }
    if (r->tag == "updater") {
        if (!r->succeeded || r->code != 200) {
            finish(Result::Failed, "Error:failed to download the manifest");
            return;
        }
        std::string reason;
        UpdateManifest m;
        if (!m.parse(r->body, UpdateManifest::publicKey(), reason)) {
            finish(Result::Refused, reason);
            return;
        }
        // An equal version counts as up to date; for example, "1.2.0" against a stored "1.2" gives
        // 0.
        if (UpdateManifest::compareVersions(m.version, getConfigString("update_version", "0")) <= 0) {
            finish(Result::UpToDate, "");
            return;
        }
        engine::log("Found the new verision,%s,start to update.", m.version.c_str());
        manifest_ = m;
        next_ = 0;
        std::error_code ec;
        // The incoming folder is emptied before the first download, so files left by an earlier
        // attempt are never verified.
        fs::remove_all(incomingPath(), ec);
        fs::create_directories(incomingPath(), ec);
        downloadNext();
        return;
    }
    if (r->tag.rfind("file.", 0) == 0) {
        if (!r->succeeded || r->code != 200) {
            // The tag's index equals next_ because only one download runs at a time, each started
            // by the previous answer.
            finish(Result::Failed, "download of " + manifest_.files[next_].name);
            return;
        }
        ++next_;
        downloadNext();
    }
}

void updateService::downloadNext() {
    std::string base = onlineBaseUrl();
    if (base.empty()) {
        finish(Result::Failed, "the service is no longer configured");
        return;
    }
    if (next_ >= manifest_.files.size()) {
        installOnWorker();
        return;
    }
    const UpdateFile& f = manifest_.files[next_];
    std::string json;
    setJsonString(json, "version", manifest_.version);
    setJsonString(json, "name", f.name);
    // Each file is saved as incoming/<index>, so a manifest name becomes part of a path only at
    // install time.
    download(base + "/ud/f.php", engine::safeBase64EncodeString(json), "file." + std::to_string(next_), "", "",
             incomingPath() + "/" + std::to_string(next_));
}

void updateService::installOnWorker() {
    struct Job {
        UpdateManifest manifest;
        std::string incoming, storage, active;
        bool ok = false;
        std::string reason;
    };
    // The Job shared by the worker and the completion holds copies of the manifest and paths, so
    // the worker reads none of the service's members.
    auto job = std::make_shared<Job>();
    job->manifest = manifest_;
    job->incoming = incomingPath();
    job->storage = storagePath_;
    job->active = activePath_;
    std::weak_ptr<bool> alive = alive_;
    NSUI::NSRunableThread::create(
        [job](void*) {
            // Every file checked before any is moved.
            for (size_t i = 0; i < job->manifest.files.size(); ++i) {
                const UpdateFile& f = job->manifest.files[i];
                std::string path = job->incoming + "/" + std::to_string(i);
                std::error_code ec;
                uint64_t size = fs::file_size(path, ec);
                if (ec || size != f.size) {
                    job->reason = "wrong size of " + f.name;
                    return;
                }
                if (sha256File(path) != f.sha256) {
                    job->reason = "wrong SHA-256 of " + f.name;
                    return;
                }
            }
            // The inactive folder starts as a copy of the active one, then takes the files.
            std::error_code ec;
            fs::remove_all(job->storage, ec);
            fs::create_directories(job->storage, ec);
            // With error_code overloads each call overwrites ec, so only the copy's error is
            // tested here.
            fs::copy(job->active, job->storage, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
            if (ec) {
                job->reason = "cannot prepare " + job->storage + ": " + ec.message();
                return;
            }
            for (size_t i = 0; i < job->manifest.files.size(); ++i) {
                fs::path to = fs::path(job->storage) / job->manifest.files[i].name;
                fs::create_directories(to.parent_path(), ec);
                fs::rename(job->incoming + "/" + std::to_string(i), to, ec);
                if (ec) {
                    job->reason = "cannot place " + job->manifest.files[i].name + ": " + ec.message();
                    fs::remove_all(job->storage, ec);
                    // On a placement error the storage folder is rebuilt as a copy of the active
                    // one, and the error becomes the reason.
                    fs::copy(job->active, job->storage, fs::copy_options::recursive, ec);
                    return;
                }
            }
            // isSafeName refuses "project.manifest", so no listed file can replace this verified
            // copy of the text.
            std::ofstream(job->storage + "/project.manifest", std::ios::binary) << job->manifest.text;
            // Marked here, so a service stopped meanwhile still switches it in at the next start.
            setConfigInt("update_hasValidUpdate", getConfigInt("update_now", 1) == 1 ? 2 : 1);
            setConfigString("update_version", job->manifest.version);
            flush();
            job->ok = true;
        },
        nullptr, &waiter_,
        [this, alive, job] {
            if (alive.expired() || released_) return;
            if (!job->ok) {
                // A size, hash or placement failure is reported as Refused.
                finish(Result::Refused, job->reason);
                return;
            }
            finish(Result::Downloaded, "");
        });
}

// Runs at most once. It polls every millisecond until the worker's waiter reports done, then
// cancels queued requests and resets alive_ so pending completions return.
void updateService::stop() {
    if (released_) return;
    released_ = true;
    while (!waiter_.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cancelHttpRequests();
    alive_.reset();
}

}  // namespace services
