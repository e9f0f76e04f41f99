// Downloads through a real GET: Apache serves the files, the request peer drops answers
// half-way so that the request retries into the same reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "requests/QDDAVGetToFileReader.h"
#include "requests/QDDataFromFile.h"
#include "dav/DAVRequest.h"
#include "dav/DAVSession.h"
#include "support/Peers.h"
#include "support/TempFiles.h"
#include "support/Watchdog.h"

using qk::test::folderEntries;
using qk::test::modeOf;
using qk::test::PeerProcess;
using qk::test::readFile;

namespace {

namespace fs = std::filesystem;

// 0, 1, ..., 255, 0, 1, ... as the request peer sends it.
std::string pattern(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 256);
    return out;
}

std::string errorText(const ZV_AYErrorRef& error) {
    return error ? error->domain() + " " + std::to_string(error->code()) : std::string("none");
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

}  // namespace
