/*
 * Checks how a 401 or 407 response becomes an authentication object, how that object gets its
 * credentials and how it puts them on a request. Proxy challenges also join a list kept by the
 * class, from which later requests find them by scheme; one that can't be answered any more is
 * dropped from it. Credentials are set by hand or looked up in the shared credential store under
 * the proxy that the settings name. As the list and the store are both shared state, the fixture
 * resets them before and after each test, with a FakeStore that records what it was asked.
 */
#include <gtest/gtest.h>

#include "platform/CredentialStore.h"
#include "platform/Log.h"
#include "platform/ProxySettings.h"
#include "dav/DAVAuthentication.h"

using namespace qk;

namespace {

// Counts look-ups and answers with a fixed status and items.
class FakeStore : public InMemoryCredentialStore {
public:
    // Notes the arguments before anything else, so a failing look-up is counted and recorded too.
    // A failWith other than 0 is returned with items left untouched; with 0 the in-memory store
    // answers.
    int32_t findInternetPasswords(CredentialProtocol protocol, const std::string& server, int32_t port,
                                  std::vector<InternetPassword>* items) override {
        ++lookups;
        lastProtocol = protocol;
        lastServer = server;
        lastPort = port;
        if (failWith) return failWith;
        return InMemoryCredentialStore::findInternetPasswords(protocol, server, port, items);
    }
    int lookups = 0;
    int32_t failWith = 0;
    CredentialProtocol lastProtocol = CredentialProtocol::HTTP;
    std::string lastServer;
    int32_t lastPort = 0;
};

class DAVAuthenticationTest : public ::testing::Test {
protected:
    // The list is emptied first, so a challenge from another test can't be found or counted here.
    void SetUp() override {
        ZV_DAVAuthentication::_resetProxyCredentialsForTesting();
        store_ = std::make_shared<FakeStore>();
        CredentialStore::setShared(store_);
    }
    void TearDown() override {
        CredentialStore::setShared(nullptr);
        ZV_DAVAuthentication::_resetProxyCredentialsForTesting();
    }
    // Builds a response with the challenge header that fits its status: 401 gets realm "r", 407
    // gets realm "p", and any other status gets no challenge. The URL is set because its scheme
    // later decides which requests a proxy challenge serves.
    static std::shared_ptr<HTTPMessage> response(int status, const std::string& url = "http://h.test/") {
        auto r = HTTPMessage::createResponse(status, "HTTP/1.1 " + std::to_string(status) + " X");
        if (status == 401) r->addHeaderField("WWW-Authenticate", "Basic realm=\"r\"");
        if (status == 407) r->addHeaderField("Proxy-Authenticate", "Basic realm=\"p\"");
        r->setURL(url);
        return r;
    }
    std::shared_ptr<FakeStore> store_;
};

}  // namespace

TEST_F(DAVAuthenticationTest, OnlyProxyChallengesJoinTheList) {
    auto origin = ZV_DAVAuthentication::initWithHTTPResponse(*response(401));
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->realm(), "r");
    // The origin challenge gives a usable object but isn't listed; the 407 below brings the count
    // to 1.
    EXPECT_EQ(ZV_DAVAuthentication::_proxyCredentialsCountForTesting(), 0u);
    auto proxy = ZV_DAVAuthentication::initWithHTTPResponse(*response(407));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(ZV_DAVAuthentication::_proxyCredentialsCountForTesting(), 1u);
    // This 407 has no Proxy-Authenticate header, so there is no challenge to build an object from.
    EXPECT_FALSE(ZV_DAVAuthentication::initWithHTTPResponse(*HTTPMessage::createResponse(407, "HTTP/1.1 407 X")));
}

TEST_F(DAVAuthenticationTest, CredentialsAndApplying) {
    auto auth = ZV_DAVAuthentication::initWithHTTPResponse(*response(407));
    EXPECT_TRUE(auth->requiresProxyAuthCredentials());
    EXPECT_FALSE(auth->requiresDomain());
    // A user name alone isn't enough. Applying fails for now, but the challenge could still be
    // answered, so it keeps its place in the list.
    auth->setUsername(std::string("u"));
    auto m = HTTPMessage::createRequest("GET", "http://h.test/x");
    EXPECT_FALSE(auth->applyCredentialsToRequest(*m));  // no password: refused, stays listed
    EXPECT_EQ(ZV_DAVAuthentication::_proxyCredentialsCountForTesting(), 1u);
    auth->setPassword(std::string("p"));
    EXPECT_FALSE(auth->requiresProxyAuthCredentials());
    EXPECT_TRUE(auth->applyCredentialsToRequest(*m));
    // The answer to a proxy challenge goes into Proxy-Authorization, not into the Authorization
    // header used for an origin server.
    EXPECT_EQ(m->headerField("Proxy-Authorization"), "Basic dTpw");
    // Looks for the password together with the closing bracket, since a single "p" could well
    // occur elsewhere in the description.
    EXPECT_EQ(auth->description().find("p>"), std::string::npos);
    // A challenge that can no longer be answered leaves the list once applying fails.
    auth->setUsername(std::string("with:colon"));
    EXPECT_FALSE(auth->applyCredentialsToRequest(*m));
    EXPECT_EQ(ZV_DAVAuthentication::_proxyCredentialsCountForTesting(), 0u);
}

TEST_F(DAVAuthenticationTest, FindingTheProxyAuthentication) {
    auto auth = ZV_DAVAuthentication::initWithHTTPResponse(*response(407, "http://h.test/"));
    auto httpRequest = HTTPMessage::createRequest("GET", "http://other.test/");
    auto httpsRequest = HTTPMessage::createRequest("GET", "https://other.test/");
    // The challenge came from h.test and the request goes to other.test: the host doesn't matter,
    // but the scheme does, as the https request shows.
    EXPECT_EQ(ZV_DAVAuthentication::findProxyAuthenticationForRequest(*httpRequest), auth);
    EXPECT_FALSE(ZV_DAVAuthentication::findProxyAuthenticationForRequest(*httpsRequest));
    // Refused credentials make it invalid: found once more, and removed.
    auth->setUsername(std::string("u"));
    auth->setPassword(std::string("p"));
    // The credentials have to be applied before the second 407 arrives, so that this response
    // counts as their refusal and makes the authentication invalid.
    ASSERT_TRUE(auth->applyCredentialsToRequest(*httpRequest));
    EXPECT_FALSE(auth->auth()->updateFromResponse(*response(407)));
    // The look-up that meets the invalid entry still returns it and removes it in the same step.
    // The count is therefore 0 right afterwards, and the next look-up finds nothing.
    EXPECT_EQ(ZV_DAVAuthentication::findProxyAuthenticationForRequest(*httpRequest), auth);
    EXPECT_EQ(ZV_DAVAuthentication::_proxyCredentialsCountForTesting(), 0u);
    EXPECT_FALSE(ZV_DAVAuthentication::findProxyAuthenticationForRequest(*httpRequest));
}

TEST_F(DAVAuthenticationTest, CredentialStoreLookUp) {
    auto settings = proxySettingsFromValues(std::string("hp.test:3128"), std::string("sp.test:3129"), std::nullopt);
    // The two entries differ in protocol, server, port and name, so the user name found shows
    // which one was used.
    store_->setInternetPassword({CredentialProtocol::HTTPSProxy, "sp.test", 3129, "su", "spw"});
    store_->setInternetPassword({CredentialProtocol::HTTPProxy, "hp.test", 3128, "hu", "hpw"});
    auto auth = ZV_DAVAuthentication::initWithHTTPResponse(*response(407));

    // "HTTPS" in capitals is HTTPS, and the HTTPS proxy's port is used.
    auto secure = HTTPMessage::createRequest("GET", "HTTPS://x.test/");
    ASSERT_TRUE(auth->setProxyAuthFromPentrelForRequest(*secure, settings));
    EXPECT_EQ(store_->lastProtocol, CredentialProtocol::HTTPSProxy);
    EXPECT_EQ(store_->lastServer, "sp.test");
    EXPECT_EQ(store_->lastPort, 3129);
    EXPECT_EQ(auth->username(), "su");
    EXPECT_EQ(auth->password(), "spw");

    auto plain = HTTPMessage::createRequest("GET", "http://x.test/");
    // The same object is used again for a plain request, and the "su" it held from the HTTPS proxy
    // must give way to "hu".
    ASSERT_TRUE(auth->setProxyAuthFromPentrelForRequest(*plain, settings));
    EXPECT_EQ(auth->username(), "hu");

    // A disabled HTTP proxy answers no without asking the store; so do missing settings.
    int before = store_->lookups;
    // Only the HTTP proxy is absent. The HTTPS proxy is still set, and a plain request must not
    // fall back on it.
    auto disabled = proxySettingsFromValues(std::nullopt, std::string("sp.test:3129"), std::nullopt);
    EXPECT_FALSE(auth->setProxyAuthFromPentrelForRequest(*plain, disabled));
    EXPECT_FALSE(auth->setProxyAuthFromPentrelForRequest(*plain, std::nullopt));
    // An unchanged count shows that both refusals came before the store was asked.
    EXPECT_EQ(store_->lookups, before);

    // A store that fails is logged with its status; nothing is found.
    std::vector<std::string> lines;
    auto old = setLogSink([&](LogPriority, const std::string& line) { lines.push_back(line); });
    store_->failWith = kCredentialStoreNotAvailable;
    // The settings are those that worked above, so only the store's status can make this fail.
    EXPECT_FALSE(auth->setProxyAuthFromPentrelForRequest(*plain, settings));
    // The sink writes to the local vector, so the old one is put back before the checks.
    setLogSink(old);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Error code 4 returned from pentrel access function while looking for Proxy pentrel");
}

TEST_F(DAVAuthenticationTest, MessageUsesProtocol) {
    // The scheme is compared without regard to case, and as a whole: "http" must not pass for
    // "https" although it begins the same way.
    auto m = HTTPMessage::createRequest("GET", "HtTp://x.test/");
    EXPECT_TRUE(messageUsesProtocol(*m, "http"));
    EXPECT_FALSE(messageUsesProtocol(*m, "https"));
    // A message made without a URL uses no protocol, and asking is allowed.
    EXPECT_FALSE(messageUsesProtocol(HTTPMessage(), "http"));
}

TEST_F(DAVAuthenticationTest, ProxiesDelegateIsNotRetained) {
    // This is the only owner. After the reset the class has to answer with null, which also means
    // that nothing is left to clean up for later tests.
    auto delegate = std::make_shared<ZV_DAVProxiesDelegate>();
    ZV_DAVAuthentication::setProxiesDelegate(delegate);
    EXPECT_EQ(ZV_DAVAuthentication::proxiesDelegate(), delegate);
    delegate.reset();
    EXPECT_FALSE(ZV_DAVAuthentication::proxiesDelegate());
}
