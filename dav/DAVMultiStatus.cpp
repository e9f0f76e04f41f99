/*
 * Turns a WebDAV multistatus body into response objects while its chunks are still arriving.
 * readResponseBody hands the chunks to _feed, which drives a Parse; the tree builder calls back
 * keepsBlankText, where the object for a root child is made, and then takeRootChild, where
 * initWithXMLNode fills it from the finished element. The final feed moves the collected lists
 * into the reader, and responses() and errors() copy them out from there. Parsing state is under
 * _parseLock and published state under _lock; code that needs both takes _parseLock first. The
 * request functions at the end attach such a reader and find it again.
 */
#include "dav/DAVMultiStatus.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <typeinfo>

#include "dav/DAVSession.h"
#include "dav/DAVXMLNSBag.h"
#include "dav/DAVXMLTree.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "runtime/URLHelpers.h"

const char* const ZV_DAVNoPropertyException = "DAVNoPropertyException";

namespace {

// Text is held as child nodes with a reserved name, so loops over an element's children use this
// to pass over white space between the tags.
bool isText(const ZV_DAVXMLNode& node) { return node.name() == ZV_DAVXMLTextNodeName; }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An href as servers write it: the decoded text of the element (entities replaced), read
// leniently. Bytes a URL cannot hold as they stand (UTF-8 written raw, a lone "%", marks such
// as "<" or "|") are escaped first: servers differ in what they escape, and the name must
// come through either way.
qk::URLRef hrefURL(const ZV_DAVXMLNode& element) {
    // "%" is not in this list because it needs a look at the two characters after it.
    static const std::string_view unsafe = "\"<>\\^`{|}";
    const std::string text = element.textContent();
    std::string clean;
    clean.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative,
        // would miss the range test and would give a bad index into the digits below.
        const auto c = static_cast<unsigned char>(text[i]);
        // A "%" stays only when two hex digits follow. "a%2Fb" passes unchanged, while the last
        // character of "100%" has nothing after it and the text becomes "100%25".
        const bool escape = c >= 0x80 || c < 0x20 || c == 0x7f || unsafe.find(static_cast<char>(c)) != std::string_view::npos ||
                            (c == '%' && !(i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])));
        // Tabs and line ends are copied as they are, and so are spaces, which none of the tests
        // above match; ZV_URLWithDirtyString gets them raw.
        if (escape && !(c == '\t' || c == '\n' || c == '\r')) {
            static const char* digits = "0123456789ABCDEF";
            clean += '%';
            // High half first, then low half: the byte 0xC3 gives digits[12] and digits[3], so
            // "%C3".
            clean += digits[c >> 4];
            clean += digits[c & 15];
        } else
            clean.push_back(static_cast<char>(c));
    }
    return ZV_URLWithDirtyString(clean);
}

}  // namespace

int32_t ZV_DAVStatusCodeFromStatusText(std::string_view text) {
    text = ZV_trimmedText(text);
    const size_t blank = text.find_first_of(" \t");
    if (blank == std::string_view::npos) return 0;
    std::string_view code = text.substr(blank + 1);
    // find_first_not_of gives npos when nothing but blanks is left, and removing more than the
    // size is undefined, hence the cap.
    code.remove_prefix(std::min(code.find_first_not_of(" \t"), code.size()));
    int64_t value = 0;
    for (char c : code) {
        // The first other character ends the number, so "207abc" reads as 207 and "abc" as 0.
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        // Checked after each digit, so value is at most INT32_MAX before the next multiplication
        // and the 64-bit sum cannot overflow. 2147483648 gives 0.
        if (value > INT32_MAX) return 0;  // no status has that many digits
    }
    return static_cast<int32_t>(value);
}

// --- ZV_DAVMultiStatusResponse ---------------------------------------------------------------------

bool ZV_DAVMultiStatusResponse::initWithXMLNode(const ZV_DAVXMLNode& element) {
    // A repeated href, status or description overwrites the earlier one. An element with no
    // children still makes a response, with status 0 and no href.
    for (const auto& child : element.childrenEnumerator()) {
        const std::string& name = child->name();
        if (name == ZV_DAVXMLDepthLimitErrorNodeName) {
            _readDepthLimit(*child);
            // The subclass is offered this element as well, although the base has already read it.
            handleResponseSubnode(child);
        } else if (name == ZV_DAVXMLHREFNodeName) {
            _readHref(*child, true);
        } else if (name == ZV_DAVXMLStatusNodeName) {
            _statusCode = ZV_DAVStatusCodeFromStatusText(child->textContent());
        } else if (name == ZV_DAVXMLResponseDescriptionNodeName) {
            _responseDescription = child->textContent();
        } else if (!isText(*child)) {
            // The answer is not used: a child that nobody handles is ignored and does not make the
            // response fail.
            handleResponseSubnode(child);
        }
    }
    return true;
}

bool ZV_DAVMultiStatusResponse::handleResponseSubnode(const ZV_DAVXMLNode::Ref&) { return false; }

void ZV_DAVMultiStatusResponse::_readHref(const ZV_DAVXMLNode& element, bool readHrefType) {
    // Each call replaces _href, while the marked URLs stay. After an href marked "source" and then
    // one marked "target", _sourceHref holds the first, and _targetHref and _href both hold the
    // second.
    _href = hrefURL(element);
    if (!readHrefType || !element.attributes()) return;
    const std::string* type = element.attributes()->stringFor("href-type");
    if (!type) return;
    if (*type == "source")
        _sourceHref = _href;
    else if (*type == "target")
        _targetHref = _href;
}

void ZV_DAVMultiStatusResponse::_readDepthLimit(const ZV_DAVXMLNode& element) {
    // Makes the list exist even if no href follows, so callers can tell an empty depth-limit
    // element from none. A second such element starts the list again.
    _depthLimitPaths.emplace();
    for (const auto& child : element.childrenEnumerator()) {
        if (child->name() != ZV_DAVXMLHREFNodeName) continue;
        qk::URLRef url = hrefURL(*child);
        if (!url) continue;
        std::string path = url->path();
        // The URL's text shows whether the server wrote a final slash when path() does not. It is
        // put back before the first component is cut off, so that ZV__removeUserName sees the path
        // as it was sent.
        if (url->absoluteString().ends_with('/') && !path.ends_with('/')) path += "/";
        _depthLimitPaths->push_back(ZV__ensureTrailingSlash(ZV__removeUserName(path)));
    }
}

std::optional<std::string> ZV_DAVMultiStatusResponse::hrefPath() const {
    if (!_href) return std::nullopt;
    return _href->path();
}

// --- ZV_DAVPropFindResponse ------------------------------------------------------------------------

bool ZV_DAVPropFindResponse::handleResponseSubnode(const ZV_DAVXMLNode::Ref& element) {
    // The base gets the first chance, so anything it handles never reaches the propstat code.
    if (ZV_DAVMultiStatusResponse::handleResponseSubnode(element)) return true;
    _hasCategories = true;
    if (!element || element->name() != ZV_DAVXMLPropStatNodeName) return false;

    // The first status child and the first prop child, in one pass.
    int32_t status = 0;
    const ZV_DAVXMLNode* statusNode = nullptr;
    const ZV_DAVXMLNode* propNode = nullptr;
    for (const auto& child : element->childrenEnumerator()) {
        const std::string& name = child->name();
        if (!statusNode && name == ZV_DAVXMLStatusNodeName)
            statusNode = child.get();
        else if (!propNode && name == ZV_DAVXMLPropNodeName)
            propNode = child.get();
    }
    // A propstat without a status, or with one that cannot be read, goes into the group with key
    // 0.
    if (statusNode) status = ZV_DAVStatusCodeFromStatusText(statusNode->textContent());

    ZV_DAVPropertyMap properties;
    if (propNode) {
        // The value holds a reference to the element node itself, which keeps the property alive
        // after the parser has dropped its own reference to the response element.
        for (const auto& property : propNode->childrenEnumerator())
            if (!isText(*property)) properties.set(property->name(), qk::Value(property));
    }
    for (auto& [known, group] : _categorizedProperties) {
        if (known == status) {
            // The group is replaced, not merged: a 200 propstat with two properties followed by a
            // 200 propstat with one leaves just that one. Its place in the order stays the same.
            group = std::move(properties);
            return true;
        }
    }
    _categorizedProperties.emplace_back(status, std::move(properties));
    return true;
}

// The pointer leads into this response's own storage, so it must not be used after the response is
// gone. An empty group gives a pointer to an empty map, not nullptr.
const ZV_DAVPropertyMap* ZV_DAVPropFindResponse::propertiesWithStatusCode(int32_t status) const {
    for (const auto& [known, group] : _categorizedProperties)
        if (known == status) return &group;
    return nullptr;
}

// Looks in the status-200 group alone. A property the server listed under 404 gives nullptr here,
// while statusCodeForKey returns 404 for it.
ZV_DAVXMLNode::Ref ZV_DAVPropFindResponse::propertyForKey(const std::string& expandedName) const {
    const ZV_DAVPropertyMap* group = properties();
    if (!group) return nullptr;
    const qk::Value* node = group->find(expandedName);
    return node ? node->objectAs<ZV_DAVXMLNode>() : nullptr;
}

// 0 is ambiguous: it means that no group has the name, or that the name is in the group of a
// propstat without a readable status.
int32_t ZV_DAVPropFindResponse::statusCodeForKey(const std::string& expandedName) const {
    for (const auto& [status, group] : _categorizedProperties)
        if (group.contains(expandedName)) return status;
    return 0;
}

std::string ZV_DAVPropFindResponse::_getPropertyForKey(const std::string& expandedName) const {
    ZV_DAVXMLNode::Ref node = propertyForKey(expandedName);
    if (!node)
        throw qk::Exception(ZV_DAVNoPropertyException,
                            qk::format("%@ has no getcontentlength property %@", _href, expandedName));
    return node->content();
}

// Base 0 lets the prefix choose the radix: "1024" gives 1024, "0x10" gives 16 and "010" gives 8.
// Text after the number is ignored.
int64_t ZV_DAVIntegerFromCLiteral(const std::string& text) {
    // strtoll reads C literals (sign, 0x, leading 0) and saturates at the 64-bit limits.
    return std::strtoll(text.c_str(), nullptr, 0);
}

// An absent property throws from _getPropertyForKey, whereas a present one without digits gives 0.
int64_t ZV_DAVPropFindResponse::getContentLength() const {
    return ZV_DAVIntegerFromCLiteral(_getPropertyForKey(ZV_DAVXMLGetContentLengthNodeName));
}

// --- ZV_DAVIndexResponse -------------------------------------------------------------------------------

bool ZV_DAVIndexResponse::initWithXMLNode(const ZV_DAVXMLNode& element) {
    // Remembered rather than read at once, since the response's own status may come after the
    // propstat and must win. With several propstats the last one is kept.
    ZV_DAVXMLNode::Ref propstat;
    for (const auto& child : element.childrenEnumerator()) {
        const std::string& name = child->name();
        if (name == ZV_DAVXMLHREFNodeName)
            _readHref(*child, false);
        else if (name == ZV_DAVXMLStatusNodeName)
            _statusCode = ZV_DAVStatusCodeFromStatusText(child->textContent());
        else if (name == ZV_DAVXMLResponseDescriptionNodeName)
            _responseDescription = child->textContent();
        else if (name == ZV_DAVXMLPropStatNodeName)
            propstat = child;
        else if (!isText(*child))
            handleResponseSubnode(child);
    }
    // 0 stands for no status, so an own status that could not be read also falls back to the
    // propstat.
    if (_statusCode == 0 && propstat) {
        for (const auto& child : propstat->childrenEnumerator())
            if (child->name() == ZV_DAVXMLStatusNodeName)
                _statusCode = ZV_DAVStatusCodeFromStatusText(child->textContent());
    }
    return true;
}

// --- ZV_DAVMultiStatusBodyReader -------------------------------------------------------------------------

ZV_DAVMultiStatusBodyReader::Ref ZV_DAVMultiStatusBodyReader::multiStatusBodyReader() {
    return std::make_shared<ZV_DAVMultiStatusBodyReader>();
}

ZV_DAVMultiStatusBodyReader::Ref ZV_DAVMultiStatusBodyReader::propFindBodyReader() {
    return std::make_shared<ZV_DAVMultiStatusBodyReader>(ZV_DAVMakeResponse<ZV_DAVPropFindResponse>);
}

ZV_DAVMultiStatusBodyReader::Ref ZV_DAVMultiStatusBodyReader::multiStatusBodyReaderWithResponseClass(
    ZV_DAVResponseClass responseClass) {
    return std::make_shared<ZV_DAVMultiStatusBodyReader>(responseClass);
}

// One body being parsed: each child of the root is handed over as it ends, made into its
// response and dropped.
class ZV_DAVMultiStatusBodyReader::Parse final : public ZV__DAVXMLTreeBuilder::Listener {
public:
    // Keeps a plain reference to the reader, which holds because the reader owns this object
    // through _parse.
    explicit Parse(ZV_DAVMultiStatusBodyReader& reader) : reader_(reader), builder_(this) {}

    bool feed(const char* bytes, size_t length, bool final) { return builder_.feed(bytes, length, final); }
    bool failed() const { return builder_.failed(); }

    // The library's own response classes never look at the white space between the
    // elements of a response, its propstats and their props; any other class (a host's
    // subclass among them) gets every text node, as a whole tree has them.
    bool keepsBlankText(const ZV_DAVXMLNode& element, size_t depth, bool parentKeeps) override {
        if (depth == 0) return false;  // the root is never handed to anyone
        if (depth == 1) {
            // Drops any object left from the previous root child, so that it cannot be filled from
            // this element.
            current_.reset();
            const std::string& name = element.name();
            // Without an object in current_, takeRootChild ignores the element when it ends.
            if (name != ZV_DAVXMLResponseNodeName && name != ZV_DAVXMLErrorNodeName) return false;
            current_ = reader_._responseClass();
            if (!current_) return false;
            // Compares the exact dynamic type. A dynamic_cast would also match a host's subclass,
            // which would then lose its blank text nodes.
            const std::type_info& type = typeid(*current_);
            return !(type == typeid(ZV_DAVMultiStatusResponse) || type == typeid(ZV_DAVPropFindResponse) ||
                     type == typeid(ZV_DAVIndexResponse));
        }
        // Once an element keeps its blanks, everything below it does too. The depth tests below
        // are therefore reached just under parents that drop theirs.
        if (parentKeeps) return true;
        if (depth == 2) return element.name() != ZV_DAVXMLPropStatNodeName;
        if (depth == 3) return element.name() != ZV_DAVXMLPropNodeName;
        // With the root at 0, response is 1, propstat 2, prop 3 and a property 4, so blanks inside
        // a property's value survive and its content is complete.
        return true;
    }

    bool takeRootChild(const ZV_DAVXMLNode::Ref& element) override {
        // Moving empties current_, so each object is used for one element.
        ZV_DAVMultiStatusResponseRef response = std::move(current_);
        if (!response) return true;
        const bool isResponse = element->name() == ZV_DAVXMLResponseNodeName;
        // Runs the response class's own code without _lock held, so that code may call the
        // reader's getters. It must not call reset or feed the reader, because this thread already
        // holds _parseLock.
        if (!response->initWithXMLNode(*element)) return true;
        (isResponse ? responses : errors)->push_back(std::move(response));
        // Error elements are not counted. The lock is needed because _parsedResponseCount may be
        // called from another thread during the parse.
        if (isResponse) {
            std::lock_guard lock(reader_._lock);
            ++reader_._parsedCount;
        }
        return true;
    }

    // Private to this parse until _feed moves them to the reader, so adding to them needs no lock.
    std::shared_ptr<Responses> responses = std::make_shared<Responses>();
    std::shared_ptr<Responses> errors = std::make_shared<Responses>();

private:
    ZV_DAVMultiStatusBodyReader& reader_;
    ZV__DAVXMLTreeBuilder builder_;
    ZV_DAVMultiStatusResponseRef current_;
};

ZV_DAVMultiStatusBodyReader::ZV_DAVMultiStatusBodyReader(ZV_DAVResponseClass responseClass)
    : _responseClass(responseClass) {}

ZV_DAVMultiStatusBodyReader::~ZV_DAVMultiStatusBodyReader() = default;

void ZV_DAVMultiStatusBodyReader::reset() {
    // Waits for a chunk that is being parsed to finish. The order, _parseLock before _lock,
    // matches the feeding path; the reverse could deadlock.
    std::lock_guard parseLock(_parseLock);
    _parse.reset();
    std::lock_guard lock(_lock);
    _readData.clear();
    _parsedCount = 0;
    _responses.reset();
    _errors.reset();
}

bool ZV_DAVMultiStatusBodyReader::acceptResponseWithHTTPStatusCode(ZV_DAVRequest&, uint32_t statusCode) {
    return statusCode == 207 || statusCode == 424;
}

void ZV_DAVMultiStatusBodyReader::_feed(const char* bytes, size_t length, bool final) {
    // A null _parse means that no body is under way, so the first chunk after an end or a reset
    // starts a new one.
    if (!_parse) {
        // A new body: the lists of the last one stay published until this one ends.
        _parse = std::make_unique<Parse>(*this);
        std::lock_guard lock(_lock);
        _parsedCount = 0;
    }
    // Noted before feeding so that the clean-up below runs once, at the chunk where the parse
    // fails, and not again for later chunks.
    const bool wasFailed = _parse->failed();
    // A body that ends inside its document does not parse either: the request retries it.
    if (!_parse->feed(bytes, length, final) && !wasFailed) {
        // What was made so far is discarded, now rather than at the end.
        _parse->responses->clear();
        _parse->errors->clear();
        std::lock_guard lock(_lock);
        _parsedCount = 0;
    }
    if (!final) return;
    // Taking the parse out makes the next chunk start a new body. As ended is declared before the
    // lock, it is destroyed after the lock is released.
    std::unique_ptr<Parse> ended = std::move(_parse);
    std::lock_guard lock(_lock);
    // A failed body publishes its cleared lists, so callers then get empty lists and not nullopt.
    _responses = std::move(ended->responses);
    _errors = std::move(ended->errors);
}

void ZV_DAVMultiStatusBodyReader::readResponseBody(ZV_DAVRequest& request, const qk::DataRef& data) {
    (void)request;
    std::lock_guard parseLock(_parseLock);
    // Kept bytes are dropped when the next body starts, not when one ends, so data() can still
    // return the last body in between.
    if (!_parse) {
        std::lock_guard lock(_lock);
        _readData.clear();
    }
    if (!data) {
        // If no chunk came before, this starts and ends an empty body, and both lists are
        // published empty.
        _feed(nullptr, 0, true);
        std::lock_guard lock(_lock);
        _readData.finish();
        return;
    }
    {
        // The lock covers just the append: _feed takes _lock itself, and the mutex is not
        // recursive.
        std::lock_guard lock(_lock);
        _readData.append(data);  // kept as it came, for whoever asks for the body
    }
    _feed(reinterpret_cast<const char*>(data->bytes()), static_cast<size_t>(data->length()), false);
}

void ZV_DAVMultiStatusBodyReader::_calculateResponses(const qk::Data& body) {
    std::lock_guard parseLock(_parseLock);
    // A body that was partly fed is abandoned, so its responses do not mix with these. _readData
    // is left alone, and data() does not return the body given here.
    _parse.reset();
    _feed(reinterpret_cast<const char*>(body.bytes()), static_cast<size_t>(body.length()), true);
}

qk::DataRef ZV_DAVMultiStatusBodyReader::data() const {
    std::lock_guard lock(_lock);
    return _readData.data();
}

size_t ZV_DAVMultiStatusBodyReader::_parsedResponseCount() const {
    std::lock_guard lock(_lock);
    return _parsedCount;
}

std::optional<ZV_DAVMultiStatusBodyReader::Responses> ZV_DAVMultiStatusBodyReader::responses() const {
    std::lock_guard lock(_lock);
    if (!_responses) return std::nullopt;
    // The list is copied while the lock is held, so a later body or reset does not change what the
    // caller has. The response objects themselves are shared.
    return *_responses;
}

std::optional<ZV_DAVMultiStatusBodyReader::Responses> ZV_DAVMultiStatusBodyReader::errors() const {
    std::lock_guard lock(_lock);
    if (!_errors) return std::nullopt;
    return *_errors;
}

// --- Requests with a multistatus reader --------------------------------------------------------------

namespace DAVMultiStatusRequest {

ZV_DAVMultiStatusBodyReader::Ref _initReaderWithClass(ZV_DAVRequest& request, ZV_DAVResponseClass responseClass) {
    auto reader = ZV_DAVMultiStatusBodyReader::multiStatusBodyReaderWithResponseClass(responseClass);
    request.addResponseBodyReader(reader);
    // Both registrations are needed: the one above brings the body to the reader, and this one
    // lets reader() find it again.
    request.setInfo(qk::Value(reader), ZV__DAVMultiStatusBodyReaderInfo);
    return reader;
}

ZV_DAVMultiStatusBodyReader::Ref reader(const ZV_DAVRequest& request) {
    return request.readerForKey<ZV_DAVMultiStatusBodyReader>(ZV__DAVMultiStatusBodyReaderInfo);
}

std::optional<ZV_DAVMultiStatusBodyReader::Responses> responses(const ZV_DAVRequest& request) {
    auto found = reader(request);
    // No reader and no finished body both give nullopt, so a caller who must tell them apart has
    // to ask reader().
    return found ? found->responses() : std::nullopt;
}

std::optional<ZV_DAVMultiStatusBodyReader::Responses> errors(const ZV_DAVRequest& request) {
    auto found = reader(request);
    return found ? found->errors() : std::nullopt;
}

ZV_DAVRequestRef multiStatusRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& method,
                                               const std::string& path, ZV_DAVResponseClass responseClass) {
    auto request = ZV_DAVRequest::requestWithSessionPath(session, method, path);
    // The reader is in place before the caller gets the request. A request that could not be made
    // is passed back as null.
    if (request) _initReaderWithClass(*request, responseClass);
    return request;
}

ZV_DAVRequestRef multiStatusRequestWithURL(const qk::URL& url, const std::string& method,
                                           ZV_DAVResponseClass responseClass) {
    auto request = ZV_DAVRequest::requestWithURL(url, method);
    if (request) _initReaderWithClass(*request, responseClass);
    return request;
}

}  // namespace DAVMultiStatusRequest
