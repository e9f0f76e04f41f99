// Downloads through a real GET: Apache serves the files, the request peer drops answers
// half-way so that the request retries into the same reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "requests/QDDAVDataReader.h"
#include "requests/QDDAVGetToFileReader.h"
#include "requests/QDDataFromFile.h"
#include "dav/DAVRequest.h"
#include "dav/DAVSession.h"
#include "support/Peers.h"
#include "support/RequestOutcome.h"
#include "support/TempFiles.h"
#include "support/Watchdog.h"

using qk::test::folderEntries;
using qk::test::modeOf;
using qk::test::PeerProcess;
using qk::test::readFile;

namespace {

using qk::test::errorText;

namespace fs = std::filesystem;

// 0, 1, ..., 255, 0, 1, ... as the request peer sends it.
std::string pattern(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 256);
    return out;
}

// A GET run synchronously on this thread into the reader.
ZV_DAVRequestRef get(int port, const std::string& uri, const std::shared_ptr<ZV__QDDAVGetToFileReader>& reader,
                     const std::optional<std::string>& query = std::nullopt) {
    auto request = ZV_DAVRequest::requestWithSession(ZV_DAVSession::initWithScheme("http", "127.0.0.1", port), "GET",
                                                     uri);
    request->setQueryString(query);
    request->addResponseBodyReader(reader);
    request->dispatch();
    return request;
}

class DownloadApacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = qk::test::makeTempFolder("qk-download-e2e");
        ASSERT_FALSE(dir_.empty());
        umask_ = umask(022);
        QK_START_PEER(apache_, qk::test::startApache);
        body_ = std::string(300000, '\0');
        for (size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>((i * 31) >> 3);
        std::ofstream(apache_->value("ROOT") + "/big.bin", std::ios::binary) << body_;
    }
    void TearDown() override {
        umask(umask_);
        qk::test::removeFolder(dir_);
    }
    int port() const { return apache_->port("HTTP_PORT"); }

    std::string dir_;
    mode_t umask_ = 022;
    std::unique_ptr<PeerProcess> apache_;
    std::string body_;
};

TEST_F(DownloadApacheTest, IntoADestination) {
    qk::test::Watchdog watchdog(60, "download to destination");
    const std::string dest = dir_ + "/big.bin";
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/big.bin", dest);
    ASSERT_NE(reader, nullptr);
    auto request = get(port(), "/big.bin", reader);
    EXPECT_EQ(request->error(), nullptr) << errorText(request->error());
    EXPECT_EQ(request->httpStatusCode(), 200u);
    EXPECT_EQ(readFile(dest), body_);
    EXPECT_EQ(modeOf(dest), 0644u);
    EXPECT_EQ(reader->data()->toString(), body_);
    EXPECT_EQ(folderEntries(dir_), std::vector<std::string>{"big.bin"});
}

TEST_F(DownloadApacheTest, IntoATemporaryFileRemovedWithItsDataObject) {
    qk::test::Watchdog watchdog(60, "download to temporary file");
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/big.bin", std::nullopt);
    ASSERT_NE(reader, nullptr);
    const std::string path = *reader->localPath();
    auto request = ZV_DAVRequest::requestWithSession(ZV_DAVSession::initWithScheme("http", "127.0.0.1", port()),
                                                     "GET", "/big.bin");
    // Kept where the service's GET keeps it, so the request hands out the reader's data.
    request->addResponseBodyReader(reader);
    request->setInfo(qk::Value(qk::ObjectRef(reader)), ZV__ZVDAVDataReaderInfo);
    request->dispatch();
    EXPECT_EQ(request->error(), nullptr) << errorText(request->error());
    EXPECT_EQ(modeOf(path), 0600u);
    qk::DataRef data = request->_responseBodyFromReader();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->toString(), body_);

    request.reset();
    reader.reset();
    EXPECT_TRUE(fs::exists(path));  // the host still holds the data
    data.reset();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(DownloadApacheTest, ANotFoundAnswerLeavesNoFileAtTheDestination) {
    qk::test::Watchdog watchdog(60, "404 download");
    const std::string dest = dir_ + "/missing.bin";
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/missing.bin", dest);
    ASSERT_NE(reader, nullptr);
    auto request = get(port(), "/missing.bin", reader);
    EXPECT_EQ(request->httpStatusCode(), 404u);
    EXPECT_GT(request->readLength(), 0);  // Apache sent an error page, and it was read
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(folderEntries(dir_).empty());
}

TEST_F(DownloadApacheTest, ARedirectedDownloadHoldsOnlyTheFinalBody) {
    qk::test::Watchdog watchdog(60, "redirected download");
    const std::string dest = dir_ + "/hello.txt";
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/r307/2", dest);
    ASSERT_NE(reader, nullptr);
    auto request = get(port(), "/r307/2", reader);
    EXPECT_EQ(request->error(), nullptr) << errorText(request->error());
    EXPECT_TRUE(request->requestRedirected());
    EXPECT_EQ(readFile(dest), "hello\n");
}

// The request peer drops the first answers half-way (different bytes), so the request
// retries into the same reader, which must start the destination over each time.
TEST(DownloadRetry, ARetryStartsTheDestinationOver) {
    qk::test::Watchdog watchdog(60, "download retry");
    std::unique_ptr<PeerProcess> peer;
    QK_START_PEER(peer, ([](PeerProcess::Outcome* outcome, std::string* why) {
                      return PeerProcess::start("request peer",
                                                {"python3", std::string(QK_TESTS_DIR) + "/peers/dav_peer.py"},
                                                outcome, why);
                  }));
    const std::string dir = qk::test::makeTempFolder("qk-download-retry");
    ASSERT_FALSE(dir.empty());

    const std::string dest = dir + "/flaky.bin";
    auto reader = ZV__QDDAVGetToFileReader::initWithSourcePath("/flaky", dest);
    ASSERT_NE(reader, nullptr);
    auto request = get(peer->port(), "/flaky", reader, "key=dl&fail=2&n=50000");
    EXPECT_EQ(request->error(), nullptr) << errorText(request->error());
    EXPECT_EQ(request->_attemptNum(), 3);
    EXPECT_EQ(readFile(dest), pattern(50000));
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"flaky.bin"});

    // Every attempt fails: the destination never holds the half bodies, and nothing is left
    // once the request and its reader are gone.
    const std::string failed = dir + "/failed.bin";
    auto failing = ZV__QDDAVGetToFileReader::initWithSourcePath("/flaky", failed);
    ASSERT_NE(failing, nullptr);
    auto failedRequest = get(peer->port(), "/flaky", failing, "key=dl-fail&fail=9&n=50000");
    EXPECT_NE(failedRequest->error(), nullptr);
    EXPECT_EQ(readFile(failed), "");
    failedRequest.reset();
    failing.reset();
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"flaky.bin"});

    qk::test::removeFolder(dir);
}

// Notes the room the reader holds after the first chunk of each answer; may stop the request
// there by failing it, as a reader does.
class WatchedDataReader : public ZV__QDDAVDataReader {
public:
    explicit WatchedDataReader(bool stopAfterFirstChunk) : stop_(stopAfterFirstChunk) {}
    void readResponseBody(ZV_DAVRequest& request, const qk::DataRef& data) override {
        ZV__QDDAVDataReader::readResponseBody(request, data);
        if (!data || firstReserved != 0) return;
        firstReserved = _reservedBytes();
        firstChunk = static_cast<size_t>(data->length());
        if (stop_) request.setError(ZV_AYError::errorWithDomain("TestStop", 1));
    }
    size_t firstReserved = 0;
    size_t firstChunk = 0;

private:
    bool stop_;
};

// An announced length is reserved only as far as it is believable: up to 1 MiB at once, the
// rest as the bytes come.
TEST(DownloadDataReaderPeer, AnAnnouncedLengthIsReservedOnlyUpToASensibleAmount) {
    qk::test::Watchdog watchdog(60, "reservation");
    std::unique_ptr<PeerProcess> peer;
    QK_START_PEER(peer, ([](PeerProcess::Outcome* outcome, std::string* why) {
                      return qk::test::startPythonPeer("dav_peer.py", {}, outcome, why);
                  }));
    auto session = ZV_DAVSession::initWithScheme("http", "127.0.0.1", peer->port());
    struct Case {
        const char* name;
        const char* uri;
        const char* query;
        bool stop;
        size_t leastReserved;  // at the first chunk
    };
    const Case cases[] = {
        // Content-Length 1 GiB, then 1 KiB at a time for as long as the client stays.
        {"a length far beyond what comes", "/slow", "n=1073741824", true, 0},
        {"a length that is the body", "/bytes", "n=300000", false, 300000},
    };
    for (const auto& c : cases) {
        auto reader = std::make_shared<WatchedDataReader>(c.stop);
        auto request = ZV_DAVRequest::requestWithSession(session, "GET", c.uri);
        request->setQueryString(std::string(c.query));
        request->addResponseBodyReader(reader);
        request->dispatch();
        ASSERT_GT(reader->firstChunk, 0u) << c.name;
        EXPECT_GE(reader->firstReserved, std::max(reader->firstChunk, c.leastReserved)) << c.name;
        EXPECT_LE(reader->firstReserved, std::max<size_t>(reader->firstChunk, size_t{1} << 20)) << c.name;
        if (!c.stop) {
            EXPECT_EQ(request->error(), nullptr) << c.name << ": " << errorText(request->error());
            ASSERT_NE(reader->data(), nullptr) << c.name;
            EXPECT_TRUE(reader->data()->toString() == pattern(300000)) << c.name;
        }
    }
}

}  // namespace
