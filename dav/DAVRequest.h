// One WebDAV exchange run as an operation: a method, an escaped URI with an optional query
// string, request headers, an optional body, and the response-body readers that consume the
// answer. Its session is its group and builds its HTTP messages; every standard and service
// request is a subclass that sets method, headers, body and readers when it is made and maps
// the outcome to an error in finalizeOperation.
//
// A request runs on one thread: every stream event, the body source and the end happen on the
// thread that runs dispatch. Accessors of results are meant for after the run (progress and
// the mark are safe at any time).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "async/AYOperation.h"
#include "QuindleKit/Data.h"
#include "QuindleKit/RunLoop.h"
#include "QuindleKit/URL.h"
#include "QuindleKit/Value.h"
#include "platform/http/HTTPMessage.h"
#include "platform/http/HTTPStream.h"
#include "QuindleKit/AYError.h"
#include "QuindleKit/ZVErrors.h"
#include "dav/DAVResponseBodyReader.h"

class ZV_DAVSession;

// Private-value keys under which a request keeps its readers and results.
extern const char* const ZV__DAVGetReaderInfo;              // "_DAVGetReaderInfo"
extern const char* const ZV__DAVMultiStatusBodyReaderInfo;  // "_DAVMultiStatusBodyReaderInfo"
extern const char* const ZV__DAVLockBodyReaderInfo;         // "_DAVLockBodyReaderInfo"
extern const char* const ZV__ZVDAVDataReaderInfo;           // "_QDDAVDataReaderInfo"
extern const char* const ZV__DAVResourceInfosInfo;          // "_DAVResourceInfosInfo"
extern const char* const ZV__DAVMembersInfo;                // "_DAVMembersInfo"
extern const char* const ZV__DAVDependenciesListInfo;       // "_DAVDependenciesListInfo"

// Notifications of a request and their user-info keys.
extern const char* const ZV_DAVAcceptingHeadersNotification;   // "DAVAcceptingHeadersNotification"
extern const char* const ZV_DAVRequestReadDataNotification;    // "DAVRequestReadDataNotification"
extern const char* const ZV_DAVRequestPutDataNotification;     // "DAVRequestPutDataNotification"
extern const char* const ZV_DAVRequestCompletionNotification;  // "DAVRequestCompletionNotification" (never posted)
extern const char* const ZV_DAVResponseHTTPStatus;
extern const char* const ZV_DAVResponseContentLength;
extern const char* const ZV_DAVResponseHeaders;
extern const char* const ZV_DAVResponseDataChunk;
extern const char* const ZV_DAVResponseReadLength;
extern const char* const ZV_DAVRequestPutLength;
extern const char* const ZV_DAVRequestContentLength;

// "DAVErrorDomain" and its codes are declared in QuindleKit/ZVErrors.h.
extern const char* const ZV_DAVXMLRPCDomain;             // "DAVXMLRPCDomain"
extern const char* const ZV_DAVHTTPErrorDomain;          // "DAVHTTPErrorDomain" (unused)
extern const char* const ZV_DAVKXNetworkHTTPErrorDomain;  // "DAVKXNetworkHTTPErrorDomain" (unused)

// The marks of a request's exchange.
inline constexpr int ZV_kDAVMarkStreamOpened = 1;
inline constexpr int ZV_kDAVMarkBodySent = 2;
inline constexpr int ZV_kDAVMarkHeadersReceived = 3;
inline constexpr int ZV_kDAVMarkDataReceived = 4;

// An error of "DAVErrorDomain" with the code.
ZV_AYErrorRef ZV_DAVError(int32_t code);

class ZV_DAVRequest : public ZV_AYOperation {
public:
    using Ref = std::shared_ptr<ZV_DAVRequest>;

    // --- Creation (nullptr for a nil session) ----------------------------------------------
    // The URI unescaped; it is escaped here.
    static Ref requestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& method,
                                  const std::string& URI);
    static Ref requestWithSessionPath(const std::shared_ptr<ZV_DAVSession>& session, const std::string& method,
                                      const std::string& path);
    static Ref requestWithSessionEscapedURI(const std::shared_ptr<ZV_DAVSession>& session, const std::string& method,
                                            const std::string& escapedURI);
    // A new session made from the URL, and the URL's path; nullptr when no session results.
    static Ref requestWithURL(const qk::URL& url, const std::string& method);

    // The same for a request kind (a subclass that inherits this class's constructor): the
    // unescaped path is escaped; the URL's path is taken as written (it is escaped already).
    template <class Kind>
    static std::shared_ptr<Kind> makeWithSessionPath(const std::shared_ptr<ZV_DAVSession>& session,
                                                     const std::string& method, const std::string& path) {
        if (!session) return nullptr;
        return std::make_shared<Kind>(session, method, _escapedPath(path));
    }
    template <class Kind>
    static std::shared_ptr<Kind> makeWithURL(const qk::URL& url, const std::string& method) {
        auto session = _sessionForURL(url);
        if (!session) return nullptr;
        return std::make_shared<Kind>(std::move(session), method, _escapedURIOfURL(url));
    }

    // Subclasses are made with std::make_shared through this constructor; the URI is already
    // escaped. The session must not be nil (the factories check it).
    ZV_DAVRequest(std::shared_ptr<ZV_DAVSession> session, std::string method, std::string escapedURI);
    ~ZV_DAVRequest() override;

    // A copy for a new launch: same session, method, URI, headers, content type, query string, body,
    // method-header flag, password flag and the same readers (each reset); all response
    // state starts afresh with attempt 1.
    ZV_AYOperationRef clone() const override;

    // --- Configuration (before dispatch) ------------------------------------------------
    // Sent unchanged, replacing a same-named header of the session.
    void setHeader(const std::string& name, const std::optional<std::string>& value);
    qk::Dictionary requestHeaders() const;
    void setRequestBodyWithData(qk::DataRef data);
    // The string's bytes in the encoding (ZV_StringEncoding); no body when it has no form there.
    void setRequestBodyWithString(const std::string& text, uint32_t encoding);
    qk::DataRef requestBodyData() const;
    void setRequestLength(int64_t length) { _requestLength.store(length); }
    int64_t requestLength() const { return _requestLength.load(); }

    void addResponseBodyReader(const DAVResponseBodyReaderRef& reader);
    // The reader kept under a private-value key (ZV__DAVGetReaderInfo...), or nullptr when
    // none of that class is.
    template <class Reader = DAVResponseBodyReader>
    std::shared_ptr<Reader> readerForKey(std::string_view key) const {
        auto value = infoForKey(key);
        return value ? value->objectAs<Reader>() : nullptr;
    }
    void resetReaders();
    std::vector<DAVResponseBodyReaderRef> bodyReaders() const;
    std::vector<DAVResponseBodyReaderRef> acceptingReaders() const;

    void setQueryString(const std::optional<std::string>& query);
    const std::optional<std::string>& queryString() const { return _queryString; }
    // The escaped URI, with "?" and the query string when one is set.
    std::string uri() const;
    // The session's URL for uri(); nullptr when the session cannot make one.
    qk::URLRef url() const;

    void setContentType(const std::optional<std::string>& contentType);
    std::optional<std::string> contentType() const;
    void setDoIncludeMethodHeader(bool include) { _includeMethodHeader = include; }
    bool doIncludeMethodHeader() const { return _includeMethodHeader; }

    // "If" of a request on a locked resource: "(<token>)"; for a list, one entry per token,
    // "()" for a null entry, separated by blanks; an empty list sets nothing. Tokens come from
    // servers: one holding CR, LF or NUL is refused (false, nothing set, a log line without it).
    bool grantRequestWithLockToken(const std::string& token);
    bool grantRequestWithLockTokens(const std::vector<std::optional<std::string>>& tokens);

    void _forceSuccessForStatusCodes(const std::set<int64_t>& codes);
    bool _doForceSuccessForStatusCode(int64_t code) const;

    // The body carries a password (account information, comment sign-in, secondary-user
    // calls): the debug dump leaves it out.
    void _setBodyCarriesPassword(bool carries) { _bodyCarriesPassword = carries; }
    bool _doesBodyCarryPassword() const { return _bodyCarriesPassword; }

    std::optional<std::string> username() const;
    std::optional<std::string> password() const;
    void setUsername(const std::optional<std::string>& username, const std::optional<std::string>& password);

    // --- Results (of the current or last exchange; safe from any thread) -------------------
    uint32_t httpStatusCode() const;
    std::optional<std::string> httpStatus() const;
    qk::Dictionary responseHeaders() const;
    int64_t responseContentLength() const;
    int64_t readLength() const;
    int64_t putLength() const;
    bool requestRedirected() const { return _redirected.load(); }
    int64_t operationProgress() override { return readLength(); }
    int64_t operationTotal() override { return responseContentLength(); }
    int32_t _attemptNum() const override { return _attemptNumber.load(); }
    qk::DataRef _responseData() const;
    void _setResponseData(qk::DataRef data);
    // The data of the first standard reader kept under the lock, data, get or multistatus key.
    qk::DataRef _responseBodyFromReader() const;
    // The message and response of the current (or last) exchange.
    qk::HTTPMessageRef lastRequestMessage() const;
    qk::HTTPMessageRef lastResponseMessage() const;
    // How often it was called before for that code (301 counts as 307); counts this call.
    int32_t attemptForHTTPCode(int32_t code);
    std::shared_ptr<ZV_DAVSession> session() const { return _session; }
    const std::string& method() const { return _method; }
    std::string description() const override;
    std::string className() const override { return "DAVRequest"; }

    // --- Hooks ------------------------------------------------------------------------
    virtual void initBeforeDispatch() {}
    bool isRunLoopBased() const override { return true; }

    // --- Run -------------------------------------------------------------------------------
    void dispatch() override;
    // Why an exchange starts: the first of the request, a re-issue after a redirection or a
    // challenge (the builder answers the previous response), or a retry after a transport
    // failure (a clean start: nothing of the failed exchange's response is carried over).
    enum class ExchangeStart { First, Reissue, Retry };
    // Starts an exchange; true when its stream is open.
    bool _initHTTPRequest(ExchangeStart start = ExchangeStart::First);
    void _readStreamEvent(qk::HTTPStreamEvent event);
    // True when the response is accepted (not re-issued, not failed).
    bool _computeHeaders();
    void endOperationWithError(ZV_AYErrorRef error) override;
    // A synchronous run on another thread is ended on its own thread, promptly.
    void abortOperation() override;
    bool _doRetryAfterError(const ZV_AYErrorRef& error) const;
    void _setDoRetry(bool retry) { _doRetry = retry; }

    // Used by the session's message builder: copies the request headers into the message
    // and makes the stream (a streamed-request stream over the body source when there is a
    // body); nullptr when none could be made.
    qk::HTTPStreamRef newStreamWithRequestMessage(const qk::HTTPMessageRef& message);

    // The method is safe to send again after the server may have acted on it.
    static bool _isIdempotentMethod(const std::string& method);

    // Body source callbacks (the stream pulls the body from these, on the request's thread).
    bool _bodyStreamOpen(qk::StreamError* error, bool* openComplete);
    bool _bodyStreamCanRead() const;
    int64_t _bodyStreamRead(uint8_t* buffer, size_t length, qk::StreamError* error, bool* atEOF);
    bool _bodyStreamRewind();

protected:
    // For clone().
    ZV_DAVRequest(const ZV_DAVRequest& source);

    std::shared_ptr<ZV_DAVRequest> selfRequest() {
        return std::static_pointer_cast<ZV_DAVRequest>(shared_from_this());
    }

private:
    // For the creators: the session a whole URL names, the escaped form of a path, and a URL's
    // escaped URI.
    static std::shared_ptr<ZV_DAVSession> _sessionForURL(const qk::URL& url);
    static std::string _escapedPath(const std::string& path);
    static std::string _escapedURIOfURL(const qk::URL& url);

    class BodySource;
    struct Exchange;
    // Where a request's run stands; every change goes through _enterPhase (a trace line at
    // debug level).
    enum class Phase { Created, Exchanging, Reissuing, Retrying, Ended };

    void _enterPhase(Phase phase);
    std::shared_ptr<Exchange> _currentExchange() const;
    void _releaseBodyStream();
    void _requestDump(const qk::HTTPMessage& message) const;
    void _responseDump(const Exchange& exchange) const;
    void _endAfterReaders();
    void _handleStreamError();
    void _performSyncAbort();
    // Hands a chunk (nullptr: the end) to a reader; false when the reader failed (it set an
    // error, or threw: then the error is set here).
    bool _feedReader(const DAVResponseBodyReaderRef& reader, const qk::DataRef& data);
    bool _readerAccepts(const DAVResponseBodyReaderRef& reader, uint32_t statusCode);
    bool _connectionMayHaveActed() const;

    std::shared_ptr<ZV_DAVSession> _session;
    std::string _method;
    std::string _escapedURI;
    std::vector<DAVResponseBodyReaderRef> _bodyReaders;
    qk::Dictionary _requestHeaders;
    std::map<int32_t, int32_t> _attemptDictionary;
    qk::DataRef _requestBodyData;
    std::atomic<int64_t> _requestLength{-2};
    bool _includeMethodHeader = false;
    std::optional<std::string> _contentType;
    std::optional<std::string> _queryString;
    std::atomic<bool> _redirected{false};
    qk::DataRef _responseDataKept;
    std::atomic<int32_t> _attemptNumber{1};
    bool _doRetry = false;
    std::set<int64_t> _successCodes;
    bool _bodyCarriesPassword = false;
    Phase _phase = Phase::Created;

    // The current exchange: replaced (never reset field by field) for each exchange. Only the
    // running thread replaces it or writes its response fields, under the lock; other threads
    // read the results under the lock. The lock also guards the use counts and the kept data.
    mutable std::mutex _exchangeLock;
    std::shared_ptr<Exchange> _exchange;
    // The body source newStreamWithRequestMessage made for the exchange being built.
    std::shared_ptr<BodySource> _preparedBody;

    // A run in progress: the run loop of the running thread and the source through which an
    // abort from another thread reaches it.
    mutable std::mutex _runLock;
    qk::RunLoopRef _runLoop;
    std::shared_ptr<qk::RunLoopSource> _abortSource;
    std::atomic<bool> _syncAbortRequested{false};
    std::atomic<bool> _running{false};
};

using ZV_DAVRequestRef = std::shared_ptr<ZV_DAVRequest>;

// Request kinds that hand a response body to their caller (`data`: the standard get and post,
// the service's GET and POST) also derive from this, so that a transaction wrapping any
// operation can ask for it.
class DAVDataAnswering {
public:
    virtual ~DAVDataAnswering() = default;
    virtual qk::DataRef data() = 0;
};
