// The download readers driven directly with chunks, as a request's run delivers them: into a
// temporary file and into a destination, resets, error answers, and the data objects.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "requests/QDDAVDataReader.h"
#include "requests/QDDAVGetToFileReader.h"
#include "requests/QDDataFromFile.h"
#include "dav/DAVRequest.h"
#include "dav/DAVSession.h"
#include "support/TempFiles.h"
#include "support/Watchdog.h"

using qk::test::folderEntries;
using qk::test::modeOf;
using qk::test::readFile;

namespace {

namespace fs = std::filesystem;

// Wraps the text as the shared, read-only data the readers take. An empty string still gives a
// non-null chunk of length 0, which is not the same as the null pointer that marks the end of a
// body.
qk::DataRef chunk(const std::string& text) { return std::make_shared<const qk::Data>(qk::Data::fromString(text)); }

// Gives a test an empty folder, a known umask and a request that is not dispatched. The readers
// need the request as an argument and leave their errors on it, so the tests read
// request_->error() after a step to see how it went.
class DownloadReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = qk::test::makeTempFolder("qk-download");
        ASSERT_FALSE(dir_.empty());
        // The umask belongs to the whole process. Fixing it here makes the file modes checked
        // below independent of the shell that started the tests.
        umask_ = umask(022);
        // Nothing needs to listen on this port: the tests call the reader's methods themselves and
        // open no connection.
        session_ = ZV_DAVSession::initWithScheme("http", "127.0.0.1", 9);
        ASSERT_NE(session_, nullptr);
        request_ = ZV_DAVRequest::requestWithSession(session_, "GET", "/file");
        ASSERT_NE(request_, nullptr);
    }
    void TearDown() override {
        // Also undoes the umask(027) that one test sets for itself, so it cannot leak into the
        // next test.
        umask(umask_);
        qk::test::removeFolder(dir_);
    }
    // One answer: the status, the chunks, and the end of the body.
    void answer(ZV__QDDAVGetToFileReader& reader, uint32_t status, const std::vector<std::string>& chunks,
                bool complete = true) {
        // The status has to come first, because the reader decides by it whether the chunks belong
        // in the file. Error statuses are accepted as well, so the body of a 404 still passes
        // through the reader.
        EXPECT_TRUE(reader.acceptResponseWithHTTPStatusCode(*request_, status));
        for (const auto& c : chunks) reader.readResponseBody(*request_, chunk(c));
        // Null data is the end mark. With complete == false it is left out, which is how the tests
        // play a connection that dropped, or stop to look at the folder before the download is
        // finished.
        if (complete) reader.readResponseBody(*request_, nullptr);
    }
    std::string dest(const std::string& name = "file.bin") const { return dir_ + "/" + name; }

    std::string dir_;
    // gtest runs TearDown even when SetUp stopped at a failed assertion, so this needs a sensible
    // value before the real umask has been read.
    mode_t umask_ = 022;
    ZV_DAVSessionRef session_;
    ZV_DAVRequestRef request_;
};

TEST_F(DownloadReaderTest, TemporaryDownloadIsPrivateAndLeavesWithItsDataObject) {
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/file", std::nullopt);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->_useTempFile());
    ASSERT_TRUE(reader->localPath());
    const std::string path = *reader->localPath();
    // rfind with start position 0 can match only at position 0, so a result of 0 means "starts
    // with". The same idiom checks the prefixes in the tests below.
    EXPECT_EQ(path.rfind("/tmp/" + ZV__tempFilePrefix(), 0), 0u) << path;
    // Under the umask 022 a file created with 0666 would come out as 0644. Finding 0600 shows that
    // the temporary file is closed to group and others from the request of its mode, not by luck
    // of the umask.
    EXPECT_EQ(modeOf(path), 0600u);

    answer(*reader, 200, {"hello ", "world"});
    EXPECT_EQ(request_->error(), nullptr);
    qk::DataRef data = reader->data();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->toString(), "hello world");
    EXPECT_EQ(reader->data(), data);  // the same object every time
    // Comparing shared pointers compares addresses: data() and mappedData() must hand out one and
    // the same object, and two objects with equal bytes would fail here.
    EXPECT_EQ(std::dynamic_pointer_cast<const ZV_QDDataFromFile>(data), reader->mappedData());

    // The data object outlives the reader; the file goes with the data object.
    reader.reset();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(data->toString(), "hello world");
    data.reset();
    EXPECT_FALSE(fs::exists(path));
}

// data() is not called in this test, so no data object has taken over the file and the reader
// itself has to remove it when it goes.
TEST_F(DownloadReaderTest, TemporaryFileNobodyAskedForIsRemovedWithTheReader) {
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/file", std::nullopt);
    ASSERT_NE(reader, nullptr);
    const std::string path = *reader->localPath();
    answer(*reader, 200, {"unclaimed"});
    reader.reset();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(DownloadReaderTest, TwoDownloadsGetDifferentFilesWithTheSamePrefix) {
    auto a = ZV__QDDAVGetToFileReader::initWithSourcePath("/a", std::nullopt);
    auto b = ZV__QDDAVGetToFileReader::initWithSourcePath("/b", std::nullopt);
    ASSERT_TRUE(a && b);
    // The prefix is fixed for the process, so two readers alive at once can differ only in what
    // follows it.
    EXPECT_NE(*a->localPath(), *b->localPath());
    EXPECT_EQ(ZV__baseName(a->localPath())->rfind(ZV__tempFilePrefix(), 0), 0u);
    EXPECT_EQ(ZV__baseName(b->localPath())->rfind(ZV__tempFilePrefix(), 0), 0u);
}

TEST_F(DownloadReaderTest, AnEmptyResourceGivesEmptyData) {
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/empty", std::nullopt);
    ASSERT_NE(reader, nullptr);
    // No chunk at all, just the end mark. The file was created with the reader, so there is still
    // something to hand out: data of length 0 rather than null.
    answer(*reader, 200, {});
    qk::DataRef data = reader->data();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->length(), 0u);
}

TEST_F(DownloadReaderTest, TheDataObjectIsRemappedAsTheFileGrowsAndOldPointersStayValid) {
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/grow", std::nullopt);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->acceptResponseWithHTTPStatusCode(*request_, 200));
    reader->readResponseBody(*request_, chunk("first"));
    // Asking for the data in the middle of a body is allowed and shows the 5 bytes written so far.
    // The object taken here is the one that must grow later.
    auto data = std::dynamic_pointer_cast<const ZV_QDDataFromFile>(reader->data());
    ASSERT_NE(data, nullptr);
    const uint8_t* early = data->bytes();
    EXPECT_EQ(data->length(), 5u);

    // Takes the file from 5 to 100005 bytes, from part of one 4096-byte page to 25 pages, so the
    // first mapping cannot serve the whole content.
    reader->readResponseBody(*request_, chunk(std::string(100000, 'z')));
    reader->readResponseBody(*request_, nullptr);
    EXPECT_EQ(reader->data(), data);
    EXPECT_EQ(data->length(), 100005u);
    // early points into the mapping made when the file had 5 bytes. Had the remap released it,
    // this read would touch unmapped memory and could crash.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(early), 5), "first");

    // A finished file keeps one pointer and length however often it is remapped.
    const uint8_t* settled = data->bytes();
    for (int i = 0; i < 3; ++i) reader->data();
    EXPECT_EQ(data->bytes(), settled);
    EXPECT_EQ(data->length(), 100005u);
}

TEST_F(DownloadReaderTest, ResetOfATemporaryDownloadStartsAFreshFileAndCleansUpTheOld) {
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/file", std::nullopt);
    ASSERT_NE(reader, nullptr);
    // The request keeps the data object it was given when it was made.
    qk::DataRef kept = reader->data();
    ASSERT_NE(kept, nullptr);
    const std::string first = *reader->localPath();
    answer(*reader, 200, {"half of the fir"}, false);

    reader->reset();
    // The path has to be read again after each reset: the earlier string still names the old file.
    const std::string second = *reader->localPath();
    EXPECT_NE(second, first);
    EXPECT_TRUE(fs::exists(first));  // still owned by the kept data object
    answer(*reader, 200, {"second"});
    // The data is used through a temporary, so no reference is left in the test and the reader is
    // its only holder. Keeping it in a local variable would keep the second file alive past the
    // next reset, as kept does with the first.
    EXPECT_EQ(reader->data()->toString(), "second");

    // The data object only the reader held goes with the reset, and its file with it; a file
    // that no data object ever took is removed by the reset itself.
    reader->reset();
    EXPECT_FALSE(fs::exists(second));
    const std::string third = *reader->localPath();
    reader->reset();
    EXPECT_FALSE(fs::exists(third));
    const std::string fourth = *reader->localPath();

    kept.reset();
    EXPECT_FALSE(fs::exists(first));
    reader.reset();
    EXPECT_FALSE(fs::exists(fourth));
}

TEST_F(DownloadReaderTest, DestinationReceivesTheBodyWithTheUsualMode) {
    // Set before the reader is made, so that whatever creates the file sees it. 0666 & ~027 gives
    // the 0640 checked below, while the fixture's 022 would give 0644.
    umask(027);
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/file", dest());
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->_useTempFile());
    EXPECT_EQ(reader->localPath(), dest());
    // The destination is reserved at once, and stays empty until the whole answer is in.
    EXPECT_TRUE(fs::exists(dest()));
    EXPECT_EQ(reader->data()->length(), 0u);
    answer(*reader, 200, {"abc", "def"}, false);
    EXPECT_EQ(readFile(dest()), "");
    // Sends the end mark that answer() was told to leave out. Until this call the six bytes are
    // kept away from the destination; now they appear there in one step.
    reader->readResponseBody(*request_, nullptr);

    EXPECT_EQ(request_->error(), nullptr);
    EXPECT_EQ(readFile(dest()), "abcdef");
    EXPECT_EQ(modeOf(dest()), 0640u);  // 0666 less the umask, never executable
    EXPECT_EQ(reader->data()->toString(), "abcdef");
    EXPECT_EQ(folderEntries(dir_), std::vector<std::string>{"file.bin"});  // nothing left beside it
    // A destination outlives its reader, unlike a temporary file: once the download is complete
    // the file belongs to the host.
    reader.reset();
    EXPECT_EQ(readFile(dest()), "abcdef");
}

TEST_F(DownloadReaderTest, AnExistingDestinationIsNeverTouched) {
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the reader looks at the path.
    std::ofstream(dest(), std::ios::binary) << "the host's own file";
    // The refusal comes as a null reader when it is made, before a request could run and find out
    // at its end that it has nowhere to put the body.
    EXPECT_EQ(ZV__QDDAVGetToFileReader::initWithSourcePath("/file", dest()), nullptr);
    EXPECT_EQ(readFile(dest()), "the host's own file");
    EXPECT_EQ(folderEntries(dir_), std::vector<std::string>{"file.bin"});
    // A folder that does not exist cannot take the file either.
    EXPECT_EQ(ZV__QDDAVGetToFileReader::initWithSourcePath("/file", dir_ + "/no/such/file"), nullptr);
}

TEST_F(DownloadReaderTest, AnErrorAnswerNeverLandsAtTheDestination) {
    // The passes share one destination. An existing file is refused, so a pass can make its reader
    // only if the one before removed its reservation.
    for (uint32_t status : {404u, 403u, 500u, 304u}) {
        SCOPED_TRACE(status);
        auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/file", dest());
        ASSERT_NE(reader, nullptr);
        answer(*reader, status, {"<html>Not Found</html>"});
        EXPECT_EQ(request_->error(), nullptr);  // the status itself is the request kind's business
        EXPECT_FALSE(fs::exists(dest()));
        EXPECT_TRUE(folderEntries(dir_).empty());
        // The bytes of the error page are not handed out as if they were the resource. Null sets
        // this apart from a successful answer with an empty body, whose data has length 0.
        EXPECT_EQ(reader->data(), nullptr);
    }
}

TEST_F(DownloadReaderTest, ResetTruncatesADestinationDownloadUnderWay) {
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/file", dest());
    ASSERT_NE(reader, nullptr);
    // Longer than the answer that follows on purpose: if the reset did not empty the file, the
    // tail of this text would show behind "second".
    answer(*reader, 200, {"xxxxxxxxxxxxxxxxxxxxxxxx"}, false);  // the connection dropped
    reader->reset();
    answer(*reader, 200, {"second"});
    EXPECT_EQ(readFile(dest()), "second");
    EXPECT_EQ(folderEntries(dir_), std::vector<std::string>{"file.bin"});
}

TEST_F(DownloadReaderTest, ResetAfterAFinishedDownloadRecreatesTheDestination) {
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/file", dest());
    ASSERT_NE(reader, nullptr);
    answer(*reader, 200, {"a long first answer"});
    ASSERT_EQ(readFile(dest()), "a long first answer");
    // The file now at the destination is the reader's own finished download, so the reset may
    // replace it, although a new reader would refuse the same path. Writing "short" over the 19
    // old bytes without emptying them would leave "shortg first answer".
    reader->reset();
    EXPECT_EQ(readFile(dest()), "");  // reserved afresh
    answer(*reader, 200, {"short"});
    EXPECT_EQ(readFile(dest()), "short");

    // An error answer after a reset removes the reservation too.
    reader->reset();
    answer(*reader, 404, {"missing"});
    EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(DownloadReaderTest, ADownloadCutOffLeavesNothingOnceTheReaderIsGone) {
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/file", dest());
    ASSERT_NE(reader, nullptr);
    // Two things exist at this point: the empty reservation under the destination's name and the
    // bytes received so far. The empty folder at the end shows that the reader removes both.
    answer(*reader, 200, {"half a bo"}, false);
    EXPECT_EQ(readFile(dest()), "");  // never the half body
    reader.reset();
    EXPECT_TRUE(folderEntries(dir_).empty());
}

TEST_F(DownloadReaderTest, AFileSomeoneElsePutAtTheDestinationIsNeverReplaced) {
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/file", dest());
    ASSERT_NE(reader, nullptr);
    answer(*reader, 200, {"downloaded"}, false);
    // The reservation is replaced while the download runs.
    fs::remove(dest());
    std::ofstream(dest(), std::ios::binary) << "theirs";
    reader->readResponseBody(*request_, nullptr);
    // The chunk before went through without trouble; the conflict shows when the body is to be put
    // in place, and the reader reports it by setting the error on the request.
    ASSERT_NE(request_->error(), nullptr);
    EXPECT_EQ(request_->error()->domain(), ZV_AYPOSIXErrorDomain);
    EXPECT_EQ(request_->error()->code(), EEXIST);
    EXPECT_EQ(readFile(dest()), "theirs");
    EXPECT_EQ(folderEntries(dir_), std::vector<std::string>{"file.bin"});

    // Nor by a reset: the new attempt cannot reserve the name and fails on its first chunk.
    request_->setError(nullptr);
    // reset() is not given the request, so it has nowhere to report that the name is taken. The
    // failure has to wait for a call that brings the request, here in answer().
    reader->reset();
    EXPECT_EQ(readFile(dest()), "theirs");
    answer(*reader, 200, {"again"});
    ASSERT_NE(request_->error(), nullptr);
    EXPECT_EQ(request_->error()->code(), EEXIST);
    EXPECT_EQ(readFile(dest()), "theirs");
    // The reader must not delete by name when it goes: the file under its destination's name is
    // not the one it made.
    reader.reset();
    EXPECT_EQ(readFile(dest()), "theirs");
}

TEST_F(DownloadReaderTest, ATildeDestinationIsExpanded) {
    const char* home = getenv("HOME");
    ASSERT_NE(home, nullptr);
    // Copied, because getenv returns a pointer into the environment, which the setenv below may
    // overwrite.
    const std::string saved = home;
    setenv("HOME", dir_.c_str(), 1);
    // HOME points to the test's folder just while the reader is made, so the path must be expanded
    // at that moment and not when the file is written. HOME is put back before the next assertion,
    // so a failure there cannot leave it changed.
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/file", std::string("~/tilde.bin"));
    setenv("HOME", saved.c_str(), 1);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->localPath(), dir_ + "/tilde.bin");
    answer(*reader, 200, {"t"});
    EXPECT_EQ(readFile(dir_ + "/tilde.bin"), "t");
}

// Hands the reader 5000 bytes while the process may write files of 1000 bytes at most: the
// write fails with EFBIG, as a full disk would with ENOSPC.
void writeUnderAFileSizeLimit(DAVResponseBodyReader& reader, ZV_DAVRequest& request) {
    // Limits are process-wide, so they are changed around a single call and put back before the
    // caller checks anything. The assertions here return from this helper alone; the caller goes
    // on and must look at the request's error.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ ends the process by default. Ignored, it lets the write return EFBIG instead.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowers the soft limit and leaves the hard one, so the process may raise it again without
    // privileges. A write of 5000 bytes may first store 1000 and report a short count; EFBIG then
    // comes from the attempt to write the rest.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    reader.readResponseBody(request, chunk(std::string(5000, 'q')));
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
}

TEST_F(DownloadReaderTest, AFailedWriteEndsTheRequestWithThePOSIXError) {
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/file", std::nullopt);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->acceptResponseWithHTTPStatusCode(*request_, 200));
    // The failing chunk is enough to end the request: the error is there without an end mark
    // having been sent.
    writeUnderAFileSizeLimit(*reader, *request_);
    ASSERT_NE(request_->error(), nullptr);
    EXPECT_EQ(request_->error()->domain(), ZV_AYPOSIXErrorDomain);
    EXPECT_EQ(request_->error()->code(), EFBIG);
}

// After a failed write the file has a hole: what comes later is not written, and the end does
// not move the download into place.
TEST_F(DownloadReaderTest, AfterAFailedWriteTheDestinationIsNotFilled) {
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/file", dest());
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->acceptResponseWithHTTPStatusCode(*request_, 200));
    writeUnderAFileSizeLimit(*reader, *request_);
    ASSERT_NE(request_->error(), nullptr);
    EXPECT_EQ(request_->error()->code(), EFBIG);
    // A run that carries on regardless.
    request_->setError(nullptr);
    // The size limit is lifted by now, so these four bytes could be written. The EFBIG below can
    // therefore only come from the failure the reader remembered.
    reader->readResponseBody(*request_, chunk("tail"));
    reader->readResponseBody(*request_, nullptr);
    ASSERT_NE(request_->error(), nullptr);
    EXPECT_EQ(request_->error()->code(), EFBIG);
    // The reservation is gone while the reader still exists, so a failed download does not leave
    // an empty file for the host to mistake for a result.
    EXPECT_FALSE(fs::exists(dest()));
    EXPECT_EQ(folderEntries(dir_), std::vector<std::string>{});
}

TEST_F(DownloadReaderTest, WithoutATemporaryFileTheBodyIsKeptInMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own while the limit stands";
#endif
    // No descriptor can be opened while the limit stands, so no temporary file can be made.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free descriptor number, and RLIMIT_NOFILE is one above the highest
    // number allowed. With 0 to 4 open, dup gives 5, and a limit of 5 makes each further open fail
    // with EMFILE while the open ones keep working.
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    struct rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/file", std::nullopt);
    setrlimit(RLIMIT_NOFILE, &saved);
    // Failing to make a temporary file is not fatal, unlike failing to reserve a destination: the
    // reader exists, has no path and collects the chunks in memory.
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->_keepsBodyInMemory());
    EXPECT_EQ(reader->localPath(), std::nullopt);
    answer(*reader, 200, {"in ", "memory"});
    ASSERT_NE(reader->data(), nullptr);
    EXPECT_EQ(reader->data()->toString(), "in memory");
    // A reset tries for a file again.
    reader->reset();
    EXPECT_FALSE(reader->_keepsBodyInMemory());
    EXPECT_TRUE(reader->localPath());
}

TEST(DownloadDataReader, KeepsEveryStatusBodyInMemory) {
    auto session = ZV_DAVSession::initWithScheme("http", "127.0.0.1", 9);
    auto request = ZV_DAVRequest::requestWithSession(session, "POST", "/x");
    auto reader = ZV__QDDAVDataReader::reader();
    EXPECT_EQ(reader->data(), nullptr);
    // This reader makes no difference between statuses: the body of a 500 is kept and handed out,
    // where the file reader gives null for an error answer.
    EXPECT_TRUE(reader->acceptResponseWithHTTPStatusCode(*request, 500));
    reader->readResponseBody(*request, chunk(""));
    EXPECT_EQ(reader->data(), nullptr);  // an empty chunk is no data yet
    reader->readResponseBody(*request, chunk("fault "));
    reader->readResponseBody(*request, chunk("body"));
    reader->readResponseBody(*request, nullptr);
    ASSERT_NE(reader->data(), nullptr);
    EXPECT_EQ(reader->data()->toString(), "fault body");
    reader->reset();
    EXPECT_EQ(reader->data(), nullptr);
}

TEST(DownloadDataReader, ReadsDuringTheBodyAndHandsTheWholeBodyOverOnceAtItsEnd) {
    auto session = ZV_DAVSession::initWithScheme("http", "127.0.0.1", 9);
    auto request = ZV_DAVRequest::requestWithSession(session, "GET", "/x");
    auto reader = ZV__QDDAVDataReader::reader();
    reader->readResponseBody(*request, chunk("first "));
    // Held across the next chunk on purpose. The reader has to leave these bytes alone, so it
    // cannot simply append to a buffer it shares with the holder.
    auto partial = reader->data();
    ASSERT_NE(partial, nullptr);
    reader->readResponseBody(*request, chunk("second"));
    EXPECT_EQ(partial->toString(), "first ");  // an earlier answer never changes under its holder
    reader->readResponseBody(*request, nullptr);
    auto whole = reader->data();
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->toString(), "first second");
    EXPECT_EQ(reader->data(), whole);  // the same object each time, not a new copy
    // A second end mark changes nothing: it neither empties the body nor replaces the object
    // already handed out.
    reader->readResponseBody(*request, nullptr);
    EXPECT_EQ(reader->data(), whole);
    reader->readResponseBody(*request, chunk(" more"));  // bytes after the end still add up
    EXPECT_EQ(reader->data()->toString(), "first second more");
    EXPECT_EQ(whole->toString(), "first second");
}

TEST(DownloadDataReader, RunningOutOfMemoryFailsTheRequestInsteadOfThrowing) {
    auto session = ZV_DAVSession::initWithScheme("http", "127.0.0.1", 9);
    auto request = ZV_DAVRequest::requestWithSession(session, "GET", "/x");
    auto reader = ZV__QDDAVDataReader::reader();
    // The first chunk brings the body to 60 bytes, within the limit of 100. The second would make
    // it 120 and is refused, which stands in for an allocation that fails.
    reader->_setMemoryLimitForTesting(100);
    reader->readResponseBody(*request, chunk(std::string(60, 'a')));
    EXPECT_EQ(request->error(), nullptr);
    EXPECT_NO_THROW(reader->readResponseBody(*request, chunk(std::string(60, 'b'))));
    ASSERT_NE(request->error(), nullptr);
    EXPECT_EQ(request->error()->domain(), ZV_AYPOSIXErrorDomain);
    EXPECT_EQ(request->error()->code(), ENOMEM);
    // A body with a hole in it is never handed out, whatever comes after.
    EXPECT_EQ(reader->data(), nullptr);
    // One more byte would fit next to the 60 already stored, so null here means that the reader
    // remembers the lost chunk and does not just compare sizes.
    reader->readResponseBody(*request, chunk("c"));
    reader->readResponseBody(*request, nullptr);
    EXPECT_EQ(reader->data(), nullptr);
    // A new attempt starts clean.
    reader->reset();
    request->setError(nullptr);
    reader->readResponseBody(*request, chunk("fits"));
    reader->readResponseBody(*request, nullptr);
    EXPECT_EQ(request->error(), nullptr);
    ASSERT_NE(reader->data(), nullptr);
    EXPECT_EQ(reader->data()->toString(), "fits");
}

TEST(DownloadNames, BaseNameAndPrefix) {
    // The cases follow one rule: drop one trailing slash, then take what follows the last slash
    // left, or nothing if there is none. "a/b/" becomes "a/b" and gives "b"; "a//" becomes "a/"
    // and gives ""; "name" has no slash and gives "". A missing path stays missing and does not
    // turn into "".
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt}, {"", ""},          {"a/b/", "b"}, {"/x/y.txt", "y.txt"},
        {"name", ""},                 {"/", ""},         {"a//", ""},   {"/dir/sub/", "sub"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(ZV__baseName(path), expected) << path.value_or("nil");

    const std::string prefix = ZV__tempFilePrefix();
    const std::string head = ".QD_" + std::to_string(getpid()) + ":";
    ASSERT_EQ(prefix.rfind(head, 0), 0u) << prefix;
    // Cuts out what lies between the head and the two closing characters. For ".QD_123:456l:" the
    // head has 8 of the 13 characters, and 13 - 8 - 2 leaves the 3 of "456". The assertion above
    // must hold first, or the subtraction could wrap.
    const std::string seconds = prefix.substr(head.size(), prefix.size() - head.size() - 2);
    EXPECT_FALSE(seconds.empty());
    EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << prefix;
    EXPECT_EQ(prefix.substr(prefix.size() - 2), "l:");
    EXPECT_EQ(ZV__tempFilePrefix(), prefix);  // fixed for the process
}

TEST(DownloadDataFromFile, OwnsItsFileAndRemapsOnlyWhenItGrew) {
    auto made = qk::createTemporaryFile("/tmp", "qk-dff-");
    ASSERT_TRUE(made);
    const std::string path = made->path;
    EXPECT_EQ(ZV_QDDataFromFile::dataWithLocalFile("/tmp/qk-no-such-file"), nullptr);

    auto data = ZV_QDDataFromFile::dataWithLocalFile(path);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->length(), 0u);  // an empty file maps as empty data
    // Written through the descriptor from the file's creation, while the data object came from the
    // path. The object takes in the new size when reinitialize() is called.
    ASSERT_EQ(qk::writeAll(made->fd.get(), "12345", 5), 0);
    data->reinitialize();
    EXPECT_EQ(data->toString(), "12345");
    const uint8_t* first = data->bytes();
    data->reinitialize();
    // Nothing was written since the last call, so the mapping is kept and pointers handed out
    // before stay the current ones.
    EXPECT_EQ(data->bytes(), first);

    auto replacement = std::make_shared<const qk::Data>(qk::Data::fromString("xy"));
    data->_setEmbeddedData(replacement);
    EXPECT_EQ(data->_embeddedData(), replacement);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first), 5), "12345");  // kept alive
    data.reset();
    // The object now holds "xy" from memory, yet it still owns the file at its path and removes it
    // when destroyed.
    EXPECT_FALSE(fs::exists(path));
}

// A host thread reads while the request's thread writes and remaps: each snapshot's bytes
// and length belong together, and earlier pointers stay readable.
TEST(DownloadDataFromFile, ReadingWhileRemappingStaysConsistent) {
    qk::test::Watchdog watchdog(60, "remap while reading");
    auto made = qk::createTemporaryFile("/tmp", "qk-dff-");
    ASSERT_TRUE(made);
    auto data = ZV_QDDataFromFile::dataWithLocalFile(made->path);
    ASSERT_NE(data, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread host([&] {
        while (!done.load()) {
            // Pointer and length are taken from one snapshot. Asking data for bytes() and then
            // length() could let a remap fall in between and pair an old, shorter mapping with the
            // new length, so the loop would read past its end.
            qk::DataRef snapshot = data->_embeddedData();
            if (!snapshot) continue;
            const uint8_t* p = snapshot->bytes();
            // Steps of 997 touch each 4096-byte block at least four times without reading every
            // byte. The block number gives the expected letter: i = 8973 lies in block 2, so it
            // must be 'c'.
            for (uint64_t i = 0, n = snapshot->length(); i < n; i += 997)
                if (p[i] != static_cast<uint8_t>('a' + (i / 4096) % 26)) bad.fetch_add(1);
        }
    });
    for (int block = 0; block < 300; ++block) {
        std::string piece(4096, static_cast<char>('a' + block % 26));
        // The whole block is written before the remap, so the bytes that reinitialize() brings
        // into view already have their final value.
        ASSERT_EQ(qk::writeAll(made->fd.get(), piece.data(), piece.size()), 0);
        data->reinitialize();
    }
    done = true;
    host.join();
    // Mismatches are counted in an atomic and checked after the join, so the host thread makes no
    // assertions of its own.
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(data->length(), 300u * 4096u);
}

}  // namespace
