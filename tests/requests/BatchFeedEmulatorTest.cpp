// The batch path requests and the version feed against the service emulator, with Digest
// credentials and the storage session stood in for: a make-paths batch of a thousand paths
// (made, below a lock with and without its token, refused), a set-properties batch (set, removed,
// refused per path, read back), and the feed of a small tree (every field of an entry, the
// entity tag round trip, gzip, depths) and of ten thousand resources made on disk.
#include <gtest/gtest.h>

#include <strings.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "dav/DAVSession.h"
#include "QuindleKit/Value.h"
#include "requests/QDBatchRequests.h"
#include "requests/QDDAVPropertyRequests.h"
#include "requests/QDDAVRequests.h"
#include "requests/QDResourceErrors.h"
#include "requests/QDTruthQuery.h"
#include "QuindleKit/ZVKeys.h"
#include "runtime/ZVUtilities.h"
#include "support/KovraServicesStandIn.h"
#include "support/RequestOutcome.h"
#include "support/ServiceEmulator.h"
#include "support/Watchdog.h"

// Readable values in failure messages.
namespace qk {
// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in Value's own
// namespace, not in the anonymous one below.
static void PrintTo(const Value& value, std::ostream* os) { *os << value.description(); }
}  // namespace qk

namespace {

using qk::test::errorText;
using qk::test::run;
using qk::test::responseHeader;

namespace fs = std::filesystem;
using qk::Array;
using qk::Dictionary;
using qk::Value;
using qk::test::ServiceEmulator;
using qk::test::StandInKovraServices;

// The same name serves as the emulator's user, the session's user name and the owner of the folder
// that onDisk() looks into, so the three have to stay equal.
const char* const kOwner = "alice";
const char* const kPassword = "secret";
// SetUp gives this to the session, and the feed test expects it back in each entry that was made
// through the service.
const char* const kClientId = "qk-batchemu-client";
// Ends in a colon because property names are appended directly: kNS with "color" gives
// "urn:qk-batchemu:color", the form the property lookup uses.
const char* const kNS = "urn:qk-batchemu:";

// The name matches in any case. No value means that the request carried no such string field,
// which is how the tests show that no "If" was sent.
std::optional<std::string> requestHeader(const ZV_DAVRequest& request, const char* name) {
    for (const auto& [key, value] : request.requestHeaders())
        if (strcasecmp(key.c_str(), name) == 0 && value.stringIf()) return *value.stringIf();
    return std::nullopt;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    // ASSERT_TRUE returns from this helper alone. The calling test goes on after a failed write,
    // with the failure recorded.
    ASSERT_TRUE(out.good()) << path;
}

// Per-resource errors in a compact, ordered text: path -> "409", "423", "403{DAV:=[a,b]}"...
std::map<std::string, std::string> summary(const Dictionary& errors) {
    // A sorted map, so that comparing with an expected map does not depend on the order in which
    // the service reported the paths.
    std::map<std::string, std::string> out;
    for (const auto& [path, records] : errors) {
        std::string text;
        for (const auto& record : records.asArray()) {
            const Dictionary& r = record.asDictionary();
            // Several records for one path are joined with a space, so a second error shows up in
            // the comparison instead of replacing the first.
            if (!text.empty()) text += " ";
            text += std::to_string(r.get(ZV_kZVHttpStatusCode).asInt32());
            // Only a record that names properties gets braces: a 403 for getcontentlength in
            // "DAV:" becomes "403{DAV:=[getcontentlength]}", while a plain 423 stays "423".
            if (const Dictionary* properties = r.dictionaryFor(ZV_kZVProperties)) {
                text += "{";
                for (const auto& [ns, names] : *properties) {
                    // The text ends in "{" only before the first namespace, as each finished one
                    // ends in "]". That is enough to place the commas without a counter.
                    if (text.back() != '{') text += ",";
                    text += ns + "=[";
                    for (size_t i = 0; i < names.asArray().size(); ++i)
                        text += (i ? "," : "") + names.asArray()[i].asString();
                    text += "]";
                }
                text += "}";
            }
        }
        out[path] = text;
    }
    return out;
}

// One emulator serves the whole suite, while the services object and its session are built anew
// for each test. What a test leaves on disk is still there for the next, so each test works below
// a base folder of its own.
class BatchFeedEmulator : public ::testing::Test {
protected:
    // Ends the emulator with the suite rather than leaving it to the destruction of statics at
    // program exit.
    static void TearDownTestSuite() { emulator_.reset(); }

    void SetUp() override {
        // The first test to run starts the emulator and later ones find it set. It has to come
        // before the session, which takes scheme, host and port from it.
        if (!emulator_) {
            qk::test::ServiceEmulatorOptions options;
            options.users = {{kOwner, kPassword}};
            QK_START_PEER(emulator_, qk::test::serviceEmulatorStarter(options));
        }
        services_ = std::make_shared<StandInKovraServices>(
            ZV_DAVSession::initWithScheme(emulator_->scheme, emulator_->host, emulator_->port), kOwner);
        // The session is new for each test, so the credentials and the client id have to be set
        // each time. They must match the user the emulator was started with.
        services_->session->setUsername(std::string(kOwner), std::string(kPassword));
        services_->session->_setClientID(std::string(kClientId));
    }

    std::shared_ptr<ZV_DAVSession> session() const { return services_->session; }
    // The member's folder on disk joined with a caller's path.
    static std::string onDisk(const std::string& path) { return emulator_->memberRoot(kOwner) + path; }
    // A fresh folder of the member's area, made on disk.
    static void freshFolder(const std::string& path) {
        std::error_code ignored;
        // The overload with an error code does not throw. Its result can be ignored because a
        // folder that could not be removed makes the next check fail.
        fs::remove_all(onDisk(path), ignored);
        // create_directories returns false when the directory already exists, so this confirms
        // both that the old folder went away and that the new one was made.
        ASSERT_TRUE(fs::create_directories(onDisk(path))) << path;
    }

    std::optional<std::string> lock(const std::string& path) {
        auto request = run(ZV_QDDAVLock::lockRequestWithSession(session(), services_->path(path), 600,
                                                               std::string("batch tests")));
        // An EXPECT, since ASSERT cannot be used in a function that returns a value. Callers
        // therefore check the returned token themselves before they dereference it.
        EXPECT_EQ(request->error(), nullptr) << path << ": " << errorText(request->error());
        return request->lockToken();
    }

    // Takes the path that was locked and the token lock() returned for it. The emulator outlives
    // the test, so the tests unlock at their end.
    void unlock(const std::string& path, const std::string& token) {
        auto request = run(ZV_QDDAVUnlock::unlockRequestWithSession(session(), services_->path(path), token));
        EXPECT_EQ(request->error(), nullptr) << path << ": " << errorText(request->error());
    }

    // Writes through the service, unlike writeBytes(), so the resource is recorded with this
    // session's client id.
    void put(const std::string& path, const std::string& body) {
        auto request = run(ZV_QDDAVPut::putRequestWithSession(
            session(), std::make_shared<const qk::Data>(qk::Data::fromString(body)), services_->path(path), false, 0, 0,
            std::nullopt));
        ASSERT_EQ(request->error(), nullptr) << path << ": " << errorText(request->error());
    }

    // The feed's records keyed by Location, with the query kept for its headers.
    Dictionary feed(const std::string& path, const std::optional<Dictionary>& qualifiers,
                    ZV_QDTruthQuery::Ref* kept = nullptr) {
        auto query = run(ZV_QDTruthQuery::queryWithKovraSession(services_, services_->path(path), qualifiers));
        // Handed over before the checks, so that the caller can look at status and headers even if
        // one of them fails.
        if (kept) *kept = query;
        EXPECT_EQ(query->error(), nullptr) << errorText(query->error());
        EXPECT_TRUE(query->result().has_value());
        Dictionary byLocation;
        // A query without a result gives an empty loop here. The check above has already recorded
        // the failure.
        for (const auto& record : query->result().value_or(Array())) {
            const std::string* location = record.asDictionary().stringFor(ZV_kZVLocation);
            EXPECT_NE(location, nullptr) << record.description();
            // A record without a location has no key to be stored under and the pointer is null,
            // so it is skipped after the failure is noted.
            if (!location) continue;
            // set() would replace the earlier record under the same key, and the duplicate would
            // then show only as a lower count. This names the location.
            EXPECT_FALSE(byLocation.contains(*location)) << "twice: " << *location;
            byLocation.set(*location, record);
        }
        return byLocation;
    }

    static std::unique_ptr<ServiceEmulator> emulator_;
    std::shared_ptr<StandInKovraServices> services_;
};

std::unique_ptr<ServiceEmulator> BatchFeedEmulator::emulator_;

}  // namespace

// --- make-paths ----------------------------------------------------------------------------------

TEST_F(BatchFeedEmulator, MakePathsOfAThousandPathsReportsExactlyTheFailedOnes) {
    qk::test::Watchdog watchdog(120, "make-paths batch");
    const std::string base = "/mkpaths";
    freshFolder(base);
    // A plain file where the paths below need a folder: the five "sub" paths cannot be made and
    // are expected as 409.
    writeBytes(onDisk(base + "/plain file.txt"), "in the way");
    const std::string locked = base + "/locked caf\xC3\xA9";
    // Made on disk before the lock request, so that the lock is taken on an existing folder and
    // covers what is later made below it.
    ASSERT_TRUE(fs::create_directory(onDisk(locked)));
    const auto token = lock(locked);
    ASSERT_TRUE(token);

    std::vector<std::string> paths;
    std::vector<std::string> made;             // must exist afterwards
    std::map<std::string, std::string> failed;  // the expected per-resource errors
    std::vector<std::string> belowLock;
    // The 975 leaves share 25 parents, "ok 0" to "ok 24", and none of the parents exists yet. The
    // first leaf of each needs its parent made too; later ones, such as number 25 in "ok 0", find
    // it there. The "#", "%", "?" and "&" in the names must survive the trip to the service and
    // back.
    for (int i = 0; i < 975; ++i) {
        paths.push_back(base + "/ok " + std::to_string(i % 25) + "/\xE6\x97\xA5 #" + std::to_string(i) + "%?&+");
        made.push_back(paths.back());
    }
    for (int i = 0; i < 5; ++i) {
        paths.push_back(base + "/plain file.txt/sub " + std::to_string(i));
        failed[paths.back()] = "409";
    }
    for (int i = 0; i < 15; ++i) {
        // Neither "new 0" nor its "leaf" exists, so each path needs two folders made below the
        // lock.
        paths.push_back(locked + "/new " + std::to_string(i) + "/leaf");
        failed[paths.back()] = "423";
        belowLock.push_back(paths.back());
    }
    // Names the served folder cannot hold: a NUL, and one past the file system's name length.
    for (int i = 0; i < 4; ++i) {
        // The NUL is added as a string of length one. Inside a literal it would end the text
        // there, and the digit after it would be lost.
        paths.push_back(base + "/nul" + std::string(1, '\0') + std::to_string(i));
        failed[paths.back()] = "400";
    }
    paths.push_back(base + "/" + std::string(300, 'n'));
    failed[paths.back()] = "403";
    // 975 good paths, 5 below the plain file, 15 below the lock, 4 with a NUL and 1 with the long
    // name.
    ASSERT_EQ(paths.size(), 1000u);

    auto batch = run(ZV_QDMkpathsRequest::mkpathsRequestWithKovraSession(services_, paths));
    // Failures of single paths do not make the request fail. It ends without an error and with
    // 207, and the refused paths are found in _errorsFromResponse().
    EXPECT_EQ(batch->error(), nullptr) << errorText(batch->error());
    EXPECT_EQ(batch->httpStatusCode(), 207u);
    // lock() only returned the token to the test. The services object has not been given it yet,
    // so there is nothing to send.
    EXPECT_EQ(requestHeader(*batch, "If"), std::nullopt);
    // Compares the whole map, so an error reported for one of the 975 good paths fails here as
    // well as a missing one.
    EXPECT_EQ(summary(batch->_errorsFromResponse()), failed);
    for (const auto& path : made) EXPECT_TRUE(fs::is_directory(onDisk(path))) << path;
    for (const auto& path : belowLock) EXPECT_FALSE(fs::exists(onDisk(path))) << path;
    // The refused paths must not leave their parent behind either: a half-done "new 0/leaf" would
    // have made "new 0".
    EXPECT_FALSE(fs::exists(onDisk(locked + "/new 0")));

    // With the ancestor's token cached, it goes once in "If" and the paths below the lock are made.
    services_->setToken(services_->path(locked), *token);
    std::vector<std::string> again = belowLock;
    // Made by the first batch as the parent of its leaves, so this also covers a path that needs
    // no work among paths that do.
    again.push_back(base + "/ok 0");  // already there: 200
    auto granted = run(ZV_QDMkpathsRequest::mkpathsRequestWithKovraSession(services_, again));
    EXPECT_EQ(granted->error(), nullptr) << errorText(granted->error());
    EXPECT_EQ(granted->httpStatusCode(), 207u);
    EXPECT_EQ(requestHeader(*granted, "If"), "(<" + *token + ">)");
    EXPECT_EQ(summary(granted->_errorsFromResponse()), (std::map<std::string, std::string>{}));
    for (const auto& path : belowLock) EXPECT_TRUE(fs::is_directory(onDisk(path))) << path;
    unlock(locked, *token);
}

// --- set-properties ------------------------------------------------------------------------------

TEST_F(BatchFeedEmulator, SetPropertiesSetsRemovesAndReportsEachRefusedPath) {
    qk::test::Watchdog watchdog(120, "set-properties batch");
    const std::string base = "/props";
    freshFolder(base);
    // The first three files get parts of their own further down: one loses a property, one has a
    // protected property set, one is locked. The forty plain ones give the batch its size.
    std::vector<std::string> files{base + "/a b.txt", base + "/caf\xC3\xA9 #1.txt", base + "/locked.txt"};
    for (int i = 0; i < 40; ++i) files.push_back(base + "/n " + std::to_string(i) + " \xE6\x97\xA5.txt");
    for (const auto& path : files) writeBytes(onDisk(path), "x");
    const auto token = lock(base + "/locked.txt");
    ASSERT_TRUE(token);

    // Depth "1" covers the folder and its direct members, so a single request reads every file of
    // this test. Each call asks the service afresh; a dictionary read earlier does not follow
    // later changes.
    auto readBack = [&] {
        auto find = run(ZV_QDDAVPropFind::propFindWithSession(
            session(), "1", services_->path(base),
            Array{Value(std::string(kNS) + "color"), Value(std::string(kNS) + "old"), Value(std::string(kNS) + "other")},
            false));
        EXPECT_EQ(find->error(), nullptr) << errorText(find->error());
        const Dictionary* results = find->results() ? find->results()->dictionaryIf() : nullptr;
        // Returned by value, because the pointer leads into the results of a request that goes out
        // of scope with this lambda.
        return results ? *results : Dictionary();
    };
    // Gives an empty Value both for a path that is not in the results and for a property that is
    // not set, so comparing with Value() means "not there".
    auto propertyOf = [](const Dictionary& results, const std::string& path, const char* name) {
        const Dictionary* own = results.dictionaryFor(path);
        return own ? own->get(std::string(kNS) + name) : Value();
    };

    // Every path but the locked one: all set.
    Dictionary props;
    for (const auto& path : files) {
        if (path == base + "/locked.txt") continue;
        // The value holds "&", "<" and ">", which XML must escape, and the path, which makes it
        // different for each file. A value stored on the wrong file is noticed.
        props.set(path, Dictionary{{kNS, Dictionary{{"color", "red & <" + path + ">"}, {"old", "to go"}}}});
    }
    auto set = run(ZV_QDSetPropertiesRequest::setPropertiesRequestWithKovraSession(services_, props));
    EXPECT_EQ(set->error(), nullptr) << errorText(set->error());
    EXPECT_EQ(set->httpStatusCode(), 207u);
    EXPECT_EQ(summary(set->_errorsFromResponse()), (std::map<std::string, std::string>{}));
    Dictionary read = readBack();
    // Goes over what was sent, not over the files, so the locked file is left out here.
    for (const auto& [path, value] : props) {
        EXPECT_EQ(propertyOf(read, path, "color"), Value("red & <" + path + ">")) << path;
        EXPECT_EQ(propertyOf(read, path, "old"), Value("to go")) << path;
    }

    // A removal and a change that succeed, and per path: a locked file (its own status, no
    // properties), a protected property (the update is all or nothing: the first propstat names
    // the refused one), a missing file.
    const std::string removed = base + "/a b.txt", guarded = base + "/caf\xC3\xA9 #1.txt",
                      lockedFile = base + "/locked.txt", missing = base + "/missing \xC3\xA9.txt";
    // One batch with four outcomes. ZV_kZVRemoveProp in place of a value asks for the removal of
    // that property. The guarded file pairs a protected property with an ordinary one, to show
    // that the refusal of the first also holds back the second.
    Dictionary mixed{
        {removed, Dictionary{{kNS, Dictionary{{"old", ZV_kZVRemoveProp}, {"color", "green"}}}}},
        {lockedFile, Dictionary{{kNS, Dictionary{{"color", "locked"}}}}},
        {guarded, Dictionary{{"DAV:", Dictionary{{"getcontentlength", "9"}}}, {kNS, Dictionary{{"other", "1"}}}}},
        {missing, Dictionary{{kNS, Dictionary{{"color", "none"}}}}},
    };
    auto refused = run(ZV_QDSetPropertiesRequest::setPropertiesRequestWithKovraSession(services_, mixed));
    EXPECT_EQ(refused->error(), nullptr) << errorText(refused->error());
    EXPECT_EQ(requestHeader(*refused, "If"), std::nullopt);
    // The file whose changes succeeded is missing from the expected map on purpose: a path is
    // listed only when its update was refused.
    EXPECT_EQ(summary(refused->_errorsFromResponse()),
              (std::map<std::string, std::string>{
                  {lockedFile, "423"}, {guarded, "403{DAV:=[getcontentlength]}"}, {missing, "404"}}));
    read = readBack();
    EXPECT_EQ(propertyOf(read, removed, "old"), Value());
    EXPECT_EQ(propertyOf(read, removed, "color"), Value("green"));
    // "other" was acceptable by itself but came in the same update as getcontentlength, so it must
    // not have been set. "old", from the first batch, must still be there.
    EXPECT_EQ(propertyOf(read, guarded, "other"), Value());
    EXPECT_EQ(propertyOf(read, guarded, "old"), Value("to go"));
    EXPECT_EQ(propertyOf(read, lockedFile, "color"), Value());

    // With the token cached the locked file takes its property.
    services_->setToken(services_->path(lockedFile), *token);
    // The same change that gave 423 above. What differs is the cached token, so a success here is
    // due to the "If" header checked below.
    auto granted = run(ZV_QDSetPropertiesRequest::setPropertiesRequestWithKovraSession(
        services_, Dictionary{{lockedFile, Dictionary{{kNS, Dictionary{{"color", "locked"}}}}}}));
    EXPECT_EQ(granted->error(), nullptr) << errorText(granted->error());
    EXPECT_EQ(granted->httpStatusCode(), 207u);
    EXPECT_EQ(requestHeader(*granted, "If"), "(<" + *token + ">)");
    EXPECT_EQ(summary(granted->_errorsFromResponse()), (std::map<std::string, std::string>{}));
    EXPECT_EQ(propertyOf(readBack(), lockedFile, "color"), Value("locked"));
    unlock(lockedFile, *token);
}

// --- the version feed ----------------------------------------------------------------------------

TEST_F(BatchFeedEmulator, FeedEntriesCarryEveryFieldAndTheEntityTagSparesAnUnchangedTree) {
    qk::test::Watchdog watchdog(120, "feed");
    const std::string base = "/feed";
    const std::string sub = base + "/sub dir \xC3\xA9", file = base + "/a b&c.txt", inner = sub + "/x #1.txt";
    {
        std::error_code ignored;
        // Only removes, where freshFolder() would also create. The base folder must be made by the
        // request below, or its entry would not carry this session's client id.
        fs::remove_all(onDisk(base), ignored);
    }
    // Everything made through the service, so that each entry names this session's client.
    auto made = run(ZV_QDMkpathsRequest::mkpathsRequestWithKovraSession(services_, {sub}));
    // The request named just the sub folder; the base folder above it was missing and had to be
    // made along with it.
    EXPECT_EQ(summary(made->_errorsFromResponse()), (std::map<std::string, std::string>{}));
    put(file, "file");
    put(inner, "inner");
    auto patched = run(ZV_QDSetPropertiesRequest::setPropertiesRequestWithKovraSession(
        services_, Dictionary{{file, Dictionary{{kNS, Dictionary{{"color", "blue & <green> caf\xC3\xA9 \xE6\x97\xA5"}}}}}}));
    EXPECT_EQ(summary(patched->_errorsFromResponse()), (std::map<std::string, std::string>{}));

    ZV_QDTruthQuery::Ref query;
    const Dictionary all = feed(base, std::nullopt, &query);
    EXPECT_EQ(requestHeader(*query, "Accept-Encoding"), "gzip");
    EXPECT_EQ(responseHeader(query, "Content-Encoding"), "gzip");
    // Compared as a list, so the order of the entries counts too. Folders are reported with a
    // trailing slash although they were requested without one.
    EXPECT_EQ(all.keys(), (std::vector<std::string>{base + "/", file, sub + "/", inner}));
    std::set<std::string> guids;
    for (const auto& [location, value] : all) {
        SCOPED_TRACE(location);
        const Dictionary& record = value.asDictionary();
        const std::string* guid = record.stringFor(ZV_kZVGuid);
        ASSERT_NE(guid, nullptr);
        EXPECT_EQ(guid->size(), 36u) << *guid;
        guids.insert(*guid);
        // A version that is missing or not an integer becomes 0 here and fails the check, rather
        // than being read as a number it is not.
        EXPECT_GE(record.get(ZV_kZVContentVersion).integerIf().value_or(0), 1);
        EXPECT_GE(record.get(ZV_kZVPropertiesVersion).integerIf().value_or(0), 1);
        EXPECT_EQ(record.get(ZV_kZVIsCollection), Value(location.ends_with("/")));
        EXPECT_EQ(record.get(ZV_kZVClientId), Value(std::string(kClientId)));
        // Only this file was given a property. The other entries must still carry the field, with
        // an empty dictionary in it.
        const Dictionary expected = location == file ? Dictionary{{kNS, Dictionary{{"color", "blue & <green> caf\xC3\xA9 \xE6\x97\xA5"}}}}
                                                     : Dictionary();
        EXPECT_EQ(record.get(ZV_kZVProperties), Value(expected)) << record.description();
    }
    // A set drops duplicates, so equal sizes mean that no two entries share a guid.
    EXPECT_EQ(guids.size(), all.size());
    // The patch moved the file's properties version, not its content version; the writes below
    // the folders moved theirs.
    const Dictionary& fileRecord = all.get(file).asDictionary();
    // The inner file was written once and has had no properties set, which makes it the baseline
    // for both comparisons below.
    const Dictionary& innerRecord = all.get(inner).asDictionary();
    EXPECT_GT(fileRecord.get(ZV_kZVPropertiesVersion).asInt64(), innerRecord.get(ZV_kZVPropertiesVersion).asInt64());
    EXPECT_GT(all.get(base + "/").asDictionary().get(ZV_kZVContentVersion).asInt64(),
              innerRecord.get(ZV_kZVContentVersion).asInt64());

    // Depths.
    EXPECT_EQ(feed(base, Dictionary{{ZV_kZVDepth, "1"}}).keys(), (std::vector<std::string>{base + "/", file, sub + "/"}));
    EXPECT_EQ(feed(base, Dictionary{{ZV_kZVDepth, "0"}}).keys(), (std::vector<std::string>{base + "/"}));
    // Asking for infinite depth must give the same entries in the same order as asking with no
    // qualifiers at all.
    EXPECT_EQ(feed(base, Dictionary{{ZV_kZVDepth, ZV_kZVDepthInfinity}}).keys(), all.keys());

    // The entity tag of what was seen: 304 and no records while nothing changed.
    const Dictionary& top = all.get(base + "/").asDictionary();
    // The guid and both versions of the top folder, taken from the first feed, are the qualifiers
    // from which the query forms its "If-None-Match". The check below wants exactly the ETag that
    // first feed was answered with.
    const Dictionary seen{{ZV_kZVGuid, top.get(ZV_kZVGuid)},
                          {ZV_kZVContentVersion, top.get(ZV_kZVContentVersion)},
                          {ZV_kZVPropertiesVersion, top.get(ZV_kZVPropertiesVersion)}};
    auto unchanged = run(ZV_QDTruthQuery::queryWithKovraSession(services_, services_->path(base), seen));
    EXPECT_EQ(requestHeader(*unchanged, "If-None-Match"), responseHeader(query, "ETag"));
    EXPECT_EQ(unchanged->httpStatusCode(), 304u);
    EXPECT_EQ(unchanged->error(), nullptr) << errorText(unchanged->error());
    // An empty array, not a missing result: "nothing changed" stays distinct from a failed query,
    // which has no result, as the last check of this test shows.
    EXPECT_EQ(unchanged->result(), std::optional<Array>(Array()));

    // A change below: 200 with the new versions.
    put(sub + "/y.txt", "new");
    ZV_QDTruthQuery::Ref changedQuery;
    // Sends the same qualifiers as before, now out of date, so the service has to answer in full.
    const Dictionary changed = feed(base, seen, &changedQuery);
    EXPECT_EQ(changedQuery->httpStatusCode(), 200u);
    // The four entries from before and the new file.
    EXPECT_EQ(changed.size(), 5u);
    EXPECT_TRUE(changed.contains(sub + "/y.txt"));
    const Dictionary& newTop = changed.get(base + "/").asDictionary();
    EXPECT_EQ(newTop.get(ZV_kZVGuid), top.get(ZV_kZVGuid));
    // The new file lies in the sub folder, yet the content version of the base folder rises: a
    // change deeper down has to reach the top, or the entity tag there would hide it. No property
    // was set, so the properties version stays.
    EXPECT_GT(newTop.get(ZV_kZVContentVersion).asInt64(), top.get(ZV_kZVContentVersion).asInt64());
    EXPECT_EQ(newTop.get(ZV_kZVPropertiesVersion), top.get(ZV_kZVPropertiesVersion));
    // Compares the complete record, so neither version of an untouched file may move when
    // something else in the tree changes.
    EXPECT_EQ(changed.get(file), all.get(file));  // untouched

    auto missing = run(ZV_QDTruthQuery::queryWithKovraSession(services_, services_->path(base + "/none"), std::nullopt));
    // An ASSERT, because the next line dereferences the error.
    ASSERT_NE(missing->error(), nullptr);
    EXPECT_EQ(missing->error()->code(), ZV_kDAVErrorNotFound);
    EXPECT_EQ(missing->result(), std::nullopt);
}

// The tree is written straight to disk, so the service has to report resources it did not create
// itself. No client id is checked here for that reason.
TEST_F(BatchFeedEmulator, FeedOfTenThousandResourcesIsReadInFull) {
    qk::test::Watchdog watchdog(240, "big feed");
    const std::string base = "/bigfeed";
    freshFolder(base);
    std::set<std::string> expected{base + "/"};
    for (int d = 0; d < 99; ++d) {
        const std::string folder = base + "/d " + std::to_string(d) + " \xC3\xA9";
        ASSERT_TRUE(fs::create_directory(onDisk(folder)));
        expected.insert(folder + "/");
        for (int f = 0; f < 100; ++f) {
            const std::string path = folder + "/f #" + std::to_string(f) + "%&.txt";
            writeBytes(onDisk(path), std::to_string(f));
            expected.insert(path);
        }
    }
    // The base folder, 99 folders and 99 times 100 files: 1 + 99 + 9900 = 10000.
    ASSERT_EQ(expected.size(), 10000u);

    ZV_QDTruthQuery::Ref query;
    const Dictionary records = feed(base, std::nullopt, &query);
    EXPECT_EQ(responseHeader(query, "Content-Encoding"), "gzip");
    EXPECT_EQ(records.size(), 10000u);
    std::set<std::string> locations, guids;
    for (const auto& [location, value] : records) {
        locations.insert(location);
        const Dictionary& record = value.asDictionary();
        // A record without a guid adds nothing to the set, so the count at the end falls short of
        // 10000, just as it does when two records share one.
        if (const std::string* guid = record.stringFor(ZV_kZVGuid)) guids.insert(*guid);
        EXPECT_EQ(record.get(ZV_kZVIsCollection), Value(location.ends_with("/"))) << location;
    }
    // Both sides are sorted sets, so this checks which locations arrived and not their order. It
    // also shows that the special characters in the names came back unchanged.
    EXPECT_EQ(locations, expected);
    EXPECT_EQ(guids.size(), 10000u);
}
