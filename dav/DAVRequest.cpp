#include "dav/DAVRequest.h"


#include "dav/DAVHeaderConstants.h"
#include "dav/DAVRequestExchange.h"
#include "dav/DAVSession.h"
#include "platform/Log.h"
#include "platform/http/HeaderPolicy.h"
#include "runtime/URLHelpers.h"
#include "runtime/ZVUtilities.h"

const char* const ZV__DAVGetReaderInfo = "_DAVGetReaderInfo";
const char* const ZV__DAVMultiStatusBodyReaderInfo = "_DAVMultiStatusBodyReaderInfo";
const char* const ZV__DAVLockBodyReaderInfo = "_DAVLockBodyReaderInfo";
const char* const ZV__ZVDAVDataReaderInfo = "_QDDAVDataReaderInfo";
const char* const ZV__DAVResourceInfosInfo = "_DAVResourceInfosInfo";
const char* const ZV__DAVMembersInfo = "_DAVMembersInfo";
const char* const ZV__DAVDependenciesListInfo = "_DAVDependenciesListInfo";

const char* const ZV_DAVAcceptingHeadersNotification = "DAVAcceptingHeadersNotification";
const char* const ZV_DAVRequestReadDataNotification = "DAVRequestReadDataNotification";
const char* const ZV_DAVRequestPutDataNotification = "DAVRequestPutDataNotification";
const char* const ZV_DAVRequestCompletionNotification = "DAVRequestCompletionNotification";
const char* const ZV_DAVResponseHTTPStatus = "DAVResponseHTTPStatus";
const char* const ZV_DAVResponseContentLength = "DAVResponseContentLength";
const char* const ZV_DAVResponseHeaders = "DAVResponseHeaders";
const char* const ZV_DAVResponseDataChunk = "DAVResponseDataChunk";
const char* const ZV_DAVResponseReadLength = "DAVResponseReadLength";
const char* const ZV_DAVRequestPutLength = "DAVRequestPutLength";
const char* const ZV_DAVRequestContentLength = "DAVRequestContentLength";

const char* const ZV_DAVErrorDomain = "DAVErrorDomain";
const char* const ZV_DAVXMLRPCDomain = "DAVXMLRPCDomain";
const char* const ZV_DAVHTTPErrorDomain = "DAVHTTPErrorDomain";
const char* const ZV_DAVKXNetworkHTTPErrorDomain = "DAVKXNetworkHTTPErrorDomain";

ZV_AYErrorRef ZV_DAVError(int32_t code) { return ZV_AYError::errorWithDomain(ZV_DAVErrorDomain, code); }

// --- Creation ----------------------------------------------------------------------------------

ZV_DAVRequest::ZV_DAVRequest(std::shared_ptr<ZV_DAVSession> session, std::string method, std::string escapedURI)
    : _session(std::move(session)),
      _method(std::move(method)),
      _escapedURI(std::move(escapedURI)),
      _exchange(Exchange::beforeFirst()) {
    setOperationGroup(_session);
}

ZV_DAVRequest::ZV_DAVRequest(const ZV_DAVRequest& source)
    : ZV_AYOperation(source),
      _session(source._session),
      _method(source._method),
      _escapedURI(source._escapedURI),
      _bodyReaders(source._bodyReaders),
      _requestHeaders(source._requestHeaders),
      _requestBodyData(source._requestBodyData),
      _includeMethodHeader(source._includeMethodHeader),
      _contentType(source._contentType),
      _queryString(source._queryString),
      _bodyCarriesPassword(source._bodyCarriesPassword),
      _exchange(Exchange::beforeFirst()) {
    for (const auto& reader : _bodyReaders) reader->reset();
}

ZV_DAVRequest::~ZV_DAVRequest() {
    // A request dropped without ending (never dispatched, or its thread gone) leaves nothing open.
    if (_exchange) _exchange->releaseBody();
    if (_exchange && _exchange->stream) ZV_DAVSession::closeReadStream(_exchange->stream);
}

ZV_AYOperationRef ZV_DAVRequest::clone() const { return std::shared_ptr<ZV_DAVRequest>(new ZV_DAVRequest(*this)); }

ZV_DAVRequest::Ref ZV_DAVRequest::requestWithSessionEscapedURI(const std::shared_ptr<ZV_DAVSession>& session,
                                                               const std::string& method,
                                                               const std::string& escapedURI) {
    if (!session) return nullptr;
    return std::make_shared<ZV_DAVRequest>(session, method, escapedURI);
}

ZV_DAVRequest::Ref ZV_DAVRequest::requestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                     const std::string& method, const std::string& URI) {
    return makeWithSessionPath<ZV_DAVRequest>(session, method, URI);
}

ZV_DAVRequest::Ref ZV_DAVRequest::requestWithSessionPath(const std::shared_ptr<ZV_DAVSession>& session,
                                                         const std::string& method, const std::string& path) {
    return makeWithSessionPath<ZV_DAVRequest>(session, method, path);
}

ZV_DAVRequest::Ref ZV_DAVRequest::requestWithURL(const qk::URL& url, const std::string& method) {
    return makeWithURL<ZV_DAVRequest>(url, method);
}

std::shared_ptr<ZV_DAVSession> ZV_DAVRequest::_sessionForURL(const qk::URL& url) {
    return ZV_DAVSession::initWithURL(&url);
}

std::string ZV_DAVRequest::_escapedPath(const std::string& path) { return ZV_stringByURLQuoting(path); }

std::string ZV_DAVRequest::_escapedURIOfURL(const qk::URL& url) { return ZV_uri(url).value_or("/"); }

// --- Configuration -------------------------------------------------------------------------------

void ZV_DAVRequest::setHeader(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        _requestHeaders.set(name, *value);
    else
        _requestHeaders.remove(name);
}

qk::Dictionary ZV_DAVRequest::requestHeaders() const { return _requestHeaders; }

void ZV_DAVRequest::setRequestBodyWithData(qk::DataRef data) { _requestBodyData = std::move(data); }

void ZV_DAVRequest::setRequestBodyWithString(const std::string& text, uint32_t encoding) {
    auto bytes = ZV_dataUsingEncoding(text, encoding);
    _requestBodyData = bytes ? std::make_shared<const qk::Data>(qk::Data::fromString(*bytes)) : nullptr;
}

qk::DataRef ZV_DAVRequest::requestBodyData() const { return _requestBodyData; }

void ZV_DAVRequest::addResponseBodyReader(const DAVResponseBodyReaderRef& reader) {
    if (!reader) return;
    for (const auto& known : _bodyReaders)
        if (known == reader) return;  // a set
    _bodyReaders.push_back(reader);
}

void ZV_DAVRequest::resetReaders() {
    for (const auto& reader : _bodyReaders) reader->reset();
}

std::vector<DAVResponseBodyReaderRef> ZV_DAVRequest::bodyReaders() const { return _bodyReaders; }
std::vector<DAVResponseBodyReaderRef> ZV_DAVRequest::acceptingReaders() const {
    return _currentExchange()->acceptingReaders;
}

void ZV_DAVRequest::setQueryString(const std::optional<std::string>& query) { _queryString = query; }

std::string ZV_DAVRequest::uri() const {
    if (_queryString) return qk::format("%@?%@", _escapedURI, *_queryString);
    return _escapedURI;
}

qk::URLRef ZV_DAVRequest::url() const { return _session->URLToURI(uri()); }

void ZV_DAVRequest::setContentType(const std::optional<std::string>& contentType) { _contentType = contentType; }
std::optional<std::string> ZV_DAVRequest::contentType() const { return _contentType; }

bool ZV_DAVRequest::grantRequestWithLockToken(const std::string& token) {
    return grantRequestWithLockTokens({token});
}

bool ZV_DAVRequest::grantRequestWithLockTokens(const std::vector<std::optional<std::string>>& tokens) {
    if (tokens.empty()) return true;
    std::string value;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] && !qk::HTTPMessage::isSafeFieldValue(*tokens[i])) {
            qk::logf("%@: a lock token holding CR, LF or NUL is not sent", description());
            return false;
        }
        if (i > 0) value += " ";
        value += tokens[i] ? qk::format("(<%@>)", *tokens[i]) : std::string("()");
    }
    setHeader(ZV_DAVIfHeader, value);
    return true;
}

void ZV_DAVRequest::_forceSuccessForStatusCodes(const std::set<int64_t>& codes) { _successCodes = codes; }
bool ZV_DAVRequest::_doForceSuccessForStatusCode(int64_t code) const { return _successCodes.count(code) != 0; }

std::optional<std::string> ZV_DAVRequest::username() const { return _session->username(); }
std::optional<std::string> ZV_DAVRequest::password() const { return _session->password(); }
void ZV_DAVRequest::setUsername(const std::optional<std::string>& username, const std::optional<std::string>& password) {
    _session->setUsername(username, password);
}

// --- Results ---------------------------------------------------------------------------------

uint32_t ZV_DAVRequest::httpStatusCode() const {
    std::lock_guard lock(_exchangeLock);
    return _exchange->statusCode;
}

std::optional<std::string> ZV_DAVRequest::httpStatus() const {
    std::lock_guard lock(_exchangeLock);
    return _exchange->statusLine;
}

qk::Dictionary ZV_DAVRequest::responseHeaders() const {
    std::lock_guard lock(_exchangeLock);
    return _exchange->headers;
}

int64_t ZV_DAVRequest::responseContentLength() const { return _currentExchange()->contentLength.load(); }
int64_t ZV_DAVRequest::readLength() const { return _currentExchange()->readLength.load(); }
int64_t ZV_DAVRequest::putLength() const { return _currentExchange()->putLength.load(); }
qk::DataRef ZV_DAVRequest::_responseData() const {
    std::lock_guard lock(_exchangeLock);
    return _responseDataKept;
}

void ZV_DAVRequest::_setResponseData(qk::DataRef data) {
    std::lock_guard lock(_exchangeLock);
    _responseDataKept = std::move(data);
}
qk::HTTPMessageRef ZV_DAVRequest::lastRequestMessage() const {
    std::lock_guard lock(_exchangeLock);
    return _exchange->requestMessage;
}

qk::HTTPMessageRef ZV_DAVRequest::lastResponseMessage() const {
    std::lock_guard lock(_exchangeLock);
    return _exchange->responseMessage;
}

qk::DataRef ZV_DAVRequest::_responseBodyFromReader() const {
    for (const char* key : {ZV__DAVLockBodyReaderInfo, ZV__ZVDAVDataReaderInfo, ZV__DAVGetReaderInfo,
                            ZV__DAVMultiStatusBodyReaderInfo}) {
        if (auto reader = readerForKey(key)) return reader->data();
    }
    return nullptr;
}

int32_t ZV_DAVRequest::attemptForHTTPCode(int32_t code) {
    if (code == 301) code = 307;
    std::lock_guard lock(_exchangeLock);
    return _attemptDictionary[code]++;
}

std::string ZV_DAVRequest::description() const {
    return qk::format("<[Request %p] %@ %@ (for %@)>", static_cast<const void*>(this), _method, uri(), _session);
}

bool ZV_DAVRequest::_isIdempotentMethod(const std::string& method) {
    // RFC 9110 and RFC 4918: these may be sent again without changing the outcome. POST, LOCK,
    // MOVE, COPY and the service's own methods are not among them.
    static const char* const idempotent[] = {"GET",  "HEAD",   "OPTIONS",   "PUT",    "DELETE", "TRACE",
                                             "PROPFIND", "PROPPATCH", "MKCOL", "UNLOCK", "SEARCH", "REPORT"};
    for (const char* name : idempotent)
        if (method == name) return true;
    return false;
}

// --- Debug dumps -------------------------------------------------------------------------------

namespace {

// Every "scheme://user:password@host" in the text without its user information.
std::string withoutUserInfo(std::string text) {
    size_t from = 0;
    for (;;) {
        size_t mark = text.find("://", from);
        if (mark == std::string::npos) return text;
        size_t start = mark + 3;
        size_t end = text.find_first_of("/?#\" \t<>", start);
        if (end == std::string::npos) end = text.size();
        size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= start && at < end) {
            text.erase(start, at + 1 - start);
            end -= at + 1 - start;
        }
        from = end;
    }
}

std::string headerLines(const qk::HTTPMessage& message) {
    std::string lines;
    for (const auto& [name, value] : message.allHeaderFields()) {
        if (!lines.empty()) lines += "\n";
        if (qk::http::isCredentialHeader(name))
            lines += name;
        else
            lines += name + ": " + withoutUserInfo(value);
    }
    return lines;
}

std::string bodyText(const qk::DataRef& body) {
    if (!body || body->empty()) return "";
    auto text = ZV_stringWithBytesInEncoding(body->view(), ZV_kStringEncodingUTF8);
    return text ? withoutUserInfo(*text) : std::string();
}

}  // namespace

void ZV_DAVRequest::_requestDump(const qk::HTTPMessage& message) const {
    if (!ZV_ZVUtilities::_doDebugLogging()) return;
    std::string body;
    if (_method == "PUT" || _bodyCarriesPassword)
        body = _requestBodyData ? "<REQUEST-BODY-OMITTED>\n" : "";
    else
        body = bodyText(_requestBodyData);
    std::string line = qk::format("%@ %@", message.method(), withoutUserInfo(message.url()));
    qk::systemLog(qk::format("\n\nREQUEST (0x%x): %@\n%@\n\n%@\n\n", reinterpret_cast<uintptr_t>(this), line,
                             headerLines(message), body),
                  qk::LogPriority::Debug);
}

void ZV_DAVRequest::_responseDump(const Exchange& exchange) const {
    if (!ZV_ZVUtilities::_doDebugLogging() || !exchange.requestMessage || !exchange.responseMessage) return;
    std::string body;
    auto kept = _responseBodyFromReader();
    if (kept) {
        if (_method == "GET" && exchange.requestMessage->url().find("XOCBIBQQ") == std::string::npos)
            body = "<RESPONSE-BODY-OMITTED>\n";
        else
            body = bodyText(kept);
    }
    qk::systemLog(qk::format("\n\nRESPONSE (0x%x): %@\n%@\n\n%@\n\n", reinterpret_cast<uintptr_t>(this),
                             exchange.responseMessage->statusLine(), headerLines(*exchange.responseMessage), body),
                  qk::LogPriority::Debug);
}
