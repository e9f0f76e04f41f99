// The service's request kinds that move bytes: GET into a download reader, PUT (whole or a
// byte range) and the service's create.
#include <utility>

#include "dav/DAVHeaderConstants.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "requests/QDDAVRequests.h"
#include "requests/QDFileData.h"
#include "requests/QDStatusTable.h"

namespace {

const char* const kGetRangeMessage =
    "-[QDKovraSession getDataAtPath:ifModifiedSince:withByteRange: rangeEnd is before rangeStart";
const char* const kPutRangeMessage = "-[QDKovraSession putData:toPath:withByteRange: rangeEnd is before rangeStart";
const char* const kCreateFileMessage = "-[QDKovraSession _createLocalFileFromPath:atPath:] path '%@' invalid";
const char* const kPutFileMessage = "-[QDKovraSession putLocalFileAtPath:toPath:] path '%@' invalid";

// A programming error of the caller: one log line, then the failure reaches it.
[[noreturn]] void invalidArgument(const std::string& text) {
    qk::logf("%@", text);
    throw qk::InvalidArgumentException(text);
}

// An inclusive range (start equal to end is one byte), compared as unsigned 64-bit offsets.
void checkRange(bool included, uint64_t start, uint64_t end, const char* message) {
    if (included && end < start) invalidArgument(message);
}

// The local file as a body read through its descriptor (a file that shrinks while it is sent
// fails the read instead of the process); a path that is not a readable regular file is the
// caller's error.
qk::DataRef localFileBody(const std::string& path, const char* message) {
    auto data = ZV_QDFileData::dataWithLocalFile(path);
    if (!data || !data->isReadable()) invalidArgument(qk::format(message, path));
    return data;
}

}  // namespace

// --- GET ---------------------------------------------------------------------------------------

bool ZV_QDDAVGet::_initReader(const std::string& source, const std::optional<std::string>& localDestination) {
    _myReader = ZV__QDDAVGetToFileReader::initWithSourcePath(source, localDestination);
    _readerInitialized = _myReader != nullptr;
    if (!_myReader) return false;
    addResponseBodyReader(_myReader);
    setInfo(qk::Value(qk::ObjectRef(_myReader)), ZV__ZVDAVDataReaderInfo);
    _myData = _myReader->data();
    return true;
}

ZV_QDDAVGet::Ref ZV_QDDAVGet::getRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                    const std::string& URI,
                                                    const std::optional<std::string>& ifModifiedSince,
                                                    bool includeRangeHeader, uint64_t rangeStart, uint64_t rangeEnd,
                                                    const std::optional<std::string>& localDestination) {
    // Checked before the reader is made, so that a refused range leaves no file behind.
    checkRange(includeRangeHeader, rangeStart, rangeEnd, kGetRangeMessage);
    auto request = makeWithSessionPath<ZV_QDDAVGet>(session, ZV_DAVGETMethod, URI);
    if (!request) return nullptr;
    // Without a reader the request still runs (the caller reports the failure), but plain:
    // a conditional or partial answer would have nowhere to go.
    if (!request->_initReader(URI, localDestination)) return request;
    if (ifModifiedSince) request->setHeader(ZV_DAVIfModifiedSinceHeader, *ifModifiedSince);
    if (includeRangeHeader)
        request->setHeader(ZV_DAVRangeHeader, qk::format("bytes=%llu-%llu", static_cast<unsigned long long>(rangeStart),
                                                         static_cast<unsigned long long>(rangeEnd)));
    return request;
}

ZV_QDDAVGet::Ref ZV_QDDAVGet::getRequestWithSessionEscapedURI(const std::shared_ptr<ZV_DAVSession>& session,
                                                              const std::string& escapedURI) {
    if (!session) return nullptr;
    auto request = std::make_shared<ZV_QDDAVGet>(session, ZV_DAVGETMethod, escapedURI);
    request->_initReader(escapedURI, std::nullopt);
    return request;
}

qk::DataRef ZV_QDDAVGet::data() {
    if (_myReader)
        if (auto body = _myReader->data()) return body;
    return _responseData();
}

ZV_AYOperationRef ZV_QDDAVGet::clone() const { return std::shared_ptr<ZV_QDDAVGet>(new ZV_QDDAVGet(*this)); }

void ZV_QDDAVGet::finalizeOperation() {
    ZV__applyStatusTable(*this, {{403, ZV_kDAVErrorForbidden}, {404, ZV_kDAVErrorNotFound}});
}

// --- QDCREATE ----------------------------------------------------------------------------------

ZV_QDDAVCreate::Ref ZV_QDDAVCreate::qdCreateRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                               qk::DataRef data,
                                                               const std::optional<qk::Dictionary>& props,
                                                               const std::string& URI) {
    auto request = makeWithSessionPath<ZV_QDDAVCreate>(session, ZV_DAVCreateMethod, URI);
    if (!request) return nullptr;
    if (data) request->setRequestBodyWithData(std::move(data));
    request->addPropHeaders(props);
    request->setDoIncludeMethodHeader(true);
    return request;
}

ZV_QDDAVCreate::Ref ZV_QDDAVCreate::qdCreateRequestWithSessionFile(const std::shared_ptr<ZV_DAVSession>& session,
                                                                   const std::string& file,
                                                                   const std::optional<qk::Dictionary>& props,
                                                                   const std::string& URI) {
    return qdCreateRequestWithSession(session, localFileBody(file, kCreateFileMessage), props, URI);
}

void ZV_QDDAVCreate::addPropHeaders(const std::optional<qk::Dictionary>& props) {
    setHeader(ZV_ZVXResourcePropertyHeader, props ? ZV__resourcePropertyHeaderValue(*props) : std::nullopt);
}

ZV_AYOperationRef ZV_QDDAVCreate::clone() const {
    return std::shared_ptr<ZV_QDDAVCreate>(new ZV_QDDAVCreate(*this));
}

void ZV_QDDAVCreate::finalizeOperation() {
    ZV__applyStatusTable(*this, {{403, ZV_kDAVErrorForbidden},
                                 {404, ZV_kDAVErrorNotFound},
                                 {409, ZV_kDAVErrorConflict},
                                 {423, ZV_kDAVErrorLocked}});
}

// --- PUT ---------------------------------------------------------------------------------------

ZV_QDDAVPut::Ref ZV_QDDAVPut::putRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, qk::DataRef data,
                                                    const std::string& URI, bool includeRangeHeader,
                                                    uint64_t rangeStart, uint64_t rangeEnd,
                                                    const std::optional<std::string>& token) {
    checkRange(includeRangeHeader, rangeStart, rangeEnd, kPutRangeMessage);
    auto request = makeWithSessionPath<ZV_QDDAVPut>(session, ZV_DAVPUTMethod, URI);
    if (!request || !ZV__grantRequestWithLockTokens(*request, token)) return nullptr;
    request->setRequestBodyWithData(std::move(data));
    if (includeRangeHeader)
        request->setHeader(ZV_DAVContentRangeHeader,
                           qk::format("bytes %llu-%llu/*", static_cast<unsigned long long>(rangeStart),
                                      static_cast<unsigned long long>(rangeEnd)));
    return request;
}

ZV_QDDAVPut::Ref ZV_QDDAVPut::putRequestWithSessionFile(const std::shared_ptr<ZV_DAVSession>& session,
                                                        const std::string& file, const std::string& URI,
                                                        const std::optional<std::string>& token) {
    return putRequestWithSession(session, localFileBody(file, kPutFileMessage), URI, false, 0, 0, token);
}

ZV_AYOperationRef ZV_QDDAVPut::clone() const { return std::shared_ptr<ZV_QDDAVPut>(new ZV_QDDAVPut(*this)); }

void ZV_QDDAVPut::finalizeOperation() {
    ZV__applyStatusTable(*this, {{403, ZV_kDAVErrorForbidden},
                                 {404, ZV_kDAVErrorNotFound},
                                 {409, ZV_kDAVErrorConflict},
                                 {423, ZV_kDAVErrorLocked}});
}
