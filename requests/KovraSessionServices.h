// What the service's own requests need of the storage session they work for: its WebDAV
// session, the service path of a caller's path, and the cached lock token that covers a
// service path. The storage session implements it; the requests hold it, never the session
// class itself, so they stay below it.
#pragma once

#include <memory>
#include <optional>
#include <string>

class ZV_DAVSession;

class ZV_ZVKovraSessionServices {
public:
    virtual ~ZV_ZVKovraSessionServices() = default;

    // The WebDAV session of the storage host; nullptr when none can be made.
    virtual std::shared_ptr<ZV_DAVSession> _sessionData() = 0;
    // The service path of a caller's path (application prefix, owner and path), unescaped;
    // nullopt when the path is refused (it could leave the owner's area).
    virtual std::optional<std::string> _kovraPathForURI(const std::optional<std::string>& path) const = 0;
    // The cached lock token of the service path or of its nearest locked ancestor.
    virtual std::optional<std::string> _lockTokenForURI(const std::string& servicePath) const = 0;
};

using ZV_ZVKovraSessionServicesRef = std::shared_ptr<ZV_ZVKovraSessionServices>;
