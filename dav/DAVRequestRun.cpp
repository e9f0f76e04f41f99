// How a WebDAV request runs once dispatched: each exchange gets a new message and stream from
// the session, the stream's events arrive on the thread that runs the request, the response
// header decides between re-issuing and accepting, body chunks go to the accepting readers,
// the body is pulled from a body source, and the request ends once, after at most three
// attempts, with its stream closed or parked.
#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <new>

#include "dav/DAVRequest.h"
#include "dav/DAVRequestExchange.h"
#include "dav/DAVSession.h"
#include "platform/Assert.h"
#include "platform/Log.h"
#include "platform/http/HTTPBodyQueue.h"
#include "platform/http/HeaderPolicy.h"
#include "runtime/ZVUtilities.h"

namespace {

constexpr unsigned kStreamEvents = qk::kHTTPStreamEventOpenCompleted | qk::kHTTPStreamEventHasBytesAvailable |
                                   qk::kHTTPStreamEventErrorOccurred | qk::kHTTPStreamEventEndEncountered;

// A request makes at most this many attempts.
constexpr int32_t kMaxAttempts = 3;

// Code of the body source's failure when an upload file holds no data at all.
constexpr int32_t kUnreadableBodyCode = ENOMEM;

// The most response bytes taken from the stream at a time: one of its chunks.
constexpr size_t kLargestRead = qk::HTTPBodyQueue::kChunkCapacity;

qk::Value lengthValue(int64_t n) {
    if (n >= INT32_MIN && n <= INT32_MAX) return qk::Value(static_cast<int32_t>(n));
    return qk::Value(n);
}

ZV_AYErrorRef posixError(int32_t code, const std::string& description) {
    return ZV_AYError::errorWithDomain(qk::streamErrorDomainName(qk::kStreamErrorDomainPOSIX), code,
                                       qk::Dictionary{{ZV_AYLocalizedDescriptionKey, description}});
}

bool isAbortOrTimeOut(const ZV_AYErrorRef& error) {
    return error && error->domain() == ZV_AYErrorDomain && (error->code() == ZV_kAYErrorAborted || error->code() == ZV_kAYErrorTimedOut);
}

}  // namespace

// --- Exchanges and phases ---------------------------------------------------------------------

std::shared_ptr<ZV_DAVRequest::Exchange> ZV_DAVRequest::_currentExchange() const {
    std::lock_guard lock(_exchangeLock);
    return _exchange;
}

void ZV_DAVRequest::_enterPhase(Phase phase) {
    static const char* const names[] = {"created", "exchanging", "re-issuing", "retrying", "ended"};
    const Phase from = _phase;
    _phase = phase;
    if (ZV_ZVUtilities::_doDebugLogging())
        qk::systemLog(qk::format("%@: %s -> %s (attempt %d)", description(), names[static_cast<int>(from)],
                                 names[static_cast<int>(phase)], _attemptNumber.load()),
                      qk::LogPriority::Debug);
}

// --- Dispatch ------------------------------------------------------------------------------

void ZV_DAVRequest::dispatch() {
    // Aborted before it was launched: nothing is sent.
    if (_endIfAbortedBeforeLaunch()) return;
    const uint32_t timeOut = _session->readTimeOut();
    auto runLoop = qk::RunLoop::current();
    std::weak_ptr<ZV_DAVRequest> weak = selfRequest();
    auto abortSource = qk::RunLoopSource::create([weak] {
        if (auto request = weak.lock()) request->_performSyncAbort();
    });
    runLoop->addSource(abortSource, ZV_AYOperationRunLoopMode);
    {
        std::lock_guard lock(_runLock);
        _runLoop = runLoop;
        _abortSource = abortSource;
        _running.store(true);
    }
    initBeforeDispatch();
    if (!error() && _initHTTPRequest(ExchangeStart::First))
        runOperationWithTimeOut(timeOut);
    else
        endOperationWithError(error());
    {
        std::lock_guard lock(_runLock);
        _running.store(false);
        _runLoop = nullptr;
        _abortSource = nullptr;
    }
    abortSource->invalidate();
    // Whatever an end from elsewhere left open is closed here, on the thread that ran it.
    _releaseBodyStream();
    if (auto exchange = _currentExchange(); exchange && exchange->stream)
        ZV_DAVSession::closeReadStream(exchange->stream);
}

bool ZV_DAVRequest::_initHTTPRequest(ExchangeStart start) {
    setError(nullptr);
    _doRetry = false;
    _enterPhase(start == ExchangeStart::First     ? Phase::Exchanging
                : start == ExchangeStart::Reissue ? Phase::Reissuing
                                                  : Phase::Retrying);

    auto previous = _currentExchange();
    if (start == ExchangeStart::Retry && previous) {
        // A retry starts clean: the builder sees where the failed exchange went (the URL to
        // retry) and nothing of what came back, so it answers no challenge a second time.
        auto clean = std::make_shared<Exchange>();
        clean->requestMessage = previous->requestMessage;
        clean->stream = std::move(previous->stream);
        clean->body = std::move(previous->body);
        std::lock_guard lock(_exchangeLock);
        _exchange = clean;
        previous = clean;
    }

    qk::HTTPMessageRef message;
    qk::HTTPStreamRef stream;
    auto failure = _session->getNewRequestMessage(message, stream, *this);
    if (failure) {
        QK_ASSERT(message == nullptr);
        QK_ASSERT(stream == nullptr);
        _preparedBody.reset();
        // An upload file that cannot be read fails the request; an empty PUT would report success.
        if (_requestBodyData && !_requestBodyData->isReadable())
            failure = posixError(kUnreadableBodyCode, "The upload file could not be read");
        setError(failure);
        return false;
    }

    if (previous) {
        previous->releaseBody();
        if (previous->stream) ZV_DAVSession::safeCloseReadStream(previous->stream, false);
    }
    auto next = std::make_shared<Exchange>();
    next->requestMessage = message;
    next->stream = stream;
    next->body = std::move(_preparedBody);
    {
        std::lock_guard lock(_exchangeLock);
        _exchange = next;
    }

    if (previous) _responseDump(*previous);
    _requestDump(*message);

    std::weak_ptr<ZV_DAVRequest> weak = selfRequest();
    std::weak_ptr<Exchange> weakExchange = next;
    bool opened = stream->setClient(kStreamEvents, [weak, weakExchange](const qk::HTTPStreamRef&, qk::HTTPStreamEvent event) {
        auto request = weak.lock();
        auto exchange = weakExchange.lock();
        // Events of a stream whose exchange is over (replaced, parked or closed) are dropped.
        if (!request || !exchange || request->_currentExchange() != exchange) return;
        request->_readStreamEvent(event);
    });
    if (opened) {
        stream->schedule(qk::RunLoop::current(), ZV_AYOperationRunLoopMode);
        opened = ZV_DAVSession::openReadStream(stream);
    }
    if (!opened) {
        stream->setClient(0, {});
        stream->unschedule(qk::RunLoop::current(), ZV_AYOperationRunLoopMode);
        stream->close();
        next->stream.reset();
        _releaseBodyStream();
        setError(ZV_DAVError(ZV_kDAVErrorTransport));
        return false;
    }
    return true;
}

// --- Stream creation (called by the session's message builder) ---------------------------------

qk::HTTPStreamRef ZV_DAVRequest::newStreamWithRequestMessage(const qk::HTTPMessageRef& message) {
    // Headers set on the request are meant for the session's own endpoint: after a redirection
    // elsewhere, credentials and identifying headers stay behind.
    const bool ownOrigin = _session->_isOwnOrigin(message->url());
    for (const auto& [name, value] : _requestHeaders) {
        if (!qk::http::mayHeaderGoToOrigin(name, ownOrigin)) continue;
        if (auto text = value.stringIf()) message->setHeaderField(name, *text);
    }
    _preparedBody.reset();
    if (_requestBodyData && !_requestBodyData->isReadable()) return nullptr;
    if (_requestLength.load() < 0)
        _requestLength.store(_requestBodyData ? static_cast<int64_t>(_requestBodyData->length()) : 0);

    qk::HTTPStreamRef stream;
    if (_requestLength.load() > 0) {
        _preparedBody = std::make_shared<BodySource>(selfRequest());
        message->setHeaderField(ZV_DAVContentLengthHeader,
                                std::to_string(static_cast<uint64_t>(_requestLength.load())));
        stream = qk::HTTPStream::createForStreamedRequest(*message, _preparedBody);
    } else {
        _requestLength.store(-1);
        stream = qk::HTTPStream::createForRequest(*message);
    }
    if (!stream) _preparedBody.reset();
    return stream;
}

void ZV_DAVRequest::_releaseBodyStream() {
    if (auto exchange = _currentExchange()) exchange->releaseBody();
}

// --- Body source ------------------------------------------------------------------------------

bool ZV_DAVRequest::_bodyStreamOpen(qk::StreamError* error, bool* openComplete) {
    (void)error;
    markWithTag(ZV_kDAVMarkBodySent, true);
    *openComplete = true;
    return true;
}

bool ZV_DAVRequest::_bodyStreamCanRead() const {
    auto exchange = _currentExchange();
    return exchange && exchange->putLength.load() < _requestLength.load();
}

bool ZV_DAVRequest::_bodyStreamRewind() {
    auto exchange = _currentExchange();
    if (!exchange || !_requestBodyData || !_requestBodyData->isReadable()) return false;
    exchange->putLength.store(0);
    return true;
}

int64_t ZV_DAVRequest::_bodyStreamRead(uint8_t* buffer, size_t length, qk::StreamError* error, bool* atEOF) {
    *atEOF = false;
    auto exchange = _currentExchange();
    const qk::DataRef body = _requestBodyData;
    if (!exchange || !body || !body->isReadable()) {
        *error = {qk::kStreamErrorDomainPOSIX, kUnreadableBodyCode};
        if (exchange) exchange->bodyFailure = *error;
        return -1;
    }
    const int64_t sent = exchange->putLength.load();
    const int64_t total = std::min<int64_t>(static_cast<int64_t>(body->length()), _requestLength.load());
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(static_cast<int64_t>(length), total - sent));
    if (n > 0) {
        // Read by offset, never through a mapping: a file that shrinks fails this request
        // instead of taking the process down.
        if (int code = body->readBytes(static_cast<uint64_t>(sent), buffer, static_cast<size_t>(n))) {
            *error = {qk::kStreamErrorDomainPOSIX, code};
            exchange->bodyFailure = *error;
            return -1;
        }
    }
    exchange->putLength.store(sent + n);
    // A body shorter than the declared length ends where it ends; the stack reports the short upload.
    *atEOF = sent + n >= total;
    markWithTag(ZV_kDAVMarkBodySent, false);
    if (notificationNamedIsObserved(ZV_DAVRequestPutDataNotification))
        notifyWithName(ZV_DAVRequestPutDataNotification,
                       qk::Dictionary{{ZV_DAVRequestPutLength, lengthValue(sent + n)},
                                      {ZV_DAVRequestContentLength, lengthValue(_requestLength.load())}});
    return n;
}

// --- Readers ------------------------------------------------------------------------------------

namespace {

// Runs a call into a reader; what it throws becomes the error that ends the request (nullptr
// when it returned).
template <class Call>
ZV_AYErrorRef failureOfReaderCall(Call&& call) {
    try {
        call();
        return nullptr;
    } catch (const std::bad_alloc&) {
        return posixError(ENOMEM, "A response-body reader ran out of memory");
    } catch (const std::exception& e) {
        return posixError(EIO, qk::format("A response-body reader failed: %s", e.what()));
    } catch (...) {
        return posixError(EIO, "A response-body reader failed");
    }
}

}  // namespace

bool ZV_DAVRequest::_feedReader(const DAVResponseBodyReaderRef& reader, const qk::DataRef& data) {
    if (auto failure = failureOfReaderCall([&] { reader->readResponseBody(*this, data); })) setError(failure);
    return error() == nullptr;
}

bool ZV_DAVRequest::_readerAccepts(const DAVResponseBodyReaderRef& reader, uint32_t statusCode) {
    bool accepts = false;
    auto failure = failureOfReaderCall([&] { accepts = reader->acceptResponseWithHTTPStatusCode(*this, statusCode); });
    if (failure) setError(failure);
    return accepts && !failure;
}

// --- Stream events -------------------------------------------------------------------------------

void ZV_DAVRequest::_readStreamEvent(qk::HTTPStreamEvent event) {
    auto exchange = _currentExchange();
    if (operationEnded() || !exchange || !exchange->stream) return;
    switch (event) {
        case qk::kHTTPStreamEventOpenCompleted:
            markWithTag(ZV_kDAVMarkStreamOpened, true);
            return;
        case qk::kHTTPStreamEventHasBytesAvailable: {
            _releaseBodyStream();
            // The stream hands over its own chunks (no copy, no zeroed buffer), each up to a
            // large read; the session's read size still follows the reads as if each went into
            // a buffer of that size (one that took more would have filled such a buffer).
            const int32_t size = std::max<int32_t>(1024, _session->bufferSize());
            qk::DataRef data;
            const int64_t count = exchange->stream->readData(kLargestRead, &data);
            if (count < 0) return;  // an error event follows
            const int64_t seen = std::min<int64_t>(count, size);
            if (seen < size / 2 || seen == size) _session->correctBufferSizeWithSize(static_cast<int32_t>(seen));
            if (count > 0) exchange->responseStarted = true;
            if (!exchange->headersHandled && !_computeHeaders()) return;
            if (count == 0) return;
            exchange->readLength.fetch_add(count);
            // By index, each reader held while it reads: a reader's call may change the list.
            for (size_t i = 0; i < exchange->acceptingReaders.size(); ++i) {
                const DAVResponseBodyReaderRef reader = exchange->acceptingReaders[i];
                if (!_feedReader(reader, data)) {
                    endOperationWithError(error());
                    return;
                }
            }
            markWithTag(ZV_kDAVMarkDataReceived, false);
            if (notificationNamedIsObserved(ZV_DAVRequestReadDataNotification))
                notifyWithName(ZV_DAVRequestReadDataNotification,
                               qk::Dictionary{{ZV_DAVResponseDataChunk, qk::Value(data)},
                                              {ZV_DAVResponseReadLength, qk::Value::int64(exchange->readLength.load())},
                                              {ZV_DAVResponseContentLength, qk::Value::int64(exchange->contentLength.load())},
                                              {ZV_DAVResponseHeaders, exchange->headers}});
            return;
        }
        case qk::kHTTPStreamEventEndEncountered:
            if (!exchange->headersHandled && !_computeHeaders()) return;
            _endAfterReaders();
            return;
        case qk::kHTTPStreamEventErrorOccurred:
            _handleStreamError();
            return;
        default:
            return;
    }
}

void ZV_DAVRequest::_endAfterReaders() {
    _releaseBodyStream();
    auto exchange = _currentExchange();
    const auto readers = exchange->acceptingReaders;
    for (const auto& reader : readers)
        if (!_feedReader(reader, nullptr)) break;
    endOperationWithError(error());
}

void ZV_DAVRequest::_handleStreamError() {
    auto exchange = _currentExchange();
    const qk::StreamError failure = exchange->stream->error();
    if (exchange->bodyFailure) {
        // The body could not be read: sending it again would fail the same way.
        endOperationWithError(posixError(exchange->bodyFailure->code, "The request body could not be read; "
                                                                      "the upload file changed while it was sent"));
        return;
    }
    const std::string domain = qk::streamErrorDomainName(failure.domain);
    switch (failure.domain) {
        case qk::kStreamErrorDomainPlatformStatus:
            break;
        case qk::kStreamErrorDomainPOSIX:
        case qk::kStreamErrorDomainNetDB:
            _doRetry = true;
            break;
        case qk::kStreamErrorDomainHTTP:
            if (failure.code == qk::kHTTPStreamErrorResponseHeadTimedOut) {
                // A head that never ends is a time-out like a silent server, and is not retried.
                endOperationWithError(ZV_AYError::errorWithDomain(
                    ZV_AYErrorDomain, ZV_kAYErrorTimedOut,
                    qk::Dictionary{{ZV_AYLocalizedDescriptionKey, "The response head did not end in time"}}));
                return;
            }
            if (failure.code == qk::kHTTPStreamErrorResponseHeadTooLarge) break;  // it would come back the same
            [[fallthrough]];
        default: {
            // A multistatus body cut off after complete responses still counts as read.
            auto reader = readerForKey(ZV__DAVMultiStatusBodyReaderInfo);
            if (reader && failure.domain == qk::kStreamErrorDomainHTTP && failure.code == qk::kHTTPStreamErrorBadResponse) {
                _releaseBodyStream();
                const auto readers = exchange->acceptingReaders;
                for (const auto& accepting : readers)
                    if (!_feedReader(accepting, nullptr)) break;
                if (!error() && reader->_parsedResponseCount() > 0) {
                    endOperationWithError(nullptr);
                    return;
                }
                setError(nullptr);
            }
            if (failure.domain == qk::kStreamErrorDomainHTTP) _doRetry = true;
            break;
        }
    }
    endOperationWithError(ZV_AYError::errorWithDomain(domain, failure.code));
}

// --- Response header -------------------------------------------------------------------------

bool ZV_DAVRequest::_computeHeaders() {
    auto exchange = _currentExchange();
    auto header = exchange->stream->responseHeader();
    if (!header) {
        endOperationWithError(ZV_DAVError(ZV_kDAVErrorTransport));
        return false;
    }
    const int code = header->statusCode();
    {
        std::lock_guard lock(_exchangeLock);
        exchange->headersHandled = true;
        exchange->responseStarted = true;
        exchange->responseMessage = header;
        exchange->statusCode = static_cast<uint32_t>(code);
        exchange->statusLine = header->statusLine();
        exchange->headers = header->headerFieldDictionary();
    }

    if (code == 401 || code == 407 || code == 301 || code == 307) {
        if (code == 301 || code == 307) _redirected.store(true);
        if (!_initHTTPRequest(ExchangeStart::Reissue)) endOperationWithError(error());
        return false;
    }

    for (const auto& reader : _bodyReaders) {
        if (_readerAccepts(reader, static_cast<uint32_t>(code)))
            exchange->acceptingReaders.push_back(reader);
        else if (error()) {
            endOperationWithError(error());
            return false;
        }
    }

    if (auto length = header->headerField(ZV_DAVContentLengthHeader)) {
        const std::string& text = *length;
        if (!text.empty() && text.size() <= 18 &&
            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            exchange->contentLength.store(std::stoll(text));
    }

    markWithTag(ZV_kDAVMarkHeadersReceived, false);
    if (notificationNamedIsObserved(ZV_DAVAcceptingHeadersNotification))
        notifyWithName(ZV_DAVAcceptingHeadersNotification,
                       qk::Dictionary{{ZV_DAVResponseHTTPStatus, qk::Value::int32(code)},
                                      {ZV_DAVResponseContentLength, qk::Value::int64(exchange->contentLength.load())},
                                      {ZV_DAVResponseHeaders, exchange->headers}});
    return true;
}

// --- Retry, end and abort -------------------------------------------------------------------------

bool ZV_DAVRequest::_connectionMayHaveActed() const {
    auto exchange = _currentExchange();
    // Nothing went out when no message was built.
    if (!exchange || !exchange->requestMessage) return false;
    // A connection that an earlier exchange opened and that failed before any byte of the
    // answer was closed by the server while idle: the request never reached it.
    const bool reused = exchange->stream && exchange->stream->connectionWasReused();
    return !(reused && !exchange->responseStarted);
}

bool ZV_DAVRequest::_doRetryAfterError(const ZV_AYErrorRef& failure) const {
    if (!failure || _attemptNumber.load() >= kMaxAttempts) return false;
    const bool transport = _doRetry || (failure->domain() == ZV_DAVErrorDomain && failure->code() == ZV_kDAVErrorTransport);
    if (!transport) return false;
    // The server may already have acted on a request that is not idempotent.
    return _isIdempotentMethod(_method) || !_connectionMayHaveActed();
}

void ZV_DAVRequest::endOperationWithError(ZV_AYErrorRef failure) {
    if (operationEnded()) return;
    bool onRunThread = false;
    {
        std::lock_guard lock(_runLock);
        onRunThread = _running.load() && _runLoop && _runLoop->isCurrent();
    }
    if (!onRunThread) {
        // Only the thread that runs the request touches its streams (dispatch closes them).
        ZV_AYOperation::endOperationWithError(std::move(failure));
        return;
    }
    auto exchange = _currentExchange();
    if (exchange) _responseDump(*exchange);
    if (!_syncAbortRequested.load() && !operationWasAborted() && _doRetryAfterError(failure)) {
        _redirected.store(false);
        _attemptNumber.fetch_add(1);
        resetReaders();
        if (_initHTTPRequest(ExchangeStart::Retry)) return;
        qk::systemLog("Could not retry request.");
        exchange = _currentExchange();
    }
    _enterPhase(Phase::Ended);
    _releaseBodyStream();
    if (exchange && exchange->stream) {
        if (operationWasAborted() || _syncAbortRequested.load() || isAbortOrTimeOut(failure))
            ZV_DAVSession::closeReadStream(exchange->stream);
        else
            ZV_DAVSession::safeCloseReadStream(exchange->stream, false);
    }
    ZV_AYOperation::endOperationWithError(std::move(failure));
}

void ZV_DAVRequest::abortOperation() {
    // Queued, blocked or running in a tree launched with async: the engine delivers the abort
    // on the request's own thread, where the end closes the stream.
    ZV_AYOperation::abortOperation();
    if (isAsync()) return;
    // A synchronous run: the engine cannot reach it, so its own run loop is woken to end it.
    std::shared_ptr<qk::RunLoopSource> source;
    {
        std::lock_guard lock(_runLock);
        if (!_running.load() || operationEnded() || !operationCanAbort()) return;
        _syncAbortRequested.store(true);
        source = _abortSource;
    }
    if (source) source->signal();
}

void ZV_DAVRequest::_performSyncAbort() {
    if (!_syncAbortRequested.load() || operationEnded()) return;
    operationWillAbort();
    operationHasAborted();
}
