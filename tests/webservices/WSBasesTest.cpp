#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WSXmlTestSupport.h"
#include "webservices/WSKeys.h"
#include "webservices/WSXMLHelpers.h"
#include "webservices/XMLRPCMethodInvocation.h"
#include "webservices/XMLRPCProtocolHandler.h"

namespace {

// Counts retains and releases of a host's context info.
struct CountedInfo {
    int retains = 0;
    int releases = 0;
};
void* retainInfo(void* info) {
    ++static_cast<CountedInfo*>(info)->retains;
    return info;
}
void releaseInfo(void* info) { ++static_cast<CountedInfo*>(info)->releases; }

QD_WSSerializationOverride writes(std::string text) {
    return [text](QD_CPlusKXObject*, const qk::Value&) { return std::optional<std::string>(text); };
}

TEST(WSBasesProperties, ParentIsAskedFirstAndNullRemoves) {
    QD_XMLRPCProtocolHandler parent;
    QD_XMLRPCProtocolHandler child;
    child.setParent(&parent);
    child.setProperty("k", qk::Value("child"));
    child.setProperty("own", qk::Value(1));
    EXPECT_EQ(child.getProperty("k"), qk::Value("child"));
    parent.setProperty("k", qk::Value("parent"));
    EXPECT_EQ(child.getProperty("k"), qk::Value("parent"));
    EXPECT_EQ(child.getProperty("own"), qk::Value(1));
    child.setProperty("own", std::nullopt);
    EXPECT_FALSE(child.getProperty("own"));
    EXPECT_FALSE(child.properties().contains("own"));
    child.setProperty("null", qk::Value());
    EXPECT_EQ(child.getProperty("null"), qk::Value());
    child.addProperties(qk::Dictionary{{"k", "added"}, {"new", 2}});
    EXPECT_EQ(child.properties().get("k"), qk::Value("child"));
    EXPECT_EQ(child.properties().get("new"), qk::Value(2));
}

TEST(WSBasesOverrides, ChildWinsOverParentForTheSameType) {
    CountedInfo info;
    const QD_WSClientContext context{0, &info, retainInfo, releaseInfo, nullptr};
    {
        QD_XMLRPCProtocolHandler parent;
        QD_XMLRPCProtocolHandler child;
        child.setParent(&parent);
        EXPECT_EQ(parent.addSerializationOverride(eWSStringType, writes("<string>parent</string>"), &context), 0);
        parent.addSerializationOverride(eWSIntegerType, writes("<i4>99</i4>"), nullptr);
        EXPECT_EQ(child.addSerializationOverride(eWSStringType, writes("<string>child</string>"), &context), 0);
        EXPECT_EQ(info.retains, 2);
        EXPECT_EQ(child.seriailizeOverride(qk::Value("x")), "<string>child</string>");
        EXPECT_EQ(child.seriailizeOverride(qk::Value(1)), "<i4>99</i4>");
        EXPECT_EQ(child.seriailizeOverride(qk::Value(1.5)), std::nullopt);
        EXPECT_EQ(parent.seriailizeOverride(qk::Value("x")), "<string>parent</string>");
        // The writer puts the override's text in place of the value's content.
        const qk::Value array(qk::Array{"x", 2, 2.5});
        const std::string written = child.createReply(nullptr, &array, nullptr)->toString();
        EXPECT_NE(written.find("<string>child</string>"), std::string::npos);
        EXPECT_NE(written.find("<i4>99</i4>"), std::string::npos);
        EXPECT_NE(written.find("<double>2.5</double>"), std::string::npos);
    }
    EXPECT_EQ(info.releases, 2);
}

TEST(WSBasesOverrides, DeserializationPatterns) {
    QD_XMLRPCProtocolHandler parent;
    QD_XMLRPCProtocolHandler child;
    child.setParent(&parent);
    const auto tree = QD_parseXML("<a:thing xmlns:a=\"urn:x\"/>", true, QD_TextEncoding::UTF8, nullptr);
    ASSERT_TRUE(tree);
    const QD_XMLTreeRef element = tree->firstChild();
    QD_AutoDict scope;
    QD_xmlQD_GetElementNamespaces(element, scope);
    const auto answer = [](int n) {
        return [n](QD_CPlusKXObject*, const QD_XMLTreeRef&, const QD_XMLTreeRef&) {
            return std::optional<qk::Value>(n);
        };
    };
    EXPECT_FALSE(child.deserilizeOverride(element, scope, std::nullopt, tree));
    child.addDeserializationOverride("urn:other", "thing", answer(1), nullptr);
    EXPECT_FALSE(child.deserilizeOverride(element, scope, std::nullopt, tree));
    child.addDeserializationOverride("URN:X", "THING", answer(2), nullptr);
    EXPECT_EQ(child.deserilizeOverride(element, scope, std::nullopt, tree), qk::Value(2));
    parent.addDeserializationOverride("*", "", answer(3), nullptr);
    EXPECT_EQ(child.deserilizeOverride(element, scope, std::nullopt, tree), qk::Value(3));
}

TEST(WSBasesResult, BecomeFaultForms) {
    struct Case {
        const char* name;
        std::function<void(QD_WebServiceResult&)> make;
        qk::Value faultString;
        qk::Value faultCode;
        std::optional<qk::Value> extra;
    };
    const qk::Data detail = qk::Data::fromString("details");
    const std::vector<Case> cases = {
        {"message", [](QD_WebServiceResult& r) { r.becomeFault("oops"); }, qk::Value("/KXStreamFault"),
         qk::Value(-65794), qk::Value(qk::Dictionary{{"msg", "oops"}, {"domain", 2}, {"error", -65794}})},
        {"message and stream error", [](QD_WebServiceResult& r) { r.becomeFault("Timed Out", -1, -65796); },
         qk::Value("/KXStreamFault"), qk::Value(-65794),
         qk::Value(qk::Dictionary{{"msg", "Timed Out"}, {"domain", -1}, {"error", -65796}})},
        {"stream error", [](QD_WebServiceResult& r) { r.becomeFault(qk::StreamError{1, 61}); },
         qk::Value("/KXStreamFault"), qk::Value(-65794),
         qk::Value(qk::Dictionary{{"msg", "Stream Error"}, {"domain", 1}, {"error", 61}})},
        {"peer fault with detail",
         [&](QD_WebServiceResult& r) { r.becomeFault("Server said no", 7, &detail, QD_TextEncoding::UTF8); },
         qk::Value("Server said no"), qk::Value(7), qk::Value("details")},
        {"peer fault without detail",
         [](QD_WebServiceResult& r) { r.becomeFault("no", 8, nullptr, QD_TextEncoding::UTF8); }, qk::Value("no"),
         qk::Value(8), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QD_WebServiceResult result;
        c.make(result);
        const qk::Dictionary& d = result.dictionary();
        EXPECT_EQ(d.get(QD_kWSResultIsFault), qk::Value(true));
        EXPECT_EQ(d.get(QD_kWSFaultString), c.faultString);
        EXPECT_EQ(d.get(QD_kWSFaultCode), c.faultCode);
        EXPECT_EQ(d.get(QD_kWSFaultCode).kind(), qk::Value::Kind::Int32);
        if (c.extra)
            EXPECT_EQ(d.get(QD_kWSFaultExtra), *c.extra);
        else
            EXPECT_FALSE(d.contains(QD_kWSFaultExtra));
    }
    QD_WebServiceResult numbered;
    numbered.addNumberToResult("n", 3);
    EXPECT_EQ(numbered.dictionary().get("n"), qk::Value(3));
}

TEST(WSBasesMethodCall, SetParametersOrders) {
    QD_XMLRPCQD_WebServiceMethodInvocation call(qk::URL::URLWithString("http://example.invalid/RPC2"), "m");
    std::optional<qk::Dictionary> values;
    std::optional<qk::Array> order;
    call.getParameters(&values, &order);
    EXPECT_FALSE(values);
    EXPECT_FALSE(order);
    const qk::Dictionary given{{"z", 1}, {"a", 2}};
    call.setParameters(&given, nullptr);
    call.getParameters(&values, &order);
    EXPECT_EQ(values, given);
    EXPECT_EQ(order, (qk::Array{"z", "a"}));
    const qk::Array explicitOrder{"a"};
    call.setParameters(&given, &explicitOrder);
    call.getParameters(nullptr, &order);
    EXPECT_EQ(order, explicitOrder);
    call.setParameters(nullptr, nullptr);
    call.getParameters(&values, &order);
    EXPECT_FALSE(values);
    EXPECT_FALSE(order);
}

TEST(WSBasesMethodCall, AgreementRoundTrip) {
    QD_XMLRPCQD_WebServiceMethodInvocation call(qk::URL::URLWithString("http://example.invalid:8080/RPC2"), "a.b");
    const qk::Dictionary values{{"p", qk::Array{1, "x"}}, {"q", qk::Dictionary{{"k", true}}}};
    const qk::Array order{"q", "p"};
    call.setParameters(&values, &order);
    call.setProperty("QD_kWSMethodInvocationTimeoutValue", qk::Value(5));
    const qk::Dictionary agreement = call.copyAgreement();
    EXPECT_EQ(agreement.get(QD_kWSAgreementProtocolType), qk::Value("XML-RPC"));
    EXPECT_EQ(agreement.get(QD_kWSAgreementServiceURL), qk::Value("http://example.invalid:8080/RPC2"));

    QD_XMLRPCQD_WebServiceMethodInvocation again(agreement);
    EXPECT_EQ(again.methodName(), "a.b");
    ASSERT_TRUE(again.getServiceURL());
    EXPECT_EQ(again.getServiceURL()->absoluteString(), "http://example.invalid:8080/RPC2");
    std::optional<qk::Dictionary> valuesBack;
    std::optional<qk::Array> orderBack;
    again.getParameters(&valuesBack, &orderBack);
    EXPECT_EQ(valuesBack, values);
    EXPECT_EQ(orderBack, order);
    EXPECT_EQ(again.getProperty("QD_kWSMethodInvocationTimeoutValue"), qk::Value(5));
    EXPECT_EQ(again.copyAgreement(), agreement);
    // The same request document from both.
    EXPECT_EQ(again.constructMessage(nullptr, nullptr)->toString(), call.constructMessage(nullptr, nullptr)->toString());
}

TEST(WSBasesMethodCall, MessageAndReplyUseTheCallsOverrides) {
    QD_XMLRPCQD_WebServiceMethodInvocation call(qk::URL::URLWithString("http://example.invalid/"), "m");
    call.addSerializationOverride(eWSStringType, writes("<string>overridden</string>"), nullptr);
    const qk::Dictionary values{{"s", "x"}};
    call.setParameters(&values, nullptr);
    std::optional<std::string> contentType = "stale";
    std::optional<std::string> error;
    const auto message = call.constructMessage(&contentType, &error);
    ASSERT_TRUE(message);
    EXPECT_FALSE(contentType);
    EXPECT_FALSE(error);
    EXPECT_NE(message->toString().find("<string>overridden</string>"), std::string::npos);
    const qk::Dictionary tooWide{{"n", qk::Value::int64(1LL << 33)}};
    call.setParameters(&tooWide, nullptr);
    EXPECT_FALSE(call.constructMessage(nullptr, &error));
    EXPECT_TRUE(error);

    const auto tree = QD_parseXML("<methodResponse><params><param><value><int>4</int></value></param></params>"
                                  "</methodResponse>",
                                  true, QD_TextEncoding::UTF8, nullptr);
    QD_WebServiceResult result;
    call.parseReply(result, tree);
    EXPECT_EQ(result.dictionary().get(QD_kWSMethodInvocationResult), qk::Value(4));
    EXPECT_NE(call.getSource(), nullptr);
}

TEST(WSBasesMethodCall, CallbackGetsACopyAndContextIsKept) {
    CountedInfo info;
    const QD_WSClientContext context{0, &info, retainInfo, releaseInfo, nullptr};
    std::vector<qk::Dictionary> received;
    {
        QD_XMLRPCQD_WebServiceMethodInvocation call(nullptr, std::nullopt);
        QD_WebServiceResult result;
        result.dictionary().set(QD_kWSMethodInvocationResult, "r");
        call.doCallback(result);  // none set: nothing happens
        call.setCallback(
            [&](QD_CPlusKXObject* handle, void* passed, qk::Dictionary dictionary) {
                EXPECT_EQ(handle, nullptr);
                EXPECT_EQ(passed, &info);
                received.push_back(std::move(dictionary));
            },
            &context);
        EXPECT_EQ(info.retains, 1);
        call.doCallback(result);
        call.setCallback(nullptr, &context);  // the old context is let go of
        EXPECT_EQ(info.releases, 1);
        EXPECT_EQ(info.retains, 2);
    }
    EXPECT_EQ(info.releases, 2);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].get(QD_kWSMethodInvocationResult), qk::Value("r"));
}

}  // namespace
