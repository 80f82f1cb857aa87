// The HTTP client against local servers on loopback: plain HTTP, and HTTPS with a test
// certificate authority generated for the run.
#include "engine/Base64.h"
#include "engine/Director.h"
#include "engine/Ref.h"
#include "framework/NSHttpClient.h"
#include "framework/UIHttpPhisical.h"
#include "framework/UIJson.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using NSUI::NSHttpClient;
using NSUI::UIHttpPhisical;
using NSUI::UIHttpResponse;
using NSUI::UIJson;

namespace {

// Reads the whole file as bytes. A missing file gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A loopback port that nothing listens on.
int unusedPort() {
    // Binding to port 0 (a{} leaves sin_port zero) lets the kernel pick a free port, which
    // getsockname reads back. Closing the socket leaves that port with no listener, so connecting
    // to it is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Waits, without running frames (so nothing is delivered), until cond holds.
bool waitUntil(const std::function<bool()>& cond, double seconds = 10.0) {
    // Polls every 2 ms. No frame runs, so answers that worker threads finish stay undelivered,
    // which lets a test act between sending and delivery.
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Runs frames until cond holds or the time is up.
bool pumpUntil(const std::function<bool()>& cond, double seconds = 10.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // Each frame lets the client hand finished answers to their owners on this thread.
        engine::Director::getInstance()->stepFrame(0.016f);
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// A screen or service that talks to a web service and records its answers.
class Owner : public engine::Ref, public UIHttpPhisical {
public:
    // Registering itself as the owner routes answers to its get, post, upload and download calls
    // back to onHttpResponse.
    Owner() { setHttpOwner(this); }
    void onHttpResponse(UIHttpResponse* r) override {
        // Copies each answer's fields in delivery order so tests can inspect them after delivery.
        answers.push_back({r->tag, r->succeeded, r->code, r->body});
    }
    struct Answer {
        std::string tag;
        int succeeded;
        int code;
        std::string body;
    };
    std::vector<Answer> answers;
};

// What the server saw of one request.
struct Seen {
    std::string method, path, body, authorization, contentType;
    size_t contentLength = 0;
    // Tells an absent Content-Length apart from one that is zero.
    bool hasContentLength = false;
};

// A test CA and a server certificate for 127.0.0.1, made once for the whole suite.
struct Certificates {
    std::string dir, ca, cert, key;
    bool ok = false;
    Certificates() {
        char tmpl[] = "/tmp/tarnwick-tls-XXXXXX";
        // If mkdtemp fails, ok stays false and SetUp fails every test with a message.
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        ca = dir + "/ca.pem";
        cert = dir + "/server.pem";
        key = dir + "/server.key";
        std::ofstream(dir + "/ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // Makes a self-signed P-256 CA, then a server key and signing request, and signs the
        // request with the CA. All output is discarded and only the exit status counts.
        const std::string cmd =
            "(cd " + dir + " && openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Tarnwick Test CA'" +
            " && openssl req" + ec + " -keyout server.key -out server.csr -subj '/CN=127.0.0.1'" +
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2" +
            " -extfile ext.cnf) >/dev/null 2>&1";
        ok = std::system(cmd.c_str()) == 0;
    }
    ~Certificates() {
        std::error_code e;
        // Removes the whole directory, including the files the transfer tests write under it. The
        // error_code overload keeps a failure from throwing.
        std::filesystem::remove_all(dir, e);
    }
};

Certificates& certificates() {
    // A function-local static is built on the first call and lives until exit, so openssl runs
    // once per run.
    static Certificates c;
    return c;
}

class Http : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(certificates().ok) << "openssl could not make the test certificates";
        plain_ = std::make_unique<httplib::Server>();
        tls_ = std::make_unique<httplib::SSLServer>(certificates().cert.c_str(), certificates().key.c_str());
        ASSERT_TRUE(tls_->is_valid());
        // Both servers get the same routes, so a test picks HTTP or HTTPS only through plainUrl or
        // tlsUrl.
        route(*plain_);
        route(*tls_);
        plainPort_ = start(*plain_, plainThread_);
        tlsPort_ = start(*tls_, tlsThread_);
        // Points the client at the test CA so the server certificate verifies.
        NSHttpClient::getInstance()->setCABundleFile(certificates().ca);
        // The timeout test lowers the second value to 1 so that /slow times out.
        NSHttpClient::getInstance()->setTimeouts(5, 10);
    }

    void TearDown() override {
        // Set first, so a /slow handler still waiting returns and the server threads can finish
        // and be joined.
        release_ = true;
        // Destroying the client here means each test starts with a fresh client carrying this
        // setup's CA and timeouts.
        NSHttpClient::destroyInstance();
        plain_->stop();
        tls_->stop();
        if (plainThread_.joinable()) plainThread_.join();
        if (tlsThread_.joinable()) tlsThread_.join();
    }

    int start(httplib::Server& s, std::thread& t) {
        // The servers listen only on loopback, which the client's rule for plain HTTP requires.
        // The system chooses the port.
        int port = s.bind_to_any_port("127.0.0.1");
        EXPECT_GT(port, 10000);
        // listen_after_bind blocks in this thread until stop(). The captured server is owned by
        // the fixture until TearDown.
        t = std::thread([&s] { s.listen_after_bind(); });
        // Waits at most 500 × 2 ms = 1 s for the server to be running.
        for (int i = 0; i < 500 && !s.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return port;
    }

    // Runs on server worker threads, so the shared list is touched only under seenLock_.
    void record(const httplib::Request& req) {
        Seen s;
        s.method = req.method;
        s.path = req.path;
        s.body = req.body;
        s.authorization = req.get_header_value("Authorization");
        s.contentType = req.get_header_value("Content-Type");
        s.hasContentLength = req.has_header("Content-Length");
        if (s.hasContentLength) s.contentLength = std::stoul(req.get_header_value("Content-Length"));
        std::lock_guard<std::mutex> lock(seenLock_);
        seen_.push_back(s);
    }

    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> lock(seenLock_);
        // Returns a copy so the caller reads it without holding the lock.
        return seen_;
    }

    void route(httplib::Server& s) {
        auto echo = [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // Echoes the method and the raw body as JSON. Tests read the method back with UIJson.
            res.set_content("{\"method\":\"" + req.method + "\",\"body\":\"" + req.body + "\"}", "application/json");
        };
        s.Get("/echo", echo);
        s.Post("/echo", echo);
        s.Put("/echo", echo);
        s.Delete("/echo", echo);
        s.Get("/missing", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // A JSON body with an error status lets tests check that failures still deliver the
            // code and the body.
            res.status = 404;
            res.set_content("{\"error\":\"no such page\"}", "application/json");
        });
        s.Post("/fail", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = 500;
            res.set_content("server broke", "text/plain");
        });
        // Answers only when the test lets it (or after 20 s).
        s.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // release_ is set only in TearDown, so within a test this request hangs until the
            // client gives up or cancels.
            for (int i = 0; i < 2000 && !release_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content("late", "text/plain");
        });
        s.Post("/file", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // The length 10 is passed because the payload begins with a NUL byte, which would
            // otherwise end the string.
            res.set_content(std::string("\x00\x01payload\xff", 10), "application/octet-stream");
        });
        s.Post("/upload", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // Both the dicom part and the uploadInfo part must be present, otherwise the answer is
            // 400 with no body.
            if (!req.is_multipart_form_data() || !req.has_file("dicom") || !req.has_file("uploadInfo")) {
                res.status = 400;
                return;
            }
            auto file = req.get_file_value("dicom");
            auto info = req.get_file_value("uploadInfo");
            std::string answer;
            UIJson::setJsonString(answer, "filename", file.filename);
            UIJson::setJsonString(answer, "type", file.content_type);
            UIJson::setJsonString(answer, "content", file.content);
            UIJson::setJsonString(answer, "info", info.content);
            // Echoing the part's filename, content type, content and info lets the test check
            // every field the client sent.
            res.set_content(answer, "application/json");
        });
        // Bodies of a size the query asks for: announced ("/sized?n=") or streamed in chunks
        // with no length ("/stream?n=").
        s.Get("/sized", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // set_content announces a Content-Length of n.
            res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "application/octet-stream");
        });
        auto stream = [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            size_t n = std::stoul(req.get_param_value("n"));
            res.set_chunked_content_provider("application/octet-stream", [n](size_t offset, httplib::DataSink& sink) {
                if (offset >= n) {
                    sink.done();
                    return true;
                }
                // Pieces of at most 1000 bytes. n = 4096 gives 1000, 1000, 1000, 1000 and 96, and
                // then done() at offset 4096.
                std::string piece(std::min<size_t>(1000, n - offset), 'y');
                return sink.write(piece.data(), piece.size());
            });
        };
        s.Get("/stream", stream);
        s.Post("/stream", stream);
        s.Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
            // The redirect routes do not call record, so seen() counts only the requests a
            // redirect led to.
            res.set_redirect("http://127.0.0.1:" + std::to_string(plainPort_) + "/echo");
        });
        s.Get("/to-https", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("https://127.0.0.1:" + std::to_string(tlsPort_) + "/echo");
        });
    }

    std::string plainUrl(const std::string& path) { return "http://127.0.0.1:" + std::to_string(plainPort_) + path; }
    std::string tlsUrl(const std::string& path) { return "https://127.0.0.1:" + std::to_string(tlsPort_) + path; }

    std::unique_ptr<httplib::Server> plain_;
    std::unique_ptr<httplib::SSLServer> tls_;
    std::thread plainThread_, tlsThread_;
    int plainPort_ = 0, tlsPort_ = 0;
    // Atomic because the /slow handler reads it on a server thread while TearDown writes it.
    std::atomic<bool> release_{false};
    std::mutex seenLock_;
    std::vector<Seen> seen_;
};

}  // namespace

TEST(HttpAddresses, OnlyHttpsOrLoopbackHttpIsAllowed) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // Any https host passes, but plain http passes only for loopback: 127.x.x.x, localhost and
    // [::1]. Hosts that merely begin with a loopback name are refused, as are other schemes and
    // empty or unparsable text. The scheme is compared without regard to case.
    const Case cases[] = {
        {"https://services.example.org/lg/lg.php", true}, {"HTTPS://services.example.org", true},
        {"http://127.0.0.1:12345/x", true},               {"http://127.8.9.10/", true},
        {"http://localhost:8080/", true},                 {"http://[::1]:8080/", true},
        {"http://192.0.2.10/lg/lg.php", false},           {"http://10.0.0.1/", false},
        {"http://localhost.example.org/", false},         {"http://127.0.0.1.example.org/", false},
        {"ftp://127.0.0.1/", false},                      {"file:///etc/passwd", false},
        {"", false},                                      {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(NSHttpClient::isAllowedUrl(c.url), c.allowed) << c.url;
}

TEST_F(Http, MethodsStatusesAndHeadersOverHttps) {
    Owner owner;
    // The credentials become a Basic Authorization header, which is checked against Base64 below.
    owner.get(tlsUrl("/echo"), "", "get", "ann:secret", "");
    owner.post(tlsUrl("/echo"), "{\"a\":\"1\"}", "post", "", "");
    // A Content-Type in the extra header text replaces the default JSON one.
    owner.put(tlsUrl("/echo"), "{\"p\":\"2\"}", "put", "", "Content-Type: text/plain");
    owner.del(tlsUrl("/echo"), "del");
    owner.get(tlsUrl("/missing"), "404");
    owner.post(tlsUrl("/fail"), "x", "500");
    // All six answers, the failing ones included, must arrive within 10 s of frames.
    ASSERT_TRUE(pumpUntil([&] { return owner.answers.size() == 6; }));

    // Answers come in request order, on this (the main) thread.
    const std::vector<std::tuple<std::string, int, int, std::string>> expected = {
        {"get", 1, 200, "GET"}, {"post", 1, 200, "POST"}, {"put", 1, 200, "PUT"}, {"del", 1, 200, "DELETE"},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& [tag, ok, code, method] = expected[i];
        EXPECT_EQ(owner.answers[i].tag, tag);
        EXPECT_EQ(owner.answers[i].succeeded, ok);
        EXPECT_EQ(owner.answers[i].code, code);
        EXPECT_EQ(UIJson::getJsonString(owner.answers[i].body, "method"), method);
    }
    // The 404 and the 500 count as failures but still carry the server's code and body.
    EXPECT_EQ(owner.answers[4].succeeded, 0);
    EXPECT_EQ(owner.answers[4].code, 404);
    EXPECT_EQ(owner.answers[4].body, "{\"error\":\"no such page\"}");
    EXPECT_EQ(owner.answers[5].succeeded, 0);
    EXPECT_EQ(owner.answers[5].code, 500);
    EXPECT_EQ(owner.answers[5].body, "server broke");

    auto s = seen();
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[0].authorization, "Basic " + engine::safeBase64EncodeString("ann:secret"));
    // A request without its own Content-Type gets JSON in UTF-8.
    EXPECT_EQ(s[0].contentType, "application/json; charset=utf-8");
    EXPECT_EQ(s[1].authorization, "");
    EXPECT_EQ(s[1].body, "{\"a\":\"1\"}");
    EXPECT_EQ(s[2].contentType, "text/plain");
    EXPECT_EQ(s[2].body, "{\"p\":\"2\"}");
}

TEST_F(Http, PlainHttpOnLoopbackNeverCarriesCredentials) {
    Owner owner;
    // These are the same credentials as in the HTTPS test, but over plain HTTP the server sees no
    // Authorization header.
    owner.get(plainUrl("/echo"), "", "get", "ann:secret", "");
    owner.post(plainUrl("/echo"), "", "empty", "", "");
    ASSERT_TRUE(pumpUntil([&] { return owner.answers.size() == 2; }));
    EXPECT_EQ(owner.answers[0].succeeded, 1);
    EXPECT_EQ(owner.answers[1].succeeded, 1);
    auto s = seen();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].authorization, "");
    // An empty POST sends an empty body, announced as such.
    EXPECT_EQ(s[1].method, "POST");
    EXPECT_TRUE(s[1].hasContentLength);
    EXPECT_EQ(s[1].contentLength, 0u);
    EXPECT_EQ(s[1].body, "");
}

TEST_F(Http, RefusedAddressesAndAuthoritiesSendNothing) {
    Owner owner;
    owner.get("http://192.0.2.10:" + std::to_string(plainPort_) + "/echo", "lan");
    owner.get("ftp://127.0.0.1:" + std::to_string(plainPort_) + "/echo", "ftp");
    // /to-http redirects this HTTPS request to plain HTTP. /to-https redirects it to the HTTPS
    // echo.
    owner.get(tlsUrl("/to-http"), "downgrade");
    owner.get(tlsUrl("/to-https"), "redirect");
    ASSERT_TRUE(pumpUntil([&] { return owner.answers.size() == 4; }));
    EXPECT_EQ(owner.answers[0].succeeded, 0);
    EXPECT_EQ(owner.answers[0].code, -1);
    EXPECT_NE(owner.answers[0].body.find("refused"), std::string::npos);
    EXPECT_EQ(owner.answers[1].succeeded, 0);
    EXPECT_EQ(owner.answers[2].succeeded, 0);  // a redirect from https to http is not followed
    EXPECT_EQ(owner.answers[3].succeeded, 1);
    EXPECT_EQ(UIJson::getJsonString(owner.answers[3].body, "method"), "GET");
    EXPECT_EQ(seen().size(), 1u);  // only the https echo reached a server

    // Without the test authority, the server's certificate is not trusted.
    NSHttpClient::getInstance()->setCABundleFile("");
    owner.get(tlsUrl("/echo"), "unknown-ca");
    ASSERT_TRUE(pumpUntil([&] { return owner.answers.size() == 5; }));
    // A certificate for 127.0.0.1 does not do for another name of the same host.
    NSHttpClient::getInstance()->setCABundleFile(certificates().ca);
    owner.get("https://localhost:" + std::to_string(tlsPort_) + "/echo", "wrong-name");
    ASSERT_TRUE(pumpUntil([&] { return owner.answers.size() == 6; }));
    EXPECT_EQ(owner.answers[4].tag, "unknown-ca");
    EXPECT_EQ(owner.answers[4].succeeded, 0);
    EXPECT_EQ(owner.answers[4].code, -1);
    // The body carries the client's own error text, since no server answered.
    EXPECT_NE(owner.answers[4].body, "");
    EXPECT_EQ(owner.answers[5].succeeded, 0);
    EXPECT_EQ(owner.answers[5].code, -1);
    // Both TLS failures end before any request reaches a handler, so the count is unchanged.
    EXPECT_EQ(seen().size(), 1u);
}

TEST_F(Http, TimeoutsAndRefusedConnections) {
    // The lowered second timeout makes /slow fail long before its handler would answer.
    NSHttpClient::getInstance()->setTimeouts(5, 1);
    Owner owner;
    owner.get(tlsUrl("/slow"), "slow");
    int port = unusedPort();
    // Connecting to a port with no listener fails at once, with code -1.
    owner.get("http://127.0.0.1:" + std::to_string(port) + "/", "closed");
    // The longer wait leaves room for the timeout to expire.
    ASSERT_TRUE(pumpUntil([&] { return owner.answers.size() == 2; }, 15));
    EXPECT_EQ(owner.answers[0].succeeded, 0);
    EXPECT_EQ(owner.answers[0].code, -1);
    // Matching "imed out" accepts either case for the first letter.
    EXPECT_NE(owner.answers[0].body.find("imed out"), std::string::npos) << owner.answers[0].body;
    EXPECT_EQ(owner.answers[1].succeeded, 0);
    EXPECT_EQ(owner.answers[1].code, -1);
}

TEST_F(Http, CancelledAndDestroyedOwnersGetNoAnswers) {
    Owner owner;
    Owner other;
    owner.get(tlsUrl("/slow"), "in-flight");
    // The test expects this request to be still waiting behind the slow one when cancelled, so it
    // is never sent.
    owner.get(tlsUrl("/echo"), "queued");
    other.get(tlsUrl("/echo"), "other");
    ASSERT_TRUE(waitUntil([&] { return !seen().empty(); }));  // the slow one is in progress
    // Cancelling drops owner's in-flight and queued requests. other's request is unaffected.
    owner.cancelHttpRequests();
    ASSERT_TRUE(pumpUntil([&] { return other.answers.size() == 1; }));
    EXPECT_EQ(other.answers[0].succeeded, 1);
    EXPECT_TRUE(owner.answers.empty());
    EXPECT_EQ(seen().size(), 2u);  // the queued request was never sent

    // An owner destroyed with requests waiting and an answer not yet delivered.
    auto doomed = std::make_unique<Owner>();
    doomed->get(tlsUrl("/echo"), "a");
    doomed->get(tlsUrl("/echo"), "b");
    // Waits without frames until the server has seen slow, other, a and b, so doomed's answers can
    // only be in progress or awaiting delivery.
    ASSERT_TRUE(waitUntil([&] { return seen().size() >= 4; }));
    doomed.reset();  // answers wait for delivery or are still in progress
    // Pending work must drain even though its owner is gone and no frame has delivered anything.
    EXPECT_TRUE(waitUntil([&] { return NSHttpClient::getInstance()->pendingCount() == 0; }));
    Owner last;
    last.get(tlsUrl("/echo"), "last");
    ASSERT_TRUE(pumpUntil([&] { return last.answers.size() == 1; }));
    // Extra frames give any leftover answer for the destroyed owner a chance to surface, and
    // nothing may remain pending.
    for (int i = 0; i < 10; ++i) engine::Director::getInstance()->stepFrame(0.016f);
    EXPECT_EQ(NSHttpClient::getInstance()->pendingCount(), 0u);
}

TEST_F(Http, UploadAndDownload) {
    const std::string dir = certificates().dir + "/transfer";
    std::filesystem::create_directories(dir);
    const std::string source = dir + "/image.dcm";
    // Seven bytes including a NUL, so the length is given explicitly.
    std::ofstream(source, std::ios::binary) << std::string("DICM\0\x01\x02", 7);

    Owner owner;
    // Sends the file as the dicom part with the given type and the JSON as uploadInfo. The server
    // echoes what it received.
    owner.upload("dicom", "{\"series\":\"1.2.3\"}", source, "application/dicom", "up", tlsUrl("/upload"), "", "");
    // A source file that does not exist fails on the client with a "cannot read" message.
    owner.upload("dicom", "", dir + "/no-such-file", "application/dicom", "up-missing", tlsUrl("/upload"), "", "");
    const std::string target = dir + "/deeper/folder/result.bin";
    // /file is a POST-only route, so download sends the JSON by POST. It writes the answer to
    // target, creating the missing deeper/folder directories.
    owner.download(tlsUrl("/file"), "{\"id\":\"7\"}", "down", "", "", target);
    ASSERT_TRUE(pumpUntil([&] { return owner.answers.size() == 3; }));

    const auto& up = owner.answers[0];
    EXPECT_EQ(up.succeeded, 1) << up.body;
    EXPECT_EQ(UIJson::getJsonString(up.body, "filename"), "image.dcm");
    EXPECT_EQ(UIJson::getJsonString(up.body, "type"), "application/dicom");
    EXPECT_EQ(UIJson::getJsonString(up.body, "content"), std::string("DICM\0\x01\x02", 7));
    EXPECT_EQ(UIJson::getJsonString(up.body, "info"), "{\"series\":\"1.2.3\"}");
    EXPECT_EQ(owner.answers[1].succeeded, 0);
    EXPECT_NE(owner.answers[1].body.find("cannot read"), std::string::npos);

    const auto& down = owner.answers[2];
    EXPECT_EQ(down.succeeded, 1);
    // The answer body is JSON naming the saved file and its size in bytes.
    EXPECT_EQ(UIJson::getJsonString(down.body, "localFile"), target);
    EXPECT_EQ(UIJson::getJsonInt(down.body, "fileSize", -1), 10);
    EXPECT_EQ(readFile(target), std::string("\x00\x01payload\xff", 10));
    EXPECT_EQ(seen().back().body, "{\"id\":\"7\"}");

    // A failed download leaves the file it would have replaced alone.
    owner.download(tlsUrl("/missing"), "", "down-404", "", "", target);
    bool loaded = false;
    // loadHttpImage also delivers an answer to onHttpResponse, hence the five answers awaited, and
    // it calls the lambda with the saved path.
    owner.loadHttpImage(tlsUrl("/file"), dir + "/picture.png", "thumb1", [&](const std::string& path) {
        loaded = path == dir + "/picture.png";
    });
    ASSERT_TRUE(pumpUntil([&] { return owner.answers.size() == 5; }));
    EXPECT_EQ(owner.answers[3].succeeded, 0);
    EXPECT_EQ(owner.answers[3].code, 404);
    EXPECT_EQ(readFile(target), std::string("\x00\x01payload\xff", 10));
    // No .part file may be left beside the target after the failure.
    EXPECT_FALSE(std::filesystem::exists(target + ".part"));
    EXPECT_TRUE(loaded);
}

// Answers over the size cap fail with the reason, whether their length is announced or not,
// and a download over the cap leaves the file it would have replaced alone.
TEST_F(Http, AnswersOverTheSizeCapFail) {
    NSHttpClient* client = NSHttpClient::getInstance();
    EXPECT_EQ(client->getMaxResponseBytes(), NSHttpClient::kDefaultMaxResponseBytes);
    client->setMaxResponseBytes(4096);
    client->setMaxResponseBytes(0);  // refused: the cap stays
    EXPECT_EQ(client->getMaxResponseBytes(), 4096);
    const std::string dir = certificates().dir + "/capped";
    std::filesystem::create_directories(dir);
    const std::string target = dir + "/update.bin";
    std::ofstream(target, std::ios::binary) << "previous";

    struct Case {
        std::string path;
        bool ok;
    };
    const Case cases[] = {
        {"/sized?n=4096", true}, {"/sized?n=4097", false}, {"/stream?n=4096", true},
        {"/stream?n=50000", false}, {"/sized?n=300000", false},
    };
    Owner owner;
    for (const Case& c : cases) owner.get(plainUrl(c.path), c.path);
    // The same 50000-byte stream, saved over HTTPS to target. The existing file must keep its
    // content.
    owner.download(tlsUrl("/stream?n=50000"), "", "download", "", "", target);
    ASSERT_TRUE(pumpUntil([&] { return owner.answers.size() == std::size(cases) + 1; }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& a = owner.answers[i];
        EXPECT_EQ(a.tag, cases[i].path);
        EXPECT_EQ(a.succeeded, cases[i].ok ? 1 : 0) << cases[i].path;
        if (cases[i].ok) EXPECT_EQ(a.body.size(), 4096u) << cases[i].path;
        else EXPECT_EQ(a.body, "the answer is larger than the limit of 4096 bytes") << cases[i].path;
    }
    EXPECT_EQ(owner.answers.back().succeeded, 0);
    EXPECT_EQ(owner.answers.back().body, "the answer is larger than the limit of 4096 bytes");
    EXPECT_EQ(readFile(target), "previous");
    EXPECT_FALSE(std::filesystem::exists(target + ".part"));

    // A request's own cap holds over the client's.
    auto* request = new NSUI::NSHttpRequest();
    request->kind = NSUI::NSHttpRequest::kGet;
    request->url = plainUrl("/sized?n=100");
    request->maxBytes = 99;
    request->target = &owner;
    std::string error;
    bool answered = false;
    request->callback = [&](NSUI::NSHttpClient*, NSUI::NSHttpResponse* r) {
        answered = true;
        error = r->succeeded ? "" : r->errorText;
    };
    client->send(request);
    // The test drops its reference right after send, and the callback still runs.
    request->release();
    ASSERT_TRUE(pumpUntil([&] { return answered; }));
    EXPECT_EQ(error, "the answer is larger than the limit of 99 bytes");
    // Restores the default cap before the test ends.
    client->setMaxResponseBytes(NSHttpClient::kDefaultMaxResponseBytes);
}
