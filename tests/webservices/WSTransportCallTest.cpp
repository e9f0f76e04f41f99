// Method calls over HTTP against Python's XML-RPC server: the synchronous invoke and the
// run-loop form, over http and https, with the server's options.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "QuindleKit/RunLoop.h"
#include "platform/Thread.h"
#include "support/Watchdog.h"
#include "support/XMLRPCServers.h"
#include "WSTransportSupport.h"

namespace {

struct ServerCase {
    const char* name;
    qk::test::XMLRPCServerOptions options;
};

void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

class WSTransportCalls : public ::testing::TestWithParam<ServerCase> {};

TEST_P(WSTransportCalls, InvokeAnswersWhatTheServerReturns) {
    qk::test::Watchdog watchdog(60, "invoke");
    const ServerCase& c = GetParam();
    std::unique_ptr<qk::test::XMLRPCServer> server;
    QK_START_PEER(server, qk::test::xmlrpcServerStarter(c.options));
    WSTransportTrustedCA trust(server->caFile);

    qk::Dictionary member{{"name", qk::Value("caf\xC3\xA9")}, {"n", qk::Value(7)}};
    qk::Array list{qk::Value(1), qk::Value("two"), qk::Value(member)};
    auto call = wsTransportCall(server->url(), "echo", {qk::Value(list)});
    if (c.options.gzip) {
        qk::Dictionary extra{{"Accept-Encoding", qk::Value("gzip")}};
        call->setProperty(QD_kWSHTTPExtraHeaders, qk::Value(extra));
    }
    const qk::Dictionary result = call->invoke();
    ASSERT_FALSE(wsIsFault(result)) << result.description();
    const qk::Array* echoed = result.arrayFor(QD_kWSMethodInvocationResult);
    ASSERT_TRUE(echoed);
    ASSERT_EQ(echoed->size(), 3u);
    EXPECT_EQ((*echoed)[0].asInt32(), 1);
    EXPECT_EQ((*echoed)[1].asString(), "two");
    ASSERT_TRUE((*echoed)[2].isDictionary());
    EXPECT_EQ(*(*echoed)[2].asDictionary().stringFor("name"), "caf\xC3\xA9");

    // The response the result carries tells whether the reply really came compressed.
    const qk::Value* response = result.find(QD_kWSHTTPResponseMessage);
    ASSERT_TRUE(response);
    auto message = response->objectAs<qk::HTTPMessage>();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->headerField("Content-Encoding").value_or(""), c.options.gzip ? "gzip" : "");

    if (c.options.allowNone) {
        // A parameter named in the order without a value goes out as the writer's placeholder,
        // the integer 0.
        auto missing = wsTransportCall(server->url(), "echo");
        qk::Dictionary values;
        qk::Array order{qk::Value("absent")};
        missing->setParameters(&values, &order);
        const qk::Dictionary answer = missing->invoke();
        ASSERT_FALSE(wsIsFault(answer)) << answer.description();
        EXPECT_EQ(answer.get(QD_kWSMethodInvocationResult).asInt32(), 0);
    }
    if (c.options.multicall) {
        qk::Array calls{qk::Value(qk::Dictionary{{"methodName", qk::Value("echo")},
                                                  {"params", qk::Value(qk::Array{qk::Value("a")})}}),
                        qk::Value(qk::Dictionary{{"methodName", qk::Value("fault")},
                                                  {"params", qk::Value(qk::Array{qk::Value(3), qk::Value("no")})}})};
        auto multi = wsTransportCall(server->url(), "system.multicall", {qk::Value(calls)});
        const qk::Dictionary answer = multi->invoke();
        ASSERT_FALSE(wsIsFault(answer)) << answer.description();
        const qk::Array* results = answer.arrayFor(QD_kWSMethodInvocationResult);
        ASSERT_TRUE(results);
        ASSERT_EQ(results->size(), 2u);
        EXPECT_EQ((*results)[0].asArray().at(0).asString(), "a");
        EXPECT_EQ((*results)[1].asDictionary().get("faultCode").asInt32(), 3);
    }
}

TEST_P(WSTransportCalls, CallbackArrivesOnTheThreadWhoseRunLoopPerformsTheCall) {
    qk::test::Watchdog watchdog(60, "run-loop call");
    const ServerCase& c = GetParam();
    std::unique_ptr<qk::test::XMLRPCServer> server;
    QK_START_PEER(server, qk::test::xmlrpcServerStarter(c.options));
    WSTransportTrustedCA trust(server->caFile);

    struct Outcome {
        std::thread::id callbackThread;
        std::thread::id runLoopThread;
        qk::Dictionary result;
    };
    std::promise<Outcome> done;
    auto thread = qk::Thread::detachNew([&] {
        Outcome outcome;
        outcome.runLoopThread = std::this_thread::get_id();
        {  // the call goes before the test thread hears of the outcome
            auto call = wsTransportCall(server->url(), "echo", {qk::Value("hello")});
            bool called = false;
            call->setCallback(
                [&](QD_CPlusKXObject*, void*, qk::Dictionary result) {
                    outcome.callbackThread = std::this_thread::get_id();
                    outcome.result = std::move(result);
                    called = true;
                },
                nullptr);
            auto runLoop = qk::RunLoop::current();
            call->scheduleWithRunLoop(runLoop, qk::RunLoop::kDefaultMode);
            while (!called) runLoop->runMode(qk::RunLoop::kDefaultMode, 1, true);
            call->unscheduleFromRunLoop(runLoop, qk::RunLoop::kDefaultMode);
        }
        done.set_value(std::move(outcome));
    });
    ASSERT_TRUE(thread);
    Outcome outcome = done.get_future().get();
    EXPECT_EQ(outcome.callbackThread, outcome.runLoopThread);
    EXPECT_NE(outcome.callbackThread, std::this_thread::get_id());
    ASSERT_FALSE(wsIsFault(outcome.result)) << outcome.result.description();
    EXPECT_EQ(*outcome.result.stringFor(QD_kWSMethodInvocationResult), "hello");
}

INSTANTIATE_TEST_SUITE_P(
    WSTransport, WSTransportCalls,
    ::testing::Values(ServerCase{"Plain", {}}, ServerCase{"Gzip", {.gzip = true}},
                      ServerCase{"AllowNoneMulticall", {.allowNone = true, .multicall = true}},
                      ServerCase{"Tls", {.tls = true}}, ServerCase{"TlsGzip", {.gzip = true, .tls = true}}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

// A call kind without a transport, and a call to a URL without a host, answer at once.
class NoTransportCall : public QD_XMLRPCQD_WebServiceMethodInvocation {
public:
    using QD_XMLRPCQD_WebServiceMethodInvocation::QD_XMLRPCQD_WebServiceMethodInvocation;
    std::unique_ptr<QD_WSRunLoopSource> createRunLoopSource() override { return nullptr; }
};

TEST(WSTransport, CallsThatCannotStartAnswerAFault) {
    qk::test::Watchdog watchdog(30, "calls that cannot start");
    NoTransportCall none(qk::URL::URLWithString("http://127.0.0.1:1/RPC2"), "echo");
    const qk::Dictionary noSource = none.invoke();
    EXPECT_TRUE(wsIsFault(noSource));
    EXPECT_EQ(noSource.get(QD_kWSFaultCode).asInt32(), QD_kWSStreamFaultCode);

    auto hostless = wsTransportCall("file:///RPC2", "echo", {qk::Value(1)});
    const qk::Dictionary result = hostless->invoke();
    ASSERT_TRUE(wsIsFault(result));
    auto failure = wsFailure(result);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "Missing host in URL");
    EXPECT_EQ(failure->domain, 2);
    EXPECT_EQ(failure->error, QD_kWSStreamFaultCode);
}

}  // namespace
