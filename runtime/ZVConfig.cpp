#include "runtime/ZVConfig.h"

#include <strings.h>

#include <charconv>
#include <mutex>

namespace {

constexpr int32_t kDefaultBatchSize = 50;

struct ConfigState {
    std::mutex mutex;
    std::optional<qk::Dictionary> document;
};

ConfigState& state() {
    static ConfigState* shared = new ConfigState;  // never destroyed
    return *shared;
}

struct Default {
    const char* key;
    const char* url;
};

// The service's own hosts; the fetched document may move any of them.
constexpr Default kDefaults[] = {
    {"kovraURL", "http://kovra.zolvane.com"},
    {"sKovraURL", "https://secure.kovra.zolvane.com"},
    {"accountInfoURL", "https://www.zolvane.com/Plexor/Info.pxa/wa/XMLRPC/accountInfo"},
    {"accountInfoURL2", "https://www.zolvane.com/Plexor/Info.pxa/wa/Query/accountInfo"},
    {"commentsURL", "http://www.zolvane.com/Plexor/WSComments.pxa/xmlrpc"},
    {"mobilePublishConfigURL", "https://www.zolvane.com/Plexor/MobileServices.pxa/xmlrpc"},
    {"indexingURL", "http://index.zolvane.com"},
    {"reportingURL", "https://reporting.zolvane.com/marketeer"},
    {"configurationURL",
     "http://config.zolvane.com/configurations/internetservices/quindlekit/4_0207k3v9q2m8/clientConfig.plist"},
};

struct Selector {
    const char* name;
    qk::URLRef (ZV_ZVConfig::*method)();
};

constexpr Selector kSelectors[] = {
    {"_kovraURL", &ZV_ZVConfig::_kovraURL},
    {"_secureKovraURL", &ZV_ZVConfig::_secureKovraURL},
    {"_accountInfoURL", &ZV_ZVConfig::_accountInfoURL},
    {"_accountInfoURL2", &ZV_ZVConfig::_accountInfoURL2},
    {"_commentsURL", &ZV_ZVConfig::_commentsURL},
    {"_mobilePublishConfigURL", &ZV_ZVConfig::_mobilePublishConfigURL},
    {"_indexingURL", &ZV_ZVConfig::_indexingURL},
    {"_reportingURL", &ZV_ZVConfig::_reportingURL},
    {"_configurationURL", &ZV_ZVConfig::_configurationURL},
};

// The configuration document at the URL, or nullopt when it cannot be fetched. The fetch
// over a configuration session is added with the configuration requests; until then nothing
// is fetched and the built-in defaults serve.
std::optional<qk::Dictionary> fetchDocument(const qk::URLRef& url) {
    (void)url;
    return std::nullopt;
}

}  // namespace

std::shared_ptr<ZV_ZVConfig> ZV_ZVConfig::sharedInstance() {
    static auto* instance = new std::shared_ptr<ZV_ZVConfig>(std::make_shared<ZV_ZVConfig>());
    return *instance;
}

void ZV_ZVConfig::fetchConfigInfo() {
    {
        std::lock_guard lock(state().mutex);
        if (state().document) return;
    }
    // Fetched outside the lock: the fetch runs requests that may ask for values again.
    auto document = fetchDocument(_defaultURLForKey("configurationURL"));
    if (document) setConfigDict(*document);
}

qk::URLRef ZV_ZVConfig::_defaultURLForKey(std::string_view key) {
    for (const auto& entry : kDefaults)
        if (key == entry.key) return qk::URL::URLWithString(entry.url);
    return nullptr;
}

qk::URLRef ZV_ZVConfig::cachedURLForKey(std::string_view key) {
    std::lock_guard lock(state().mutex);
    if (!state().document) return nullptr;
    const std::string* text = state().document->stringFor(key);
    return text ? qk::URL::URLWithString(*text) : nullptr;
}

qk::URLRef ZV_ZVConfig::urlForKey(std::string_view key) {
    fetchConfigInfo();
    if (auto url = cachedURLForKey(key)) return url;
    return _defaultURLForKey(key);
}

int32_t ZV_ZVConfig::batchSize(std::string_view key) {
    fetchConfigInfo();
    std::lock_guard lock(state().mutex);
    if (!state().document) return kDefaultBatchSize;
    const qk::Value* value = state().document->find(key);
    if (!value) return kDefaultBatchSize;
    int64_t number = 0;
    if (auto integer = value->integerIf()) {
        number = *integer;
    } else if (auto d = value->doubleIf()) {
        number = static_cast<int64_t>(*d);
    } else if (const std::string* text = value->stringIf()) {
        const char* begin = text->data();
        const char* end = begin + text->size();
        while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
        auto [ptr, ec] = std::from_chars(begin, end, number);
        if (ec != std::errc() || ptr == begin) return kDefaultBatchSize;
    } else {
        return kDefaultBatchSize;
    }
    if (number < 1 || number > INT32_MAX) return kDefaultBatchSize;
    return static_cast<int32_t>(number);
}

qk::URLRef ZV_ZVConfig::_kovraURL() { return urlForKey("kovraURL"); }
qk::URLRef ZV_ZVConfig::_secureKovraURL() { return urlForKey("sKovraURL"); }
qk::URLRef ZV_ZVConfig::_accountInfoURL() { return urlForKey("accountInfoURL"); }
qk::URLRef ZV_ZVConfig::_accountInfoURL2() { return urlForKey("accountInfoURL2"); }
qk::URLRef ZV_ZVConfig::_commentsURL() { return urlForKey("commentsURL"); }
qk::URLRef ZV_ZVConfig::_mobilePublishConfigURL() { return urlForKey("mobilePublishConfigURL"); }
qk::URLRef ZV_ZVConfig::_indexingURL() { return urlForKey("indexingURL"); }
qk::URLRef ZV_ZVConfig::_reportingURL() { return urlForKey("reportingURL"); }
qk::URLRef ZV_ZVConfig::_configurationURL() { return urlForKey("configurationURL"); }

qk::URLRef ZV_ZVConfig::_cachedKovraURL() const { return cachedURLForKey("kovraURL"); }
qk::URLRef ZV_ZVConfig::_cachedSecureKovraURL() const { return cachedURLForKey("sKovraURL"); }
qk::URLRef ZV_ZVConfig::_cachedAccountInfoURL() const { return cachedURLForKey("accountInfoURL"); }
qk::URLRef ZV_ZVConfig::_cachedAccountInfoURL2() const { return cachedURLForKey("accountInfoURL2"); }
qk::URLRef ZV_ZVConfig::_cachedCommentsURL() const { return cachedURLForKey("commentsURL"); }
qk::URLRef ZV_ZVConfig::_cachedMobilePublishConfigURL() const { return cachedURLForKey("mobilePublishConfigURL"); }
qk::URLRef ZV_ZVConfig::_cachedIndexingURL() const { return cachedURLForKey("indexingURL"); }
qk::URLRef ZV_ZVConfig::_cachedReportingURL() const { return cachedURLForKey("reportingURL"); }
qk::URLRef ZV_ZVConfig::_cachedConfigurationURL() const { return cachedURLForKey("configurationURL"); }

int32_t ZV_ZVConfig::_indexingBatchSize() { return batchSize("indexingBatchSize"); }
int32_t ZV_ZVConfig::_commentsBatchSize() { return batchSize("commentsBatchSize"); }

std::optional<qk::URLRef> ZV_ZVConfig::URLForSelector(std::string_view selector) {
    for (const auto& entry : kSelectors)
        if (selector == entry.name) return (this->*entry.method)();
    return std::nullopt;
}

std::optional<qk::Dictionary> ZV_ZVConfig::configDict() {
    std::lock_guard lock(state().mutex);
    return state().document;
}

void ZV_ZVConfig::setConfigDict(const qk::Dictionary& document) {
    std::lock_guard lock(state().mutex);
    state().document = document;
}

void ZV_ZVConfig::reinitialize() {
    std::lock_guard lock(state().mutex);
    state().document.reset();
}

int32_t ZV__portOfServiceURL(const qk::URL& url) {
    if (url.port()) return *url.port();
    return strcasecmp(url.scheme().c_str(), "https") == 0 ? 443 : 80;
}
