// The session's authentication and proxy steps against real servers: Apache with Digest and
// Basic, tinyproxy with Basic proxy authentication, and a small in-test HTTP server for
// redirections to another host and a 407 from a server that is no proxy.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "dav/DAVRequestTestSupport.h"
#include "platform/CredentialStore.h"
#include "platform/ProxySettings.h"
#include "dav/DAVAuthentication.h"
#include "dav/DAVAuthenticator.h"
#include "dav/DAVRequest.h"
#include "dav/DAVSession.h"
#include "support/ApacheAccessLog.h"
#include "support/Loopback.h"
#include "support/Peers.h"
#include "support/Watchdog.h"

namespace {

using qk::test::CollectingReader;
using qk::test::errorText;
using qk::test::ApacheAccessLog;
using qk::test::PeerProcess;
using qk::test::proxiedLoopbackName;
using qk::test::ProxyConfGuard;

struct Run {
    ZV_DAVRequestRef request;
    std::shared_ptr<CollectingReader> reader;
};

Run get(const ZV_DAVSessionRef& session, const std::string& uri) {
    Run run;
    run.request = ZV_DAVRequest::requestWithSession(session, "GET", uri);
    run.reader = std::make_shared<CollectingReader>();
    run.request->addResponseBodyReader(run.reader);
    run.request->dispatch();
    return run;
}

// --- Apache, started once for the suite ------------------------------------------------------

class DAVSessionApache : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        outcome_ = PeerProcess::Outcome::Failed;
        apache_ = qk::test::startApache(&outcome_, &why_).release();
    }
    static void TearDownTestSuite() {
        delete apache_;
        apache_ = nullptr;
    }
    void SetUp() override {
        if (!apache_) {
            if (outcome_ == PeerProcess::Outcome::NotInstalled && !qk::test::peersRequired())
                GTEST_SKIP() << "peer not installed: " << why_;
            FAIL() << "apache did not start: " << why_;
        }
        log_ = ApacheAccessLog(*apache_);
        log_.markStart();
    }

    static ZV_DAVSessionRef session() {
        auto session = ZV_DAVSession::initWithScheme("http", "127.0.0.1", apache_->port("HTTP_PORT"));
        session->setReadTimeOut(30);
        return session;
    }
    // Answers with that status since the test began; waits up to 5 s for `expected`.
    int answered(int status, int expected = 0) const {
        return log_.awaitCount("\" " + std::to_string(status) + " ", expected, std::chrono::seconds(5));
    }

    static PeerProcess* apache_;
    static PeerProcess::Outcome outcome_;
    static std::string why_;
    ApacheAccessLog log_;
    ProxyConfGuard proxies_;
};

PeerProcess* DAVSessionApache::apache_ = nullptr;
PeerProcess::Outcome DAVSessionApache::outcome_ = PeerProcess::Outcome::Failed;
std::string DAVSessionApache::why_;

class RecordingDelegate : public ZV_DAVSessionDelegate {
public:
    RecordingDelegate(std::string user, std::string pass) : user_(std::move(user)), pass_(std::move(pass)) {}
    bool session(const std::shared_ptr<ZV_DAVSession>&, const qk::URL& url, const std::optional<std::string>&,
                 int32_t attempt, std::optional<std::string>& username, std::optional<std::string>& password) override {
        std::lock_guard lock(mutex);
        attempts.push_back(attempt);
        urls.push_back(url.absoluteString());
        username = user_;
        password = pass_;
        return true;
    }
    std::mutex mutex;
    std::vector<int32_t> attempts;
    std::vector<std::string> urls;

private:
    std::string user_, pass_;
};

TEST_F(DAVSessionApache, DigestChallengeIsAnsweredOnceAndReusedAcrossRequests) {
    qk::test::Watchdog watchdog(120, "digest reuse");
    auto s = session();
    s->setUsername("alice", "wonderland");
    for (int i = 0; i < 3; ++i) {
        auto run = get(s, "/digest/index.txt");
        ASSERT_EQ(run.request->error(), nullptr) << errorText(run.request->error());
        EXPECT_EQ(run.request->httpStatusCode(), 200u);
        EXPECT_EQ(run.reader->body(), "hello digest\n");
    }
    EXPECT_TRUE(s->hasCredentials());
    EXPECT_EQ(answered(401, 1), 1);
    EXPECT_EQ(answered(200, 3), 3);
}

TEST_F(DAVSessionApache, ConcurrentRequestsShareTheAnsweredChallenge) {
    qk::test::Watchdog watchdog(120, "digest concurrent");
    auto s = session();
    auto delegate = std::make_shared<RecordingDelegate>("alice", "wonderland");
    s->setDelegate(delegate);
    ASSERT_EQ(get(s, "/digest/index.txt").request->error(), nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 3; ++k) {
                auto run = get(s, "/digest/index.txt");
                if (!run.request->error() && run.reader->body() == "hello digest\n") ++good;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 12);
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->attempts, std::vector<int32_t>{0});  // asked once for the whole session
}

TEST_F(DAVSessionApache, WrongDigestPasswordEndsWithCodeThreeAfterOneRetry) {
    qk::test::Watchdog watchdog(120, "digest wrong password");
    auto s = session();
    s->setUsername("alice", "not-the-password");
    auto run = get(s, "/digest/index.txt");
    ASSERT_NE(run.request->error(), nullptr);
    EXPECT_EQ(errorText(run.request->error()), "DAVErrorDomain 3");
    EXPECT_EQ(answered(401, 2), 2);  // the challenge, then the refusal of the one answer
    EXPECT_EQ(run.reader->body(), "");
}

TEST_F(DAVSessionApache, DelegateThatKeepsGivingAWrongPasswordIsAskedABoundedNumberOfTimes) {
    qk::test::Watchdog watchdog(120, "digest delegate bound");
    auto s = session();
    auto delegate = std::make_shared<RecordingDelegate>("alice", "still-wrong");
    s->setDelegate(delegate);
    auto run = get(s, "/digest/index.txt");
    EXPECT_EQ(errorText(run.request->error()), "DAVErrorDomain 3");
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->attempts, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(answered(401, kDAVServerChallenge.maxChallenges + 1), kDAVServerChallenge.maxChallenges + 1);
}

TEST_F(DAVSessionApache, StaleNonceIsAnsweredAgainWithoutNewCredentials) {
    qk::test::Watchdog watchdog(120, "digest stale");
    auto s = session();
    auto delegate = std::make_shared<RecordingDelegate>("alice", "wonderland");
    s->setDelegate(delegate);
    ASSERT_EQ(get(s, "/digest-stale/index.txt").request->error(), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the nonce lives one second
    auto run = get(s, "/digest-stale/index.txt");
    ASSERT_EQ(run.request->error(), nullptr) << errorText(run.request->error());
    EXPECT_EQ(run.reader->body(), "hello stale\n");
    EXPECT_EQ(answered(401, 2), 2);
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->attempts.size(), 1u);
}

TEST_F(DAVSessionApache, BasicSettingSendsBasicWithoutAChallenge) {
    qk::test::Watchdog watchdog(120, "basic setting");
    auto s = session();
    s->setUsername("alice", "wonderland");
    s->_setUseBasicAuth(true);
    for (int i = 0; i < 2; ++i) {
        auto run = get(s, "/basic/index.txt");
        ASSERT_EQ(run.request->error(), nullptr) << errorText(run.request->error());
        EXPECT_EQ(run.reader->body(), "hello basic\n");
        ASSERT_NE(run.request->lastRequestMessage(), nullptr);
        EXPECT_EQ(run.request->lastRequestMessage()->headerField("Authorization"), s->_basicAuthStr());
    }
    EXPECT_EQ(answered(401, 0), 0);
}

TEST_F(DAVSessionApache, BasicChallengeAndWrongBasicPasswordAreBounded) {
    qk::test::Watchdog watchdog(120, "basic challenge");
    auto s = session();
    s->setUsername("alice", "wonderland");
    auto run = get(s, "/basic/index.txt");
    ASSERT_EQ(run.request->error(), nullptr) << errorText(run.request->error());
    EXPECT_EQ(answered(401, 1), 1);

    auto wrong = session();
    wrong->setUsername("alice", "nope");
    wrong->_setUseBasicAuth(true);
    run = get(wrong, "/basic/index.txt");
    EXPECT_EQ(errorText(run.request->error()), "DAVErrorDomain 3");
    // The first session's one challenge, then the refusal of the wrong session's one answer.
    EXPECT_EQ(answered(401, 3), 3);
}

// --- tinyproxy with Basic proxy authentication ----------------------------------------------

class DAVSessionProxy : public DAVSessionApache {
protected:
    void SetUp() override {
        DAVSessionApache::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        host_ = proxiedLoopbackName();
        if (host_.empty()) GTEST_SKIP() << "no host name of this machine resolves to 127.0.0.1";
        QK_START_PEER(proxy_, ([](PeerProcess::Outcome* o, std::string* w) {
                          return qk::test::startTinyproxy(std::make_pair(std::string("proxyuser"), std::string("proxypass")),
                                                          o, w);
                      }));
        ZV_DAVAuthentication::_resetProxyCredentialsForTesting();
        qk::CredentialStore::setShared(nullptr);
        ZV_DAVSession::_setProxiesConf(qk::proxySettingsFromValues(
            "http://127.0.0.1:" + std::to_string(proxy_->port()), std::nullopt, std::nullopt));
    }
    void TearDown() override {
        ZV_DAVAuthentication::_resetProxyCredentialsForTesting();
        qk::CredentialStore::setShared(nullptr);
    }
    void storeProxyPassword(const std::string& secret) {
        qk::InternetPassword item;
        item.protocol = qk::CredentialProtocol::HTTPProxy;
        item.server = "127.0.0.1";
        item.port = proxy_->port();
        item.account = "proxyuser";
        item.secret = secret;
        ASSERT_EQ(qk::CredentialStore::shared()->setInternetPassword(item), qk::kCredentialStoreSuccess);
    }
    ZV_DAVSessionRef proxiedSession() {
        auto s = ZV_DAVSession::initWithScheme("http", host_, apache_->port("HTTP_PORT"));
        s->setReadTimeOut(30);
        return s;
    }

    std::string host_;
    std::unique_ptr<PeerProcess> proxy_;
};

TEST_F(DAVSessionProxy, ProxyChallengeIsAnsweredFromTheCredentialStoreAndReused) {
    qk::test::Watchdog watchdog(120, "proxy credential store");
    storeProxyPassword("proxypass");
    auto s = proxiedSession();
    ASSERT_TRUE(s->_usesProxyForURL(*s->URLToURI("/hello.txt")));
    auto run = get(s, "/hello.txt");
    ASSERT_EQ(run.request->error(), nullptr) << errorText(run.request->error());
    EXPECT_EQ(run.reader->body(), "hello\n");
    EXPECT_EQ(run.request->attemptForHTTPCode(407), 1);  // one 407 answered
    EXPECT_NE(run.request->lastRequestMessage()->headerField("Proxy-Authorization"), std::nullopt);

    auto again = get(s, "/hello.txt");
    ASSERT_EQ(again.request->error(), nullptr) << errorText(again.request->error());
    EXPECT_EQ(again.request->attemptForHTTPCode(407), 0);  // the known answer went unasked
    EXPECT_EQ(answered(200, 2), 2);
}

TEST_F(DAVSessionProxy, RefusedProxyCredentialsEndTheRequest) {
    qk::test::Watchdog watchdog(120, "proxy refused");
    storeProxyPassword("wrong");
    auto run = get(proxiedSession(), "/hello.txt");
    // This proxy refuses a wrong answer with 401: no origin credentials, so code 3 at once.
    ASSERT_NE(run.request->error(), nullptr);
    EXPECT_EQ(run.request->attemptForHTTPCode(407), 1);
    EXPECT_EQ(answered(200, 0), 0);
}

TEST_F(DAVSessionProxy, NoProxyCredentialsAnywhereEndWithCodeFour) {
    qk::test::Watchdog watchdog(120, "proxy no credentials");
    auto run = get(proxiedSession(), "/hello.txt");
    EXPECT_EQ(errorText(run.request->error()), "DAVErrorDomain 4");
}

// --- A small scripted origin for redirections and stray 407s --------------------------------

class MiniServer {
public:
    struct Received {
        std::string target;
        std::string head;
    };
    using Route = std::function<std::string(const std::string& target, int port)>;

    explicit MiniServer(Route route) : route_(std::move(route)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 16);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~MiniServer() {
        stop_.store(true);
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void serve() {
        while (!stop_.load()) {
            int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                head.append(buffer, static_cast<size_t>(n));
            }
            std::string target;
            if (auto a = head.find(' '); a != std::string::npos)
                if (auto b = head.find(' ', a + 1); b != std::string::npos) target = head.substr(a + 1, b - a - 1);
            {
                std::lock_guard lock(mutex_);
                received_.push_back({target, head});
            }
            std::string response = route_(target, port_);
            send(client, response.data(), response.size(), MSG_NOSIGNAL);
            shutdown(client, SHUT_WR);
            while (recv(client, buffer, sizeof buffer, 0) > 0) {
            }
            close(client);
        }
    }

    Route route_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Received> received_;
};

std::string reply(const std::string& statusLine, const std::vector<std::string>& fields, const std::string& body) {
    std::string out = "HTTP/1.1 " + statusLine + "\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n";
    for (const auto& field : fields) out += field + "\r\n";
    return out + "\r\n" + body;
}

std::string scriptedRoute(const std::string& target, int port) {
    const std::string other = "http://localhost:" + std::to_string(port);
    if (target == "/elsewhere") return reply("301 Moved Permanently", {"Location: " + other + "/landing"}, "");
    if (target == "/elsewhere-auth") return reply("307 Temporary Redirect", {"Location: " + other + "/locked"}, "");
    if (target == "/locked") return reply("401 Unauthorized", {"WWW-Authenticate: Basic realm=\"other\""}, "no");
    if (target == "/proxy-please")
        return reply("407 Proxy Authentication Required", {"Proxy-Authenticate: Basic realm=\"p\""}, "no");
    return reply("200 OK", {}, "landed");
}

bool hasField(const std::string& head, const std::string& name) {
    std::string lower;
    for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string needle = "\r\n";
    for (char c : name) needle += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(needle + ":") != std::string::npos;
}

ZV_DAVSessionRef credentialedSession(int port) {
    auto s = ZV_DAVSession::initWithScheme("http", "127.0.0.1", port);
    s->setReadTimeOut(30);
    s->setUsername("alice", "wonderland");
    s->_setUseBasicAuth(true);
    s->_setClientID("client-7");
    s->_setTrustHeaderValue("group-3");
    return s;
}

TEST(DAVSessionOrigin, RedirectToAnotherHostCarriesNoCredentialsOrIdentifiers) {
    qk::test::Watchdog watchdog(60, "redirect elsewhere");
    ProxyConfGuard proxies;
    MiniServer server(scriptedRoute);
    auto s = credentialedSession(server.port());
    auto request = ZV_DAVRequest::requestWithSession(s, "GET", "/elsewhere");
    request->setHeader("Cookie", "pxsid=secret");
    auto reader = std::make_shared<CollectingReader>();
    request->addResponseBodyReader(reader);
    request->dispatch();
    ASSERT_EQ(request->error(), nullptr) << errorText(request->error());
    EXPECT_EQ(reader->body(), "landed");
    EXPECT_TRUE(request->requestRedirected());

    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].target, "/elsewhere");
    for (const char* field : {"Authorization", "Cookie", "X-Client-Id", "Vrisk-Trust-Group", "User-Agent"})
        EXPECT_TRUE(hasField(received[0].head, field)) << field;
    EXPECT_EQ(received[1].target, "/landing");
    for (const char* field : {"Authorization", "Cookie", "X-Client-Id", "Vrisk-Trust-Group", "X-Source-Id"})
        EXPECT_FALSE(hasField(received[1].head, field)) << field;
    EXPECT_TRUE(hasField(received[1].head, "User-Agent"));
}

// The same identifying headers set on the request itself (as the service's requests do)
// stay behind too: one rule decides for the session's values and the request's.
TEST(DAVSessionOrigin, IdentifyingHeadersSetOnTheRequestStayWithTheirOrigin) {
    qk::test::Watchdog watchdog(60, "request headers elsewhere");
    ProxyConfGuard proxies;
    MiniServer server(scriptedRoute);
    auto s = ZV_DAVSession::initWithScheme("http", "127.0.0.1", server.port());
    s->setReadTimeOut(30);
    auto request = ZV_DAVRequest::requestWithSession(s, "GET", "/elsewhere");
    const char* const identifying[] = {"X-Client-Id", "X-Source-Id", "Vrisk-Trust-Group", "Authorization"};
    for (const char* field : identifying) request->setHeader(field, std::string("value-of-") + field);
    request->setHeader("X-Harmless", "stays");
    auto reader = std::make_shared<CollectingReader>();
    request->addResponseBodyReader(reader);
    request->dispatch();
    ASSERT_EQ(request->error(), nullptr) << errorText(request->error());
    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    for (const char* field : identifying) {
        EXPECT_TRUE(hasField(received[0].head, field)) << field;
        EXPECT_FALSE(hasField(received[1].head, field)) << field;
    }
    EXPECT_TRUE(hasField(received[1].head, "X-Harmless"));
}

TEST(DAVSessionOrigin, ChallengeFromAnotherHostIsNotAnswered) {
    qk::test::Watchdog watchdog(60, "challenge elsewhere");
    ProxyConfGuard proxies;
    MiniServer server(scriptedRoute);
    auto s = credentialedSession(server.port());
    s->_setUseBasicAuth(false);
    auto run = get(s, "/elsewhere-auth");
    EXPECT_EQ(errorText(run.request->error()), "DAVErrorDomain 3");
    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);  // the 307, then the 401 elsewhere; no answer sent there
    EXPECT_FALSE(hasField(received[1].head, "Authorization"));
}

TEST(DAVSessionOrigin, ProxyChallengeFromAServerThatIsNoProxyEndsWithCodeFour) {
    qk::test::Watchdog watchdog(60, "stray 407");
    ProxyConfGuard proxies;
    MiniServer server(scriptedRoute);
    auto s = ZV_DAVSession::initWithScheme("http", "127.0.0.1", server.port());
    s->setReadTimeOut(30);
    auto run = get(s, "/proxy-please");
    EXPECT_EQ(errorText(run.request->error()), "DAVErrorDomain 4");
    EXPECT_EQ(server.received().size(), 1u);
}

// A proxy that refuses every answer: the credential store's entry is tried once, then the
// refusal takes it out of the process-wide list; without a proxies delegate nobody can tell
// better, so the request ends with code 4 and later requests start from nothing.
TEST(DAVSessionOrigin, RefusedProxyCredentialsLeaveTheListAndEndWithCodeFour) {
    qk::test::Watchdog watchdog(60, "proxy keeps asking");
    ProxyConfGuard proxies;
    ZV_DAVAuthentication::_resetProxyCredentialsForTesting();
    qk::CredentialStore::setShared(nullptr);
    MiniServer proxy([](const std::string&, int) {
        return reply("407 Proxy Authentication Required", {"Proxy-Authenticate: Basic realm=\"p\""}, "no");
    });
    qk::InternetPassword item;
    item.protocol = qk::CredentialProtocol::HTTPProxy;
    item.server = "127.0.0.1";
    item.port = proxy.port();
    item.account = "proxyuser";
    item.secret = "proxypass";
    ASSERT_EQ(qk::CredentialStore::shared()->setInternetPassword(item), qk::kCredentialStoreSuccess);
    ZV_DAVSession::_setProxiesConf(
        qk::proxySettingsFromValues("http://127.0.0.1:" + std::to_string(proxy.port()), std::nullopt, std::nullopt));

    auto s = ZV_DAVSession::initWithScheme("http", "files.example.org", 80);
    s->setReadTimeOut(30);
    for (int round = 0; round < 2; ++round) {
        auto run = get(s, "/hello.txt");
        EXPECT_EQ(errorText(run.request->error()), "DAVErrorDomain 4");
        EXPECT_EQ(run.request->attemptForHTTPCode(407), 2);  // two challenges counted, once each
        EXPECT_EQ(ZV_DAVAuthentication::_proxyCredentialsCountForTesting(), 0u);
    }
    auto received = proxy.received();
    ASSERT_EQ(received.size(), 4u);
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].target, "http://files.example.org/hello.txt");
        // Each request goes out bare first, then with the store's one answer.
        EXPECT_EQ(hasField(received[i].head, "Proxy-Authorization"), i % 2 == 1) << i;
    }
    ZV_DAVAuthentication::_resetProxyCredentialsForTesting();
    qk::CredentialStore::setShared(nullptr);
}

}  // namespace
