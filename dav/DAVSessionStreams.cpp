// Message building for each exchange of a request, its two authentication steps, the proxy
// decision, and the process-wide bookkeeping of open and parked streams.
#include <algorithm>
#include <chrono>
#include <exception>

#include "async/AYOperationConstants.h"
#include "dav/DAVAuthenticator.h"
#include "dav/DAVRequest.h"
#include "dav/DAVSession.h"
#include "runtime/URLHelpers.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "QuindleKit/RunLoop.h"
#include "platform/Secret.h"
#include "platform/http/HTTPAuthentication.h"
#include "platform/http/HTTPURL.h"
#include "platform/http/HeaderPolicy.h"
#include "runtime/ZVConfig.h"
#include "runtime/ZVUtilities.h"

namespace {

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
    setScheme((*url)->scheme(), (*url)->host(), ZV__portOfServiceURL(**url));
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
        return ZV_DAVError(ZV_kDAVErrorTransport);
    }

    std::shared_ptr<const qk::URL> url = baseURL;
    if (isRedirection(lastStatus)) {
        if (!isBuiltinRedirect()) return ZV_DAVError(ZV_kDAVErrorRedirectionRefused);
        if (request.attemptForHTTPCode(307) > _maxRedirection()) return ZV_DAVError(ZV_kDAVErrorRedirectionRefused);
        const std::string& method = request.method();
        if (method != ZV_DAVGETMethod && method != ZV_DAVHEADMethod) return ZV_DAVError(ZV_kDAVErrorRedirectionRefused);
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
        if (code != 0) return ZV_DAVError(code == 1 ? ZV_kDAVErrorTransport : ZV_kDAVErrorRedirectionRefused);
        url = std::move(target);
    }

    const std::string realMethod = request.method();
    const bool methodHeader = request.doIncludeMethodHeader();
    auto built = qk::HTTPMessage::createRequest(methodHeader ? ZV_DAVPOSTMethod : realMethod, url->absoluteString(),
                                                qk::kHTTPVersion1_1);
    if (!built) return ZV_DAVError(ZV_kDAVErrorTransport);
    if (methodHeader) built->setHeaderField(ZV_ZVMethodHeader, realMethod);

    // The session's identifying headers go only where the header policy lets them.
    const bool own = _isOwnOrigin(built->url());
    built->setHeaderField(ZV_DAVUserAgentHeader, userAgent());
    for (const auto& [name, value] : {std::pair{ZV_DAVXClientIdHeader, _clientID()},
                                      std::pair{ZV_DAVXSourceIdHeader, ZV_ZVUtilities::_sourceId()},
                                      std::pair{ZV_DAVTrustGroupHeader, _trustHeaderValue()}})
        if (qk::http::mayHeaderGoToOrigin(name, own)) built->setHeaderField(name, value);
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
        return ZV_DAVError(ZV_kDAVErrorProxyAuthenticationFailed);
    }

    auto stream = request.newStreamWithRequestMessage(built);
    if (!stream) return ZV_DAVError(ZV_kDAVErrorTransport);
    stream->setAttemptPersistentConnection(true);
    // Bytes that trickle in keep a read alive; a head must still end within the read time-out.
    stream->setHeadTimeout(std::chrono::seconds(readTimeOut()));
    if (useProxy) stream->setProxy(_proxiesConf());
    message = std::move(built);
    andStream = std::move(stream);
    return nullptr;
}

// --- The two authentication steps ------------------------------------------------------------------

namespace {

// Server challenges: answers kept in the session's store, credentials from the session's
// delegate, else (for the first challenge only) the session's own.
class ServerChallengeSide : public DAVChallengeSide {
public:
    ServerChallengeSide(ZV_DAVSession& session, const qk::URL& requestURL)
        : session_(session), store_(session.authStore()), requestURL_(requestURL) {}

    const DAVChallengeKind& kind() const override { return kDAVServerChallenge; }
    bool mayAnswer(const qk::HTTPMessage& message) const override { return session_._isOwnOrigin(message.url()); }
    bool applyKept(qk::HTTPMessage& message) override { return store_->session(session_, message); }
    bool keptIssued(const qk::HTTPMessage& message, const std::string& refusedValue) override {
        auto kept = store_->_challengeForMessage(session_, message);
        return kept && kept->_didIssueAuthorization(refusedValue);
    }
    bool renewKept(const qk::HTTPMessage& message, const qk::HTTPMessageRef& challenge) override {
        auto kept = std::dynamic_pointer_cast<ZV__DAVTotalChallenge>(store_->_challengeForMessage(session_, message));
        if (!kept) return false;
        auto renewed = ZV__DAVTotalChallenge::challengeWithResponse(challenge, kept->username(), kept->password());
        if (!renewed) return false;
        store_->session(session_, renewed, requestURL_);
        return true;
    }
    void forgetKept(const qk::HTTPMessage&) override { store_->clearAuthChallengeForSession(session_); }
    bool answerFresh(int32_t attempt, const qk::HTTPMessageRef& challenge, qk::HTTPMessage& message) override {
        std::optional<std::string> user, pass;
        if (auto delegate = session_.delegate()) {
            auto self = std::static_pointer_cast<ZV_DAVSession>(session_.shared_from_this());
            if (!delegate->session(self, requestURL_, challenge->headerField(ZV_DAVRealmHeader), attempt, user, pass))
                return false;
            if (!user || user->empty() || !pass || pass->empty()) return false;
        } else {
            if (attempt != 0) return false;
            user = session_.username();
            pass = session_.password();
            if (!user || user->empty() || !pass) return false;
        }
        auto answer = ZV__DAVTotalChallenge::challengeWithResponse(challenge, *user, *pass);
        qk::wipe(pass);
        if (!answer) return false;
        answer->addAuthHeaderToMessage(message);
        if (!message.headerField(ZV_DAVAuthorizationHeader)) return false;
        store_->session(session_, answer, requestURL_);
        return true;
    }

private:
    ZV_DAVSession& session_;
    std::shared_ptr<DAVAuthStore> store_;
    const qk::URL& requestURL_;
};

// Proxy challenges: answers kept in the process-wide proxy list, credentials from the
// credential store for the first challenge, from the class-wide proxies delegate after that.
class ProxyChallengeSide : public DAVChallengeSide {
public:
    explicit ProxyChallengeSide(ZV_DAVSession& session) : session_(session) {}

    const DAVChallengeKind& kind() const override { return kDAVProxyChallenge; }
    bool mayAnswer(const qk::HTTPMessage&) const override { return true; }
    bool applyKept(qk::HTTPMessage& message) override {
        auto kept = ZV_DAVAuthentication::findProxyAuthenticationForRequest(message);
        return kept && kept->applyCredentialsToRequest(message);
    }
    bool keptIssued(const qk::HTTPMessage& message, const std::string& refusedValue) override {
        auto kept = ZV_DAVAuthentication::findProxyAuthenticationForRequest(message);
        return kept && kept->auth() && kept->auth()->didIssue(refusedValue);
    }
    bool renewKept(const qk::HTTPMessage& message, const qk::HTTPMessageRef& challenge) override {
        auto kept = ZV_DAVAuthentication::findProxyAuthenticationForRequest(message);
        return kept && kept->auth() && kept->auth()->updateFromResponse(*challenge);
    }
    void forgetKept(const qk::HTTPMessage& message) override {
        if (auto kept = ZV_DAVAuthentication::findProxyAuthenticationForRequest(message))
            ZV_DAVAuthentication::removeProxyAuthentication(kept);
    }
    bool answerFresh(int32_t attempt, const qk::HTTPMessageRef& challenge, qk::HTTPMessage& message) override {
        auto answer = ZV_DAVAuthentication::initWithHTTPResponse(*challenge);
        if (!answer) return false;
        if (answer->requiresProxyAuthCredentials()) {
            // Credentials the store gave were refused once: only the host can tell better.
            const bool fromStore =
                attempt == 0 && answer->setProxyAuthFromPentrelForRequest(message, ZV_DAVSession::_proxiesConf());
            if (!fromStore) {
                auto delegate = ZV_DAVAuthentication::proxiesDelegate();
                std::optional<std::string> user, pass;
                auto self = std::static_pointer_cast<ZV_DAVSession>(session_.shared_from_this());
                if (!delegate ||
                    !delegate->session(self, message, std::nullopt, attempt, ZV_DAVSession::_proxiesConf(), user, pass) ||
                    !user || !pass) {
                    ZV_DAVAuthentication::removeProxyAuthentication(answer);
                    return false;
                }
                answer->setUsername(user);
                answer->setPassword(pass);
                qk::wipe(pass);
            }
        }
        return answer->applyCredentialsToRequest(message);  // a failure leaves the list
    }

private:
    ZV_DAVSession& session_;
};

}  // namespace

ZV_AYErrorRef ZV_DAVSession::_DAVRequestAddAuthentication(qk::HTTPMessage& message, ZV_DAVRequest& request,
                                                          const qk::URL& requestURL) {
    {
        // One request at a time answers, so that a challenge one has answered is reused by
        // the others instead of asking the delegate again.
        std::lock_guard lock(_authLock);
        ServerChallengeSide side(*this, requestURL);
        if (auto error = DAVAnswerChallenge(side, message, request)) return error;
    }
    if (_useBasicAuth() && _isOwnOrigin(message.url())) {
        if (auto basic = _basicAuthStr()) message.setHeaderField(ZV_DAVAuthorizationHeader, basic);
    }
    return nullptr;
}

ZV_AYErrorRef ZV_DAVSession::_DAVRequestProxyAuthentication(qk::HTTPMessage& message, ZV_DAVRequest& request,
                                                            const qk::URL& requestURL, bool usingHttps) {
    (void)requestURL, (void)usingHttps;  // the proxy list tells origins and schemes apart itself
    ProxyChallengeSide side(*this);
    return DAVAnswerChallenge(side, message, request);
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
