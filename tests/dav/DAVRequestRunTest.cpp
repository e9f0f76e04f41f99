// How a request runs against real peers: redirect chains (Apache), retries, time-out, abort,
// the per-session limit, connection reuse (the request peer) and the redacted debug dumps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "DAVRequestTestSupport.h"
#include "platform/Log.h"
#include "requests/QDFileData.h"
#include "runtime/URLHelpers.h"
#include "support/Watchdog.h"

using namespace qk::test;

namespace {

// A test gets its own fixture and so its own peer process, which keeps the peer's counters apart
// from those of other tests. port() can be used once SetUp has started the peer.
class DAVRequestPeerTest : public ::testing::Test {
protected:
    void SetUp() override { QK_START_PEER(peer_, startDAVPeer); }
    int port() const { return peer_->port(); }
    ZV_DAVSessionRef session() const { return localSession(port()); }
    std::unique_ptr<PeerProcess> peer_;
};

}  // namespace

TEST(DAVRequestRedirect, ChainsAreFollowedFourTimes) {
    // Declared before the peer, so it is destroyed after it and still covers the time taken to
    // shut the server down.
    Watchdog watchdog(60, "redirect chains");
    std::unique_ptr<PeerProcess> apache;
    QK_START_PEER(apache, startApache);
    struct Case {
        const char* method;
        const char* uri;
        uint32_t status;        // 0: ended with the error
        int32_t errorCode;      // "DAVErrorDomain" code, 0 for none
    };
    // The number in the path is one less than the redirections it leads to: /r307/3 needs four and
    // is served, /r307/4 needs five and ends with code 2. PUT fails at its very first one.
    const Case cases[] = {
        {"GET", "/r307/3", 200, 0},  // four 307s followed
        {"GET", "/r301/3", 200, 0},  // four 301s followed
        {"GET", "/r307/4", 0, 2},    // the fifth refused
        {"GET", "/r301/4", 0, 2},
        {"HEAD", "/r307/1", 200, 0},
        {"PUT", "/r301/0", 0, 2},    // only GET and HEAD are redirected
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.uri);
        auto fetched = fetch(localSession(apache->port("HTTP_PORT")), c.method, c.uri);
        auto error = fetched.request->error();
        if (c.errorCode == 0) {
            EXPECT_EQ(error, nullptr) << errorText(error);
            EXPECT_EQ(fetched.request->httpStatusCode(), c.status);
            EXPECT_TRUE(fetched.request->requestRedirected());
            // A HEAD answer carries no body, so the text is compared for GET alone.
            if (std::string(c.method) == "GET") {
                EXPECT_EQ(fetched.reader->body(), "hello\n");
            }
        } else {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->domain(), "DAVErrorDomain");
            EXPECT_EQ(error->code(), c.errorCode);
            // The readers never see a redirection's body.
            EXPECT_EQ(fetched.reader->body(), "");
        }
    }
}

TEST_F(DAVRequestPeerTest, DroppedTwiceThenServedGivesAttemptThreeAndACleanBody) {
    Watchdog watchdog(60, "retry");
    // The peer drops the first two answers to this key and serves the third, which is the last
    // attempt a request gets.
    auto fetched = fetch(session(), "GET", "/flaky", "key=a&fail=2&n=5000");
    EXPECT_EQ(fetched.request->error(), nullptr) << errorText(fetched.request->error());
    EXPECT_EQ(fetched.request->_attemptNum(), 3);
    EXPECT_EQ(fetched.request->httpStatusCode(), 200u);
    // The halves of the dropped answers were thrown away: the readers were reset each time.
    EXPECT_EQ(fetched.reader->body(), pattern(5000));
    EXPECT_TRUE(fetched.reader->ended());
    // Counts the bytes of the final attempt; what arrived in the dropped ones is not added.
    EXPECT_EQ(fetched.request->readLength(), 5000);
    // The peer's own count confirms that three requests really went over the wire.
    EXPECT_EQ(peerAnswer(port(), "/seen", "key=a"), "3");
}

TEST_F(DAVRequestPeerTest, AFailureOfTheThirdAttemptIsNotRetried) {
    Watchdog watchdog(60, "retry limit");
    // With fail=9 the peer would still be dropping answers long after the limit, so the run has to
    // end on the request's own count.
    auto fetched = fetch(session(), "GET", "/flaky", "key=b&fail=9&n=5000");
    ASSERT_NE(fetched.request->error(), nullptr);
    EXPECT_EQ(fetched.request->_attemptNum(), 3);
    EXPECT_EQ(peerAnswer(port(), "/seen", "key=b"), "3");
}

TEST_F(DAVRequestPeerTest, APostThatMayHaveBeenActedOnIsNotSentAgain) {
    Watchdog watchdog(60, "post retry");
    // A fresh connection that ends without a byte of answer, and a reused one that ends after
    // part of the answer: either way the server may have acted on the request.
    for (const char* mode : {"silent", "partial"}) {
        SCOPED_TRACE(mode);
        // Separate keys keep the peer's counters apart, so the "1" expected below belongs to one
        // mode.
        std::string key = std::string("post-") + mode;
        auto fetched = fetch(session(), "POST", "/flaky", "key=" + key + "&fail=1&n=100&mode=" + mode);
        ASSERT_NE(fetched.request->error(), nullptr);
        EXPECT_EQ(fetched.request->_attemptNum(), 1);
        EXPECT_EQ(peerAnswer(port(), "/seen", "key=" + key), "1");
    }
    // The same failure of an idempotent method is retried (an endpoint with no parked
    // connection, so the failure reaches the request).
    auto fetched = fetch(ZV_DAVSession::initWithScheme("http", "localhost", port()), "PROPFIND", "/flaky",
                         "key=propfind&fail=1&n=100&mode=silent");
    EXPECT_EQ(fetched.request->error(), nullptr) << errorText(fetched.request->error());
    // One failure and one success: the second attempt is the one that gets through.
    EXPECT_EQ(fetched.request->_attemptNum(), 2);
    EXPECT_EQ(peerAnswer(port(), "/seen", "key=propfind"), "2");
}

TEST_F(DAVRequestPeerTest, AStallEndsWithTheTimeOut) {
    Watchdog watchdog(60, "stall");
    auto stalled = session();
    // Shortens the wait to one second, and the session has to be told before the request is
    // dispatched.
    stalled->setReadTimeOut(1);
    auto fetched = fetch(stalled, "GET", "/stall");
    auto error = fetched.request->error();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "AYErrorDomain");
    EXPECT_EQ(error->code(), 2);
    // A time-out is not retried, unlike a dropped connection, so the caller waits for one time-out
    // and not for three.
    EXPECT_EQ(fetched.request->_attemptNum(), 1);
    // The stalled stream is not parked. A late answer on it could otherwise be read as the answer
    // to the next request.
    EXPECT_EQ(ZV_DAVSession::_oldStream(), nullptr);
}

TEST_F(DAVRequestPeerTest, TheParkedStreamIsReusedByTheNextRequest) {
    Watchdog watchdog(60, "reuse");
    // Kept in a variable so that both requests go through the same session.
    auto shared = session();
    auto first = fetch(shared, "GET", "/bytes", "n=300");
    ASSERT_EQ(first.request->error(), nullptr) << errorText(first.request->error());
    EXPECT_NE(ZV_DAVSession::_oldStream(), nullptr);
    auto second = fetch(shared, "GET", "/bytes", "n=400");
    ASSERT_EQ(second.request->error(), nullptr) << errorText(second.request->error());
    EXPECT_EQ(second.reader->body(), pattern(400));
    // The peer labels its answers with the connection they came over, so equal values mean that
    // the second request used the first one's connection.
    EXPECT_EQ(first.request->responseHeaders().get("X-Connection"),
              second.request->responseHeaders().get("X-Connection"));
}

namespace {

// Waits until the download runs, aborts it from this thread, and checks the end.
void expectAbortClosesTheConnection(int port, const ZV_DAVRequestRef& request, const std::function<void()>& awaitEnd) {
    // Waiting for the first body bytes makes sure the abort hits a running download, and that the
    // headers used below have arrived.
    waitUntil([&] { return request->readLength() > 0; });
    request->abortOperation();
    // The caller supplies the wait because the two kinds of run end differently: one is polled,
    // the other is joined. The error is read after it, once the run is over.
    awaitEnd();
    auto error = request->error();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "AYErrorDomain");
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(ZV_DAVSession::_oldStream(), nullptr);
    const auto headers = request->responseHeaders();
    auto connection = headers.stringFor("X-Connection");
    ASSERT_NE(connection, nullptr);
    // The peer sees the connection go away (a parked one would stay open).
    waitUntil([&] { return peerAnswer(port, "/closed", "conn=" + *connection) == "1"; });
}

}  // namespace

TEST_F(DAVRequestPeerTest, AnAbortMidDownloadClosesTheConnection) {
    Watchdog watchdog(60, "async abort");
    auto request = ZV_DAVRequest::requestWithSession(session(), "GET", "/slow");
    request->addResponseBodyReader(std::make_shared<CollectingReader>());
    // Returns while the request is still running, which leaves this thread free to abort it.
    request->async()->dispatch();
    expectAbortClosesTheConnection(port(), request, [&] { waitUntil([&] { return request->operationEnded(); }); });
}

TEST_F(DAVRequestPeerTest, AnAbortOfASynchronousRunEndsItPromptly) {
    // Far below the 300-second read time-out that would otherwise end it.
    Watchdog watchdog(30, "synchronous abort");
    auto request = ZV_DAVRequest::requestWithSession(session(), "GET", "/slow");
    request->addResponseBodyReader(std::make_shared<CollectingReader>());
    // dispatch() blocks until the request ends, so it needs a thread of its own. The thread uses
    // request by reference and has to be joined before that goes out of scope.
    std::thread runner([&] { request->dispatch(); });
    expectAbortClosesTheConnection(port(), request, [&] { runner.join(); });
    // Destroying a thread that is still joinable ends the whole program, so this covers a helper
    // that returned before it reached the join.
    if (runner.joinable()) runner.join();
}

namespace {

// Counts the requests that their session held back (mark -4).
class BlockedCounter : public AYNotificationDelegate {
public:
    void operation(const std::shared_ptr<ZV_AYOperation>& operation, const qk::NotificationRef& notify) override {
        (void)operation;
        if (notify->name() != ZV_AYMarkNotification || !notify->userInfo()) return;
        if (notify->userInfo()->get(ZV_AYMarkTagKey).integerIf() == -4) blocked.fetch_add(1);
    }
    std::atomic<int> blocked{0};
};

}  // namespace

TEST_F(DAVRequestPeerTest, ASessionRunsAtMostFiveRequestsAtOnce) {
    Watchdog watchdog(120, "session limit");
    // Raises the worker limit to the number of requests, so that the session's own limit is the
    // one that holds them back.
    qk::UserDefaults::standard().set(ZV_kZVThreadMax, 9);
    // Follows both the setting and the removal of the default, so that the changed value is taken
    // up each time.
    ZV_ZVUtilities::_resetSettingsForTesting();
    auto shared = session();
    auto counter = std::make_shared<BlockedCounter>();
    std::vector<ZV_DAVRequestRef> requests;
    for (int i = 0; i < 9; ++i) {
        auto request = ZV_DAVRequest::requestWithSession(shared, "GET", "/hold");
        // Each answer is held for 400 ms, long enough for the requests to overlap at the peer.
        request->setQueryString("ms=400");
        request->setNotificationDelegate(counter);
        requests.push_back(request);
        request->async()->dispatch();
    }
    for (auto& request : requests) waitUntil([&] { return request->operationEnded(); });
    for (auto& request : requests) EXPECT_EQ(request->error(), nullptr) << errorText(request->error());
    // Nine workers were allowed, the peer never saw more than five of the session's requests.
    const int most = std::stoi(peerAnswer(port(), "/max", ""));
    // The upper bound is the rule itself. The lower bound shows that requests did run side by
    // side, and the blocked count that the limit was really met. Exact numbers would depend on
    // timing.
    EXPECT_LE(most, 5);
    EXPECT_GE(most, 2);
    EXPECT_GE(counter->blocked.load(), 1);
    // The defaults are shared by the tests in this process, so the raised limit must not stay
    // behind.
    qk::UserDefaults::standard().remove(ZV_kZVThreadMax);
    ZV_ZVUtilities::_resetSettingsForTesting();
}

TEST_F(DAVRequestPeerTest, DebugDumpsShowNoCredentials) {
    Watchdog watchdog(60, "dumps");
    qk::UserDefaults::standard().set(ZV_kZVLoggingLevel, ZV_kZVDebugLogging);
    ZV_ZVUtilities::_resetSettingsForTesting();
    std::mutex mutex;
    std::string captured;
    // The sink writes to local variables by reference, so the previous one has to be put back
    // before this test returns. The lock covers lines logged from other threads.
    auto previous = qk::setLogSink([&](qk::LogPriority, const std::string& line) {
        std::lock_guard lock(mutex);
        captured += line + "\n";
    });

    auto secured = session();
    // The password, the cookie and two of the bodies all end in the same marker, so one search of
    // the log can cover them.
    secured->setUsername("alice", "basic-secret-42");
    secured->_setUseBasicAuth(true);
    auto get = ZV_DAVRequest::requestWithSession(secured, "GET", "/secrets");
    get->setHeader("Cookie", "sid=request-cookie-secret-42");
    get->dispatch();
    auto post = ZV_DAVRequest::requestWithSession(secured, "POST", "/bytes");
    post->setRequestBodyWithString("<password>body-secret-42</password>", ZV_kStringEncodingUTF8);
    // Marks this body as one to leave out of the dump. The PUT body below has no such mark and
    // must not appear either, while the PROPFIND body is expected in full.
    post->_setBodyCarriesPassword(true);
    post->dispatch();
    auto put = ZV_DAVRequest::requestWithSession(secured, "PUT", "/bytes");
    put->setRequestBodyWithString("put-secret-42", ZV_kStringEncodingUTF8);
    put->dispatch();
    auto plain = ZV_DAVRequest::requestWithSession(secured, "PROPFIND", "/bytes");
    plain->setRequestBodyWithString("<propfind-body/>", ZV_kStringEncodingUTF8);
    plain->dispatch();

    qk::setLogSink(previous);
    qk::UserDefaults::standard().remove(ZV_kZVLoggingLevel);
    ZV_ZVUtilities::_resetSettingsForTesting();

    std::lock_guard lock(mutex);
    EXPECT_EQ(get->error(), nullptr) << errorText(get->error());
    EXPECT_EQ(captured.find("secret-42"), std::string::npos) << captured;
    const std::string basic = *secured->_basicAuthStr();
    // Skips the six characters of "Basic " to search for the encoded credentials. They hide the
    // marker, so the search before this one would not find them.
    EXPECT_EQ(captured.find(basic.substr(6)), std::string::npos) << captured;
    // Shows that dumps were written at all; an empty log would pass both searches above.
    for (const char* shown : {"REQUEST (0x", "RESPONSE (0x", "Authorization", "Cookie", "Set-Cookie",
                              "Location: http://127.0.0.1:", "<REQUEST-BODY-OMITTED>", "<propfind-body/>"})
        EXPECT_NE(captured.find(shown), std::string::npos) << shown << "\n" << captured;
}

namespace {

std::string writeTemporaryFile(const std::string& contents) {
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. Deleting the file is left to the caller.
    char path[] = "/tmp/qk-davrequest-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    close(fd);
    return path;
}

}  // namespace

TEST(DAVRequestUpload, AFileBodyIsStreamedOut) {
    Watchdog watchdog(60, "file upload");
    std::unique_ptr<PeerProcess> apache;
    QK_START_PEER(apache, startApache);
    auto dav = localSession(apache->port("HTTP_PORT"));
    const std::string contents = pattern(300000);
    const std::string path = writeTemporaryFile(contents);
    auto put = ZV_DAVRequest::requestWithSession(dav, "PUT", "/dav/upload.bin");
    put->setRequestBodyWithData(ZV_QDFileData::dataWithLocalFile(path));
    put->dispatch();
    // Deleted after the run and not before, because the content is read from the file while the
    // request is sent.
    unlink(path.c_str());
    EXPECT_EQ(put->error(), nullptr) << errorText(put->error());
    // 201 means that the PUT created the resource; replacing an existing one would normally answer
    // 204.
    EXPECT_EQ(put->httpStatusCode(), 201u);
    EXPECT_EQ(put->putLength(), static_cast<int64_t>(contents.size()));
    auto get = fetch(dav, "GET", "/dav/upload.bin");
    EXPECT_EQ(get.reader->body(), contents);
    EXPECT_EQ(get.request->responseContentLength(), static_cast<int64_t>(contents.size()));
}

TEST_F(DAVRequestPeerTest, AnUnreadableUploadFileFailsTheRequest) {
    Watchdog watchdog(60, "unreadable upload");
    const std::string path = writeTemporaryFile("some bytes");
    auto body = ZV_QDFileData::dataWithLocalFile(path);
    // The body object can be made because the file still exists at this point. The failure has to
    // come later, when the content is needed.
    ASSERT_NE(body, nullptr);
    unlink(path.c_str());  // gone before the request reads it
    auto put = ZV_DAVRequest::requestWithSession(session(), "PUT", "/flaky");
    put->setQueryString("key=put");
    put->setRequestBodyWithData(body);
    put->dispatch();
    auto error = put->error();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "KTPOSIXErrorDomain");
    // A local file error is final: the request gives up in its first attempt.
    EXPECT_EQ(put->_attemptNum(), 1);
    // Nothing was sent: an empty PUT would have replaced the resource and reported success.
    EXPECT_EQ(peerAnswer(port(), "/seen", "key=put"), "0");
}

TEST_F(DAVRequestPeerTest, AbortsRacingTheEndOfSynchronousRunsStress) {
    Watchdog watchdog(120, "abort stress");
    auto shared = session();
    for (int i = 0; i < 40; ++i) {
        auto request = ZV_DAVRequest::requestWithSession(shared, "GET", "/bytes");
        request->setQueryString("n=200000");
        auto reader = std::make_shared<CollectingReader>();
        request->addResponseBodyReader(reader);
        std::thread runner([&] { request->dispatch(); });
        // The delay runs from 0 to 1750 microseconds in steps of 250 and repeats five times over
        // the 40 rounds. The abort can thus fall before the run starts, in the middle of it or
        // after its end.
        std::this_thread::sleep_for(std::chrono::microseconds(250 * (i % 8)));
        request->abortOperation();
        runner.join();
        // Both outcomes are allowed, but nothing in between: either the abort is reported, or the
        // body is complete. A short body without an error would fail here.
        auto error = request->error();
        if (error) {
            EXPECT_EQ(error->domain(), "AYErrorDomain");
            EXPECT_EQ(error->code(), 1);
        } else {
            EXPECT_EQ(reader->body(), pattern(200000));
        }
    }
    // After 40 races no stream may still be counted as active, whichever side won each of them.
    EXPECT_EQ(ZV_DAVSession::_activeStreamCount(), 0);
}
