#include "storage/KovraSessionServicesAdapter.h"

#include "QuindleKit/ZVKovraSession.h"

ZV_KovraSessionServicesAdapter::ZV_KovraSessionServicesAdapter(std::shared_ptr<ZV_ZVKovraSession> session)
    : _session(std::move(session)) {}

std::shared_ptr<ZV_DAVSession> ZV_KovraSessionServicesAdapter::_sessionData() {
    return _session ? _session->_sessionData() : nullptr;
}

std::optional<std::string> ZV_KovraSessionServicesAdapter::_kovraPathForURI(
    const std::optional<std::string>& path) const {
    return _session ? _session->_kovraPathForURI(path) : std::nullopt;
}

std::optional<std::string> ZV_KovraSessionServicesAdapter::_lockTokenForURI(const std::string& servicePath) const {
    return _session ? _session->_lockTokenForURI(std::optional<std::string>(servicePath)) : std::nullopt;
}

// Made here rather than beside the session's core, which so needs nothing of the adapter.
std::shared_ptr<ZV_ZVKovraSessionServices> ZV_ZVKovraSession::_services() {
    return std::make_shared<ZV_KovraSessionServicesAdapter>(selfRef());
}
