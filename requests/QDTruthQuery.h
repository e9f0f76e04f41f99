// The version feed: what changed below a path, cheaply. ZV_QDTruthQuery GETs the path with
// the feed query and reads the Atom answer with ZV_QDTruthFeed into one version record per
// resource. A client that knows the versions it last saw sends them as an entity tag and
// gets 304 when nothing changed.
//
// Request: GET of the service path with the query
// "webdav-method=XOCBIBQQ&sortkey=href&feedfmt=atom&depth=<depth>" (depth URL-quoted),
// "Accept-Encoding: gzip", and, when the qualifiers hold a Guid and both versions,
// If-None-Match: "<Guid:content:props>" (both versions as unsigned decimal; left out when the
// Guid could not stand in an entity tag: CR, LF, NUL or '"').
//
// Outcome: 304 is a success with no entries. 200 is a success only when its body (inflated
// first when "Content-Encoding" is gzip) reads as a feed: an XML document whose root's local
// name is "feed". A 200 whose body does not (not XML, cut off, another root, a gzip body that
// does not inflate, no body at all) fails with "DAVErrorDomain" 30: the answer tells nothing
// about the versions, and taking it for an empty feed would tell a caller that every resource
// below the path is gone. 403 fails with 11, 404 with 10, every other status with 30.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dav/DAVRequest.h"
#include "dav/DAVXMLNode.h"
#include "dav/DAVXMLTree.h"
#include "QuindleKit/Data.h"
#include "QuindleKit/Value.h"
#include "requests/KovraSessionServices.h"

// Qualifiers of the query (all optional).
extern const char* const ZV_kZVDepth;              // "depth": text, default ZV_kZVDepthInfinity
extern const char* const ZV_kZVDepthInfinity;      // "infinity"
extern const char* const ZV_kZVGuid;               // "Guid": text (also a record key)
extern const char* const ZV_kZVContentVersion;     // "ContentVersion": number (also a record key)
extern const char* const ZV_kZVPropertiesVersion;  // "PropertiesVersion": number (also a record key)
// Keys of a version record besides those above, ZV_kZVProperties and ZV_kZVIsCollection
// (QuindleKit/ZVKeys.h).
extern const char* const ZV_kZVLocation;  // "Location": text
extern const char* const ZV_kZVClientId;  // "ClientId": text

// The namespace of the service's own feed elements (version, iscollection, clientid).
extern const char* const ZV_kZVFeedPropertyNameSpace;  // "urn:quindle:property"

// One feed read into version records. Each "entry" child of the root gives one record:
// - "Properties": namespace URI -> {local name -> text} of every other element with text
//   outside the feed's own namespace; always present, possibly empty.
// - "Location": the path of the href of the (last) "link" element, member name removed,
//   escapes undone.
// - "Guid": the text of "id" after the first "urn:uuid:" (any case), or the whole text.
// - "ContentVersion", "PropertiesVersion": 64-bit numbers from the "content" and "props"
//   attributes of "version" (decimal, "0x" hexadecimal or leading-zero octal); a missing
//   attribute leaves its key out, as the version is then unknown.
// - "IsCollection": whether the text of "iscollection" reads as 1.
// - "ClientId": the text of "clientid".
// "link" and "id" count in any namespace; "version", "iscollection" and "clientid" only in
// ZV_kZVFeedPropertyNameSpace. Texts of ids, links and client ids are trimmed of white space.
class ZV_QDTruthFeed : public qk::Object {
public:
    using Ref = std::shared_ptr<ZV_QDTruthFeed>;

    // initWithData: parses the data.
    explicit ZV_QDTruthFeed(const qk::Data* data);
    static Ref feedWithData(const qk::Data* data) { return std::make_shared<ZV_QDTruthFeed>(data); }

    // Whether the data read as a feed (XML whose root's local name is "feed").
    bool isFeed() const;
    // The records of the entries, in order; empty when the data is not a feed.
    qk::Array resources();
    // The record of one entry element.
    qk::Dictionary _resourceDictionaryFromXMLNode(const ZV_DAVXMLNode& entry) const;

    std::string className() const override { return "QDTruthFeed"; }

private:
    std::shared_ptr<ZV_DAVXMLTree> _xmlTree;
    std::optional<std::string> _feedNamespace;
};

class ZV_QDTruthQuery : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_QDTruthQuery>;
    using ZV_DAVRequest::ZV_DAVRequest;

    // initWithSession:path:andQualifiers: the query of the service path (unescaped) on the
    // storage session's WebDAV session; nullptr without either.
    static Ref queryWithKovraSession(const ZV_ZVKovraSessionServicesRef& kovraSession, const std::string& path,
                                     const std::optional<qk::Dictionary>& qualifiers);

    // The version records: the entries of a 200 feed, empty for 304; nullopt before the end
    // and when the query failed (an unreadable feed included).
    std::optional<qk::Array> result() const;

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "QDTruthQuery"; }

protected:
    ZV_QDTruthQuery(const ZV_QDTruthQuery& source);

private:
    // The answer's body, inflated when it came gzip-encoded; nullptr when there is none or it
    // does not inflate.
    qk::DataRef _feedBody() const;

    mutable std::mutex _resultLock;
    std::optional<qk::Array> _result;
};
