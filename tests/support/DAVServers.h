// Three real WebDAV servers for parameterised tests: Apache httpd with mod_dav, nginx with the
// WebDAV extension module and rclone's WebDAV server, each on a free loopback port with its
// own folder on disk. A TEST_P of a fixture derived from DAVServerTest runs once per server:
//
//     class MyTest : public qk::test::DAVServerTest {};
//     TEST_P(MyTest, Lists) { const auto& s = server(); ... s.baseURL, s.localRoot, s.traits ... }
//     QK_INSTANTIATE_DAV_SERVER_TESTS(MyTest);   // MyTest.Lists/Apache, /Nginx, /Rclone
//
// A server starts on its first use in a test suite and stops when the suite ends. A server
// that is not installed skips the test, unless QK_REQUIRE_PEERS=1: then the test fails.
// DAVServerTraits says, as data, where the servers really differ; DAVServersSmokeTest checks
// every field against the running server.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/Peers.h"

namespace qk::test {

enum class DAVServerKind { Apache, Nginx, Rclone };
inline constexpr std::array<DAVServerKind, 3> kDAVServerKinds{DAVServerKind::Apache, DAVServerKind::Nginx,
                                                               DAVServerKind::Rclone};
// "Apache", "Nginx", "Rclone" (also the test name suffixes).
const char* davServerName(DAVServerKind kind);
// gtest prints a parameter with its name.
inline void PrintTo(DAVServerKind kind, std::ostream* out) { *out << davServerName(kind); }

// How a lock token is written (the Lock-Token header without its angle brackets).
enum class DAVLockTokenForm {
    OpaqueLockToken,  // "opaquelocktoken:" and a UUID
    ShortURN,         // "urn:" and 8 hex digits, no UUID
    BareNumber,       // decimal digits and nothing else
};

// Where an answer to LOCK points its lockroot.
enum class DAVLockRoot {
    Absent,             // no lockroot element
    FullPath,           // the locked path as requested, prefix included
    PathWithoutPrefix,  // the locked path relative to the served prefix, with a leading "/"
};

// The six properties, by local name in DAV:.
inline const std::vector<std::string>& davSixProperties() {
    static const std::vector<std::string> names{"getlastmodified", "getcontentlength", "getcontenttype",
                                                "lockdiscovery",   "resourcetype",     "displayname"};
    return names;
}

struct DAVServerTraits {
    // --- PROPFIND -------------------------------------------------------------------------
    // Prefixes declared in an allprop Depth 1 multistatus: Apache binds DAV: to several
    // prefixes (live properties under lp1, its own namespace under lp2); the others use D only.
    std::set<std::string> multistatusPrefixes;
    // Of the six, those a PROPFIND naming all six returns with 200 for a .txt file and for a
    // collection: the servers keep different sets of live properties (nginx has no content
    // type, rclone no lock discovery, Apache no display name and a content type only on
    // collections because the test configuration maps no file types).
    std::set<std::string> fileProperties;
    std::set<std::string> collectionProperties;
    // Whether the properties asked for but not held come back in a 404 propstat; nginx leaves
    // them out silently.
    bool reportsMissingPropertiesAs404 = true;
    // Whether a Depth 1 listing names members whose name starts with "." (nginx hides them).
    bool listsDotfiles = true;
    // Status of PROPFIND with Depth: infinity; Apache and nginx refuse it.
    int depthInfinityStatus = 403;
    // getcontentlength of a 5 GiB sparse file, as written: all three use 64-bit sizes.
    std::string sparseContentLength = "5368709120";

    // --- hrefs ------------------------------------------------------------------------------
    // Whether hrefs are absolute URLs; all three write absolute paths.
    bool hrefsAreAbsoluteURLs = false;
    // The characters of " &+=?#%;," that an href escapes (non-ASCII bytes are always escaped);
    // all three escape only what a path cannot hold literally.
    std::string hrefEscapedCharacters = " #%?";
    // Whether hex digits of escapes are lower case (Apache) rather than upper case.
    bool hrefHexLowerCase = false;
    // Whether NFC and NFD spellings of a name come back as the distinct bytes on disk; none of
    // the three normalises.
    bool hrefsKeepNormalisationForm = true;

    // --- writes -----------------------------------------------------------------------------
    // MKCOL on an existing collection: rclone answers 201 as if it had made it.
    int mkcolExistingStatus = 405;
    // PUT below a missing parent: nginx makes the parents (create_full_put_path), rclone says 404.
    int putMissingParentStatus = 409;
    // PUT over an existing file: rclone answers 201 where the others say 204.
    int putOverwriteStatus = 204;
    // PROPPATCH setting a dead property: the status of the answer, and the status of the
    // property inside a 207 (0 without a multistatus). nginx has no PROPPATCH (405); rclone
    // refuses dead properties with 403 inside a 207.
    int proppatchStatus = 207;
    int proppatchPropertyStatus = 200;
    // Whether a dead property that was set reads back.
    bool deadPropertiesPersist = true;

    // --- locks ------------------------------------------------------------------------------
    // The DAV header of OPTIONS as sent, several fields joined by ", ": nginx claims class 2
    // alone, Apache adds its property-set URI in a second field.
    std::string davHeader;
    DAVLockTokenForm lockTokenForm = DAVLockTokenForm::OpaqueLockToken;
    // The timeout the answer to LOCK gives for "Second-600" and for "Infinite": nginx always
    // grants its configured 60 s, rclone writes an infinite lock as "Second-0".
    std::string lockTimeoutFor600 = "Second-600";
    std::string lockTimeoutForInfinite = "Infinite";
    // Whether a timeout is written as the time left rather than the time granted (Apache and
    // nginx): a second that ticks while the lock is made makes it one less. Not checked by the
    // smoke test, which would have to wait for the clock.
    bool lockTimeoutCountsDown = true;
    DAVLockRoot lockRoot = DAVLockRoot::Absent;
    // LOCK of an unmapped URL: Apache makes a lock-null resource (200, GET still 404); nginx
    // and rclone create an empty file (201).
    int lockUnmappedStatus = 200;
    bool lockUnmappedCreatesFile = false;
    // UNLOCK with a token the server does not hold (one already released).
    int unlockUnknownTokenStatus = 400;
    // DELETE without a token of a collection whose member is locked: Apache refuses with 424
    // (a multistatus naming the member with 423); nginx and rclone answer 204 and remove the
    // collection, locked member and all.
    int deleteLockedMemberStatus = 424;
    bool deleteLockedMemberRemoves = false;
};

// What the server of that kind really does (measured against the Debian packages).
const DAVServerTraits& davServerTraits(DAVServerKind kind);

struct DAVServer {
    DAVServerKind kind = DAVServerKind::Apache;
    std::string name;       // davServerName(kind)
    std::string baseURL;    // "http://127.0.0.1:PORT/dav/"
    std::string host;       // "127.0.0.1"
    int port = 0;
    std::string prefix;     // the URL path that is served, with leading and trailing "/": "/dav/"
    std::string localRoot;  // the folder on disk that prefix serves (no trailing "/")
    DAVServerTraits traits;
    std::unique_ptr<PeerProcess> process;  // stops the server when the DAVServer goes
};

// Starts a server of that kind; for QK_START_PEER through davServerStarter.
std::unique_ptr<DAVServer> startDAVServer(DAVServerKind kind, PeerProcess::Outcome* outcome, std::string* why);

struct DAVServerStarter {
    DAVServerKind kind;
    std::unique_ptr<DAVServer> operator()(PeerProcess::Outcome* outcome, std::string* why) const {
        return startDAVServer(kind, outcome, why);
    }
};
// QK_START_PEER(server, davServerStarter(kind)) with a std::unique_ptr<DAVServer> server.
inline DAVServerStarter davServerStarter(DAVServerKind kind) { return DAVServerStarter{kind}; }

// Base of parameterised tests over the three servers. A fixture that overrides SetUp calls
// DAVServerTest::SetUp() first and returns when IsSkipped() or HasFatalFailure().
class DAVServerTest : public ::testing::TestWithParam<DAVServerKind> {
public:
    static void TearDownTestSuite();  // stops every server the suite started

protected:
    void SetUp() override;            // starts (or reuses) the parameter's server, or skips / fails
    const DAVServer& server() const { return *server_; }

private:
    const DAVServer* server_ = nullptr;
};

struct DAVServerParamName {
    std::string operator()(const ::testing::TestParamInfo<DAVServerKind>& info) const {
        return davServerName(info.param);
    }
};

// The tricky-name tree, made directly on disk (never through the server) in
// localRoot/<folder>/, after removing whatever that folder held. Every file holds known bytes;
// as root, everything is given to the owner of localRoot so that the server's user can write.
struct DAVTrickyTree {
    static constexpr const char* kNFC = "caf\xC3\xA9.txt";
    static constexpr const char* kNFD = "cafe\xCC\x81.txt";
    static constexpr const char* kJapanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";
    static constexpr const char* kSmall = "small.txt";  // holds kSmallContents
    static constexpr const char* kSmallContents = "hello, small file\n";
    static constexpr const char* kSparse = "sparse-5GiB.bin";
    static constexpr uint64_t kSparseSize = 5ull << 30;
    static constexpr const char* kHiddenFile = ".hidden";
    static constexpr const char* kHiddenFolder = ".hiddendir";
    static constexpr const char* kNested = "nested";             // holds inner/deep.txt
    static constexpr const char* kSpacePercent = "space 100%";   // a collection holding "a" and "b"

    std::string folder;     // as given, e.g. "tricky" (a path under the prefix, no slashes at the ends)
    std::string localPath;  // localRoot + "/" + folder
    // The direct members by name: files (with their bytes; the sparse file is not in here) and
    // collections. The 200-byte name is among the files.
    std::map<std::string, std::string> files;
    std::vector<std::string> collections;
    bool hasSparse = false;  // false when the file system would not make a sparse file
    std::string longName;    // 200 bytes of ASCII

    // Every direct member (files, sparse file, collections), without trailing "/".
    std::vector<std::string> memberNames() const;
};

// Makes the tree; a failure to make any part but the sparse file fails the test (ADD_FAILURE).
DAVTrickyTree makeDAVTrickyTree(const DAVServer& server, const std::string& folder);

// Gives path (and, for a folder, all it holds) to the owner of the server's localRoot when the
// tests run as root; for files a test writes on disk itself.
void giveToServer(const DAVServer& server, const std::string& path);

}  // namespace qk::test

#define QK_INSTANTIATE_DAV_SERVER_TESTS(suite)                                                        \
    INSTANTIATE_TEST_SUITE_P(DAVServers, suite, ::testing::ValuesIn(::qk::test::kDAVServerKinds), \
                             ::qk::test::DAVServerParamName())
