// Multistatus answers (207 Multi-Status, 424 Failed Dependency): a reader that parses the
// body as it arrives into one response object per "DAV:response" element and one per
// "DAV:error" element, published at the body's end; the response classes (plain, PROPFIND with properties grouped by
// propstat status, index); and the creators of requests that carry such a reader, among them
// the standard PROPFIND and PROPPATCH requests.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dav/DAVCollectedBody.h"
#include "dav/DAVRequest.h"
#include "dav/DAVResponseBodyReader.h"
#include "dav/DAVXMLNode.h"
#include "QuindleKit/Data.h"
#include "QuindleKit/Date.h"
#include "QuindleKit/URL.h"
#include "QuindleKit/Value.h"

class ZV_DAVSession;

extern const char* const ZV_DAVNoPropertyException;  // "DAVNoPropertyException"

// The status code of a "DAV:status" text ("HTTP/1.1 404 Not Found" gives 404): the text is
// trimmed of white space, then the second part (parts are separated by blanks or tabs, however
// many) is read as a decimal number (leading digits); 0 when there is no such part or it holds
// no digit.
int32_t ZV_DAVStatusCodeFromStatusText(std::string_view text);

// A C integer literal as properties write lengths: leading white space, a sign, "0x"
// hexadecimal, a leading "0" octal; 64-bit, saturating at the limits; 0 without digits.
int64_t ZV_DAVIntegerFromCLiteral(const std::string& text);

// One "DAV:response" (or "DAV:error") element of a multistatus body. Made empty, then filled
// by initWithXMLNode; immutable once the reader has stored it.
class ZV_DAVMultiStatusResponse : public qk::Object {
public:
    using Ref = std::shared_ptr<ZV_DAVMultiStatusResponse>;

    ZV_DAVMultiStatusResponse() = default;

    // Fills the fields from the element's children, in order; false when the element cannot
    // make a response (the reader then skips it).
    virtual bool initWithXMLNode(const ZV_DAVXMLNode& element);
    // A child element the base does not know; true when the subclass handled it.
    virtual bool handleResponseSubnode(const ZV_DAVXMLNode::Ref& element);

    // The URL of the last "DAV:href" child (read leniently: trimmed, blanks as "%20").
    const qk::URLRef& href() const { return _href; }
    const qk::URLRef& sourceHref() const { return _sourceHref; }
    const qk::URLRef& targetHref() const { return _targetHref; }
    // The path of href with its percent escapes replaced; nullopt without an href.
    std::optional<std::string> hrefPath() const;
    int32_t statusCode() const { return _statusCode; }
    const std::optional<std::string>& responseDescription() const { return _responseDescription; }
    // The collections named by a "DAV:propfind-infinite-depth-forbidden" child: each path
    // without its first component (the member name), with a leading and a trailing slash.
    const std::optional<std::vector<std::string>>& depthLimitPaths() const { return _depthLimitPaths; }

    std::string className() const override { return "DAVMultiStatusResponse"; }

protected:
    // "DAV:href": the URL, and the source or target mark of its plain "href-type" attribute
    // when `readHrefType`.
    void _readHref(const ZV_DAVXMLNode& element, bool readHrefType);
    void _readDepthLimit(const ZV_DAVXMLNode& element);

    qk::URLRef _href;
    qk::URLRef _targetHref;
    qk::URLRef _sourceHref;
    std::optional<std::string> _responseDescription;
    std::optional<std::vector<std::string>> _depthLimitPaths;
    int32_t _statusCode = 0;
};

using ZV_DAVMultiStatusResponseRef = ZV_DAVMultiStatusResponse::Ref;
// What stands for a response class: a maker of empty response objects.
using ZV_DAVResponseClass = ZV_DAVMultiStatusResponseRef (*)();
template <class Response>
ZV_DAVMultiStatusResponseRef ZV_DAVMakeResponse() {
    return std::make_shared<Response>();
}

// The properties of one propstat group: expanded name -> the property's element node, in
// document order (a later same-named element replaces an earlier one).
using ZV_DAVPropertyMap = qk::Dictionary;

// The response of a PROPFIND (and of a PROPPATCH): the properties grouped by the status of
// their propstat.
class ZV_DAVPropFindResponse : public ZV_DAVMultiStatusResponse {
public:
    bool handleResponseSubnode(const ZV_DAVXMLNode::Ref& element) override;

    // The group of status 200, or nullptr.
    const ZV_DAVPropertyMap* properties() const { return propertiesWithStatusCode(200); }
    const ZV_DAVPropertyMap* propertiesWithStatusCode(int32_t status) const;
    // The element of a property of the status-200 group, or nullptr.
    ZV_DAVXMLNode::Ref propertyForKey(const std::string& expandedName) const;
    // The status whose group holds the name (the first group met when several do); 0 when none.
    int32_t statusCodeForKey(const std::string& expandedName) const;
    // Every group in the order of first appearance (a later propstat of the same status
    // replaces the earlier group in place).
    const std::vector<std::pair<int32_t, ZV_DAVPropertyMap>>& categorizedProperties() const {
        return _categorizedProperties;
    }

    // "DAV:getcontentlength" read as a C integer literal (sign, "0x" hexadecimal, leading "0"
    // octal), 64-bit. Throws qk::Exception named ZV_DAVNoPropertyException when the response
    // has no such property.
    int64_t getContentLength() const;
    // The property's XML text (content); throws like getContentLength when absent.
    std::string _getPropertyForKey(const std::string& expandedName) const;
    // Declared for hosts and never answered: nothing in the library reads them (the standard
    // requests build information dictionaries instead).
    std::optional<qk::Date> creationDate() const { return std::nullopt; }
    std::optional<std::string> getDisplayName() const { return std::nullopt; }
    bool isCollection() const { return false; }
    bool isFolder() const { return false; }
    std::optional<std::string> ressourceType() const { return std::nullopt; }

    std::string className() const override { return "DAVPropFindResponse"; }

private:
    bool _hasCategories = false;
    std::vector<std::pair<int32_t, ZV_DAVPropertyMap>> _categorizedProperties;
};

// The response of the index method: its status comes from its propstat when it carries none
// of its own.
class ZV_DAVIndexResponse : public ZV_DAVMultiStatusResponse {
public:
    bool initWithXMLNode(const ZV_DAVXMLNode& element) override;
    std::string className() const override { return "DAVIndexResponse"; }
};

// Parses a 207 or 424 body chunk by chunk, one response element at a time (each element's
// nodes are dropped once its response is made), and publishes the lists at the body's end.
// Used on the request's thread; the lists it publishes are immutable and may be read from any
// thread once the request ended.
class ZV_DAVMultiStatusBodyReader : public DAVResponseBodyReader {
public:
    using Ref = std::shared_ptr<ZV_DAVMultiStatusBodyReader>;
    using Responses = std::vector<ZV_DAVMultiStatusResponseRef>;

    explicit ZV_DAVMultiStatusBodyReader(ZV_DAVResponseClass responseClass = ZV_DAVMakeResponse<ZV_DAVMultiStatusResponse>);
    static Ref multiStatusBodyReader();
    static Ref propFindBodyReader();
    static Ref multiStatusBodyReaderWithResponseClass(ZV_DAVResponseClass responseClass);

    ~ZV_DAVMultiStatusBodyReader() override;

    void reset() override;
    // 207 and 424 only.
    bool acceptResponseWithHTTPStatusCode(ZV_DAVRequest& request, uint32_t statusCode) override;
    // Parses a chunk; the end of the body (nullptr) publishes the lists.
    void readResponseBody(ZV_DAVRequest& request, const qk::DataRef& data) override;
    // The body read so far (or the last one), as its chunks joined; nullptr before the first.
    qk::DataRef data() const override;
    // The complete "DAV:response" elements of the current (or last) body so far; 0 once the
    // body turned out malformed or ended inside its document.
    size_t _parsedResponseCount() const override;

    // nullopt until a body has ended (and after reset); a body that does not parse (one that
    // ends inside its document among them) gives empty lists.
    std::optional<Responses> responses() const;
    std::optional<Responses> errors() const;

    // Parses a whole body into the lists (what a body fed in chunks ends with).
    void _calculateResponses(const qk::Data& body);

    std::string className() const override { return "DAVMultiStatusBodyReader"; }

private:
    class Parse;
    // Under _parseLock.
    void _feed(const char* bytes, size_t length, bool final);

    const ZV_DAVResponseClass _responseClass;
    // The body being parsed; the response makers run under this lock, never under _lock.
    std::mutex _parseLock;
    std::unique_ptr<Parse> _parse;
    mutable std::mutex _lock;
    // The body being read, or the last one that ended: its chunks, joined only when asked for.
    DAVKeptChunks _readData;
    size_t _parsedCount = 0;
    std::shared_ptr<const Responses> _responses;
    std::shared_ptr<const Responses> _errors;
};

// Requests that carry a multistatus reader, kept under "_DAVMultiStatusBodyReaderInfo".
namespace DAVMultiStatusRequest {

// Adds a new reader of the class to the request and stores it under the key.
ZV_DAVMultiStatusBodyReader::Ref _initReaderWithClass(ZV_DAVRequest& request, ZV_DAVResponseClass responseClass);
// The request's reader, or nullptr.
ZV_DAVMultiStatusBodyReader::Ref reader(const ZV_DAVRequest& request);
// The reader's lists; nullopt until a 207 or 424 body has ended, or without a reader.
std::optional<ZV_DAVMultiStatusBodyReader::Responses> responses(const ZV_DAVRequest& request);
std::optional<ZV_DAVMultiStatusBodyReader::Responses> errors(const ZV_DAVRequest& request);

// A plain request (the path is escaped) or one for a whole URL, with a reader; nullptr when
// the request cannot be made.
ZV_DAVRequestRef multiStatusRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& method,
                                               const std::string& path,
                                               ZV_DAVResponseClass responseClass = ZV_DAVMakeResponse<ZV_DAVMultiStatusResponse>);
ZV_DAVRequestRef multiStatusRequestWithURL(const qk::URL& url, const std::string& method,
                                           ZV_DAVResponseClass responseClass = ZV_DAVMakeResponse<ZV_DAVMultiStatusResponse>);

// --- PROPFIND and PROPPATCH bodies -------------------------------------------------------------
// Property list items: a string (an expanded name), or a dictionary with ZV_DAVPropFindTagName
// (expanded name) and ZV_DAVPropFindTagAttributes (a list of texts name="value", written as
// they are); other items are ignored, as are names that cannot be split into a namespace and
// an XML name (logged). No list: the allprop document.
extern const char* const ZV_DAVPropFindTagName;        // "PropFind Property Tag Name"
extern const char* const ZV_DAVPropFindTagAttributes;  // "PropFind Property Tag Attributes"

// The PROPFIND body text for a property list (nullopt: allprop).
std::string _propFindBody(const std::optional<qk::Array>& properties);
// Sets the method's headers ("Depth", "Content-Type") and body on a PROPFIND request.
void _initForPropFindWithDepth(ZV_DAVRequest& request, const std::string& depth,
                               const std::optional<qk::Array>& properties);
// The PROPPATCH document: set part (name -> value; a list value gives one child per item)
// before remove part (names); either may be absent.
qk::DataRef _propPatchBody(const std::optional<qk::Dictionary>& patch, const std::optional<qk::Array>& remove);
void _initForPropPatchWithPatchDict(ZV_DAVRequest& request, const std::optional<qk::Dictionary>& patch,
                                    const std::optional<qk::Array>& remove);

// PROPFIND and PROPPATCH requests whose responses are ZV_DAVPropFindResponse objects.
ZV_DAVRequestRef propFindRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& depth,
                                            const std::string& path, const std::optional<qk::Array>& properties);
ZV_DAVRequestRef propFindRequestWithURL(const qk::URL& url, const std::string& depth,
                                        const std::optional<qk::Array>& properties);
ZV_DAVRequestRef propPatchRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& path,
                                             const std::optional<qk::Dictionary>& patch,
                                             const std::optional<qk::Array>& remove);
ZV_DAVRequestRef propPatchRequestWithURL(const qk::URL& url, const std::optional<qk::Dictionary>& patch,
                                         const std::optional<qk::Array>& remove);

}  // namespace DAVMultiStatusRequest
