// The request kinds of the storage service: one class per operation, over the WebDAV request
// or a standard kind, each deciding its message, how the answer's body is collected and which
// final statuses fail it. The storage session builds them with service paths (unescaped; each
// creator escapes them) and the lock tokens it holds.
//
// Every creator returns nullptr when the request cannot be made: no session, a lock token
// holding CR, LF or NUL (it would end the header it goes into), or a missing destination where
// one is needed. Programming errors (a byte range whose end is below its start, a local file
// that cannot be read) are logged and thrown as qk::InvalidArgumentException to the caller.
//
// Final status to error: each kind fails with a "DAVErrorDomain" code for the statuses its
// comment names and leaves the request alone for every other status (its transaction reads
// the status itself).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dav/DAVLock.h"
#include "dav/DAVRequest.h"
#include "dav/DAVStandardRequests.h"
#include "QuindleKit/Data.h"
#include "QuindleKit/Value.h"
#include "requests/QDDAVGetToFileReader.h"
#include "requests/QDHeaderConstants.h"

class ZV_DAVSession;

// "scheme://host[:port]" of the session (the port left out when 0 or the scheme's own), or of
// the built-in secure storage URL when the session has no host, followed by the URL-quoted
// path: the absolute form "Destination" needs, naming the server the request goes to.
std::string ZV__destinationURLForPath(const ZV_DAVSession& session, const std::string& path);
// "KEY+VALUE" for every entry whose value is a string, in the dictionary's order, key and value
// percent-encoded (every byte but A-Z a-z 0-9 - . _ ~ as %XX), joined with "^"; nullopt when
// there is no such entry.
std::optional<std::string> ZV__resourcePropertyHeaderValue(const qk::Dictionary& properties);
// "If" of the tokens given: "(<first>)(<second>)" for two, "(<token>)" for one, nothing for
// none. false (nothing set, a log line without the token) when a token holds CR, LF or NUL.
bool ZV__grantRequestWithLockTokens(ZV_DAVRequest& request, const std::optional<std::string>& first,
                                    const std::optional<std::string>& second = std::nullopt);

// --- LOCK --------------------------------------------------------------------------------------
// The standard lock (new, or a refresh with the token), asking for `duration` seconds
// ("Timeout: Second-N", whole seconds). A refresh also keeps the whole answer in memory under
// "_QDDAVDataReaderInfo". Statuses as the standard lock.
class ZV_QDDAVLock : public ZV_DAVLock {
    struct Private {};

public:
    using Ref = std::shared_ptr<ZV_QDDAVLock>;

    static Ref lockRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& URI,
                                      double duration, const std::optional<std::string>& owner);
    static Ref relockRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& URI,
                                        const std::string& lockToken, double duration);

    ZV_QDDAVLock(Private, const ZV_DAVLock& made, double duration);
    double lockDuration() const { return _lockDuration; }

    ZV_AYOperationRef clone() const override;
    std::string className() const override { return "QDDAVLock"; }

protected:
    ZV_QDDAVLock(const ZV_QDDAVLock& source) = default;

private:
    static Ref _carryOver(const ZV_DAVLock::Ref& made, double duration);
    double _lockDuration = 0;
};

// --- UNLOCK ------------------------------------------------------------------------------------
// The standard unlock. 403 11, 404 10, 409 14, 423 12.
class ZV_QDDAVUnlock : public ZV_DAVUnlock {
    struct Private {};

public:
    using Ref = std::shared_ptr<ZV_QDDAVUnlock>;

    static Ref unlockRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& URI,
                                        const std::string& lockToken);

    ZV_QDDAVUnlock(Private, const ZV_DAVUnlock& made) : ZV_DAVUnlock(made) {}

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "QDDAVUnlock"; }

protected:
    ZV_QDDAVUnlock(const ZV_QDDAVUnlock& source) = default;
};

// --- DELETE ------------------------------------------------------------------------------------
// The standard delete (its multistatus names the members that blocked it); the token in "If".
// 207 30, 403 11, 404 10, 409 14, 423 12.
class ZV_QDDAVDelete : public ZV_DAVDelete {
public:
    using Ref = std::shared_ptr<ZV_QDDAVDelete>;
    using ZV_DAVDelete::ZV_DAVDelete;

    static Ref deleteRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& URI,
                                        const std::optional<std::string>& token);

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "QDDAVDelete"; }

protected:
    ZV_QDDAVDelete(const ZV_QDDAVDelete& source) = default;
};

// --- MKCOL -------------------------------------------------------------------------------------
// The standard MKCOL; the token in "If". 403 11, 404 10, 409 14, 423 12.
class ZV_QDDAVMkcol : public ZV_DAVMakeCollection {
public:
    using Ref = std::shared_ptr<ZV_QDDAVMkcol>;
    using ZV_DAVMakeCollection::ZV_DAVMakeCollection;

    static Ref mkcolRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& URI,
                                       const std::optional<std::string>& token);

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "QDDAVMkcol"; }

protected:
    ZV_QDDAVMkcol(const ZV_QDDAVMkcol& source) = default;
};

// --- QDMKPATH ----------------------------------------------------------------------------------
// The service's make-path (a collection and its missing parents) with a multistatus reader,
// sent as POST with the method in "X-Webdav-Method"; the token in "If". No status fails it:
// the storage session reads the status and the per-path answers itself.
class ZV_QDDAVMkpath : public ZV_DAVMakePath {
public:
    using Ref = std::shared_ptr<ZV_QDDAVMkpath>;
    using ZV_DAVMakePath::ZV_DAVMakePath;

    static Ref mkpathRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& URI,
                                        const std::optional<std::string>& token);

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override {}
    std::string className() const override { return "QDDAVMkpath"; }

protected:
    ZV_QDDAVMkpath(const ZV_QDDAVMkpath& source) = default;
};

// --- MOVE and COPY -----------------------------------------------------------------------------
// MOVE of the source to the destination ("Destination", absolute: ZV__destinationURLForPath);
// "If" holds the source token and then the destination token, or the one given. No request
// without a destination. 207 30, 403 11, 404 10, 409 14, 423 12.
class ZV_QDDAVMove : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_QDDAVMove>;
    using ZV_DAVRequest::ZV_DAVRequest;

    static Ref moveRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& sourceURI,
                                      const std::optional<std::string>& destinationURI,
                                      const std::optional<std::string>& sourceToken,
                                      const std::optional<std::string>& destinationToken);

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "QDDAVMove"; }

protected:
    ZV_QDDAVMove(const ZV_QDDAVMove& source) = default;
};

// COPY as MOVE, with one token (of the destination) in "If".
class ZV_QDDAVCopy : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_QDDAVCopy>;
    using ZV_DAVRequest::ZV_DAVRequest;

    static Ref copyRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& sourceURI,
                                      const std::optional<std::string>& destinationURI,
                                      const std::optional<std::string>& token);

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "QDDAVCopy"; }

protected:
    ZV_QDDAVCopy(const ZV_QDDAVCopy& source) = default;
};

// --- HEAD --------------------------------------------------------------------------------------
// A real HEAD (no body is asked for). 304 20, 403 11, 404 10.
class ZV_QDDAVHead : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_QDDAVHead>;
    using ZV_DAVRequest::ZV_DAVRequest;

    static Ref headRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& URI);

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "QDDAVHead"; }

protected:
    ZV_QDDAVHead(const ZV_QDDAVHead& source) = default;
};

// --- GET ---------------------------------------------------------------------------------------
// GET whose body goes through the download reader (under "_QDDAVDataReaderInfo"): into the
// local destination, or a temporary file without one. With the reader come the optional
// "If-Modified-Since" (the text as given) and "Range: bytes=START-END" (both inclusive; START
// equal to END is one byte). When the destination cannot be created the request has no
// reader and sends neither header; readerInitialized() tells. 403 11, 404 10.
class ZV_QDDAVGet : public ZV_DAVRequest, public DAVDataAnswering {
public:
    using Ref = std::shared_ptr<ZV_QDDAVGet>;
    using ZV_DAVRequest::ZV_DAVRequest;

    // Throws qk::InvalidArgumentException (after a log line) when includeRangeHeader is set
    // and rangeEnd is below rangeStart.
    static Ref getRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& URI,
                                     const std::optional<std::string>& ifModifiedSince, bool includeRangeHeader,
                                     uint64_t rangeStart, uint64_t rangeEnd,
                                     const std::optional<std::string>& localDestination);
    // A URI that is escaped already, into a temporary file, no optional headers.
    static Ref getRequestWithSessionEscapedURI(const std::shared_ptr<ZV_DAVSession>& session,
                                               const std::string& escapedURI);

    bool readerInitialized() const { return _readerInitialized; }
    std::shared_ptr<ZV__QDDAVGetToFileReader> downloadReader() const { return _myReader; }
    // The reader's data when it has any, else the request's response body.
    qk::DataRef data() override;

    // A copy shares the reader and its data object.
    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "QDDAVGet"; }

protected:
    ZV_QDDAVGet(const ZV_QDDAVGet& source) = default;

private:
    // The reader for the source and destination; false when it cannot be made.
    bool _initReader(const std::string& source, const std::optional<std::string>& localDestination);

    std::shared_ptr<ZV__QDDAVGetToFileReader> _myReader;
    qk::DataRef _myData;
    bool _readerInitialized = false;
};

// --- QDCREATE ----------------------------------------------------------------------------------
// The service's create: the data as body (none: a collection), the string properties in
// "X-Resource-Property" (ZV__resourcePropertyHeaderValue), sent as POST with the method in
// "X-Webdav-Method". 403 11, 404 10, 409 14, 423 12.
class ZV_QDDAVCreate : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_QDDAVCreate>;
    using ZV_DAVRequest::ZV_DAVRequest;

    static Ref qdCreateRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, qk::DataRef data,
                                          const std::optional<qk::Dictionary>& props, const std::string& URI);
    // The local file as body; throws qk::InvalidArgumentException (after a log line) when it
    // is not a regular file that can be read.
    static Ref qdCreateRequestWithSessionFile(const std::shared_ptr<ZV_DAVSession>& session, const std::string& file,
                                              const std::optional<qk::Dictionary>& props, const std::string& URI);

    // Sets "X-Resource-Property" from the properties (removes it when none qualifies).
    void addPropHeaders(const std::optional<qk::Dictionary>& props);

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "QDDAVCreate"; }

protected:
    ZV_QDDAVCreate(const ZV_QDDAVCreate& source) = default;
};

// --- QDPUTFROM ---------------------------------------------------------------------------------
// The service's put-from: the destination gets the source's body ("X-Source-Href", the quoted
// source path); "If" as for MOVE; POST with the method in "X-Webdav-Method". 403 11, 404 10,
// 409 14, 423 12.
class ZV_QDDAVPutFrom : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_QDDAVPutFrom>;
    using ZV_DAVRequest::ZV_DAVRequest;

    static Ref initPutFromWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& sourceURI,
                                      const std::string& destinationURI, const std::optional<std::string>& sourceToken,
                                      const std::optional<std::string>& destinationToken);

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "QDDAVPutFrom"; }

protected:
    ZV_QDDAVPutFrom(const ZV_QDDAVPutFrom& source) = default;
};

// --- PUT ---------------------------------------------------------------------------------------
// PUT of the data, optionally of a byte range ("Content-Range: bytes START-END/*", both
// inclusive); the token in "If". 403 11, 404 10, 409 14, 423 12.
class ZV_QDDAVPut : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_QDDAVPut>;
    using ZV_DAVRequest::ZV_DAVRequest;

    // Throws qk::InvalidArgumentException (after a log line) when includeRangeHeader is set
    // and rangeEnd is below rangeStart.
    static Ref putRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, qk::DataRef data,
                                     const std::string& URI, bool includeRangeHeader, uint64_t rangeStart,
                                     uint64_t rangeEnd, const std::optional<std::string>& token);
    // The whole local file as body; throws as qdCreateRequestWithSessionFile.
    static Ref putRequestWithSessionFile(const std::shared_ptr<ZV_DAVSession>& session, const std::string& file,
                                         const std::string& URI, const std::optional<std::string>& token);

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "QDDAVPut"; }

protected:
    ZV_QDDAVPut(const ZV_QDDAVPut& source) = default;
};

// --- QDUNZIP and QDOVERLAY ---------------------------------------------------------------------
// The service's unzip: the archive (source) is extracted into the destination collection
// ("Destination": the quoted path alone), applying the archive's metadata; "If" as for MOVE;
// POST with the method in "X-Webdav-Method". The per-path outcome comes back in the
// multistatus; no status fails the request itself.
class ZV_QDUnzipRequest : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_QDUnzipRequest>;
    using ZV_DAVRequest::ZV_DAVRequest;

    static Ref initWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& sourceURI,
                               const std::string& destinationURI, const std::optional<std::string>& sourceToken,
                               const std::optional<std::string>& destinationToken);

    ZV_AYOperationRef clone() const override;
    std::string className() const override { return "QDUnzipRequest"; }

protected:
    ZV_QDUnzipRequest(const ZV_QDUnzipRequest& source) = default;
};

// The service's overlay: the source tree is laid over the target ("X-Target-Href", the quoted
// path); otherwise as unzip. No request without a target.
class ZV_QDOverlayRequest : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_QDOverlayRequest>;
    using ZV_DAVRequest::ZV_DAVRequest;

    static Ref initWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& sourceURI,
                               const std::optional<std::string>& destinationURI,
                               const std::optional<std::string>& sourceToken,
                               const std::optional<std::string>& destinationToken);

    ZV_AYOperationRef clone() const override;
    std::string className() const override { return "QDOverlayRequest"; }

protected:
    ZV_QDOverlayRequest(const ZV_QDOverlayRequest& source) = default;
};
