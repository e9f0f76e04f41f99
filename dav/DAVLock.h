// Lock and unlock: ZV_DAVLock takes an exclusive write lock on a resource and all its members
// (depth infinity, asking for an hour) or refreshes a lock it holds; ZV_DAVUnlock releases
// one. The lock request reads the granted token and time-out from a 200 or 201 answer, and the
// resources that blocked the lock from a 207 answer.
//
// A lock token goes back to the server in a header (If, Lock-Token): a token holding CR, LF
// or NUL is never reported by the reader, and the refresh and unlock creators refuse one
// (nullptr).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dav/DAVCollectedBody.h"
#include "dav/DAVMultiStatus.h"
#include "dav/DAVRequest.h"
#include "dav/DAVResponseBodyReader.h"
#include "QuindleKit/Data.h"
#include "QuindleKit/URL.h"

class ZV_DAVSession;

// Reads the body of a 200 or 201 (the lock made the resource) answer to LOCK: a "DAV:prop"
// root holding the lock discovery.
class ZV__DAVLockBodyReader : public DAVResponseBodyReader {
public:
    using Ref = std::shared_ptr<ZV__DAVLockBodyReader>;
    static Ref reader() { return std::make_shared<ZV__DAVLockBodyReader>(); }

    // Drops the bytes and the token; the time-out goes back to 0.
    void reset() override;
    // 200 and 201 only.
    bool acceptResponseWithHTTPStatusCode(ZV_DAVRequest& request, uint32_t statusCode) override;
    // Appends a chunk; the end of the body (nullptr) reads the token and time-out.
    void readResponseBody(ZV_DAVRequest& request, const qk::DataRef& data) override;
    qk::DataRef data() const override;

    // The decoded text of the active lock's token href, trimmed of white space; nullopt when
    // there is none, or when it holds CR, LF or NUL.
    std::optional<std::string> lockToken() const;
    // Seconds granted: "Second-N" gives N (leading digits, saturating at the 32-bit limit, 0
    // without digits); "Infinite" and an answer without time-out give 0; any other form -1.
    int32_t lockTimeout() const;

    // Reads a whole body (what the end of a body does).
    void _calculateLockInfos(const qk::Data& body);

    std::string className() const override { return "DAVLockBodyReader"; }

private:
    mutable std::mutex _lock;
    DAVCollectedBody _readData;
    std::optional<std::string> _lockToken;
    int32_t _timeout = 0;
};

// LOCK. Success: 200, 201; 207 and 424 13 (dependenciesList() names the blocking resources), 404
// 10, 423 12, others 30.
class ZV_DAVLock : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_DAVLock>;
    using ZV_DAVRequest::ZV_DAVRequest;

    // A new lock for `owner`; without one, the session's lock owner, else "anonymous". The
    // owner is sent as the href of the owner element, escaped for XML.
    static Ref lockRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& path,
                                      const std::optional<std::string>& owner);
    static Ref lockRequestWithURL(const qk::URL& url, const std::optional<std::string>& owner);
    // A refresh of the lock with the token (If: "(<token>)", no body); nullptr for a token
    // holding CR, LF or NUL.
    static Ref relockRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& path,
                                        const std::string& lockToken);
    static Ref relockRequestWithURL(const qk::URL& url, const std::string& lockToken);

    // The granted token and time-out; nullopt and 0 until a 200 or 201 answer has been read.
    std::optional<std::string> lockToken() const;
    int32_t lockTimeout() const;
    // The paths (escapes replaced) of the multistatus responses of status 423, in order;
    // nullopt without a multistatus answer.
    std::optional<std::vector<std::string>> dependenciesList() const;

    ZV__DAVLockBodyReader::Ref lockBodyReader() const;

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "DAVLock"; }

protected:
    ZV_DAVLock(const ZV_DAVLock& source) = default;

private:
    // Both forms carry a multistatus reader (the resources that blocked the lock) and a lock
    // body reader (the lock granted).
    static Ref _withLockReaders(Ref request);
    void _initLockRequestWithOwner(const std::optional<std::string>& owner);
    void _initRelockRequestWithToken(const std::string& token);
};

// UNLOCK with "Lock-Token: <token>". Success: 200, 204; 404 10, others 30.
class ZV_DAVUnlock : public ZV_DAVRequest {
public:
    using Ref = std::shared_ptr<ZV_DAVUnlock>;
    using ZV_DAVRequest::ZV_DAVRequest;

    // nullptr for a token holding CR, LF or NUL.
    static Ref unlockRequestWithSession(const std::shared_ptr<ZV_DAVSession>& session, const std::string& path,
                                        const std::string& lockToken);
    static Ref unlockRequestWithURL(const qk::URL& url, const std::string& lockToken);

    ZV_AYOperationRef clone() const override;
    void finalizeOperation() override;
    std::string className() const override { return "DAVUnlock"; }

protected:
    ZV_DAVUnlock(const ZV_DAVUnlock& source) = default;
};
