/*
 * Runs an HTTP or HTTPS server on a background thread. It answers login, account, update-manifest
 * and statistics requests, keeping users, sessions, one-time codes, sent mails and events in an
 * SQLite database in the data folder. start() must come first: it opens the database, loads or
 * makes the signing key, binds and launches the thread. stop(), also run by the destructor, undoes
 * all of this. Request bodies are base64 of a flat JSON object, and most answers are base64 of a
 * JSON object with string values. One recursive mutex guards the request log, overrides and
 * database, both for request handling and for the inspection methods.
 */
#include "tools/service/ServiceStandIn.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sqlite3.h>

#include <arpa/inet.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace standin {

namespace {

// The encoded length counts a terminating NUL, so the buffer is cut back at it. Three bytes need a
// buffer of 5 and leave 4 characters.
std::string b64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Decoded data is never longer than its text, so a buffer the size of the input suffices. No
// characters are ignored, so any stray character, padding fault or whitespace makes this return
// false.
bool unb64(const std::string& text, std::string& out) {
    out.assign(text.size(), '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    out.resize(len);
    return true;
}

// Two lowercase digits per byte, high nibble first: 0xA5 gives "a5".
std::string hexOf(const unsigned char* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

std::string sha256(const std::string& bytes) {
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hexOf(out, sizeof out);
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Accepts "localhost", "::1" and any dotted IPv4 address whose first octet is 127, such as
// 127.0.0.2. Other host names and IPv6 forms count as non-loopback.
bool isLoopback(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// A flat JSON object's members in their order, every value as text.
bool members(const std::string& json, std::vector<std::pair<std::string, std::string>>& out) {
    // ordered_json keeps the members in text order. Non-string values become their JSON text, so 5
    // gives "5", true gives "true", and a nested object gives its serialisation. Malformed text or
    // a non-object returns false.
    try {
        auto j = nlohmann::ordered_json::parse(json);
        if (!j.is_object()) return false;
        for (auto it = j.begin(); it != j.end(); ++it)
            out.emplace_back(it.key(), it.value().is_string() ? it.value().get<std::string>() : it.value().dump());
        return true;
    } catch (...) {
        return false;
    }
}

// An absent key yields an empty string, which callers cannot tell apart from a key sent empty.
std::string member(const std::vector<std::pair<std::string, std::string>>& m, const std::string& key) {
    for (const auto& kv : m)
        if (kv.first == key) return kv.second;
    return std::string();
}

// Every value is stored as a JSON string, so status("0") is base64 of {"Status":"0"}.
std::string reply(std::initializer_list<std::pair<const char*, std::string>> kv) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& p : kv) j[p.first] = p.second;
    return b64(j.dump());
}

std::string status(const char* s) { return reply({{"Status", s}}); }

bool isMail(const std::string& s) {
    static const std::regex re(R"(([0-9A-Za-z\-_\.]+)@([0-9A-Za-z]+\.[a-z0-9A-Z]{2,5}(\.[a-z0-9A-Z]{2,5})?))");
    return std::regex_match(s, re);
}

// At least one letter, digit, hyphen, underscore or dot; empty text fails.
bool isPlain(const std::string& s) {
    static const std::regex re(R"([0-9A-Za-z\-_\.]+)");
    return std::regex_match(s, re);
}

// Parameters bind in call order from index 1, so text() and integer() calls must follow the ?
// order in the SQL. A failed prepare leaves st null, so row() and done() return false. Temporaries
// such as Stmt(...).done() run and finalise within one statement.
struct Stmt {
    sqlite3_stmt* st = nullptr;
    int next = 1;
    Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st, nullptr); }
    ~Stmt() { sqlite3_finalize(st); }
    Stmt& text(const std::string& s) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries from get() can be bound.
        sqlite3_bind_text(st, next++, s.c_str(), -1, SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& integer(int64_t v) {
        sqlite3_bind_int64(st, next++, v);
        return *this;
    }
    // Each call steps once, so calling row() in a loop walks the result rows.
    bool row() { return st && sqlite3_step(st) == SQLITE_ROW; }
    bool done() { return st && sqlite3_step(st) == SQLITE_DONE; }
    std::string col(int i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        // A NULL column reads as an empty string.
        return t ? reinterpret_cast<const char*>(t) : "";
    }
    int64_t num(int i) { return sqlite3_column_int64(st, i); }
};

std::string randomHex(size_t bytes) {
    std::vector<unsigned char> b(bytes);
    randombytes_buf(b.data(), b.size());
    return hexOf(b.data(), b.size());
}

// `light` selects libsodium's minimum work and memory limits instead of the interactive ones. The
// limits are stored in the hash string, so checkPassword verifies either kind. Failure yields an
// empty string.
std::string hashPassword(const std::string& password, bool light) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.c_str(), password.size(),
                          light ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          light ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::string();
    return out;
}

bool checkPassword(const std::string& hash, const std::string& password) {
    // An empty stored hash is rejected without verifying.
    return !hash.empty() && crypto_pwhash_str_verify(hash.c_str(), password.c_str(), password.size()) == 0;
}

}  // namespace

ServiceStandIn::ServiceStandIn() = default;

ServiceStandIn::~ServiceStandIn() { stop(); }

bool ServiceStandIn::exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool ServiceStandIn::start(const Options& options, std::string& error) {
    options_ = options;
    // libsodium must be initialised before the key and random functions below are used.
    if (sodium_init() < 0) {
        error = "libsodium cannot start";
        return false;
    }
    // Giving either file selects TLS. Without both files present, the certificate load below
    // fails.
    tls_ = !options.certFile.empty() || !options.keyFile.empty();
    if (!tls_ && !isLoopback(options.host)) {
        error = "plain HTTP is served only on a loopback address; give --cert and --key";
        return false;
    }
    if (options.dataDir.empty()) {
        error = "no data folder";
        return false;
    }
    std::error_code ec;
    // A folder that cannot be created is not reported here; the database open then fails instead.
    fs::create_directories(options.dataDir, ec);
    if (sqlite3_open((options.dataDir + "/service.db").c_str(), &db_) != SQLITE_OK) {
        error = "cannot open " + options.dataDir + "/service.db";
        return false;
    }
    // Waits up to 2 s on a locked database rather than failing at once. The WAL setting's result
    // is not checked.
    sqlite3_busy_timeout(db_, 2000);
    exec("pragma journal_mode=WAL;");
    if (!exec("create table if not exists users (id integer primary key autoincrement, nickname text unique,"
              " mail text, pwhash text);"
              "create table if not exists sessions (token text primary key, userid integer, loginTime text);"
              "create table if not exists codes (mail text, purpose text, code text, expires integer);"
              "create table if not exists mails (id integer primary key autoincrement, addr text, kind text, code text);"
              "create table if not exists events (id integer primary key autoincrement, appid text, type integer,"
              " time text);")) {
        error = "cannot create the tables";
        return false;
    }

    // The signing key: kept in the data folder, made on first start.
    std::string keyPath = options.dataDir + "/signing.key";
    std::string stored;
    secretKey_.assign(crypto_sign_SECRETKEYBYTES, 0);
    publicKey_.assign(crypto_sign_PUBLICKEYBYTES, 0);
    // An existing key is reused only when the file decodes to exactly one secret key, and the
    // public key is derived from it. A missing, short or undecodable file makes a new pair,
    // written as base64 with owner-only permissions.
    if (unb64(readAll(keyPath), stored) && stored.size() == crypto_sign_SECRETKEYBYTES) {
        std::copy(stored.begin(), stored.end(), secretKey_.begin());
        crypto_sign_ed25519_sk_to_pk(publicKey_.data(), secretKey_.data());
    } else {
        crypto_sign_keypair(publicKey_.data(), secretKey_.data());
        std::ofstream out(keyPath, std::ios::binary | std::ios::trunc);
        out << b64(std::string(secretKey_.begin(), secretKey_.end()));
        out.close();
        fs::permissions(keyPath, fs::perms::owner_read | fs::perms::owner_write, ec);
    }

    if (tls_) {
        auto s = std::make_unique<httplib::SSLServer>(options.certFile.c_str(), options.keyFile.c_str());
        if (!s->is_valid()) {
            error = "cannot load the certificate or key";
            return false;
        }
        server_ = std::move(s);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // Routes are registered before binding, so no request arrives unrouted.
    route();
    // Port 0 asks for any free port and records the one chosen. A fixed port that cannot be bound
    // becomes -1.
    port_ = options.port ? (server_->bind_to_port(options.host.c_str(), options.port) ? options.port : -1)
                         : server_->bind_to_any_port(options.host.c_str());
    if (port_ <= 0) {
        error = "cannot listen on " + options.host + ":" + std::to_string(options.port);
        server_.reset();
        return false;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Polls up to 1000 × 2 ms = 2 s for the server to run, then returns true either way.
    for (int i = 0; i < 1000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

// Each step checks what exists first, so it can follow a failed start() or another stop(). The key
// buffer keeps its size but is zeroed.
void ServiceStandIn::stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
    if (db_) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
    sodium_memzero(secretKey_.data(), secretKey_.size());
}

std::string ServiceStandIn::baseUrl() const {
    std::string host = options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

std::string ServiceStandIn::publicKey() const { return b64(std::string(publicKey_.begin(), publicKey_.end())); }

// Detached signature over the exact bytes of `text`, returned in base64.
std::string ServiceStandIn::sign(const std::string& text) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         secretKey_.data());
    return b64(std::string(reinterpret_cast<char*>(sig), sizeof sig));
}

std::string ServiceStandIn::manifestAnswer(const std::string& text, const std::string& signatureBase64) {
    // The manifest text is base64-encoded inside the JSON, which reply() encodes again.
    return reply({{"manifest", b64(text)}, {"signature", signatureBase64}});
}

// A missing or unset update folder yields only the header lines. Otherwise files are listed by
// relative path with '/' separators, sorted, one line each, such as "file 12 <sha256 hex>
// sub/a.bin".
std::string ServiceStandIn::manifestText() {
    std::string text = "tarnwick-update 1\nversion " + options_.updateVersion + "\n";
    if (options_.updateDir.empty() || !fs::is_directory(options_.updateDir)) return text;
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(options_.updateDir))
        if (e.is_regular_file()) names.push_back(fs::relative(e.path(), options_.updateDir).generic_string());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        std::string bytes = readAll(options_.updateDir + "/" + n);
        text += "file " + std::to_string(bytes.size()) + " " + sha256(bytes) + " " + n + "\n";
    }
    return text;
}

void ServiceStandIn::setOverride(const std::string& path, int status, const std::string& contentType,
                                 const std::string& body) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // A later call for the same path replaces the earlier override. Matching is by exact request
    // path.
    overrides_[path] = Override{status, contentType, body};
}

void ServiceStandIn::clearOverrides() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    overrides_.clear();
}

std::vector<ServiceStandIn::Request> ServiceStandIn::requests() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Returns a copy, so the caller can read it while requests keep arriving.
    return requests_;
}

void ServiceStandIn::clearRequests() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    requests_.clear();
}

std::vector<ServiceStandIn::Mail> ServiceStandIn::mails() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    std::vector<Mail> out;
    // Ordered by id, which is the order the codes were issued.
    Stmt s(db_, "select addr, kind, code from mails order by id");
    while (s.row()) out.push_back({s.col(0), s.col(1), s.col(2)});
    return out;
}

std::vector<std::pair<int, std::string>> ServiceStandIn::events() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    std::vector<std::pair<int, std::string>> out;
    Stmt s(db_, "select type, time from events order by id");
    while (s.row()) out.emplace_back(static_cast<int>(s.num(0)), s.col(1));
    return out;
}

int64_t ServiceStandIn::userCount() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    Stmt s(db_, "select count(*) from users");
    // -1 when the count query fails.
    return s.row() ? s.num(0) : -1;
}

void ServiceStandIn::route() {
    auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    // Only POSTs matching this pattern, such as /lg/lg.php or /st/up.php, reach handle(). answer()
    // still returns 404 for matched paths it does not know.
    server_->Post(R"(/(lg|ud|st)/[a-z0-9]+\.php)", h);
    server_->Get("/ads/newversionPC.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><h1>A new version is available.</h1></body></html>", "text/html");
    });
}

void ServiceStandIn::handle(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    Request seen;
    seen.path = req.path;
    seen.body = req.body;
    std::string json;
    // Every request is logged, even when its body is not base64 JSON; its member list then stays
    // empty.
    if (!req.body.empty() && unb64(req.body, json)) members(json, seen.members);
    requests_.push_back(seen);
    auto o = overrides_.find(req.path);
    // An override answers before answer() runs, so the database is left untouched for that
    // request.
    if (o != overrides_.end()) {
        res.status = o->second.status;
        res.set_content(o->second.body, o->second.contentType.c_str());
        return;
    }
    int code = 200;
    std::string type = "text/plain";
    std::string body = answer(req.path, seen.members, code, type);
    res.status = code;
    res.set_content(body, type.c_str());
}

std::string ServiceStandIn::issueCode(const std::string& mail, const std::string& purpose) {
    // Six digits, zero-padded: 42 becomes "000042". Deleting first keeps one live code per address
    // and purpose. The code expires 600 s from now. It is also copied into the mails table, where
    // mails() can read it.
    uint32_t n = randombytes_uniform(1000000);
    char code[8];
    std::snprintf(code, sizeof code, "%06u", n);
    Stmt(db_, "delete from codes where mail=? and purpose=?").text(mail).text(purpose).done();
    Stmt(db_, "insert into codes values (?,?,?,?)")
        .text(mail)
        .text(purpose)
        .text(code)
        .integer(static_cast<int64_t>(std::time(nullptr)) + 600)
        .done();
    Stmt(db_, "insert into mails(addr, kind, code) values (?,?,?)").text(mail).text(purpose).text(code).done();
    if (options_.log) options_.log("mail to " + mail + ": your " + purpose + " code is " + code);
    return code;
}

bool ServiceStandIn::takeCode(const std::string& mail, const std::string& purpose, const std::string& code) {
    Stmt s(db_, "select code, expires from codes where mail=? and purpose=?");
    s.text(mail).text(purpose);
    if (!s.row()) return false;
    // Valid through its expiry second inclusive; an empty code never matches.
    bool ok = !code.empty() && s.col(0) == code &&
              s.num(1) >= static_cast<int64_t>(std::time(nullptr));
    // One try per code: a wrong guess uses it up.
    Stmt(db_, "delete from codes where mail=? and purpose=?").text(mail).text(purpose).done();
    return ok;
}

int64_t ServiceStandIn::sessionUser(const std::string& token) {
    // -1 for an empty or unknown token.
    if (token.empty()) return -1;
    Stmt s(db_, "select userid from sessions where token=?");
    s.text(token);
    return s.row() ? s.num(0) : -1;
}

// Each path returns its own Status codes: 0 for success, and for the account paths 1 to 4 mark
// separate failures. code and type are changed only for file downloads and unknown requests.
std::string ServiceStandIn::answer(const std::string& path, const std::vector<std::pair<std::string, std::string>>& m,
                                   int& code, std::string& type) {
    auto get = [&](const char* k) { return member(m, k); };
    if (path == "/lg/lg.php") {
        bool byMail = get("ismail") == "1";
        // mail<>'' stops an empty mail field from matching accounts registered without one.
        Stmt s(db_, byMail ? "select id, nickname, pwhash from users where mail=? and mail<>''"
                           : "select id, nickname, pwhash from users where nickname=?");
        s.text(byMail ? get("mail") : get("nickname"));
        // An unknown user and a wrong password give the same status.
        if (!s.row() || !checkPassword(s.col(2), get("password"))) return status("1");
        int64_t id = s.num(0);
        std::string nickname = s.col(1), token = randomHex(32);
        // Removing earlier sessions first leaves each user at most one valid token.
        Stmt(db_, "delete from sessions where userid=?").integer(id).done();
        Stmt(db_, "insert into sessions values (?,?,?)").text(token).integer(id).text(get("loginTime")).done();
        return reply({{"Status", "0"}, {"userid", std::to_string(id)}, {"nickname", nickname}, {"token", token}});
    }
    if (path == "/lg/sdvr.php") {
        // A verify code goes to any well-formed address, whether or not an account uses it.
        if (!isMail(get("mail"))) return status("1");
        issueCode(get("mail"), "verify");
        return status("0");
    }
    if (path == "/lg/sd.php") {
        // The same answer whether or not an account has the address.
        if (!isMail(get("mail"))) return status("1");
        Stmt s(db_, "select id from users where mail=?");
        s.text(get("mail"));
        if (s.row()) issueCode(get("mail"), "reset");
        return status("0");
    }
    if (path == "/lg/rs.php") {
        // Checks the new password's form before the code, so a malformed password leaves the code
        // unused.
        if (!isPlain(get("new"))) return status("1");
        if (!takeCode(get("mail"), "reset", get("code"))) return status("2");
        std::string hash = hashPassword(get("new"), options_.lightHashing);
        Stmt(db_, "update users set pwhash=? where mail=?").text(hash).text(get("mail")).done();
        // Every account with that address gets the new hash and loses its sessions.
        Stmt(db_, "delete from sessions where userid in (select id from users where mail=?)").text(get("mail")).done();
        return status("0");
    }
    if (path == "/lg/rg.php") {
        std::string nickname = get("nickname"), mail = get("mail");
        if (!isPlain(nickname) || !isPlain(get("password"))) return status("3");
        Stmt taken(db_, "select 1 from users where nickname=?");
        taken.text(nickname);
        // Statuses: 3 for a malformed nickname, password or mail, or a mail already in use; 1 for
        // a taken nickname; 2 for a bad or expired verify code. A registration without mail needs
        // no code.
        if (taken.row()) return status("1");
        if (!mail.empty()) {
            if (!isMail(mail)) return status("3");
            Stmt used(db_, "select 1 from users where mail=?");
            used.text(mail);
            if (used.row()) return status("3");
            if (!takeCode(mail, "verify", get("code"))) return status("2");
        }
        Stmt(db_, "insert into users(nickname, mail, pwhash) values (?,?,?)")
            .text(nickname)
            .text(mail)
            .text(hashPassword(get("password"), options_.lightHashing))
            .done();
        return status("0");
    }
    if (path == "/lg/cg.php") {
        int64_t id = sessionUser(get("token"));
        if (id < 0) return status("4");
        Stmt s(db_, "select nickname, pwhash from users where id=?");
        s.integer(id);
        // The nickname must match the session's own user, and the old password must verify, before
        // the new one is hashed.
        if (!s.row() || s.col(0) != get("nickname") || !checkPassword(s.col(1), get("old")) || !isPlain(get("new")))
            return status("1");
        Stmt(db_, "update users set pwhash=? where id=?").text(hashPassword(get("new"), options_.lightHashing)).integer(id).done();
        return status("0");
    }
    if (path == "/lg/sm.php") {
        int64_t id = sessionUser(get("token"));
        if (id < 0) return status("4");
        if (!isMail(get("mail"))) return status("3");
        if (!takeCode(get("mail"), "verify", get("code"))) return status("2");
        Stmt(db_, "update users set mail=? where id=?").text(get("mail")).integer(id).done();
        return status("0");
    }
    if (path == "/lg/rlc.php") {
        int64_t id = sessionUser(get("token"));
        // Succeeds only when the token's session belongs to the user id sent, compared as decimal
        // text.
        return status(id >= 0 && std::to_string(id) == get("userid") ? "0" : "1");
    }
    if (path == "/ud/cv2.php") return reply({{"app_latest_version", options_.latestVersion}});
    if (path == "/ud/u.php") {
        std::string text = manifestText();
        return manifestAnswer(text, sign(text));
    }
    if (path == "/ud/f.php") {
        std::string name = get("name");
        std::string text = manifestText();
        // Only names the manifest lists.
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            // Given "file 12 <hash> sub/a.bin", s1 is the space after the size, s2 the space after
            // the hash, and the rest is the name. Serving needs an exact match to a listed name.
            size_t s1 = line.find(' ', 5), s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
            if (line.rfind("file ", 0) == 0 && s2 != std::string::npos && line.substr(s2 + 1) == name) {
                type = "application/octet-stream";
                return readAll(options_.updateDir + "/" + name);
            }
        }
        code = 404;
        return "no such file";
    }
    // Returns base64 of the bare URL, not a JSON object.
    if (path == "/st/gi.php") return b64(baseUrl() + "/st/up.php");
    if (path == "/st/up.php") {
        // Non-numeric text parses as 0, so no events are stored. A missing typeN becomes type 0.
        long n = std::strtol(get("number").c_str(), nullptr, 10);
        if (n < 0 || n > 100000) return reply({{"Status", "1"}});
        // One transaction for the batch. The results of begin and commit are not checked.
        exec("begin;");
        for (long i = 0; i < n; ++i) {
            std::string t = member(m, "type" + std::to_string(i)), when = member(m, "time" + std::to_string(i));
            Stmt(db_, "insert into events(appid, type, time) values (?,?,?)")
                .text(get("appid"))
                .integer(std::strtol(t.c_str(), nullptr, 10))
                .text(when)
                .done();
        }
        exec("commit;");
        // Here Status is the number 0, while the error path above sends the string "1".
        return b64("{\"Status\":0}");
    }
    code = 404;
    return "unknown request";
}

}  // namespace standin
