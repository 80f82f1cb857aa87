// A stand-in for the workstation's online service: account, updates, statistics.
//
// A small HTTPS server (plain HTTP only on a loopback address) with SQLite storage, for
// tests and for anyone who runs their own service. It speaks the workstation's requests:
// every body is Base64 of a flat JSON object and every answer Base64 of one with "Status".
//   /lg/lg.php   sign in; answers userid, nickname and a new session token (older
//                sessions of the account end, so the re-sign-in check reports them)
//   /lg/sdvr.php mails a verification code to an address
//   /lg/sd.php   mails a reset code to the address of an account (never a password)
//   /lg/rs.php   sets a new password with a reset code
//   /lg/rg.php   registers (an address needs its code)
//   /lg/cg.php   changes the password (needs the session token and the old password)
//   /lg/sm.php   binds an address (needs the session token and the address's code)
//   /lg/rlc.php  whether a session is still the account's latest
//   /ud/cv2.php  the latest application version
//   /ud/u.php    the Ed25519-signed manifest of the files under the update folder
//   /ud/f.php    one file of that manifest
//   /st/gi.php   the statistics address (Base64 of <base>/st/up.php)
//   /st/up.php   stores a batch of usage events
// Passwords are kept only as Argon2 hashes. "Mail" goes to the table mails and to the
// log function (there is no mail server).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct sqlite3;
namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace standin {

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;               // 0: any free port
    std::string certFile, keyFile;  // PEM; both empty: plain HTTP (loopback only)
    std::string dataDir;        // the database "service.db" and the signing key "signing.key"
    std::string updateDir;      // files offered as an update ("" for none)
    std::string updateVersion = "1";
    std::string latestVersion = "1.4";
    bool lightHashing = false;  // tests: the cheapest Argon2 settings instead of the interactive ones
    std::function<void(const std::string&)> log;  // where "mail" and notes go
};

class ServiceStandIn {
public:
    struct Request {
        std::string path;
        std::vector<std::pair<std::string, std::string>> members;  // in the order sent
        std::string body;                                          // as received
    };
    struct Mail {
        std::string to, kind, code;
    };

    ServiceStandIn();
    ~ServiceStandIn();

    bool start(const Options& options, std::string& error);
    void stop();
    int port() const { return port_; }
    std::string baseUrl() const;
    // Base64 of the Ed25519 public key the manifests are signed with.
    std::string publicKey() const;
    // Base64 of the signature of text.
    std::string sign(const std::string& text) const;
    // The answer of /ud/u.php for a manifest text and a signature.
    static std::string manifestAnswer(const std::string& text, const std::string& signatureBase64);
    // The manifest text of the update folder.
    std::string manifestText();

    // Tests: answers path with exactly this instead of the service's answer.
    void setOverride(const std::string& path, int status, const std::string& contentType, const std::string& body);
    void clearOverrides();

    std::vector<Request> requests();
    void clearRequests();
    std::vector<Mail> mails();
    // Events stored by /st/up.php: (type, time) in arrival order.
    std::vector<std::pair<int, std::string>> events();
    int64_t userCount();

private:
    void route();
    void handle(const httplib::Request& req, httplib::Response& res);
    std::string answer(const std::string& path, const std::vector<std::pair<std::string, std::string>>& m,
                       int& status, std::string& contentType);
    bool exec(const std::string& sql);
    std::string issueCode(const std::string& mail, const std::string& purpose);
    bool takeCode(const std::string& mail, const std::string& purpose, const std::string& code);
    int64_t sessionUser(const std::string& token);

    Options options_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    sqlite3* db_ = nullptr;
    std::recursive_mutex lock_;
    std::vector<unsigned char> secretKey_, publicKey_;
    std::vector<Request> requests_;
    struct Override {
        int status;
        std::string contentType, body;
    };
    std::map<std::string, Override> overrides_;
};

}  // namespace standin
