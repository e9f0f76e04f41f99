// The service's property requests against Apache: the tricky-name tree listed and described
// through the listing, the depth-0 fetch and the PROPFIND, and dead properties written and
// removed through the PROPPATCH (in a namespace, without one, on a locked resource).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dav/DAVLock.h"
#include "dav/DAVSession.h"
#include "platform/Format.h"
#include "requests/KovraSessionServices.h"
#include "requests/QDDAVPropertyRequests.h"
#include "requests/QDResourceProperties.h"
#include "runtime/ZVUtilities.h"
#include "support/DAVServers.h"
#include "support/RequestOutcome.h"
#include "support/Watchdog.h"
#include "support/KovraServicesStandIn.h"

namespace {

using qk::test::errorText;
using qk::test::codeOf;

using qk::test::DAVServer;
using qk::test::DAVServerKind;
using qk::test::DAVTrickyTree;

// The served prefix plays the member name, so every service path is "/<prefix><path>" and the
// results come back without it.
using Services = qk::test::StandInKovraServices;

// Compares the names byte for byte, so two Unicode spellings of the same visible name count as
// different.
bool contains(const std::vector<std::string>& names, const std::string& name) {
    for (const auto& n : names)
        if (n == name) return true;
    return false;
}

class PropertyRequestsApache : public qk::test::DAVServerTest {
protected:
    void SetUp() override {
        DAVServerTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be checked again here. Going on without a running server would cut the owner out of a
        // prefix that may not be there.
        if (IsSkipped() || HasFatalFailure()) return;
        // Strips the slash at each end of the prefix: "/dav/" has five characters, so substr(1, 3)
        // gives "dav".
        std::string owner = server().prefix.substr(1, server().prefix.size() - 2);
        services_ = std::make_shared<Services>(ZV_DAVSession::initWithScheme("http", "127.0.0.1", server().port), owner);
    }
    // Hands out the session held by the services object, so requests and path building refer to
    // the same server and owner.
    std::shared_ptr<ZV_DAVSession> session() const { return services_->_sessionData(); }

    // The dictionary a member of the tree must have (no raw properties): Apache writes no
    // display name, so it is the last path component.
    qk::Dictionary expectedMember(const DAVTrickyTree& tree, const std::string& name) const {
        // Collections differ from files in three ways: their URI ends in a slash, they have a
        // content type, and they have no length. Files are expected to have no content type. The
        // tests compare whole dictionaries, so an additional key in an answer fails just as a
        // missing one does.
        const bool collection = contains(tree.collections, name);
        qk::Dictionary d{{ZV_kZVURI, "/" + tree.folder + "/" + name + (collection ? "/" : "")},
                         {ZV_kZVDisplayName, name},
                         {ZV_kZVIsCollection, collection},
                         {ZV_kZVIsLocked, false}};
        if (!collection) {
            // The length of the sparse file comes from a constant, that of the others from the
            // contents in tree.files. at() throws for a name that is neither a collection nor a
            // known file, so a mistake in a test's name list shows at once.
            const int64_t length = name == DAVTrickyTree::kSparse ? static_cast<int64_t>(DAVTrickyTree::kSparseSize)
                                                                  : static_cast<int64_t>(tree.files.at(name).size());
            d.set(ZV_kZVContentLength, qk::Value::int64(length));
        } else {
            d.set(ZV_kZVContentType, "httpd/unix-directory");
        }
        return d;
    }

    // The keys that vary with the clock, checked for presence and dropped.
    static qk::Dictionary withoutDates(qk::Dictionary d) {
        // The dictionary is taken by value, so the caller's copy keeps its dates. A modification
        // date is required, whereas the creation date is dropped whether it is there or not. The
        // check is non-fatal because an ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(d.get(ZV_kZVLastModified).isDate()) << d.description();
        d.remove(ZV_kZVLastModified);
        d.remove(ZV_kZVDateCreated);
        return d;
    }

    // Set in SetUp only when the server is usable, and read by session() and by the tests for
    // building paths.
    std::shared_ptr<Services> services_;
};

TEST_P(PropertyRequestsApache, ListingDescribesEveryTrickyMember) {
    qk::test::Watchdog watchdog(120, "listing");
    const DAVTrickyTree tree = qk::test::makeDAVTrickyTree(server(), "qd-list");
    // Stops if anything failed while the tree was built, since the expectations below are worked
    // out from that tree.
    ASSERT_FALSE(HasFailure());
    // Runs all four combinations, because neither the trailing slash nor the hidden names may
    // change how a member is described.
    for (const bool showHidden : {false, true})
        for (const char* slash : {"", "/"}) {
            SCOPED_TRACE(std::string(slash[0] ? "with" : "without") + " the trailing slash" +
                         (showHidden ? ", showing hidden names" : ""));
            auto request = ZV_QDDAVListMembers::listMembersRequestWithSession(
                session(), services_->path("/" + tree.folder + slash), showHidden);
            request->dispatch();
            ASSERT_EQ(codeOf(request), 0) << errorText(request->error());
            const auto members = request->members();
            ASSERT_TRUE(members.has_value());
            // Keyed by URI so that the order of the server's answer does not matter. emplace()
            // reports false for a key it already holds, which turns a member listed twice into a
            // failure.
            std::map<std::string, qk::Dictionary> listed;
            for (const auto& member : *members) {
                const qk::Dictionary d = withoutDates(member.asDictionary());
                EXPECT_TRUE(listed.emplace(d.get(ZV_kZVURI).asString(), d).second) << d.description();
            }
            std::map<std::string, qk::Dictionary> expected;
            for (const auto& name : tree.memberNames()) {
                // Names with a leading dot are expected only when hidden names are shown. The
                // filter is the request's own work, as the depth 1 PROPFIND further down returns
                // them all.
                if (name.starts_with('.') && !showHidden) continue;
                // The sparse file is left out of the expectations where the tree was made without
                // it.
                if (name == DAVTrickyTree::kSparse && !tree.hasSparse) continue;
                const qk::Dictionary d = expectedMember(tree, name);
                expected.emplace(d.get(ZV_kZVURI).asString(), d);
            }
            // The equal sizes catch members that should not be there, and the loop catches missing
            // or wrong ones. Both are needed, since the loop looks only at expected names.
            EXPECT_EQ(listed.size(), expected.size());
            for (const auto& [uri, d] : expected) {
                SCOPED_TRACE(uri);
                auto it = listed.find(uri);
                // Fatal, because the next line dereferences the iterator.
                ASSERT_NE(it, listed.end());
                EXPECT_EQ(it->second, d) << it->second.description();
            }
        }

    // A collection whose own name needs escapes lists just its members.
    for (const char* slash : {"", "/"}) {
        SCOPED_TRACE(std::string(DAVTrickyTree::kSpacePercent) + slash);
        auto request = ZV_QDDAVListMembers::listMembersRequestWithSession(
            session(), services_->path("/" + tree.folder + "/" + DAVTrickyTree::kSpacePercent + slash), true);
        request->dispatch();
        ASSERT_EQ(codeOf(request), 0) << errorText(request->error());
        const auto members = request->members();
        ASSERT_TRUE(members.has_value());
        std::set<std::string> uris;
        // Only the URIs are compared here. The folder's own URI would be a third element in the
        // set, so a listing that includes the folder itself fails.
        for (const auto& member : *members) uris.insert(member.asDictionary().get(ZV_kZVURI).asString());
        // The expected URIs hold the name in its plain form: escapes belong to the wire and must
        // be undone in the results.
        const std::string inner = "/" + tree.folder + "/" + DAVTrickyTree::kSpacePercent + "/";
        EXPECT_EQ(uris, (std::set<std::string>{inner + "a", inner + "b"}));
    }

    auto missing = ZV_QDDAVListMembers::listMembersRequestWithSession(session(), services_->path("/no such dir/"), false);
    missing->dispatch();
    EXPECT_EQ(codeOf(missing), ZV_kDAVErrorNotFound);
    // After an error the members are absent, not an empty list, so a caller can tell a missing
    // folder from an empty one.
    EXPECT_FALSE(missing->members().has_value());
}

TEST_P(PropertyRequestsApache, DepthZeroFetchAndPropFindOfTrickyNames) {
    qk::test::Watchdog watchdog(120, "properties");
    const DAVTrickyTree tree = qk::test::makeDAVTrickyTree(server(), "qd-props");
    ASSERT_FALSE(HasFailure());
    // These names break if a path is escaped wrongly. A bare # would start a fragment and a bare ?
    // a query. The percent sign must itself be escaped: sent as it stands, "percent%41.txt" would
    // be read as "percentA.txt".
    std::vector<std::string> names{DAVTrickyTree::kNFD,    DAVTrickyTree::kJapanese, "hash#.txt",
                                   "question?.txt",        "percent%41.txt",         "semicolon;.txt",
                                   tree.longName,          DAVTrickyTree::kSpacePercent,
                                   DAVTrickyTree::kNested, DAVTrickyTree::kHiddenFile};
    if (tree.hasSparse) names.push_back(DAVTrickyTree::kSparse);
    // Asks for the properties by their full DAV: names. The answer must still come back under the
    // service's own keys, without any raw DAV: entry, because it is compared with expectedMember()
    // as a whole.
    const qk::Array asked{qk::Value("DAV:getcontentlength"), qk::Value("DAV:resourcetype"),
                          qk::Value("DAV:getlastmodified"), qk::Value("DAV:lockdiscovery"),
                          qk::Value("DAV:getcontenttype"), qk::Value("DAV:displayname")};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const bool collection = contains(tree.collections, name);
        // The path without the served prefix is used twice: to build the request path, and later
        // as the key under which the PROPFIND result is looked up.
        const std::string relative = "/" + tree.folder + "/" + name + (collection ? "/" : "");
        auto request = ZV_QDDAVGetProps::getPropsRequestWithSession(session(), services_->path(relative), asked);
        request->dispatch();
        ASSERT_EQ(codeOf(request), 0) << errorText(request->error());
        ASSERT_TRUE(request->infos().has_value());
        // The dereference relies on the fatal check just before it.
        EXPECT_EQ(withoutDates(*request->infos()), expectedMember(tree, name));

        // The PROPFIND of the same resource, depth 0, raw properties and the parent kept.
        auto find = ZV_QDDAVPropFind::propFindWithSession(session(), "0", services_->path(relative), std::nullopt, true);
        find->dispatch();
        ASSERT_EQ(codeOf(find), 0) << errorText(find->error());
        ASSERT_TRUE(find->results().has_value());
        const qk::Dictionary* results = find->results()->dictionaryIf();
        ASSERT_NE(results, nullptr);
        // Depth 0 must yield one entry, for the resource itself, even if the resource is a
        // collection with members.
        ASSERT_EQ(results->size(), 1u) << results->description();
        const qk::Dictionary* own = results->dictionaryFor(relative);
        ASSERT_NE(own, nullptr) << results->description();
        // These raw properties were not asked for by name. They arrive because a PROPFIND without
        // a list requests allprop, and they keep their DAV: names since the service has no key of
        // its own for them here.
        EXPECT_TRUE(own->get("DAV:getetag").isString()) << own->description();
        EXPECT_TRUE(own->get("DAV:supportedlock").isString()) << own->description();
        EXPECT_TRUE(own->get(ZV_kZVDateCreated).isDate()) << own->description();
        qk::Dictionary common = withoutDates(*own);
        // Takes out what only the raw answer holds, so that the rest can be compared with the same
        // expectation as the listing and the fetch. The executable property is removed without
        // having been required, unlike the two before it.
        common.remove("DAV:getetag");
        common.remove("DAV:supportedlock");
        common.remove("http://apache.org/dav/props/executable");
        EXPECT_EQ(common, expectedMember(tree, name));
    }

    auto missing = ZV_QDDAVGetProps::getPropsRequestWithSession(session(), services_->path("/no such file"), asked);
    missing->dispatch();
    EXPECT_EQ(codeOf(missing), ZV_kDAVErrorNotFound);
    // As with the listing, a failed fetch leaves its result absent rather than empty.
    EXPECT_FALSE(missing->infos().has_value());
}

TEST_P(PropertyRequestsApache, PropFindOfACollectionKeyedByPath) {
    qk::test::Watchdog watchdog(120, "propfind depth 1");
    const DAVTrickyTree tree = qk::test::makeDAVTrickyTree(server(), "qd-find");
    ASSERT_FALSE(HasFailure());
    // Plain words without a namespace are enough, as the request puts them in DAV: itself.
    const qk::Array asked{qk::Value("getcontentlength"), qk::Value("resourcetype")};
    for (const bool includeParent : {false, true}) {
        SCOPED_TRACE(includeParent ? "parent included" : "parent left out");
        // The folder is requested without its trailing slash, yet its key in the results is
        // expected to have one.
        auto find = ZV_QDDAVPropFind::propFindWithSession(session(), "1", services_->path("/" + tree.folder), asked,
                                                          includeParent);
        find->dispatch();
        ASSERT_EQ(codeOf(find), 0) << errorText(find->error());
        // Absent results and results that are no dictionary both end as null, and the fatal check
        // that follows stops the test before the loop uses the pointer.
        const qk::Dictionary* results = find->results() ? find->results()->dictionaryIf() : nullptr;
        ASSERT_NE(results, nullptr);
        std::set<std::string> expected;
        // The parent's entry is the only difference between the two rounds; the members must be
        // the same.
        if (includeParent) expected.insert("/" + tree.folder + "/");
        // Names with a leading dot are not filtered out, in contrast to the listing.
        for (const auto& name : tree.memberNames()) {
            if (name == DAVTrickyTree::kSparse && !tree.hasSparse) continue;
            expected.insert("/" + tree.folder + "/" + name + (contains(tree.collections, name) ? "/" : ""));
        }
        std::set<std::string> keys;
        for (const auto& [key, value] : *results) {
            keys.insert(key);
            // The key and the URI inside the entry must agree, so callers may use either.
            EXPECT_EQ(value.asDictionary().get(ZV_kZVURI), qk::Value(key));
        }
        EXPECT_EQ(keys, expected);
    }
}

TEST_P(PropertyRequestsApache, PropPatchSetsRemovesAndReportsRefusals) {
    qk::test::Watchdog watchdog(120, "proppatch");
    const DAVTrickyTree tree = qk::test::makeDAVTrickyTree(server(), "qd-patch");
    ASSERT_FALSE(HasFailure());
    // The steps below all work on this one file and build on each other: "words" is written first,
    // must survive the removal of "markup", and is overwritten under the lock. Changing their
    // order changes what they prove. The parent folder's name needs escaping, which puts the
    // PROPPATCH path to the test as well.
    const std::string relative = "/" + tree.folder + "/" + DAVTrickyTree::kSpacePercent + "/a";
    const std::string target = services_->path(relative);
    const std::string ns = "urn:qk-test:";

    // Fetches the named properties of the target from the server, so the checks see what was
    // stored and not what was sent. If the fetch fails it records a failure and returns an empty
    // dictionary, and the test goes on.
    auto readBack = [&](const qk::Array& names) {
        auto find = ZV_QDDAVPropFind::propFindWithSession(session(), "0", target, names, true);
        find->dispatch();
        EXPECT_EQ(codeOf(find), 0) << errorText(find->error());
        const qk::Dictionary* results = find->results() ? find->results()->dictionaryIf() : nullptr;
        const qk::Dictionary* own = results ? results->dictionaryFor(relative) : nullptr;
        return own ? *own : qk::Dictionary();
    };

    // Values with markup and non-ASCII text come back as written.
    const qk::Dictionary values{{"markup", "a<b&c\"d'e"}, {"words", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"}, {"n", 5}};
    auto patch = ZV_QDDAVPropPatch::propPatchWithSession(session(), target, values, std::nullopt, ns, std::nullopt);
    ASSERT_NE(patch, nullptr);
    patch->dispatch();
    // A PROPPATCH that fully succeeds is also answered with 207. The status alone says nothing
    // about the outcome, which lies in the body, so the error code and the failed properties are
    // checked too.
    EXPECT_EQ(patch->httpStatusCode(), 207u);
    EXPECT_EQ(codeOf(patch), 0) << errorText(patch->error());
    EXPECT_EQ(patch->failedProperties(), qk::Dictionary());
    // Reading needs the full names, namespace and word joined, while the update above takes the
    // bare words and the namespace separately.
    const qk::Array names{qk::Value(ns + "markup"), qk::Value(ns + "words"), qk::Value(ns + "n")};
    qk::Dictionary read = readBack(names);
    EXPECT_EQ(read.get(ns + "markup"), qk::Value("a<b&c\"d'e")) << read.description();
    EXPECT_EQ(read.get(ns + "words"), values.get("words"));
    // The number 5 comes back as the string "5", since a dead property is stored as text and its
    // type is not kept.
    EXPECT_EQ(read.get(ns + "n"), qk::Value("5"));

    // A removal, then the property is gone.
    auto remove = ZV_QDDAVPropPatch::propPatchWithSession(session(), target, {{"markup", ZV_kZVRemoveProp}},
                                                          std::nullopt, ns, std::nullopt);
    remove->dispatch();
    EXPECT_EQ(codeOf(remove), 0) << errorText(remove->error());
    // Asks for the same three names again. One that the server no longer has is left out of the
    // result instead of being given a null value.
    read = readBack(names);
    EXPECT_FALSE(read.contains(ns + "markup")) << read.description();
    EXPECT_TRUE(read.contains(ns + "words"));

    // Without a namespace the properties are in DAV: (the body declares it for both prefixes:
    // a server cannot read a document with an undeclared prefix).
    auto plain = ZV_QDDAVPropPatch::propPatchWithSession(session(), target, {{"qkcolor", "red"}}, std::nullopt,
                                                         std::nullopt, std::nullopt);
    plain->dispatch();
    EXPECT_EQ(plain->httpStatusCode(), 207u);
    EXPECT_EQ(codeOf(plain), 0) << errorText(plain->error());
    // Written and asked for as a plain word, the property is still returned under its full name,
    // DAV:qkcolor.
    EXPECT_EQ(readBack(qk::Array{qk::Value("qkcolor")}).get("DAV:qkcolor"), qk::Value("red"));

    // A live property cannot be written: Apache refuses it inside its 207, and the other
    // property of the same update is not applied either.
    auto live = ZV_QDDAVPropPatch::propPatchWithSession(session(), target, {{"getcontentlength", "9"}, {"qkother", "1"}},
                                                        std::nullopt, std::nullopt, std::nullopt);
    live->dispatch();
    EXPECT_EQ(live->httpStatusCode(), 207u);
    // The HTTP status is the same 207 as for the updates that worked; the refusal shows only in
    // the error code taken from the body.
    EXPECT_EQ(codeOf(live), ZV_kDAVErrorMultiStatus) << errorText(live->error());
    // Failures are grouped by namespace, with bare names inside. "qkother" is listed although
    // nothing is wrong with it: a PROPPATCH is applied as a whole or not at all, so it fails along
    // with the live property.
    EXPECT_EQ(live->failedProperties(),
              (qk::Dictionary{{"DAV:", qk::Array{qk::Value("getcontentlength"), qk::Value("qkother")}}}))
        << live->failedProperties().description() << live->failedPropertyStatuses().description();
    EXPECT_FALSE(readBack(qk::Array{qk::Value("qkother")}).contains("DAV:qkother"));

    // On a locked resource: refused without the token (423), applied with it.
    auto lock = ZV_DAVLock::lockRequestWithSession(session(), target, std::string("qk tests"));
    lock->dispatch();
    // Fatal, because the remaining steps need a real lock and its token.
    ASSERT_EQ(codeOf(lock), 0) << errorText(lock->error());
    ASSERT_TRUE(lock->lockToken().has_value());
    // The token is registered for the top folder, not for the file. The lookup for the target
    // further down therefore has to find it through a parent path.
    services_->setToken(services_->path("/" + tree.folder + "/"), *lock->lockToken());

    auto infos = ZV_QDDAVGetProps::getPropsRequestWithSession(session(), target, qk::Array{qk::Value("DAV:lockdiscovery")});
    infos->dispatch();
    ASSERT_TRUE(infos->infos().has_value()) << errorText(infos->error());
    EXPECT_EQ(infos->infos()->get(ZV_kZVIsLocked), qk::Value(true));
    // The token the server reports for the resource must equal the one returned by the LOCK, as it
    // is what a later update has to present.
    EXPECT_EQ(infos->infos()->get(ZV_kZVLockToken), qk::Value(*lock->lockToken()));
    EXPECT_EQ(infos->infos()->get(ZV_kZVLockOwner), qk::Value("qk tests"));
    // The server decides the timeout, so the test requires only a number above zero and no
    // particular value.
    const auto timeout = infos->infos()->get(ZV_kZVLockTimeout).doubleIf();
    ASSERT_TRUE(timeout.has_value()) << infos->infos()->description();
    EXPECT_GT(*timeout, 0.0);

    // The services object already knows a token, but the request does not fetch it by itself: it
    // sends only what it is given, which here is none.
    auto refused = ZV_QDDAVPropPatch::propPatchWithSession(session(), target, {{"words", "x"}}, std::nullopt, ns,
                                                           std::nullopt);
    refused->dispatch();
    // The lock is checked before any property is looked at, so the whole request gets 423, not a
    // 207 with a status for each property.
    EXPECT_EQ(refused->httpStatusCode(), 423u);
    EXPECT_EQ(codeOf(refused), ZV_kDAVErrorLocked);

    // The same update as the refused one, now with the token looked up for the target's path. The
    // token is the only thing that differs.
    auto granted = ZV_QDDAVPropPatch::propPatchWithSession(session(), target, {{"words", "x"}},
                                                           services_->_lockTokenForURI(target), ns, std::nullopt);
    granted->dispatch();
    EXPECT_EQ(codeOf(granted), 0) << errorText(granted->error());
    EXPECT_EQ(readBack(names).get(ns + "words"), qk::Value("x"));

    // Uses the token from the LOCK answer directly, not the one registered with the services
    // object.
    auto unlock = ZV_DAVUnlock::unlockRequestWithSession(session(), target, *lock->lockToken());
    unlock->dispatch();
    EXPECT_EQ(codeOf(unlock), 0);
}

// Without this line the TEST_P bodies would not run. Only Apache is listed, and expectedMember()
// and the PROPFIND checks hold Apache's own answers, such as the httpd/unix-directory type, so
// another server kind would need expectations of its own.
INSTANTIATE_TEST_SUITE_P(DAVServers, PropertyRequestsApache, ::testing::Values(DAVServerKind::Apache),
                         qk::test::DAVServerParamName());

}  // namespace
