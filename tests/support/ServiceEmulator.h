// The storage service emulator (tests/emulator/kovra_emulator.py) for tests that talk to the
// service: the service's WebDAV dialect over http or https on a free loopback port, serving a
// folder made for the run. Start it with QK_START_PEER:
//
//     std::unique_ptr<qk::test::ServiceEmulator> emulator;
//     QK_START_PEER(emulator, qk::test::serviceEmulatorStarter({.users = {{"alice", "secret"}}}));
//     ... emulator->memberURL("alice"), emulator->memberRoot("alice") ...
//
// Without python3 (or, for https, openssl) the test skips, unless QK_REQUIRE_PEERS=1: then it
// fails. The emulator stops when the ServiceEmulator goes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Peers.h"

namespace qk::test {

struct ServiceEmulatorUser {
    std::string name;      // a member ("alice") or a secondary user of one ("bob@alice")
    std::string password;
};

struct ServiceEmulatorOptions {
    bool tls = false;                        // https with a certificate authority made for the run
    std::vector<ServiceEmulatorUser> users;  // none: no authentication at all
    std::optional<uint64_t> quotaBlocks;     // each member's quota in 512-byte blocks; none: no quota
    std::string appPrefix;                   // a path segment in front of the member areas ("" for none)
    std::optional<int> nonceLifetimeSeconds; // Digest nonces older than this are stale (default 300)
    // Listings a client must not trust (tests/emulator/README.md): "display" serves members
    // with display names such as "../escape" and "/etc/passwd"; "hrefs" serves the members
    // named dotdot, dot, slash and empty with hrefs ending in "%2E%2E", ".", "a%2Fb" and "//".
    // Empty: the normal listings.
    std::string hostileNames;
};

struct ServiceEmulator {
    std::string baseURL;    // "http://127.0.0.1:PORT/" or "https://127.0.0.1:PORT/"
    std::string host;       // "127.0.0.1"
    int port = 0;
    std::string scheme;     // "http" or "https"
    std::string appPrefix;  // as given, without slashes
    std::string localRoot;  // the served folder (no trailing "/"): member areas are its folders
    std::vector<ServiceEmulatorUser> users;
    std::string caFile;     // https only: the PEM file of the run's certificate authority
    std::unique_ptr<PeerProcess> process;  // stops the emulator when the ServiceEmulator goes

    // The service path of a member's area: "/alice/" or "/P/alice/" with an app prefix.
    std::string memberPath(const std::string& owner) const;
    // baseURL joined with memberPath(owner) without its leading "/".
    std::string memberURL(const std::string& owner) const;
    // The member's folder on disk: localRoot + "/" + owner.
    std::string memberRoot(const std::string& owner) const;
    // The emulator's request log so far, one "METHOD /path -> STATUS" line per request (written
    // before the answer is sent, so every request answered so far is in it).
    std::vector<std::string> requestLog() const;
};

std::unique_ptr<ServiceEmulator> startServiceEmulator(const ServiceEmulatorOptions& options,
                                                      PeerProcess::Outcome* outcome, std::string* why);

struct ServiceEmulatorStarter {
    ServiceEmulatorOptions options;
    std::unique_ptr<ServiceEmulator> operator()(PeerProcess::Outcome* outcome, std::string* why) const {
        return startServiceEmulator(options, outcome, why);
    }
};
// QK_START_PEER(emulator, serviceEmulatorStarter(options)) with a std::unique_ptr<ServiceEmulator>.
inline ServiceEmulatorStarter serviceEmulatorStarter(ServiceEmulatorOptions options = {}) {
    return ServiceEmulatorStarter{std::move(options)};
}

}  // namespace qk::test
