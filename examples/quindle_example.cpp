// A small host: stores a text file on a WebDAV endpoint, lists the collection, locks and
// unlocks the file, reads it back synchronously, then reads it again asynchronously and
// receives the delegate callback on its own run loop.
//
//   quindle-example URL USER PASSWORD [CA-FILE]
//
// URL names a WebDAV collection ("http://127.0.0.1:8080/dav/"). scripts/example starts a
// local Apache server and runs this against it.
#include <cstdio>
#include <memory>
#include <string>

#include "QuindleKit/Date.h"
#include "QuindleKit/RunLoop.h"
#include "QuindleKit/URL.h"
#include "platform/http/HTTPStream.h"
#include "QuindleKit/ZVTransaction.h"
#include "dav/DAVLock.h"
#include "dav/DAVRequest.h"
#include "dav/DAVSession.h"
#include "dav/DAVStandardRequests.h"
#include "runtime/URLHelpers.h"

namespace {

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

    std::string folder = collection->path();
    if (folder.empty() || folder.back() != '/') folder += '/';
    const std::string path = folder + "quindle-example.txt";
    const std::string text = "Stored by the QuindleKit example at " + qk::Date::now().rfc1123() + "\n";

    // 1. Store the file (synchronous transaction).
    auto put = ZV_DAVPut::putRequestWithSession(session, path,
                                                std::make_shared<const qk::Data>(qk::Data::fromString(text)));
    auto stored = ZV_ZVTransaction::_transactionWithRequest(put, true, {});
    stored->_dispatch();
    if (!stored->isSuccessful()) return fail("PUT", stored);
    std::printf("PUT %s: %d\n", path.c_str(), stored->httpStatusCode());

    // 2. List the collection: one information dictionary per member.
    auto list = ZV_DAVListMembers::listMembersRequestWithSession(session, folder, false);
    auto listed = ZV_ZVTransaction::_transactionWithRequest(list, true, {});
    listed->_dispatch();
    const std::optional<qk::Array> members = list->members();
    if (!listed->isSuccessful() || !members) return fail("PROPFIND", listed);
    std::printf("PROPFIND %s (depth 1): %d, %zu members\n", folder.c_str(), listed->httpStatusCode(),
                members->size());
    for (const qk::Value& member : *members) {
        const qk::Dictionary* infos = member.dictionaryIf();
        if (!infos) continue;
        const bool isCollection = infos->get(ZV_DAVIsCollectionInfo) == qk::Value(true);
        const std::string* name = infos->stringFor(ZV_DAVDisplayNameInfo);
        std::printf("  %-10s %12lld  %s\n", isCollection ? "collection" : "file",
                    static_cast<long long>(infos->get(ZV_DAVContentLengthInfo).integerIf().value_or(0)),
                    name ? name->c_str() : "?");
    }

    // 3. Lock the file, then unlock it with the token the server granted.
    auto lock = ZV_DAVLock::lockRequestWithSession(session, path, std::string("quindle-example"));
    auto locked = ZV_ZVTransaction::_transactionWithRequest(lock, true, {});
    locked->_dispatch();
    if (!locked->isSuccessful() || !lock->lockToken()) return fail("LOCK", locked);
    std::printf("LOCK: %d, token %s, time-out %d s\n", locked->httpStatusCode(), lock->lockToken()->c_str(),
                lock->lockTimeout());
    auto unlock = ZV_DAVUnlock::unlockRequestWithSession(session, path, *lock->lockToken());
    auto unlocked = unlock ? ZV_ZVTransaction::_transactionWithRequest(unlock, true, {}) : nullptr;
    if (unlocked) unlocked->_dispatch();
    if (!unlocked || !unlocked->isSuccessful()) return fail("UNLOCK", unlocked);
    std::printf("UNLOCK: %d\n", unlocked->httpStatusCode());

    // 4. Read it back on this thread.
    auto fetched = ZV_ZVTransaction::_transactionWithRequest(ZV_DAVGet::getRequestWithSessionPath(session, path),
                                                              true, {});
    fetched->_dispatch();
    if (!fetched->isSuccessful()) return fail("GET", fetched);
    auto body = fetched->resultData();
    std::printf("GET: %d, %s", fetched->httpStatusCode(), body ? body->toString().c_str() : "(no body)\n");
    if (!body || body->toString() != text) return fail("comparing the body", fetched);

    // 5. Read it again on the worker pool; the delegate is called here, while this thread runs
    //    its run loop.
    auto runLoop = qk::RunLoop::current();
    auto delegate = std::make_shared<PrintingDelegate>(runLoop);
    auto async = ZV_ZVTransaction::_transactionWithRequest(ZV_DAVGet::getRequestWithSessionPath(session, path), false,
                                                            delegate);
    async->_dispatch();
    for (int waited = 0; !delegate->done; ++waited) {
        if (waited > 60) return fail("waiting for the async GET", async);
        runLoop->runMode(qk::RunLoop::kDefaultMode, 1.0, false);
    }
    return delegate->succeeded ? 0 : 1;
}
