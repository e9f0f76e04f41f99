// The storage service's property requests: the depth-0 property fetch, its PROPFIND with
// results keyed by path, its PROPPATCH and its member listing. Each hands its result (resource
// property dictionaries, requests/QDResourceProperties.h) to post-handlers in the request's
// private info under a fixed key, and maps the final status by its own table: the listed
// statuses fail with the code, every other one leaves the request alone.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dav/DAVMultiStatus.h"
#include "dav/DAVRequest.h"
#include "dav/DAVStandardRequests.h"
#include "QuindleKit/Value.h"
#include "requests/QDDAVPropertiesRequest.h"

class ZV_DAVSession;

// "_QDPropFindResults": path -> resource property dictionary (or an array of them).
extern const char* const ZV__QDPropFindResults;
// "HasUnlistedChildren": true on a collection below which the server stopped listing.
extern const char* const ZV_kZVHasUnlistedChildren;
// "_QDPropPatchFailedProperties": namespace URI -> local names of the properties a PROPPATCH
// answered 207 did not set; "_QDPropPatchFailedStatuses": namespace URI -> {local name ->
// status}.
extern const char* const ZV__QDPropPatchFailedProperties;
extern const char* const ZV__QDPropPatchFailedStatuses;

// The path of a multistatus response's href, with its escapes replaced; a trailing "/" of the
// URL is kept. nullopt without an href.
std::optional<std::string> _pathFromHref(const ZV_DAVMultiStatusResponse& response);

// --- depth-0 property fetch --------------------------------------------------------------------
// PROPFIND, depth "0", standard body for the named properties (none: allprop). 207 with one
// response: its dictionary (member name dropped from the path, no raw properties) under
// "_DAVResourceInfosInfo"; 207 with another count fails with 1; 403 11, 404 10.
class ZV_QDDAVGetProps : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_QDDAVGetProps>;
    using ZV_DAVRequest::ZV_DAVRequest;

    static Ref getPropsRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& URI,
                                          const std::optional<qk::Array>& properties);

    // The resource's dictionary; nullopt until a 207 gave one.
    std::optional<qk::Dictionary> infos() const;

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "QDDAVGetProps"; }

protected:
    ZV_QDDAVGetProps(const ZV_QDDAVGetProps& source) = default;
};

// --- PROPFIND ---------------------------------------------------------------------------------
// The service's PROPFIND body. 207: every response but the target's own (unless the parent is
// included) as its dictionary with raw properties, keyed by its path (member name dropped) or
// in response order, under "_QDPropFindResults"; 403 11, 404 10, 409 14, 423 12.
class ZV_QDDAVPropFind : public ZV_QDDAVPropertiesRequest {
public:
    using Ref = std::shared_ptr<ZV_QDDAVPropFind>;
    using ZV_QDDAVPropertiesRequest::ZV_QDDAVPropertiesRequest;

    static Ref propFindWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& depth,
                                   const std::string& URI, const std::optional<qk::Array>& lookingForProps,
                                   bool includingParent);

    bool includeParent() const { return _includeParent; }
    // Results as a dictionary keyed by path (the default) or as an array.
    void setResultsReturnedInDictionary(bool inDictionary) { _returnDictionary = inDictionary; }
    bool resultsReturnedInDictionary() const { return _returnDictionary; }
    // What is stored under "_QDPropFindResults"; nullopt before a 207 with responses.
    std::optional<qk::Value> results() const;

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "QDDAVPropFind"; }

protected:
    ZV_QDDAVPropFind(const ZV_QDDAVPropFind& source) = default;

private:
    bool _includeParent = false;
    bool _returnDictionary = true;
};

// --- PROPPATCH --------------------------------------------------------------------------------
// The service's PROPPATCH body for the properties of one namespace, the lock token granted.
// 403 11, 404 10, 409 14, 423 12; a 207 in which any property (or a response) failed fails
// with 13 and names the failed properties.
class ZV_QDDAVPropPatch : public ZV_QDDAVPropertiesRequest {
public:
    using Ref = std::shared_ptr<ZV_QDDAVPropPatch>;
    using ZV_QDDAVPropertiesRequest::ZV_QDDAVPropertiesRequest;

    // nullptr without a session or when a property name is no XML name (logged).
    static Ref propPatchWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& URI,
                                    const qk::Dictionary& updatingProps, const std::optional<std::string>& token,
                                    const std::optional<std::string>& inNameSpace,
                                    const std::optional<qk::Dictionary>& withContext);

    // After a 207: namespace URI -> array of the local names the server did not set (empty
    // when all were set); the status of each, namespace URI -> {local name -> status}.
    qk::Dictionary failedProperties() const;
    qk::Dictionary failedPropertyStatuses() const;

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "QDDAVPropPatch"; }

protected:
    ZV_QDDAVPropPatch(const ZV_QDDAVPropPatch& source) = default;
};

// --- member listing ---------------------------------------------------------------------------
// The standard member listing. 207: the members (not the target itself, not hidden names
// unless shown) as dictionaries without raw properties under "_DAVMembersInfo" (members());
// 403 11, 404 10.
class ZV_QDDAVListMembers : public ZV_DAVListMembers {
public:
    using Ref = std::shared_ptr<ZV_QDDAVListMembers>;
    using ZV_DAVListMembers::ZV_DAVListMembers;

    static Ref listMembersRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& URI,
                                             bool showHidden);

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "QDDAVListMembers"; }

protected:
    ZV_QDDAVListMembers(const ZV_QDDAVListMembers& source) = default;
};
