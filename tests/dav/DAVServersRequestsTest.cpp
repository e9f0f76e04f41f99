// The standard request kinds, lock and unlock, and PROPPATCH on the three real servers of
// tests/support/DAVServers.h: the tricky-name tree listed, read, written and removed through
// the kinds alone, each case expecting what that server really does (its traits).
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "DAVRequestTestSupport.h"
#include "dav/DAVLock.h"
#include "dav/DAVMultiStatus.h"
#include "dav/DAVStandardRequests.h"
#include "support/DAVServers.h"
#include "support/RequestOutcome.h"
#include "support/TempFiles.h"
#include "support/Watchdog.h"

namespace {

using qk::test::codeOf;
using qk::test::dataOf;

using qk::test::DAVLockTokenForm;
using qk::test::DAVServer;
using qk::test::DAVTrickyTree;
using qk::test::errorText;

// Runs the request classes against real WebDAV servers and checks the HTTP status, the mapped
// error code and often the files on the server's disk. Each test builds its own tree in its own
// folder, stops if that failed, then creates requests, calls dispatch() and reads the results off
// the same request objects once it returns. Where servers differ, the expected value comes from
// server().traits, and expectedCode turns a status into an error code. Within a test the order
// matters: later steps rely on files, locks and tokens left by earlier ones.
std::string outcome(const ZV_DAVRequestRef& request) {
    if (!request) return "no request";
    return "HTTP " + std::to_string(request->httpStatusCode()) + ", error " + errorText(request->error());
}

// The code a kind's status table gives for each status a server answers in these cases.
int32_t expectedCode(const std::map<int, int32_t>& table, int status) {
    const auto it = table.find(status);
    EXPECT_NE(it, table.end()) << "no expectation for status " << status;
    // An unlisted status has already failed the expectation above. Returning -3 avoids
    // dereferencing end() and lets the caller's own comparison run and print its outcome.
    return it == table.end() ? -3 : it->second;
}

// The empty check must come first, since front() on an empty string is undefined. ".a" counts as
// hidden, "a.b" does not.
bool isHidden(const std::string& name) { return !name.empty() && name.front() == '.'; }

bool contains(const std::vector<std::string>& names, const std::string& name) {
    for (const auto& n : names)
        if (n == name) return true;
    return false;
}

// stoll throws when the text does not begin with a number, which ends the test as a failure. The
// 64-bit result also holds lengths above 2147483647.
int64_t parsedLength(const std::string& text) { return std::stoll(text); }

// Adds request helpers to the server fixture, whose server() supplies port, prefix, folder on disk
// and traits. Names go in relative and unescaped, and path() only puts the prefix in front. The
// list, get and put helpers dispatch before they return, so a caller can read the status and body
// at once.
class DAVServersRequests : public qk::test::DAVServerTest {
protected:
    // No session is kept between requests. A lock token therefore travels only where a test grants
    // it to a request, as the lock test does for its PUT.
    ZV_DAVSessionRef session() const { return qk::test::localSession(server().port); }
    // The unescaped path of a name under the server's prefix.
    std::string path(const std::string& relative) const { return server().prefix + relative; }

    // URI -> information dictionary of the members of the collection.
    std::map<std::string, qk::Dictionary> list(const std::string& relative, bool showHidden) {
        std::map<std::string, qk::Dictionary> out;
        auto request = ZV_DAVListMembers::listMembersRequestWithSession(session(), path(relative), showHidden);
        request->dispatch();
        EXPECT_EQ(codeOf(request), 0) << relative << ": " << outcome(request);
        const auto members = request->members();
        // Without members the map stays empty, so a failed listing shows up in the caller's key
        // comparison as well and does not crash here.
        if (!members) return out;
        for (const auto& member : *members) {
            const auto& infos = member.asDictionary();
            // emplace keeps the first entry and returns false for a URI already present. Without
            // this check the map would silently merge a member the server or the parser gave
            // twice.
            EXPECT_TRUE(out.emplace(infos.get(ZV_DAVPathInfo).asString(), infos).second)
                << "listed twice: " << infos.get(ZV_DAVPathInfo).description();
        }
        return out;
    }

    // The request is returned whatever the outcome, so callers can check the status and error of a
    // failed GET as well as the body of a good one.
    ZV_DAVGet::Ref get(const std::string& relative) {
        auto request = ZV_DAVGet::getRequestWithSessionPath(session(), path(relative));
        request->dispatch();
        return request;
    }

    // Creates or overwrites, depending on whether the name exists. The caller judges the status,
    // because servers answer the two cases differently.
    ZV_DAVPut::Ref put(const std::string& relative, const std::string& bytes) {
        auto request = ZV_DAVPut::putRequestWithSession(session(), path(relative), dataOf(bytes));
        request->dispatch();
        return request;
    }

    std::string bytesOf(const ZV_DAVGet::Ref& request) {
        auto data = request->data();
        // The placeholder keeps a missing body distinct from an empty one: comparing with "" fails
        // when there is no data at all.
        return data ? data->toString() : std::string("(no body)");
    }
};

// Reduces a listing to its URIs, so that one set comparison shows both missing and unexpected
// members.
std::set<std::string> keysOf(const std::map<std::string, qk::Dictionary>& listing) {
    std::set<std::string> keys;
    for (const auto& [key, value] : listing) keys.insert(key);
    return keys;
}

// What a member's information dictionary must say. The display name is the server's (nginx
// and rclone write the name) or the last path component (Apache writes none): the name either way.
void expectInfos(const qk::Dictionary& infos, const DAVServer& s, const DAVTrickyTree& tree, const std::string& name,
                 bool collection) {
    SCOPED_TRACE(name);
    const auto& t = s.traits;
    // The path is expected unescaped and with a trailing slash for collections only: "hash#.txt"
    // must end in exactly that, with no %23.
    EXPECT_EQ(infos.get(ZV_DAVPathInfo), qk::Value(s.prefix + tree.folder + "/" + name + (collection ? "/" : "")));
    EXPECT_EQ(infos.get(ZV_DAVIsCollectionInfo), qk::Value(collection));
    EXPECT_EQ(infos.get(ZV_DAVDisplayNameInfo), qk::Value(name));
    // The traits hold separate property sets for files and collections. Each optional key below
    // must be present exactly when the matching set names its property, so an invented value fails
    // just as a lost one does.
    const auto& held = collection ? t.collectionProperties : t.fileProperties;
    const qk::Value* length = infos.find(ZV_DAVContentLengthInfo);
    // A failed ASSERT leaves only this helper. The calling test goes on with its next member.
    ASSERT_EQ(length != nullptr, held.count("getcontentlength") == 1);
    // A length given for a collection is accepted but not compared; only a file's length has a
    // known value.
    if (length && !collection) {
        // The sparse file's length is taken from the traits. The others are the size of the bytes
        // put in the tree, and at() throws for a name the tree does not hold.
        const int64_t expected = name == DAVTrickyTree::kSparse ? parsedLength(t.sparseContentLength)
                                                                : static_cast<int64_t>(tree.files.at(name).size());
        EXPECT_EQ(length->integerIf(), std::optional<int64_t>(expected));
    }
    // Without a lock discovery (rclone) nothing is said about locks.
    EXPECT_EQ(infos.contains(ZV_DAVIsLockedInfo), held.count("lockdiscovery") == 1);
    // Nothing in the tree is locked when this helper runs, so a key that is present must say
    // false. An absent key is a different answer: the server said nothing.
    if (infos.contains(ZV_DAVIsLockedInfo)) {
        EXPECT_EQ(infos.get(ZV_DAVIsLockedInfo), qk::Value(false));
    }
    // Only the presence of a content type is checked, since its value is the server's own choice.
    EXPECT_EQ(infos.contains(ZV_DAVContentTypeInfo), held.count("getcontenttype") == 1);
}

// --- 1. Listing ---------------------------------------------------------------------------------

TEST_P(DAVServersRequests, ListingNamesEveryTrickyMemberExactly) {
    qk::test::Watchdog watchdog(120, "listing");
    const auto& s = server();
    const DAVTrickyTree tree = qk::test::makeDAVTrickyTree(s, "rq-list");
    // The tree maker returns a value, so a failure it records cannot end this test by itself.
    // Stopping here keeps the requests from running against a half-made tree.
    ASSERT_FALSE(HasFailure());
    const std::string base = s.prefix + tree.folder + "/";
    for (const bool showHidden : {false, true})
        for (const char* slash : {"", "/"}) {
            // Two settings for hidden names and two spellings of the folder give four listings.
            // The trace names the one that failed.
            SCOPED_TRACE(std::string(slash[0] ? "with" : "without") + " the trailing slash" +
                         (showHidden ? ", showing hidden names" : ""));
            const auto listing = list(tree.folder + slash, showHidden);
            std::set<std::string> expected;
            for (const auto& name : tree.memberNames()) {
                // nginx never lists dotfiles; the others do, and the listing keeps them only
                // when asked to.
                if (isHidden(name) && !(showHidden && s.traits.listsDotfiles)) continue;
                expected.insert(base + name + (contains(tree.collections, name) ? "/" : ""));
            }
            // Comparing whole sets also catches extra entries, such as the listed folder itself
            // turning up among its own members.
            EXPECT_EQ(keysOf(listing), expected);
            // Both spellings of the same word come back as the distinct bytes on disk.
            EXPECT_TRUE(listing.count(base + DAVTrickyTree::kNFC));
            EXPECT_TRUE(listing.count(base + DAVTrickyTree::kNFD));
            EXPECT_TRUE(listing.count(base + tree.longName));
            for (const auto& name : tree.memberNames()) {
                const bool collection = contains(tree.collections, name);
                const auto it = listing.find(base + name + (collection ? "/" : ""));
                // A dotfile left out on purpose has no entry to check. A name missing by mistake
                // has already failed the set comparison above.
                if (it != listing.end()) expectInfos(it->second, s, tree, name, collection);
            }
        }

    // The collection with a space and a percent sign in its own name lists just its members.
    for (const char* slash : {"", "/"}) {
        SCOPED_TRACE(std::string("space 100%") + slash);
        // The percent sign ends the name, so no hex digits follow it. The request can reach the
        // folder only if that sign is itself escaped as %25.
        const auto listing = list(tree.folder + "/" + DAVTrickyTree::kSpacePercent + slash, true);
        const std::string inner = base + DAVTrickyTree::kSpacePercent + "/";
        EXPECT_EQ(keysOf(listing), (std::set<std::string>{inner + "a", inner + "b"}));
        for (const auto& [uri, infos] : listing) {
            EXPECT_EQ(infos.get(ZV_DAVIsCollectionInfo), qk::Value(false)) << uri;
            // Both inner files are two bytes long; the GET test reads b as "b\n".
            EXPECT_EQ(infos.get(ZV_DAVContentLengthInfo).integerIf(), std::optional<int64_t>(2)) << uri;
        }
    }
}

// --- 2. Resource information ----------------------------------------------------------------------

TEST_P(DAVServersRequests, ResourceInformationOfTrickyFilesCollectionsAndTheSparseFile) {
    qk::test::Watchdog watchdog(120, "resource information");
    const auto& s = server();
    const DAVTrickyTree tree = qk::test::makeDAVTrickyTree(s, "rq-infos");
    ASSERT_FALSE(HasFailure());
    struct Case {
        std::string name;
        bool collection;
    };
    // Each name breaks if it is escaped wrongly: a bare # or ? would cut the path short, and %41
    // decoded once too often would ask for "percentA.txt".
    std::vector<Case> cases{{DAVTrickyTree::kNFD, false},         {DAVTrickyTree::kJapanese, false},
                            {"hash#.txt", false},                 {"question?.txt", false},
                            {"percent%41.txt", false},            {"semicolon;.txt", false},
                            {tree.longName, false},               {DAVTrickyTree::kSpacePercent, true},
                            {DAVTrickyTree::kNested, true}};
    // The sparse file is not made in every tree, so its case is added only when it exists.
    if (tree.hasSparse) cases.push_back({DAVTrickyTree::kSparse, false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = ZV_DAVGetInfos::getInfosRequestWithSession(
            session(), path(tree.folder + "/" + c.name + (c.collection ? "/" : "")));
        request->dispatch();
        ASSERT_EQ(codeOf(request), 0) << c.name << ": " << outcome(request);
        // This must be an ASSERT: the next line dereferences the optional, which is undefined when
        // it is empty.
        ASSERT_TRUE(request->infos().has_value()) << c.name;
        expectInfos(*request->infos(), s, tree, c.name, c.collection);
    }

    // A collection named without its trailing slash: nginx answers with the path as asked, the
    // others with the slash added; either way it is the collection.
    auto bare = ZV_DAVGetInfos::getInfosRequestWithSession(session(),
                                                           path(tree.folder + "/" + DAVTrickyTree::kSpacePercent));
    bare->dispatch();
    ASSERT_EQ(codeOf(bare), 0) << outcome(bare);
    ASSERT_TRUE(bare->infos().has_value());
    const std::string collection = s.prefix + tree.folder + "/" + DAVTrickyTree::kSpacePercent;
    const std::string uri = bare->infos()->get(ZV_DAVPathInfo).asString();
    // Both spellings are accepted for the path, so the collection flag and the display name below
    // are what prove that the right resource was described.
    EXPECT_TRUE(uri == collection || uri == collection + "/") << uri;
    EXPECT_EQ(bare->infos()->get(ZV_DAVIsCollectionInfo), qk::Value(true));
    // The display name carries no slash, even when the server added one to the path.
    EXPECT_EQ(bare->infos()->get(ZV_DAVDisplayNameInfo), qk::Value(DAVTrickyTree::kSpacePercent));

    auto missing = ZV_DAVGetInfos::getInfosRequestWithSession(session(), path(tree.folder + "/no such file.txt"));
    missing->dispatch();
    EXPECT_EQ(missing->httpStatusCode(), 404u);
    EXPECT_EQ(codeOf(missing), ZV_kDAVErrorNotFound) << outcome(missing);
    // A failed request must leave the information unset, so that a caller cannot take an empty
    // dictionary for a resource without properties.
    EXPECT_FALSE(missing->infos().has_value());
}

// --- 3. GET, GET to a file, head --------------------------------------------------------------------

TEST_P(DAVServersRequests, GetAndGetToFileGiveTheExactBytesOfTrickyNames) {
    qk::test::Watchdog watchdog(120, "get");
    const auto& s = server();
    const DAVTrickyTree tree = qk::test::makeDAVTrickyTree(s, "rq-get");
    ASSERT_FALSE(HasFailure());
    qk::test::TempFolder temp("qk-rq-get");
    ASSERT_FALSE(temp.path.empty());
    std::map<std::string, std::string> files = tree.files;
    // Adds a file one level down. The slash must stay a separator while the space and percent sign
    // in the folder's name are escaped.
    files[std::string(DAVTrickyTree::kSpacePercent) + "/b"] = "b\n";
    int n = 0;
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        auto request = get(tree.folder + "/" + name);
        EXPECT_EQ(codeOf(request), 0) << outcome(request);
        EXPECT_EQ(bytesOf(request), bytes);

        // Local files are called 0, 1, 2 and so on, because the remote names may contain a slash
        // and should not be tested against the local disk as well.
        const std::string local = temp.path + "/" + std::to_string(n++);
        qk::FileDescriptor fd(::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd.valid());
        // The descriptor is moved into the request, which owns it from here on; fd must not be
        // used afterwards.
        auto toFile = ZV_DAVGetToFile::getRequestWithSessionPath(session(), path(tree.folder + "/" + name), std::move(fd));
        toFile->dispatch();
        EXPECT_EQ(codeOf(toFile), 0) << outcome(toFile);
        // The reader has to have closed the file by the time dispatch() returns. The path is then
        // opened again by readFile to check what was written.
        EXPECT_FALSE(toFile->fileReader()->isOpen());
        EXPECT_EQ(qk::test::readFile(local), bytes);
    }

    const std::string missing = tree.folder + "/no such file.txt";
    auto request = get(missing);
    EXPECT_EQ(request->httpStatusCode(), 404u);
    EXPECT_EQ(codeOf(request), ZV_kDAVErrorNotFound) << outcome(request);
    // The 404 answer may carry an error page. It must not be handed out as the file's data.
    EXPECT_EQ(request->data(), nullptr);

    const std::string local = temp.path + "/missing";
    qk::FileDescriptor fd(::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    auto toFile = ZV_DAVGetToFile::getRequestWithSessionPath(session(), path(missing), std::move(fd));
    toFile->dispatch();
    EXPECT_EQ(codeOf(toFile), ZV_kDAVErrorNotFound) << outcome(toFile);
    // open() created this file empty before the request ran, and it must still be empty: the
    // server's error page may not be saved as if it were the content.
    EXPECT_EQ(qk::test::readFile(local), "");

    // Head sends GET: the body is read.
    auto head = ZV_DAVHead::headRequestWithSessionPath(session(), path(tree.folder + "/with space.txt"));
    head->dispatch();
    EXPECT_EQ(codeOf(head), 0) << outcome(head);
    // The reader is not a member of the head request's interface used here; it is looked up in the
    // request's information by key and cast back to its type.
    auto reader = head->infoForKey(ZV__DAVGetReaderInfo)->objectAs<ZV_DAVGetReader>();
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(reader->data(), nullptr);
    EXPECT_EQ(reader->data()->toString(), tree.files.at("with space.txt"));
}

// --- 4. PUT ---------------------------------------------------------------------------------------

TEST_P(DAVServersRequests, PutOfNewNamesOverwritesAndMissingParents) {
    qk::test::Watchdog watchdog(120, "put");
    const auto& s = server();
    const auto& t = s.traits;
    const DAVTrickyTree tree = qk::test::makeDAVTrickyTree(s, "rq-put");
    ASSERT_FALSE(HasFailure());
    const std::string base = s.prefix + tree.folder + "/";
    // None of these names exists in the tree yet, so each PUT should answer 201. They mix reserved
    // characters, two spellings of one word, an escape-like %41 and a name of 196 + 4 = 200 bytes.
    const std::vector<std::string> names{
        "new & + = ? # % ;.txt", std::string("new ") + DAVTrickyTree::kNFC, std::string("new ") + DAVTrickyTree::kNFD,
        std::string("new ") + DAVTrickyTree::kJapanese, "new %41 stays.txt", std::string(196, 'N') + ".txt"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // The body contains the name, so if two similar names landed in one file, the bytes would
        // show which one was written last.
        const std::string bytes = "put as " + name + "\n";
        auto request = put(tree.folder + "/" + name, bytes);
        EXPECT_EQ(request->httpStatusCode(), 201u);
        EXPECT_EQ(codeOf(request), 0) << outcome(request);
        EXPECT_EQ(bytesOf(get(tree.folder + "/" + name)), bytes);
        // Reading the disk is needed besides the GET: a name escaped wrongly the same way in both
        // requests would still give matching bytes through the server.
        EXPECT_EQ(qk::test::readFile(tree.localPath + "/" + name), bytes);
    }
    const auto listing = list(tree.folder, false);
    for (const auto& name : names) {
        const auto it = listing.find(base + name);
        ASSERT_NE(it, listing.end()) << name;
        // The length counts bytes, not characters: "put as " is 7 and the newline 1, so the
        // 200-byte name gives 208.
        EXPECT_EQ(it->second.get(ZV_DAVContentLengthInfo).integerIf(),
                  std::optional<int64_t>(static_cast<int64_t>(("put as " + name + "\n").size())))
            << name;
    }

    // rclone answers an overwrite with 201, the others with 204: success either way.
    auto overwrite = put(tree.folder + "/amp&.txt", "overwritten");
    // The status differs by server but the error code must be 0 for each, so callers need not know
    // whether the file was there before.
    EXPECT_EQ(overwrite->httpStatusCode(), static_cast<uint32_t>(t.putOverwriteStatus));
    EXPECT_EQ(codeOf(overwrite), 0) << outcome(overwrite);
    EXPECT_EQ(bytesOf(get(tree.folder + "/amp&.txt")), "overwritten");

    // Apache refuses a missing parent with 409, rclone with 404; nginx makes the parents.
    auto orphan = put(tree.folder + "/no such/parent.txt", "orphan");
    EXPECT_EQ(orphan->httpStatusCode(), static_cast<uint32_t>(t.putMissingParentStatus));
    // The table covers the three possible answers. A server with another status fails in
    // expectedCode instead of passing unnoticed.
    EXPECT_EQ(codeOf(orphan), expectedCode({{409, ZV_kDAVErrorConflict}, {404, ZV_kDAVErrorNotFound}, {201, 0}},
                                           t.putMissingParentStatus))
        << outcome(orphan);
    // The file may exist on disk exactly when the server answered 201. A refused PUT must leave
    // nothing behind.
    EXPECT_EQ(std::filesystem::exists(tree.localPath + "/no such/parent.txt"), t.putMissingParentStatus == 201);
}

// --- 5. MKCOL -------------------------------------------------------------------------------------

TEST_P(DAVServersRequests, MakeCollectionNewAndExisting) {
    qk::test::Watchdog watchdog(60, "mkcol");
    const auto& s = server();
    const auto& t = s.traits;
    const DAVTrickyTree tree = qk::test::makeDAVTrickyTree(s, "rq-mkcol");
    ASSERT_FALSE(HasFailure());
    const std::string name = "new col & 100% ?#";
    // Named with the trailing slash: nginx refuses MKCOL without one (409).
    auto made = ZV_DAVMakeCollection::makeCollectionRequestWithSession(session(), path(tree.folder + "/" + name + "/"));
    made->dispatch();
    EXPECT_EQ(made->httpStatusCode(), 201u);
    EXPECT_EQ(codeOf(made), 0) << outcome(made);
    EXPECT_TRUE(std::filesystem::is_directory(tree.localPath + "/" + name));
    const auto listing = list(tree.folder, false);
    // The key ends in a slash because collections are listed that way; without it the lookup would
    // miss the new folder.
    const auto it = listing.find(s.prefix + tree.folder + "/" + name + "/");
    ASSERT_NE(it, listing.end());
    EXPECT_EQ(it->second.get(ZV_DAVIsCollectionInfo), qk::Value(true));

    // rclone answers 201 for a collection that is there already; the others refuse with 405.
    auto again = ZV_DAVMakeCollection::makeCollectionRequestWithSession(
        session(), path(tree.folder + "/" + DAVTrickyTree::kSpacePercent + "/"));
    again->dispatch();
    EXPECT_EQ(again->httpStatusCode(), static_cast<uint32_t>(t.mkcolExistingStatus));
    // A 405 comes back as the general unexpected-status error, so the caller gets no code of its
    // own for a collection that already exists.
    EXPECT_EQ(codeOf(again), expectedCode({{405, ZV_kDAVErrorUnexpectedStatus}, {201, 0}}, t.mkcolExistingStatus))
        << outcome(again);
    // Whatever the answer, the existing collection must keep its contents; a server that replaced
    // it would have lost this file.
    EXPECT_TRUE(std::filesystem::exists(tree.localPath + "/" + DAVTrickyTree::kSpacePercent + "/a"));
}

// --- 6. DELETE ------------------------------------------------------------------------------------

TEST_P(DAVServersRequests, DeleteFileTreeAndMissing) {
    qk::test::Watchdog watchdog(60, "delete");
    const auto& s = server();
    const DAVTrickyTree tree = qk::test::makeDAVTrickyTree(s, "rq-delete");
    ASSERT_FALSE(HasFailure());
    // A collection is named with its trailing slash: nginx refuses DELETE of one without (409).
    for (const std::string& name : {std::string("semicolon;.txt"), std::string(DAVTrickyTree::kNFD),
                                    std::string(DAVTrickyTree::kNested) + "/",
                                    std::string(DAVTrickyTree::kSpacePercent) + "/"}) {
        SCOPED_TRACE(name);
        // The same request kind removes a file and a whole tree. Only the trailing slash in the
        // name differs.
        auto request = ZV_DAVDelete::deleteRequestWithSession(session(), path(tree.folder + "/" + name));
        request->dispatch();
        EXPECT_EQ(request->httpStatusCode(), 204u);
        EXPECT_EQ(codeOf(request), 0) << outcome(request);
        // This list names the members that stopped a deletion, as the lock test shows, so it must
        // be empty after a full success.
        EXPECT_TRUE(request->dependenciesList().empty());
        EXPECT_FALSE(std::filesystem::exists(tree.localPath + "/" + name));
    }
    // The other spelling of the deleted name stays.
    EXPECT_TRUE(std::filesystem::exists(tree.localPath + "/" + DAVTrickyTree::kNFC));

    auto missing = ZV_DAVDelete::deleteRequestWithSession(session(), path(tree.folder + "/no such file.txt"));
    missing->dispatch();
    EXPECT_EQ(missing->httpStatusCode(), 404u);
    // Deleting something that is not there is reported as an error, not as a deletion already
    // done.
    EXPECT_EQ(codeOf(missing), ZV_kDAVErrorNotFound) << outcome(missing);
}

// --- 7. PROPPATCH ---------------------------------------------------------------------------------

TEST_P(DAVServersRequests, DeadPropertiesSetAndReadBack) {
    qk::test::Watchdog watchdog(60, "proppatch");
    const auto& s = server();
    const auto& t = s.traits;
    const DAVTrickyTree tree = qk::test::makeDAVTrickyTree(s, "rq-props");
    ASSERT_FALSE(HasFailure());
    // The first value holds all the characters XML treats specially, the second non-ASCII UTF-8.
    // Either comes back changed if escaping or decoding goes wrong in one direction.
    const std::map<std::string, std::string> values{
        {"urn:qk-test:markup", "a<b&c\"d'e"},
        {"urn:qk-test:words", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x98\x95"}};
    qk::Dictionary patch;
    qk::Array names;
    for (const auto& [name, value] : values) {
        // One map fills both the patch and the list of names asked for later, so the two requests
        // cannot drift apart.
        patch.set(name, value);
        names.emplace_back(name);
    }
    const std::string target = path(tree.folder + "/" + DAVTrickyTree::kSmall);

    // nginx has no PROPPATCH (405); Apache keeps dead properties, rclone refuses each with 403.
    auto patched = DAVMultiStatusRequest::propPatchRequestWithSession(session(), target, patch, std::nullopt);
    patched->dispatch();
    EXPECT_EQ(patched->httpStatusCode(), static_cast<uint32_t>(t.proppatchStatus)) << outcome(patched);
    const auto responses = DAVMultiStatusRequest::responses(*patched);
    // A 207 only says that the real results are in the body, even when each property was refused.
    // The status of each property has to be read from the response.
    if (t.proppatchStatus == 207) {
        ASSERT_TRUE(responses.has_value());
        ASSERT_EQ(responses->size(), 1u);
        auto response = std::dynamic_pointer_cast<ZV_DAVPropFindResponse>(responses->front());
        ASSERT_NE(response, nullptr);
        // The response's path is compared unescaped with the path that was asked for.
        EXPECT_EQ(response->hrefPath(), std::optional<std::string>(target));
        for (const auto& [name, value] : values)
            EXPECT_EQ(response->statusCodeForKey(name), t.proppatchPropertyStatus) << name;
    } else {
        // With any other status there is no multistatus body, and responses() must say so with an
        // empty optional, not an empty list.
        EXPECT_FALSE(responses.has_value());
    }

    // Depth 0 asks about the file alone, which is why exactly one response is expected below.
    auto read = DAVMultiStatusRequest::propFindRequestWithSession(session(), "0", target, names);
    read->dispatch();
    ASSERT_EQ(read->httpStatusCode(), 207u) << outcome(read);
    const auto found = DAVMultiStatusRequest::responses(*read);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1u);
    auto response = std::dynamic_pointer_cast<ZV_DAVPropFindResponse>(found->front());
    ASSERT_NE(response, nullptr);
    for (const auto& [name, value] : values) {
        SCOPED_TRACE(name);
        auto property = response->propertyForKey(name);
        if (t.deadPropertiesPersist) {
            ASSERT_NE(property, nullptr);
            // The text must equal the original value, with entities such as &lt; already turned
            // back into characters.
            EXPECT_EQ(property->textContent(), value);
        } else {
            EXPECT_EQ(property, nullptr);
            // nginx leaves a property it does not hold out; the others answer 404 for it.
            EXPECT_EQ(response->statusCodeForKey(name), t.reportsMissingPropertiesAs404 ? 404 : 0);
        }
    }
}

// --- 8. Locks -------------------------------------------------------------------------------------

// Seconds a lock asked for an hour gets: nginx grants its own configured time whatever is asked
// (what it answers for 600 s), the others the hour.
int32_t grantedForAnHour(const qk::test::DAVServerTraits& t) {
    // "Second-600" means the server granted what was asked, so an hour gives 3600. Any other
    // answer is its fixed time: "Second-120" would give 120 here too.
    if (t.lockTimeoutFor600 == "Second-600") return 3600;
    std::smatch match;
    // At most nine digits are accepted, so the largest number, 999999999, still fits the int that
    // stoi returns.
    const std::regex seconds("Second-([0-9]{1,9})");
    EXPECT_TRUE(std::regex_match(t.lockTimeoutFor600, match, seconds)) << t.lockTimeoutFor600;
    return match.empty() ? -1 : std::stoi(match[1]);
}

// A server that writes the time left may be short of the time granted by the seconds that went by
// (a loaded machine: up to a minute).
void expectTimeout(int32_t timeout, int32_t granted, bool countsDown) {
    if (!countsDown) {
        EXPECT_EQ(timeout, granted);
        return;
    }
    // With 3600 granted, 3541 to 3600 pass and 3540 fails. The upper bound matters too: a server
    // cannot have more time left than it granted.
    EXPECT_LE(timeout, granted);
    EXPECT_GT(timeout, granted - 60);
}

// regex_match needs the whole token to fit, so a stray bracket or space left by the header parser
// fails. The expressions are built once, on the first call, and at() throws for a form without
// one.
bool tokenHasForm(const std::string& token, DAVLockTokenForm form) {
    static const std::map<DAVLockTokenForm, std::regex> forms{
        {DAVLockTokenForm::OpaqueLockToken,
         std::regex("opaquelocktoken:[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")},
        {DAVLockTokenForm::ShortURN, std::regex("urn:[0-9a-fA-F]{8}")},
        {DAVLockTokenForm::BareNumber, std::regex("[0-9]+")}};
    return std::regex_match(token, forms.at(form));
}

// A lock on a name that does not exist yet: Apache makes a lock-null resource (200), nginx and
// rclone an empty file (201). Either way the lock is granted, and its token must reach the
// caller, or the resource stays locked with nobody able to release it.
TEST_P(DAVServersRequests, ALockOnAnUnmappedNameGivesItsToken) {
    qk::test::Watchdog watchdog(60, "unmapped lock");
    const auto& s = server();
    const DAVTrickyTree tree = qk::test::makeDAVTrickyTree(s, "rq-lock-unmapped");
    ASSERT_FALSE(HasFailure());
    const std::string file = path(tree.folder + "/not yet.txt");

    auto lock = ZV_DAVLock::lockRequestWithSession(session(), file, std::string("qk tests"));
    lock->dispatch();
    EXPECT_EQ(lock->httpStatusCode(), static_cast<uint32_t>(s.traits.lockUnmappedStatus));
    // The ASSERTs here guard the dereference of the token below, and a lock that was not granted
    // leaves nothing to release.
    ASSERT_EQ(codeOf(lock), 0) << outcome(lock);
    ASSERT_TRUE(lock->lockToken().has_value());

    // The unlock goes to the same path the lock was taken on, which ends the lock before the test
    // does.
    auto unlock = ZV_DAVUnlock::unlockRequestWithSession(session(), file, *lock->lockToken());
    unlock->dispatch();
    EXPECT_EQ(codeOf(unlock), 0) << outcome(unlock);
}

TEST_P(DAVServersRequests, ALockOnATrickyNameAndALockedMember) {
    qk::test::Watchdog watchdog(120, "locks");
    const auto& s = server();
    const auto& t = s.traits;
    const DAVTrickyTree tree = qk::test::makeDAVTrickyTree(s, "rq-lock");
    ASSERT_FALSE(HasFailure());
    const std::string name = tree.folder + "/" + DAVTrickyTree::kNFC;
    const std::string file = path(name);

    auto lock = ZV_DAVLock::lockRequestWithSession(session(), file, std::string("qk tests"));
    lock->dispatch();
    ASSERT_EQ(codeOf(lock), 0) << outcome(lock);
    EXPECT_EQ(lock->httpStatusCode(), 200u);
    ASSERT_TRUE(lock->lockToken().has_value());
    // The token is copied out because the rest of the test needs it in several requests: to renew
    // the lock, to write through it and to release it twice.
    const std::string token = *lock->lockToken();
    EXPECT_TRUE(tokenHasForm(token, t.lockTokenForm)) << token;
    const int32_t granted = grantedForAnHour(t);
    expectTimeout(lock->lockTimeout(), granted, t.lockTimeoutCountsDown);

    auto relock = ZV_DAVLock::relockRequestWithSession(session(), file, token);
    relock->dispatch();
    ASSERT_EQ(codeOf(relock), 0) << outcome(relock);
    // Renewing must return the token already held. A different one would leave the caller
    // releasing a lock under the wrong name.
    EXPECT_EQ(relock->lockToken(), std::optional<std::string>(token));
    // The renewed lock is expected to have its full time again, with the same allowance for a
    // server that counts down.
    expectTimeout(relock->lockTimeout(), granted, t.lockTimeoutCountsDown);

    // The resource information shows the lock where the server keeps a lock discovery (not rclone).
    auto infos = ZV_DAVGetInfos::getInfosRequestWithSession(session(), file);
    infos->dispatch();
    ASSERT_EQ(codeOf(infos), 0) << outcome(infos);
    ASSERT_TRUE(infos->infos().has_value());
    const qk::Dictionary lockInfos = *infos->infos();
    if (t.fileProperties.count("lockdiscovery")) {
        EXPECT_EQ(lockInfos.get(ZV_DAVIsLockedInfo), qk::Value(true));
        EXPECT_EQ(lockInfos.get(ZV_DAVLockTokenInfo), qk::Value(token));
        // Apache keeps the owner it was given; nginx keeps none.
        if (const qk::Value* owner = lockInfos.find(ZV_DAVLockOwnerInfo)) {
            EXPECT_EQ(*owner, qk::Value("qk tests"));
        }
    } else {
        EXPECT_FALSE(lockInfos.contains(ZV_DAVIsLockedInfo));
    }

    // A token of the server's form that it never gave out is refused like a released one
    // (below): Apache 400, rclone 409; nginx answers 204 and keeps the lock.
    const std::map<DAVLockTokenForm, std::string> madeUp{
        {DAVLockTokenForm::OpaqueLockToken, "opaquelocktoken:00000000-0000-0000-0000-000000000000"},
        {DAVLockTokenForm::ShortURN, token == "urn:00000000" ? "urn:00000001" : "urn:00000000"},
        {DAVLockTokenForm::BareNumber, token == "1" ? "2" : "1"}};
    const std::map<int, int32_t> unlockCodes{
        {400, ZV_kDAVErrorUnexpectedStatus}, {409, ZV_kDAVErrorUnexpectedStatus}, {204, 0}};
    // The short forms are checked against the real token, so that the made-up one cannot match it
    // by chance: if the server gave "1", "2" is sent.
    auto wrong = ZV_DAVUnlock::unlockRequestWithSession(session(), file, madeUp.at(t.lockTokenForm));
    wrong->dispatch();
    EXPECT_EQ(wrong->httpStatusCode(), static_cast<uint32_t>(t.unlockUnknownTokenStatus));
    EXPECT_EQ(codeOf(wrong), expectedCode(unlockCodes, t.unlockUnknownTokenStatus)) << outcome(wrong);

    // All three enforce their locks on the resource itself.
    auto blocked = put(name, "without the token");
    // This also proves that the wrong token released nothing, which the 204 of the previous step
    // could not show.
    EXPECT_EQ(blocked->httpStatusCode(), 423u);
    EXPECT_EQ(codeOf(blocked), ZV_kDAVErrorLocked) << outcome(blocked);

    auto withToken = ZV_DAVPut::putRequestWithSession(session(), file, dataOf("with the token"));
    // The token must be granted before dispatch(), since it travels in the request's If header. A
    // false result means no header was set, and the PUT would only repeat the 423 above.
    ASSERT_TRUE(withToken->grantRequestWithLockToken(token));
    withToken->dispatch();
    EXPECT_EQ(codeOf(withToken), 0) << outcome(withToken);
    EXPECT_EQ(bytesOf(get(name)), "with the token");

    auto unlock = ZV_DAVUnlock::unlockRequestWithSession(session(), file, token);
    unlock->dispatch();
    EXPECT_EQ(unlock->httpStatusCode(), 204u);
    EXPECT_EQ(codeOf(unlock), 0) << outcome(unlock);

    // The released token is one the server no longer holds: Apache refuses it with 400, rclone
    // with 409; nginx answers 204 as if it had released it.
    auto again = ZV_DAVUnlock::unlockRequestWithSession(session(), file, token);
    again->dispatch();
    EXPECT_EQ(again->httpStatusCode(), static_cast<uint32_t>(t.unlockUnknownTokenStatus));
    EXPECT_EQ(codeOf(again), expectedCode(unlockCodes, t.unlockUnknownTokenStatus)) << outcome(again);
    // A PUT without a token now succeeds, which is the real proof of the release: on a server that
    // answers 204 to unknown tokens, the unlock status alone says nothing.
    EXPECT_EQ(codeOf(put(name, "unlocked")), 0);

    // A locked member and DELETE of its collection without the token: Apache refuses and names
    // the member; nginx and rclone remove the collection, locked member and all.
    const std::string collection = tree.folder + "/" + DAVTrickyTree::kSpacePercent;
    const std::string member = path(collection + "/a");
    // This lock names no owner, so the request kind must also work without one.
    auto memberLock = ZV_DAVLock::lockRequestWithSession(session(), member, std::nullopt);
    memberLock->dispatch();
    ASSERT_EQ(codeOf(memberLock), 0) << outcome(memberLock);
    ASSERT_TRUE(memberLock->lockToken().has_value());

    auto removal = ZV_DAVDelete::deleteRequestWithSession(session(), path(collection + "/"));
    removal->dispatch();
    EXPECT_EQ(removal->httpStatusCode(), static_cast<uint32_t>(t.deleteLockedMemberStatus));
    // 424 and 207 both become the multistatus error, so the caller sees one code for a deletion
    // stopped by a member. A 204 means that all of it went.
    EXPECT_EQ(codeOf(removal), expectedCode({{424, ZV_kDAVErrorMultiStatus}, {207, ZV_kDAVErrorMultiStatus}, {204, 0}},
                                            t.deleteLockedMemberStatus))
        << outcome(removal);
    EXPECT_EQ(!std::filesystem::exists(tree.localPath + "/" + DAVTrickyTree::kSpacePercent), t.deleteLockedMemberRemoves);
    if (t.deleteLockedMemberRemoves) {
        EXPECT_TRUE(removal->dependenciesList().empty());
    } else {
        // The blocking member is given as an unescaped server path, the same form the lock request
        // took, so it can be used for a new request as it stands.
        EXPECT_EQ(removal->dependenciesList(), std::vector<std::string>{member});
        // The unlocked neighbour is still there as well: this refusal is expected to leave the
        // collection whole.
        EXPECT_TRUE(std::filesystem::exists(tree.localPath + "/" + DAVTrickyTree::kSpacePercent + "/b"));
        // The member survived with its lock, so it is released here. Where the collection was
        // removed there is no member left to unlock.
        auto release = ZV_DAVUnlock::unlockRequestWithSession(session(), member, *memberLock->lockToken());
        release->dispatch();
        EXPECT_EQ(codeOf(release), 0) << outcome(release);
    }
}

// TEST_P only defines the cases. This line supplies the servers as parameters, and without it none
// of the tests above would run.
QK_INSTANTIATE_DAV_SERVER_TESTS(DAVServersRequests);

}  // namespace
