// Where a call's request goes: through the proxy of "/WSHTTPProxy", and after a redirection
// only when "/WSHTTPFollowsRedirects" lets it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/Loopback.h"
#include "support/Watchdog.h"
#include "support/XMLRPCServers.h"
#include "WSTransportSupport.h"

namespace {

TEST(WSTransport, ProxyPropertySendsTheCallThroughTheProxy) {
    qk::test::Watchdog watchdog(60, "proxy");
    std::unique_ptr<qk::test::XMLRPCServer> server;
    QK_START_PEER(server, qk::test::xmlrpcServerStarter());
    std::unique_ptr<qk::test::PeerProcess> proxy;
    QK_START_PEER(proxy, ([](qk::test::PeerProcess::Outcome* o, std::string* w) {
                      return qk::test::startTinyproxy(std::nullopt, o, w);
                  }));
    auto call = wsTransportCall(server->url(), "echo", {qk::Value("via")});
    call->setProperty(QD_kWSHTTPProxy, qk::Value("http://127.0.0.1:" + proxy->value("PORT") + "/"));
    const qk::Dictionary result = call->invoke();
    ASSERT_FALSE(wsIsFault(result)) << result.description();
    EXPECT_EQ(*result.stringFor(QD_kWSMethodInvocationResult), "via");

    // The proxy's own log names the request it forwarded.
    std::ifstream log(proxy->folder() + "/tinyproxy.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("127.0.0.1:" + std::to_string(server->port)), std::string::npos) << text;

    // A proxy that is not there fails the call, though the server is.
    auto refused = wsTransportCall(server->url(), "echo", {qk::Value("via")});
    refused->setProperty(QD_kWSHTTPProxy,
                         qk::Value("http://127.0.0.1:" + std::to_string(qk::test::closedLoopbackPort())));
    auto failure = wsFailure(refused->invoke());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "Stream Error");
}

TEST(WSTransport, RedirectsAreFollowedUnlessTurnedOff) {
    qk::test::Watchdog watchdog(60, "redirects");
    std::unique_ptr<qk::test::PeerProcess> peer;
    QK_START_PEER(peer, qk::test::startScriptedPeer);
    const std::string url = "http://127.0.0.1:" + peer->value("PORT") + "/redirect";

    auto stay = wsTransportCall(url, "echo", {qk::Value(1)});
    stay->setProperty(QD_kWSHTTPFollowsRedirects, qk::Value(false));
    auto failure = wsFailure(stay->invoke());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "HTTP/1.1 302 Found");
    EXPECT_EQ(failure->error, QD_kWSUnreadableReplyError);

    // Followed, the answer is the redirection target's (a body that is not a reply).
    auto follow = wsTransportCall(url, "echo", {qk::Value(1)});
    const qk::Dictionary result = follow->invoke();
    const qk::Value* response = result.find(QD_kWSHTTPResponseMessage);
    ASSERT_TRUE(response) << result.description();
    EXPECT_EQ(response->objectAs<qk::HTTPMessage>()->statusCode(), 200);
}

}  // namespace
