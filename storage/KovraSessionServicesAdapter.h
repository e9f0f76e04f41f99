// What the service's requests use of a storage session, forwarded to the session it holds.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "requests/KovraSessionServices.h"

class ZV_ZVKovraSession;

class ZV_KovraSessionServicesAdapter : public ZV_ZVKovraSessionServices {
public:
    // The session is held for the adapter's life: a request that still runs keeps it.
    explicit ZV_KovraSessionServicesAdapter(std::shared_ptr<ZV_ZVKovraSession> session);

    std::shared_ptr<ZV_DAVSession> _sessionData() override;
    std::optional<std::string> _kovraPathForURI(const std::optional<std::string>& path) const override;
    std::optional<std::string> _lockTokenForURI(const std::string& servicePath) const override;

    const std::shared_ptr<ZV_ZVKovraSession>& session() const { return _session; }

private:
    const std::shared_ptr<ZV_ZVKovraSession> _session;
};
