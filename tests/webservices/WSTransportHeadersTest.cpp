// What goes on the wire, as the server saw it (its lastHeaders method), what the debug switches
// capture and log, and a call performed once whatever comes after.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <thread>
#include <vector>

#include "QuindleKit/Version.h"
#include "support/Watchdog.h"
#include "support/XMLRPCServers.h"
#include "webservices/WSDebug.h"
#include "webservices/WSHTTPResponse.h"
#include "WSTransportSupport.h"
#include "WSXmlTestSupport.h"

namespace {

// Every value the server received under the name (any case), in order.
std::vector<std::string> seen(const qk::test::XMLRPCServer& server, const std::string& name) {
    auto ask = wsTransportCall(server.url(), "lastHeaders");
    const qk::Dictionary result = ask->invoke();
    std::vector<std::string> values;
    const qk::Array* fields = result.arrayFor(QD_kWSMethodInvocationResult);
    EXPECT_TRUE(fields) << result.description();
    if (!fields) return values;
    for (const auto& field : *fields)
        if (qk::HTTPMessage::namesEqual(field.asArray().at(0).asString(), name))
            values.push_back(field.asArray().at(1).asString());
    return values;
}

TEST(WSTransport, RequestHeadersAsTheServerSeesThem) {
    qk::test::Watchdog watchdog(60, "request headers");
    std::unique_ptr<qk::test::XMLRPCServer> server;
    QK_START_PEER(server, qk::test::xmlrpcServerStarter());

    auto plain = wsTransportCall(server->url(), "echo", {qk::Value(1)});
    ASSERT_FALSE(wsIsFault(plain->invoke()));
    EXPECT_EQ(seen(*server, "Host"), std::vector<std::string>{"127.0.0.1:" + std::to_string(server->port)});
    EXPECT_EQ(seen(*server, "User-Agent"),
              std::vector<std::string>{std::string("Tarvos; Servelink.framework (") + QUINDLEKIT_VERSION + ")"});
    EXPECT_EQ(seen(*server, "Content-Type"), std::vector<std::string>{"text/xml"});

    // A template's own headers stay; the extra headers replace what is there.
    auto templated = wsTransportCall(server->url(), "echo", {qk::Value(2)});
    auto message = qk::HTTPMessage::createRequest("POST", server->url());
    ASSERT_TRUE(message);
    message->setHeaderField("Content-Type", std::string("text/xml; charset=utf-8"));
    message->setHeaderField("User-Agent", std::string("template agent"));
    templated->setProperty(QD_kWSHTTPMessage, qk::Value(message));
    ASSERT_FALSE(wsIsFault(templated->invoke()));
    EXPECT_EQ(seen(*server, "Content-Type"), std::vector<std::string>{"text/xml; charset=utf-8"});
    EXPECT_EQ(seen(*server, "User-Agent"), std::vector<std::string>{"template agent"});
    EXPECT_EQ(seen(*server, "Host").size(), 1u);

    auto extra = wsTransportCall(server->url(), "echo", {qk::Value(3)});
    extra->setProperty(QD_kWSHTTPMessage, qk::Value(message));
    extra->setProperty(QD_kWSHTTPExtraHeaders,
                       qk::Value(qk::Dictionary{{"Content-Type", qk::Value("text/xml; charset=us-ascii")},
                                                {"X-Extra", qk::Value("yes")}}));
    ASSERT_FALSE(wsIsFault(extra->invoke()));
    EXPECT_EQ(seen(*server, "Content-Type"), std::vector<std::string>{"text/xml; charset=us-ascii"});
    EXPECT_EQ(seen(*server, "X-Extra"), std::vector<std::string>{"yes"});
}

class DebugOn {
public:
    DebugOn() {
        QD_wsInitStatics();
        previous_ = QD_gWSDebug.exchange(1);
    }
    ~DebugOn() { QD_gWSDebug.store(previous_); }
    DebugOn(const DebugOn&) = delete;
    DebugOn& operator=(const DebugOn&) = delete;

private:
    int32_t previous_ = 0;
};

TEST(WSTransport, DebugCapturesEverythingAndLogsNoSecret) {
    qk::test::Watchdog watchdog(60, "debug captures");
    std::unique_ptr<qk::test::XMLRPCServer> server;
    QK_START_PEER(server, qk::test::xmlrpcServerStarter());
    DebugOn debug;
    WSXmlCapturedStandardError log;

    auto call = wsTransportCall(server->url(), "echo", {qk::Value("hunter2")});
    call->setProperty(QD_kWSHTTPExtraHeaders,
                      qk::Value(qk::Dictionary{{"Authorization", qk::Value("Basic YWxpY2U6aHVudGVyMg==")}}));
    call->setProperty(QD_kWSBodyCarriesPassword, qk::Value(true));
    const qk::Dictionary result = call->invoke();
    ASSERT_FALSE(wsIsFault(result)) << result.description();

    // The result keeps everything, credentials included: it goes to the caller only.
    const qk::Dictionary* outHeaders = result.dictionaryFor(QD_kWSDebugOutgoingHeaders);
    ASSERT_TRUE(outHeaders);
    EXPECT_EQ(*outHeaders->stringFor("Authorization"), "Basic YWxpY2U6aHVudGVyMg==");
    ASSERT_TRUE(result.dictionaryFor(QD_kWSDebugIncomingHeaders));
    ASSERT_TRUE(result.stringFor(QD_kWSDebugOutgoingBody));
    EXPECT_NE(result.stringFor(QD_kWSDebugOutgoingBody)->find("hunter2"), std::string::npos);
    ASSERT_TRUE(result.stringFor(QD_kWSDebugIncomingBody));
    EXPECT_NE(result.stringFor(QD_kWSDebugIncomingBody)->find("<methodResponse>"), std::string::npos);

    const std::string text = log.text();
    EXPECT_NE(text.find("Transaction Log:"), std::string::npos) << text;
    EXPECT_NE(text.find("Authorization"), std::string::npos) << text;
    EXPECT_EQ(text.find("YWxpY2U6aHVudGVyMg"), std::string::npos) << text;
    EXPECT_NE(text.find("Outgoing Body: <REQUEST-BODY-OMITTED>"), std::string::npos) << text;
    // The reply echoes the password back: the incoming body is logged, the outgoing is not.
    EXPECT_NE(text.find("Incoming Body: "), std::string::npos) << text;
}

TEST(WSTransport, CapturesFollowTheSwitchesWithoutDebug) {
    qk::test::Watchdog watchdog(60, "capture switches");
    std::unique_ptr<qk::test::XMLRPCServer> server;
    QK_START_PEER(server, qk::test::xmlrpcServerStarter());
    QD_wsInitStatics();
    if (QD_gWSDebug.load()) GTEST_SKIP() << "WSDebug is set in the environment";
    auto call = wsTransportCall(server->url(), "echo", {qk::Value(1)});
    call->setProperty(QD_kWSDebugIncomingBody, qk::Value(true));
    call->setProperty(QD_kWSDebugOutgoingHeaders, qk::Value(1));  // only the boolean true counts
    const qk::Dictionary result = call->invoke();
    EXPECT_TRUE(result.stringFor(QD_kWSDebugIncomingBody));
    EXPECT_FALSE(result.find(QD_kWSDebugOutgoingHeaders));
    EXPECT_FALSE(result.find(QD_kWSDebugOutgoingBody));
    EXPECT_FALSE(result.find(QD_kWSDebugIncomingHeaders));
}

TEST(WSTransport, CallIsPerformedOnceWhateverComesAfter) {
    qk::test::Watchdog watchdog(60, "performed once");
    std::unique_ptr<qk::test::XMLRPCServer> server;
    QK_START_PEER(server, qk::test::xmlrpcServerStarter());
    auto runLoop = qk::RunLoop::current();
    const std::string& mode = qk::RunLoop::kDefaultMode;

    auto call = wsTransportCall(server->url(), "echo", {qk::Value("once")});
    int callbacks = 0;
    call->setCallback([&](QD_CPlusKXObject*, void*, qk::Dictionary) { ++callbacks; }, nullptr);
    call->scheduleWithRunLoop(runLoop, mode);
    while (callbacks == 0) runLoop->runMode(mode, 1, true);
    // Whatever the stream still has to say arrives after the call finished.
    runLoop->runMode(mode, 0.3, false);
    call->scheduleWithRunLoop(runLoop, mode);
    runLoop->runMode(mode, 0.3, false);
    EXPECT_EQ(callbacks, 1);
    call->unscheduleFromRunLoop(runLoop, mode);

    const qk::Dictionary again = call->invoke();
    ASSERT_TRUE(wsIsFault(again));
    EXPECT_EQ(again.get(QD_kWSFaultCode).asInt32(), QD_kWSStreamFaultCode);
    EXPECT_EQ(callbacks, 1);
}

TEST(WSTransport, CallDestroyedWithStreamEventsPending) {
    qk::test::Watchdog watchdog(60, "destroyed while pending");
    std::unique_ptr<qk::test::XMLRPCServer> server;
    QK_START_PEER(server, qk::test::xmlrpcServerStarter());
    auto runLoop = qk::RunLoop::current();
    const std::string& mode = qk::RunLoop::kDefaultMode;
    for (const double wait : {0.0, 0.2}) {
        auto call = wsTransportCall(server->url(), "sleep", {qk::Value(0)});
        call->setProperty(QD_kWSMethodInvocationTimeoutValue, qk::Value(30));
        bool called = false;
        call->setCallback([&](QD_CPlusKXObject*, void*, qk::Dictionary) { called = true; }, nullptr);
        call->scheduleWithRunLoop(runLoop, mode);
        runLoop->runMode(mode, 0, true);  // the connection starts
        // The answer arrives (or not yet) while nobody runs the loop.
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        call->unscheduleFromRunLoop(runLoop, mode);
        call.reset();
        runLoop->runMode(mode, 0.3, false);
        EXPECT_FALSE(called);
    }
}

TEST(WSTransportResponse, ContentKindCharsetAndEncoding) {
    struct Case {
        std::optional<std::string> contentType;
        bool isXML, isText;
        QD_TextEncoding charset;
    };
    const Case cases[] = {
        {std::nullopt, false, true, QD_TextEncoding::UTF8},
        {"text/xml", true, true, QD_TextEncoding::UTF8},
        {"application/xml; charset='ISO-8859-1'", true, false, QD_TextEncoding::ISOLatin1},
        {"TEXT/plain", false, false, QD_TextEncoding::UTF8},
        {"text/html; CHARSET=\"us-ascii\" ; x=y", false, true, QD_TextEncoding::ASCII},
        {"text/xml; charset=klingon", true, true, QD_TextEncoding::ASCII},
        {"text/xml; charset=", true, true, QD_TextEncoding::UTF8},
        {"application/octet-stream", false, false, QD_TextEncoding::UTF8},
    };
    for (const auto& c : cases) {
        auto response = qk::HTTPMessage::createResponse(200, "HTTP/1.1 200 OK");
        if (c.contentType) response->setHeaderField("Content-Type", c.contentType);
        bool isXML = !c.isXML, isText = !c.isText;
        QD_checkForXMLContent(*response, &isXML, &isText);
        EXPECT_EQ(isXML, c.isXML) << c.contentType.value_or("(none)");
        EXPECT_EQ(isText, c.isText) << c.contentType.value_or("(none)");
        EXPECT_EQ(QD_getResponseCharset(*response), c.charset) << c.contentType.value_or("(none)");
    }
    EXPECT_EQ(QD_prettyPrintXML("a\r\nb\xE9", QD_TextEncoding::UTF8), "a\n\nb\xC3\xA9");
}

// The server gzips (the call tests); deflate, both as zlib and as a raw stream, and bodies
// that do not inflate are read here from made-up responses.
TEST(WSTransportResponse, ContentEncodings) {
    const std::string reply = "<?xml version=\"1.0\"?><methodResponse/>";
    auto compressed = [&](int windowBits) {
        z_stream zs{};
        EXPECT_EQ(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
        std::string out(256, '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(reply.data()));
        zs.avail_in = static_cast<uInt>(reply.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
        out.resize(zs.total_out);
        deflateEnd(&zs);
        return out;
    };
    struct Case {
        std::optional<std::string> encoding;
        std::string body;
        std::optional<std::string> decoded;
    };
    const std::string gzip = compressed(15 + 16);
    const Case cases[] = {
        {std::nullopt, reply, reply},
        {"identity", reply, reply},
        {"gzip", gzip, reply},
        {"x-gzip", gzip, reply},
        {"deflate", compressed(15), reply},
        {"Deflate", compressed(-15), reply},
        {"gzip", gzip.substr(0, gzip.size() / 2), std::nullopt},
        {"gzip", reply, std::nullopt},
        {"deflate", "not deflate at all", std::nullopt},
        {"br", reply, std::nullopt},
    };
    for (const auto& c : cases) {
        auto response = qk::HTTPMessage::createResponse(200, "HTTP/1.1 200 OK");
        if (c.encoding) response->setHeaderField("Content-Encoding", c.encoding);
        EXPECT_EQ(QD_decodeResponseContent(*response, c.body), c.decoded) << c.encoding.value_or("(none)");
    }
}

}  // namespace
