#include <gtest/gtest.h>

#include "platform/http/HTTPAuthentication.h"

using qk::HTTPAuthentication;
using qk::HTTPMessage;

namespace {

std::shared_ptr<HTTPMessage> challenge(int status, std::vector<std::string> values,
                                       std::string url = "http://example.org/dir/index.html") {
    auto r = HTTPMessage::createResponse(status, "HTTP/1.1 " + std::to_string(status) + " X");
    for (auto& v : values) r->addHeaderField(status == 407 ? "Proxy-Authenticate" : "WWW-Authenticate", v);
    r->setURL(url);
    return r;
}

std::string param(const std::string& header, const std::string& name) {
    auto challenges = qk::parseHTTPChallenges({header});
    return challenges.empty() ? "" : challenges[0].param(name).value_or("");
}

struct CnonceGuard {
    explicit CnonceGuard(std::string c) { HTTPAuthentication::_setClientNonceForTesting(c); }
    ~CnonceGuard() { HTTPAuthentication::_setClientNonceForTesting(std::nullopt); }
};

}  // namespace

// The worked example of RFC 7616 section 3.9.1, for both algorithms.
TEST(HTTPAuthentication, DigestMatchesTheRFCExample) {
    struct Case {
        const char* algorithm;
        const char* response;
    };
    const Case cases[] = {{"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
                          {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"}};
    CnonceGuard guard("f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
    for (const auto& c : cases) {
        auto r = challenge(401, {std::string("Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=") +
                                 c.algorithm +
                                 ", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                                 "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""});
        auto auth = HTTPAuthentication::createFromResponse(*r);
        ASSERT_TRUE(auth);
        auto req = HTTPMessage::createRequest("GET", "http://example.org/dir/index.html");
        ASSERT_TRUE(auth->applyCredentials(*req, std::string("Mufasa"), std::string("Circle of Life")));
        std::string h = *req->headerField("Authorization");
        EXPECT_EQ(param(h, "response"), c.response) << c.algorithm;
        EXPECT_EQ(param(h, "nc"), "00000001");
        EXPECT_EQ(param(h, "qop"), "auth");
        EXPECT_EQ(param(h, "uri"), "/dir/index.html");
        EXPECT_EQ(param(h, "opaque"), "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS");
        // The nonce count goes up with each answer to the same nonce.
        ASSERT_TRUE(auth->applyCredentials(*req, std::string("Mufasa"), std::string("Circle of Life")));
        EXPECT_EQ(param(*req->headerField("Authorization"), "nc"), "00000002");
    }
}

TEST(HTTPAuthentication, StrongestChallengeWins) {
    // Two challenges in one field and another in a second field.
    auto r = challenge(401, {"Basic realm=\"b\", Digest realm=\"d\", nonce=\"n1\", qop=\"auth\"",
                             "Digest realm=\"d\", nonce=\"n2\", algorithm=SHA-256, qop=\"auth\""});
    auto auth = HTTPAuthentication::createFromResponse(*r);
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->scheme(), HTTPAuthentication::Scheme::Digest);
    auto req = HTTPMessage::createRequest("GET", "http://example.org/x");
    ASSERT_TRUE(auth->applyCredentials(*req, std::string("u"), std::string("p")));
    EXPECT_EQ(param(*req->headerField("Authorization"), "algorithm"), "SHA-256");
    // auth-int alone is not answered: Basic remains.
    auto onlyInt = challenge(401, {"Digest realm=\"d\", nonce=\"n\", qop=\"auth-int\"", "Basic realm=\"b\""});
    auto basic = HTTPAuthentication::createFromResponse(*onlyInt);
    ASSERT_TRUE(basic);
    EXPECT_EQ(basic->scheme(), HTTPAuthentication::Scheme::Basic);
    EXPECT_EQ(basic->realm(), "b");
}

TEST(HTTPAuthentication, NoChallengeGivesNothing) {
    EXPECT_FALSE(HTTPAuthentication::createFromResponse(*challenge(401, {})));
    EXPECT_FALSE(HTTPAuthentication::createFromResponse(*challenge(401, {"Negotiate abc=="})));
    EXPECT_FALSE(HTTPAuthentication::createFromResponse(*challenge(200, {"Basic realm=\"x\""})));
}

TEST(HTTPAuthentication, BasicAnswer) {
    auto auth = HTTPAuthentication::createFromResponse(*challenge(401, {"Basic realm=\"r\""}));
    ASSERT_TRUE(auth);
    auto req = HTTPMessage::createRequest("GET", "http://example.org/");
    ASSERT_TRUE(auth->applyCredentials(*req, std::string("Aladdin"), std::string("open sesame")));
    EXPECT_EQ(req->headerField("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_FALSE(auth->applyCredentials(*req, std::string("a:b"), std::string("p")));  // not carried by Basic
    EXPECT_FALSE(auth->applyCredentials(*req, std::string("a"), std::nullopt));
    EXPECT_FALSE(auth->applyCredentials(*req, std::string("a\r\nX: y"), std::string("p")));
}

TEST(HTTPAuthentication, StaleNonceIsAnsweredRefusalInvalidates) {
    auto auth = HTTPAuthentication::createFromResponse(*challenge(401, {"Digest realm=\"r\", nonce=\"n1\", qop=auth"}));
    auto req = HTTPMessage::createRequest("GET", "http://example.org/dir/index.html");
    ASSERT_TRUE(auth->applyCredentials(*req, std::string("u"), std::string("p")));
    EXPECT_TRUE(auth->updateFromResponse(*challenge(401, {"Digest realm=\"r\", nonce=\"n2\", qop=auth, stale=true"})));
    EXPECT_TRUE(auth->isValid());
    ASSERT_TRUE(auth->applyCredentials(*req, std::string("u"), std::string("p")));
    EXPECT_EQ(param(*req->headerField("Authorization"), "nonce"), "n2");
    EXPECT_EQ(param(*req->headerField("Authorization"), "nc"), "00000001");
    // A fresh (not stale) challenge to the answer: the credentials were refused.
    EXPECT_FALSE(auth->updateFromResponse(*challenge(401, {"Digest realm=\"r\", nonce=\"n3\", qop=auth"})));
    EXPECT_FALSE(auth->isValid());
    EXPECT_FALSE(auth->applyCredentials(*req, std::string("u"), std::string("p")));
}

TEST(HTTPAuthentication, WhereAChallengeApplies) {
    auto origin = HTTPAuthentication::createFromResponse(*challenge(401, {"Basic realm=\"r\""}, "http://a.test:8080/x"));
    auto proxy = HTTPAuthentication::createFromResponse(*challenge(407, {"Basic realm=\"p\""}, "https://a.test/x"));
    struct Case {
        const char* url;
        bool origin, proxy;
    };
    const Case cases[] = {{"http://a.test:8080/other", true, false},
                          {"http://a.test/x", false, false},
                          {"https://a.test:8080/x", false, true},
                          {"https://b.test/y", false, true},
                          {"http://b.test:8080/", false, false}};
    for (const auto& c : cases) {
        auto req = HTTPMessage::createRequest("GET", c.url);
        EXPECT_EQ(origin->appliesToRequest(*req), c.origin) << c.url;
        EXPECT_EQ(proxy->appliesToRequest(*req), c.proxy) << c.url;
    }
    auto req = HTTPMessage::createRequest("GET", "https://b.test/y");
    ASSERT_TRUE(proxy->applyCredentials(*req, std::string("u"), std::string("p")));
    EXPECT_TRUE(req->headerField("Proxy-Authorization"));
    EXPECT_FALSE(req->headerField("Authorization"));
}

TEST(HTTPAuthentication, ProxyDigestForATunnelNamesTheAuthority) {
    auto auth = HTTPAuthentication::createFromResponse(
        *challenge(407, {"Digest realm=\"p\", nonce=\"n\", qop=\"auth\""}, "https://a.test/x"));
    auto req = HTTPMessage::createRequest("GET", "https://a.test/x?y");
    ASSERT_TRUE(auth->applyCredentials(*req, std::string("u"), std::string("p")));
    EXPECT_EQ(param(*req->headerField("Proxy-Authorization"), "uri"), "a.test:443");
}
