// The service configuration: where the service's parts live. Every value has a built-in
// default; a fetched configuration document, once cached, overrides them for the process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QuindleKit/Object.h"
#include "QuindleKit/URL.h"
#include "QuindleKit/Value.h"

// The port of a service URL: the one it names, else the scheme's own (443 for "https" in any
// letter case, 80 otherwise).
int32_t ZV__portOfServiceURL(const qk::URL& url);

class ZV_ZVConfig : public qk::Object {
public:
    static std::shared_ptr<ZV_ZVConfig> sharedInstance();

    // Fetches and caches the document while none is cached. The fetch itself is not part of
    // this build yet: nothing is cached, so the built-in defaults serve.
    void fetchConfigInfo();

    // Fetch first; the URL under the document's key, else the built-in default.
    qk::URLRef _kovraURL();
    qk::URLRef _secureKovraURL();
    qk::URLRef _accountInfoURL();
    qk::URLRef _accountInfoURL2();
    qk::URLRef _commentsURL();
    qk::URLRef _mobilePublishConfigURL();
    qk::URLRef _indexingURL();
    qk::URLRef _reportingURL();
    qk::URLRef _configurationURL();

    // Never fetch; nullptr without a cached document or entry.
    qk::URLRef _cachedKovraURL() const;
    qk::URLRef _cachedSecureKovraURL() const;
    qk::URLRef _cachedAccountInfoURL() const;
    qk::URLRef _cachedAccountInfoURL2() const;
    qk::URLRef _cachedCommentsURL() const;
    qk::URLRef _cachedMobilePublishConfigURL() const;
    qk::URLRef _cachedIndexingURL() const;
    qk::URLRef _cachedReportingURL() const;
    qk::URLRef _cachedConfigurationURL() const;

    // Fetch first; the entry's integer value, 50 when it is missing, not numeric or below 1.
    int32_t _indexingBatchSize();
    int32_t _commentsBatchSize();

    // Fixed answers for hosts that ask about updates.
    qk::URLRef _huxResourcesURL() const { return nullptr; }
    int32_t _huxResourcesVersion() const { return 0; }
    bool _huxShouldSuppressDialog() const { return true; }
    int32_t _resourceBundleVersion() const { return 0; }
    static bool _shouldPerformHuxUpdate() { return false; }
    static void _doPerformHuxUpdate() {}

    // The URL accessor of that name ("_kovraURL", ...); nullopt when there is none.
    std::optional<qk::URLRef> URLForSelector(std::string_view selector);

    // A copy of the cached document; nullopt while none is cached.
    static std::optional<qk::Dictionary> configDict();
    static void setConfigDict(const qk::Dictionary& document);
    // Forgets the cached document: the next accessor fetches again.
    static void reinitialize();

    // The built-in default of a document key (for the keys read by the accessors above).
    static qk::URLRef _defaultURLForKey(std::string_view key);

    std::string className() const override { return "ZVConfig"; }

    ZV_ZVConfig() = default;

private:
    qk::URLRef urlForKey(std::string_view key);
    static qk::URLRef cachedURLForKey(std::string_view key);
    int32_t batchSize(std::string_view key);
};
