// The storage session's transfers: fetch and store, whole or by range, to and from local
// files, create with properties, and the generic request.

#include "QuindleKit/ZVKovraSession.h"

ZV_ZVTransactionRef ZV_ZVKovraSession::getDataAtPath(const std::optional<std::string>& path) {
    (void)path; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::getDataAtPath(const std::optional<std::string>& path, const std::optional<qk::Date>& ifModifiedSince) {
    (void)path; (void)ifModifiedSince; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::getDataAtPath(const std::optional<std::string>& path, const std::optional<qk::Date>& ifModifiedSince, ZV_ByteRange withByteRange) {
    (void)path; (void)ifModifiedSince; (void)withByteRange; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::getDataAtPath(const std::optional<std::string>& path, const std::optional<qk::Date>& ifModifiedSince, uint64_t rangeStart, uint64_t rangeEnd, const std::optional<std::string>& localDestination) {
    (void)path; (void)ifModifiedSince; (void)rangeStart; (void)rangeEnd; (void)localDestination; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::getDataAtPath(const std::optional<std::string>& path, const qk::Dictionary& withHeaders, const qk::Dictionary& andQueryParameters) {
    (void)path; (void)withHeaders; (void)andQueryParameters; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::putData(qk::DataRef data, const std::optional<std::string>& toPath) {
    (void)data; (void)toPath; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::putData(qk::DataRef data, const std::optional<std::string>& toPath, const qk::Dictionary& withHeaders) {
    (void)data; (void)toPath; (void)withHeaders; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::putData(qk::DataRef data, const std::optional<std::string>& toPath, ZV_ByteRange withByteRange) {
    (void)data; (void)toPath; (void)withByteRange; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::putData(qk::DataRef data, const std::optional<std::string>& toPath, ZV_ByteRange withByteRange, const qk::Dictionary& andHeaders) {
    (void)data; (void)toPath; (void)withByteRange; (void)andHeaders; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::putData(qk::DataRef data, const std::optional<std::string>& toPath, const qk::Dictionary& withHeaders, uint64_t rangeStart, uint64_t rangeEnd) {
    (void)data; (void)toPath; (void)withHeaders; (void)rangeStart; (void)rangeEnd; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::putLocalFileAtPath(const std::string& localPath, const std::optional<std::string>& toPath) {
    (void)localPath; (void)toPath; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::putLocalFileAtPath(const std::string& localPath, const std::optional<std::string>& toPath, const qk::Dictionary& withHeaders) {
    (void)localPath; (void)toPath; (void)withHeaders; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_createCollectionAtPath(const std::optional<std::string>& path, const std::optional<qk::Dictionary>& withProps) {
    (void)path; (void)withProps; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_uploadData(qk::DataRef data, const std::optional<std::string>& toPath, const std::optional<qk::Dictionary>& withProps, const qk::Dictionary& andHeaders) {
    (void)data; (void)toPath; (void)withProps; (void)andHeaders; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_uploadData(qk::DataRef data, const std::optional<std::string>& toPath, const std::optional<qk::Dictionary>& withProps) {
    (void)data; (void)toPath; (void)withProps; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_uploadLocalFileAtPath(const std::string& localPath, const std::optional<std::string>& toPath, const std::optional<qk::Dictionary>& withProps, const qk::Dictionary& andHeaders) {
    (void)localPath; (void)toPath; (void)withProps; (void)andHeaders; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_uploadLocalFileAtPath(const std::string& localPath, const std::optional<std::string>& toPath, const std::optional<qk::Dictionary>& withProps) {
    (void)localPath; (void)toPath; (void)withProps; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_issueRequestWithMethod(const std::optional<std::string>& method, const std::optional<std::string>& path, const qk::Dictionary& headers, const qk::Dictionary& queryParameters, qk::DataRef andBody) {
    (void)method; (void)path; (void)headers; (void)queryParameters; (void)andBody; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_issueHeadForResourceAtPath(const std::optional<std::string>& path, const qk::Dictionary& withHeaders) {
    (void)path; (void)withHeaders; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_postData(qk::DataRef data, const std::optional<std::string>& toPath, const qk::Dictionary& withHeaders) {
    (void)data; (void)toPath; (void)withHeaders; return nullptr;
}

void ZV_ZVKovraSession::_addHeaders(const qk::Dictionary& headers, const std::shared_ptr<ZV_DAVRequest>& toRequest) {
    (void)headers; (void)toRequest; 
}

void ZV_ZVKovraSession::_addQueryParameters(const qk::Dictionary& parameters, const std::shared_ptr<ZV_DAVRequest>& toRequest) {
    (void)parameters; (void)toRequest; 
}

std::optional<std::string> ZV_ZVKovraSession::_strFromKTDate(const std::optional<qk::Date>& date) {
    (void)date; return std::nullopt;
}

void ZV_ZVKovraSession::_getRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    (void)transaction; 
}

void ZV_ZVKovraSession::_genericRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    (void)transaction; 
}
