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
#include "QuindleKit/Data.h"
#include "QuindleKit/Date.h"
#include "QuindleKit/ZVStorageKeys.h"

class ZV_AYOperation;
class ZV_DAVSession;
class ZV_ThreadSafeMutableDictionary;
class ZV_ZVKovraSessionServices;
class ZV_DAVRequest;

// A byte range as (location, length): bytes location through location + length - 1.
struct ZV_ByteRange {
    uint64_t location = 0;
    uint64_t length = 0;
};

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
    // The same without the credential check: the raw protocol calls and the quota.
    ZV_ZVTransactionRef _dispatchRequestWithoutCheck(const std::shared_ptr<ZV_AYOperation>& request,
                                                     PostHandler withPostHandler, bool requiringResult);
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

    // --- Data and file transfer ------------------------------------------------------------
    // Each builds one request for the service path of the caller's path and dispatches it as
    // _dispatchRequest does; nullptr when the request cannot be built. A refused path gives the
    // refused-path transaction. Header and query dictionaries map names to string values (an
    // empty dictionary adds nothing).
    ZV_ZVTransactionRef getDataAtPath(const std::optional<std::string>& path);
    // If-Modified-Since from the date (none for nullopt); a 304 answer succeeds with no data.
    ZV_ZVTransactionRef getDataAtPath(const std::optional<std::string>& path,
                                      const std::optional<qk::Date>& ifModifiedSince);
    // Bytes location through location + length - 1, in 64 bits. A length of 0, or a range
    // whose last byte lies beyond 2^64 - 1, fails at once ("QDGeneralErrorDomain" 100, the
    // reason in its description) and sends nothing.
    ZV_ZVTransactionRef getDataAtPath(const std::optional<std::string>& path,
                                      const std::optional<qk::Date>& ifModifiedSince, ZV_ByteRange withByteRange);
    // The range only when rangeEnd > rangeStart (both inclusive), else the whole body; into the
    // local file when one is named (created exclusively; a destination that cannot be created
    // fails at once with "QDGeneralErrorDomain" 100).
    ZV_ZVTransactionRef getDataAtPath(const std::optional<std::string>& path,
                                      const std::optional<qk::Date>& ifModifiedSince, uint64_t rangeStart,
                                      uint64_t rangeEnd, const std::optional<std::string>& localDestination);
    ZV_ZVTransactionRef getDataAtPath(const std::optional<std::string>& path, const qk::Dictionary& withHeaders,
                                      const qk::Dictionary& andQueryParameters);

    // Stores carry the lock token of the path or of its nearest locked ancestor.
    ZV_ZVTransactionRef putData(qk::DataRef data, const std::optional<std::string>& toPath);
    ZV_ZVTransactionRef putData(qk::DataRef data, const std::optional<std::string>& toPath,
                                const qk::Dictionary& withHeaders);
    // "Content-Range: bytes location-(location + length - 1)/*", one byte included; the range
    // is refused as for the fetch.
    ZV_ZVTransactionRef putData(qk::DataRef data, const std::optional<std::string>& toPath,
                                ZV_ByteRange withByteRange);
    ZV_ZVTransactionRef putData(qk::DataRef data, const std::optional<std::string>& toPath,
                                ZV_ByteRange withByteRange, const qk::Dictionary& andHeaders);
    // The range only when rangeStart != rangeEnd; nullptr (nothing sent) when rangeEnd < rangeStart.
    ZV_ZVTransactionRef putData(qk::DataRef data, const std::optional<std::string>& toPath,
                                const qk::Dictionary& withHeaders, uint64_t rangeStart, uint64_t rangeEnd);
    // The local file mapped read-only as the body. Throws qk::InvalidArgumentException ("Failed
    // to read data from local path: '...'", also logged) when it cannot be mapped.
    ZV_ZVTransactionRef putLocalFileAtPath(const std::string& localPath, const std::optional<std::string>& toPath);
    ZV_ZVTransactionRef putLocalFileAtPath(const std::string& localPath, const std::optional<std::string>& toPath,
                                           const qk::Dictionary& withHeaders);

    // The service's create method with properties (no lock token, no post-handler).
    ZV_ZVTransactionRef _createCollectionAtPath(const std::optional<std::string>& path,
                                                const std::optional<qk::Dictionary>& withProps);
    ZV_ZVTransactionRef _uploadData(qk::DataRef data, const std::optional<std::string>& toPath,
                                    const std::optional<qk::Dictionary>& withProps, const qk::Dictionary& andHeaders);
    ZV_ZVTransactionRef _uploadData(qk::DataRef data, const std::optional<std::string>& toPath,
                                    const std::optional<qk::Dictionary>& withProps);
    // nullptr for a local file that cannot be read.
    ZV_ZVTransactionRef _uploadLocalFileAtPath(const std::string& localPath, const std::optional<std::string>& toPath,
                                               const std::optional<qk::Dictionary>& withProps,
                                               const qk::Dictionary& andHeaders);
    ZV_ZVTransactionRef _uploadLocalFileAtPath(const std::string& localPath, const std::optional<std::string>& toPath,
                                               const std::optional<qk::Dictionary>& withProps);

    // Any method: the result is the response body. nullptr for a nil method or path.
    ZV_ZVTransactionRef _issueRequestWithMethod(const std::optional<std::string>& method,
                                                const std::optional<std::string>& path,
                                                const qk::Dictionary& headers, const qk::Dictionary& queryParameters,
                                                qk::DataRef andBody);
    ZV_ZVTransactionRef _issueHeadForResourceAtPath(const std::optional<std::string>& path,
                                                    const qk::Dictionary& withHeaders);
    // The result is the raw response data.
    ZV_ZVTransactionRef _postData(qk::DataRef data, const std::optional<std::string>& toPath,
                                  const qk::Dictionary& withHeaders);

    // Each key with a value is set as a header (nothing for a nil request).
    static void _addHeaders(const qk::Dictionary& headers, const std::shared_ptr<ZV_DAVRequest>& toRequest);
    // "k1=v1&k2=v2", keys and values URL-quoted, in the dictionary's order; set only when not
    // empty.
    static void _addQueryParameters(const qk::Dictionary& parameters, const std::shared_ptr<ZV_DAVRequest>& toRequest);
    // RFC 1123 in GMT ("Tue, 15 Nov 1994 08:12:31 GMT"); nullopt for none.
    static std::optional<std::string> _strFromKTDate(const std::optional<qk::Date>& date);

    void _getRequestPostHandler(const ZV_ZVTransactionRef& transaction);
    void _genericRequestPostHandler(const ZV_ZVTransactionRef& transaction);

    // --- Resource operations ------------------------------------------------------------
    // The lock tokens of the paths involved go with each request. Overlay, unzip and the two
    // batches report per-path failures as their result (path -> {ZV_kZVHttpStatusCode, ...})
    // with the error "QDGeneralErrorDomain" 150.
    // A delete refused by other locks has the blocking resources as its result.
    ZV_ZVTransactionRef deleteResourceAtPath(const std::optional<std::string>& path);
    ZV_ZVTransactionRef copyResourceAtPath(const std::optional<std::string>& path,
                                           const std::optional<std::string>& toPath);
    ZV_ZVTransactionRef moveResourceAtPath(const std::optional<std::string>& path,
                                           const std::optional<std::string>& toPath);
    // The service's put-from: toPath gets the body of path.
    ZV_ZVTransactionRef putResourceAtPath(const std::optional<std::string>& path,
                                          const std::optional<std::string>& toPath);
    ZV_ZVTransactionRef overlayResourceAtPath(const std::optional<std::string>& path,
                                              const std::optional<std::string>& ontoPath);
    // Extracts the archive into the collection that holds it.
    ZV_ZVTransactionRef unzipArchiveAtPath(const std::optional<std::string>& path);
    ZV_ZVTransactionRef makeCollectionAtPath(const std::optional<std::string>& path);
    ZV_ZVTransactionRef makeCollectionAtPath(const std::optional<std::string>& path,
                                             bool includingIntermediateCollections);
    ZV_ZVTransactionRef _makeCollectionsAtPaths(const std::vector<std::string>& paths);
    // Caller path -> property dictionary.
    ZV_ZVTransactionRef _setPropertiesForResourcesAtPaths(const qk::Dictionary& propertiesForPaths);
    // Service-path forms of copy and move.
    ZV_ZVTransactionRef _copySource(const std::string& source, const std::string& toDestination);
    ZV_ZVTransactionRef _moveSource(const std::string& source, const std::string& toDestination);
    // The caller-side path of a multistatus href: its path (a trailing "/" kept), without the
    // first segment, unescaped.
    static std::string _pathFromHref(const std::string& href);

    void _deleteRequestPostHandler(const ZV_ZVTransactionRef& transaction);
    void _makePathRequestPostHandler(const ZV_ZVTransactionRef& transaction);
    void _makeCollectionsRequestPostHandler(const ZV_ZVTransactionRef& transaction);
    void _setPropertiesRequestPostHandler(const ZV_ZVTransactionRef& transaction);
    void _overlayRequestPostHandler(const ZV_ZVTransactionRef& transaction);
    void _unzipRequestPostHandler(const ZV_ZVTransactionRef& transaction);

    // --- Properties, listing and queries --------------------------------------------------
    // The members (hidden names too) as resource info dictionaries.
    ZV_ZVTransactionRef listCollectionAtPath(const std::optional<std::string>& path);
    // Depth 1 without the collection itself; the result is the array of property results.
    ZV_ZVTransactionRef _listCollectionAtPath(const std::optional<std::string>& path, const qk::Array& lookingForProps);
    ZV_ZVTransactionRef _issuePropFindAtPath(const std::optional<std::string>& path, const std::string& withDepth,
                                             const qk::Array& lookingForProps, bool includingParent);
    ZV_ZVTransactionRef _issuePropFindAtPath(const std::optional<std::string>& path, const std::string& withDepth,
                                             const qk::Array& lookingForProps);
    // The namespace is not used (the property names are expanded already).
    ZV_ZVTransactionRef _issuePropFindAtPathInNameSpace(const std::optional<std::string>& path,
                                                        const std::string& withDepth, const qk::Array& lookingForProps,
                                                        const std::optional<std::string>& inNameSpace);
    ZV_ZVTransactionRef _issuePropPatchAtPath(const std::optional<std::string>& path, const qk::Dictionary& updatingProps,
                                              const std::optional<std::string>& inNameSpace);
    ZV_ZVTransactionRef _issuePropPatchAtPath(const std::optional<std::string>& path, const qk::Dictionary& updatingProps);
    ZV_ZVTransactionRef extendedAttributesAtPath(const std::optional<std::string>& path);
    // {ZV_kZVLastModified, ZV_kZVContentLength} as far as the answer gives them.
    ZV_ZVTransactionRef basicAttributesAtPath(const std::optional<std::string>& path);
    ZV_ZVTransactionRef _attributes(const std::vector<std::string>& properties, const std::optional<std::string>& atPath);
    // Succeeds with true when the resource exists; fails (404, error type 104) when it does not.
    ZV_ZVTransactionRef doesResourceExistAtPath(const std::optional<std::string>& path);
    // Synchronous whatever the session's mode, no credential check, no delegate: true exactly
    // when the resource was found; false for any failure.
    bool resourceExistsAtPath(const std::optional<std::string>& path);
    // {ZV_kZVKovraQuotaInBytes, ZV_kZVKovraSpaceUsedInBytes}, -1 for a value not given.
    ZV_ZVTransactionRef quotaAttributes();
    // The version records of the service's version feed.
    ZV_ZVTransactionRef versionInfoForResourceAtPath(const std::optional<std::string>& path,
                                                     const qk::Dictionary& withQualifiers);
    // The member's e-mail alias records; an empty array when there is no alias file.
    ZV_ZVTransactionRef _getEmailAliasesIfModifiedSince(const std::optional<qk::Date>& date);
    // The alias records of an alias file; nullopt for no data, a document that does not parse,
    // or one that holds no alias.
    static std::optional<qk::Array> _aliasesFromXMLData(const qk::DataRef& data);

    void _listRequestPostHandler(const ZV_ZVTransactionRef& transaction);
    void _propFindRequestPostHandler(const ZV_ZVTransactionRef& transaction);
    void _attributesRequestPostHandler(const ZV_ZVTransactionRef& transaction);
    void _basicAttributesRequestPostHandler(const ZV_ZVTransactionRef& transaction);
    void _doesResourceExistRequestPostHandler(const ZV_ZVTransactionRef& transaction);
    void _quotaAttributesRequestPostHandler(const ZV_ZVTransactionRef& transaction);
    void _versionInfoPostHandler(const ZV_ZVTransactionRef& transaction);
    void _getEmailAliasesPostHandler(const ZV_ZVTransactionRef& transaction);

    // --- The file-manager view (ZVKovraFileManager) ---------------------------------------
    // Synchronous calls that block until the server has answered, also on an asynchronous
    // session, and answer plain values: every failure is false or nullopt/nullptr. The
    // handler and attribute arguments are accepted and not used.
    bool fileExistsAtPath(const std::optional<std::string>& path);
    bool fileExistsAtPath(const std::optional<std::string>& path, bool* isDirectory);
    bool removeFileAtPath(const std::optional<std::string>& path, const qk::ObjectRef& handler);
    bool createFileAtPath(const std::optional<std::string>& path, qk::DataRef contents,
                          const std::optional<qk::Dictionary>& attributes);
    bool createDirectoryAtPath(const std::optional<std::string>& path, const std::optional<qk::Dictionary>& attributes);
    // The members' display names in listing order; nullopt when there are none.
    std::optional<std::vector<std::string>> directoryContentsAtPath(const std::optional<std::string>& path);
    // The body when the fetch succeeded with a 2xx status.
    qk::DataRef contentsAtPath(const std::optional<std::string>& path);
    // Between the local file system and the disk, either way, or within one side: a path is
    // local when a local file exists there (the destination: when its local parent exists).
    // Never replaces an existing destination.
    bool copyPath(const std::optional<std::string>& source, const std::optional<std::string>& toPath,
                  const qk::ObjectRef& handler);
    bool movePath(const std::optional<std::string>& source, const std::optional<std::string>& toPath,
                  const qk::ObjectRef& handler);
    // A local file or tree to a remote path that does not exist yet. On failure what this call
    // created remotely is removed again, and nothing else.
    bool _uploadPath(const std::optional<std::string>& localPath, const std::optional<std::string>& toPath);
    bool _uploadLocalFileAtPath(const std::string& localPath, const std::string& toPath);
    // A remote file or tree to a local path that does not exist yet. Local names come from the
    // members' hrefs; a name that could leave the destination fails the download. Written into
    // a private temporary directory and moved into place only when complete, never replacing
    // anything: a failed download leaves nothing at the destination.
    bool _downloadPath(const std::optional<std::string>& remotePath, const std::optional<std::string>& toPath);
    bool _downloadFile(const std::string& remotePath, const std::string& toPath);
    bool _downloadDir(const std::string& remotePath, const std::string& toPath);
    // The members' info dictionaries of a listing (hidden names too); nullopt when it fails.
    std::optional<qk::Array> _detailedContentsAtPath(const std::string& remotePath);
    // Runs the request now in a synchronous transaction without delegate, with the credential
    // check; whether it succeeded.
    bool _synchronousTransactionStatus(const std::shared_ptr<ZV_AYOperation>& request, bool requiringResult);

    std::string className() const override { return "ZVKovraSession"; }
    std::string description() const override;  // never shows the password

private:
    Ref selfRef() { return std::static_pointer_cast<ZV_ZVKovraSession>(shared_from_this()); }
    // The transaction both dispatch forms make: this session's synchronous flag and delegate,
    // the credential check as pre-handler when asked, the post-handler, notes and result flag;
    // dispatched when auto-dispatch is on.
    ZV_ZVTransactionRef _transactionForRequest(const std::shared_ptr<ZV_AYOperation>& request,
                                               PostHandler withPostHandler, qk::Value andNotes, bool requiringResult,
                                               bool checkingCredentials);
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

// The path helpers of the file-manager view.
// Without one trailing "/" ("/" becomes ""); nullopt for nullopt.
QK_EXPORT std::optional<std::string> _removeTrailingSlash(const std::optional<std::string>& path);
// The text after the last "/" once one trailing "/" is removed; a text without any other "/"
// is returned as given ("a/" stays "a/", "/" stays "/"); nullopt and "" as they are.
QK_EXPORT std::optional<std::string> ZV__lastPathComponent(const std::optional<std::string>& path);
// Cut at the last "/" (the "/" and what follows removed); empty when there is none.
QK_EXPORT std::string& _getPathPrefix(std::string& path);
