// Stands in for the storage session as the service's requests see it: its WebDAV session,
// service paths "/<owner>/<path>" (a ".." segment or a path the test refuses gives none), and
// lock tokens set by the test, found on a service path or its nearest ancestor.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "dav/DAVSession.h"
#include "requests/KovraSessionServices.h"

namespace qk::test {

class StandInKovraServices : public ZV_ZVKovraSessionServices {
public:
    StandInKovraServices(std::shared_ptr<ZV_DAVSession> session, std::string owner)
        : session(std::move(session)), owner(std::move(owner)) {}
    // A session on 127.0.0.1 at the port (9, discard, by default: nothing is meant to be sent).
    static std::shared_ptr<StandInKovraServices> onLoopback(int port = 9, std::string owner = "member") {
        return std::make_shared<StandInKovraServices>(ZV_DAVSession::initWithScheme("http", "127.0.0.1", port),
                                                      std::move(owner));
    }

    std::shared_ptr<ZV_DAVSession> _sessionData() override { return session; }

    std::optional<std::string> _kovraPathForURI(const std::optional<std::string>& path) const override {
        if (!path || refused.count(*path)) return std::nullopt;
        const std::string relative = path->starts_with('/') ? *path : "/" + *path;
        if (relative.find("/../") != std::string::npos || relative.ends_with("/..")) return std::nullopt;
        return "/" + owner + relative;
    }

    std::optional<std::string> _lockTokenForURI(const std::string& servicePath) const override {
        for (std::string p = withoutTrailingSlash(servicePath); !p.empty();) {
            if (auto found = tokens.find(p); found != tokens.end()) return found->second;
            if (p == "/") break;
            const auto slash = p.rfind('/');
            p = slash == 0 ? "/" : p.substr(0, slash);
        }
        return std::nullopt;
    }

    void setToken(const std::string& servicePath, const std::string& token) {
        tokens[withoutTrailingSlash(servicePath)] = token;
    }
    // The service path of a caller's path the stand-in accepts.
    std::string path(const std::string& callerPath) const { return _kovraPathForURI(callerPath).value(); }

    std::shared_ptr<ZV_DAVSession> session;
    std::string owner;
    std::map<std::string, std::string> tokens;  // service path without trailing "/" -> token
    std::set<std::string> refused;               // caller paths

private:
    static std::string withoutTrailingSlash(std::string path) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    }
};

}  // namespace qk::test
