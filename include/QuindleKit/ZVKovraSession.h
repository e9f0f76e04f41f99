// The storage session: the host's facade over a member's online disk. One object stands for
// one member (its credentials) working on one owner's disk area. It turns every caller path
// into the service path, holds the WebDAV sessions it talks through (storage, index,
// reporting, mobile-publish), checks the credentials once before the first request goes out
// and hands every call back as a transaction: dispatched before it is returned (unless
// auto-dispatch is off), finished on return when the session is synchronous.
//
// Lock tokens that the session obtains are kept in one process-wide cache keyed by member,
// owner and path, so that later requests on a locked resource, or below a locked collection,
// carry the token without the host passing it around.
//
// Thread safety: every method may be called from any thread. The WebDAV sessions made on
// first use are made once, under a lock; the credential check runs once under its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuindleKit/Export.h"
#include "QuindleKit/ZVCredential.h"
#include "QuindleKit/ZVTransactionGenerator.h"
#include "QuindleKit/Object.h"
#include "QuindleKit/Value.h"
#include "QuindleKit/ZVTransaction.h"
#include "QuindleKit/AYError.h"

class ZV_AYOperation;
class ZV_DAVSession;
class ZV_ThreadSafeMutableDictionary;
class ZV_ZVKovraSessionServices;

// The trust-group value the storage host trusts (six upper-case letters).
QK_EXPORT extern const char* const ZV_kZVPxappsTrustGroup;

// The property lists the storage operations ask for.
// "DAV:getlastmodified", "DAV:getcontentlength", "DAV:getcontenttype", "DAV:lockdiscovery",
// "DAV:resourcetype", "DAV:displayname".
QK_EXPORT const std::vector<std::string>& ZV__extendedAttributes();
// The ACL asking for inheritance types.
QK_EXPORT const std::vector<std::string>& ZV__aclAttributes();
// The service's granted-privilege-set property.
QK_EXPORT const std::vector<std::string>& ZV__gpsAttributes();
// "DAV:getlastmodified", "DAV:getcontentlength".
QK_EXPORT const std::vector<std::string>& ZV__basicAttributes();

class QK_EXPORT ZV_ZVKovraSession : public qk::Object, public ZV_ZVTransactionGenerator {
    struct Token {};

public:
    using Ref = std::shared_ptr<ZV_ZVKovraSession>;
    // A post-handler: a method of the session, run with the finished transaction.
    using PostHandler = void (ZV_ZVKovraSession::*)(const ZV_ZVTransactionRef& transaction);

    // --- Creation (nullptr for nil credentials, or when no storage session can be made for
    // a given host) ----------------------------------------------------------------------
    // The designated form: a nil host leaves the storage session to be made on first use
    // (secure exactly when the scheme is "https").
    static Ref _initWithCredentials(ZV_ZVCredentialRef credentials, const std::optional<std::string>& owner,
                                    const std::optional<std::string>& host, int32_t port,
                                    const std::optional<std::string>& scheme);
    // Host, port and scheme from the credentials' storage URL (port 0 when it names none).
    static Ref initWithCredentials(ZV_ZVCredentialRef credentials, const std::optional<std::string>& andOwner);
    static Ref initWithCredentials(ZV_ZVCredentialRef credentials);
    static Ref initWithAccount(ZV_ZVCredentialRef account);
    static Ref _initWithAccount(ZV_ZVCredentialRef account, const std::optional<std::string>& host, int32_t port,
                                const std::optional<std::string>& scheme);
    static Ref kovraSessionWithCredentials(ZV_ZVCredentialRef credentials);
    static Ref kovraSessionWithAccount(ZV_ZVCredentialRef account);
    static Ref kovraSessionWithCredentials(ZV_ZVCredentialRef credentials, const std::optional<std::string>& andOwner);
    static Ref _kovraSessionWithAccount(ZV_ZVCredentialRef account, const std::optional<std::string>& host,
                                        int32_t port, const std::optional<std::string>& scheme);
    static Ref _kovraSessionWithCredentials(ZV_ZVCredentialRef credentials, const std::optional<std::string>& owner,
                                            const std::optional<std::string>& host, int32_t port,
                                            const std::optional<std::string>& scheme);

    explicit ZV_ZVKovraSession(Token);
    ~ZV_ZVKovraSession() override;
    ZV_ZVKovraSession(const ZV_ZVKovraSession&) = delete;
    ZV_ZVKovraSession& operator=(const ZV_ZVKovraSession&) = delete;

    // --- Accessors and settings ----------------------------------------------------------
    ZV_ZVCredentialRef credentials() const;
    ZV_ZVCredentialRef account() const { return credentials(); }
    // The owner given at creation, else the credentials' managed name.
    std::optional<std::string> owner() const;

    std::shared_ptr<ZV_ZVTransactionDelegate> delegate() const { return transactionDelegate(); }
    void setDelegate(std::weak_ptr<ZV_ZVTransactionDelegate> delegate) { setTransactionDelegate(std::move(delegate)); }
    std::shared_ptr<ZV_ZVTransactionDelegate> transactionDelegate() const override;
    void setTransactionDelegate(std::weak_ptr<ZV_ZVTransactionDelegate> delegate) override;
    bool isSynchronous() const override { return _synchronousFlag.load(); }
    void setIsSynchronous(bool synchronous) override;

    void _setDoCheckPreAuth(bool check) { _checkPreAuthFlag.store(check); }
    bool _doCheckPreAuth() const { return _checkPreAuthFlag.load(); }
    void _setIsAutoDispatchEnabled(bool enabled) { _autoDispatch.store(enabled); }
    bool _isAutoDispatchEnabled() const { return _autoDispatch.load(); }
    void _setDoNormalizePaths(bool normalize) { _normalize.store(normalize); }
    bool _doNormalizePaths() const { return _normalize.load(); }
    void _setDoUseSecureConfigURL(bool secure) { _secure.store(secure); }
    bool _doUseSecureConfigURL() const { return _secure.load(); }
    void _setIsChecked(bool checked) { _checked.store(checked); }
    bool _isChecked() const { return _checked.load(); }
    void _setIsIndexingAuthChecked(bool checked) { _iaChecked.store(checked); }
    bool _isIndexingAuthChecked() const { return _iaChecked.load(); }
    std::mutex& _authLock() { return _authLockMutex; }
    std::mutex& _indexingAuthLock() { return _iaLockMutex; }

    // The comment store of the same credentials and owner; nullptr in this build.
    qk::ObjectRef _commentStore() const;
    std::optional<std::string> _clientID() const;
    // nullopt stands for the default client id; also set on the storage and index sessions
    // when they exist.
    void _setClientID(const std::optional<std::string>& clientID);
    // SHA-1 (40 lower-case hexadecimal digits) of the source identifier, the application
    // identifier, the name and the owner of the credentials.
    std::string _defaultClientID() const;

    void _setOwner(const std::optional<std::string>& owner);
    void _setCredentials(ZV_ZVCredentialRef credentials);
    void _setAccount(ZV_ZVCredentialRef account) { _setCredentials(std::move(account)); }
    void _setSessionData(std::shared_ptr<ZV_DAVSession> session);
    void _setIndexSession(std::shared_ptr<ZV_DAVSession> session);
    void _setReportingSession(std::shared_ptr<ZV_DAVSession> session);
    void _setMobilePublishConfigSession(std::shared_ptr<ZV_DAVSession> session);

    std::optional<std::string> _sourceID() const;
    std::optional<std::string> _sourceId() const { return _sourceID(); }
    // The process-wide lock-token cache.
    static ZV_ThreadSafeMutableDictionary& _recentLockTokens();
    // Whether the storage session signs in as "public" (after the credential check fell back
    // to the owner's public area).
    bool _hasPublicUsername();

    // --- Settings of the storage session (each makes it first when needed) ----------------
    void _setUserAgent(const std::string& userAgent);
    uint32_t _readTimeOut();
    void _setReadTimeOut(uint32_t seconds);
    std::optional<std::string> _contentType();
    void _setContentType(const std::optional<std::string>& contentType);
    bool _useBasicAuth();
    void _setUseBasicAuth(bool use);
    void _setTrustHeaderValue(const std::optional<std::string>& value);
    bool _addTrustHeader();
    // true: sets ZV_kZVPxappsTrustGroup unless a value is set; false: clears the value.
    void _setAddTrustHeader(bool add);

    // --- The WebDAV sessions (each made on first use, once) -------------------------------
    std::shared_ptr<ZV_DAVSession> _sessionData();
    std::shared_ptr<ZV_DAVSession> _indexSession();
    std::shared_ptr<ZV_DAVSession> _reportingSession();
    std::shared_ptr<ZV_DAVSession> _mobilePublishConfigSession();

    // --- Service paths --------------------------------------------------------------------
    // "/prefix/owner/path" (the path unescaped, as given); with normalisation off the path as
    // given. nullopt for a nil path with normalisation off, and for a refused path: one with a
    // "." or ".." segment (also percent-encoded, also between backslashes), NUL, CR or LF.
    std::optional<std::string> _kovraPathForURI(const std::optional<std::string>& path) const;
    // What the service's requests use of this session (its WebDAV session, service paths and
    // cached lock tokens).
    std::shared_ptr<ZV_ZVKovraSessionServices> _services();

    // --- Dispatch -------------------------------------------------------------------------
    // The transaction of the request with this session's synchronous flag and delegate, the
    // credential check as pre-handler, the post-handler (nullptr: none), the notes (Null:
    // none) and the result-required flag; dispatched when auto-dispatch is on. nullptr for a
    // nil request.
    ZV_ZVTransactionRef _dispatchRequest(const std::shared_ptr<ZV_AYOperation>& request, PostHandler withPostHandler,
                                         qk::Value andNotes, bool requiringResult);
    ZV_ZVTransactionRef _dispatchRequest(const std::shared_ptr<ZV_AYOperation>& request, PostHandler withPostHandler,
                                         bool requiringResult);
    ZV_ZVTransactionRef _dispatchRequest(const std::shared_ptr<ZV_AYOperation>& request, bool requiringResult);
    // A transaction for a call that fails before anything is sent: finished with the error,
    // the delegate told later when the session is asynchronous, the failure logged.
    ZV_ZVTransactionRef _failedTransactionWithRequest(const std::shared_ptr<ZV_AYOperation>& request,
                                                      const ZV_AYErrorRef& error);
    // The failed transaction of a call whose path is refused ("QDGeneralErrorDomain" 100, the
    // reason in its description); nothing is sent.
    ZV_ZVTransactionRef _refusedPathTransaction(const std::optional<std::string>& path);

    // --- Credential check -----------------------------------------------------------------
    // Pre-handlers of the storage and the index transactions: the check, once.
    void _checkPreAuth(const ZV_ZVTransactionRef& transaction);
    void _checkIndexingPreAuth(const ZV_ZVTransactionRef& transaction);
    // Runs the storage check now, even when it has run: 1 accepted, or 100, 101, 103, 108,
    // 109, 110, 152.
    int32_t validateAccess();
    int32_t _validateSessionCredentials();
    int32_t _validateIndexingCredentials();
    // HEAD of the normalised path on the WebDAV session, run on this thread, and its code.
    int32_t _validateCredentialsWithPath(const std::string& path, const std::shared_ptr<ZV_DAVSession>& andDAVSession);

    // --- Locks ----------------------------------------------------------------------------
    double defaultLockDuration() const { return _lockDuration.load(); }
    void setDefaultLockDuration(double seconds) { _lockDuration.store(seconds); }

    // Each returns a transaction (its result: ZV_kZVLockToken and ZV_kZVLockTimeout; for a
    // lock refused by other locks, the blocking resources), or nullptr when no request can be
    // made.
    ZV_ZVTransactionRef lockResourceAtPath(const std::optional<std::string>& path);
    ZV_ZVTransactionRef lockResourceAtPath(const std::optional<std::string>& path, const std::string& withETag);
    ZV_ZVTransactionRef lockResourceAtPath(const std::optional<std::string>& path, double withDuration);
    ZV_ZVTransactionRef lockResourceAtPath(const std::optional<std::string>& path, double withDuration,
                                           const std::string& andETag);
    // Sets the storage session's default lock owner first; it stays for later locks.
    ZV_ZVTransactionRef _lockResourceAtPath(const std::optional<std::string>& path, double withDuration,
                                            const std::optional<std::string>& andOwner);
    // Relock and unlock use the cached token of the path itself, else ask the server; with no
    // token they fail at once ("QDGeneralErrorDomain" 100) and send nothing.
    ZV_ZVTransactionRef relockResourceAtPath(const std::optional<std::string>& path);
    ZV_ZVTransactionRef relockResourceAtPath(const std::optional<std::string>& path, double withDuration);
    ZV_ZVTransactionRef _relockResourceAtPath(const std::optional<std::string>& path, double withDuration,
                                              const std::optional<std::string>& andOwner);
    ZV_ZVTransactionRef unlockResourceAtPath(const std::optional<std::string>& path);

    // The cache, by service path.
    void _setLockToken(const std::optional<std::string>& token, const std::optional<std::string>& forURI,
                       double withDuration);
    void _removeLockTokenForURI(const std::optional<std::string>& uri);
    std::optional<std::string> _lockTokenForURI(const std::optional<std::string>& uri, bool orForParent) const;
    // With the walk to the nearest locked ancestor.
    std::optional<std::string> _lockTokenForURI(const std::optional<std::string>& uri) const;
    // "name:owner:path" of the credentials and the escaped service path, slashes collapsed.
    std::string _lockIdentifierForURI(const std::string& uri) const;
    // The token the server reports for the service path (a PROPFIND run on this thread).
    std::optional<std::string> _queryServerForLockToken(const std::string& uri);

    void _lockRequestPostHandler(const ZV_ZVTransactionRef& transaction);
    void _unlockRequestPostHandler(const ZV_ZVTransactionRef& transaction);

    std::string className() const override { return "ZVKovraSession"; }
    std::string description() const override;  // never shows the password

private:
    Ref selfRef() { return std::static_pointer_cast<ZV_ZVKovraSession>(shared_from_this()); }
    ZV_ZVTransactionRef _lockResourceAtPathWithETag(const std::optional<std::string>& path, double duration,
                                                    const std::optional<std::string>& owner,
                                                    const std::optional<std::string>& eTag);
    ZV_ZVTransactionRef _relockOrUnlock(const std::optional<std::string>& path, std::optional<double> relockDuration);

    // Guards the fields below (a leaf lock: never held while calling out or making a session).
    mutable std::mutex _stateLock;
    ZV_ZVCredentialRef _credentialsRef;
    std::optional<std::string> _ownerValue;
    std::weak_ptr<ZV_ZVTransactionDelegate> _hostDelegate;
    std::optional<std::string> _clientIDValue;
    qk::ObjectRef _commentStoreRef;

    // Guards the four WebDAV sessions: each is made once, even when threads ask together.
    mutable std::mutex _sessionsLock;
    std::shared_ptr<ZV_DAVSession> _sessionDataRef;
    std::shared_ptr<ZV_DAVSession> _indexSessionRef;
    std::shared_ptr<ZV_DAVSession> _reportingSessionRef;
    std::shared_ptr<ZV_DAVSession> _mpConfigSessionRef;

    std::atomic<bool> _synchronousFlag{false};
    std::atomic<double> _lockDuration{300.0};
    std::atomic<bool> _checked{false};
    std::atomic<bool> _checkPreAuthFlag{true};
    std::atomic<bool> _autoDispatch{true};
    std::atomic<bool> _normalize{true};
    std::atomic<bool> _secure{false};
    std::atomic<bool> _iaChecked{false};
    std::mutex _authLockMutex;
    std::mutex _iaLockMutex;
};

using ZV_ZVKovraSessionRef = std::shared_ptr<ZV_ZVKovraSession>;
