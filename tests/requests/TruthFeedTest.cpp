// The version feed: the query's message, the reading of feeds from fixture documents, and the
// outcome of real exchanges with the reply peer (304, gzip bodies, unreadable feeds, statuses).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "dav/DAVSession.h"
#include "requests/KovraSessionServices.h"
#include "requests/QDTruthQuery.h"
#include "QuindleKit/ZVKeys.h"
#include "runtime/ZVUtilities.h"
#include "support/Peers.h"
#include "support/Watchdog.h"
#include "support/KovraServicesStandIn.h"

using namespace qk;
using namespace qk::test;

namespace {

std::shared_ptr<StandInKovraServices> standIn(int port = 9) { return StandInKovraServices::onLoopback(port); }

std::optional<std::string> headerOf(const ZV_DAVRequest& request, const std::string& name) {
    const Dictionary headers = request.requestHeaders();
    const std::string* value = headers.stringFor(name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

Array feedRecords(const std::string& text) {
    const Data data = Data::fromString(text);
    ZV_QDTruthFeed feed(&data);
    EXPECT_TRUE(feed.isFeed()) << text;
    return feed.resources();
}

const char* const kEntries =
    "<?xml version='1.0' encoding='utf-8'?>\n"
    "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:q='urn:quindle:property' xmlns:z='urn:z:'>\n"
    "  <title>ignored</title>\n"
    "  <entry>\n"
    "    <title>also ignored</title>\n"
    "    <id>urn:uuid:1234</id>\n"
    "    <link rel='alternate' href='http://host/member/a%20b/c.txt'/>\n"
    "    <q:version content='0x10' props='7'/>\n"
    "    <q:iscollection>0</q:iscollection>\n"
    "    <q:clientid> client-9 </q:clientid>\n"
    "    <z:color>red &amp; blue</z:color>\n"
    "    <z:empty/>\n"
    "    <q:other>kept</q:other>\n"
    "  </entry>\n"
    "  <entry><id>plain-id</id><link href='/member/dir/'/><q:version content='010' props='-1'/>"
    "<q:iscollection>\n 1 \n</q:iscollection></entry>\n"
    "</feed>\n";

}  // namespace

// --- the query ---------------------------------------------------------------------------------

TEST(TruthQuery, IfNoneMatchOnlyWithTheGuidAndBothVersions) {
    struct Case {
        const char* what;
        std::optional<Dictionary> qualifiers;
        std::optional<std::string> ifNoneMatch;
    };
    const Case cases[] = {
        {"all three",
         Dictionary{{"Guid", "ABC"}, {"ContentVersion", Value::int64(12)}, {"PropertiesVersion", Value::int32(7)}},
         "\"<ABC:12:7>\""},
        {"a Guid without versions", Dictionary{{"Guid", "ABC"}}, std::nullopt},
        {"one version missing", Dictionary{{"Guid", "ABC"}, {"ContentVersion", Value::int64(12)}}, std::nullopt},
        {"no qualifiers", std::nullopt, std::nullopt},
        {"a Guid that cannot stand in a tag",
         Dictionary{{"Guid", "A\"B"}, {"ContentVersion", Value::int64(1)}, {"PropertiesVersion", Value::int64(2)}},
         std::nullopt},
        {"a Guid with a line break",
         Dictionary{{"Guid", "A\r\nB"}, {"ContentVersion", Value::int64(1)}, {"PropertiesVersion", Value::int64(2)}},
         std::nullopt},
        {"large versions, unsigned",
         Dictionary{{"Guid", "g"}, {"ContentVersion", Value::int64(INT64_MAX)}, {"PropertiesVersion", Value::int64(-1)}},
         "\"<g:9223372036854775807:18446744073709551615>\""},
    };
    for (const auto& c : cases) {
        auto query = ZV_QDTruthQuery::queryWithKovraSession(standIn(), "/member/dir", c.qualifiers);
        ASSERT_NE(query, nullptr) << c.what;
        EXPECT_EQ(headerOf(*query, "If-None-Match"), c.ifNoneMatch) << c.what;
        EXPECT_EQ(headerOf(*query, "Accept-Encoding"), "gzip") << c.what;
        EXPECT_EQ(query->method(), "GET") << c.what;
    }
}

TEST(TruthQuery, TheQueryStringNamesTheFeedAndTheDepth) {
    struct Case {
        std::optional<Dictionary> qualifiers;
        const char* uri;
    };
    const Case cases[] = {
        {std::nullopt, "/member/a%20b?webdav-method=XOCBIBQQ&sortkey=href&feedfmt=atom&depth=infinity"},
        {Dictionary{{"depth", "1"}}, "/member/a%20b?webdav-method=XOCBIBQQ&sortkey=href&feedfmt=atom&depth=1"},
        {Dictionary{{"depth", "1&x=y"}}, "/member/a%20b?webdav-method=XOCBIBQQ&sortkey=href&feedfmt=atom&depth=1%26x%3Dy"},
        {Dictionary{{"depth", Value::int32(1)}},
         "/member/a%20b?webdav-method=XOCBIBQQ&sortkey=href&feedfmt=atom&depth=infinity"},
    };
    for (const auto& c : cases) {
        auto query = ZV_QDTruthQuery::queryWithKovraSession(standIn(), "/member/a b", c.qualifiers);
        ASSERT_NE(query, nullptr);
        EXPECT_EQ(query->uri(), c.uri);
    }
    EXPECT_EQ(ZV_QDTruthQuery::queryWithKovraSession(nullptr, "/member", std::nullopt), nullptr);
    auto noSession = standIn();
    noSession->session = nullptr;
    EXPECT_EQ(ZV_QDTruthQuery::queryWithKovraSession(noSession, "/member", std::nullopt), nullptr);
}

// --- the feed ------------------------------------------------------------------------------------

TEST(TruthFeed, EntriesBecomeVersionRecords) {
    const Array records = feedRecords(kEntries);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].asDictionary(),
              (Dictionary{{"Properties", Dictionary{{"urn:z:", Dictionary{{"color", "red & blue"}}},
                                                    {"urn:quindle:property", Dictionary{{"other", "kept"}}}}},
                          {"Guid", "1234"},
                          {"Location", "/a b/c.txt"},
                          {"ContentVersion", Value::int64(16)},
                          {"PropertiesVersion", Value::int64(7)},
                          {"IsCollection", false},
                          {"ClientId", "client-9"}}));
    EXPECT_EQ(records[1].asDictionary(), (Dictionary{{"Properties", Dictionary()},
                                                     {"Guid", "plain-id"},
                                                     {"Location", "/dir/"},
                                                     {"ContentVersion", Value::int64(8)},
                                                     {"PropertiesVersion", Value::int64(-1)},
                                                     {"IsCollection", true}}));
}

TEST(TruthFeed, NamesAreReadByNamespaceNotByPrefix) {
    struct Case {
        const char* what;
        std::string feed;
        Dictionary expected;
    };
    const Case cases[] = {
        {"prefixed Atom, default service namespace",
         "<a:feed xmlns:a='http://www.w3.org/2005/Atom'><a:entry xmlns='urn:quindle:property'>"
         "<a:id> URN:UUID:abcd-ef </a:id><version props='3' content='4'/><clientid>c</clientid>"
         "<a:link href='/member/x'/><a:link href='/member/y'/></a:entry></a:feed>",
         Dictionary{{"Properties", Dictionary()}, {"Guid", "abcd-ef"}, {"ContentVersion", Value::int64(4)},
                    {"PropertiesVersion", Value::int64(3)}, {"ClientId", "c"}, {"Location", "/y"}}},
        {"service names in another namespace are plain properties",
         "<feed xmlns='http://www.w3.org/2005/Atom'><entry><version xmlns='urn:other:' content='1'>v</version>"
         "<x:clientid xmlns:x='urn:other:'>c</x:clientid><id>urn:uuid:urn:uuid:9</id></entry></feed>",
         Dictionary{{"Properties", Dictionary{{"urn:other:", Dictionary{{"version", "v"}, {"clientid", "c"}}}}},
                    {"Guid", "urn:uuid:9"}}},
        {"a feed without namespace; a version without attributes",
         "<feed><entry><id>1</id><title>t</title><version xmlns='urn:quindle:property'/>"
         "<p:n xmlns:p='urn:p:'><![CDATA[<raw>]]></p:n></entry><other/></feed>",
         Dictionary{{"Properties", Dictionary{{"urn:p:", Dictionary{{"n", "<raw>"}}}}}, {"Guid", "1"}}},
    };
    for (const auto& c : cases) {
        const Array records = feedRecords(c.feed);
        ASSERT_EQ(records.size(), 1u) << c.what;
        EXPECT_EQ(records[0].asDictionary(), c.expected) << c.what << ": " << records[0].description();
    }
}

TEST(TruthFeed, WhatIsNoFeedIsToldApart) {
    const char* const bodies[] = {"", "not xml", "<feed><entry><id>1</id></entry>",
                                  "<D:multistatus xmlns:D='DAV:'/>", "<html><body>feed</body></html>"};
    for (const char* text : bodies) {
        const Data data = Data::fromString(text);
        ZV_QDTruthFeed feed(&data);
        EXPECT_FALSE(feed.isFeed()) << text;
        EXPECT_TRUE(feed.resources().empty()) << text;
    }
    ZV_QDTruthFeed none(nullptr);
    EXPECT_FALSE(none.isFeed());
}

TEST(TruthFeed, TenThousandEntriesAreReadInOrder) {
    std::string text = "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:q='urn:quindle:property'>";
    for (int i = 0; i < 10000; ++i)
        text += "<entry><id>urn:uuid:" + std::to_string(i) + "</id><link href='/member/f" + std::to_string(i) +
                "'/><q:version content='" + std::to_string(i) + "' props='" + std::to_string(2 * i) + "'/></entry>";
    text += "</feed>";
    const Array records = feedRecords(text);
    ASSERT_EQ(records.size(), 10000u);
    for (int i = 0; i < 10000; i += 997) {
        const Dictionary& r = records[static_cast<size_t>(i)].asDictionary();
        EXPECT_EQ(*r.stringFor("Guid"), std::to_string(i));
        EXPECT_EQ(*r.stringFor("Location"), "/f" + std::to_string(i));
        EXPECT_EQ(r.get("ContentVersion").asInt64(), i);
        EXPECT_EQ(r.get("PropertiesVersion").asInt64(), 2 * i);
    }
    EXPECT_EQ(*records.back().asDictionary().stringFor("Guid"), "9999");
}

// --- exchanges -------------------------------------------------------------------------------------

namespace {

class TruthExchange : public ::testing::Test {
protected:
    void SetUp() override {
        QK_START_PEER(peer_, ([](PeerProcess::Outcome* outcome, std::string* why) {
                          return startPythonPeer("reply_peer.py", {}, outcome, why);
                      }));
    }
    void script(const std::string& name, const std::string& head, const std::string& body) {
        std::ofstream out(peer_->folder() + "/" + name + ".reply", std::ios::binary);
        out << head << "\r\n\r\n" << body;
    }
    std::string seen(const std::string& name) {
        std::ifstream in(peer_->folder() + "/" + name + ".seen", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::unique_ptr<PeerProcess> peer_;
};

std::string gzipped(const std::string& text) { return ZV_ZVUtilities::_gzipData(Data::fromString(text))->toString(); }

}  // namespace

TEST_F(TruthExchange, TheStatusAndTheBodyDecideTheOutcome) {
    Watchdog watchdog(60, "truth exchanges");
    const std::string feed = kEntries;
    struct Case {
        const char* name;
        std::string head;
        std::string body;
        std::optional<int32_t> errorCode;  // of "DAVErrorDomain"
        std::optional<size_t> records;     // nullopt: no result
    };
    const Case cases[] = {
        {"plain", "200 OK\r\nContent-Type: application/atom+xml", feed, {}, 2},
        {"gzip", "200 OK\r\nContent-Encoding: gzip", gzipped(feed), {}, 2},
        {"gzipcase", "200 OK\r\nContent-Encoding:  GZip ", gzipped(feed), {}, 2},
        {"notmodified", "304 Not Modified\r\nETag: \"<g:1:2>\"", "", {}, 0},
        {"emptyfeed", "200 OK", "<feed xmlns='http://www.w3.org/2005/Atom'/>", {}, 0},
        {"notxml", "200 OK", "<html>oops", ZV_kDAVErrorUnexpectedStatus, {}},
        {"cutoff", "200 OK", feed.substr(0, feed.size() / 2), ZV_kDAVErrorUnexpectedStatus, {}},
        {"otherroot", "200 OK", "<D:multistatus xmlns:D='DAV:'/>", ZV_kDAVErrorUnexpectedStatus, {}},
        {"badgzip", "200 OK\r\nContent-Encoding: gzip", feed, ZV_kDAVErrorUnexpectedStatus, {}},
        {"cutgzip", "200 OK\r\nContent-Encoding: gzip", gzipped(feed).substr(0, 40), ZV_kDAVErrorUnexpectedStatus, {}},
        {"gzipnotfeed", "200 OK\r\nContent-Encoding: gzip", gzipped("plain text"), ZV_kDAVErrorUnexpectedStatus, {}},
        {"empty200", "200 OK", "", ZV_kDAVErrorUnexpectedStatus, {}},
        {"forbidden", "403 Forbidden", feed, ZV_kDAVErrorForbidden, {}},
        {"notfound", "404 Not Found", "", ZV_kDAVErrorNotFound, {}},
        {"servererror", "500 Internal Server Error", feed, ZV_kDAVErrorUnexpectedStatus, {}},
        {"nocontent", "204 No Content", "", ZV_kDAVErrorUnexpectedStatus, {}},
    };
    for (const auto& c : cases) {
        script(c.name, c.head, c.body);
        auto query = ZV_QDTruthQuery::queryWithKovraSession(standIn(peer_->port()), "/" + std::string(c.name) + "/dir",
                                                            std::nullopt);
        ASSERT_NE(query, nullptr) << c.name;
        query->dispatch();
        if (c.errorCode) {
            ASSERT_NE(query->error(), nullptr) << c.name;
            EXPECT_EQ(query->error()->domain(), "DAVErrorDomain") << c.name;
            EXPECT_EQ(query->error()->code(), *c.errorCode) << c.name;
        } else {
            EXPECT_EQ(query->error(), nullptr) << c.name;
        }
        const auto result = query->result();
        ASSERT_EQ(result.has_value(), c.records.has_value()) << c.name;
        if (result) {
            EXPECT_EQ(result->size(), *c.records) << c.name;
        }
    }
    const auto gz = ZV_QDTruthQuery::queryWithKovraSession(standIn(peer_->port()), "/gzip/dir", std::nullopt);
    gz->dispatch();
    const auto inflated = gz->result();
    const Data plainData = Data::fromString(feed);
    ZV_QDTruthFeed plainFeed(&plainData);
    ASSERT_TRUE(inflated.has_value());
    EXPECT_EQ(*inflated, plainFeed.resources());
}

TEST_F(TruthExchange, TheKnownVersionsGoOutAsAnEntityTag) {
    Watchdog watchdog(60, "truth entity tag");
    script("tagged", "304 Not Modified", "");
    auto query = ZV_QDTruthQuery::queryWithKovraSession(
        standIn(peer_->port()), "/tagged/a b",
        Dictionary{{"Guid", "ABC"}, {"ContentVersion", Value::int64(12)}, {"PropertiesVersion", Value::int64(7)},
                   {"depth", "1"}});
    ASSERT_NE(query, nullptr);
    query->dispatch();
    EXPECT_EQ(query->error(), nullptr);
    EXPECT_EQ(query->httpStatusCode(), 304u);
    ASSERT_TRUE(query->result().has_value());
    EXPECT_TRUE(query->result()->empty());
    const std::string sent = seen("tagged");
    EXPECT_EQ(sent.rfind("GET /tagged/a%20b?webdav-method=XOCBIBQQ&sortkey=href&feedfmt=atom&depth=1 HTTP/1.1\r\n", 0),
              0u)
        << sent;
    EXPECT_NE(sent.find("\r\nIf-None-Match: \"<ABC:12:7>\"\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\r\nAccept-Encoding: gzip\r\n"), std::string::npos) << sent;
}
