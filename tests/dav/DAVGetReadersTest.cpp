// The GET readers: the in-memory one keeps only a 200 body; the file one writes it to the
// descriptor it was given, closes it at the end, reports a failed write with its errno and
// leaves one copy of the body after a retry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "DAVRequestTestSupport.h"
#include "dav/DAVGetReaders.h"
#include "dav/DAVStandardRequests.h"
#include "QuindleKit/AYError.h"
#include "support/TempFiles.h"
#include "support/Watchdog.h"

using namespace qk::test;

namespace {

// Tests the GET readers in two ways: by hand, with chunks and a null that ends the body, and
// through whole requests to a Python peer whose answer is chosen by the query string. The file
// tests give a descriptor away to the reader or the request, then open the path again and compare
// what reached the file. A reset between chunks plays the part of a retry, so the bytes of the
// broken attempt must be gone before the next one counts.
std::unique_ptr<PeerProcess> startStatusPeer(PeerProcess::Outcome* outcome, std::string* why) {
    return startPythonPeer("status_peer.py", {}, outcome, why);
}

// A path that cannot be opened reads as an empty string, just like an empty file.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

qk::DataRef chunk(const std::string& text) { return std::make_shared<const qk::Data>(qk::Data::fromString(text)); }

class GetReadersPeerTest : public ::testing::Test {
protected:
    void SetUp() override { QK_START_PEER(peer_, startStatusPeer); }
    ZV_DAVSessionRef session() const { return localSession(peer_->port()); }
    std::string tempPath(const std::string& name) const { return peer_->folder() + "/" + name; }
    std::unique_ptr<PeerProcess> peer_;
};

}  // namespace

TEST(DAVGetReader, KeepsTheBodyOfA200Only) {
    auto request = ZV_DAVRequest::requestWithSession(localSession(80), "GET", "/x");
    ZV_DAVGetReader reader;
    // Other successes are refused too: a 206, for one, carries a part of the resource that would
    // pass for the whole.
    for (uint32_t status : {201u, 204u, 206u, 304u, 404u, 500u}) EXPECT_FALSE(reader.acceptResponseWithHTTPStatusCode(*request, status)) << status;
    ASSERT_TRUE(reader.acceptResponseWithHTTPStatusCode(*request, 200));
    // Accepting the status creates no data yet, so null still means that no body has come.
    EXPECT_EQ(reader.data(), nullptr);
    reader.readResponseBody(*request, chunk("ab"));
    reader.readResponseBody(*request, chunk("cd"));
    reader.readResponseBody(*request, nullptr);
    ASSERT_NE(reader.data(), nullptr);
    EXPECT_EQ(reader.data()->toString(), "abcd");
    reader.reset();
    EXPECT_EQ(reader.data(), nullptr);
}

TEST_F(GetReadersPeerTest, GetToFileWritesTheBodyAndClosesTheDescriptor) {
    Watchdog watchdog(60, "get to file");
    const std::string path = tempPath("out.bin");
    struct Case {
        const char* query;
        std::string expected;  // the file afterwards
        int32_t errorCode;     // "DAVErrorDomain", 0 for none
    };
    const Case cases[] = {
        {"status=200", "status 200", 0},
        {"status=404", "", ZV_kDAVErrorNotFound},  // an error answer's body is not written
        // The half of the dropped answer is taken back: one copy.
        {"status=200&fail=1&key=file-retry", "status 200", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // O_TRUNC empties what the case before left. Without it the 404 case would still find the
        // ten bytes of "status 200" and fail.
        qk::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd.valid());
        auto request = ZV_DAVGetToFile::getRequestWithSession(session(), "/file", std::move(fd));
        request->setQueryString(std::string(c.query));
        request->dispatch();
        if (c.errorCode == 0) {
            EXPECT_EQ(request->error(), nullptr) << errorText(request->error());
            EXPECT_FALSE(request->fileReader()->isOpen());  // closed at the end of the body
        } else {
            ASSERT_NE(request->error(), nullptr);
            EXPECT_EQ(request->error()->code(), c.errorCode);
        }
        EXPECT_EQ(fileText(path), c.expected);
    }
}

TEST_F(GetReadersPeerTest, AFailedWriteEndsWithThePOSIXError) {
    Watchdog watchdog(60, "write failure");
    struct Case {
        const char* name;
        int error;
    };
    for (const Case& c : {Case{"/dev/full", ENOSPC}, Case{"a pipe whose reader has gone", EPIPE}}) {
        SCOPED_TRACE(c.name);
        qk::FileDescriptor fd;
        if (c.error == ENOSPC) {
            // Opening /dev/full succeeds and writing to it fails with ENOSPC, so the error arises
            // while the body is being stored.
            fd.reset(::open("/dev/full", O_WRONLY | O_CLOEXEC));
        } else {
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            ::close(ends[0]);
            // With the read end already closed, a write to the pipe gives EPIPE. From here fd owns
            // the write end.
            fd.reset(ends[1]);
        }
        ASSERT_TRUE(fd.valid());
        auto request = ZV_DAVGetToFile::getRequestWithSession(session(), "/file", std::move(fd));
        request->setQueryString(std::string("status=200"));
        request->dispatch();  // a SIGPIPE would end the test program here
        ASSERT_NE(request->error(), nullptr);
        EXPECT_EQ(request->error()->domain(), ZV_AYPOSIXErrorDomain);
        EXPECT_EQ(request->error()->code(), c.error);
    }
}

TEST(DAVGetToFileReader, AResetTakesBackWhatTheBrokenAttemptWrote) {
    auto request = ZV_DAVRequest::requestWithSession(localSession(80), "GET", "/x");
    TempFolder dir("getreader");
    const std::string path = dir.path + "/f";
    {
        // The inner scope closes the stream, which flushes the five bytes before the descriptor is
        // opened.
        std::ofstream out(path);
        out << "kept:";
    }
    qk::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    // The reader starts at offset 5, behind "kept:", and a reset has to return there: "half" is
    // written at 5, the reset goes back to 5, and "whole" covers it. Going back to 0 would
    // overwrite "kept:", and not going back would leave "kept:halfwhole".
    ASSERT_EQ(::lseek(fd.get(), 5, SEEK_SET), 5);
    ZV__DAVGetToFileReader reader(std::move(fd));
    reader.readResponseBody(*request, chunk("half"));
    reader.reset();
    reader.readResponseBody(*request, chunk("whole"));
    reader.readResponseBody(*request, nullptr);
    // The pipe part below uses the same request, so its error must still be null here.
    EXPECT_EQ(request->error(), nullptr);
    EXPECT_EQ(fileText(path), "kept:whole");

    // A pipe cannot be taken back: the new attempt fails instead of writing a second copy.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // Held open so that writes do not fail with EPIPE, which would hide the ESPIPE expected below.
    // The four bytes of "half" fit in the pipe's buffer, so nobody has to read them.
    qk::FileDescriptor readEnd(ends[0]);
    ZV__DAVGetToFileReader piped{qk::FileDescriptor(ends[1])};
    piped.readResponseBody(*request, chunk("half"));
    piped.reset();
    piped.readResponseBody(*request, chunk("whole"));
    ASSERT_NE(request->error(), nullptr);
    EXPECT_EQ(request->error()->code(), ESPIPE);
}
