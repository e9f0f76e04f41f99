// Method calls to two independent XML-RPC servers: Python's (tests/peers/xmlrpc_server.py) and
// one on xmlrpc-c's C++ library (tests/peers/xmlrpc_c_server.cpp). Every kind of value goes
// out in a call to echo and must come back as it was sent, through the synchronous invoke() and
// through calls scheduled on a run loop; a fault the server raises reaches the result with its
// code and text. Expected values are always the ones sent, never what a peer made of them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuindleKit/Data.h"
#include "QuindleKit/Date.h"
#include "QuindleKit/RunLoop.h"
#include "QuindleKit/URL.h"
#include "QuindleKit/Value.h"
#include "support/Peers.h"
#include "support/XMLRPCCServer.h"
#include "support/XMLRPCServers.h"
#include "webservices/WSKeys.h"
#include "webservices/XMLRPCMethodInvocation.h"

namespace {

enum class XMLRPCPeersServer { Python, XmlrpcC };

const char* serverName(XMLRPCPeersServer server) {
    return server == XMLRPCPeersServer::Python ? "Python" : "XmlrpcC";
}

// One value to send to echo. Some values only go to Python: xmlrpc-c refuses characters beyond
// the Basic Multilingual Plane, and its doubles are not exact (its echo of 6.02214076e23 is 15
// units in the last place off), so only doubles it keeps within one unit go to it.
struct XMLRPCPeersCase {
    const char* name;
    qk::Value value;
    bool toXmlrpcC = true;
};

qk::Value dataOf(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        bytes[i] = static_cast<uint8_t>(x);
    }
    return qk::Value(qk::Data(std::move(bytes)));
}

qk::Value arrayOf(std::vector<qk::Value> values) {
    qk::Array array;
    for (auto& v : values) array.push_back(std::move(v));
    return qk::Value(std::move(array));
}

qk::Value structOf(std::vector<std::pair<std::string, qk::Value>> members) {
    qk::Dictionary dictionary;
    for (auto& [name, value] : members) dictionary.set(name, std::move(value));
    return qk::Value(std::move(dictionary));
}

const std::vector<XMLRPCPeersCase>& valueCases() {
    static const auto* cases = new std::vector<XMLRPCPeersCase>{
        {"markup", qk::Value("a < b && c > d ]]> <![CDATA[x]]> 'single' \"double\" &amp;")},
        {"non-ASCII", qk::Value("Zoë Åberg-Nuñez, Ελληνικά, 日本語, €")},
        {"beyond the BMP", qk::Value("emoji \xF0\x9F\x98\x80 and \xF0\x9D\x84\x9E"), false},
        {"line breaks and tabs", qk::Value("one\ntwo\tthree\n")},
        {"empty string", qk::Value("")},
        {"int max", qk::Value::int32(std::numeric_limits<int32_t>::max())},
        {"int min", qk::Value::int32(std::numeric_limits<int32_t>::min())},
        {"int zero", qk::Value::int32(0)},
        {"double 0.1", qk::Value(0.1)},
        {"double -1/3", qk::Value(-1.0 / 3.0)},
        {"double pi", qk::Value(3.141592653589793)},
        {"double 123456.789", qk::Value(123456.789)},
        {"double 1e300", qk::Value(1e300)},
        {"double 1e-5", qk::Value(1e-5)},
        {"double -2.718281828459045e-10", qk::Value(-2.718281828459045e-10)},
        {"double smallest normal", qk::Value(std::numeric_limits<double>::min())},
        {"double largest", qk::Value(std::numeric_limits<double>::max()), false},
        {"double smallest subnormal", qk::Value(std::numeric_limits<double>::denorm_min()), false},
        {"double 6.02214076e23", qk::Value(6.02214076e23), false},
        {"true", qk::Value(true)},
        {"false", qk::Value(false)},
        {"date 1998", qk::Value(qk::Date::fromUnixTime(900684535))},     // 19980717T14:08:55
        {"date before 1970", qk::Value(qk::Date::fromUnixTime(-1))},     // 19691231T23:59:59
        {"date 2100", qk::Value(qk::Date::fromUnixTime(4102444800.0))},  // 21000101T00:00:00
        {"base64 1 MiB", dataOf(1u << 20)},
        {"base64 small", dataOf(5)},
        {"empty base64", qk::Value(qk::Data())},
        {"empty array", qk::Value(qk::Array())},
        {"empty struct", qk::Value(qk::Dictionary())},
        {"nested",
         arrayOf({structOf({{"name & <tag>", qk::Value("inner ]]> text")},
                            {"list", arrayOf({qk::Value::int32(1), qk::Value("two"), qk::Value(3.5),
                                              arrayOf({arrayOf({}), structOf({})})})},
                            {"flags", structOf({{"on", qk::Value(true)}, {"off", qk::Value(false)}})},
                            {"when", qk::Value(qk::Date::fromUnixTime(1700000000))},
                            {"blob", dataOf(300)},
                            {"empty", qk::Value("")}}),
                  arrayOf({qk::Value::int32(-7), structOf({{"deep", arrayOf({structOf({{"x", qk::Value(0.5)}})})}})})})},
    };
    return *cases;
}

// How many representable doubles lie between a and b (same sign assumed by the callers).
uint64_t ulpDistance(double a, double b) {
    const auto ia = std::bit_cast<int64_t>(a), ib = std::bit_cast<int64_t>(b);
    return ia > ib ? static_cast<uint64_t>(ia - ib) : static_cast<uint64_t>(ib - ia);
}

// Non-fatal failures naming the place (path) where back differs from sent.
void expectSame(const qk::Value& sent, const qk::Value& back, uint64_t allowedUlps, const std::string& path) {
    if ((sent.kind() == qk::Value::Kind::Double)) {
        ASSERT_TRUE((back.kind() == qk::Value::Kind::Double)) << path << ": " << back.description();
        EXPECT_LE(ulpDistance(sent.asDouble(), back.asDouble()), allowedUlps)
            << path << ": sent " << sent.asDouble() << ", back " << back.asDouble();
        return;
    }
    if (sent.isInteger()) {
        ASSERT_TRUE(back.isInteger()) << path << ": " << back.description();
        EXPECT_EQ(*sent.integerIf(), *back.integerIf()) << path;
        return;
    }
    if (sent.isArray()) {
        ASSERT_TRUE(back.isArray()) << path << ": " << back.description();
        ASSERT_EQ(sent.asArray().size(), back.asArray().size()) << path;
        for (size_t i = 0; i < sent.asArray().size(); ++i)
            expectSame(sent.asArray()[i], back.asArray()[i], allowedUlps, path + "[" + std::to_string(i) + "]");
        return;
    }
    if (sent.isDictionary()) {
        ASSERT_TRUE(back.isDictionary()) << path << ": " << back.description();
        EXPECT_EQ(sent.asDictionary().size(), back.asDictionary().size()) << path;
        for (const auto& [key, value] : sent.asDictionary()) {
            const qk::Value* other = back.asDictionary().find(key);
            EXPECT_TRUE(other) << path << ": member \"" << key << "\" missing";
            if (other) expectSame(value, *other, allowedUlps, path + "." + key);
        }
        return;
    }
    if (sent.isDate()) {
        ASSERT_TRUE(back.isDate()) << path << ": " << back.description();
        EXPECT_EQ(sent.asDate().timeIntervalSince1970(), back.asDate().timeIntervalSince1970()) << path;
        return;
    }
    if (sent.isData()) {
        ASSERT_TRUE(back.isData()) << path << ": " << back.description();
        EXPECT_TRUE(sent.asData().view() == back.asData().view())
            << path << ": " << sent.asData().length() << " bytes sent, " << back.asData().length() << " back";
        return;
    }
    EXPECT_EQ(sent, back) << path << ": sent " << sent.description() << ", back " << back.description();
}

// What a result must be: no fault, and "/Result" the value sent.
void expectEchoed(const qk::Dictionary& result, const qk::Value& sent, uint64_t allowedUlps) {
    ASSERT_FALSE(result.contains(QD_kWSResultIsFault)) << qk::Value(result).description();
    const qk::Value* back = result.find(QD_kWSMethodInvocationResult);
    ASSERT_TRUE(back) << qk::Value(result).description();
    expectSame(sent, *back, allowedUlps, "result");
}

std::unique_ptr<QD_XMLRPCQD_WebServiceMethodInvocation> makeCall(const std::string& url, const std::string& method,
                                                                  const std::vector<qk::Value>& arguments) {
    auto call = std::make_unique<QD_XMLRPCQD_WebServiceMethodInvocation>(qk::URL::URLWithString(url), method);
    qk::Dictionary values;
    qk::Array order;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string name = "p" + std::to_string(i);
        values.set(name, arguments[i]);
        order.emplace_back(name);
    }
    call->setParameters(&values, &order);
    return call;
}

class XMLRPCPeersTest : public testing::TestWithParam<XMLRPCPeersServer> {
protected:
    // Starts the server of the parameter; the test then skips or fails when it cannot.
    void startServer() {
        if (GetParam() == XMLRPCPeersServer::Python) {
            QK_START_PEER(python_, qk::test::xmlrpcServerStarter());
            url_ = python_->url();
        } else {
            QK_START_PEER(xmlrpcC_, qk::test::startXMLRPCCServer);
            url_ = qk::test::xmlrpcCServerURL(*xmlrpcC_);
        }
    }

    // Python keeps doubles exactly; xmlrpc-c may be one unit in the last place off.
    uint64_t allowedUlps() const { return GetParam() == XMLRPCPeersServer::XmlrpcC ? 1 : 0; }

    std::vector<const XMLRPCPeersCase*> cases() const {
        std::vector<const XMLRPCPeersCase*> out;
        for (const XMLRPCPeersCase& c : valueCases())
            if (GetParam() == XMLRPCPeersServer::Python || c.toXmlrpcC) out.push_back(&c);
        return out;
    }

    std::string url_;

private:
    std::unique_ptr<qk::test::XMLRPCServer> python_;
    std::unique_ptr<qk::test::PeerProcess> xmlrpcC_;
};

TEST_P(XMLRPCPeersTest, EveryValueKindComesBackThroughInvoke) {
    startServer();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const XMLRPCPeersCase* c : cases()) {
        SCOPED_TRACE(c->name);
        auto call = makeCall(url_, "echo", {c->value});
        expectEchoed(call->invoke(), c->value, allowedUlps());
    }
}

// The calls scheduled on this thread's run loop, in a mode of the test's own, all in flight at
// once: the callbacks bring each value back to its own call.
TEST_P(XMLRPCPeersTest, EveryValueKindComesBackOnARunLoop) {
    startServer();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string mode = "XMLRPCPeersTestMode";
    const qk::RunLoopRef runLoop = qk::RunLoop::current();
    const std::vector<const XMLRPCPeersCase*> all = cases();
    std::vector<std::unique_ptr<QD_XMLRPCQD_WebServiceMethodInvocation>> calls;
    std::vector<std::optional<qk::Dictionary>> results(all.size());
    size_t done = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        calls.push_back(makeCall(url_, "echo", {all[i]->value}));
        calls.back()->setCallback(
            [&results, &done, i](QD_CPlusKXObject*, void*, qk::Dictionary result) {
                if (!results[i]) ++done;
                results[i] = std::move(result);
            },
            nullptr);
        calls.back()->scheduleWithRunLoop(runLoop, mode);
    }
    // A limit so that a lost callback fails the test instead of hanging it; not a speed check.
    for (int round = 0; round < 1200 && done < all.size(); ++round) runLoop->runMode(mode, 0.5, true);
    for (auto& call : calls) call->unscheduleFromRunLoop(runLoop, mode);
    ASSERT_EQ(done, all.size()) << "callbacks missing";
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i]->name);
        expectEchoed(*results[i], all[i]->value, allowedUlps());
    }
}

// The server's own faults: the code and the text it raised reach the result unchanged.
TEST_P(XMLRPCPeersTest, ServerFaultCodeAndTextReachTheResult) {
    startServer();
    if (IsSkipped() || HasFatalFailure()) return;
    const struct {
        int32_t code;
        const char* text;
    } faults[] = {
        {7, "plain text"},
        {-32601, "markup <b>bold</b> & ]]> \"quoted\""},
        {std::numeric_limits<int32_t>::max(), "non-ASCII: Zoë, 日本語"},
        {std::numeric_limits<int32_t>::min(), "lowest code"},
        {42, ""},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.text);
        auto call = makeCall(url_, "fault", {qk::Value::int32(fault.code), qk::Value(fault.text)});
        const qk::Dictionary result = call->invoke();
        ASSERT_TRUE(result.contains(QD_kWSResultIsFault)) << qk::Value(result).description();
        EXPECT_FALSE(result.contains(QD_kWSMethodInvocationResult));
        ASSERT_TRUE(result.find(QD_kWSFaultCode));
        EXPECT_EQ(*result.find(QD_kWSFaultCode), qk::Value::int32(fault.code));
        ASSERT_TRUE(result.find(QD_kWSFaultString));
        EXPECT_EQ(*result.find(QD_kWSFaultString), qk::Value(fault.text));
    }
}

INSTANTIATE_TEST_SUITE_P(XMLRPCPeers, XMLRPCPeersTest,
                         testing::Values(XMLRPCPeersServer::Python, XMLRPCPeersServer::XmlrpcC),
                         [](const testing::TestParamInfo<XMLRPCPeersServer>& info) {
                             return std::string(serverName(info.param));
                         });

}  // namespace
