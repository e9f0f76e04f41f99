// The storage session's reads of the disk against answers real servers do not give on demand
// (tests/peers/reply_peer.py): answers with a success status whose bodies do not read, the
// quota's key and number rules, and a version record the session reshapes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuindleKit/ZVKovraSession.h"
#include "QuindleKit/ZVStorageKeys.h"
#include "QuindleKit/ZVTransaction.h"
#include "requests/QDTruthQuery.h"
#include "support/StorageSessions.h"
#include "support/Watchdog.h"

namespace {


const char* const kMultiStatusHead = "207 Multi-Status\nContent-Type: application/xml; charset=utf-8\n\n";

class KovraSessionPropertiesReply : public qk::test::OnSharedReplyPeer<::testing::Test> {
protected:
    void SetUp() override {
        if (!peer()) QK_START_PEER(peer(), qk::test::startReplyPeer);
        session_ = qk::test::bobSession("127.0.0.1", peer()->port(), "r");  // every request is answered from r.reply
        ASSERT_NE(session_, nullptr);
        session_->setIsSynchronous(true);
        session_->_setDoCheckPreAuth(false);  // the peer answers everything with the one reply
    }

    void reply(const std::string& text) { qk::test::setReply(*peer(), "r", text); }

    ZV_ZVKovraSessionRef session_;
};

struct Operation {
    const char* name;
    std::function<ZV_ZVTransactionRef(ZV_ZVKovraSession&)> run;
};

std::vector<Operation> multiStatusOperations() {
    return {
        {"listCollectionAtPath", [](ZV_ZVKovraSession& s) { return s.listCollectionAtPath("dir/"); }},
        {"_listCollectionAtPath",
         [](ZV_ZVKovraSession& s) { return s._listCollectionAtPath("dir/", qk::Array{"DAV:getcontentlength"}); }},
        {"_issuePropFindAtPath", [](ZV_ZVKovraSession& s) { return s._issuePropFindAtPath("dir/", "1", qk::Array{}); }},
        {"extendedAttributesAtPath", [](ZV_ZVKovraSession& s) { return s.extendedAttributesAtPath("a.txt"); }},
        {"basicAttributesAtPath", [](ZV_ZVKovraSession& s) { return s.basicAttributesAtPath("a.txt"); }},
        {"doesResourceExistAtPath", [](ZV_ZVKovraSession& s) { return s.doesResourceExistAtPath("a.txt"); }},
        {"quotaAttributes", [](ZV_ZVKovraSession& s) { return s.quotaAttributes(); }},
    };
}

TEST_F(KovraSessionPropertiesReply, MultiStatusThatDoesNotReadFailsEveryOperation) {
    qk::test::Watchdog watchdog(120, "unreadable multistatus");
    const std::vector<std::pair<const char*, std::string>> bodies{
        {"not XML", "this is no XML at all"},
        {"another document", "<html><body><p>Multi-Status</p></body></html>"},
        {"cut off", "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/r/bob/a.txt"},
        {"empty body", ""},
    };
    for (const auto& [what, body] : bodies) {
        reply(std::string(kMultiStatusHead) + body);
        for (const auto& operation : multiStatusOperations()) {
            SCOPED_TRACE(std::string(what) + ": " + operation.name);
            const auto t = operation.run(*session_);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->httpStatusCode(), 207);
            EXPECT_EQ(t->transactionState(), 5) << t->description();
            EXPECT_FALSE(t->isSuccessful());
            EXPECT_NE(t->_error(), nullptr);
            EXPECT_NE(t->errorType(), -1);
        }
    }
}

TEST_F(KovraSessionPropertiesReply, RefusedPathsFailAndSendNothing) {
    qk::test::Watchdog watchdog(60, "refused paths");
    std::remove((peer()->folder() + "/r.seen").c_str());
    const std::string path = "dir/../../carol/x";
    const std::vector<Operation> operations{
        {"listCollectionAtPath", [&](ZV_ZVKovraSession& s) { return s.listCollectionAtPath(path); }},
        {"_listCollectionAtPath", [&](ZV_ZVKovraSession& s) { return s._listCollectionAtPath(path, qk::Array{}); }},
        {"_issuePropFindAtPath", [&](ZV_ZVKovraSession& s) { return s._issuePropFindAtPath(path, "0", qk::Array{}); }},
        {"_issuePropPatchAtPath",
         [&](ZV_ZVKovraSession& s) { return s._issuePropPatchAtPath(path, qk::Dictionary{{"a", "b"}}); }},
        {"extendedAttributesAtPath", [&](ZV_ZVKovraSession& s) { return s.extendedAttributesAtPath(path); }},
        {"basicAttributesAtPath", [&](ZV_ZVKovraSession& s) { return s.basicAttributesAtPath(path); }},
        {"doesResourceExistAtPath", [&](ZV_ZVKovraSession& s) { return s.doesResourceExistAtPath(path); }},
        {"versionInfoForResourceAtPath",
         [&](ZV_ZVKovraSession& s) { return s.versionInfoForResourceAtPath(path, qk::Dictionary{}); }},
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.name);
        const auto t = operation.run(*session_);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->transactionState(), 5);
        EXPECT_EQ(t->errorType(), 100);
    }
    EXPECT_FALSE(std::ifstream(peer()->folder() + "/r.seen").good());
}

TEST_F(KovraSessionPropertiesReply, EmptyMultiStatusIsAnEmptyListing) {
    qk::test::Watchdog watchdog(60, "empty multistatus");
    // Odd but well-formed: nothing below the collection.
    reply(std::string(kMultiStatusHead) + "<?xml version=\"1.0\"?>\n<multistatus xmlns=\"DAV:\">\n</multistatus>\n");
    const auto list = session_->listCollectionAtPath("dir/");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->transactionState(), 3) << list->description();
    ASSERT_NE(list->result().arrayIf(), nullptr);
    EXPECT_TRUE(list->result().arrayIf()->empty());
}

TEST_F(KovraSessionPropertiesReply, UnreadableVersionFeedFails) {
    qk::test::Watchdog watchdog(60, "unreadable feed");
    for (const char* body : {"not a feed", "<html/>", "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry>"}) {
        SCOPED_TRACE(body);
        reply(std::string("200 OK\nContent-Type: application/atom+xml\n\n") + body);
        const auto t = session_->versionInfoForResourceAtPath("dir/", qk::Dictionary{});
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->transactionState(), 5) << t->description();
        EXPECT_TRUE(t->result().isNull());
    }
}

TEST_F(KovraSessionPropertiesReply, VersionRecordsAreShapedForTheCaller) {
    qk::test::Watchdog watchdog(60, "version records");
    const std::string own = session_->_clientID().value_or("");
    ASSERT_FALSE(own.empty());
    auto entry = [](const std::string& href, int collection, const std::string& client) {
        return "<a:entry><a:id>urn:uuid:" + href.substr(href.size() - 1) + "</a:id><a:link href=\"" + href +
               "\"/><q:version content=\"3\" props=\"4\"/><q:iscollection>" + std::to_string(collection) +
               "</q:iscollection><q:clientid>" + client + "</q:clientid></a:entry>";
    };
    reply("200 OK\nContent-Type: application/atom+xml\n\n<a:feed xmlns:a=\"http://www.w3.org/2005/Atom\" "
          "xmlns:q=\"urn:quindle:property\">" +
          entry("/r/bob/dir", 1, own) + entry("/r/bob/dir/b/", 1, "someone-else") + entry("/r/bob/dir/c", 0, "") +
          "</a:feed>");
    const auto t = session_->versionInfoForResourceAtPath("dir", qk::Dictionary{});
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->transactionState(), 3) << t->description();
    const qk::Array* records = t->result().arrayIf();
    ASSERT_NE(records, nullptr);
    ASSERT_EQ(records->size(), 3u);
    const std::vector<std::pair<std::string, bool>> want{{"/bob/dir/", true}, {"/bob/dir/b/", false},
                                                         {"/bob/dir/c", false}};
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].first);
        const qk::Dictionary* record = (*records)[i].dictionaryIf();
        ASSERT_NE(record, nullptr);
        ASSERT_NE(record->stringFor(ZV_kZVLocation), nullptr);
        EXPECT_EQ(*record->stringFor(ZV_kZVLocation), want[i].first);
        ASSERT_NE(record->find(ZV_kZVIsCallerLastModifier), nullptr);
        EXPECT_EQ(record->find(ZV_kZVIsCallerLastModifier)->boolIf() &&
                      *record->find(ZV_kZVIsCallerLastModifier)->boolIf(),
                  want[i].second);
        EXPECT_EQ(record->find(ZV_kZVClientId), nullptr);
    }
}

// A quota answer for the member's root, its href as given.
std::string quotaAnswer(const std::string& href, const std::optional<std::string>& quota,
                        const std::optional<std::string>& used) {
    std::string props;
    if (quota) props += "<D:quota>" + *quota + "</D:quota>";
    if (used) props += "<D:quotaused>" + *used + "</D:quotaused>";
    return std::string(kMultiStatusHead) + "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" +
           href + "</D:href><D:propstat><D:prop>" + props +
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
}

TEST_F(KovraSessionPropertiesReply, QuotaKeysAndNumbers) {
    qk::test::Watchdog watchdog(120, "quota answers");
    struct QuotaCase {
        const char* what;
        std::string href;
        std::optional<std::string> quota, used;
        std::optional<std::pair<int64_t, int64_t>> result;  // nullopt: no result
    };
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    const std::vector<QuotaCase> cases{
        {"blocks to bytes", "/r/bob/", "2048", "1024", {{2048 * 512, 1024 * 512}}},
        {"href without its slash", "/r/bob", "10", "3", {{5120, 1536}}},
        {"absolute href", "http://127.0.0.1/r/bob/", "1", "1", {{512, 512}}},
        {"only the quota", "/r/bob/", "8", std::nullopt, {{4096, -1}}},
        {"only the space used", "/r/bob/", std::nullopt, "2", {{-1, 1024}}},
        {"neither", "/r/bob/", std::nullopt, std::nullopt, std::nullopt},
        {"white space and sign", "/r/bob/", "\n  +4 \n", " 0 ", {{2048, 0}}},
        {"negative kept as given", "/r/bob/", "-7", "5", {{-7, 2560}}},
        {"not numbers", "/r/bob/", "12abc", "0x10", std::nullopt},
        {"partly numbers", "/r/bob/", "1e3", "4 5", std::nullopt},
        {"empty texts", "/r/bob/", "", "", std::nullopt},
        {"one bad, one good", "/r/bob/", "lots", "6", {{-1, 3072}}},
        {"bytes beyond 64 bits", "/r/bob/", std::to_string(kMax / 512 + 1), std::to_string(kMax / 512),
         {{-1, (kMax / 512) * 512}}},
        {"beyond 64 bits", "/r/bob/", "9223372036854775808", "-9223372036854775809", std::nullopt},
        {"another resource only", "/r/bob/elsewhere/", "5", "5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reply(quotaAnswer(c.href, c.quota, c.used));
        const auto t = session_->quotaAttributes();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->httpStatusCode(), 207);
        if (!c.result) {
            EXPECT_TRUE(t->result().isNull()) << t->result().description();
            continue;
        }
        EXPECT_EQ(t->transactionState(), 3) << t->description();
        const qk::Dictionary* result = t->result().dictionaryIf();
        ASSERT_NE(result, nullptr) << t->description();
        ASSERT_NE(result->find(ZV_kZVKovraQuotaInBytes), nullptr);
        ASSERT_NE(result->find(ZV_kZVKovraSpaceUsedInBytes), nullptr);
        EXPECT_EQ(result->find(ZV_kZVKovraQuotaInBytes)->integerIf(), c.result->first);
        EXPECT_EQ(result->find(ZV_kZVKovraSpaceUsedInBytes)->integerIf(), c.result->second);
    }
}

}  // namespace
