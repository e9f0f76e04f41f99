// The storage session's reads of the disk: listings, properties, existence, quota, version
// records and e-mail aliases, and raw PROPFIND and PROPPATCH.
//
// A 207 answer whose body does not read as a multistatus document fails the operation: the
// multistatus reader hands out empty lists for such a body, and taking them for an empty
// listing (or for a resource without properties) would tell the host something the server
// never said.

#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

#include "QuindleKit/ZVKeys.h"
#include "QuindleKit/ZVKovraSession.h"
#include "QuindleKit/ZVResourceKeys.h"
#include "dav/DAVHeaderConstants.h"
#include "dav/DAVMultiStatus.h"
#include "dav/DAVXMLNSBag.h"
#include "dav/DAVXMLTree.h"
#include "platform/Format.h"
#include "requests/KovraSessionServices.h"
#include "requests/QDDAVPropertyRequests.h"
#include "requests/QDDAVRequests.h"
#include "requests/QDTruthQuery.h"
#include "runtime/URLHelpers.h"
#include "storage/KovraSessionRefusal.h"
#include "storage/ZVEmailAliases.h"

namespace {

// Whether the request's answer, when it was a 207, read as a multistatus document. A body that
// gave responses parsed (the reader drops them all when it does not); only a body that gave
// none is looked at again.
bool multiStatusAnswerReadable(const ZV_DAVRequest& request) {
    if (request.httpStatusCode() != 207) return true;
    if (const auto responses = DAVMultiStatusRequest::responses(request); responses && !responses->empty())
        return true;
    const auto reader = DAVMultiStatusRequest::reader(request);
    const qk::DataRef body = reader ? reader->data() : nullptr;
    if (!body || body->length() == 0) return false;
    const ZV_DAVXMLTree tree(body.get());
    const auto root = tree.root();
    return root && root->name() == ZV_DAVXMLMultiStatusNodeName;
}

// Fails the transaction when its 207 answer does not read; true when it did fail it.
bool failUnreadableMultiStatus(const ZV_ZVTransactionRef& transaction, const ZV_DAVRequest& request) {
    if (multiStatusAnswerReadable(request)) return false;
    transaction->_setError(ZV_KovraSessionRefusal::errorWithReason(
        qk::format("The answer to %@ %@ is not a multistatus document.", request.method(),
                   ZV_stringByURLUnquoting(request.uri()))));
    return true;
}

// A signed 64-bit decimal: optional white space around, an optional sign, digits and nothing
// else; nullopt for any other text and for a value out of range.
std::optional<int64_t> strictInt64(std::string_view text) {
    text = ZV_trimmedText(text);
    // from_chars takes a "-" but no "+"; a "+" followed by another sign stays refused.
    if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A quota property in bytes: the server counts 512-byte blocks. -1 when the text is not a
// number or the byte count does not fit.
int64_t quotaBytes(const qk::Dictionary& entry, const char* key) {
    const std::string* text = entry.stringFor(key);
    if (!text) return -1;
    const auto blocks = strictInt64(*text);
    if (!blocks) return -1;
    if (*blocks <= 0) return *blocks;
    if (*blocks > std::numeric_limits<int64_t>::max() / 512) return -1;
    return *blocks * 512;
}

}  // namespace


// --- Listing and PROPFIND -----------------------------------------------------------------

ZV_ZVTransactionRef ZV_ZVKovraSession::listCollectionAtPath(const std::optional<std::string>& path) {
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return _refusedPathTransaction(path);
    const auto request = ZV_QDDAVListMembers::listMembersRequestWithSession(_sessionData(), *servicePath, true);
    if (!request) return nullptr;
    return _dispatchRequest(request, &ZV_ZVKovraSession::_listRequestPostHandler, true);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_listCollectionAtPath(const std::optional<std::string>& path,
                                                             const qk::Array& lookingForProps) {
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return _refusedPathTransaction(path);
    const auto request =
        ZV_QDDAVPropFind::propFindWithSession(_sessionData(), ZV_DAVOneDepth, *servicePath, lookingForProps, false);
    if (!request) return nullptr;
    request->setResultsReturnedInDictionary(false);
    return _dispatchRequestWithoutCheck(request, &ZV_ZVKovraSession::_propFindRequestPostHandler, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_issuePropFindAtPath(const std::optional<std::string>& path,
                                                            const std::string& withDepth,
                                                            const qk::Array& lookingForProps, bool includingParent) {
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return _refusedPathTransaction(path);
    const auto request =
        ZV_QDDAVPropFind::propFindWithSession(_sessionData(), withDepth, *servicePath, lookingForProps, includingParent);
    if (!request) return nullptr;
    return _dispatchRequestWithoutCheck(request, &ZV_ZVKovraSession::_propFindRequestPostHandler, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_issuePropFindAtPath(const std::optional<std::string>& path,
                                                            const std::string& withDepth,
                                                            const qk::Array& lookingForProps) {
    return _issuePropFindAtPath(path, withDepth, lookingForProps, true);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_issuePropFindAtPathInNameSpace(const std::optional<std::string>& path,
                                                                       const std::string& withDepth,
                                                                       const qk::Array& lookingForProps,
                                                                       const std::optional<std::string>& inNameSpace) {
    (void)inNameSpace;  // the names are expanded already
    return _issuePropFindAtPath(path, withDepth, lookingForProps, true);
}

// --- PROPPATCH ----------------------------------------------------------------------------

ZV_ZVTransactionRef ZV_ZVKovraSession::_issuePropPatchAtPath(const std::optional<std::string>& path,
                                                             const qk::Dictionary& updatingProps,
                                                             const std::optional<std::string>& inNameSpace) {
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return _refusedPathTransaction(path);
    const auto request = ZV_QDDAVPropPatch::propPatchWithSession(_sessionData(), *servicePath, updatingProps,
                                                                 _lockTokenForURI(*servicePath), inNameSpace,
                                                                 std::nullopt);
    if (!request) return nullptr;
    return _dispatchRequestWithoutCheck(request, nullptr, false);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_issuePropPatchAtPath(const std::optional<std::string>& path,
                                                             const qk::Dictionary& updatingProps) {
    return _issuePropPatchAtPath(path, updatingProps, std::nullopt);
}

// --- Attributes and existence -------------------------------------------------------------

namespace {
// The depth-0 property fetch of `properties` for the path, with the post-handler.
ZV_QDDAVGetProps::Ref attributesRequest(ZV_ZVKovraSession& session, const std::vector<std::string>& properties,
                                        const std::string& servicePath) {
    qk::Array names;
    names.reserve(properties.size());
    for (const auto& name : properties) names.emplace_back(name);
    return ZV_QDDAVGetProps::getPropsRequestWithSession(session._sessionData(), servicePath, names);
}
}  // namespace

ZV_ZVTransactionRef ZV_ZVKovraSession::extendedAttributesAtPath(const std::optional<std::string>& path) {
    return _attributes(ZV__extendedAttributes(), path);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::basicAttributesAtPath(const std::optional<std::string>& path) {
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return _refusedPathTransaction(path);
    const auto request = attributesRequest(*this, ZV__basicAttributes(), *servicePath);
    if (!request) return nullptr;
    return _dispatchRequest(request, &ZV_ZVKovraSession::_basicAttributesRequestPostHandler, true);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_attributes(const std::vector<std::string>& properties,
                                                   const std::optional<std::string>& atPath) {
    const auto servicePath = _kovraPathForURI(atPath);
    if (!servicePath) return _refusedPathTransaction(atPath);
    const auto request = attributesRequest(*this, properties, *servicePath);
    if (!request) return nullptr;
    return _dispatchRequest(request, &ZV_ZVKovraSession::_attributesRequestPostHandler, true);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::doesResourceExistAtPath(const std::optional<std::string>& path) {
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return _refusedPathTransaction(path);
    const auto request =
        ZV_QDDAVPropFind::propFindWithSession(_sessionData(), ZV_DAVZeroDepth, *servicePath, std::nullopt, true);
    if (!request) return nullptr;
    return _dispatchRequest(request, &ZV_ZVKovraSession::_doesResourceExistRequestPostHandler, true);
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

// --- Quota, versions, aliases -------------------------------------------------------------

ZV_ZVTransactionRef ZV_ZVKovraSession::quotaAttributes() {
    const std::optional<std::string> root("/");
    const auto servicePath = _kovraPathForURI(root);
    if (!servicePath) return _refusedPathTransaction(root);
    const auto request = ZV_QDDAVPropFind::propFindWithSession(_sessionData(), ZV_DAVZeroDepth, *servicePath,
                                                               qk::Array{"quota", "quotaused"}, true);
    if (!request) return nullptr;
    return _dispatchRequestWithoutCheck(request, &ZV_ZVKovraSession::_quotaAttributesRequestPostHandler, true);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::versionInfoForResourceAtPath(const std::optional<std::string>& path,
                                                                    const qk::Dictionary& withQualifiers) {
    const auto servicePath = _kovraPathForURI(path);
    if (!servicePath) return _refusedPathTransaction(path);
    const auto request = ZV_QDTruthQuery::queryWithKovraSession(_services(), *servicePath, withQualifiers);
    if (!request) return nullptr;
    return _dispatchRequest(request, &ZV_ZVKovraSession::_versionInfoPostHandler, true);
}

ZV_ZVTransactionRef ZV_ZVKovraSession::_getEmailAliasesIfModifiedSince(const std::optional<qk::Date>& date) {
    const std::optional<std::string> aliasPath(ZV_kZVEmailAliasesPath);
    const auto servicePath = _kovraPathForURI(aliasPath);
    if (!servicePath) return _refusedPathTransaction(aliasPath);
    const std::optional<std::string> since = date ? std::optional<std::string>(date->rfc1123()) : std::nullopt;
    const auto request =
        ZV_QDDAVGet::getRequestWithSession(_sessionData(), *servicePath, since, false, 0, 0, std::nullopt);
    if (!request) return nullptr;
    // No alias file is no alias, not a failure.
    request->_forceSuccessForStatusCodes({404});
    return _dispatchRequest(request, &ZV_ZVKovraSession::_getEmailAliasesPostHandler, true);
}

std::optional<qk::Array> ZV_ZVKovraSession::_aliasesFromXMLData(const qk::DataRef& data) {
    ZV_EmailAliasDocument document = ZV_readEmailAliasDocument(data.get());
    if (document.records.empty()) return std::nullopt;
    return std::move(document.records);
}

// --- Post-handlers ------------------------------------------------------------------------

void ZV_ZVKovraSession::_listRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    if (!transaction || !transaction->_receivedSuccessResponse()) return;
    const auto request = std::dynamic_pointer_cast<ZV_QDDAVListMembers>(transaction->_request());
    if (!request || failUnreadableMultiStatus(transaction, *request)) return;
    if (auto members = request->members()) transaction->_setResult(qk::Value(std::move(*members)));
}

void ZV_ZVKovraSession::_propFindRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    if (!transaction || !transaction->_receivedSuccessResponse()) return;
    const auto request = std::dynamic_pointer_cast<ZV_QDDAVPropFind>(transaction->_request());
    if (!request || failUnreadableMultiStatus(transaction, *request)) return;
    if (auto results = request->results()) transaction->_setResult(std::move(*results));
}

void ZV_ZVKovraSession::_attributesRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    if (!transaction || !transaction->_receivedSuccessResponse()) return;
    const auto request = std::dynamic_pointer_cast<ZV_QDDAVGetProps>(transaction->_request());
    if (!request || failUnreadableMultiStatus(transaction, *request)) return;
    if (auto infos = request->infos()) transaction->_setResult(qk::Value(std::move(*infos)));
}

void ZV_ZVKovraSession::_basicAttributesRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    if (!transaction || !transaction->_receivedSuccessResponse()) return;
    const auto request = std::dynamic_pointer_cast<ZV_QDDAVGetProps>(transaction->_request());
    if (!request || failUnreadableMultiStatus(transaction, *request)) return;
    const auto infos = request->infos();
    if (!infos) return;
    qk::Dictionary basic;
    for (const char* key : {ZV_kZVLastModified, ZV_kZVContentLength})
        if (const qk::Value* value = infos->find(key)) basic.set(key, *value);
    transaction->_setResult(qk::Value(std::move(basic)));
}

void ZV_ZVKovraSession::_doesResourceExistRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    if (!transaction || !transaction->_receivedSuccessResponse()) return;
    const auto request = std::dynamic_pointer_cast<ZV_QDDAVPropFind>(transaction->_request());
    if (!request || failUnreadableMultiStatus(transaction, *request)) return;
    transaction->_setResult(qk::Value(true));
}

void ZV_ZVKovraSession::_quotaAttributesRequestPostHandler(const ZV_ZVTransactionRef& transaction) {
    if (!transaction || !transaction->_receivedSuccessResponse()) return;
    const auto request = std::dynamic_pointer_cast<ZV_QDDAVPropFind>(transaction->_request());
    if (!request || failUnreadableMultiStatus(transaction, *request)) return;
    const auto results = request->results();
    const qk::Dictionary* byPath = results ? results->dictionaryIf() : nullptr;
    if (!byPath) return;
    // The results are keyed by path without the member name, escapes undone; the server may
    // name the collection with or without its trailing "/".
    std::string key = ZV__removeUserName(ZV_stringByURLUnquoting(request->uri())).value_or("");
    const qk::Value* entry = byPath->find(key);
    if (!entry) {
        if (!key.empty() && key.back() == '/')
            key.pop_back();
        else
            key.push_back('/');
        entry = byPath->find(key);
    }
    const qk::Dictionary* properties = entry ? entry->dictionaryIf() : nullptr;
    if (!properties) return;
    const int64_t quota = quotaBytes(*properties, ZV_kZVKovraQuotaInBytes);
    const int64_t used = quotaBytes(*properties, ZV_kZVKovraSpaceUsedInBytes);
    if (quota == -1 && used == -1) return;
    transaction->_setResult(qk::Value(qk::Dictionary{{ZV_kZVKovraQuotaInBytes, qk::Value::int64(quota)},
                                                     {ZV_kZVKovraSpaceUsedInBytes, qk::Value::int64(used)}}));
}

void ZV_ZVKovraSession::_versionInfoPostHandler(const ZV_ZVTransactionRef& transaction) {
    if (!transaction || !transaction->_receivedSuccessResponse()) return;
    // Nothing changed since the versions the qualifiers named: a success without records.
    if (transaction->httpStatusCode() == 304) return;
    const auto request = std::dynamic_pointer_cast<ZV_QDTruthQuery>(transaction->_request());
    if (!request) return;
    const auto records = request->result();
    if (!records) return;
    const std::optional<std::string> clientID = _clientID();
    qk::Array shaped;
    shaped.reserve(records->size());
    for (const auto& item : *records) {
        const qk::Dictionary* source = item.dictionaryIf();
        if (!source) continue;
        qk::Dictionary record = *source;
        const std::string* writer = record.stringFor(ZV_kZVClientId);
        record.set(ZV_kZVIsCallerLastModifier, writer && clientID && *writer == *clientID);
        record.remove(ZV_kZVClientId);
        const qk::Value* isCollection = record.find(ZV_kZVIsCollection);
        const std::string* location = record.stringFor(ZV_kZVLocation);
        if (isCollection && isCollection->boolIf() && *isCollection->boolIf() && location &&
            (location->empty() || location->back() != '/'))
            record.set(ZV_kZVLocation, *location + "/");
        shaped.emplace_back(std::move(record));
    }
    transaction->_setResult(qk::Value(std::move(shaped)));
}

void ZV_ZVKovraSession::_getEmailAliasesPostHandler(const ZV_ZVTransactionRef& transaction) {
    if (!transaction || !transaction->_receivedSuccessResponse()) return;
    const int32_t status = transaction->httpStatusCode();
    if (status == 404) {
        transaction->_setResult(qk::Value(qk::Array()));
        return;
    }
    if (status == 304) return;  // the aliases the host holds are current
    const auto request = std::dynamic_pointer_cast<ZV_QDDAVGet>(transaction->_request());
    if (!request) return;
    ZV_EmailAliasDocument document = ZV_readEmailAliasDocument(request->data().get());
    switch (document.kind) {
        case ZV_EmailAliasDocument::Kind::NotXML:
            transaction->_setError(
                ZV_KovraSessionRefusal::errorWithReason("The e-mail alias file is not an XML document."));
            return;
        case ZV_EmailAliasDocument::Kind::NotAliasDocument:
            transaction->_setError(
                ZV_KovraSessionRefusal::errorWithReason("The e-mail alias file holds no alias records."));
            return;
        case ZV_EmailAliasDocument::Kind::Aliases:
            // Every alias deleted is as good as none: an empty list, as for a missing file.
            transaction->_setResult(qk::Value(std::move(document.records)));
            return;
    }
}
