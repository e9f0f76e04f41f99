// The service's request kinds against Apache's WebDAV: locks, delete, MKCOL, move and copy over
// http and https on ports of their own (Apache refuses a Destination that names another
// origin), GET whole, partial, conditional and into a file, PUT whole and of a byte range
// beyond 4 GiB, and HEAD. The bytes are checked on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "dav/DAVHeaderConstants.h"
#include "dav/DAVSession.h"
#include "platform/http/HTTPStream.h"
#include "requests/QDDAVRequests.h"
#include "support/Peers.h"
#include "support/RequestOutcome.h"
#include "support/TempFiles.h"
#include "support/Watchdog.h"

using qk::test::PeerProcess;
using qk::test::readFile;

namespace {

using qk::test::errorText;
using qk::test::dataOf;
using qk::test::run;
using qk::test::responseHeader;
using qk::test::bytesAt;

namespace fs = std::filesystem;

// The parameter is the URL scheme, so each test runs once over http and once over https, with an
// Apache started for it in SetUp.
class QDDAVRequestsApache : public ::testing::TestWithParam<const char*> {
protected:
    // Apache has to be up first, since the CA file and the document root are read from it. The
    // trusted CA is a static setting of HTTPStream, so the previous value is kept for TearDown.
    // root_ is the disk side of "/dav": "/dav/a.txt" is root_ + "/a.txt".
    void SetUp() override {
        QK_START_PEER(apache_, qk::test::startApache);
        savedCA_ = qk::HTTPStream::trustedCAFile();
        qk::HTTPStream::setTrustedCAFile(apache_->value("CA_FILE"));
        root_ = apache_->value("ROOT") + "/dav";
    }
    // Without this, the CA of this test's Apache would stay in force for later tests in the same
    // process.
    void TearDown() override { qk::HTTPStream::setTrustedCAFile(savedCA_); }

    // The parameter's scheme, on that scheme's own (never the default) port.
    ZV_DAVSessionRef session(const std::string& scheme = "http") const {
        const int port = apache_->port(scheme == "https" ? "HTTPS_PORT" : "HTTP_PORT");
        return ZV_DAVSession::initWithScheme(scheme, "127.0.0.1", port);
    }
    ZV_DAVSessionRef paramSession() const { return session(GetParam()); }

    // A file made through the server.
    void put(const std::string& uri, const std::string& body) {
        // Goes over plain http whatever the parameter, so setting up a file does not depend on the
        // scheme under test. An ASSERT in here returns from this helper alone; the test that
        // called it goes on.
        auto request = run(ZV_QDDAVPut::putRequestWithSession(session(), dataOf(body), uri, false, 0, 0, std::nullopt));
        ASSERT_EQ(request->error(), nullptr) << errorText(request->error());
        // 201 is the answer when the file was made, 204 when it replaced an existing one.
        ASSERT_TRUE(request->httpStatusCode() == 201 || request->httpStatusCode() == 204) << request->httpStatusCode();
    }

    std::unique_ptr<PeerProcess> apache_;
    std::optional<std::string> savedCA_;
    std::string root_;
};

TEST_P(QDDAVRequestsApache, LockRefreshAndUnlock) {
    qk::test::Watchdog watchdog(60, "lock");
    auto s = paramSession();
    put("/dav/locked.txt", "v1");

    auto lock = run(ZV_QDDAVLock::lockRequestWithSession(s, "/dav/locked.txt", 600, std::string("tester")));
    EXPECT_EQ(lock->error(), nullptr) << errorText(lock->error());
    EXPECT_EQ(lock->httpStatusCode(), 200u);
    // The server chooses the token, so the later steps pass on what came back. It is asserted
    // because it is dereferenced below.
    const auto token = lock->lockToken();
    ASSERT_TRUE(token);
    // A server may grant less time than was asked for, so the check is a range and not exactly
    // 600.
    EXPECT_GT(lock->lockTimeout(), 0);
    EXPECT_LE(lock->lockTimeout(), 600);

    // Without the token the file cannot be written; with it, it can.
    auto refused =
        run(ZV_QDDAVPut::putRequestWithSession(s, dataOf("v2"), "/dav/locked.txt", false, 0, 0, std::nullopt));
    ASSERT_NE(refused->error(), nullptr);
    EXPECT_EQ(refused->error()->code(), ZV_kDAVErrorLocked);
    auto granted = run(ZV_QDDAVPut::putRequestWithSession(s, dataOf("v2"), "/dav/locked.txt", false, 0, 0, token));
    EXPECT_EQ(granted->error(), nullptr) << errorText(granted->error());
    EXPECT_EQ(readFile(root_ + "/locked.txt"), "v2");

    // 1800.4 goes out as 1800 whole seconds, hence the upper bound below. A timeout above 600 has
    // to come from the refresh, as the first lock asked for no more than 600.
    auto relock = run(ZV_QDDAVLock::relockRequestWithSession(s, "/dav/locked.txt", *token, 1800.4));
    EXPECT_EQ(relock->error(), nullptr) << errorText(relock->error());
    EXPECT_EQ(relock->httpStatusCode(), 200u);
    EXPECT_GT(relock->lockTimeout(), 600);
    EXPECT_LE(relock->lockTimeout(), 1800);
    // The whole answer is kept for the caller as well.
    auto kept = relock->readerForKey(ZV__ZVDAVDataReaderInfo);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(kept->data(), nullptr);
    // Reading the lock's details out of the answer must not use it up: the raw XML still holds the
    // token.
    EXPECT_NE(kept->data()->toString().find(*token), std::string::npos);

    auto unlock = run(ZV_QDDAVUnlock::unlockRequestWithSession(s, "/dav/locked.txt", *token));
    EXPECT_EQ(unlock->error(), nullptr) << errorText(unlock->error());
    EXPECT_EQ(unlock->httpStatusCode(), 204u);
    // A write without the token shows that the lock is gone on the server, not merely that the
    // UNLOCK was answered.
    auto free = run(ZV_QDDAVPut::putRequestWithSession(s, dataOf("v3"), "/dav/locked.txt", false, 0, 0, std::nullopt));
    EXPECT_EQ(free->error(), nullptr) << errorText(free->error());
    EXPECT_EQ(readFile(root_ + "/locked.txt"), "v3");
}

TEST_P(QDDAVRequestsApache, MkcolAndDelete) {
    qk::test::Watchdog watchdog(60, "mkcol and delete");
    auto s = paramSession();
    // The path is passed unescaped. Its space is escaped on the way out and is a plain space again
    // on disk.
    auto made = run(ZV_QDDAVMkcol::mkcolRequestWithSession(s, "/dav/new folder", std::nullopt));
    EXPECT_EQ(made->error(), nullptr) << errorText(made->error());
    EXPECT_EQ(made->httpStatusCode(), 201u);
    EXPECT_TRUE(fs::is_directory(root_ + "/new folder"));

    // MKCOL makes one level and no missing parents, so the server answers 409 and the request
    // reports a conflict.
    auto orphan = run(ZV_QDDAVMkcol::mkcolRequestWithSession(s, "/dav/missing/child", std::nullopt));
    ASSERT_NE(orphan->error(), nullptr);
    EXPECT_EQ(orphan->error()->code(), ZV_kDAVErrorConflict);

    auto deleted = run(ZV_QDDAVDelete::deleteRequestWithSession(s, "/dav/new folder", std::nullopt));
    EXPECT_EQ(deleted->error(), nullptr) << errorText(deleted->error());
    EXPECT_FALSE(fs::exists(root_ + "/new folder"));
    // Deleting what is already gone gives an error, so a caller that wants a repeatable delete has
    // to accept the not-found code itself.
    auto again = run(ZV_QDDAVDelete::deleteRequestWithSession(s, "/dav/new folder", std::nullopt));
    ASSERT_NE(again->error(), nullptr);
    EXPECT_EQ(again->error()->code(), ZV_kDAVErrorNotFound);
}

TEST_P(QDDAVRequestsApache, CopyAndMoveNameTheServersOwnOrigin) {
    qk::test::Watchdog watchdog(60, "copy and move");
    auto s = paramSession();
    put("/dav/a.txt", "alpha");

    auto copy = run(ZV_QDDAVCopy::copyRequestWithSession(s, "/dav/a.txt", std::string("/dav/b c.txt"), std::nullopt));
    EXPECT_EQ(copy->error(), nullptr) << errorText(copy->error());
    EXPECT_EQ(copy->httpStatusCode(), 201u);
    EXPECT_EQ(readFile(root_ + "/b c.txt"), "alpha");

    // Moves the copy made above, so the order of the two matters. The lone % has to travel as %25;
    // sent bare, it would start a malformed escape.
    auto move = run(ZV_QDDAVMove::moveRequestWithSession(s, "/dav/b c.txt", std::string("/dav/d%.txt"), std::nullopt,
                                                         std::nullopt));
    EXPECT_EQ(move->error(), nullptr) << errorText(move->error());
    EXPECT_EQ(move->httpStatusCode(), 201u);
    EXPECT_FALSE(fs::exists(root_ + "/b c.txt"));
    EXPECT_EQ(readFile(root_ + "/d%.txt"), "alpha");

    // A locked source stays where it is. (Moving it with its token is left to the service:
    // a standard server checks an untagged If against the parent collection too.)
    auto lock = run(ZV_QDDAVLock::lockRequestWithSession(s, "/dav/a.txt", 600, std::nullopt));
    ASSERT_TRUE(lock->lockToken());
    // No token is given although the source is locked, so the server answers 423. The file is then
    // read back to show that nothing was moved.
    auto blocked = run(ZV_QDDAVMove::moveRequestWithSession(s, "/dav/a.txt", std::string("/dav/e.txt"), std::nullopt,
                                                            std::nullopt));
    ASSERT_NE(blocked->error(), nullptr);
    EXPECT_EQ(blocked->error()->code(), ZV_kDAVErrorLocked);
    EXPECT_EQ(readFile(root_ + "/a.txt"), "alpha");
}

TEST_P(QDDAVRequestsApache, GetWholePartialConditionalAndIntoAFile) {
    qk::test::Watchdog watchdog(60, "get");
    auto s = paramSession();
    put("/dav/digits.txt", "0123456789");

    auto whole = run(ZV_QDDAVGet::getRequestWithSession(s, "/dav/digits.txt", std::nullopt, false, 0, 0, std::nullopt));
    EXPECT_EQ(whole->error(), nullptr) << errorText(whole->error());
    ASSERT_NE(whole->data(), nullptr);
    EXPECT_EQ(whole->data()->toString(), "0123456789");

    // Both ends are inclusive: 5 to 9 is five bytes, "56789". The request after it asks for 0 to
    // 0, a real range of one byte, so the bounds alone could not say that no range is wanted; the
    // flag before them does.
    auto part = run(ZV_QDDAVGet::getRequestWithSession(s, "/dav/digits.txt", std::nullopt, true, 5, 9, std::nullopt));
    EXPECT_EQ(part->error(), nullptr) << errorText(part->error());
    EXPECT_EQ(part->httpStatusCode(), 206u);
    ASSERT_NE(part->data(), nullptr);
    EXPECT_EQ(part->data()->toString(), "56789");
    auto first = run(ZV_QDDAVGet::getRequestWithSession(s, "/dav/digits.txt", std::nullopt, true, 0, 0, std::nullopt));
    EXPECT_EQ(first->data()->toString(), "0");

    const auto modified = responseHeader(whole, "Last-Modified");
    ASSERT_TRUE(modified);
    // The server's own Last-Modified text is sent back unchanged, so the file counts as
    // unmodified. A GET leaves the error empty on 304, unlike a HEAD.
    auto unchanged = run(ZV_QDDAVGet::getRequestWithSession(s, "/dav/digits.txt", modified, false, 0, 0, std::nullopt));
    EXPECT_EQ(unchanged->httpStatusCode(), 304u);
    EXPECT_EQ(unchanged->error(), nullptr) << errorText(unchanged->error());  // the session reads 304 itself

    qk::test::TempFolder dir("qk-qdget-apache");
    // The path must not exist yet: a GET made for a destination that is already taken gets no
    // reader.
    const std::string dest = dir.path + "/digits.txt";
    auto into = run(ZV_QDDAVGet::getRequestWithSession(s, "/dav/digits.txt", std::nullopt, false, 0, 0, dest));
    EXPECT_TRUE(into->readerInitialized());
    EXPECT_EQ(into->error(), nullptr) << errorText(into->error());
    EXPECT_EQ(readFile(dest), "0123456789");
    ASSERT_NE(into->data(), nullptr);
    EXPECT_EQ(into->data()->toString(), "0123456789");

    auto missing = run(ZV_QDDAVGet::getRequestWithSession(s, "/dav/none.txt", std::nullopt, false, 0, 0, std::nullopt));
    ASSERT_NE(missing->error(), nullptr);
    EXPECT_EQ(missing->error()->code(), ZV_kDAVErrorNotFound);
}

TEST_P(QDDAVRequestsApache, PutWholeAndARangeBeyondFourGiB) {
    qk::test::Watchdog watchdog(60, "put range");
    auto s = paramSession();
    // The four bytes give the range something to leave intact. The partial PUT has to write into
    // this file and not replace it.
    put("/dav/sparse.bin", "head");
    EXPECT_EQ(readFile(root_ + "/sparse.bin"), "head");

    const uint64_t offset = (1ull << 32) + 10;  // past every 32-bit offset
    // The end is inclusive, so ten bytes end at offset + 9 and the file grows to offset + 10,
    // which is 4294967316 bytes.
    auto range = run(ZV_QDDAVPut::putRequestWithSession(s, dataOf("0123456789"), "/dav/sparse.bin", true, offset,
                                                        offset + 9, std::nullopt));
    EXPECT_EQ(range->error(), nullptr) << errorText(range->error());
    EXPECT_EQ(range->httpStatusCode(), 204u);
    const std::string path = root_ + "/sparse.bin";
    EXPECT_EQ(fs::file_size(path), offset + 10);
    // Slices are compared because the file is more than 4 GiB long. The two bytes just before
    // offset lie in the gap that no request wrote, and such a gap reads as zeros.
    EXPECT_EQ(bytesAt(path, 0, 4), "head");
    EXPECT_EQ(bytesAt(path, offset, 10), "0123456789");
    EXPECT_EQ(bytesAt(path, offset - 2, 2), std::string(2, '\0'));

    // And a whole file from disk.
    qk::test::TempFolder dir("qk-qdput-apache");
    const std::string local = dir.path + "/up.bin";
    std::ofstream(local, std::ios::binary) << "from disk";
    auto file = run(ZV_QDDAVPut::putRequestWithSessionFile(s, local, "/dav/up.bin", std::nullopt));
    EXPECT_EQ(file->error(), nullptr) << errorText(file->error());
    EXPECT_EQ(readFile(root_ + "/up.bin"), "from disk");
}

TEST_P(QDDAVRequestsApache, HeadIsARealHead) {
    qk::test::Watchdog watchdog(60, "head");
    auto s = paramSession();
    put("/dav/h.txt", "some bytes");
    auto head = run(ZV_QDDAVHead::headRequestWithSession(s, "/dav/h.txt"));
    EXPECT_EQ(head->error(), nullptr) << errorText(head->error());
    EXPECT_EQ(head->httpStatusCode(), 200u);
    EXPECT_EQ(head->readLength(), 0);  // no body came
    // A HEAD gives the length that a GET would send: "some bytes" is ten bytes, although none of
    // them arrived.
    EXPECT_EQ(responseHeader(head, "Content-Length"), "10");

    // Made outside run, because the extra header has to be set before the request is sent.
    auto conditional = ZV_QDDAVHead::headRequestWithSession(s, "/dav/h.txt");
    conditional->setHeader(ZV_DAVIfModifiedSinceHeader, responseHeader(head, "Last-Modified"));
    run(conditional);
    EXPECT_EQ(conditional->httpStatusCode(), 304u);
    ASSERT_NE(conditional->error(), nullptr);
    EXPECT_EQ(conditional->error()->code(), ZV_kDAVErrorNotModified);

    auto missing = run(ZV_QDDAVHead::headRequestWithSession(s, "/dav/none.txt"));
    ASSERT_NE(missing->error(), nullptr);
    EXPECT_EQ(missing->error()->code(), ZV_kDAVErrorNotFound);
}

// The name function makes the scheme the test's suffix, so the names end in /http and /https
// instead of /0 and /1. GoogleTest accepts only letters, digits and underscores in such a suffix.
INSTANTIATE_TEST_SUITE_P(Schemes, QDDAVRequestsApache, ::testing::Values("http", "https"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
