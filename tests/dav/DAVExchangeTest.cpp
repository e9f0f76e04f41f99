// The exchanges of one request against peers that misbehave on purpose: a connection dropped
// after a challenge, a connection closed under a request with a body, a Digest proxy whose
// nonces go stale or that refuses the stored credentials, readers that throw, and upload
// files that change while they are sent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "DAVRequestTestSupport.h"
#include "dav/DAVAuthentication.h"
#include "platform/CredentialStore.h"
#include "platform/ProxySettings.h"
#include "requests/QDFileData.h"
#include "support/TempFiles.h"
#include "support/Watchdog.h"

using namespace qk::test;

namespace {

class RecordingDelegate : public ZV_DAVSessionDelegate {
public:
    bool session(const std::shared_ptr<ZV_DAVSession>&, const qk::URL&, const std::optional<std::string>&,
                 int32_t attempt, std::optional<std::string>& username, std::optional<std::string>& password) override {
        std::lock_guard lock(mutex);
        attempts.push_back(attempt);
        username = "alice";
        password = "wonderland";
        return true;
    }
    std::mutex mutex;
    std::vector<int32_t> attempts;
};

std::string seen(int port, const std::string& key) { return peerAnswer(port, "/seen", "key=" + key); }

class ExchangePeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QK_START_PEER(peer_, ([](PeerProcess::Outcome* outcome, std::string* why) {
                          return startPythonPeer("exchange_peer.py", {}, outcome, why);
                      }));
    }
    int port() const { return peer_->port(); }
    ZV_DAVSessionRef session() const {
        auto s = localSession(port());
        s->setReadTimeOut(30);
        return s;
    }
    ProxyConfGuard proxies_;
    std::unique_ptr<PeerProcess> peer_;
};

}  // namespace

// The answer to a challenge went out and the connection dropped: the retry starts clean and
// sends the stored answer again, instead of answering the old 401 once more (which asked the
// delegate again, or failed with code 3 without one).
TEST_F(ExchangePeerTest, ADropAfterAChallengeIsRetriedWithTheStoredAnswer) {
    Watchdog watchdog(60, "challenge then drop");
    for (bool withDelegate : {true, false}) {
        SCOPED_TRACE(withDelegate ? "delegate" : "session credentials");
        const std::string key = withDelegate ? "delegate" : "own";
        auto s = session();
        auto delegate = std::make_shared<RecordingDelegate>();
        if (withDelegate)
            s->setDelegate(delegate);
        else
            s->setUsername("alice", "wonderland");
        auto fetched = fetch(s, "GET", "/challenge-then-drop", "key=" + key);
        ASSERT_EQ(fetched.request->error(), nullptr) << errorText(fetched.request->error());
        EXPECT_EQ(fetched.reader->body(), "ok");
        EXPECT_EQ(fetched.request->_attemptNum(), 2);
        EXPECT_EQ(seen(port(), key), "GET 0 no\nGET 0 yes\nGET 0 yes\n");
        std::lock_guard lock(delegate->mutex);
        EXPECT_EQ(delegate->attempts, withDelegate ? std::vector<int32_t>{0} : std::vector<int32_t>{});
    }
}

// A server that closes a kept-alive connection just as a request with a body arrives: the body
// is sent again, whole, on a new connection (PUT is idempotent; the POST got no byte of an
// answer on a reused connection, so the server cannot have acted on it).
TEST_F(ExchangePeerTest, ABodyIsSentAgainWholeWhenAReusedConnectionIsClosedUnderIt) {
    Watchdog watchdog(60, "body on a dropped reused connection");
    const std::string body = pattern(200000);
    for (const char* method : {"PUT", "POST"}) {
        SCOPED_TRACE(method);
        const std::string key = std::string("body-") + method;
        auto s = session();
        auto warmUp = fetch(s, "GET", "/drop-second", "key=" + key);
        ASSERT_EQ(warmUp.reader->body(), "first");

        auto request = ZV_DAVRequest::requestWithSession(s, method, "/drop-second");
        request->setQueryString("key=" + key);
        request->setRequestBodyWithData(std::make_shared<const qk::Data>(qk::Data::fromString(body)));
        auto reader = std::make_shared<CollectingReader>();
        request->addResponseBodyReader(reader);
        request->dispatch();
        ASSERT_EQ(request->error(), nullptr) << errorText(request->error());
        EXPECT_EQ(reader->body(), "stored");
        const std::string sent = std::string(method) + " 200000 no\n";
        EXPECT_EQ(seen(port(), key), "GET 0 no\n" + sent + sent);
    }
}

// --- Readers that throw --------------------------------------------------------------------

namespace {

class ThrowingReader : public CollectingReader {
public:
    explicit ThrowingReader(bool outOfMemory) : outOfMemory_(outOfMemory) {}
    void readResponseBody(ZV_DAVRequest& request, const qk::DataRef& data) override {
        if (data) {
            if (outOfMemory_) throw std::bad_alloc();
            throw std::runtime_error("disk on fire");
        }
        CollectingReader::readResponseBody(request, data);
    }

private:
    bool outOfMemory_;
};

class DAVRequestPeer : public ::testing::Test {
protected:
    void SetUp() override { QK_START_PEER(peer_, startDAVPeer); }
    std::unique_ptr<PeerProcess> peer_;
};

}  // namespace

// A reader that fails by throwing ends its request with an error, never as a success
// without data.
TEST_F(DAVRequestPeer, AReaderThatThrowsEndsTheRequestWithAnError) {
    Watchdog watchdog(60, "throwing reader");
    struct Case {
        bool outOfMemory;
        int32_t code;
    };
    for (const Case& c : {Case{true, ENOMEM}, Case{false, EIO}}) {
        SCOPED_TRACE(c.code);
        auto request = ZV_DAVRequest::requestWithSession(localSession(peer_->port()), "GET", "/bytes");
        request->setQueryString("n=100000");
        request->addResponseBodyReader(std::make_shared<ThrowingReader>(c.outOfMemory));
        request->dispatch();
        auto error = request->error();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain(), "KTPOSIXErrorDomain");
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(request->_attemptNum(), 1);
    }
}

// An upload file that shrank after the request was made: the request fails with a clear
// error (it used to be mapped, and reading past the end of the mapping killed the process).
TEST_F(ExchangePeerTest, AnUploadFileThatShrankFailsTheRequest) {
    Watchdog watchdog(60, "shrinking upload");
    TempFolder folder("qk-shrink");
    const std::string path = folder.path + "/upload";
    writeFile(path, pattern(1 << 20));
    auto body = ZV_QDFileData::dataWithLocalFile(path);
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(truncate(path.c_str(), 10), 0);

    auto put = ZV_DAVRequest::requestWithSession(session(), "PUT", "/drop-second");
    put->setQueryString("key=shrunk");
    put->setRequestBodyWithData(body);
    put->dispatch();
    auto error = put->error();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "KTPOSIXErrorDomain");
    EXPECT_EQ(error->code(), EIO);
    EXPECT_EQ(put->_attemptNum(), 1);
    EXPECT_EQ(seen(port(), "shrunk"), "");  // nothing arrived whole
}

// --- A Digest proxy ---------------------------------------------------------------------------

namespace {

class RecordingProxiesDelegate : public ZV_DAVProxiesDelegate {
public:
    bool session(const std::shared_ptr<ZV_DAVSession>&, const qk::HTTPMessage&, const std::optional<std::string>&,
                 int32_t attemptNumber, const qk::Dictionary&, std::optional<std::string>& username,
                 std::optional<std::string>& password) override {
        std::lock_guard lock(mutex);
        attempts.push_back(attemptNumber);
        username = "proxyuser";
        password = "proxypass";
        return true;
    }
    std::mutex mutex;
    std::vector<int32_t> attempts;
};

class DigestProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_DAVAuthentication::_resetProxyCredentialsForTesting();
        qk::CredentialStore::setShared(nullptr);
        QK_START_PEER(proxy_, ([](PeerProcess::Outcome* outcome, std::string* why) {
                          return startPythonPeer("digest_proxy_peer.py", {"proxyuser", "proxypass", "1"}, outcome, why);
                      }));
        ZV_DAVSession::_setProxiesConf(qk::proxySettingsFromValues(
            "http://127.0.0.1:" + std::to_string(proxy_->port()), std::nullopt, std::nullopt));
        ZV_DAVSession::setProxiesDelegate(delegate_);
    }
    void TearDown() override {
        ZV_DAVSession::setProxiesDelegate({});
        ZV_DAVAuthentication::_resetProxyCredentialsForTesting();
        qk::CredentialStore::setShared(nullptr);
    }
    static ZV_DAVSessionRef origin() {
        auto s = ZV_DAVSession::initWithScheme("http", "origin.test", 80);
        s->setReadTimeOut(30);
        return s;
    }
    ProxyConfGuard proxies_;
    std::shared_ptr<RecordingProxiesDelegate> delegate_ = std::make_shared<RecordingProxiesDelegate>();
    std::unique_ptr<PeerProcess> proxy_;
};

}  // namespace

// Each nonce serves one request: every later request meets a stale nonce, which renews the
// kept answer with the same credentials; nobody is asked twice and nothing fails.
TEST_F(DigestProxyTest, StaleNoncesRenewTheKeptAnswer) {
    Watchdog watchdog(60, "stale proxy nonce");
    for (int i = 0; i < 4; ++i) {
        auto fetched = fetch(origin(), "GET", "/file" + std::to_string(i));
        ASSERT_EQ(fetched.request->error(), nullptr) << i << ": " << errorText(fetched.request->error());
        EXPECT_EQ(fetched.reader->body(), "proxied origin.test/file" + std::to_string(i));
        EXPECT_EQ(fetched.request->attemptForHTTPCode(407), 1) << i;  // one challenge each, counted once
    }
    EXPECT_EQ(ZV_DAVAuthentication::_proxyCredentialsCountForTesting(), 1u);
    std::lock_guard lock(delegate_->mutex);
    EXPECT_EQ(delegate_->attempts, std::vector<int32_t>{0});
}

// The credential store's entry is wrong: the refusal drops it from the process-wide list and
// the proxies delegate is asked, with the attempt number of that second challenge.
TEST_F(DigestProxyTest, RefusedStoredCredentialsAskTheDelegate) {
    Watchdog watchdog(60, "refused proxy credentials");
    qk::InternetPassword item;
    item.protocol = qk::CredentialProtocol::HTTPProxy;
    item.server = "127.0.0.1";
    item.port = proxy_->port();
    item.account = "proxyuser";
    item.secret = "wrong";
    ASSERT_EQ(qk::CredentialStore::shared()->setInternetPassword(item), qk::kCredentialStoreSuccess);

    auto fetched = fetch(origin(), "GET", "/a");
    ASSERT_EQ(fetched.request->error(), nullptr) << errorText(fetched.request->error());
    EXPECT_EQ(fetched.reader->body(), "proxied origin.test/a");
    EXPECT_EQ(ZV_DAVAuthentication::_proxyCredentialsCountForTesting(), 1u);
    {
        std::lock_guard lock(delegate_->mutex);
        EXPECT_EQ(delegate_->attempts, std::vector<int32_t>{1});
    }
    // The delegate's answer is what later requests use (renewed when stale).
    ASSERT_EQ(fetch(origin(), "GET", "/b").request->error(), nullptr);
    std::lock_guard lock(delegate_->mutex);
    EXPECT_EQ(delegate_->attempts.size(), 1u);
}

// A host that aborts a request and then dispatches it itself: nothing is sent.
TEST_F(DAVRequestPeer, ARequestAbortedBeforeItsDispatchSendsNothing) {
    Watchdog watchdog(60, "abort before dispatch");
    auto put = ZV_DAVRequest::requestWithSession(localSession(peer_->port()), "PUT", "/flaky");
    put->setQueryString("key=aborted-first");
    put->setRequestBodyWithData(std::make_shared<const qk::Data>(qk::Data::fromString("side effect")));
    put->abortOperation();
    put->dispatch();
    ASSERT_NE(put->error(), nullptr);
    EXPECT_EQ(errorText(put->error()), "AYErrorDomain 1");
    EXPECT_EQ(peerAnswer(peer_->port(), "/seen", "key=aborted-first"), "0");
}

// --- Response heads that never end, or are too large ----------------------------------------

namespace {

class ScriptedPeerRequest : public ::testing::Test {
protected:
    void SetUp() override { QK_START_PEER(peer_, startScriptedPeer); }
    std::unique_ptr<PeerProcess> peer_;
};

}  // namespace

// Every byte of a dripping head would restart the inactivity wait; the head is bounded by the
// read time-out instead, ends the request as timed out, and is not retried. An over-long head
// is the HTTP stack's error (not out of memory), and is not retried either: it would come back
// the same.
TEST_F(ScriptedPeerRequest, AHeadThatNeverEndsOrIsTooLargeEndsTheRequestOnce) {
    Watchdog watchdog(60, "dripping head");
    struct Case {
        const char* uri;
        const char* query;
        const char* error;
    };
    for (const Case& c : {Case{"/drip", "every=0.2", "AYErrorDomain 2"},
                          Case{"/long-line", "n=200000", "Error domain 4 -2"}}) {
        SCOPED_TRACE(c.uri);
        auto s = localSession(peer_->port());
        s->setReadTimeOut(1);
        auto fetched = fetch(s, "GET", c.uri, std::string(c.query));
        EXPECT_EQ(errorText(fetched.request->error()), c.error);
        EXPECT_EQ(fetched.request->_attemptNum(), 1);
    }
}
