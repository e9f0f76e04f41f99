// The storage session's transfers: fetch and store, whole or by range, to and from local
// files, create with properties, and the generic request.
#include <cmath>
#include <limits>

#include "QuindleKit/ZVKovraSession.h"
#include "dav/DAVHeaderConstants.h"
#include "dav/DAVRequest.h"
#include "dav/DAVSession.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "requests/QDDAVDataReader.h"
#include "requests/QDDAVPost.h"
#include "requests/QDDAVRequests.h"
#include "requests/QDFileData.h"
#include "runtime/URLHelpers.h"
#include "storage/KovraSessionPaths.h"
#include "storage/KovraSessionRefusal.h"

namespace {

const qk::Dictionary kNoHeaders;
const std::optional<std::string> kNoDestination;

// Seconds since 1970 of 0001-01-01T00:00:00Z and of 9999-12-31T23:59:59Z: an HTTP date has a
// four-digit year.
constexpr double kFirstHTTPDateSecond = -62135596800.0;
constexpr double kLastHTTPDateSecond = 253402300799.0;

// The inclusive end of (location, length), or the reason the range cannot be sent: a length of
// 0 names no byte, and a last byte past 2^64 - 1 has no offset.
std::optional<std::string> rangeRefusal(const ZV_ByteRange& range, uint64_t* end) {
    if (range.length == 0)
        return qk::format("The byte range at %llu is refused: its length is 0.",
                          static_cast<unsigned long long>(range.location));
    if (range.length - 1 > std::numeric_limits<uint64_t>::max() - range.location)
        return qk::format("The byte range of %llu bytes at %llu is refused: it ends beyond the largest offset.",
                          static_cast<unsigned long long>(range.length),
                          static_cast<unsigned long long>(range.location));
    *end = range.location + (range.length - 1);
    return std::nullopt;
}

// The text a header or query value is sent as: strings as they are, numbers in their usual
// form; nullopt for anything else.
std::optional<std::string> textOfValue(const qk::Value& value) {
    if (const std::string* text = value.stringIf()) return *text;
    if (value.isNumber()) return value.description();
    return std::nullopt;
}

// The store every put form ends in: the data, the range when `includeRange`, the lock token of
// the path or of its nearest locked ancestor, and the headers.
ZV_ZVTransactionRef storeData(ZV_ZVKovraSession& session, const qk::DataRef& data,
                              const std::optional<std::string>& toPath, const qk::Dictionary& headers,
                              bool includeRange, uint64_t start, uint64_t end) {
    // Without data the store would empty the resource.
    if (!data) return nullptr;
    const auto servicePath = session._kovraPathForURI(toPath);
    if (!servicePath) return session._refusedPathTransaction(toPath);
    if (includeRange && end >= start && (data->length() == 0 || end - start != data->length() - 1)) {
        // A body longer or shorter than its Content-Range would be written past the range or
        // leave part of it as it was.
        const auto error = ZV_KovraSessionRefusal::errorWithReason(qk::format(
            "The byte range %llu-%llu is refused: it holds %llu bytes, the data %llu.",
            static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
            static_cast<unsigned long long>(end - start) + 1ULL, static_cast<unsigned long long>(data->length())));
        return session._failedTransactionWithRequest(ZV_KovraSessionRefusal::refusalWithError(error), error);
    }
    const auto token = session._lockTokenForURI(*servicePath);
    ZV_QDDAVPut::Ref request;
    try {
        request = ZV_QDDAVPut::putRequestWithSession(session._sessionData(), data, *servicePath, includeRange, start,
                                                     end, token);
    } catch (const qk::Exception&) {
        return nullptr;
    }
    if (!request) return nullptr;
    ZV_ZVKovraSession::_addHeaders(headers, request);
    return session._dispatchRequest(request, false);
}

ZV_ZVTransactionRef fetchData(ZV_ZVKovraSession& session, const std::optional<std::string>& path,
                              const std::optional<qk::Date>& ifModifiedSince, bool includeRange, uint64_t start,
                              uint64_t end, const std::optional<std::string>& localDestination) {
    const auto servicePath = session._kovraPathForURI(path);
    if (!servicePath) return session._refusedPathTransaction(path);
    ZV_QDDAVGet::Ref request;
    try {
        request = ZV_QDDAVGet::getRequestWithSession(session._sessionData(), *servicePath,
                                                     ZV_ZVKovraSession::_strFromKTDate(ifModifiedSince), includeRange,
                                                     start, end, localDestination);
    } catch (const qk::Exception&) {
        return nullptr;
    }
    if (!request) return nullptr;
    if (localDestination && !request->readerInitialized()) {
        // The destination could not be reserved (it exists, or its folder takes no new file):
        // the reader made nothing there. The failure stands in for the request, so that a
        // retry fails the same way instead of fetching the body into memory.
        const auto error = ZV_KovraSessionRefusal::errorWithReason(qk::format("The local destination \"%@\" cannot be created.",
                                              ZV_KovraSessionPathRule::printable(*localDestination)));
        return session._failedTransactionWithRequest(ZV_KovraSessionRefusal::refusalWithError(error), error);
    }
    return session._dispatchRequest(request, &ZV_ZVKovraSession::_getRequestPostHandler, true);
}

}  // namespace

// --- Fetching ----------------------------------------------------------------------------------

ZV_ZVTransactionRef ZV_ZVKovraSession::getDataAtPath(const std::optional<std::string>& path) {
    return fetchData(*this, path, std::nullopt, false, 0, 0, kNoDestination);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::getDataAtPath(const std::optional<std::string>& path,
                                                     const std::optional<qk::Date>& ifModifiedSince) {
    return fetchData(*this, path, ifModifiedSince, false, 0, 0, kNoDestination);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::getDataAtPath(const std::optional<std::string>& path,
                                                     const std::optional<qk::Date>& ifModifiedSince,
                                                     ZV_ByteRange withByteRange) {
    uint64_t end = 0;
    if (const auto reason = rangeRefusal(withByteRange, &end)) {
        const auto error = ZV_KovraSessionRefusal::errorWithReason(*reason);
        return _failedTransactionWithRequest(ZV_KovraSessionRefusal::refusalWithError(error), error);
    }
    return fetchData(*this, path, ifModifiedSince, true, withByteRange.location, end, kNoDestination);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::getDataAtPath(const std::optional<std::string>& path,
                                                     const std::optional<qk::Date>& ifModifiedSince,
                                                     uint64_t rangeStart, uint64_t rangeEnd,
                                                     const std::optional<std::string>& localDestination) {
    return fetchData(*this, path, ifModifiedSince, rangeEnd > rangeStart, rangeStart, rangeEnd, localDestination);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::getDataAtPath(const std::optional<std::string>& path,
                                                     const qk::Dictionary& withHeaders,
                                                     const qk::Dictionary& andQueryParameters) {
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return _refusedPathTransaction(path);
    ZV_QDDAVGet::Ref request;
    try {
        request = ZV_QDDAVGet::getRequestWithSession(_sessionData(), *servicePath, std::nullopt, false, 0, 0,
                                                     kNoDestination);
    } catch (const qk::Exception&) {
        return nullptr;
    }
    if (!request) return nullptr;
    _addHeaders(withHeaders, request);
    _addQueryParameters(andQueryParameters, request);
    return _dispatchRequest(request, &ZV_ZVKovraSession::_getRequestPostHandler, true);
}

// --- Storing -----------------------------------------------------------------------------------

ZV_ZVTransactionRef ZV_ZVKovraSession::putData(qk::DataRef data, const std::optional<std::string>& toPath) {
    return putData(std::move(data), toPath, kNoHeaders, 0, 0);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::putData(qk::DataRef data, const std::optional<std::string>& toPath,
                                               const qk::Dictionary& withHeaders) {
    return putData(std::move(data), toPath, withHeaders, 0, 0);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::putData(qk::DataRef data, const std::optional<std::string>& toPath,
                                               ZV_ByteRange withByteRange) {
    return putData(std::move(data), toPath, withByteRange, kNoHeaders);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::putData(qk::DataRef data, const std::optional<std::string>& toPath,
                                               ZV_ByteRange withByteRange, const qk::Dictionary& andHeaders) {
    if (!data) return nullptr;
    uint64_t end = 0;
    if (const auto reason = rangeRefusal(withByteRange, &end)) {
        const auto error = ZV_KovraSessionRefusal::errorWithReason(*reason);
        return _failedTransactionWithRequest(ZV_KovraSessionRefusal::refusalWithError(error), error);
    }
    // Always as a range, one byte included: this form never replaces the whole body.
    return storeData(*this, data, toPath, andHeaders, true, withByteRange.location, end);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::putData(qk::DataRef data, const std::optional<std::string>& toPath,
                                               const qk::Dictionary& withHeaders, uint64_t rangeStart,
                                               uint64_t rangeEnd) {
    return storeData(*this, data, toPath, withHeaders, rangeStart != rangeEnd, rangeStart, rangeEnd);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::putLocalFileAtPath(const std::string& localPath,
                                                          const std::optional<std::string>& toPath) {
    return putLocalFileAtPath(localPath, toPath, kNoHeaders);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::putLocalFileAtPath(const std::string& localPath,
                                                          const std::optional<std::string>& toPath,
                                                          const qk::Dictionary& withHeaders) {
    // Read through one descriptor rather than a mapping: a file that shrinks while it is sent
    // fails the read instead of the process.
    auto data = ZV_QDFileData::dataWithLocalFile(localPath);
    if (!data || !data->isReadable()) {
        const std::string reason = qk::format("Failed to read data from local path: '%@'", localPath);
        qk::logf("%@", reason);
        throw qk::InvalidArgumentException(reason);
    }
    return putData(std::move(data), toPath, withHeaders, 0, 0);
}

// --- Creating with properties ------------------------------------------------------------------

ZV_ZVTransactionRef ZV_ZVKovraSession::_createCollectionAtPath(const std::optional<std::string>& path,
                                                               const std::optional<qk::Dictionary>& withProps) {
    auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return _refusedPathTransaction(path);
    // The service makes a collection of a body-less create whose path ends in "/".
    if (!servicePath->empty() && servicePath->back() != '/') servicePath->push_back('/');
    ZV_QDDAVCreate::Ref request;
    try {
        request = ZV_QDDAVCreate::qdCreateRequestWithSession(_sessionData(), nullptr, withProps, *servicePath);
    } catch (const qk::Exception&) {
        return nullptr;
    }
    return _dispatchRequest(request, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_uploadData(qk::DataRef data, const std::optional<std::string>& toPath,
                                                   const std::optional<qk::Dictionary>& withProps,
                                                   const qk::Dictionary& andHeaders) {
    // Without data the create would leave an empty file in place of the resource.
    if (!data) return nullptr;
    auto servicePath = _kovraPathForURI(toPath);
    if (!servicePath) return _refusedPathTransaction(toPath);
    if (!servicePath->empty() && servicePath->back() == '/') servicePath->pop_back();
    ZV_QDDAVCreate::Ref request;
    try {
        request = ZV_QDDAVCreate::qdCreateRequestWithSession(_sessionData(), std::move(data), withProps, *servicePath);
    } catch (const qk::Exception&) {
        return nullptr;
    }
    if (!request) return nullptr;
    _addHeaders(andHeaders, request);
    return _dispatchRequest(request, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_uploadData(qk::DataRef data, const std::optional<std::string>& toPath,
                                                   const std::optional<qk::Dictionary>& withProps) {
    return _uploadData(std::move(data), toPath, withProps, kNoHeaders);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_uploadLocalFileAtPath(const std::string& localPath,
                                                              const std::optional<std::string>& toPath,
                                                              const std::optional<qk::Dictionary>& withProps,
                                                              const qk::Dictionary& andHeaders) {
    auto servicePath = _kovraPathForURI(toPath);
    if (!servicePath) return _refusedPathTransaction(toPath);
    if (!servicePath->empty() && servicePath->back() == '/') servicePath->pop_back();
    ZV_QDDAVCreate::Ref request;
    try {
        request = ZV_QDDAVCreate::qdCreateRequestWithSessionFile(_sessionData(), localPath, withProps, *servicePath);
    } catch (const qk::Exception&) {
        return nullptr;
    }
    if (!request) return nullptr;
    _addHeaders(andHeaders, request);
    return _dispatchRequest(request, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_uploadLocalFileAtPath(const std::string& localPath,
                                                              const std::optional<std::string>& toPath,
                                                              const std::optional<qk::Dictionary>& withProps) {
    return _uploadLocalFileAtPath(localPath, toPath, withProps, kNoHeaders);
}

// --- Generic requests --------------------------------------------------------------------------

ZV_ZVTransactionRef ZV_ZVKovraSession::_issueRequestWithMethod(const std::optional<std::string>& method,
                                                               const std::optional<std::string>& path,
                                                               const qk::Dictionary& headers,
                                                               const qk::Dictionary& queryParameters,
                                                               qk::DataRef andBody) {
    // A method that is no HTTP token could not stand in a request line.
    if (!method || !path || !qk::HTTPMessage::isToken(*method)) return nullptr;
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return _refusedPathTransaction(path);
    const auto request = ZV_DAVRequest::requestWithSession(_sessionData(), *method, *servicePath);
    if (!request) return nullptr;
    _addHeaders(headers, request);
    _addQueryParameters(queryParameters, request);
    if (andBody) request->setRequestBodyWithData(std::move(andBody));
    const auto reader = ZV__QDDAVDataReader::reader();
    request->addResponseBodyReader(reader);
    request->setInfo(qk::Value(qk::ObjectRef(reader)), ZV__ZVDAVDataReaderInfo);
    return _dispatchRequest(request, &ZV_ZVKovraSession::_genericRequestPostHandler, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_issueHeadForResourceAtPath(const std::optional<std::string>& path,
                                                                   const qk::Dictionary& withHeaders) {
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return _refusedPathTransaction(path);
    const auto request = ZV_DAVRequest::requestWithSession(_sessionData(), ZV_DAVHEADMethod, *servicePath);
    if (!request) return nullptr;
    _addHeaders(withHeaders, request);
    return _dispatchRequest(request, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_postData(qk::DataRef data, const std::optional<std::string>& toPath,
                                                 const qk::Dictionary& withHeaders) {
    const auto servicePath = _kovraPathForURI(toPath);
    if (!servicePath) return _refusedPathTransaction(toPath);
    ZV_QDDAVPost::Ref request;
    try {
        request = ZV_QDDAVPost::postRequestWithSession(_sessionData(), *servicePath, std::move(data));
    } catch (const qk::Exception&) {
        return nullptr;
    }
    if (!request) return nullptr;
    _addHeaders(withHeaders, request);
    auto transaction = _dispatchRequest(request, false);
    // The result is read when it is asked for: a synchronous transaction has finished here,
    // and an asynchronous one tells its delegate on this thread's run loop, later.
    if (transaction) transaction->_setRawDataAccess(true);
    return transaction;
}

// --- Helpers -----------------------------------------------------------------------------------

void ZV_ZVKovraSession::_addHeaders(const qk::Dictionary& headers, const std::shared_ptr<ZV_DAVRequest>& toRequest) {
    if (!toRequest) return;
    for (const auto& [name, value] : headers)
        if (auto text = textOfValue(value)) toRequest->setHeader(name, *text);
}

void ZV_ZVKovraSession::_addQueryParameters(const qk::Dictionary& parameters,
                                            const std::shared_ptr<ZV_DAVRequest>& toRequest) {
    if (!toRequest) return;
    std::string query;
    for (const auto& [name, value] : parameters) {
        const auto text = textOfValue(value);
        if (!text) continue;
        if (!query.empty()) query += '&';
        query += ZV_stringByURLQuoting(name) + "=" + ZV_stringByURLQuoting(*text);
    }
    if (!query.empty()) toRequest->setQueryString(query);
}

std::optional<std::string> ZV_ZVKovraSession::_strFromKTDate(const std::optional<qk::Date>& date) {
    if (!date) return std::nullopt;
    const double seconds = date->timeIntervalSince1970();
    // Outside the four-digit years (or NaN) the date has no HTTP form; a clamped one would
    // ask about another moment.
    if (!std::isfinite(seconds) || seconds < kFirstHTTPDateSecond || seconds >= kLastHTTPDateSecond + 1.0)
        return std::nullopt;
    return date->rfc1123();
}

// --- Post-handlers -----------------------------------------------------------------------------

void ZV_ZVKovraSession::_getRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    if (!transaction || !transaction->_receivedSuccessResponse()) return;
    // Not modified: the host keeps what it has; there is no body to hand over.
    if (transaction->httpStatusCode() == 304) return;
    const auto request = std::dynamic_pointer_cast<DAVDataAnswering>(transaction->_request());
    if (!request) return;
    try {
        if (auto data = request->data()) transaction->_setResult(qk::Value(std::move(data)));
    } catch (...) {
    }
}

void ZV_ZVKovraSession::_genericRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    if (!transaction) return;
    const auto request = std::dynamic_pointer_cast<ZV_DAVRequest>(transaction->_request());
    if (!request) return;
    try {
        const auto reader = request->readerForKey<ZV__QDDAVDataReader>(ZV__ZVDAVDataReaderInfo);
        if (!reader) return;
        if (auto data = reader->data()) transaction->_setResult(qk::Value(std::move(data)));
    } catch (...) {
    }
}
