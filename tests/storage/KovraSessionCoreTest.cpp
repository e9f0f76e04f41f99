// The storage session core without a server: creation, service paths, the WebDAV sessions it
// makes and what they carry, the client id and the trust header.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QuindleKit/ZVKovraSession.h"
#include "dav/DAVSession.h"
#include "QuindleKit/URL.h"
#include "requests/KovraSessionServices.h"
#include "runtime/ZVConfig.h"
#include "runtime/ZVUtilities.h"
#include "support/CredentialsStandIn.h"
#include "support/Watchdog.h"

using qk::test::StandInCredentials;

namespace {

using Creds = std::shared_ptr<StandInCredentials>;

Creds bob(std::optional<std::string> prefix = std::string("members")) {
    auto credentials = StandInCredentials::member("bob", "bobpass");
    credentials->prefix = std::move(prefix);
    return credentials;
}

Creds annOfBob() {
    auto credentials = StandInCredentials::secondaryUser("ann", "bob", "annpass");
    credentials->prefix = "members";
    return credentials;
}

ZV_ZVKovraSessionRef onHost(const ZV_ZVCredentialRef& credentials, std::optional<std::string> owner = std::nullopt) {
    return ZV_ZVKovraSession::_initWithCredentials(credentials, owner, "127.0.0.1", 8080, "http");
}

// Restores the configuration cache whatever a test left in it.
struct ConfigScope {
    ConfigScope() { ZV_ZVConfig::reinitialize(); }
    ~ConfigScope() { ZV_ZVConfig::reinitialize(); }
};

}  // namespace

// --- Creation ---------------------------------------------------------------------------------

TEST(KovraSessionCoreCreation, EveryFormMakesASessionForItsCredentialsAndOwner) {
    ConfigScope config;
    auto credentials = bob();
    credentials->diskURL = qk::URL::URLWithString("https://disk.test:8443/");
    using Make = std::function<ZV_ZVKovraSessionRef(const ZV_ZVCredentialRef&)>;
    struct Case {
        const char* form;
        Make make;
        std::optional<std::string> owner;  // what owner() answers
        std::string scheme, host;
        int32_t port;
    };
    const Case cases[] = {
        {"_initWithCredentials",
         [](auto& c) { return ZV_ZVKovraSession::_initWithCredentials(c, "carol", "h.test", 81, "http"); }, "carol",
         "http", "h.test", 81},
        {"initWithCredentials:andOwner:",
         [](auto& c) { return ZV_ZVKovraSession::initWithCredentials(c, std::string("carol")); }, "carol", "https",
         "disk.test", 8443},
        {"initWithCredentials:", [](auto& c) { return ZV_ZVKovraSession::initWithCredentials(c); }, "bob", "https",
         "disk.test", 8443},
        {"initWithAccount:", [](auto& c) { return ZV_ZVKovraSession::initWithAccount(c); }, "bob", "https",
         "disk.test", 8443},
        {"_initWithAccount",
         [](auto& c) { return ZV_ZVKovraSession::_initWithAccount(c, "h.test", 82, "https"); }, "bob", "https",
         "h.test", 82},
        {"kovraSessionWithCredentials:", [](auto& c) { return ZV_ZVKovraSession::kovraSessionWithCredentials(c); },
         "bob", "https", "disk.test", 8443},
        {"kovraSessionWithAccount:", [](auto& c) { return ZV_ZVKovraSession::kovraSessionWithAccount(c); }, "bob",
         "https", "disk.test", 8443},
        {"kovraSessionWithCredentials:andOwner:",
         [](auto& c) { return ZV_ZVKovraSession::kovraSessionWithCredentials(c, std::string("carol")); }, "carol",
         "https", "disk.test", 8443},
        {"_kovraSessionWithAccount",
         [](auto& c) { return ZV_ZVKovraSession::_kovraSessionWithAccount(c, "h.test", 83, "http"); }, "bob", "http",
         "h.test", 83},
        {"_kovraSessionWithCredentials",
         [](auto& c) { return ZV_ZVKovraSession::_kovraSessionWithCredentials(c, "carol", "h.test", 84, "http"); },
         "carol", "http", "h.test", 84},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        EXPECT_EQ(c.make(nullptr), nullptr);
        auto session = c.make(credentials);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->credentials(), credentials);
        EXPECT_EQ(session->account(), credentials);
        EXPECT_EQ(session->owner(), c.owner);
        auto storage = session->_sessionData();
        ASSERT_NE(storage, nullptr);
        EXPECT_EQ(storage->scheme(), c.scheme);
        EXPECT_EQ(storage->host(), c.host);
        EXPECT_EQ(storage->port(), c.port);
        EXPECT_EQ(storage->username(), "bob");
        EXPECT_EQ(storage->password(), "bobpass");
        EXPECT_EQ(storage->userAgent(), "QuindleKit-tests");
        EXPECT_EQ(storage->configURLSelector(), std::nullopt);
        EXPECT_EQ(storage->_clientID(), session->_defaultClientID());
        // Defaults.
        EXPECT_FALSE(session->isSynchronous());
        EXPECT_TRUE(session->_isAutoDispatchEnabled());
        EXPECT_TRUE(session->_doNormalizePaths());
        EXPECT_TRUE(session->_doCheckPreAuth());
        EXPECT_FALSE(session->_isChecked());
        EXPECT_FALSE(session->_isIndexingAuthChecked());
        EXPECT_EQ(session->defaultLockDuration(), 300.0);
        EXPECT_EQ(session->_clientID(), session->_defaultClientID());
        EXPECT_EQ(session->_commentStore(), nullptr);
    }
}

TEST(KovraSessionCoreCreation, StorageURLWithoutPortOrWithoutHost) {
    ConfigScope config;
    struct Case {
        const char* diskURL;  // nullptr: none
        std::optional<std::string> scheme, host;
        int32_t port;
        bool secure;  // the storage session made on first use takes the secure URL
    };
    const Case cases[] = {
        {"https://disk.test/", "https", "disk.test", 443, false},  // no port named: the scheme's own
        {"http://disk.test", "http", "disk.test", 80, false},
        {"http://disk.test:8080/x", "http", "disk.test", 8080, false},
        {nullptr, std::nullopt, std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.diskURL ? c.diskURL : "(none)");
        auto credentials = bob();
        if (c.diskURL) credentials->diskURL = qk::URL::URLWithString(c.diskURL);
        auto session = ZV_ZVKovraSession::initWithCredentials(credentials);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->_doUseSecureConfigURL(), c.secure);
        auto storage = session->_sessionData();
        ASSERT_NE(storage, nullptr);
        EXPECT_EQ(storage->scheme(), c.scheme);
        EXPECT_EQ(storage->host(), c.host);
        EXPECT_EQ(storage->port(), c.port);
    }
}

TEST(KovraSessionCoreCreation, AGivenHostThatMakesNoSessionGivesNoObject) {
    auto credentials = bob();
    struct Case {
        std::optional<std::string> host;
        int32_t port;
        std::optional<std::string> scheme;
    };
    const Case refused[] = {
        {"127.0.0.1", 80, std::nullopt}, {"127.0.0.1", 80, "ftp"},     {"", 80, "http"},
        {"bad host", 80, "http"},        {"a/b", 80, "http"},          {"h\r\nX: y", 80, "http"},
        {"127.0.0.1", -1, "http"},       {"127.0.0.1", 70000, "http"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.host.value_or("(nil)") + " " + std::to_string(c.port) + " " + c.scheme.value_or("(nil)"));
        EXPECT_EQ(ZV_ZVKovraSession::_initWithCredentials(credentials, std::nullopt, c.host, c.port, c.scheme),
                  nullptr);
    }
    // No host: made, the storage session left for the first use; secure exactly for "https".
    auto secure = ZV_ZVKovraSession::_initWithCredentials(credentials, std::nullopt, std::nullopt, 0, "https");
    ASSERT_NE(secure, nullptr);
    EXPECT_TRUE(secure->_doUseSecureConfigURL());
    auto plain = ZV_ZVKovraSession::_initWithCredentials(credentials, std::nullopt, std::nullopt, 0, "http");
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->_doUseSecureConfigURL());
}

TEST(KovraSessionCoreCreation, SettersAndDescription) {
    auto credentials = bob();
    auto session = onHost(credentials);
    ASSERT_NE(session, nullptr);
    session->_setOwner(std::string("carol"));
    EXPECT_EQ(session->owner(), "carol");
    session->_setOwner(std::nullopt);
    EXPECT_EQ(session->owner(), "bob");
    credentials->managedNameValue = "bobby";
    EXPECT_EQ(session->owner(), "bobby");
    auto other = StandInCredentials::member("carol", "carolpass");
    session->_setAccount(other);
    EXPECT_EQ(session->credentials(), other);
    auto replacement = ZV_DAVSession::initWithScheme("http", "other.test", 80);
    session->_setSessionData(replacement);
    EXPECT_EQ(session->_sessionData(), replacement);
    session->setIsSynchronous(true);
    EXPECT_TRUE(session->isSynchronous());

    session->_setCredentials(credentials);
    const std::string text = session->description();
    EXPECT_NE(text.find("bob"), std::string::npos) << text;
    EXPECT_EQ(text.find("bobpass"), std::string::npos) << text;
}

TEST(KovraSessionCoreCreation, SecondaryUserWorksOnItsOwnersArea) {
    auto session = onHost(annOfBob());
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->owner(), "bob");
    EXPECT_EQ(session->_kovraPathForURI(std::string("Documents/a")), "/members/bob/Documents/a");
}

// --- Service paths ----------------------------------------------------------------------------

TEST(KovraSessionCorePaths, PrefixOwnerAndPathJoinedBySlashes) {
    struct Case {
        std::optional<std::string> prefix;
        std::optional<std::string> owner;  // given at creation
        bool secondary;
        std::optional<std::string> path;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"members", std::nullopt, false, "Documents/a.txt", "/members/bob/Documents/a.txt"},
        {"members", std::nullopt, false, "/Documents/a.txt", "/members/bob/Documents/a.txt"},
        {"/members", std::nullopt, false, "Documents/a.txt", "/members/bob/Documents/a.txt"},
        {"members", std::nullopt, false, "", "/members/bob"},
        {"members", std::nullopt, false, std::nullopt, "/members/bob"},
        {"members", std::nullopt, false, "/", "/members/bob/"},
        {"members", std::nullopt, false, "Documents/", "/members/bob/Documents/"},
        {"", std::nullopt, false, "a/b", "/bob/a/b"},
        {std::nullopt, std::nullopt, false, "/a/b", "/bob/a/b"},
        {std::nullopt, std::nullopt, false, std::nullopt, "/bob"},
        {"app", std::nullopt, false, "a/b", "/app/bob/a/b"},
        {"members", "carol", false, "Public/x", "/members/carol/Public/x"},
        {"members", std::nullopt, true, "Documents/x", "/members/bob/Documents/x"},  // ann@bob
        // Nothing is escaped, and names that merely hold dots pass.
        {"members", std::nullopt, false, "a b/%20/c", "/members/bob/a b/%20/c"},
        {"members", std::nullopt, false, "...", "/members/bob/..."},
        {"members", std::nullopt, false, "a/.hidden/..b/c..", "/members/bob/a/.hidden/..b/c.."},
        {"members", std::nullopt, false, "a//b", "/members/bob/a//b"},
        {"members", std::nullopt, false, "100%.txt", "/members/bob/100%.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix.value_or("(nil)") + " | " + c.owner.value_or("(nil)") + " | " +
                     c.path.value_or("(nil)"));
        Creds credentials = c.secondary ? annOfBob() : bob(c.prefix);
        auto session = onHost(credentials, c.owner);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->_kovraPathForURI(c.path), c.expected);
        // The services the requests see answer the same.
        EXPECT_EQ(session->_services()->_kovraPathForURI(c.path), c.expected);
    }
}

TEST(KovraSessionCorePaths, PathsThatCouldLeaveTheAreaAreRefused) {
    const std::string refused[] = {
        ".",          "..",           "/..",         "../carol/Documents", "Documents/../../carol",
        "a/./b",      "a/..",         "a/../",       "%2e%2e",             "%2E%2e/carol",
        "%2E.",       "a/.%2e/b",     "a/%2e",       "%252e%252e/carol",   "a\\..\\b",
        "..\\carol",  "a/%5c..%5cb",  "a%2f..%2fb",  std::string("a\0b", 3), "a\rb",
        "a\nb",       "a%0d%0aX: y",  "a%00b",       "Documents/..",
    };
    for (const bool normalize : {true, false}) {
        auto session = onHost(bob());
        ASSERT_NE(session, nullptr);
        session->_setDoNormalizePaths(normalize);
        for (const auto& path : refused) {
            SCOPED_TRACE((normalize ? "normalised: " : "as given: ") + path);
            EXPECT_EQ(session->_kovraPathForURI(path), std::nullopt);
            EXPECT_EQ(session->_services()->_kovraPathForURI(path), std::nullopt);
        }
    }
}

TEST(KovraSessionCorePaths, OwnersThatNameNoSingleAreaAreRefused) {
    const std::optional<std::string> owners[] = {"",       ".",           "..",    "carol/x", "../carol",
                                                 "a\\b",   "%2e%2e",      "a%2fb", "bo\nb",   std::string("b\0b", 3),
                                                 "bo\rb"};
    for (const auto& owner : owners) {
        SCOPED_TRACE(*owner);
        auto session = onHost(bob(), owner);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->_kovraPathForURI(std::string("Documents/a")), std::nullopt);
        EXPECT_EQ(session->_kovraPathForURI(std::nullopt), std::nullopt);
    }
}

TEST(KovraSessionCorePaths, NormalisationOffPassesPathsAsGiven) {
    auto session = onHost(bob());
    ASSERT_NE(session, nullptr);
    session->_setDoNormalizePaths(false);
    EXPECT_FALSE(session->_doNormalizePaths());
    for (const char* path : {"a/b", "/a/b", "", "/members/bob/x", "a b"})
        EXPECT_EQ(session->_kovraPathForURI(std::string(path)), path);
    EXPECT_EQ(session->_kovraPathForURI(std::nullopt), std::nullopt);
}

// --- The WebDAV sessions ----------------------------------------------------------------------

TEST(KovraSessionCoreSessions, StorageSessionMadeOnFirstUseFromTheCachedURL) {
    ConfigScope config;
    ZV_ZVConfig::setConfigDict(
        qk::Dictionary{{"kovraURL", "http://plain.test"}, {"sKovraURL", "https://secure.test:8443/"}});
    struct Case {
        const char* scheme;
        std::string host;
        int32_t port;
    };
    for (const Case& c : {Case{"https", "secure.test", 8443}, Case{"http", "plain.test", 80}}) {
        SCOPED_TRACE(c.scheme);
        auto session = ZV_ZVKovraSession::_initWithCredentials(bob(), std::nullopt, std::nullopt, 0, c.scheme);
        ASSERT_NE(session, nullptr);
        auto storage = session->_sessionData();
        ASSERT_NE(storage, nullptr);
        EXPECT_EQ(storage->scheme(), c.scheme);
        EXPECT_EQ(storage->host(), c.host);
        EXPECT_EQ(storage->port(), c.port);
        EXPECT_EQ(storage->configURLSelector(), std::nullopt);
        EXPECT_EQ(storage->username(), "bob");
        EXPECT_EQ(storage->password(), "bobpass");
        EXPECT_EQ(storage->_clientID(), session->_defaultClientID());
        EXPECT_EQ(session->_sessionData(), storage);  // made once
    }
}

TEST(KovraSessionCoreSessions, StorageSessionLeftToTheConfigurationWhenNothingIsCached) {
    ConfigScope config;
    for (const auto& [scheme, selector] :
         {std::pair{"https", "_secureKovraURL"}, std::pair{"http", "_kovraURL"}}) {
        SCOPED_TRACE(scheme);
        auto session = ZV_ZVKovraSession::_initWithCredentials(bob(), std::nullopt, std::nullopt, 0, scheme);
        ASSERT_NE(session, nullptr);
        auto storage = session->_sessionData();
        ASSERT_NE(storage, nullptr);
        EXPECT_EQ(storage->host(), std::nullopt);
        EXPECT_EQ(storage->configURLSelector(), selector);
        EXPECT_EQ(storage->_clientID(), session->_defaultClientID());
    }
}

TEST(KovraSessionCoreSessions, ClientIdAndUserNameOfEachSession) {
    ConfigScope config;
    ZV_ZVConfig::setConfigDict(qk::Dictionary{{"indexingURL", "http://index.test:8081"},
                                              {"reportingURL", "https://report.test/r"},
                                              {"mobilePublishConfigURL", "https://mp.test/x"}});
    for (const bool secondary : {false, true}) {
        SCOPED_TRACE(secondary ? "secondary user" : "member");
        Creds credentials = secondary ? annOfBob() : bob();
        const std::string plain = secondary ? "ann" : "bob";
        const std::string storageName = secondary ? "ann@bob" : "bob";
        auto session = onHost(credentials);
        ASSERT_NE(session, nullptr);
        const auto id = session->_clientID();
        ASSERT_TRUE(id);

        auto storage = session->_sessionData();
        auto index = session->_indexSession();
        auto reporting = session->_reportingSession();
        auto publish = session->_mobilePublishConfigSession();
        ASSERT_TRUE(storage && index && reporting && publish);
        struct Row {
            const char* what;
            ZV_DAVSessionRef session;
            std::string user;
            std::optional<std::string> clientID;
            std::string host;
            int32_t port;
        };
        const Row rows[] = {
            {"storage", storage, storageName, id, "127.0.0.1", 8080},
            {"index", index, plain, id, "index.test", 8081},
            {"reporting", reporting, plain, std::nullopt, "report.test", 443},
            {"mobile publish", publish, plain, id, "mp.test", 443},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            EXPECT_EQ(row.session->username(), row.user);
            EXPECT_EQ(row.session->password(), secondary ? "annpass" : "bobpass");
            EXPECT_EQ(row.session->userAgent(), "QuindleKit-tests");
            EXPECT_EQ(row.session->_clientID(), row.clientID);
            EXPECT_EQ(row.session->host(), row.host);
            EXPECT_EQ(row.session->port(), row.port);
        }
        EXPECT_EQ(session->_indexSession(), index);
        EXPECT_EQ(session->_reportingSession(), reporting);
        EXPECT_EQ(session->_mobilePublishConfigSession(), publish);
    }
}

TEST(KovraSessionCoreSessions, SetClientIdReachesStorageAndIndexSessions) {
    ConfigScope config;
    auto session = onHost(bob());
    ASSERT_NE(session, nullptr);
    auto storage = session->_sessionData();
    auto index = session->_indexSession();
    auto reporting = session->_reportingSession();
    ASSERT_TRUE(storage && index && reporting);
    session->_setClientID(std::string("host-chosen"));
    EXPECT_EQ(session->_clientID(), "host-chosen");
    EXPECT_EQ(storage->_clientID(), "host-chosen");
    EXPECT_EQ(index->_clientID(), "host-chosen");
    EXPECT_EQ(reporting->_clientID(), std::nullopt);
    auto publish = session->_mobilePublishConfigSession();  // made later: takes the id then
    ASSERT_NE(publish, nullptr);
    EXPECT_EQ(publish->_clientID(), "host-chosen");
    session->_setClientID(std::nullopt);
    EXPECT_EQ(session->_clientID(), session->_defaultClientID());
    EXPECT_EQ(storage->_clientID(), session->_defaultClientID());
    EXPECT_EQ(index->_clientID(), session->_defaultClientID());
}

TEST(KovraSessionCoreSessions, DefaultClientIdIsTheDigestOfSourceApplicationNameAndOwner) {
    const std::string source = ZV_ZVUtilities::_sourceId().value_or("");
    struct Case {
        std::optional<std::string> applicationID;
        std::optional<std::string> owner;
        std::string input;  // after the source identifier
    };
    const Case cases[] = {
        {"com.example.tests", "bob", "com.example.testsbobbob"},
        {std::nullopt, "bob", "bobbob"},  // a missing part counts as ""
        {"app", std::nullopt, "appbob"},
    };
    for (const auto& c : cases) {
        auto credentials = bob();
        credentials->applicationIDValue = c.applicationID;
        credentials->ownerValue = c.owner;
        auto session = onHost(credentials);
        ASSERT_NE(session, nullptr);
        const std::string id = session->_defaultClientID();
        EXPECT_EQ(id, sha1Hash(source + c.input));
        ASSERT_EQ(id.size(), 40u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(onHost(credentials)->_defaultClientID(), id);  // stable
    }
    EXPECT_NE(onHost(bob())->_defaultClientID(), onHost(StandInCredentials::member("carol", "c"))->_defaultClientID());
}

TEST(KovraSessionCoreSessions, ManyThreadsAskingFirstGetTheSameSessions) {
    qk::test::Watchdog watchdog(60, "sessions made once");
    ConfigScope config;
    constexpr int kThreads = 16;
    for (int round = 0; round < 20; ++round) {
        auto session = ZV_ZVKovraSession::_initWithCredentials(bob(), std::nullopt, std::nullopt, 0, "https");
        ASSERT_NE(session, nullptr);
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<ZV_DAVSessionRef> storage(kThreads), index(kThreads);
        std::vector<std::shared_ptr<ZV_ZVKovraSessionServices>> services(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (!go.load()) std::this_thread::yield();
                if (i % 2) {
                    storage[i] = session->_sessionData();
                    index[i] = session->_indexSession();
                } else {
                    index[i] = session->_indexSession();
                    services[i] = session->_services();
                    storage[i] = services[i]->_sessionData();
                }
            });
        }
        while (ready.load() < kThreads) std::this_thread::yield();
        go = true;
        for (auto& t : threads) t.join();
        std::set<ZV_DAVSession*> storages, indexes;
        for (int i = 0; i < kThreads; ++i) {
            storages.insert(storage[i].get());
            indexes.insert(index[i].get());
        }
        EXPECT_EQ(storages.size(), 1u);
        EXPECT_EQ(indexes.size(), 1u);
        EXPECT_NE(*storages.begin(), nullptr);
        EXPECT_EQ(session->_sessionData().get(), *storages.begin());
    }
}

// --- Settings passed to the storage session ---------------------------------------------------

TEST(KovraSessionCoreSettings, TrustHeaderKeepsAValueOnYesAndClearsOnNo) {
    auto session = onHost(bob());
    ASSERT_NE(session, nullptr);
    auto storage = session->_sessionData();
    EXPECT_FALSE(session->_addTrustHeader());
    session->_setAddTrustHeader(true);
    EXPECT_TRUE(session->_addTrustHeader());
    EXPECT_EQ(storage->_trustHeaderValue(), "PXAPPS");
    EXPECT_STREQ(ZV_kZVPxappsTrustGroup, "PXAPPS");
    session->_setTrustHeaderValue(std::string("OTHERS"));
    session->_setAddTrustHeader(true);  // an existing value stays
    EXPECT_EQ(storage->_trustHeaderValue(), "OTHERS");
    session->_setAddTrustHeader(false);
    EXPECT_FALSE(session->_addTrustHeader());
    EXPECT_EQ(storage->_trustHeaderValue(), std::nullopt);
    session->_setAddTrustHeader(true);
    session->_setAddTrustHeader(true);
    EXPECT_EQ(storage->_trustHeaderValue(), "PXAPPS");
}

TEST(KovraSessionCoreSettings, PassedThroughToTheStorageSession) {
    ConfigScope config;
    // The storage session is made by the first setting when there is none yet.
    auto session = ZV_ZVKovraSession::_initWithCredentials(bob(), std::nullopt, std::nullopt, 0, "http");
    ASSERT_NE(session, nullptr);
    session->_setUserAgent("Host/1.0");
    auto storage = session->_sessionData();
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->userAgent(), "Host/1.0");
    session->_setReadTimeOut(17);
    EXPECT_EQ(session->_readTimeOut(), 17u);
    EXPECT_EQ(storage->readTimeOut(), 17u);
    session->_setContentType(std::string("text/plain"));
    EXPECT_EQ(session->_contentType(), "text/plain");
    session->_setUseBasicAuth(true);
    EXPECT_TRUE(session->_useBasicAuth());
    EXPECT_TRUE(storage->_useBasicAuth());
}

TEST(KovraSessionCoreSettings, PropertyListsInTheirOrder) {
    EXPECT_EQ(ZV__extendedAttributes(),
              (std::vector<std::string>{"DAV:getlastmodified", "DAV:getcontentlength", "DAV:getcontenttype",
                                        "DAV:lockdiscovery", "DAV:resourcetype", "DAV:displayname"}));
    EXPECT_EQ(ZV__basicAttributes(), (std::vector<std::string>{"DAV:getlastmodified", "DAV:getcontentlength"}));
    EXPECT_EQ(ZV__aclAttributes().size(), 1u);
    EXPECT_EQ(ZV__gpsAttributes().size(), 1u);
}
