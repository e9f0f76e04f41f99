/*
 * Carries one method call over HTTP as a small state machine driven by stream events and a timer.
 * The first perform builds the request and opens the stream; after that readStreamCallback and
 * timedOut mostly just set the state and signal, and the next perform does the work for that
 * state. Body bytes gather in responseBody_ until the stream ends, when processBuffer judges the
 * response, has the reply parsed and adds the debug captures to the result. Each outcome leads to
 * finish(), which may destroy the source, so code that runs after it must not touch members
 * without checking the alive token.
 */
#include "webservices/WSHTTPClosureSource.h"

#include <optional>
#include <utility>

#include "platform/http/HeaderPolicy.h"
#include "webservices/WSDebug.h"
#include "webservices/WSHTTPResponse.h"
#include "webservices/WSKeys.h"
#include "webservices/WSXMLHelpers.h"

namespace {

// Reads are at least this long, so a large body takes few passes.
constexpr size_t kReadChunk = 16384;

const char* eventName(unsigned event) {
    switch (event) {
        case qk::kHTTPStreamEventNone: return "kKXStreamEventNone";
        case qk::kHTTPStreamEventOpenCompleted: return "kKXStreamEventOpenCompleted";
        case qk::kHTTPStreamEventHasBytesAvailable: return "kKXStreamEventHasBytesAvailable";
        case 4: return "kKXStreamEventCanAcceptBytes";
        case qk::kHTTPStreamEventErrorOccurred: return "kKXStreamEventErrorOccurred";
        case qk::kHTTPStreamEventEndEncountered: return "kKXStreamEventEndEncountered";
        default: return "? unknown KXStreamEventType ?";
    }
}

// Only a real boolean counts: a number 1 or a string "true" leaves the switch off.
bool isTrue(const std::optional<qk::Value>& value) { return value && value->isBool() && value->asBool(); }

// The URL's authority as a Host header carries it: the port only when it is not the scheme's.
std::string hostHeader(const qk::URL& url) {
    // A colon inside the host marks an IPv6 address, which needs brackets to keep it apart from
    // the port: "::1" with port 8080 becomes "[::1]:8080".
    std::string host = url.host().find(':') != std::string::npos ? "[" + url.host() + "]" : url.host();
    if (auto port = url.port()) {
        // A scheme other than http and https has 0 as its standard port, so a nonzero port written
        // in its URL is kept. Port 443 is dropped for https but stays for http.
        const uint16_t standard = url.scheme() == "https" ? 443 : url.scheme() == "http" ? 80 : 0;
        if (*port != standard) host += ":" + std::to_string(*port);
    }
    return host;
}

// The headers as the debug log shows them: credential-bearing fields by name only.
qk::Dictionary withoutCredentials(const qk::Dictionary& headers) {
    qk::Dictionary out;
    for (const auto& [name, value] : headers)
        out.set(name, qk::http::isCredentialHeader(name) ? qk::Value("<omitted>") : value);
    return out;
}

// Gives no text for dictionaries, arrays and other values that have no plain header form; the
// caller then leaves that header out.
std::optional<std::string> headerText(const qk::Value& value) {
    if (value.isString()) return value.asString();
    if (value.isNumber() || value.isBool()) return value.description();
    return std::nullopt;
}

}  // namespace

QD_HTTPQD_ClosureSource::QD_HTTPQD_ClosureSource(QD_WebServiceMethodInvocation* invocation,
                                                 std::shared_ptr<qk::URL> serviceURL)
    : QD_ClosureSource(invocation), serviceURL_(std::move(serviceURL)) {
    // Has to run before the switch is read on the next line, which would otherwise still be 0 for
    // the first source of the process.
    QD_wsInitStatics();
    const bool all = QD_gWSDebug.load(std::memory_order_relaxed) != 0;
    // The global switch turns on all four captures whatever the invocation says. The properties
    // are read once, here, so setting them on the invocation later has no effect on this source.
    auto on = [&](const char* key) { return all || (invocation && isTrue(invocation->getProperty(key))); };
    debugOutHeaders_ = on(QD_kWSDebugOutgoingHeaders);
    debugOutBody_ = on(QD_kWSDebugOutgoingBody);
    debugInHeaders_ = on(QD_kWSDebugIncomingHeaders);
    debugInBody_ = on(QD_kWSDebugIncomingBody);
}

QD_HTTPQD_ClosureSource::~QD_HTTPQD_ClosureSource() {
    // The timer goes first, because releaseStream drops runLoop_, which cancelTimer needs to take
    // the timer off the loop.
    cancelTimer();
    releaseStream();
}

// The stream may still hold an event for this source: without its client and off the run loop
// it delivers none once the source is gone.
void QD_HTTPQD_ClosureSource::releaseStream() {
    if (!stream_) return;
    // The client's callback holds a bare pointer to this source, so it is removed before
    // unscheduling and closing, steps during which the stream could still report something.
    stream_->setClient(0, {});
    if (runLoop_) stream_->unschedule(runLoop_, mode_);
    stream_->close();
    stream_.reset();
    runLoop_.reset();
}

// Clearing timer_ makes a second call harmless, which matters because finish() and the destructor
// both come through here.
void QD_HTTPQD_ClosureSource::cancelTimer() {
    if (!timer_) return;
    if (runLoop_) runLoop_->removeTimer(timer_, mode_);
    timer_->invalidate();
    timer_.reset();
}

const char* QD_HTTPQD_ClosureSource::stateName(int32_t state) {
    switch (state) {
        case kUninit: return "uninit";
        case kWaitForOpen: return "waitforopen";
        case kReadIntoBuffer: return "readintobuffer";
        case kStreamEndEncountered: return "streamendencountered";
        case kTimedOut: return "timedout";
        default: return "?";
    }
}

std::string QD_HTTPQD_ClosureSource::description() const {
    return "QD_HTTPQD_ClosureSource " + (serviceURL_ ? serviceURL_->absoluteString() : std::string("(no URL)")) +
           " state " + stateName(state_);
}

// A property of the wrong type is treated like a missing one, here and in the two getters below.
// For redirects this means a number 0 does not switch them off; only a boolean false does.
std::string QD_HTTPQD_ClosureSource::getMethod() const {
    auto value = invocation() ? invocation()->getProperty(QD_kWSPostingMethod) : std::nullopt;
    return value && value->isString() ? value->asString() : std::string("POST");
}

std::string QD_HTTPQD_ClosureSource::getHttpVersion() const {
    auto value = invocation() ? invocation()->getProperty(QD_kWSHTTPVersion) : std::nullopt;
    return value && value->isString() ? value->asString() : std::string(qk::kHTTPVersion1_1);
}

bool QD_HTTPQD_ClosureSource::getFollowsRedirects() const {
    auto value = invocation() ? invocation()->getProperty(QD_kWSHTTPFollowsRedirects) : std::nullopt;
    return value && value->isBool() ? value->asBool() : true;
}

void QD_HTTPQD_ClosureSource::perform() {
    // A call performed once has no result left to fill: later signals do nothing.
    if (hasFinished()) return;
    // Taken before the switch, since afterwards the source, and with it the means to ask for a
    // token, may be gone.
    const auto alive = aliveToken();
    _QD_wsLogfVerbose("QD_HTTPQD_ClosureSource::perform state %d (%s)", static_cast<int>(state_), stateName(state_));
    switch (state_) {
        // The state moves on only when the stream is open. On failure initConnection has already
        // finished the call, so nothing here may touch members after it returns false.
        case kUninit:
            if (initConnection()) {
                state_ = kWaitForOpen;
                responseBody_ = std::make_shared<std::string>();
            }
            break;
        case kWaitForOpen:
            // The open event changes no state and sends no signal, so a perform that arrives here
            // was not caused by stream data; the call ends with a time-out fault.
            _QD_wsLogfVerbose("We should not be ever in this state...  We care about bytes being available only.");
            result()->becomeFault("Timed Out Waiting For Open", -1, QD_kWSTimedOutError);
            finish();
            break;
        case kReadIntoBuffer:
            // The state stays as it is after reading: further bytes signal again, and the end
            // event moves it on.
            fillReadBuffer();
            break;
        case kStreamEndEncountered:
            processBuffer();
            break;
        case kTimedOut:
            result()->becomeFault("Timed Out", -1, QD_kWSTimedOutError);
            finish();
            break;
        default:
            _QD_wsLogfVerbose("Unknown state: %d", static_cast<int>(state_));
            result()->becomeFault("Uknown State");
            finish();
            break;
    }
    // finish() hands the result to the callback, which may have destroyed this source.
    if (*alive)
        _QD_wsLogfVerbose("QD_HTTPQD_ClosureSource::perform new state state %d (%s)", static_cast<int>(state_),
                          stateName(state_));
}

// The callback run by finish() may destroy the source, so callers return the false at once.
// Failures after the stream was created leave it to the destructor to close.
bool QD_HTTPQD_ClosureSource::fail(const char* message) {
    result()->becomeFault(message);
    finish();
    return false;
}

bool QD_HTTPQD_ClosureSource::initConnection() {
    if (!serviceURL_ || serviceURL_->host().empty()) return fail("Missing host in URL");

    std::optional<std::string> contentType, error;
    qk::DataRef body = invocation() ? invocation()->constructMessage(&contentType, &error) : nullptr;
    // Without an invocation there is no body either, so this check also covers the unguarded uses
    // of invocation() below.
    if (!body) return fail("Can't serialize request");

    std::shared_ptr<qk::HTTPMessage> templateMessage;
    if (auto value = invocation()->getProperty(QD_kWSHTTPMessage)) templateMessage = value->objectAs<qk::HTTPMessage>();
    // A template request is copied, so the body and headers set below do not change the caller's
    // message. The posting method and HTTP version properties are not consulted in this case; they
    // only shape a request built from scratch.
    if (templateMessage && templateMessage->isRequest())
        request_ = templateMessage->copy();
    else {
        // A template that is not a request must be forgotten entirely: its header fields would
        // otherwise hold back the defaults set further down.
        templateMessage.reset();
        request_ = qk::HTTPMessage::createRequest(getMethod(), serviceURL_->absoluteString(), getHttpVersion());
    }
    if (!request_) return fail("Can't create HTTP message request");

    request_->setBody(body);
    if (debugOutBody_) requestBody_ = body;

    // These three are defaults that give way to the same field in the template.
    setHeaderFieldValue(templateMessage.get(), *request_, "User-Agent", getUserAgentString());
    setHeaderFieldValue(templateMessage.get(), *request_, "Host", hostHeader(*serviceURL_));
    setHeaderFieldValue(templateMessage.get(), *request_, "Content-Type", contentType.value_or("text/xml"));
    // Set last and without looking at the template, unlike the defaults above.
    if (auto extra = invocation()->getProperty(QD_kWSHTTPExtraHeaders); extra && extra->isDictionary())
        for (const auto& [name, value] : extra->asDictionary())
            if (auto text = headerText(value)) request_->setHeaderField(name, *text);

    stream_ = qk::HTTPStream::createForRequest(*request_);
    if (!stream_) return fail("Can't create read stream from http message");

    // The proxy may be a URL object or a string; a port left out means 80. A value that yields no
    // host is ignored and the call goes on without this setting.
    if (auto proxy = invocation()->getProperty(QD_kWSHTTPProxy)) {
        std::shared_ptr<qk::URL> proxyURL = proxy->objectAs<qk::URL>();
        if (!proxyURL && proxy->isString()) proxyURL = qk::URL::URLWithString(proxy->asString());
        if (proxyURL && !proxyURL->host().empty()) stream_->setProxy(proxyURL->host(), proxyURL->port().value_or(80));
    }
    stream_->setFollowRedirects(getFollowsRedirects());

    // The loop and mode are remembered because the stream and the timer must be taken off the same
    // pair they were put on.
    runLoop_ = qk::RunLoop::current();
    mode_ = runLoop_->currentMode().value_or(qk::RunLoop::kDefaultMode);
    stream_->schedule(runLoop_, mode_);
    // The client never outlives this source: the destructor removes it before the stream goes.
    const bool clientSet = stream_->setClient(
        qk::kHTTPStreamEventOpenCompleted | qk::kHTTPStreamEventHasBytesAvailable | qk::kHTTPStreamEventErrorOccurred |
            qk::kHTTPStreamEventEndEncountered,
        [this](const qk::HTTPStreamRef&, qk::HTTPStreamEvent event) { readStreamCallback(event); });
    if (!clientSet) return fail("Can't set read stream client");
    if (!stream_->open()) return fail("Can't issue read stream open");

    // Without a number above 0 no timer exists, and the call waits as long as the stream does. The
    // timer starts once, after the open was accepted, and arriving bytes do not restart it, so it
    // limits the whole exchange and not the pause between reads.
    if (auto timeout = invocation()->getProperty(QD_kWSMethodInvocationTimeoutValue);
        timeout && timeout->isNumber() && timeout->asInt32() > 0) {
        timer_ = qk::RunLoopTimer::createAfter(timeout->asInt32(), [this] { timedOut(); });
        runLoop_->addTimer(timer_, mode_);
    }
    return true;
}

void QD_HTTPQD_ClosureSource::readStreamCallback(qk::HTTPStreamEvent event) {
    _QD_wsLogfVerbose("QD_HTTPQD_ClosureSource::readStreamCallback type %d (%s), state %s\n",
                      static_cast<int>(event), eventName(event), stateName(state_));
    // finish() does not close the stream, so events can still arrive for a call that already has
    // its result.
    if (hasFinished()) {
        _QD_wsLogfVerbose("We shouldn't be serviging any more callback signals");
        return;
    }
    switch (event) {
        case qk::kHTTPStreamEventHasBytesAvailable:
            state_ = kReadIntoBuffer;
            signal();
            break;
        // Must not signal: the state is still kWaitForOpen, and a perform in that state ends the
        // call with a fault.
        case qk::kHTTPStreamEventOpenCompleted:
            break;
        // Finishes right here without a perform; body bytes gathered so far are not parsed.
        case qk::kHTTPStreamEventErrorOccurred:
            result()->becomeFault(stream_->error());
            finish();
            break;
        case qk::kHTTPStreamEventEndEncountered:
            state_ = kStreamEndEncountered;
            signal();
            break;
        default:
            result()->becomeFault("Unlikely state for a read stream");
            finish();
            break;
    }
}

void QD_HTTPQD_ClosureSource::timedOut() {
    _QD_wsLogfVerbose("closure timed out: current state is %d", static_cast<int>(state_));
    if (hasFinished()) return;
    // Once the end of the stream was seen the whole reply is waiting to be processed, so a timer
    // that fires then is ignored.
    if (state_ == kUninit || state_ == kWaitForOpen || state_ == kReadIntoBuffer) {
        state_ = kTimedOut;
        signal();
    }
}

void QD_HTTPQD_ClosureSource::fillReadBuffer() {
    if (!stream_ || !responseBody_) return;
    // Only what is buffered: a read with nothing buffered would wait for the network on the
    // run loop's thread.
    uint8_t chunk[kReadChunk];
    while (stream_->hasBytesAvailable()) {
        const int64_t n = stream_->read(chunk, sizeof chunk);
        // Neither the end nor an error is handled here; both reach the source as stream events.
        if (n <= 0) break;
        responseBody_->append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
    }
}

// Runs once the stream has ended. A missing response header gives the "Could not read any data"
// fault, while an empty body with a header still goes through the checks below.
void QD_HTTPQD_ClosureSource::processBuffer() {
    QD_WebServiceResult& result = *this->result();
    qk::HTTPMessageRef response = stream_ ? stream_->responseHeader() : nullptr;
    QD_TextEncoding charset = QD_TextEncoding::UTF8;
    std::optional<std::string> content;
    if (responseBody_ && response) {
        // Stored before any check, so a caller who gets a fault for the status or content type can
        // be given the response too.
        result.dictionary().set(QD_kWSHTTPResponseMessage, response);
        const int status = response->statusCode();
        charset = QD_getResponseCharset(*response);
        bool isXML = false, isText = false;
        QD_checkForXMLContent(*response, &isXML, &isText);
        const bool acceptable = isXML || isText;
        content = QD_decodeResponseContent(*response, *responseBody_);
        // The order decides which fault is reported: 200 with "image/png" fails on the type, 404
        // on its status line. A 500 with text or XML goes on to the parser, because SOAP sends its
        // faults with that status.
        if (status >= 200 && status <= 299 && !acceptable) {
            result.becomeFault("The server did not return a 'text/xml' response.", -1, QD_kWSUnreadableReplyError);
        } else if (!(status >= 200 && status <= 299) && !(status == 500 && acceptable)) {
            result.becomeFault(response->statusLine(), -1, QD_kWSUnreadableReplyError);
        } else if (!content) {
            // Tested after the status, so a 404 whose body also cannot be unpacked is reported as
            // a 404.
            result.becomeFault("Could not decode the response's content encoding", -1, QD_kWSUnreadableReplyError);
        } else {
            std::optional<std::string> error;
            QD_XMLTreeRef tree = QD_parseXML(*content, isXML, charset, &error);
            if (tree)
                invocation()->parseReply(result, tree);
            else
                result.becomeFault(error.value_or("Could not parse XML."), -1, QD_kWSUnreadableReplyError);
        }
    } else {
        result.becomeFault("Could not read any data");
    }

    // Reached by faults and good replies alike, since captures are most useful when a call failed.
    qk::Dictionary& captures = result.dictionary();
    if (debugOutHeaders_ && request_) captures.set(QD_kWSDebugOutgoingHeaders, request_->headerFieldDictionary());
    if (debugInHeaders_ && response) captures.set(QD_kWSDebugIncomingHeaders, response->headerFieldDictionary());
    if (debugOutBody_ && requestBody_)
        captures.set(QD_kWSDebugOutgoingBody, QD_prettyPrintXML(requestBody_->view(), QD_TextEncoding::UTF8));
    // Shows the unpacked body when decoding worked, else the bytes as they came in.
    if (debugInBody_ && responseBody_)
        captures.set(QD_kWSDebugIncomingBody, QD_prettyPrintXML(content ? *content : *responseBody_, charset));

    if (QD_gWSDebug.load(std::memory_order_relaxed)) {
        // The log is no place for secrets: credential-bearing fields by name only, and a body
        // that carries a password not at all. The result keeps them for the caller.
        auto shown = [&](const char* key) -> std::optional<qk::Value> {
            const qk::Value* value = captures.find(key);
            if (!value) return std::nullopt;
            if (value->isDictionary()) return qk::Value(withoutCredentials(value->asDictionary()));
            return *value;
        };
        std::optional<qk::Value> outBody = shown(QD_kWSDebugOutgoingBody);
        if (outBody && isTrue(invocation()->getProperty(QD_kWSBodyCarriesPassword)))
            outBody = qk::Value("<REQUEST-BODY-OMITTED>");
        QD_wsPrintf("Transaction Log:");
        QD_wsPrintf("Outgoing Headers: %@\n", shown(QD_kWSDebugOutgoingHeaders));
        QD_wsPrintf("Outgoing Body: %@\n", outBody);
        QD_wsPrintf("Incoming Headers: %@\n", shown(QD_kWSDebugIncomingHeaders));
        QD_wsPrintf("Incoming Body: %@\n", shown(QD_kWSDebugIncomingBody));
        QD_wsPrintf("\n");
    }
    // Has to come last: result and captures are references that may dangle once the callback has
    // run.
    finish();
}

// The timer is cancelled before the callback gets the result, so it cannot fire into a finished
// call. The base call stays last because this source may not exist after it.
void QD_HTTPQD_ClosureSource::finish() {
    cancelTimer();
    QD_ClosureSource::finish();
}
