// How a WebDAV request runs once dispatched: each exchange gets a new message and stream from
// the session, the stream's events arrive on the thread that runs the request, the response
// header decides between re-issuing and accepting, body chunks go to the accepting readers,
// the body is pulled from a body source, and the request ends once, after at most three
// attempts, with its stream closed or parked.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/Assert.h"
#include "platform/Log.h"
#include "requests/QDFileData.h"
#include "dav/DAVRequest.h"
#include "dav/DAVSession.h"

namespace {

constexpr unsigned kStreamEvents = qk::kHTTPStreamEventOpenCompleted | qk::kHTTPStreamEventHasBytesAvailable |
                                   qk::kHTTPStreamEventErrorOccurred | qk::kHTTPStreamEventEndEncountered;

qk::Value lengthValue(int64_t n) {
    if (n >= INT32_MIN && n <= INT32_MAX) return qk::Value(static_cast<int32_t>(n));
    return qk::Value(n);
}

bool isUnreadableFile(const qk::DataRef& body) {
    auto file = std::dynamic_pointer_cast<const ZV_QDFileData>(body);
    return file && !file->_embeddedData();
}

// Scheme, host and port of an absolute URL text, for comparing endpoints.
std::optional<std::string> endpointOf(const std::string& text) {
    auto url = qk::URL::parse(text);
    if (!url || !url->isAbsolute()) return std::nullopt;
    return url->scheme() + "://" + url->host() + ":" + std::to_string(url->port().value_or(0));
}

}  // namespace

// The request's body as the stack pulls it; detached once the exchange it feeds is over, so
// that a stream that is parked or closed later cannot reach the request any more.
class ZV_DAVRequest::BodySource : public qk::HTTPBodySource {
public:
    explicit BodySource(std::weak_ptr<ZV_DAVRequest> request) : request_(std::move(request)) {}

    void detach() {
        std::lock_guard lock(mutex_);
        request_.reset();
    }

    bool open(qk::StreamError* error, bool* openComplete) override {
        if (auto request = target()) return request->_bodyStreamOpen(error, openComplete);
        *openComplete = true;
        return true;
    }
    int64_t read(uint8_t* buffer, size_t length, qk::StreamError* error, bool* atEOF) override {
        if (auto request = target()) return request->_bodyStreamRead(buffer, length, error, atEOF);
        *atEOF = true;
        return 0;
    }
    bool canRead() override {
        if (auto request = target()) return request->_bodyStreamCanRead();
        return false;
    }
    std::string description() const override {
        std::lock_guard lock(mutex_);
        auto request = request_.lock();
        return qk::format("Body Stream for %@", request);
    }

private:
    std::shared_ptr<ZV_DAVRequest> target() {
        std::lock_guard lock(mutex_);
        return request_.lock();
    }

    mutable std::mutex mutex_;
    std::weak_ptr<ZV_DAVRequest> request_;
};

// --- Dispatch ------------------------------------------------------------------------------

void ZV_DAVRequest::dispatch() {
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
    if (!error() && _initHTTPRequest())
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
    if (_readStream) ZV_DAVSession::closeReadStream(_readStream);
}

bool ZV_DAVRequest::_initHTTPRequest() {
    setError(nullptr);
    _doRetry = false;
    _bodyUnreadable = false;

    qk::HTTPMessageRef message;
    qk::HTTPStreamRef stream;
    auto failure = _session->getNewRequestMessage(message, stream, *this);
    if (failure) {
        QK_ASSERT(message == nullptr);
        QK_ASSERT(stream == nullptr);
        // An upload file that cannot be read fails the request; an empty PUT would report success.
        if (_bodyUnreadable)
            failure = ZV_AYError::errorWithDomain(
                qk::streamErrorDomainName(qk::kStreamErrorDomainPOSIX), 12,
                qk::Dictionary{{ZV_AYLocalizedDescriptionKey, "The upload file could not be read"}});
        setError(failure);
        return false;
    }

    if (_readStream) ZV_DAVSession::safeCloseReadStream(_readStream, false);
    _requestMessage = message;
    _readStream = stream;

    _contentLength.store(-1);
    _readLength.store(0);
    _putLength.store(0);
    _headers = qk::Dictionary();
    _httpStatus = std::nullopt;
    _acceptingReaders.clear();
    _headersHandled = false;
    _responseStarted = false;
    _streamReusedConnection = false;

    _responseDump();
    _requestDump(*message);

    std::weak_ptr<ZV_DAVRequest> weak = selfRequest();
    const qk::HTTPStream* expected = stream.get();
    bool opened = stream->setClient(kStreamEvents, [weak, expected](const qk::HTTPStreamRef& from, qk::HTTPStreamEvent event) {
        auto request = weak.lock();
        if (!request || from.get() != expected || request->_readStream.get() != expected) return;
        request->_readStreamEvent(event);
    });
    if (opened) {
        stream->schedule(qk::RunLoop::current(), ZV_AYOperationRunLoopMode);
        auto& lock = ZV_DAVSession::_streamLock();
        std::lock_guard guard(lock);
        // The parked stream's connection is what a new persistent stream to the same endpoint
        // adopts; a request the server may have acted on is sent again only in that case.
        auto parked = ZV_DAVSession::_oldStream();
        bool couldReuse = false;
        if (parked && parked != stream && !parked->error().isError() && parked->responseHeader()) {
            auto a = endpointOf(parked->responseHeader()->url());
            couldReuse = a && a == endpointOf(message->url());
        }
        opened = ZV_DAVSession::openReadStream(stream);
        _streamReusedConnection = opened && couldReuse && stream->attemptPersistentConnection();
    }
    if (!opened) {
        stream->setClient(0, {});
        stream->unschedule(qk::RunLoop::current(), ZV_AYOperationRunLoopMode);
        stream->close();
        _readStream.reset();
        _requestMessage.reset();
        _releaseBodyStream();
        setError(ZV_DAVError(1));
        return false;
    }
    return true;
}

// --- Stream creation (called by the session's message builder) ---------------------------------

qk::HTTPStreamRef ZV_DAVRequest::newStreamWithRequestMessage(const qk::HTTPMessageRef& message) {
    // Credentials set on the request go to the session's own endpoint only.
    const bool ownOrigin = _session->_isOwnOrigin(message->url());
    for (const auto& [name, value] : _requestHeaders) {
        if (!ownOrigin && ZV_DAVSession::_isCredentialHeader(name)) continue;
        if (auto text = value.stringIf()) message->setHeaderField(name, *text);
    }
    if (isUnreadableFile(_requestBodyData)) {
        _bodyUnreadable = true;
        _releaseBodyStream();
        return nullptr;
    }
    if (_requestLength.load() < 0) _requestLength.store(_requestBodyData ? static_cast<int64_t>(_requestBodyData->length()) : 0);

    qk::HTTPStreamRef stream;
    _releaseBodyStream();
    if (_requestLength.load() > 0) {
        _bodyStream = std::make_shared<BodySource>(selfRequest());
        message->setHeaderField("Content-Length", std::to_string(static_cast<uint64_t>(_requestLength.load())));
        stream = qk::HTTPStream::createForStreamedRequest(*message, _bodyStream);
    } else {
        _requestLength.store(-1);
        stream = qk::HTTPStream::createForRequest(*message);
    }
    if (!stream) _releaseBodyStream();
    return stream;
}

void ZV_DAVRequest::_releaseBodyStream() {
    if (_bodyStream) _bodyStream->detach();
    _bodyStream.reset();
}

// --- Body source ------------------------------------------------------------------------------

bool ZV_DAVRequest::_bodyStreamOpen(qk::StreamError* error, bool* openComplete) {
    (void)error;
    markWithTag(2, true);
    *openComplete = true;
    return true;
}

bool ZV_DAVRequest::_bodyStreamCanRead() const { return _putLength.load() < _requestLength.load(); }

int64_t ZV_DAVRequest::_bodyStreamRead(uint8_t* buffer, size_t length, qk::StreamError* error, bool* atEOF) {
    *atEOF = false;
    const qk::DataRef body = _requestBodyData;
    if (!body || (body->length() == 0 && isUnreadableFile(body))) {
        *error = {qk::kStreamErrorDomainPOSIX, 12};
        return -1;
    }
    const int64_t sent = _putLength.load();
    const int64_t total = std::min<int64_t>(static_cast<int64_t>(body->length()), _requestLength.load());
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(static_cast<int64_t>(length), total - sent));
    if (n > 0) std::memcpy(buffer, body->bytes() + sent, static_cast<size_t>(n));
    _putLength.store(sent + n);
    // A body shorter than the declared length ends where it ends; the stack reports the short upload.
    *atEOF = sent + n >= total;
    markWithTag(2, false);
    notifyWithName(ZV_DAVRequestPutDataNotification,
                   qk::Dictionary{{ZV_DAVRequestPutLength, lengthValue(sent + n)},
                                  {ZV_DAVRequestContentLength, lengthValue(_requestLength.load())}});
    return n;
}

// --- Stream events -------------------------------------------------------------------------------

void ZV_DAVRequest::_readStreamEvent(qk::HTTPStreamEvent event) {
    if (operationEnded() || !_readStream) return;
    switch (event) {
        case qk::kHTTPStreamEventOpenCompleted:
            _responseMessage.reset();
            markWithTag(1, true);
            return;
        case qk::kHTTPStreamEventHasBytesAvailable: {
            _releaseBodyStream();
            const int32_t size = std::max<int32_t>(1024, _session->bufferSize());
            std::vector<uint8_t> buffer(static_cast<size_t>(size), 0);
            const int64_t count = _readStream->read(buffer.data(), buffer.size());
            if (count < 0) return;  // an error event follows
            if (count < size / 2 || count == size) _session->correctBufferSizeWithSize(count);
            if (count > 0) _responseStarted = true;
            if (!_headersHandled && !_computeHeaders()) return;
            if (count == 0) return;
            buffer.resize(static_cast<size_t>(count));
            auto data = std::make_shared<const qk::Data>(std::move(buffer));
            _readLength.fetch_add(count);
            const auto readers = _acceptingReaders;
            for (const auto& reader : readers) {
                reader->readResponseBody(*this, data);
                if (auto failure = error()) {
                    endOperationWithError(failure);
                    return;
                }
            }
            markWithTag(4, false);
            notifyWithName(ZV_DAVRequestReadDataNotification,
                           qk::Dictionary{{ZV_DAVResponseDataChunk, qk::Value(qk::DataRef(data))},
                                          {ZV_DAVResponseReadLength, qk::Value::int64(_readLength.load())},
                                          {ZV_DAVResponseContentLength, qk::Value::int64(_contentLength.load())},
                                          {ZV_DAVResponseHeaders, _headers}});
            return;
        }
        case qk::kHTTPStreamEventEndEncountered:
            if (!_headersHandled && !_computeHeaders()) return;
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
    const auto readers = _acceptingReaders;
    for (const auto& reader : readers) reader->readResponseBody(*this, nullptr);
    endOperationWithError(error());
}

void ZV_DAVRequest::_handleStreamError() {
    const qk::StreamError failure = _readStream->error();
    const std::string domain = qk::streamErrorDomainName(failure.domain);
    switch (failure.domain) {
        case qk::kStreamErrorDomainPlatformStatus:
            break;
        case qk::kStreamErrorDomainPOSIX:
        case qk::kStreamErrorDomainNetDB:
            _doRetry = true;
            break;
        default: {
            // A multistatus body cut off after complete responses still counts as read.
            auto multistatus = infoForKey(ZV__DAVMultiStatusBodyReaderInfo);
            auto reader = multistatus ? multistatus->objectAs<DAVResponseBodyReader>() : nullptr;
            if (reader && failure.domain == qk::kStreamErrorDomainHTTP && failure.code == -1) {
                _releaseBodyStream();
                const auto readers = _acceptingReaders;
                for (const auto& accepting : readers) accepting->readResponseBody(*this, nullptr);
                if (reader->_parsedResponseCount() > 0) {
                    endOperationWithError(error());
                    return;
                }
            }
            if (failure.domain == qk::kStreamErrorDomainHTTP) _doRetry = true;
            break;
        }
    }
    endOperationWithError(ZV_AYError::errorWithDomain(domain, failure.code));
}

// --- Response header -------------------------------------------------------------------------

bool ZV_DAVRequest::_computeHeaders() {
    auto header = _readStream->responseHeader();
    if (!header) {
        endOperationWithError(ZV_DAVError(1));
        return false;
    }
    _headersHandled = true;
    _responseStarted = true;
    _responseMessage = header;
    const int code = header->statusCode();
    _httpStatusCode.store(static_cast<uint32_t>(code));
    _httpStatus = header->statusLine();
    _headers = header->headerFieldDictionary();

    if (code == 401 || code == 407 || code == 301 || code == 307) {
        if (code == 301 || code == 307) _redirected = true;
        if (!_initHTTPRequest()) endOperationWithError(error());
        return false;
    }

    for (const auto& reader : _bodyReaders)
        if (reader->acceptResponseWithHTTPStatusCode(*this, static_cast<uint32_t>(code)))
            _acceptingReaders.push_back(reader);

    if (auto length = header->headerField("Content-Length")) {
        const std::string& text = *length;
        if (!text.empty() && text.size() <= 18 &&
            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            _contentLength.store(std::stoll(text));
    }

    markWithTag(3, false);
    notifyWithName(ZV_DAVAcceptingHeadersNotification,
                   qk::Dictionary{{ZV_DAVResponseHTTPStatus, qk::Value::int32(code)},
                                  {ZV_DAVResponseContentLength, qk::Value::int64(_contentLength.load())},
                                  {ZV_DAVResponseHeaders, _headers}});
    return true;
}

// --- Retry, end and abort -------------------------------------------------------------------------

bool ZV_DAVRequest::_doRetryAfterError(const ZV_AYErrorRef& failure) const {
    if (!failure || _attemptNumber.load() > 2) return false;
    const bool transport = _doRetry || (failure->domain() == ZV_DAVErrorDomain && failure->code() == 1);
    if (!transport) return false;
    if (_isIdempotentMethod(_method)) return true;
    // The server may already have acted on it; sent again only when nothing went out, or when
    // a reused connection failed before any byte of the answer (the server closed it idle).
    if (!_requestMessage) return true;
    return _streamReusedConnection && !_responseStarted;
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
    _responseDump();
    if (!_syncAbortRequested.load() && !operationWasAborted() && _doRetryAfterError(failure)) {
        _httpStatusCode.store(0);
        _redirected = false;
        _attemptNumber.fetch_add(1);
        resetReaders();
        if (_initHTTPRequest()) return;
        qk::systemLog("Could not retry request.");
    }
    _releaseBodyStream();
    if (_readStream) {
        const bool abortOrTimeOut = operationWasAborted() || _syncAbortRequested.load() ||
                                    (failure && failure->domain() == ZV_AYErrorDomain &&
                                     (failure->code() == 1 || failure->code() == 2));
        if (abortOrTimeOut)
            ZV_DAVSession::closeReadStream(_readStream);
        else
            ZV_DAVSession::safeCloseReadStream(_readStream, false);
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
