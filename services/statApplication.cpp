/*
 * Queues usage events in a local SQLite database and uploads them in batches to an address the
 * service hands out. start() opens the database once and asks /st/gi.php for that address;
 * record() inserts a timestamped row and, for types 0 and 1, tries an upload. upload() sends up to
 * kBatch rows stamped before today and keeps their IDs in inFlight_. onHttpResponse() deletes
 * exactly those rows when Status is "0" and goes on while full batches come back.
 */
#include "services/statApplication.h"

#include "engine/Base64.h"
#include "engine/FileUtils.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "framework/NSHttpClient.h"
#include "framework/NSText.h"
#include "services/serviceCommon.h"

#include <sqlite3.h>

#include <filesystem>

namespace services {

namespace {
statApplication* gStat = nullptr;

// Midnight of today, from the first ten characters of nowText(); statTime is compared to it as
// text, so events of the current day wait for a later day.
std::string cutoffText() { return NSUI::nowText().substr(0, 10) + " 00:00:00"; }

bool hasTable(sqlite3* db, const char* name) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "select 1 from sqlite_master where type='table' and name=?", -1, &st, nullptr) !=
        SQLITE_OK)
        return false;
    sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
    bool found = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return found;
}
}  // namespace

statApplication* statApplication::getInstance() {
    if (!gStat) gStat = new statApplication;
    return gStat;
}

void statApplication::destroyInstance() {
    if (!gStat) return;
    gStat->shutdown();
    gStat->release();
    gStat = nullptr;
}

statApplication::statApplication() { setHttpOwner(this); }

statApplication::~statApplication() { shutdown(); }

bool statApplication::exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (err) sqlite3_free(err);
    return rc == SQLITE_OK;
}

bool statApplication::open() {
    std::string root = engine::getWritablePath();
    if (!root.empty() && root.back() != '/') root += '/';
    std::string folder = root + "zv/stat/";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (sqlite3_open_v2((folder + "statDB").c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        engine::logError("failed to create statDB");
        // sqlite3_open_v2 can return a handle even when it fails, so it is closed before db_ is
        // reset.
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    // Waits up to 2000 ms on a locked database instead of failing at once.
    sqlite3_busy_timeout(db_, 2000);
    exec("pragma journal_mode=WAL;");
    exec("pragma synchronous=NORMAL;");
    if (hasTable(db_, "version")) {
        sqlite3_stmt* st = nullptr;
        int32_t version = kSchemaVersion;
        // An unreadable version row counts as current, so nothing is rewritten.
        if (sqlite3_prepare_v2(db_, "select version from version", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            version = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        // Only an older schema number is raised; a newer one is left as it is.
        if (version < kSchemaVersion &&
            !exec(NSUI::formatText("update version set version=%d", kSchemaVersion).c_str())) {
            engine::logError("failed to update table 'version'.");
            return false;
        }
    } else if (!exec("create table version (ID integer primary key autoincrement,version integer);") ||
               !exec(NSUI::formatText("insert into version(version) values (%d)", kSchemaVersion).c_str())) {
        engine::logError("failed to create table 'version'.");
        return false;
    }
    if (!hasTable(db_, "stat") &&
        !exec("create table stat (ID integer primary key autoincrement,type integer,statTime  datetime);")) {
        engine::logError("failed to create table 'stat'.");
        return false;
    }
    return true;
}

void statApplication::start() {
    if (!onlineEnabled()) return;
    // The open is tried once per instance; if it failed, db_ stays null and record() and upload()
    // do nothing.
    if (!triedOpen_) {
        triedOpen_ = true;
        open();
    }
    // Asks for the address only while none is known and no request is pending.
    if (!statUrl_.empty() || askingUrl_) return;
    askingUrl_ = true;
    post(onlineBaseUrl() + "/st/gi.php", "", "getStatUrl", "", "");
}

void statApplication::record(int32_t type) {
    if (!db_ || !onlineEnabled()) return;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "insert into stat(type,statTime) values (?,?)", -1, &st, nullptr) != SQLITE_OK) return;
    std::string now = NSUI::nowText();
    sqlite3_bind_int(st, 1, type);
    sqlite3_bind_text(st, 2, now.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) engine::logError("failed to record a usage event");
    sqlite3_finalize(st);
    // Only types 0 and 1 trigger an upload; other events wait in the table.
    if (type == 0 || type == 1) upload();
}

bool statApplication::acceptableStatUrl(const std::string& url, const std::string& base) {
    std::string host = urlHost(url);
    // The upload host must equal the service's host; then https is accepted, and http only when
    // the service itself is http and the address is loopback.
    if (host.empty() || host != urlHost(base)) return false;
    std::string scheme = urlScheme(url);
    if (scheme == "https") return true;
    return scheme == "http" && urlScheme(base) == "http" && NSUI::NSHttpClient::isLoopbackUrl(url);
}

void statApplication::upload() {
    // One batch at a time: a non-empty inFlight_ means an earlier upload is still unanswered.
    if (statUrl_.empty() || !db_ || !inFlight_.empty()) return;
    std::string cutoff = cutoffText();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "select ID,type,statTime from stat where statTime<? order by ID limit ?", -1, &st,
                           nullptr) != SQLITE_OK)
        return;
    sqlite3_bind_text(st, 1, cutoff.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, kBatch);
    std::vector<int64_t> ids;
    std::string events;
    while (sqlite3_step(st) == SQLITE_ROW) {
        size_t i = ids.size();
        ids.push_back(sqlite3_column_int64(st, 0));
        const unsigned char* t = sqlite3_column_text(st, 2);
        // Members are numbered by row: the first row gives type0 and time0, the second type1 and
        // time1.
        setJsonString(events, NSUI::formatText("type%zu", i), NSUI::formatText("%d", sqlite3_column_int(st, 1)));
        setJsonString(events, NSUI::formatText("time%zu", i), t ? reinterpret_cast<const char*>(t) : "");
    }
    sqlite3_finalize(st);
    if (ids.empty()) return;
    std::string json;
    setJsonString(json, "number", NSUI::formatText("%zu", ids.size()));
    setJsonString(json, "appid", appInfo().appId);
    // Splices the two objects: with json {"number":"2","appid":"a"} and events {"type0":"1",...},
    // the result is {"number":"2","appid":"a","type0":"1",...}.
    json.pop_back();                 // '}'
    json += "," + events.substr(1);  // the events' members after number and appid
    inFlight_ = ids;
    post(statUrl_, engine::safeBase64EncodeString(json), "upload", "", "");
}

void statApplication::onHttpResponse(NSUI::UIHttpResponse* r) {
    if (r->tag == "getStatUrl") {
        askingUrl_ = false;
        if (!r->succeeded || r->code != 200) return;
        std::string url, trimmed = r->body;
        while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
        if (!engine::safeBase64DecodeString(trimmed, url) || url.empty()) return;
        if (!acceptableStatUrl(url, onlineBaseUrl())) {
            engine::logError("statistics: the upload address is not https:// on the service's host; nothing is sent");
            return;
        }
        statUrl_ = url;
        upload();
        return;
    }
    if (r->tag != "upload") return;
    std::vector<int64_t> sent;
    // inFlight_ is emptied whatever the answer, so a failed upload leaves its rows for the next
    // try.
    sent.swap(inFlight_);
    std::string json, status;
    if (!r->succeeded || r->code != 200 || !decodeAnswer(r->body, json) || !answerStatus(json, status)) return;
    if (status != "0" || !db_ || sent.empty()) return;
    // All sent rows are deleted in one transaction or none are: any failed step rolls back, and
    // the rows are sent again later.
    if (!exec("begin IMMEDIATE;")) return;
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db_, "delete from stat where ID=?", -1, &st, nullptr) == SQLITE_OK;
    for (size_t i = 0; ok && i < sent.size(); ++i) {
        sqlite3_bind_int64(st, 1, sent[i]);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (ok && exec("commit;")) {
        // A full batch means more rows from before today may remain, so the next batch is sent at
        // once.
        if (sent.size() >= static_cast<size_t>(kBatch)) upload();  // more of earlier days
    } else {
        exec("rollback;");
    }
}

int64_t statApplication::count() {
    // -1 means no database or a failed query, as against 0 for an empty queue.
    if (!db_) return -1;
    sqlite3_stmt* st = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db_, "select count(*) from stat", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
}

// Also run by the destructor; after destroyInstance() db_ is already null, so the close is
// skipped.
void statApplication::shutdown() {
    cancelHttpRequests();
    inFlight_.clear();
    askingUrl_ = false;
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

}  // namespace services
