// The per-path results of the storage session's multi-resource operations from answers the
// service emulator never gives but a server may: absolute-URL hrefs, escaped and non-ASCII
// names, white space around hrefs, other namespace prefixes, and responses without a status.
// A scripted peer answers every request with the reply a case wrote.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuindleKit/ZVKovraSession.h"
#include "QuindleKit/ZVStorageKeys.h"
#include "QuindleKit/ZVTransaction.h"
#include "support/StorageSessions.h"
#include "support/Watchdog.h"

using namespace qk::test;

namespace {

std::string multistatus(const std::string& responses) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">" + responses +
           "</D:multistatus>";
}

std::string response(const std::string& hrefs, const std::string& status) {
    return "<D:response>" + hrefs + (status.empty() ? "" : "<D:status>" + status + "</D:status>") + "</D:response>";
}

std::string typed(const std::string& type, const std::string& href) {
    return "<D:href href-type=\"" + type + "\">" + href + "</D:href>";
}

enum class Op { Overlay, Unzip, MakePath, Delete };

struct AnswerCase {
    const char* name;
    std::string prefix;  // the application prefix ("" for none)
    Op op;
    std::string body;    // a 207 answer
    bool succeeds;
    std::optional<std::string> error;  // "domain code"
    // key -> status and source (overlay) of the per-path result
    std::vector<std::tuple<std::string, int32_t, std::optional<std::string>>> records;
};

class KovraSessionResourceAnswer : public OnSharedReplyPeer<::testing::Test> {
protected:
    void SetUp() override {
        if (!peer()) QK_START_PEER(peer(), startReplyPeer);
    }

    // Every request whose path begins with /NAME/ gets this answer.
    void answerWith(const std::string& name, const std::string& body) {
        setReply(*peer(), name, "207 Multi-Status\nContent-Type: text/xml; charset=utf-8\n\n" + body);
    }

    ZV_ZVKovraSessionRef sessionWithPrefix(const std::string& prefix) {
        auto session = bobSession("127.0.0.1", peer()->port(), prefix);
        if (session) {
            session->setIsSynchronous(true);
            session->_setIsChecked(true);
        }
        return session;
    }
};

TEST_F(KovraSessionResourceAnswer, PerPathResultsAreKeyedByTheCallersPaths) {
    Watchdog watchdog(60, "odd multistatus answers");
    const std::vector<AnswerCase> cases{
        {"overlay: absolute URLs, the source gains its target's slash", "members", Op::Overlay,
         multistatus(response(typed("source", "http://store.example:8080/members/bob/s") +
                                  typed("target", "http://store.example:8080/members/bob/t/"),
                              "HTTP/1.1 403 Forbidden")),
         false, "QDGeneralErrorDomain 150", {{"/t/", 403, "/s/"}}},
        {"overlay: white space, escapes, 424 and 2xx left out", "members", Op::Overlay,
         multistatus(response(typed("source", "\n   /members/bob/s/%C3%A9t%C3%A9/a%20b.txt  \n") +
                                  typed("target", "\t/members/bob/t/%C3%A9t%C3%A9/a%20b.txt\n"),
                              "  HTTP/1.1   423   Locked ") +
                     response(typed("source", "/members/bob/s/x") + typed("target", "/members/bob/t/x"),
                              "HTTP/1.1 424 Failed Dependency") +
                     response(typed("source", "/members/bob/s/y") + typed("target", "/members/bob/t/y"),
                              "HTTP/1.1 201 Created")),
         false, "QDGeneralErrorDomain 150", {{"/t/été/a b.txt", 423, "/s/été/a b.txt"}}},
        {"overlay: only a source, then only an href", "", Op::Overlay,
         multistatus(response(typed("source", "/bob/only-source"), "HTTP/1.1 409 Conflict") +
                     response("<D:href>/bob/plain%2Bname</D:href>", "HTTP/1.1 507 Insufficient Storage")),
         false, "QDGeneralErrorDomain 150", {{"/only-source", 409, "/only-source"}, {"/plain+name", 507, std::nullopt}}},
        {"overlay: nothing failed", "members", Op::Overlay,
         multistatus(response(typed("source", "/members/bob/s/a") + typed("target", "/members/bob/t/a"),
                              "HTTP/1.1 424 Failed Dependency")),
         true, std::nullopt, {}},
        {"unzip: another prefix, absolute URL, 424 reported, no status left out", "members", Op::Unzip,
         "<?xml version=\"1.0\"?><z:multistatus xmlns:z=\"DAV:\"><z:response><z:href>"
         "https://store.example/members/bob/x/%E6%97%A5%E6%9C%AC/</z:href><z:status>HTTP/1.1 424 Failed Dependency"
         "</z:status></z:response><z:response><z:href>/members/bob/x/no-status</z:href></z:response>"
         "<z:response>\n <z:href>\n /members/bob/x/ok.txt\n </z:href>\n <z:status>HTTP/1.1 201 Created</z:status>\n"
         "</z:response></z:multistatus>",
         false, "QDGeneralErrorDomain 150", {{"/x/日本/", 424, std::nullopt}}},
        {"unzip: an empty multistatus", "members", Op::Unzip, multistatus(""), true, std::nullopt, {}},
        {"make path: all 2xx", "members", Op::MakePath,
         multistatus(response("<D:href>/members/bob/a/</D:href>", "HTTP/1.1 201 Created") +
                     response("<D:href>/members/bob/a/b/</D:href>", "HTTP/1.1 200 OK")),
         true, std::nullopt, {}},
        {"make path: one 409", "members", Op::MakePath,
         multistatus(response("<D:href>/members/bob/a/</D:href>", "HTTP/1.1 201 Created") +
                     response("<D:href>/members/bob/a/b/</D:href>", "HTTP/1.1 409 Conflict")),
         false, "DAVErrorDomain 30", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = sessionWithPrefix(c.prefix);
        ASSERT_NE(session, nullptr);
        answerWith(c.prefix.empty() ? "bob" : c.prefix, c.body);
        ZV_ZVTransactionRef t;
        switch (c.op) {
            case Op::Overlay: t = session->overlayResourceAtPath("s", "t"); break;
            case Op::Unzip: t = session->unzipArchiveAtPath("x/archive.zip"); break;
            case Op::MakePath: t = session->makeCollectionAtPath("a/b/", true); break;
            case Op::Delete: t = session->deleteResourceAtPath("d/"); break;
        }
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->httpStatusCode(), 207);
        EXPECT_EQ(t->isSuccessful(), c.succeeds) << t->description();
        if (c.error) {
            ASSERT_TRUE(t->_errorDomain()) << t->description();
            EXPECT_EQ(*t->_errorDomain() + " " + std::to_string(t->_errorCode()), *c.error);
        }
        if (c.error && *c.error == "QDGeneralErrorDomain 150") {
            EXPECT_EQ(t->errorType(), 150);
        }
        const qk::Value result = t->result();
        if (c.records.empty()) {
            EXPECT_TRUE(result.isNull()) << result.description();
            continue;
        }
        const qk::Dictionary* byPath = result.dictionaryIf();
        ASSERT_TRUE(byPath) << result.description();
        EXPECT_EQ(byPath->size(), c.records.size()) << result.description();
        for (const auto& [key, status, source] : c.records) {
            const qk::Dictionary* record = byPath->dictionaryFor(key);
            ASSERT_TRUE(record) << key << " in " << result.description();
            const qk::Value* code = record->find(ZV_kZVHttpStatusCode);
            EXPECT_EQ(code ? code->integerIf() : std::nullopt, status) << key;
            const std::string* from = record->stringFor(ZV_kZVSourceUri);
            EXPECT_EQ(from ? std::optional<std::string>(*from) : std::nullopt, source) << key;
        }
    }
}

TEST_F(KovraSessionResourceAnswer, DeleteRefusedForSomeMembersListsThem) {
    Watchdog watchdog(60, "delete answered with a multistatus");
    auto session = sessionWithPrefix("members");
    answerWith("members", multistatus(response("<D:href>http://h.example/members/bob/d/%C3%A9.txt</D:href>",
                                               "HTTP/1.1 423 Locked")));
    auto t = session->deleteResourceAtPath("d/");
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->isSuccessful());
    const qk::Value result = t->result();
    ASSERT_TRUE(result.arrayIf()) << result.description();
    ASSERT_EQ(result.arrayIf()->size(), 1u);
    EXPECT_EQ((*result.arrayIf())[0].description(), qk::Value("/members/bob/d/é.txt").description());
}

TEST(KovraSessionResourcePaths, PathFromHrefTakesAnyFormOfHref) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/bob/a%20b/", "/a b/"},
        {"/bob/a b", "/a b"},
        {"  http://host.example:8080/bob/x/y  ", "/x/y"},
        {"https://u@host.example/bob/q/?x=1#f", "/q/"},
        {"/bob/%E6%97%A5.txt", "/日.txt"},
        {"/bob/日.txt", "/日.txt"},
        {"/bob/a%2Fb", "/a/b"},
        {"/bob/", "/"},
        {"/bob", "/"},
        {"\n\t/bob/c/?query\n", "/c/"},
    };
    for (const auto& [href, path] : cases) EXPECT_EQ(ZV_ZVKovraSession::_pathFromHref(href), path) << href;
}

}  // namespace
