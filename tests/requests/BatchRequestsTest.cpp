// The batch path requests: their bodies and headers byte for byte, the lock tokens they send,
// the paths they refuse, and the reading of replies into per-resource errors, from fixture
// documents and over real HTTP against the reply peer.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dav/DAVSession.h"
#include "platform/Log.h"
#include "requests/KovraSessionServices.h"
#include "requests/QDBatchRequests.h"
#include "requests/QDResourceErrors.h"
#include "QuindleKit/ZVKeys.h"
#include "runtime/ZVUtilities.h"
#include "support/Peers.h"
#include "support/Watchdog.h"
#include "support/KovraServicesStandIn.h"

using namespace qk;
using namespace qk::test;

namespace {

using StandInServices = StandInKovraServices;

std::shared_ptr<StandInServices> standIn(int port = 9) { return StandInKovraServices::onLoopback(port); }

std::string bodyOf(const ZV_DAVRequest& request) {
    auto body = request.requestBodyData();
    return body ? body->toString() : std::string();
}

std::optional<std::string> headerOf(const ZV_DAVRequest& request, const std::string& name) {
    const Dictionary headers = request.requestHeaders();
    const std::string* value = headers.stringFor(name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// Records {"HttpStatusCode": code} (and "Properties" when given) in a compact text, so that
// a table can name the expected result: "/a: 409 403; /b: 424{urn:x:=[p,q]}".
std::string summary(const Dictionary& errors) {
    std::string out;
    for (const auto& [path, records] : errors) {
        if (!out.empty()) out += "; ";
        out += path + ":";
        for (const auto& record : records.asArray()) {
            const Dictionary& r = record.asDictionary();
            out += " " + std::to_string(r.get(ZV_kZVHttpStatusCode).asInt32());
            if (const Dictionary* properties = r.dictionaryFor(ZV_kZVProperties)) {
                out += "{";
                bool first = true;
                for (const auto& [ns, names] : *properties) {
                    if (!first) out += ",";
                    first = false;
                    out += ns + "=[";
                    for (size_t i = 0; i < names.asArray().size(); ++i)
                        out += (i ? "," : "") + names.asArray()[i].asString();
                    out += "]";
                }
                out += "}";
            }
        }
    }
    return out;
}

const char* const kRI = "http://kovra.zolvane.com/_namespace/set/";

}  // namespace

// --- request messages ----------------------------------------------------------------------------

TEST(BatchRequests, MakePathsSendsOneInstructionPerPathWithoutIfWhenNothingIsLocked) {
    auto services = standIn();
    auto request = ZV_QDMkpathsRequest::mkpathsRequestWithKovraSession(services, {"/a/b", "/c"});
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->method(), "POST");
    EXPECT_EQ(request->uri(), "/member/");
    EXPECT_EQ(bodyOf(*request),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<x0:request-instructions-set xmlns:x0=\"http://kovra.zolvane.com/_namespace/set/\">"
              "<x0:request-instructions><x0:action>QDMKPATH</x0:action><x0:href>/member/a/b</x0:href>"
              "<x0:success-codes>207</x0:success-codes></x0:request-instructions>"
              "<x0:request-instructions><x0:action>QDMKPATH</x0:action><x0:href>/member/c</x0:href>"
              "<x0:success-codes>207</x0:success-codes></x0:request-instructions>"
              "</x0:request-instructions-set>");
    EXPECT_EQ(headerOf(*request, "X-Webdav-Method"), "QDMKPATHS");
    EXPECT_EQ(headerOf(*request, "Content-Type"), "text/xml");
    EXPECT_EQ(headerOf(*request, "If"), std::nullopt);
    EXPECT_TRUE(request->lockTokens().empty());
}

TEST(BatchRequests, SetPropertiesSendsEachPathsPropertyUpdate) {
    auto services = standIn();
    Dictionary props;
    props.set("/doc", Dictionary{{"urn:x:", Dictionary{{"color", "red & blue"}, {"old", ZV_kZVRemoveProp}}}});
    props.set("/b", Dictionary{{"DAV:", Dictionary{{"displayname", "B"}}}});
    auto request = ZV_QDSetPropertiesRequest::setPropertiesRequestWithKovraSession(services, props);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->uri(), "/member/");
    EXPECT_EQ(bodyOf(*request),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<x0:request-instructions-set xmlns:x0=\"http://kovra.zolvane.com/_namespace/set/\" "
              "xmlns:x1=\"DAV:\" xmlns:x2=\"urn:x:\">"
              "<x0:request-instructions><x0:action>PROPPATCH</x0:action><x0:href>/member/doc</x0:href>"
              "<x0:success-codes>207</x0:success-codes>"
              "<x1:propertyupdate><x1:set><x1:prop><x2:color>red &amp; blue</x2:color></x1:prop></x1:set>"
              "<x1:remove><x1:prop><x2:old/></x1:prop></x1:remove></x1:propertyupdate>"
              "</x0:request-instructions>"
              "<x0:request-instructions><x0:action>PROPPATCH</x0:action><x0:href>/member/b</x0:href>"
              "<x0:success-codes>207</x0:success-codes>"
              "<x1:propertyupdate><x1:set><x1:prop><x1:displayname>B</x1:displayname></x1:prop></x1:set>"
              "</x1:propertyupdate></x0:request-instructions>"
              "</x0:request-instructions-set>");
    EXPECT_EQ(headerOf(*request, "X-Webdav-Method"), "QDPATCHPATHS");
    EXPECT_EQ(headerOf(*request, "Content-Type"), "text/xml");
    EXPECT_EQ(headerOf(*request, "If"), std::nullopt);
}

TEST(BatchRequests, HrefsAreTheQuotedServicePaths) {
    auto services = standIn();
    services->owner = "m e";
    auto request = ZV_QDMkpathsRequest::mkpathsRequestWithKovraSession(services, {"/a b/c#d?e&f=g+h", "/caf\xc3\xa9<"});
    ASSERT_NE(request, nullptr);
    const std::string body = bodyOf(*request);
    EXPECT_NE(body.find("<x0:href>/m%20e/a%20b/c%23d%3Fe%26f%3Dg%2Bh</x0:href>"), std::string::npos) << body;
    EXPECT_NE(body.find("<x0:href>/m%20e/caf%C3%A9%3C</x0:href>"), std::string::npos) << body;
    EXPECT_EQ(request->uri(), "/m%20e/");
}

TEST(BatchRequests, NothingIsMadeWhenAPathOrTheRootIsRefused) {
    auto services = standIn();
    auto refusesRoot = standIn();
    refusesRoot->refused = {"/"};
    auto noSession = standIn();
    noSession->session = nullptr;
    Dictionary good{{"/a", Dictionary{{"DAV:", Dictionary{{"displayname", "a"}}}}}};
    Dictionary refused = good;
    refused.set("/a/../../other", Dictionary{{"DAV:", Dictionary{{"displayname", "x"}}}});
    Dictionary notADictionary = good;
    notADictionary.set("/b", "text");
    struct Case {
        const char* what;
        ZV_DAVRequest::Ref request;
    };
    const Case cases[] = {
        {"make-paths, a refused path",
         ZV_QDMkpathsRequest::mkpathsRequestWithKovraSession(services, {"/a", "/a/../../other", "/c"})},
        {"make-paths, no storage session", ZV_QDMkpathsRequest::mkpathsRequestWithKovraSession(nullptr, {"/a"})},
        {"make-paths, no WebDAV session", ZV_QDMkpathsRequest::mkpathsRequestWithKovraSession(noSession, {"/a"})},
        {"make-paths, the root refused", ZV_QDMkpathsRequest::mkpathsRequestWithKovraSession(refusesRoot, {"/a"})},
        {"set-properties, a refused path",
         ZV_QDSetPropertiesRequest::setPropertiesRequestWithKovraSession(services, refused)},
        {"set-properties, a value that is no dictionary",
         ZV_QDSetPropertiesRequest::setPropertiesRequestWithKovraSession(services, notADictionary)},
        {"set-properties, no storage session",
         ZV_QDSetPropertiesRequest::setPropertiesRequestWithKovraSession(nullptr, good)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.request, nullptr) << c.what;
    EXPECT_NE(ZV_QDSetPropertiesRequest::setPropertiesRequestWithKovraSession(services, good), nullptr);
}

TEST(BatchRequests, IfCarriesEachCachedTokenOnceAndLeavesOutUnsafeOnes) {
    auto services = standIn();
    services->tokens = {{"/member/locked", "opaquelocktoken:1"},
                        {"/member/other/x", "opaquelocktoken:2"},
                        {"/member/bad", "opaquelocktoken:3\r\nX-Injected: yes"}};
    std::vector<std::string> lines;
    std::mutex linesLock;
    auto previous = qk::setLogSink([&](qk::LogPriority, const std::string& line) {
        std::lock_guard guard(linesLock);
        lines.push_back(line);
    });
    auto request = ZV_QDMkpathsRequest::mkpathsRequestWithKovraSession(
        services, {"/locked/a", "/free", "/locked/b/c", "/other/x", "/bad/y", "/locked"});
    qk::setLogSink(previous);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(headerOf(*request, "If"), "(<opaquelocktoken:1>)(<opaquelocktoken:2>)");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("opaquelocktoken:3"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("X-Injected"), std::string::npos) << lines[0];

    EXPECT_EQ(ZV_QDBatchRequest::_lockHeaderWithTokens({}), std::nullopt);
    EXPECT_EQ(ZV_QDBatchRequest::_lockHeaderWithTokens({"a\n"}), std::nullopt);
    EXPECT_EQ(ZV_QDBatchRequest::_lockHeaderWithTokens({"a", std::string("b\0c", 3), "d"}), "(<a>)(<d>)");

    // A copy for a new launch keeps class, paths and tokens.
    auto copy = std::dynamic_pointer_cast<ZV_QDMkpathsRequest>(request->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->paths(), request->paths());
    EXPECT_EQ(copy->lockTokens(), request->lockTokens());
    EXPECT_EQ(bodyOf(*copy), bodyOf(*request));
}

// --- replies ---------------------------------------------------------------------------------------

TEST(BatchReplies, AreReadByExpandedNamesWhateverThePrefixesAndLayout) {
    const std::string ri = kRI;
    struct Case {
        const char* what;
        ZV_QDBatchKind kind;
        std::string reply;
        std::string expected;
    };
    const Case cases[] = {
        {"equal codes merged, each failing code once", ZV_QDBatchKind::MakePaths,
         "<s:response-status-set xmlns:s='" + ri + "' xmlns:D='DAV:'><s:multistatus>"
         "<s:response><D:href>/member/a</D:href><D:status>HTTP/1.1 409 Conflict</D:status></s:response>"
         "<s:response><D:href>/member/a</D:href><D:status>HTTP/1.1 409 Conflict</D:status></s:response>"
         "<s:response><D:href>/member/a</D:href><D:status>HTTP/1.1 403 Forbidden</D:status></s:response>"
         "<s:response><D:href>/member/b</D:href><D:status>HTTP/1.1 201 Created</D:status></s:response>"
         "</s:multistatus></s:response-status-set>",
         "/a: 409 403"},
        {"set-properties: the propstat's status and its properties", ZV_QDBatchKind::SetProperties,
         "<?xml version='1.0'?>\n<response-status-set xmlns='" + ri + "'>\n  <multistatus>\n"
         "    <response>\n      <href xmlns='DAV:'>/member/doc</href>\n"
         "      <propstat xmlns='DAV:'><prop><color xmlns='urn:x:'/><size xmlns='urn:x:'/></prop>\n"
         "        <status>HTTP/1.1 424 Failed Dependency</status></propstat>\n    </response>\n"
         "  </multistatus>\n</response-status-set>\n",
         "/doc: 424{urn:x:=[color,size]}"},
        {"set-properties: every failed response appends, the own status wins", ZV_QDBatchKind::SetProperties,
         "<r:response-status-set xmlns:r='" + ri + "'><r:multistatus xmlns:d='DAV:'>"
         "<r:response><d:href>/member/a</d:href><d:status>HTTP/1.1 403 Forbidden</d:status>"
         "<d:propstat><d:prop><d:getetag/></d:prop><d:status>HTTP/1.1 424 x</d:status></d:propstat></r:response>"
         "<r:response><d:href>/member/a</d:href><d:propstat><d:prop/><d:status>HTTP/1.1 403 x</d:status>"
         "</d:propstat></r:response>"
         "<r:response><d:href>/member/b</d:href><d:propstat><d:prop><d:x/></d:prop>"
         "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></r:response>"
         "</r:multistatus></r:response-status-set>",
         "/a: 403 403"},
        {"hrefs: entities, escapes, absolute URLs and white space", ZV_QDBatchKind::MakePaths,
         "<response-status-set><multistatus xmlns:D='DAV:'>"
         "<response><D:href> /member/x&amp;y%20z </D:href><D:status>HTTP/1.1 423 Locked</D:status></response>"
         "<response><D:href>http://host:8080/member/dir/caf%C3%A9</D:href>"
         "<D:status>\n  HTTP/1.1   507  Insufficient Storage\n</D:status></response>"
         "<response><D:status>HTTP/1.1 500 no path</D:status></response>"
         "<response><D:href>/member/nocode</D:href></response>"
         "<response><D:href>/member/not-dav-status</D:href><status>HTTP/1.1 500 x</status></response>"
         "</multistatus></response-status-set>",
         "/x&y z: 423; /dir/caf\xc3\xa9: 507"},
        {"make-paths reads no propstat status", ZV_QDBatchKind::MakePaths,
         "<response-status-set><multistatus xmlns:D='DAV:'><response><D:href>/member/a</D:href>"
         "<D:propstat><D:status>HTTP/1.1 403 x</D:status></D:propstat></response></multistatus>"
         "</response-status-set>",
         ""},
        {"a status without a code fails its path with the answer's status, and reading goes on",
         ZV_QDBatchKind::MakePaths,
         "<response-status-set><multistatus xmlns:D='DAV:'>"
         "<response><D:href>/member/a</D:href><D:status>HTTP/1.1 409 x</D:status></response>"
         "<response><D:href>/member/b</D:href><D:status>HTTP/1.1</D:status></response>"
         "<response><D:href>/member/c</D:href><D:status>HTTP/1.1 409 x</D:status></response>"
         "</multistatus></response-status-set>",
         "/a: 409; /b: 207; /c: 409"},
        {"several multistatus elements, other elements skipped", ZV_QDBatchKind::MakePaths,
         "<response-status-set xmlns:D='DAV:'><!-- c --><multistatus><response><D:href>/member/a</D:href>"
         "<D:status>HTTP/1.1 404 x</D:status></response></multistatus><other><response><D:href>/member/z"
         "</D:href><D:status>HTTP/1.1 404 x</D:status></response></other><multistatus><response>"
         "<D:href>/member/b</D:href><D:status>HTTP/1.1 404 x</D:status></response></multistatus>"
         "</response-status-set>",
         "/a: 404; /b: 404"},
    };
    for (const auto& c : cases) {
        const Data body = Data::fromString(c.reply);
        auto errors = ZV__batchErrorsFromReply(&body, c.kind, 207);
        ASSERT_TRUE(errors.has_value()) << c.what;
        EXPECT_EQ(summary(*errors), c.expected) << c.what;
    }
}

TEST(BatchReplies, WhatIsNoBatchReplyIsToldApart) {
    const char* const bodies[] = {
        "",
        "<html><body>Bad gateway</body></html>",
        "<D:multistatus xmlns:D='DAV:'><D:response><D:href>/member/a</D:href>"
        "<D:status>HTTP/1.1 200 OK</D:status></D:response></D:multistatus>",
        "not xml at all",
        "<response-status-set><multistatus><response>",  // cut off
    };
    for (const char* text : bodies) {
        const Data body = Data::fromString(text);
        EXPECT_FALSE(ZV__batchErrorsFromReply(&body, ZV_QDBatchKind::MakePaths, 207).has_value()) << text;
        EXPECT_FALSE(ZV__batchErrorsFromReply(&body, ZV_QDBatchKind::SetProperties, 207).has_value()) << text;
    }
    EXPECT_FALSE(ZV__batchErrorsFromReply(nullptr, ZV_QDBatchKind::MakePaths, 207).has_value());
}

// --- exchanges -------------------------------------------------------------------------------------

namespace {

class BatchExchange : public ::testing::Test {
protected:
    void SetUp() override {
        QK_START_PEER(peer_, ([](PeerProcess::Outcome* outcome, std::string* why) {
                          return startPythonPeer("reply_peer.py", {}, outcome, why);
                      }));
    }

    // The peer answers requests below /<name>/ with this reply.
    void script(const std::string& name, const std::string& reply) {
        std::ofstream out(peer_->folder() + "/" + name + ".reply", std::ios::binary);
        out << reply;
    }
    std::string seen(const std::string& name) {
        std::ifstream in(peer_->folder() + "/" + name + ".seen", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::shared_ptr<StandInServices> services(const std::string& owner) {
        auto s = standIn(peer_->port());
        s->owner = owner;
        return s;
    }

    std::unique_ptr<PeerProcess> peer_;
};

}  // namespace

TEST_F(BatchExchange, UnreadableRepliesAfterSuccessFailEveryPath) {
    Watchdog watchdog(60, "batch exchanges");
    const std::string ri = kRI;
    const std::string batchReply =
        "<s:response-status-set xmlns:s='" + ri + "' xmlns:D='DAV:'><s:multistatus><s:response>"
        "<D:href>/NAME/a%20b</D:href><D:status>HTTP/1.1 409 Conflict</D:status></s:response>"
        "<s:response><D:href>/NAME/c</D:href><D:status>HTTP/1.1 201 Created</D:status></s:response>"
        "</s:multistatus></s:response-status-set>";
    struct Case {
        const char* name;
        std::string reply;
        uint32_t status;
        std::string expected;
        std::optional<int32_t> errorCode;  // of "DAVErrorDomain"
    };
    const Case cases[] = {
        {"readable", "207 Multi-Status\r\nContent-Type: text/xml\r\n\r\n" + batchReply, 207, "/a b: 409", {}},
        {"empty200", "200 OK\r\n\r\n", 200, "/a b: 200; /c: 200", {}},
        {"html207", "207 Multi-Status\r\nContent-Type: text/html\r\n\r\n<html>oops</html>", 207,
         "/a b: 207; /c: 207", {}},
        {"plainms", "207 Multi-Status\r\n\r\n<D:multistatus xmlns:D='DAV:'/>", 207, "/a b: 207; /c: 207", {}},
        {"cutoff", "200 OK\r\n\r\n" + batchReply.substr(0, 90), 200, "/a b: 200; /c: 200", {}},
        {"error500", "500 Internal Server Error\r\n\r\n<html>down</html>", 500, "", {}},
        {"missing404", "404 Not Found\r\n\r\n", 404, "", ZV_kDAVErrorNotFound},
    };
    for (const auto& c : cases) {
        std::string reply = c.reply;
        for (auto at = reply.find("NAME"); at != std::string::npos; at = reply.find("NAME"))
            reply.replace(at, 4, c.name);
        script(c.name, reply);
        auto request = ZV_QDMkpathsRequest::mkpathsRequestWithKovraSession(services(c.name), {"/a b", "/c"});
        ASSERT_NE(request, nullptr) << c.name;
        request->dispatch();
        EXPECT_EQ(request->httpStatusCode(), c.status) << c.name;
        EXPECT_EQ(summary(request->_errorsFromResponse()), c.expected) << c.name;
        if (c.errorCode) {
            ASSERT_NE(request->error(), nullptr) << c.name;
            EXPECT_EQ(request->error()->code(), *c.errorCode) << c.name;
        } else {
            EXPECT_EQ(request->error(), nullptr) << c.name;
        }
    }
    // What went over the wire: the POST to the root with the batch's headers and body.
    const std::string sent = seen("readable");
    EXPECT_EQ(sent.rfind("POST /readable/ HTTP/1.1\r\n", 0), 0u) << sent;
    EXPECT_NE(sent.find("\r\nX-Webdav-Method: QDMKPATHS\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\r\nContent-Type: text/xml\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("<x0:href>/readable/a%20b</x0:href>"), std::string::npos) << sent;
}

TEST_F(BatchExchange, SetPropertiesReadsItsReplyAndFailsEveryPathOfAnUnreadableOne) {
    Watchdog watchdog(60, "set-properties exchange");
    const std::string ri = kRI;
    script("props", "207 Multi-Status\r\n\r\n<response-status-set xmlns='" + ri +
                        "'><multistatus><response><href xmlns='DAV:'>/props/doc</href><propstat xmlns='DAV:'>"
                        "<prop><a xmlns='urn:x:'/><b xmlns='urn:x:'/></prop><status>HTTP/1.1 424 x</status>"
                        "</propstat></response></multistatus></response-status-set>");
    script("garbled", "200 OK\r\n\r\n\x1f\x8b not a document");
    Dictionary props{{"/doc", Dictionary{{"urn:x:", Dictionary{{"a", "1"}, {"b", "2"}}}}},
                     {"/other", Dictionary{{"urn:x:", Dictionary{{"a", "3"}}}}}};
    struct Case {
        const char* name;
        std::string expected;
    };
    const Case cases[] = {{"props", "/doc: 424{urn:x:=[a,b]}"}, {"garbled", "/doc: 200; /other: 200"}};
    for (const auto& c : cases) {
        auto request = ZV_QDSetPropertiesRequest::setPropertiesRequestWithKovraSession(services(c.name), props);
        ASSERT_NE(request, nullptr) << c.name;
        request->dispatch();
        EXPECT_EQ(request->error(), nullptr) << c.name;
        EXPECT_EQ(summary(request->_errorsFromResponse()), c.expected) << c.name;
    }
    EXPECT_NE(seen("props").find("\r\nX-Webdav-Method: QDPATCHPATHS\r\n"), std::string::npos);
}

// --- per-resource records of the index and comment operations --------------------------------------

TEST(ResourceErrors, TheCodeGivesTheErrorType) {
    const std::pair<int32_t, int32_t> table[] = {{507, 102}, {401, 101}, {403, 101}, {1000, 101}, {1005, 101},
                                                 {404, 104}, {1404, 104}, {500, 100}, {409, 100}, {0, 100}};
    for (const auto& [code, type] : table) {
        EXPECT_EQ(ZV__errorTypeForResourceCode(code), type) << code;
        const Dictionary record = ZV__resourceErrorRecord(code);
        EXPECT_EQ(record, (Dictionary{{"HttpStatusCode", Value::int32(code)},
                                      {"com.varnell.QuindleKit.ErrorType", Value::int32(type)}}))
            << code;
    }
    EXPECT_EQ(ZV__resourceErrorRecord(std::nullopt), (Dictionary{{"com.varnell.QuindleKit.ErrorType", Value::int32(100)}}));
}
