// The service's property requests against the service emulator, over http and https with a
// Digest login: the tricky-name tree (made on disk in the member's area) listed and described
// through the listing, the depth-0 fetch and the raw PROPFIND (names, 64-bit sizes, flags,
// dates, the access-control list and granted privileges the service serves, lock state), and
// dead properties set and removed through the PROPPATCH, with a refused live property reaching
// failedProperties().
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dav/DAVSession.h"
#include "platform/http/HTTPStream.h"
#include "requests/QDDAVPropertyRequests.h"
#include "requests/QDDAVRequests.h"
#include "requests/QDResourceProperties.h"
#include "runtime/ZVUtilities.h"
#include "support/DAVServers.h"
#include "support/RequestOutcome.h"
#include "support/ServiceEmulator.h"
#include "support/Watchdog.h"

namespace {

using qk::test::errorText;
using qk::test::codeOf;
using qk::test::run;

namespace fs = std::filesystem;
using qk::test::DAVTrickyTree;
using qk::test::ServiceEmulator;

// Names are compared byte for byte, so two spellings of one name in different Unicode normal forms
// count as different names.
bool contains(const std::vector<std::string>& names, const std::string& name) {
    for (const auto& n : names)
        if (n == name) return true;
    return false;
}

// A value that is not an array gives the empty set, so a missing list shows up as a mismatch in
// the caller's comparison and not as a crash. Turning the list into a set also drops its order.
std::set<std::string> namesOf(const qk::Value& list) {
    std::set<std::string> names;
    if (const qk::Array* array = list.arrayIf())
        for (const auto& name : *array) names.insert(name.asString());
    return names;
}

// The parameter is the URL scheme. One emulator per scheme is shared by the tests of the suite,
// while each test builds a tricky tree in a folder named after itself, so the tests do not see
// each other's files or locks.
class ServicePropertiesEmulator : public ::testing::TestWithParam<const char*> {
public:
    // The emulators sit in a static map, so without this they would keep running after the suite
    // until the process exits.
    static void TearDownTestSuite() { emulators().clear(); }

protected:
    // The map is handed out by reference: SetUp fills the slot of its scheme in place, and
    // TearDownTestSuite empties the same map.
    static std::map<std::string, std::unique_ptr<ServiceEmulator>>& emulators() {
        static std::map<std::string, std::unique_ptr<ServiceEmulator>> running;
        return running;
    }

    void SetUp() override {
        const bool https = std::string(GetParam()) == "https";
        qk::test::ServiceEmulatorOptions options;
        options.tls = https;
        options.users = {{"alice", "alice-secret"}};
        // Indexing creates an empty pointer for the first test of a scheme. Later tests find the
        // running emulator there and skip the start.
        auto& slot = emulators()[GetParam()];
        if (!slot) QK_START_PEER(slot, qk::test::serviceEmulatorStarter(options));
        emu_ = slot.get();
        // The trusted CA file is set through a static function and not on the session, so it
        // outlives the test. The old value has to be read before the https branch replaces it, for
        // TearDown to put back.
        savedCA_ = qk::HTTPStream::trustedCAFile();
        if (https) qk::HTTPStream::setTrustedCAFile(emu_->caFile);
        alice_ = ZV_DAVSession::initWithScheme(GetParam(), emu_->host, emu_->port);
        alice_->setUsername("alice", "alice-secret");
        // A parameterized test's name contains a slash, as in
        // "ListingDescribesEveryTrickyMember/http". Replacing it with "-" keeps the folder one
        // level deep and still different for each scheme.
        folder_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : folder_)
            if (c == '/') c = '-';
        // The tree builder takes a server: the member's folder plays its root.
        qk::test::DAVServer area;
        area.localRoot = emu_->memberRoot("alice");
        tree_ = qk::test::makeDAVTrickyTree(area, folder_);
    }
    // emu_ is set just before the old CA file is saved, so a null emu_ means that there is no
    // saved value to restore.
    void TearDown() override {
        if (emu_) qk::HTTPStream::setTrustedCAFile(savedCA_);
    }

    // The service path of a name in the tree, and the path the results name it by (the
    // member's name dropped).
    std::string path(const std::string& relative) const { return "/alice/" + folder_ + "/" + relative; }
    // For a file "x" this gives "/<folder>/x" and for a collection "d" it gives "/<folder>/d/".
    // The trailing slash is part of the key the results use, so tree_ must be built before this is
    // called.
    std::string uri(const std::string& name) const {
        return "/" + folder_ + "/" + name + (contains(tree_.collections, name) ? "/" : "");
    }

    // The keys of a member's dictionary that do not vary with the clock or the server's
    // choice of content type.
    qk::Dictionary expectedMember(const std::string& name, bool locked = false) const {
        const bool collection = contains(tree_.collections, name);
        qk::Dictionary d{{ZV_kZVURI, uri(name)},
                         {ZV_kZVDisplayName, name},
                         {ZV_kZVIsCollection, collection},
                         {ZV_kZVIsLocked, locked}};
        // Collections get no length key, so a length on a collection is not compared. The sparse
        // file's length comes from its constant and the others from the contents the tree was
        // built with. The value is 64-bit because the sparse size does not fit in 32 bits.
        if (!collection)
            d.set(ZV_kZVContentLength,
                  qk::Value::int64(name == DAVTrickyTree::kSparse ? static_cast<int64_t>(DAVTrickyTree::kSparseSize)
                                                                  : static_cast<int64_t>(tree_.files.at(name).size())));
        return d;
    }
    // Cuts d down to the keys of like, so that the two can be compared whole. Extra keys in d are
    // ignored, but a key that d lacks stays missing from the result and makes the comparison fail.
    static qk::Dictionary only(const qk::Dictionary& d, const qk::Dictionary& like) {
        qk::Dictionary out;
        for (const auto& [key, value] : like)
            if (const qk::Value* found = d.find(key)) out.set(key, *found);
        return out;
    }

    // Borrowed from the map in emulators(), which owns it; it stays valid until TearDownTestSuite.
    ServiceEmulator* emu_ = nullptr;
    std::optional<std::string> savedCA_;
    ZV_DAVSessionRef alice_;
    std::string folder_;
    DAVTrickyTree tree_;
};

TEST_P(ServicePropertiesEmulator, ListingDescribesEveryTrickyMember) {
    qk::test::Watchdog watchdog(120, "listing");
    // A check that failed without stopping SetUp would still let the body run, so the test ends
    // here before it uses a half-made fixture.
    ASSERT_FALSE(HasFailure());
    // One member is locked before listing, so the listing has to show the lock on exactly that
    // member and report the others as unlocked.
    auto lock = run(ZV_QDDAVLock::lockRequestWithSession(alice_, path(DAVTrickyTree::kSmall), 600, std::string("qk")));
    ASSERT_TRUE(lock->lockToken()) << errorText(lock->error());

    for (const bool showHidden : {false, true}) {
        SCOPED_TRACE(showHidden ? "showing hidden names" : "hiding hidden names");
        auto list = run(ZV_QDDAVListMembers::listMembersRequestWithSession(alice_, path(""), showHidden));
        ASSERT_EQ(codeOf(list), 0) << errorText(list->error());
        const auto members = list->members();
        ASSERT_TRUE(members.has_value());
        // Keying the members by URI makes the checks below independent of the order in which the
        // server lists them.
        std::map<std::string, qk::Dictionary> listed;
        for (const auto& member : *members) {
            const qk::Dictionary& d = member.asDictionary();
            EXPECT_TRUE(d.get(ZV_kZVLastModified).isDate()) << d.description();
            listed.emplace(d.get(ZV_kZVURI).asString(), d);
        }
        // With hidden names off, the names that start with a dot are expected to be gone. The
        // folder itself is not in the set in either pass, so a listing that returned it as its own
        // member would fail.
        std::set<std::string> expected;
        for (const auto& name : tree_.memberNames())
            if (showHidden || !name.starts_with('.')) expected.insert(uri(name));
        std::set<std::string> got;
        for (const auto& [key, d] : listed) got.insert(key);
        EXPECT_EQ(got, expected);
        for (const auto& name : tree_.memberNames()) {
            auto it = listed.find(uri(name));
            // In the pass without hidden names the dotted ones are rightly absent. Any other
            // missing name has already failed the set comparison above, so skipping it here loses
            // nothing.
            if (it == listed.end()) continue;
            SCOPED_TRACE(name);
            const qk::Dictionary want = expectedMember(name, name == DAVTrickyTree::kSmall);
            EXPECT_EQ(only(it->second, want), want) << it->second.description();
        }
        // The entry must be known to exist first, because indexing the map with an unknown key
        // would insert an empty dictionary. The token shown in the listing has to be the one that
        // the lock request returned.
        ASSERT_TRUE(listed.count(uri(DAVTrickyTree::kSmall)));
        EXPECT_EQ(listed[uri(DAVTrickyTree::kSmall)].get(ZV_kZVLockToken), qk::Value(*lock->lockToken()));
    }

    // The depth-0 fetch of members whose names need escapes.
    std::vector<std::string> names{DAVTrickyTree::kNFD, DAVTrickyTree::kJapanese, "hash#.txt", "question?.txt",
                                   "percent%41.txt",    tree_.longName,           DAVTrickyTree::kSpacePercent};
    if (tree_.hasSparse) names.push_back(DAVTrickyTree::kSparse);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // A collection is requested with a trailing slash, the same form that uri() expects back
        // in the result.
        const bool collection = contains(tree_.collections, name);
        auto props = run(ZV_QDDAVGetProps::getPropsRequestWithSession(alice_, path(name + (collection ? "/" : "")),
                                                                      std::nullopt));
        ASSERT_EQ(codeOf(props), 0) << errorText(props->error());
        ASSERT_TRUE(props->infos().has_value());
        // The lock argument is left at false, since the lock taken above was on kSmall alone.
        const qk::Dictionary want = expectedMember(name);
        EXPECT_EQ(only(*props->infos(), want), want) << props->infos()->description();
        // The creation date is checked for presence and type only, because its value depends on
        // when the tree was made.
        EXPECT_TRUE(props->infos()->get(ZV_kZVDateCreated).isDate()) << props->infos()->description();
    }
}

TEST_P(ServicePropertiesEmulator, RawPropFindShowsSizesDatesAccessAndLocks) {
    qk::test::Watchdog watchdog(120, "propfind");
    ASSERT_FALSE(HasFailure());
    // The owner text given here is read back from the lock properties of this one member further
    // down.
    auto lock = run(ZV_QDDAVLock::lockRequestWithSession(alice_, path("plus+.txt"), 600, std::string("qk owner")));
    ASSERT_TRUE(lock->lockToken()) << errorText(lock->error());

    auto find = run(ZV_QDDAVPropFind::propFindWithSession(alice_, "1", path(""), std::nullopt, true));
    ASSERT_EQ(codeOf(find), 0) << errorText(find->error());
    // Missing results and results that are not a dictionary both end up as null, so the single
    // assertion below covers the two cases.
    const qk::Dictionary* results = find->results() ? find->results()->dictionaryIf() : nullptr;
    ASSERT_NE(results, nullptr);
    // A depth of "1" covers the collection and its direct members, so the folder's own URI is
    // expected beside theirs. The listing test differs here: it expects the members alone.
    std::set<std::string> expected{"/" + folder_ + "/"};
    for (const auto& name : tree_.memberNames()) expected.insert(uri(name));
    std::set<std::string> keys;
    for (const auto& [key, value] : *results) keys.insert(key);
    EXPECT_EQ(keys, expected);

    // The owner's access as the service serves it: one protected entry granting everything to
    // her principal, and read and write in the granted set.
    const std::string principal = "/_principals/alice";
    // The list is keyed by principal, and each principal holds an array of entries. The entry
    // grants four privileges, while the granted set checked below holds just read and write, so
    // the two must not be merged into one expectation.
    const qk::Dictionary acl{
        {principal, qk::Array{qk::Value(qk::Dictionary{
                        {ZV_kZVACEPrincipal, principal},
                        {ZV_kZVACEGrantInfo, qk::Array{qk::Value(ZV_kZVRead), qk::Value(ZV_kZVWrite),
                                                       qk::Value(ZV_kZVReadComments), qk::Value(ZV_kZVWriteComments)}},
                        {ZV_kZVACEProtectedInfo, ZV_kZVACEProtectedInfo}})}}};
    for (const auto& name : tree_.memberNames()) {
        SCOPED_TRACE(name);
        const qk::Dictionary* own = results->dictionaryFor(uri(name));
        ASSERT_NE(own, nullptr);
        const bool locked = name == "plus+.txt";
        const qk::Dictionary want = expectedMember(name, locked);
        EXPECT_EQ(only(*own, want), want) << own->description();
        EXPECT_TRUE(own->get(ZV_kZVLastModified).isDate()) << own->description();
        EXPECT_TRUE(own->get(ZV_kZVDateCreated).isDate()) << own->description();
        // Properties without a constant of their own are found under their namespace followed by
        // their name, here "DAV:" and "getetag".
        EXPECT_TRUE(own->get("DAV:getetag").isString()) << own->description();
        EXPECT_EQ(own->get(ZV_kZVACL), qk::Value(acl)) << own->description();
        const qk::Value* granted = own->find(ZV_kZVGPSPrivilegeInfo);
        ASSERT_NE(granted, nullptr) << own->description();
        // The size is asserted before front() is used, since calling front() on an empty array is
        // not allowed.
        ASSERT_TRUE(granted->arrayIf() && granted->arrayIf()->size() == 1) << granted->description();
        EXPECT_EQ(namesOf(granted->arrayIf()->front().asDictionary().get(ZV_kZVACEGrantInfo)),
                  (std::set<std::string>{ZV_kZVRead, ZV_kZVWrite}));
        // The server reports the time that is left, so the exact number depends on how long the
        // requests took. It has to lie above 0 and at most at the 600 that were asked for.
        if (locked) {
            EXPECT_EQ(own->get(ZV_kZVLockToken), qk::Value(*lock->lockToken()));
            EXPECT_EQ(own->get(ZV_kZVLockOwner), qk::Value("qk owner"));
            const auto left = own->get(ZV_kZVLockTimeout).doubleIf();
            ASSERT_TRUE(left.has_value());
            EXPECT_GT(*left, 0.0);
            EXPECT_LE(*left, 600.0);
        }
    }
    // The size is written out instead of taken from kSparseSize. 5 times 2^30 is 5368709120, and a
    // length cut to 32 bits would come out as 1073741824.
    if (tree_.hasSparse) {
        EXPECT_EQ(results->dictionaryFor(uri(DAVTrickyTree::kSparse))->get(ZV_kZVContentLength),
                  qk::Value::int64(static_cast<int64_t>(5ull << 30)));
    }
}

TEST_P(ServicePropertiesEmulator, PropPatchSetsRemovesAndNamesRefusedProperties) {
    qk::test::Watchdog watchdog(120, "proppatch");
    ASSERT_FALSE(HasFailure());
    // The file lies in a collection whose name needs escapes, so the update has to reach the right
    // path as well as carry the right body.
    const std::string relative = std::string(DAVTrickyTree::kSpacePercent) + "/a";
    const std::string target = path(relative);
    // The namespace ends in a colon because keys are formed by plain joining: "urn:qk-test:" and
    // "markup" become "urn:qk-test:markup".
    const std::string ns = "urn:qk-test:";
    // Fetches the target's properties anew at depth 0 and returns a copy that outlives the
    // request. A fatal assertion cannot be used in a lambda that returns a value, so a failed
    // fetch is recorded and an empty dictionary comes back.
    auto readBack = [&] {
        auto find = run(ZV_QDDAVPropFind::propFindWithSession(alice_, "0", target, std::nullopt, true));
        EXPECT_EQ(codeOf(find), 0) << errorText(find->error());
        const qk::Dictionary* results = find->results() ? find->results()->dictionaryIf() : nullptr;
        const qk::Dictionary* own = results ? results->dictionaryFor("/" + folder_ + "/" + relative) : nullptr;
        return own ? *own : qk::Dictionary();
    };

    // The first value holds characters that are special in XML, the second has text outside ASCII,
    // and the third is a number and not a string.
    const qk::Dictionary values{{"markup", "a<b&c\"d'e"}, {"words", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"}, {"n", 5}};
    auto set = run(ZV_QDDAVPropPatch::propPatchWithSession(alice_, target, values, std::nullopt, ns, std::nullopt));
    // A PROPPATCH answers 207 even when everything succeeded, so success shows in the error code
    // and in the empty set of failed properties.
    EXPECT_EQ(set->httpStatusCode(), 207u);
    EXPECT_EQ(codeOf(set), 0) << errorText(set->error());
    EXPECT_EQ(set->failedProperties(), qk::Dictionary());
    qk::Dictionary read = readBack();
    EXPECT_EQ(read.get(ns + "markup"), qk::Value("a<b&c\"d'e")) << read.description();
    EXPECT_EQ(read.get(ns + "words"), values.get("words"));
    // Property values travel as text, so the number 5 is read back as the string "5".
    EXPECT_EQ(read.get(ns + "n"), qk::Value("5"));

    // The special value ZV_kZVRemoveProp turns the entry into a removal; any text value would have
    // set the property.
    auto remove = run(ZV_QDDAVPropPatch::propPatchWithSession(alice_, target, {{"markup", ZV_kZVRemoveProp}},
                                                              std::nullopt, ns, std::nullopt));
    EXPECT_EQ(codeOf(remove), 0) << errorText(remove->error());
    read = readBack();
    EXPECT_FALSE(read.contains(ns + "markup")) << read.description();
    // Finding "words" shows that the removal left the other property alone, and also that the
    // absence of "markup" does not come from an empty read.
    EXPECT_TRUE(read.contains(ns + "words"));

    // Without a namespace: in DAV:, in a well-formed body.
    auto plain = run(ZV_QDDAVPropPatch::propPatchWithSession(alice_, target, {{"qkcolor", "red"}}, std::nullopt,
                                                             std::nullopt, std::nullopt));
    EXPECT_EQ(plain->httpStatusCode(), 207u);
    EXPECT_EQ(codeOf(plain), 0) << errorText(plain->error());
    EXPECT_EQ(readBack().get("DAV:qkcolor"), qk::Value("red"));

    // A protected live property is refused (403) and the rest of the update with it (424).
    auto refused = run(ZV_QDDAVPropPatch::propPatchWithSession(alice_, target, {{"getetag", "\"x\""}, {"qkother", "1"}},
                                                               std::nullopt, std::nullopt, std::nullopt));
    // The outer status is the same 207 as for the successful updates above. What differs is the
    // error code, which is derived from the statuses inside the body.
    EXPECT_EQ(refused->httpStatusCode(), 207u);
    EXPECT_EQ(codeOf(refused), ZV_kDAVErrorMultiStatus) << errorText(refused->error());
    const qk::Dictionary failed = refused->failedProperties();
    // Failures are grouped by namespace, so the one entry "DAV:" holds both property names.
    EXPECT_EQ(failed.size(), 1u) << failed.description();
    EXPECT_EQ(namesOf(failed.get("DAV:")), (std::set<std::string>{"getetag", "qkother"})) << failed.description();
    const qk::Dictionary statuses = refused->failedPropertyStatuses();
    const qk::Dictionary* dav = statuses.dictionaryFor("DAV:");
    ASSERT_NE(dav, nullptr) << statuses.description();
    EXPECT_EQ(dav->get("getetag"), qk::Value(403)) << statuses.description();
    EXPECT_EQ(dav->get("qkother"), qk::Value(424)) << statuses.description();
    // An update applies as a whole or not at all, so the harmless property that came with the
    // refused one must not have been stored.
    read = readBack();
    EXPECT_FALSE(read.contains("DAV:qkother")) << read.description();
}

// The scheme itself becomes the suffix of each test's name, and through that name it also ends up
// in folder_.
INSTANTIATE_TEST_SUITE_P(Schemes, ServicePropertiesEmulator, ::testing::Values("http", "https"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
