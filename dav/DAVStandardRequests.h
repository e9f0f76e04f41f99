// The standard WebDAV request kinds: delete, make path, make collection, list members,
// resource information, head, post, get to a file, get into memory and put. Each kind picks
// the method, adds headers, a body or a response-body reader, and maps the final HTTP status
// to a "DAVErrorDomain" error when it ends. Transport failures, aborts and time-outs keep the
// error they ended with; the status mapping never replaces them.
//
// Creation: every kind has a session-and-path creator (the path is given unescaped and
// escaped here) and a URL creator (a new session from the URL's scheme, host and port, and
// the URL's path exactly as written, escapes kept). Get, head and get-to-file also have a
// session-and-URI creator, which is the same as the path one. Every creator returns nullptr
// when the request cannot be made (no session).
//
// Run a request with dispatch() (synchronously on the calling thread) or through async();
// read its results once it has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dav/DAVGetReaders.h"
#include "dav/DAVMultiStatus.h"
#include "dav/DAVRequest.h"
#include "QuindleKit/Data.h"
#include "platform/Files.h"
#include "QuindleKit/URL.h"
#include "QuindleKit/Value.h"

class ZV_DAVSession;

// Keys of a resource information dictionary (ZV__getInfosFromPoperties).
extern const char* const ZV_DAVPathInfo;           // "URI": the path the dictionary describes (always)
extern const char* const ZV_DAVContentLengthInfo;  // "DAV:getcontentlength": 64-bit number
extern const char* const ZV_DAVDisplayNameInfo;    // "DAV:displayname": text (always)
extern const char* const ZV_DAVContentTypeInfo;    // "DAV:getcontenttype": text without parameters
extern const char* const ZV_DAVLockTokenInfo;      // "LockToken"
extern const char* const ZV_DAVLockOwnerInfo;      // "LockOwner"
extern const char* const ZV_DAVIsLockedInfo;       // "IsLocked": bool
extern const char* const ZV_DAVIsCollectionInfo;   // "IsCollection": bool (always)

// Declared for hosts; the library itself never uses them.
extern const char* const ZV_DAVQuotaInfo;            // "DAVQuotaInfo"
extern const char* const ZV_DAVQuotaUsedInfo;        // "DAVQuotaUsedInfo"
extern const char* const ZV_DAVStatusMajorVersion;  // "DAVStatusMajorVersion"
extern const char* const ZV_DAVStatusMinorVersion;  // "DAVStatusMinorVersion"
extern const char* const ZV_DAVStatusCode;          // "DAVStatusCode"
extern const char* const ZV_DAVStatusClass;         // "DAVStatusClass"
extern const char* const ZV_DAVStatusReason;        // "DAVStatusReason"

// The information dictionary of one PROPFIND response, from the properties of its status-200
// group, for `path`:
// - ZV_DAVPathInfo: path.
// - ZV_DAVContentLengthInfo: the length read as a C integer literal (white space and sign
//   allowed, "0x" hexadecimal, a leading "0" octal), 64-bit, saturating at the 64-bit limits;
//   only when the property came back.
// - ZV_DAVDisplayNameInfo: the display name; without one, the last component of path.
// - ZV_DAVContentTypeInfo: the content type without its parameters (the part before the
//   first ";", trimmed of white space); only when the property came back.
// - ZV_DAVIsLockedInfo: whether the lock discovery holds an active lock; only when the
//   property came back. ZV_DAVLockTokenInfo: the href of that lock's token, and
//   ZV_DAVLockOwnerInfo: the href of its owner (only with a token); each only when present
//   and fit to go back into a header (no CR, LF or NUL).
// - ZV_DAVIsCollectionInfo: whether the resource type holds "DAV:collection".
// Texts are the decoded XML text; hrefs, tokens and types are trimmed of surrounding white
// space.
qk::Dictionary ZV__getInfosFromPoperties(const ZV_DAVPropFindResponse& response, const std::string& path);

// --- delete ------------------------------------------------------------------------------------
// DELETE. Success: 200, 204. 207 (some members could not be deleted) and 424 fail with 13 and
// dependenciesList() names the members; 403 11, 404 10, 423 12, others 30.
class ZV_DAVDelete : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_DAVDelete>;
    using ZV_DAVRequest::ZV_DAVRequest;
    static Ref deleteRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& path);
    static Ref deleteRequestWithURL(const qk::URL& url);

    // The paths (escapes replaced) of the hrefs of the multistatus answer, in order; empty
    // without one.
    std::vector<std::string> dependenciesList() const;

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "DAVDelete"; }

protected:
    ZV_DAVDelete(const ZV_DAVDelete& source) = default;
};

// --- make path ---------------------------------------------------------------------------------
// The service's QDMKPATH (a collection and its missing parents). Success: 200, 201, 204, 207;
// 403 11, 404 10, 423 12, 424 13, others 30.
class ZV_DAVMakePath : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_DAVMakePath>;
    using ZV_DAVRequest::ZV_DAVRequest;
    static Ref makePathRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& path);
    static Ref makePathRequestWithURL(const qk::URL& url);

    // As for delete.
    std::vector<std::string> dependenciesList() const;

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "DAVMakePath"; }

protected:
    ZV_DAVMakePath(const ZV_DAVMakePath& source) = default;
};

// --- make collection ---------------------------------------------------------------------------
// MKCOL. Success: 201 only; 403 11, 423 12, others (404 and 409 included) 30.
class ZV_DAVMakeCollection : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_DAVMakeCollection>;
    using ZV_DAVRequest::ZV_DAVRequest;
    static Ref makeCollectionRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& path);
    static Ref makeCollectionRequestWithURL(const qk::URL& url);

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "DAVMakeCollection"; }

protected:
    ZV_DAVMakeCollection(const ZV_DAVMakeCollection& source) = default;
};

// --- list members ------------------------------------------------------------------------------
// PROPFIND with depth 1 for the common properties. Success: 207; 403 11, 404 10, others 30.
// The members are the responses other than the collection itself (a path no longer than the
// collection's own path with a trailing slash), without names beginning with "." unless
// showHidden; each as its information dictionary.
class ZV_DAVListMembers : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_DAVListMembers>;
    using ZV_DAVRequest::ZV_DAVRequest;
    static Ref listMembersRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& path,
                                             bool showHidden);
    static Ref listMembersRequestWithURL(const qk::URL& url, bool showHidden);

    bool showHidden() const { return _showHidden; }
    void setShowHidden(bool showHidden) { _showHidden = showHidden; }
    // The member dictionaries; nullopt until the request succeeded.
    std::optional<qk::Array> members() const;

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "DAVListMembers"; }

protected:
    ZV_DAVListMembers(const ZV_DAVListMembers& source) = default;

private:
    bool _showHidden = false;
};

// --- resource information ----------------------------------------------------------------------
// PROPFIND with depth 0 for the common properties. Success: 207 with exactly one response
// (another count fails with 1); 403 11, 404 10, others 30.
class ZV_DAVGetInfos : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_DAVGetInfos>;
    using ZV_DAVRequest::ZV_DAVRequest;
    static Ref getInfosRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& path);
    static Ref getInfosRequestWithURL(const qk::URL& url);

    // The resource's information dictionary (for the path of its href); nullopt until the
    // request succeeded.
    std::optional<qk::Dictionary> infos() const;

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "DAVGetInfos"; }

protected:
    ZV_DAVGetInfos(const ZV_DAVGetInfos& source) = default;
};

// --- head --------------------------------------------------------------------------------------
// Sends GET (not HEAD: the callers want to know the body can be read) with a GET reader.
// Success: 200; 304 20, 403 11, 404 10, others 30.
class ZV_DAVHead : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_DAVHead>;
    using ZV_DAVRequest::ZV_DAVRequest;
    static Ref headRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& URI);
    static Ref headRequestWithSessionPath(const std::shared_ptr<ZV_DAVSession>& session, const std::string& path);
    static Ref headRequestWithURL(const qk::URL& url);

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "DAVHead"; }

protected:
    ZV_DAVHead(const ZV_DAVHead& source) = default;
};

// --- post --------------------------------------------------------------------------------------
// POST of the data with a GET reader. Success: 200; 404 10, every other status (403
// included) 30.
class ZV_DAVPost : public ZV_DAVRequest, public DAVDataAnswering {
public:
    using Ref = std::shared_ptr<ZV_DAVPost>;
    using ZV_DAVRequest::ZV_DAVRequest;
    static Ref postRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& path,
                                      qk::DataRef data);
    static Ref postRequestWithURL(const qk::URL& url, qk::DataRef data);

    // The body of the 200 answer; nullptr when none was read.
    qk::DataRef data() override;

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "DAVPost"; }

protected:
    ZV_DAVPost(const ZV_DAVPost& source) = default;
};

// --- get to file -------------------------------------------------------------------------------
// GET whose 200 body goes to a file descriptor (see ZV__DAVGetToFileReader: the reader takes
// the descriptor over and closes it). Success: 200; 304 20, 403 11, 404 10, others 30; a
// failed write ends the request with the POSIX error.
class ZV_DAVGetToFile : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_DAVGetToFile>;
    using ZV_DAVRequest::ZV_DAVRequest;
    static Ref getRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& URI,
                                     qk::FileDescriptor toFileHandle);
    static Ref getRequestWithSessionPath(const std::shared_ptr<ZV_DAVSession>& session, const std::string& path,
                                         qk::FileDescriptor toFileHandle);
    static Ref getRequestWithURL(const qk::URL& url, qk::FileDescriptor toFileHandle);

    ZV__DAVGetToFileReader::Ref fileReader() const;

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "DAVGetToFile"; }

protected:
    ZV_DAVGetToFile(const ZV_DAVGetToFile& source) = default;
};

// --- get ---------------------------------------------------------------------------------------
// GET with the body kept in memory. Success: 200; 304 20, 403 11, 404 10, others 30.
class ZV_DAVGet : public ZV_DAVRequest, public DAVDataAnswering {
public:
    using Ref = std::shared_ptr<ZV_DAVGet>;
    using ZV_DAVRequest::ZV_DAVRequest;
    static Ref getRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& URI);
    static Ref getRequestWithSessionPath(const std::shared_ptr<ZV_DAVSession>& session, const std::string& path);
    static Ref getRequestWithURL(const qk::URL& url);

    // The body of the 200 answer; nullptr when none was read.
    qk::DataRef data() override;

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "DAVGet"; }

protected:
    ZV_DAVGet(const ZV_DAVGet& source) = default;
};

// --- put ---------------------------------------------------------------------------------------
// PUT of the data. Success: 200, 201, 204; 403 11, 404 10, 409 14, 423 12, others 30.
class ZV_DAVPut : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_DAVPut>;
    using ZV_DAVRequest::ZV_DAVRequest;
    static Ref putRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& path,
                                     qk::DataRef data);
    static Ref putRequestWithURL(const qk::URL& url, qk::DataRef data);

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "DAVPut"; }

protected:
    ZV_DAVPut(const ZV_DAVPut& source) = default;
};
