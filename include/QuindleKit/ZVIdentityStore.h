// The credentials of one sign-in: name, password, owner, managed name and storage URL, plus
// the host application's identifier, name and path prefix, and the User-Agent text built from
// them. Accounts and secondary users keep theirs in one of these; a bare store is itself a
// credentials object.
//
// Thread safety: every method may be called from any thread. Requests read the values on
// worker threads while the host may change them, so each value is read and written under the
// store's lock and handed out as a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QuindleKit/Export.h"
#include "QuindleKit/ZVCredential.h"
#include "QuindleKit/Object.h"
#include "QuindleKit/URL.h"
#include "QuindleKit/Value.h"

// The base of every User-Agent text the library sends.
QK_EXPORT extern const char* const ZV_kZVDefaultUserAgent;  // "QuindleKit-E-ZV8-I"

class QK_EXPORT ZV_ZVIdentityStore : public qk::Object, public ZV_ZVCredential {
    struct Token {};

public:
    using Ref = std::shared_ptr<ZV_ZVIdentityStore>;

    // nullptr when the name or the application identifier is nil; password and owner may be
    // nil. The managed name, application name, prefix and storage URL start unset.
    static Ref initWithName(const std::optional<std::string>& name, const std::optional<std::string>& password,
                            const std::optional<std::string>& owner,
                            const std::optional<std::string>& applicationID);

    explicit ZV_ZVIdentityStore(Token);
    ZV_ZVIdentityStore(const ZV_ZVIdentityStore&) = delete;
    ZV_ZVIdentityStore& operator=(const ZV_ZVIdentityStore&) = delete;

    // --- ZV_ZVCredential ----------------------------------------------------------------
    std::optional<std::string> owner() const override;
    std::optional<std::string> password() const override;
    std::optional<std::string> name() const override;
    std::optional<std::string> managedName() const override;
    std::optional<std::string> applicationID() const override;
    std::optional<std::string> applicationName() const override;
    std::optional<std::string> _applicationPrefix() const override;
    qk::URLRef _diskURL() const override;
    // Built anew at each call from the application name and identifier and the system's
    // version.
    std::string _userAgent() const override;

    // --- Setters: nil removes the value -----------------------------------------------------
    void _setName(const std::optional<std::string>& name);
    void _setPassword(const std::optional<std::string>& password);
    void _setOwner(const std::optional<std::string>& owner);
    void setManagedName(const std::optional<std::string>& managedName);
    void _setApplicationID(const std::optional<std::string>& applicationID);
    void setApplicationID(const std::optional<std::string>& applicationID) { _setApplicationID(applicationID); }
    void setApplicationName(const std::optional<std::string>& applicationName);
    void _setApplicationPrefix(const std::optional<std::string>& applicationPrefix);
    // Stores the URL "scheme://host:port"; text that does not make a URL leaves the stored
    // one as it was.
    void _setDiskHost(const std::optional<std::string>& host, int32_t port, const std::optional<std::string>& scheme);

    // A copy of the credential dictionary (keys present only while their value is set).
    qk::Dictionary _credentialInfo() const;

    // The User-Agent text for an operating-system version number whose hexadecimal digits
    // spell the version (0x2413 is 24.1.3, 0x0610 is 6.1.0; 0 when the query failed).
    static std::string _userAgentWithOSVersion(int32_t osVersionNumber,
                                               const std::optional<std::string>& applicationName,
                                               const std::optional<std::string>& applicationID);

    std::string className() const override { return "ZVIdentityStore"; }
    // Name, owner, managed name, application identity and storage URL; never the password.
    std::string description() const override;

private:
    void setCredentialValue(const char* key, const std::optional<std::string>& value);
    std::optional<std::string> credentialValue(const char* key) const;

    mutable std::mutex _lock;  // guards every field below
    qk::Dictionary _credential_info;
    std::optional<std::string> _app_id;
    std::optional<std::string> _app_name;
    std::optional<std::string> _app_prefix;
};
