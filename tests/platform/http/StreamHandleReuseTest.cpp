// A stream that adopts a parked connection also reuses its curl easy handle: nothing of the
// request sent before on that handle (method, body, header fields, credentials, proxy) may go
// out with the next one. Against the scripted peer's /echo, which answers with the request as
// it arrived, and tinyproxy.
#include <gtest/gtest.h>

#include "platform/ProxySettings.h"
#include "platform/http/StreamHarness.h"
#include "support/Peers.h"

using namespace qk;
using namespace qk::test;

namespace {

std::string connectionOf(const StreamOutcome& outcome) {
    auto value = outcome.response ? outcome.response->headerField("X-Connection") : std::nullopt;
    return value.value_or("");
}

struct Step {
    const char* method;
    const char* body;  // nullptr: none
    std::vector<std::pair<const char*, const char*>> fields;
    std::vector<const char*> present, absent;  // in the request as the peer received it
};

}  // namespace

TEST(StreamHandleReuse, AdoptedHandleCarriesNothingOfTheRequestBefore) {
    std::unique_ptr<PeerProcess> peer;
    QK_START_PEER(peer, startScriptedPeer);
    const std::string url = "http://127.0.0.1:" + peer->value("PORT") + "/echo";
    const Step steps[] = {
        {"PUT", "put-body-1", {{"X-Stale", "put"}, {"Authorization", "Basic dXNlcjpwYXNz"}},
         {"PUT /echo HTTP/1.1", "X-Stale: put", "Authorization: Basic", "put-body-1"}, {}},
        {"GET", nullptr, {}, {"GET /echo HTTP/1.1"},
         {"X-Stale", "Authorization", "Content-Length", "Transfer-Encoding", "put-body-1"}},
        {"DELETE", nullptr, {{"Depth", "infinity"}}, {"DELETE /echo HTTP/1.1", "Depth: infinity"}, {}},
        {"GET", nullptr, {}, {"GET /echo HTTP/1.1"}, {"DELETE", "Depth"}},
        {"POST", "post-body-2", {}, {"POST /echo HTTP/1.1", "post-body-2"}, {}},
        {"GET", nullptr, {}, {"GET /echo HTTP/1.1"}, {"POST", "Content-Length", "post-body-2"}},
    };
    HTTPStreamRef parked;
    std::string firstConnection;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << " " << step.method);
        auto m = HTTPMessage::createRequest(step.method, url);
        if (step.body) m->setBody(std::make_shared<Data>(Data::fromString(step.body)));
        for (const auto& [name, value] : step.fields) m->setHeaderField(name, std::string(value));
        auto stream = HTTPStream::createForRequest(*m);
        stream->setAttemptPersistentConnection(true);
        auto runLoop = RunLoop::current();
        stream->schedule(runLoop, kStreamTestMode);
        ASSERT_TRUE(stream->open());  // adopts the parked stream's handles
        if (parked) parked->close();
        stream->unschedule(runLoop, kStreamTestMode);
        auto outcome = runStream(stream);
        ASSERT_TRUE(outcome.ended);
        if (i == 0) {
            firstConnection = connectionOf(outcome);
        } else {
            EXPECT_EQ(connectionOf(outcome), firstConnection);
            EXPECT_TRUE(stream->connectionWasReused());
        }
        for (const char* text : step.present) EXPECT_NE(outcome.body.find(text), std::string::npos) << text << " in\n" << outcome.body;
        for (const char* text : step.absent) EXPECT_EQ(outcome.body.find(text), std::string::npos) << text << " in\n" << outcome.body;
        parked = stream;
    }
    parked->close();
}

// A proxied stream for the same origin does not take the handles of a direct one parked
// before it (its request goes out through the proxy, on a connection of its own), and a direct
// stream after it takes the direct one's again.
TEST(StreamHandleReuse, ProxiedStreamAfterADirectOne) {
    std::unique_ptr<PeerProcess> peer, proxy;
    QK_START_PEER(peer, startScriptedPeer);
    QK_START_PEER(proxy, ([](PeerProcess::Outcome* o, std::string* w) { return startTinyproxy(std::nullopt, o, w); }));
    const std::string url = "http://127.0.0.1:" + peer->value("PORT") + "/echo";
    const std::string proxyAddress = "127.0.0.1:" + proxy->value("PORT");
    const Dictionary settings = proxySettingsFromValues(proxyAddress, proxyAddress, std::nullopt);
    auto make = [&](bool viaProxy) {
        auto stream = HTTPStream::createForRequest(*HTTPMessage::createRequest("GET", url));
        stream->setAttemptPersistentConnection(true);
        if (viaProxy) stream->setProxy(settings);
        return stream;
    };
    auto direct = make(false);
    auto first = runStream(direct);
    ASSERT_TRUE(first.ended);

    auto proxied = make(true);
    auto through = runStream(proxied);
    ASSERT_TRUE(through.ended);
    EXPECT_FALSE(proxied->connectionWasReused());
    EXPECT_NE(connectionOf(through), connectionOf(first));

    auto again = make(false);
    auto back = runStream(again);
    ASSERT_TRUE(back.ended);
    EXPECT_TRUE(again->connectionWasReused());
    EXPECT_EQ(connectionOf(back), connectionOf(first));
    for (const auto& s : {direct, proxied, again}) s->close();
}
