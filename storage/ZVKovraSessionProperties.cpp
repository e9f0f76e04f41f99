// The storage session's reads of the disk: listings, properties, existence, quota, version
// records and e-mail aliases, and raw PROPFIND and PROPPATCH.

#include "QuindleKit/ZVKovraSession.h"
#include "dav/DAVHeaderConstants.h"
#include "requests/QDDAVPropertyRequests.h"

ZV_ZVTransactionRef ZV_ZVKovraSession::listCollectionAtPath(const std::optional<std::string>& path) {
    (void)path; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_listCollectionAtPath(const std::optional<std::string>& path, const qk::Array& lookingForProps) {
    (void)path; (void)lookingForProps; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_issuePropFindAtPath(const std::optional<std::string>& path, const std::string& withDepth, const qk::Array& lookingForProps, bool includingParent) {
    (void)path; (void)withDepth; (void)lookingForProps; (void)includingParent; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_issuePropFindAtPath(const std::optional<std::string>& path, const std::string& withDepth, const qk::Array& lookingForProps) {
    (void)path; (void)withDepth; (void)lookingForProps; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_issuePropFindAtPathInNameSpace(const std::optional<std::string>& path, const std::string& withDepth, const qk::Array& lookingForProps, const std::optional<std::string>& inNameSpace) {
    (void)path; (void)withDepth; (void)lookingForProps; (void)inNameSpace; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_issuePropPatchAtPath(const std::optional<std::string>& path, const qk::Dictionary& updatingProps, const std::optional<std::string>& inNameSpace) {
    (void)path; (void)updatingProps; (void)inNameSpace; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_issuePropPatchAtPath(const std::optional<std::string>& path, const qk::Dictionary& updatingProps) {
    (void)path; (void)updatingProps; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::extendedAttributesAtPath(const std::optional<std::string>& path) {
    (void)path; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::basicAttributesAtPath(const std::optional<std::string>& path) {
    (void)path; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_attributes(const std::vector<std::string>& properties, const std::optional<std::string>& atPath) {
    (void)properties; (void)atPath; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::doesResourceExistAtPath(const std::optional<std::string>& path) {
    (void)path; return nullptr;
}

bool ZV_ZVKovraSession::resourceExistsAtPath(const std::optional<std::string>& path) {
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return false;
    const auto request = ZV_QDDAVPropFind::propFindWithSession(_sessionData(), ZV_DAVZeroDepth, *servicePath,
                                                               std::nullopt, true);
    if (!request) return false;
    // Synchronous whatever the session's mode, and without its delegate or the credential
    // check: the answer is needed now, and a failed check is a "no" like any other failure.
    const auto transaction = ZV_ZVTransaction::_transactionWithRequest(request, true, {});
    if (!transaction) return false;
    transaction->_dispatch();
    return transaction->transactionState() == 3;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::quotaAttributes() {
     return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::versionInfoForResourceAtPath(const std::optional<std::string>& path, const qk::Dictionary& withQualifiers) {
    (void)path; (void)withQualifiers; return nullptr;
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_getEmailAliasesIfModifiedSince(const std::optional<qk::Date>& date) {
    (void)date; return nullptr;
}

std::optional<qk::Array> ZV_ZVKovraSession::_aliasesFromXMLData(const qk::DataRef& data) {
    (void)data; return std::nullopt;
}

void ZV_ZVKovraSession::_listRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    (void)transaction; 
}

void ZV_ZVKovraSession::_propFindRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    (void)transaction; 
}

void ZV_ZVKovraSession::_attributesRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    (void)transaction; 
}

void ZV_ZVKovraSession::_basicAttributesRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    (void)transaction; 
}

void ZV_ZVKovraSession::_doesResourceExistRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    (void)transaction; 
}

void ZV_ZVKovraSession::_quotaAttributesRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    (void)transaction; 
}

void ZV_ZVKovraSession::_versionInfoPostHandler(const ZV_ZVTransactionRef& transaction) {
    (void)transaction; 
}

void ZV_ZVKovraSession::_getEmailAliasesPostHandler(const ZV_ZVTransactionRef& transaction) {
    (void)transaction; 
}
