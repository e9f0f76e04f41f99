// A small host: stores a text file on a WebDAV endpoint, reads it back synchronously, then
// reads it again asynchronously and receives the delegate callback on its own run loop.
//
//   quindle-example URL USER PASSWORD [CA-FILE]
//
// URL names a WebDAV collection ("http://127.0.0.1:8080/dav/"). scripts/example starts a
// local Apache server and runs this against it.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/Date.h"
#include "platform/RunLoop.h"
#include "platform/URL.h"
#include "platform/http/HTTPStream.h"
#include "requests/QDDAVDataReader.h"
#include "requests/ZVTransaction.h"
#include "dav/DAVRequest.h"
#include "dav/DAVSession.h"
#include "runtime/URLHelpers.h"

namespace {

// A GET whose body becomes the transaction's result data.
class FetchRequest : public ZV_DAVRequest, public DAVDataAnswering {
public:
    FetchRequest(ZV_DAVSessionRef session, std::string escapedURI)
        : ZV_DAVRequest(std::move(session), "GET", std::move(escapedURI)) {
        reader_ = ZV__QDDAVDataReader::reader();
        addResponseBodyReader(reader_);
    }
    FetchRequest(const FetchRequest& source) : ZV_DAVRequest(source), reader_(source.reader_) {}
    ZV_AYOperationRef clone() const override { return std::make_shared<FetchRequest>(*this); }
    qk::DataRef data() override { return reader_->data(); }

private:
    std::shared_ptr<ZV__QDDAVDataReader> reader_;
};

// Prints the asynchronous outcome and stops the run loop that waits for it.
class PrintingDelegate : public ZV_ZVTransactionDelegate {
public:
    explicit PrintingDelegate(qk::RunLoopRef runLoop) : runLoop_(std::move(runLoop)) {}
    void transactionSuccessful(const ZV_ZVTransaction::Ref& transaction) override {
        auto data = transaction->resultData();
        std::printf("async GET: %d, %llu bytes: %s", transaction->httpStatusCode(),
                    static_cast<unsigned long long>(data ? data->length() : 0),
                    data ? data->toString().c_str() : "\n");
        succeeded = true;
        done = true;
        runLoop_->stop();
    }
    void transactionHadError(const ZV_ZVTransaction::Ref& transaction) override {
        std::printf("async GET failed: status %d, error type %d\n", transaction->httpStatusCode(),
                    transaction->errorType());
        done = true;
        runLoop_->stop();
    }
    bool succeeded = false;
    bool done = false;

private:
    qk::RunLoopRef runLoop_;
};

int fail(const char* what, const ZV_ZVTransaction::Ref& transaction) {
    std::fprintf(stderr, "%s failed: status %d, error type %d\n", what,
                 transaction ? transaction->httpStatusCode() : 0, transaction ? transaction->errorType() : 0);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s URL USER PASSWORD [CA-FILE]\n", argv[0]);
        return 2;
    }
    auto collection = qk::URL::URLWithString(argv[1]);
    auto session = collection ? ZV_DAVSession::sessionWithURL(collection) : nullptr;
    if (!session) {
        std::fprintf(stderr, "not a usable URL: %s\n", argv[1]);
        return 2;
    }
    session->setUsername(std::string(argv[2]), std::string(argv[3]));
    if (argc > 4) qk::HTTPStream::setTrustedCAFile(std::string(argv[4]));

    std::string path = collection->path();
    if (path.empty() || path.back() != '/') path += '/';
    path += "quindle-example.txt";
    const std::string text = "Stored by the QuindleKit example at " + qk::Date::now().rfc1123() + "\n";

    // 1. Store the file (synchronous transaction).
    auto put = ZV_DAVRequest::requestWithSession(session, "PUT", path);
    put->setRequestBodyWithString(text, ZV_kStringEncodingUTF8);
    auto stored = ZV_ZVTransaction::_transactionWithRequest(put, true, {});
    stored->_dispatch();
    if (!stored->isSuccessful()) return fail("PUT", stored);
    std::printf("PUT %s: %d\n", path.c_str(), stored->httpStatusCode());

    // 2. Read it back on this thread.
    auto escaped = put->uri();
    auto fetched = ZV_ZVTransaction::_transactionWithRequest(std::make_shared<FetchRequest>(session, escaped), true, {});
    fetched->_dispatch();
    if (!fetched->isSuccessful()) return fail("GET", fetched);
    auto body = fetched->resultData();
    std::printf("GET: %d, %s", fetched->httpStatusCode(), body ? body->toString().c_str() : "(no body)\n");
    if (!body || body->toString() != text) return fail("comparing the body", fetched);

    // 3. Read it again on the worker pool; the delegate is called here, while this thread runs
    //    its run loop.
    auto runLoop = qk::RunLoop::current();
    auto delegate = std::make_shared<PrintingDelegate>(runLoop);
    auto async = ZV_ZVTransaction::_transactionWithRequest(std::make_shared<FetchRequest>(session, escaped), false,
                                                            delegate);
    async->_dispatch();
    for (int waited = 0; !delegate->done; ++waited) {
        if (waited > 60) return fail("waiting for the async GET", async);
        runLoop->runMode(qk::RunLoop::kDefaultMode, 1.0, false);
    }
    return delegate->succeeded ? 0 : 1;
}
