// The session on its own: endpoint, Basic value, read buffer, naive store, proxy choice,
// redirection targets, the message it builds, and the group limit of its requests.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/ZVConfig.h"
#include "async/AsyncTestSupport.h"
#include "platform/ProxySettings.h"
#include "QuindleKit/URL.h"
#include "dav/DAVRequest.h"
#include "dav/DAVSession.h"
#include "runtime/ZVUtilities.h"
#include "support/Watchdog.h"

namespace {

using qk::test::Gate;
using qk::test::waitUntil;

std::vector<std::string> fieldNames(const qk::HTTPMessage& message) {
    std::vector<std::string> names;
    for (const auto& [name, value] : message.allHeaderFields()) names.push_back(name);
    return names;
}

struct ProxyConfGuard {
    qk::Dictionary saved = ZV_DAVSession::_proxiesConf();
    ~ProxyConfGuard() { ZV_DAVSession::_setProxiesConf(saved); }
};

TEST(DAVSession, SessionWithURLTakesPortFromSchemeOrRefuses) {
    struct Case {
        const char* url;
        bool made;
        const char* scheme;
        const char* host;
        int32_t port;
    } cases[] = {
        {"https://files.example.org/dav", true, "https", "files.example.org", 443},
        {"http://files.example.org", true, "http", "files.example.org", 80},
        {"http://files.example.org:8080/x", true, "http", "files.example.org", 8080},
        {"ftp://files.example.org/", false, nullptr, nullptr, 0},
        {"ftp://files.example.org:21/", true, "ftp", "files.example.org", 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto session = ZV_DAVSession::sessionWithURL(qk::URL::URLWithString(c.url));
        ASSERT_EQ(session != nullptr, c.made);
        if (!session) continue;
        EXPECT_EQ(session->scheme(), c.scheme);
        EXPECT_EQ(session->host(), c.host);
        EXPECT_EQ(session->port(), c.port);
    }
}

TEST(DAVSession, IncompleteEndpointStaysEmptyButSessionIsMade) {
    for (auto session : {ZV_DAVSession::initWithScheme("http", std::nullopt, 80),
                         ZV_DAVSession::initWithScheme("http", "h", 0),
                         ZV_DAVSession::initWithScheme(std::nullopt, "h", 80)}) {
        ASSERT_NE(session, nullptr);
        EXPECT_FALSE(session->scheme());
        EXPECT_FALSE(session->host());
        EXPECT_EQ(session->port(), 0);
        EXPECT_EQ(session->URLToURI("/x"), nullptr);
    }
}

TEST(DAVSession, DefaultsAndURLs) {
    auto session = ZV_DAVSession::initWithScheme("http", "files.example.org", 8080);
    EXPECT_EQ(session->userAgent(), "Tovik2Orv/0.1");
    EXPECT_TRUE(session->isBuiltinRedirect());
    EXPECT_FALSE(session->isBypassProxies());
    EXPECT_EQ(session->bufferSize(), 1024);
    EXPECT_EQ(session->readTimeOut(), static_cast<uint32_t>(ZV_ZVUtilities::_timeout()));
    EXPECT_EQ(session->URLToURI("/a%20b")->absoluteString(), "http://files.example.org:8080/a%20b");

    auto v6 = ZV_DAVSession::initWithScheme("http", "::1", 8080);
    ASSERT_NE(v6->_address(), nullptr);
    EXPECT_EQ(v6->URLToURI("/x")->absoluteString(), "http://[::1]:8080/x");
    EXPECT_TRUE(v6->_isOwnOrigin("http://[::1]:8080/y"));
}

TEST(DAVSession, BasicValueNeedsBothCredentials) {
    auto session = ZV_DAVSession::initWithScheme("http", "h", 80);
    session->setUsername("alice", "wonderland");
    EXPECT_EQ(session->_basicAuthStr(), "Basic YWxpY2U6d29uZGVybGFuZA==");
    session->setUsername("alice", std::nullopt);
    EXPECT_FALSE(session->_basicAuthStr());
    EXPECT_EQ(session->username(), "alice");
    // Longer credentials are cut to 499 bytes before encoding.
    session->setUsername(std::string(600, 'u'), "p");
    ASSERT_TRUE(session->_basicAuthStr());
    EXPECT_EQ(session->_basicAuthStr()->size(), std::string("Basic ").size() + 4 * ((499 + 2) / 3));
}

TEST(DAVSession, ReadBufferGrowsToSixtyFourKiBAndShrinksToOneKiB) {
    auto session = ZV_DAVSession::initWithScheme("http", "h", 80);
    std::vector<int32_t> sizes;
    for (int i = 0; i < 5; ++i) {
        session->correctBufferSizeWithSize(session->bufferSize());
        sizes.push_back(session->bufferSize());
    }
    EXPECT_EQ(sizes, (std::vector<int32_t>{4096, 16384, 65536, 65536, 65536}));
    sizes.clear();
    for (int i = 0; i < 8; ++i) {
        session->correctBufferSizeWithSize(100);
        sizes.push_back(session->bufferSize());
    }
    EXPECT_EQ(sizes, (std::vector<int32_t>{32768, 16384, 8192, 4096, 2048, 1024, 1024, 1024}));
    session->correctBufferSizeWithSize(700);  // more than half: unchanged
    EXPECT_EQ(session->bufferSize(), 1024);
}

qk::HTTPMessageRef challengeResponse(const std::string& url, const std::string& challenge) {
    auto response = qk::HTTPMessage::createResponse(401, "HTTP/1.1 401 Unauthorized");
    response->addHeaderField("WWW-Authenticate", challenge);
    response->setURL(url);
    return response;
}

TEST(DAVSession, NaiveStoreAnswersOnlyTheSameSchemeHostAndExplicitPort) {
    auto session = ZV_DAVSession::initWithScheme("http", "h", 8080);
    ZV__DAVNaiveAuthStore store;
    EXPECT_FALSE(store.hasCredentialsForSession(*session));
    auto challenge =
        ZV__DAVTotalChallenge::challengeWithResponse(challengeResponse("http://h:8080/x", "Basic realm=\"r\""), "u", "p");
    ASSERT_NE(challenge, nullptr);
    store.session(*session, challenge, *qk::URL::URLWithString("http://h:8080/x"));
    EXPECT_TRUE(store.hasCredentialsForSession(*session));
    struct Case {
        const char* url;
        bool added;
    } cases[] = {
        {"http://h:8080/other", true}, {"http://H:8080/", true},    {"http://h/x", false},
        {"https://h:8080/x", false},   {"http://g:8080/x", false}, {"http://h:8081/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto message = qk::HTTPMessage::createRequest("GET", c.url);
        EXPECT_EQ(store.session(*session, *message), c.added);
        EXPECT_EQ(message->headerField("Authorization").has_value(), c.added);
    }
    store.clearAuthChallengeForSession(*session);
    EXPECT_FALSE(store.hasCredentialsForSession(*session));
    auto message = qk::HTTPMessage::createRequest("GET", "http://h:8080/x");
    EXPECT_FALSE(store.session(*session, *message));
}

TEST(DAVSession, DigestChallengeKnowsTheAnswersItMade) {
    auto challenge = ZV__DAVTotalChallenge::challengeWithResponse(
        challengeResponse("http://h/x", "Digest realm=\"r\", nonce=\"abc\", qop=\"auth\""), "u", "p");
    ASSERT_NE(challenge, nullptr);
    auto first = qk::HTTPMessage::createRequest("GET", "http://h/x");
    auto second = qk::HTTPMessage::createRequest("GET", "http://h/x");
    challenge->addAuthHeaderToMessage(*first);
    challenge->addAuthHeaderToMessage(*second);
    auto a = first->headerField("Authorization"), b = second->headerField("Authorization");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);  // a new nonce count and client nonce each time
    EXPECT_TRUE(challenge->_didIssueAuthorization(*a));
    EXPECT_TRUE(challenge->_didIssueAuthorization(*b));
    EXPECT_FALSE(challenge->_didIssueAuthorization("Digest username=\"u\""));
    EXPECT_EQ(challenge->description().find("\"p\""), std::string::npos);
}

TEST(DAVSession, ProxyChoiceAndBypass) {
    ProxyConfGuard guard;
    auto session = ZV_DAVSession::initWithScheme("http", "files.example.org", 80);
    auto url = [](const char* text) { return *qk::URL::URLWithString(text); };

    ZV_DAVSession::_setProxiesConf(qk::Dictionary());
    EXPECT_FALSE(session->_usesProxyForURL(url("http://files.example.org/")));

    ZV_DAVSession::_setProxiesConf(qk::proxySettingsFromValues("http://proxy.example.org:3128", std::nullopt, std::nullopt));
    struct Case {
        const char* url;
        bool proxied;
    } cases[] = {
        {"http://files.example.org/", true},  {"http://localhost:8080/", false},
        {"http://127.0.0.1/", false},         {"http://printer.local./", false},
        {"http://printer.local/", true},      {"https://files.example.org/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(session->_usesProxyForURL(url(c.url)), c.proxied);
    }
    session->setBypassProxies(true);
    EXPECT_FALSE(session->_usesProxyForURL(url("http://files.example.org/")));
}

TEST(DAVSession, RedirectionTargets) {
    auto base = qk::URL::URLWithString("https://files.example.org:8443/dir/file");
    auto plain = qk::URL::URLWithString("http://files.example.org/dir/file");
    struct Case {
        const qk::URL* base;
        std::optional<std::string> location;
        int32_t code;
        const char* target;
    } cases[] = {
        {plain.get(), "/moved/here", 0, "http://files.example.org/moved/here"},
        {plain.get(), "sibling", 0, "http://files.example.org/dir/sibling"},
        {plain.get(), "https://other.example.org/x", 0, "https://other.example.org/x"},
        {plain.get(), "http://other.example.org/a b", 0, "http://other.example.org/a%20b"},
        {base.get(), "/same", 0, "https://files.example.org:8443/same"},
        {base.get(), "HTTP://files.example.org/clear", 2, nullptr},
        {base.get(), "http://files.example.org/clear", 2, nullptr},
        {plain.get(), std::nullopt, 1, nullptr},
        {plain.get(), "http://", 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location.value_or("(none)"));
        std::shared_ptr<const qk::URL> target;
        EXPECT_EQ(ZV_DAVSession::_redirectionTarget(*c.base, c.location, target), c.code);
        if (c.target) {
            ASSERT_NE(target, nullptr);
            EXPECT_EQ(target->absoluteString(), c.target);
        } else {
            EXPECT_EQ(target, nullptr);
        }
    }
}

// --- The built message ----------------------------------------------------------------------

struct Built {
    ZV_AYErrorRef error;
    qk::HTTPMessageRef message;
    qk::HTTPStreamRef stream;
};

Built build(const ZV_DAVSessionRef& session, const ZV_DAVRequestRef& request) {
    Built built;
    built.error = session->getNewRequestMessage(built.message, built.stream, *request);
    return built;
}

TEST(DAVSessionMessage, HeaderOrderAndPrecedence) {
    ProxyConfGuard guard;
    ZV_DAVSession::_setProxiesConf(qk::Dictionary());
    auto session = ZV_DAVSession::initWithScheme("http", "files.example.org", 8080);
    session->_setClientID("client-7");
    session->_setTrustHeaderValue("group-3");
    session->_setContentType("application/octet-stream");
    auto request = ZV_DAVRequest::requestWithSession(session, "PUT", "/a b");
    request->setHeader("X-Client-Id", "from-request");
    request->setHeader("Depth", "0");
    request->setRequestBodyWithData(std::make_shared<qk::Data>(qk::Data::fromString("hello")));

    auto built = build(session, request);
    ASSERT_EQ(built.error, nullptr);
    ASSERT_NE(built.message, nullptr);
    ASSERT_NE(built.stream, nullptr);
    const auto& m = *built.message;
    EXPECT_EQ(m.method(), "PUT");
    EXPECT_EQ(m.url(), "http://files.example.org:8080/a%20b");
    std::vector<std::string> expected{"User-Agent", "X-Client-Id"};
    if (ZV_ZVUtilities::_sourceId()) expected.push_back("X-Source-Id");
    expected.insert(expected.end(), {"Vrisk-Trust-Group", "Content-Type", "Depth", "Content-Length"});
    EXPECT_EQ(fieldNames(m), expected);
    EXPECT_EQ(m.headerField("User-Agent"), "Tovik2Orv/0.1");
    EXPECT_EQ(m.headerField("X-Client-Id"), "from-request");  // the request's header wins
    EXPECT_EQ(m.headerField("Vrisk-Trust-Group"), "group-3");
    EXPECT_EQ(m.headerField("Content-Type"), "application/octet-stream");
    EXPECT_EQ(m.headerField("Content-Length"), "5");
    EXPECT_EQ(m.headerField("X-Source-Id"), ZV_ZVUtilities::_sourceId());
    EXPECT_EQ(request->contentType(), "application/octet-stream");  // adopted from the session
    EXPECT_FALSE(m.headerField("Authorization"));
}

TEST(DAVSessionMessage, MethodHeaderCreateAndContentTypeOnlyForUploads) {
    ProxyConfGuard guard;
    ZV_DAVSession::_setProxiesConf(qk::Dictionary());
    auto session = ZV_DAVSession::initWithScheme("http", "files.example.org", 80);
    session->_setContentType("text/plain");

    auto create = ZV_DAVRequest::requestWithSession(session, "QDCREATE", "/new");
    create->setDoIncludeMethodHeader(true);
    auto built = build(session, create);
    ASSERT_EQ(built.error, nullptr);
    EXPECT_EQ(built.message->method(), "POST");
    EXPECT_EQ(built.message->headerField("X-Webdav-Method"), "QDCREATE");
    EXPECT_EQ(built.message->headerField("Content-Type"), "text/plain");
    EXPECT_EQ(fieldNames(*built.message).front(), "X-Webdav-Method");

    auto get = ZV_DAVRequest::requestWithSession(session, "GET", "/file");
    get->setContentType("image/png");
    built = build(session, get);
    ASSERT_EQ(built.error, nullptr);
    EXPECT_EQ(built.message->method(), "GET");
    EXPECT_FALSE(built.message->headerField("Content-Type"));
    EXPECT_FALSE(built.message->headerField("X-Webdav-Method"));
    EXPECT_FALSE(built.message->headerField("Content-Length"));
    EXPECT_EQ(get->requestLength(), -1);
}

TEST(DAVSessionMessage, BasicSettingSendsTheSessionsValue) {
    ProxyConfGuard guard;
    ZV_DAVSession::_setProxiesConf(qk::Dictionary());
    auto session = ZV_DAVSession::initWithScheme("http", "files.example.org", 80);
    session->setUsername("alice", "wonderland");
    auto request = ZV_DAVRequest::requestWithSession(session, "GET", "/x");
    auto built = build(session, request);
    ASSERT_EQ(built.error, nullptr);
    EXPECT_FALSE(built.message->headerField("Authorization"));  // not before a challenge
    session->_setUseBasicAuth(true);
    built = build(session, request);
    ASSERT_EQ(built.error, nullptr);
    EXPECT_EQ(built.message->headerField("Authorization"), "Basic YWxpY2U6d29uZGVybGFuZA==");
}

TEST(DAVSessionMessage, EmptyEndpointFailsWithCodeOneOrTakesTheConfiguration) {
    auto session = ZV_DAVSession::initWithScheme(std::nullopt, std::nullopt, 0);
    auto request = ZV_DAVRequest::requestWithSession(session, "GET", "/x");
    auto built = build(session, request);
    ASSERT_NE(built.error, nullptr);
    EXPECT_EQ(built.error->domain(), "DAVErrorDomain");
    EXPECT_EQ(built.error->code(), 1);
    EXPECT_EQ(built.message, nullptr);
    EXPECT_EQ(built.stream, nullptr);

    session->setConfigURLSelector("_secureKovraURL");
    ProxyConfGuard guard;
    ZV_DAVSession::_setProxiesConf(qk::Dictionary());
    built = build(session, request);
    ASSERT_EQ(built.error, nullptr);
    auto secure = ZV_ZVConfig::sharedInstance()->_secureKovraURL();
    EXPECT_EQ(session->scheme(), "https");
    EXPECT_EQ(session->host(), secure->host());
    EXPECT_EQ(session->port(), 443);
}

// A configured endpoint keeps the port its URL names; without one it is the scheme's own.
TEST(DAVSessionMessage, ConfiguredEndpointKeepsItsExplicitPort) {
    ProxyConfGuard guard;
    ZV_DAVSession::_setProxiesConf(qk::Dictionary());
    struct Case {
        const char* url;
        const char* scheme;
        int32_t port;
    };
    for (const Case& c : {Case{"https://storage.test:8443/", "https", 8443}, Case{"http://storage.test:8080", "http", 8080},
                          Case{"HTTPS://storage.test/", "https", 443}, Case{"http://storage.test/", "http", 80}}) {
        ZV_ZVConfig::setConfigDict(qk::Dictionary{{"kovraURL", c.url}});
        auto session = ZV_DAVSession::initWithScheme(std::nullopt, std::nullopt, 0);
        session->setConfigURLSelector("_kovraURL");
        auto request = ZV_DAVRequest::requestWithSession(session, "GET", "/x");
        auto built = build(session, request);
        ASSERT_EQ(built.error, nullptr) << c.url;
        EXPECT_EQ(session->scheme(), c.scheme) << c.url;
        EXPECT_EQ(session->host(), "storage.test") << c.url;
        EXPECT_EQ(session->port(), c.port) << c.url;
    }
    ZV_ZVConfig::reinitialize();
}

// --- Connection reuse bookkeeping --------------------------------------------------------------

qk::HTTPStreamRef unopenedStream() {
    auto message = qk::HTTPMessage::createRequest("GET", "http://127.0.0.1:9/x");
    return qk::HTTPStream::createForRequest(*message);
}

TEST(DAVSessionStreams, ConcurrentStreamsAreNotPersistentAndTheLastOneIsParkedUntilTheNextOpens) {
    ASSERT_EQ(ZV_DAVSession::_activeStreamCount(), 0);
    auto first = unopenedStream(), second = unopenedStream(), third = unopenedStream();
    first->setAttemptPersistentConnection(true);
    second->setAttemptPersistentConnection(true);
    third->setAttemptPersistentConnection(true);

    ASSERT_TRUE(ZV_DAVSession::openReadStream(first));
    EXPECT_TRUE(first->attemptPersistentConnection());
    ASSERT_TRUE(ZV_DAVSession::openReadStream(second));
    EXPECT_FALSE(second->attemptPersistentConnection());  // another one is active
    EXPECT_EQ(ZV_DAVSession::_activeStreamCount(), 2);

    auto place = first;
    ZV_DAVSession::safeCloseReadStream(place, false);
    EXPECT_EQ(place, nullptr);
    EXPECT_EQ(ZV_DAVSession::_oldStream(), nullptr);  // the other is still active
    EXPECT_EQ(first->status(), qk::HTTPStream::Status::Closed);

    place = second;
    ZV_DAVSession::safeCloseReadStream(place, false);
    EXPECT_EQ(place, nullptr);
    EXPECT_EQ(ZV_DAVSession::_oldStream(), second);  // the last one is parked, still open
    EXPECT_EQ(ZV_DAVSession::_activeStreamCount(), 0);
    EXPECT_NE(second->status(), qk::HTTPStream::Status::Closed);

    ASSERT_TRUE(ZV_DAVSession::openReadStream(third));
    EXPECT_TRUE(third->attemptPersistentConnection());
    EXPECT_EQ(ZV_DAVSession::_oldStream(), nullptr);  // closed once the new one opened
    EXPECT_EQ(second->status(), qk::HTTPStream::Status::Closed);

    place = third;
    ZV_DAVSession::closeReadStream(place);  // an abort: closed at once, never parked
    EXPECT_EQ(ZV_DAVSession::_oldStream(), nullptr);
    EXPECT_EQ(ZV_DAVSession::_activeStreamCount(), 0);
    EXPECT_EQ(third->status(), qk::HTTPStream::Status::Closed);

    auto unopened = unopenedStream();
    place = unopened;
    ZV_DAVSession::safeCloseReadStream(place, false);  // never opened: nothing to park
    EXPECT_EQ(ZV_DAVSession::_oldStream(), nullptr);
}

// --- The group limit --------------------------------------------------------------------------

class GatedOperation : public ZV_AYOperation {
public:
    explicit GatedOperation(Gate* gate) : gate_(gate) {}
    GatedOperation(const GatedOperation& source) : ZV_AYOperation(source), gate_(source.gate_) {}
    void dispatch() override {
        started.store(true);
        gate_->wait();
    }
    Ref clone() const override { return std::make_shared<GatedOperation>(*this); }
    std::atomic<bool> started{false};

private:
    Gate* gate_;
};

TEST(DAVSessionGroup, AtMostFiveRequestsOfASessionRunAtOnce) {
    qk::test::Watchdog watchdog(120, "session group limit");
    qk::test::setThreadLimit(8);
    ZV_DAVSession::setMaxWorkerThreadsPerSession(5);
    auto session = ZV_DAVSession::initWithScheme("http", "h", 80);
    std::vector<std::unique_ptr<Gate>> gates;
    std::vector<std::shared_ptr<GatedOperation>> operations;
    for (int i = 0; i < 7; ++i) {
        gates.push_back(std::make_unique<Gate>());
        operations.push_back(std::make_shared<GatedOperation>(gates.back().get()));
        operations.back()->setOperationGroup(session);
    }
    for (auto& operation : operations) operation->async()->dispatch();

    auto startedCount = [&] {
        int n = 0;
        for (auto& operation : operations) n += operation->started.load() ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return startedCount() == 5; }));
    ASSERT_TRUE(waitUntil([&] { return operations[5]->currentMark() == ZV_AYMarkBlocked; }));
    EXPECT_EQ(session->workerThreadsCount(), 5);
    EXPECT_FALSE(operations[5]->started.load());
    EXPECT_FALSE(operations[6]->started.load());

    gates[0]->open();  // one ends: the first blocked one starts, in order
    ASSERT_TRUE(waitUntil([&] { return operations[5]->started.load(); }));
    EXPECT_EQ(startedCount(), 6);
    EXPECT_FALSE(operations[6]->started.load());
    EXPECT_EQ(session->workerThreadsCount(), 5);

    for (auto& gate : gates) gate->open();
    ASSERT_TRUE(waitUntil([&] {
        for (auto& operation : operations)
            if (!operation->operationEnded()) return false;
        return true;
    }));
    ASSERT_TRUE(waitUntil([&] { return session->workerThreadsCount() == 0; }));
    EXPECT_EQ(startedCount(), 7);
    qk::UserDefaults::standard().remove(ZV_kZVThreadMax);
    ZV_ZVUtilities::_resetSettingsForTesting();
    ZV_ZVUtilities::initialize();
    // No worker of this test outlives it (nor reads the settings while the process exits).
    EXPECT_TRUE(qk::test::drainWorkers());
}

}  // namespace
