// One WebDAV endpoint (scheme, host, port) and what all its requests share: credentials and
// the answered challenge, identifying headers, the read time-out, the redirect and proxy
// policy and the adaptive read buffer. The session is the group of its requests and lets at
// most _maxWorkerThreadPerSession of them run at once. It also builds each exchange's
// message and stream and keeps the one parked stream for connection reuse.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/AYGroup.h"
#include "platform/Lock.h"
#include "QuindleKit/Object.h"
#include "QuindleKit/RunLoop.h"
#include "QuindleKit/URL.h"
#include "QuindleKit/Value.h"
#include "platform/http/HTTPMessage.h"
#include "platform/http/HTTPStream.h"
#include "runtime/AYAddress.h"
#include "QuindleKit/AYError.h"
#include "dav/DAVAuthentication.h"
#include "dav/DAVHeaderConstants.h"

class ZV_DAVRequest;
class ZV_DAVSession;

// What the message builder uses of a request (implemented by ZV_DAVRequest):
//   qk::HTTPMessageRef lastRequestMessage() const;  lastResponseMessage() const;
//   qk::URLRef url() const;  std::string method() const;  bool doIncludeMethodHeader() const;
//   std::optional<std::string> contentType() const;  void setContentType(const std::optional<std::string>&);
//   int32_t attemptForHTTPCode(int32_t code);
//   qk::HTTPStreamRef newStreamWithRequestMessage(const qk::HTTPMessageRef& message);
//     (copies the request's headers that qk::http::mayHeaderGoToOrigin lets go to the
//     message's URL, and makes the stream)
//   std::string description() const;

// --- Authentication challenges and stores -------------------------------------------------

// One answered challenge that can put its answer on later messages.
class ZV_DAVChallenge : public qk::Object {
public:
    virtual void addAuthHeaderToMessage(qk::HTTPMessage& message) { (void)message; }
    // Whether an "Authorization" value that a server refused was one this challenge made.
    virtual bool _didIssueAuthorization(const std::string& value) const {
        (void)value;
        return false;
    }
    std::string className() const override { return "DAVChallenge"; }
};
using ZV_DAVChallengeRef = std::shared_ptr<ZV_DAVChallenge>;

// The answer to a 401 response for a user name and password; Digest nonce counts go on
// across the messages it answers.
class ZV__DAVTotalChallenge : public ZV_DAVChallenge {
public:
    // nullptr when the response carries no challenge the stack answers.
    static std::shared_ptr<ZV__DAVTotalChallenge> challengeWithResponse(const qk::HTTPMessageRef& badAuthResponse,
                                                                        const std::string& username,
                                                                        const std::string& password);
    void addAuthHeaderToMessage(qk::HTTPMessage& message) override;
    bool _didIssueAuthorization(const std::string& value) const override;

    const qk::HTTPMessageRef& badAuthResponse() const { return _badAuthResponse; }
    const std::string& username() const { return _username; }
    const std::string& password() const { return _password; }
    qk::HTTPAuthenticationRef _authentication() const { return _auth; }

    std::string className() const override { return "DAVTotalChallenge"; }
    std::string description() const override;  // never shows the password
    ~ZV__DAVTotalChallenge() override;

private:
    qk::HTTPMessageRef _badAuthResponse;
    std::string _username;
    std::string _password;
    qk::HTTPAuthenticationRef _auth;
};

// Sets "Proxy-Authorization" to a fixed text. Nothing in the library creates one.
class ZV__DAVBasicChallenge : public ZV_DAVChallenge {
public:
    explicit ZV__DAVBasicChallenge(std::string authString) : _authString(std::move(authString)) {}
    void addAuthHeaderToMessage(qk::HTTPMessage& message) override;
    const std::string& authString() const { return _authString; }
    std::string className() const override { return "DAVBasicChallenge"; }
    std::string description() const override { return "<DAVBasicChallenge>"; }

private:
    std::string _authString;
};

class DAVAuthStore {
public:
    virtual ~DAVAuthStore() = default;
    virtual void clearAuthChallengeForSession(ZV_DAVSession& session) = 0;
    virtual void session(ZV_DAVSession& session, const ZV_DAVChallengeRef& storeAuthChallenge,
                         const qk::URL& forURL) = 0;
    // true when it added a header.
    virtual bool session(ZV_DAVSession& session, qk::HTTPMessage& addAuthHeaderToMessage) = 0;
    virtual bool hasCredentialsForSession(ZV_DAVSession& session) = 0;
    // The challenge whose header the store would add to the message; nullptr when it has
    // none or cannot tell (the 401 step then bounds its re-issues by count alone).
    virtual ZV_DAVChallengeRef _challengeForMessage(ZV_DAVSession& session, const qk::HTTPMessage& message) {
        (void)session, (void)message;
        return nullptr;
    }
};

// Keeps the one challenge answered last, with the scheme, host and explicit port (0 for
// none) of the URL it was answered for.
class ZV__DAVNaiveAuthStore : public DAVAuthStore {
public:
    void clearAuthChallengeForSession(ZV_DAVSession& session) override;
    void session(ZV_DAVSession& session, const ZV_DAVChallengeRef& storeAuthChallenge, const qk::URL& forURL) override;
    bool session(ZV_DAVSession& session, qk::HTTPMessage& addAuthHeaderToMessage) override;
    bool hasCredentialsForSession(ZV_DAVSession& session) override;
    ZV_DAVChallengeRef _challengeForMessage(ZV_DAVSession& session, const qk::HTTPMessage& message) override;

    std::optional<std::string> baseHost() const;
    std::optional<std::string> baseScheme() const;
    int32_t basePort() const;
    ZV_DAVChallengeRef authChallenge() const;

private:
    ZV_DAVChallengeRef matching(const qk::HTTPMessage& message) const;

    mutable std::mutex _mutex;
    std::optional<std::string> _baseHost;
    std::optional<std::string> _baseScheme;
    int32_t _basePort = 0;
    ZV_DAVChallengeRef _authChallenge;
};

// --- Host delegates (held by weak_ptr: a delegate that is gone is not called) ---------------

class ZV_DAVSessionDelegate {
public:
    virtual ~ZV_DAVSessionDelegate() = default;
    // Answers true and fills both with non-empty texts to go on. The default declines.
    virtual bool session(const std::shared_ptr<ZV_DAVSession>& session, const qk::URL& authenticateForURL,
                         const std::optional<std::string>& withRealm, int32_t attempt,
                         std::optional<std::string>& username, std::optional<std::string>& password) {
        (void)session, (void)authenticateForURL, (void)withRealm, (void)attempt, (void)username, (void)password;
        return false;
    }
};

// Empty host-delegate callbacks; the session never sends them.
class ZV_DAVAdapter {
public:
    virtual ~ZV_DAVAdapter() = default;
    virtual void sessionCreatedRequest(const std::shared_ptr<ZV_DAVSession>& session,
                                       const std::shared_ptr<ZV_DAVRequest>& request) {
        (void)session, (void)request;
    }
    virtual void sessionWillDestroyRequest(const std::shared_ptr<ZV_DAVSession>& session,
                                           const std::shared_ptr<ZV_DAVRequest>& request) {
        (void)session, (void)request;
    }
};

// Adds a run-loop source (not retained) to the current run loop in the common modes.
// Nothing in the library creates one.
class ZV__DAVRunLoopAdder {
public:
    explicit ZV__DAVRunLoopAdder(std::weak_ptr<qk::RunLoopSource> source) : _source(std::move(source)) {}
    void addRunLoopSource() const {
        if (auto source = _source.lock()) qk::RunLoop::current()->addSource(source, qk::RunLoop::kCommonModes);
    }

private:
    std::weak_ptr<qk::RunLoopSource> _source;
};

// --- The session ---------------------------------------------------------------------------

class ZV_DAVSession : public qk::Object, public AYGroup {
    struct Token {};

public:
    using Ref = std::shared_ptr<ZV_DAVSession>;

    // A nil scheme, a nil host or port 0 leaves the endpoint empty; the session is made.
    static Ref initWithScheme(const std::optional<std::string>& scheme, const std::optional<std::string>& host,
                              int32_t port);
    static Ref sessionWithScheme(const std::optional<std::string>& scheme, const std::optional<std::string>& host,
                                 int32_t port) {
        return initWithScheme(scheme, host, port);
    }
    // The URL's scheme and host; its port, else 80 for http, 443 for https, else 0.
    static Ref initWithURL(const qk::URL* url);
    static Ref initWithURL(const qk::URLRef& url) { return initWithURL(url.get()); }
    // nullptr when the scheme, the host or the port is missing.
    static Ref sessionWithURL(const qk::URL* url);
    static Ref sessionWithURL(const qk::URLRef& url) { return sessionWithURL(url.get()); }

    explicit ZV_DAVSession(Token);
    ~ZV_DAVSession() override;
    ZV_DAVSession(const ZV_DAVSession&) = delete;
    ZV_DAVSession& operator=(const ZV_DAVSession&) = delete;

    void setScheme(const std::optional<std::string>& scheme, const std::optional<std::string>& host, int32_t port);

    // --- Settings ------------------------------------------------------------------------
    std::optional<std::string> scheme() const;
    std::optional<std::string> host() const;
    int32_t port() const;
    std::optional<std::string> username() const;
    std::optional<std::string> password() const;
    // Stores both; the Basic value "Basic <base64 of user:password>" when both are set.
    void setUsername(const std::optional<std::string>& username, const std::optional<std::string>& andPassword);
    std::string userAgent() const;
    void setUserAgent(const std::string& userAgent);
    uint32_t readTimeOut() const { return _readTimeOut.load(); }
    void setReadTimeOut(uint32_t seconds) { _readTimeOut.store(seconds); }
    bool isBuiltinRedirect() const { return _builtinRedirect.load(); }
    void setBuiltinRedirect(bool follow) { _builtinRedirect.store(follow); }
    bool isBypassProxies() const { return _bypassProxies.load(); }
    void setBypassProxies(bool bypass) { _bypassProxies.store(bypass); }
    void setDelegate(std::weak_ptr<ZV_DAVSessionDelegate> delegate);
    std::shared_ptr<ZV_DAVSessionDelegate> delegate() const;
    // The name of the ZV_ZVConfig accessor ("_kovraURL", ...) that gives the endpoint while
    // the session has none.
    std::optional<std::string> configURLSelector() const;
    void setConfigURLSelector(const std::optional<std::string>& selector);
    std::optional<std::string> _clientID() const;
    void _setClientID(const std::optional<std::string>& clientID);
    std::optional<std::string> _contentType() const;
    void _setContentType(const std::optional<std::string>& contentType);
    std::optional<std::string> _trustHeaderValue() const;
    void _setTrustHeaderValue(const std::optional<std::string>& value);
    bool _useBasicAuth() const { return _useBasicAuthFlag.load(); }
    void _setUseBasicAuth(bool use) { _useBasicAuthFlag.store(use); }
    std::optional<std::string> _basicAuthStr() const;
    std::optional<qk::Value> infoForKey(std::string_view key) const;
    void setInfo(const std::optional<qk::Value>& value, const std::string& forKey);
    std::optional<std::string> lockOwner() const;
    void setLockOwner(const std::optional<std::string>& owner);
    int32_t workerThreadsCount() const;
    int32_t bufferSize() const;
    ZV_AYAddress::Ref _address() const;

    // --- Authentication store --------------------------------------------------------------
    // nullptr restores the default store. Not retained.
    void setAuthStore(std::weak_ptr<DAVAuthStore> store);
    std::shared_ptr<DAVAuthStore> authStore() const;
    bool hasCredentials();
    void clearAuthChallenge();

    // --- URLs ------------------------------------------------------------------------------
    // The session's URL for an escaped URI (nullopt: "/"); nullptr while the endpoint is empty.
    std::shared_ptr<qk::URL> URLToURI(const std::optional<std::string>& uri) const;
    // Whether an absolute URL has the session's own scheme, host and port: only those get
    // the credentials and the identifying headers.
    bool _isOwnOrigin(std::string_view url) const;

    std::string className() const override { return "DAVSession"; }
    std::string description() const override;  // "<DAVSession %p %@>"

    // --- Adaptive read buffer ----------------------------------------------------------------
    void correctBufferSizeWithSize(int64_t readCount);

    // --- AYGroup -----------------------------------------------------------------------------
    bool operationShouldBeLaunchedNow(const std::shared_ptr<ZV_AYOperation>& operation) override;
    void operationHasEnded(const std::shared_ptr<ZV_AYOperation>& operation) override;

    // --- Message building (each exchange of a request) ----------------------------------------
    // Fills both places and answers nullptr, or leaves both empty and answers a
    // "DAVErrorDomain" error: 1 no URL, message or stream; 2 redirection refused; 3
    // authentication failed; 4 proxy authentication failed.
    ZV_AYErrorRef getNewRequestMessage(qk::HTTPMessageRef& message, qk::HTTPStreamRef& andStream,
                                       ZV_DAVRequest& forRequest);
    ZV_AYErrorRef _DAVRequestAddAuthentication(qk::HTTPMessage& message, ZV_DAVRequest& request,
                                               const qk::URL& requestURL);
    ZV_AYErrorRef _DAVRequestProxyAuthentication(qk::HTTPMessage& message, ZV_DAVRequest& request,
                                                 const qk::URL& requestURL, bool usingHttps);
    // Where a 301 or 307 answer leads: an absolute "http://" or "https://" Location read
    // leniently, anything else resolved against the base. 0 with the target; 1 when no URL
    // results; 2 when it would leave https for http.
    static int32_t _redirectionTarget(const qk::URL& base, const std::optional<std::string>& location,
                                      std::shared_ptr<const qk::URL>& target);
    // Whether a request for the URL goes through the system proxy settings.
    bool _usesProxyForURL(const qk::URL& url) const;

    // --- Connection reuse (process-wide, under the recursive stream lock) ---------------------
    // Opens; counts it active; once it is the only active one, the parked stream is closed.
    static bool openReadStream(const qk::HTTPStreamRef& stream);
    // Closes at once and counts it inactive (after an abort or a time-out). Safe from any thread.
    static void closeReadStream(qk::HTTPStreamRef& place);
    // Without force: detaches and counts it inactive, then parks it when no stream is active
    // any more. Otherwise (or when it is not parked) closes it. The place is cleared.
    static void safeCloseReadStream(qk::HTTPStreamRef& place, bool forceClose);
    static qk::RecursiveLock& _streamLock();
    static int32_t _activeStreamCount();
    static qk::HTTPStreamRef _oldStream();

    // --- Class-wide values ---------------------------------------------------------------------
    static void setMaxRedirection(int32_t max);
    static int32_t _maxRedirection();
    static void setMaxWorkerThreadsPerSession(uint32_t max);
    static uint32_t _maxWorkerThreadsPerSession();
    static void setProxiesDelegate(std::weak_ptr<ZV_DAVProxiesDelegate> delegate);
    // The system proxy settings, read once.
    static qk::Dictionary _proxiesConf();
    // Tests and hosts that configure proxies themselves: replaces the settings read once.
    static void _setProxiesConf(const qk::Dictionary& settings);
    // "DAV:getlastmodified", "DAV:getcontentlength", "DAV:getcontenttype", "DAV:lockdiscovery",
    // "DAV:resourcetype", "DAV:displayname".
    static const std::vector<std::string>& ZV__commonProperties();


private:
    Ref selfRef() { return std::static_pointer_cast<ZV_DAVSession>(shared_from_this()); }
    void endpointFromConfigurationIfNeeded();

    mutable std::mutex _settingsMutex;  // leaf: guards the settings below
    std::optional<std::string> _scheme;
    std::optional<std::string> _host;
    ZV_AYAddress::Ref _addressValue;
    int32_t _port = 0;
    std::atomic<bool> _bypassProxies{false};
    std::atomic<bool> _builtinRedirect{true};
    std::optional<std::string> _basicAuthStrValue;
    std::string _userAgent;
    std::optional<std::string> _username;
    std::optional<std::string> _password;
    std::atomic<uint32_t> _readTimeOut{0};
    std::weak_ptr<ZV_DAVSessionDelegate> _delegate;
    std::optional<qk::Dictionary> _privateInfos;
    std::optional<std::string> _contentTypeValue;
    std::optional<std::string> _trustHeader;
    std::atomic<bool> _useBasicAuthFlag{false};
    std::optional<std::string> _clientIDValue;
    std::optional<std::string> _configURLSelector;
    std::weak_ptr<DAVAuthStore> _authStore;
    bool _hasCustomStore = false;
    std::shared_ptr<ZV__DAVNaiveAuthStore> _simpleAuthStore;

    // The running count and the buffer size; taken inside the pool's queue lock, so nothing
    // else is ever locked or called while it is held.
    mutable std::mutex _sessionLock;
    int32_t _numWorkerThread = 0;
    int32_t _bufferSize = 1024;
    // Serialises the 401 step between the session's requests (it may call the host's
    // delegate, so it is a lock of its own, never taken by the group callbacks).
    std::recursive_mutex _authLock;
};

using ZV_DAVSessionRef = std::shared_ptr<ZV_DAVSession>;
