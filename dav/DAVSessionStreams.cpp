// Message building for each exchange of a request, its two authentication steps, the proxy
// decision, and the process-wide bookkeeping of open and parked streams.
#include <algorithm>
#include <exception>

#include "runtime/ZVConfig.h"
#include "async/AYOperationConstants.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/http/HTTPAuthentication.h"
#include "platform/http/HTTPURL.h"
#include "dav/DAVRequest.h"
#include "dav/DAVSession.h"
#include "dav/URLHelpers.h"
#include "runtime/ZVUtilities.h"

namespace {

// Keys of the request's use counts for the re-answers that bring no new credentials (they
// are not HTTP codes, so they never meet the counts of 307, 401 and 407).
constexpr int32_t kChallengeReuseKey = -401;
constexpr int32_t kStaleNonceKey = -402;

bool isRedirection(int status) { return status == 301 || status == 307; }

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && qk::http::equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// The open streams of all sessions (by identity; a stream that is gone no longer counts) and
// the one parked stream.
struct StreamBook {
    qk::RecursiveLock lock;
    std::vector<std::weak_ptr<qk::HTTPStream>> active;
    qk::HTTPStreamRef parked;

    void prune() {
        std::erase_if(active, [](const std::weak_ptr<qk::HTTPStream>& s) { return s.expired(); });
    }
    bool remove(const qk::HTTPStream* stream) {
        auto it = std::find_if(active.begin(), active.end(),
                               [&](const std::weak_ptr<qk::HTTPStream>& s) { return s.lock().get() == stream; });
        if (it == active.end()) return false;
        active.erase(it);
        return true;
    }
};

StreamBook& streamBook() {
    static StreamBook* book = new StreamBook;  // never destroyed: workers may outlive statics
    return *book;
}

void detach(const qk::HTTPStreamRef& stream) {
    stream->setClient(0, {});
    stream->unschedule(qk::RunLoop::current(), ZV_AYOperationRunLoopMode);
}

}  // namespace

// --- Endpoint ------------------------------------------------------------------------------------

void ZV_DAVSession::endpointFromConfigurationIfNeeded() {
    if (scheme() && host()) return;
    auto selector = configURLSelector();
    if (!selector) return;
    auto config = ZV_ZVConfig::sharedInstance();
    auto url = config->URLForSelector(*selector);
    if (!url || !*url) return;
    config->fetchConfigInfo();
    const std::string& scheme = (*url)->scheme();
    setScheme(scheme, (*url)->host(), scheme == "https" ? 443 : 80);
}

int32_t ZV_DAVSession::_redirectionTarget(const qk::URL& base, const std::optional<std::string>& location,
                                          std::shared_ptr<const qk::URL>& target) {
    target.reset();
    if (!location) return 1;
    if (startsWith(*location, "http://") || startsWith(*location, "https://"))
        target = ZV_URLWithDirtyString(*location);
    else
        target = qk::URL::URLWithString(*location, &base);
    if (!target || !target->isAbsolute() || target->host().empty()) {
        target.reset();
        return 1;
    }
    // A secure exchange never continues in clear text.
    if (base.scheme() == "https" && target->scheme() != "https") {
        target.reset();
        return 2;
    }
    return 0;
}

bool ZV_DAVSession::_usesProxyForURL(const qk::URL& url) const {
    if (isBypassProxies()) return false;
    const std::string& host = url.host();
    if (host == "localhost" || host == "127.0.0.1" || host.ends_with(".local.")) return false;
    return !_proxiesConf().empty();
}

// --- Building a message --------------------------------------------------------------------------

ZV_AYErrorRef ZV_DAVSession::getNewRequestMessage(qk::HTTPMessageRef& message, qk::HTTPStreamRef& andStream,
                                                  ZV_DAVRequest& forRequest) {
    message.reset();
    andStream.reset();
    ZV_DAVRequest& request = forRequest;
    auto lastResponse = request.lastResponseMessage();
    auto lastRequest = request.lastRequestMessage();
    const int lastStatus = lastResponse ? lastResponse->statusCode() : 0;

    endpointFromConfigurationIfNeeded();

    std::shared_ptr<const qk::URL> baseURL;
    if (lastRequest)
        baseURL = qk::URL::URLWithString(lastRequest->url());
    else
        baseURL = request.url();
    if (!baseURL) {
        qk::logf(lastRequest ? "%@: can't get URL from last HTTP message" : "%@: can't get URL from request object",
                 request.description());
        return ZV_DAVError(1);
    }

    std::shared_ptr<const qk::URL> url = baseURL;
    if (isRedirection(lastStatus)) {
        if (!isBuiltinRedirect()) return ZV_DAVError(2);
        if (request.attemptForHTTPCode(307) > _maxRedirection()) return ZV_DAVError(2);
        const std::string& method = request.method();
        if (method != ZV_DAVGETMethod && method != ZV_DAVHEADMethod) return ZV_DAVError(2);
        auto location = lastResponse->headerField(ZV_DAVLocationHeader);
        std::shared_ptr<const qk::URL> target;
        int32_t code = _redirectionTarget(*baseURL, location, target);
        if (code == 1) {
            std::string value = location.value_or("");
            if (startsWith(value, "http://") || startsWith(value, "https://"))
                qk::logf("%@: can't get URL from redirection response (%@)", request.description(), value);
            else
                qk::logf("%@: can't get URL from relative redirection response (%@ relative to %@)",
                         request.description(), value, baseURL->absoluteString());
        }
        if (code != 0) return ZV_DAVError(code);
        url = std::move(target);
    }

    const std::string realMethod = request.method();
    const bool methodHeader = request.doIncludeMethodHeader();
    auto built = qk::HTTPMessage::createRequest(methodHeader ? ZV_DAVPOSTMethod : realMethod, url->absoluteString(),
                                                qk::kHTTPVersion1_1);
    if (!built) return ZV_DAVError(1);
    if (methodHeader) built->setHeaderField(ZV_ZVMethodHeader, realMethod);

    // Identifying headers go only to the session's own endpoint.
    const bool own = _isOwnOrigin(built->url());
    built->setHeaderField(ZV_DAVUserAgentHeader, userAgent());
    if (own) {
        built->setHeaderField(ZV_DAVXClientIdHeader, _clientID());
        built->setHeaderField(ZV_DAVXSourceIdHeader, ZV_ZVUtilities::_sourceId());
        built->setHeaderField(ZV_DAVTrustGroupHeader, _trustHeaderValue());
    }
    if (auto sessionType = _contentType()) {
        auto type = request.contentType();
        if (!type) {
            type = sessionType;
            request.setContentType(type);
        }
        if (realMethod == ZV_DAVPUTMethod || realMethod == ZV_DAVCreateMethod)
            built->setHeaderField(ZV_DAVContentTypeHeader, type);
    }

    if (auto error = _DAVRequestAddAuthentication(*built, request, *url)) return error;

    const bool useProxy = _usesProxyForURL(*url);
    if (useProxy) {
        if (auto error = _DAVRequestProxyAuthentication(*built, request, *url, url->scheme() == "https"))
            return error;
    } else if (lastStatus == 407) {
        // Only a proxy may ask for proxy credentials; re-sending the same message would loop.
        return ZV_DAVError(4);
    }

    auto stream = request.newStreamWithRequestMessage(built);
    if (!stream) return ZV_DAVError(1);
    stream->setAttemptPersistentConnection(true);
    if (useProxy) stream->setProxy(_proxiesConf());
    message = std::move(built);
    andStream = std::move(stream);
    return nullptr;
}

// --- The 401 step ----------------------------------------------------------------------------------

ZV_AYErrorRef ZV_DAVSession::_DAVRequestAddAuthentication(qk::HTTPMessage& message, ZV_DAVRequest& request,
                                                          const qk::URL& requestURL) {
    if (auto error = authenticationStep(message, request, requestURL)) return error;
    if (_useBasicAuth() && _isOwnOrigin(message.url())) {
        if (auto basic = _basicAuthStr()) message.setHeaderField(ZV_DAVAuthorizationHeader, basic);
    }
    return nullptr;
}

ZV_AYErrorRef ZV_DAVSession::authenticationStep(qk::HTTPMessage& message, ZV_DAVRequest& request,
                                                const qk::URL& requestURL) {
    // Credentials are for the session's own endpoint only: a redirection elsewhere gets none.
    const bool own = _isOwnOrigin(message.url());
    auto lastResponse = request.lastResponseMessage();
    auto lastRequest = request.lastRequestMessage();
    auto store = authStore();

    std::lock_guard lock(_authLock);
    if (!(lastResponse && lastResponse->statusCode() == 401 && lastRequest)) {
        if (own) store->session(*this, message);
        return nullptr;
    }
    if (!own) return ZV_DAVError(3);

    // Digest answers differ on every message (nonce count, client nonce), so comparing the
    // texts cannot tell "refused" from "answered meanwhile by another request": the store's
    // challenge says whether it made the refused answer, and the re-answers are counted.
    auto refused = lastRequest->headerField(ZV_DAVAuthorizationHeader);
    auto stored = store->_challengeForMessage(*this, message);
    const bool refusedByStored = stored && refused && stored->_didIssueAuthorization(*refused);

    if (!refusedByStored) {
        auto probe = message.copy();
        if (store->session(*this, *probe)) {
            auto offered = probe->headerField(ZV_DAVAuthorizationHeader);
            if (offered && offered != refused && request.attemptForHTTPCode(kChallengeReuseKey) < kMaxChallengeReuses) {
                message.setHeaderField(ZV_DAVAuthorizationHeader, offered);
                return nullptr;
            }
        }
    } else if (auto total = std::dynamic_pointer_cast<ZV__DAVTotalChallenge>(stored)) {
        // A stale nonce: the same credentials answer the fresh nonce, once per request.
        auto fresh = qk::HTTPAuthentication::createFromResponse(*lastResponse);
        if (fresh && fresh->isStale() && request.attemptForHTTPCode(kStaleNonceKey) < kMaxStaleNonceAnswers) {
            auto renewed = ZV__DAVTotalChallenge::challengeWithResponse(lastResponse, total->username(), total->password());
            if (renewed) {
                renewed->addAuthHeaderToMessage(message);
                if (!message.headerField(ZV_DAVAuthorizationHeader)) return ZV_DAVError(3);
                store->session(*this, renewed, requestURL);
                return nullptr;
            }
        }
    }

    // New credentials: from the delegate, else the session's own, for the first 401 only.
    std::optional<std::string> user, pass;
    if (auto delegate = this->delegate()) {
        int32_t attempt = request.attemptForHTTPCode(401);
        if (attempt >= kMaxDelegateAsks) return ZV_DAVError(3);
        bool answered = delegate->session(selfRef(), requestURL, lastResponse->headerField(ZV_DAVRealmHeader), attempt,
                                          user, pass);
        if (!answered || !user || user->empty() || !pass || pass->empty()) return ZV_DAVError(3);
    } else {
        if (request.attemptForHTTPCode(401) != 0) return ZV_DAVError(3);
        user = username();
        pass = password();
        if (!user || user->empty() || !pass) return ZV_DAVError(3);
    }
    auto challenge = ZV__DAVTotalChallenge::challengeWithResponse(lastResponse, *user, *pass);
    if (!challenge) return ZV_DAVError(3);
    message.removeHeaderField(ZV_DAVAuthorizationHeader);
    challenge->addAuthHeaderToMessage(message);
    if (!message.headerField(ZV_DAVAuthorizationHeader)) return ZV_DAVError(3);
    store->session(*this, challenge, requestURL);
    return nullptr;
}

// --- The 407 step ----------------------------------------------------------------------------------

ZV_AYErrorRef ZV_DAVSession::_DAVRequestProxyAuthentication(qk::HTTPMessage& message, ZV_DAVRequest& request,
                                                            const qk::URL& requestURL, bool usingHttps) {
    (void)requestURL, (void)usingHttps;
    auto lastResponse = request.lastResponseMessage();
    auto lastRequest = request.lastRequestMessage();
    const bool answering407 = lastResponse && lastResponse->statusCode() == 407 && lastRequest;

    auto auth = ZV_DAVAuthentication::findProxyAuthenticationForRequest(message);
    if (!auth && answering407) {
        auth = ZV_DAVAuthentication::initWithHTTPResponse(*lastResponse);
        // Without a challenge we can answer, the same message would only be refused again.
        if (!auth) return ZV_DAVError(4);
        if (auth->requiresProxyAuthCredentials() &&
            !auth->setProxyAuthFromPentrelForRequest(message, _proxiesConf())) {
            auto delegate = ZV_DAVAuthentication::proxiesDelegate();
            std::optional<std::string> user, pass;
            if (!delegate || !delegate->session(selfRef(), message, std::nullopt, request.attemptForHTTPCode(407),
                                                _proxiesConf(), user, pass) ||
                !user || !pass)
                return ZV_DAVError(4);
            auth->setUsername(user);
            auth->setPassword(pass);
        }
    }
    if (!auth) return nullptr;
    // Every answer to a 407 counts; a fifth refusal ends the request. Messages that carry a
    // known proxy answer unasked do not count, so long redirect chains are not cut short.
    if (answering407 && request.attemptForHTTPCode(407) > kMaxProxyAuthUses) return ZV_DAVError(4);
    if (!auth->applyCredentialsToRequest(message)) return ZV_DAVError(4);
    return nullptr;
}

// --- Connection reuse ----------------------------------------------------------------------------

qk::RecursiveLock& ZV_DAVSession::_streamLock() { return streamBook().lock; }

int32_t ZV_DAVSession::_activeStreamCount() {
    auto& book = streamBook();
    std::lock_guard lock(book.lock);
    book.prune();
    return static_cast<int32_t>(book.active.size());
}

qk::HTTPStreamRef ZV_DAVSession::_oldStream() {
    auto& book = streamBook();
    std::lock_guard lock(book.lock);
    return book.parked;
}

bool ZV_DAVSession::openReadStream(const qk::HTTPStreamRef& stream) {
    if (!stream) return false;
    auto& book = streamBook();
    qk::HTTPStreamRef toClose;
    bool opened = false;
    {
        std::lock_guard lock(book.lock);
        try {
            book.prune();
            // Concurrent exchanges each get their own connection.
            if (!book.active.empty()) stream->setAttemptPersistentConnection(false);
            opened = stream->open();
            if (opened) {
                book.active.push_back(stream);
                // The new stream has taken the parked connection if it could; the rest goes.
                if (book.active.size() == 1 && book.parked) toClose = std::move(book.parked);
            }
        } catch (const std::exception& e) {
            qk::logf("DAVSession: opening a stream failed: %s", e.what());
            book.remove(stream.get());
            opened = false;
        }
        if (toClose) toClose->close();
    }
    return opened;
}

void ZV_DAVSession::closeReadStream(qk::HTTPStreamRef& place) {
    auto& book = streamBook();
    std::lock_guard lock(book.lock);
    qk::HTTPStreamRef stream = std::move(place);
    place.reset();
    if (!stream) return;
    try {
        detach(stream);
        stream->close();
    } catch (const std::exception& e) {
        qk::logf("DAVSession: closing a stream failed: %s", e.what());
    }
    book.remove(stream.get());
    book.prune();
}

void ZV_DAVSession::safeCloseReadStream(qk::HTTPStreamRef& place, bool forceClose) {
    auto& book = streamBook();
    std::lock_guard lock(book.lock);
    qk::HTTPStreamRef stream = std::move(place);
    place.reset();
    if (!stream) return;
    try {
        if (!forceClose) {
            detach(stream);
            book.remove(stream.get());
            book.prune();
            const auto status = stream->status();
            if (book.active.empty() && (status == qk::HTTPStream::Status::Open || status == qk::HTTPStream::Status::AtEnd)) {
                if (book.parked && book.parked != stream) book.parked->close();
                book.parked = std::move(stream);
                return;
            }
        } else {
            book.remove(stream.get());
        }
        if (book.parked == stream) book.parked.reset();
        stream->close();
    } catch (const std::exception& e) {
        qk::logf("DAVSession: closing a stream failed: %s", e.what());
    }
}
