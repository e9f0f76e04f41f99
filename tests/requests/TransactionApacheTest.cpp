// Transactions around real WebDAV requests against Apache: synchronous GET and PUT, the
// asynchronous callbacks on the creating thread, 404, abort and retry.
#include <sys/stat.h>

#include <cmath>

#include "dav/DAVRequest.h"
#include "dav/DAVSession.h"
#include "support/Peers.h"
#include "support/TempFiles.h"
#include "support/Watchdog.h"
#include "tests/async/AsyncTestSupport.h"
#include "tests/requests/TransactionTestSupport.h"

using namespace qk;
using namespace qk::test;

namespace {

// Keeps the body of a 200 answer, as the standard GET reader does.
class BodyReader : public DAVResponseBodyReader {
public:
    // Drops the optional itself, so data() answers null again and nothing of an earlier answer is
    // put in front of the next one.
    void reset() override {
        std::lock_guard lock(mutex_);
        body_.reset();
    }
    // A refused status leaves body_ unset, which is how a 404 ends with a null resultData() and
    // not with the server's error page.
    bool acceptResponseWithHTTPStatusCode(ZV_DAVRequest&, uint32_t statusCode) override { return statusCode == 200; }
    void readResponseBody(ZV_DAVRequest&, const DataRef& data) override {
        // A null chunk is skipped before body_ is created, so it does not turn "nothing read" into
        // an empty body.
        if (!data) return;
        std::lock_guard lock(mutex_);
        if (!body_) body_.emplace();
        *body_ += data->toString();
    }
    // Hands out a copy made under the lock, so chunks that arrive later do not change data a
    // caller already holds.
    DataRef data() const override {
        std::lock_guard lock(mutex_);
        return body_ ? std::make_shared<const Data>(Data::fromString(*body_)) : nullptr;
    }

private:
    mutable std::mutex mutex_;
    // Unset means that no chunk came; set but empty means that an empty chunk did. data() answers
    // null for the first and an empty Data for the second.
    std::optional<std::string> body_;
};

// A GET that hands its body to the transaction (resultData).
class BodyGet : public ZV_DAVRequest, public DAVDataAnswering {
public:
    BodyGet(ZV_DAVSessionRef session, std::string uri) : ZV_DAVRequest(std::move(session), "GET", std::move(uri)) {}
    BodyGet(const BodyGet& source) : ZV_DAVRequest(source) {}
    // One reader object is both added to the request and stored in its info under
    // ZV__DAVGetReaderInfo. data() then gets the body through the base class, with no pointer to
    // the reader in this class.
    static std::shared_ptr<BodyGet> make(const ZV_DAVSessionRef& session, const std::string& uri) {
        auto get = std::make_shared<BodyGet>(session, uri);
        auto reader = std::make_shared<BodyReader>();
        get->addResponseBodyReader(reader);
        get->setInfo(Value(ObjectRef(reader)), ZV__DAVGetReaderInfo);
        return get;
    }
    // A retry runs a copy of the request, so the copy must be a BodyGet again; a plain
    // ZV_DAVRequest would not offer data() to the transaction.
    ZV_AYOperationRef clone() const override { return std::make_shared<BodyGet>(*this); }
    DataRef data() override { return _responseBodyFromReader(); }
};

class TransactionApache : public TransactionFixture {
protected:
    // gtest builds a new fixture object for every test, so the server lives in a function static
    // that they all share. It is returned by reference so that SetUp can fill it and
    // TearDownTestSuite can clear it.
    static std::unique_ptr<PeerProcess>& apache() {
        static std::unique_ptr<PeerProcess> peer;
        return peer;
    }
    static void TearDownTestSuite() { apache().reset(); }

    void SetUp() override {
        // Starts Apache for the first test; later tests find the pointer set and reuse the server.
        // The session is new each time.
        if (!apache()) QK_START_PEER(apache(), startApache);
        session_ = ZV_DAVSession::initWithScheme("http", "127.0.0.1", apache()->port("HTTP_PORT"));
        root_ = apache()->value("ROOT");
    }

    ZV_DAVSessionRef session_;
    std::string root_;
};

}  // namespace

TEST_F(TransactionApache, SynchronousGet) {
    Watchdog watchdog(60, "sync GET");
    // Written straight into the server's document tree, so the GET depends on no earlier PUT.
    writeFile(root_ + "/dav/get.txt", "twelve bytes");
    auto t = ZV_ZVTransaction::_transactionWithRequest(BodyGet::make(session_, "/dav/get.txt"), true, {});
    t->_dispatch();
    EXPECT_EQ(t->transactionState(), 3) << t->description();
    EXPECT_EQ(t->httpStatusCode(), 200);
    EXPECT_EQ(t->errorType(), -1);
    EXPECT_EQ(t->method(), "GET");
    EXPECT_EQ(t->uri(), "/get.txt");  // the first path component stands for the member
    ASSERT_TRUE(t->resultData());
    EXPECT_EQ(t->resultData()->toString(), "twelve bytes");
    EXPECT_EQ(t->_responseData()->toString(), "twelve bytes");
    EXPECT_EQ(t->bytesTransferred(), 12);
    EXPECT_EQ(t->contentLength(), 12);
    struct stat st {};
    // HTTP dates carry whole seconds, so the header is compared with st_mtime, which has no
    // fraction either.
    ASSERT_EQ(stat((root_ + "/dav/get.txt").c_str(), &st), 0);
    ASSERT_TRUE(t->_lastModifiedDate());
    EXPECT_EQ(t->_lastModifiedDate()->timeIntervalSince1970(), static_cast<double>(st.st_mtime));
    EXPECT_TRUE(t->_serverSideDate());
    EXPECT_EQ(t->_creationDate(), std::nullopt);
    EXPECT_NE(t->description().find("GET /get.txt (SUCCESSFUL), httpStatusCode:200, transactionState:3"),
              std::string::npos);
}

TEST_F(TransactionApache, SynchronousPut) {
    Watchdog watchdog(60, "sync PUT");
    const std::string body(100000, 'p');
    auto put = ZV_DAVRequest::requestWithSession(session_, "PUT", "/dav/put.bin");
    put->setRequestBodyWithData(std::make_shared<const Data>(Data::fromString(body)));
    auto t = ZV_ZVTransaction::_transactionWithRequest(put, true, {});
    t->_dispatch();
    EXPECT_EQ(t->transactionState(), 3) << t->description();
    // 201 says that the PUT created the file. It holds as long as nothing puts put.bin there
    // first; replacing an existing file would bring another success status.
    EXPECT_EQ(t->httpStatusCode(), 201);
    EXPECT_EQ(t->contentLength(), static_cast<int64_t>(body.size()));
    EXPECT_EQ(t->bytesTransferred(), static_cast<int64_t>(body.size()));
    EXPECT_EQ(t->_requestData()->length(), body.size());
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 100000 bytes.
    EXPECT_TRUE(readFile(root_ + "/dav/put.bin") == body);
}

TEST_F(TransactionApache, AsynchronousGetReportsOnTheCreatingThread) {
    Watchdog watchdog(60, "async GET");
    writeFile(root_ + "/dav/async.txt", "async body");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto t = ZV_ZVTransaction::_transactionWithRequest(BodyGet::make(session_, "/dav/async.txt"), false, delegate);
    // Written on the worker and read on this thread, hence atomic.
    std::atomic<bool> preOnWorker{false};
    auto self = Thread::current();
    t->_setPreHandler([&](const ZV_ZVTransactionRef&) { preOnWorker = Thread::current() != self; }, nullptr);
    t->_dispatch();
    EXPECT_TRUE(t->_isBeingWatched());
    // The callback is delivered by this thread's run loop, so the loop has to run here; a plain
    // blocking wait would hold up the delivery it waits for.
    runUntil([&] { return delegate->count() == 1; });
    auto call = delegate->calls()[0];
    EXPECT_EQ(call.name, "transactionSuccessful");
    EXPECT_EQ(call.thread, self);
    EXPECT_EQ(call.state, 3);
    EXPECT_TRUE(preOnWorker.load());
    EXPECT_EQ(t->resultData()->toString(), "async body");
}

TEST_F(TransactionApache, NotFoundReachesTransactionHadErrorWithType104) {
    Watchdog watchdog(60, "404");
    auto delegate = std::make_shared<RecordingDelegate>();
    LogCapture log;
    auto t = ZV_ZVTransaction::_transactionWithRequest(BodyGet::make(session_, "/dav/missing.txt"), false, delegate);
    t->_dispatch();
    runUntil([&] { return delegate->count() == 1; });
    auto call = delegate->calls()[0];
    EXPECT_EQ(call.name, "transactionHadError");
    EXPECT_EQ(call.errorType, 104);
    EXPECT_EQ(call.state, 5);
    EXPECT_EQ(t->httpStatusCode(), 404);
    EXPECT_EQ(t->resultData(), nullptr);
    // A 404 counts as an ordinary answer: the delegate hears of it, but no log line may carry the
    // transaction's id.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(t->transactionID()), std::string::npos) << line;
}

TEST_F(TransactionApache, AbortWhileQueued) {
    Watchdog watchdog(60, "abort queued");
    // Workers left busy by earlier tests must be idle before the limit of one is set. The blocker
    // then takes the single worker, and the wait for the gate proves that it has, so the
    // transaction dispatched next can do nothing but queue.
    ASSERT_TRUE(drainWorkers());
    ThreadLimitScope limit(1);
    Gate gate;
    auto blocker = std::make_shared<TestOperation>([&](TestOperation&) { gate.wait(); });
    blocker->async()->dispatch();
    waitFor([&] { return gate.waiting() == 1; });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto t = ZV_ZVTransaction::_transactionWithRequest(BodyGet::make(session_, "/hello.txt"), false, delegate);
    t->_dispatch();
    t->abort();
    gate.open();
    // The gate is open now, so the worker reaches the aborted request. Running the loop gives a
    // wrong second callback time to show up.
    runFor(0.2);
    ASSERT_EQ(delegate->count(), 1u);
    EXPECT_EQ(delegate->calls()[0].name, "transactionAborted");
    EXPECT_EQ(t->transactionState(), 4);
    EXPECT_EQ(t->errorType(), -1);
    EXPECT_EQ(t->httpStatusCode(), -1);  // never sent
}

TEST_F(TransactionApache, AbortWhileRunning) {
    Watchdog watchdog(60, "abort running");
    writeFile(root_ + "/dav/running.txt", "x");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto request = BodyGet::make(session_, "/dav/running.txt");
    auto t = ZV_ZVTransaction::_transactionWithRequest(request, false, delegate);
    Gate gate;  // holds the request on its worker until the abort has been made
    t->_setPreHandler([&](const ZV_ZVTransactionRef&) { gate.wait(); }, nullptr);
    t->_dispatch();
    // Once the gate has a waiter the request is on its worker, so the abort meets a launched
    // request and not a queued one.
    waitFor([&] { return gate.waiting() == 1; });
    t->abort();
    gate.open();
    // The worker still has to come out of the gate and end the request. Its error is checked
    // below, and the handler refers to the local gate, so the test must not go on before that.
    waitFor([&] { return request->operationEnded(); });
    runFor(0.2);
    ASSERT_EQ(delegate->count(), 1u);
    EXPECT_EQ(delegate->calls()[0].name, "transactionAborted");
    EXPECT_EQ(delegate->calls()[0].thread, Thread::current());
    EXPECT_EQ(t->transactionState(), 4);
    EXPECT_FALSE(t->isSuccessful());
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->domain(), "AYErrorDomain");
    EXPECT_EQ(request->error()->code(), 1);
}

TEST_F(TransactionApache, RetryFromInsideTransactionHadError) {
    Watchdog watchdog(60, "retry");
    auto delegate = std::make_shared<RecordingDelegate>();
    const std::string path = root_ + "/dav/later.txt";
    delegate->setReaction([&](const ZV_ZVTransactionRef& tx, const std::string& name) {
        // Without the retry count in the condition, a GET that kept failing would be retried for
        // ever. The file is written before retry(), so the second GET is sure to find it.
        if (name == "transactionHadError" && tx->_numRetries() == 0) {
            writeFile(path, "now here");
            tx->retry();
        }
    });
    auto t = ZV_ZVTransaction::_transactionWithRequest(BodyGet::make(session_, "/dav/later.txt"), false, delegate);
    t->_dispatch();
    runUntil([&] { return delegate->count() == 2; });
    // Leaves time for a third callback, which the size check below would catch.
    runFor(0.1);
    auto calls = delegate->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "transactionHadError");
    EXPECT_EQ(calls[1].name, "transactionSuccessful");
    EXPECT_EQ(t->resultData()->toString(), "now here");
    // A retry() called from the delegate counts as manual, even though no user asked for it.
    EXPECT_NE(t->description().find("auto-retries=0, manual-retries=1"), std::string::npos) << t->description();
}
