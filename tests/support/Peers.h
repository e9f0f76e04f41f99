// Real servers for the tests (tests/peers/): Apache httpd, nginx, rclone, tinyproxy and the
// scripted Python peer, each started on free loopback ports in a temporary folder and stopped
// with its object. A peer that is not installed makes the test skip, unless QK_REQUIRE_PEERS=1 (CI):
// then it fails.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qk::test {

class PeerProcess {
public:
    enum class Outcome { Started, NotInstalled, Failed };

    // Runs argv with a fresh temporary folder as the argument after argv[1] (the script),
    // and reads its KEY=VALUE lines until READY. A script exit status 3 means "not installed".
    static std::unique_ptr<PeerProcess> start(const std::string& name, std::vector<std::string> argv,
                                              Outcome* outcome, std::string* why);
    ~PeerProcess();

    std::string value(const std::string& key) const;
    int port(const std::string& key = "PORT") const;
    const std::string& folder() const { return folder_; }
    const std::string& name() const { return name_; }

    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    PeerProcess() = default;

private:
    std::string name_;
    std::string folder_;
    int pid_ = -1;
    std::map<std::string, std::string> values_;
};

// Apache: HTTP_PORT, HTTPS_PORT, CA_FILE, OTHER_CA_FILE, ROOT (the document root; WebDAV on
// /dav, Basic on /basic, Digest on /digest and /digest-stale, user alice, password wonderland).
std::unique_ptr<PeerProcess> startApache(PeerProcess::Outcome* outcome, std::string* why);
// nginx with the WebDAV extension module: PORT, ROOT (the folder PREFIX serves), PREFIX ("/dav/").
std::unique_ptr<PeerProcess> startNginx(PeerProcess::Outcome* outcome, std::string* why);
// rclone's WebDAV server without authentication: PORT, ROOT (the folder PREFIX serves), PREFIX ("/dav/").
std::unique_ptr<PeerProcess> startRclone(PeerProcess::Outcome* outcome, std::string* why);
// tinyproxy on PORT, with Basic proxy authentication when credentials are given.
std::unique_ptr<PeerProcess> startTinyproxy(const std::optional<std::pair<std::string, std::string>>& credentials,
                                            PeerProcess::Outcome* outcome, std::string* why);
// The scripted peer (tests/peers/scripted_peer.py) on PORT.
std::unique_ptr<PeerProcess> startScriptedPeer(PeerProcess::Outcome* outcome, std::string* why);
// Any Python peer of tests/peers/ by its file name, with its arguments; it prints PORT= (and
// whatever else it tells) and READY.
std::unique_ptr<PeerProcess> startPythonPeer(const std::string& script, const std::vector<std::string>& arguments,
                                             PeerProcess::Outcome* outcome, std::string* why);

bool peersRequired();

}  // namespace qk::test

// Starts a peer into `var` (a std::unique_ptr<PeerProcess>) or skips / fails the test.
#define QK_START_PEER(var, call)                                                                  \
    do {                                                                                          \
        ::qk::test::PeerProcess::Outcome qk_outcome_ = ::qk::test::PeerProcess::Outcome::Failed; \
        std::string qk_why_;                                                                      \
        var = call(&qk_outcome_, &qk_why_);                                                       \
        if (!var) {                                                                               \
            if (qk_outcome_ == ::qk::test::PeerProcess::Outcome::NotInstalled &&                  \
                !::qk::test::peersRequired())                                                     \
                GTEST_SKIP() << "peer not installed: " << qk_why_;                                \
            FAIL() << "peer did not start: " << qk_why_;                                          \
        }                                                                                         \
    } while (0)
