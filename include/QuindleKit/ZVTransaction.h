// The transaction: the one object through which every network call of the library hands its
// outcome to the host. It wraps one operation (a WebDAV request or any other operation) and
// answers what the host asks about it: state, success, HTTP status, error type, result and
// byte counts. It also runs the call (synchronously, or on the worker pool with a callback to
// the host delegate on the thread that created it), and carries abort and retry.
//
// Host-facing: ZV_ZVTransactionDelegate and the "Host interface" section below. The rest is
// used by the facades, their handlers and the transaction factory.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QuindleKit/AYError.h"
#include "QuindleKit/Data.h"
#include "QuindleKit/Date.h"
#include "QuindleKit/Export.h"
#include "QuindleKit/Object.h"
#include "QuindleKit/RunLoop.h"
#include "QuindleKit/Value.h"
#include "QuindleKit/ZVErrors.h"

namespace qk {
class Port;
class PortMessage;
using PortRef = std::shared_ptr<Port>;
}  // namespace qk

class ZV_AYOperation;
using ZV_AYOperationRef = std::shared_ptr<ZV_AYOperation>;
class ZV_ZVTransaction;
class ZV_MiddlemanDelegate;
class ZV_ThreadSafeMutableDictionary;

// Key of a handler dictionary under which a facade leaves the transaction it ran.
QK_EXPORT extern const char* const ZV_kZVReturnedTransactionKey;  // "ReturnedTransaction"

// The host delegate of asynchronous transactions, held weakly: a delegate that is gone is not
// called. transactionSuccessful and transactionHadError arrive on the thread that created the
// transaction while it runs its run loop in a common mode; transactionAborted on the thread
// that called abort. At most one of the three per run. An exception thrown from any of them
// is caught and logged; it never reaches the run loop.
class QK_EXPORT ZV_ZVTransactionDelegate {
public:
    virtual ~ZV_ZVTransactionDelegate() = default;
    virtual void transactionSuccessful(const std::shared_ptr<ZV_ZVTransaction>& transaction) { (void)transaction; }
    virtual void transactionHadError(const std::shared_ptr<ZV_ZVTransaction>& transaction) { (void)transaction; }
    virtual void transactionAborted(const std::shared_ptr<ZV_ZVTransaction>& transaction) { (void)transaction; }
};

class QK_EXPORT ZV_ZVTransaction : public qk::Object {
    struct Token {};

public:
    using Ref = std::shared_ptr<ZV_ZVTransaction>;
    // A pre- or post-handler: the facade's method bound to its target, called with the
    // transaction. What it throws is swallowed.
    using Handler = std::function<void(const Ref& transaction)>;

    // _transactionWithRequest:synchronousFlag:delegate:. Call on the thread that is to receive
    // the delegate callbacks.
    static Ref _transactionWithRequest(const ZV_AYOperationRef& request, bool synchronousFlag,
                                       std::weak_ptr<ZV_ZVTransactionDelegate> delegate);

    explicit ZV_ZVTransaction(Token);
    ~ZV_ZVTransaction() override;
    ZV_ZVTransaction(const ZV_ZVTransaction&) = delete;
    ZV_ZVTransaction& operator=(const ZV_ZVTransaction&) = delete;

    // --- Host interface ------------------------------------------------------------------
    const std::string& transactionID() const { return _identifier; }
    const std::string& identifier() const { return _identifier; }
    qk::ObjectRef context() const;
    void setContext(qk::ObjectRef context);
    std::optional<std::string> method() const;
    // The request's URI without the member name and with escapes undone.
    std::optional<std::string> uri() const;
    // Finished or aborted.
    bool isFinished() const { return _finished.load() || _aborted.load(); }
    // 1 pending, 2 started, 3 succeeded, 4 aborted, 5 failed.
    int32_t transactionState() const;
    bool isSuccessful() const;
    int32_t httpStatusCode() const;
    // -1 no failure (not finished, aborted and not finished, or successful); 100 general, 101
    // not authorised, 102 storage full, 103 network unreachable, 104 not found or
    // unavailable, 105 service fault, 106 timed out; a "QDGeneralErrorDomain" code passes.
    int32_t errorType() const;
    int64_t bytesTransferred() const;
    int64_t contentLength() const;
    // The request's downloaded body, as a snapshot whose bytes and length belong together.
    qk::DataRef resultData() const;
    qk::Value result() const { return _result(); }
    // Runs a finished transaction again with a copy of its request; nothing otherwise.
    void retry();
    // Nothing once finished (or once its request has ended and the finish is under way).
    void abort();
    std::string description() const override;
    std::string className() const override { return "ZVTransaction"; }

    // --- Library interface ---------------------------------------------------------------
    ZV_AYOperationRef _request() const;
    void _setRequest(const ZV_AYOperationRef& request);
    ZV_AYOperationRef _parentRequest() const;
    void _setParentRequest(const ZV_AYOperationRef& parent);
    std::shared_ptr<ZV_ZVTransactionDelegate> _delegate() const { return _delegateRef.lock(); }
    qk::PortRef _listener() const;
    bool _isSynchronous() const { return _useSynchronous; }
    bool _isBeingWatched() const { return _watched.load(); }

    bool _transactionStarted() const { return _started.load(); }
    void _setTransactionStarted(bool started) { _started.store(started); }
    bool _transactionFinished() const { return _finished.load(); }
    void _setTransactionFinished(bool finished);
    bool _transactionAborted() const { return _aborted.load(); }
    void _setTransactionAborted(bool aborted) { _aborted.store(aborted); }
    bool _forceSuccess() const { return _force.load(); }
    // true also marks the transaction finished.
    void _setForceSuccess(bool force);
    void _setRawDataAccess(bool raw) { _data.store(raw); }
    void _setResultRequired(bool required) { _resultRequired.store(required); }
    qk::Value _notes() const;
    void _setNotes(qk::Value notes);
    void _setMethod(std::optional<std::string> method);
    void _setUri(std::optional<std::string> uri);
    void _setResult(qk::Value result);
    // The result set by a post-handler; else, with raw data access, resultData; else the
    // request's derived result. Null for none.
    qk::Value _result() const;
    ZV_AYErrorRef _error() const;
    void _setError(const ZV_AYErrorRef& error);
    // Of the request's error, only when finished, not aborted, failed and there is an error.
    int32_t _errorCode() const;
    std::optional<std::string> _errorDomain() const;

    std::optional<std::string> _headerWithName(const std::string& name) const;
    std::optional<qk::Dictionary> _responseHeaders() const;
    std::optional<qk::Dictionary> _requestHeaders() const;
    qk::DataRef _responseData() const;
    qk::DataRef _requestData() const;
    std::optional<qk::Date> _creationDate() const;      // "X-Creationdate", ISO 8601 in UTC
    std::optional<qk::Date> _lastModifiedDate() const;  // "Last-Modified", RFC 1123
    std::optional<qk::Date> _serverSideDate() const;    // "Date", RFC 1123

    bool _receivedSuccessResponse() const;
    bool _statusCodeSuccessful() const;
    bool _doForceSuccessForStatusCode(int32_t status) const;

    void _logFailure() const;
    void _addToWatchList();
    void _attachListener();
    void _detachListener();
    void _performPreHandler();
    void _performPostHandler();
    // The target is kept alive as long as the handler is installed; an empty handler
    // installs nothing that runs.
    void _setPreHandler(Handler handler, qk::ObjectRef targetObject);
    void _setPostHandler(Handler handler, qk::ObjectRef targetObject);
    void _dispatch();
    // For a call that failed before any request was sent (the caller has set the error and
    // marked the transaction finished): transactionHadError from the run loop, later.
    void _scheduleDelegateCallback();
    void handlePortMessage(qk::PortMessage& message);

    // Process-wide: the asynchronous transactions that still owe their delegate callback.
    static ZV_ThreadSafeMutableDictionary& _watchList();

    int32_t _numRetries() const { return _numRetriesCount.load(); }

private:
    friend class ZV_MiddlemanDelegate;

    Ref selfRef() { return std::static_pointer_cast<ZV_ZVTransaction>(shared_from_this()); }
    void _init(const ZV_AYOperationRef& request, bool synchronousFlag,
               std::weak_ptr<ZV_ZVTransactionDelegate> delegate);
    void _installNewMiddleman();
    // Runs the handler in `handler` with its target kept alive; nothing it throws escapes.
    void _performHandler(Handler ZV_ZVTransaction::*handler, qk::ObjectRef ZV_ZVTransaction::*target);
    void _removeFromWatchList();
    // The finish of the current run has begun: abort does nothing from now on. false when an
    // abort came first.
    bool _claimFinish(bool evenWhenAborted);
    // The end of the request as the middleman sees it on the request's thread.
    void _requestEnded(uint64_t generation);
    // The finished message of this run went nowhere (port invalidated, thread gone).
    void _finishedMessageDropped(uint64_t generation);
    bool _sendFinishedMessage();
    void _callDelegate(const char* what, const std::function<void()>& call) const;
    qk::DataRef _snapshot(const qk::DataRef& data) const;
    ZV_AYOperationRef requestRef() const;

    // Guards the object fields below; a leaf lock, never held while calling out.
    mutable std::mutex _fields;
    ZV_AYOperationRef _requestObj;
    ZV_AYOperationRef _parentRequestObj;
    std::weak_ptr<ZV_ZVTransactionDelegate> _delegateRef;
    qk::Value _resultValue;
    Handler _preHandler;
    qk::ObjectRef _preHandlerObj;
    Handler _postHandler;
    qk::ObjectRef _postHandlerObj;
    std::shared_ptr<ZV_MiddlemanDelegate> _responseHandler;
    qk::PortRef _listenerPort;
    std::weak_ptr<qk::RunLoop> _listeningRunLoop;
    std::string _identifier;
    qk::ObjectRef _contextObj;
    qk::Value _notesValue;
    std::optional<std::string> _uriOverride;
    std::optional<std::string> _methodOverride;

    std::atomic<bool> _started{false};
    std::atomic<bool> _finished{false};
    std::atomic<bool> _aborted{false};
    bool _useSynchronous = false;
    std::atomic<bool> _isUpload{false};
    std::atomic<bool> _force{false};
    std::atomic<bool> _watched{false};
    std::atomic<bool> _data{false};
    std::atomic<bool> _resultRequired{false};
    std::atomic<int32_t> _numRetriesCount{0};

    // The retry lock: the finished test of retry, and the hand-over between abort and the
    // finish, so that exactly one of them wins a run.
    std::mutex _retryLock;
    bool _finishing = false;  // under _retryLock
    // Makes the delegate callback once-only; recursive, as a callback may retry and then abort.
    // retry clears the record without it (it may run inside a callback on another thread's
    // behalf), hence the atomic.
    mutable std::recursive_mutex _delegateCallbackLock;
    std::atomic<bool> _didMakeDelegateCallback{false};
    // Counts runs (a retry starts a new one), so that a message of an earlier run is ignored.
    std::atomic<uint64_t> _generation{1};
};

using ZV_ZVTransactionRef = std::shared_ptr<ZV_ZVTransaction>;

// The error type an error stands for, by its domain (the table of the transaction factory).
QK_EXPORT int32_t ZV__errorTypeForError(const ZV_AYError& error);
