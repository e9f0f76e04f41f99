// The service configuration's built-in defaults and its cached document.
#include <gtest/gtest.h>

#include "runtime/ZVConfig.h"

namespace {

struct ConfigReset {
    ConfigReset() { ZV_ZVConfig::reinitialize(); }
    ~ConfigReset() { ZV_ZVConfig::reinitialize(); }
};

TEST(ZVConfig, DefaultsWithoutADocument) {
    ConfigReset reset;
    auto config = ZV_ZVConfig::sharedInstance();
    EXPECT_EQ(config, ZV_ZVConfig::sharedInstance());
    struct Case {
        qk::URLRef url;
        const char* scheme;
        const char* path;
    } cases[] = {
        {config->_kovraURL(), "http", ""},
        {config->_secureKovraURL(), "https", ""},
        {config->_accountInfoURL(), "https", "/Plexor/Info.pxa/wa/XMLRPC/accountInfo"},
        {config->_accountInfoURL2(), "https", "/Plexor/Info.pxa/wa/Query/accountInfo"},
        {config->_commentsURL(), "http", "/Plexor/WSComments.pxa/xmlrpc"},
        {config->_mobilePublishConfigURL(), "https", "/Plexor/MobileServices.pxa/xmlrpc"},
        {config->_indexingURL(), "http", ""},
        {config->_reportingURL(), "https", "/marketeer"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.url, nullptr);
        SCOPED_TRACE(c.url->absoluteString());
        EXPECT_EQ(c.url->scheme(), c.scheme);
        EXPECT_FALSE(c.url->host().empty());
        EXPECT_EQ(c.url->rawPath(), c.path);
    }
    auto configuration = config->_configurationURL();
    ASSERT_NE(configuration, nullptr);
    const std::string path = configuration->rawPath();
    const std::string prefix = "/configurations/internetservices/quindlekit/";
    const std::string suffix = "/clientConfig.plist";
    ASSERT_TRUE(path.starts_with(prefix) && path.ends_with(suffix));
    const std::string segment = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    ASSERT_EQ(segment.size(), 14u);
    EXPECT_TRUE(isdigit(segment[0]) && segment[1] == '_');
    EXPECT_EQ(config->_indexingBatchSize(), 50);
    EXPECT_EQ(config->_commentsBatchSize(), 50);
    EXPECT_FALSE(ZV_ZVConfig::configDict());
}

TEST(ZVConfig, CachedOnlyAccessorsGiveNothingWithoutADocument) {
    ConfigReset reset;
    auto config = ZV_ZVConfig::sharedInstance();
    for (auto url : {config->_cachedKovraURL(), config->_cachedSecureKovraURL(), config->_cachedAccountInfoURL(),
                     config->_cachedAccountInfoURL2(), config->_cachedCommentsURL(),
                     config->_cachedMobilePublishConfigURL(), config->_cachedIndexingURL(),
                     config->_cachedReportingURL(), config->_cachedConfigurationURL()})
        EXPECT_EQ(url, nullptr);
}

TEST(ZVConfig, DocumentOverridesAndBatchSizes) {
    ConfigReset reset;
    auto config = ZV_ZVConfig::sharedInstance();
    struct Case {
        qk::Value value;
        int32_t expected;
    } cases[] = {
        {qk::Value(0), 50}, {qk::Value(-5), 50}, {qk::Value("200"), 200}, {qk::Value(120), 120},
        {qk::Value("lots"), 50}, {qk::Value(true), 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.description());
        ZV_ZVConfig::setConfigDict(qk::Dictionary{{"indexingBatchSize", c.value}, {"commentsBatchSize", c.value}});
        EXPECT_EQ(config->_indexingBatchSize(), c.expected);
        EXPECT_EQ(config->_commentsBatchSize(), c.expected);
    }
    ZV_ZVConfig::setConfigDict(qk::Dictionary{{"kovraURL", "http://storage.test:8080"}});
    EXPECT_EQ(config->_kovraURL()->absoluteString(), "http://storage.test:8080");
    EXPECT_EQ(config->_cachedKovraURL()->absoluteString(), "http://storage.test:8080");
    EXPECT_EQ(config->_cachedIndexingURL(), nullptr);
    EXPECT_EQ(config->_indexingURL()->absoluteString(), ZV_ZVConfig::_defaultURLForKey("indexingURL")->absoluteString());
    EXPECT_EQ((*config->URLForSelector("_kovraURL"))->absoluteString(), "http://storage.test:8080");
    EXPECT_FALSE(config->URLForSelector("_noSuchURL"));
    ASSERT_TRUE(ZV_ZVConfig::configDict());
    ZV_ZVConfig::reinitialize();
    EXPECT_FALSE(ZV_ZVConfig::configDict());
    EXPECT_EQ(config->_cachedKovraURL(), nullptr);
}

}  // namespace
