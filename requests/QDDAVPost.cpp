#include "requests/QDDAVPost.h"

#include "dav/DAVHeaderConstants.h"
#include "requests/QDDAVDataReader.h"
#include "requests/QDStatusTable.h"

ZV_QDDAVPost::Ref ZV_QDDAVPost::postRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session,
                                                       const std::string& path, qk::DataRef data) {
    auto request = makeWithSessionPath<ZV_QDDAVPost>(session, ZV_DAVPOSTMethod, path);
    if (request) request->initPostWithData(std::move(data));
    return request;
}

void ZV_QDDAVPost::initPostWithData(qk::DataRef data) {
    if (data) setRequestBodyWithData(std::move(data));
    auto reader = ZV__QDDAVDataReader::reader();
    addResponseBodyReader(reader);
    setInfo(qk::Value(qk::ObjectRef(reader)), ZV__ZVDAVDataReaderInfo);
}

qk::DataRef ZV_QDDAVPost::data() {
    if (auto reader = readerForKey<ZV__QDDAVDataReader>(ZV__ZVDAVDataReaderInfo))
        if (auto body = reader->data()) return body;
    return _responseData();
}

ZV_AYOperationRef ZV_QDDAVPost::clone() const { return std::shared_ptr<ZV_QDDAVPost>(new ZV_QDDAVPost(*this)); }

void ZV_QDDAVPost::finalizeOperation() { ZV__applyStatusTable(*this, {{404, ZV_kDAVErrorNotFound}}); }
