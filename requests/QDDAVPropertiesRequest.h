// The storage service's own PROPFIND and PROPPATCH bodies. The PROPFIND body takes property
// names only (a plain word is read as a name in "DAV:"); the PROPPATCH body is written as text
// with the fixed prefixes a ("DAV:") and b (the properties' namespace) and, for the search
// namespace, carries the index instruction. Both answers are read as PROPFIND responses, so
// that every property's propstat status can be looked at.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dav/DAVMultiStatus.h"
#include "dav/DAVRequest.h"
#include "QuindleKit/Value.h"

class ZV_DAVSession;

extern const char* const ZV_ZVDAVPROPFINDMethod;  // "PROPFIND"
extern const char* const ZV_ZVDAVPROPPATCHMethod;  // "PROPPATCH"
// The namespace of searchable properties: the service namespace followed by "/search/". A
// PROPPATCH in it tells the index what to do with the resource.
extern const char* const ZV_kZVSearchNamespace;
// Keys of the context of a PROPPATCH in the search namespace: the scope text and the parts
// text of the index instruction.
extern const char* const kZVSearchScopes;   // "searchScopes"
extern const char* const ZV_kZVIndexParts;  // "indexParts"

class ZV_QDDAVPropertiesRequest : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_QDDAVPropertiesRequest>;
    using ZV_DAVRequest::ZV_DAVRequest;

    // PROPFIND of the path (unescaped) with the depth text as "Depth"; no names: allprop. A
    // name that cannot be written as an element, even in "DAV:", is left out (logged).
    // nullptr without a session.
    static Ref propFindRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& depth,
                                          const std::string& URI, const std::optional<qk::Array>& lookingForProps);
    // PROPPATCH of the path: name -> value in the namespace (none: "DAV:"); a value
    // ZV_kZVRemoveProp removes the property. nullptr without a session, or when a property
    // name is not an XML local name (logged, nothing is sent).
    static Ref propPatchWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& URI,
                                    const qk::Dictionary& updatingProps, const std::optional<std::string>& inNameSpace,
                                    const std::optional<qk::Dictionary>& withContext);

    // The body texts the two initialisers send (tests compare them byte for byte).
    static std::string _propFindBody(const std::optional<qk::Array>& lookingForProps);
    // nullopt when a property name is not an XML local name.
    static std::optional<std::string> _propPatchBody(const qk::Dictionary& updatingProps,
                                                     const std::optional<std::string>& inNameSpace,
                                                     const std::optional<qk::Dictionary>& withContext);

    ZV_AYOperationRef clone() const override;
    std::string className() const override { return "QDDAVPropertiesRequest"; }

protected:
    ZV_QDDAVPropertiesRequest(const ZV_QDDAVPropertiesRequest& source) = default;

    // Second phase of creation, for this class and its subclasses: the multistatus reader,
    // the headers and the body. The PROPPATCH step gives false when the body cannot be written.
    void _initForPropFindWithDepth(const std::string& depth, const std::optional<qk::Array>& lookingForProps);
    bool _initForPropPatchUpdatingProps(const qk::Dictionary& updatingProps,
                                        const std::optional<std::string>& inNameSpace,
                                        const std::optional<qk::Dictionary>& withContext);
};
