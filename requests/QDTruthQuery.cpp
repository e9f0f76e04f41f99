#include "requests/QDTruthQuery.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "dav/DAVGetReaders.h"
#include "dav/DAVHeaderConstants.h"
#include "dav/DAVMultiStatus.h"
#include "dav/DAVXMLNSBag.h"
#include "platform/Format.h"
#include "QuindleKit/URL.h"
#include "platform/http/HTTPMessage.h"
#include "requests/QDStatusTable.h"
#include "QuindleKit/ZVKeys.h"
#include "runtime/URLHelpers.h"
#include "runtime/ZVUtilities.h"

const char* const ZV_kZVDepth = "depth";
const char* const ZV_kZVDepthInfinity = "infinity";
const char* const ZV_kZVGuid = "Guid";
const char* const ZV_kZVContentVersion = "ContentVersion";
const char* const ZV_kZVPropertiesVersion = "PropertiesVersion";
const char* const ZV_kZVLocation = "Location";
const char* const ZV_kZVClientId = "ClientId";
const char* const ZV_kZVFeedPropertyNameSpace = "urn:quindle:property";

namespace {

const char* const kFeedQuery = "webdav-method=XOCBIBQQ&sortkey=href&feedfmt=atom";
const char* const kContentEncodingHeader = "Content-Encoding";
const char* const kIfNoneMatchHeader = "If-None-Match";

// The value of an attribute without namespace (the parser names namespaced ones by URI).
const std::string* attribute(const ZV_DAVXMLNode& node, std::string_view name) {
    const auto& attributes = node.attributes();
    return attributes ? attributes->stringFor(name) : nullptr;
}

bool isServiceElement(const ZV_DAVXMLNode& node, std::string_view local) {
    return node.namespace_() && *node.namespace_() == ZV_kZVFeedPropertyNameSpace && node.elementLocalName() == local;
}

// Where the first "urn:uuid:" (any case) ends; npos when there is none.
size_t afterUUIDPrefix(std::string_view text) {
    static constexpr std::string_view kPrefix = "urn:uuid:";
    if (text.size() < kPrefix.size()) return std::string_view::npos;
    for (size_t at = 0; at + kPrefix.size() <= text.size(); ++at) {
        size_t i = 0;
        while (i < kPrefix.size()) {
            char c = text[at + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != kPrefix[i]) break;
            ++i;
        }
        if (i == kPrefix.size()) return at + kPrefix.size();
    }
    return std::string_view::npos;
}

// The path of a link's href, member name removed, escapes undone; nullopt when the href is
// no URL.
std::optional<std::string> locationOfHref(const std::string& href) {
    auto url = ZV_URLWithDirtyString(href);
    if (!url) return std::nullopt;
    auto path = ZV__removeUserName(url->rawPath());
    if (!path || path->empty()) return std::nullopt;
    return ZV_stringByURLUnquoting(*path);
}

bool isGzip(std::string_view encoding) {
    std::string lower(ZV_trimmedText(encoding));
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "gzip" || lower == "x-gzip";
}

// An entity tag cannot hold these, nor can a header field.
bool fitsEntityTag(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0\"", 4)) == std::string_view::npos;
}

}  // namespace

// --- feed --------------------------------------------------------------------------------------

ZV_QDTruthFeed::ZV_QDTruthFeed(const qk::Data* data) : _xmlTree(ZV_DAVXMLTree::treeWithXMLData(data)) {}

bool ZV_QDTruthFeed::isFeed() const {
    auto root = _xmlTree->root();
    return root && root->elementLocalName() == "feed";
}

qk::Array ZV_QDTruthFeed::resources() {
    qk::Array records;
    if (!isFeed()) return records;
    auto root = _xmlTree->root();
    _feedNamespace = root->namespace_();
    try {
        for (const auto& child : root->childrenEnumerator())
            if (child->elementLocalName() == "entry") records.emplace_back(_resourceDictionaryFromXMLNode(*child));
    } catch (const std::exception&) {
        // The records read so far stand.
    }
    return records;
}

qk::Dictionary ZV_QDTruthFeed::_resourceDictionaryFromXMLNode(const ZV_DAVXMLNode& entry) const {
    qk::Dictionary record;
    qk::Dictionary properties;
    try {
        for (const auto& child : entry.childrenEnumerator()) {
            const std::string_view local = child->elementLocalName();
            if (local.empty()) continue;
            if (local == "link") {
                if (const std::string* href = attribute(*child, "href"))
                    if (auto location = locationOfHref(*href)) record.set(ZV_kZVLocation, std::move(*location));
            } else if (local == "id") {
                const std::string text = child->textContent();
                std::string_view id = ZV_trimmedText(text);
                const size_t after = afterUUIDPrefix(id);
                if (after != std::string_view::npos) id = ZV_trimmedText(id.substr(after));
                record.set(ZV_kZVGuid, std::string(id));
            } else if (isServiceElement(*child, "version")) {
                if (const std::string* content = attribute(*child, "content"))
                    record.set(ZV_kZVContentVersion, qk::Value::int64(ZV_DAVIntegerFromCLiteral(*content)));
                if (const std::string* props = attribute(*child, "props"))
                    record.set(ZV_kZVPropertiesVersion, qk::Value::int64(ZV_DAVIntegerFromCLiteral(*props)));
            } else if (isServiceElement(*child, "iscollection")) {
                record.set(ZV_kZVIsCollection, ZV_DAVIntegerFromCLiteral(child->textContent()) == 1);
            } else if (isServiceElement(*child, "clientid")) {
                record.set(ZV_kZVClientId, std::string(ZV_trimmedText(child->textContent())));
            } else if (child->namespace_() != _feedNamespace && child->localName()) {
                std::string text = child->textContent();
                if (text.empty()) continue;
                const std::string& ns = *child->namespace_();
                qk::Value* inNamespace = properties.find(ns);
                if (!inNamespace) {
                    properties.set(ns, qk::Dictionary());
                    inNamespace = properties.find(ns);
                }
                inNamespace->mutableDictionaryIf()->set(std::string(local), std::move(text));
            }
        }
    } catch (const std::exception&) {
        // The record built so far stands.
    }
    record.set(ZV_kZVProperties, std::move(properties));
    return record;
}

// --- query -------------------------------------------------------------------------------------

ZV_QDTruthQuery::ZV_QDTruthQuery(const ZV_QDTruthQuery& source) : ZV_DAVRequest(source) {}

ZV_QDTruthQuery::Ref ZV_QDTruthQuery::queryWithKovraSession(const ZV_ZVKovraSessionServicesRef& kovraSession,
                                                            const std::string& path,
                                                            const std::optional<qk::Dictionary>& qualifiers) {
    if (!kovraSession) return nullptr;
    auto request = makeWithSessionPath<ZV_QDTruthQuery>(kovraSession->_sessionData(), ZV_DAVGETMethod, path);
    if (!request) return nullptr;
    auto reader = ZV_DAVGetReader::reader();
    request->addResponseBodyReader(reader);
    request->setInfo(qk::Value(reader), ZV__DAVGetReaderInfo);

    const qk::Dictionary none;
    const qk::Dictionary& given = qualifiers ? *qualifiers : none;
    const std::string* depth = given.stringFor(ZV_kZVDepth);
    const std::string* guid = given.stringFor(ZV_kZVGuid);
    const qk::Value* content = given.find(ZV_kZVContentVersion);
    const qk::Value* props = given.find(ZV_kZVPropertiesVersion);
    const auto contentVersion = content ? content->integerIf() : std::nullopt;
    const auto propsVersion = props ? props->integerIf() : std::nullopt;
    if (guid && contentVersion && propsVersion && fitsEntityTag(*guid)) {
        const std::string tag = qk::format("<%@:%llu:%llu>", *guid, static_cast<unsigned long long>(*contentVersion),
                                           static_cast<unsigned long long>(*propsVersion));
        request->setHeader(kIfNoneMatchHeader, "\"" + tag + "\"");
    }
    request->setQueryString(
        qk::format("%@&depth=%@", kFeedQuery, ZV_stringByURLQuoting(depth ? *depth : ZV_kZVDepthInfinity)));
    request->setHeader(ZV_DAVAcceptEncodingHeader, std::string("gzip"));
    return request;
}

qk::DataRef ZV_QDTruthQuery::_feedBody() const {
    qk::DataRef body;
    if (auto reader = readerForKey<ZV_DAVGetReader>(ZV__DAVGetReaderInfo)) body = reader->data();
    if (!body) body = _responseData();
    if (!body) return nullptr;
    auto response = lastResponseMessage();
    auto encoding = response ? response->headerField(kContentEncodingHeader) : std::nullopt;
    if (encoding && isGzip(*encoding)) return ZV_ZVUtilities::_gunzipData(*body);
    return body;
}

void ZV_QDTruthQuery::finalizeOperation() {
    const uint32_t status = httpStatusCode();
    if (status == 304) {
        std::lock_guard guard(_resultLock);
        _result = qk::Array();
        return;
    }
    if (status == 200) {
        auto body = _feedBody();
        ZV_QDTruthFeed feed(body.get());
        if (!body || !feed.isFeed()) {
            setError(ZV_DAVError(ZV_kDAVErrorUnexpectedStatus));
            return;
        }
        qk::Array records = feed.resources();
        std::lock_guard guard(_resultLock);
        _result = std::move(records);
        return;
    }
    ZV__applyStatusTable(*this, {{403, ZV_kDAVErrorForbidden}, {404, ZV_kDAVErrorNotFound}});
    if (!error()) setError(ZV_DAVError(ZV_kDAVErrorUnexpectedStatus));
}

std::optional<qk::Array> ZV_QDTruthQuery::result() const {
    std::lock_guard guard(_resultLock);
    return _result;
}

ZV_AYOperationRef ZV_QDTruthQuery::clone() const { return std::shared_ptr<ZV_QDTruthQuery>(new ZV_QDTruthQuery(*this)); }
