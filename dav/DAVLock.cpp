/*
 * Creates LOCK and UNLOCK requests, reads the granted lock out of the answer's XML and turns the
 * final status into the request's error. A creator that is given a token checks it first, then
 * makes the request; for LOCK, two readers are attached before the headers are set. Body chunks
 * gather in the lock body reader until a nullptr chunk marks the end; then the XML is parsed and
 * the token and time-out reach the getters. The reader's mutex guards the bytes and both results,
 * so a getter may run on another thread than the one feeding it.
 */
#include "dav/DAVLock.h"

#include <climits>
#include <string_view>

#include "dav/DAVHeaderConstants.h"
#include "dav/DAVSession.h"
#include "dav/DAVXMLNode.h"
#include "dav/DAVXMLTree.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/http/HTTPMessage.h"
#include "runtime/URLHelpers.h"

namespace {

// Sent with new locks and refreshes alike. It is only a wish: the time the server granted is what
// lockTimeout() reports.
const char* const kLockTimeout = "Second-3600";
const char* const kSecondPrefix = "Second-";

// A token that could end the header it goes into is refused; the line names the request, not
// the token.
bool tokenIsSendable(const std::string& token, const char* what) {
    if (qk::HTTPMessage::isSafeFieldValue(token)) return true;
    qk::systemLog(qk::format("%s: the lock token holds a line break or NUL and cannot be sent; request not made", what),
                  qk::LogPriority::Warning);
    return false;
}

// "Second-N": N's leading digits (0 without any), saturating; "Infinite": 0; else -1.
int32_t timeoutFromText(std::string_view text) {
    // The prefix match is case-sensitive, so "second-10" falls through to -1. Parsing stops at the
    // first non-digit: "Second-12, Infinite" gives 12.
    if (text.starts_with(kSecondPrefix)) {
        int64_t seconds = 0;
        for (char c : text.substr(std::string_view(kSecondPrefix).size())) {
            if (c < '0' || c > '9') break;
            seconds = seconds * 10 + (c - '0');
            // Checked after each digit, so the 64-bit sum cannot overflow however long the number
            // is. "Second-4294967295" stands at 429496729 after nine digits; the tenth takes it
            // past 2147483647, which is returned instead.
            if (seconds > INT32_MAX) return INT32_MAX;
        }
        return static_cast<int32_t>(seconds);
    }
    if (text == "Infinite") return 0;
    return -1;
}

}  // namespace

// --- ZV__DAVLockBodyReader ---------------------------------------------------------------------

void ZV__DAVLockBodyReader::reset() {
    std::lock_guard guard(_lock);
    _readData.clear();
    _lockToken.reset();
    // Needed here because parsing leaves the time-out alone when an answer has none; otherwise a
    // new attempt could report the previous one's value.
    _timeout = 0;
}

bool ZV__DAVLockBodyReader::acceptResponseWithHTTPStatusCode(ZV_DAVRequest& request, uint32_t statusCode) {
    (void)request;
    // 201: the lock was granted on a name that did not exist, and the server made it.
    return statusCode == 200 || statusCode == 201;
}

void ZV__DAVLockBodyReader::readResponseBody(ZV_DAVRequest& request, const qk::DataRef& data) {
    (void)request;
    if (data) {
        std::lock_guard guard(_lock);
        // A chunk that cannot be held is dropped; the answer is read from what was.
        _readData.append(data);
        return;
    }
    static const qk::Data kNoBody;  // both sides lvalues: data is never copied
    // data() takes the lock itself and the mutex is not recursive, so this must run with the lock
    // released. The local reference keeps the bytes alive while they are parsed.
    const qk::DataRef body = this->data();
    _calculateLockInfos(body ? *body : kNoBody);
}

qk::DataRef ZV__DAVLockBodyReader::data() const {
    std::lock_guard guard(_lock);
    return _readData.data();
}

// Parses into locals without holding the lock, so getters are not blocked meanwhile, then stores
// the results together. Unparsable XML or a missing element is no error here: the token just ends
// up as nullopt.
void ZV__DAVLockBodyReader::_calculateLockInfos(const qk::Data& body) {
    std::optional<std::string> token;
    std::optional<int32_t> timeout;
    auto tree = ZV_DAVXMLTree::treeWithXMLData(&body);
    auto root = tree ? tree->root() : nullptr;
    auto active = root ? root->simpleTraverseWithPath("DAV:lockdiscovery/@DAV:activelock") : nullptr;
    if (active) {
        if (auto href = active->simpleTraverseWithPath("DAV:locktoken/@DAV:href")) {
            // Trimming comes before the check, so line breaks that merely lay out the XML around
            // the token do no harm; one inside it makes the token unusable, since it must later go
            // into a header.
            std::string text(ZV_trimmedText(href->textContent()));
            if (qk::HTTPMessage::isSafeFieldValue(text))
                token = std::move(text);
            else
                qk::systemLog("DAVLockBodyReader: the granted lock token holds a line break or NUL; ignored",
                              qk::LogPriority::Warning);
        }
        if (auto element = active->simpleTraverseWithPath("DAV:timeout"))
            timeout = timeoutFromText(ZV_trimmedText(element->textContent()));
    }
    std::lock_guard guard(_lock);
    // The token is replaced even when none was found, so an older one cannot outlive a newer
    // answer; the time-out changes only when the answer has the element.
    _lockToken = std::move(token);
    if (timeout) _timeout = *timeout;
}

std::optional<std::string> ZV__DAVLockBodyReader::lockToken() const {
    std::lock_guard guard(_lock);
    return _lockToken;
}

int32_t ZV__DAVLockBodyReader::lockTimeout() const {
    std::lock_guard guard(_lock);
    return _timeout;
}

// --- ZV_DAVLock --------------------------------------------------------------------------------

ZV_DAVLock::Ref ZV_DAVLock::_withLockReaders(Ref request) {
    // A failed creation passes through as nullptr, which is why the creators test the result again
    // before setting headers.
    if (!request) return nullptr;
    DAVMultiStatusRequest::_initReaderWithClass(*request, ZV_DAVMakeResponse<ZV_DAVMultiStatusResponse>);
    auto reader = ZV__DAVLockBodyReader::reader();
    request->addResponseBodyReader(reader);
    // Files the same reader object under a key, which is how lockBodyReader() finds it again for
    // the getters.
    request->setInfo(qk::Value(reader), ZV__DAVLockBodyReaderInfo);
    return request;
}

void ZV_DAVLock::_initLockRequestWithOwner(const std::optional<std::string>& owner) {
    // An empty owner string counts as given and is sent empty; the fallbacks apply only to
    // nullopt.
    std::string name = owner ? *owner : session()->lockOwner().value_or("anonymous");
    // The name is quoted because it lands inside markup: a raw "A&B" would make the body malformed
    // XML.
    const std::string body = qk::format(
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<D:lockinfo xmlns:D='DAV:'><D:lockscope><D:exclusive/>"
        "</D:lockscope><D:locktype><D:write/></D:locktype><D:owner><D:href>%@</D:href></D:owner></D:lockinfo>",
        ZV_stringByXMLQuoting(name));
    setHeader(ZV_DAVTimeoutHeader, std::string(kLockTimeout));
    setHeader(ZV_DAVDepthHeader, std::string(ZV_DAVInfiniteDepth));
    setHeader(ZV_DAVContentTypeHeader, std::string("text/xml"));
    setRequestBodyWithString(body, ZV_kStringEncodingUTF8);
}

// No body and no Content-Type are set: a LOCK without a body, with the token in the If header, is
// what a server takes as a refresh rather than a new lock.
void ZV_DAVLock::_initRelockRequestWithToken(const std::string& token) {
    setHeader(ZV_DAVTimeoutHeader, std::string(kLockTimeout));
    setHeader(ZV_DAVDepthHeader, std::string(ZV_DAVInfiniteDepth));
    grantRequestWithLockToken(token);
}

ZV_DAVLock::Ref ZV_DAVLock::lockRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                   const std::string& path, const std::optional<std::string>& owner) {
    auto request = _withLockReaders(makeWithSessionPath<ZV_DAVLock>(session, ZV_DAVLOCKMethod, path));
    if (request) request->_initLockRequestWithOwner(owner);
    return request;
}

ZV_DAVLock::Ref ZV_DAVLock::lockRequestWithURL(const qk::URL& url, const std::optional<std::string>& owner) {
    auto request = _withLockReaders(makeWithURL<ZV_DAVLock>(url, ZV_DAVLOCKMethod));
    if (request) request->_initLockRequestWithOwner(owner);
    return request;
}

ZV_DAVLock::Ref ZV_DAVLock::relockRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                     const std::string& path, const std::string& lockToken) {
    // Tested before anything is built, so a refused token leaves no half-made request behind.
    if (!tokenIsSendable(lockToken, "DAVLock")) return nullptr;
    auto request = _withLockReaders(makeWithSessionPath<ZV_DAVLock>(session, ZV_DAVLOCKMethod, path));
    if (request) request->_initRelockRequestWithToken(lockToken);
    return request;
}

ZV_DAVLock::Ref ZV_DAVLock::relockRequestWithURL(const qk::URL& url, const std::string& lockToken) {
    if (!tokenIsSendable(lockToken, "DAVLock")) return nullptr;
    auto request = _withLockReaders(makeWithURL<ZV_DAVLock>(url, ZV_DAVLOCKMethod));
    if (request) request->_initRelockRequestWithToken(lockToken);
    return request;
}

ZV__DAVLockBodyReader::Ref ZV_DAVLock::lockBodyReader() const {
    return readerForKey<ZV__DAVLockBodyReader>(ZV__DAVLockBodyReaderInfo);
}

std::optional<std::string> ZV_DAVLock::lockToken() const {
    auto reader = lockBodyReader();
    return reader ? reader->lockToken() : std::nullopt;
}

int32_t ZV_DAVLock::lockTimeout() const {
    auto reader = lockBodyReader();
    // 0 is ambiguous: no reader, nothing read yet, "Infinite" and "Second-0" all give it, so it
    // must not be taken as an expired lock.
    return reader ? reader->lockTimeout() : 0;
}

std::optional<std::vector<std::string>> ZV_DAVLock::dependenciesList() const {
    auto responses = DAVMultiStatusRequest::responses(*this);
    if (!responses) return std::nullopt;
    std::vector<std::string> paths;
    // Only 423 marks a resource that is itself locked. With 424 for /a and 423 for /a/b, the list
    // is just /a/b. A 423 response without a path is skipped, and a multistatus without any 423
    // gives an empty list, not nullopt.
    for (const auto& response : *responses)
        if (response->statusCode() == 423)
            if (auto path = response->hrefPath()) paths.push_back(*path);
    return paths;
}

// Uses new because the copy constructor is protected, which std::make_shared could not reach.
ZV_AYOperationRef ZV_DAVLock::clone() const { return std::shared_ptr<ZV_DAVLock>(new ZV_DAVLock(*this)); }

void ZV_DAVLock::finalizeOperation() {
    switch (httpStatusCode()) {
        case 200:
        case 201: return;
        // A 207 is an error despite its 2xx status: the lock was not granted, and
        // dependenciesList() tells which resources were in the way. 424 below ends with the same
        // code.
        case 207: setError(ZV_DAVError(ZV_kDAVErrorMultiStatus)); return;
        case 404: setError(ZV_DAVError(ZV_kDAVErrorNotFound)); return;
        case 423: setError(ZV_DAVError(ZV_kDAVErrorLocked)); return;
        case 424: setError(ZV_DAVError(ZV_kDAVErrorMultiStatus)); return;
        default: setError(ZV_DAVError(ZV_kDAVErrorUnexpectedStatus)); return;
    }
}

// --- ZV_DAVUnlock ------------------------------------------------------------------------------

ZV_DAVUnlock::Ref ZV_DAVUnlock::unlockRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                         const std::string& path, const std::string& lockToken) {
    if (!tokenIsSendable(lockToken, "DAVUnlock")) return nullptr;
    auto request = makeWithSessionPath<ZV_DAVUnlock>(session, ZV_DAVUNLOCKMethod, path);
    // The angle brackets are added here, so callers pass the bare token as lockToken() returns it:
    // abc is sent as <abc>, and a token already in brackets would get them twice.
    if (request) request->setHeader(ZV_DAVLockTokenHeader, qk::format("<%@>", lockToken));
    return request;
}

ZV_DAVUnlock::Ref ZV_DAVUnlock::unlockRequestWithURL(const qk::URL& url, const std::string& lockToken) {
    if (!tokenIsSendable(lockToken, "DAVUnlock")) return nullptr;
    auto request = makeWithURL<ZV_DAVUnlock>(url, ZV_DAVUNLOCKMethod);
    if (request) request->setHeader(ZV_DAVLockTokenHeader, qk::format("<%@>", lockToken));
    return request;
}

ZV_AYOperationRef ZV_DAVUnlock::clone() const { return std::shared_ptr<ZV_DAVUnlock>(new ZV_DAVUnlock(*this)); }

// Success sets no error. Unlike LOCK, 201, 207, 423 and 424 have no case of their own and end as
// an unexpected status.
void ZV_DAVUnlock::finalizeOperation() {
    switch (httpStatusCode()) {
        case 200:
        case 204: return;
        case 404: setError(ZV_DAVError(ZV_kDAVErrorNotFound)); return;
        default: setError(ZV_DAVError(ZV_kDAVErrorUnexpectedStatus)); return;
    }
}
