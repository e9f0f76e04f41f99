// The XML-RPC entry points of the facades: request documents, reply dictionaries, errors.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dav/DAVRequest.h"
#include "support/XMLRPCServers.h"
#include "webservices/XMLRPCMethodInvocation.h"
#include "webservices/XMLRPCProtocolHandler.h"
#include "webservices/ZVXMLRPCHelper.h"

namespace {

std::string reply(const std::string& value) {
    return "<?xml version=\"1.0\"?>\n<methodResponse>\n <params>\n  <param><value>" + value +
           "</value></param>\n </params>\n</methodResponse>\n";
}
std::string faultReply(const std::string& code, const std::string& text) {
    return "<methodResponse><fault><value><struct>"
           "<member><name>faultCode</name><value>" + code + "</value></member>"
           "<member><name>faultString</name><value><string>" + text + "</string></value></member>"
           "</struct></value></fault></methodResponse>";
}

struct ReplyCase {
    const char* what;
    std::string body;
    std::optional<int32_t> faultCode;         // nullopt: a result
    std::optional<int32_t> extraError;        // "/FaultExtra" "error" when present
    qk::Dictionary dictionaryFromResponse;    // createDictionaryFromResponse
};

TEST(XMLRPCHelperReplies, TableOfReplies) {
    const qk::Dictionary structResult{{"name", "n"}, {"size", 3}};
    const ReplyCase cases[] = {
        {"a fault", faultReply("<int>4</int>", "no such thing"), 4, std::nullopt, {}},
        {"a fault, i4 and spaced", faultReply(" <i4> 4 </i4> ", "x"), 4, std::nullopt, {}},
        {"not XML at all", "this is <b>no</b> XML", -65794, -65795, {}},
        {"XML but not a reply", "<html><body/></html>", -65794, -65795, {}},
        {"empty", "", -65794, -65795, {}},
        {"a struct", reply("<struct><member><name>name</name><value>n</value></member>"
                           "<member><name>size</name><value><int>3</int></value></member></struct>"),
         std::nullopt, std::nullopt, structResult},
        // Not a struct: the dictionary has no entries to give, and the call must not throw.
        {"an integer", reply("<int>5</int>"), std::nullopt, std::nullopt, {}},
        {"an array", reply("<array><data><value>a</value></data></array>"), std::nullopt, std::nullopt, {}},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        const qk::Data body = qk::Data::fromString(c.body);
        std::optional<qk::Dictionary> dictionary = ZV_ZVXMLRPCHelper::createReplyDictionaryFromResponse(&body);
        ASSERT_TRUE(dictionary);
        std::shared_ptr<ZV_AYError> error = ZV_ZVXMLRPCHelper::errorFromReplyDictionary(&*dictionary);
        if (c.faultCode) {
            EXPECT_EQ(dictionary->get("/QD_kWSResultIsFault"), qk::Value(true));
            EXPECT_EQ(dictionary->get("/FaultCode"), qk::Value(*c.faultCode));
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), "DAVXMLRPCDomain");
            EXPECT_EQ(error->code(), *c.faultCode);
            EXPECT_FALSE(error->userInfo());
        } else {
            EXPECT_FALSE(dictionary->contains("/QD_kWSResultIsFault"));
            EXPECT_TRUE(dictionary->contains("/Result"));
            EXPECT_EQ(error, nullptr);
        }
        if (c.extraError) {
            const qk::Dictionary* extra = dictionary->dictionaryFor("/FaultExtra");
            ASSERT_TRUE(extra);
            EXPECT_EQ(extra->get("error"), qk::Value(*c.extraError));
            EXPECT_EQ(extra->get("domain"), qk::Value(-1));
            EXPECT_EQ(dictionary->get("/FaultString"), qk::Value("/KXStreamFault"));
        }
        qk::Dictionary entries;
        EXPECT_NO_THROW(entries = ZV_ZVXMLRPCHelper::createDictionaryFromResponse(body));
        EXPECT_EQ(entries, c.dictionaryFromResponse);
        // A fault never passes for an empty answer: the entries come with its error.
        std::shared_ptr<ZV_AYError> fault = ZV_AYError::errorWithDomain("stale", 1);
        entries = ZV_ZVXMLRPCHelper::createDictionaryFromResponse(body, &fault);
        EXPECT_EQ(entries, c.dictionaryFromResponse);
        if (c.faultCode) {
            ASSERT_TRUE(fault);
            EXPECT_EQ(fault->domain(), "DAVXMLRPCDomain");
            EXPECT_EQ(fault->code(), *c.faultCode);
        } else {
            EXPECT_EQ(fault, nullptr);
        }
    }
    EXPECT_FALSE(ZV_ZVXMLRPCHelper::createReplyDictionaryFromResponse(nullptr));
}

TEST(XMLRPCHelperErrors, FaultKeysMakeTheError) {
    struct Case {
        const char* what;
        std::optional<qk::Dictionary> reply;
        std::optional<int32_t> code;  // nullopt: no error
    } cases[] = {
        {"null", std::nullopt, std::nullopt},
        {"neither key", qk::Dictionary{{"/Result", 1}}, std::nullopt},
        {"only the string", qk::Dictionary{{"/FaultString", "why"}}, 0},
        {"only the code", qk::Dictionary{{"/FaultCode", 7}}, 7},
        {"a 64-bit code", qk::Dictionary{{"/FaultCode", qk::Value::int64(-12)}}, -12},
        {"a code as text", qk::Dictionary{{"/FaultCode", " 42"}, {"/FaultString", "x"}}, 42},
        {"a code that is no number", qk::Dictionary{{"/FaultCode", qk::Dictionary{}}}, 0},
    };
    for (const Case& c : cases) {
        std::shared_ptr<ZV_AYError> error = ZV_ZVXMLRPCHelper::errorFromReplyDictionary(c.reply ? &*c.reply : nullptr);
        ASSERT_EQ(error != nullptr, c.code.has_value()) << c.what;
        if (error) {
            EXPECT_EQ(error->domain(), ZV_DAVXMLRPCDomain) << c.what;
            EXPECT_EQ(error->code(), *c.code) << c.what;
        }
    }
}

TEST(XMLRPCHelperRequests, OneParameterPerNameOfTheOrderInItsPlace) {
    const qk::Dictionary parameters{{"user", "ann"}, {"count", 2}, {"unused", true}};
    const qk::Array order{"count", "missing", "user"};
    qk::DataRef document = ZV_ZVXMLRPCHelper::createXMLFrom(parameters, order, "principal.lookup");
    ASSERT_TRUE(document);
    QD_XMLRPCProtocolHandler reader;
    std::optional<std::string> error;
    std::optional<qk::Dictionary> request = reader.parsePostData(document->view(), QD_TextEncoding::UTF8, &error);
    ASSERT_TRUE(request) << error.value_or("");
    EXPECT_EQ(request->get("/WSMethodName"), qk::Value("principal.lookup"));
    const qk::Dictionary* read = request->dictionaryFor("/WSMethodParameters");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 3u) << document->toString();  // "missing" still has its place
    EXPECT_EQ(read->get("anon0"), qk::Value(2));
    EXPECT_EQ(read->get("anon2"), qk::Value("ann"));

    // A value XML-RPC cannot carry gives no document rather than another one.
    EXPECT_FALSE(ZV_ZVXMLRPCHelper::createXMLFrom({{"n", qk::Value::int64(int64_t{1} << 40)}}, {"n"}, "m"));
}

// The body a real server sends, as the transport captured it.
std::string bodyFromServer(const std::string& url, const std::string& method, qk::Array arguments) {
    auto call = std::make_unique<QD_XMLRPCQD_WebServiceMethodInvocation>(qk::URL::URLWithString(url), method);
    qk::Dictionary values;
    qk::Array order;
    for (size_t i = 0; i < arguments.size(); ++i) {
        values.set("p" + std::to_string(i), arguments[i]);
        order.emplace_back("p" + std::to_string(i));
    }
    call->setParameters(&values, &order);
    call->setProperty("/WSDebugInBody", qk::Value(true));
    const qk::Dictionary result = call->invoke();
    const std::string* body = result.stringFor("/WSDebugInBody");
    return body ? *body : std::string();
}

// A real server's fault and a non-XML body, read the way the facades read an HTTP reply body.
TEST(XMLRPCHelperPeer, FaultAndNonXMLBodiesFromThePythonServer) {
    std::unique_ptr<qk::test::XMLRPCServer> server;
    QK_START_PEER(server, qk::test::xmlrpcServerStarter());

    const std::string fault = bodyFromServer(server->url(), "fault", {4, "no such principal"});
    ASSERT_NE(fault.find("<fault>"), std::string::npos) << fault;
    const qk::Data faultBody = qk::Data::fromString(fault);
    std::optional<qk::Dictionary> faultReply = ZV_ZVXMLRPCHelper::createReplyDictionaryFromResponse(&faultBody);
    ASSERT_TRUE(faultReply);
    EXPECT_EQ(faultReply->get("/FaultCode"), qk::Value(4));
    EXPECT_EQ(faultReply->get("/FaultString"), qk::Value("no such principal"));
    std::shared_ptr<ZV_AYError> error = ZV_ZVXMLRPCHelper::errorFromReplyDictionary(&*faultReply);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "DAVXMLRPCDomain");
    EXPECT_EQ(error->code(), 4);
    EXPECT_TRUE(ZV_ZVXMLRPCHelper::createDictionaryFromResponse(faultBody).empty());

    const std::string html = bodyFromServer(server->url("/html"), "echo", {1});
    ASSERT_FALSE(html.empty());
    const qk::Data htmlBody = qk::Data::fromString(html);
    std::optional<qk::Dictionary> htmlReply = ZV_ZVXMLRPCHelper::createReplyDictionaryFromResponse(&htmlBody);
    ASSERT_TRUE(htmlReply);
    EXPECT_EQ(htmlReply->get("/FaultCode"), qk::Value(-65794));
    ASSERT_TRUE(htmlReply->dictionaryFor("/FaultExtra"));
    EXPECT_EQ(htmlReply->dictionaryFor("/FaultExtra")->get("error"), qk::Value(-65795));
    std::shared_ptr<ZV_AYError> htmlError = ZV_ZVXMLRPCHelper::errorFromReplyDictionary(&*htmlReply);
    ASSERT_TRUE(htmlError);
    EXPECT_EQ(htmlError->code(), -65794);

    const std::string echoed = bodyFromServer(server->url(), "echo", {qk::Dictionary{{"a", 1}, {"b", "two"}}});
    const qk::Data echoBody = qk::Data::fromString(echoed);
    EXPECT_EQ(ZV_ZVXMLRPCHelper::createDictionaryFromResponse(echoBody), (qk::Dictionary{{"a", 1}, {"b", "two"}}));
}

}  // namespace
