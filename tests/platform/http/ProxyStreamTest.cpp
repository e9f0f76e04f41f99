// Streams through a real tinyproxy with Basic proxy authentication, to a real Apache.
#include <gtest/gtest.h>

#include "platform/http/StreamHarness.h"
#include "platform/CredentialStore.h"
#include "platform/ProxySettings.h"
#include "dav/DAVAuthentication.h"
#include "support/Peers.h"

using namespace qk;
using namespace qk::test;

namespace {

class ProxyStream : public ::testing::Test {
protected:
    void SetUp() override {
        QK_START_PEER(apache_, startApache);
        QK_START_PEER(proxy_, ([](PeerProcess::Outcome* o, std::string* w) {
                          return startTinyproxy(std::make_pair(std::string("puser"), std::string("ppass")), o, w);
                      }));
        std::string proxy = "127.0.0.1:" + proxy_->value("PORT");
        settings_ = proxySettingsFromValues(proxy, proxy, std::nullopt);
        HTTPStream::setTrustedCAFile(apache_->value("CA_FILE"));
        ZV_DAVAuthentication::_resetProxyCredentialsForTesting();
        store_ = std::make_shared<InMemoryCredentialStore>();
        CredentialStore::setShared(store_);
    }
    void TearDown() override {
        HTTPStream::setTrustedCAFile(std::nullopt);
        CredentialStore::setShared(nullptr);
        ZV_DAVAuthentication::_resetProxyCredentialsForTesting();
    }

    StreamOutcome viaProxy(const HTTPMessage& m) {
        auto stream = HTTPStream::createForRequest(m);
        stream->setProxy(settings_);
        return runStream(stream);
    }

    std::unique_ptr<PeerProcess> apache_, proxy_;
    Dictionary settings_;
    std::shared_ptr<InMemoryCredentialStore> store_;
};

}  // namespace

// Plain HTTP (the proxy answers 407 itself) and HTTPS (the proxy refuses the CONNECT with a
// 407, which reaches the caller as a response): both are then answered with the proxy
// password found in the credential store.
TEST_F(ProxyStream, ChallengeThenSuccessWithTheStoredPassword) {
    struct Case {
        std::string url;
        CredentialProtocol protocol;
    };
    const Case cases[] = {{"http://127.0.0.1:" + apache_->value("HTTP_PORT") + "/hello.txt", CredentialProtocol::HTTPProxy},
                          {"https://127.0.0.1:" + apache_->value("HTTPS_PORT") + "/hello.txt",
                           CredentialProtocol::HTTPSProxy}};
    store_->setInternetPassword({CredentialProtocol::HTTPProxy, "127.0.0.1", proxy_->port(), "puser", "ppass"});
    store_->setInternetPassword({CredentialProtocol::HTTPSProxy, "127.0.0.1", proxy_->port(), "puser", "ppass"});
    for (const auto& c : cases) {
        auto m = HTTPMessage::createRequest("GET", c.url);
        auto refused = viaProxy(*m);
        ASSERT_TRUE(refused.ended) << c.url;
        ASSERT_TRUE(refused.response) << c.url;
        ASSERT_EQ(refused.response->statusCode(), 407) << c.url;

        auto auth = ZV_DAVAuthentication::initWithHTTPResponse(*refused.response);
        ASSERT_TRUE(auth);
        EXPECT_TRUE(auth->requiresProxyAuthCredentials());
        ASSERT_TRUE(auth->setProxyAuthFromPentrelForRequest(*m, settings_));
        EXPECT_EQ(auth->username(), "puser");
        EXPECT_FALSE(auth->requiresProxyAuthCredentials());

        auto retry = HTTPMessage::createRequest("GET", c.url);
        auto known = ZV_DAVAuthentication::findProxyAuthenticationForRequest(*retry);
        EXPECT_EQ(known, auth);
        ASSERT_TRUE(auth->applyCredentialsToRequest(*retry));
        auto ok = viaProxy(*retry);
        ASSERT_TRUE(ok.ended) << c.url;
        ASSERT_TRUE(ok.response);
        EXPECT_EQ(ok.response->statusCode(), 200) << c.url;
        EXPECT_EQ(ok.body, "hello\n");
    }
}
