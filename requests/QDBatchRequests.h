// The service's batch path requests: one POST to the member's application root carries one
// instruction per path, and one "response-status-set" document answers with the outcome per
// path. ZV_QDMkpathsRequest makes every collection along each path ("X-Webdav-Method:
// QDMKPATHS"); ZV_QDSetPropertiesRequest patches the properties of each path ("QDPATCHPATHS").
//
// Body: <?xml version="1.0" encoding="UTF-8"?>, a line feed, then a request-instructions-set
// (names of ZV_DAVRequestInstructionNameSpace, dav/DAVXMLNSBag.h) holding, per path in order,
// a request-instructions with action ("QDMKPATH" or "PROPPATCH"), href (the service path,
// URL-quoted), success-codes ("207") and, for set-properties, the path's DAV:propertyupdate.
// "If" carries the cached lock token of every path (its own or its nearest locked ancestor's),
// each once, as "(<token>)" run together, in the order they were first found; a token holding
// CR, LF or NUL is left out (logged without it). No token: no "If".
//
// The reply (_errorsFromResponse) is read into the per-resource errors of the batch: path
// (the href's path without the member name, escapes undone) -> array of failure records
// {"HttpStatusCode": status} and, for set-properties when the failed propstat named
// properties, "Properties": namespace URI -> array of local names. Statuses 200-299 are
// success and left out. Make-paths lists each failing status of a path once; set-properties
// keeps one record per failed response. The root, "multistatus" and "response" elements are
// matched by local name, everything below them by expanded name. A status text that holds no
// code ends the reading; what was found until then stands.
//
// A 2xx answer whose body is not a batch reply (not XML, another root, empty) leaves the
// outcome of every path unknown: then every path of the batch is reported as failed with the
// POST's status, one record each, so that nothing is taken as done that may not be. Any other
// status gives no per-resource errors: the POST's own status handling reports it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dav/DAVXMLNode.h"
#include "QuindleKit/Data.h"
#include "QuindleKit/Value.h"
#include "requests/KovraSessionServices.h"
#include "requests/QDDAVPost.h"

// Which batch a reply answers: the two read it slightly differently.
enum class ZV_QDBatchKind { MakePaths, SetProperties };

// The per-resource errors of a batch reply; nullopt when the body is not a batch reply (not
// XML, or a root other than "response-status-set"). A response whose status text holds no code
// fails its path with `unreadableCode` (the batch answer's own HTTP status).
std::optional<qk::Dictionary> ZV__batchErrorsFromReply(const qk::Data* body, ZV_QDBatchKind kind,
                                                       int32_t unreadableCode);

// What both batch kinds share: the storage session, the service paths in body order and the
// lock tokens found for them.
class ZV_QDBatchRequest : public ZV_QDDAVPost {
public:
    using ZV_QDDAVPost::ZV_QDDAVPost;

    // The "If" value for the tokens ("(<a>)(<b>)"), or nullopt when none is usable.
    static std::optional<std::string> _lockHeaderWithTokens(const std::vector<std::string>& tokens);
    // The per-resource errors read from the reply (see above); empty when all paths succeeded.
    qk::Dictionary _errorsFromResponse();

    const std::vector<std::string>& lockTokens() const { return _lockTokens; }
    const std::vector<std::string>& servicePaths() const { return _servicePaths; }

protected:
    ZV_QDBatchRequest(const ZV_QDBatchRequest& source) = default;

    // Second phase of creation: body, "If", "X-Webdav-Method" and "Content-Type"; false when
    // the body cannot be made.
    bool _initBatchWithMethod(const char* method);
    // The body; collects the service paths and lock tokens anew. nullptr when a path is refused
    // or not usable.
    virtual qk::DataRef _generateRequestBody() = 0;
    // The service path of the caller's path, recorded with its lock token (if any); nullopt
    // when the storage session refuses the path.
    std::optional<std::string> _servicePathNotingToken(const std::string& path);
    // The text of the body around the instruction set.
    static qk::DataRef _bodyWithInstructions(const ZV_DAVXMLNode& set);
    virtual ZV_QDBatchKind _batchKind() const = 0;

    ZV_ZVKovraSessionServicesRef _kovraSession;
    std::vector<std::string> _lockTokens;
    std::vector<std::string> _servicePaths;
};

class ZV_QDMkpathsRequest : public ZV_QDBatchRequest {
public:
    using Ref = std::shared_ptr<ZV_QDMkpathsRequest>;
    using ZV_QDBatchRequest::ZV_QDBatchRequest;

    // nullptr (nothing to send) without a storage session or WebDAV session, or when the
    // storage session refuses the root or any of the paths.
    static Ref mkpathsRequestWithKovraSession(const ZV_ZVKovraSessionServicesRef& kovraSession,
                                              const std::vector<std::string>& paths);

    const std::vector<std::string>& paths() const { return _paths; }
    qk::DataRef _generateRequestBody() override;

    ZV_AYOperationRef clone() const override;
    std::string className() const override { return "QDMkpathsRequest"; }

protected:
    ZV_QDMkpathsRequest(const ZV_QDMkpathsRequest& source) = default;
    ZV_QDBatchKind _batchKind() const override { return ZV_QDBatchKind::MakePaths; }

private:
    std::vector<std::string> _paths;
};

class ZV_QDSetPropertiesRequest : public ZV_QDBatchRequest {
public:
    using Ref = std::shared_ptr<ZV_QDSetPropertiesRequest>;
    using ZV_QDBatchRequest::ZV_QDBatchRequest;

    // propsByPath: path -> property dictionary (namespace URI -> {local name -> value, or
    // ZV_kZVRemoveProp to remove it}), sent in the dictionary's order. nullptr as for
    // make-paths, and when a path's value is not a dictionary.
    static Ref setPropertiesRequestWithKovraSession(const ZV_ZVKovraSessionServicesRef& kovraSession,
                                                    const qk::Dictionary& propsByPath);

    const qk::Dictionary& propsByPath() const { return _propsByPath; }
    qk::DataRef _generateRequestBody() override;

    ZV_AYOperationRef clone() const override;
    std::string className() const override { return "QDSetPropertiesRequest"; }

protected:
    ZV_QDSetPropertiesRequest(const ZV_QDSetPropertiesRequest& source) = default;
    ZV_QDBatchKind _batchKind() const override { return ZV_QDBatchKind::SetProperties; }

private:
    qk::Dictionary _propsByPath;
};
