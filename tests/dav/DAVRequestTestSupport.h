// Helpers of the WebDAV request tests: a reader that keeps the body, the request peer
// (tests/peers/dav_peer.py), and small run and wait helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/UserDefaults.h"
#include "dav/DAVRequest.h"
#include "dav/DAVSession.h"
#include "runtime/ZVUtilities.h"
#include "support/Peers.h"
#include "support/RequestOutcome.h"

namespace qk::test {

// Keeps the body of every 2xx response; counts its resets.
class CollectingReader : public DAVResponseBodyReader {
public:
    void reset() override {
        std::lock_guard lock(mutex_);
        body_.clear();
        ended_ = false;
        ++resets_;
    }
    bool acceptResponseWithHTTPStatusCode(ZV_DAVRequest& request, uint32_t statusCode) override {
        (void)request;
        return statusCode >= 200 && statusCode < 300;
    }
    void readResponseBody(ZV_DAVRequest& request, const qk::DataRef& data) override {
        (void)request;
        std::lock_guard lock(mutex_);
        if (data)
            body_ += data->toString();
        else
            ended_ = true;
    }
    qk::DataRef data() const override {
        std::lock_guard lock(mutex_);
        return std::make_shared<const qk::Data>(qk::Data::fromString(body_));
    }
    std::string body() const {
        std::lock_guard lock(mutex_);
        return body_;
    }
    bool ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    int resets() const {
        std::lock_guard lock(mutex_);
        return resets_;
    }

private:
    mutable std::mutex mutex_;
    std::string body_;
    bool ended_ = false;
    int resets_ = 0;
};

inline std::unique_ptr<PeerProcess> startDAVPeer(PeerProcess::Outcome* outcome, std::string* why) {
    return PeerProcess::start("request peer", {"python3", std::string(QK_TESTS_DIR) + "/peers/dav_peer.py"}, outcome,
                              why);
}

// The bytes the peers send: 0, 1, ..., 255, 0, 1, ...
inline std::string pattern(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 256);
    return out;
}

inline ZV_DAVSessionRef localSession(int port) { return ZV_DAVSession::initWithScheme("http", "127.0.0.1", port); }

// A GET run synchronously on this thread, its body collected.
struct Fetched {
    ZV_DAVRequestRef request;
    std::shared_ptr<CollectingReader> reader;
};

inline Fetched fetch(const ZV_DAVSessionRef& session, const std::string& method, const std::string& uri,
                     const std::optional<std::string>& query = std::nullopt) {
    Fetched out;
    out.request = ZV_DAVRequest::requestWithSession(session, method, uri);
    out.request->setQueryString(query);
    out.reader = std::make_shared<CollectingReader>();
    out.request->addResponseBodyReader(out.reader);
    out.request->dispatch();
    return out;
}

// The body of a plain GET (the peer's inspection paths).
inline std::string peerAnswer(int port, const std::string& uri, const std::string& query) {
    return fetch(localSession(port), "GET", uri, query).reader->body();
}

// Polls until the condition holds; the test's watchdog bounds the wait.
template <class Condition>
void waitUntil(Condition condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Empties the session class's proxy settings for a test and puts them back after it.
struct ProxyConfGuard {
    qk::Dictionary saved = ZV_DAVSession::_proxiesConf();
    ProxyConfGuard() { ZV_DAVSession::_setProxiesConf(qk::Dictionary()); }
    ~ProxyConfGuard() { ZV_DAVSession::_setProxiesConf(saved); }
    ProxyConfGuard(const ProxyConfGuard&) = delete;
    ProxyConfGuard& operator=(const ProxyConfGuard&) = delete;
};

}  // namespace qk::test
