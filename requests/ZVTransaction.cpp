#include "QuindleKit/ZVTransaction.h"

#include <exception>

#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/Port.h"
#include "platform/http/HTTPURL.h"
#include "requests/QDDataFromFile.h"
#include "dav/DAVRequest.h"
#include "runtime/ThreadSafeMutableDictionary.h"
#include "runtime/URLHelpers.h"
#include "runtime/ZVUtilities.h"

namespace {

// Every query that reaches into the request runs through this: the request may be any
// operation, and nothing it throws escapes from a query.
template <class F, class R>
R ask(const ZV_AYOperationRef& request, R empty, F&& query) {
    auto* dav = dynamic_cast<ZV_DAVRequest*>(request.get());
    if (!dav) return empty;
    try {
        return query(*dav);
    } catch (...) {
        return empty;
    }
}

bool isUploadMethod(const std::optional<std::string>& method) {
    if (!method) return false;
    for (const char* m : {"PUT", "PROPPATCH", "POST", "QDCREATE", "QDINDEX"})
        if (*method == m) return true;
    return false;
}

std::optional<qk::Date> rfc1123Date(const std::optional<std::string>& text) {
    // "%a, %d %b %Y %H:%M:%S %Z": the weekday abbreviation and its comma come first.
    if (!text || text->size() < 5 || (*text)[3] != ',') return std::nullopt;
    return qk::Date::parseRFC1123(*text);
}

// The bytes of a data object that may be remapped while it is read, frozen: one mapping's
// pointer and length, which always belong together, and the object itself kept alive (it owns
// the file behind the mapping).
class DataSnapshot : public qk::Data {
public:
    DataSnapshot(qk::DataRef owner, qk::DataRef mapping) : owner_(std::move(owner)), mapping_(std::move(mapping)) {}
    const uint8_t* bytes() const override { return mapping_ ? mapping_->bytes() : nullptr; }
    uint64_t length() const override { return mapping_ ? mapping_->length() : 0; }
    std::string className() const override { return owner_->className(); }

private:
    qk::DataRef owner_;
    qk::DataRef mapping_;
};

}  // namespace

// --- Creation ---------------------------------------------------------------------------

ZV_ZVTransaction::ZV_ZVTransaction(Token) {}

ZV_ZVTransaction::~ZV_ZVTransaction() {
    qk::PortRef port;
    std::shared_ptr<qk::RunLoop> loop;
    {
        std::lock_guard guard(_fields);
        port = std::move(_listenerPort);
        loop = _listeningRunLoop.lock();
    }
    if (port) {
        port->removeFromRunLoop(loop, qk::RunLoop::kCommonModes);
        port->invalidate();
    }
}

ZV_ZVTransaction::Ref ZV_ZVTransaction::_transactionWithRequest(const ZV_AYOperationRef& request,
                                                                 bool synchronousFlag,
                                                                 std::weak_ptr<ZV_ZVTransactionDelegate> delegate) {
    auto transaction = std::make_shared<ZV_ZVTransaction>(Token{});
    transaction->_init(request, synchronousFlag, std::move(delegate));
    return transaction;
}

void ZV_ZVTransaction::_init(const ZV_AYOperationRef& request, bool synchronousFlag,
                             std::weak_ptr<ZV_ZVTransactionDelegate> delegate) {
    _watchList();  // the class set-up, once
    bool hasDelegate = !delegate.expired();
    {
        std::lock_guard guard(_fields);
        _delegateRef = std::move(delegate);
        _identifier = ZV_ZVUtilities::_createGuid();
        _requestObj = request;
    }
    _useSynchronous = synchronousFlag;
    // The watch list entry is made by _dispatch, not here: a transaction that is never
    // dispatched owes no callback and must not stay alive for ever.
    if (!synchronousFlag && hasDelegate) _attachListener();
    _installNewMiddleman();
    _isUpload.store(isUploadMethod(method()));
}

ZV_ThreadSafeMutableDictionary& ZV_ZVTransaction::_watchList() {
    static auto* list = new ZV_ThreadSafeMutableDictionary(10);
    return *list;
}

// --- Plain fields -----------------------------------------------------------------------

ZV_AYOperationRef ZV_ZVTransaction::requestRef() const {
    std::lock_guard guard(_fields);
    return _requestObj;
}

ZV_AYOperationRef ZV_ZVTransaction::_request() const { return requestRef(); }

void ZV_ZVTransaction::_setRequest(const ZV_AYOperationRef& request) {
    std::lock_guard guard(_fields);
    _requestObj = request;
}

ZV_AYOperationRef ZV_ZVTransaction::_parentRequest() const {
    std::lock_guard guard(_fields);
    return _parentRequestObj;
}

void ZV_ZVTransaction::_setParentRequest(const ZV_AYOperationRef& parent) {
    std::lock_guard guard(_fields);
    _parentRequestObj = parent;
}

qk::PortRef ZV_ZVTransaction::_listener() const {
    std::lock_guard guard(_fields);
    return _listenerPort;
}

qk::ObjectRef ZV_ZVTransaction::context() const {
    std::lock_guard guard(_fields);
    return _contextObj;
}

void ZV_ZVTransaction::setContext(qk::ObjectRef context) {
    std::lock_guard guard(_fields);
    _contextObj = std::move(context);
}

qk::Value ZV_ZVTransaction::_notes() const {
    std::lock_guard guard(_fields);
    return _notesValue;
}

void ZV_ZVTransaction::_setNotes(qk::Value notes) {
    std::lock_guard guard(_fields);
    _notesValue = std::move(notes);
}

void ZV_ZVTransaction::_setMethod(std::optional<std::string> method) {
    std::lock_guard guard(_fields);
    _methodOverride = std::move(method);
}

void ZV_ZVTransaction::_setUri(std::optional<std::string> uri) {
    std::lock_guard guard(_fields);
    _uriOverride = std::move(uri);
}

void ZV_ZVTransaction::_setResult(qk::Value result) {
    std::lock_guard guard(_fields);
    _resultValue = std::move(result);
}

void ZV_ZVTransaction::_setTransactionFinished(bool finished) {
    std::lock_guard guard(_retryLock);
    _finishing = finished;
    _finished.store(finished);
}

void ZV_ZVTransaction::_setForceSuccess(bool force) {
    _force.store(force);
    if (force) _setTransactionFinished(true);
}

void ZV_ZVTransaction::_setPreHandler(Handler handler, qk::ObjectRef targetObject) {
    std::lock_guard guard(_fields);
    _preHandler = std::move(handler);
    _preHandlerObj = _preHandler ? std::move(targetObject) : nullptr;
}

void ZV_ZVTransaction::_setPostHandler(Handler handler, qk::ObjectRef targetObject) {
    std::lock_guard guard(_fields);
    _postHandler = std::move(handler);
    _postHandlerObj = _postHandler ? std::move(targetObject) : nullptr;
}

// --- Queries ----------------------------------------------------------------------------

std::optional<std::string> ZV_ZVTransaction::method() const {
    {
        std::lock_guard guard(_fields);
        if (_methodOverride) return _methodOverride;
    }
    return ask(requestRef(), std::optional<std::string>(),
               [](ZV_DAVRequest& r) { return std::optional<std::string>(r.method()); });
}

std::optional<std::string> ZV_ZVTransaction::uri() const {
    {
        std::lock_guard guard(_fields);
        if (_uriOverride) return _uriOverride;
    }
    return ask(requestRef(), std::optional<std::string>(), [](ZV_DAVRequest& r) -> std::optional<std::string> {
        auto path = ZV__removeUserName(r.uri());
        if (!path) return std::nullopt;
        return ZV_stringByURLUnquoting(*path);
    });
}

int32_t ZV_ZVTransaction::httpStatusCode() const {
    auto request = requestRef();
    if (!request) return _force.load() ? 200 : -1;
    int64_t status = -1;
    try {
        if (auto* dav = dynamic_cast<ZV_DAVRequest*>(request.get()))
            status = dav->httpStatusCode();
        else
            status = request->derivedHttpStatusCode();
    } catch (...) {
        return -1;
    }
    return status < 1 || status > INT32_MAX ? -1 : static_cast<int32_t>(status);
}

bool ZV_ZVTransaction::_doForceSuccessForStatusCode(int32_t status) const {
    return ask(requestRef(), false, [status](ZV_DAVRequest& r) { return r._doForceSuccessForStatusCode(status); });
}

bool ZV_ZVTransaction::_statusCodeSuccessful() const {
    int32_t status = httpStatusCode();
    if (_doForceSuccessForStatusCode(status)) return true;
    return (status >= 200 && status <= 299) || status == 304 || status == -1;
}

bool ZV_ZVTransaction::_receivedSuccessResponse() const {
    if (_doForceSuccessForStatusCode(httpStatusCode())) return true;
    return !_error() && _statusCodeSuccessful();
}

bool ZV_ZVTransaction::isSuccessful() const {
    if (_force.load()) return true;
    if (!_finished.load()) return false;
    // An abort that came before the finish stands: whatever the request did afterwards.
    if (_aborted.load()) return false;
    if (!_receivedSuccessResponse()) return false;
    if (!_resultRequired.load()) return true;
    if (!_result().isNull() || resultData()) return true;
    return httpStatusCode() == 304;
}

int32_t ZV_ZVTransaction::transactionState() const {
    if (_finished.load()) return isSuccessful() ? 3 : 5;
    if (_aborted.load()) return 4;
    if (_started.load()) return 2;
    return 1;
}

int32_t ZV_ZVTransaction::errorType() const {
    // An aborted asynchronous transaction never finishes and reports -1 here; an aborted
    // synchronous one has finished as failed and says why.
    if (!_finished.load() || isSuccessful()) return -1;
    switch (httpStatusCode()) {
        case 401:
        case 403: return 101;
        case 404: return 104;
        case 507: return 102;
        default: break;
    }
    auto error = _error();
    if (!error) return 100;
    return ZV__errorTypeForError(*error);
}

int64_t ZV_ZVTransaction::bytesTransferred() const {
    bool upload = _isUpload.load();
    int64_t n = ask(requestRef(), int64_t(-1),
                    [upload](ZV_DAVRequest& r) { return upload ? r.putLength() : r.readLength(); });
    return n < 0 ? -1 : n;
}

int64_t ZV_ZVTransaction::contentLength() const {
    bool upload = _isUpload.load();
    int64_t n = ask(requestRef(), int64_t(-1), [upload](ZV_DAVRequest& r) -> int64_t {
        if (upload) {
            auto body = r.requestBodyData();
            return body ? static_cast<int64_t>(body->length()) : 0;
        }
        return r.responseContentLength();
    });
    return n < 0 ? -1 : n;
}

qk::DataRef ZV_ZVTransaction::_snapshot(const qk::DataRef& data) const {
    if (auto remappable = std::dynamic_pointer_cast<const ZV_QDDataFromFile>(data))
        return std::make_shared<DataSnapshot>(data, remappable->_embeddedData());
    return data;
}

qk::DataRef ZV_ZVTransaction::resultData() const {
    auto request = requestRef();
    auto* answering = dynamic_cast<DAVDataAnswering*>(request.get());
    if (!answering) return nullptr;
    try {
        return _snapshot(answering->data());
    } catch (...) {
        return nullptr;
    }
}

qk::Value ZV_ZVTransaction::_result() const {
    qk::Value set;
    {
        std::lock_guard guard(_fields);
        set = _resultValue;
    }
    if (!set.isNull()) {
        if (set.isData()) return qk::Value(_snapshot(set.dataRef()));
        return set;
    }
    if (_data.load()) {
        auto data = resultData();
        return data ? qk::Value(data) : qk::Value();
    }
    auto request = requestRef();
    if (!request) return {};
    try {
        return request->derivedResult();
    } catch (...) {
        return {};
    }
}

ZV_AYErrorRef ZV_ZVTransaction::_error() const {
    auto request = requestRef();
    return request ? request->error() : nullptr;
}

void ZV_ZVTransaction::_setError(const ZV_AYErrorRef& error) {
    if (auto request = requestRef()) request->setError(error);
}

int32_t ZV_ZVTransaction::_errorCode() const {
    if (!_finished.load() || _aborted.load() || isSuccessful()) return -1;
    auto error = _error();
    return error ? error->code() : -1;
}

std::optional<std::string> ZV_ZVTransaction::_errorDomain() const {
    if (!_finished.load() || _aborted.load() || isSuccessful()) return std::nullopt;
    auto error = _error();
    if (!error) return std::nullopt;
    return error->domain();
}

std::optional<std::string> ZV_ZVTransaction::_headerWithName(const std::string& name) const {
    auto headers = _responseHeaders();
    if (!headers) return std::nullopt;
    const qk::Value* value = headers->find(name);
    if (!value)  // field names are case-insensitive
        for (const auto& [key, v] : *headers)
            if (qk::http::equalsIgnoringCase(key, name)) {
                value = &v;
                break;
            }
    if (!value || !value->stringIf()) return std::nullopt;
    return *value->stringIf();
}

std::optional<qk::Dictionary> ZV_ZVTransaction::_responseHeaders() const {
    return ask(requestRef(), std::optional<qk::Dictionary>(),
               [](ZV_DAVRequest& r) { return std::optional<qk::Dictionary>(r.responseHeaders()); });
}

std::optional<qk::Dictionary> ZV_ZVTransaction::_requestHeaders() const {
    return ask(requestRef(), std::optional<qk::Dictionary>(),
               [](ZV_DAVRequest& r) { return std::optional<qk::Dictionary>(r.requestHeaders()); });
}

qk::DataRef ZV_ZVTransaction::_responseData() const {
    return _snapshot(ask(requestRef(), qk::DataRef(), [](ZV_DAVRequest& r) { return r._responseBodyFromReader(); }));
}

qk::DataRef ZV_ZVTransaction::_requestData() const {
    return ask(requestRef(), qk::DataRef(), [](ZV_DAVRequest& r) { return r.requestBodyData(); });
}

std::optional<qk::Date> ZV_ZVTransaction::_creationDate() const {
    // "%Y-%m-%dT%H:%M:%SZ" in UTC: the trailing Z is required.
    auto text = _headerWithName("X-Creationdate");
    if (!text || text->size() < 20 || text->back() != 'Z' || (*text)[10] != 'T') return std::nullopt;
    return qk::Date::parseISO8601(*text);
}

std::optional<qk::Date> ZV_ZVTransaction::_lastModifiedDate() const {
    return rfc1123Date(_headerWithName("Last-Modified"));
}

std::optional<qk::Date> ZV_ZVTransaction::_serverSideDate() const { return rfc1123Date(_headerWithName("Date")); }

std::string ZV_ZVTransaction::description() const {
    bool finished = isFinished();
    bool successful = isSuccessful();
    const char* outcome = !finished ? "(NOT FINISHED)" : successful ? "(SUCCESSFUL)" : "(FAILED)";
    std::string errorPart;
    if (!successful) {
        std::string domainPart;
        if (auto error = _error()) domainPart = qk::format(" (domain=%@, code=%d)", error->domain(), error->code());
        errorPart = qk::format(" errorType:%d%@,", errorType(), domainPart);
    }
    auto request = requestRef();
    int32_t autoRetries = (request ? request->_attemptNum() : 0) - 1;
    return qk::format("%@ %@ %@, httpStatusCode:%d,%@ transactionState:%d, txnId:%@, auto-retries=%d, manual-retries=%d",
                      method(), uri(), outcome, httpStatusCode(), errorPart, transactionState(), transactionID(),
                      autoRetries, _numRetries());
}

void ZV_ZVTransaction::_logFailure() const {
    int32_t status = httpStatusCode();
    if (status == 404 || status == 423 || status == 304) return;  // ordinary answers
    qk::systemLog(qk::format("%@", description()), qk::LogPriority::Error);
}

// --- Handlers ---------------------------------------------------------------------------

void ZV_ZVTransaction::_performHandler(Handler ZV_ZVTransaction::*handlerField,
                                       qk::ObjectRef ZV_ZVTransaction::*targetField) {
    Handler handler;
    qk::ObjectRef target;
    {
        std::lock_guard guard(_fields);
        if (!_requestObj) return;
        handler = this->*handlerField;
        target = this->*targetField;  // kept alive for the call
    }
    if (!handler) return;
    try {
        handler(selfRef());
    } catch (...) {
    }
}

void ZV_ZVTransaction::_performPreHandler() {
    _performHandler(&ZV_ZVTransaction::_preHandler, &ZV_ZVTransaction::_preHandlerObj);
}

void ZV_ZVTransaction::_performPostHandler() {
    _performHandler(&ZV_ZVTransaction::_postHandler, &ZV_ZVTransaction::_postHandlerObj);
}

// --- Watch list and listener ------------------------------------------------------------

void ZV_ZVTransaction::_addToWatchList() {
    if (!_identifier.empty()) _watchList().setObject(qk::Value(qk::ObjectRef(selfRef())), _identifier);
    _watched.store(true);
}

void ZV_ZVTransaction::_removeFromWatchList() {
    _watched.store(false);
    if (!_identifier.empty()) _watchList().removeObjectForKey(_identifier);
}

void ZV_ZVTransaction::_attachListener() {
    auto loop = qk::RunLoop::current();
    _detachListener();
    auto port = qk::Port::create();
    std::weak_ptr<ZV_ZVTransaction> weak = selfRef();
    port->setHandler([weak](qk::Port&, qk::PortMessage& message) {
        if (auto transaction = weak.lock()) transaction->handlePortMessage(message);
    });
    port->scheduleInRunLoop(loop, qk::RunLoop::kCommonModes);
    std::lock_guard guard(_fields);
    _listenerPort = std::move(port);
    _listeningRunLoop = loop;
}

void ZV_ZVTransaction::_detachListener() {
    qk::PortRef port;
    std::shared_ptr<qk::RunLoop> loop;
    {
        std::lock_guard guard(_fields);
        port = std::move(_listenerPort);
        loop = _listeningRunLoop.lock();
    }
    if (!port) return;
    // Invalidated as well: a port detached on a worker thread must deliver nothing more.
    port->removeFromRunLoop(loop, qk::RunLoop::kCommonModes);
    port->invalidate();
}

bool ZV_ZVTransaction::_sendFinishedMessage() {
    auto port = _listener();
    if (!port) return false;
    uint64_t generation = _generation.load();
    std::weak_ptr<ZV_ZVTransaction> weak = selfRef();
    // A message that is dropped unhandled (the creating thread exited, the port was
    // invalidated) releases its value: the transaction then leaves the watch list.
    qk::PortMessage message(static_cast<uintptr_t>(generation), [weak](uintptr_t value) {
        if (auto transaction = weak.lock()) transaction->_finishedMessageDropped(value);
    });
    return port->send(std::move(message));
}

void ZV_ZVTransaction::_finishedMessageDropped(uint64_t generation) {
    if (generation == _generation.load()) _removeFromWatchList();
}

// --- Running ----------------------------------------------------------------------------

bool ZV_ZVTransaction::_claimFinish(bool evenWhenAborted) {
    std::lock_guard guard(_retryLock);
    if (_aborted.load() && !evenWhenAborted) return false;
    _finishing = true;
    return true;
}

void ZV_ZVTransaction::_dispatch() {
    auto self = selfRef();
    auto request = requestRef();
    auto parent = _parentRequest();
    if (!_useSynchronous && !parent) {
        if (!request) return;
        _addToWatchList();  // before the launch: the request may end on a worker at once
        request->async()->dispatch();
        return;
    }
    _started.store(true);
    // An abort that came first: the request ends as aborted without running (and without the
    // pre-handler); a child launch honours it by itself.
    if (!request || !request->_abortedBeforeLaunch()) _performPreHandler();
    if (request) {
        if (parent)
            request->syncFor(parent)->dispatch();
        else if (!request->_endIfAbortedBeforeLaunch())
            request->dispatch();
    }
    _claimFinish(true);
    if (_statusCodeSuccessful()) _performPostHandler();
    _finished.store(true);
    if (!isSuccessful()) _logFailure();
    if (!_useSynchronous) {
        // An asynchronous transaction run as a child owes no callback.
        _detachListener();
        _removeFromWatchList();
    }
}

void ZV_ZVTransaction::_requestEnded(uint64_t generation) {
    if (generation != _generation.load()) return;  // the middleman of an earlier run
    if (!_claimFinish(false)) {
        // Aborted: abort made its own callback; the transaction never finishes.
        if (_watched.load()) {
            _detachListener();
            _removeFromWatchList();
        }
        return;
    }
    if (_statusCodeSuccessful()) _performPostHandler();
    _finished.store(true);
    if (!isSuccessful()) _logFailure();
    bool sent = false;
    if (_delegate() && _listener()) sent = _sendFinishedMessage();
    if (!sent) _removeFromWatchList();
}

void ZV_ZVTransaction::_callDelegate(const char* what, const std::function<void()>& call) const {
    // A delegate's failure must not reach the host's run loop: logged, and the run goes on.
    try {
        call();
    } catch (const qk::Exception& e) {
        qk::systemLog(qk::format("Transaction delegate %s raised %@", what, e.description()), qk::LogPriority::Error);
    } catch (const std::exception& e) {
        qk::systemLog(qk::format("Transaction delegate %s raised %s", what, e.what()), qk::LogPriority::Error);
    } catch (...) {
        qk::systemLog(qk::format("Transaction delegate %s raised an exception", what), qk::LogPriority::Error);
    }
}

void ZV_ZVTransaction::handlePortMessage(qk::PortMessage& message) {
    uint64_t generation = message.holdsValue() ? message.takeValue() : 0;
    auto self = selfRef();
    if (generation != _generation.load()) return;  // a message of an earlier run
    auto delegate = _delegate();
    int32_t state = transactionState();
    int32_t retries = _numRetries();
    _detachListener();  // one message per port
    if (delegate) {
        std::lock_guard guard(_delegateCallbackLock);
        if (!_didMakeDelegateCallback.load()) {
            if (state == 3)
                _callDelegate("transactionSuccessful", [&] { delegate->transactionSuccessful(self); });
            else if (state == 5)
                _callDelegate("transactionHadError", [&] { delegate->transactionHadError(self); });
            // A retry from inside the callback leaves the record clear for the retried run.
            if (_numRetries() == retries) _didMakeDelegateCallback.store(true);
        }
    }
    // A retried run owes a callback of its own and stays watched.
    if (_numRetries() == retries) _removeFromWatchList();
}

void ZV_ZVTransaction::_scheduleDelegateCallback() {
    if (!_delegate()) return;
    // This call never went through _dispatch: the watch list keeps it until the callback.
    _addToWatchList();
    if (!_sendFinishedMessage()) _removeFromWatchList();
}

void ZV_ZVTransaction::abort() {
    auto self = selfRef();
    {
        std::lock_guard guard(_retryLock);
        if (_finished.load() || _finishing || _aborted.load()) return;
        _aborted.store(true);
    }
    if (auto request = requestRef()) request->abortOperation();
    if (_useSynchronous) return;
    auto delegate = _delegate();
    if (!delegate) return;
    std::lock_guard guard(_delegateCallbackLock);
    if (!_didMakeDelegateCallback.load()) {
        _callDelegate("transactionAborted", [&] { delegate->transactionAborted(self); });
        _didMakeDelegateCallback.store(true);
    }
}

void ZV_ZVTransaction::retry() {
    auto self = selfRef();
    {
        std::lock_guard guard(_retryLock);
        if (!_finished.load()) return;
        _finished.store(false);
        _finishing = false;
    }
    _generation.fetch_add(1);  // messages and middlemen of the previous run are stale now
    _started.store(false);
    _aborted.store(false);
    auto old = requestRef();
    if (old) old->setError(nullptr);
    _numRetriesCount.fetch_add(1);
    _didMakeDelegateCallback.store(false);

    if (!_useSynchronous && _delegate()) {
        bool keep = false;
        {
            std::lock_guard guard(_fields);
            auto loop = _listeningRunLoop.lock();
            keep = _listenerPort && loop && loop->isCurrent();
        }
        if (!keep) _attachListener();
    }

    ZV_AYOperationRef copy = old ? old->clone() : nullptr;
    if (old) old->setNotificationDelegate(nullptr);
    {
        std::lock_guard guard(_fields);
        _requestObj = copy;
        _resultValue = qk::Value();
        _responseHandler = nullptr;
    }
    _installNewMiddleman();
    _dispatch();
}
