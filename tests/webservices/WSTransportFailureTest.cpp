// The faults a method call answers, each from a real cause: the server's own faults, HTTP
// statuses and content types it answers with, a server that never answers, a closed port and a
// URL without a host.
#include <gtest/gtest.h>

#include "support/Loopback.h"
#include "support/Watchdog.h"
#include "support/XMLRPCServers.h"
#include "webservices/WSDebug.h"
#include "WSTransportSupport.h"

namespace {

struct FailureCase {
    const char* name;
    const char* path;
    const char* method;
    qk::Array parameters;
    int timeoutSeconds;
    // The fault the result carries: the server's own code and text, or (code -65794) a failure
    // of the layer's own with its message, domain and error.
    int32_t faultCode;
    const char* faultString;
    const char* message;
    int32_t domain;
    int32_t error;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WSTransportFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WSTransportFailures, AnswerTheirFault) {
    qk::test::Watchdog watchdog(60, "failure table");
    const FailureCase& c = GetParam();
    std::unique_ptr<qk::test::XMLRPCServer> server;
    QK_START_PEER(server, qk::test::xmlrpcServerStarter());

    auto call = wsTransportCall(server->url(c.path), c.method, c.parameters);
    if (c.timeoutSeconds) call->setProperty(QD_kWSMethodInvocationTimeoutValue, qk::Value(c.timeoutSeconds));
    const qk::Dictionary result = call->invoke();
    ASSERT_TRUE(wsIsFault(result)) << result.description();
    EXPECT_EQ(result.get(QD_kWSFaultCode).asInt32(), c.faultCode) << result.description();
    EXPECT_EQ(*result.stringFor(QD_kWSFaultString), c.faultString);
    if (c.faultCode != QD_kWSStreamFaultCode) return;
    auto failure = wsFailure(result);
    ASSERT_TRUE(failure) << result.description();
    EXPECT_EQ(failure->message, c.message);
    EXPECT_EQ(failure->domain, c.domain);
    EXPECT_EQ(failure->error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    WSTransport, WSTransportFailures,
    ::testing::Values(
        FailureCase{"FaultReply", "/RPC2", "fault", {qk::Value(4), qk::Value("four")}, 0, 4, "four", "", 0, 0},
        FailureCase{"Status404", "/status/404", "echo", {qk::Value(1)}, 0, QD_kWSStreamFaultCode,
                    QD_kWSNetworkStreamFaultString, "HTTP/1.1 404 Not Found", -1, QD_kWSUnreadableReplyError},
        FailureCase{"Status500WithFaultBody", "/fault500", "echo", {qk::Value(1)}, 0, 500, "internal", "", 0, 0},
        FailureCase{"PlainTextWithoutDeclaration", "/text", "echo", {qk::Value(1)}, 0, QD_kWSStreamFaultCode,
                    QD_kWSNetworkStreamFaultString, "No valid XML data in response", -1, QD_kWSUnreadableReplyError},
        // Any "text/" type counts as text and is parsed; only a type that is neither text nor
        // XML is refused unread.
        FailureCase{"Html", "/html", "echo", {qk::Value(1)}, 0, QD_kWSStreamFaultCode, QD_kWSNetworkStreamFaultString,
                    "No valid XML data in response", -1, QD_kWSUnreadableReplyError},
        FailureCase{"NeitherTextNorXML", "/binary", "echo", {qk::Value(1)}, 0, QD_kWSStreamFaultCode,
                    QD_kWSNetworkStreamFaultString, "The server did not return a 'text/xml' response.", -1,
                    QD_kWSUnreadableReplyError},
        FailureCase{"Stall", "/stall", "echo", {qk::Value(1)}, 1, QD_kWSStreamFaultCode,
                    QD_kWSNetworkStreamFaultString, "Timed Out", -1, QD_kWSTimedOutError}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// XML content without a declaration is read in the charset its content type names (quoted
// here in single quotes): the declaration the parser needs is added in that encoding.
TEST(WSTransport, XMLContentWithoutDeclarationIsReadInItsCharset) {
    qk::test::Watchdog watchdog(60, "xml without declaration");
    std::unique_ptr<qk::test::XMLRPCServer> server;
    QK_START_PEER(server, qk::test::xmlrpcServerStarter());
    auto call = wsTransportCall(server->url("/latin1"), "echo", {qk::Value(1)});
    const qk::Dictionary result = call->invoke();
    ASSERT_FALSE(wsIsFault(result)) << result.description();
    EXPECT_EQ(result.get(QD_kWSMethodInvocationResult), qk::Value("Zo\u00eb"));
}

TEST(WSTransport, ClosedPortAnswersTheStreamError) {
    qk::test::Watchdog watchdog(60, "closed port");
    const int port = qk::test::closedLoopbackPort();
    auto call = wsTransportCall("http://127.0.0.1:" + std::to_string(port) + "/RPC2", "echo", {qk::Value(1)});
    const qk::Dictionary result = call->invoke();
    ASSERT_TRUE(wsIsFault(result));
    EXPECT_EQ(result.get(QD_kWSFaultCode).asInt32(), QD_kWSStreamFaultCode);
    auto failure = wsFailure(result);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "Stream Error");
    EXPECT_EQ(failure->domain, qk::kStreamErrorDomainPOSIX);
    EXPECT_EQ(failure->error, ECONNREFUSED);
    EXPECT_EQ(result.find(QD_kWSHTTPResponseMessage), nullptr);
}

TEST(WSTransport, UntrustedCertificateIsAStreamError) {
    qk::test::Watchdog watchdog(60, "untrusted certificate");
    std::unique_ptr<qk::test::XMLRPCServer> server;
    QK_START_PEER(server, qk::test::xmlrpcServerStarter({.tls = true}));
    // No trust in the run's authority: the peer is verified and refused.
    auto call = wsTransportCall(server->url(), "echo", {qk::Value(1)});
    const qk::Dictionary result = call->invoke();
    ASSERT_TRUE(wsIsFault(result));
    auto failure = wsFailure(result);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "Stream Error");
    EXPECT_EQ(failure->domain, qk::kStreamErrorDomainPlatformStatus);
}

}  // namespace
