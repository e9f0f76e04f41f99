// The storage session's dispatch against Apache's member areas: synchronous and asynchronous
// transactions, auto-dispatch off, and refused paths that send nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QuindleKit/ZVKovraSession.h"
#include "dav/DAVSession.h"
#include "platform/Thread.h"
#include "requests/QDDAVRequests.h"
#include "support/ApacheAccessLog.h"
#include "support/StorageSessions.h"
#include "support/Watchdog.h"
#include "tests/requests/TransactionTestSupport.h"

using namespace qk::test;

namespace {

class KovraSessionCoreDispatch : public OnSharedApache<TransactionFixture> {
protected:
    void SetUp() override {
        if (!apache()) QK_START_PEER(apache(), startApache);
        session_ = bobSessionOnApache(*apache());
        ASSERT_NE(session_, nullptr);
        session_->_setReadTimeOut(30);
        log_ = ApacheAccessLog(*apache());
        log_.markStart();
    }

    ZV_AYOperationRef head(const std::string& path) {
        auto servicePath = session_->_kovraPathForURI(path);
        EXPECT_TRUE(servicePath) << path;
        return ZV_QDDAVHead::headRequestWithSession(session_->_sessionData(), servicePath.value_or(""));
    }

    // The request lines logged since the test began, once a line holding `last` is there
    // (the watchdog bounds the wait).
    std::vector<std::string> requestsUntil(const std::string& last) const {
        log_.awaitCount(last, 1, std::chrono::minutes(10));
        return log_.linesSinceStart();
    }

    ZV_ZVKovraSessionRef session_;
    ApacheAccessLog log_;
};

}  // namespace

TEST_F(KovraSessionCoreDispatch, SynchronousHeadFinishesWithTheServicePathOnTheWire) {
    Watchdog watchdog(60, "sync HEAD");
    session_->setIsSynchronous(true);
    auto t = session_->_dispatchRequest(head("Documents/"), false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->transactionState(), 3) << t->description();
    EXPECT_TRUE(t->isSuccessful());
    EXPECT_EQ(t->httpStatusCode(), 200);
    EXPECT_EQ(t->errorType(), -1);
    EXPECT_EQ(t->method(), "HEAD");
    auto lines = requestsUntil("\"HEAD /members/bob/Documents/ HTTP/1.1\" 200");
    EXPECT_FALSE(lines.empty());
}

TEST_F(KovraSessionCoreDispatch, AsynchronousHeadReportsToTheDelegateOnTheRunLoop) {
    Watchdog watchdog(60, "async HEAD");
    auto delegate = std::make_shared<RecordingDelegate>();
    session_->setDelegate(delegate);
    EXPECT_EQ(session_->delegate(), delegate);
    auto t = session_->_dispatchRequest(head("/Public/"), nullptr, qk::Value("note"), false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->_notes().description(), qk::Value("note").description());
    runUntil([&] { return delegate->count() == 1; });
    auto call = delegate->calls()[0];
    EXPECT_EQ(call.name, "transactionSuccessful");
    EXPECT_EQ(call.thread, qk::Thread::current());
    EXPECT_EQ(call.state, 3);
    EXPECT_EQ(t->httpStatusCode(), 200);
    requestsUntil("\"HEAD /members/bob/Public/ HTTP/1.1\" 200");
}

TEST_F(KovraSessionCoreDispatch, AutoDispatchOffReturnsATransactionThatHasNotStarted) {
    Watchdog watchdog(60, "auto-dispatch off");
    session_->setIsSynchronous(true);
    session_->_setIsAutoDispatchEnabled(false);
    EXPECT_FALSE(session_->_isAutoDispatchEnabled());
    auto t = session_->_dispatchRequest(head("Documents/"), false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->transactionState(), 1);
    EXPECT_FALSE(t->_transactionStarted());
    EXPECT_FALSE(t->isFinished());
    t->_dispatch();  // the host dispatches it when it wants
    EXPECT_EQ(t->transactionState(), 3) << t->description();
}

TEST_F(KovraSessionCoreDispatch, ResultRequiredAndNilRequest) {
    Watchdog watchdog(60, "result required");
    session_->setIsSynchronous(true);
    EXPECT_EQ(session_->_dispatchRequest(nullptr, false), nullptr);
    // A HEAD leaves no result: required, the transaction fails.
    auto t = session_->_dispatchRequest(head("Documents/"), true);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->httpStatusCode(), 200);
    EXPECT_EQ(t->transactionState(), 5);
}

TEST_F(KovraSessionCoreDispatch, RefusedPathTransactionFailsAndSendsNothing) {
    Watchdog watchdog(60, "refused paths");
    const std::string refused[] = {"..", "../carol/Documents/", "Documents/%2e%2e/%2E./carol", "a\\..\\b",
                                   "Documents/..", std::string("a\0b", 3), "a\r\nX-Injected: 1"};
    for (const bool synchronous : {true, false}) {
        session_->setIsSynchronous(synchronous);
        for (const auto& path : refused) {
            SCOPED_TRACE((synchronous ? "sync " : "async ") + path);
            EXPECT_EQ(session_->_kovraPathForURI(path), std::nullopt);
            auto t = session_->_refusedPathTransaction(path);
            ASSERT_NE(t, nullptr);
            EXPECT_TRUE(t->isFinished());
            EXPECT_EQ(t->transactionState(), 5);
            EXPECT_FALSE(t->isSuccessful());
            EXPECT_EQ(t->errorType(), 100);
            ASSERT_NE(t->_error(), nullptr);
            EXPECT_EQ(t->_error()->domain(), "QDGeneralErrorDomain");
            EXPECT_EQ(t->_error()->code(), 100);
            const std::string text = t->_error()->localizedDescription();
            EXPECT_NE(text.find("refused"), std::string::npos) << text;
            EXPECT_EQ(text.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << text;
            EXPECT_EQ(t->uri(), std::nullopt);  // no service path is pretended
            EXPECT_EQ(t->method(), std::nullopt);
            // A retry fails the same way: it still sends nothing.
            if (synchronous) {
                t->retry();
                EXPECT_EQ(t->transactionState(), 5);
                EXPECT_EQ(t->errorType(), 100);
            }
        }
    }
    // Apache saw nothing but the request that closes the test (sent without the credential
    // check's probe, so that it is the only line).
    session_->setIsSynchronous(true);
    session_->_setDoCheckPreAuth(false);
    auto marker = session_->_dispatchRequest(head("Public/"), false);
    ASSERT_NE(marker, nullptr);
    for (const auto& line : requestsUntil("\"HEAD /members/bob/Public/ HTTP/1.1\" 200"))
        EXPECT_NE(line.find("\"HEAD /members/bob/Public/ HTTP/1.1\""), std::string::npos) << line;
}

TEST_F(KovraSessionCoreDispatch, RefusedPathReachesTheDelegateAfterTheCallReturns) {
    Watchdog watchdog(60, "refused path, async");
    auto delegate = std::make_shared<RecordingDelegate>();
    session_->setDelegate(delegate);
    auto t = session_->_refusedPathTransaction(std::string("../carol"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(delegate->count(), 0u);  // never inside the call
    runUntil([&] { return delegate->count() == 1; });
    EXPECT_EQ(delegate->calls()[0].name, "transactionHadError");
    EXPECT_EQ(delegate->calls()[0].errorType, 100);
}

TEST_F(KovraSessionCoreDispatch, FailedTransactionWithoutARequestStillFails) {
    Watchdog watchdog(60, "failed transaction");
    session_->setIsSynchronous(true);
    auto t = session_->_failedTransactionWithRequest(nullptr, ZV_AYError::errorWithDomain("QDGeneralErrorDomain", 100));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->transactionState(), 5);
    EXPECT_EQ(t->errorType(), 100);
    // With a request: the error given is its error.
    auto request = head("Documents/");
    auto failed = session_->_failedTransactionWithRequest(request, ZV_AYError::errorWithDomain("QDGeneralErrorDomain", 100));
    EXPECT_EQ(failed->transactionState(), 5);
    EXPECT_EQ(failed->errorType(), 100);
    EXPECT_EQ(failed->_request(), request);
}
