// The service's request kinds against the service emulator, over http and https (each on its
// own, never the default, port) with Digest logins: "alice" works in her own area, "bob" is a
// member of his own and is refused in hers. Every kind's effect is checked on disk or by a
// following request, and its status table with real causes (missing resource, another
// member's area, missing parent, a lock without and with its token).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "dav/DAVHeaderConstants.h"
#include "dav/DAVLock.h"
#include "dav/DAVMultiStatus.h"
#include "dav/DAVSession.h"
#include "platform/Files.h"
#include "platform/http/HTTPMessage.h"
#include "platform/http/HTTPStream.h"
#include "requests/QDDAVPost.h"
#include "requests/QDDAVPropertyRequests.h"
#include "requests/QDDAVRequests.h"
#include "requests/QDResourceProperties.h"
#include "runtime/URLHelpers.h"
#include "support/RequestOutcome.h"
#include "support/ServiceEmulator.h"
#include "support/TempFiles.h"
#include "support/Watchdog.h"

namespace {

using qk::test::errorText;
using qk::test::codeOf;
using qk::test::dataOf;
using qk::test::run;
using qk::test::responseHeader;
using qk::test::bytesAt;

namespace fs = std::filesystem;
using qk::test::readFile;
using qk::test::ServiceEmulator;

// The emulator's user list and the logins take the passwords from the same constants, so the two
// sides cannot drift apart.
const char* const kAlicePassword = "alice-secret";
const char* const kBobPassword = "bob-secret";

// Missing parent folders are made first and an existing file is replaced. Binary mode keeps the
// bytes as given. The stream is a temporary, so the file is closed when the statement ends and a
// request sent right after it finds the full contents.
void writeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The parameter is the URL scheme. The emulators are shared by the suite; what a test owns is its
// folder in alice's area and its two sessions, both of which SetUp makes anew.
class ServiceRequestsEmulator : public ::testing::TestWithParam<const char*> {
public:
    // Destroys the emulators once the last test of the suite is done, since the static map would
    // otherwise hold them until the process exits.
    static void TearDownTestSuite() { emulators().clear(); }

protected:
    // One emulator per scheme for the whole suite.
    static std::map<std::string, std::unique_ptr<ServiceEmulator>>& emulators() {
        static std::map<std::string, std::unique_ptr<ServiceEmulator>> running;
        return running;
    }

    void SetUp() override {
        const bool https = std::string(GetParam()) == "https";
        // The slot is empty for the first test of a scheme and filled afterwards, so the options
        // built below matter for that first test only.
        auto& slot = emulators()[GetParam()];
        qk::test::ServiceEmulatorOptions options;
        options.tls = https;
        options.users = {{"alice", kAlicePassword}, {"bob", kBobPassword}};
        if (!slot) QK_START_PEER(slot, qk::test::serviceEmulatorStarter(options));
        emu_ = slot.get();
        // The CA file is set through a static function and affects more than this test, so the old
        // value is read before it is replaced and TearDown restores it.
        savedCA_ = qk::HTTPStream::trustedCAFile();
        if (https) qk::HTTPStream::setTrustedCAFile(emu_->caFile);
        // Both sessions talk to the same emulator and differ only in their credentials. They need
        // the host and port from emu_, so they come after the start.
        alice_ = login("alice", kAlicePassword);
        bob_ = login("bob", kBobPassword);
        // A folder of the test's own in alice's area.
        folder_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The name of a parameterized test contains a slash, as in "HeadIsARealHead/http". Without
        // the replacement the folder would be two levels deep.
        for (char& c : folder_)
            if (c == '/') c = '-';
        // Leftovers of an earlier run are cleared so that a 201 for a new file cannot turn into a
        // 204 for an existing one. The error_code form keeps a failed removal from throwing. The
        // folder is then made again, because requests for names in it need an existing parent.
        std::error_code ignored;
        fs::remove_all(disk(""), ignored);
        fs::create_directories(disk(""));
    }
    void TearDown() override {
        // emu_ is set just before the old CA file is saved, so a null emu_ means that nothing was
        // saved and nothing is to be restored.
        if (emu_) qk::HTTPStream::setTrustedCAFile(savedCA_);
    }

    // Uses the scheme of the running test and the emulator's address, so emu_ must be set before
    // the first call.
    ZV_DAVSessionRef login(const std::string& name, const std::string& password) const {
        auto session = ZV_DAVSession::initWithScheme(GetParam(), emu_->host, emu_->port);
        session->setUsername(name, password);
        return session;
    }
    // The service path of a name in the test's folder, and the file on disk.
    std::string path(const std::string& relative) const { return "/alice/" + folder_ + "/" + relative; }
    // An empty name gives the folder itself without a trailing slash, whereas path("") ends in
    // one. For "a.txt" the result is "<alice's root>/<folder>/a.txt".
    std::string disk(const std::string& relative) const {
        return emu_->memberRoot("alice") + "/" + folder_ + (relative.empty() ? "" : "/" + relative);
    }
    // The origin the Destination of this session names: "scheme://127.0.0.1:PORT".
    std::string origin() const { return emu_->baseURL.substr(0, emu_->baseURL.size() - 1); }

    // Takes the lock as alice and returns its token. A function that returns a value cannot use a
    // fatal assertion, so a failure is recorded and the empty string is returned; the requests
    // that use that token then fail in turn.
    std::string lock(const std::string& servicePath) {
        auto request = run(ZV_QDDAVLock::lockRequestWithSession(alice_, servicePath, 600, std::string("qk tests")));
        EXPECT_EQ(codeOf(request), 0) << servicePath << ": " << errorText(request->error());
        EXPECT_TRUE(request->lockToken().has_value()) << servicePath;
        return request->lockToken().value_or("");
    }

    // Borrowed from the map in emulators(), which owns it and keeps it until TearDownTestSuite.
    ServiceEmulator* emu_ = nullptr;
    std::optional<std::string> savedCA_;
    ZV_DAVSessionRef alice_;
    ZV_DAVSessionRef bob_;
    std::string folder_;
};

// --- the status tables --------------------------------------------------------------------------

// What every row of the status table starts from, made afresh in a folder of its own: a file,
// a collection, a locked file, a locked collection holding a file, and a collection whose
// member alone is locked.
struct Arena {
    std::string folder;  // relative to the test's folder
    // The tokens belong, in this order, to "locked.txt", to the collection "lockdir/" and to
    // "box/held.txt". They are known only after the locks are taken, which is why they travel in
    // the arena.
    std::string lockedToken, lockedDirToken, heldToken;
};

// One row of the table: how to build a request, the status and error code it must end with, and
// optionally a look at the disk afterwards. Rows hold functions and not finished requests because
// the paths and tokens they need differ per arena and do not exist yet when the table is written.
struct StatusCase {
    const char* name;
    // Builds the request without sending it; the loop at the end of the test dispatches it.
    std::function<ZV_DAVRequestRef(const Arena&)> make;
    uint32_t status;
    int32_t code;                                         // 0: no error
    std::function<void(const Arena&)> effect = nullptr;  // what the server did, checked on disk
};

// Runs each row in a folder of its own with fresh files and locks. The expectations are not fatal,
// so one wrong row does not hide the results of the rows after it.
TEST_P(ServiceRequestsEmulator, StatusTablesHoldForRealCauses) {
    qk::test::Watchdog watchdog(240, "status tables");
    const std::optional<std::string> none;
    // at and on name the same file from two sides. For the folder "case3" and "f.txt" the first
    // gives "/alice/<folder>/case3/f.txt" for the request and the second gives the matching file
    // on disk.
    auto at = [this](const Arena& a, const std::string& name) { return path(a.folder + "/" + name); };
    auto on = [this](const Arena& a, const std::string& name) { return disk(a.folder + "/" + name); };
    // Returns a check to be run later, not a result. The name and the expected answer are copied
    // into it because these parameters are gone by the time the loop runs the check; the helpers
    // captured by reference live until the end of the test.
    auto exists = [&](const std::string& name, bool expected) {
        return [&, name, expected](const Arena& a) { EXPECT_EQ(fs::exists(on(a, name)), expected) << name; };
    };
    // Works like exists, but compares the whole contents. This shows that a refused write left the
    // old bytes in place, or which source a successful one used.
    auto holds = [&](const std::string& name, const std::string& bytes) {
        return [&, name, bytes](const Arena& a) { EXPECT_EQ(readFile(on(a, name)), bytes) << name; };
    };
    // Short calls for the two sessions keep each row on one line: A() is alice, who owns the area,
    // and B() is bob, who is refused there.
    auto A = [this] { return alice_; };
    auto B = [this] { return bob_; };
    // The return type is written out so that the specific request is returned as the common
    // request type that the rows share.
    auto propPatch = [&](ZV_DAVSessionRef s, const Arena& a, const std::string& name,
                         std::optional<std::string> token) -> ZV_DAVRequestRef {
        return ZV_QDDAVPropPatch::propPatchWithSession(s, at(a, name), {{"color", "red"}}, token,
                                                       std::string("urn:qk-test:"), std::nullopt);
    };
    // The factory takes no lock token, so the token is granted to the finished request. This has
    // to happen before the dispatch in the loop for the token to go out with it.
    auto create = [&](ZV_DAVSessionRef s, const Arena& a, const std::string& name,
                      std::optional<std::string> token) -> ZV_DAVRequestRef {
        auto request = ZV_QDDAVCreate::qdCreateRequestWithSession(s, dataOf("created"), std::nullopt, at(a, name));
        if (token) request->grantRequestWithLockToken(*token);
        return request;
    };

    // Rows for a locked target mostly come in pairs: without the token the answer is 423 and the
    // disk is unchanged, with it the request succeeds. Success is 204 where a file was replaced or
    // deleted and 201 where something new was made. Deleting "box/" gives 207 and an error,
    // because the collection is free but its member is locked. The mkpath rows expect error code 0
    // even for 409 and 423, so there the status is the only sign of the refusal.
    const std::vector<StatusCase> cases{
        // DELETE: 207 30, 403 11, 404 10, 423 12.
        {"delete missing", [&](const Arena& a) { return ZV_QDDAVDelete::deleteRequestWithSession(A(), at(a, "none"), none); }, 404, ZV_kDAVErrorNotFound},
        {"delete as bob", [&](const Arena& a) { return ZV_QDDAVDelete::deleteRequestWithSession(B(), at(a, "f.txt"), none); }, 403, ZV_kDAVErrorForbidden, exists("f.txt", true)},
        {"delete locked", [&](const Arena& a) { return ZV_QDDAVDelete::deleteRequestWithSession(A(), at(a, "locked.txt"), none); }, 423, ZV_kDAVErrorLocked, exists("locked.txt", true)},
        {"delete locked, token", [&](const Arena& a) { return ZV_QDDAVDelete::deleteRequestWithSession(A(), at(a, "locked.txt"), a.lockedToken); }, 204, 0, exists("locked.txt", false)},
        {"delete with a locked member", [&](const Arena& a) { return ZV_QDDAVDelete::deleteRequestWithSession(A(), at(a, "box/"), none); }, 207, ZV_kDAVErrorUnexpectedStatus, exists("box/held.txt", true)},
        // MKCOL: 403 11, 404 10, 409 14, 423 12.
        {"mkcol without parent", [&](const Arena& a) { return ZV_QDDAVMkcol::mkcolRequestWithSession(A(), at(a, "none/sub"), none); }, 409, ZV_kDAVErrorConflict},
        {"mkcol as bob", [&](const Arena& a) { return ZV_QDDAVMkcol::mkcolRequestWithSession(B(), at(a, "new"), none); }, 403, ZV_kDAVErrorForbidden, exists("new", false)},
        {"mkcol in locked", [&](const Arena& a) { return ZV_QDDAVMkcol::mkcolRequestWithSession(A(), at(a, "lockdir/sub"), none); }, 423, ZV_kDAVErrorLocked, exists("lockdir/sub", false)},
        {"mkcol in locked, token", [&](const Arena& a) { return ZV_QDDAVMkcol::mkcolRequestWithSession(A(), at(a, "lockdir/sub"), a.lockedDirToken); }, 201, 0, exists("lockdir/sub", true)},
        // QDMKPATH: no status fails it.
        {"mkpath through a file", [&](const Arena& a) { return ZV_QDDAVMkpath::mkpathRequestWithSession(A(), at(a, "f.txt/sub"), none); }, 409, 0},
        {"mkpath in locked", [&](const Arena& a) { return ZV_QDDAVMkpath::mkpathRequestWithSession(A(), at(a, "lockdir/x/y"), none); }, 423, 0, exists("lockdir/x", false)},
        {"mkpath in locked, token", [&](const Arena& a) { return ZV_QDDAVMkpath::mkpathRequestWithSession(A(), at(a, "lockdir/x/y"), a.lockedDirToken); }, 201, 0, exists("lockdir/x/y", true)},
        // PUT: 403 11, 404 10, 409 14, 423 12.
        {"put without parent", [&](const Arena& a) { return ZV_QDDAVPut::putRequestWithSession(A(), dataOf("x"), at(a, "none/x"), false, 0, 0, none); }, 409, ZV_kDAVErrorConflict},
        {"put as bob", [&](const Arena& a) { return ZV_QDDAVPut::putRequestWithSession(B(), dataOf("x"), at(a, "f.txt"), false, 0, 0, none); }, 403, ZV_kDAVErrorForbidden, holds("f.txt", "file")},
        {"put locked", [&](const Arena& a) { return ZV_QDDAVPut::putRequestWithSession(A(), dataOf("x"), at(a, "locked.txt"), false, 0, 0, none); }, 423, ZV_kDAVErrorLocked, holds("locked.txt", "locked")},
        {"put locked, token", [&](const Arena& a) { return ZV_QDDAVPut::putRequestWithSession(A(), dataOf("x"), at(a, "locked.txt"), false, 0, 0, a.lockedToken); }, 204, 0, holds("locked.txt", "x")},
        // QDCREATE: 403 11, 404 10, 409 14, 423 12 (the token is the caller's to grant).
        {"create without parent", [&](const Arena& a) { return create(A(), a, "none/x", none); }, 409, ZV_kDAVErrorConflict},
        {"create as bob", [&](const Arena& a) { return create(B(), a, "new.txt", none); }, 403, ZV_kDAVErrorForbidden, exists("new.txt", false)},
        {"create over locked", [&](const Arena& a) { return create(A(), a, "locked.txt", none); }, 423, ZV_kDAVErrorLocked, holds("locked.txt", "locked")},
        {"create over locked, token", [&](const Arena& a) { return create(A(), a, "locked.txt", a.lockedToken); }, 204, 0, holds("locked.txt", "created")},
        // QDPUTFROM: 403 11, 404 10, 409 14, 423 12.
        {"put-from missing source", [&](const Arena& a) { return ZV_QDDAVPutFrom::initPutFromWithSession(A(), at(a, "none"), at(a, "copy.txt"), none, none); }, 404, ZV_kDAVErrorNotFound, exists("copy.txt", false)},
        {"put-from as bob", [&](const Arena& a) { return ZV_QDDAVPutFrom::initPutFromWithSession(B(), at(a, "f.txt"), at(a, "copy.txt"), none, none); }, 403, ZV_kDAVErrorForbidden, exists("copy.txt", false)},
        {"put-from without parent", [&](const Arena& a) { return ZV_QDDAVPutFrom::initPutFromWithSession(A(), at(a, "f.txt"), at(a, "none/copy.txt"), none, none); }, 409, ZV_kDAVErrorConflict},
        {"put-from onto locked", [&](const Arena& a) { return ZV_QDDAVPutFrom::initPutFromWithSession(A(), at(a, "f.txt"), at(a, "locked.txt"), none, none); }, 423, ZV_kDAVErrorLocked, holds("locked.txt", "locked")},
        {"put-from onto locked, token", [&](const Arena& a) { return ZV_QDDAVPutFrom::initPutFromWithSession(A(), at(a, "f.txt"), at(a, "locked.txt"), none, a.lockedToken); }, 204, 0, holds("locked.txt", "file")},
        {"put-from into new", [&](const Arena& a) { return ZV_QDDAVPutFrom::initPutFromWithSession(A(), at(a, "f.txt"), at(a, "copy.txt"), none, none); }, 201, 0, holds("copy.txt", "file")},
        // COPY: 207 30, 403 11, 404 10, 409 14, 423 12.
        {"copy missing", [&](const Arena& a) { return ZV_QDDAVCopy::copyRequestWithSession(A(), at(a, "none"), at(a, "c.txt"), none); }, 404, ZV_kDAVErrorNotFound},
        {"copy as bob", [&](const Arena& a) { return ZV_QDDAVCopy::copyRequestWithSession(B(), at(a, "f.txt"), at(a, "c.txt"), none); }, 403, ZV_kDAVErrorForbidden, exists("c.txt", false)},
        {"copy without parent", [&](const Arena& a) { return ZV_QDDAVCopy::copyRequestWithSession(A(), at(a, "f.txt"), at(a, "none/c.txt"), none); }, 409, ZV_kDAVErrorConflict},
        {"copy onto locked", [&](const Arena& a) { return ZV_QDDAVCopy::copyRequestWithSession(A(), at(a, "f.txt"), at(a, "locked.txt"), none); }, 423, ZV_kDAVErrorLocked, holds("locked.txt", "locked")},
        {"copy onto locked, token", [&](const Arena& a) { return ZV_QDDAVCopy::copyRequestWithSession(A(), at(a, "f.txt"), at(a, "locked.txt"), a.lockedToken); }, 204, 0, holds("locked.txt", "file")},
        // MOVE: as COPY.
        {"move missing", [&](const Arena& a) { return ZV_QDDAVMove::moveRequestWithSession(A(), at(a, "none"), at(a, "m.txt"), none, none); }, 404, ZV_kDAVErrorNotFound},
        {"move as bob", [&](const Arena& a) { return ZV_QDDAVMove::moveRequestWithSession(B(), at(a, "f.txt"), at(a, "m.txt"), none, none); }, 403, ZV_kDAVErrorForbidden, exists("f.txt", true)},
        {"move without parent", [&](const Arena& a) { return ZV_QDDAVMove::moveRequestWithSession(A(), at(a, "f.txt"), at(a, "none/m.txt"), none, none); }, 409, ZV_kDAVErrorConflict, exists("f.txt", true)},
        {"move locked", [&](const Arena& a) { return ZV_QDDAVMove::moveRequestWithSession(A(), at(a, "locked.txt"), at(a, "m.txt"), none, none); }, 423, ZV_kDAVErrorLocked, exists("m.txt", false)},
        {"move locked, token", [&](const Arena& a) { return ZV_QDDAVMove::moveRequestWithSession(A(), at(a, "locked.txt"), at(a, "m.txt"), a.lockedToken, none); }, 201, 0, holds("m.txt", "locked")},
        // UNLOCK: 403 11, 404 10, 409 14, 423 12.
        {"unlock as bob", [&](const Arena& a) { return ZV_QDDAVUnlock::unlockRequestWithSession(B(), at(a, "locked.txt"), a.lockedToken); }, 403, ZV_kDAVErrorForbidden},
        {"unlock with another's token", [&](const Arena& a) { return ZV_QDDAVUnlock::unlockRequestWithSession(A(), at(a, "f.txt"), a.lockedToken); }, 409, ZV_kDAVErrorConflict},
        // LOCK: the standard lock's.
        {"lock locked", [&](const Arena& a) { return ZV_QDDAVLock::lockRequestWithSession(A(), at(a, "locked.txt"), 60, none); }, 423, ZV_kDAVErrorLocked},
        // HEAD and GET: 403 11, 404 10.
        {"head missing", [&](const Arena& a) { return ZV_QDDAVHead::headRequestWithSession(A(), at(a, "none")); }, 404, ZV_kDAVErrorNotFound},
        {"head as bob", [&](const Arena& a) { return ZV_QDDAVHead::headRequestWithSession(B(), at(a, "f.txt")); }, 403, ZV_kDAVErrorForbidden},
        {"get missing", [&](const Arena& a) { return ZV_QDDAVGet::getRequestWithSession(A(), at(a, "none"), none, false, 0, 0, none); }, 404, ZV_kDAVErrorNotFound},
        {"get as bob", [&](const Arena& a) { return ZV_QDDAVGet::getRequestWithSession(B(), at(a, "f.txt"), none, false, 0, 0, none); }, 403, ZV_kDAVErrorForbidden},
        // The property requests.
        {"get-props missing", [&](const Arena& a) { return ZV_QDDAVGetProps::getPropsRequestWithSession(A(), at(a, "none"), std::nullopt); }, 404, ZV_kDAVErrorNotFound},
        {"get-props as bob", [&](const Arena& a) { return ZV_QDDAVGetProps::getPropsRequestWithSession(B(), at(a, "f.txt"), std::nullopt); }, 403, ZV_kDAVErrorForbidden},
        {"propfind missing", [&](const Arena& a) { return ZV_QDDAVPropFind::propFindWithSession(A(), "1", at(a, "none/"), std::nullopt, false); }, 404, ZV_kDAVErrorNotFound},
        {"propfind as bob", [&](const Arena& a) { return ZV_QDDAVPropFind::propFindWithSession(B(), "1", at(a, "dir/"), std::nullopt, false); }, 403, ZV_kDAVErrorForbidden},
        {"list missing", [&](const Arena& a) { return ZV_QDDAVListMembers::listMembersRequestWithSession(A(), at(a, "none/"), false); }, 404, ZV_kDAVErrorNotFound},
        {"list as bob", [&](const Arena& a) { return ZV_QDDAVListMembers::listMembersRequestWithSession(B(), at(a, "dir/"), false); }, 403, ZV_kDAVErrorForbidden},
        {"proppatch missing", [&](const Arena& a) { return propPatch(A(), a, "none", none); }, 404, ZV_kDAVErrorNotFound},
        {"proppatch as bob", [&](const Arena& a) { return propPatch(B(), a, "f.txt", none); }, 403, ZV_kDAVErrorForbidden},
        {"proppatch locked", [&](const Arena& a) { return propPatch(A(), a, "locked.txt", none); }, 423, ZV_kDAVErrorLocked},
        {"proppatch locked, token", [&](const Arena& a) { return propPatch(A(), a, "locked.txt", a.lockedToken); }, 207, 0},
    };

    for (size_t i = 0; i < cases.size(); ++i) {
        const StatusCase& c = cases[i];
        SCOPED_TRACE(c.name);
        Arena arena;
        // The row's index makes the folder name, "case0", "case1" and so on. A row that deletes or
        // overwrites its files therefore cannot affect the next one.
        arena.folder = "case" + std::to_string(i);
        // The files are written straight to disk, so the starting state does not depend on the
        // requests under test. They must be there before the locks below are taken on them.
        writeFile(on(arena, "f.txt"), "file");
        writeFile(on(arena, "locked.txt"), "locked");
        writeFile(on(arena, "lockdir/inner.txt"), "inner");
        writeFile(on(arena, "box/held.txt"), "held");
        fs::create_directories(on(arena, "dir"));
        // The locks have to precede make, since the rows read the tokens from the arena while they
        // build their requests.
        arena.lockedToken = lock(at(arena, "locked.txt"));
        // A lock on the collection also guards its membership: creating "lockdir/sub" without this
        // token is answered with 423.
        arena.lockedDirToken = lock(at(arena, "lockdir/"));
        arena.heldToken = lock(at(arena, "box/held.txt"));

        auto request = c.make(arena);
        // Fatal, because the next line would dereference a null request.
        ASSERT_NE(request, nullptr);
        request->dispatch();
        EXPECT_EQ(request->httpStatusCode(), c.status);
        EXPECT_EQ(codeOf(request), c.code) << errorText(request->error());
        // Rows without a check leave effect null. The others run only now, after the dispatch, as
        // they look at what the server did.
        if (c.effect) c.effect(arena);
    }
}

// --- locks, move and copy -----------------------------------------------------------------------

TEST_P(ServiceRequestsEmulator, LockRelockAndUnlock) {
    qk::test::Watchdog watchdog(60, "lock");
    writeFile(disk("locked.txt"), "v1");
    // The whole life of one lock is followed on this file: taken, extended, seen through the
    // properties, released, and then shown to be gone by a plain write.
    auto lock = run(ZV_QDDAVLock::lockRequestWithSession(alice_, path("locked.txt"), 600, std::string("tester")));
    EXPECT_EQ(codeOf(lock), 0) << errorText(lock->error());
    EXPECT_EQ(lock->httpStatusCode(), 200u);
    const auto token = lock->lockToken();
    ASSERT_TRUE(token);
    // The granted time may be shorter than the one asked for, so a range is checked: more than 0
    // and at most 600.
    EXPECT_GT(lock->lockTimeout(), 0);
    EXPECT_LE(lock->lockTimeout(), 600);

    // The timeout is a floating-point number here, but the header carries whole seconds, so 1800.4
    // is sent as "Second-1800".
    auto relock = run(ZV_QDDAVLock::relockRequestWithSession(alice_, path("locked.txt"), *token, 1800.4));
    EXPECT_EQ(codeOf(relock), 0) << errorText(relock->error());
    EXPECT_EQ(relock->httpStatusCode(), 200u);
    EXPECT_EQ(relock->lastRequestMessage()->headerField(ZV_DAVTimeoutHeader), "Second-1800");
    // A value above 600 proves that the new timeout was taken over, since the first lock could not
    // have given more than 600.
    EXPECT_GT(relock->lockTimeout(), 600);
    EXPECT_LE(relock->lockTimeout(), 1800);
    // The reader that received the response body can still be asked for after the request is done.
    // The body must contain the token of the lock that was extended, which shows that no new lock
    // was made in its place.
    auto kept = relock->readerForKey(ZV__ZVDAVDataReaderInfo);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(kept->data(), nullptr);
    EXPECT_NE(kept->data()->toString().find(*token), std::string::npos);

    // The lock state as the properties show it.
    auto infos = run(ZV_QDDAVGetProps::getPropsRequestWithSession(alice_, path("locked.txt"),
                                                                  qk::Array{qk::Value("DAV:lockdiscovery")}));
    // Only the lock discovery property was asked for, so the lock keys below all have to come from
    // that one answer.
    ASSERT_TRUE(infos->infos().has_value()) << errorText(infos->error());
    EXPECT_EQ(infos->infos()->get(ZV_kZVIsLocked), qk::Value(true));
    EXPECT_EQ(infos->infos()->get(ZV_kZVLockToken), qk::Value(*token));
    EXPECT_EQ(infos->infos()->get(ZV_kZVLockOwner), qk::Value("tester"));
    // The time left is counted down by the server. It still has to be above 600, the limit of the
    // first lock, so the properties must reflect the extended one.
    const auto left = infos->infos()->get(ZV_kZVLockTimeout).doubleIf();
    ASSERT_TRUE(left.has_value()) << infos->infos()->description();
    EXPECT_GT(*left, 600.0);

    auto unlock = run(ZV_QDDAVUnlock::unlockRequestWithSession(alice_, path("locked.txt"), *token));
    EXPECT_EQ(codeOf(unlock), 0) << errorText(unlock->error());
    EXPECT_EQ(unlock->httpStatusCode(), 204u);
    // This write carries no token. It can succeed only if the unlock above really released the
    // file, as a write to a locked file is answered with 423.
    auto free = run(ZV_QDDAVPut::putRequestWithSession(alice_, dataOf("v2"), path("locked.txt"), false, 0, 0,
                                                       std::nullopt));
    EXPECT_EQ(codeOf(free), 0) << errorText(free->error());
    EXPECT_EQ(readFile(disk("locked.txt")), "v2");
}

TEST_P(ServiceRequestsEmulator, MoveWithSourceAndDestinationTokens) {
    qk::test::Watchdog watchdog(60, "move with two tokens");
    writeFile(disk("from/a.txt"), "alpha");
    fs::create_directories(disk("to"));
    // A move removes the source and adds a member to the target collection. With the file and the
    // collection locked separately, the request has to present both tokens.
    const std::string source = lock(path("from/a.txt"));
    const std::string destination = lock(path("to/"));

    struct Case {
        const char* name;
        std::optional<std::string> sourceToken, destinationToken;
        uint32_t status;
        int32_t code;
    };
    // The order matters: the three refused moves leave the source where it is, and the last one,
    // with both tokens, finally moves it. A case placed after it would find no source.
    const std::vector<Case> cases{{"no token", std::nullopt, std::nullopt, 423, ZV_kDAVErrorLocked},
                                  {"source token only", source, std::nullopt, 423, ZV_kDAVErrorLocked},
                                  {"destination token only", std::nullopt, destination, 423, ZV_kDAVErrorLocked},
                                  {"both", source, destination, 201, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The target name has a space and a letter outside ASCII, so the Destination header has to
        // be quoted.
        auto move = run(ZV_QDDAVMove::moveRequestWithSession(alice_, path("from/a.txt"), path("to/b \xC3\xA9.txt"),
                                                             c.sourceToken, c.destinationToken));
        EXPECT_EQ(move->httpStatusCode(), c.status);
        EXPECT_EQ(codeOf(move), c.code) << errorText(move->error());
        // The header is part of what was sent, so it is checked for the refused moves as well. It
        // must name the emulator's own origin, including its port.
        EXPECT_EQ(move->lastRequestMessage()->headerField(ZV_ZVDestinationHeader),
                  origin() + ZV_stringByURLQuoting(path("to/b \xC3\xA9.txt")));
    }
    // Checked after the loop, since only the last case may have changed the disk.
    EXPECT_FALSE(fs::exists(disk("from/a.txt")));
    EXPECT_EQ(readFile(disk("to/b \xC3\xA9.txt")), "alpha");
}

TEST_P(ServiceRequestsEmulator, CopyAndMoveNameTheSessionsOwnOrigin) {
    qk::test::Watchdog watchdog(60, "copy and move");
    // The single file is for the plain copy and the move; the nested one shows that copying a
    // collection takes its whole depth along.
    writeFile(disk("a.txt"), "alpha");
    writeFile(disk("tree/inner/x.txt"), "x");

    // The target name holds a space and a bare percent sign. Sent unquoted in the Destination
    // header, the percent sign could be taken for the start of an escape.
    auto copy = run(ZV_QDDAVCopy::copyRequestWithSession(alice_, path("a.txt"), path("b c%.txt"), std::nullopt));
    EXPECT_EQ(codeOf(copy), 0) << errorText(copy->error());
    EXPECT_EQ(copy->httpStatusCode(), 201u);
    // The Destination must carry the port as well. The emulator does not run on the scheme's
    // default port, so a header without it would name another server.
    EXPECT_EQ(copy->lastRequestMessage()->headerField(ZV_ZVDestinationHeader),
              origin() + ZV_stringByURLQuoting(path("b c%.txt")));
    EXPECT_EQ(readFile(disk("b c%.txt")), "alpha");
    // The source has to survive a copy; the move further down is expected to remove its source.
    EXPECT_EQ(readFile(disk("a.txt")), "alpha");

    auto tree = run(ZV_QDDAVCopy::copyRequestWithSession(alice_, path("tree/"), path("tree2/"), std::nullopt));
    EXPECT_EQ(codeOf(tree), 0) << errorText(tree->error());
    EXPECT_EQ(readFile(disk("tree2/inner/x.txt")), "x");

    // Moves the copy made above, so the name that needs quoting is now in the request path and not
    // in the header.
    auto move = run(ZV_QDDAVMove::moveRequestWithSession(alice_, path("b c%.txt"), path("d.txt"), std::nullopt,
                                                         std::nullopt));
    EXPECT_EQ(codeOf(move), 0) << errorText(move->error());
    EXPECT_EQ(move->httpStatusCode(), 201u);
    EXPECT_FALSE(fs::exists(disk("b c%.txt")));
    EXPECT_EQ(readFile(disk("d.txt")), "alpha");
}

// --- GET, PUT, HEAD -----------------------------------------------------------------------------

TEST_P(ServiceRequestsEmulator, GetWholePartialConditionalAndIntoAFile) {
    qk::test::Watchdog watchdog(60, "get");
    writeFile(disk("digits.txt"), "0123456789");
    const std::optional<std::string> none;

    // This is the plain form: no date to compare with, no range and no file to write to. With the
    // range flag false the two zeros after it are not used as a range.
    auto whole = run(ZV_QDDAVGet::getRequestWithSession(alice_, path("digits.txt"), none, false, 0, 0, none));
    EXPECT_EQ(codeOf(whole), 0) << errorText(whole->error());
    EXPECT_EQ(whole->httpStatusCode(), 200u);
    ASSERT_NE(whole->data(), nullptr);
    EXPECT_EQ(whole->data()->toString(), "0123456789");

    // Both ends of a range are included, so 5 to 9 gives the five bytes "56789" and 0 to 0 gives
    // the single byte "0". The last range stops before the end of the file, which a server that
    // ignored the end would get wrong.
    for (const auto& [start, end, expected] :
         std::vector<std::tuple<uint64_t, uint64_t, std::string>>{{5, 9, "56789"}, {0, 0, "0"}, {3, 5, "345"}}) {
        SCOPED_TRACE(expected);
        auto part = run(ZV_QDDAVGet::getRequestWithSession(alice_, path("digits.txt"), none, true, start, end, none));
        EXPECT_EQ(codeOf(part), 0) << errorText(part->error());
        // A 200 here would mean that the server sent the whole file in place of the part.
        EXPECT_EQ(part->httpStatusCode(), 206u);
        ASSERT_NE(part->data(), nullptr);
        EXPECT_EQ(part->data()->toString(), expected);
    }

    // The server's own date is sent back unchanged, so the condition does not depend on the clocks
    // or on how dates are formatted.
    const auto modified = responseHeader(whole, "Last-Modified");
    ASSERT_TRUE(modified);
    auto unchanged = run(ZV_QDDAVGet::getRequestWithSession(alice_, path("digits.txt"), modified, false, 0, 0, none));
    // For a conditional GET the 304 is an expected answer and leaves no error. The HEAD test below
    // expects the opposite for the same status.
    EXPECT_EQ(unchanged->httpStatusCode(), 304u);
    EXPECT_EQ(codeOf(unchanged), 0) << errorText(unchanged->error());

    qk::test::TempFolder dir("qk-qdget-emu");
    const std::string dest = dir.path + "/digits.txt";
    // The last argument names a local file for the body. data() has to return the same bytes even
    // though they went to disk.
    auto into = run(ZV_QDDAVGet::getRequestWithSession(alice_, path("digits.txt"), none, false, 0, 0, dest));
    EXPECT_TRUE(into->readerInitialized());
    EXPECT_EQ(codeOf(into), 0) << errorText(into->error());
    EXPECT_EQ(readFile(dest), "0123456789");
    ASSERT_NE(into->data(), nullptr);
    EXPECT_EQ(into->data()->toString(), "0123456789");
}

TEST_P(ServiceRequestsEmulator, PutWholeAndRangesAroundFourGiB) {
    qk::test::Watchdog watchdog(60, "put ranges");
    const std::optional<std::string> none;
    // Creates the file, hence 201. The ranges below change an existing file and are answered with
    // 204.
    auto put = run(ZV_QDDAVPut::putRequestWithSession(alice_, dataOf("head"), path("sparse.bin"), false, 0, 0, none));
    EXPECT_EQ(codeOf(put), 0) << errorText(put->error());
    EXPECT_EQ(put->httpStatusCode(), 201u);
    const std::string file = disk("sparse.bin");
    EXPECT_EQ(readFile(file), "head");

    // The first range covers 4294967292 to 4294967301 and so has four bytes below 2^32 and six
    // from there on. The second starts at 4294967306, past the boundary. Both are far beyond the
    // four bytes in the file, which leaves holes between the written parts.
    const uint64_t below = (1ull << 32) - 4;  // the range crosses the 32-bit boundary
    const uint64_t past = (1ull << 32) + 10;
    for (const uint64_t offset : {below, past}) {
        SCOPED_TRACE(offset);
        // The end offset is inclusive, so ten bytes go from offset to offset + 9.
        auto range = run(ZV_QDDAVPut::putRequestWithSession(alice_, dataOf("0123456789"), path("sparse.bin"), true,
                                                            offset, offset + 9, none));
        EXPECT_EQ(codeOf(range), 0) << errorText(range->error());
        EXPECT_EQ(range->httpStatusCode(), 204u);
        EXPECT_EQ(bytesAt(file, offset, 10), "0123456789");
    }
    // The size is set by the last byte of the second range: 4294967306 + 10 = 4294967316.
    EXPECT_EQ(fs::file_size(file), past + 10);
    // If positions wrapped at 2^32, the digits of the first range from "4" on would have landed at
    // offset 0, over these four bytes.
    EXPECT_EQ(bytesAt(file, 0, 4), "head");
    // The holes must read as zero bytes. The two bytes looked at here precede the first range;
    // those on the next line lie in the gap of four bytes between the first range's end and the
    // second's start.
    EXPECT_EQ(bytesAt(file, below - 2, 2), std::string(2, '\0'));
    EXPECT_EQ(bytesAt(file, past - 2, 2), std::string(2, '\0'));

    qk::test::TempFolder dir("qk-qdput-emu");
    const std::string local = dir.path + "/up.bin";
    // The length is given because the text contains a NUL: 9 bytes, the NUL and 10 more make 20.
    // Built from the literal alone, the string would end after "from disk".
    writeFile(local, std::string("from disk\0with a NUL", 20));
    // Here the body is read from a local file. The NUL in the middle has to reach the server like
    // any other byte.
    auto fromFile = run(ZV_QDDAVPut::putRequestWithSessionFile(alice_, local, path("up.bin"), none));
    EXPECT_EQ(codeOf(fromFile), 0) << errorText(fromFile->error());
    EXPECT_EQ(readFile(disk("up.bin")), std::string("from disk\0with a NUL", 20));
}

TEST_P(ServiceRequestsEmulator, HeadIsARealHead) {
    qk::test::Watchdog watchdog(60, "head");
    writeFile(disk("h.txt"), "some bytes");
    auto head = run(ZV_QDDAVHead::headRequestWithSession(alice_, path("h.txt")));
    EXPECT_EQ(codeOf(head), 0) << errorText(head->error());
    EXPECT_EQ(head->httpStatusCode(), 200u);
    // The method that was sent is checked too, because a GET whose body is thrown away would give
    // the same status and headers.
    EXPECT_EQ(head->lastRequestMessage()->method(), "HEAD");
    // No body is read, yet Content-Length still tells the size of the file: "some bytes" has 10.
    EXPECT_EQ(head->readLength(), 0);
    EXPECT_EQ(responseHeader(head, "Content-Length"), "10");

    auto conditional = ZV_QDDAVHead::headRequestWithSession(alice_, path("h.txt"));
    // The header has to be set before the request runs, so the request is built first and handed
    // to run afterwards. It repeats the date from the first answer, so the file counts as
    // unchanged.
    conditional->setHeader(ZV_DAVIfModifiedSinceHeader, responseHeader(head, "Last-Modified"));
    run(conditional);
    EXPECT_EQ(conditional->httpStatusCode(), 304u);
    // For a HEAD the 304 is reported as an error, unlike for the conditional GET, where the code
    // stays 0.
    EXPECT_EQ(codeOf(conditional), ZV_kDAVErrorNotModified);
}

// --- the service's own methods ------------------------------------------------------------------

TEST_P(ServiceRequestsEmulator, CreateFileWithPropertiesAndACollection) {
    qk::test::Watchdog watchdog(60, "create");
    const std::string ns = "urn:qk-test:";
    // Each value would be damaged by a different slip in quoting: the plus sign read as a space,
    // "%41" decoded to "A", the line break lost, or the UTF-8 text mangled. They all have to come
    // back exactly as given.
    const qk::Dictionary props{{ns + "plus", "a+b"},
                               {ns + "caret", "x^y"},
                               {ns + "percent", "100% %41"},
                               {ns + "words", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
                               {ns + "lines", "line one\nline two"},
                               {ns + "number", 7}};  // not a string: not sent
    auto create =
        run(ZV_QDDAVCreate::qdCreateRequestWithSession(alice_, dataOf("created"), props, path("made.txt")));
    EXPECT_EQ(codeOf(create), 0) << errorText(create->error());
    EXPECT_EQ(create->httpStatusCode(), 201u);
    EXPECT_EQ(readFile(disk("made.txt")), "created");

    // The properties were sent along with the creation, so a separate request is needed to see
    // whether the server stored them.
    auto find = run(ZV_QDDAVPropFind::propFindWithSession(alice_, "0", path("made.txt"), std::nullopt, true));
    ASSERT_EQ(codeOf(find), 0) << errorText(find->error());
    const qk::Dictionary* results = find->results() ? find->results()->dictionaryIf() : nullptr;
    ASSERT_NE(results, nullptr);
    // The results name the file without the leading "/alice" that the request path has.
    const qk::Dictionary* own = results->dictionaryFor("/" + folder_ + "/made.txt");
    ASSERT_NE(own, nullptr) << results->description();
    for (const char* key : {"plus", "caret", "percent", "words", "lines"})
        EXPECT_EQ(own->get(ns + key), props.get(ns + key)) << key << ": " << own->description();
    // The number was left out of the request, so the server must not know the property at all.
    EXPECT_FALSE(own->contains(ns + "number")) << own->description();

    // A collection: the path ends in "/" and there is no body.
    auto folder = run(ZV_QDDAVCreate::qdCreateRequestWithSession(alice_, nullptr, std::nullopt, path("made dir/")));
    EXPECT_EQ(codeOf(folder), 0) << errorText(folder->error());
    // The request reports success with 201, and the check on disk makes sure that a folder and not
    // an empty file was made.
    EXPECT_EQ(folder->httpStatusCode(), 201u);
    EXPECT_TRUE(fs::is_directory(disk("made dir")));

    // From a local file, over the file made above.
    qk::test::TempFolder dir("qk-qdcreate-emu");
    // The target already exists from the first part of the test, which is why the answer below is
    // 204 and not 201.
    writeFile(dir.path + "/body.bin", "from the file");
    auto fromFile = run(
        ZV_QDDAVCreate::qdCreateRequestWithSessionFile(alice_, dir.path + "/body.bin", std::nullopt, path("made.txt")));
    EXPECT_EQ(codeOf(fromFile), 0) << errorText(fromFile->error());
    EXPECT_EQ(fromFile->httpStatusCode(), 204u);
    EXPECT_EQ(readFile(disk("made.txt")), "from the file");
}

TEST_P(ServiceRequestsEmulator, MkpathMakesADeepPath) {
    qk::test::Watchdog watchdog(60, "mkpath");
    // None of the five levels exists beforehand, and the names include a space, a percent sign and
    // a letter outside ASCII, so each level has to be created and unquoted correctly.
    const std::string deep = "a/b c/d%/\xC3\xA9/e";
    auto made = run(ZV_QDDAVMkpath::mkpathRequestWithSession(alice_, path(deep), std::nullopt));
    EXPECT_EQ(codeOf(made), 0) << errorText(made->error());
    EXPECT_EQ(made->httpStatusCode(), 201u);
    // The operation has no HTTP method of its own on the wire; it is sent as a POST.
    EXPECT_EQ(made->lastRequestMessage()->method(), "POST");
    EXPECT_TRUE(fs::is_directory(disk(deep)));
    // Repeating the request is not an error. The status changes from 201 to 200 because there is
    // nothing left to create.
    auto again = run(ZV_QDDAVMkpath::mkpathRequestWithSession(alice_, path(deep), std::nullopt));
    EXPECT_EQ(codeOf(again), 0) << errorText(again->error());
    EXPECT_EQ(again->httpStatusCode(), 200u);
}

// A zip archive of stored entries ("name" ending in "/" is a folder), names flagged as UTF-8.
std::string zipArchive(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The CRC-32 that the zip format prescribes, worked out bit by bit without a table: it starts
    // with all bits set and is inverted at the end. A reader that verifies the checksum would
    // reject an entry with a wrong one.
    auto crc32 = [](const std::string& bytes) {
        uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char c : bytes) {
            crc ^= c;
            // The subtraction turns the lowest bit into a mask: 1 becomes all ones and 0 stays 0.
            // The polynomial is therefore mixed in only when the bit shifted out was set.
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    // Zip stores numbers with the low byte first, so 0x0800 is written as the bytes 00 and 08.
    auto u16 = [](std::string& out, uint32_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    auto u32 = [&](std::string& out, uint32_t v) {
        u16(out, v & 0xFFFF);
        u16(out, v >> 16);
    };
    // Zip packs dates the DOS way: years since 1980 from bit 9, the month from bit 5 and the day
    // below; hours from bit 11 and minutes from bit 5, with the seconds left at zero. Every entry
    // gets the same time, which the unzip test relies on when it compares two extracted files.
    const uint32_t date = ((2024 - 1980) << 9) | (3 << 5) | 14, time = (12 << 11) | (30 << 5);
    // The entries go straight to out, while their directory records gather in central and are
    // appended after the last entry.
    std::string out, central;
    for (const auto& [name, bytes] : entries) {
        // The directory record has to point at the start of the entry's local header, so the
        // position is taken before anything of the entry is written.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint32_t crc = crc32(bytes), size = static_cast<uint32_t>(bytes.size());
        // These fields stand in the same order in the local header and in the directory record, so
        // one function writes them for both. Inserting or reordering a field here shifts
        // everything after it in both places.
        auto common = [&](std::string& s) {
            u16(s, 20);
            // Bit 11 of the flags declares the name to be UTF-8; the zero after it is the method
            // for stored, uncompressed data.
            u16(s, 0x0800);
            u16(s, 0);
            u16(s, time);
            u16(s, date);
            u32(s, crc);
            // The size is written twice, as the compressed and the uncompressed length, which are
            // equal for stored data.
            u32(s, size);
            u32(s, size);
            // The name's length counts bytes and not characters, so it fits the UTF-8 bytes that
            // follow. The zero after it says that there is no extra field between name and data.
            u16(s, static_cast<uint32_t>(name.size()));
            u16(s, 0);
        };
        u32(out, 0x04034b50);
        common(out);
        out += name + bytes;
        u32(central, 0x02014b50);
        // The directory record has one more version field in front of the shared ones.
        u16(central, 20);
        common(central);
        // The three zeros stand for no comment, the first disk and no internal attributes.
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        // 0x10 is the DOS directory attribute, set for names that end in a slash.
        u32(central, name.ends_with('/') ? 0x10 : 0);
        u32(central, offset);
        central += name;
    }
    // Taken before central is appended, because the end record must give the place where the
    // directory begins.
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    u32(out, 0x06054b50);
    // The two zeros are disk numbers. The entry count then appears twice, once for this disk and
    // once for the whole archive, and the two agree in an archive of one piece.
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<uint32_t>(entries.size()));
    u16(out, static_cast<uint32_t>(entries.size()));
    u32(out, static_cast<uint32_t>(central.size()));
    u32(out, centralOffset);
    u16(out, 0);
    return out;
}

TEST_P(ServiceRequestsEmulator, UnzipExtractsAndNamesEachFailedPath) {
    qk::test::Watchdog watchdog(60, "unzip");
    const std::string nfc = "caf\xC3\xA9.txt", japanese = "\xE6\x97\xA5\xE6\x9C\xAC";
    // The archive covers a folder with its own entry, a folder that exists only as part of a
    // file's path, names outside ASCII, and a last entry whose path leads out of the target
    // folder.
    writeFile(disk("archive.zip"), zipArchive({{"top/", ""},
                                               {"top/inner/deep.txt", "deep"},
                                               {"top/" + nfc, "accent"},
                                               {japanese + "/x y.txt", "spaced"},
                                               {"../escape.txt", "out"}}));
    fs::create_directories(disk("out"));
    auto unzip = run(ZV_QDUnzipRequest::initWithSession(alice_, path("archive.zip"), path("out"), std::nullopt,
                                                        std::nullopt));
    // The one refused entry does not make the request fail: the code stays 0 and the 207 body
    // tells which path was refused.
    EXPECT_EQ(codeOf(unzip), 0) << errorText(unzip->error());
    EXPECT_EQ(unzip->httpStatusCode(), 207u);
    EXPECT_EQ(readFile(disk("out/top/inner/deep.txt")), "deep");
    EXPECT_EQ(readFile(disk("out/top/" + nfc)), "accent");
    EXPECT_EQ(readFile(disk("out/" + japanese + "/x y.txt")), "spaced");
    // "../escape.txt" taken from "out" would land beside it, in the test's folder, so this is
    // where the file must not appear.
    EXPECT_FALSE(fs::exists(disk("escape.txt")));
    // The archive's times are applied.
    EXPECT_EQ(fs::last_write_time(disk("out/top/inner/deep.txt")), fs::last_write_time(disk("out/top/" + nfc)));

    const auto responses = DAVMultiStatusRequest::responses(*unzip);
    ASSERT_TRUE(responses.has_value());
    // Only the failed path is listed; the entries that were extracted produce no response of their
    // own.
    ASSERT_EQ(responses->size(), 1u);
    EXPECT_EQ(responses->front()->statusCode(), 403);
    // The path is optional, so its presence is asserted before it is read below.
    ASSERT_TRUE(responses->front()->hrefPath().has_value());
    EXPECT_TRUE(responses->front()->hrefPath()->ends_with("escape.txt")) << *responses->front()->hrefPath();
}

TEST_P(ServiceRequestsEmulator, OverlayMergesOneTreeIntoAnother) {
    qk::test::Watchdog watchdog(60, "overlay");
    // The trees are laid out to meet in each way: "a.txt" is in both, "keep.txt" only in the
    // target, "sub" in both with different files, and "clash&co" is a file on one side and a
    // collection on the other. The ampersand also has to survive the XML of the answer.
    writeFile(disk("src/a.txt"), "new a");
    writeFile(disk("src/sub/b.txt"), "b");
    writeFile(disk("src/clash&co"), "a file");
    writeFile(disk("dst/a.txt"), "old a");
    writeFile(disk("dst/keep.txt"), "keep");
    writeFile(disk("dst/sub/c.txt"), "c");
    fs::create_directories(disk("dst/clash&co"));

    auto overlay = run(ZV_QDOverlayRequest::initWithSession(alice_, path("src/"), path("dst/"), std::nullopt,
                                                            std::nullopt));
    // As with unzip, a single conflict is reported inside the 207 and not as an error of the
    // request.
    EXPECT_EQ(codeOf(overlay), 0) << errorText(overlay->error());
    EXPECT_EQ(overlay->httpStatusCode(), 207u);
    EXPECT_EQ(readFile(disk("dst/a.txt")), "new a");
    // Files that exist only in the target stay, so the result is a merge and not a replacement of
    // the tree.
    EXPECT_EQ(readFile(disk("dst/keep.txt")), "keep");
    EXPECT_EQ(readFile(disk("dst/sub/b.txt")), "b");
    EXPECT_EQ(readFile(disk("dst/sub/c.txt")), "c");
    // The collection wins over the file of the same name and is left as it was.
    EXPECT_TRUE(fs::is_directory(disk("dst/clash&co")));
    // The source is left in place, as with a copy.
    EXPECT_EQ(readFile(disk("src/a.txt")), "new a");

    // The file that met a collection is named, with its source and target.
    const auto responses = DAVMultiStatusRequest::responses(*overlay);
    ASSERT_TRUE(responses.has_value());
    ASSERT_EQ(responses->size(), 1u);
    const auto& failed = *responses->front();
    EXPECT_EQ(failed.statusCode(), 409);
    // Both references are pointers that may be null, so they are asserted before their paths are
    // compared.
    ASSERT_NE(failed.sourceHref(), nullptr);
    ASSERT_NE(failed.targetHref(), nullptr);
    // The paths come back unquoted and, unlike the keys of the property results, with the leading
    // "/alice".
    EXPECT_EQ(failed.sourceHref()->path(), path("src/clash&co"));
    EXPECT_EQ(failed.targetHref()->path(), path("dst/clash&co"));
}

// The scheme serves as the suffix of each test's name, so a failure shows which one it belongs to,
// and the folders of the two runs stay apart.
INSTANTIATE_TEST_SUITE_P(Schemes, ServiceRequestsEmulator, ::testing::Values("http", "https"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
