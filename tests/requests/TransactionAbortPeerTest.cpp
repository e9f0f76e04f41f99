// An abort that comes before the launch, against a peer that counts what reaches it: the
// request ends as aborted and nothing is ever sent.
#include <gtest/gtest.h>

#include "dav/DAVRequest.h"
#include "dav/DAVSession.h"
#include "requests/QDDAVDataReader.h"
#include "support/Peers.h"
#include "support/Watchdog.h"
#include "tests/requests/TransactionTestSupport.h"

using namespace qk;
using namespace qk::test;

namespace {

// Each test gets its own Python peer and a session to its port, both made in SetUp. The test sends
// a PUT to /flaky under a key, and seen() then asks the same peer through GET /seen how often that
// key arrived, so the count comes from the receiving side and not from the client's own
// bookkeeping.
class TransactionAbortPeer : public TransactionFixture {
protected:
    void SetUp() override {
        QK_START_PEER(peer_, ([](PeerProcess::Outcome* outcome, std::string* why) {
                          return startPythonPeer("dav_peer.py", {}, outcome, why);
                      }));
        session_ = ZV_DAVSession::initWithScheme("http", "127.0.0.1", peer_->port());
    }

    // How many requests for the key reached the peer.
    std::string seen(const std::string& key) {
        // Runs synchronously, so the count is there when dispatch() returns. If the peer sends no
        // body the answer is an empty string, which cannot be mistaken for the expected "0".
        auto request = ZV_DAVRequest::requestWithSession(session_, "GET", "/seen");
        request->setQueryString("key=" + key);
        auto reader = ZV__QDDAVDataReader::reader();
        request->addResponseBodyReader(reader);
        request->dispatch();
        EXPECT_EQ(request->error(), nullptr);
        return reader->data() ? reader->data()->toString() : std::string();
    }

    std::unique_ptr<PeerProcess> peer_;
    ZV_DAVSessionRef session_;
};

}  // namespace

TEST_F(TransactionAbortPeer, AnAbortBeforeTheLaunchSendsNothing) {
    Watchdog watchdog(60, "abort before launch");
    enum class Launch { SynchronousTransaction, AsynchronousTransaction, AsyncRequest };
    struct Case {
        const char* key;
        Launch launch;
    };
    const Case cases[] = {
        {"sync-transaction", Launch::SynchronousTransaction},
        {"async-transaction", Launch::AsynchronousTransaction},
        {"async-request", Launch::AsyncRequest},
    };
    // The rounds share one peer; the separate keys keep a request that slipped through in one
    // round from being counted in another.
    for (const auto& c : cases) {
        auto put = ZV_DAVRequest::requestWithSession(session_, "PUT", "/flaky");
        put->setQueryString("key=" + std::string(c.key));
        put->setRequestBodyWithData(std::make_shared<const Data>(Data::fromString("must not arrive")));
        auto delegate = std::make_shared<RecordingDelegate>();
        ZV_ZVTransactionRef t;
        // This case has no transaction, so t stays null; the checks on t further down are
        // therefore limited to the two transaction launches.
        if (c.launch == Launch::AsyncRequest) {
            // The abort has to precede the dispatch here and in the other branch. After a dispatch
            // it would race the launch, and "0" would no longer be certain.
            put->abortOperation();
            put->async()->dispatch();
        } else {
            t = ZV_ZVTransaction::_transactionWithRequest(put, c.launch == Launch::SynchronousTransaction, delegate);
            t->abort();
            t->_dispatch();
        }
        // Had it been sent, it would end only once the peer had answered.
        waitFor([&] { return put->operationEnded(); });
        EXPECT_EQ(seen(c.key), "0") << c.key;
        EXPECT_TRUE(put->operationWasAborted()) << c.key;
        ASSERT_NE(put->error(), nullptr) << c.key;
        EXPECT_EQ(put->error()->domain(), "AYErrorDomain") << c.key;
        EXPECT_EQ(put->error()->code(), 1) << c.key;
        // Zero and a negative length both pass, since either says that no body bytes went out.
        EXPECT_LE(put->putLength(), 0) << c.key;
        if (c.launch == Launch::AsynchronousTransaction) {
            runFor(0.05);  // a late callback would arrive now
            ASSERT_EQ(delegate->count(), 1u) << c.key;
            EXPECT_EQ(delegate->calls()[0].name, "transactionAborted");
            EXPECT_EQ(t->transactionState(), 4);
            EXPECT_FALSE(t->_isBeingWatched());
        }
        // A synchronous run makes no delegate callback although a delegate was passed; its outcome
        // is read from the transaction.
        if (c.launch == Launch::SynchronousTransaction) {
            EXPECT_EQ(delegate->count(), 0u);
            EXPECT_EQ(t->transactionState(), 5);  // finished as failed, as after an abort during its run
            EXPECT_EQ(t->errorType(), 100);
        }
    }
}
