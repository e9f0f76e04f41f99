/*
 * Starts real WebDAV servers for parameterised tests, describes their differences as data and
 * fills folders on disk with awkward names. A test's SetUp looks its server kind up in a cache
 * shared by the suite, starts the server on a miss and borrows a pointer to it; the end of the
 * suite empties the cache and so stops the servers. The cache is guarded by one mutex. Trees are
 * written straight to the server's local root and then handed to that folder's owner, so ownership
 * has to be changed after the last file is made.
 */
#include "support/DAVServers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

namespace qk::test {

namespace {

// The three traits builders assign the same set of fields, even where a value equals the default
// in the struct. The sparse file's length, absolute hrefs, the escaped characters and the
// normalisation form are left at their defaults, which hold for all three servers.
DAVServerTraits apacheTraits() {
    DAVServerTraits t;
    t.multistatusPrefixes = {"D", "lp1", "lp2"};
    t.fileProperties = {"getlastmodified", "getcontentlength", "lockdiscovery", "resourcetype"};
    t.collectionProperties = {"getlastmodified", "getcontenttype", "lockdiscovery", "resourcetype"};
    t.reportsMissingPropertiesAs404 = true;
    t.listsDotfiles = true;
    t.depthInfinityStatus = 403;
    t.hrefHexLowerCase = true;
    t.mkcolExistingStatus = 405;
    t.putMissingParentStatus = 409;
    t.putOverwriteStatus = 204;
    t.proppatchStatus = 207;
    t.proppatchPropertyStatus = 200;
    t.deadPropertiesPersist = true;
    t.davHeader = "1,2, <http://apache.org/dav/propset/fs/1>";
    t.lockTokenForm = DAVLockTokenForm::OpaqueLockToken;
    t.lockTimeoutFor600 = "Second-600";
    t.lockTimeoutForInfinite = "Infinite";
    t.lockTimeoutCountsDown = true;
    t.lockRoot = DAVLockRoot::Absent;
    t.lockUnmappedStatus = 200;
    t.lockUnmappedCreatesFile = false;
    t.unlockUnknownTokenStatus = 400;
    t.deleteLockedMemberStatus = 424;
    t.deleteLockedMemberRemoves = false;
    return t;
}

DAVServerTraits nginxTraits() {
    DAVServerTraits t;
    t.multistatusPrefixes = {"D"};
    t.fileProperties = {"getlastmodified", "getcontentlength", "lockdiscovery", "resourcetype", "displayname"};
    t.collectionProperties = {"getlastmodified", "lockdiscovery", "resourcetype", "displayname"};
    t.reportsMissingPropertiesAs404 = false;
    t.listsDotfiles = false;
    t.depthInfinityStatus = 403;
    t.hrefHexLowerCase = false;
    t.mkcolExistingStatus = 405;
    t.putMissingParentStatus = 201;
    t.putOverwriteStatus = 204;
    t.proppatchStatus = 405;
    // Goes with the 405 above: without a multistatus there is no property status to compare.
    t.proppatchPropertyStatus = 0;
    t.deadPropertiesPersist = false;
    t.davHeader = "2";
    t.lockTokenForm = DAVLockTokenForm::ShortURN;
    t.lockTimeoutFor600 = "Second-60";
    t.lockTimeoutForInfinite = "Second-60";
    t.lockTimeoutCountsDown = true;
    t.lockRoot = DAVLockRoot::FullPath;
    t.lockUnmappedStatus = 201;
    t.lockUnmappedCreatesFile = true;
    t.unlockUnknownTokenStatus = 204;
    t.deleteLockedMemberStatus = 204;
    t.deleteLockedMemberRemoves = true;
    return t;
}

DAVServerTraits rcloneTraits() {
    DAVServerTraits t;
    t.multistatusPrefixes = {"D"};
    t.fileProperties = {"getlastmodified", "getcontentlength", "getcontenttype", "resourcetype", "displayname"};
    t.collectionProperties = {"getlastmodified", "resourcetype", "displayname"};
    t.reportsMissingPropertiesAs404 = true;
    t.listsDotfiles = true;
    t.depthInfinityStatus = 207;
    t.hrefHexLowerCase = false;
    t.mkcolExistingStatus = 201;
    t.putMissingParentStatus = 404;
    t.putOverwriteStatus = 201;
    // The outer 207 alone does not mean success here: the refusal is in the property's own status,
    // the 403 below.
    t.proppatchStatus = 207;
    t.proppatchPropertyStatus = 403;
    t.deadPropertiesPersist = false;
    t.davHeader = "1, 2";
    t.lockTokenForm = DAVLockTokenForm::BareNumber;
    t.lockTimeoutFor600 = "Second-600";
    t.lockTimeoutForInfinite = "Second-0";
    t.lockTimeoutCountsDown = false;
    t.lockRoot = DAVLockRoot::PathWithoutPrefix;
    t.lockUnmappedStatus = 201;
    t.lockUnmappedCreatesFile = true;
    t.unlockUnknownTokenStatus = 409;
    t.deleteLockedMemberStatus = 204;
    t.deleteLockedMemberRemoves = true;
    return t;
}

// The servers started in the current test suite, by kind; a failed start is remembered so that
// the suite's other tests do not try again.
struct Started {
    // A null server marks a failed start; outcome and why then tell SetUp whether to skip or fail.
    std::unique_ptr<DAVServer> server;
    PeerProcess::Outcome outcome = PeerProcess::Outcome::Failed;
    std::string why;
};

std::mutex& cacheMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers hold cacheMutex() while they use the map. Its elements keep their addresses when others
// are inserted, so a pointer to an entry may be used after the lock is released, until the suite's
// tear-down takes the entries out.
std::map<DAVServerKind, Started>& cache() {
    static std::map<DAVServerKind, Started> started;
    return started;
}

// Gives one path to the owner of the served folder (as root only: otherwise the tests and the
// server already run as the same user).
void chownLike(const struct stat& owner, const std::string& path) {
    if (geteuid() != 0) return;
    // lchown changes a symbolic link itself and not the file it points to. A failure is recorded
    // and the caller carries on with the remaining paths.
    if (lchown(path.c_str(), owner.st_uid, owner.st_gid) != 0)
        ADD_FAILURE() << "cannot give " << path << " to the server: " << std::strerror(errno);
}

bool writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The state is checked after close() because buffered bytes may be written only then, so a
    // full disk can show up that late. A failed open also leaves the stream in a failed state and
    // ends in the same check.
    out << bytes;
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << path;
    return static_cast<bool>(out);
}

bool makeFolder(const std::string& path) {
    std::error_code error;
    // create_directories makes missing parents too and returns false for a folder that already
    // exists, so the error code decides, not the return value.
    std::filesystem::create_directories(path, error);
    if (error) ADD_FAILURE() << "cannot make " << path << ": " << error.message();
    return !error;
}

// A file of kSparseSize bytes that takes (almost) no room; false, and nothing left behind,
// when the file system cannot make it sparse.
bool makeSparseFile(const std::string& path) {
    // O_CLOEXEC keeps the descriptor from being inherited by a program that another thread starts
    // meanwhile.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        ADD_FAILURE() << "cannot make " << path << ": " << std::strerror(errno);
        return false;
    }
    bool sparse = ftruncate(fd, static_cast<off_t>(DAVTrickyTree::kSparseSize)) == 0;
    // st_blocks counts units of 512 bytes. A file with 8 blocks takes 4096 bytes and passes; 2048
    // blocks are exactly 1 MiB and do not.
    struct stat status {};
    // Fewer allocated blocks than 1 MiB's worth: the file system made a hole, not 5 GiB of zeros.
    if (sparse) sparse = fstat(fd, &status) == 0 && status.st_blocks * 512 < (1 << 20);
    close(fd);
    if (!sparse) unlink(path.c_str());
    return sparse;
}

}  // namespace

const char* davServerName(DAVServerKind kind) {
    switch (kind) {
        case DAVServerKind::Apache: return "Apache";
        case DAVServerKind::Nginx: return "Nginx";
        case DAVServerKind::Rclone: return "Rclone";
    }
    return "Unknown";
}

const DAVServerTraits& davServerTraits(DAVServerKind kind) {
    // Built once, on first use, and kept until the program ends, so callers may hold on to the
    // reference.
    static const DAVServerTraits apache = apacheTraits();
    static const DAVServerTraits nginx = nginxTraits();
    static const DAVServerTraits rclone = rcloneTraits();
    switch (kind) {
        case DAVServerKind::Apache: return apache;
        case DAVServerKind::Nginx: return nginx;
        case DAVServerKind::Rclone: return rclone;
    }
    return apache;
}

// Returns null on failure. Both outcome and why must point to real objects, since the check of the
// script's values writes through them.
std::unique_ptr<DAVServer> startDAVServer(DAVServerKind kind, PeerProcess::Outcome* outcome, std::string* why) {
    std::unique_ptr<PeerProcess> process;
    switch (kind) {
        case DAVServerKind::Apache: process = startApache(outcome, why); break;
        case DAVServerKind::Nginx: process = startNginx(outcome, why); break;
        case DAVServerKind::Rclone: process = startRclone(outcome, why); break;
    }
    if (!process) return nullptr;
    auto server = std::make_unique<DAVServer>();
    server->kind = kind;
    server->name = davServerName(kind);
    server->host = "127.0.0.1";
    if (kind == DAVServerKind::Apache) {
        // apache.sh serves more than WebDAV; its document root holds the /dav folder.
        server->port = process->port("HTTP_PORT");
        server->prefix = "/dav/";
        server->localRoot = process->value("ROOT") + "/dav";
    } else {
        server->port = process->port("PORT");
        server->prefix = process->value("PREFIX");
        server->localRoot = process->value("ROOT");
    }
    // The size test comes before front() and back(), which need a non-empty string. It also
    // rejects a lone "/", whose one character would pass as both the leading and the trailing
    // slash. Returning here drops the process object along with the half-filled server.
    if (server->port <= 0 || server->prefix.size() < 2 || server->prefix.front() != '/' ||
        server->prefix.back() != '/' || server->localRoot.empty()) {
        *outcome = PeerProcess::Outcome::Failed;
        *why = server->name + ": the script told no port, prefix or root";
        return nullptr;
    }
    // The prefix is known to begin and end with "/", so it follows the port directly and a
    // relative path can be appended to the result as it is.
    server->baseURL = "http://" + server->host + ":" + std::to_string(server->port) + server->prefix;
    server->traits = davServerTraits(kind);
    // Moved last, because the port, prefix and root above are still read from process.
    server->process = std::move(process);
    return server;
}

void DAVServerTest::TearDownTestSuite() {
    std::map<DAVServerKind, Started> stopping;
    {
        std::lock_guard lock(cacheMutex());
        // The swap leaves an empty cache, so the next suite starts its servers afresh and also
        // tries again those that failed in this one.
        stopping.swap(cache());
    }
    // The servers stop as `stopping` goes, outside the lock.
}

void DAVServerTest::SetUp() {
    const DAVServerKind kind = GetParam();
    Started* started = nullptr;
    {
        std::lock_guard lock(cacheMutex());
        auto it = cache().find(kind);
        if (it == cache().end()) {
            Started fresh;
            // The start runs with the lock held, so a kind cannot be started twice at once. The
            // entry is stored even when the server is null, which is how a failure is remembered.
            fresh.server = startDAVServer(kind, &fresh.outcome, &fresh.why);
            it = cache().emplace(kind, std::move(fresh)).first;
        }
        started = &it->second;
    }
    // Both macros return from SetUp and leave server_ null. gtest then does not run the test body,
    // so server() is not dereferenced there.
    if (!started->server) {
        if (started->outcome == PeerProcess::Outcome::NotInstalled && !peersRequired())
            GTEST_SKIP() << "peer not installed: " << started->why;
        FAIL() << davServerName(kind) << " did not start: " << started->why;
    }
    // Borrowed: the cache owns the server until TearDownTestSuite.
    server_ = started->server.get();
}

// The files come in the byte order of their names, as the map keeps them, then the sparse file if
// it was made, then the collections in the order they were listed. The result as a whole is not
// sorted, so a comparison with a server's listing must not rely on order.
std::vector<std::string> DAVTrickyTree::memberNames() const {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) names.push_back(name);
    if (hasSparse) names.push_back(kSparse);
    names.insert(names.end(), collections.begin(), collections.end());
    return names;
}

void giveToServer(const DAVServer& server, const std::string& path) {
    if (geteuid() != 0) return;
    struct stat owner {};
    if (stat(server.localRoot.c_str(), &owner) != 0) {
        ADD_FAILURE() << "cannot read the owner of " << server.localRoot;
        return;
    }
    // The folder itself is changed here because the recursive iterator yields what lies below it
    // but not the starting path.
    chownLike(owner, path);
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return;
    // Written out instead of a range-for so that increment(error) reports a failed step through
    // the error code; a range-for would throw. Links to folders are not followed.
    for (auto it = std::filesystem::recursive_directory_iterator(path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        chownLike(owner, it->path().string());
    if (error) ADD_FAILURE() << "cannot walk " << path << ": " << error.message();
}

// The folder name must not be empty: localPath would then be the served root itself, and
// everything in it would be removed. If the folder cannot be made, the returned tree has its paths
// set but no members.
DAVTrickyTree makeDAVTrickyTree(const DAVServer& server, const std::string& folder) {
    DAVTrickyTree tree;
    tree.folder = folder;
    tree.localPath = server.localRoot + "/" + folder;
    std::error_code ignored;
    std::filesystem::remove_all(tree.localPath, ignored);
    if (!makeFolder(tree.localPath)) return tree;

    tree.longName = std::string(196, 'L') + ".txt";
    // A name such as "percent%41.txt" shows double decoding, which would turn it into
    // "percentA.txt". The NFC and NFD spellings look alike but differ in bytes (C3 A9 against 65
    // CC 81), so they are two keys in the map and two files on disk.
    const std::vector<std::string> names{
        "with space.txt", "amp&.txt",   "plus+.txt",    "equals=.txt",          "question?.txt",
        "hash#.txt",      "percent%.txt", "percent%41.txt", "semicolon;.txt",    "comma,.txt",
        DAVTrickyTree::kNFC, DAVTrickyTree::kNFD, DAVTrickyTree::kJapanese, DAVTrickyTree::kHiddenFile,
        tree.longName};
    for (const auto& name : names) tree.files[name] = "bytes of " + name + "\n";
    // Added before the loop below, which writes every entry of the map, so the record and the
    // bytes on disk come from the same place.
    tree.files[DAVTrickyTree::kSmall] = DAVTrickyTree::kSmallContents;
    for (const auto& [name, bytes] : tree.files) writeBytes(tree.localPath + "/" + name, bytes);

    tree.collections = {DAVTrickyTree::kHiddenFolder, DAVTrickyTree::kNested, DAVTrickyTree::kSpacePercent};
    const std::string hidden = tree.localPath + "/" + DAVTrickyTree::kHiddenFolder;
    const std::string nested = tree.localPath + "/" + DAVTrickyTree::kNested;
    const std::string spacePercent = tree.localPath + "/" + DAVTrickyTree::kSpacePercent;
    // What lies inside the collections is written to disk but not recorded in the tree, which
    // lists direct members only.
    if (makeFolder(hidden)) writeBytes(hidden + "/inside.txt", "inside\n");
    if (makeFolder(nested + "/inner")) writeBytes(nested + "/inner/deep.txt", "deep\n");
    if (makeFolder(spacePercent)) {
        writeBytes(spacePercent + "/a", "a\n");
        writeBytes(spacePercent + "/b", "b\n");
    }
    tree.hasSparse = makeSparseFile(tree.localPath + "/" + DAVTrickyTree::kSparse);
    // Has to follow the last write: as root, anything made after this call would still belong to
    // root.
    giveToServer(server, tree.localPath);
    return tree;
}

}  // namespace qk::test
