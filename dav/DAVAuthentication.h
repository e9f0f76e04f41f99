// One HTTP authentication challenge (from a 401 or 407 response) with the credentials that
// answer it, the process-wide list of proxy challenges, and the proxy credential look-up in
// the credential store.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QuindleKit/Object.h"
#include "QuindleKit/Value.h"
#include "platform/http/HTTPAuthentication.h"
#include "platform/http/HTTPMessage.h"

class ZV_DAVSession;

// The host's object asked for proxy credentials (class-wide, not retained: held by
// weak_ptr, so a delegate that is gone is not called).
class ZV_DAVProxiesDelegate {
public:
    virtual ~ZV_DAVProxiesDelegate() = default;
    // Answers true and fills both to go on. The default answers nothing.
    virtual bool session(const std::shared_ptr<ZV_DAVSession>& session,
                         const qk::HTTPMessage& proxyAuthenticateForRequest,
                         const std::optional<std::string>& withRealm, int32_t attemptNumber,
                         const qk::Dictionary& proxyConfig, std::optional<std::string>& username,
                         std::optional<std::string>& password) {
        (void)session, (void)proxyAuthenticateForRequest, (void)withRealm, (void)attemptNumber, (void)proxyConfig,
            (void)username, (void)password;
        return false;
    }
};

class ZV_DAVAuthentication : public qk::Object {
public:
    // nullptr when the response carries no valid challenge. A 407 joins the proxy list.
    static std::shared_ptr<ZV_DAVAuthentication> initWithHTTPResponse(const qk::HTTPMessage& response);

    // true when a new challenge could be made from the response; it replaces the old one.
    bool changeAuthForResponse(const qk::HTTPMessage& response);

    std::optional<std::string> realm() const;
    std::optional<std::string> username() const { return _user; }
    std::optional<std::string> password() const { return _pass; }
    void setUsername(const std::optional<std::string>& username) { _user = username; }
    void setPassword(const std::optional<std::string>& password);
    void setDomain(const std::optional<std::string>& domain) { _domain = domain; }

    bool requiresProxyAuthCredentials() const;
    bool requiresDomain() const;
    bool applyCredentialsToRequest(qk::HTTPMessage& request);
    // The proxy's user name and password from the credential store, for the proxy the
    // settings name for the request's scheme.
    bool setProxyAuthFromPentrelForRequest(const qk::HTTPMessage& request,
                                           const std::optional<qk::Dictionary>& proxyConfig);

    // The first proxy authentication that applies to the request (an invalid one leaves the
    // list and is returned all the same), or nullptr.
    static std::shared_ptr<ZV_DAVAuthentication> findProxyAuthenticationForRequest(const qk::HTTPMessage& request);

    // Takes a refused (or unanswerable) proxy authentication out of the process-wide list.
    static void removeProxyAuthentication(const std::shared_ptr<ZV_DAVAuthentication>& authentication);

    // The class-wide proxies delegate.
    static void setProxiesDelegate(std::weak_ptr<ZV_DAVProxiesDelegate> delegate);
    static std::shared_ptr<ZV_DAVProxiesDelegate> proxiesDelegate();

    // Tests only: the number of entries of the proxy list, and emptying it.
    static size_t _proxyCredentialsCountForTesting();
    static void _resetProxyCredentialsForTesting();

    const qk::HTTPAuthenticationRef& auth() const { return _auth; }

    std::string className() const override { return "DAVAuthentication"; }
    // Realm and user name only: credentials are never shown.
    std::string description() const override;

    ZV_DAVAuthentication() = default;
    ~ZV_DAVAuthentication() override;

private:
    qk::HTTPAuthenticationRef _auth;
    std::optional<std::string> _user;
    std::optional<std::string> _pass;
    std::optional<std::string> _domain;
};

// Whether the scheme of the message's URL equals the text, ignoring case.
bool messageUsesProtocol(const qk::HTTPMessage& message, std::string_view scheme);
