#include <gtest/gtest.h>

#include "platform/CredentialStore.h"
#include "platform/ProxySettings.h"

using namespace qk;

TEST(ProxySettings, FromEnvironmentValues) {
    auto s = proxySettingsFromValues(std::string("http://proxy.test:3128/"), std::string("secure.test"),
                                     std::string("localhost, .internal.test ,10.0.0.1"));
    EXPECT_EQ(s.get(kProxySettingsHTTPEnabled).asInt32(), 1);
    EXPECT_EQ(*s.stringFor(kProxySettingsHTTPHost), "proxy.test");
    EXPECT_EQ(s.get(kProxySettingsHTTPPort).asInt32(), 3128);
    EXPECT_EQ(*s.stringFor(kProxySettingsHTTPSHost), "secure.test");
    EXPECT_EQ(s.get(kProxySettingsHTTPSPort).asInt32(), 80);
    EXPECT_EQ(s.arrayFor(kProxySettingsExceptions)->size(), 3u);
    EXPECT_TRUE(proxySettingsFromValues(std::nullopt, std::nullopt, std::nullopt).empty());
    // Only plain http proxies are understood.
    auto socks = proxySettingsFromValues(std::string("socks5://p.test:1080"), std::nullopt, std::nullopt);
    EXPECT_EQ(socks.get(kProxySettingsHTTPEnabled).asInt32(), 0);
}

TEST(ProxySettings, ChoiceAndExceptions) {
    auto s = proxySettingsFromValues(std::string("proxy.test:3128"), std::string("sproxy.test:3129"),
                                     std::string("localhost,.internal.test,exact.test:8080,[::1]"));
    struct Case {
        const char* url;
        const char* host;  // nullptr: no proxy
    };
    const Case cases[] = {{"http://www.example.test/", "proxy.test"},
                          {"https://www.example.test/", "sproxy.test"},
                          {"http://localhost/", nullptr},
                          {"http://a.internal.test/", nullptr},
                          {"http://internal.test/", nullptr},
                          {"http://notinternal.test/", "proxy.test"},
                          {"http://exact.test:8080/", nullptr},
                          {"http://exact.test/", "proxy.test"},
                          {"http://[::1]:81/", nullptr}};
    for (const auto& c : cases) {
        auto p = proxyForURL(s, c.url);
        if (c.host) {
            ASSERT_TRUE(p) << c.url;
            EXPECT_EQ(p->host, c.host) << c.url;
        } else {
            EXPECT_FALSE(p) << c.url;
        }
    }
    EXPECT_FALSE(proxyForURL(proxySettingsFromValues(std::string("p.test:1"), std::nullopt, std::string("*")),
                             "http://any.test/"));
}

TEST(CredentialStore, InternetAndApplicationPasswords) {
    InMemoryCredentialStore store;
    std::vector<InternetPassword> items;
    EXPECT_EQ(store.findInternetPasswords(CredentialProtocol::HTTPProxy, "p.test", 3128, &items),
              kCredentialStoreItemNotFound);
    store.setInternetPassword({CredentialProtocol::HTTPProxy, "p.test", 3128, "u", "one"});
    store.setInternetPassword({CredentialProtocol::HTTPProxy, "P.TEST", 3128, "u", "two"});  // replaces
    store.setInternetPassword({CredentialProtocol::HTTPSProxy, "p.test", 3128, "u", "other"});
    ASSERT_EQ(store.findInternetPasswords(CredentialProtocol::HTTPProxy, "p.test", 3128, &items),
              kCredentialStoreSuccess);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, "two");
    EXPECT_EQ(store.findInternetPasswords(CredentialProtocol::HTTPProxy, "p.test", 3129, &items),
              kCredentialStoreItemNotFound);
    EXPECT_EQ(store.removeInternetPassword(CredentialProtocol::HTTPProxy, "p.test", 3128, "u"), kCredentialStoreSuccess);
    EXPECT_EQ(store.findInternetPasswords(CredentialProtocol::HTTPProxy, "p.test", 3128, &items),
              kCredentialStoreItemNotFound);

    std::string secret;
    EXPECT_EQ(store.findApplicationPassword("Brontil", "m", &secret), kCredentialStoreItemNotFound);
    store.setApplicationPassword("Brontil", "m", "pw");
    EXPECT_EQ(store.findApplicationPassword("Brontil", "m", &secret), kCredentialStoreSuccess);
    EXPECT_EQ(secret, "pw");
    EXPECT_EQ(store.findApplicationPassword("Brontil", "other", &secret), kCredentialStoreItemNotFound);
}
